// The generic slice-decoding path: groups of four slices, row index by row
// index. Rice blocks, and the quotients of split blocks, far enough from the
// end of their stream are read through a bit buffer with unchecked 8-byte
// refills; everything else goes through bounds-checked readers. A slice
// that does not end exactly as required is decoded again by the reference
// decoder, whose verdict counts.
#include "core/container/slice_decoder_internal.h"

namespace {

constexpr int GROUP = 4;
// A Rice block of 32 codes takes at most 32 escapes of 32 bits: 128 bytes.
// A refill loads 8 bytes at the byte holding the next bit, which lies at
// most 128 bytes past the block's start; so with 136 bytes left at the start
// of a block no load of the block reaches past the stream's end.
constexpr u64 RICE_BLOCK_MAX_BYTES = VXDEC_BLOCK * 32 / 8;
constexpr u64 REFILL_BYTES = 8;
constexpr u64 RICE_MARGIN_BYTES = RICE_BLOCK_MAX_BYTES + REFILL_BYTES;
static_assert(RICE_MARGIN_BYTES == 136, "the Rice refill margin");

static inline u64 load64(const u8 *p)
{
    u64 v;
    memcpy(&v, p, 8);
    return v;
}

// LSB-first bit stream with a position in bits. A peek gives at least 57
// valid bits from the position on.
struct Stream {
    const u8 *p;
    u64 n_bytes;
    u64 pos;

    u64 bytes_left() const { return (pos >> 3) < n_bytes ? n_bytes - (pos >> 3) : 0; }
    // Checked: zeros past the end.
    u64 peek() const
    {
        const u64 byte = pos >> 3;
        if (byte + 8 <= n_bytes)
            return load64(p + byte) >> (pos & 7);
        u64 w = 0;
        for (u64 i = 0; i < 8 && byte + i < n_bytes; i++)
            w |= (u64)p[byte + i] << (8 * i);
        return w >> (pos & 7);
    }
};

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

    explicit BitBuf(const Stream &s)
    {
        // Seven of the eight bytes loaded, so that n stays below 64 and a
        // shift by all the valid bits is defined.
        p = s.p + (s.pos >> 3);
        const u32 skip = (u32)(s.pos & 7);
        n = 56 - skip;
        buf = (load64(p) >> skip) & ((1ull << n) - 1);
        p += 7;
    }
    void refill()
    {
        if (n < 32) {
            buf |= load64(p) << n;
            p += (63 - n) >> 3;
            n |= 56;
        }
    }
    void take(u32 bits)
    {
        buf >>= bits;
        n -= bits;
    }
    u64 pos(const Stream &s) const { return (u64)(p - s.p) * 8 - n; }
};

// Number of one-bits at the bottom of w, at most 64.
static inline int ones_below(u64 w)
{
    const u64 t = ~w;
    return t ? __builtin_ctzll(t) : 64;
}

// One Rice code from a peeked word: the value, and the bits it took.
static inline u16 rice_code(u64 w, int k, u32 mask, u64 *pos)
{
    const int q = ones_below(w);
    if (q >= VXDEC_ESCAPE_ONES) {
        *pos += 32;
        return (u16)(w >> 16);
    }
    *pos += (u64)(q + 1 + k);
    return (u16)(((u32)q << k) + ((u32)(w >> (q + 1)) & mask));
}

struct SliceState {
    const VxdecSlice *s;
    int form;
    bool active;  // decoding goes on (a slice set up inactive is left to the reference decoder)
    const u8 *nib;
    const u8 *code;
    u64 code_bytes;
    u64 pos;        // bytes used: packed and lanes data, split low parts
    Stream stream;  // Rice codes, split quotients
    u16 *values;    // one row of decoded values

    int k(u64 n) const { return (n & 1) ? nib[n >> 1] >> 4 : nib[n >> 1] & 15; }
};

void setup(SliceState *st, const VxdecSlice *s, int coder, int blocks, u16 *values)
{
    memset(st, 0, sizeof *st);
    st->s = s;
    st->values = values;
    st->form = vxdec_form(coder, s->type);
    const u64 n_blocks = (u64)s->rows * (u64)blocks;
    const u64 nib_bytes = (n_blocks + 1) / 2;
    if (st->form < 0 || s->rows <= 0 || s->size < nib_bytes)
        return;
    st->nib = s->data;
    st->code = s->data + nib_bytes;
    st->code_bytes = s->size - nib_bytes;
    st->stream = {st->code, st->code_bytes, 0};
    if (st->form == VXDEC_SPLIT) {
        u64 low = 0;
        for (u64 n = 0; n < n_blocks; n++)
            if (st->k(n) != VXDEC_K_ZERO)
                low += 4 * (u64)st->k(n);
        if (low > st->code_bytes)
            return;
        st->stream = {st->code + low, st->code_bytes - low, 0};
    }
    st->active = true;
}

// 32 values of k bits as one little-endian bit string of 4k bytes.
void unpack_packed(const u8 *p, int k, u16 *v)
{
    u8 buf[4 * 15 + REFILL_BYTES] = {};
    memcpy(buf, p, 4 * (size_t)k);
    const u32 mask = (1u << k) - 1;
    for (int i = 0; i < VXDEC_BLOCK; i++) {
        const int bit = k * i;
        v[i] = (u16)((u32)(load64(buf + (bit >> 3)) >> (bit & 7)) & mask);
    }
}

