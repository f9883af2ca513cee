// The AVX2 kernel set: the arithmetic of the SSE4.1 set on sixteen 16-bit
// values at a time. Packs and pair sums work within each 128-bit half, so
// some results are put back in order with one 64-bit permute; the boundary
// outputs and the remainders of a row go through the scalar steps.
#include "converter/cfenc/cfenc_x86.h"

#if defined(__x86_64__)

#define CFENC_AVX2 __attribute__((target("avx2")))

// The 64-bit quarters 0, 2, 1, 3: undoes the lane split of a 256-bit pack.
#define IN_ORDER 0xD8

CFENC_AVX2 static inline __m256i load256(const void *p) { return _mm256_loadu_si256((const __m256i *)p); }

CFENC_AVX2 static inline __m256i gather_mask(const CfencGather &g, int j)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128((const __m128i *)g.m[j]));
}

// Sixteen pixels (96 bytes) in three loads, rearranged so that each 128-bit
// half holds the same part of its eight pixels as the SSE4.1 loads: the low
// half pixels 0-7, the high half pixels 8-15.
struct Px16 {
    __m256i x, y, z;
};

CFENC_AVX2 static inline Px16 load_px16(const u8 *p)
{
    __m256i a = load256(p), b = load256(p + 32), c = load256(p + 64);
    return Px16{_mm256_blend_epi32(a, b, 0xF0), _mm256_permute2x128_si256(a, c, 0x21),
                _mm256_blend_epi32(b, c, 0xF0)};
}

CFENC_AVX2 static inline __m256i gather16(const Px16 &px, const CfencGather &g)
{
    __m256i x = _mm256_shuffle_epi8(px.x, gather_mask(g, 0));
    __m256i y = _mm256_shuffle_epi8(px.y, gather_mask(g, 1));
    __m256i z = _mm256_shuffle_epi8(px.z, gather_mask(g, 2));
    return _mm256_or_si256(_mm256_or_si256(x, y), z);
}

CFENC_AVX2 static void unpack444_avx2(const u8 *src, int width, int channel, i16 *out)
{
    const int component = cfenc_channel_offset(channel);
    const CfencGather &g = cfenc_gather[component];
    int i = 0;
    for (; i + 16 <= width; i += 16)
        _mm256_storeu_si256((__m256i *)(out + i), _mm256_srli_epi16(gather16(load_px16(src + 6 * (size_t)i), g), 4));
    for (; i < width; i++)
        out[i] = (i16)(cfenc_load16(src + 6 * (size_t)i + 2 * component) >> 4);
}

// The weighted sums of sixteen pixels, shifted right by 20, as pixels 0-7
// and 8-15 in 32-bit lanes.
CFENC_AVX2 static inline void weigh16(const u8 *p, __m256i kr, __m256i kg, __m256i kb, __m256i *lo, __m256i *hi)
{
    Px16 px = load_px16(p);
    __m256i r = gather16(px, cfenc_gather[0]), g = gather16(px, cfenc_gather[1]), b = gather16(px, cfenc_gather[2]);
    auto weigh = [&](__m128i r8, __m128i g8, __m128i b8) CFENC_AVX2 {
        __m256i s = _mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu16_epi32(r8), kr),
                                     _mm256_mullo_epi32(_mm256_cvtepu16_epi32(g8), kg));
        return _mm256_srai_epi32(_mm256_add_epi32(s, _mm256_mullo_epi32(_mm256_cvtepu16_epi32(b8), kb)), 20);
    };
    *lo = weigh(_mm256_castsi256_si128(r), _mm256_castsi256_si128(g), _mm256_castsi256_si128(b));
    *hi = weigh(_mm256_extracti128_si256(r, 1), _mm256_extracti128_si256(g, 1), _mm256_extracti128_si256(b, 1));
}

CFENC_AVX2 static void unpack422_avx2(const u8 *src, int width, int channel, i16 *out)
{
    int i = 0;
    if (channel == 0) {
        const __m256i kr = _mm256_set1_epi32(2998), kg = _mm256_set1_epi32(10060), kb = _mm256_set1_epi32(1016),
                      k64 = _mm256_set1_epi32(64);
        for (; i + 16 <= width; i += 16) {
            __m256i lo, hi;
            weigh16(src + 6 * (size_t)i, kr, kg, kb, &lo, &hi);
            __m256i y = _mm256_packs_epi32(_mm256_add_epi32(lo, k64), _mm256_add_epi32(hi, k64));
            _mm256_storeu_si256((__m256i *)(out + i), _mm256_permute4x64_epi64(y, IN_ORDER));
        }
        for (; i < width; i++)
            out[i] = cfenc_luma(src + 6 * (size_t)i);
        return;
    }
    const CfencChromaWeights w = cfenc_chroma_weights(channel);
    const __m256i kr = _mm256_set1_epi32(w.r), kg = _mm256_set1_epi32(w.g), kb = _mm256_set1_epi32(w.b),
                  k512 = _mm256_set1_epi32(512);
    // 32 pixels give 16 outputs. The pair sums come out as outputs 0, 1, 4,
    // 5 | 2, 3, 6, 7 of each sixteen pixels.
    auto pairs = [&](const u8 *p) CFENC_AVX2 {
        __m256i lo, hi;
        weigh16(p, kr, kg, kb, &lo, &hi);
        __m256i s = _mm256_permute4x64_epi64(_mm256_hadd_epi32(lo, hi), IN_ORDER);
        return _mm256_add_epi32(_mm256_srai_epi32(s, 1), k512);
    };
    for (; i + 32 <= width; i += 32) {
        __m256i o = _mm256_packs_epi32(pairs(src + 6 * (size_t)i), pairs(src + 6 * (size_t)i + 96));
        _mm256_storeu_si256((__m256i *)(out + i / 2), _mm256_permute4x64_epi64(o, IN_ORDER));
    }
    for (; i + 1 < width; i += 2)
        out[i / 2] = cfenc_chroma(src + 6 * (size_t)i, w);
}

