/*
 * Evaluates C integer constant expressions straight from tokens, giving a value with its C type or
 * a reason in words why there is none. Text is lexed whole, pieces of numbers and character
 * constants that the lexer split are joined, and a recursive descent parser then computes the
 * value as it reads, without building a tree. Literals go through parse_integer and
 * parse_character, and names through the caller's resolver when there is one. Results pass through
 * c_value::of, which keeps the stored bits in the form the comparisons and overflow checks rely
 * on. Directive mode applies the rules of #if instead: 64-bit arithmetic, no casts, and defined.
 */
#include "check/constant_expr.h"

#include <limits>

namespace check {
namespace {

// Both conditional() and unary() count towards it, so one pair of parentheses costs two: (1)
// reaches depth 4, and 99 nested pairs reach exactly 200 and still pass. It bounds the recursion,
// so a long run of "(" or "-" in a source gives a message and does not exhaust the stack.
constexpr int MAX_DEPTH = 200;  // nesting that any real expression stays under

using type_t = c_value::type_t;

// int is 32 bits and long is 64, whatever machine the checker itself runs on.
unsigned width(type_t t) { return t == c_value::int_t || t == c_value::uint_t ? 32 : 64; }
bool is_signed(type_t t) { return t == c_value::int_t || t == c_value::long_t; }

const char* type_name(type_t t) {
    switch (t) {
        case c_value::int_t: return "int";
        case c_value::uint_t: return "unsigned int";
        case c_value::long_t: return "long";
        case c_value::ulong_t: break;
    }
    return "unsigned long";
}

// The common type of the usual arithmetic conversions. long long has long's
// width, so "long long with unsigned long" gives what unsigned long long
// would: the same bits.
type_t common(type_t a, type_t b) {
    if (a == b) return a;
    // Examples: int with unsigned int gives unsigned int, long with unsigned int gives long, int
    // with unsigned long gives unsigned long.
    const bool wide_a = width(a) == 64, wide_b = width(b) == 64;
    if (wide_a == wide_b) return wide_a ? c_value::ulong_t : c_value::uint_t;  // one of them is unsigned
    return wide_a ? a : b;  // long holds every unsigned int; unsigned long wins over anything narrower
}

// Directive mode: intmax_t / uintmax_t.
type_t widened(type_t t) { return is_signed(t) ? c_value::long_t : c_value::ulong_t; }

// Meant for signed types: anything but int_t gets the 64-bit limit, so callers test is_signed
// first.
std::int64_t max_of(type_t t) { return t == c_value::int_t ? std::numeric_limits<std::int32_t>::max()
                                                           : std::numeric_limits<std::int64_t>::max(); }
std::int64_t min_of(type_t t) { return t == c_value::int_t ? std::numeric_limits<std::int32_t>::min()
                                                           : std::numeric_limits<std::int64_t>::min(); }

// A higher number binds tighter. 0 means "not a binary operator", which is how ")", ":", "?" and
// "," end an operand in binary().
int binary_precedence(std::string_view op) {
    if (op.size() == 1) {
        switch (op[0]) {
            case '|': return 3;
            case '^': return 4;
            case '&': return 5;
            case '<': case '>': return 7;
            case '+': case '-': return 9;
            case '*': case '/': case '%': return 10;
            default: return 0;
        }
    }
    if (op == "||") return 1;
    if (op == "&&") return 2;
    if (op == "==" || op == "!=") return 6;
    if (op == "<=" || op == ">=") return 7;
    if (op == "<<" || op == ">>") return 8;
    return 0;
}

// Built by appending: gcc 12 warns wrongly about "literal" + std::string at -O3.
std::string quote_token(std::string_view text) {
    std::string s = "\"";
    s.append(text);
    s += '"';
    return s;
}

std::string cat(std::string_view a, std::string_view b, std::string_view c = {}) {
    std::string s(a);
    s.append(b);
    s.append(c);
    return s;
}

bool is_ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// A line splice takes bytes out of a token's text but not out of its source range, so the two
// lengths differ. Where they agree, the bytes from at to end can be viewed directly as text.
bool unspliced(const token& t) {
    return t.at && t.end && static_cast<std::size_t>(t.end - t.at) == t.text.size();
}

bool is_char_prefix(std::string_view s) { return s == "L" || s == "u" || s == "U" || s == "u8"; }

// The lexer may split C23 digit separators (1'000 lexes as 1 and a
// character literal) and character prefixes (L'x' as L and 'x'). Joins the
// pieces back from the bytes they came from, re-lexing what a separator's
// stray quote swallowed. Tokens that crossed a splice are left as they are.
bool needs_joining(std::span<const token> t) {
    for (std::size_t i = 0; i + 1 < t.size(); ++i) {
        // Touching is judged by source position: with a space between, a number and a character
        // literal stay two tokens.
        if (t[i + 1].kind != tok::character || t[i].end != t[i + 1].at) continue;
        if (t[i].kind == tok::number || (t[i].kind == tok::ident && is_char_prefix(t[i].text))) return true;
    }
    return false;
}

// Walks a copy of the tokens, because a re-lexed tail may have to be put back into the list. A
// prefix and its literal become one character token; a number is extended over the source bytes
// for as long as they still read as a number, and the tokens it covers are dropped.
std::vector<token> joined(std::span<const token> in_span) {
    std::vector<token> in(in_span.begin(), in_span.end());
    std::vector<token> out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const token& t = in[i];
        // Both tokens must be unspliced, as the joined text is a view over the raw bytes of the
        // two.
        const bool next_touches = i + 1 < in.size() && in[i + 1].kind == tok::character && t.end == in[i + 1].at &&
                                  unspliced(t) && unspliced(in[i + 1]);
        if (next_touches && t.kind == tok::ident && is_char_prefix(t.text)) {
            // The literal is stretched to the left over its prefix and keeps its kind, so
            // parse_character sees L'x' whole.
            token j = in[i + 1];
            j.at = t.at;
            j.first = t.first;
            j.text = std::string_view(t.at, static_cast<std::size_t>(j.end - t.at));
            out.push_back(j);
            ++i;
            continue;
        }
        if (!next_touches || t.kind != tok::number) {
            out.push_back(t);
            continue;
        }
        // The touching tokens bound the bytes that may be read.
        std::size_t last = i;
        while (last + 1 < in.size() && in[last + 1].at == in[last].end && unspliced(in[last + 1])) ++last;
        const char* limit = in[last].end;
        const char* q = t.at;
        // Reads on as a C preprocessing number does: letters, digits, dots, a sign right after e
        // or p, and a quote when a letter or digit follows it. For 1'+' it stops at the quote, and
        // the two tokens stay apart.
        while (q < limit) {
            if (is_ident_byte(*q) || *q == '.') {
                // Setting bit 0x20 turns an ASCII capital into its small letter, so E and P match
                // too.
                const char e = static_cast<char>(*q | 0x20);
                ++q;
                if ((e == 'e' || e == 'p') && q < limit && (*q == '+' || *q == '-')) ++q;
            } else if (*q == '\'' && q + 1 < limit && is_ident_byte(q[1])) {
                q += 2;
            } else {
                break;
            }
        }
        token n = t;
        n.end = q;
        n.text = std::string_view(t.at, static_cast<std::size_t>(q - t.at));
        out.push_back(n);
        // Skip the tokens the number covers; re-lex the rest of one it ends inside.
        std::size_t k = i + 1;
        while (k <= last && in[k].end <= q) ++k;
        // The number ended inside this token. In 1'000 + 2'000 the lexer may take '000 + 2' for a
        // character literal; the number stops after 1'000, and what follows it is lexed again so
        // that + and 2 come back as tokens.
        if (k <= last && in[k].at < q) {
            c_lexer sub(std::string_view(q, static_cast<std::size_t>(in[k].end - q)));
            std::vector<token> tail = lex_all(sub);
            // t refers into this vector, so it must not be used from here on: erase and insert
            // move the elements.
            in.erase(in.begin() + static_cast<std::ptrdiff_t>(k));
            in.insert(in.begin() + static_cast<std::ptrdiff_t>(k), tail.begin(), tail.end());
        }
        // The loop's own ++i then goes on at token k, the first one the number did not cover,
        // which may be the first of the re-lexed tail.
        i = k - 1;
    }
    return out;
}

// Recursive descent with one method per grammar level: conditional() calls binary(), binary()
// calls unary(), and unary() goes back to conditional() inside parentheses. Each of them starts at
// token i_ and leaves i_ behind what it read. After a false return i_, depth_ and live_ are not
// restored, so an object serves one expression.
class parser {
public:
    // The tokens, the resolver and why are held by reference and must outlive the parser. names
    // may be null.
    parser(std::span<const token> tokens, name_resolver* names, std::string& why, eval_mode mode)
        : t_(tokens), names_(names), why_(why), directive_(mode == eval_mode::directive) {}

