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

// A value as C holds it: its type (after the integer promotions) and its
// bits, two's complement. LP64: int 32 bits, long 64.
struct c_value {
    enum type_t : std::uint8_t { int_t, uint_t, long_t, ulong_t } type = int_t;
    std::uint64_t bits = 0;

    std::int64_t signed_value() const;  // the value, read as its type reads it (uint_t/ulong_t as unsigned)
    bool is_unsigned() const { return type == uint_t || type == ulong_t; }
    bool fits_int64() const;            // the mathematical value fits in int64_t
};

// directive: #if rules (every signed type is intmax_t, every unsigned one
// uintmax_t, identifiers the resolver does not know are 0; the caller
// handles defined).
enum class eval_mode : std::uint8_t { expression, directive };

// Values of the names an expression may use.
class name_resolver {
public:
    virtual ~name_resolver() = default;
    // The value of name, or false with the reason it has none.
    virtual bool resolve(std::string_view name, c_value& value, std::string& why) = 0;
};

// Evaluates tokens as one expression. Without names every identifier makes
// it not constant (in directive mode: 0). On false, why says what stopped it.
bool evaluate(std::span<const token> tokens, name_resolver* names, c_value& value, std::string& why,
              eval_mode mode = eval_mode::expression);

// Lexes text, then evaluates it.
bool evaluate_text(std::string_view text, name_resolver* names, c_value& value, std::string& why,
                   eval_mode mode = eval_mode::expression);

// The same, false when the value does not fit int64_t.
bool evaluate(std::span<const token> tokens, name_resolver* names, std::int64_t& value, std::string& why);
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
