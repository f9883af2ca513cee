// The SSE4.1 kernel set: the reference arithmetic on eight 16-bit values at a
// time (32-bit lanes for the sums, saturating packs for the clamps); the
// boundary outputs and the remainders of a row go through the scalar steps,
// and every vector load stays inside its row.
#include "converter/cfenc/cfenc_x86.h"

#if defined(__x86_64__)

CFENC_SSE41 static void unpack444_sse41(const u8 *src, int width, int channel, i16 *out)
{
    const int component = cfenc_channel_offset(channel);
    const CfencGather &g = cfenc_gather[component];
    int i = 0;
    for (; i + 8 <= width; i += 8) {
        const u8 *p = src + 6 * (size_t)i;
        __m128i a = _mm_loadu_si128((const __m128i *)p), b = _mm_loadu_si128((const __m128i *)(p + 16)),
                c = _mm_loadu_si128((const __m128i *)(p + 32));
        _mm_storeu_si128((__m128i *)(out + i), _mm_srli_epi16(cfenc_gather8(a, b, c, g), 4));
    }
    for (; i < width; i++)
        out[i] = (i16)(cfenc_load16(src + 6 * (size_t)i + 2 * component) >> 4);
}

// Weighted sum of the three components of four pixels (16-bit samples
// widened to 32 bits); exact, as every sum stays below 2^31 in magnitude.
CFENC_SSE41 static inline __m128i weigh4(__m128i r, __m128i g, __m128i b, __m128i kr, __m128i kg, __m128i kb)
{
    return _mm_add_epi32(_mm_add_epi32(_mm_mullo_epi32(r, kr), _mm_mullo_epi32(g, kg)), _mm_mullo_epi32(b, kb));
}

struct Rgb8 {
    __m128i r, g, b;
};

CFENC_SSE41 static inline Rgb8 load_rgb8(const u8 *p)
{
    __m128i a = _mm_loadu_si128((const __m128i *)p), b = _mm_loadu_si128((const __m128i *)(p + 16)),
            c = _mm_loadu_si128((const __m128i *)(p + 32));
    return Rgb8{cfenc_gather8(a, b, c, cfenc_gather[0]), cfenc_gather8(a, b, c, cfenc_gather[1]),
                cfenc_gather8(a, b, c, cfenc_gather[2])};
}

// The weighted sums of eight pixels, shifted right by 20 (arithmetic), as
// two vectors of four.
CFENC_SSE41 static inline void weigh8(const Rgb8 &px, __m128i kr, __m128i kg, __m128i kb, __m128i *lo, __m128i *hi)
{
    const __m128i zero = _mm_setzero_si128();
    *lo = _mm_srai_epi32(weigh4(_mm_cvtepu16_epi32(px.r), _mm_cvtepu16_epi32(px.g), _mm_cvtepu16_epi32(px.b), kr, kg, kb), 20);
    *hi = _mm_srai_epi32(weigh4(_mm_unpackhi_epi16(px.r, zero), _mm_unpackhi_epi16(px.g, zero),
                                _mm_unpackhi_epi16(px.b, zero), kr, kg, kb),
                         20);
}

