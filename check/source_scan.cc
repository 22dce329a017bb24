#include "check/source_scan.h"

#include <cstring>

namespace check {
namespace {

constexpr std::size_t MAX_CALL_TOKENS = 4096;  // a call longer than this is taken as unclosed

bool is_punct(const token& t, std::string_view p) { return t.kind == tok::punct && t.text == p; }

bool is_word(tok k) { return k == tok::ident || k == tok::number; }

// Words that start a parameter declaration, not an argument.
bool is_declaration_word(std::string_view w) {
    for (std::string_view k : {"void", "char", "short", "int", "long", "float", "double", "signed", "unsigned",
                               "const", "volatile", "register", "struct", "union", "enum", "_Bool"})
        if (w == k) return true;
    return false;
}

}  // namespace

std::string join_tokens(std::span<const token> tokens) {
    std::string s;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0 && is_word(tokens[i - 1].kind) && is_word(tokens[i].kind)) s += ' ';
        s += tokens[i].text;
    }
    return s;
}

source_scanner::source_scanner(std::span<const call_name> names) : names_(names) {
    for (const call_name& n : names_)
        if (!n.name.empty()) first_bytes_[static_cast<unsigned char>(n.name[0])] = true;
}

int source_scanner::match(std::string_view word) const {
    if (!first_bytes_[static_cast<unsigned char>(word[0])]) return -1;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i].name == word) return static_cast<int>(i);
    return -1;
}

void source_scanner::scan(std::string_view bytes, scan_sink& sink) {
    branches_.clear();
    c_lexer lx(bytes);
    for (;;) {
        const token t = next_live(lx, sink);
        if (t.kind == tok::end) break;
        if (t.kind != tok::ident) continue;
        if (t.text.size() == 4 && t.text == "enum") {
            take_enum(lx, sink);
            continue;
        }
        const int index = match(t.text);
        if (index < 0) continue;
        const c_lexer::mark before = lx.save();
        const token open = lx.next();
        if (!is_punct(open, "(")) {
            lx.restore(before);
            continue;
        }
        const c_lexer::mark inside = lx.save();
        args_.clear();
        int depth = 0;
        for (;;) {
            const token a = lx.next();
            if (a.kind == tok::end || (a.first && is_punct(a, "#"))) break;
            if (a.kind == tok::punct && a.text.size() == 1) {
                const char c = a.text[0];
                if (c == ';' || c == '{' || c == '}') break;
                if (c == '(' || c == '[') ++depth;
                if (c == ')' || c == ']') {
                    if (depth == 0) {
                        args_.push_back(a);
                        break;
                    }
                    --depth;
                }
            }
            args_.push_back(a);
            if (args_.size() > MAX_CALL_TOKENS) break;
        }
        report_call(lx, t, index, args_, sink);
        // Calls inside the arguments are calls too.
        lx.restore(inside);
    }
}

token source_scanner::next_live(c_lexer& lx, scan_sink& sink) {
    for (;;) {
        const token t = lx.next();
        if (t.kind == tok::end) return t;
        if (t.first && t.kind == tok::punct && t.text == "#") {
            directive(lx, sink);
            continue;
        }
        if (live()) return t;
    }
}

std::size_t source_scanner::split_call(std::span<const token> tokens, call_site& c) const {
    c.arg_count = 0;
    c.complete = false;
    int depth = 0;
    std::size_t start = 0, i = 0;
    auto end_arg = [&](std::size_t end) {
        if (c.arg_count < 2) c.args[c.arg_count] = tokens.subspan(start, end - start);
        ++c.arg_count;
        start = end + 1;
    };
    for (; i < tokens.size(); ++i) {
        const token& t = tokens[i];
        if (t.kind != tok::punct || t.text.size() != 1) continue;
        const char ch = t.text[0];
        if (ch == '(' || ch == '[' || ch == '{') ++depth;
        if (ch == ']' || ch == '}') --depth;
        if (ch == ',' && depth == 0) end_arg(i);
        if (ch == ')') {
            if (depth == 0) {
                end_arg(i);
                c.complete = true;
                return i + 1;
            }
            --depth;
        }
    }
    end_arg(tokens.size());
    return tokens.size();
}

void source_scanner::report_call(c_lexer& lx, const token& name, int index, std::span<const token> after_open,
                                 scan_sink& sink) {
    call_site c;
    c.name = static_cast<std::uint32_t>(index);
    split_call(after_open, c);
    // "f()" and "int f(int file_no, int text_no)" declare or define the function.
    if (c.complete && c.arg_count == 1 && c.args[0].empty()) return;
    for (std::size_t k = 0; k < c.arg_count && k < 2; ++k) {
        const std::span<const token> a = c.args[k];
        if (a.empty()) continue;
        if (a[0].kind == tok::ident && is_declaration_word(a[0].text)) return;
        if (is_punct(a[0], "...")) return;
        if (a.size() >= 2 && a[0].kind == tok::ident && a[1].kind == tok::ident) return;
    }
    c.at = lx.where(name.at);
    sink.call(c);
}

