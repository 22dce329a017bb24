// strtool lsp: a language server on standard input and output.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace strtool {

// args[0] is "lsp". Serves until the client says exit or goes away; 0, or
// 1 for an exit without shutdown, 2 for usage.
int run_lsp(platform::host& os, const std::vector<std::string>& args);

}  // namespace strtool
