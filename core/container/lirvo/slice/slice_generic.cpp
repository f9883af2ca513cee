// The generic slice-decoding path: groups of four slices, row index by row
// index. Rice blocks, and the quotients of split blocks, far enough from the
// end of their stream are read through a bit buffer with unchecked 8-byte
// refills; everything else goes through bounds-checked readers. A slice
// that does not end exactly as required is decoded again by the reference
// decoder, whose verdict counts.
#include "core/container/lirvo/slice/slice_decoder_internal.h"

namespace {

// A stream read through a 64-bit buffer with unchecked 8-byte refills, for
// a block that lies inside the margin: the buffer holds n valid bits (at
// least 32 after a refill, those above them zero) and p is the next byte to
// load. A refill comes when fewer than 32 bits are left, so p is then less
// than 4 bytes past the byte of the next bit, and its load ends less than 12
// bytes past it; before the last code of a block at most 124 bytes were
// taken, so no load ends more than 136 bytes past the block's first byte.
struct BitBuf {
    u64 buf;
    u32 n;
    const u8 *p;

    explicit BitBuf(const VxdecStream &s)
    {
        // Seven of the eight bytes loaded, so that n stays below 64 and a
        // shift by all the valid bits is defined.
        p = s.p + (s.pos >> 3);
        const u32 skip = (u32)(s.pos & 7);
        n = 56 - skip;
        buf = (vxdec_load64(p) >> skip) & ((1ull << n) - 1);
        p += 7;
    }
    void refill()
    {
        if (n < 32) {
            buf |= vxdec_load64(p) << n;
            p += (63 - n) >> 3;
            n |= 56;
        }
    }
    void take(u32 bits)
    {
        buf >>= bits;
        n -= bits;
    }
    u64 pos(const VxdecStream &s) const { return (u64)(p - s.p) * 8 - n; }
};

// Decodes block n of the slice into v; false when the slice's data runs
// out (the slice is then left to the reference decoder).
bool decode_block(VxdecSliceState *st, u64 n, u16 *v)
{
    const int k = st->k(n);
    VxdecStream &s = st->stream;
    if (k == VXDEC_K_ZERO || s.bytes_left() < VXDEC_MARGIN_BYTES ||
        (st->form != VXDEC_RICE && st->form != VXDEC_SPLIT))
        return vxdec_block_checked(st, k, v);
    if (st->form == VXDEC_RICE) {
        const u32 mask = (1u << k) - 1;
        BitBuf b(s);
        for (int i = 0; i < VXDEC_BLOCK; i++) {
            b.refill();
            const u32 q = (u32)vxdec_ones_below(b.buf);
            if (q >= VXDEC_ESCAPE_ONES) {
                v[i] = (u16)(b.buf >> 16);
                b.take(32);
            } else {
                v[i] = (u16)((q << k) + ((u32)(b.buf >> (q + 1)) & mask));
                b.take(q + 1 + (u32)k);
            }
        }
        s.pos = b.pos(s);
        return true;
    }
    // Split: the set-up made sure the low parts lie inside the slice. A
    // quotient takes at most 32 bits too (an escape with k = 0), so the
    // block stays inside the margin: no check per quotient. The quotients
    // are the gaps between the zero bits of the buffer: all of a buffer's
    // quotients come from its zero mask, without waiting for a shift per
    // quotient. An escape (a gap of 16 or more) is read one quotient at a
    // time.
    vxdec_unpack_lanes(st->code + st->pos, k, v);
    st->pos += 4 * (u64)k;
    const u32 qmask = (1u << (16 - k)) - 1;
    static const u8 order[VXDEC_BLOCK] = {0, 8,  16, 24, 1, 9,  17, 25, 2, 10, 18, 26, 3, 11, 19, 27,
                                          4, 12, 20, 28, 5, 13, 21, 29, 6, 14, 22, 30, 7, 15, 23, 31};
    BitBuf b(s);
    int done = 0;
    while (done < VXDEC_BLOCK) {
        b.refill();
        u64 zeros = ~b.buf & (~0ull >> (64 - b.n));
        u32 next = 0;  // bit after the last zero taken
        bool escape = false;
        while (zeros && done < VXDEC_BLOCK) {
            const u32 at = (u32)__builtin_ctzll(zeros);
            const u32 q = at - next;
            if (q >= VXDEC_ESCAPE_ONES) {
                escape = true;
                break;
            }
            u16 &x = v[order[done++]];
            x = (u16)((q << k) + x);
            next = at + 1;
            zeros &= zeros - 1;
        }
        b.take(next);
        if (done == VXDEC_BLOCK)
            break;
        if (!escape && b.n < VXDEC_ESCAPE_ONES && zeros == 0)
            continue;  // a run of ones goes on past the buffer
        b.refill();
        u32 q = (u32)vxdec_ones_below(b.buf);
        if (q >= VXDEC_ESCAPE_ONES) {
            q = (u32)(b.buf >> VXDEC_ESCAPE_ONES) & qmask;
            b.take(VXDEC_ESCAPE_ONES + 16 - (u32)k);
        } else {
            b.take(q + 1);
        }
        u16 &x = v[order[done++]];
        x = (u16)((q << k) + x);
    }
    s.pos = b.pos(s);
    return true;
}

void decode_group(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good)
{
    const int width = run->width, blocks = vxdec_row_blocks(width);
    const int threshold = vxdec_clamp_threshold(run->threshold);
    VxdecSliceState st[VXDEC_GROUP];
    const int rows = vxdec_group_setup(run, slices, n, st);
    // Row index by row index, each slice of the group in turn: its row's
    // blocks, then the row itself while its values are still in the cache
    // (four slices' rows at once do not fit the first-level cache at the
    // widths of real frames).
    for (int row = 0; row < rows; row++) {
        for (int i = 0; i < n; i++) {
            VxdecSliceState &s = st[i];
            if (!s.active || row >= s.s->rows)
                continue;
            for (int j = 0; j < blocks && s.active; j++)
                s.active = decode_block(&s, (u64)row * blocks + j, s.values + VXDEC_BLOCK * j);
            if (!s.active)
                continue;
            u16 *out = s.s->out + (u64)row * run->stride;
            const u16 *up = run->predictor == 1 && row >= 2 ? out - 2 * run->stride : nullptr;
            vxdec_reconstruct_row(s.values, out, up, width, threshold);
        }
    }
    vxdec_group_verdicts(run, slices, n, st, good);
}

}  // namespace

void vxdec_decode_run_generic(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good)
{
    for (int at = 0; at < n; at += VXDEC_GROUP)
        decode_group(run, slices + at, std::min(VXDEC_GROUP, n - at), good + at);
}