// Decodes block n (the j-th of its row) into v; false when the slice's data
// runs out (the slice is then left to the reference decoder).
bool decode_block(SliceState *st, u64 n, u16 *v)
{
    const int k = st->k(n);
    switch (st->form) {
    case VXDEC_PACKED:
    case VXDEC_LANES:
        if (st->code_bytes - st->pos < 4 * (u64)k)
            return false;
        if (st->form == VXDEC_PACKED)
            unpack_packed(st->code + st->pos, k, v);
        else
            vxdec_unpack_lanes(st->code + st->pos, k, v);
        st->pos += 4 * (u64)k;
        return true;
    case VXDEC_RICE: {
        if (k == VXDEC_K_ZERO) {
            memset(v, 0, VXDEC_BLOCK * sizeof(u16));
            return true;
        }
        Stream &s = st->stream;
        const u32 mask = (1u << k) - 1;
        if (s.bytes_left() >= RICE_MARGIN_BYTES) {
            BitBuf b(s);
            for (int i = 0; i < VXDEC_BLOCK; i++) {
                b.refill();
                const u32 q = (u32)ones_below(b.buf);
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
        for (int i = 0; i < VXDEC_BLOCK; i++)
            v[i] = rice_code(s.peek(), k, mask, &s.pos);
        // Bits past the end read as zeros, up to 7 of them.
        return s.pos <= s.n_bytes * 8 + 7;
    }
    default: {  // split
        if (k == VXDEC_K_ZERO) {
            memset(v, 0, VXDEC_BLOCK * sizeof(u16));
            return true;
        }
        vxdec_unpack_lanes(st->code + st->pos, k, v);
        st->pos += 4 * (u64)k;
        Stream &s = st->stream;
        const u64 end_bits = s.n_bytes * 8;
        const u32 qmask = (1u << (16 - k)) - 1;
        if (s.bytes_left() >= RICE_MARGIN_BYTES) {
            // A quotient takes at most 32 bits too (an escape with k = 0),
            // so the block stays inside the margin: no check per quotient.
            // The quotients are the gaps between the zero bits of the
            // buffer: all of a buffer's quotients come from its zero mask,
            // without waiting for a shift per quotient. An escape (a gap of
            // 16 or more) is read one quotient at a time.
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
                u32 q = (u32)ones_below(b.buf);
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
        for (int kk = 0; kk < 8; kk++) {
            for (int l = 0; l < 4; l++) {
                const u64 w = s.peek();
                u32 q = (u32)ones_below(w);
                if (q >= VXDEC_ESCAPE_ONES) {
                    q = (u32)(w >> VXDEC_ESCAPE_ONES) & qmask;
                    s.pos += VXDEC_ESCAPE_ONES + 16 - k;
                } else {
                    s.pos += q + 1;
                }
                if (s.pos > end_bits)
                    return false;
                u16 &x = v[kk + 8 * l];
                x = (u16)((q << k) + x);
            }
        }
        return true;
    }
    }
}

// Whether a slice decoded to its end ended exactly as its form requires.
bool ended_exactly(const SliceState &st)
{
    switch (st.form) {
    case VXDEC_PACKED:
    case VXDEC_LANES:
        return st.pos == st.code_bytes;
    case VXDEC_RICE:
        return (i64)st.stream.pos > 8 * ((i64)st.stream.n_bytes - 1) && st.stream.pos <= 8 * st.stream.n_bytes + 7;
    default:
        return st.stream.n_bytes == (st.stream.pos + 7) / 8;
    }
}

void decode_group(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good)
{
    const int width = run->width;
    const int blocks = (width + VXDEC_BLOCK - 1) / VXDEC_BLOCK;
    const u64 row_values = (u64)blocks * VXDEC_BLOCK;
    const int threshold = run->threshold < 0 ? 0 : run->threshold > 65535 ? 65535 : run->threshold;
    SliceState st[GROUP];
    int rows = 0;
    for (int i = 0; i < n; i++) {
        setup(&st[i], &slices[i], run->coder, blocks, run->scratch + row_values * i);
        rows = std::max(rows, slices[i].rows);
    }
    // Row index by row index, each slice of the group in turn: its row's
    // blocks, then the row itself while its values are still in the cache
    // (four slices' rows at once do not fit the first-level cache at the
    // widths of real frames).
    for (int row = 0; row < rows; row++) {
        for (int i = 0; i < n; i++) {
            SliceState &s = st[i];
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
    u16 *ref_scratch = run->scratch + row_values * GROUP;
    for (int i = 0; i < n; i++) {
        if (st[i].active && ended_exactly(st[i])) {
            good[i] = 1;
            continue;
        }
        const VxdecSlice &s = slices[i];
        good[i] = (u8)vxdec_decode_slice(s.data, s.size, width, s.rows, run->coder, s.type, run->predictor,
                                         run->threshold, ref_scratch, s.out, run->stride);
    }
}

}  // namespace

void vxdec_decode_run_generic(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good)
{
    for (int at = 0; at < n; at += GROUP)
        decode_group(run, slices + at, std::min(GROUP, n - at), good + at);
}
