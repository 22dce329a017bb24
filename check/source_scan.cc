#include "check/source_scan.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

source_scanner::block_fn best_block();

}  // namespace

std::string join_tokens(std::span<const token> tokens) {
    std::string s;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0 && is_word(tokens[i - 1].kind) && is_word(tokens[i].kind)) s += ' ';
        s += tokens[i].text;
    }
    return s;
}

source_scanner::source_scanner(std::span<const call_name> names) : block_fn_(best_block()), names_(names) {
    for (const call_name& n : names_) {
        if (!n.name.empty()) first_bytes_[static_cast<unsigned char>(n.name[0])] = true;
        longest_word_ = std::max(longest_word_, n.name.size());
    }
    // One probe per distinct first and last byte pair; "enum" too.
    auto add_probe = [this](std::string_view w) {
        const source_probe p{w.front(), w.back(), w.size() - 1};
        for (const source_probe& q : probes_)
            if (q.first == p.first && q.last == p.last && q.last_at == p.last_at) return;
        if (probes_.size() < MAX_PROBES) probes_.push_back(p);
        else all_probes_fit_ = false;
    };
    for (const call_name& n : names_)
        if (!n.name.empty()) add_probe(n.name);
    add_probe("enum");
}

int source_scanner::match(std::string_view word) const {
    if (!first_bytes_[static_cast<unsigned char>(word[0])]) return -1;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i].name == word) return static_cast<int>(i);
    return -1;
}

void source_scanner::scan(std::string_view bytes, scan_sink& sink) {
    branches_.clear();
    comment_end_ = nullptr;
    comment_starts_line_ = false;
    block_ = nullptr;  // the buffer may be the last file's
    c_lexer lx(bytes);
    scan_fast(lx, bytes, sink);
}

void source_scanner::take_call(c_lexer& lx, const token& t, int index, scan_sink& sink) {
    const c_lexer::mark before = lx.save();
    const token open = lx.next();
    if (!is_punct(open, "(")) {
        lx.restore(before);
        return;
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

namespace {

// A table: names are walked byte by byte on every call.
struct ident_table {
    bool is[256] = {};
    constexpr ident_table() {
        for (int u = 0; u < 256; ++u)
            is[u] = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
                    u == '$' || u >= 0x80;
    }
};
constexpr ident_table IDENT;

inline bool ident_byte(char c) { return IDENT.is[static_cast<unsigned char>(c)]; }

bool blank_byte(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' || c == '\0' || c == 0x1A; }

// The byte before at once splices are taken out, or nullptr at the start.
const char* logical_before(const char* at, const char* begin) {
    const char* q = at;
    for (;;) {
        if (q <= begin) return nullptr;
        if (q[-1] == '\n') {
            const char* b = q - 1;
            if (b > begin && b[-1] == '\r') --b;
            if (b > begin && b[-1] == '\\') {
                q = b - 1;
                continue;
            }
        }
        return q - 1;
    }
}

}  // namespace

namespace {

constexpr std::size_t BLOCK = 64;

// The events among the 64 places from p, one bit each: a byte that starts a
// comment, literal, splice or directive, or the first and last bytes of a
// word in place. Reads up to p + 63 + the largest last_at.
std::uint64_t block_scalar(const char* p, const source_probe* probes, std::size_t words) {
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) {
        const char c = p[i];
        bool hit = c == '/' || c == '"' || c == '\'' || c == '\\' || c == '#';
        for (std::size_t w = 0; w < words && !hit; ++w) hit = c == probes[w].first && p[i + probes[w].last_at] == probes[w].last;
        if (hit) m |= std::uint64_t{1} << i;
    }
    return m;
}

#if defined(__x86_64__) || defined(__i386__)
#define CHECK_X86 1

__attribute__((target("sse2"))) std::uint64_t block_sse2(const char* p, const source_probe* probes,
                                                         std::size_t words) {
    const __m128i slash = _mm_set1_epi8('/'), quote = _mm_set1_epi8('"'), apostrophe = _mm_set1_epi8('\''),
                  backslash = _mm_set1_epi8('\\'), hash = _mm_set1_epi8('#');
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < BLOCK; k += 16) {
        const char* q = p + k;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, quote)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, apostrophe), _mm_cmpeq_epi8(v, backslash)));
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(v, hash));
        for (std::size_t w = 0; w < words; ++w) {
            const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + probes[w].last_at));
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(probes[w].first)),
                                                  _mm_cmpeq_epi8(last, _mm_set1_epi8(probes[w].last))));
        }
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)) & 0xFFFFu) << k;
    }
    return m;
}