    bool whole(c_value& value) {
        if (t_.empty()) return fail("the argument is empty");
        if (!conditional(value)) return false;
        // A complete expression followed by more, as in "1 2" or "1, 2", is refused here; the
        // inner levels just stop at what they cannot use.
        if (i_ < t_.size()) return fail(quote_token(t_[i_].text) + " does not belong in a constant expression");
        return true;
    }

private:
    bool fail(std::string why) {
        // The first reason is kept. It is the one closest to the cause, and an outer level cannot
        // overwrite it.
        if (why_.empty()) why_ = std::move(why);
        return false;
    }
    bool at_punct(std::string_view p) const {
        return i_ < t_.size() && t_[i_].kind == tok::punct && t_[i_].text == p;
    }
    bool enter() {
        // Paired with a --depth_ on the successful way out. On failure the count is left as it is,
        // since parsing ends there.
        if (++depth_ > MAX_DEPTH) return fail("the expression is nested too deeply");
        return true;
    }
    // The type of a truth value: int, or intmax_t in #if.
    c_value truth(bool b) const { return c_value::of(directive_ ? c_value::long_t : c_value::int_t, b ? 1 : 0); }
    // Leaves are widened to intmax_t / uintmax_t in #if.
    c_value leaf(c_value v) const { return directive_ ? c_value::of(widened(v.type), v.bits) : v; }

