// Sample packing of the DNG writer: rows of 16-bit samples to 8..16 bits,
// most significant bit first, each row to a whole byte.
#include "core/container/lirvo/dng_pack_internal.h"
#include "core/container/lirvo/dng_write.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

// Packs rows of 16-bit samples, clamping to the depth and counting the clamped ones. dng_pack_rows
// takes one kernel for the depth from a table and runs it row by row; dng_pack_dsp_init fills that
// table with portable kernels and puts AVX2 ones over them where available. Depths 9 to 15 share
// dng_pack_bits_tail, which ends each row on a whole byte. Samples of 16 bits are stored low byte
// first.
u64 dng_packed_size(u32 width, u32 height, u32 bits) { return (((u64)width * bits + 7) >> 3) * height; }

u64 dng_pack_bits_tail(const u16 *s, int n, int bits, u8 *out)
{
    const u32 max = (1u << bits) - 1;
    u64 clamped = 0, acc = 0;
    int nbits = 0;
    for (int i = 0; i < n; i++) {
        const u32 v = s[i];
        clamped += v > max;
        // Bits already written are left in acc; the u8 casts drop them, and at most 7 + 15 = 22
        // bits are still needed.
        acc = acc << bits | (v > max ? max : v);
        nbits += bits;
        while (nbits >= 8) {
            nbits -= 8;
            *out++ = (u8)(acc >> nbits);
        }
    }
    // One 10-bit sample 0x3FF gives 0xFF, and its last two bits go out as 0xC0. With n = 0 nothing
    // is written.
    if (nbits > 0)
        *out = (u8)(acc << (8 - nbits));
    return clamped;
}

// One row at `bits` (9..15): groups of samples whose bits fill whole bytes
// go through a wide word, the rest through a bit accumulator.
template <int BITS> static u64 pack_row_fixed(const u16 *s, int width, u8 *out)
{
    constexpr u32 max = (1u << BITS) - 1;
    // Samples per group and bytes per group: 2 x 12 = 3 bytes, 4 x 10 = 5,
    // 4 x 14 = 7 (at most 56 bits in the word).
    constexpr int n = BITS == 12 ? 2 : 4;
    constexpr int bytes = n * BITS / 8;
    static_assert(n * BITS % 8 == 0 && n * BITS <= 64, "a group fills whole bytes of one word");
    u64 clamped = 0;
    int i = 0;
    for (; i + n <= width; i += n) {
        u64 word = 0;
        for (int k = 0; k < n; k++) {
            const u32 v = s[i + k];
            clamped += v > max;
            word = word << BITS | (v > max ? max : v);
        }
        // At 12 bits, 0xABC and 0x123 form the word 0xABC123 and go out as AB, C1, 23.
        for (int k = 0; k < bytes; k++)
            out[k] = (u8)(word >> (8 * (bytes - 1 - k)));
        out += bytes;
    }
    return clamped + dng_pack_bits_tail(s + i, width - i, BITS, out);
}

static u64 pack_row_8(const u16 *s, int width, u8 *out)
{
    u64 clamped = 0;
    for (int i = 0; i < width; i++) {
        clamped += s[i] > 255;
        out[i] = (u8)(s[i] > 255 ? 255 : s[i]);
    }
    return clamped;
}

static u64 pack_row_16(const u16 *s, int width, u8 *out)
{
    for (int i = 0; i < width; i++)
        vx_put_le16(out + 2 * i, s[i]);
    return 0;
}

template <int BITS> static u64 pack_row_bits(const u16 *s, int width, u8 *out)
{
    return dng_pack_bits_tail(s, width, BITS, out);
}

void dng_pack_dsp_init(DngPackDsp *dsp, uint32_t cpu_flags)
{
    *dsp = DngPackDsp{"ref",
                      {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, pack_row_8,
                       pack_row_bits<9>, pack_row_fixed<10>, pack_row_bits<11>, pack_row_fixed<12>,
                       pack_row_bits<13>, pack_row_fixed<14>, pack_row_bits<15>, pack_row_16}};
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    dsp->name = "avx2";
    // A null kernel leaves the portable one in place, so depths 8, 9, 11, 13, 15 and 16 stay
    // portable even in the avx2 set.
    for (int bits = 8; bits <= 16; bits++)
        if (DngPackRowFn f = dng_pack_row_avx2(bits))
            dsp->row[bits] = f;
}

static VxDspTables<DngPackDsp> g_dsp(dng_pack_dsp_init);

u64 dng_pack_rows(const u16 *samples, int width, int first_row, int end_row, int bits, u8 *out)
{
    if (width <= 0 || end_row <= first_row || bits < 8 || bits > 16)
        return 0;
    const u64 row_bytes = ((u64)width * bits + 7) >> 3;
    const DngPackRowFn row = g_dsp.get().row[bits];
    u64 clamped = 0;
    // Samples are addressed by absolute row, but out receives first_row at its start, so a caller
    // can pack a tall image in pieces through one small buffer.
    for (int y = first_row; y < end_row; y++, out += row_bytes)
        clamped += row(samples + (u64)y * width, width, out);
    return clamped;
}
