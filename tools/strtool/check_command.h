// strtool check: a whole source tree against every bound string file.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace strtool {

// args[0] is "check"; every host call goes through os (each worker thread
// has a host of its own with the same table). Returns the exit status: 0 no error-level finding,
// 1 some (or warnings with --strict), 2 usage, 3 a file could not be read.
// exiting: the process ends on return, and the run's tables (a tree's worth
// of small blocks, tens of milliseconds to free) are left to the exit.
int run_check(platform::host& os, const std::vector<std::string>& args, bool exiting = false);

// Whether findings are coloured: when is 1 (always), -1 (never) or 0 (auto:
// on a terminal, unless NO_COLOR is set to anything or TERM is "dumb").
bool color_wanted(int when, bool terminal, const char* no_color, const char* term);

}  // namespace strtool
