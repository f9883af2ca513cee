// What the decoding paths share: the set-up of a slice's streams, the
// bounds-checked block readers every path falls back to near a stream's end
// (and on escapes), the plain forms of the eight-slice kernels, and the
// verdicts of a group with the reference
// decoder's second opinion.
#include "core/container/lirvo/slice/slice_decoder_internal.h"

namespace {

// 32 values of k bits as one little-endian bit string of 4k bytes, copied
// first so that the 8-byte loads stay inside the block.
void unpack_packed(const u8 *p, int k, u16 *v)
{
    u8 buf[4 * 15 + VXDEC_LOAD_BYTES] = {};
    memcpy(buf, p, 4 * (size_t)k);
    const u32 mask = (1u << k) - 1;
    for (int i = 0; i < VXDEC_BLOCK; i++) {
        const int bit = k * i;
        v[i] = (u16)((u32)(vxdec_load64(buf + (bit >> 3)) >> (bit & 7)) & mask);
    }
}

}  // namespace

void vxdec_slice_setup(VxdecSliceState *st, const VxdecSlice *s, int coder, int blocks, u16 *values)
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

// The slices' value rows lie one after another in the run's scratch, one
// row's blocks apart: the fast path addresses a group's rows from the first
// and that distance.
int vxdec_group_setup(const VxdecRun *run, const VxdecSlice *slices, int n, VxdecSliceState *st)
{
    const int blocks = vxdec_row_blocks(run->width);
    int rows = 0;
    for (int i = 0; i < n; i++) {
        vxdec_slice_setup(&st[i], &slices[i], run->coder, blocks, run->scratch + (u64)blocks * VXDEC_BLOCK * i);
        rows = std::max(rows, slices[i].rows);
    }
    return rows;
}

void vxdec_rice_blocks8(u64 at[VXDEC_WIDE], const u64 k[VXDEC_WIDE], u16 *v, u64 row)
{
    for (int l = 0; l < VXDEC_WIDE; l++) {
        u64 a = at[l];
        u16 *o = v + (u64)l * row;
        for (int i = 0; i < VXDEC_BLOCK; i++)
            o[i] = vxdec_rice_code_at(&a, (u32)k[l]);
        at[l] = a;
    }
}

void vxdec_gradient_rows8(const u16 *const v[VXDEC_WIDE], u16 *const out[VXDEC_WIDE], const u16 *const up[VXDEC_WIDE],
                          int width, int threshold)
{
    for (int s = 0; s < VXDEC_WIDE; s++)
        vxdec_reconstruct_row(v[s], out[s], up[s], width, threshold);
}

bool vxdec_split_quotients_checked(VxdecStream *s, int k, u16 *v)
{
    const u64 end_bits = s->n_bytes * 8;
    const u32 qmask = (1u << (16 - k)) - 1;
    for (int kk = 0; kk < 8; kk++) {
        for (int l = 0; l < 4; l++) {
            const u64 w = s->peek();
            u32 q = (u32)vxdec_ones_below(w);
            if (q >= VXDEC_ESCAPE_ONES) {
                q = (u32)(w >> VXDEC_ESCAPE_ONES) & qmask;
                s->pos += VXDEC_ESCAPE_ONES + 16 - k;
            } else {
                s->pos += q + 1;
            }
            if (s->pos > end_bits)
                return false;
            u16 &x = v[kk + 8 * l];
            x = (u16)((q << k) + x);
        }
    }
    return true;
}

bool vxdec_block_checked(VxdecSliceState *st, int k, u16 *v)
{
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
        VxdecStream &s = st->stream;
        const u32 mask = (1u << k) - 1;
        for (int i = 0; i < VXDEC_BLOCK; i++) {
            const u64 w = s.peek();
            const int q = vxdec_ones_below(w);
            if (q >= VXDEC_ESCAPE_ONES) {
                s.pos += 32;
                v[i] = (u16)(w >> 16);
            } else {
                s.pos += (u64)(q + 1 + k);
                v[i] = (u16)(((u32)q << k) + ((u32)(w >> (q + 1)) & mask));
            }
        }
        // Bits past the end read as zeros, up to 7 of them.
        return s.pos <= s.n_bytes * 8 + 7;
    }
    default:  // split
        if (k == VXDEC_K_ZERO) {
            memset(v, 0, VXDEC_BLOCK * sizeof(u16));
            return true;
        }
        // The set-up made sure the low parts lie inside the slice.
        vxdec_unpack_lanes(st->code + st->pos, k, v);
        st->pos += 4 * (u64)k;
        return vxdec_split_quotients_checked(&st->stream, k, v);
    }
}

namespace {

// Whether a slice decoded to its end ended exactly as its form requires.
bool ended_exactly(const VxdecSliceState &st)
{
    switch (st.form) {
    case VXDEC_PACKED:
    case VXDEC_LANES:
        return st.pos == st.code_bytes;
    case VXDEC_RICE:
        // The last code may run up to 7 bits past the end, but the last
        // byte must be used.
        return (i64)st.stream.pos > 8 * ((i64)st.stream.n_bytes - 1) && st.stream.pos <= 8 * st.stream.n_bytes + 7;
    default:
        return st.stream.n_bytes == (st.stream.pos + 7) / 8;
    }
}

}  // namespace

void vxdec_group_verdicts(const VxdecRun *run, const VxdecSlice *slices, int n, const VxdecSliceState *st,
                          u8 *good)
{
    const u64 row_values = (u64)vxdec_row_blocks(run->width) * VXDEC_BLOCK;
    u16 *ref_scratch = run->scratch + row_values * VXDEC_WIDE;
    for (int i = 0; i < n; i++) {
        if (st[i].active && ended_exactly(st[i])) {
            good[i] = 1;
            continue;
        }
        const VxdecSlice &s = slices[i];
        good[i] = (u8)vxdec_decode_slice(s.data, s.size, run->width, s.rows, run->coder, s.type, run->predictor,
                                         run->threshold, ref_scratch, s.out, run->stride);
    }
}
