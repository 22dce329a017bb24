#include "check/constant_expr.h"

#include <limits>

namespace check {
namespace {

constexpr int MAX_DEPTH = 200;  // nesting that any real expression stays under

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

class parser {
public:
    parser(std::span<const token> tokens, name_resolver* names, std::string& why)
        : t_(tokens), names_(names), why_(why) {}

    bool whole(std::int64_t& value) {
        if (t_.empty()) return fail("the argument is empty");
        if (!conditional(value)) return false;
        if (i_ < t_.size()) return fail(quote_token(t_[i_].text) + " does not belong in a constant expression");
        return true;
    }

private:
    bool fail(std::string why) {
        if (why_.empty()) why_ = std::move(why);
        return false;
    }
    bool at_punct(std::string_view p) const {
        return i_ < t_.size() && t_[i_].kind == tok::punct && t_[i_].text == p;
    }
    bool enter() {
        if (++depth_ > MAX_DEPTH) return fail("the expression is nested too deeply");
        return true;
    }

    bool conditional(std::int64_t& v) {
        if (!enter()) return false;
        if (!binary(1, v)) return false;
        if (at_punct("?")) {
            ++i_;
            const bool outer = live_;
            std::int64_t a = 0, b = 0;
            live_ = outer && v != 0;
            if (!conditional(a)) return false;
            if (!at_punct(":")) return fail("a \"?\" without its \":\"");
            ++i_;
            live_ = outer && v == 0;
            if (!conditional(b)) return false;
            live_ = outer;
            v = v != 0 ? a : b;
        }
        --depth_;
        return true;
    }

    bool binary(int min_precedence, std::int64_t& v) {
        if (!unary(v)) return false;
        for (;;) {
            if (i_ >= t_.size() || t_[i_].kind != tok::punct) return true;
            const std::string_view op = t_[i_].text;
            const int prec = binary_precedence(op);
            if (prec == 0 || prec < min_precedence) return true;
            ++i_;
            const bool outer = live_;
            if (op == "&&") live_ = outer && v != 0;
            if (op == "||") live_ = outer && v == 0;
            std::int64_t r = 0;
            if (!binary(prec + 1, r)) return false;
            live_ = outer;
            if (!apply(op, v, r)) return false;
        }
    }

    bool apply(std::string_view op, std::int64_t& a, std::int64_t b) {
        if (!live_) {  // an operand C never evaluates cannot fail
            a = 0;
            return true;
        }
        std::int64_t r = 0;
        const std::int64_t MIN = std::numeric_limits<std::int64_t>::min();
        const std::int64_t MAX = std::numeric_limits<std::int64_t>::max();
        if (op == "+") {
            if (__builtin_add_overflow(a, b, &r)) return fail("the value overflows 64 bits");
        } else if (op == "-") {
            if (__builtin_sub_overflow(a, b, &r)) return fail("the value overflows 64 bits");
        } else if (op == "*") {
            if (__builtin_mul_overflow(a, b, &r)) return fail("the value overflows 64 bits");
        } else if (op == "/" || op == "%") {
            if (b == 0) return fail("it divides by zero");
            if (a == MIN && b == -1) return fail("the value overflows 64 bits");
            r = op == "/" ? a / b : a % b;
        } else if (op == "<<") {
            if (b < 0 || b > 62) return fail("it shifts by " + std::to_string(b));
            if (a < 0) return fail("it shifts a negative value left");
            if (a > (MAX >> b)) return fail("the value overflows 64 bits");
            r = a << b;
        } else if (op == ">>") {
            if (b < 0 || b > 63) return fail("it shifts by " + std::to_string(b));
            r = a >> b;
        } else if (op == "<") {
            r = a < b;
        } else if (op == ">") {
            r = a > b;
        } else if (op == "<=") {
            r = a <= b;
        } else if (op == ">=") {
            r = a >= b;
        } else if (op == "==") {
            r = a == b;
        } else if (op == "!=") {
            r = a != b;
        } else if (op == "&") {
            r = a & b;
        } else if (op == "^") {
            r = a ^ b;
        } else if (op == "|") {
            r = a | b;
        } else if (op == "&&") {
            r = a != 0 && b != 0;
        } else if (op == "||") {
            r = a != 0 || b != 0;
        }
        a = r;
        return true;
    }

    bool unary(std::int64_t& v) {
        if (!enter()) return false;
        if (i_ >= t_.size()) return fail("the expression ends too early");
        const token& t = t_[i_];
        bool ok = true;
        if (t.kind == tok::punct && t.text.size() == 1 &&
            (t.text[0] == '-' || t.text[0] == '+' || t.text[0] == '~' || t.text[0] == '!')) {
            ++i_;
            if (!unary(v)) return false;
            switch (t.text[0]) {
                case '-':
                    if (v == std::numeric_limits<std::int64_t>::min()) {
                        if (live_) return fail("the value overflows 64 bits");
                        v = 0;
                    } else {
                        v = -v;
                    }
                    break;
                case '~': v = ~v; break;
                case '!': v = v == 0; break;
                default: break;
            }
        } else if (t.kind == tok::punct && t.text == "(") {
            ++i_;
            if (i_ < t_.size() && t_[i_].kind == tok::ident && is_type_word(t_[i_].text))
                return fail("it holds a cast");
            if (!conditional(v)) return false;
            if (!at_punct(")")) return fail("a \"(\" is not closed");
            ++i_;
        } else if (t.kind == tok::number) {
            ++i_;
            if (!parse_integer(t.text, v)) return fail(std::string(t.text) + " is not an integer constant that fits");
        } else if (t.kind == tok::character) {
            ++i_;
            if (!parse_character(t.text, v)) return fail(std::string(t.text) + " is not a one-character constant");
        } else if (t.kind == tok::ident) {
            ++i_;
            if (at_punct("(")) return fail(std::string(t.text) + "(...) is a call");
            if (t.text == "sizeof") return fail("it uses sizeof");
            if (!names_) return fail(std::string(t.text) + " is a name");
            std::string why;
            c_value cv;
            if (!names_->resolve(t.text, cv, why)) return fail(why);
            if (!cv.fits_int64()) return fail(std::string(t.text) + " does not fit 64 bits");
            v = cv.signed_value();
        } else if (t.kind == tok::string) {
            return fail("a string literal is not a number");
        } else {
            return fail(quote_token(t.text) + " does not belong in a constant expression");
        }
        --depth_;
        return ok;
    }

