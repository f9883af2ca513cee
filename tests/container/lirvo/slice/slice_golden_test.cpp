// Slice bytes derived by hand from the bitstream rules, the samples they
// stand for, on the reference and the generic path; and the writer's
// encoder, given the same k per block, reproduces the bytes.
//
// Rules used below: bits are read least significant first (bit n is bit
// n % 8 of byte n / 8); a slice starts with one k nibble per 32-sample block
// (even blocks in the low nibble); z(v) = (v >> 1) ^ -(v & 1) undoes the
// zigzag; rows 0 and 1 of a slice (and all rows with predictor 0) take
// out[0] = v[0], out[1] = v[1] and out[i] = out[i - 2] + z(v[i]).
#include <gtest/gtest.h>

#include <vector>

#include "core/container/lirvo/slice/slice_decoder.h"
#include "core/container/lirvo/slice/slice_decoder_internal.h"
#include "tools/mklirvo/slice_encoder.h"

namespace {

struct Golden {
    const char *name;
    int width, rows, coder, type, predictor, threshold;
    std::vector<int> ks;  // k of each block, for the encoder
    std::vector<u8> bytes;
    std::vector<u16> samples;
};

std::vector<u8> cat(std::initializer_list<std::vector<u8>> parts)
{
    std::vector<u8> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
std::vector<u8> zeros(size_t n) { return std::vector<u8>(n, 0); }

std::vector<Golden> cases()
{
    std::vector<Golden> g;

    // 1. Packed, k = 3: one block of v[i] = i % 8. Eight 3-bit values 0..7
    // make the 24 bits 0o76543210 = 0xFAC688, bytes 88 C6 FA; four times.
    // out: even i from 0 add z(2) = 1, z(4) = 2, z(6) = 3, z(0) = 0; odd i
    // from 1 add z(3) = -2, z(5) = -3, z(7) = -4, z(1) = -1, wrapping
    // below 0.
    g.push_back({"packed k=3", 32, 1, 0, 0, 0, 0, {3},
                 cat({{0x03}, {0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA, 0x88, 0xC6, 0xFA}}),
                 {0,  1,     1,  65535, 3,  65532, 6,  65528, 6,  65527, 7,  65525, 9,  65522, 12, 65518,
                  12, 65517, 13, 65515, 15, 65512, 18, 65508, 18, 65507, 19, 65505, 21, 65502, 24, 65498}});

    // 2. Lanes, k = 7: v[s] = 4s + 1. Lane j = v[j] | v[j+8] << 7 |
    // v[j+16] << 14 | v[j+24] << 21 (28 bits); lane 0 = 1 | 33 << 7 |
    // 65 << 14 | 97 << 21 = 0x0C305081. Bytes: one u16 per lane (bits
    // 0-15: 81 50, 85 52 ...), one byte per lane (bits 16-23: 30 B1 ...),
    // one nibble per lane pair (bits 24-27: lanes 0/1 give 0xCC ...).
    // out: v is odd from 2 on, z(4i + 1) = -(2i + 1).
    g.push_back({"lanes k=7", 32, 1, 0, 1, 0, 0, {7},
                 cat({{0x07}, {0x81, 0x50, 0x85, 0x52, 0x89, 0x54, 0x8D, 0x56, 0x91, 0x58, 0x95, 0x5A, 0x99, 0x5C,
                               0x9D, 0x5E, 0x30, 0xB1, 0x32, 0xB3, 0x34, 0xB5, 0x36, 0xB7, 0xCC, 0xDD, 0xEE, 0xFF}}),
                 {1,     5,     65532, 65534, 65523, 65523, 65510, 65508, 65493, 65489, 65472,
                  65466, 65447, 65439, 65418, 65408, 65385, 65373, 65348, 65334, 65307, 65291,
                  65262, 65244, 65213, 65193, 65160, 65138, 65103, 65079, 65042, 65016}});

    // 3. Rice: two blocks, k = 2 then k = 15 (nibbles 0xF2). Block 0:
    // v[0] = 100 is an escape (quotient 25 > 15): bits 0-15 ones (FF FF),
    // bits 16-31 the value (64 00). v[1] = 3: bit 32 '0', bits 33-34 m = 3.
    // v[2] = 5: quotient 1 ('1' at 35, '0' at 36), m = 1 (bits 37-38 '1',
    // '0'): byte 4 = 0b00101110 = 0x2E. v[3..31] = 0: '0' and two zero bits
    // each, 87 bits. 126 bits in all: 16 bytes. Block 1: 32 zeros, no bits.
    // out: 100, 3, then z(5) = -3 gives 97, and the rest repeat.
    {
        std::vector<u16> out(64);
        for (int i = 0; i < 64; i++)
            out[i] = i % 2 ? 3 : (i == 0 ? 100 : 97);
        g.push_back({"rice escape and k=15", 64, 1, 1, 0, 0, 0, {2, 15},
                     cat({{0xF2}, {0xFF, 0xFF, 0x64, 0x00, 0x2E}, zeros(11)}), out});
    }

    // 4. Split, k = 2: v[0] = 200 (quotient 50, low 0), v[1] = 7 (quotient
    // 1, low 3), every other v = 1 (quotient 0, low 1). Low parts in lanes
    // (k = 2: one byte per lane, samples j, j+8, j+16, j+24 at bits 0, 2, 4,
    // 6): lane 0 = 0 | 1 << 2 | 1 << 4 | 1 << 6 = 0x54, lane 1 = 3 | ... =
    // 0x57, lanes 2-7 = 0x55. Quotients in the order 0, 8, 16, 24, 1, 9 ...:
    // sample 0 escapes (16 ones, FF FF, then 50 in 16 - k = 14 bits at bit
    // 16: 32 00), samples 8, 16, 24 '0' (bits 30-32), sample 1 '1' '0' (bits
    // 33-34: byte 4 = 0x02), 27 more '0': 62 bits, 8 bytes exactly.
    // out: z(1) = -1 from sample 2 on.
    {
        std::vector<u16> out(32);
        for (int i = 0; i < 32; i++)
            out[i] = (u16)(i % 2 ? 7 - i / 2 : 200 - i / 2);
        g.push_back({"split escape", 32, 1, 1, 2, 0, 0, {2},
                     cat({{0x02}, {0x54, 0x57, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55},
                          {0xFF, 0xFF, 0x32, 0x00, 0x02, 0x00, 0x00, 0x00}}),
                     out});
    }

    // 5. Gradient predictor, packed, width 4 (28 padding samples a block),
    // threshold 100. Rows 0 and 1: 20000 everywhere, v = 20000, 20000, 0, 0
    // (k = 15: 20000 | 20000 << 15 = 0x27104E20, bytes 20 4E 10 27, then
    // zeros to 60 bytes). Row 2 against row 0: samples 2 and 3 see four
    // neighbours of 20000 (no activity), whose sum 80,000 is clamped to
    // 65,535 before rounding: P = 16,384. v = 0, 0, z^-1(6) = 12, 0 (k = 4,
    // 12 at bits 8-11: 00 0C).
    g.push_back({"gradient clamp", 4, 3, 0, 0, 1, 100, {15, 15, 4},
                 cat({{0xFF, 0x04}, {0x20, 0x4E, 0x10, 0x27}, zeros(56), {0x20, 0x4E, 0x10, 0x27}, zeros(56),
                      {0x00, 0x0C}, zeros(14)}),
                 {20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 20000, 16390, 16384}});

    // 6. Gradient predictor, packed, width 6, threshold 10, four rows:
    //   row 0: 1000 x 6                  v = 1000 1000 0 0 0 0        (k 10)
    //   row 1: 1000 1000 1020 1005 1000 1000
    //                                    v = 1000 1000 40 10 39 9     (k 10)
    //   row 2 (above: row 0): 1000 1010 1003 1003 1001 990
    //     i=2: activity 0 <= 10, P = (4000 + 2) >> 2 = 1000, v = z^-1(3) = 6
    //     i=3: activity exactly 10 (W = 1010): still the average,
    //          P = (4010 + 2) >> 2 = 1003, v = 0
    //     i=4: NE past the row end takes N; P = (4003 + 2) >> 2 = 1001, v = 0
    //     i=5: P = 1001, v = z^-1(-11) = 21
    //                                    v = 0 20 6 0 0 21            (k 5)
    //   row 3 (above: row 1): 1000 1011 1020 1012 1000 1009
    //     i=2: N 1020, W 1000, NW 1000, NE 1000: activity 20 > 10; NW <= min(N, W): P = max = 1020
    //     i=3: N 1005, W 1011, NW 1000, NE 1000: activity 11; NW <= min: P = 1011, v = z^-1(1) = 2
    //     i=4: N 1000, W 1020, NW 1020, NE = N: NW >= max: P = min = 1000
    //     i=5: N 1000, W 1012, NW 1005, NE = N: NW between: P = N + W - NW = 1007, v = z^-1(2) = 4
    //                                    v = 0 22 0 2 0 4             (k 5)
    // Nibbles 0xAA 0x55; each row's six values packed at k bits each.
    g.push_back({"gradient branches", 6, 4, 0, 0, 1, 10, {10, 10, 5, 5},
                 cat({{0xAA, 0x55}, {0xE8, 0xA3, 0x0F}, zeros(37), {0xE8, 0xA3, 0x8F, 0x82, 0x02, 0x27, 0x24},
                      zeros(33), {0x80, 0x1A, 0x00, 0x2A}, zeros(16), {0xC0, 0x02, 0x01, 0x08}, zeros(16)}),
                 {1000, 1000, 1000, 1000, 1000, 1000, 1000, 1000, 1020, 1005, 1000, 1000,
                  1000, 1010, 1003, 1003, 1001, 990,  1000, 1011, 1020, 1012, 1000, 1009}});
    return g;
}

// One slice through the generic path (a run of one).
int decode_generic(const std::vector<u8> &bytes, const Golden &c, u16 *out)
{
    std::vector<u16> scratch(vxdec_scratch_bytes(c.width) / 2);
    VxdecRun run = {c.width, c.coder, c.predictor, c.threshold, (u64)c.width, scratch.data(), scratch.size() * 2};
    VxdecSlice s = {bytes.data(), bytes.size(), c.rows, c.type, out};
    u8 good = 9;
    vxdec_decode_run_generic(&run, &s, 1, &good);
    return good;
}

}  // namespace

TEST(SliceGolden, DecodesToTheStatedSamples)
{
    for (const Golden &c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.samples.size(), (size_t)c.width * c.rows);
        // An exact-size copy: any read past the slice shows under ASan.
        const std::vector<u8> bytes = c.bytes;
        std::vector<u16> out(c.samples.size(), 0xDEAD), scratch((c.width + 31) / 32 * 32);
        EXPECT_EQ(vxdec_decode_slice(bytes.data(), bytes.size(), c.width, c.rows, c.coder, c.type, c.predictor,
                                     c.threshold, scratch.data(), out.data(), c.width),
                  1);
        EXPECT_EQ(out, c.samples);
        std::fill(out.begin(), out.end(), 0xDEAD);
        EXPECT_EQ(decode_generic(bytes, c, out.data()), 1);
        EXPECT_EQ(out, c.samples);
    }
}