    bool conditional(c_value& v) {
        if (!enter()) return false;
        if (!binary(1, v)) return false;
        if (at_punct("?")) {
            ++i_;
            // Both branches are parsed, because i_ has to get past them and both types count, but
            // the one not picked is read with live_ off: 1 ? 2 : 1/0 gives 2 and no division
            // error. An outer dead operand keeps both of them dead.
            const bool outer = live_;
            const bool pick_first = v.bits != 0;
            c_value a, b;
            live_ = outer && pick_first;
            if (!conditional(a)) return false;
            if (!at_punct(":")) return fail("a \"?\" without its \":\"");
            ++i_;
            live_ = outer && !pick_first;
            // Calling conditional() again makes the operator group to the right: a ? b : c ? d : e
            // reads c ? d : e as the last operand.
            if (!conditional(b)) return false;
            live_ = outer;
            // The type comes from both branches, whichever is picked: 1 ? -1 : 0u is 4294967295 as
            // an unsigned int.
            const type_t t = common(a.type, b.type);
            v = c_value::of(t, pick_first ? a.bits : b.bits);
        }
        --depth_;
        return true;
    }

    // Precedence climbing: takes operators that bind at least as tightly as min_precedence and
    // leaves looser ones to the caller. In 1 + 2 * 3, the call for the right side of + starts at
    // 10, takes the *, and returns 6.
    bool binary(int min_precedence, c_value& v) {
        if (!unary(v)) return false;
        for (;;) {
            if (i_ >= t_.size() || t_[i_].kind != tok::punct) return true;
            const std::string_view op = t_[i_].text;
            const int prec = binary_precedence(op);
            if (prec == 0 || prec < min_precedence) return true;
            ++i_;
            const bool outer = live_;
            // The right side is still parsed, but it cannot fail on its arithmetic once the left
            // side has settled the result: 0 && 1/0 is 0.
            if (op == "&&") live_ = outer && v.bits != 0;
            if (op == "||") live_ = outer && v.bits == 0;
            c_value r;
            // One level higher makes equal operators group to the left: in 10 - 4 - 3 the right
            // side stops at the second minus, so 6 is computed first and then 3.
            if (!binary(prec + 1, r)) return false;
            // Must come back before apply(), which asks whether this operator itself is live, not
            // its right operand.
            live_ = outer;
            if (!apply(op, v, r)) return false;
        }
    }

    bool overflows(type_t t) { return fail(cat("the value overflows ", type_name(t))); }

    bool apply(std::string_view op, c_value& a, c_value b) {
        if (op == "&&") {
            // When the right side was dead its value is a placeholder, but it cannot show: here
            // the left side is then 0, and for || it is not 0, so the left side decides alone.
            a = truth(a.bits != 0 && b.bits != 0);
            return true;
        }
        if (op == "||") {
            a = truth(a.bits != 0 || b.bits != 0);
            return true;
        }
        // Shifts leave before the common type is taken, since the count has no say in the type of
        // the result.
        if (op == "<<" || op == ">>") return shift(op[0] == '<', a, b);
        const type_t t = common(a.type, b.type);
        // Converting first gives C's mixed comparisons: -1 < 1u compares 4294967295 with 1 and is
        // false.
        const c_value x = c_value::of(t, a.bits), y = c_value::of(t, b.bits);
        const bool sign = is_signed(t);
        // Valid for int too, as c_value::of keeps an int sign-extended to 64 bits.
        const std::int64_t sx = static_cast<std::int64_t>(x.bits), sy = static_cast<std::int64_t>(y.bits);
        // The two-byte operators still left here are comparisons. They cannot fail, so they need
        // no look at live_.
        if (op.size() == 2 || op == "<" || op == ">") {  // comparisons
            bool r = false;
            if (op == "==") r = x.bits == y.bits;
            else if (op == "!=") r = x.bits != y.bits;
            else if (op == "<") r = sign ? sx < sy : x.bits < y.bits;
            else if (op == ">") r = sign ? sx > sy : x.bits > y.bits;
            else if (op == "<=") r = sign ? sx <= sy : x.bits <= y.bits;
            else r = sign ? sx >= sy : x.bits >= y.bits;
            a = truth(r);
            return true;
        }
        if (!live_) {  // an operand C never evaluates cannot fail; only its type matters
            a = c_value::of(t, 0);
            return true;
        }
        std::uint64_t r = 0;
        switch (op[0]) {
            case '&': r = x.bits & y.bits; break;
            case '^': r = x.bits ^ y.bits; break;
            case '|': r = x.bits | y.bits; break;
            case '+': case '-': case '*':
                if (sign) {
                    // Computed in 64 bits and then held against the type's own range: 2147483647 +
                    // 1 does not overflow here but exceeds int's maximum, so it is refused. For
                    // long the builtin's flag does the work.
                    std::int64_t s = 0;
                    const bool over = op[0] == '+'   ? __builtin_add_overflow(sx, sy, &s)
                                      : op[0] == '-' ? __builtin_sub_overflow(sx, sy, &s)
                                                     : __builtin_mul_overflow(sx, sy, &s);
                    if (over || s < min_of(t) || s > max_of(t)) return overflows(t);
                    r = static_cast<std::uint64_t>(s);
                } else {
                    // Unsigned arithmetic wraps. For unsigned int, c_value::of below cuts the
                    // result to 32 bits.
                    r = op[0] == '+' ? x.bits + y.bits : op[0] == '-' ? x.bits - y.bits : x.bits * y.bits;
                }
                break;
            case '/': case '%':
                if (y.bits == 0) return fail("it divides by zero");
                if (sign) {
                    // The quotient would be one more than the maximum. The remainder is refused as
                    // well, because C leaves both undefined, and for long the division here would
                    // be undefined in the checker itself.
                    if (sx == min_of(t) && sy == -1) return overflows(t);
                    r = static_cast<std::uint64_t>(op[0] == '/' ? sx / sy : sx % sy);
                } else {
                    r = op[0] == '/' ? x.bits / y.bits : x.bits % y.bits;
                }
                break;
            default: break;
        }
        a = c_value::of(t, r);
        return true;
    }

