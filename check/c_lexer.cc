#include "check/c_lexer.h"

#include <string.h>  // memmem

#include <algorithm>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

#include "check/byte_sets.h"
#endif

namespace check {
namespace {

// The byte classes the lexer looks bytes up in.
struct byte_classes {
    bool ident[256] = {};
    bool blank[256] = {};
    bool literal_stop[256] = {};  // where a literal may end or escape
    bool punct_head[256] = {};    // may start a punctuator of more than one byte
    bool rest_stop[256] = {};     // may end a directive line or start a comment, literal or splice
    constexpr byte_classes() {
        for (char c : std::string_view("<>.-+&|#=!*/%^:")) punct_head[static_cast<unsigned char>(c)] = true;
        for (int c : {'"', '\'', '\\', '\n', '\r'}) literal_stop[c] = true;
        for (int c : {'"', '\'', '\\', '\n', '\r', '/'}) rest_stop[c] = true;
        for (int c = 0; c < 256; ++c) ident[c] = is_name_byte(static_cast<char>(c));
        // NUL and Ctrl-Z count as blanks, as a DOS compiler skips them. A CR
        // is a blank only before an LF (a lone one ends a line).
        for (int c : {0x20, 0x09, 0x0D, 0x0C, 0x0B, 0x00, 0x1A}) blank[c] = true;
    }
};
constexpr byte_classes CLASSES;

inline bool is_ident(char c) { return CLASSES.ident[static_cast<unsigned char>(c)]; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
// The blanks allowed between a backslash and the line end of a splice.
inline bool is_splice_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

const char* rest_stop_scalar(const char* q, const char* end) {
    while (q < end && !CLASSES.rest_stop[static_cast<unsigned char>(*q)]) ++q;
    return q;
}

const char* literal_stop_scalar(const char* q, const char* end) {
    while (q < end && !CLASSES.literal_stop[static_cast<unsigned char>(*q)]) ++q;
    return q;
}

const char* name_end_scalar(const char* q, const char* end) {
    while (q < end && is_ident(*q)) ++q;
    return q;
}

const char* blanks_end_scalar(const char* q, const char* end) {
    while (q < end && (*q == ' ' || *q == '\t')) ++q;
    return q;
}

const char* star_scalar(const char* q, const char* end) {
    for (; end - q > 1; ++q) {
        q = static_cast<const char*>(std::memchr(q, '*', static_cast<std::size_t>(end - 1 - q)));
        if (!q) break;
        if (q[1] == '/' || q[1] == '\\') return q;
    }
    return end;
}

const char* word_scalar(const char* from, const char* end, std::string_view word) {
    if (word.empty()) return from;
    if (end - from < static_cast<std::ptrdiff_t>(word.size())) return end;
    const void* at = memmem(from, static_cast<std::size_t>(end - from), word.data(), word.size());
    return at ? static_cast<const char*>(at) : end;
}

constexpr byte_searches PORTABLE = {rest_stop_scalar, literal_stop_scalar, name_end_scalar, blanks_end_scalar,
                                     star_scalar, word_scalar};

#if defined(__x86_64__) || defined(__i386__)
// Directive lines are a few dozen bytes, comments a few lines: 32 bytes at a
// time, the last few byte by byte.
__attribute__((target("avx2"))) inline const char* first_of(const char* q, __m256i hit) {
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(hit));
    return mask ? q + __builtin_ctz(mask) : nullptr;
}

// The first byte from q that is in a byte set (byte_sets.h), or with
// outside, the first that is not, 32 bytes a step; the last few bytes by the
// portable search.
template <bool outside>
__attribute__((target("avx2"), always_inline)) inline const char* first_by_set(const char* q, const char* end, __m256i by_low,
                                                                                __m256i by_high,
                                                                                const char* (*portable)(const char*, const char*)) {
    for (; end - q >= 32; q += 32) {
        const unsigned out = outside_byte_set(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), by_low, by_high);
        if (const unsigned mask = outside ? out : ~out) return q + __builtin_ctz(mask);
    }
    return portable(q, end);
}

// The stops of a directive's rest: '\n' 0x0A and '\r' 0x0D (high half 0,
// class 1); '"' 0x22, '\'' 0x27, '/' 0x2F (high half 2, class 2); '\\' 0x5C
// (high half 5, class 4). A literal's stops are the same without the '/'.
template <bool slash>
__attribute__((target("avx2"))) const char* stops_avx2(const char* q, const char* end) {
    constexpr char s = slash ? 2 : 0;
    const __m256i by_low = _mm256_setr_epi8(0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 1, 0, 4, 1, 0, s,  //
                                            0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 1, 0, 4, 1, 0, s);
    const __m256i by_high = _mm256_setr_epi8(1, 0, 2, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                             1, 0, 2, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    return first_by_set<false>(q, end, by_low, by_high, slash ? rest_stop_scalar : literal_stop_scalar);
}

// The bytes of names: '$' 0x24 (high half 2, class 1); the digits 0x30..0x39
// (3, class 2); 0x41..0x4F and 0x61..0x6F (4 and 6, class 4); 0x50..0x5A and
// 0x70..0x7A (5 and 7, class 8); '_' 0x5F (5, class 16); every byte from 0x80
// up (8..15, class 32).
__attribute__((target("avx2"))) const char* name_end_avx2(const char* q, const char* end) {
    const __m256i by_low = _mm256_setr_epi8(42, 46, 46, 46, 47, 46, 46, 46, 46, 46, 44, 36, 36, 36, 36, 52,  //
                                            42, 46, 46, 46, 47, 46, 46, 46, 46, 46, 44, 36, 36, 36, 36, 52);
    const __m256i by_high = _mm256_setr_epi8(0, 0, 1, 2, 4, 24, 4, 8, 32, 32, 32, 32, 32, 32, 32, 32,  //
                                             0, 0, 1, 2, 4, 24, 4, 8, 32, 32, 32, 32, 32, 32, 32, 32);
    return first_by_set<true>(q, end, by_low, by_high, name_end_scalar);
}

__attribute__((target("avx2"))) const char* blanks_end_avx2(const char* q, const char* end) {
    const __m256i space = _mm256_set1_epi8(' '), tab = _mm256_set1_epi8('\t');
    for (; end - q >= 32; q += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const auto mask = ~static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(v, space), _mm256_cmpeq_epi8(v, tab))));
        if (mask) return q + __builtin_ctz(mask);
    }
    return blanks_end_scalar(q, end);
}

