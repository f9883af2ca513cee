// The reference kernel set: plain scalar code, the arithmetic every other set
// must reproduce bit for bit.
#include "converter/cfenc/cfenc_internal.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "lane k of a loaded word must be coefficient k");

// Bit k (0..3) set when coefficient k of a four-coefficient word is not
// zero. Bit 15 of a lane is set for a non-zero lane (the add carries into it
// from the low 15 bits and never out of the lane); the multiply gathers the
// four lane bits, which land on distinct positions, into bits 45..48.
static inline u32 nonzero_lanes(u64 four)
{
    const u64 low15 = 0x7FFF7FFF7FFF7FFFull, top = 0x8000800080008000ull;
    u64 lanes = ((((four & low15) + low15) | four) & top) >> 15;
    return (u32)((lanes * 0x0000200040008001ull) >> 45) & 0xF;
}

// The walk takes zeros four at a time while a 64-bit word of four
// coefficients is all zero, and codes every other coefficient with the zeros
// before it. Here the words are taken in pairs: two zero words are eight
// zeros; otherwise the non-zero coefficients of the eight are visited through
// a bit mask, lowest first, and the zeros between them are counted from their
// positions. The codes are those of the one-at-a-time walk, but the walk
// moves on by eight whatever the contents, so the next loads never wait for
// this block's, and one loop exit serves eight coefficients. A block without
// zeros (dense rows) is coded straight: only its first value can follow
// zeros.
int cfenc_code_row_ref(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t)
{
    // A copy that the writer's byte stores cannot alias, so the table
    // pointers stay in registers.
    const CfencTables tables = *t;
    CfencBits b = cfenc_bits_load(w);
    i32 z = w->pending_run;
    int i = 0;
    for (; n - i >= 8; i += 8) {
        u64 lo, hi;
        memcpy(&lo, row + i, sizeof(lo));
        memcpy(&hi, row + i + 4, sizeof(hi));
        if ((lo | hi) == 0) {
            z += 8;
            continue;
        }
        u32 mask = nonzero_lanes(lo) | nonzero_lanes(hi) << 4;
        const i16 *c = row + i;
        if (mask == 0xFF) {
            cfenc_bits_put_coef(&b, z, c[0], &tables);
            for (int k = 1; k < 8; k++)
                cfenc_bits_put_value(&b, c[k], &tables);
            z = 0;
            continue;
        }
        int next = 0;  // first position not yet taken
        do {
            int k = __builtin_ctz(mask);
            cfenc_bits_put_coef(&b, z + (k - next), c[k], &tables);
            z = 0;
            next = k + 1;
            mask &= mask - 1;
        } while (mask);
        z += 8 - next;
    }
    for (; i < n; i++) {
        int v = row[i];
        if (v == 0) {
            z++;
            continue;
        }
        cfenc_bits_put_coef(&b, z, v, &tables);
        z = 0;
    }
    z += cfenc_row_padding(n);
    cfenc_bits_store(w, &b);
    w->pending_run = z;
    return z;
}

static inline u32 load16(const u8 *p)
{
    u16 v;
    memcpy(&v, p, 2);
    return v;
}