    static bool is_type_word(std::string_view w) {
        for (std::string_view k : {"char", "short", "int", "long", "signed", "unsigned", "const", "volatile",
                                   "float", "double", "void", "struct", "union", "enum", "_Bool"})
            if (w == k) return true;
        return false;
    }

    std::span<const token> t_;
    name_resolver* names_;
    std::string& why_;
    std::size_t i_ = 0;
    int depth_ = 0;
    bool live_ = true;
};

}  // namespace

std::int64_t c_value::signed_value() const {
    switch (type) {
        case int_t: return static_cast<std::int32_t>(static_cast<std::uint32_t>(bits));
        case uint_t: return static_cast<std::uint32_t>(bits);
        case long_t: return static_cast<std::int64_t>(bits);
        case ulong_t: break;
    }
    return static_cast<std::int64_t>(bits);
}

bool c_value::fits_int64() const {
    return type != ulong_t || bits <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

bool evaluate(std::span<const token> tokens, name_resolver* names, c_value& value, std::string& why,
              eval_mode) {
    why.clear();
    parser p(tokens, names, why);
    std::int64_t v = 0;
    if (!p.whole(v)) return false;
    value.type = v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max()
                     ? c_value::int_t
                     : c_value::long_t;
    value.bits = static_cast<std::uint64_t>(v);
    return true;
}

bool evaluate(std::span<const token> tokens, name_resolver* names, std::int64_t& value, std::string& why) {
    c_value v;
    if (!evaluate(tokens, names, v, why)) return false;
    if (!v.fits_int64()) {
        why = "the value does not fit 64 bits";
        return false;
    }
    value = v.signed_value();
    return true;
}

std::vector<token> lex_all(c_lexer& lexer) {
    std::vector<token> tokens;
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

bool parse_integer(std::string_view text, std::int64_t& value) {
    std::size_t i = 0;
    unsigned base = 10;
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        i = 2;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        base = 2;
        i = 2;
    } else if (!text.empty() && text[0] == '0') {
        base = 8;
    }
    const std::size_t digits_from = i;
    std::uint64_t v = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        unsigned d;
        if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
        else break;
        if (d >= base) {
            if (base == 16 || (c >= '0' && c <= '9')) return false;  // 08, 0b2
            break;  // a suffix letter
        }
        if (v > (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - d) / base) return false;
        v = v * base + d;
    }
    if (i == digits_from && base != 8) return false;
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
            if (i < text.size() && text[i] == c) ++i;
        } else {
            return false;
        }
    }
    value = static_cast<std::int64_t>(v);
    return true;
}

bool parse_character(std::string_view text, std::int64_t& value) {
    if (text.size() < 3 || text.front() != '\'' || text.back() != '\'') return false;
    const std::string_view body = text.substr(1, text.size() - 2);
    unsigned code = 0;
    std::size_t used = 0;
    if (body[0] != '\\') {
        code = static_cast<unsigned char>(body[0]);
        used = 1;
    } else if (body.size() >= 2) {
        const char e = body[1];
        used = 2;
        switch (e) {
            case 'n': code = '\n'; break;
            case 't': code = '\t'; break;
            case 'r': code = '\r'; break;
            case 'v': code = '\v'; break;
            case 'b': code = '\b'; break;
            case 'f': code = '\f'; break;
            case 'a': code = '\a'; break;
            case '\\': case '\'': case '"': case '?': code = static_cast<unsigned char>(e); break;
            case 'x': {
                std::size_t k = 2;
                for (; k < body.size(); ++k) {
                    const char c = body[k];
                    unsigned d;
                    if (c >= '0' && c <= '9') d = static_cast<unsigned>(c - '0');
                    else if (c >= 'a' && c <= 'f') d = static_cast<unsigned>(c - 'a' + 10);
                    else if (c >= 'A' && c <= 'F') d = static_cast<unsigned>(c - 'A' + 10);
                    else break;
                    code = code * 16 + d;
                    if (code > 0xFF) return false;
                }
                if (k == 2) return false;
                used = k;
                break;
            }
            default:
                if (e >= '0' && e <= '7') {
                    std::size_t k = 1;
                    for (; k < body.size() && k < 4 && body[k] >= '0' && body[k] <= '7'; ++k)
                        code = code * 8 + static_cast<unsigned>(body[k] - '0');
                    if (code > 0xFF) return false;
                    used = k;
                } else {
                    return false;
                }
        }
    } else {
        return false;
    }
    if (used != body.size()) return false;
    value = static_cast<std::int64_t>(static_cast<signed char>(static_cast<unsigned char>(code)));
    return true;
}

}  // namespace check
