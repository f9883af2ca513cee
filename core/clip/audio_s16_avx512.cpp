// AVX-512 kernel of the float to 16-bit conversion: sixteen samples per
// vector, exact like the scalar kernel.
#include "core/clip/resampler_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

// GCC 12 reports the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsic wrappers as maybe uninitialized: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define VX_S16_TARGET __attribute__((target("avx512f,avx512bw")))

struct AudioS16Avx512 {
    typedef __m512i I;
    static constexpr size_t N = 16;

    VX_S16_TARGET static I set1(int v) { return _mm512_set1_epi32(v); }
    VX_S16_TARGET static I add32(I a, I b) { return _mm512_add_epi32(a, b); }
    VX_S16_TARGET static I sub32(I a, I b) { return _mm512_sub_epi32(a, b); }
    VX_S16_TARGET static I xor_(I a, I b) { return _mm512_xor_si512(a, b); }
    VX_S16_TARGET static I srli32(I a, int n) { return _mm512_srli_epi32(a, n); }
    VX_S16_TARGET static I mullo32(I a, I b) { return _mm512_mullo_epi32(a, b); }
    VX_S16_TARGET static I lanes()
    {
        return _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    }

    // y = floor(a + K / 2^24) with a = s x 32768, split as
    // floor(a + (K mod 2^24) / 2^24) + floor(K / 2^24). The first term is one
    // fused multiply-add rounded down and a conversion rounded down: the sum
    // is formed exactly and rounded down once, which keeps its floor, an
    // integer of at most 17 bits and so a float. NaN becomes 0 through the
    // masked maximum.
    VX_S16_TARGET static I convert(const float *in, I k)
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
        return _mm512_add_epi32(_mm512_cvt_roundps_epi32(t, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), k_int);
    }

    // y lies within +-65539, so the saturation is the clip. The pack
    // interleaves by 128-bit lanes; the permutation puts the 64-bit groups
    // back in sample order.
    VX_S16_TARGET static void store2(int16_t *out, I y0, I y1)
    {
        const __m512i order = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
        _mm512_storeu_si512(out, _mm512_permutexvar_epi64(order, _mm512_packs_epi32(y0, y1)));
    }
    VX_S16_TARGET static void store1(int16_t *out, I y)
    {
        _mm256_storeu_si256((__m256i *)out, _mm512_cvtsepi32_epi16(y));
    }
};

#include "core/clip/audio_s16_body.h"

AudioS16Fn audio_s16_get_avx512()
{
    return s16_f32_to_s16<AudioS16Avx512>;
}
#else
AudioS16Fn audio_s16_get_avx512()
{
    return nullptr;
}
#endif