__attribute__((target("avx2"))) const char* star_avx2(const char* q, const char* end) {
    const __m256i star = _mm256_set1_epi8('*'), slash = _mm256_set1_epi8('/'), backslash = _mm256_set1_epi8('\\');
    for (; end - q >= 33; q += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
        const __m256i hit = _mm256_and_si256(_mm256_cmpeq_epi8(v, star),
                                             _mm256_or_si256(_mm256_cmpeq_epi8(w, slash), _mm256_cmpeq_epi8(w, backslash)));
        if (const char* s = first_of(q, hit)) return s;
    }
    return star_scalar(q, end);
}

__attribute__((target("avx2"))) const char* word_avx2(const char* from, const char* end, std::string_view word) {
    const std::size_t n = word.size();
    if (n < 2) return word_scalar(from, end, word);
    const __m256i first = _mm256_set1_epi8(word.front()), last = _mm256_set1_epi8(word.back());
    const char* p = from;
    // Both loads of a step stay inside [from, end).
    for (; end - p >= static_cast<std::ptrdiff_t>(n - 1 + 32); p += 32) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + n - 1));
        auto mask = static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_and_si256(_mm256_cmpeq_epi8(a, first), _mm256_cmpeq_epi8(b, last))));
        for (; mask; mask &= mask - 1) {
            const char* q = p + __builtin_ctz(mask);
            if (std::memcmp(q + 1, word.data() + 1, n - 2) == 0) return q;
        }
    }
    return word_scalar(p, end, word);
}

constexpr byte_searches AVX2 = {stops_avx2<true>, stops_avx2<false>, name_end_avx2, blanks_end_avx2, star_avx2,
                                 word_avx2};
#endif

const byte_searches& best_searches() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return AVX2;
#endif
    return PORTABLE;
}

}  // namespace

const char* find_word(const char* from, const char* end, std::string_view word) {
    static const byte_searches& best = best_searches();
    return best.word(from, end, word);
}

std::vector<const byte_searches*> every_byte_search() {
    std::vector<const byte_searches*> all = {&PORTABLE};
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) all.push_back(&AVX2);
#endif
    return all;
}

c_lexer::c_lexer(std::string_view input)
    : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()) {
    static const byte_searches& best = best_searches();
    search_ = &best;
    if (input.size() >= 3 && std::memcmp(begin_, "\xEF\xBB\xBF", 3) == 0) begin_ += 3;
    p_ = begin_;
    told_to_ = begin_;
    now_ = {begin_, begin_, 1};
}

bool c_lexer::splice_at(const char* q, const char*& after) const {
    if (q >= end_ || *q != '\\') return false;
    const char* n = q + 1;
    while (n < end_ && is_splice_blank(*n)) ++n;
    if (n < end_ && *n == '\r') {
        ++n;
        if (n < end_ && *n == '\n') ++n;
        after = n;
        return true;
    }
    if (n < end_ && *n == '\n') {
        after = n + 1;
        return true;
    }
    return false;
}

const char* c_lexer::skip_splices_at(const char* q) const {
    const char* after;
    while (splice_at(q, after)) q = after;
    return q;
}