void source_scanner::directive(c_lexer& lx, scan_sink& sink) {
    lx.line_mode(true);
    line_.clear();
    for (token t = lx.next(); t.kind != tok::end && t.kind != tok::newline; t = lx.next()) line_.push_back(t);
    lx.line_mode(false);
    if (line_.empty() || line_[0].kind != tok::ident) return;
    const std::string_view name = line_[0].text;
    const std::span<const token> rest = std::span<const token>(line_).subspan(1);
    if (name == "if" || name == "ifdef" || name == "ifndef" || name == "elif" || name == "else" || name == "endif") {
        conditional(name, rest);
        return;
    }
    if (live() && name == "define") take_define(lx, rest, sink);
}

void source_scanner::conditional(std::string_view name, std::span<const token> rest) {
    // The value of an #if condition when it holds numbers only; names (and
    // defined) make it undecided, so both branches are scanned.
    auto decide = [&](bool& known) {
        std::int64_t v = 0;
        std::string why;
        known = evaluate(rest, nullptr, v, why);
        return v != 0;
    };
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        branch b{live(), false, false, false};
        if (!b.parent_live) {
            b.done = true;
        } else if (name == "if") {
            bool known = false;
            const bool value = decide(known);
            b.live = !known || value;
            b.done = known && value;
            b.unsure = !known;
        } else {
            b.live = true;
            b.unsure = true;
        }
        branches_.push_back(b);
        return;
    }
    if (branches_.empty()) return;  // a stray #elif, #else or #endif
    branch& b = branches_.back();
    if (name == "endif") {
        branches_.pop_back();
    } else if (name == "else") {
        b.live = b.parent_live && !b.done;
        b.done = true;
    } else if (!b.parent_live || b.done) {  // elif
        b.live = false;
    } else {
        bool known = false;
        const bool value = decide(known);
        b.live = !known || value;
        b.done = known && value && !b.unsure;
        b.unsure = b.unsure || !known;
    }
}

void source_scanner::take_define(c_lexer& lx, std::span<const token> line, scan_sink& sink) {
    if (line.empty() || line[0].kind != tok::ident) return;
    definition d;
    d.name = std::string(line[0].text);
    d.line = lx.where(line[0].at).line;
    std::size_t body = 1;
    // Function-like when "(" follows the name with no blank between.
    if (line.size() > 1 && is_punct(line[1], "(") && line[1].at == line[0].end) {
        d.kind = definition::function_macro;
        body = 2;
        while (body < line.size() && !is_punct(line[body - 1], ")")) ++body;
    }
    const std::span<const token> replacement = line.subspan(body < line.size() ? body : line.size());
    if (d.kind == definition::define) d.body = join_tokens(replacement);
    sink.define(std::move(d));

    // A macro may wrap a call; its arguments are usually the macro's own
    // parameters, so such calls are seldom constant, and say so.
    for (std::size_t i = 0; i + 1 < replacement.size(); ++i) {
        if (replacement[i].kind != tok::ident || !is_punct(replacement[i + 1], "(")) continue;
        const int index = match(replacement[i].text);
        if (index < 0) continue;
        report_call(lx, replacement[i], index, replacement.subspan(i + 2), sink);
    }
}

void source_scanner::take_enum(c_lexer& lx, scan_sink& sink) {
    token t = next_live(lx, sink);
    if (t.kind == tok::ident) t = next_live(lx, sink);
    if (!is_punct(t, "{")) return;  // "enum tag name;" defines no values
    std::string base;
    std::int64_t offset = -1;
    for (;;) {
        t = next_live(lx, sink);
        if (is_punct(t, "}") || t.kind != tok::ident) return;
        definition d;
        d.kind = definition::enumerator;
        d.name = std::string(t.text);
        d.line = lx.where(t.at).line;
        t = next_live(lx, sink);
        if (is_punct(t, "=")) {
            body_.clear();
            int depth = 0;
            for (;;) {
                t = next_live(lx, sink);
                if (t.kind == tok::end) return;
                if (t.kind == tok::punct && t.text.size() == 1) {
                    const char c = t.text[0];
                    if (c == ';' || c == '{') return;
                    if (depth == 0 && (c == ',' || c == '}')) break;
                    if (c == '(') ++depth;
                    if (c == ')') --depth;
                }
                body_.push_back(t);
                if (body_.size() > MAX_CALL_TOKENS) return;
            }
            base = join_tokens(body_);
            offset = 0;
        } else {
            ++offset;
        }
        d.body = base;
        d.offset = offset;
        sink.define(std::move(d));
        if (is_punct(t, "}")) return;
        if (!is_punct(t, ",")) return;
    }
}

}  // namespace check
