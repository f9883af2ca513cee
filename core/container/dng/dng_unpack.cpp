// Unpacking of DNG frames to 16-bit samples: for uncompressed strips,
// fixed-width group decoders for packed depths, a bit reader for row tails
// and byte-order copies for 8 and 16 bits; lossless JPEG goes to the LJ92
// decoder.
#include "core/container/dng/dng_unpack.h"

#include <cstring>

#include "core/container/dng/dng_unpack_internal.h"
#include "core/container/dng/lj92.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

// Bytes past the row read as zero (only the last sample of a row can ask for
// them, and only for padding bits).
void dng_unpack_bits_tail(const u8 *row, u64 row_bytes, u64 bit, unsigned bits, u16 *out, u64 n)
{
    const u32 mask = (1u << bits) - 1;
    for (u64 i = 0; i < n; i++, bit += bits) {
        const u64 byte = bit >> 3;
        u32 v = 0;
        for (u64 k = 0; k < 3; k++)
            v = (v << 8) | (byte + k < row_bytes ? row[byte + k] : 0u);
        const unsigned shift = 24 - (unsigned)(bit & 7) - bits;
        out[i] = (u16)((v >> shift) & mask);
    }
}

namespace {

typedef unsigned __int128 u128;

// Eight samples of B bits are exactly B bytes. The loop reads 16 bytes per
// group (B <= 16 of them used), so it runs while 16 bytes remain in the row;
// the bit reader finishes the row.
template <unsigned B> void unpack_row_packed(const u8 *row, u64 row_bytes, u16 *out, u64 width)
{
    constexpr u32 mask = (1u << B) - 1;
    static_assert(B >= 1 && B <= 15, "packed depths only");
    u64 x = 0, pos = 0;
    while (x + 8 <= width && pos + 16 <= row_bytes) {
        const u128 v = ((u128)vx_be64(row + pos) << 64) | vx_be64(row + pos + 8);
        out[x + 0] = (u16)((u32)(v >> (128 - 1 * B)) & mask);
        out[x + 1] = (u16)((u32)(v >> (128 - 2 * B)) & mask);
        out[x + 2] = (u16)((u32)(v >> (128 - 3 * B)) & mask);
        out[x + 3] = (u16)((u32)(v >> (128 - 4 * B)) & mask);
        out[x + 4] = (u16)((u32)(v >> (128 - 5 * B)) & mask);
        out[x + 5] = (u16)((u32)(v >> (128 - 6 * B)) & mask);
        out[x + 6] = (u16)((u32)(v >> (128 - 7 * B)) & mask);
        out[x + 7] = (u16)((u32)(v >> (128 - 8 * B)) & mask);
        x += 8;
        pos += B;
    }
    dng_unpack_bits_tail(row, row_bytes, pos * 8, B, out + x, width - x);
}

typedef DngUnpackRowFn RowFn;

template <unsigned B> void row_packed(const u8 *row, u64 row_bytes, u16 *out, u64 width)
{
    unpack_row_packed<B>(row, row_bytes, out, width);
}

void row_8(const u8 *row, u64, u16 *out, u64 width)
{
    for (u64 x = 0; x < width; x++)
        out[x] = row[x];
}

void row_16_le(const u8 *row, u64, u16 *out, u64 width)
{
    if (width)
        memcpy(out, row, width * 2);
}

void row_16_be(const u8 *row, u64, u16 *out, u64 width)
{
    for (u64 x = 0; x < width; x++) {
        u16 v;
        memcpy(&v, row + 2 * x, 2);
        out[x] = __builtin_bswap16(v);
    }
}

RowFn portable_row(unsigned bits, int big_endian)
{
    static const RowFn packed[16] = {
        nullptr,         row_packed<1>,  row_packed<2>,  row_packed<3>,  row_packed<4>,  row_packed<5>,
        row_packed<6>,   row_packed<7>,  nullptr,        row_packed<9>,  row_packed<10>, row_packed<11>,
        row_packed<12>,  row_packed<13>, row_packed<14>, row_packed<15>,
    };
    if (bits == 8)
        return row_8;
    if (bits == 16)
        return big_endian ? row_16_be : row_16_le;
    return bits < 16 ? packed[bits] : nullptr;
}

VxDspTables<DngUnpackDsp> g_dsp(dng_unpack_dsp_init);

// The row kernel of a frame of uncompressed strips dng_unpack16 can read,
// or null.
RowFn strip_row_fn(const DngInfo *info)
{
    const unsigned bits = info->bits_per_sample;
    if (info->compression != 1 || info->samples_per_pixel != 1 || info->strip_count < 1 || info->tile_width ||
        info->tile_length || bits < 1 || bits > 16 || !info->strip_offsets || !info->strip_byte_counts)
        return nullptr;
    return g_dsp.get().row[bits][info->big_endian ? 1 : 0];
}

// The rows first..end - 1 of uncompressed strips.
int unpack_strips(const DngInfo *info, const u8 *record, u16 *out, u32 first, u32 end)
{
    const RowFn fn = strip_row_fn(info);
    if (!fn)
        return -1;
    const u64 width = info->width, row_bytes = dng_row_bytes(info);
    end = end < info->height ? end : info->height;
    for (u32 r = first; r < end;) {
        u64 at;
        u32 run;
        if (dng_row_run(info, r, end, &at, &run) != 0)
            return -1;
        for (u32 k = 0; k < run; k++, r++)
            fn(record + at + k * row_bytes, row_bytes, out + r * width, width);
    }
    return 0;
}

}  // namespace

