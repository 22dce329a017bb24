// File selection: shell-style patterns and the default choice of C sources.
#pragma once

#include <string_view>

namespace check {

// "*" matches any run of bytes but "/", "**" any run at all, "?" one byte
// but "/", "[abc]" / "[a-z]" / "[!a-z]" one byte of a set. A pattern without
// "/" is matched against the last component of path only.
bool glob_match(std::string_view pattern, std::string_view path);

// A name ending in ".c" or ".h", whatever its case.
bool is_c_source(std::string_view path);

}  // namespace check
