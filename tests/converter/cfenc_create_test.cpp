// The CPU CineForm encoder's context and frame calls: size and kind limits,
// memory failures while creating and while coding, reuse without allocation,
// the frame checks, and the largest frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/cfenc/cfenc_internal.h"
#include "tools/cfenc_tool/cfenc_frames.h"

namespace {

std::vector<uint16_t> make_frame(int width, int height, int pattern, int frame_index = 0)
{
    std::vector<uint16_t> rgb((size_t)width * height * 3);
    cftool_fill(rgb.data(), width, height, pattern, pattern == CFTOOL_CHECKER ? 1 : 20000, 11, frame_index);
    return rgb;
}

// The sample of one frame on a fresh context, as bytes.
std::vector<uint8_t> fresh_sample(int width, int height, int chroma, int level, const std::vector<uint16_t> &rgb)
{
    CfencContext *ctx = nullptr;
    EXPECT_EQ(cfenc_create(&ctx, width, height, chroma, level), 0);
    const uint8_t *p = nullptr;
    size_t n = 0;
    EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), (size_t)width * 6, &p, &n), 0);
    std::vector<uint8_t> out(p, p + n);
    cfenc_free(ctx);
    return out;
}

}  // namespace

TEST(cfenc_create, Limits)
{
    const struct Case {
        int width, height, chroma, level, rc;
    } cases[] = {
        {127, 1080, 0, 6, -1},   {129, 1080, 0, 6, -1},  {128, 1080, 0, 6, 0},     {136, 24, 0, 4, 0},
        {248, 1080, 1, 6, -1},   {256, 1080, 1, 6, 0},   {264, 1080, 1, 6, -1},    {128, 1080, 1, 6, -1},
        {1920, 23, 0, 6, -1},    {1920, 24, 0, 6, 0},    {1920, 16385, 0, 6, -1},  {16392, 1080, 0, 6, -1},
        {0, 0, 0, 6, -1},        {-8, 1080, 0, 6, -1},   {1920, -24, 0, 6, -1},    {1920, 1080, 2, 6, -3},
        {1920, 1080, -1, 6, -3}, {1920, 1080, 0, 3, -3}, {1920, 1080, 0, 7, -3},   {127, 23, 2, 7, -3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " chroma " +
                     std::to_string(c.chroma) + " level " + std::to_string(c.level));
        CfencContext *ctx = (CfencContext *)&c;  // must be cleared on failure
        EXPECT_EQ(cfenc_create(&ctx, c.width, c.height, c.chroma, c.level), c.rc);
        if (c.rc != 0)
            EXPECT_EQ(ctx, nullptr);
        else
            EXPECT_NE(ctx, nullptr);
        cfenc_free(ctx);
    }
    EXPECT_EQ(cfenc_create(nullptr, 1920, 1080, 0, 6), -1);
    cfenc_free(nullptr);
}

// 4:2:2 at the smallest width: chroma channels of 128 columns whose stored
// low-pass band is 16 columns wide.
TEST(cfenc_create, Smallest422)
{
    CfencContext *ctx = nullptr;
    ASSERT_EQ(cfenc_create(&ctx, 256, 24, CFENC_CHROMA_422, 4), 0);
    EXPECT_EQ(ctx->ch[0].width, 256);
    for (int c = 1; c < 3; c++) {
        EXPECT_EQ(ctx->ch[c].width, 128);
        EXPECT_EQ(ctx->ch[c].lowpass[2].width, 16);
        EXPECT_EQ(ctx->ch[c].lowpass[2].height, 3);
    }
    std::vector<uint16_t> rgb = make_frame(256, 24, CFTOOL_NOISE);
    const uint8_t *p = nullptr;
    size_t n = 0;
    ASSERT_EQ(cfenc_encode_frame(ctx, rgb.data(), 256 * 6, &p, &n), 0);
    // 16 x 3 values of 16 bits per chroma channel.
    EXPECT_EQ(ctx->ch[1].writers[0].len_bytes, 96u);
    cfenc_free(ctx);
}

// Every allocation of cfenc_create fails once in turn: -2, a null context,
// nothing leaked (the sanitizer tree checks leaks).
TEST(cfenc_create, AllocationFailures)
{
    int failures = 0;
    for (u64 nth = 1; nth < 200; nth++) {
        CfencContext *ctx = (CfencContext *)&nth;
        cfenc_test_fail_allocation(nth);
        int rc = cfenc_create(&ctx, 256, 32, CFENC_CHROMA_422, 5);
        cfenc_test_fail_allocation(0);
        if (rc == 0) {
            cfenc_free(ctx);
            break;
        }
        EXPECT_EQ(rc, -2);
        EXPECT_EQ(ctx, nullptr);
        failures++;
    }
    // The context, then per channel three planes, two rings, the input row,
    // three band rows and ten writers.
    EXPECT_EQ(failures, 1 + 3 * (3 + 3 + 3 + 10));
}

// The largest frame: either every buffer is there, or -2; no size wraps.
// The widest strip is coded in full.
TEST(cfenc_create, LargestFrame)
{
    for (int chroma : {0, 1}) {
        CfencContext *ctx = nullptr;
        int rc = cfenc_create(&ctx, 16384, 16384, chroma, 6);
        EXPECT_TRUE(rc == 0 || rc == -2) << rc;
        if (rc == 0) {
            EXPECT_EQ(ctx->ch[0].lowpass[0].width, 8192);
            EXPECT_EQ(ctx->ch[0].lowpass[0].height, 8192);
            EXPECT_EQ(ctx->ch[2].lowpass[2].width, chroma ? 1024 : 2048);
        }
        cfenc_free(ctx);
    }
    std::vector<uint16_t> rgb = make_frame(16384, 24, CFTOOL_CHECKER);
    CfencContext *ctx = nullptr;
    ASSERT_EQ(cfenc_create(&ctx, 16384, 24, 0, 6), 0);
    const uint8_t *p = nullptr;
    size_t n = 0;
    EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), 16384 * 6, &p, &n), 0);
    EXPECT_GT(n, 0u);
    cfenc_free(ctx);
}