    // The result has the left operand's (promoted) type; the count is read as its own type reads it.
    bool shift(bool left, c_value& a, c_value b) {
        const type_t t = a.type;
        if (!live_) {
            a = c_value::of(t, 0);
            return true;
        }
        const unsigned w = width(t);
        // Tested before the width, because a negative count has huge bits when read as unsigned
        // and would be reported as that large number.
        if (is_signed(b.type) && static_cast<std::int64_t>(b.bits) < 0)
            return fail("it shifts by " + std::to_string(static_cast<std::int64_t>(b.bits)));
        if (b.bits >= w) return fail("it shifts by " + std::to_string(b.bits) + ", not less than the " +
                                     std::to_string(w) + " bits of " + type_name(t));
        const unsigned n = static_cast<unsigned>(b.bits);
        if (is_signed(t)) {
            const std::int64_t x = static_cast<std::int64_t>(a.bits);
            if (left) {
                if (x < 0) return fail("it shifts a negative value left");
                // Compares without shifting bits out. For int, 1 << 30 passes as 2147483647 >> 30
                // is 1, while 1 << 31 is refused as 2147483647 >> 31 is 0.
                if (x > (max_of(t) >> n)) return overflows(t);
                a = c_value::of(t, static_cast<std::uint64_t>(x) << n);
            } else {
                a = c_value::of(t, static_cast<std::uint64_t>(x >> n));  // arithmetic, as gcc and clang do
            }
        } else {
            // An unsigned int's upper 32 bits are zero, so the right shift brings in zeros; for
            // the left shift, c_value::of drops what leaves the type.
            a = c_value::of(t, left ? a.bits << n : a.bits >> n);
        }
        return true;
    }

    bool unary(c_value& v) {
        if (!enter()) return false;
        if (i_ >= t_.size()) return fail("the expression ends too early");
        const token& t = t_[i_];
        if (t.kind == tok::punct && t.text.size() == 1 &&
            (t.text[0] == '-' || t.text[0] == '+' || t.text[0] == '~' || t.text[0] == '!')) {
            ++i_;
            // The operand is a unary expression again, so - ~1 works from the inside out and -1 +
            // 2 negates the 1 alone.
            if (!unary(v)) return false;
            switch (t.text[0]) {
                case '-':
                    // Takes an int such as -(-2147483647 - 1). Plain -2147483648 does not come
                    // here: the literal is already a long, and its negation fits.
                    if (is_signed(v.type) && static_cast<std::int64_t>(v.bits) == min_of(v.type)) {
                        if (live_) return overflows(v.type);
                        v = c_value::of(v.type, 0);
                    } else {
                        v = c_value::of(v.type, 0 - v.bits);
                    }
                    break;
                case '~': v = c_value::of(v.type, ~v.bits); break;
                case '!': v = truth(v.bits == 0); break;
                default: break;
            }
        } else if (t.kind == tok::punct && t.text == "(") {
            ++i_;
            // A type word right after "(" marks a cast; anything else is a parenthesised
            // expression.
            if (i_ < t_.size() && t_[i_].kind == tok::ident && is_type_word(t_[i_].text)) {
                if (directive_) return fail("it holds a cast, which #if cannot read");
                // cast() lowers depth_ itself, so the decrement at the end of this method must not
                // run as well.
                return cast(v);
            }
            if (!conditional(v)) return false;
            if (!at_punct(")")) return fail("a \"(\" is not closed");
            ++i_;
        } else if (t.kind == tok::number) {
            ++i_;
            // A separate string, because parse_integer overwrites its reason while fail() keeps
            // the first.
            std::string why;
            if (!parse_integer(t.text, v, why, directive_ ? eval_mode::directive : eval_mode::expression))
                return fail(why);
        } else if (t.kind == tok::character) {
            ++i_;
            std::string why;
            if (!parse_character(t.text, v, why)) return fail(why);
            // Numbers need no such step: parse_integer has already been given the mode and picks
            // the wide type itself.
            v = leaf(v);
        } else if (t.kind == tok::ident) {
            ++i_;
            // A name followed by "(" would need a call or a macro expansion. In #if, defined( is
            // the exception, and name() reads its parentheses.
            if (at_punct("(") && !(directive_ && t.text == "defined"))
                return fail(std::string(t.text) + "(...) is a call");
            if (!name(t.text, v)) return false;
        } else if (t.kind == tok::string) {
            return fail("a string literal is not a number");
        } else {
            return fail(quote_token(t.text) + " does not belong in a constant expression");
        }
        --depth_;
        return true;
    }

