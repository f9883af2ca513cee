// The reference kernels on hand-worked values: the places where the
// arithmetic is easy to "correct" by mistake (prescale rounding, saturation,
// the floor reciprocal of the quantiser, the colour sums); and the rows that
// pad a frame to a multiple of 8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/cfenc/cfenc_internal.h"
#include "tools/cfenc_tool/cfenc_frames.h"

TEST(cfenc_arith, FilterRow)
{
    const struct Case {
        int prescale;
        std::vector<i16> x, low, high;
    } cases[] = {
        // high[1] = 65535 + 1 saturates; the edges use the one-sided sums.
        {0, {1, 1, 32767, -32768, 7, 0}, {2, -1, 7}, {-2, 32767, 10}},
        // Inputs become (x + 3) >> 2 (1, 1, 8192, -8192, 2, 0) in the high
        // pass, but the low pass shifts the pair's sum once: (1 + 1 + 3) >> 2.
        {2, {1, 1, 32767, -32768, 7, 0}, {1, 0, 2}, {-1, 16384, 3}},
        {0, {100, -50, 32767, -32768, 7, 0}, {50, -1, 7}, {130, 32767, 16}},
        // Sums of two past 32767 saturate without prescale, and so does an
        // edge: (-6 x 32767 - 8 x 32768 + 4) >> 3.
        {0, {32767, 32767, -32768, -32768, 0, 0, 5, -5}, {32767, -32768, 0, 0}, {-32768, -8192, 8192, -8182}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.x) + " prescale " + std::to_string(c.prescale));
        int n = (int)c.x.size();
        std::vector<i16> low(n / 2, 99), high(n / 2, 99);
        cfenc_kernels_ref()->filter_row(c.x.data(), n, c.prescale, low.data(), high.data());
        EXPECT_EQ(low, c.low);
        EXPECT_EQ(high, c.high);
    }
}

TEST(cfenc_arith, FilterColumns)
{
    const struct Case {
        const char *name;
        int position, q0, q1, q2;
        i16 low[6], high[6];
        i16 lowpass, band0, band1, band2;
    } cases[] = {
        // V(high) = 851959 >> 3 leaves the 16-bit range: 32767, then halved by
        // q = 2 through the reciprocal 32768: 16383.
        {"first, clamp high", 0, 2, 2, 2, {0, 0, 0, 0, 0, 0}, {32767, -32768, 32767, 32767, -32768, -32768},
         0, 0, 0, 16383},
        // -851951 >> 3 rounds down to -106494 and clamps to -32768; 15000 / 3
        // through floor(65536 / 3) gives 4999, not 5000.
        {"last, clamp and floor reciprocal", 2, 96, 3, 2, {0, 0, 0, 0, 20000, 20000},
         {-32768, -32768, 32767, 32767, -32768, 32767}, 32767, 0, 4999, -16384},
        // q below 2 passes the value; (200 + 1 + 7) x 4096 >> 16 = 13.
        {"middle", 1, 1, 16, 3, {-8, 0, 100, -100, 0, 0}, {1, 2, 3, 4, 5, 6}, 0, 7, 13, 0},
        // Rounding by (q >> 1) - 1: 1047 x 682 >> 16 = 10 for q = 96.
        {"middle, rounding", 1, 96, 96, 96, {0, 0, -500, -500, 0, 0}, {0, 0, 0, -1000, 0, 0}, -1000, -10, 0, 10},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const i16 *low[6], *high[6];
        for (int i = 0; i < 6; i++) {
            low[i] = &c.low[i];
            high[i] = &c.high[i];
        }
        i16 lp = 99, b0 = 99, b1 = 99, b2 = 99;
        cfenc_kernels_ref()->filter_columns(low, high, 1, c.position, c.q0, c.q1, c.q2, &lp, &b0, &b1, &b2);
        EXPECT_EQ(lp, c.lowpass);
        EXPECT_EQ(b0, c.band0);
        EXPECT_EQ(b1, c.band1);
        EXPECT_EQ(b2, c.band2);
    }
}

