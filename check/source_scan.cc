#include "check/source_scan.h"

#include <algorithm>
#include <cstring>
#include <functional>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "check/byte_sets.h"
#endif

namespace check {
namespace {

constexpr std::size_t MAX_CALL_TOKENS = 4096;  // a call longer than this is taken as unclosed
constexpr std::size_t LOOK_BACK = 48;          // tokens read back from a name for its context
constexpr std::size_t MAX_EXPANSION = 32;      // nesting of names while deciding an #if

bool is_punct(const token& t, std::string_view p) { return t.kind == tok::punct && t.text == p; }

bool is_word(tok k) { return k == tok::ident || k == tok::number; }

bool one_of(std::string_view w, std::initializer_list<std::string_view> words) {
    for (std::string_view k : words)
        if (w == k) return true;
    return false;
}

// Words that name a type or qualify one: a declaration's specifiers.
bool is_type_word(std::string_view w) {
    return one_of(w, {"void", "char", "short", "int", "long", "float", "double", "signed", "unsigned", "_Bool",
                      "bool", "_Complex", "__int128", "__signed__", "struct", "union", "enum", "const", "volatile",
                      "restrict", "__restrict", "__restrict__", "_Atomic", "register", "static", "extern", "inline",
                      "__inline", "__inline__", "auto", "typedef", "_Noreturn", "_Thread_local", "__thread",
                      "__extension__", "__const", "__volatile__"});
}

bool is_qualifier(std::string_view w) {
    return one_of(w, {"const", "volatile", "restrict", "__restrict", "__restrict__", "_Atomic", "__const"});
}

// Keywords that never stand in a declaration's specifiers.
bool is_statement_word(std::string_view w) {
    return one_of(w, {"return", "else", "do", "case", "goto", "sizeof", "if", "while", "for", "switch", "default",
                      "break", "continue", "_Alignof", "alignof", "__alignof__", "_Generic", "_Static_assert"});
}

// A group "(...)" after one of these belongs to the specifiers.
bool is_attribute_word(std::string_view w) {
    return one_of(w, {"__attribute__", "__attribute", "__declspec", "typeof", "__typeof__", "__typeof", "_Alignas",
                      "alignas", "__aligned", "_BitInt"});
}

// Two tokens that would lex as one (or start a comment) when written together.
bool would_join(const token& a, const token& b) {
    // Written together in the source, they lexed apart: they do so again.
    if (a.end == b.at && a.end) return false;
    if (is_word(a.kind) && is_word(b.kind)) return true;
    if (a.text.empty() || b.text.empty()) return false;
    const char x = a.text.back(), y = b.text.front();
    if (a.kind == tok::number && (y == '+' || y == '-' || y == '.')) {
        const char e = static_cast<char>(x | 0x20);
        return y == '.' || e == 'e' || e == 'p';
    }
    if (a.kind == tok::ident && (b.kind == tok::string || b.kind == tok::character)) return true;  // L "x"
    if (a.kind != tok::punct || b.kind != tok::punct) return false;
    if (x == '/' && (y == '/' || y == '*')) return true;
    if (y == '=' && std::strchr("<>!=+-*/%^&|", x)) return true;
    if (x == y && std::strchr("<>&|+-#.", x)) return true;
    return (x == '-' && y == '>') || (x == '<' && (y == ':' || y == '%')) || (x == '%' && (y == '>' || y == ':')) ||
           (x == ':' && y == '>');
}

}  // namespace

std::string join_tokens(std::span<const token> tokens) {
    std::string s;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0 && would_join(tokens[i - 1], tokens[i])) s += ' ';
        s += tokens[i].text;
    }
    return s;
}

source_scanner::source_scanner(std::span<const call_name> names, const scan_options& opts)
    : names_(names) {
    for (const call_name& n : names_) {
        if (!n.name.empty()) first_bytes_[static_cast<unsigned char>(n.name[0])] = true;
        longest_word_ = std::max(longest_word_, n.name.size());
        if (!n.name.empty()) shortest_name_ = std::min(shortest_name_, n.name.size());
    }
    // One probe per distinct first and last byte pair; "enum" too.
    auto add_probe = [this](std::string_view w) {
        const source_probe p{w.front(), w.back(), w.size() - 1};
        for (const source_probe& q : probes_.list)
            if (q.first == p.first && q.last == p.last && q.last_at == p.last_at) return;
        if (probes_.list.size() < MAX_PROBES) probes_.add(p);
        else all_probes_fit_ = false;
    };
    for (const call_name& n : names_)
        if (!n.name.empty()) add_probe(n.name);
    add_probe("enum");
    search_blocks_ = block_search_for(probes_.list.size());
    // A name both defined and undefined on the command line is undefined.
    for (const auto& [name, value] : opts.defines) base_[name] = {macro::object, value};
    for (const std::string& name : opts.undefines) base_[name] = {macro::undefined, {}};
}

int source_scanner::match(std::string_view word) const {
    if (word.empty() || !first_bytes_[static_cast<unsigned char>(word[0])]) return -1;
    for (std::size_t i = 0; i < names_.size(); ++i)
        if (names_[i].name == word) return static_cast<int>(i);
    return -1;
}

void source_scanner::scan(std::string_view bytes, scan_sink& sink) {
    branches_.clear();
    file_.clear();
    if (slots_.size() > 4096) slots_ = {};  // a big table would be costly to clear for every later file
    else if (indexed_) std::fill(slots_.begin(), slots_.end(), 0);
    indexed_ = 0;
    block_ = nullptr;  // the buffer may be the last file's
    c_lexer lx(bytes);
    lx.listen(this);
    sink_ = &sink;
    lexer_ = &lx;
    number_pairs_ = sink.wants_number_pairs();
    scan_fast(lx);
    sink_ = nullptr;
    lexer_ = nullptr;
    // A register header's list of names would stay with the worker: it goes back.
    if (file_.capacity() > 65536) file_ = {};
}

