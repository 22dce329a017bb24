// The whole of one vordax run, from STR_MOD.CFG to the exit status.
#pragma once

#include "platform/host.h"
#include "report/scan.h"

namespace report {

// CONFIG_LINE_LIMIT bytes is the longest line STR_MOD.CFG may hold.
int run_program(platform::host& os, int argc, const char* const* argv, const scan_options& options = {});

}  // namespace report
