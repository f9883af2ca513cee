// AVX2 kernel of the float to 16-bit conversion: eight samples per vector
// in single precision and 32-bit integers, two vectors per step, exact like
// the scalar kernel.
#include "core/clip/resampler_internal.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>

#define VX_S16_256 __attribute__((target("avx2")))

// The hash h(2n) + h(2n + 1) for eight indices goes in two stages: the
// first multiply (of any indices, or of a run, see audio_dither_odd_add)
// and the rest, which gives K = D - 2^23.
VX_S16_256 static inline void first_any(__m256i even, __m256i *x, __m256i *y)
{
    const __m256i m1 = _mm256_set1_epi32((int)AUDIO_DITHER_M1);
    const __m256i e = _mm256_xor_si256(even, _mm256_srli_epi32(even, 16));
    *x = _mm256_mullo_epi32(e, m1);
    *y = _mm256_mullo_epi32(_mm256_xor_si256(e, _mm256_set1_epi32(1)), m1);
}

VX_S16_256 static inline void first_run(__m256i even, __m256i hi, __m256i odd_add, __m256i *x,
                                        __m256i *y)
{
    *x = _mm256_mullo_epi32(_mm256_xor_si256(even, hi), _mm256_set1_epi32((int)AUDIO_DITHER_M1));
    *y = _mm256_add_epi32(*x, odd_add);
}

VX_S16_256 static inline __m256i dither_rest(__m256i x, __m256i y)
{
    const __m256i m2 = _mm256_set1_epi32((int)AUDIO_DITHER_M2);
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 15));
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 15));
    x = _mm256_mullo_epi32(x, m2);
    y = _mm256_mullo_epi32(y, m2);
    x = _mm256_xor_si256(x, _mm256_srli_epi32(x, 16));
    y = _mm256_xor_si256(y, _mm256_srli_epi32(y, 16));
    return _mm256_sub_epi32(_mm256_add_epi32(_mm256_srli_epi32(x, 8), _mm256_srli_epi32(y, 8)),
                            _mm256_set1_epi32(1 << 23));
}

// y = floor(a + K / 2^24) with a = s x 32768 and K = D - 2^23. With t the
// integer part of a (rounded toward zero) and f = a - t, which is exact
// because f keeps a subset of a's bits, y = t + floor((floor(f x 2^24) + K) /
// 2^24): f x 2^24 is an exact scaling below 2^24 in magnitude, its floor an
// exact integer, and the sum with K fits 32 bits, where the arithmetic shift
// is the floor division. (The fraction a - floor(a) would not do: for a just
// below zero it is 1 - |a|, which single precision may round up.)
VX_S16_256 static inline __m256i convert8(const float *in, __m256i k)
{
    const __m256 lo_clip = _mm256_set1_ps(-2.0f), hi_clip = _mm256_set1_ps(2.0f);
    const __m256 scale = _mm256_set1_ps(32768.0f), frac_scale = _mm256_set1_ps(16777216.0f);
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

VX_S16_256 static inline __m256i convert8_any(const float *in, __m256i even)
{
    __m256i x, y;
    first_any(even, &x, &y);
    return convert8(in, dither_rest(x, y));
}

// Two vectors narrowed with saturation (y lies within +-65539, so that is
// the clip) interleave by 128-bit lanes; the permutation restores sample
// order.
VX_S16_256 static inline void store16(int16_t *out, __m256i y0, __m256i y1)
{
    _mm256_storeu_si256((__m256i *)out, _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), 0xD8));
}

VX_S16_256 static void f32_to_s16_avx2(const float *in, int16_t *out, uint64_t first_index,
                                       size_t count)
{
    const __m256i lanes = _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14);
    const __m256i step = _mm256_set1_epi32(16);
    size_t i = 0;
    while (i + 16 <= count) {
        // 2n modulo 2^32 for the first eight indices.
        const uint32_t e0 = 2u * (uint32_t)(first_index + i);
        __m256i even = _mm256_add_epi32(_mm256_set1_epi32((int)e0), lanes);
        const size_t same = audio_dither_run(first_index + i);
        if (same < 16) {
            const __m256i y0 = convert8_any(in + i, even);
            store16(out + i, y0, convert8_any(in + i + 8, _mm256_add_epi32(even, step)));
            i += 16;
            continue;
        }
        const uint32_t hi = e0 >> 16;
        const __m256i hi_v = _mm256_set1_epi32((int)hi);
        const __m256i odd_add = _mm256_set1_epi32((int)audio_dither_odd_add(hi));
        const size_t end = i + std::min(same, count - i) / 16 * 16;
        for (; i < end; i += 16) {
            __m256i x, y;
            first_run(even, hi_v, odd_add, &x, &y);
            const __m256i y0 = convert8(in + i, dither_rest(x, y));
            even = _mm256_add_epi32(even, step);
            first_run(even, hi_v, odd_add, &x, &y);
            const __m256i y1 = convert8(in + i + 8, dither_rest(x, y));
            even = _mm256_add_epi32(even, step);
            store16(out + i, y0, y1);
        }
    }
    if (i + 8 <= count) {
        const uint32_t e0 = 2u * (uint32_t)(first_index + i);
        const __m256i y = convert8_any(in + i, _mm256_add_epi32(_mm256_set1_epi32((int)e0), lanes));
        _mm_storeu_si128((__m128i *)(out + i), _mm_packs_epi32(_mm256_castsi256_si128(y),
                                                               _mm256_extracti128_si256(y, 1)));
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
