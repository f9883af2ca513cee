// AVX-512 kernel of the colour codes: sixteen pixels at a time. Each value
// is divided by 65535 and goes through the matrix, the gain and the
// quantiser with the portable kernels' operations in their order; every
// product and sum is written with its rounding stated (to nearest, as the
// plain operations round), which keeps the compiler from fusing a multiply
// and an add, so the floats and the codes are bit for bit the same. The
// three components come out of and go back into the interleaved pixels by
// two-register word permutes (platform/vx_rgb48_avx512.h).
#include "core/develop/cpudev_color_internal.h"

#if defined(__x86_64__)
#include "core/develop/cpudev_avx512.h"

#include "platform/vx_rgb48_avx512.h"

namespace {

// One component of sixteen pixels as floats divided by 65535.
CPUDEV_AVX512 inline __m512 component(__m512i lo, __m512i hi, int c, __m512 scale)
{
    const __m512 f = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(vx_rgb48_gather16(lo, hi, c)));
    return _mm512_div_round_ps(f, scale, CPUDEV_NEAR);
}

// One output channel of the matrix: (a * r + b * g) + c * bl, times the
// gain.
CPUDEV_AVX512 inline __m512 channel(__m512 a, __m512 b, __m512 c, __m512 r, __m512 g, __m512 bl, __m512 gain)
{
    const __m512 s = _mm512_add_round_ps(_mm512_add_round_ps(_mm512_mul_round_ps(a, r, CPUDEV_NEAR),
                                                             _mm512_mul_round_ps(b, g, CPUDEV_NEAR), CPUDEV_NEAR),
                                         _mm512_mul_round_ps(c, bl, CPUDEV_NEAR), CPUDEV_NEAR);
    return _mm512_mul_round_ps(s, gain, CPUDEV_NEAR);
}

// Sixteen floats to 16-bit codes as the quantiser makes them: clamped to
// 0..1 (maxps gives its second operand, 0, for NaN), times 65535, plus 0.5,
// truncated (0..65535, so the narrowing keeps every value).
CPUDEV_AVX512 inline __m256i codes16(__m512 v, __m512 zero, __m512 one, __m512 scale, __m512 half)
{
    const __m512 x = _mm512_min_ps(_mm512_max_ps(v, zero), one);
    const __m512 y = _mm512_add_round_ps(_mm512_mul_round_ps(x, scale, CPUDEV_NEAR), half, CPUDEV_NEAR);
    return _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(y));
}

CPUDEV_AVX512 void color_codes_avx512(const float m[9], float gain, uint16_t *rgb, size_t pixels, int swap)
{
    const __m512 scale = _mm512_set1_ps(65535.0f), vgain = _mm512_set1_ps(gain), zero = _mm512_setzero_ps(),
                 one = _mm512_set1_ps(1.0f), half = _mm512_set1_ps(0.5f);
    __m512 k[9];
    for (int i = 0; i < 9; i++)
        k[i] = _mm512_set1_ps(m[i]);
    size_t i = 0;
    for (; i + 16 <= pixels; i += 16) {
        uint16_t *p = rgb + 3 * i;
        const __m512i lo = _mm512_loadu_si512(p);
        const __m512i hi = _mm512_castsi256_si512(_mm256_loadu_si256((const __m256i *)(p + 32)));
        const __m512 r = component(lo, hi, 0, scale), g = component(lo, hi, 1, scale),
                     bl = component(lo, hi, 2, scale);
        // The plain kernel's max(v, 0) is the quantiser's own.
        const __m256i o0 = codes16(channel(k[0], k[1], k[2], r, g, bl, vgain), zero, one, scale, half);
        const __m256i o1 = codes16(channel(k[3], k[4], k[5], r, g, bl, vgain), zero, one, scale, half);
        const __m256i o2 = codes16(channel(k[6], k[7], k[8], r, g, bl, vgain), zero, one, scale, half);
        vx_rgb48_store16(p, o0, o1, o2, swap != 0);
    }
    if (i < pixels)
        cpudev_color_codes_c(m, gain, rgb + 3 * i, pixels - i, swap);
}

}  // namespace

CpudevColorCodesFn cpudev_color_codes_avx512() { return color_codes_avx512; }

#else

CpudevColorCodesFn cpudev_color_codes_avx512() { return nullptr; }

#endif
