// printf formats: the conversions a text holds, what argument each one
// takes, and whether a call's arguments fit them (LP64, glibc's printf:
// size_t and uintmax_t are unsigned long, ptrdiff_t and intmax_t long,
// wchar_t int, wint_t unsigned int).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "check/c_lexer.h"

namespace check {

// What a conversion takes, and what a plain argument is.
enum class arg_kind : std::uint8_t {
    none,  // %% and %m take nothing
    int_,
    uint_,
    long_,
    ulong_,
    llong,
    ullong,
    size,      // size_t, or its signed twin for %zd
    ptrdiff,   // ptrdiff_t, or its unsigned twin for %tu
    intmax,
    uintmax,
    double_,   // float is promoted to it
    long_double,
    string,       // char *
    wide_string,  // wchar_t *
    pointer,      // void *, or any pointer an argument is
    char_,        // %c: an int
    wide_char,    // %lc: wint_t
    count,        // %n: a pointer to an int that printf writes through
    any,          // a numbered argument no conversion uses
};

// How C spells a kind, for messages: "int", "size_t", "char *".
std::string_view kind_name(arg_kind k);

struct conversion {
    std::size_t offset = 0;  // of its "%" in the text
    std::size_t length = 0;  // through the conversion letter
    char letter = 0;         // d, s, %, ...
    std::string modifier;    // "", hh, h, l, ll, j, z, t, L, q
    arg_kind kind = arg_kind::none;
    bool width_star = false;      // a "*" width takes an int first
    bool precision_star = false;  // so does a "*" precision
    // Numbered arguments (%2$d, *1$), from 1; 0 when they come in order.
    unsigned value_position = 0, width_position = 0, precision_position = 0;

    std::string_view text(std::string_view format) const { return format.substr(offset, length); }
};

struct format_problem {
    enum kind_t : std::uint8_t {
        invalid,     // not a conversion printf knows, or one whose behaviour C leaves undefined
        incomplete,  // the text ends inside a conversion
        writes,      // %n: it writes through its argument; never right in a stored text
        no_effect,   // a flag the conversion ignores ("%-05d"): harmless, and gcc warns
    } kind = invalid;
    std::size_t offset = 0;
    std::string message;
};

struct parsed_format {
    std::vector<conversion> conversions;  // in text order, %% included
    std::vector<format_problem> problems;
    // What each argument after the format must be, in argument order: stars
    // and numbered arguments resolved. When not complete, only what comes
    // before the first problem.
    std::vector<arg_kind> arguments;
    bool complete = true;  // false after a conversion that is not one: what follows cannot be read
};

parsed_format parse_format(std::string_view text);

struct format_mismatch {
    enum what_t : std::uint8_t { number, kind } what = number;
    std::size_t argument = 0;  // from 1, counted after the format; 0 for a mismatch in number
    std::size_t offset = 0;    // of the conversion in the text (number: of the first one not served, or 0)
    std::string message;
};

// The call's arguments after the format, each with its kind when it is
// plain (nullopt: not known, not checked). Says nothing for a format that
// is not complete.
std::vector<format_mismatch> match_arguments(const parsed_format& format, std::string_view text,
                                             std::span<const std::optional<arg_kind>> arguments);

// The kind of an argument whose tokens are plain: a string literal (or
// adjacent ones), an integer, floating or character constant, with an
// optional sign. nullopt for anything else, names included.
std::optional<arg_kind> plain_argument_kind(std::span<const token> argument);

// The kind of a value of a declared type, as a variadic call passes it
// ("unsigned char" is promoted to int, "const char *" is a string,
// "char buf[16]"'s "char [16]" decays to one). nullopt for types it does not
// know (structs, typedefs other than the standard ones).
std::optional<arg_kind> kind_of_declared_type(std::string_view type);

}  // namespace check
