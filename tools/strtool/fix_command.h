// strtool fix: the edits strtool lsp offers, from the shell: placeholder
// texts for missing ones, a literal moved into a new text.
#pragma once

#include <string>
#include <vector>

#include "platform/host.h"

namespace strtool {

// args[0] is "fix". Returns strtool's exit status: 0 done (or nothing to
// do), 2 usage, 3 a file could not be read or written, 4 an edit that
// cannot be made (no literal there, a text too long for its records).
int run_fix(platform::host& os, const std::vector<std::string>& args);

}  // namespace strtool