void dng_unpack_dsp_init(DngUnpackDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    for (unsigned bits = 0; bits <= 16; bits++)
        for (int be = 0; be < 2; be++)
            dsp->row[bits][be] = portable_row(bits, be);
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    dsp->name = "avx2";
    for (unsigned bits = 1; bits <= 16; bits++)
        for (int be = 0; be < 2; be++)
            if (RowFn f = dng_unpack_row_avx2(bits, be))
                dsp->row[bits][be] = f;
}

int dng_unpack16(const DngInfo *info, const u8 *record, u16 *out)
{
    switch (info->compression) {
    case 1:
        return unpack_strips(info, record, out, 0, info->height);
    case 7:
        return lj92_dng_decode(info, record, out) == LJ92_OK ? 0 : -1;
    default:
        return -1;
    }
}

int dng_unpack16_rows(const DngInfo *info, const u8 *record, u16 *out, u32 first, u32 end)
{
    if (info->compression != 1)
        return 1;
    return unpack_strips(info, record, out, first, end);
}

u64 dng_row_bytes(const DngInfo *info)
{
    // width x bits fits in 64 bits (both are at most 32 bits wide).
    return ((u64)info->width * info->bits_per_sample + 7) / 8;
}

int dng_row_run(const DngInfo *info, u32 row, u32 end, u64 *offset, u32 *run)
{
    if (!strip_row_fn(info) || row >= end || row >= info->height || info->rows_per_strip == 0)
        return -1;
    end = end < info->height ? end : info->height;
    const u64 rps = info->rows_per_strip, row_bytes = dng_row_bytes(info);
    const u64 strip = row / rps, in_strip = row % rps;
    if (strip >= info->strip_count)
        return -1;
    // The rows of the strip from this one on that its byte count holds.
    const u64 held = row_bytes ? info->strip_byte_counts[strip] / row_bytes : rps;
    if (held <= in_strip)
        return -1;
    u64 n = (held < rps ? held : rps) - in_strip;
    n = n < (u64)(end - row) ? n : (u64)(end - row);
    *offset = info->strip_offsets[strip] + in_strip * row_bytes;
    *run = (u32)n;
    return 0;
}

int dng_unpack16_stored(const DngInfo *info, const u8 *rows, u32 n, u16 *out)
{
    const RowFn fn = strip_row_fn(info);
    if (!fn)
        return -1;
    const u64 width = info->width, row_bytes = dng_row_bytes(info);
    for (u32 r = 0; r < n; r++)
        fn(rows + r * row_bytes, row_bytes, out + r * width, width);
    return 0;
}