TEST(SliceGolden, EncoderReproducesTheBytes)
{
    for (const Golden &c : cases()) {
        SCOPED_TRACE(c.name);
        LwSliceCoding sc;
        sc.coder = c.coder;
        sc.predictor = c.predictor;
        sc.threshold = c.threshold;
        sc.block_k = c.ks;
        sc.pad_seed = 0;
        std::vector<u8> bytes;
        char err[128] = "";
        ASSERT_EQ(lw_encode_slice(c.samples.data(), c.width, c.rows, c.type, sc, &bytes, err, sizeof err), 0) << err;
        EXPECT_EQ(bytes, c.bytes);
    }
}

// One byte less or one more turns each of them bad, on both paths.
TEST(SliceGolden, ExactEndRequired)
{
    for (const Golden &c : cases()) {
        SCOPED_TRACE(c.name);
        std::vector<u16> out(c.samples.size()), scratch((c.width + 31) / 32 * 32);
        std::vector<u8> longer = c.bytes;
        longer.push_back(0);
        EXPECT_EQ(vxdec_decode_slice(longer.data(), longer.size(), c.width, c.rows, c.coder, c.type, c.predictor,
                                     c.threshold, scratch.data(), out.data(), c.width),
                  0);
        EXPECT_EQ(decode_generic(longer, c, out.data()), 0);
        // The Rice stream may end inside its last code; cut two bytes there.
        std::vector<u8> shorter(c.bytes.begin(), c.bytes.end() - (c.coder == 1 && c.type == 0 ? 2 : 1));
        EXPECT_EQ(vxdec_decode_slice(shorter.data(), shorter.size(), c.width, c.rows, c.coder, c.type, c.predictor,
                                     c.threshold, scratch.data(), out.data(), c.width),
                  0);
        EXPECT_EQ(decode_generic(shorter, c, out.data()), 0);
    }
}
