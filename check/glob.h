// File selection: shell-style patterns and the default choice of C sources.
#pragma once

#include <string_view>

namespace check {

// "*" matches any run of bytes but "/", "?" one byte but "/", "[abc]" /
// "[a-z]" / "[!a-z]" one byte of a set. "**" as a whole component matches
// folders: "**/" zero or more of them, a trailing "/**" everything below;
// elsewhere "**" is any run at all. A pattern without "/" is matched
// against the last component of path only.
bool glob_match(std::string_view pattern, std::string_view path);

// pattern against the whole of path, with the rules above; gitignore adds
// its own two: "\x" stands for x, and "**" inside a component is "*".
bool glob_match_whole(std::string_view pattern, std::string_view path, bool gitignore);

// A name ending in ".c" or ".h", whatever its case.
bool is_c_source(std::string_view path);

}  // namespace check