    // The resolver is asked even where live_ is off, so an unknown name fails inside a dead
    // operand as well.
    bool name(std::string_view n, c_value& v) {
        if (!directive_) {
            if (n == "sizeof") return fail("it uses sizeof");
            // Without a resolver a name has no value in an ordinary expression, whereas in #if it
            // is read as 0 further down.
            if (!names_) return fail(std::string(n) + " is a name");
            std::string why;
            if (!names_->resolve(n, v, why)) return fail(why);
            return true;
        }
        if (n == "defined") {
            const bool paren = at_punct("(");
            if (paren) ++i_;
            if (i_ >= t_.size() || t_[i_].kind != tok::ident) return fail("defined without a name");
            // The macro's name is taken from its token as it stands and not evaluated, since only
            // whether it is defined counts.
            const std::string_view macro = t_[i_++].text;
            if (paren) {
                if (!at_punct(")")) return fail("defined( is not closed");
                ++i_;
            }
            if (!names_) return fail(cat("defined ", macro, " is not known here"));
            bool is = false;
            std::string why;
            if (!names_->defined(macro, is, why)) return fail(why);
            v = truth(is);
            return true;
        }
        if (names_) {
            std::string why;
            if (!names_->resolve(n, v, why)) return fail(why);
            v = leaf(v);
            return true;
        }
        // Compilers before C23 read these as plain identifiers, 0.
        if (n == "true" || n == "false") return fail(cat("#if reads ", n, " as 0 before C23 and as a value after"));
        v = truth(false);
        return true;
    }

    // A cast to a standard integer type; i_ is at its first word. The value
    // is converted (modulo 2^width, as gcc and clang define it), then promoted.
    bool cast(c_value& v) {
        // Counts the words instead of matching fixed spellings, as C allows them in any order:
        // long unsigned int and unsigned long are the same. sign is 1 for signed, 2 for unsigned,
        // and 3 for both or a repeat.
        int sign = 0, chars = 0, shorts = 0, ints = 0, longs = 0, bools = 0;
        for (; i_ < t_.size() && t_[i_].kind == tok::ident; ++i_) {
            const std::string_view w = t_[i_].text;
            if (w == "signed") sign = sign ? 3 : 1;
            else if (w == "unsigned") sign = sign ? 3 : 2;
            else if (w == "char") ++chars;
            else if (w == "short") ++shorts;
            else if (w == "int") ++ints;
            else if (w == "long") ++longs;
            else if (w == "_Bool") ++bools;
            else if (w != "const" && w != "volatile") return fail(cat("it holds a cast to ", w));
        }
        if (!at_punct(")")) return fail("it holds a cast to a type that is not an integer type");
        ++i_;
        // int may stand beside short or long but not beside char or _Bool. A lone const names no
        // type and is refused too.
        const int kinds = (chars > 0) + (shorts > 0) + (longs > 0) + (bools > 0);
        if (sign == 3 || kinds > 1 || chars > 1 || shorts > 1 || ints > 1 || longs > 2 || bools > 1 ||
            (ints && (chars || bools)) || (bools && sign) || (!sign && !kinds && !ints))
            return fail("it holds a cast to a type that is not an integer type");
        // A cast binds like a unary operator: (char)1 + 2 casts the 1 alone.
        if (!unary(v)) return false;
        const bool is_unsigned = sign == 2;
        if (bools) {
            // Tests the whole value and not its low bits: (_Bool)256 is 1, while (unsigned
            // char)256 is 0.
            v = c_value::of(c_value::int_t, v.bits != 0);
        } else if (chars || shorts) {  // both promote to int
            const unsigned w = chars ? 8 : 16;
            // (char)200 keeps the low bits 0xC8; the top one is set, so the upper bits are filled
            // in and the value is -56. (unsigned char)-1 gives 255.
            const std::uint64_t low = v.bits & ((1ull << w) - 1);
            const bool negative = !is_unsigned && (low >> (w - 1)) != 0;
            v = c_value::of(c_value::int_t, negative ? low | ~((1ull << w) - 1) : low);  // plain char is signed
        } else {
            // c_value::of does the conversion by cutting to the width: (int)4294967295u is -1.
            v = c_value::of(longs ? (is_unsigned ? c_value::ulong_t : c_value::long_t)
                                  : (is_unsigned ? c_value::uint_t : c_value::int_t),
                            v.bits);
        }
        --depth_;
        return true;
    }

    static bool is_type_word(std::string_view w) {
        // Words for types that cannot be used are listed too, so (float)1 is answered as a cast to
        // float and not as an unknown name.
        for (std::string_view k : {"char", "short", "int", "long", "signed", "unsigned", "const", "volatile",
                                   "float", "double", "void", "struct", "union", "enum", "_Bool"})
            if (w == k) return true;
        return false;
    }

    std::span<const token> t_;
    name_resolver* names_;
    std::string& why_;
    bool directive_;
    std::size_t i_ = 0;
    int depth_ = 0;
    // Off while reading an operand C would not evaluate. Arithmetic then yields 0 of the right
    // type in place of failing, so the types around it still come out right.
    bool live_ = true;
};

// Appends the encoded bytes, one unit for each: U+00E9 becomes 0xC3 and 0xA9. cp must be at most
// 0x10FFFF, which the caller has checked.
void put_utf8(std::uint32_t cp, std::vector<std::uint32_t>& units) {
    if (cp < 0x80) {
        units.push_back(cp);
    } else if (cp < 0x800) {
        units.push_back(0xC0 | (cp >> 6));
        units.push_back(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        units.push_back(0xE0 | (cp >> 12));
        units.push_back(0x80 | ((cp >> 6) & 0x3F));
        units.push_back(0x80 | (cp & 0x3F));
    } else {
        units.push_back(0xF0 | (cp >> 18));
        units.push_back(0x80 | ((cp >> 12) & 0x3F));
        units.push_back(0x80 | ((cp >> 6) & 0x3F));
        units.push_back(0x80 | (cp & 0x3F));
    }
}

// One UTF-8 character at s[i]; false on a malformed one.
bool read_utf8(std::string_view s, std::size_t& i, std::uint32_t& cp) {
    // s[i] must exist. i moves only when a whole character was read, so on failure it still marks
    // the bad one.
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    if (b < 0x80) {
        cp = b;
    } else if ((b & 0xE0) == 0xC0) {
        cp = b & 0x1Fu;
        n = 1;
    } else if ((b & 0xF0) == 0xE0) {
        cp = b & 0x0Fu;
        n = 2;
    } else if ((b & 0xF8) == 0xF0) {
        cp = b & 0x07u;
        n = 3;
    } else {
        return false;
    }
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return false;
        cp = cp << 6 | (c & 0x3Fu);
    }
    static constexpr std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
    // Refuses overlong forms, such as 0xC0 0x80 for 0, as well as surrogates and values beyond
    // Unicode.
    if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += n + 1;
    return true;
}

}  // namespace

