// AVX2 kernels of the camera colour matrix: eight pixels at a time. Each
// value is divided by 65535 and goes through the matrix and the gain with
// the portable kernel's operations in its order (no fused multiply-add), so
// the floats are bit for bit the same; the codes kernel quantises them with
// the quantiser's operations.
#include "core/develop/cpudev_color_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "platform/vx_rgb48_gather.h"

#define CPUDEV_AVX2 __attribute__((target("avx2")))

namespace {

// One component of eight pixels as floats divided by 65535.
CPUDEV_AVX2 inline __m256 component(__m128i a, __m128i b, __m128i c, const VxRgb48Gather &g, __m256 scale)
{
    const __m128i v = vx_rgb48_gather8(a, b, c, g);
    return _mm256_div_ps(_mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(v)), scale);
}

// Interleaves eight pixels' r, g, b into 24 floats at out. Per 128-bit half
// (pixels 0-3, 4-7): [r0 g0 b0 r1], [g1 b1 r2 g2], [b2 r3 g3 b3].
CPUDEV_AVX2 inline void store_rgb(float *out, __m256 r, __m256 g, __m256 b)
{
    const __m256 rg_lo = _mm256_unpacklo_ps(r, g);                       // r0 g0 r1 g1
    const __m256 rg_hi = _mm256_unpackhi_ps(r, g);                       // r2 g2 r3 g3
    const __m256 br01 = _mm256_shuffle_ps(b, r, _MM_SHUFFLE(1, 1, 0, 0));  // b0 b0 r1 r1
    const __m256 gb1 = _mm256_shuffle_ps(g, b, _MM_SHUFFLE(1, 1, 1, 1));   // g1 g1 b1 b1
    const __m256 br23 = _mm256_shuffle_ps(b, r, _MM_SHUFFLE(3, 3, 2, 2));  // b2 b2 r3 r3
    const __m256 gb3 = _mm256_shuffle_ps(g, b, _MM_SHUFFLE(3, 3, 3, 3));   // g3 g3 b3 b3
    const __m256 o0 = _mm256_shuffle_ps(rg_lo, br01, _MM_SHUFFLE(2, 0, 1, 0));  // r0 g0 b0 r1
    const __m256 o1 = _mm256_shuffle_ps(gb1, rg_hi, _MM_SHUFFLE(1, 0, 2, 0));   // g1 b1 r2 g2
    const __m256 o2 = _mm256_shuffle_ps(br23, gb3, _MM_SHUFFLE(2, 0, 2, 0));    // b2 r3 g3 b3
    _mm256_storeu_ps(out, _mm256_permute2f128_ps(o0, o1, 0x20));
    _mm256_storeu_ps(out + 8, _mm256_permute2f128_ps(o2, o0, 0x30));
    _mm256_storeu_ps(out + 16, _mm256_permute2f128_ps(o1, o2, 0x31));
}

template <bool Signed>
CPUDEV_AVX2 void color_rows_avx2(const float m[9], float gain, const uint16_t *rgb, size_t pixels, float *out)
{
    const __m256 scale = _mm256_set1_ps(65535.0f), vgain = _mm256_set1_ps(gain), zero = _mm256_setzero_ps();
    __m256 k[9];
    for (int i = 0; i < 9; i++)
        k[i] = _mm256_set1_ps(m[i]);
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const uint8_t *p = (const uint8_t *)(rgb + 3 * i);
        const __m128i a = _mm_loadu_si128((const __m128i *)p), b = _mm_loadu_si128((const __m128i *)(p + 16)),
                      c = _mm_loadu_si128((const __m128i *)(p + 32));
        const __m256 r = component(a, b, c, vx_rgb48_gather[0], scale);
        const __m256 g = component(a, b, c, vx_rgb48_gather[1], scale);
        const __m256 bl = component(a, b, c, vx_rgb48_gather[2], scale);
        __m256 o[3];
        for (int ch = 0; ch < 3; ch++) {
            const __m256 s = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k[3 * ch], r), _mm256_mul_ps(k[3 * ch + 1], g)),
                                           _mm256_mul_ps(k[3 * ch + 2], bl));
            const __m256 v = _mm256_mul_ps(s, vgain);
            // max(v, 0) gives 0 for NaN and -0, as v > 0 ? v : 0 does.
            o[ch] = Signed ? v : _mm256_max_ps(v, zero);
        }
        store_rgb(out + 3 * i, o[0], o[1], o[2]);
    }
    if (i < pixels)
        (Signed ? cpudev_color_rows_signed_c : cpudev_color_rows_c)(m, gain, rgb + 3 * i, pixels - i, out + 3 * i);
}

