// AVX2 kernel of the float to 16-bit conversion: eight samples per step in
// single precision and 32-bit integers, exact like the scalar kernel.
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

// y = floor(a + K / 2^24) with a = s x 32768 and K = D - 2^23, split as
// floor(a) + floor(K / 2^24) + carry, where carry is 1 when the fractions of
// a and of K / 2^24 add up to 1 or more. Every float step is exact: a is a
// power-of-two scaling, a - floor(a) is exact, and the threshold is an
// integer below 2^25.
__attribute__((target("avx2"))) static void f32_to_s16_avx2(const float *in, int16_t *out,
                                                            uint64_t first_index, size_t count)
{
    const __m256i even = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256i half_lsb = _mm256_set1_epi32(1 << 23);
    const __m256i one_lsb = _mm256_set1_epi32(1 << 24);
    const __m256i frac_mask = _mm256_set1_epi32((1 << 24) - 1);
    const __m256 lo_clip = _mm256_set1_ps(-2.0f), hi_clip = _mm256_set1_ps(2.0f);
    const __m256 scale = _mm256_set1_ps(32768.0f), frac_scale = _mm256_set1_ps(16777216.0f);
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        // 2n modulo 2^32 for the eight indices.
        const uint32_t n = (uint32_t)(first_index + i);
        const __m256i x0 = _mm256_add_epi32(_mm256_set1_epi32((int)(2u * n)), even);
        const __m256i k = _mm256_sub_epi32(dither8(x0), half_lsb);
        const __m256i k_int = _mm256_srai_epi32(k, 24);
        const __m256 k_need =
            _mm256_cvtepi32_ps(_mm256_sub_epi32(one_lsb, _mm256_and_si256(k, frac_mask)));

        __m256 s = _mm256_loadu_ps(in + i);
        s = _mm256_and_ps(s, _mm256_cmp_ps(s, s, _CMP_ORD_Q));  // NaN -> 0
        s = _mm256_min_ps(_mm256_max_ps(s, lo_clip), hi_clip);
        const __m256 a = _mm256_mul_ps(s, scale);
        const __m256 a_int = _mm256_floor_ps(a);
        const __m256 a_frac = _mm256_mul_ps(_mm256_sub_ps(a, a_int), frac_scale);
        const __m256i carry = _mm256_castps_si256(_mm256_cmp_ps(a_frac, k_need, _CMP_GE_OQ));
        const __m256i y =
            _mm256_sub_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(a_int), k_int), carry);
        // Saturating narrowing: y lies within +-65539, so this is the clip.
        _mm_storeu_si128((__m128i *)(out + i), _mm_packs_epi32(_mm256_castsi256_si128(y),
                                                               _mm256_extracti128_si256(y, 1)));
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