const char* c_lexer::byte_before_line_end(const char* at) const {
    const char* q = at;
    for (;;) {
        if (q <= begin_) return nullptr;
        const char* b = q - 1;
        if (*b == '\n' || lone_cr(b)) {
            const char* s = *b == '\n' && b > begin_ && b[-1] == '\r' ? b - 1 : b;
            while (s > begin_ && is_splice_blank(s[-1])) --s;
            if (s > begin_ && s[-1] == '\\') {
                q = s - 1;
                continue;
            }
        }
        return b;
    }
}

void c_lexer::passed_comment(const char* from) {
    if (recent_count_ == 0 || recent_[(recent_count_ - 1) % RECENT].from < from) {
        recent_[recent_count_ % RECENT] = {from, p_};
        ++recent_count_;
    }
    if (listener_ && !quiet_ && from >= told_to_) {
        told_to_ = p_;
        listener_->comment(from, p_);
    }
}

void c_lexer::skip_block_comment() {
    // Only a '*' before '/' or a splice may end it.
    for (const char* star = search_->star(p_, end_); star < end_; star = search_->star(star + 1, end_)) {
        const char* q = skip_splices(star + 1);
        if (q < end_ && *q == '/') {
            p_ = q + 1;
            return;
        }
    }
    p_ = end_;  // an unclosed comment runs to the end
}

void c_lexer::skip_line_comment() {
    const char* after;
    while (p_ < end_) {
        p_ = search_->literal_stop(p_, end_);  // LF, CR or a backslash; a quote is passed over
        if (p_ >= end_) return;
        if (*p_ == '\\' && splice_at(p_, after)) {  // a spliced line end: the comment goes on
            p_ = after;
        } else if (line_end(p_)) {
            return;  // the line end itself is not part of the comment
        } else {
            ++p_;
        }
    }
}

const char* c_lexer::skip_comment(const char* q) {
    if (q >= end_ || *q != '/') return q;
    const char* s = skip_splices(q + 1);
    if (s >= end_ || (*s != '*' && *s != '/')) return q;
    p_ = s + 1;
    if (*s == '*') skip_block_comment();
    else skip_line_comment();
    passed_comment(q);
    return p_;
}

void c_lexer::skip_blank() {
    while (p_ < end_) {
        const char c = *p_;
        if (c == ' ' || c == '\t') {  // runs of them, in a local
            const char* q = p_ + 1;
            while (q < end_ && (*q == ' ' || *q == '\t')) ++q;
            p_ = q;
        } else if (CLASSES.blank[static_cast<unsigned char>(c)] && (c != '\r' || !lone_cr(p_))) {
            ++p_;
        } else if (c == '\n' || c == '\r') {
            if (line_mode_) return;
            at_line_start_ = true;
            ++p_;
        } else if (c == '\\') {
            const char* after;
            if (!splice_at(p_, after)) return;
            p_ = after;
        } else if (c == '/') {
            const char* q = p_;
            if (skip_comment(q) == q) return;
        } else {
            return;
        }
    }
}

void c_lexer::read_literal(char quote) {
    ++p_;
    while (p_ < end_) {
        // Most bytes are none of the five that matter; most literals are
        // short, so their first bytes are looked at one by one.
        const char* q = p_;
        const char* const near = end_ - q > 8 ? q + 8 : end_;
        while (q < near && !CLASSES.literal_stop[static_cast<unsigned char>(*q)]) ++q;
        p_ = q == near ? search_->literal_stop(q, end_) : q;
        if (p_ >= end_) return;
        const char c = *p_;
        if (c == quote) {
            ++p_;
            return;
        }
        if (line_end(p_)) return;  // unterminated: it ends with its line
        if (c == '\\') {
            const char* after;
            if (splice_at(p_, after)) {
                spliced_ = true;
                p_ = after;
                continue;
            }
            // An escape: the next character, whatever it is, belongs to the literal.
            const char* q = skip_splices(p_ + 1);
            if (q != p_ + 1) spliced_ = true;
            p_ = q;
            if (p_ < end_ && !line_end(p_)) ++p_;
            continue;
        }
        ++p_;
    }
}

// R"delim( ... )delim": no escapes and no splices inside; at p_ is the quote.
bool c_lexer::read_raw_string() {
    const char* d = p_ + 1;
    const char* open = d;
    while (open < end_ && open - d <= 16 && *open != '(') {
        const char c = *open;
        if (c == ' ' || c == ')' || c == '\\' || c == '\t' || c == '\v' || c == '\f' || c == '\n' || c == '\r' ||
            c == '"')
            return false;
        ++open;
    }
    if (open >= end_ || *open != '(') return false;
    const std::string_view delim(d, static_cast<std::size_t>(open - d));
    for (const char* q = open + 1; q < end_; ++q) {
        if (*q != ')') continue;
        const std::size_t left = static_cast<std::size_t>(end_ - q - 1);
        if (left > delim.size() && std::memcmp(q + 1, delim.data(), delim.size()) == 0 && q[1 + delim.size()] == '"') {
            p_ = q + 2 + delim.size();
            return true;
        }
    }
    p_ = end_;
    return true;
}