// (x + 3) >> 2 without leaving 16 bits (see the SSE4.1 set).
template <int PS> CFENC_AVX2 static inline __m256i load_pre(const i16 *p)
{
    __m256i x = load256(p);
    if (!PS)
        return x;
    __m256i rem = _mm256_and_si256(x, _mm256_set1_epi16(3));
    return _mm256_sub_epi16(_mm256_srai_epi16(x, 2), _mm256_cmpgt_epi16(rem, _mm256_setzero_si256()));
}

template <int PS> CFENC_AVX2 static void filter_row_t(const i16 *x, int n, i16 *low, i16 *high)
{
    const int h = n / 2;
    const __m256i ones = _mm256_set1_epi16(1), diff = _mm256_set1_epi32(cfenc_pair(1, -1));
    const __m256i three = _mm256_set1_epi32(3), four = _mm256_set1_epi32(4);
    int i = 0;
    for (; i + 16 <= h; i += 16) {
        __m256i sa = _mm256_madd_epi16(load256(x + 2 * i), ones), sb = _mm256_madd_epi16(load256(x + 2 * i + 16), ones);
        if (PS) {
            sa = _mm256_srai_epi32(_mm256_add_epi32(sa, three), 2);
            sb = _mm256_srai_epi32(_mm256_add_epi32(sb, three), 2);
        }
        _mm256_storeu_si256((__m256i *)(low + i), _mm256_permute4x64_epi64(_mm256_packs_epi32(sa, sb), IN_ORDER));
    }
    for (; i < h; i++)
        low[i] = cfenc_low_out(x, i, PS);
    high[0] = cfenc_high_first(x, PS);
    // Outputs i..i+15 read x[2i - 2] up to x[2i + 33], inside the row while
    // i + 15 <= h - 2.
    for (i = 1; i + 16 <= h - 1; i += 16) {
        const i16 *p = x + 2 * i;
        __m256i d0 = _mm256_madd_epi16(load_pre<PS>(p), diff), d1 = _mm256_madd_epi16(load_pre<PS>(p + 16), diff);
        __m256i m0 = _mm256_madd_epi16(load_pre<PS>(p - 2), ones), m1 = _mm256_madd_epi16(load_pre<PS>(p + 14), ones);
        __m256i n0 = _mm256_madd_epi16(load_pre<PS>(p + 2), ones), n1 = _mm256_madd_epi16(load_pre<PS>(p + 18), ones);
        __m256i h0 = _mm256_add_epi32(d0, _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(n0, m0), four), 3));
        __m256i h1 = _mm256_add_epi32(d1, _mm256_srai_epi32(_mm256_add_epi32(_mm256_sub_epi32(n1, m1), four), 3));
        _mm256_storeu_si256((__m256i *)(high + i), _mm256_permute4x64_epi64(_mm256_packs_epi32(h0, h1), IN_ORDER));
    }
    for (; i < h - 1; i++)
        high[i] = cfenc_high_middle(x, i, PS);
    high[h - 1] = cfenc_high_last(x, n, PS);
}

static void filter_row_avx2(const i16 *in, int n, int prescale, i16 *low, i16 *high)
{
    if (prescale)
        filter_row_t<2>(in, n, low, high);
    else
        filter_row_t<0>(in, n, low, high);
}

// The vertical high-pass of eight columns (0-3 and 8-11, or 4-7 and 12-15,
// of sixteen) from interleaved row pairs, in 32-bit lanes.
template <int POS> CFENC_AVX2 static inline __m256i vertical8(__m256i r01, __m256i r23, __m256i r45)
{
    const __m256i four = _mm256_set1_epi32(4);
    if (POS == 0) {
        __m256i s = _mm256_add_epi32(_mm256_madd_epi16(r01, _mm256_set1_epi32(cfenc_pair(5, -11))),
                                     _mm256_madd_epi16(r23, _mm256_set1_epi32(cfenc_pair(4, 4))));
        s = _mm256_add_epi32(s, _mm256_madd_epi16(r45, _mm256_set1_epi32(cfenc_pair(-1, -1))));
        return _mm256_srai_epi32(_mm256_add_epi32(s, four), 3);
    }
    if (POS == 1) {
        __m256i s = _mm256_add_epi32(_mm256_madd_epi16(r45, _mm256_set1_epi32(cfenc_pair(1, 1))),
                                     _mm256_madd_epi16(r01, _mm256_set1_epi32(cfenc_pair(-1, -1))));
        return _mm256_add_epi32(_mm256_madd_epi16(r23, _mm256_set1_epi32(cfenc_pair(1, -1))),
                                _mm256_srai_epi32(_mm256_add_epi32(s, four), 3));
    }
    __m256i s = _mm256_add_epi32(_mm256_madd_epi16(r01, _mm256_set1_epi32(cfenc_pair(1, 1))),
                                 _mm256_madd_epi16(r23, _mm256_set1_epi32(cfenc_pair(-4, -4))));
    s = _mm256_add_epi32(s, _mm256_madd_epi16(r45, _mm256_set1_epi32(cfenc_pair(11, -5))));
    return _mm256_srai_epi32(_mm256_add_epi32(s, four), 3);
}