void source_scanner::comment(const char* from, const char* to) {
    if (sink_->ignores_comments_) {
        lexer_->listen(nullptr);  // none for the rest of this file either
        return;
    }
    const std::string_view text(from, static_cast<std::size_t>(to - from));
    if (live() && sink_->wants_comment(text)) sink_->comment(text, lexer_->where(from));
}

namespace {

// The events among the 64 places from p, one bit each: a byte that starts a
// comment, literal, splice or directive (a digraph one too), or the first and last bytes of a
// word in place. Reads up to p + 63 + the largest last_at.
std::uint64_t block_scalar(const char* p, const block_probes& given) {
    const source_probe* const probes = given.list.data();
    const std::size_t words = given.list.size();
    std::uint64_t m = 0;
    for (std::size_t i = 0; i < BLOCK_PLACES; ++i) {
        const char c = p[i];
        bool hit = c == '/' || c == '"' || c == '\'' || c == '\\' || c == '#' || c == '%';
        for (std::size_t w = 0; w < words && !hit; ++w) hit = c == probes[w].first && p[i + probes[w].last_at] == probes[w].last;
        if (hit) m |= std::uint64_t{1} << i;
    }
    return m;
}

#if defined(__x86_64__) || defined(__i386__)
#define CHECK_X86 1

__attribute__((target("sse2"))) std::uint64_t block_sse2(const char* p, const block_probes& given) {
    const source_probe* const probes = given.list.data();
    const std::size_t words = given.list.size();
    const __m128i slash = _mm_set1_epi8('/'), quote = _mm_set1_epi8('"'), apostrophe = _mm_set1_epi8('\''),
                  backslash = _mm_set1_epi8('\\'), hash = _mm_set1_epi8('#'),
                  percent = _mm_set1_epi8('%');
    std::uint64_t m = 0;
    for (std::size_t k = 0; k < BLOCK_PLACES; k += 16) {
        const char* q = p + k;
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
        __m128i hit = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, slash), _mm_cmpeq_epi8(v, quote)),
                                   _mm_or_si128(_mm_cmpeq_epi8(v, apostrophe), _mm_cmpeq_epi8(v, backslash)));
        hit = _mm_or_si128(hit, _mm_or_si128(_mm_cmpeq_epi8(v, hash), _mm_cmpeq_epi8(v, percent)));
        for (std::size_t w = 0; w < words; ++w) {
            const __m128i last = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + probes[w].last_at));
            hit = _mm_or_si128(hit, _mm_and_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(probes[w].first)),
                                                  _mm_cmpeq_epi8(last, _mm_set1_epi8(probes[w].last))));
        }
        m |= static_cast<std::uint64_t>(static_cast<std::uint32_t>(_mm_movemask_epi8(hit)) & 0xFFFFu) << k;
    }
    return m;
}

// The bytes that start a comment, literal, splice or directive by their
// halves (byte_sets.h): '"' '#' '%' '\'' '/' are 0x22 0x23 0x25 0x27 0x2F
// (high half 2, class 1), and '\\' is 0x5C (high half 5, class 2).
// N probes, a count the compiler unrolls the loop for; 0: as many as the list holds.
template <std::size_t N>
__attribute__((target("avx2"))) std::uint64_t block_avx2(const char* p, const block_probes& probes) {
    const __m256i v0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    const __m256i by_low = _mm256_setr_epi8(0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 2, 0, 0, 1,  //
                                            0, 0, 1, 1, 0, 1, 0, 1, 0, 0, 0, 0, 2, 0, 0, 1);
    const __m256i by_high = _mm256_setr_epi8(0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             0, 0, 1, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    __m256i hit0 = in_byte_set(v0, by_low, by_high), hit1 = in_byte_set(v1, by_low, by_high);
    const std::size_t count = N ? N : probes.list.size();
    for (std::size_t w = 0; w < count; ++w) {
        const char* const last = p + probes.list[w].last_at;
        const __m256i f = _mm256_load_si256(reinterpret_cast<const __m256i*>(probes.spreads[w].first));
        const __m256i l = _mm256_load_si256(reinterpret_cast<const __m256i*>(probes.spreads[w].last));
        hit0 = _mm256_or_si256(hit0, _mm256_and_si256(_mm256_cmpeq_epi8(v0, f),
                                                      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(last)), l)));
        hit1 = _mm256_or_si256(hit1, _mm256_and_si256(_mm256_cmpeq_epi8(v1, f),
                                                      _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(last + 32)), l)));
    }
    const __m256i zero = _mm256_setzero_si256();
    const auto quiet0 = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hit0, zero)));
    const auto quiet1 = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hit1, zero)));
    return ~(static_cast<std::uint64_t>(quiet1) << 32 | quiet0);
}

// The loop over blocks with the block check inlined, so that its constants
// and the probes' vectors stay in registers from one block to the next.
template <std::size_t N>
__attribute__((target("avx2"))) const char* search_avx2(const char* p, const char* last, const block_probes& probes,
                                                         std::uint64_t& mask) {
    for (; p <= last; p += BLOCK_PLACES)
        if ((mask = block_avx2<N>(p, probes)) != 0) return p;
    return p;
}
#endif

// The same loop for any block check: inlined with a known one, it calls it directly.
inline const char* search_each(block_check check, const char* p, const char* last, const block_probes& probes,
                               std::uint64_t& mask) {
    for (; p <= last; p += BLOCK_PLACES)
        if ((mask = check(p, probes)) != 0) return p;
    return p;
}

template <std::uint64_t (*Block)(const char*, const block_probes&)>
const char* search_with(const char* p, const char* last, const block_probes& probes, std::uint64_t& mask) {
    return search_each(Block, p, last, probes, mask);
}

}  // namespace

void block_probes::add(const source_probe& p) {
    list.push_back(p);
    spread s;
    std::memset(s.first, p.first, sizeof s.first);
    std::memset(s.last, p.last, sizeof s.last);
    spreads.push_back(s);
}

