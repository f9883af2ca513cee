// The reference slice decoder: every form read the plain way, one bit or
// one byte at a time with a bounds check on each. The other paths must give
// exactly its samples and its verdict; they fall back to it when a slice
// does not end as required.
#include "core/container/lirvo/slice/slice_decoder_internal.h"

namespace {

// LSB-first bit reader: bit n is bit (n mod 8) of byte n div 8; bits past
// the end read as zeros, and every bit taken is counted.
struct RefBits {
    const u8 *p;
    u64 n_bytes;
    u64 pos;  // bits taken

    unsigned bit()
    {
        const u64 byte = pos >> 3;
        const unsigned v = byte < n_bytes ? (p[byte] >> (pos & 7)) & 1u : 0u;
        pos++;
        return v;
    }
    unsigned bits(int n)
    {
        unsigned v = 0;
        for (int i = 0; i < n; i++)
            v |= bit() << i;
        return v;
    }
    bool inside() const { return pos <= n_bytes * 8; }
};

// 32 values of k bits as one little-endian bit string (4k bytes at p).
void ref_packed(const u8 *p, int k, u16 *v)
{
    RefBits b = {p, (u64)4 * k, 0};
    for (int i = 0; i < VXDEC_BLOCK; i++)
        v[i] = (u16)b.bits(k);
}

}  // namespace

int vxdec_decode_slice(const u8 *data, u64 size, int width, int rows, int coder, int type, int predictor,
                       int threshold, u16 *scratch, u16 *out, u64 row_stride)
{
    if (width <= 0 || rows <= 0)
        return 0;
    const int form = vxdec_form(coder, type);
    if (form < 0)
        return 0;
    const int blocks = (width + VXDEC_BLOCK - 1) / VXDEC_BLOCK;
    const u64 n_blocks = (u64)rows * (u64)blocks;
    const u64 nib_bytes = (n_blocks + 1) / 2;
    if (size < nib_bytes)
        return 0;
    const u8 *nib = data;
    auto k_of = [&](u64 n) { return (n & 1) ? nib[n >> 1] >> 4 : nib[n >> 1] & 15; };
    const u8 *code = data + nib_bytes;
    const u64 code_bytes = size - nib_bytes;
    threshold = vxdec_clamp_threshold(threshold);

    u64 pos = 0;  // bytes used (packed, lanes)
    RefBits stream = {code, code_bytes, 0};  // Rice
    // Split: the low parts of every block that is not all zeros come first,
    // then the quotient stream.
    u64 low_bytes = 0;
    if (form == VXDEC_SPLIT) {
        for (u64 n = 0; n < n_blocks; n++)
            if (k_of(n) != VXDEC_K_ZERO)
                low_bytes += 4 * (u64)k_of(n);
        if (low_bytes > code_bytes)
            return 0;
        stream = {code + low_bytes, code_bytes - low_bytes, 0};
    }

    for (int row = 0; row < rows; row++) {
        for (int j = 0; j < blocks; j++) {
            const int k = k_of((u64)row * blocks + j);
            u16 *v = scratch + VXDEC_BLOCK * j;
            switch (form) {
            case VXDEC_PACKED:
            case VXDEC_LANES:
                if (code_bytes - pos < 4 * (u64)k)
                    return 0;
                if (form == VXDEC_PACKED)
                    ref_packed(code + pos, k, v);
                else
                    vxdec_unpack_lanes(code + pos, k, v);
                pos += 4 * (u64)k;
                break;
            case VXDEC_RICE:
                for (int i = 0; i < VXDEC_BLOCK; i++) {
                    if (k == VXDEC_K_ZERO) {
                        v[i] = 0;
                        continue;
                    }
                    int q = 0;
                    while (q < VXDEC_ESCAPE_ONES && stream.bit())
                        q++;
                    if (q == VXDEC_ESCAPE_ONES)
                        v[i] = (u16)stream.bits(16);
                    else
                        v[i] = (u16)(((unsigned)q << k) + stream.bits(k));
                }
                // Past 7 bits beyond the end the slice is bad already.
                if (stream.pos > code_bytes * 8 + 7)
                    return 0;
                break;
            case VXDEC_SPLIT:
                if (k == VXDEC_K_ZERO) {
                    for (int i = 0; i < VXDEC_BLOCK; i++)
                        v[i] = 0;
                    break;
                }
                vxdec_unpack_lanes(code + pos, k, v);
                pos += 4 * (u64)k;
                for (int kk = 0; kk < 8; kk++) {
                    for (int l = 0; l < 4; l++) {
                        int q = 0;
                        while (q < VXDEC_ESCAPE_ONES && stream.bit())
                            q++;
                        if (q == VXDEC_ESCAPE_ONES)
                            q = (int)stream.bits(16 - k);
                        // Every quotient lies wholly inside the stream.
                        if (!stream.inside())
                            return 0;
                        u16 &s = v[kk + 8 * l];
                        s = (u16)(((unsigned)q << k) + s);
                    }
                }
                break;
            }
        }
        u16 *o = out + (u64)row * row_stride;
        const u16 *up = predictor == 1 && row >= 2 ? out + (u64)(row - 2) * row_stride : nullptr;
        vxdec_reconstruct_row(scratch, o, up, width, threshold);
    }

    switch (form) {
    case VXDEC_PACKED:
    case VXDEC_LANES:
        return pos == code_bytes;
    case VXDEC_RICE:
        // The last code may run up to 7 bits past the end (they read as
        // zeros), but the last byte must be used.
        return (i64)stream.pos > 8 * ((i64)code_bytes - 1) && stream.pos <= 8 * code_bytes + 7;
    default:
        return stream.n_bytes == (stream.pos + 7) / 8;
    }
}