__attribute__((target("avx2"))) std::uint64_t block_avx2(const char* p, const source_probe* probes,
                                                         std::size_t words) {
    const __m256i slash = _mm256_set1_epi8('/'), quote = _mm256_set1_epi8('"'), apostrophe = _mm256_set1_epi8('\''),
                  backslash = _mm256_set1_epi8('\\'), hash = _mm256_set1_epi8('#');
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < BLOCK; k += 32) {
        const char* q = p + k;
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        __m256i hit = _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, slash), _mm256_cmpeq_epi8(v, quote)),
                                      _mm256_or_si256(_mm256_cmpeq_epi8(v, apostrophe), _mm256_cmpeq_epi8(v, backslash)));
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi8(v, hash));
        for (std::size_t w = 0; w < words; ++w) {
            const __m256i last = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + probes[w].last_at));
            hit = _mm256_or_si256(hit, _mm256_and_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(probes[w].first)),
                                                        _mm256_cmpeq_epi8(last, _mm256_set1_epi8(probes[w].last))));
        }
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm256_movemask_epi8(hit))) << k;
    }
    return m;
}
#endif

}  // namespace

std::vector<block_check> every_block_check() {
    std::vector<block_check> all = {block_scalar};
#if defined(CHECK_X86)
    if (__builtin_cpu_supports("sse2")) all.push_back(block_sse2);
    if (__builtin_cpu_supports("avx2")) all.push_back(block_avx2);
#endif
    return all;
}

namespace {

source_scanner::block_fn best_block() {
#if defined(CHECK_X86)
    if (__builtin_cpu_supports("avx2")) return block_avx2;
    if (__builtin_cpu_supports("sse2")) return block_sse2;
#endif
    return block_scalar;
}

}  // namespace

const char* source_scanner::find_event(const char* p, const char* end) {
    if (!all_probes_fit_) {  // many names: stop wherever one may start
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '/' || c == '"' || c == '\'' || c == '\\' || c == '#' || c == 'e' ||
                first_bytes_[static_cast<unsigned char>(c)])
                return p;
        }
        return end;
    }
    const source_probe* const probes = probes_.data();
    const std::size_t words = probes_.size();
    // Events come a few bytes apart: each block of 64 places is looked at
    // once, and the events in it are taken from its mask one after another.
    for (;;) {
        if (block_ && p >= block_ && p < block_ + BLOCK) {
            const std::uint64_t m = block_mask_ & (~std::uint64_t{0} << (p - block_));
            if (m) return block_ + __builtin_ctzll(m);
            p = block_ + BLOCK;
        }
        if (static_cast<std::size_t>(end - p) < BLOCK + longest_word_) break;
        block_ = p;
        block_mask_ = block_fn_(p, probes, words);
    }
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '/' || c == '"' || c == '\'' || c == '\\' || c == '#') return p;
        for (std::size_t w = 0; w < words; ++w)
            if (c == probes[w].first && probes[w].last_at < static_cast<std::size_t>(end - p) &&
                p[probes[w].last_at] == probes[w].last)
                return p;
    }
    return end;
}

const char* source_scanner::quick_call(c_lexer& lx, const char* name, const char* q, int index, scan_sink& sink) {
    const bool two = names_[static_cast<std::size_t>(index)].fixed_file < 0;
    const char* const end = lx.end();
    auto blanks = [&] {
        while (q < end && (*q == ' ' || *q == '\t')) ++q;
    };
    token args[2];
    blanks();
    if (q >= end || *q != '(') return nullptr;
    ++q;
    for (int k = 0; k < (two ? 2 : 1); ++k) {
        blanks();
        const char* start = q;
        if (q >= end || !ident_byte(*q)) return nullptr;
        const bool number = *q >= '0' && *q <= '9';
        while (q < end && ident_byte(*q)) ++q;
        if (q < end && (*q == '.' || *q == '\\' || *q == '\'')) return nullptr;  // 1.5, a splice, 1'0
        if (!number && is_declaration_word(std::string_view(start, static_cast<std::size_t>(q - start))))
            return nullptr;
        args[k].kind = number ? tok::number : tok::ident;
        args[k].text = std::string_view(start, static_cast<std::size_t>(q - start));
        args[k].at = start;
        args[k].end = q;
        blanks();
        if (q >= end || *q != (k + 1 < (two ? 2 : 1) ? ',' : ')')) return nullptr;
        ++q;
    }
    call_site c;
    c.name = static_cast<std::uint32_t>(index);
    c.arg_count = two ? 2 : 1;
    c.args[0] = std::span<const token>(&args[0], 1);
    if (two) c.args[1] = std::span<const token>(&args[1], 1);
    c.name_at = name;
    c.lexer = &lx;
    sink.call(c);
    return q;
}

bool source_scanner::starts_line(const char* at, const char* begin) const {
    for (const char* q = logical_before(at, begin);; q = logical_before(q, begin)) {
        if (!q || *q == '\n') return true;
        if (blank_byte(*q)) continue;
        // A comment counts as a blank: "/* x */ #define" is a directive.
        if (q + 1 == comment_end_) return comment_starts_line_;
        return false;
    }
}