const char* c_lexer::prefix_before(const char* q) const {
    if (q == begin_) return q;
    const char b = q[-1];
    if (b != 'R' && b != 'L' && b != 'u' && b != 'U' && b != '8') return q;
    const bool quote = *q == '"';
    for (std::string_view pre : {"u8R", "LR", "uR", "UR", "R", "u8", "L", "u", "U"}) {
        if (!quote && pre.back() == 'R') continue;
        const std::size_t n = pre.size();
        if (static_cast<std::size_t>(q - begin_) < n || std::memcmp(q - n, pre.data(), n) != 0) continue;
        const char* s = q - n;
        if (s == begin_ || !is_ident(s[-1])) return s;
    }
    return q;
}

const char* c_lexer::token_start_at_quote(const char* q) const {
    if (*q == '\'' && q + 1 < end_ && is_ident(q[1])) {  // a digit separator?
        // Not back into a literal read before: in '\''1'000 the number starts at the 1.
        const char* const floor = literal_end_ && literal_end_ <= q ? literal_end_ : begin_;
        const char* s = q;
        while (s > floor && (is_ident(s[-1]) || s[-1] == '.' || s[-1] == '\'')) --s;
        if (s < q && (is_digit(*s) || (*s == '.' && is_digit(s[1])))) return s;
    }
    return prefix_before(q);
}

const char* c_lexer::skip_literal(const char* q) {
    const char* start = token_start_at_quote(q);
    if (start != q && is_digit(*start)) {  // 1'000: the number goes on
        p_ = start;
        at_line_start_ = false;
        next();
        return p_;
    }
    p_ = q;
    if (*q == '"' && start != q && q[-1] == 'R' && read_raw_string()) return literal_end_ = p_;
    p_ = q;
    read_literal(*q);
    return literal_end_ = p_;
}

token c_lexer::finish(bool first, const char* start, tok kind) {
    // Built here, not passed in: a token copied through the stack stalls every call.
    token t;
    t.first = first;
    t.kind = kind;
    t.at = start;
    t.end = p_;
    if (!spliced_) {
        t.text = std::string_view(start, static_cast<std::size_t>(p_ - start));
        return t;
    }
    std::string text;
    for (const char* q = start; q < p_;) {
        const char* after;
        if (splice_at(q, after)) {
            q = after;
        } else {
            text += *q++;
        }
    }
    joined_.push_front(std::move(text));
    t.text = joined_.front();
    return t;
}

token c_lexer::next() {
    skip_blank();
    token t;
    if (p_ >= end_) {
        t.at = end_;
        t.end = end_;
        return t;
    }
    const char* start = p_;
    if (line_end(p_)) {  // line mode only: skip_blank stops here
        directive_end_ = p_;
        ++p_;
        at_line_start_ = true;
        t.kind = tok::newline;
        t.at = start;
        t.end = p_;
        t.text = std::string_view(start, 1);
        return t;
    }
    t.first = at_line_start_;
    at_line_start_ = false;
    spliced_ = false;
    const char c = *p_;

    const char* after_dot = c == '.' ? skip_splices(p_ + 1) : nullptr;
    if (is_digit(c) || (after_dot && after_dot < end_ && is_digit(*after_dot))) {
        for (;;) {
            const char* q = skip_splices(p_);
            if (q != p_) {
                if (q < end_ && (is_ident(*q) || *q == '.')) {
                    spliced_ = true;
                    p_ = q;
                } else {
                    break;
                }
            }
            if (p_ < end_ && *p_ == '\'' && p_ + 1 < end_ && is_ident(p_[1])) {  // 1'000
                p_ += 2;
                continue;
            }
            if (p_ >= end_ || !(is_ident(*p_) || *p_ == '.')) break;
            const char e = static_cast<char>(*p_ | 0x20);
            ++p_;
            if (e == 'e' || e == 'p') {  // an exponent sign stays in the number
                q = skip_splices(p_);
                if (q < end_ && (*q == '+' || *q == '-')) {
                    if (q != p_) spliced_ = true;
                    p_ = q + 1;
                }
            }
        }
        return finish(t.first, start, tok::number);
    }
    if (is_ident(c)) {
        for (;;) {
            p_ = search_->name_end(p_, end_);
            const char* q = skip_splices(p_);
            if (q == p_ || q >= end_ || !is_ident(*q)) break;
            spliced_ = true;
            p_ = q;
        }
        // An encoding prefix or R belongs to the literal it starts.
        if (!spliced_ && p_ < end_ && (*p_ == '"' || *p_ == '\'') && prefix_before(p_) == start) {
            const char quote = *p_;
            if (quote == '"' && p_[-1] == 'R') {
                if (read_raw_string()) {
                    literal_end_ = p_;
                    return finish(t.first, start, tok::string);
                }
            }
            read_literal(quote);
            literal_end_ = p_;
            return finish(t.first, start, quote == '"' ? tok::string : tok::character);
        }
        return finish(t.first, start, tok::ident);
    }
    if (c == '"' || c == '\'') {
        read_literal(c);
        literal_end_ = p_;
        return finish(t.first, start, c == '"' ? tok::string : tok::character);
    }
    ++p_;
    t.kind = tok::punct;
    t.at = start;
    if (!CLASSES.punct_head[static_cast<unsigned char>(c)] || p_ >= end_) {  // ( ) , ; { } [ ] ? ~
        t.end = p_;
        t.text = std::string_view(start, 1);
        return t;
    }
    std::string_view as;  // a digraph's meaning
    if (p_ < end_) {
        const char d = *p_;
        auto take = [&](std::size_t n) { p_ += n; };
        const char e = p_ + 1 < end_ ? p_[1] : '\0';
        if ((c == '<' || c == '>') && d == c) {
            take(e == '=' ? 2 : 1);
        } else if (c == '.' && d == '.' && e == '.') {
            take(2);
        } else if (c == '-' && (d == '>' || d == '-' || d == '=')) {
            take(1);
        } else if ((c == '+' || c == '&' || c == '|' || c == '#') && d == c) {
            take(1);
        } else if (d == '=' && std::strchr("<>!=+*/%^&|", c)) {
            take(1);
        } else if (c == '<' && d == ':') {
            take(1), as = "[";
        } else if (c == ':' && d == '>') {
            take(1), as = "]";
        } else if (c == '<' && d == '%') {
            take(1), as = "{";
        } else if (c == '%' && d == '>') {
            take(1), as = "}";
        } else if (c == '%' && d == ':') {
            take(1), as = "#";
            if (p_ + 1 < end_ && p_[0] == '%' && p_[1] == ':') take(2), as = "##";
        }
    }
    t = finish(t.first, start, tok::punct);
    if (!as.empty()) t.text = as;
    return t;
}

