// The vector kernels of the CineForm encoder, written once over a register
// type V: the SSE4.1 set instantiates them with eight 16-bit lanes, the AVX2
// set with sixteen. The arithmetic is that of the reference set (32-bit lanes
// for the sums, saturating packs for the clamps); the boundary outputs and the
// remainders of a row go through the scalar steps, and every vector load
// stays inside its row.
//
// V gives, all in the target of CFENC_TARGET:
//   R, W                 register type, number of 16-bit lanes;
//   load, store          unaligned 16-bit rows;
//   set16, set32, zero   broadcasts;
//   add16, sub16, adds16, srai16, srli16, and_, cmpgt16, cmpeq16, abs16,
//   sign16, mulhi_u16    16-bit lanes;
//   add32, sub32, srai32, mullo32, madd16                  32-bit lanes;
//   unpacklo16, unpackhi16, packs32_lanes   per 128-bit half, as the
//                        instructions do (their orders cancel);
//   packs32, packs16, hadd32   results in element order;
//   widen_lo_u16, widen_hi_u16 the first and second half of the 16-bit
//                        lanes, zero-extended to 32 bits, in order;
//   Px, load_px, gather  W RGB48 pixels, and one component of them in order;
//   movemask8            one bit per byte, in order.
// Include once, from a kernel-set file that defines CFENC_TARGET and V.
#pragma once
#include "converter/cfenc/cfenc_x86.h"

#if defined(__x86_64__)

template <class V> CFENC_TARGET static void cfk_unpack444(const u8 *src, int width, int channel, i16 *out)
{
    constexpr int W = V::W;
    const int component = cfenc_channel_offset(channel);
    const VxRgb48Gather &g = vx_rgb48_gather[component];
    int i = 0;
    for (; i + W <= width; i += W)
        V::store(out + i, V::srli16(V::gather(V::load_px(src + 6 * (size_t)i), g), 4));
    for (; i < width; i++)
        out[i] = (i16)(cfenc_load16(src + 6 * (size_t)i + 2 * component) >> 4);
}

// The weighted sums of the three components of W pixels, shifted right by
// 20 (arithmetic), as the first and the second half of the pixels in 32-bit
// lanes; exact, as every sum stays below 2^31 in magnitude.
template <class V>
CFENC_TARGET static inline void cfk_weigh(const u8 *p, typename V::R kr, typename V::R kg, typename V::R kb,
                                          typename V::R *lo, typename V::R *hi)
{
    const typename V::Px px = V::load_px(p);
    const typename V::R r = V::gather(px, vx_rgb48_gather[0]), g = V::gather(px, vx_rgb48_gather[1]),
                        b = V::gather(px, vx_rgb48_gather[2]);
    *lo = V::srai32(V::add32(V::add32(V::mullo32(V::widen_lo_u16(r), kr), V::mullo32(V::widen_lo_u16(g), kg)),
                             V::mullo32(V::widen_lo_u16(b), kb)),
                    20);
    *hi = V::srai32(V::add32(V::add32(V::mullo32(V::widen_hi_u16(r), kr), V::mullo32(V::widen_hi_u16(g), kg)),
                             V::mullo32(V::widen_hi_u16(b), kb)),
                    20);
}

template <class V> CFENC_TARGET static void cfk_unpack422(const u8 *src, int width, int channel, i16 *out)
{
    typedef typename V::R R;
    constexpr int W = V::W;
    int i = 0;
    if (channel == 0) {
        // Luma sums stay below 2^30, so the signed shift equals the
        // unsigned one.
        const R kr = V::set32(2998), kg = V::set32(10060), kb = V::set32(1016), k64 = V::set32(64);
        for (; i + W <= width; i += W) {
            R lo, hi;
            cfk_weigh<V>(src + 6 * (size_t)i, kr, kg, kb, &lo, &hi);
            V::store(out + i, V::packs32(V::add32(lo, k64), V::add32(hi, k64)));
        }
        for (; i < width; i++)
            out[i] = cfenc_luma(src + 6 * (size_t)i);
        return;
    }
    const CfencChromaWeights w = cfenc_chroma_weights(channel);
    const R kr = V::set32(w.r), kg = V::set32(w.g), kb = V::set32(w.b), k512 = V::set32(512);
    // 2W pixels give W outputs: the sums of adjacent pixels.
    for (; i + 2 * W <= width; i += 2 * W) {
        R s0, s1, s2, s3;
        cfk_weigh<V>(src + 6 * (size_t)i, kr, kg, kb, &s0, &s1);
        cfk_weigh<V>(src + 6 * (size_t)(i + W), kr, kg, kb, &s2, &s3);
        const R o0 = V::add32(V::srai32(V::hadd32(s0, s1), 1), k512);
        const R o1 = V::add32(V::srai32(V::hadd32(s2, s3), 1), k512);
        V::store(out + i / 2, V::packs32(o0, o1));
    }
    for (; i + 1 < width; i += 2)
        out[i / 2] = cfenc_chroma(src + 6 * (size_t)i, w);
}