std::vector<block_check> every_block_check() {
    std::vector<block_check> all = {block_scalar};
#if defined(CHECK_X86)
    if (__builtin_cpu_supports("sse2")) all.push_back(block_sse2);
    if (__builtin_cpu_supports("avx2")) all.push_back(block_avx2<0>);
#endif
    return all;
}

block_search block_search_for(std::size_t probes) {
#if defined(CHECK_X86)
    // Most checks look for one or two names, and "enum".
    if (__builtin_cpu_supports("avx2")) {
        switch (probes) {
        case 1: return search_avx2<1>;
        case 2: return search_avx2<2>;
        case 3: return search_avx2<3>;
        default: return search_avx2<0>;
        }
    }
    if (__builtin_cpu_supports("sse2")) return search_with<block_sse2>;
#endif
    return search_with<block_scalar>;
}

const char* source_scanner::find_event_in_blocks(const char* p, const char* end) {
    if (!all_probes_fit_) {  // many names: stop wherever one may start
        for (; p < end; ++p) {
            const char c = *p;
            if (c == '/' || c == '"' || c == '\'' || c == '\\' || c == '#' || c == '%' || c == 'e' ||
                first_bytes_[static_cast<unsigned char>(c)])
                return p;
        }
        return end;
    }
    // A block reads up to the longest word past its places.
    if (static_cast<std::size_t>(end - p) >= BLOCK_PLACES + longest_word_) {
        const char* const last = end - BLOCK_PLACES - longest_word_;
        std::uint64_t m = 0;
        p = block_fn_ ? search_each(block_fn_, p, last, probes_, m) : search_blocks_(p, last, probes_, m);
        if (m) {
            block_ = p;
            block_mask_ = m;
            return p + __builtin_ctzll(m);
        }
    }
    const source_probe* const probes = probes_.list.data();
    const std::size_t words = probes_.list.size();
    for (; p < end; ++p) {
        const char c = *p;
        if (c == '/' || c == '"' || c == '\'' || c == '\\' || c == '#' || c == '%') return p;
        for (std::size_t w = 0; w < words; ++w)
            if (c == probes[w].first && probes[w].last_at < static_cast<std::size_t>(end - p) &&
                p[probes[w].last_at] == probes[w].last)
                return p;
    }
    return end;
}

namespace {

// number_pair_at reads no more than this many bytes.
constexpr std::size_t NUMBER_PAIR_READS = 32;

// From q, "(F, T)" with blanks anywhere between: F and T decimal literals of
// one to five digits, none with a leading zero, or hex ones of one to four
// digits after "0x". The end of the ")" or, for anything else (a suffix, a
// comment, a splice, a third argument), nullptr.
const char* number_pair_at(const char* q, std::int32_t& first, std::int32_t& second) {
    // Blanks are passed up to 16 bytes in, so that the last byte read is at most 30 bytes in.
    const char* const stop = q + 16;
    auto blanks = [&] {
        while (q < stop && (*q == ' ' || *q == '\t')) ++q;
    };
    auto number = [&](std::int32_t& v) {
        const char* const s = q;
        v = 0;
        if (s[0] == '0' && (s[1] | 0x20) == 'x') {
            const char* const digits = q += 2;
            for (int d; q < digits + 4 && (d = digit_value(*q)) < 16; ++q) v = v * 16 + d;
            return q > digits;
        }
        while (q < s + 5 && static_cast<unsigned char>(*q - '0') < 10) v = v * 10 + (*q++ - '0');
        return q > s && !(*s == '0' && q - s > 1);
    };
    // Blanks are looked for only where the byte expected is not there: most lists have one at most.
    auto at = [&](char c) {
        if (*q != c) blanks();
        return *q == c;
    };
    auto at_digit = [&] {
        if (static_cast<unsigned char>(*q - '0') >= 10) blanks();
    };
    if (!at('(')) return nullptr;
    ++q;
    at_digit();
    if (!number(first) || !at(',')) return nullptr;
    ++q;
    at_digit();
    if (!number(second) || !at(')')) return nullptr;
    return q + 1;
}

}  // namespace