token c_lexer::next_word() {
    const char* q = p_;
    while (q < end_ && (*q == ' ' || *q == '\t')) ++q;
    if (q >= end_ || !is_ident(*q) || is_digit(*q)) return next();
    const char* const start = q;
    // A directive's name is short: its bytes are looked at one by one; a
    // defined name's are searched once it is longer.
    const char* const near = end_ - q > 8 ? q + 8 : end_;
    while (q < near && is_ident(*q)) ++q;
    if (q == near) q = search_->name_end(q, end_);
    // A splice may go on with the name; a quote may make it a literal's prefix.
    if (q < end_ && (*q == '\\' || *q == '"' || *q == '\'')) return next();
    token t;
    t.kind = tok::ident;
    t.first = at_line_start_;
    t.text = std::string_view(start, static_cast<std::size_t>(q - start));
    t.at = start;
    t.end = q;
    at_line_start_ = false;
    p_ = q;
    return t;
}

const char* c_lexer::blank_line_end(const char* q) const {
    while (q < end_ && (*q == ' ' || *q == '\t')) ++q;
    if (q < end_ && *q == '\r' && end_ - q > 1 && q[1] == '\n') ++q;  // a CR before the LF is a blank
    return q < end_ && *q == '\n' ? q : nullptr;
}

bool c_lexer::end_blank_line() {
    const char* const line_end = blank_line_end(p_);
    if (!line_end) return false;
    end_directive(line_end);
    return true;
}

bool c_lexer::lone_digit_line(token& out) {
    const char* q = p_;
    while (q < end_ && (*q == ' ' || *q == '\t')) ++q;
    if (q >= end_ || !is_digit(*q)) return false;
    const char* const line_end = blank_line_end(q + 1);
    if (!line_end) return false;
    out.kind = tok::number;
    out.first = false;
    out.text = std::string_view(q, 1);
    out.at = q;
    out.end = q + 1;
    end_directive(line_end);
    return true;
}