c_value c_value::of(type_t type, std::uint64_t bits) {
    c_value v;
    v.type = type;
    // An int is stored sign-extended and an unsigned int zero-extended. That is why widening a
    // value needs no work: the 64 bits of an int -1 are already those of a long -1, and taken as
    // unsigned long they are C's converted value.
    if (type == int_t) v.bits = static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(
                           static_cast<std::uint32_t>(bits))));
    else if (type == uint_t) v.bits = static_cast<std::uint32_t>(bits);
    else v.bits = bits;
    return v;
}

std::int64_t c_value::signed_value() const {
    switch (type) {
        case int_t: return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
        case uint_t: return static_cast<std::uint32_t>(bits);
        case long_t: return static_cast<std::int64_t>(bits);
        case ulong_t: break;
    }
    // Above the int64 maximum this comes out negative, so callers that need the true number ask
    // fits_int64() first.
    return static_cast<std::int64_t>(bits);
}

bool c_value::fits_int64() const {
    return type != ulong_t || bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

std::string c_value::to_string() const {
    switch (type) {
        case int_t: return std::to_string(signed_value());
        case uint_t: return std::to_string(signed_value()) + "u";
        case long_t: return std::to_string(signed_value()) + "l";
        case ulong_t: break;
    }
    // Printed from the raw bits, since signed_value() would show large values as negative.
    return std::to_string(bits) + "ul";
}

bool evaluate(std::span<const token> tokens, name_resolver* names, c_value& value, std::string& why,
              eval_mode mode) {
    // A reason left over from an earlier call would make fail() keep the old text.
    why.clear();
    // Declared out here because the parser only views the tokens: the joined copy has to live
    // until whole() is done. Most expressions need no joining and are read from the caller's
    // tokens without a copy.
    std::vector<token> fixed;
    if (needs_joining(tokens)) {
        fixed = joined(tokens);
        tokens = fixed;
    }
    parser p(tokens, names, why, mode);
    c_value v;
    if (!p.whole(v)) return false;
    // value is written on success only, so a caller's value survives a failed evaluation.
    value = v;
    return true;
}

bool evaluate(std::span<const token> tokens, name_resolver* names, std::int64_t& value, std::string& why) {
    c_value v;
    if (!evaluate(tokens, names, v, why)) return false;
    // An unsigned long above 9223372036854775807 is refused here, as a signed result would show it
    // as negative.
    if (!v.fits_int64()) {
        why = "the value " + v.to_string() + " does not fit 64 bits";
        return false;
    }
    value = v.signed_value();
    return true;
}

std::vector<token> lex_all(c_lexer& lexer) {
    std::vector<token> tokens;
    // The end token is left out; the parser takes the end of the list as the end of the
    // expression.
    for (token t = lexer.next(); t.kind != tok::end; t = lexer.next()) tokens.push_back(t);
    return tokens;
}

bool evaluate_text(std::string_view text, name_resolver* names, c_value& value, std::string& why, eval_mode mode) {
    c_lexer lexer(text);
    const std::vector<token> tokens = lex_all(lexer);
    return evaluate(tokens, names, value, why, mode);
}

bool evaluate_text(std::string_view text, name_resolver* names, std::int64_t& value, std::string& why) {
    c_lexer lexer(text);
    const std::vector<token> tokens = lex_all(lexer);
    return evaluate(tokens, names, value, why);
}

bool parse_integer(std::string_view text, c_value& value, std::string& why, eval_mode mode) {
    // Messages begin with the literal itself, so they read on as a sentence: "08 is not an integer
    // constant".
    auto bad = [&](std::string_view reason) {
        why = cat(text, reason);
        return false;
    };
    std::size_t i = 0;
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        base = 2;
        i = 2;
    } else if (!text.empty() && text[0] == '0') {
        // The leading 0 is left in place and read as a digit, so a plain 0 has one and needs no
        // special case.
        base = 8;
    }
    const std::size_t digits_from = i;
    std::uint64_t v = 0;
    bool too_big = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\'') {  // a C23 digit separator stands between two digits
            // Refuses a separator right after 0x or 0b, at the end, before a suffix, or next to
            // another separator.
            if (i == digits_from || i + 1 >= text.size() || digit_value(text[i + 1]) >= static_cast<int>(base))
                return bad(" is not an integer constant (a misplaced digit separator)");
            continue;
        }
        const int d = digit_value(c);
        if (d >= static_cast<int>(base)) {
            if (c >= '0' && c <= '9') return bad(" is not an integer constant");  // 08, 0b2
            // A dot or an exponent letter in a decimal number ends the digits as well; the suffix
            // loop then refuses it, which is how 1.5 and 1e5 are turned down.
            break;  // a suffix letter
        }
        const auto ud = static_cast<std::uint64_t>(d);
        std::uint64_t next = 0;  // no division a digit: literals are read for every call
        if (__builtin_mul_overflow(v, std::uint64_t{base}, &next) || __builtin_add_overflow(next, ud, &next))
            too_big = true;
        // May wrap once the value is too big; the flag remembers that. The error waits until the
        // suffix has been read, so a malformed literal is reported as malformed and not as too
        // large.
        v = v * base + ud;
    }
    // Catches an empty text, a lone 0x or 0b, and a text that starts with a suffix letter.
    if (i == digits_from && base != 8) return bad(" is not an integer constant");
    // Suffixes: at most one u and one l or ll (both l the same case), in either order.
    bool u = false, l = false;
    while (i < text.size()) {
        const char c = text[i];
        if ((c == 'u' || c == 'U') && !u) {
            u = true;
            ++i;
        } else if ((c == 'l' || c == 'L') && !l) {
            l = true;
            ++i;
            // The second l must match the first: 1ll and 1LL pass, and 1lL is refused in the next
            // round.
            if (i < text.size() && text[i] == c) ++i;
        } else {
            return bad(" is not an integer constant");
        }
    }
    if (too_big) return bad(" is not an integer constant that fits: it is too large for any integer type");
    // The type is the first in C's list for the literal's form that holds the value: 2147483648 is
    // a long, while 0x80000000 is an unsigned int, because hex, octal and binary literals may
    // become unsigned without a suffix.
    const bool fits_int = v <= static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
    const bool fits_uint = v <= std::numeric_limits<std::uint32_t>::max();
    const bool fits_long = v <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    type_t t;
    if (mode == eval_mode::directive) {
        // #if reads int as intmax_t: unsigned only by its suffix or its size.
        if (!u && !fits_long && base == 10)
            return bad(" is not an integer constant that fits: it is too large for intmax_t");
        // An unsuffixed 0xFFFFFFFFFFFFFFFF becomes unsigned through its size; a decimal of that
        // size was refused just above.
        t = u || !fits_long ? c_value::ulong_t : c_value::long_t;
    } else if (u) {
        t = !l && fits_uint ? c_value::uint_t : c_value::ulong_t;
    } else if (base == 10) {
        // Decimal stays signed: int, long, long long.
        if (!fits_long) return bad(" is not an integer constant that fits: it is too large for long long");
        t = !l && fits_int ? c_value::int_t : c_value::long_t;
    } else if (!l && fits_int) {
        t = c_value::int_t;
    } else if (!l && fits_uint) {
        t = c_value::uint_t;
    } else {
        t = fits_long ? c_value::long_t : c_value::ulong_t;
    }
    value = c_value::of(t, v);
    return true;
}