void source_scanner::scan_fast(c_lexer& lx) {
    const char* const end = lx.end();
    const std::size_t words = names_.size() + 1;  // the names, then "enum"
    const char* p = lx.begin();
    while (p < end) {
        // A directive's line is often followed by another: its '#' is the
        // next event, with no block of places to look at.
        const char* event = p;
        while (event < end && *event == '\n') ++event;
        if (event >= end || *event != '#') event = find_event(event, end);
        if (event >= end) break;
        const char c = *event;
        if (c == '/') {
            const char* after = lx.skip_comment(event);
            p = after > event ? after : event + 1;
            continue;
        }
        if (c == '"' || c == '\'') {
            const char* after = lx.skip_literal(event);
            p = after > event ? after : event + 1;
            continue;
        }
        if (c == '#' || c == '%') {
            // "%:" is "#"; either starts a directive where it starts a line.
            const char* colon = c == '%' ? lx.skip_splices(event + 1) : nullptr;
            if ((c == '#' || (colon && colon < end && *colon == ':')) && lx.starts_line(event)) {
                lx.restore({c == '#' ? event + 1 : colon + 1, false});
                directive(lx);
                p = lx.cursor() > event ? lx.cursor() : event + 1;
            } else {
                p = event + 1;
            }
            continue;
        }
        if (c == '\\') {
            // A splice may join the halves of a name.
            const char* before = lx.byte_before(event);
            if (live() && before && lx.skip_splices(event) != event && is_name_byte(*before)) {
                const char* start = before;
                for (const char* b = lx.byte_before(start); b && is_name_byte(*b); b = lx.byte_before(b)) start = b;
                lx.restore({start, false});
                const token t = lx.next();
                if (t.kind == tok::ident && t.end > event) {
                    const int index = match(t.text);
                    if (index >= 0) {
                        take_call(lx, t, index);
                    } else if (t.text == "enum") {
                        take_enum(lx);
                    } else {
                        lx.restore({t.end, false});
                    }
                    p = lx.cursor() > event ? lx.cursor() : event + 1;
                    continue;
                }
            }
            p = event + 1;
            continue;
        }
        // A word may start here: a whole one only, not part of a longer name
        // or a number. Names may begin with one another.
        const char* before = lx.byte_before(event);
        if (!live() || (before && is_name_byte(*before))) {
            p = event + 1;
            continue;
        }
        std::size_t word = words;
        const std::size_t left = static_cast<std::size_t>(end - event);
        // Names of 8 to 16 bytes, as most are, compared as two words that may overlap.
        auto same = [](const char* a, const char* b, std::size_t n) {
            if (n < 8 || n > 16) return std::memcmp(a, b, n) == 0;
            std::uint64_t a0, a1, b0, b1;
            std::memcpy(&a0, a, 8);
            std::memcpy(&b0, b, 8);
            std::memcpy(&a1, a + n - 8, 8);
            std::memcpy(&b1, b + n - 8, 8);
            return ((a0 ^ b0) | (a1 ^ b1)) == 0;
        };
        for (std::size_t w = 0; w < words && word == words; ++w) {
            const std::string_view name = w + 1 < words ? std::string_view(names_[w].name) : "enum";
            if (name.size() > left || !same(event, name.data(), name.size())) continue;
            const char* after = lx.skip_splices(event + name.size());
            if (after >= end || !is_name_byte(*after)) word = w;
        }
        if (word == words) {
            p = event + 1;
            continue;
        }
        if (number_pairs_ && word + 1 < words && names_[word].fixed_file < 0) {
            // Most calls of all are "(4, 1802)": read without tokens.
            const std::size_t size = names_[word].name.size();
            if (static_cast<std::size_t>(end - event) - size >= NUMBER_PAIR_READS) {
                std::int32_t first = 0, second = 0;
                const char* const done = number_pair_at(event + size, first, second);
                if (done && sink_->number_pair({static_cast<std::uint32_t>(word), event, done, lx.begin(), end, first, second})) {
                    p = done;
                    continue;
                }
            }
        }
        if (word + 1 < words) {
            // Most calls are a name and a few plain words: the lexer reads
            // those in one go, and they need no look back when no word could
            // be a parameter.
            const std::size_t size = names_[word].name.size();
            token* const plain = plain_;  // scratch: a local array would be cleared for every call
            std::size_t count = 0;
            const char* done = lx.plain_arguments(event + size, plain, PLAIN, count);
            // A number is no parameter: such a call needs no look back. Names
            // only may be parameters, and "()" may declare: those take the long way.
            bool number = false;
            for (std::size_t k = 0; k < count && !number; ++k) number = plain[k].kind == tok::number;
            if (done && number) {
                call_site c;
                c.name = static_cast<std::uint32_t>(word);
                c.arg_count = count;
                for (std::size_t k = 0; k < count && k < 2; ++k) c.args[k] = std::span<const token>(&plain[k], 1);
                c.name_at = event;
                c.lexer = &lx;
                sink_->call(c);
                p = done;
                continue;
            }
        }
        lx.restore({event, false});
        const token t = lx.next();
        if (word + 1 < words) take_call(lx, t, static_cast<int>(word));
        else take_enum(lx);
        p = lx.cursor() > event ? lx.cursor() : event + 1;
    }
}

token source_scanner::next_live(c_lexer& lx) {
    for (;;) {
        const token t = lx.next();
        if (t.kind == tok::end) return t;
        if (t.first && is_punct(t, "#")) {
            directive(lx);
            continue;
        }
        if (live()) return t;
    }
}

void source_scanner::take_call(c_lexer& lx, const token& t, int index) {
    const c_lexer::mark before = lx.save();
    lx.quiet(true);  // comments inside are told when the scan passes them
    const token open = lx.next();
    if (!is_punct(open, "(")) {
        lx.quiet(false);
        lx.restore(before);
        return;
    }
    const c_lexer::mark inside = lx.save();
    args_.clear();
    int depth = 0;
    bool closed = false;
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
                    closed = true;
                    break;
                }
                --depth;
            }
        }
        args_.push_back(a);
        if (args_.size() > MAX_CALL_TOKENS) break;
    }
    // What comes before the name, and the token after the ")", matter only
    // when the arguments could be parameters: most calls are told by their arguments.
    context where{context::expression, false};
    token after;
    if (closed && could_declare(args_)) {
        after = lx.next();
        token* const back = back_;
        bool boundary = false;
        // Nearly always the nearest few tokens tell; the rest only when they do not.
        std::size_t n = lx.tokens_before(t.at, back, 4, boundary);
        where = context_of(back, n, boundary);
        if (where.kind == context::unknown && n == 4) {
            n = lx.tokens_before(t.at, back, LOOK_BACK, boundary);
            where = context_of(back, n, boundary);
        }
    }
    lx.quiet(false);
    report_call(lx, t, index, args_, where, closed ? &after : nullptr);
    // Calls inside the arguments are calls too.
    lx.restore(inside);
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
                if (i > 0 || c.arg_count > 0) end_arg(i);  // "f()" has no argument
                c.complete = true;
                return i + 1;
            }
            --depth;
        }
    }
    end_arg(tokens.size());
    return tokens.size();
}

