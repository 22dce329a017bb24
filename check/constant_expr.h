// Integer constant expressions as a C compiler reads them (LP64: int 32
// bits, long and long long 64): literals typed by their digits and
// suffixes, character constants with their prefixes, the integer
// promotions and the usual arithmetic conversions for every operator and
// ?:, with C's precedence. Unsigned arithmetic wraps; what C leaves
// undefined (signed overflow, division by zero, a shift out of range)
// makes the expression not constant, unless it sits in an operand C never
// evaluates (the right of "0 &&", the unchosen arm of ?:).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/c_lexer.h"

namespace check {

// A value as C holds it: its type (after the integer promotions) and its
// bits, two's complement. LP64: int 32 bits, long 64; long long is held as
// long, which has its width and its conversions.
struct c_value {
    enum type_t : std::uint8_t { int_t, uint_t, long_t, ulong_t } type = int_t;
    std::uint64_t bits = 0;

    std::int64_t signed_value() const;  // the value, read as its type reads it (uint_t/ulong_t as unsigned)
    bool is_unsigned() const { return type == uint_t || type == ulong_t; }
    bool fits_int64() const;            // the mathematical value fits in int64_t

    // The value converted to type as C converts (modulo 2^width).
    static c_value of(type_t type, std::uint64_t bits);
    // "42", "-1", "4294967295u", "18446744073709551615ul".
    std::string to_string() const;
};

// directive: #if rules. Every signed type is intmax_t (long_t), every
// unsigned one uintmax_t (ulong_t); without a resolver identifiers are 0;
// "true" and "false" are not constant (1 and 0 from C23 on, 0 before);
// "defined X" and "defined(X)" ask the resolver's defined().
enum class eval_mode : std::uint8_t { expression, directive };

// Values of the names an expression may use.
class name_resolver {
public:
    virtual ~name_resolver() = default;
    // The value of name, or false with the reason it has none. In directive
    // mode a name that is not a macro should resolve to 0.
    virtual bool resolve(std::string_view name, c_value& value, std::string& why) = 0;
    // Whether name is a macro, for "defined" in directive mode; false when
    // that cannot be known.
    virtual bool defined(std::string_view name, bool& is_defined, std::string& why) {
        (void)is_defined;
        why = "defined ";
        why.append(name);
        why += " is not known here";
        return false;
    }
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

// A digit's value in a base up to 16 (either case), or 99 for any other byte.
inline int digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    const char lower = static_cast<char>(c | 0x20);  // only 'A'..'F' become 'a'..'f'
    return lower >= 'a' && lower <= 'f' ? lower - 'a' + 10 : 99;
}

// A decimal, octal, hex or binary literal with u/l/ll suffixes and C23
// digit separators, typed as C types it: unsuffixed decimal int, long;
// hex, octal and binary int, unsigned, long, unsigned long. In directive
// mode int is as wide as long, as #if reads it.
bool parse_integer(std::string_view text, c_value& value, std::string& why,
                   eval_mode mode = eval_mode::expression);
// The same, for a literal whose value fits in 63 bits.
bool parse_integer(std::string_view text, std::int64_t& value);

// A character constant, with its prefix: 'x' and multi-character 'ab' are
// int (one char is signed), L'x' wchar_t (int), u'x' char16_t and u8'x'
// unsigned char (both promoted to int), U'x' char32_t (unsigned).
bool parse_character(std::string_view text, c_value& value, std::string& why);
// The same, as a 64-bit value.
bool parse_character(std::string_view text, std::int64_t& value);

// Every token of text (the lexer's views point into text).
std::vector<token> lex_all(c_lexer& lexer);

}  // namespace check
