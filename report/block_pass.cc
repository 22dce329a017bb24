#include "report/block_pass.h"

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VORDAX_X86 1
#endif

namespace report {

pattern_bytes::pattern_bytes(std::string_view pattern)
    : length(pattern.size()), first(pattern[0]), before_last(pattern[pattern.size() - 2]), last(pattern.back()) {}

namespace {

// One position, checked byte by byte; the tail of every implementation.
inline bool stops_at(const char* b, std::size_t i, std::size_t size, const pattern_bytes& p) {
    if (b[i] == '\r') return i + 1 == size || b[i + 1] != '\n';
    if (b[i] != p.first) return false;
    if (i + p.length > size) return true;  // may run on into the next block
    return b[i + p.length - 2] == p.before_last && b[i + p.length - 1] == p.last;
}

// From i on, byte by byte, continuing a stretch.
stretch finish_scalar(const char* b, std::size_t i, std::size_t size, const pattern_bytes& p, stretch s) {
    for (; i < size; ++i) {
        if (stops_at(b, i, size, p)) {
            s.stop = i;
            return s;
        }
        if (b[i] == '\n') {
            ++s.lines;
            s.line_start = i + 1;
        }
    }
    s.stop = size;
    return s;
}

bool always() { return true; }

stretch skip_scalar(const char* b, std::size_t from, std::size_t size, const pattern_bytes& p) {
    return finish_scalar(b, from, size, p, stretch{size, 0, from});
}

#ifdef VORDAX_X86

// The last set bit's index; mask is not 0.
inline unsigned last_bit(std::uint32_t mask) { return 31u - static_cast<unsigned>(__builtin_clz(mask)); }

// Ends a vector stretch at chunk base i whose stop mask is stops (not 0).
inline stretch stop_in_chunk(std::size_t i, std::uint32_t stops, std::uint32_t lfs, stretch s, std::size_t last_base,
                             std::uint32_t last_mask) {
    const unsigned at = static_cast<unsigned>(__builtin_ctz(stops));
    const std::uint32_t before = lfs & ((1u << at) - 1u);
    s.lines += static_cast<std::size_t>(__builtin_popcount(before));
    if (before != 0)
        s.line_start = i + last_bit(before) + 1;
    else if (last_mask != 0)
        s.line_start = last_base + last_bit(last_mask) + 1;
    s.stop = i + at;
    return s;
}

bool has_sse2() { return __builtin_cpu_supports("sse2"); }

__attribute__((target("sse2"))) stretch skip_sse2(const char* b, std::size_t from, std::size_t size,
                                                  const pattern_bytes& p) {
    stretch s{size, 0, from};
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i first = _mm_set1_epi8(p.first), before_last = _mm_set1_epi8(p.before_last),
                  last = _mm_set1_epi8(p.last);
    std::size_t last_base = 0;
    std::uint32_t last_mask = 0;
    std::size_t i = from;
    // Every load stays inside the block: the widest reaches i + length - 1 + 15.
    for (; i + 15 + p.length <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
        const __m128i at_bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + p.length - 2));
        const __m128i at_l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + p.length - 1));
        const __m128i lone_cr = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr));
        const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v, first), _mm_cmpeq_epi8(at_bl, before_last)),
                                          _mm_cmpeq_epi8(at_l, last));
        const std::uint32_t stops = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(hit, lone_cr)));
        const std::uint32_t lfs = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        if (stops != 0) return stop_in_chunk(i, stops, lfs, s, last_base, last_mask);
        if (lfs != 0) {
            s.lines += static_cast<std::size_t>(__builtin_popcount(lfs));
            last_base = i;
            last_mask = lfs;
        }
    }
    if (last_mask != 0) s.line_start = last_base + last_bit(last_mask) + 1;
    return finish_scalar(b, i, size, p, s);
}

bool has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

__attribute__((target("avx2,popcnt"))) stretch skip_avx2(const char* b, std::size_t from, std::size_t size,
                                                        const pattern_bytes& p) {
    stretch s{size, 0, from};
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    const __m256i first = _mm256_set1_epi8(p.first), before_last = _mm256_set1_epi8(p.before_last),
                  last = _mm256_set1_epi8(p.last);
    std::size_t last_base = 0;
    std::uint32_t last_mask = 0;
    std::size_t i = from;
    for (; i + 31 + p.length <= size; i += 32) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 1));
        const __m256i at_bl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + p.length - 2));
        const __m256i at_l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + p.length - 1));
        const __m256i lone_cr = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(v, cr));
        const __m256i hit = _mm256_and_si256(
            _mm256_and_si256(_mm256_cmpeq_epi8(v, first), _mm256_cmpeq_epi8(at_bl, before_last)),
            _mm256_cmpeq_epi8(at_l, last));
        const std::uint32_t stops = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(hit, lone_cr)));
        const std::uint32_t lfs = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)));
        if (stops != 0) return stop_in_chunk(i, stops, lfs, s, last_base, last_mask);
        if (lfs != 0) {
            s.lines += static_cast<std::size_t>(__builtin_popcount(lfs));
            last_base = i;
            last_mask = lfs;
        }
    }
    if (last_mask != 0) s.line_start = last_base + last_bit(last_mask) + 1;
    return finish_scalar(b, i, size, p, s);
}

#endif

constexpr block_pass PASSES[] = {
    {"scalar", always, skip_scalar},
#ifdef VORDAX_X86
    {"sse2", has_sse2, skip_sse2},
    {"avx2", has_avx2, skip_avx2},
#endif
};

}  // namespace

std::span<const block_pass> every_block_pass() { return PASSES; }

const block_pass& best_block_pass() {
    static const block_pass& best = [] () -> const block_pass& {
        const block_pass* chosen = &PASSES[0];
        for (const block_pass& p : PASSES)
            if (p.available()) chosen = &p;
        return *chosen;
    }();
    return best;
}

}  // namespace report