TEST(cfenc_arith, Unpack)
{
    // Pixels (red, green, blue): a mixed one, white, pure red, black.
    const u16 px[4][3] = {{0x1234, 0xFFFF, 0x000F}, {65535, 65535, 65535}, {65535, 0, 0}, {0, 0, 0}};
    const CfencKernels *k = cfenc_kernels_ref();
    i16 out[4];
    k->unpack444((const u8 *)px, 4, 0, out);
    EXPECT_EQ(std::vector<i16>(out, out + 4), (std::vector<i16>{0xFFF, 0xFFF, 0, 0}));
    k->unpack444((const u8 *)px, 4, 1, out);
    EXPECT_EQ(std::vector<i16>(out, out + 4), (std::vector<i16>{0x123, 0xFFF, 0xFFF, 0}));
    k->unpack444((const u8 *)px, 4, 2, out);
    EXPECT_EQ(std::vector<i16>(out, out + 4), (std::vector<i16>{0, 0xFFF, 0, 0}));
    // Luma: (14074 x 65535) >> 20 = 879 for white, 187 for red, + 64.
    k->unpack422((const u8 *)px, 4, 0, out);
    EXPECT_EQ(out[1], 943);
    EXPECT_EQ(out[2], 251);
    EXPECT_EQ(out[3], 64);
    // Chroma of the pairs (mixed, white) and (red, black): red gives Cr
    // 471393255 >> 20 = 449 and Cb -108460425 >> 20 = -104 (rounded down);
    // the pair's mean is shifted, + 512.
    const i32 mixed_cr = (7193 * 0x1234 - 6537 * 0xFFFF - 655 * 0xF) >> 20;
    const i32 mixed_cb = (-1655 * 0x1234 - 5538 * 0xFFFF + 7193 * 0xF) >> 20;
    const i32 white_cr = (7193 - 6537 - 655) * 65535 >> 20, white_cb = (-1655 - 5538 + 7193) * 65535 >> 20;
    k->unpack422((const u8 *)px, 4, 1, out);
    EXPECT_EQ(out[0], ((mixed_cr + white_cr) >> 1) + 512);
    EXPECT_EQ(out[1], 736);
    k->unpack422((const u8 *)px, 4, 2, out);
    EXPECT_EQ(out[0], ((mixed_cb + white_cb) >> 1) + 512);
    EXPECT_EQ(out[1], 460);
}

// Rows past the height repeat the last row: a frame of 42 rows codes like the
// 48-row frame that repeats its row 41, apart from tag -85 (the height).
TEST(cfenc_arith, PaddingRowsRepeatTheLastRow)
{
    for (int chroma : {0, 1}) {
        const int w = 256;
        std::vector<uint16_t> rgb((size_t)w * 48 * 3);
        cftool_fill(rgb.data(), w, 48, CFTOOL_NOISE, 0, 3, 0);
        for (int y = 42; y < 48; y++)
            memcpy(rgb.data() + (size_t)y * w * 3, rgb.data() + (size_t)41 * w * 3, (size_t)w * 6);
        std::vector<uint8_t> samples[2];
        for (int i = 0; i < 2; i++) {
            CfencContext *ctx = nullptr;
            ASSERT_EQ(cfenc_create(&ctx, w, i ? 48 : 42, chroma, 5), 0);
            const uint8_t *p = nullptr;
            size_t n = 0;
            ASSERT_EQ(cfenc_encode_frame(ctx, rgb.data(), (size_t)w * 6, &p, &n), 0);
            samples[i].assign(p, p + n);
            cfenc_free(ctx);
        }
        ASSERT_EQ(samples[0].size(), samples[1].size());
        size_t differing = 0;
        for (size_t at = 0; at < samples[0].size(); at += 4)
            if (memcmp(&samples[0][at], &samples[1][at], 4) != 0) {
                differing++;
                EXPECT_EQ(vx_be32(&samples[0][at]), 0xFFAB0000u | 42);
                EXPECT_EQ(vx_be32(&samples[1][at]), 0xFFAB0000u | 48);
            }
        EXPECT_EQ(differing, 1u);
    }
}
