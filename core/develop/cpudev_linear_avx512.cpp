// AVX-512 kernel of the linearisation without a table: 32 samples a step,
// with the portable kernel's operations in its order; every difference,
// quotient, product and sum with its rounding stated (to nearest, as the
// plain operations round), which keeps the compiler from fusing a multiply
// and an add, so the codes are bit for bit the same.
#include "core/develop/cpudev_linear_internal.h"

#if defined(__x86_64__)
#include "core/develop/cpudev_avx512.h"

namespace {

// The pair of a row's two CFA columns in every even and odd lane.
CPUDEV_AVX512 inline __m512 pairs(const float v[2]) { return _mm512_setr4_ps(v[0], v[1], v[0], v[1]); }

// Sixteen samples to codes: the level, max(level, 0) (0 for NaN, as
// level > 0 ? level : 0), times the multiplier, then clamped to 0..1 (NaN to
// 0), times 65535, plus 0.5, truncated (0..65535, so the narrowing keeps
// every value).
CPUDEV_AVX512 inline __m256i codes16(__m256i samples, __m512 black, __m512 range, __m512 mul, __m512 zero,
                                     __m512 one, __m512 scale, __m512 half)
{
    const __m512 s = _mm512_cvtepi32_ps(_mm512_cvtepu16_epi32(samples));
    const __m512 level = _mm512_max_ps(_mm512_div_round_ps(_mm512_sub_round_ps(s, black, CPUDEV_NEAR), range, CPUDEV_NEAR), zero);
    const __m512 v = _mm512_min_ps(_mm512_max_ps(_mm512_mul_round_ps(level, mul, CPUDEV_NEAR), zero), one);
    const __m512 q = _mm512_add_round_ps(_mm512_mul_round_ps(v, scale, CPUDEV_NEAR), half, CPUDEV_NEAR);
    return _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(q));
}

CPUDEV_AVX512 void linear_direct_avx512(const uint16_t *src, size_t n, const float black[2], const float range[2],
                                        const float mul[2], uint16_t *dst)
{
    const __m512 b = pairs(black), r = pairs(range), m = pairs(mul), zero = _mm512_setzero_ps(),
                 one = _mm512_set1_ps(1.0f), scale = _mm512_set1_ps(65535.0f), half = _mm512_set1_ps(0.5f);
    size_t i = 0;
    // Steps of 32 start on even samples: lane parity is column parity.
    for (; i + 32 <= n; i += 32) {
        const __m512i v = _mm512_loadu_si512(src + i);
        const __m256i lo = codes16(_mm512_castsi512_si256(v), b, r, m, zero, one, scale, half);
        const __m256i hi = codes16(_mm512_extracti64x4_epi64(v, 1), b, r, m, zero, one, scale, half);
        _mm512_storeu_si512(dst + i, _mm512_inserti64x4(_mm512_castsi256_si512(lo), hi, 1));
    }
    if (i < n)
        cpudev_linear_direct_c(src + i, n - i, black, range, mul, dst + i);
}

}  // namespace

CpudevLinearDirectFn cpudev_linear_direct_avx512() { return linear_direct_avx512; }

#else

CpudevLinearDirectFn cpudev_linear_direct_avx512() { return nullptr; }

#endif