// Read backwards: [pointer stars and qualifiers] [specifiers...] then what
// came before the declaration: a statement's end, a "{" or "}", or a "(" or
// "," of a parameter list. Anything else makes the name part of an expression.
source_scanner::context source_scanner::context_of(const token* back, std::size_t n, bool boundary) {
    context c;
    std::size_t i = 0;
    while (i < n && (is_punct(back[i], "*") || (back[i].kind == tok::ident && is_qualifier(back[i].text)))) ++i;
    const bool stars = i > 0;
    bool specifiers = false;
    for (; i < n; ++i) {
        const token& t = back[i];
        if (t.kind == tok::ident) {
            if (is_statement_word(t.text)) {
                c.kind = context::expression;
                return c;
            }
            specifiers = true;
            continue;
        }
        if (t.kind != tok::punct) {
            c.kind = context::expression;
            return c;
        }
        if (t.text == ";" || t.text == "{" || t.text == "}" || t.text == "(" || t.text == ",") {
            const bool list = t.text == "(" || t.text == ",";
            c.kind = !specifiers ? context::expression : list ? context::parameter : context::statement;
            c.statement_start = !specifiers && !stars && !list;
            if (c.kind == context::parameter) c.kind = list_context(back + i, n - i, boundary);
            return c;
        }
        if (t.text == ")") {  // __attribute__((...)) among the specifiers; a cast or an if's condition otherwise
            int depth = 0;
            std::size_t j = i;
            for (; j < n; ++j) {
                if (is_punct(back[j], ")")) ++depth;
                if (is_punct(back[j], "(") && --depth == 0) break;
            }
            if (j + 1 >= n) return c;  // cannot tell
            if (back[j + 1].kind == tok::ident && is_attribute_word(back[j + 1].text)) {
                i = j + 1;
                specifiers = true;
                continue;
            }
        }
        c.kind = context::expression;
        return c;
    }
    if (boundary) {
        c.kind = specifiers ? context::statement : context::expression;
        c.statement_start = !specifiers && !stars;
    }
    return c;
}

// A "(" or "," before a declaration starts a parameter list only when the
// list follows a declarator's name that itself stands where a declaration
// may; in a call's arguments it is part of an expression.
source_scanner::context::kind_t source_scanner::list_context(const token* back, std::size_t n, bool boundary) {
    std::size_t open = 0;
    for (int depth = 0; open < n; ++open) {
        if (is_punct(back[open], ")")) ++depth;
        if (is_punct(back[open], "(") && depth-- == 0) break;
    }
    if (open + 1 >= n) return context::unknown;
    const token& name = back[open + 1];
    if (name.kind != tok::ident || is_statement_word(name.text) || is_attribute_word(name.text))
        return context::expression;
    const context outer = context_of(back + open + 2, n - open - 2, boundary);
    if (outer.kind == context::expression) return context::expression;
    return outer.kind == context::unknown ? context::unknown : context::parameter;
}

namespace {

// What a parenthesised list would be as parameters.
struct param_shape {
    bool valid = true;   // every item reads as a parameter declaration
    bool typed = false;  // some item names a type word or is "..."
    bool named = false;  // some item has specifiers and a declarator's name: "handle_t *h", "int n"
    bool names_only = true;  // every item is one identifier (a K&R list)
};

param_shape shape_of(const call_site& c, std::span<const token> all) {
    param_shape s;
    // The items: split all (up to the ")") at the commas outside brackets.
    std::size_t start = 0;
    int depth = 0;
    auto item = [&](std::span<const token> a) {
        if (a.empty()) {
            s.valid = false;
            return;
        }
        if (a.size() == 1 && is_punct(a[0], "...")) {
            s.typed = true;
            s.names_only = false;
            return;
        }
        if (a[0].kind != tok::ident || is_statement_word(a[0].text)) {
            s.valid = false;
            return;
        }
        if (a.size() != 1 || is_type_word(a[0].text)) s.names_only = false;
        bool typed = false, name = false;
        // Past the bracketed group opening at k.
        auto skip_group = [&](std::size_t k, std::string_view open, std::string_view close) {
            int d = 0;
            for (; k < a.size(); ++k) {
                if (is_punct(a[k], open)) ++d;
                if (is_punct(a[k], close) && --d == 0) break;
            }
            return k;
        };
        for (std::size_t k = 0; k < a.size(); ++k) {
            const token& t = a[k];
            if (t.kind == tok::ident) {
                if (is_statement_word(t.text)) s.valid = false;
                if (is_attribute_word(t.text)) {  // its group holds no declarator
                    if (k + 1 < a.size() && is_punct(a[k + 1], "(")) k = skip_group(k + 1, "(", ")");
                } else if (is_type_word(t.text)) {
                    typed = true;
                } else if (k > 0) {
                    const token& p = a[k - 1];
                    // The tag of "struct s" is no declarator.
                    if (!(p.kind == tok::ident && one_of(p.text, {"struct", "union", "enum"}))) name = true;
                }
            } else if (is_punct(t, "[")) {
                k = skip_group(k, "[", "]");
            } else if (!(is_punct(t, "*") || is_punct(t, "(") || is_punct(t, ")"))) {
                s.valid = false;
            }
        }
        if (a.size() == 1 && is_type_word(a[0].text)) typed = true;
        s.typed = s.typed || typed;
        s.named = s.named || name;
    };
    (void)c;
    std::size_t i = 0;
    for (; i < all.size() && s.valid; ++i) {
        const token& t = all[i];
        if (is_punct(t, "(") || is_punct(t, "[")) ++depth;
        if (is_punct(t, "]")) --depth;
        if (is_punct(t, ")")) {
            if (depth == 0) break;
            --depth;
        }
        if (is_punct(t, ",") && depth == 0) {
            item(all.subspan(start, i - start));
            start = i + 1;
        }
    }
    if (i > 0 && s.valid) item(all.subspan(start, i - start));
    return s;
}

}  // namespace

bool source_scanner::could_declare(std::span<const token> after_open) const {
    call_site c;
    split_call(after_open, c);
    return c.complete && (c.arg_count == 0 || shape_of(c, after_open).valid);
}