// (x + 3) >> 2 without leaving 16 bits: x >> 2, plus one unless x is a
// multiple of 4.
template <class V, int PS> CFENC_TARGET static inline typename V::R cfk_load_pre(const i16 *p)
{
    const typename V::R x = V::load(p);
    if (!PS)
        return x;
    const typename V::R rem = V::and_(x, V::set16(3));
    return V::sub16(V::srai16(x, 2), V::cmpgt16(rem, V::zero()));
}

template <class V, int PS> CFENC_TARGET static void cfk_filter_row_t(const i16 *x, int n, i16 *low, i16 *high)
{
    typedef typename V::R R;
    constexpr int W = V::W;
    const int h = n / 2;
    const R ones = V::set16(1), diff = V::set32(cfenc_pair(1, -1));
    const R three = V::set32(3), four = V::set32(4);
    int i = 0;
    for (; i + W <= h; i += W) {
        R sa = V::madd16(V::load(x + 2 * i), ones), sb = V::madd16(V::load(x + 2 * i + W), ones);
        if (PS) {
            sa = V::srai32(V::add32(sa, three), 2);
            sb = V::srai32(V::add32(sb, three), 2);
        }
        V::store(low + i, V::packs32(sa, sb));
    }
    for (; i < h; i++)
        low[i] = cfenc_low_out(x, i, PS);
    high[0] = cfenc_high_first(x, PS);
    // high[i] = D[i] + ((S[i + 1] - S[i - 1] + 4) >> 3) with D and S the
    // difference and the sum of pair i; outputs i..i+W-1 read x[2i - 2] up to
    // x[2i + 2W + 1], inside the row while i + W - 1 <= h - 2.
    for (i = 1; i + W <= h - 1; i += W) {
        const i16 *p = x + 2 * i;
        const R d0 = V::madd16(cfk_load_pre<V, PS>(p), diff), d1 = V::madd16(cfk_load_pre<V, PS>(p + W), diff);
        const R m0 = V::madd16(cfk_load_pre<V, PS>(p - 2), ones), m1 = V::madd16(cfk_load_pre<V, PS>(p + W - 2), ones);
        const R n0 = V::madd16(cfk_load_pre<V, PS>(p + 2), ones), n1 = V::madd16(cfk_load_pre<V, PS>(p + W + 2), ones);
        const R h0 = V::add32(d0, V::srai32(V::add32(V::sub32(n0, m0), four), 3));
        const R h1 = V::add32(d1, V::srai32(V::add32(V::sub32(n1, m1), four), 3));
        V::store(high + i, V::packs32(h0, h1));
    }
    for (; i < h - 1; i++)
        high[i] = cfenc_high_middle(x, i, PS);
    high[h - 1] = cfenc_high_last(x, n, PS);
}

template <class V> static void cfk_filter_row(const i16 *in, int n, int prescale, i16 *low, i16 *high)
{
    if (prescale)
        cfk_filter_row_t<V, 2>(in, n, low, high);
    else
        cfk_filter_row_t<V, 0>(in, n, low, high);
}

// The vertical high-pass from the row pairs (0, 1), (2, 3) and (4, 5),
// interleaved, in 32-bit lanes.
template <class V, int POS>
CFENC_TARGET static inline typename V::R cfk_vertical_pairs(typename V::R r01, typename V::R r23, typename V::R r45)
{
    typedef typename V::R R;
    const R four = V::set32(4);
    if (POS == 0) {
        R s = V::add32(V::madd16(r01, V::set32(cfenc_pair(5, -11))), V::madd16(r23, V::set32(cfenc_pair(4, 4))));
        s = V::add32(s, V::madd16(r45, V::set32(cfenc_pair(-1, -1))));
        return V::srai32(V::add32(s, four), 3);
    }
    if (POS == 1) {
        const R s = V::add32(V::madd16(r45, V::set32(cfenc_pair(1, 1))), V::madd16(r01, V::set32(cfenc_pair(-1, -1))));
        return V::add32(V::madd16(r23, V::set32(cfenc_pair(1, -1))), V::srai32(V::add32(s, four), 3));
    }
    R s = V::add32(V::madd16(r01, V::set32(cfenc_pair(1, 1))), V::madd16(r23, V::set32(cfenc_pair(-4, -4))));
    s = V::add32(s, V::madd16(r45, V::set32(cfenc_pair(11, -5))));
    return V::srai32(V::add32(s, four), 3);
}