bool parse_integer(std::string_view text, std::int64_t& value) {
    // Most literals are a few decimal or hex digits without a suffix: read
    // here, without the type and the messages. "0" too, as in "#if 0".
    if (text.size() == 1 && text[0] >= '0' && text[0] <= '9') {
        value = text[0] - '0';
        return true;
    }
    // Ten decimal digits are at most 9999999999, so no overflow check is needed. A leading 0 is
    // kept out because it means octal: 010 is 8.
    if (!text.empty() && text.size() <= 10 && text[0] != '0') {
        std::int64_t v = 0;
        std::size_t i = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') v = v * 10 + (text[i++] - '0');
        if (i == text.size()) {
            value = v;
            return true;
        }
    } else if (text.size() > 2 && text.size() <= 10 && (text[1] == 'x' || text[1] == 'X')) {
        // The first byte is known to be 0 here, as the branch above took short texts that start
        // otherwise. Ten bytes leave at most eight hex digits, which fit easily.
        std::int64_t v = 0;
        std::size_t i = 2;
        for (int d; i < text.size() && (d = digit_value(text[i])) < 16; ++i) v = v * 16 + d;
        // A suffix, a separator or a stray byte stops the loop early, and the full reader below
        // decides.
        if (i == text.size()) {
            value = v;
            return true;
        }
    }
    c_value v;
    std::string why;
    if (!parse_integer(text, v, why) || !v.fits_int64()) return false;
    value = v.signed_value();
    return true;
}

