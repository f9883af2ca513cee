// AVX-512 kernel of the preview quads: sixteen output columns at a time. The
// two samples of a quad's top (and bottom) row come in one 32-bit gather,
// the linearisation table and the 8-bit table are gathered too, and the
// levels, sums, white balance, matrix and exposure are the portable
// kernel's operations in its order, each written with its rounding stated
// so that no multiply and add are fused: the codes are bit for bit the same.
// Buckets of the 8-bit table that hold a threshold step up lane by lane as
// the portable lookup does. The three code planes are interleaved into RGB
// by byte shuffles.
#include "core/develop/cpudev_preview_internal.h"

#if defined(__x86_64__)
#include "core/develop/cpudev_avx512.h"

namespace {

// Byte shuffles that spread three planes of sixteen codes over 48 bytes of
// RGB: part k of the output, plane p, byte i takes code (16k + i) / 3 when
// (16k + i) % 3 is p, else 0 (0x80 clears the byte).
struct Interleave {
    alignas(16) uint8_t m[3][3][16];
};

constexpr Interleave make_interleave()
{
    Interleave t{};
    for (int k = 0; k < 3; k++)
        for (int p = 0; p < 3; p++)
            for (int i = 0; i < 16; i++) {
                const int at = 16 * k + i;
                t.m[k][p][i] = at % 3 == p ? (uint8_t)(at / 3) : (uint8_t)0x80;
            }
    return t;
}

constexpr Interleave INTERLEAVE = make_interleave();

// The linearisation table's values of sixteen samples (n_lin >= 2): the
// index is the sample, at most n_lin - 1; a gather of two entries from the
// one before it (from entry 0 for index 0) stays inside the table.
CPUDEV_AVX512 inline __m512i linearise(__m512i v, const uint16_t *lin, __m512i last, __m512i one,
                                       __m512i low16)
{
    const __m512i idx = _mm512_min_epu32(v, last);
    const __m512i at = _mm512_sub_epi32(_mm512_max_epu32(idx, one), one);
    const __m512i pair = _mm512_i32gather_epi32(at, (const void *)lin, 2);
    return _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(idx, _mm512_setzero_si512()),
                                   _mm512_srli_epi32(pair, 16), _mm512_and_si512(pair, low16));
}

// Codes of sixteen values (not negative, not NaN) through the 8-bit table:
// the bucket's entry, then while the bucket holds a threshold and the code
// is below 255, one step up for each threshold the value reaches.
CPUDEV_AVX512 inline __m512i codes(const OutputCurve8 *curve, __m512 v, __m512i one, __m512i low16)
{
    // The upper halves of floats from 0 to +inf index at most 0x7F80, so
    // the two-entry gather stays inside the table.
    const __m512i e = _mm512_and_si512(
        _mm512_i32gather_epi32(_mm512_srli_epi32(_mm512_castps_si512(v), 16), (const void *)curve->table, 2), low16);
    __m512i code = _mm512_and_si512(e, _mm512_set1_epi32(0xFF));
    __mmask16 go = _mm512_test_epi32_mask(e, _mm512_set1_epi32(CPUDEV_CURVE8_RISES));
    const __m512i top = _mm512_set1_epi32(255);
    while (go) {
        go = _mm512_mask_cmplt_epi32_mask(go, code, top);
        if (!go)
            break;
        const __m512i next = _mm512_add_epi32(code, one);
        const __m512 at = _mm512_mask_i32gather_ps(_mm512_setzero_ps(), go, next, curve->thresholds, 4);
        go = _mm512_mask_cmp_ps_mask(go, v, at, _CMP_GE_OQ);
        code = _mm512_mask_mov_epi32(code, go, next);
    }
    return code;
}

