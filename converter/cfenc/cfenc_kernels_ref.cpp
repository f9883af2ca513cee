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

static void unpack444_ref(const u8 *src, int width, int channel, i16 *out)
{
    const u8 *p = src + 2 * cfenc_channel_offset(channel);
    for (int i = 0; i < width; i++)
        out[i] = (i16)(cfenc_load16(p + 6 * (size_t)i) >> 4);
}

static void unpack422_ref(const u8 *src, int width, int channel, i16 *out)
{
    if (channel == 0) {
        for (int i = 0; i < width; i++)
            out[i] = cfenc_luma(src + 6 * (size_t)i);
        return;
    }
    const CfencChromaWeights k = cfenc_chroma_weights(channel);
    for (int i = 0; i < width / 2; i++)
        out[i] = cfenc_chroma(src + 12 * (size_t)i, k);
}

// The middle outputs are high[i] = D[i] + ((S[i + 1] - S[i - 1] + 4) >> 3)
// with S and D the sum and the difference of pair i after the prescale; the
// walk keeps the last pairs' sums, so each input is read and prescaled once.
template <int PRESCALE> static void filter_row_t(const i16 *x, int n, i16 *low, i16 *high)
{
    const int h = n / 2;
    for (int i = 0; i < h; i++)
        low[i] = cfenc_low_out(x, i, PRESCALE);
    high[0] = cfenc_high_first(x, PRESCALE);
    i32 p0 = cfenc_pre(x[0], PRESCALE), p1 = cfenc_pre(x[1], PRESCALE);
    i32 p2 = cfenc_pre(x[2], PRESCALE), p3 = cfenc_pre(x[3], PRESCALE);
    i32 s_prev = p0 + p1, s_cur = p2 + p3, d_cur = p2 - p3;
    for (int i = 1; i < h - 1; i++) {
        i32 a = cfenc_pre(x[2 * i + 2], PRESCALE), b = cfenc_pre(x[2 * i + 3], PRESCALE);
        i32 s_next = a + b;
        high[i] = cfenc_sat16(d_cur + ((s_next - s_prev + 4) >> 3));
        s_prev = s_cur;
        s_cur = s_next;
        d_cur = a - b;
    }
    high[h - 1] = cfenc_high_last(x, n, PRESCALE);
}

static void filter_row_ref(const i16 *in, int n, int prescale, i16 *low, i16 *high)
{
    if (prescale)
        filter_row_t<2>(in, n, low, high);
    else
        filter_row_t<0>(in, n, low, high);
}

// QUANT: every quantiser is 2 or more (the copies below drop the per-value
// pass test; the results are the same).
template <int POS, bool QUANT>
static void filter_columns_t(const i16 *const L[6], const i16 *const H[6], int n, CfencQuant z0, CfencQuant z1,
                             CfencQuant z2, i16 *lowpass, i16 *band0, i16 *band1, i16 *band2)
{
    if (QUANT)
        z0.pass = z1.pass = z2.pass = false;
    for (int j = 0; j < n; j++)
        cfenc_column(L, H, j, POS, z0, z1, z2, lowpass, band0, band1, band2);
}

template <bool QUANT>
static void filter_columns_q(const i16 *const low[6], const i16 *const high[6], int n, int position,
                             const CfencQuant &z0, const CfencQuant &z1, const CfencQuant &z2, i16 *lowpass,
                             i16 *band0, i16 *band1, i16 *band2)
{
    if (position == 0)
        filter_columns_t<0, QUANT>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
    else if (position == 1)
        filter_columns_t<1, QUANT>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
    else
        filter_columns_t<2, QUANT>(low, high, n, z0, z1, z2, lowpass, band0, band1, band2);
}

static void filter_columns_ref(const i16 *const low[6], const i16 *const high[6], int n, int position, int q0,
                               int q1, int q2, i16 *lowpass, i16 *band0, i16 *band1, i16 *band2)
{
    CfencQuant z0 = cfenc_quant_of(q0), z1 = cfenc_quant_of(q1), z2 = cfenc_quant_of(q2);
    if (cfenc_quant_all(z0, z1, z2))
        filter_columns_q<true>(low, high, n, position, z0, z1, z2, lowpass, band0, band1, band2);
    else
        filter_columns_q<false>(low, high, n, position, z0, z1, z2, lowpass, band0, band1, band2);
}

static const CfencKernels ref_kernels = {
    unpack444_ref, unpack422_ref, filter_row_ref, filter_columns_ref, cfenc_code_row_ref,
};

const CfencKernels *cfenc_kernels_ref() { return &ref_kernels; }