bool parse_character(std::string_view text, c_value& value, std::string& why) {
    auto bad = [&](std::string_view reason) {
        why = cat(text, reason);
        return false;
    };
    enum { narrow, utf8, wide, utf16, utf32 } kind = narrow;
    std::size_t q = 0;
    // Must come before the one-letter prefixes, as u8 starts with u too.
    if (text.substr(0, 2) == "u8") {
        kind = utf8;
        q = 2;
    } else if (!text.empty() && (text[0] == 'L' || text[0] == 'u' || text[0] == 'U')) {
        kind = text[0] == 'L' ? wide : text[0] == 'u' ? utf16 : utf32;
        q = 1;
    }
    // Asking for two bytes after the prefix keeps a single quote from counting as both the opening
    // and the closing one.
    if (text.size() < q + 2 || text[q] != '\'' || text.back() != '\'') return bad(" is not a character constant");
    const std::string_view body = text.substr(q + 1, text.size() - q - 2);
    if (body.empty()) return bad(" is an empty character constant");
    const bool bytes = kind == narrow || kind == utf8;  // units are bytes; else code points
    // The largest value one unit may hold, and so the limit for escapes.
    const std::uint64_t unit_max = bytes ? 0xFF : kind == utf16 ? 0xFFFF : 0xFFFFFFFF;
    std::vector<std::uint32_t> units;
    for (std::size_t i = 0; i < body.size();) {
        if (body[i] != '\\') {
            if (bytes) {
                // Without an escape a narrow literal is taken byte by byte, so a two-byte UTF-8
                // character gives two units, and its value is that of a multi-character constant.
                units.push_back(static_cast<unsigned char>(body[i++]));
                continue;
            }
            std::uint32_t cp = 0;
            if (!read_utf8(body, i, cp)) return bad(" holds bytes that are not UTF-8");
            // Only char16_t can fail this: read_utf8 stops at 0x10FFFF, which the 32-bit kinds
            // hold.
            if (cp > unit_max) return bad(" holds a character that does not fit one char16_t");
            units.push_back(cp);
            continue;
        }
        if (i + 1 >= body.size()) return bad(" ends inside an escape");
        const char e = body[i + 1];
        i += 2;
        std::uint64_t code = 0;
        switch (e) {
            case 'n': code = '\n'; break;
            case 't': code = '\t'; break;
            case 'r': code = '\r'; break;
            case 'v': code = '\v'; break;
            case 'b': code = '\b'; break;
            case 'f': code = '\f'; break;
            case 'a': code = '\a'; break;
            case 'e': case 'E': code = 27; break;  // a GNU escape both compilers know
            case '\\': case '\'': case '"': case '?': code = static_cast<unsigned char>(e); break;
            case 'x': {
                const std::size_t from = i;
                for (; i < body.size() && digit_value(body[i]) < 16; ++i) {
                    code = code * 16 + static_cast<std::uint64_t>(digit_value(body[i]));
                    // Tested at each digit, so code stays far from overflowing however long the
                    // escape is.
                    if (code > unit_max) return bad(" holds a hex escape out of range");
                }
                if (i == from) return bad(" holds \\x without digits");
                break;
            }
            case 'u': case 'U': {
                const std::size_t n = e == 'u' ? 4 : 8;
                if (i + n > body.size()) return bad(" holds a short universal character name");
                std::uint32_t cp = 0;
                for (std::size_t k = 0; k < n; ++k) {
                    const int d = digit_value(body[i + k]);
                    if (d >= 16) return bad(" holds a short universal character name");
                    cp = cp * 16 + static_cast<std::uint32_t>(d);
                }
                i += n;
                // C bars surrogates and, below 0xA0, everything but the dollar sign, the at sign
                // and the backquote.
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF) ||
                    (cp < 0xA0 && cp != 0x24 && cp != 0x40 && cp != 0x60))
                    return bad(" holds a universal character name C does not allow");
                if (bytes) {
                    put_utf8(cp, units);
                    continue;
                }
                code = cp;
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    code = static_cast<std::uint64_t>(e - '0');
                    // At most three octal digits in all, so '\1234' is the escape \123 followed by
                    // the character 4.
                    for (std::size_t k = 0; k < 2 && i < body.size() && body[i] >= '0' && body[i] <= '7'; ++k, ++i)
                        code = code * 8 + static_cast<std::uint64_t>(body[i] - '0');
                    if (code > unit_max) return bad(" holds an octal escape out of range");
                } else {
                    return bad(" holds an unknown escape");
                }
        }
        // Hex and octal escapes were tested above, so this is for a universal name beyond 0xFFFF
        // in a u'' literal.
        if (code > unit_max)
            return bad(cat(" holds a character that does not fit one ",
                           bytes ? "char" : kind == utf16 ? "char16_t" : kind == wide ? "wchar_t" : "char32_t"));
        units.push_back(static_cast<std::uint32_t>(code));
    }
    // At least one unit is there: the body was not empty, and each round of the loop pushes one or
    // fails.
    if (units.size() > 1 && kind != narrow) return bad(" holds more than one character");
    switch (kind) {
        case narrow:
            // '\xff' is therefore -1, while u8'\xff' and u'\xff' below are 255.
            if (units.size() == 1) {  // char is signed
                value = c_value::of(c_value::int_t, static_cast<std::uint64_t>(static_cast<std::int64_t>(
                                                         static_cast<signed char>(static_cast<unsigned char>(units[0])))));
                return true;
            }
            if (units.size() > 4) return bad(" is a multi-character constant too long for int");
            {
                // The first character ends up highest: 'ab' is 97 * 256 + 98 = 24930. With four
                // characters the top bit may be set, and the int is then negative.
                std::uint32_t m = 0;
                for (std::uint32_t b : units) m = m << 8 | b;
                value = c_value::of(c_value::int_t, m);
            }
            return true;
        case utf8:
        case utf16: value = c_value::of(c_value::int_t, units[0]); return true;
        // Cut to 32 signed bits, so L'\xffffffff' is -1.
        case wide: value = c_value::of(c_value::int_t, units[0]); return true;  // wchar_t is int
        case utf32: value = c_value::of(c_value::uint_t, units[0]); return true;
    }
    return bad(" is not a character constant");
}

bool parse_character(std::string_view text, std::int64_t& value) {
    c_value v;
    std::string why;
    // The reason is dropped and value stays as it was: this form is for callers that ask only
    // whether the text has a value.
    if (!parse_character(text, v, why)) return false;
    value = v.signed_value();
    return true;
}

}  // namespace check