CPUDEV_AVX512 void quad_row_avx512(const CpudevQuadRow *row, uint8_t *rgb)
{
    const CpudevQuadParams *q = row->params;
    if (q->lin && q->n_lin < 2) {
        cpudev_quad_row_c(row, rgb);
        return;
    }
    const __m512 zero = _mm512_setzero_ps(), one = _mm512_set1_ps(1.0f);
    const __m512i one_i = _mm512_set1_epi32(1), low16 = _mm512_set1_epi32(0xFFFF),
                  x0 = _mm512_set1_epi32(row->x0),
                  last = _mm512_set1_epi32((int)(q->lin ? q->n_lin - 1 : 0));
    __m512 black[4], range[4];
    int count[3] = {0, 0, 0};
    for (int k = 0; k < 4; k++) {
        black[k] = _mm512_set1_ps(q->black[k]);
        range[k] = _mm512_set1_ps(q->range[k]);
        if (q->colour[k] <= 2)
            count[q->colour[k]]++;
    }
    __m512 counts[3], wb[3], m[9];
    for (int c = 0; c < 3; c++) {
        counts[c] = _mm512_set1_ps((float)count[c]);
        wb[c] = _mm512_set1_ps(q->wb[c]);
    }
    for (int i = 0; i < 9; i++)
        m[i] = _mm512_set1_ps(q->matrix[i]);
    const __m512 exposure = _mm512_set1_ps(q->exposure);
    const __m128i *shuffle = (const __m128i *)INTERLEAVE.m;

    int c = 0;
    for (; c + 16 <= row->columns; c += 16) {
        const __m512i x = _mm512_add_epi32(x0, _mm512_slli_epi32(_mm512_loadu_si512(row->map + c), 1));
        const __m512i t = _mm512_i32gather_epi32(x, (const void *)row->top, 2),
                      b = _mm512_i32gather_epi32(x, (const void *)row->bottom, 2);
        const __m512i raw[4] = {_mm512_and_si512(t, low16), _mm512_srli_epi32(t, 16), _mm512_and_si512(b, low16),
                                _mm512_srli_epi32(b, 16)};
        // Levels: (sample - black) / (white - black), negatives (and NaN)
        // 0 (maxps gives its second operand), summed per colour in slot
        // order; the gain of 1 leaves each value as it is.
        __m512 sum[3] = {zero, zero, zero};
        for (int k = 0; k < 4; k++) {
            const unsigned col = q->colour[k];
            if (col > 2)
                continue;
            const __m512i v = q->lin ? linearise(raw[k], q->lin, last, one_i, low16) : raw[k];
            const __m512 n = _mm512_div_round_ps(_mm512_sub_round_ps(_mm512_cvtepi32_ps(v), black[k], CPUDEV_NEAR),
                                                 range[k], CPUDEV_NEAR);
            sum[col] = _mm512_add_round_ps(sum[col], _mm512_max_ps(n, zero), CPUDEV_NEAR);
        }
        // The mean times the multiplier, within 0..1: minps gives its
        // second operand for NaN, which the maxps then makes 0.
        __m512 mean[3];
        for (int k = 0; k < 3; k++) {
            if (!count[k]) {
                mean[k] = zero;
                continue;
            }
            const __m512 v =
                _mm512_mul_round_ps(_mm512_div_round_ps(sum[k], counts[k], CPUDEV_NEAR), wb[k], CPUDEV_NEAR);
            mean[k] = _mm512_max_ps(_mm512_min_ps(one, v), zero);
        }
        __m128i plane[3];
        for (int k = 0; k < 3; k++) {
            const __m512 s = _mm512_add_round_ps(_mm512_add_round_ps(_mm512_mul_round_ps(m[3 * k], mean[0], CPUDEV_NEAR),
                                                                     _mm512_mul_round_ps(m[3 * k + 1], mean[1],
                                                                                         CPUDEV_NEAR),
                                                                     CPUDEV_NEAR),
                                                 _mm512_mul_round_ps(m[3 * k + 2], mean[2], CPUDEV_NEAR), CPUDEV_NEAR);
            const __m512 o = _mm512_max_ps(_mm512_mul_round_ps(s, exposure, CPUDEV_NEAR), zero);
            plane[k] = _mm512_cvtepi32_epi8(codes(&q->curve, o, one_i, low16));
        }
        uint8_t *dst = rgb + 3 * (size_t)c;
        for (int part = 0; part < 3; part++) {
            const __m128i v = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(plane[0], shuffle[3 * part]),
                                                        _mm_shuffle_epi8(plane[1], shuffle[3 * part + 1])),
                                           _mm_shuffle_epi8(plane[2], shuffle[3 * part + 2]));
            _mm_storeu_si128((__m128i *)(dst + 16 * part), v);
        }
    }
    if (c < row->columns) {
        CpudevQuadRow tail = *row;
        tail.map += c;
        tail.columns -= c;
        cpudev_quad_row_c(&tail, rgb + 3 * (size_t)c);
    }
}

}  // namespace

CpudevQuadRowFn cpudev_quad_row_avx512() { return quad_row_avx512; }

#else

CpudevQuadRowFn cpudev_quad_row_avx512() { return nullptr; }

#endif