// Eight floats to 16-bit codes as the quantiser makes them: clamped to 0..1
// (maxps gives its second operand, 0, for NaN), times 65535, plus 0.5,
// truncated.
CPUDEV_AVX2 inline __m128i codes8(__m256 v, __m256 zero, __m256 one, __m256 scale, __m256 half)
{
    const __m256 x = _mm256_min_ps(_mm256_max_ps(v, zero), one);
    const __m256i q = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(x, scale), half));
    return _mm_packus_epi32(_mm256_castsi256_si128(q), _mm256_extracti128_si256(q, 1));
}

// The plain kernel's arithmetic, then the codes over the pixels' values.
// Written out channel by channel, so that the matrix stays in registers.
CPUDEV_AVX2 void color_codes_avx2(const float m[9], float gain, uint16_t *rgb, size_t pixels, int swap)
{
    const __m256 scale = _mm256_set1_ps(65535.0f), vgain = _mm256_set1_ps(gain), zero = _mm256_setzero_ps(),
                 one = _mm256_set1_ps(1.0f), half = _mm256_set1_ps(0.5f);
    const VxRgb48Spread &spread = swap ? vx_rgb48_spread_swapped : vx_rgb48_spread;
    const __m256 k0 = _mm256_set1_ps(m[0]), k1 = _mm256_set1_ps(m[1]), k2 = _mm256_set1_ps(m[2]),
                 k3 = _mm256_set1_ps(m[3]), k4 = _mm256_set1_ps(m[4]), k5 = _mm256_set1_ps(m[5]),
                 k6 = _mm256_set1_ps(m[6]), k7 = _mm256_set1_ps(m[7]), k8 = _mm256_set1_ps(m[8]);
    size_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        uint16_t *p = rgb + 3 * i;
        const __m128i a = _mm_loadu_si128((const __m128i *)p), b = _mm_loadu_si128((const __m128i *)(p + 8)),
                      c = _mm_loadu_si128((const __m128i *)(p + 16));
        const __m256 r = component(a, b, c, vx_rgb48_gather[0], scale);
        const __m256 g = component(a, b, c, vx_rgb48_gather[1], scale);
        const __m256 bl = component(a, b, c, vx_rgb48_gather[2], scale);
        // The plain kernel's max(v, 0) is the quantiser's own.
        const __m256 s0 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k0, r), _mm256_mul_ps(k1, g)), _mm256_mul_ps(k2, bl));
        const __m128i o0 = codes8(_mm256_mul_ps(s0, vgain), zero, one, scale, half);
        const __m256 s1 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k3, r), _mm256_mul_ps(k4, g)), _mm256_mul_ps(k5, bl));
        const __m128i o1 = codes8(_mm256_mul_ps(s1, vgain), zero, one, scale, half);
        const __m256 s2 = _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(k6, r), _mm256_mul_ps(k7, g)), _mm256_mul_ps(k8, bl));
        const __m128i o2 = codes8(_mm256_mul_ps(s2, vgain), zero, one, scale, half);
        vx_rgb48_store8(p, o0, o1, o2, spread);
    }
    if (i < pixels)
        cpudev_color_codes_c(m, gain, rgb + 3 * i, pixels - i, swap);
}

}  // namespace

CpudevColorFn cpudev_color_rows_avx2(int is_signed)
{
    return is_signed ? color_rows_avx2<true> : color_rows_avx2<false>;
}

CpudevColorCodesFn cpudev_color_codes_avx2() { return color_codes_avx2; }

#else

CpudevColorFn cpudev_color_rows_avx2(int) { return nullptr; }
CpudevColorCodesFn cpudev_color_codes_avx2() { return nullptr; }

#endif
