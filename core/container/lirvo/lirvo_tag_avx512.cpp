// AVX-512 kernel of the byte-wise head search. A position holds a tag when
// its byte and the three after it are capital letters, that is when the
// largest of the four (b - 'A') taken as unsigned is at most 25. Each block
// is loaded once: the block moved on by one, two and three bytes comes from
// byte shifts of it and the next block's first lane (an unaligned load at
// p + 1 would span two cache lines, and the scan buffer has mostly left the
// first-level cache by the time it is searched).
#include "core/container/lirvo/lirvo_tag_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12 reports the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsic wrappers as maybe uninitialized: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define VX_TAG_TARGET __attribute__((target("avx512f,avx512bw")))

// The tag mask of the block u (bytes minus 'A'), with v the bytes minus 'A'
// that follow it (only its first lane is used).
VX_TAG_TARGET static inline u64 tags64(__m512i u, __m512i v, __m512i z)
{
    // Lanes 1-3 of u and lane 0 of v: each 16-byte lane of u side by side
    // with the lane that follows it, for the in-lane byte shifts.
    const __m512i w = _mm512_alignr_epi64(v, u, 2);
    const __m512i m01 = _mm512_max_epu8(u, _mm512_alignr_epi8(w, u, 1));
    const __m512i m23 = _mm512_max_epu8(_mm512_alignr_epi8(w, u, 2), _mm512_alignr_epi8(w, u, 3));
    return _mm512_cmple_epu8_mask(_mm512_max_epu8(m01, m23), z);
}

VX_TAG_TARGET static u64 find_avx512(const u8 *p, u64 n_blocks, u64 *mask_out)
{
    const __m512i a = _mm512_set1_epi8('A'), z = _mm512_set1_epi8(25);
    *mask_out = 0;
    if (n_blocks == 0)
        return 0;
    __m512i u = _mm512_sub_epi8(_mm512_loadu_si512(p), a);
    u64 i = 0;
    for (; i + 1 < n_blocks; i++) {
        const __m512i v = _mm512_sub_epi8(_mm512_loadu_si512(p + 64 * (i + 1)), a);
        if (const u64 t = tags64(u, v, z)) {
            *mask_out = t;
            return i;
        }
        u = v;
    }
    // The last block: only the 16 bytes after it may be read.
    const __m512i v = _mm512_sub_epi8(_mm512_zextsi128_si512(_mm_loadu_si128((const __m128i *)(p + 64 * (i + 1)))), a);
    *mask_out = tags64(u, v, z);
    return *mask_out ? i : n_blocks;
}

LirvoTagFindFn lirvo_tag_get_avx512() { return find_avx512; }
#else
LirvoTagFindFn lirvo_tag_get_avx512() { return nullptr; }
#endif
