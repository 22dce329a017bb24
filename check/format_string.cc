/*
 * Reads a text as a printf format and compares the arguments it takes with those a call gives.
 * parse_format runs a format_parser once over the text: it records conversions and problems in
 * order, then derives the list of argument kinds. A conversion that leaves the rest unknowable
 * clears the complete flag, which stops the reading and makes match_arguments return nothing. The
 * given kinds come from plain_argument_kind, for the tokens of an argument, or
 * kind_of_declared_type, for a written type. Conversions refer to the text by offset and length,
 * so match_arguments needs the very text that was parsed.
 */
#include "check/format_string.h"

#include <algorithm>

#include "check/constant_expr.h"

namespace check {
namespace {

// The parts are copied before the call returns, so views of temporaries such as a std::to_string
// result may be passed.
std::string cat(std::initializer_list<std::string_view> parts) {
    std::string s;
    for (std::string_view p : parts) s.append(p);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Reads "N$" at i; on success i is past the "$".
bool read_position(std::string_view t, std::size_t& i, unsigned& position) {
    // Works on a copy, so on failure i and position stay as they were and the digits can be read
    // again as flags or width: "%5d" fails here and 5 becomes the width. The limit of 99999 guards
    // the sum and also bounds the slots arguments() makes.
    std::size_t k = i;
    unsigned long n = 0;
    while (k < t.size() && is_digit(t[k]) && n < 100000) n = n * 10 + static_cast<unsigned long>(t[k++] - '0');
    if (k == i || k >= t.size() || t[k] != '$' || n == 0 || n >= 100000) return false;
    position = static_cast<unsigned>(n);
    i = k + 1;
    return true;
}

// The family a kind belongs to: kinds of one family are passed alike, the
// sign aside (gcc's -Wformat does not hold signedness against a call).
enum class family : std::uint8_t { none, int32, long64, llong64, dbl, ldbl, str, wstr, ptr, count, any };

// size_t, ptrdiff_t and intmax_t go with long, as on 64-bit Unix platforms. long long stays a
// family of its own even where it is as wide as long, so "%ld" does not fit a long long.
family family_of(arg_kind k) {
    switch (k) {
        case arg_kind::int_: case arg_kind::uint_: case arg_kind::char_: case arg_kind::wide_char:
            return family::int32;
        case arg_kind::long_: case arg_kind::ulong_: case arg_kind::size: case arg_kind::ptrdiff:
        case arg_kind::intmax: case arg_kind::uintmax:
            return family::long64;
        case arg_kind::llong: case arg_kind::ullong: return family::llong64;
        case arg_kind::double_: return family::dbl;
        case arg_kind::long_double: return family::ldbl;
        case arg_kind::string: return family::str;
        case arg_kind::wide_string: return family::wstr;
        case arg_kind::pointer: return family::ptr;
        case arg_kind::count: return family::count;
        case arg_kind::any: return family::any;
        case arg_kind::none: break;
    }
    return family::none;
}

// Whether an argument of kind given fits a conversion that takes wanted.
bool fits(arg_kind wanted, arg_kind given) {
    if (wanted == given) return true;
    const family w = family_of(wanted), g = family_of(given);
    if (w == family::any) return true;
    // %p and %n accept pointers of whatever sort, strings included. It does not hold the other
    // way: a plain pointer given to "%s" is of family ptr, not str, and is a mismatch.
    if (w == family::ptr || w == family::count) return g == family::ptr || g == family::str || g == family::wstr;
    return w == g;
}

bool in(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// The kind a letter takes with a length modifier; none with ok false when they do not go together.
arg_kind kind_for(char letter, std::string_view mod, bool& ok) {
    ok = true;
    // "q" and "L" before an integer letter are read as "ll", as glibc does.
    const bool ll = mod == "ll" || mod == "q" || mod == "L";
    if (in(letter, "di")) {
        if (mod.empty() || mod == "h" || mod == "hh") return arg_kind::int_;
        if (mod == "l") return arg_kind::long_;
        if (ll) return arg_kind::llong;
        if (mod == "j") return arg_kind::intmax;
        if (mod == "z") return arg_kind::size;
        if (mod == "t") return arg_kind::ptrdiff;
    } else if (in(letter, "ouxX")) {
        if (mod.empty()) return arg_kind::uint_;
        if (mod == "h" || mod == "hh") return arg_kind::int_;  // promoted
        if (mod == "l") return arg_kind::ulong_;
        if (ll) return arg_kind::ullong;
        if (mod == "j") return arg_kind::uintmax;
        if (mod == "z") return arg_kind::size;
        if (mod == "t") return arg_kind::ptrdiff;
    } else if (in(letter, "fFeEgGaA")) {
        if (mod.empty() || mod == "l") return arg_kind::double_;
        if (mod == "L") return arg_kind::long_double;
    } else if (letter == 'c') {
        if (mod.empty()) return arg_kind::char_;
        if (mod == "l") return arg_kind::wide_char;
    } else if (letter == 's') {
        if (mod.empty()) return arg_kind::string;
        if (mod == "l") return arg_kind::wide_string;
    } else if (letter == 'C' || letter == 'S' || letter == 'p' || letter == 'm') {
        // %m takes no argument, so it returns none with ok still true. A caller has to test ok,
        // not the kind, to learn that letter and modifier do not go together.
        if (mod.empty()) return letter == 'C' ? arg_kind::wide_char : letter == 'S' ? arg_kind::wide_string
                                 : letter == 'p'                    ? arg_kind::pointer
                                                                    : arg_kind::none;
    } else if (letter == 'n') {
        // The modifier only changes the size of the integer written to, so "%hhn" and "%lln" both
        // give count.
        if (mod != "L") return arg_kind::count;
    }
    ok = false;
    return arg_kind::none;
}

// Flags each letter takes, as C defines them (and POSIX's "'"; glibc's "I").
std::string_view flags_for(char letter) {
    if (in(letter, "di")) return "-+ 0'I";
    if (letter == 'u') return "-0'I";
    if (in(letter, "oxX")) return "-#0";
    if (in(letter, "fFgG")) return "-+ #0'I";
    if (in(letter, "eEaA")) return "-+ #0";
    if (in(letter, "cCsSpm")) return "-";
    // Of the letters one() accepts only "n" gets here, so a flag on %n is reported whatever it is.
    return "";
}

// Good for one run, since run() moves the result out. It holds a view, so the text must outlive
// it.
class format_parser {
public:
    explicit format_parser(std::string_view t) : t_(t) {}

    parsed_format run() {
        // No step in the loop header: one() returns an index past the "%" it was given, so the
        // loop moves on, and it ends early once a problem has cleared complete.
        for (std::size_t i = 0; i < t_.size() && f_.complete;) {
            if (t_[i] != '%') {
                ++i;
                continue;
            }
            i = one(i);
        }
        // Runs even after an early stop, and then covers the conversions read up to there.
        arguments();
        return std::move(f_);
    }

private:
    // unreadable: what the text takes from here on cannot be known.
    void problem(format_problem::kind_t k, std::size_t at, std::string message, bool unreadable = false) {
        f_.problems.push_back({k, at, std::move(message)});
        if (unreadable) f_.complete = false;
    }
    std::string quoted(std::size_t from, std::size_t to) const {
        return cat({"\"", t_.substr(from, to - from), "\""});
    }

    // One conversion at i (its "%"); returns where the text goes on.
    std::size_t one(std::size_t start) {
        std::size_t i = start + 1;
        conversion c;
        c.offset = start;
        // "%%" is recorded as a conversion too, though it takes nothing; arguments() passes over
        // it by its letter.
        if (i < t_.size() && t_[i] == '%') {
            c.letter = '%';
            c.length = 2;
            f_.conversions.push_back(c);
            return i + 1;
        }
        // Has to come before the flags. In "%1$-5d" it takes "1$", then "-" is the flag and 5 the
        // width. In "%05d" it finds no "$" and leaves i alone, so "0" is read as a flag.
        read_position(t_, i, c.value_position);
        std::string flags;
        while (i < t_.size() && in(t_[i], "-+ #0'I")) {
            // flags keeps repeats as well as first uses; a repeat is only noted, as it changes
            // nothing in the output.
            if (flags.find(t_[i]) != std::string::npos)
                problem(format_problem::no_effect, start, cat({"the \"", t_.substr(i, 1), "\" flag is repeated in ",
                                                               quoted(start, i + 1)}));
            flags += t_[i++];
        }
        bool width = false, precision = false;
        if (i < t_.size() && t_[i] == '*') {
            ++i;
            c.width_star = width = true;
            read_position(t_, i, c.width_position);
        } else {
            while (i < t_.size() && is_digit(t_[i])) width = true, ++i;
        }
        if (i < t_.size() && t_[i] == '.') {
            ++i;
            // A "." with no digits after it is still a precision, of zero, so the mark is set
            // before looking for any.
            precision = true;
            if (i < t_.size() && t_[i] == '*') {
                ++i;
                c.precision_star = true;
                read_position(t_, i, c.precision_position);
            } else {
                while (i < t_.size() && is_digit(t_[i])) ++i;
            }
        }
        const std::size_t mod_at = i;
        if (i < t_.size() && in(t_[i], "hlLqjzt")) {
            ++i;
            // Only "hh" and "ll" are two letters long. "%hld" stops after "h", takes "l" as the
            // conversion letter and is refused below.
            if (i < t_.size() && (t_[i] == 'h' || t_[i] == 'l') && t_[i] == t_[i - 1]) ++i;
        }
        c.modifier = std::string(t_.substr(mod_at, i - mod_at));
        // "100%" ends up here: start is 3, i is 4 and no letter is left to read.
        if (i >= t_.size()) {
            problem(format_problem::incomplete, start,
                    cat({"the conversion ", quoted(start, i), " is cut off by the end of the text"}), true);
            return i;
        }
        c.letter = t_[i++];
        c.length = i - start;
        const std::string shown = quoted(start, i);
        if (c.letter == '%') {  // "%5%": C leaves it undefined
            problem(format_problem::invalid, start, cat({shown, " is not a conversion: \"%%\" takes nothing between"}));
            return i;
        }
        // What an unknown letter would take from the argument list cannot be told, so the reading
        // ends here.
        if (!in(c.letter, "diouxXfFeEgGaAcsCSpnm")) {
            problem(format_problem::invalid, start, cat({shown, " is not a conversion printf knows"}), true);
            return i;
        }
        bool ok = true;
        c.kind = kind_for(c.letter, c.modifier, ok);
        if (!ok) {
            problem(format_problem::invalid, start,
                    cat({shown, ": \"", c.modifier, "\" does not go with %", std::string_view(&c.letter, 1)}), true);
            return i;
        }
        // A flag that does not go with the letter leaves the argument taken unchanged, so it is
        // reported and the reading goes on.
        const std::string_view allowed = flags_for(c.letter);
        for (char fl : flags)
            if (!in(fl, allowed))
                problem(format_problem::invalid, start,
                        cat({shown, ": the \"", std::string_view(&fl, 1), "\" flag does not go with %",
                             std::string_view(&c.letter, 1)}));
        if (precision && in(c.letter, "cCpn"))
            problem(format_problem::invalid, start, cat({shown, ": a precision does not go with %",
                                                         std::string_view(&c.letter, 1)}));
        if (width && c.letter == 'n')
            problem(format_problem::invalid, start, cat({shown, ": a width does not go with %n"}));
        // Reported even when the call passes a fitting pointer, and the conversion still counts as
        // taking an argument.
        if (c.letter == 'n')
            problem(format_problem::writes, start,
                    cat({shown, " writes through its argument: a stored text must never hold it"}));
        // "%-05d" collects the flags "-0" and is noted here, because padding on the right leaves
        // no place for the zeros.
        if (flags.find('0') != std::string::npos && flags.find('-') != std::string::npos)
            problem(format_problem::no_effect, start, cat({shown, ": the \"0\" flag is ignored with \"-\""}));
        if (flags.find(' ') != std::string::npos && flags.find('+') != std::string::npos)
            problem(format_problem::no_effect, start, cat({shown, ": the \" \" flag is ignored with \"+\""}));
        // Only integer letters lose the zeros to a precision: "%05.2d" is noted, while "%05.2f"
        // still pads with zeros.
        if (flags.find('0') != std::string::npos && precision && in(c.letter, "diouxX"))
            problem(format_problem::no_effect, start, cat({shown, ": the \"0\" flag is ignored with a precision"}));
        // Reached only by conversions that passed the tests returning early above, so the list
        // holds just those whose arguments are known.
        f_.conversions.push_back(std::move(c));
        return i;
    }

    // The argument list the conversions take.
    // Of the conversions read; after one that is not, only those before it.
    void arguments() {
        bool numbered = false, plain = false;  // %m, taking nothing, counts as neither
        for (const conversion& c : f_.conversions) {
            if (c.letter == '%') continue;
            auto note = [&](bool star_or_value, unsigned position) {
                if (!star_or_value) return;
                (position ? numbered : plain) = true;
            };
            note(c.width_star, c.width_position);
            note(c.precision_star, c.precision_position);
            // "%m" alone counts as neither, but "%1$m" names a position and so makes the text
            // numbered.
            note(c.kind != arg_kind::none || c.value_position, c.value_position);
        }
        // For "%1$d %d" no argument list is built: C gives such a mix no meaning, so there is no
        // order to go by.
        if (numbered && plain) {
            problem(format_problem::invalid, 0, "the text mixes numbered conversions (%1$d) with plain ones", true);
            return;
        }
        if (!numbered) {
            // printf takes the width first, then the precision, then the value: "%*.*f" needs int,
            // int, double. match_arguments walks the conversions in this same order, so the two
            // must change together.
            for (const conversion& c : f_.conversions) {
                if (c.width_star) f_.arguments.push_back(arg_kind::int_);
                if (c.precision_star) f_.arguments.push_back(arg_kind::int_);
                if (c.kind != arg_kind::none) f_.arguments.push_back(c.kind);
            }
            return;
        }
        std::vector<std::pair<arg_kind, std::size_t>> slots;  // kind, offset of its first use
        // position is at least 1 here: a star or value without one would have set plain, and the
        // function would have returned above. So position - 1 cannot wrap.
        auto put = [&](unsigned position, arg_kind k, std::size_t at) {
            // any marks a slot no conversion has used yet. For "%2$s %1$d" the first conversion
            // makes two slots and fills the second, then the other fills the first.
            if (slots.size() < position) slots.resize(position, {arg_kind::any, 0});
            auto& s = slots[position - 1];
            if (s.first == arg_kind::any) {
                s = {k, at};
            } else if (family_of(s.first) != family_of(k)) {
                problem(format_problem::invalid, at,
                        cat({"argument ", std::to_string(position), " is taken as ", kind_name(s.first),
                             " and as ", kind_name(k)}),
                        true);
            }
        };
        for (const conversion& c : f_.conversions) {
            if (c.width_star) put(c.width_position, arg_kind::int_, c.offset);
            if (c.precision_star) put(c.precision_position, arg_kind::int_, c.offset);
            if (c.kind != arg_kind::none) put(c.value_position, c.kind, c.offset);
        }
        for (std::size_t k = 0; k < slots.size(); ++k) {
            // "%2$d" alone leaves slot 1 unused. printf must know the type of argument 1 to step
            // over it to argument 2, so the text cannot be relied on.
            if (slots[k].first == arg_kind::any)
                problem(format_problem::invalid, 0,
                        cat({"argument ", std::to_string(k + 1), " is used by no conversion, though a later one is"}),
                        true);
            // Pushed for a gap too, so that index k stays argument k + 1.
            f_.arguments.push_back(slots[k].first);
        }
    }

    std::string_view t_;
    parsed_format f_;
};

bool is_char_prefix(std::string_view s) { return s == "L" || s == "u" || s == "U" || s == "u8"; }

}  // namespace

std::string_view kind_name(arg_kind k) {
    // The switch has no default, so a compiler that warns of unhandled enumerators points here
    // when a kind is added.
    switch (k) {
        case arg_kind::none: return "nothing";
        case arg_kind::int_: return "int";
        case arg_kind::uint_: return "unsigned int";
        case arg_kind::long_: return "long";
        case arg_kind::ulong_: return "unsigned long";
        case arg_kind::llong: return "long long";
        case arg_kind::ullong: return "unsigned long long";
        case arg_kind::size: return "size_t";
        case arg_kind::ptrdiff: return "ptrdiff_t";
        case arg_kind::intmax: return "intmax_t";
        case arg_kind::uintmax: return "uintmax_t";
        case arg_kind::double_: return "double";
        case arg_kind::long_double: return "long double";
        case arg_kind::string: return "char *";
        case arg_kind::wide_string: return "wchar_t *";
        case arg_kind::pointer: return "a pointer";
        case arg_kind::char_: return "int (a character)";
        case arg_kind::wide_char: return "wint_t";
        case arg_kind::count: return "int *";
        case arg_kind::any: break;
    }
    return "anything";
}

parsed_format parse_format(std::string_view text) { return format_parser(text).run(); }

std::vector<format_mismatch> match_arguments(const parsed_format& format, std::string_view text,
                                             std::span<const std::optional<arg_kind>> arguments) {
    std::vector<format_mismatch> out;
    // With a part of the text unread, the number of arguments it takes is unknown and a comparison
    // would only mislead.
    if (!format.complete) return out;
    // Which conversion each argument serves, and as what, for messages.
    struct use {
        std::size_t offset = 0;
        std::string_view shown;
        const char* as = "";  // "" for the value, else which star
    };
    // Runs parallel to format.arguments: entry k tells which conversion takes argument k + 1, and
    // in what role.
    std::vector<use> served;
    // Mixed texts were marked incomplete by the parser, so one position found here means the text
    // is numbered.
    bool numbered = false;
    for (const conversion& c : format.conversions) numbered = numbered || c.value_position || c.width_position;
    if (!numbered) {
        for (const conversion& c : format.conversions) {
            const std::string_view shown = c.text(text);
            if (c.width_star) served.push_back({c.offset, shown, "'s width"});
            if (c.precision_star) served.push_back({c.offset, shown, "'s precision"});
            if (c.kind != arg_kind::none) served.push_back({c.offset, shown, ""});
        }
    } else {
        // An empty shown marks an entry not filled yet. The first conversion to use an argument
        // keeps it, which matches the kind that arguments() kept.
        served.assign(format.arguments.size(), use{});
        for (const conversion& c : format.conversions) {
            const std::string_view shown = c.text(text);
            const std::pair<unsigned, const char*> roles[] = {
                {c.width_position, "'s width"}, {c.precision_position, "'s precision"}, {c.value_position, ""}};
            for (const auto& [p, as] : roles)
                if (p && p <= served.size() && served[p - 1].shown.empty()) served[p - 1] = {c.offset, shown, as};
        }
    }
    const std::size_t wanted = format.arguments.size(), given = arguments.size();
    auto plural = [](std::size_t n) { return std::to_string(n) + (n == 1 ? " argument" : " arguments"); };
    // served[given] is the first argument the call lacks. For "%d %s" with one argument, wanted is
    // 2 and given 1, so served[1] names "%s" as the one that has none.
    if (given < wanted) {
        out.push_back({format_mismatch::number, 0, served[given].offset,
                       cat({"the text takes ", plural(wanted), ", the call gives ", std::to_string(given), "; ",
                            served[given].shown, served[given].as, " has none"})});
    } else if (given > wanted) {
        // C evaluates surplus arguments and ignores them, yet they are reported, with no single
        // conversion to point at.
        out.push_back({format_mismatch::number, 0, 0,
                       cat({"the text takes ", plural(wanted), ", the call gives ", std::to_string(given)})});
    }
    // The arguments both sides have are compared even when their numbers differ. Argument numbers
    // count from 1 after the format, not from the start of the call.
    for (std::size_t k = 0; k < std::min(wanted, given); ++k) {
        // An argument whose kind is not known counts as fitting.
        if (!arguments[k] || fits(format.arguments[k], *arguments[k])) continue;
        out.push_back({format_mismatch::kind, k + 1, served[k].offset,
                       cat({"argument ", std::to_string(k + 1), " is ", kind_name(*arguments[k]), ", but ",
                            served[k].shown, served[k].as, " takes ", kind_name(format.arguments[k])})});
    }
    return out;
}

// Knows only literals: strings, numbers with signs before them, and character constants. Names,
// calls and larger expressions give nullopt, which match_arguments leaves unchecked.
std::optional<arg_kind> plain_argument_kind(std::span<const token> a) {
    if (a.empty()) return std::nullopt;
    // Adjacent string literals, each perhaps with its prefix split off.
    if (a[0].kind == tok::string || (a[0].kind == tok::ident && is_char_prefix(a[0].text) && a.size() > 1 &&
                                     a[1].kind == tok::string && a[0].end == a[1].at)) {
        bool wide = false, other = false;
        // Each token has to belong to a literal, so "a" followed by a macro name or by "+ 1" gives
        // nullopt.
        for (std::size_t i = 0; i < a.size(); ++i) {
            std::string_view prefix;
            if (a[i].kind == tok::ident && is_char_prefix(a[i].text) && i + 1 < a.size() &&
                a[i + 1].kind == tok::string && a[i].end == a[i + 1].at) {
                // Steps on to the string itself, so the loop's own increment then passes both
                // tokens.
                prefix = a[i++].text;
            } else if (a[i].kind == tok::string) {
                const std::size_t q = a[i].text.find('"');
                prefix = a[i].text.substr(0, q);
            } else {
                return std::nullopt;
            }
            // One L literal makes the whole joined string wide, as in the language: "a" L"b" is a
            // wchar_t string.
            if (prefix == "L") wide = true;
            else if (prefix == "u" || prefix == "U") other = true;
        }
        if (other) return std::nullopt;  // char16_t / char32_t strings: no conversion takes them
        return wide ? arg_kind::wide_string : arg_kind::string;
    }
    std::size_t i = 0;
    while (i < a.size() && a[i].kind == tok::punct && (a[i].text == "-" || a[i].text == "+")) ++i;
    const std::span<const token> rest = a.subspan(i);
    if (rest.empty()) return std::nullopt;
    const token& t = rest[0];
    if (t.kind == tok::number && rest.size() == 1) {
        c_value v;
        std::string why;
        if (parse_integer(t.text, v, why)) {
            // long long is held as long; the suffix tells them apart.
            const bool ll = t.text.find("ll") != std::string_view::npos || t.text.find("LL") != std::string_view::npos;
            switch (v.type) {
                case c_value::int_t: return arg_kind::int_;
                case c_value::uint_t: return arg_kind::uint_;
                case c_value::long_t: return ll ? arg_kind::llong : arg_kind::long_;
                case c_value::ulong_t: return ll ? arg_kind::ullong : arg_kind::ulong_;
            }
        }
        // A floating constant: digits with a point or an exponent.
        const std::string_view s = t.text;
        // In a hexadecimal number "e" is a digit, so 0x1e is no floating constant, whereas 0x1p3
        // is one by its "p".
        const bool hex = s.size() > 1 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const bool floating = s.find('.') != std::string_view::npos ||
                              (hex ? s.find_first_of("pP") : s.find_first_of("eE")) != std::string_view::npos;
        if (!floating) return std::nullopt;
        const char last = s.back();
        if (last == 'l' || last == 'L') return arg_kind::long_double;
        return arg_kind::double_;  // a float is promoted
    }
    // A character constant, perhaps with its prefix split off.
    std::string text;
    if (t.kind == tok::character && rest.size() == 1) {
        text = std::string(t.text);
    } else if (t.kind == tok::ident && is_char_prefix(t.text) && rest.size() == 2 && rest[1].kind == tok::character &&
               t.end == rest[1].at) {
        // Glued back together, so that parse_character sees the prefix and the constant as one,
        // such as L'a'.
        text = cat({t.text, rest[1].text});
    } else {
        return std::nullopt;
    }
    c_value v;
    std::string why;
    if (!parse_character(text, v, why)) return std::nullopt;
    return v.type == c_value::uint_t ? arg_kind::uint_ : arg_kind::int_;
}

// Gives the kind a value of the type has once passed to a variadic call: the narrow integer types
// in the table become int and float becomes double. A type name the table lacks gives nullopt,
// unless it is a pointer or an array.
std::optional<arg_kind> kind_of_declared_type(std::string_view type) {
    // Words of the type, qualifiers dropped; "*" and "[" as words of their own.
    std::vector<std::string_view> words;
    int stars = 0;
    bool array = false;
    for (std::size_t i = 0; i < type.size();) {
        const char c = type[i];
        if (c == ' ' || c == '\t') {
            ++i;
        } else if (c == '*') {
            ++stars;
            ++i;
        } else if (c == '[') {
            // An array is passed as a pointer to its first element, so it counts as an indirection
            // below, and its size is skipped.
            array = true;
            const std::size_t close = type.find(']', i);
            if (close == std::string_view::npos) return std::nullopt;
            i = close + 1;
        } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c >= '0' && c <= '9')) {
            std::size_t k = i;
            while (k < type.size() && ((type[k] >= 'a' && type[k] <= 'z') || (type[k] >= 'A' && type[k] <= 'Z') ||
                                       type[k] == '_' || (type[k] >= '0' && type[k] <= '9')))
                ++k;
            const std::string_view w = type.substr(i, k - i);
            if (w != "const" && w != "volatile" && w != "restrict" && w != "static" && w != "register" &&
                w != "extern" && w != "signed")
                words.push_back(w);
            if (w == "signed" && words.empty()) words.push_back("int");  // "signed" alone is int
            i = k;
        } else {
            // Other characters, such as the "(" of a function pointer or the "&" of a reference,
            // are beyond this reading.
            return std::nullopt;
        }
    }
    if (words.empty()) return std::nullopt;
    // Sorting makes the order of the words irrelevant: "unsigned long int" and "long unsigned int"
    // both become "int long unsigned".
    std::sort(words.begin(), words.end());
    std::string key;
    for (std::string_view w : words) key = cat({key, key.empty() ? "" : " ", w});
    const int indirection = stars + (array ? 1 : 0);
    if (indirection > 0) {
        // "const unsigned char *" has the key "char unsigned" and one star, so it is a string;
        // "char **" has two and is a plain pointer. "signed char" arrives as "char int".
        if (indirection == 1 && (key == "char" || key == "char unsigned" || key == "char int"))
            return arg_kind::string;
        if (indirection == 1 && key == "wchar_t") return arg_kind::wide_string;
        // The words no longer matter here, so a pointer to an unknown struct has a kind though the
        // struct itself has none.
        return arg_kind::pointer;
    }
    struct entry {
        std::string_view key;  // words sorted
        arg_kind kind;
    };
    // A key must have its words in sorted order with single blanks, or it would match nothing:
    // "char unsigned", not "unsigned char". The 64-bit types stand as long, in line with
    // family_of.
    static constexpr entry table[] = {
        {"int", arg_kind::int_}, {"char", arg_kind::int_}, {"char unsigned", arg_kind::int_},
        {"char int", arg_kind::int_}, {"short", arg_kind::int_}, {"int short", arg_kind::int_},
        {"short unsigned", arg_kind::int_}, {"int short unsigned", arg_kind::int_}, {"_Bool", arg_kind::int_},
        {"bool", arg_kind::int_}, {"unsigned", arg_kind::uint_}, {"int unsigned", arg_kind::uint_},
        {"long", arg_kind::long_}, {"int long", arg_kind::long_}, {"long unsigned", arg_kind::ulong_},
        {"int long unsigned", arg_kind::ulong_}, {"long long", arg_kind::llong}, {"int long long", arg_kind::llong},
        {"long long unsigned", arg_kind::ullong}, {"int long long unsigned", arg_kind::ullong},
        {"float", arg_kind::double_}, {"double", arg_kind::double_}, {"double long", arg_kind::long_double},
        {"size_t", arg_kind::size}, {"ssize_t", arg_kind::size}, {"ptrdiff_t", arg_kind::ptrdiff},
        {"intmax_t", arg_kind::intmax}, {"uintmax_t", arg_kind::uintmax}, {"wchar_t", arg_kind::int_},
        {"wint_t", arg_kind::wide_char}, {"int8_t", arg_kind::int_}, {"uint8_t", arg_kind::int_},
        {"int16_t", arg_kind::int_}, {"uint16_t", arg_kind::int_}, {"int32_t", arg_kind::int_},
        {"uint32_t", arg_kind::uint_}, {"int64_t", arg_kind::long_}, {"uint64_t", arg_kind::ulong_},
        {"intptr_t", arg_kind::long_}, {"uintptr_t", arg_kind::ulong_},
    };
    for (const entry& e : table)
        if (e.key == key) return e.kind;
    return std::nullopt;
}

}  // namespace check