CFENC_SSE41 static void unpack422_sse41(const u8 *src, int width, int channel, i16 *out)
{
    int i = 0;
    if (channel == 0) {
        // Luma sums stay below 2^30, so the signed shift equals the
        // unsigned one.
        const __m128i kr = _mm_set1_epi32(2998), kg = _mm_set1_epi32(10060), kb = _mm_set1_epi32(1016),
                      k64 = _mm_set1_epi32(64);
        for (; i + 8 <= width; i += 8) {
            __m128i lo, hi;
            weigh8(load_rgb8(src + 6 * (size_t)i), kr, kg, kb, &lo, &hi);
            _mm_storeu_si128((__m128i *)(out + i), _mm_packs_epi32(_mm_add_epi32(lo, k64), _mm_add_epi32(hi, k64)));
        }
        for (; i < width; i++)
            out[i] = cfenc_luma(src + 6 * (size_t)i);
        return;
    }
    const CfencChromaWeights w = cfenc_chroma_weights(channel);
    const __m128i kr = _mm_set1_epi32(w.r), kg = _mm_set1_epi32(w.g), kb = _mm_set1_epi32(w.b),
                  k512 = _mm_set1_epi32(512);
    // Sixteen pixels give eight outputs: the sums of adjacent pixels.
    for (; i + 16 <= width; i += 16) {
        __m128i s0, s1, s2, s3;
        weigh8(load_rgb8(src + 6 * (size_t)i), kr, kg, kb, &s0, &s1);
        weigh8(load_rgb8(src + 6 * (size_t)i + 48), kr, kg, kb, &s2, &s3);
        __m128i o0 = _mm_add_epi32(_mm_srai_epi32(_mm_hadd_epi32(s0, s1), 1), k512);
        __m128i o1 = _mm_add_epi32(_mm_srai_epi32(_mm_hadd_epi32(s2, s3), 1), k512);
        _mm_storeu_si128((__m128i *)(out + i / 2), _mm_packs_epi32(o0, o1));
    }
    for (; i + 1 < width; i += 2)
        out[i / 2] = cfenc_chroma(src + 6 * (size_t)i, w);
}

// (x + 3) >> 2 without leaving 16 bits: x >> 2, plus one unless x is a
// multiple of 4.
template <int PS> CFENC_SSE41 static inline __m128i pre8(__m128i x)
{
    if (!PS)
        return x;
    __m128i rem = _mm_and_si128(x, _mm_set1_epi16(3));
    return _mm_sub_epi16(_mm_srai_epi16(x, 2), _mm_cmpgt_epi16(rem, _mm_setzero_si128()));
}

template <int PS> CFENC_SSE41 static inline __m128i load_pre(const i16 *p)
{
    return pre8<PS>(_mm_loadu_si128((const __m128i *)p));
}

template <int PS> CFENC_SSE41 static void filter_row_t(const i16 *x, int n, i16 *low, i16 *high)
{
    const int h = n / 2;
    const __m128i ones = _mm_set1_epi16(1), diff = _mm_set1_epi32(cfenc_pair(1, -1));
    const __m128i three = _mm_set1_epi32(3), four = _mm_set1_epi32(4);
    int i = 0;
    for (; i + 8 <= h; i += 8) {
        __m128i sa = _mm_madd_epi16(_mm_loadu_si128((const __m128i *)(x + 2 * i)), ones);
        __m128i sb = _mm_madd_epi16(_mm_loadu_si128((const __m128i *)(x + 2 * i + 8)), ones);
        if (PS) {
            sa = _mm_srai_epi32(_mm_add_epi32(sa, three), 2);
            sb = _mm_srai_epi32(_mm_add_epi32(sb, three), 2);
        }
        _mm_storeu_si128((__m128i *)(low + i), _mm_packs_epi32(sa, sb));
    }
    for (; i < h; i++)
        low[i] = cfenc_low_out(x, i, PS);
    high[0] = cfenc_high_first(x, PS);
    // high[i] = D[i] + ((S[i + 1] - S[i - 1] + 4) >> 3) with D and S the
    // difference and the sum of pair i; outputs i..i+7 read x[2i - 2] up to
    // x[2i + 17], inside the row while i + 7 <= h - 2.
    for (i = 1; i + 8 <= h - 1; i += 8) {
        const i16 *p = x + 2 * i;
        __m128i d0 = _mm_madd_epi16(load_pre<PS>(p), diff), d1 = _mm_madd_epi16(load_pre<PS>(p + 8), diff);
        __m128i m0 = _mm_madd_epi16(load_pre<PS>(p - 2), ones), m1 = _mm_madd_epi16(load_pre<PS>(p + 6), ones);
        __m128i n0 = _mm_madd_epi16(load_pre<PS>(p + 2), ones), n1 = _mm_madd_epi16(load_pre<PS>(p + 10), ones);
        __m128i h0 = _mm_add_epi32(d0, _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(n0, m0), four), 3));
        __m128i h1 = _mm_add_epi32(d1, _mm_srai_epi32(_mm_add_epi32(_mm_sub_epi32(n1, m1), four), 3));
        _mm_storeu_si128((__m128i *)(high + i), _mm_packs_epi32(h0, h1));
    }
    for (; i < h - 1; i++)
        high[i] = cfenc_high_middle(x, i, PS);
    high[h - 1] = cfenc_high_last(x, n, PS);
}

