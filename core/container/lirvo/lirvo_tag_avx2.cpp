// AVX2 kernel of the byte-wise head search: the letter mask of 64 bytes from
// two 32-byte compares, each block's tag positions from its own mask and the
// first bytes of the next, as lirvo_tag_mask64 forms them.
#include "core/container/lirvo/lirvo_tag_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define VX_TAG_TARGET __attribute__((target("avx2")))

// Bit j set when byte j of the 64 at p is a capital letter: (b - 'A') as
// unsigned is at most 25.
VX_TAG_TARGET static inline u64 letters64(const u8 *p, __m256i a, __m256i z)
{
    const __m256i u0 = _mm256_sub_epi8(_mm256_loadu_si256((const __m256i *)p), a);
    const __m256i u1 = _mm256_sub_epi8(_mm256_loadu_si256((const __m256i *)(p + 32)), a);
    const u64 m0 = (u32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(u0, z), z));
    const u64 m1 = (u32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_max_epu8(u1, z), z));
    return m0 | m1 << 32;
}

// The same for the 16 bytes at p (the bytes past the last block).
VX_TAG_TARGET static inline u64 letters16(const u8 *p, __m256i a, __m256i z)
{
    const __m128i u = _mm_sub_epi8(_mm_loadu_si128((const __m128i *)p), _mm256_castsi256_si128(a));
    const __m128i zz = _mm256_castsi256_si128(z);
    return (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(u, zz), zz));
}

VX_TAG_TARGET static u64 find_avx2(const u8 *p, u64 n_blocks, u64 *mask_out)
{
    const __m256i a = _mm256_set1_epi8('A'), z = _mm256_set1_epi8(25);
    *mask_out = 0;
    if (n_blocks == 0)
        return 0;
    u64 lo = letters64(p, a, z);
    for (u64 i = 0; i < n_blocks; i++) {
        const u8 *next = p + 64 * (i + 1);
        const u64 hi = i + 1 < n_blocks ? letters64(next, a, z) : letters16(next, a, z);
        const u64 t = lo & (lo >> 1 | hi << 63) & (lo >> 2 | hi << 62) & (lo >> 3 | hi << 61);
        if (t) {
            *mask_out = t;
            return i;
        }
        lo = hi;
    }
    return n_blocks;
}

LirvoTagFindFn lirvo_tag_get_avx2() { return find_avx2; }
#else
LirvoTagFindFn lirvo_tag_get_avx2() { return nullptr; }
#endif
