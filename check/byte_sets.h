// Which of 32 bytes belong to a set, told by each byte's two halves: the
// set is given as a table of classes by low half and one by high half, and
// a byte is in it when the classes of its halves meet. Two shuffles and a
// few logic steps, where a compare a byte value would take one step each.
// A shuffle looks up within each 16-byte lane, so a table's 16 entries are
// given twice; a byte from 0x80 up looks up entries 8 to 15 of the high table.
#pragma once

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

namespace check {

// Not zero where a byte of v is in the set.
__attribute__((target("avx2"), always_inline)) inline __m256i in_byte_set(__m256i v, __m256i by_low, __m256i by_high) {
    const __m256i half = _mm256_set1_epi8(0x0F);
    const __m256i low = _mm256_shuffle_epi8(by_low, _mm256_and_si256(v, half));
    const __m256i high = _mm256_shuffle_epi8(by_high, _mm256_and_si256(_mm256_srli_epi16(v, 4), half));
    return _mm256_and_si256(low, high);
}

// One bit for each of the 32 bytes that is not in the set.
__attribute__((target("avx2"), always_inline)) inline unsigned outside_byte_set(__m256i v, __m256i by_low, __m256i by_high) {
    return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(in_byte_set(v, by_low, by_high), _mm256_setzero_si256())));
}

}  // namespace check
#endif
