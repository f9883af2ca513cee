// AVX-512 kernel of the float to 16-bit conversion: sixteen samples per
// vector, two vectors per step, exact like the scalar kernel.
#include "core/clip/resampler_internal.h"

#include <algorithm>

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12 reports the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsic wrappers as maybe uninitialized: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define VX_S16_512 __attribute__((target("avx512f,avx512bw")))

// The hash h(2n) + h(2n + 1) for sixteen indices goes in two stages: the
// first multiply (of any indices, or of a run, see audio_dither_odd_add)
// and the rest.
VX_S16_512 static inline void first_any(__m512i even, __m512i *x, __m512i *y)
{
    const __m512i m1 = _mm512_set1_epi32((int)AUDIO_DITHER_M1);
    const __m512i e = _mm512_xor_si512(even, _mm512_srli_epi32(even, 16));
    *x = _mm512_mullo_epi32(e, m1);
    *y = _mm512_mullo_epi32(_mm512_xor_si512(e, _mm512_set1_epi32(1)), m1);
}

VX_S16_512 static inline void first_run(__m512i even, __m512i hi, __m512i odd_add, __m512i *x,
                                        __m512i *y)
{
    *x = _mm512_mullo_epi32(_mm512_xor_si512(even, hi), _mm512_set1_epi32((int)AUDIO_DITHER_M1));
    *y = _mm512_add_epi32(*x, odd_add);
}

// K = D - 2^23 from the first products; (x ^ (x >> 16)) >> 8 is
// (x >> 8) ^ (x >> 24).
VX_S16_512 static inline __m512i dither_rest(__m512i x, __m512i y)
{
    const __m512i m2 = _mm512_set1_epi32((int)AUDIO_DITHER_M2);
    x = _mm512_xor_si512(x, _mm512_srli_epi32(x, 15));
    y = _mm512_xor_si512(y, _mm512_srli_epi32(y, 15));
    x = _mm512_mullo_epi32(x, m2);
    y = _mm512_mullo_epi32(y, m2);
    x = _mm512_xor_si512(_mm512_srli_epi32(x, 8), _mm512_srli_epi32(x, 24));
    y = _mm512_xor_si512(_mm512_srli_epi32(y, 8), _mm512_srli_epi32(y, 24));
    return _mm512_sub_epi32(_mm512_add_epi32(x, y), _mm512_set1_epi32(1 << 23));
}

