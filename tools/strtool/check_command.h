// strtool check: a whole source tree against every bound string file.
#pragma once

#include <string>
#include <vector>

namespace strtool {

// args[0] is "check". Returns the exit status: 0 no error-level finding,
// 1 some (or warnings with --strict), 2 usage, 3 a file could not be read.
int run_check(const std::vector<std::string>& args);

}  // namespace strtool
