// AVX2 kernel of the float to 16-bit conversion: eight samples per vector
// in single precision and 32-bit integers, exact like the scalar kernel.
#include "core/clip/resampler_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define VX_S16_TARGET __attribute__((target("avx2")))

struct AudioS16Avx2 {
    typedef __m256i I;
    static constexpr size_t N = 8;

    VX_S16_TARGET static I set1(int v) { return _mm256_set1_epi32(v); }
    VX_S16_TARGET static I add32(I a, I b) { return _mm256_add_epi32(a, b); }
    VX_S16_TARGET static I sub32(I a, I b) { return _mm256_sub_epi32(a, b); }
    VX_S16_TARGET static I xor_(I a, I b) { return _mm256_xor_si256(a, b); }
    VX_S16_TARGET static I srli32(I a, int n) { return _mm256_srli_epi32(a, n); }
    VX_S16_TARGET static I mullo32(I a, I b) { return _mm256_mullo_epi32(a, b); }
    VX_S16_TARGET static I lanes() { return _mm256_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14); }

    // With t the integer part of a = s x 32768 (rounded toward zero) and
    // f = a - t, which is exact because f keeps a subset of a's bits,
    // y = t + floor((floor(f x 2^24) + K) / 2^24): f x 2^24 is an exact
    // scaling below 2^24 in magnitude, its floor an exact integer, and the
    // sum with K fits 32 bits, where the arithmetic shift is the floor
    // division. (The fraction a - floor(a) would not do: for a just below
    // zero it is 1 - |a|, which single precision may round up.)
    VX_S16_TARGET static I convert(const float *in, I k)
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

    // y lies within +-65539, so the saturation is the clip. The pack
    // interleaves by 128-bit lanes; the permutation restores sample order.
    VX_S16_TARGET static void store2(int16_t *out, I y0, I y1)
    {
        _mm256_storeu_si256((__m256i *)out, _mm256_permute4x64_epi64(_mm256_packs_epi32(y0, y1), 0xD8));
    }
    VX_S16_TARGET static void store1(int16_t *out, I y)
    {
        _mm_storeu_si128((__m128i *)out, _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1)));
    }
};

#include "core/clip/audio_s16_body.h"

AudioS16Fn audio_s16_get_avx2()
{
    return s16_f32_to_s16<AudioS16Avx2>;
}
#else
AudioS16Fn audio_s16_get_avx2()
{
    return nullptr;
}
#endif