static inline i16 sat16(i32 v) { return (i16)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

// Offset of a channel's sample within a pixel (red, green, blue): channel 0 is
// green, 1 red, 2 blue.
static const int channel_offset[3] = {1, 0, 2};

static void unpack444_ref(const u8 *src, int width, int channel, i16 *out)
{
    const u8 *p = src + 2 * channel_offset[channel];
    for (int i = 0; i < width; i++)
        out[i] = (i16)(load16(p + 6 * (size_t)i) >> 4);
}

// Luma in unsigned 32-bit arithmetic (at most 14074 x 65535 before the
// shift); chroma per pixel in signed 32-bit, then the mean of each pair.
static void unpack422_ref(const u8 *src, int width, int channel, i16 *out)
{
    if (channel == 0) {
        for (int i = 0; i < width; i++) {
            const u8 *px = src + 6 * (size_t)i;
            u32 y = (2998u * load16(px) + 10060u * load16(px + 2) + 1016u * load16(px + 4)) >> 20;
            out[i] = (i16)(y + 64);
        }
        return;
    }
    const i32 a = channel == 1 ? 7193 : -1655;
    const i32 b = channel == 1 ? -6537 : -5538;
    const i32 c = channel == 1 ? -655 : 7193;
    for (int i = 0; i < width / 2; i++) {
        const u8 *px = src + 12 * (size_t)i;
        i32 s0 = (a * (i32)load16(px) + b * (i32)load16(px + 2) + c * (i32)load16(px + 4)) >> 20;
        i32 s1 = (a * (i32)load16(px + 6) + b * (i32)load16(px + 8) + c * (i32)load16(px + 10)) >> 20;
        out[i] = (i16)(((s0 + s1) >> 1) + 512);
    }
}

// The 2/6 wavelet step along a row. With prescale, every input enters the
// high-pass as (x + 3) >> 2, while the low-pass shifts the pair's sum once.
template <bool PRESCALE> static inline i32 pre(i32 x) { return PRESCALE ? (x + 3) >> 2 : x; }

template <bool PRESCALE> static void filter_row_t(const i16 *x, int n, i16 *low, i16 *high)
{
    const int h = n / 2;
    for (int i = 0; i < h; i++) {
        i32 s = (i32)x[2 * i] + x[2 * i + 1];
        low[i] = PRESCALE ? (i16)((s + 3) >> 2) : sat16(s);
    }
    auto p = [x](int j) { return pre<PRESCALE>(x[j]); };
    high[0] = sat16((5 * p(0) - 11 * p(1) + 4 * p(2) + 4 * p(3) - p(4) - p(5) + 4) >> 3);
    for (int i = 1; i < h - 1; i++)
        high[i] = sat16((p(2 * i) - p(2 * i + 1)) + ((p(2 * i + 2) + p(2 * i + 3) - p(2 * i - 2) - p(2 * i - 1) + 4) >> 3));
    high[h - 1] = sat16((p(n - 6) + p(n - 5) - 4 * p(n - 4) - 4 * p(n - 3) + 11 * p(n - 2) - 5 * p(n - 1) + 4) >> 3);
}

static void filter_row_ref(const i16 *in, int n, int prescale, i16 *low, i16 *high)
{
    if (prescale)
        filter_row_t<true>(in, n, low, high);
    else
        filter_row_t<false>(in, n, low, high);
}

// Q(q, v): the magnitude rounded by (q >> 1) - 1 and divided through a 16-bit
// reciprocal, in unsigned 32-bit arithmetic: (32768 + q/2 - 1) x 65536/q is
// at most 2^30 for every q of 2 or more.
struct Quant {
    u32 add, recip;
    bool pass;  // q below 2: the value itself
};

static inline Quant quant_of(int q)
{
    Quant z;
    z.pass = q < 2;
    z.add = z.pass ? 0 : (u32)(q >> 1) - 1;
    z.recip = z.pass ? 0 : 65536u / (u32)q;
    return z;
}

static inline i16 quantise(const Quant &z, i16 v)
{
    if (z.pass)
        return v;
    u32 m = v < 0 ? (u32)-(i32)v : (u32)v;
    u16 r = (u16)(((m + z.add) * z.recip) >> 16);
    return v < 0 ? (i16)-(i32)r : (i16)r;
}

// The vertical high-pass of six rows at one column, for the pair at rows
// 0-1 (first), 2-3 (middle) or 4-5 (last), saturated.
template <int POS> static inline i16 vertical_high(i32 r0, i32 r1, i32 r2, i32 r3, i32 r4, i32 r5)
{
    if (POS == 0)
        return sat16((5 * r0 - 11 * r1 + 4 * r2 + 4 * r3 - r4 - r5 + 4) >> 3);
    if (POS == 1)
        return sat16((r2 - r3) + ((r4 + r5 - r0 - r1 + 4) >> 3));
    return sat16((r0 + r1 - 4 * r2 - 4 * r3 + 11 * r4 - 5 * r5 + 4) >> 3);
}

template <int POS>
static void filter_columns_t(const i16 *const L[6], const i16 *const H[6], int n, Quant z0, Quant z1, Quant z2,
                             i16 *lowpass, i16 *band0, i16 *band1, i16 *band2)
{
    const int a = 2 * POS, b = 2 * POS + 1;
    for (int j = 0; j < n; j++) {
        lowpass[j] = sat16((i32)L[a][j] + L[b][j]);
        band0[j] = quantise(z0, sat16((i32)H[a][j] + H[b][j]));
        band1[j] = quantise(z1, vertical_high<POS>(L[0][j], L[1][j], L[2][j], L[3][j], L[4][j], L[5][j]));
        band2[j] = quantise(z2, vertical_high<POS>(H[0][j], H[1][j], H[2][j], H[3][j], H[4][j], H[5][j]));
    }
}

static void filter_columns_ref(const i16 *const low[6], const i16 *const high[6], int n, int position, int q0,
                               int q1, int q2, i16 *lowpass, i16 *band0, i16 *band1, i16 *band2)
{
    Quant z0 = quant_of(q0), z1 = quant_of(q1), z2 = quant_of(q2);
    if (position == 0)
        filter_columns_t<0>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
    else if (position == 1)
        filter_columns_t<1>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
    else
        filter_columns_t<2>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
}

static const CfencKernels ref_kernels = {
    unpack444_ref, unpack422_ref, filter_row_ref, filter_columns_ref, cfenc_code_row_ref,
};

const CfencKernels *cfenc_kernels_ref() { return &ref_kernels; }