void source_scanner::report_call(c_lexer& lx, const token& name, int index, std::span<const token> after_open,
                                 context where, const token* after) {
    call_site c;
    c.name = static_cast<std::uint32_t>(index);
    split_call(after_open, c);
    // A declaration by C's grammar: specifiers, then a declarator whose
    // parameters read as declarations.
    if (c.complete && where.kind != context::expression) {
        const param_shape s = shape_of(c, after_open);
        const bool empty = c.arg_count == 0;
        if (s.valid || empty) {
            bool declaration = false;
            if (where.kind == context::statement) declaration = true;
            else if (where.kind == context::parameter) declaration = empty || s.typed || s.named;
            else declaration = s.named;  // unknown: only what no expression could be
            if (declaration) return;
        }
    }
    // A K&R definition without a return type: "f(a, b) int a; {".
    if (c.complete && where.statement_start && after && after->kind == tok::ident && is_type_word(after->text)) {
        const param_shape s = shape_of(c, after_open);
        if (s.valid && s.names_only) return;
    }
    c.name_at = name.at;
    c.lexer = &lx;
    sink_->call(c);
}

// Inline: it is on the path of every #define.
[[gnu::always_inline]] inline void source_scanner::define_passed(std::string_view name, bool function, std::string_view body) {
    if (function) {
        set_macro(name, {macro::function, {}});
        sink_->define_name(name, definition::function_macro);
    } else {
        set_macro(name, {macro::object, body});
        sink_->define_name(name, definition::define);
    }
}

void source_scanner::directive(c_lexer& lx) {
    // Most directives are #defines of names no call reaches, on plain lines;
    // the others ("#if 0", "#endif", "#include") are not tried.
    // Register headers hold runs of thousands of them, a line each: the
    // next one is read here, without the scan's round trip, and where
    // another line comes the scan goes on from its start.
    const char* after_hash = lx.cursor();
    const char* const end = lx.end();
    c_lexer::plain_define d;
    bool passed = false;
    while (after_hash < end && (*after_hash == 'd' || *after_hash == ' ' || *after_hash == '\t') && live() &&
           lx.read_plain_define(after_hash, d) && !sink_->wants_body(d.name) &&
           (d.body.empty() || !may_call(d.body.data(), d.body.data() + d.body.size(), false))) {
        lx.end_directive(d);
        define_passed(d.name, d.function, d.body);
        passed = true;
        // After a line end with no splice, a '#' starts a directive (as the scan finds it).
        const char* next = lx.cursor();
        while (next < end && *next == '\n') ++next;
        if (next >= end || *next != '#') return;
        after_hash = next + 1;
    }
    if (passed) return;
    lx.line_mode(true);
    line_.clear();
    token t = lx.next_word();
    if (t.kind == tok::newline || t.kind == tok::end) {
        lx.line_mode(false);
        return;
    }
    // Only these read what follows their name: the rest pass the line without tokens.
    const std::string_view word = t.kind == tok::ident ? t.text : std::string_view();
    // A condition under a dead branch, or after one known taken, decides nothing.
    const bool opens = one_of(word, {"if", "ifdef", "ifndef"});
    const bool reopens = !opens && one_of(word, {"elif", "elifdef", "elifndef"});
    bool read_on = false;
    if (word == "define" || word == "undef" || opens) read_on = live();
    else if (reopens) read_on = !branches_.empty() && branches_.back().parent_live && !branches_.back().done;
    if (!read_on) {
        // Most "#endif" and "#else" lines end at once.
        if (!((word == "endif" || word == "else") && lx.end_blank_line())) lx.skip_line_rest();
        lx.line_mode(false);
        if (opens || reopens || word == "else" || word == "endif") conditional(word, {});
        return;
    }
    // "#if 0" and "#if 1", as around dead code, need no more tokens.
    token digit;
    if (word == "if" && lx.lone_digit_line(digit)) {
        lx.line_mode(false);
        conditional(word, std::span<const token>(&digit, 1));
        return;
    }
    if (word == "define") {
        // Most #defines are of names no call reaches: their bodies need no tokens.
        const token name = lx.next_word();
        if (name.kind == tok::ident && !sink_->wants_body(name.text) && pass_define(lx, name)) {
            lx.line_mode(false);
            return;
        }
        line_.push_back(t);
        t = name;
    }
    for (; t.kind != tok::end && t.kind != tok::newline; t = lx.next()) line_.push_back(t);
    lx.line_mode(false);
    if (line_.empty() || line_[0].kind != tok::ident) return;
    const std::string_view name = line_[0].text;
    const std::span<const token> rest = std::span<const token>(line_).subspan(1);
    if (name == "define") {
        if (live()) take_define(lx, rest);
        return;
    }
    if ((name[0] == 'i' || name[0] == 'e') &&
        one_of(name, {"if", "ifdef", "ifndef", "elif", "elifdef", "elifndef", "else", "endif"})) {
        conditional(name, rest);
        return;
    }
    if (!live()) return;
    if (name == "define") take_define(lx, rest);
    else if (name == "undef") take_undef(lx, rest);
}

void source_scanner::index_to_end() {
    if ((file_.size() + 1) * 2 > slots_.size()) {
        std::size_t size = 64;
        while (size < (file_.size() + 1) * 4) size *= 2;
        slots_.assign(size, 0);
        indexed_ = 0;
    }
    const std::size_t mask = slots_.size() - 1;
    for (; indexed_ < file_.size(); ++indexed_) {
        std::size_t h = std::hash<std::string_view>{}(file_[indexed_].name) & mask;
        while (slots_[h] && file_[slots_[h] - 1].name != file_[indexed_].name) h = (h + 1) & mask;
        slots_[h] = static_cast<std::uint32_t>(indexed_ + 1);  // a later definition wins
    }
}

bool source_scanner::find_macro(std::string_view name, macro& m) {
    constexpr std::size_t SHORT = 32;
    if (file_.size() > SHORT) {
        index_to_end();
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t h = std::hash<std::string_view>{}(name) & mask; slots_[h]; h = (h + 1) & mask)
            if (file_[slots_[h] - 1].name == name) {
                m = file_[slots_[h] - 1].value;
                return true;
            }
    } else {
        for (std::size_t k = file_.size(); k-- > 0;)
            if (file_[k].name == name) {
                m = file_[k].value;
                return true;
            }
    }
    if (base_.empty()) return false;
    if (auto it = base_.find(std::string(name)); it != base_.end()) {
        m = {it->second.state, it->second.body};
        return true;
    }
    return false;
}

