/*
 * Passes over source bytes that cannot begin the pattern, counting LFs on the way, with one scalar
 * and, on x86, two vector implementations held in a table. The vector versions turn each chunk
 * into bit masks of stops and LFs, leave the loop at the first chunk with a stop, and search back
 * for the line start only once. Positions too near the block's end for full loads go to
 * finish_scalar, which carries on from the counts so far. An entry's skip may run only where its
 * available() is true; best_block_pass makes that choice once.
 */
#include "report/block_pass.h"

#include <cstdint>
#include <cstring>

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
    // A CR in the block's last byte stops too, because the LF that might follow it would lie in
    // the next block.
    if (b[i] == '\r') return i + 1 == size || b[i + 1] != '\n';
    if (b[i] != p.first) return false;
    // With size 100 and length 5, position 95 still gets the full check, while 96 stops on its
    // first byte alone.
    if (i + p.length > size) return true;  // may run on into the next block
    // The bytes between are not compared, so a stop is only a candidate that the caller has to
    // verify.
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

// The start of the line that holds position stop: just after the LF
// before it, or from when there is none since from.
inline std::size_t line_start_before(const char* b, std::size_t from, std::size_t stop) {
    // Searches backwards, so only the last line is looked at. When stop equals from the range is
    // empty and from is returned.
    const void* lf = ::memrchr(b + from, '\n', stop - from);
    return lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - b) + 1 : from;
}

// Ends a vector stretch at chunk base i whose stop mask is stops (not 0);
// s.lines counts the LFs of the chunks before.
inline stretch stop_in_chunk(const char* b, std::size_t from, std::size_t i, std::uint64_t stops, std::uint64_t lfs,
                             stretch s) {
    // The lowest set bit is the earliest position; the count is undefined for 0, hence the nonzero
    // precondition.
    const unsigned at = static_cast<unsigned>(__builtin_ctzll(stops));
    // Only LFs before the stop count: with at = 5 the mask is 0b11111, which keeps positions 0 to
    // 4.
    s.lines += static_cast<std::size_t>(__builtin_popcountll(lfs & ((std::uint64_t{1} << at) - 1u)));
    s.stop = i + at;
    s.line_start = line_start_before(b, from, s.stop);
    return s;
}

bool has_sse2() { return __builtin_cpu_supports("sse2"); }

__attribute__((target("sse2"))) stretch skip_sse2(const char* b, std::size_t from, std::size_t size,
                                                  const pattern_bytes& p) {
    stretch s{size, 0, from};
    const __m128i cr = _mm_set1_epi8('\r'), lf = _mm_set1_epi8('\n');
    const __m128i first = _mm_set1_epi8(p.first), before_last = _mm_set1_epi8(p.before_last),
                  last = _mm_set1_epi8(p.last);
    std::size_t i = from;
    // Every load stays inside the block: the widest reaches i + length - 1 + 15.
    for (; i + 15 + p.length <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + 1));
        const __m128i at_bl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + p.length - 2));
        const __m128i at_l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i + p.length - 1));
        // andnot inverts its first operand, so this marks a CR whose next byte is not an LF.
        const __m128i lone_cr = _mm_andnot_si128(_mm_cmpeq_epi8(next, lf), _mm_cmpeq_epi8(v, cr));
        const __m128i hit = _mm_and_si128(_mm_and_si128(_mm_cmpeq_epi8(v, first), _mm_cmpeq_epi8(at_bl, before_last)),
                                          _mm_cmpeq_epi8(at_l, last));
        const auto stops = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_or_si128(hit, lone_cr)));
        const auto lfs = static_cast<std::uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        if (stops != 0) return stop_in_chunk(b, from, i, stops, lfs, s);
        s.lines += static_cast<std::size_t>(__builtin_popcount(lfs));
    }
    // Must be set before the tail runs: finish_scalar moves line_start only when it meets another
    // LF itself.
    s.line_start = line_start_before(b, from, i);
    return finish_scalar(b, i, size, p, s);
}

// Both features are tested because the code below is compiled for both.
bool has_avx2() { return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt"); }

// The stops and LFs of the 32 positions from b + i.
struct chunk_masks {
    // Bit k stands for position i + k.
    std::uint32_t stops, lfs;
};

__attribute__((target("avx2,popcnt"))) inline chunk_masks avx2_chunk(const char* b, std::size_t i, std::size_t length,
                                                                     __m256i first, __m256i before_last, __m256i last) {
    const __m256i cr = _mm256_set1_epi8('\r'), lf = _mm256_set1_epi8('\n');
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + 1));
    const __m256i at_bl = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + length - 2));
    const __m256i at_l = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i + length - 1));
    const __m256i lone_cr = _mm256_andnot_si256(_mm256_cmpeq_epi8(next, lf), _mm256_cmpeq_epi8(v, cr));
    const __m256i hit = _mm256_and_si256(
        _mm256_and_si256(_mm256_cmpeq_epi8(v, first), _mm256_cmpeq_epi8(at_bl, before_last)),
        _mm256_cmpeq_epi8(at_l, last));
    return {static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(hit, lone_cr))),
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(v, lf)))};
}

__attribute__((target("avx2,popcnt"))) stretch skip_avx2(const char* b, std::size_t from, std::size_t size,
                                                        const pattern_bytes& p) {
    stretch s{size, 0, from};
    const __m256i first = _mm256_set1_epi8(p.first), before_last = _mm256_set1_epi8(p.before_last),
                  last = _mm256_set1_epi8(p.last);
    std::size_t i = from;
    // 64 positions a round, one branch for both halves.
    for (; i + 63 + p.length <= size; i += 64) {
        const chunk_masks lo = avx2_chunk(b, i, p.length, first, before_last, last);
        const chunk_masks hi = avx2_chunk(b, i + 32, p.length, first, before_last, last);
        // The high half is widened before the shift, as shifting 32 bits by 32 is undefined. Bit 3
        // of hi becomes bit 35, position i + 35.
        const std::uint64_t lfs = lo.lfs | static_cast<std::uint64_t>(hi.lfs) << 32;
        if ((lo.stops | hi.stops) != 0)
            return stop_in_chunk(b, from, i, lo.stops | static_cast<std::uint64_t>(hi.stops) << 32, lfs, s);
        s.lines += static_cast<std::size_t>(__builtin_popcountll(lfs));
    }
    // Runs at most once, since the loop above leaves fewer than 64 positions that can be loaded in
    // full.
    for (; i + 31 + p.length <= size; i += 32) {
        const chunk_masks m = avx2_chunk(b, i, p.length, first, before_last, last);
        if (m.stops != 0) return stop_in_chunk(b, from, i, m.stops, m.lfs, s);
        s.lines += static_cast<std::size_t>(__builtin_popcount(m.lfs));
    }
    s.line_start = line_start_before(b, from, i);
    return finish_scalar(b, i, size, p, s);
}

#endif

// Order matters: best_block_pass takes the last available entry, so a faster implementation
// belongs after the slower ones.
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
    // The initializer runs once, even with several threads calling, and the reference stays valid
    // because PASSES has static storage.
    static const block_pass& best = [] () -> const block_pass& {
        const block_pass* chosen = &PASSES[0];
        for (const block_pass& p : PASSES)
            if (p.available()) chosen = &p;
        return *chosen;
    }();
    return best;
}

}  // namespace report