static void filter_row_sse41(const i16 *in, int n, int prescale, i16 *low, i16 *high)
{
    if (prescale)
        filter_row_t<2>(in, n, low, high);
    else
        filter_row_t<0>(in, n, low, high);
}

// The vertical high-pass of four columns from the row pairs (0, 1), (2, 3)
// and (4, 5), interleaved, in 32-bit lanes.
template <int POS> CFENC_SSE41 static inline __m128i vertical4(__m128i r01, __m128i r23, __m128i r45)
{
    const __m128i four = _mm_set1_epi32(4);
    if (POS == 0) {
        __m128i s = _mm_add_epi32(_mm_madd_epi16(r01, _mm_set1_epi32(cfenc_pair(5, -11))),
                                  _mm_madd_epi16(r23, _mm_set1_epi32(cfenc_pair(4, 4))));
        s = _mm_add_epi32(s, _mm_madd_epi16(r45, _mm_set1_epi32(cfenc_pair(-1, -1))));
        return _mm_srai_epi32(_mm_add_epi32(s, four), 3);
    }
    if (POS == 1) {
        __m128i s = _mm_add_epi32(_mm_madd_epi16(r45, _mm_set1_epi32(cfenc_pair(1, 1))),
                                  _mm_madd_epi16(r01, _mm_set1_epi32(cfenc_pair(-1, -1))));
        return _mm_add_epi32(_mm_madd_epi16(r23, _mm_set1_epi32(cfenc_pair(1, -1))),
                             _mm_srai_epi32(_mm_add_epi32(s, four), 3));
    }
    __m128i s = _mm_add_epi32(_mm_madd_epi16(r01, _mm_set1_epi32(cfenc_pair(1, 1))),
                              _mm_madd_epi16(r23, _mm_set1_epi32(cfenc_pair(-4, -4))));
    s = _mm_add_epi32(s, _mm_madd_epi16(r45, _mm_set1_epi32(cfenc_pair(11, -5))));
    return _mm_srai_epi32(_mm_add_epi32(s, four), 3);
}

// Eight columns, saturated to 16 bits by the pack.
template <int POS> CFENC_SSE41 static inline __m128i vertical8(const __m128i r[6])
{
    __m128i lo = vertical4<POS>(_mm_unpacklo_epi16(r[0], r[1]), _mm_unpacklo_epi16(r[2], r[3]),
                                _mm_unpacklo_epi16(r[4], r[5]));
    __m128i hi = vertical4<POS>(_mm_unpackhi_epi16(r[0], r[1]), _mm_unpackhi_epi16(r[2], r[3]),
                                _mm_unpackhi_epi16(r[4], r[5]));
    return _mm_packs_epi32(lo, hi);
}

// Q on eight values: |v| + (q >> 1) - 1 fits 16 unsigned bits, and its
// product with floor(65536 / q) (at most 32768) shifted by 16 is the high
// half of a 16 x 16 multiply; the sign of v comes back last (v = 0 gives 0).
struct Quant8 {
    __m128i add, recip;
    bool pass;
};