void source_scanner::set_macro(std::string_view name, macro m) {
    // Under a condition not decided here, the name may or may not be so.
    file_.push_back({name, sure() ? m : macro{macro::unknown, {}}});
}

int source_scanner::is_defined(std::string_view name) {
    macro m;
    if (!find_macro(name, m) || m.state == macro::unknown) return -1;
    return m.state == macro::undefined ? 0 : 1;
}

bool source_scanner::resolve(std::string_view name, c_value& value, std::string& why) {
    macro m;
    if (!find_macro(name, m) || m.state == macro::unknown || m.state == macro::function) {
        why = "not known here";
        return false;
    }
    if (m.state == macro::undefined) {  // an #if reads an undefined name as 0
        value = c_value{};
        return true;
    }
    if (expanding_.size() >= MAX_EXPANSION || std::find(expanding_.begin(), expanding_.end(), name) != expanding_.end()) {
        why = "refers to itself";
        return false;
    }
    expanding_.push_back(name);
    const bool ok = evaluate_text(m.body, this, value, why, eval_mode::directive);
    expanding_.pop_back();
    return ok;
}

int source_scanner::decide(std::span<const token> rest) {
    // "#if 0" and "#if 1" are most of them: a lone number needs no parser.
    std::int64_t v = 0;
    if (rest.size() == 1 && rest[0].kind == tok::number && parse_integer(rest[0].text, v)) return v != 0;
    static constexpr std::string_view ONE = "1", ZERO = "0";
    condition_.clear();
    for (std::size_t i = 0; i < rest.size(); ++i) {
        if (rest[i].kind != tok::ident || rest[i].text != "defined") {
            condition_.push_back(rest[i]);
            continue;
        }
        std::size_t k = i + 1;
        const bool paren = k < rest.size() && is_punct(rest[k], "(");
        if (paren) ++k;
        if (k >= rest.size() || rest[k].kind != tok::ident) return -1;
        if (paren && (k + 1 >= rest.size() || !is_punct(rest[k + 1], ")"))) return -1;
        const int d = is_defined(rest[k].text);
        if (d < 0) return -1;
        token t = rest[i];
        t.kind = tok::number;
        t.text = d ? ONE : ZERO;
        condition_.push_back(t);
        i = paren ? k + 1 : k;
    }
    c_value value;
    std::string why;
    expanding_.clear();
    if (!evaluate(condition_, this, value, why, eval_mode::directive)) return -1;
    return value.bits != 0;
}

void source_scanner::conditional(std::string_view name, std::span<const token> rest) {
    // The name tested by "#ifdef X", "#ifndef X", "#elifdef X"..., or -1 when there is none.
    auto tested = [&](bool want) -> int {
        if (rest.empty() || rest[0].kind != tok::ident) return -1;
        const int d = is_defined(rest[0].text);
        return d < 0 ? -1 : (d == 1) == want;
    };
    auto value_of = [&]() -> int {
        if (name == "if" || name == "elif") return decide(rest);
        return tested(name == "ifdef" || name == "elifdef");
    };
    // "#ifndef X", "#if !defined(X)", "#if !defined X": a definition of X there is a default.
    auto guard = [&]() -> std::string_view {
        if (name == "ifndef") return rest.empty() ? std::string_view() : rest[0].text;
        if (name != "if" || rest.size() < 3 || !is_punct(rest[0], "!") || rest[1].text != "defined") return {};
        if (rest.size() == 3 && rest[2].kind == tok::ident) return rest[2].text;
        if (rest.size() == 5 && is_punct(rest[2], "(") && rest[3].kind == tok::ident && is_punct(rest[4], ")"))
            return rest[3].text;
        return {};
    };
    if (name == "if" || name == "ifdef" || name == "ifndef") {
        branch b{live(), sure(), false, false, false, false, guard()};
        if (!b.parent_live) {
            b.done = true;
        } else {
            const int v = value_of();
            b.live = v != 0;
            b.done = v == 1;
            b.sure = v == 1 && b.parent_sure;
            b.unsure = v < 0;
        }
        branches_.push_back(b);
        return;
    }
    if (branches_.empty()) return;  // a stray #elif, #else or #endif
    branch& b = branches_.back();
    b.guard = {};
    if (name == "endif") {
        branches_.pop_back();
    } else if (name == "else") {
        b.live = b.parent_live && !b.done;
        b.sure = b.live && b.parent_sure && !b.unsure;
        b.done = true;
    } else if (!b.parent_live || b.done) {  // elif...
        b.live = false;
        b.sure = false;
    } else {
        const int v = value_of();
        b.live = v != 0;
        // Once a branch is sure to be taken when reached, none after it is.
        b.done = v == 1;
        b.sure = v == 1 && b.parent_sure && !b.unsure;
        b.unsure = b.unsure || v < 0;
    }
}

void source_scanner::take_define(c_lexer& lx, std::span<const token> line) {
    if (line.empty() || line[0].kind != tok::ident) return;
    definition d;
    d.name = std::string(line[0].text);
    d.line = lx.where(line[0].at).line;
    for (const branch& b : branches_)
        if (b.guard == line[0].text) d.is_default = true;
    std::size_t body = 1;
    // Function-like when "(" follows the name with no blank between.
    if (line.size() > 1 && is_punct(line[1], "(") && line[1].at == line[0].end) {
        d.kind = definition::function_macro;
        body = 2;
        for (; body < line.size() && !is_punct(line[body - 1], ")"); ++body) {
            const token& t = line[body];
            if (is_punct(t, ",")) d.params += ',';
            else if (!is_punct(t, ")")) d.params += t.text;
        }
    }
    const std::span<const token> replacement = line.subspan(body < line.size() ? body : line.size());
    if (d.kind == definition::define) {
        d.body = join_tokens(replacement);
        const std::string_view text =
            replacement.empty() ? std::string_view()
                                : std::string_view(replacement.front().at,
                                                   static_cast<std::size_t>(replacement.back().end - replacement.front().at));
        set_macro(line[0].text, {macro::object, text});
    } else {
        set_macro(line[0].text, {macro::function, {}});
    }
    sink_->define(std::move(d));

    // A macro may wrap a call; its arguments are usually the macro's own
    // parameters, so such calls are seldom constant, and say so.
    for (std::size_t i = 0; i + 1 < replacement.size(); ++i) {
        if (replacement[i].kind != tok::ident || !is_punct(replacement[i + 1], "(")) continue;
        const int index = match(replacement[i].text);
        if (index < 0) continue;
        token* const back = back_;
        std::size_t n = 0;
        for (std::size_t k = i; k > 0 && n < LOOK_BACK; --k) back[n++] = replacement[k - 1];
        const context where = context_of(back, n, n == i);
        const std::span<const token> args = replacement.subspan(i + 2);
        call_site probe;
        const std::size_t used = split_call(args, probe);
        report_call(lx, replacement[i], index, args, where, used < args.size() ? &args[used] : nullptr);
    }
}