// W columns, saturated to 16 bits by the pack. Unpack and pack both work
// per 128-bit half, so the columns come back in order.
template <class V, int POS> CFENC_TARGET static inline typename V::R cfk_vertical(const typename V::R r[6])
{
    const typename V::R lo = cfk_vertical_pairs<V, POS>(V::unpacklo16(r[0], r[1]), V::unpacklo16(r[2], r[3]),
                                                        V::unpacklo16(r[4], r[5]));
    const typename V::R hi = cfk_vertical_pairs<V, POS>(V::unpackhi16(r[0], r[1]), V::unpackhi16(r[2], r[3]),
                                                        V::unpackhi16(r[4], r[5]));
    return V::packs32_lanes(lo, hi);
}

// Q on W values: |v| + (q >> 1) - 1 fits 16 unsigned bits, and its product
// with floor(65536 / q) (at most 32768) shifted by 16 is the high half of a
// 16 x 16 multiply; the sign of v comes back last (v = 0 gives 0).
template <class V> struct CfkQuant {
    typename V::R add, recip;
    bool pass;
};

template <class V> CFENC_TARGET static inline CfkQuant<V> cfk_quant_of(const CfencQuant &z)
{
    return CfkQuant<V>{V::set16((short)z.add), V::set16((short)z.recip), z.pass};
}

template <class V> CFENC_TARGET static inline typename V::R cfk_quantise(const CfkQuant<V> &z, typename V::R v)
{
    if (z.pass)
        return v;
    return V::sign16(V::mulhi_u16(V::add16(V::abs16(v), z.add), z.recip), v);
}

template <class V, int POS>
CFENC_TARGET static void cfk_filter_columns_t(const i16 *const L[6], const i16 *const H[6], int n,
                                              const CfencQuant &z0, const CfencQuant &z1, const CfencQuant &z2,
                                              i16 *lowpass, i16 *band0, i16 *band1, i16 *band2)
{
    typedef typename V::R R;
    constexpr int W = V::W;
    const int a = 2 * POS, b = a + 1;
    const CfkQuant<V> v0 = cfk_quant_of<V>(z0), v1 = cfk_quant_of<V>(z1), v2 = cfk_quant_of<V>(z2);
    int j = 0;
    for (; j + W <= n; j += W) {
        R l[6], h[6];
        for (int k = 0; k < 6; k++) {
            l[k] = V::load(L[k] + j);
            h[k] = V::load(H[k] + j);
        }
        V::store(lowpass + j, V::adds16(l[a], l[b]));
        V::store(band0 + j, cfk_quantise<V>(v0, V::adds16(h[a], h[b])));
        V::store(band1 + j, cfk_quantise<V>(v1, cfk_vertical<V, POS>(l)));
        V::store(band2 + j, cfk_quantise<V>(v2, cfk_vertical<V, POS>(h)));
    }
    for (; j < n; j++)
        cfenc_column(L, H, j, POS, z0, z1, z2, lowpass, band0, band1, band2);
}

template <class V>
static void cfk_filter_columns(const i16 *const low[6], const i16 *const high[6], int n, int position, int q0, int q1,
                               int q2, i16 *lowpass, i16 *band0, i16 *band1, i16 *band2)
{
    const CfencQuant z0 = cfenc_quant_of(q0), z1 = cfenc_quant_of(q1), z2 = cfenc_quant_of(q2);
    if (position == 0)
        cfk_filter_columns_t<V, 0>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
    else if (position == 1)
        cfk_filter_columns_t<V, 1>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
    else
        cfk_filter_columns_t<V, 2>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
}

// Blocks of 2W coefficients: one compare gives the mask of the non-zero
// ones, visited lowest first; an all-zero block only lengthens the run. The
// coefficients after the last whole block go through the reference walk,
// which also adds the row's padding: the blocks are a multiple of 8 long, so
// the padding of the rest equals that of the row.
template <class V> CFENC_TARGET static int cfk_code_row(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t)
{
    constexpr int BLOCK = 2 * V::W;
    constexpr u32 all = BLOCK == 32 ? 0xFFFFFFFFu : (1u << BLOCK) - 1;
    const CfencTables tables = *t;
    CfencBits b = cfenc_bits_load(w);
    i32 z = w->pending_run;
    const typename V::R zero = V::zero();
    int i = 0;
    for (; n - i >= BLOCK; i += BLOCK) {
        const typename V::R zeros =
            V::packs16(V::cmpeq16(V::load(row + i), zero), V::cmpeq16(V::load(row + i + V::W), zero));
        cfenc_code_block<BLOCK>(&b, &z, row + i, ~V::movemask8(zeros) & all, &tables);
    }
    cfenc_bits_store(w, &b);
    w->pending_run = z;
    return cfenc_code_row_ref(w, row + i, n - i, t);
}

// The kernel set of V.
template <class V> static constexpr CfencKernels cfk_kernel_set = {
    cfk_unpack444<V>, cfk_unpack422<V>, cfk_filter_row<V>, cfk_filter_columns<V>, cfk_code_row<V>,
};

#endif
