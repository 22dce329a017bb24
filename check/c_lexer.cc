#include "check/c_lexer.h"

#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

namespace check {
namespace {

// Identifier bytes; bytes from 0x80 up are taken as parts of identifiers, as
// compilers take UTF-8 names.
struct byte_classes {
    bool ident[256] = {};
    bool blank[256] = {};
    constexpr byte_classes() {
        for (int c = 0; c < 256; ++c)
            ident[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                       c == '$' || c >= 0x80;
        // NUL and Ctrl-Z count as blanks, as a DOS compiler skips them.
        for (int c : {0x20, 0x09, 0x0D, 0x0C, 0x0B, 0x00, 0x1A}) blank[c] = true;
    }
};
constexpr byte_classes CLASSES;

inline bool is_ident(char c) { return CLASSES.ident[static_cast<unsigned char>(c)]; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

c_lexer::c_lexer(std::string_view input)
    : begin_(input.data()), p_(input.data()), end_(input.data() + input.size()), counted_to_(input.data()) {}

bool c_lexer::splice_at(const char* q, const char*& after) const {
    if (q >= end_ || *q != '\\') return false;
    const char* n = q + 1;
    if (n < end_ && *n == '\r') ++n;
    if (n < end_ && *n == '\n') {
        after = n + 1;
        return true;
    }
    return false;
}

const char* c_lexer::skip_splices(const char* q) const {
    const char* after;
    while (splice_at(q, after)) q = after;
    return q;
}

void c_lexer::skip_block_comment() {
    while (p_ < end_) {
        const void* star = std::memchr(p_, '*', static_cast<std::size_t>(end_ - p_));
        if (!star) break;
        const char* q = skip_splices(static_cast<const char*>(star) + 1);
        if (q < end_ && *q == '/') {
            p_ = q + 1;
            return;
        }
        p_ = static_cast<const char*>(star) + 1;
    }
    p_ = end_;  // an unclosed comment runs to the end
}

void c_lexer::skip_line_comment() {
    while (p_ < end_) {
        const void* nl = std::memchr(p_, '\n', static_cast<std::size_t>(end_ - p_));
        if (!nl) break;
        const char* n = static_cast<const char*>(nl);
        const char* b = n - 1;
        if (b >= p_ && *b == '\r') --b;
        if (b >= p_ && *b == '\\') {  // a spliced line end: the comment goes on
            p_ = n + 1;
            continue;
        }
        p_ = n;  // the line end itself is not part of the comment
        return;
    }
    p_ = end_;
}

void c_lexer::skip_blank() {
    while (p_ < end_) {
        const char c = *p_;
        if (CLASSES.blank[static_cast<unsigned char>(c)]) {
            ++p_;
        } else if (c == '\n') {
            if (line_mode_) return;
            at_line_start_ = true;
            ++p_;
        } else if (c == '\\') {
            const char* after;
            if (!splice_at(p_, after)) return;
            p_ = after;
        } else if (c == '/') {
            const char* q = skip_splices(p_ + 1);
            if (q >= end_) return;
            if (*q == '*') {
                p_ = q + 1;
                skip_block_comment();
            } else if (*q == '/') {
                p_ = q + 1;
                skip_line_comment();
            } else {
                return;
            }
        } else {
            return;
        }
    }
}

void c_lexer::read_literal(char quote) {
    ++p_;
    while (p_ < end_) {
        const char c = *p_;
        if (c == quote) {
            ++p_;
            return;
        }
        if (c == '\n') return;  // unterminated: it ends with its line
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
            if (p_ < end_ && *p_ != '\n') ++p_;
            continue;
        }
        ++p_;
    }
}

token c_lexer::finish(token t, const char* start, tok kind) {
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
    if (*p_ == '\n') {  // line mode only: skip_blank stops here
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

    if (is_digit(c) || (c == '.' && p_ + 1 < end_ && is_digit(*skip_splices(p_ + 1)))) {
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
        return finish(t, start, tok::number);
    }
    if (is_ident(c)) {
        for (;;) {
            while (p_ < end_ && is_ident(*p_)) ++p_;
            const char* q = skip_splices(p_);
            if (q == p_ || q >= end_ || !is_ident(*q)) break;
            spliced_ = true;
            p_ = q;
        }
        return finish(t, start, tok::ident);
    }
    if (c == '"' || c == '\'') {
        read_literal(c);
        return finish(t, start, c == '"' ? tok::string : tok::character);
    }
    ++p_;
    if (p_ < end_) {
        const char d = *p_;
        const bool pair = (d == c && (c == '<' || c == '>' || c == '&' || c == '|' || c == '=' || c == '#')) ||
                          (d == '=' && (c == '<' || c == '>' || c == '!'));
        if (pair) ++p_;
    }
    return finish(t, start, tok::punct);
}

namespace {

// The line ends in [q, at), counted by the widest instructions the processor has.
std::uint32_t count_scalar(const char* q, const char* at) {
    std::uint32_t n = 0;
    for (; q < at; ++q) n += *q == '\n';
    return n;
}

#if defined(__x86_64__) || defined(__i386__)
// Each byte lane counts up to 255 line ends, then the lanes are summed.
__attribute__((target("sse2"))) std::uint32_t count_sse2(const char* q, const char* at) {
    std::uint32_t n = 0;
    const __m128i nl = _mm_set1_epi8('\n');
    while (at - q >= 16) {
        __m128i lanes = _mm_setzero_si128();
        for (int k = 0; k < 255 && at - q >= 16; ++k, q += 16)
            lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q)), nl));
        const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
        n += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
    return n + count_scalar(q, at);
}

__attribute__((target("avx2"))) std::uint32_t count_avx2(const char* q, const char* at) {
    std::uint32_t n = 0;
    const __m256i nl = _mm256_set1_epi8('\n');
    while (at - q >= 32) {
        __m256i lanes = _mm256_setzero_si256();
        for (int k = 0; k < 255 && at - q >= 32; ++k, q += 32)
            lanes = _mm256_sub_epi8(lanes,
                                    _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q)), nl));
        const __m256i wide = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
        const __m128i sums = _mm_add_epi64(_mm256_castsi256_si128(wide), _mm256_extracti128_si256(wide, 1));
        n += static_cast<std::uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
    return n + count_sse2(q, at);
}
#endif

using count_fn = line_end_count;

count_fn best_count() {
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("avx2")) return count_avx2;
    if (__builtin_cpu_supports("sse2")) return count_sse2;
#endif
    return count_scalar;
}

}  // namespace

std::vector<line_end_count> every_line_end_count() {
    std::vector<line_end_count> all = {count_scalar};
#if defined(__x86_64__) || defined(__i386__)
    if (__builtin_cpu_supports("sse2")) all.push_back(count_sse2);
    if (__builtin_cpu_supports("avx2")) all.push_back(count_avx2);
#endif
    return all;
}

position c_lexer::where(const char* at) {
    static const count_fn count_lines = best_count();
    if (at < begin_) at = begin_;
    if (at > end_) at = end_;
    if (at >= counted_to_) {
        counted_line_ += count_lines(counted_to_, at);
    } else {
        for (const char* q = at; q < counted_to_; ++q)
            if (*q == '\n') --counted_line_;
    }
    counted_to_ = at;
    const char* line_start = at;
    while (line_start > begin_ && line_start[-1] != '\n') --line_start;
    return {counted_line_, static_cast<std::uint32_t>(at - line_start + 1)};
}

}  // namespace check