bool source_scanner::may_call(const char* from, const char* to, bool spliced) {
    if (spliced) {
        // A splice may split a name: a name counts here when its bytes come
        // in order with only blanks, line ends and backslashes between them
        // (a name found so may still be none).
        auto passed = [](char c) { return c == '\\' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
        for (const char* q = from; q < to; ++q) {
            if (!first_bytes_[static_cast<unsigned char>(*q)]) continue;
            for (const call_name& n : names_) {
                if (n.name.empty() || n.name[0] != *q) continue;
                std::size_t k = 1;
                for (const char* r = q + 1; k < n.name.size() && r < to; ++r) {
                    if (*r == n.name[k]) ++k;
                    else if (!passed(*r)) break;
                }
                if (k == n.name.size()) return true;
            }
        }
        return false;
    }
    // One pass for all the names: most bodies are a few bytes, and a name
    // starts only at a byte some name starts with, far enough from the end
    // for the shortest to fit.
    const std::string_view text(from, static_cast<std::size_t>(to - from));
    if (text.size() < shortest_name_) return false;
    const char* const end = text.data() + text.size();
    const char* const last_start = end - shortest_name_;
    for (const char* q = text.data(); q <= last_start; ++q) {
        if (!first_bytes_[static_cast<unsigned char>(*q)]) continue;
        const auto left = static_cast<std::size_t>(end - q);
        for (const call_name& n : names_)
            if (!n.name.empty() && n.name.size() <= left && n.name[0] == *q &&
                std::memcmp(q, n.name.data(), n.name.size()) == 0)
                return true;
    }
    return false;
}

bool source_scanner::pass_define(c_lexer& lx, const token& name) {
    const c_lexer::mark after_name = lx.save();
    const c_lexer::line_rest rest = lx.skip_line_rest();
    if (rest.first && may_call(rest.first, rest.last_end, rest.spliced)) {
        lx.restore(after_name);
        return false;
    }
    // Function-like when "(" follows the name with no blank between.
    const bool function = name.end < lx.end() && *name.end == '(';
    const std::string_view body =
        rest.first ? std::string_view(rest.first, static_cast<std::size_t>(rest.last_end - rest.first))
                   : std::string_view();
    define_passed(name.text, function, body);
    return true;
}

void source_scanner::take_undef(c_lexer& lx, std::span<const token> line) {
    if (line.empty() || line[0].kind != tok::ident) return;
    set_macro(line[0].text, {macro::undefined, {}});
    sink_->undefine(line[0].text, lx.where(line[0].at).line);
}

void source_scanner::take_enum(c_lexer& lx) {
    // Whatever does not belong to the enum is scanned again from where it starts.
    c_lexer::mark at = lx.save();
    auto next = [&] {
        at = lx.save();
        return next_live(lx);
    };
    auto give_back = [&] { lx.restore(at); };
    token t = next();
    if (t.kind == tok::ident && match(t.text) < 0) t = next();
    if (!is_punct(t, "{")) return give_back();  // "enum tag name;" defines no values
    std::string base;
    std::int64_t offset = -1;
    for (;;) {
        t = next();
        if (is_punct(t, "}")) return;
        if (t.kind != tok::ident || match(t.text) >= 0) return give_back();
        // A sink that wants no bodies is told the name only, as for a #define.
        const std::string_view name = t.text;
        const bool bodies = sink_->wants_body(name);
        definition d;
        if (bodies) {
            d.kind = definition::enumerator;
            d.name = std::string(name);
            d.line = lx.where(t.at).line;
        }
        t = next();
        if (is_punct(t, "=")) {
            body_.clear();
            int depth = 0;
            for (;;) {
                t = next();
                if (t.kind == tok::end) return;
                if (t.kind == tok::punct && t.text.size() == 1) {
                    const char c = t.text[0];
                    if (c == ';' || c == '{') return give_back();
                    if (depth == 0 && (c == ',' || c == '}')) break;
                    if (c == '(') ++depth;
                    if (c == ')') --depth;
                }
                body_.push_back(t);
                if (body_.size() > MAX_CALL_TOKENS) return give_back();
            }
            base = join_tokens(body_);  // the next ones count from it, and may be wanted
            offset = 0;
            // A value may call a text function.
            for (std::size_t i = 0; i + 1 < body_.size(); ++i) {
                if (body_[i].kind != tok::ident || !is_punct(body_[i + 1], "(")) continue;
                const int index = match(body_[i].text);
                if (index < 0) continue;
                const std::span<const token> args = std::span<const token>(body_).subspan(i + 2);
                report_call(lx, body_[i], index, args, {context::expression, false}, nullptr);
            }
        } else {
            ++offset;
        }
        if (bodies) {
            d.body = base;
            d.offset = offset;
            sink_->define(std::move(d));
        } else {
            sink_->define_name(name, definition::enumerator);
        }
        if (is_punct(t, "}")) return;
        if (!is_punct(t, ",")) return give_back();
    }
}

}  // namespace check
