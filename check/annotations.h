// What a comment may say to the checker:
//   /* strtool: ignore */                  silences every rule on its line and the next
//   // strtool: ignore missing-text, not-constant
//   /* strtool: uses 4:10..19 4:25 */      marks texts as used (a table indexed at run time)
// Anything else in a comment is ordinary text. Only the lexer's comments
// are given here, so words in a string literal never count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace check {

struct text_range {
    std::int32_t file_no = 0;
    std::int32_t from = 0, to = 0;  // inclusive
};

struct annotation {
    enum kind_t : std::uint8_t { none, ignore, uses } kind = none;
    std::vector<std::string> rules;   // ignore: the rule ids named; empty: every rule
    std::vector<text_range> ranges;   // uses
    std::string error;                // set when the comment means to be one but cannot be read
};

// comment: the comment with its delimiters ("/* ... */" or "// ...").
annotation parse_annotation(std::string_view comment);

}  // namespace check