void source_scanner::scan_fast(c_lexer& lx, std::string_view bytes, scan_sink& sink) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const std::size_t words = names_.size() + 1;  // the names, then "enum"
    const char* p = begin;
    while (p < end) {
        const char* event = find_event(p, end);
        if (event >= end) break;
        std::size_t word = words;
        const char c0 = *event;
        if (c0 != '/' && c0 != '"' && c0 != '\'' && c0 != '\\' && c0 != '#') {
            // A word may start here: a whole one only, not part of a longer
            // name or a number. Names may begin with one another.
            const char* before = logical_before(event, begin);
            if (!live() || (before && ident_byte(*before))) {
                p = event + 1;
                continue;
            }
            const std::size_t left = static_cast<std::size_t>(end - event);
            for (std::size_t w = 0; w < words && word == words; ++w) {
                const std::string_view name = w + 1 < words ? std::string_view(names_[w].name) : "enum";
                if (name.size() > left || std::memcmp(event, name.data(), name.size()) != 0) continue;
                const char* after = event + name.size();
                while (after < end && *after == '\\') {
                    const char* n = after + 1;
                    if (n < end && *n == '\r') ++n;
                    if (n < end && *n == '\n') after = n + 1;
                    else break;
                }
                if (after >= end || !ident_byte(*after)) word = w;
            }
            if (word == words) {
                p = event + 1;
                continue;
            }
        }
        if (word < words) {
            const std::size_t size = word + 1 < words ? names_[word].name.size() : 4;
            if (word + 1 < words) {
                if (const char* done = quick_call(lx, event, event + size, static_cast<int>(word), sink)) {
                    p = done;
                    continue;
                }
            }
            lx.restore({event, false});
            const token t = lx.next();
            if (word + 1 < words) {
                take_call(lx, t, static_cast<int>(word), sink);
            } else {
                take_enum(lx, sink);
            }
            p = lx.cursor() > event ? lx.cursor() : event + 1;
            continue;
        }
        if (c0 == '#') {
            if (starts_line(event, begin)) {
                lx.restore({event + 1, false});
                directive(lx, sink);
                p = lx.cursor();
            } else {
                p = event + 1;
            }
            continue;
        }
        // A comment, a literal or a backslash.
        const char c = *event;
        if (c == '/') {
            const char* q = event + 1;
            while (q < end && *q == '\\') {
                const char* n = q + 1;
                if (n < end && *n == '\r') ++n;
                if (n < end && *n == '\n') q = n + 1;
                else break;
            }
            if (q < end && (*q == '*' || *q == '/')) {
                const bool block = *q == '*';
                const bool line_start = block && starts_line(event, begin);
                const char* after = q + 1;
                if (block) {
                    for (;;) {
                        const void* star = std::memchr(after, '*', static_cast<std::size_t>(end - after));
                        if (!star) {
                            after = end;
                            break;
                        }
                        const char* s = static_cast<const char*>(star) + 1;
                        while (s < end && *s == '\\') {
                            const char* n = s + 1;
                            if (n < end && *n == '\r') ++n;
                            if (n < end && *n == '\n') s = n + 1;
                            else break;
                        }
                        if (s < end && *s == '/') {
                            after = s + 1;
                            break;
                        }
                        after = static_cast<const char*>(star) + 1;
                    }
                    comment_end_ = after;
                    comment_starts_line_ = line_start;
                } else {
                    for (;;) {
                        const void* nl = std::memchr(after, '\n', static_cast<std::size_t>(end - after));
                        if (!nl) {
                            after = end;
                            break;
                        }
                        const char* n = static_cast<const char*>(nl);
                        const char* b = n - 1;
                        if (*b == '\r') --b;
                        if (*b == '\\') {
                            after = n + 1;
                            continue;
                        }
                        after = n;
                        break;
                    }
                }
                p = after;
            } else {
                p = event + 1;
            }
            continue;
        }
        if (c == '"' || c == '\'') {
            // Up to the closing quote; an escape takes the next byte (a backslash-newline
            // is a splice, which comes to the same), an unescaped line end stops it.
            const char* q = event + 1;
            while (q < end && *q != c && *q != '\n') {
                if (*q == '\\') {
                    if (++q >= end) break;
                    if (*q == '\r' && q + 1 < end && q[1] == '\n') ++q;
                }
                ++q;
            }
            p = q < end && *q == c ? q + 1 : q;
            continue;
        }
        // A backslash: a splice may join the halves of a name.
        const char* before = logical_before(event, begin);
        if (live() && before && ident_byte(*before)) {
            const char* start = before;
            while (start > begin) {
                const char* b = logical_before(start, begin);
                if (!b || !ident_byte(*b)) break;
                start = b;
            }
            lx.restore({start, false});
            const token t = lx.next();
            if (t.kind == tok::ident && t.end > event) {
                const int index = match(t.text);
                if (index >= 0) {
                    take_call(lx, t, index, sink);
                    p = lx.cursor() > event ? lx.cursor() : event + 1;
                    continue;
                }
                if (t.text == "enum") {
                    take_enum(lx, sink);
                    p = lx.cursor() > event ? lx.cursor() : event + 1;
                    continue;
                }
                p = t.end;
                continue;
            }
        }
        p = event + 1;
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
    c.name_at = name.at;
    c.lexer = &lx;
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
        // "#if 0" and "#if 1" are most of them: a lone number needs no parser.
        if (rest.size() == 1 && rest[0].kind == tok::number && parse_integer(rest[0].text, v)) {
            known = true;
            return v != 0;
        }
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