bool c_lexer::read_plain_define(const char* after_hash, plain_define& out) const {
    const char* q = after_hash;
    while (q < end_ && (*q == ' ' || *q == '\t')) ++q;
    if (end_ - q < 8 || std::memcmp(q, "define", 6) != 0 || (q[6] != ' ' && q[6] != '\t')) return false;
    q += 7;
    while (q < end_ && (*q == ' ' || *q == '\t')) ++q;
    if (q >= end_ || !is_ident(*q) || is_digit(*q)) return false;
    const char* const name = q;
    q = search_->name_end(q, end_);
    // A splice may go on with the name, a quote make it a literal's prefix.
    if (q >= end_ || *q == '\\' || *q == '"' || *q == '\'') return false;
    // Names are often aligned with many blanks: they are passed once, and
    // the stops looked for only past them (a space or a tab is no stop).
    // The blanks' search may go on to the end of the input, a whole vector
    // step at a time; the line's stop ends it at the latest.
    const char* first = search_->blanks_end(q, end_);
    const char* const stop = search_->rest_stop(first, end_);
    if (stop >= end_) return false;
    const char* line_end = stop;
    if (*stop == '\r' && stop + 1 < end_ && stop[1] == '\n') line_end = stop + 1;  // the CR is a blank there
    else if (*stop != '\n' && *stop != '\r') return false;
    while (first < stop && CLASSES.blank[static_cast<unsigned char>(*first)]) ++first;
    const char* last = stop;
    while (last > first && CLASSES.blank[static_cast<unsigned char>(last[-1])]) --last;
    out.name = std::string_view(name, static_cast<std::size_t>(q - name));
    out.function = *q == '(';
    out.body = std::string_view(first, static_cast<std::size_t>(last - first));
    out.line_end = line_end;
    return true;
}

c_lexer::line_rest c_lexer::skip_line_rest() {
    line_rest r;
    while (p_ < end_) {
        const char c = *p_;
        if (line_end(p_)) {  // as next() ends a directive line
            directive_end_ = p_;
            ++p_;
            at_line_start_ = true;
            return r;
        }
        const char* const from = p_;
        if (!CLASSES.rest_stop[static_cast<unsigned char>(c)]) {
            // Plain bytes up to the next that may end the line or start a comment, literal or splice.
            const char* q = search_->rest_stop(p_ + 1, end_);
            const char* last = q;
            while (last > p_ && CLASSES.blank[static_cast<unsigned char>(last[-1])]) --last;
            if (last > p_) {
                if (!r.first) {
                    r.first = search_->blanks_end(p_, end_);  // last[-1] is no blank: it ends there at the latest
                    while (CLASSES.blank[static_cast<unsigned char>(*r.first)]) ++r.first;
                }
                r.last_end = last;
            }
            p_ = q;
            continue;
        }
        if (c == '\\') {
            const char* after;
            if (splice_at(p_, after)) {
                p_ = after;
                r.spliced = true;
                continue;
            }
            ++p_;
        } else if (c == '/') {
            if (skip_comment(p_) != from) continue;
            ++p_;
        } else if (c == '"' || c == '\'') {
            skip_literal(p_);
            if (p_ <= from) p_ = from + 1;
        } else if (c == '\r') {  // before an LF: a blank
            ++p_;
            continue;
        } else {
            ++p_;
        }
        if (!r.first) r.first = from;
        r.last_end = p_;
    }
    return r;
}

#if defined(__SSE2__)
namespace {

// plain_arguments over the 16 bytes at q, where most argument lists fit:
// which bytes are identifier bytes and blanks, one bit each, and words
// found by their bits without a branch a byte. Gives q itself when those
// bytes do not settle it.
const char* plain_arguments_in_window(const char* q, token* words, std::size_t max, std::size_t& count) {
    constexpr unsigned WINDOW = 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
    auto eq = [&v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
    auto within = [](__m128i x, char lo, char hi) {  // lo..hi, both below 0x80
        return _mm_and_si128(_mm_cmpgt_epi8(x, _mm_set1_epi8(static_cast<char>(lo - 1))),
                             _mm_cmpgt_epi8(_mm_set1_epi8(static_cast<char>(hi + 1)), x));
    };
    const __m128i letter = within(_mm_or_si128(v, _mm_set1_epi8(0x20)), 'a', 'z');
    const __m128i ident = _mm_or_si128(_mm_or_si128(letter, within(v, '0', '9')), _mm_or_si128(eq('_'), eq('$')));
    // Bytes from 0x80 up are identifier bytes too; bits past the window are set.
    const std::uint32_t not_ident = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(ident, v)));
    const std::uint32_t not_blank = ~static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(eq(' '), eq('\t'))));
    auto past_blanks = [&](unsigned at) { return at + static_cast<unsigned>(__builtin_ctz(not_blank >> at)); };
    unsigned at = past_blanks(0);
    if (at >= WINDOW) return q;
    if (q[at] != '(') return nullptr;
    at = past_blanks(at + 1);
    if (at >= WINDOW) return q;
    if (q[at] == ')') return q + at + 1;
    for (;;) {
        if (count == max || ((not_ident >> at) & 1u)) return nullptr;
        const unsigned start = at;
        at += static_cast<unsigned>(__builtin_ctz(not_ident >> at));
        if (at >= WINDOW) return q;  // the word may go on
        token& t = words[count++];
        t.kind = is_digit(q[start]) ? tok::number : tok::ident;
        t.text = std::string_view(q + start, at - start);
        t.at = q + start;
        t.end = q + at;
        at = past_blanks(at);
        if (at >= WINDOW) return q;
        if (q[at] == ')') return q + at + 1;
        if (q[at] != ',') return nullptr;  // "1.5", "1e+5", a splice, a literal: the lexer's own cases
        at = past_blanks(at + 1);
        if (at >= WINDOW) return q;
    }
}

}  // namespace
#endif