// Sixteen columns. Unpack and pack both stay within each half, so the
// columns come back in order.
template <int POS> CFENC_AVX2 static inline __m256i vertical16(const __m256i r[6])
{
    __m256i lo = vertical8<POS>(_mm256_unpacklo_epi16(r[0], r[1]), _mm256_unpacklo_epi16(r[2], r[3]),
                                _mm256_unpacklo_epi16(r[4], r[5]));
    __m256i hi = vertical8<POS>(_mm256_unpackhi_epi16(r[0], r[1]), _mm256_unpackhi_epi16(r[2], r[3]),
                                _mm256_unpackhi_epi16(r[4], r[5]));
    return _mm256_packs_epi32(lo, hi);
}

// Q on sixteen values, as in the SSE4.1 set.
struct Quant16 {
    __m256i add, recip;
    bool pass;
};

CFENC_AVX2 static inline Quant16 quant16_of(const CfencQuant &z)
{
    return Quant16{_mm256_set1_epi16((short)z.add), _mm256_set1_epi16((short)z.recip), z.pass};
}

CFENC_AVX2 static inline __m256i quantise16(const Quant16 &z, __m256i v)
{
    if (z.pass)
        return v;
    __m256i r = _mm256_mulhi_epu16(_mm256_add_epi16(_mm256_abs_epi16(v), z.add), z.recip);
    return _mm256_sign_epi16(r, v);
}

template <int POS>
CFENC_AVX2 static void filter_columns_t(const i16 *const L[6], const i16 *const H[6], int n, const CfencQuant &z0,
                                        const CfencQuant &z1, const CfencQuant &z2, i16 *lowpass, i16 *band0,
                                        i16 *band1, i16 *band2)
{
    const int a = 2 * POS, b = a + 1;
    const Quant16 v0 = quant16_of(z0), v1 = quant16_of(z1), v2 = quant16_of(z2);
    int j = 0;
    for (; j + 16 <= n; j += 16) {
        __m256i l[6], h[6];
        for (int k = 0; k < 6; k++) {
            l[k] = load256(L[k] + j);
            h[k] = load256(H[k] + j);
        }
        _mm256_storeu_si256((__m256i *)(lowpass + j), _mm256_adds_epi16(l[a], l[b]));
        _mm256_storeu_si256((__m256i *)(band0 + j), quantise16(v0, _mm256_adds_epi16(h[a], h[b])));
        _mm256_storeu_si256((__m256i *)(band1 + j), quantise16(v1, vertical16<POS>(l)));
        _mm256_storeu_si256((__m256i *)(band2 + j), quantise16(v2, vertical16<POS>(h)));
    }
    for (; j < n; j++)
        cfenc_column(L, H, j, POS, z0, z1, z2, lowpass, band0, band1, band2);
}

static void filter_columns_avx2(const i16 *const low[6], const i16 *const high[6], int n, int position, int q0,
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

// Blocks of 32 coefficients, as the SSE4.1 set's blocks of 16.
CFENC_AVX2 static int code_row_avx2(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t)
{
    const CfencTables tables = *t;
    CfencBits b = cfenc_bits_load(w);
    i32 z = w->pending_run;
    const __m256i zero = _mm256_setzero_si256();
    int i = 0;
    for (; n - i >= 32; i += 32) {
        __m256i zeros = _mm256_packs_epi16(_mm256_cmpeq_epi16(load256(row + i), zero),
                                           _mm256_cmpeq_epi16(load256(row + i + 16), zero));
        u32 mask = ~(u32)_mm256_movemask_epi8(_mm256_permute4x64_epi64(zeros, IN_ORDER));
        cfenc_code_block<32>(&b, &z, row + i, mask, &tables);
    }
    cfenc_bits_store(w, &b);
    w->pending_run = z;
    return cfenc_code_row_ref(w, row + i, n - i, t);
}

static const CfencKernels avx2_kernels = {
    unpack444_avx2, unpack422_avx2, filter_row_avx2, filter_columns_avx2, code_row_avx2,
};

const CfencKernels *cfenc_kernels_avx2() { return &avx2_kernels; }

#else

const CfencKernels *cfenc_kernels_avx2() { return nullptr; }

#endif
