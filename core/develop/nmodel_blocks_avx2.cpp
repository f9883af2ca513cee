// AVX2 forms of the block statistics' kernels. The normalisation converts
// eight sample pairs a step (each 32-bit lane holds one pair) and divides as
// the portable form does. The statistics work on four columns of doubles a
// vector, in two halves of eight inner columns: the portable form's sums per
// column and its final order of adding columns (i + 8, i + 4, i + 2, i + 1)
// map onto the vectors and their halves, and no product is fused with a sum,
// so the bits are the portable form's.
#include "core/develop/nmodel_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include <cmath>

namespace {

__attribute__((target("avx2"))) void norm_pairs_avx2(const u16 *s, int n, const float level[4], float *a,
                                                     float *b)
{
    const __m256 black_a = _mm256_set1_ps(level[0]), range_a = _mm256_set1_ps(level[1]);
    const __m256 black_b = _mm256_set1_ps(level[2]), range_b = _mm256_set1_ps(level[3]);
    const __m256i low = _mm256_set1_epi32(0xFFFF);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_loadu_si256((const __m256i *)(s + 2 * i));
        const __m256 pa = _mm256_cvtepi32_ps(_mm256_and_si256(x, low));
        const __m256 pb = _mm256_cvtepi32_ps(_mm256_srli_epi32(x, 16));
        _mm256_storeu_ps(a + i, _mm256_div_ps(_mm256_sub_ps(pa, black_a), range_a));
        _mm256_storeu_ps(b + i, _mm256_div_ps(_mm256_sub_ps(pb, black_b), range_b));
    }
    for (; i < n; i++) {
        a[i] = ((float)s[2 * i] - level[0]) / level[1];
        b[i] = ((float)s[2 * i + 1] - level[2]) / level[3];
    }
}

// Horizontal second differences of one row, columns c0 .. c0 + 7:
// (v[i] - 2 v[i + 1]) + v[i + 2] in double precision; mid gets the values
// v[i + 1], the row's inner values.
__attribute__((target("avx2"))) inline void h_row(const float *r, __m256d h[2], __m256d mid[2])
{
    for (int q = 0; q < 2; q++) {
        const __m256d x0 = _mm256_cvtps_pd(_mm_loadu_ps(r + 4 * q));
        const __m256d x1 = _mm256_cvtps_pd(_mm_loadu_ps(r + 4 * q + 1));
        const __m256d x2 = _mm256_cvtps_pd(_mm_loadu_ps(r + 4 * q + 2));
        h[q] = _mm256_add_pd(_mm256_sub_pd(x0, _mm256_add_pd(x1, x1)), x2);  // 2 x exactly x + x
        mid[q] = x1;
    }
}

__attribute__((target("avx2"))) void block_stat_avx2(const float *v, int stride, NmodelBlockStat *out)
{
    __m256d sum[2][2], d2[2][2];
    for (int half = 0; half < 2; half++) {
        const float *base = v + 8 * half;
        __m256d hm[2], h0[2], hp[2], mid[2];
        h_row(base, hm, mid);
        h_row(base + stride, h0, mid);
        // Inner rows 1 .. 16 added in order: row j's values come with its
        // second differences.
        __m256d s[2] = {_mm256_add_pd(_mm256_setzero_pd(), mid[0]), _mm256_add_pd(_mm256_setzero_pd(), mid[1])};
        __m256d e[2] = {_mm256_setzero_pd(), _mm256_setzero_pd()};
        for (int j = 1; j <= 16; j++) {
            h_row(base + (size_t)(j + 1) * stride, hp, mid);
            for (int q = 0; q < 2; q++) {
                const __m256d d = _mm256_add_pd(_mm256_sub_pd(hm[q], _mm256_add_pd(h0[q], h0[q])), hp[q]);
                e[q] = _mm256_add_pd(e[q], _mm256_mul_pd(d, d));
                if (j < 16)
                    s[q] = _mm256_add_pd(s[q], mid[q]);
                hm[q] = h0[q];
                h0[q] = hp[q];
            }
        }
        for (int q = 0; q < 2; q++) {
            sum[half][q] = s[q];
            d2[half][q] = e[q];
        }
    }
    // Column i + 8 onto i, i + 4 onto i, then the upper two lanes onto the
    // lower two and lane 1 onto lane 0.
    const __m256d s4 = _mm256_add_pd(_mm256_add_pd(sum[0][0], sum[1][0]), _mm256_add_pd(sum[0][1], sum[1][1]));
    const __m256d e4 = _mm256_add_pd(_mm256_add_pd(d2[0][0], d2[1][0]), _mm256_add_pd(d2[0][1], d2[1][1]));
    const __m128d s2 = _mm_add_pd(_mm256_castpd256_pd128(s4), _mm256_extractf128_pd(s4, 1));
    const __m128d e2 = _mm_add_pd(_mm256_castpd256_pd128(e4), _mm256_extractf128_pd(e4, 1));
    const double total = _mm_cvtsd_f64(_mm_add_sd(s2, _mm_unpackhi_pd(s2, s2)));
    const double squares = _mm_cvtsd_f64(_mm_add_sd(e2, _mm_unpackhi_pd(e2, e2)));

    // The inner values' largest, and their counts at or below and below 0.
    __m256 top = _mm256_set1_ps(-INFINITY);
    __m256i n_le = _mm256_setzero_si256(), n_lt = _mm256_setzero_si256();
    const __m256 zero = _mm256_setzero_ps();
    for (int j = 1; j <= 16; j++)
        for (int q = 0; q < 2; q++) {
            const __m256 x = _mm256_loadu_ps(v + (size_t)j * stride + 1 + 8 * q);
            top = _mm256_max_ps(x, top);
            n_le = _mm256_sub_epi32(n_le, _mm256_castps_si256(_mm256_cmp_ps(x, zero, _CMP_LE_OQ)));
            n_lt = _mm256_sub_epi32(n_lt, _mm256_castps_si256(_mm256_cmp_ps(x, zero, _CMP_LT_OQ)));
        }
    alignas(32) float tops[8];
    alignas(32) int les[8], lts[8];
    _mm256_store_ps(tops, top);
    _mm256_store_si256((__m256i *)les, n_le);
    _mm256_store_si256((__m256i *)lts, n_lt);
    float largest = -INFINITY;
    int at_or_below = 0, below = 0;
    for (int k = 0; k < 8; k++) {
        largest = tops[k] > largest ? tops[k] : largest;
        at_or_below += les[k];
        below += lts[k];
    }
    out->mean = (float)(total / 256.0);
    out->variance = (float)(squares / (double)(256.0f * 36.0f));
    out->clipped = largest > 0.95f ? 2.0f : (float)at_or_below / 256.0f;
    out->below = below;
}

}  // namespace

NmodelNormPairsFn nmodel_norm_pairs_avx2() { return norm_pairs_avx2; }
NmodelBlockStatFn nmodel_block_stat_avx2() { return block_stat_avx2; }

#else

NmodelNormPairsFn nmodel_norm_pairs_avx2() { return nullptr; }
NmodelBlockStatFn nmodel_block_stat_avx2() { return nullptr; }

#endif