const char* c_lexer::plain_arguments(const char* q, token* words, std::size_t max, std::size_t& count) const {
    count = 0;
#if defined(__SSE2__)
    if (end_ - q >= 16) {
        const char* const r = plain_arguments_in_window(q, words, max, count);
        if (r != q) return r;
        count = 0;  // longer than the window: byte by byte
    }
#endif
    auto blanks = [&] {
        while (q < end_ && (*q == ' ' || *q == '\t')) ++q;
    };
    blanks();
    if (q >= end_ || *q != '(') return nullptr;
    ++q;
    blanks();
    if (q < end_ && *q == ')') return q + 1;
    for (;;) {
        if (count == max || q >= end_ || !is_ident(*q)) return nullptr;
        const char* start = q;
        while (q < end_ && is_ident(*q)) ++q;
        // 1.5, 1e+5, a splice, 1'0, L"x": the lexer's own cases
        if (q < end_ && (*q == '.' || *q == '\\' || *q == '\'' || *q == '"' || *q == '+' || *q == '-')) return nullptr;
        token& t = words[count++];
        t.kind = is_digit(*start) ? tok::number : tok::ident;
        t.text = std::string_view(start, static_cast<std::size_t>(q - start));
        t.at = start;
        t.end = q;
        blanks();
        if (q >= end_) return nullptr;
        if (*q == ')') return q + 1;
        if (*q != ',') return nullptr;
        ++q;
        blanks();
    }
}

const char* c_lexer::comment_ending_at(const char* q) const {
    for (std::size_t k = 0; k < RECENT && k < recent_count_; ++k) {
        const span_& s = recent_[(recent_count_ - 1 - k) % RECENT];
        if (s.to == q) return s.from;
    }
    return nullptr;
}

bool c_lexer::starts_line(const char* at) const {
    // Most often right after an LF (or a CR LF) that ends no splice: no
    // comment ends there (one that ends with an LF ends the input).
    if (at > begin_ + 1 && at < end_ && at[-1] == '\n') {
        const char b = at[-2] == '\r' && at > begin_ + 2 ? at[-3] : at[-2];
        if (b != '\\' && b != '\r' && !is_splice_blank(b)) return true;
    }
    const char* q = at;
    for (;;) {
        if (q <= begin_) return true;
        if (const char* from = comment_ending_at(q)) {
            q = from;
            continue;
        }
        const char* b = byte_before(q);
        if (!b || *b == '\n' || lone_cr(b)) return true;
        if (!CLASSES.blank[static_cast<unsigned char>(*b)]) return false;
        q = b;
    }
}

std::size_t c_lexer::tokens_before(const char* at, token* out, std::size_t max, bool& boundary) const {
    boundary = false;
    // Comments older than the ones remembered cannot be told from code.
    const char* floor = recent_count_ > RECENT ? recent_[recent_count_ % RECENT].from : begin_;
    std::size_t n = 0;
    const char* q = at;
    while (n < max) {
        for (;;) {
            if (q <= begin_) {
                boundary = true;
                return n;
            }
            if (q <= floor) return n;
            if (const char* from = comment_ending_at(q)) {
                q = from;
                continue;
            }
            const char* b = q - 1;
            if (*b == '\n' || lone_cr(b)) {
                if (b == directive_end_) {
                    boundary = true;
                    return n;
                }
                const char* s = *b == '\n' && b > begin_ && b[-1] == '\r' ? b - 1 : b;
                q = s;
                while (s > begin_ && is_splice_blank(s[-1])) --s;
                if (s > begin_ && s[-1] == '\\') q = s - 1;
                continue;
            }
            if (CLASSES.blank[static_cast<unsigned char>(*b)]) {
                q = b;
                continue;
            }
            break;
        }
        const char* b = q - 1;
        token t;
        t.end = q;
        if (*b == '"' || *b == '\'') {  // a literal: nothing before it is read
            t.kind = tok::string;
            t.at = b;
            t.text = std::string_view(b, 1);
            out[n++] = t;
            return n;
        }
        if (*b == '/' && b > begin_ && b[-1] == '*') return n;  // a comment it did not see
        if (is_ident(*b)) {
            const char* s = b;
            while (s > begin_ && is_ident(s[-1])) --s;
            t.kind = is_digit(*s) ? tok::number : tok::ident;
            t.at = s;
        } else {
            t.kind = tok::punct;
            t.at = b;
        }
        t.text = std::string_view(t.at, static_cast<std::size_t>(q - t.at));
        out[n++] = t;
        q = t.at;
    }
    return n;
}

