// Integer constant expressions as a C compiler reads them: literals with
// their suffixes, character constants, parentheses, unary and binary
// arithmetic, shifts, comparisons, bit and logical operators and ?: with C's
// precedence. Values are 64-bit signed; overflow, division by zero or a
// shift out of range makes an expression not constant instead of wrapping.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/c_lexer.h"

namespace check {

// Values of the names an expression may use.
class name_resolver {
public:
    virtual ~name_resolver() = default;
    // The value of name, or false with the reason it has none.
    virtual bool resolve(std::string_view name, std::int64_t& value, std::string& why) = 0;
};

// Evaluates tokens as one expression. Without names every identifier makes
// it not constant. On false, why says what stopped it.
bool evaluate(std::span<const token> tokens, name_resolver* names, std::int64_t& value, std::string& why);

// Lexes text, then evaluates it.
bool evaluate_text(std::string_view text, name_resolver* names, std::int64_t& value, std::string& why);

// A decimal, octal, hex or binary literal with u/l/ll suffixes that fits in
// 63 bits.
bool parse_integer(std::string_view text, std::int64_t& value);

// A character constant holding one character or one escape, valued as a
// signed char is.
bool parse_character(std::string_view text, std::int64_t& value);

// Every token of text (the lexer's views point into text).
std::vector<token> lex_all(c_lexer& lexer);

}  // namespace check
