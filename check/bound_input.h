// What a bound string file is, told by its content: a listing (the text
// form `strtool export` writes, "#length L" first) is read here whole; a
// binary string file is left to the store; anything else is refused, so a
// text file bound by mistake is an error and not a heap of missing texts.
#pragma once

#include <string>

#include "check/checker.h"
#include "platform/host.h"

namespace check {

enum class bound_kind { binary, listing, refused };

// b.path is the host path. listing: b.texts and b.line_of filled.
// refused: why names the file (and the line, for a listing's bad line).
// A file that is not regular or cannot be opened is binary: the store says why.
bound_kind read_bound_input(platform::host& os, bound_file& b, std::string& why);

}  // namespace check