namespace {

// Line ends in [q, at) and the byte after the last of them (or nullptr),
// in one pass: positions are asked every few bytes, so this is the hot part.
using lines_passed = line_ends;
using pass_fn = line_end_count;

lines_passed pass_scalar(const char* q, const char* at, const char* end) {
    lines_passed r;
    for (; q < at; ++q)
        if (*q == '\n' || (*q == '\r' && (q + 1 >= end || q[1] != '\n'))) {
            ++r.count;
            r.last_start = q + 1;
        }
    return r;
}

#if defined(__x86_64__) || defined(__i386__)
// 0xFF at each of the 32 bytes at q that ends a line: an LF, or a CR with
// no LF after it (so q[32] is read).
__attribute__((target("avx2"))) inline __m256i line_ends_at(const char* q) {
    const __m256i nl = _mm256_set1_epi8('\n'), cr = _mm256_set1_epi8('\r');
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q));
    const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 1));
    return _mm256_or_si256(_mm256_cmpeq_epi8(v, nl), _mm256_andnot_si256(_mm256_cmpeq_epi8(w, nl), _mm256_cmpeq_epi8(v, cr)));
}

__attribute__((target("avx2,popcnt"))) lines_passed pass_avx2(const char* q, const char* at, const char* end) {
    lines_passed r;
    const char* const from = q;
    const __m256i zero = _mm256_setzero_si256();
    // Whole steps of 32 bytes are counted byte by byte in the lanes, with no
    // mask and no branch; a lane holds up to 255 steps before it is summed.
    while (at - q >= 64 && end - q >= 65) {
        const std::ptrdiff_t steps = std::min<std::ptrdiff_t>(254, (std::min(at, end - 1) - q) / 32) & ~std::ptrdiff_t{1};
        const char* const stop = q + 32 * steps;
        __m256i a = zero, b = zero;
        for (; q < stop; q += 64) {
            a = _mm256_sub_epi8(a, line_ends_at(q));
            b = _mm256_sub_epi8(b, line_ends_at(q + 32));
        }
        const __m256i sums = _mm256_add_epi64(_mm256_sad_epu8(a, zero), _mm256_sad_epu8(b, zero));
        const __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
        r.count += static_cast<std::uint32_t>(_mm_cvtsi128_si64(half) + _mm_extract_epi64(half, 1));
    }
    const char* const whole = q;
    // The last piece may be shorter: its bytes past at are read (the buffer
    // goes on) but not counted.
    for (; at > q && end - q >= 33; q += 32) {
        auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(line_ends_at(q)));
        if (at - q < 32) mask &= (std::uint32_t{1} << (at - q)) - 1;
        if (mask) {
            r.count += static_cast<std::uint32_t>(__builtin_popcount(mask));
            r.last_start = q + 32 - __builtin_clz(mask);
        }
    }
    if (q < at) {
        const lines_passed tail = pass_scalar(q, at, end);
        r.count += tail.count;
        if (tail.last_start) r.last_start = tail.last_start;
    }
    // The last line end within the whole steps, when none came after them:
    // looked for backwards, where lines are short.
    if (!r.last_start && r.count)
        for (const char* s = whole; s > from;) {
            s -= 32;
            if (const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(line_ends_at(s)))) {
                r.last_start = s + 32 - __builtin_clz(mask);
                break;
            }
        }
    return r;
}
#endif

pass_fn best_pass() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) return pass_avx2;
#endif
    return pass_scalar;
}

}  // namespace

std::vector<line_end_count> every_line_end_count() {
    std::vector<line_end_count> all = {pass_scalar};
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt")) all.push_back(pass_avx2);
#endif
    return all;
}

c_lexer::place c_lexer::count_from(place from, const char* at) const {
    static const pass_fn pass = best_pass();
    const lines_passed r = pass(from.at, at, end_);
    return {at, r.last_start ? r.last_start : from.line_start, from.line + r.count};
}

position c_lexer::where(const char* at) {
    if (at < begin_) at = begin_;
    if (at > end_) at = end_;
    place p;
    if (at >= now_.at) {
        now_ = count_from(now_, at);
        if (history_count_ == 0 || history_[(history_count_ - 1) % HISTORY].line != now_.line) {
            history_[history_count_ % HISTORY] = now_;
            ++history_count_;
        }
        p = now_;
    } else if (at >= now_.line_start) {
        p = now_;
    } else {
        // A little way back: from the nearest earlier place remembered.
        place from{begin_, begin_, 1};
        for (std::size_t k = 0; k < HISTORY && k < history_count_; ++k) {
            const place& h = history_[(history_count_ - 1 - k) % HISTORY];
            if (h.at <= at) {
                from = h;
                break;
            }
        }
        p = count_from(from, at);
    }
    return {p.line, static_cast<std::uint32_t>(at - p.line_start + 1)};
}

}  // namespace check
