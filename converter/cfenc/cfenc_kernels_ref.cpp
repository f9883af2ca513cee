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

static const CfencKernels ref_kernels = {
    nullptr, nullptr, nullptr, nullptr, cfenc_code_row_ref,
};

const CfencKernels *cfenc_kernels_ref() { return &ref_kernels; }
