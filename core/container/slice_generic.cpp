// The generic slice-decoding path: four slices side by side, row index by
// row index, so that four independent bit readers are in flight. Rice
// blocks far enough from the end of their stream are read with unchecked
// 8-byte loads; everything else goes through bounds-checked readers. A slice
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
    // Unchecked: at least 8 bytes must lie at and after the position's byte.
    u64 peek_fast() const { return load64(p + (pos >> 3)) >> (pos & 7); }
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
    bool active;   // decoding goes on
    bool fallback;  // left to the reference decoder from the start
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
    if (st->form < 0 || s->rows <= 0 || s->size < nib_bytes) {
        st->fallback = true;
        return;
    }
    st->nib = s->data;
    st->code = s->data + nib_bytes;
    st->code_bytes = s->size - nib_bytes;
    st->stream = {st->code, st->code_bytes, 0};
    if (st->form == VXDEC_SPLIT) {
        u64 low = 0;
        for (u64 n = 0; n < n_blocks; n++)
            if (st->k(n) != VXDEC_K_ZERO)
                low += 4 * (u64)st->k(n);
        if (low > st->code_bytes) {
            st->fallback = true;
            return;
        }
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
            for (int i = 0; i < VXDEC_BLOCK; i++)
                v[i] = rice_code(s.peek_fast(), k, mask, &s.pos);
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
    for (int row = 0; row < rows; row++) {
        for (int j = 0; j < blocks; j++) {
            for (int i = 0; i < n; i++) {
                SliceState &s = st[i];
                if (!s.active || row >= s.s->rows)
                    continue;
                if (!decode_block(&s, (u64)row * blocks + j, s.values + VXDEC_BLOCK * j))
                    s.active = false;
            }
        }
        for (int i = 0; i < n; i++) {
            SliceState &s = st[i];
            if (!s.active || row >= s.s->rows)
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
