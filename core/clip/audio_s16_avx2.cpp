// AVX2 kernel of the float to 16-bit conversion: eight samples per step in
// single precision and 32-bit integers, two vectors per step, exact like the
// scalar kernel.
#include "core/clip/resampler_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

// h(2n) + h(2n + 1) for eight indices, given 2n. The first step agrees for
// both: 2n + 1 shifted right by 16 equals 2n shifted, so the odd value is the
// even one with bit 0 flipped.
__attribute__((target("avx2"))) static inline __m256i dither8(__m256i even)
{
    const __m256i m1 = _mm256_set1_epi32((int)0x7FEB352Du),
                  m2 = _mm256_set1_epi32((int)0x846CA68Bu);
    __m256i x = _mm256_xor_si256(even, _mm256_srli_epi32(even, 16));
    __m256i y = _mm256_xor_si256(x, _mm256_set1_epi32(1));
    x = _mm256_mullo_epi32(x, m1);
    y = _mm256_mullo_epi32(y, m1);
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 15));
    x = _mm256_mullo_epi32(x, m2);
    y = _mm256_mullo_epi32(y, m2);
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 16));
    return _mm256_add_epi32(_mm256_srli_epi32(x, 8), _mm256_srli_epi32(y, 8));
}

// y = floor(a + K / 2^24) with a = s x 32768 and K = D - 2^23. With t the
// integer part of a (rounded toward zero) and f = a - t, which is exact
// because f keeps a subset of a's bits, y = t + floor((floor(f x 2^24) + K) /
// 2^24): f x 2^24 is an exact scaling below 2^24 in magnitude, its floor an
// exact integer, and the sum with K fits 32 bits, where the arithmetic shift
// is the floor division. (The fraction a - floor(a) would not do: for a just
// below zero it is 1 - |a|, which single precision may round up.)
__attribute__((target("avx2"))) static inline __m256i convert8(const float *in, __m256i even)
{
    const __m256 lo_clip = _mm256_set1_ps(-2.0f), hi_clip = _mm256_set1_ps(2.0f);
    const __m256 scale = _mm256_set1_ps(32768.0f), frac_scale = _mm256_set1_ps(16777216.0f);
    const __m256i k = _mm256_sub_epi32(dither8(even), _mm256_set1_epi32(1 << 23));
    __m256 s = _mm256_loadu_ps(in);
    s = _mm256_and_ps(s, _mm256_cmp_ps(s, s, _CMP_ORD_Q));  // NaN -> 0
    s = _mm256_min_ps(_mm256_max_ps(s, lo_clip), hi_clip);
    const __m256 a = _mm256_mul_ps(s, scale);
    const __m256 t = _mm256_round_ps(a, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 f = _mm256_round_ps(_mm256_mul_ps(_mm256_sub_ps(a, t), frac_scale),
                                     _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    const __m256i sum = _mm256_add_epi32(_mm256_cvtps_epi32(f), k);
    return _mm256_add_epi32(_mm256_cvtps_epi32(t), _mm256_srai_epi32(sum, 24));
}

__attribute__((target("avx2"))) static void f32_to_s16_avx2(const float *in, int16_t *out,
                                                            uint64_t first_index, size_t count)
{
    // 2n modulo 2^32 for the eight indices of the first vector.
    __m256i even = _mm256_add_epi32(_mm256_set1_epi32((int)(2u * (uint32_t)first_index)),
                                    _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14));
    const __m256i step = _mm256_set1_epi32(16);
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const __m256i y0 = convert8(in + i, even);
        even = _mm256_add_epi32(even, step);
        const __m256i y1 = convert8(in + i + 8, even);
        even = _mm256_add_epi32(even, step);
        // Saturating narrowing: y lies within +-65539, so this is the clip.
        // It interleaves the two vectors by 128-bit lanes; the permutation
        // restores sample order.
        _mm256_storeu_si256((__m256i *)(out + i),
                            _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), 0xD8));
    }
    if (i + 8 <= count) {
        const __m256i y = convert8(in + i, even);
        _mm_storeu_si128((__m128i *)(out + i),
                         _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1)));
        i += 8;
    }
    if (i < count)
        audio_f32_to_s16_c(in + i, out + i, first_index + i, count - i);
}

AudioS16Fn audio_s16_get_avx2()
{
    return f32_to_s16_avx2;
}
#else
AudioS16Fn audio_s16_get_avx2()
{
    return nullptr;
}
#endif