// A missing frame or a stride shorter than a row is refused before anything
// is read; the outputs are cleared.
TEST(cfenc_frame, BadArguments)
{
    CfencContext *ctx = nullptr;
    ASSERT_EQ(cfenc_create(&ctx, 128, 24, 0, 6), 0);
    std::vector<uint16_t> rgb = make_frame(128, 24, CFTOOL_GRADIENT);
    const uint8_t *p = (const uint8_t *)1;
    size_t n = 7;
    EXPECT_EQ(cfenc_encode_frame(ctx, nullptr, 128 * 6, &p, &n), -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), 128 * 6 - 1, &p, &n), -1);
    EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), 0, &p, &n), -1);
    EXPECT_EQ(cfenc_encode_frame(nullptr, rgb.data(), 128 * 6, &p, &n), -1);
    EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), 128 * 6, nullptr, &n), -1);
    EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), 128 * 6, &p, nullptr), -1);
    EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), 128 * 6, &p, &n), 0);
    EXPECT_NE(p, nullptr);
    cfenc_free(ctx);
}

// Rows may be padded and may start at any byte: the sample is that of the
// packed frame.
TEST(cfenc_frame, StrideAndAlignment)
{
    const int w = 256, h = 40;
    std::vector<uint16_t> rgb = make_frame(w, h, CFTOOL_NOISE);
    for (int chroma : {0, 1}) {
        std::vector<uint8_t> want = fresh_sample(w, h, chroma, 5, rgb);
        const size_t stride = (size_t)w * 6 + 13;
        std::vector<uint8_t> padded(1 + stride * h, 0xEE);
        for (int y = 0; y < h; y++)
            memcpy(padded.data() + 1 + y * stride, rgb.data() + (size_t)y * w * 3, (size_t)w * 6);
        CfencContext *ctx = nullptr;
        ASSERT_EQ(cfenc_create(&ctx, w, h, chroma, 5), 0);
        const uint8_t *p = nullptr;
        size_t n = 0;
        ASSERT_EQ(cfenc_encode_frame(ctx, padded.data() + 1, stride, &p, &n), 0);
        EXPECT_TRUE(std::vector<uint8_t>(p, p + n) == want) << "chroma " << chroma;
        cfenc_free(ctx);
    }
}

// Once the buffers have grown, a frame allocates nothing and gives the same
// bytes again; a different frame in between does not change that.
TEST(cfenc_frame, ReuseWithoutAllocation)
{
    for (int chroma : {0, 1}) {
        SCOPED_TRACE(chroma);
        const int w = 960, h = 540;
        std::vector<uint16_t> a = make_frame(w, h, CFTOOL_ZONE), b = make_frame(w, h, CFTOOL_GRADIENT);
        CfencContext *ctx = nullptr;
        ASSERT_EQ(cfenc_create(&ctx, w, h, chroma, 6), 0);
        const uint8_t *p = nullptr;
        size_t n = 0;
        ASSERT_EQ(cfenc_encode_frame(ctx, a.data(), (size_t)w * 6, &p, &n), 0);
        std::vector<uint8_t> first(p, p + n);
        ASSERT_EQ(cfenc_encode_frame(ctx, b.data(), (size_t)w * 6, &p, &n), 0);
        u64 before = cfenc_test_allocations();
        ASSERT_EQ(cfenc_encode_frame(ctx, a.data(), (size_t)w * 6, &p, &n), 0);
        EXPECT_EQ(cfenc_test_allocations(), before);
        EXPECT_TRUE(std::vector<uint8_t>(p, p + n) == first);
        cfenc_free(ctx);
    }
}

// A growth that fails in a band writer, or in the sample buffer, fails the
// frame with -2 and no sample; the context's next frame is exactly what a
// fresh context gives.
TEST(cfenc_frame, GrowthFailure)
{
    const struct Case {
        const char *name;
        int width, height, pattern;
    } cases[] = {
        {"band writer", 640, 360, CFTOOL_NOISE},   // bands outgrow 16 KiB: a writer grows first
        {"sample buffer", 128, 24, CFTOOL_FLAT},   // nothing but the sample buffer grows
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int chroma : {0, 1}) {
            int w = chroma ? c.width * 2 : c.width;
            std::vector<uint16_t> rgb = make_frame(w, c.height, c.pattern);
            std::vector<uint8_t> want = fresh_sample(w, c.height, chroma, 6, rgb);
            CfencContext *ctx = nullptr;
            ASSERT_EQ(cfenc_create(&ctx, w, c.height, chroma, 6), 0);
            const uint8_t *p = (const uint8_t *)1;
            size_t n = 1;
            cfenc_test_fail_next_growth();
            EXPECT_EQ(cfenc_encode_frame(ctx, rgb.data(), (size_t)w * 6, &p, &n), -2);
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(n, 0u);
            // The failure happened where the case says.
            bool band = c.pattern == CFTOOL_NOISE;
            EXPECT_EQ(ctx->ch[0].status, band ? -2 : 0);
            EXPECT_EQ(ctx->sample_error, band ? 0 : 1);
            ASSERT_EQ(cfenc_encode_frame(ctx, rgb.data(), (size_t)w * 6, &p, &n), 0);
            EXPECT_TRUE(std::vector<uint8_t>(p, p + n) == want);
            cfenc_free(ctx);
        }
    }
}