static inline Quant8 quant8_of(const CfencQuant &z)
{
    return Quant8{_mm_set1_epi16((short)z.add), _mm_set1_epi16((short)z.recip), z.pass};
}

CFENC_SSE41 static inline __m128i quantise8(const Quant8 &z, __m128i v)
{
    if (z.pass)
        return v;
    __m128i r = _mm_mulhi_epu16(_mm_add_epi16(_mm_abs_epi16(v), z.add), z.recip);
    return _mm_sign_epi16(r, v);
}

template <int POS>
CFENC_SSE41 static void filter_columns_t(const i16 *const L[6], const i16 *const H[6], int n, const CfencQuant &z0,
                                         const CfencQuant &z1, const CfencQuant &z2, i16 *lowpass, i16 *band0,
                                         i16 *band1, i16 *band2)
{
    const int a = 2 * POS, b = a + 1;
    const Quant8 v0 = quant8_of(z0), v1 = quant8_of(z1), v2 = quant8_of(z2);
    int j = 0;
    for (; j + 8 <= n; j += 8) {
        __m128i l[6], h[6];
        for (int k = 0; k < 6; k++) {
            l[k] = _mm_loadu_si128((const __m128i *)(L[k] + j));
            h[k] = _mm_loadu_si128((const __m128i *)(H[k] + j));
        }
        _mm_storeu_si128((__m128i *)(lowpass + j), _mm_adds_epi16(l[a], l[b]));
        _mm_storeu_si128((__m128i *)(band0 + j), quantise8(v0, _mm_adds_epi16(h[a], h[b])));
        _mm_storeu_si128((__m128i *)(band1 + j), quantise8(v1, vertical8<POS>(l)));
        _mm_storeu_si128((__m128i *)(band2 + j), quantise8(v2, vertical8<POS>(h)));
    }
    for (; j < n; j++)
        cfenc_column(L, H, j, POS, z0, z1, z2, lowpass, band0, band1, band2);
}

static void filter_columns_sse41(const i16 *const low[6], const i16 *const high[6], int n, int position, int q0,
                                 int q1, int q2, i16 *lowpass, i16 *band0, i16 *band1, i16 *band2)
{
    CfencQuant z0 = cfenc_quant_of(q0), z1 = cfenc_quant_of(q1), z2 = cfenc_quant_of(q2);
    if (position == 0)
        filter_columns_t<0>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
    else if (position == 1)
        filter_columns_t<1>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
    else
        filter_columns_t<2>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
}

// Blocks of 16 coefficients: one compare gives the mask of the non-zero
// ones, visited lowest first; an all-zero block only lengthens the run. The
// coefficients after the last whole block go through the reference walk,
// which also adds the row's padding: the blocks are a multiple of 8 long, so
// the padding of the rest equals that of the row.
CFENC_SSE41 static int code_row_sse41(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t)
{
    const CfencTables tables = *t;
    CfencBits b = cfenc_bits_load(w);
    i32 z = w->pending_run;
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; n - i >= 16; i += 16) {
        __m128i c0 = _mm_loadu_si128((const __m128i *)(row + i)), c1 = _mm_loadu_si128((const __m128i *)(row + i + 8));
        __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(c0, zero), _mm_cmpeq_epi16(c1, zero));
        u32 mask = ~(u32)_mm_movemask_epi8(zeros) & 0xFFFF;
        cfenc_code_block<16>(&b, &z, row + i, mask, &tables);
    }
    cfenc_bits_store(w, &b);
    w->pending_run = z;
    return cfenc_code_row_ref(w, row + i, n - i, t);
}

static const CfencKernels sse41_kernels = {
    unpack444_sse41, unpack422_sse41, filter_row_sse41, filter_columns_sse41, code_row_sse41,
};

const CfencKernels *cfenc_kernels_sse41() { return &sse41_kernels; }

#else

const CfencKernels *cfenc_kernels_sse41() { return nullptr; }

#endif