// y = floor(a + K / 2^24) with a = s x 32768, split as
// floor(a + (K mod 2^24) / 2^24) + floor(K / 2^24). The first term is one
// fused multiply-add rounded down and a conversion rounded down: the sum is
// formed exactly and rounded down once, which keeps its floor, an integer of
// at most 17 bits and so a float. NaN becomes 0 through the masked maximum.
VX_S16_512 static inline __m512i convert16(const float *in, __m512i k)
{
    const __m512 lo_clip = _mm512_set1_ps(-2.0f), hi_clip = _mm512_set1_ps(2.0f);
    const __m512 scale = _mm512_set1_ps(32768.0f), frac_unit = _mm512_set1_ps(1.0f / 16777216.0f);
    const __m512i k_int = _mm512_srai_epi32(k, 24);
    const __m512 k_frac = _mm512_cvtepi32_ps(_mm512_and_si512(k, _mm512_set1_epi32((1 << 24) - 1)));
    __m512 s = _mm512_loadu_ps(in);
    s = _mm512_maskz_max_ps(_mm512_cmp_ps_mask(s, s, _CMP_ORD_Q), s, lo_clip);
    s = _mm512_min_ps(s, hi_clip);
    const __m512 t = _mm512_fmadd_round_ps(k_frac, frac_unit, _mm512_mul_ps(s, scale),
                                           _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
    return _mm512_add_epi32(_mm512_cvt_roundps_epi32(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC),
                            k_int);
}

VX_S16_512 static inline __m512i convert16_any(const float *in, __m512i even)
{
    __m512i x, y;
    first_any(even, &x, &y);
    return convert16(in, dither_rest(x, y));
}

// Two vectors narrowed with saturation (y lies within +-65539, so that is
// the clip) interleave by 128-bit lanes; the permutation puts the 64-bit
// groups back in sample order.
VX_S16_512 static inline void store32(int16_t *out, __m512i y0, __m512i y1)
{
    const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
    _mm512_storeu_si512(out, _mm512_permutexvar_epi64(order, _mm512_packs_epi32(y0, y1)));
}

VX_S16_512 static void f32_to_s16_avx512(const float *in, int16_t *out, uint64_t first_index,
                                         size_t count)
{
    const __m512i lanes =
        _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512i step = _mm512_set1_epi32(32);
    size_t i = 0;
    while (i + 32 <= count) {
        // 2n modulo 2^32 for the first sixteen indices.
        const uint32_t e0 = 2u * (uint32_t)(first_index + i);
        __m512i even = _mm512_add_epi32(_mm512_set1_epi32((int)e0), lanes);
        const size_t same = audio_dither_run(first_index + i);
        if (same < 32) {
            const __m512i y0 = convert16_any(in + i, even);
            const __m512i y1 = convert16_any(in + i + 16, _mm512_add_epi32(even, step));
            store32(out + i, y0, y1);
            i += 32;
            continue;
        }
        const uint32_t hi = e0 >> 16;
        const __m512i hi_v = _mm512_set1_epi32((int)hi);
        const __m512i odd_add = _mm512_set1_epi32((int)audio_dither_odd_add(hi));
        const size_t end = i + std::min(same, count - i) / 32 * 32;
        for (; i + 64 <= end; i += 64) {
            __m512i x, y;
            const __m512i e1 = _mm512_add_epi32(even, step);
            const __m512i e2 = _mm512_add_epi32(e1, step);
            const __m512i e3 = _mm512_add_epi32(e2, step);
            first_run(even, hi_v, odd_add, &x, &y);
            const __m512i y0 = convert16(in + i, dither_rest(x, y));
            first_run(e1, hi_v, odd_add, &x, &y);
            const __m512i y1 = convert16(in + i + 16, dither_rest(x, y));
            first_run(e2, hi_v, odd_add, &x, &y);
            const __m512i y2 = convert16(in + i + 32, dither_rest(x, y));
            first_run(e3, hi_v, odd_add, &x, &y);
            const __m512i y3 = convert16(in + i + 48, dither_rest(x, y));
            even = _mm512_add_epi32(e3, step);
            store32(out + i, y0, y1);
            store32(out + i + 32, y2, y3);
        }
        for (; i < end; i += 32) {
            __m512i x, y;
            first_run(even, hi_v, odd_add, &x, &y);
            const __m512i y0 = convert16(in + i, dither_rest(x, y));
            even = _mm512_add_epi32(even, step);
            first_run(even, hi_v, odd_add, &x, &y);
            const __m512i y1 = convert16(in + i + 16, dither_rest(x, y));
            even = _mm512_add_epi32(even, step);
            store32(out + i, y0, y1);
        }
    }
    if (i + 16 <= count) {
        const uint32_t e0 = 2u * (uint32_t)(first_index + i);
        const __m512i y =
            convert16_any(in + i, _mm512_add_epi32(_mm512_set1_epi32((int)e0), lanes));
        _mm256_storeu_si256((__m256i *)(out + i), _mm512_cvtsepi32_epi16(y));
        i += 16;
    }
    if (i < count)
        audio_f32_to_s16_c(in + i, out + i, first_index + i, count - i);
}

AudioS16Fn audio_s16_get_avx512()
{
    return f32_to_s16_avx512;
}
#else
AudioS16Fn audio_s16_get_avx512()
{
    return nullptr;
}
#endif
