// The processor's Y'CbCr conversion: code values of known colours, the HDR
// scale, knee and transfers, the PQ light statistics, odd heights, pair
// ranges split over threads, and values a float frame can hold that are not
// numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "core/develop/cube_lut.h"
#include "encoders/yuv/yuv_cpu.h"
#include "encoders/yuv/yuv_internal.h"
#include "tests/support/test_util.h"

namespace {

// Converts small RGB frames to NV12 or P010 and compares the codes and light figures with known
// values, with formulas worked out in double, or with a second conversion that must give the same
// bytes. A case fills YuvParams with yuv_init, then for HDR calls yuv_set_hdr, and makes its own
// changes such as the LUT last, since the earlier calls set those fields. The converters take a
// range of row pairs and write into a Frame, whose accessors hide the sample size and plane
// layout. Light gathers as a maximum and a sum, so partial results can be merged.
constexpr int GUARD_BYTES = 64;
// Fills the whole buffer and not just the tail, so a test can also tell that a call wrote nothing
// at all.
constexpr uint8_t GUARD = 0xA5;

// One converted frame with guard bytes behind it, read back as codes.
struct Frame {
    // ten_bit picks two bytes per sample, stored low byte first, instead of one.
    int ten_bit, width, height;
    std::vector<uint8_t> bytes;
    // The image size comes from yuv_frame_bytes, so a size that is too small shows up as
    // overwritten guard bytes.
    Frame(int ten, int w, int h) : ten_bit(ten), width(w), height(h)
    {
        bytes.assign((size_t)yuv_frame_bytes(ten, w, h) + GUARD_BYTES, GUARD);
    }
    uint8_t *data() { return bytes.data(); }
    int sample(size_t i) const
    {
        if (!ten_bit)
            return bytes[i];
        return bytes[2 * i] | bytes[2 * i + 1] << 8;
    }
    // The 10-bit code of a P010 sample (its low 6 bits must be 0), or the byte.
    int code(size_t i) const
    {
        // P010 keeps its 10 bits at the top of the word: white luma is stored as 0xEB00, and
        // shifting it right by 6 gives 940.
        const int s = sample(i);
        if (!ten_bit)
            return s;
        // EXPECT and not ASSERT, because ASSERT returns without a value and so works only in void
        // functions.
        EXPECT_EQ(s & 63, 0) << "sample " << i;
        return s >> 6;
    }
    int luma(int x, int y) const { return code((size_t)y * width + x); }
    // Cb and Cr alternate in rows of width samples after the luma plane. In a 6x4 frame cb(1, 1)
    // is sample 24 + 6 + 2 = 32 and cr(1, 1) is 33.
    int cb(int i, int j) const { return code((size_t)width * height + (size_t)j * width + 2 * i); }
    int cr(int i, int j) const { return code((size_t)width * height + (size_t)j * width + 2 * i + 1); }
    bool guard_intact() const
    {
        for (size_t i = bytes.size() - GUARD_BYTES; i < bytes.size(); i++)
            if (bytes[i] != GUARD)
                return false;
        return true;
    }
    std::vector<uint8_t> image() const { return {bytes.begin(), bytes.end() - GUARD_BYTES}; }
};

// Interleaved R, G, B with no padding between rows, the layout in which the tests hand frames to
// the converters.
std::vector<uint16_t> flat_rgb48(int w, int h, uint16_t r, uint16_t g, uint16_t b)
{
    std::vector<uint16_t> v((size_t)w * h * 3);
    for (size_t i = 0; i < v.size(); i += 3)
        v[i] = r, v[i + 1] = g, v[i + 2] = b;
    return v;
}

std::vector<float> flat_float(int w, int h, float r, float g, float b)
{
    std::vector<float> v((size_t)w * h * 3);
    for (size_t i = 0; i < v.size(); i += 3)
        v[i] = r, v[i + 1] = g, v[i + 2] = b;
    return v;
}

// A repeatable noise frame of linear values 0..6 (past the knee in HDR).
std::vector<float> noise_float(int w, int h, uint32_t seed)
{
    std::vector<float> v((size_t)w * h * 3);
    for (auto &x : v) {
        seed = seed * 1664525u + 1013904223u;
        // The shift leaves 24 bits, which a float holds exactly, so the quotient runs from 0 to
        // just below 1 before the scaling by 6.
        x = (float)(seed >> 8) / (float)(1 << 24) * 6.0f;
    }
    return v;
}

std::vector<uint16_t> noise_rgb48(int w, int h, uint32_t seed)
{
    std::vector<uint16_t> v((size_t)w * h * 3);
    for (auto &x : v) {
        seed = seed * 1664525u + 1013904223u;
        // Takes the upper half of the state, so values cover the full range from 0 to 65535.
        x = (uint16_t)(seed >> 16);
    }
    return v;
}

// Every luma and chroma code of a frame equals y, cb, cr.
void expect_uniform(const Frame &f, int y, int cb, int cr)
{
    // ASSERT leaves this helper at the first wrong sample, which keeps a bad frame from printing a
    // message for each pixel.
    for (int j = 0; j < f.height; j++)
        for (int x = 0; x < f.width; x++)
            ASSERT_EQ(f.luma(x, j), y) << "luma " << x << "," << j;
    // Chroma rows are rounded up, so an odd height has a row for its last single luma row.
    for (int j = 0; j < (f.height + 1) / 2; j++)
        for (int i = 0; i < f.width / 2; i++) {
            ASSERT_EQ(f.cb(i, j), cb) << "cb " << i << "," << j;
            ASSERT_EQ(f.cr(i, j), cr) << "cr " << i << "," << j;
        }
    EXPECT_TRUE(f.guard_intact());
}

TEST(yuv_cpu_codes, KnownColours)
{
    struct Row {
        const char *name;
        int ten_bit, bt2020;
        uint16_t r, g, b;
        // For BT.709 red, luma is 16 + 219 * 0.2126 = 62.6, rounded to 63; Cb is 128 - 224 *
        // 0.2126 * 0.5 / 0.9278 = 102.3, rounded to 102; Cr reaches its limit of 128 + 112 = 240.
        int y, cb, cr;
    } rows[] = {
        {"white NV12", 0, 0, 65535, 65535, 65535, 235, 128, 128},
        {"white P010", 1, 0, 65535, 65535, 65535, 940, 512, 512},
        {"white P010 BT.2020", 1, 1, 65535, 65535, 65535, 940, 512, 512},
        {"black NV12", 0, 0, 0, 0, 0, 16, 128, 128},
        {"black P010", 1, 0, 0, 0, 0, 64, 512, 512},
        {"BT.709 red NV12", 0, 0, 65535, 0, 0, 63, 102, 240},
        {"BT.2020 red P010", 1, 1, 65535, 0, 0, 294, 387, 960},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        YuvParams p;
        yuv_init(&p, r.ten_bit, r.bt2020);
        const int w = 6, h = 4;
        auto rgb = flat_rgb48(w, h, r.r, r.g, r.b);
        Frame f(r.ten_bit, w, h);
        yuv_convert_rgb48(&p, rgb.data(), w, h, f.data(), 0, (h + 1) / 2);
        expect_uniform(f, r.y, r.cb, r.cr);
    }
}

TEST(yuv_cpu_params, InitTable)
{
    YuvParams p;
    yuv_init(&p, 0, 0);
    EXPECT_FLOAT_EQ(p.input_scale, 1.0f / 65535);
    EXPECT_FLOAT_EQ(p.kr, 0.2126f);
    EXPECT_FLOAT_EQ(p.kb, 0.0722f);
    EXPECT_FLOAT_EQ(p.kg, 1 - 0.2126f - 0.0722f);
    // B - Y is at most 1 - kb, so this factor brings the difference into -0.5 to 0.5; Cr does the
    // same with kr.
    EXPECT_FLOAT_EQ(p.cb_scale, 0.5f / (1 - 0.0722f));
    EXPECT_FLOAT_EQ(p.cr_scale, 0.5f / (1 - 0.2126f));
    EXPECT_EQ(p.y_offset, 16);
    EXPECT_EQ(p.y_range, 219);
    EXPECT_EQ(p.c_offset, 128);
    EXPECT_EQ(p.c_range, 224);
    EXPECT_EQ(p.max_code, 255);
    EXPECT_EQ(p.ten_bit, 0);
    EXPECT_EQ(p.transfer, YUV_SDR);
    // Scale 1 and a knee that starts and ends at 1 leave SDR values from 0 to 1 as they are.
    EXPECT_EQ(p.scale, 1);
    EXPECT_EQ(p.knee_start, 1);
    EXPECT_EQ(p.knee_end, 1);
    EXPECT_EQ(p.peak, 1000);
    EXPECT_EQ(p.lut, nullptr);
    // Runs on the record already filled above, so fields left over from the first call would show.
    yuv_init(&p, 1, 1);
    EXPECT_FLOAT_EQ(p.kr, 0.2627f);
    EXPECT_FLOAT_EQ(p.kb, 0.0593f);
    EXPECT_EQ(p.y_offset, 64);
    // The 10-bit ranges and offsets are four times the 8-bit ones: 219 * 4 = 876 and 224 * 4 =
    // 896.
    EXPECT_EQ(p.y_range, 876);
    EXPECT_EQ(p.c_offset, 512);
    EXPECT_EQ(p.c_range, 896);
    EXPECT_EQ(p.max_code, 1023);
    EXPECT_EQ(p.ten_bit, 1);
    // The record is what the GPU converter copies: 17 four-byte fields, then
    // the LUT pointer.
    static_assert(offsetof(YuvParams, peak) == 16 * 4);
    // At least and not equal, because a 64-bit pointer is aligned to 8 bytes and then starts at 72
    // and not at 68.
    static_assert(offsetof(YuvParams, lut) >= 17 * 4);
}

TEST(yuv_cpu_params, SetHdr)
{
    struct Row {
        const char *name;
        int transfer;
        float input_peak, output_peak;
        // For PQ the scale is 203 over the output peak, so linear 1.0 means 203 nits: 203 / 4000 =
        // 0.05075. A peak of 0 or below is replaced by 1000.
        float peak, scale, knee_start;
    } rows[] = {
        {"HLG", YUV_HLG, 8, 1000, 1000, 0.2647f, 0.75f},
        {"PQ 1000", YUV_PQ, 8, 1000, 1000, 0.203f, 0.6f},
        {"PQ 4000", YUV_PQ, 8, 4000, 4000, 203.0f / 4000, 0.6f},
        {"PQ peak 0 uses 1000", YUV_PQ, 8, 0, 1000, 0.203f, 0.6f},
        {"PQ negative peak uses 1000", YUV_PQ, 8, -5, 1000, 0.203f, 0.6f},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        YuvParams p;
        yuv_init(&p, 1, 1);
        yuv_set_hdr(&p, r.transfer, r.input_peak, r.output_peak);
        EXPECT_EQ(p.transfer, r.transfer);
        EXPECT_EQ(p.peak, r.peak);
        EXPECT_FLOAT_EQ(p.scale, r.scale);
        EXPECT_EQ(p.knee_start, r.knee_start);
        // The knee ends where the input peak lands after scaling: 8 * 0.203 = 1.624 for PQ at 1000
        // nits.
        EXPECT_FLOAT_EQ(p.knee_end, r.input_peak * r.scale);
    }
}

TEST(yuv_cpu_params, FrameBytes)
{
    struct Row {
        int ten_bit, w, h;
        // Samples are width * (height + chroma rows), doubled for 10 bits: 4x5 has 3 chroma rows
        // and so 4 * 8 = 32 samples. The result needs 64 bits, and a size of 0 or below gives 0.
        int64_t bytes;
    } rows[] = {
        {0, 4, 4, 4 * 6},
        {0, 4, 5, 4 * 8},
        {1, 4, 5, 2 * 4 * 8},
        {0, 3840, 2160, 3840LL * 3240},
        {1, 3840, 2160, 2 * 3840LL * 3240},
        // Beyond 32 bits.
        {1, 65536, 65536, 2LL * 65536 * (65536 + 32768)},
        {1, 2147483646, 3, 2LL * 2147483646 * 5},
        {0, 0, 4, 0},
        {0, 4, 0, 0},
        {1, -2, 4, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.ten_bit << " " << r.w << "x" << r.h);
        EXPECT_EQ(yuv_frame_bytes(r.ten_bit, r.w, r.h), r.bytes);
    }
}

TEST(yuv_cpu_knee, Curve)
{
    YuvParams p;
    yuv_init(&p, 1, 1);
    yuv_set_hdr(&p, YUV_PQ, 8, 1000);
    // Must come after yuv_set_hdr, which sets the scale and derives the knee end from it; the knee
    // keeps its range of 0.6 to 1.624.
    p.scale = 1; // values below are taken after the scale
    const float ks = p.knee_start, ke = p.knee_end;
    const float inf = std::numeric_limits<float>::infinity();
    struct Row {
        const char *name;
        float v, expect;
    } rows[] = {
        {"below the knee", 0.3f, 0.3f},
        {"at the knee start", ks, ks},
        {"at the knee end", ke, 1},
        {"above the knee end", ke * 1.01f, 1},
        {"far above", 1e30f, 1},
        {"+inf", inf, 1},
        {"NaN", std::numeric_limits<float>::quiet_NaN(), 0},
        {"-inf", -inf, 0},
        {"negative", -2, 0},
        {"zero", 0, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Exact comparison: outside the curve the result has to be the input itself, 0 or 1, with
        // no rounding error.
        EXPECT_EQ(yuv_knee(&p, r.v), r.expect);
    }
    // Slope 1 where the curve leaves the knee start, then rising to 1.
    const float h = 1e-3f;
    EXPECT_NEAR((yuv_knee(&p, ks + h) - ks) / h, 1.0, 0.01);
    float last = ks;
    for (int i = 1; i < 100; i++) {
        const float v = ks + (ke - ks) * i / 100.0f;
        const float k = yuv_knee(&p, v);
        // Strict on both sides, so the curve may neither flatten nor reach 1 before the knee end.
        EXPECT_GT(k, last);
        EXPECT_LT(k, 1.0f);
        // The curve ks + (1 - ks) (1 - (1 - t)^k), in double.
        const double t = (v - (double)ks) / ((double)ke - ks), kk = ((double)ke - ks) / (1.0 - ks);
        // The exponent is (1.624 - 0.6) / 0.4 = 2.56, which gives the curve slope 1 at its start.
        // Halfway along, the result is 0.6 + 0.4 * (1 - 0.5^2.56), about 0.932.
        EXPECT_NEAR(k, ks + (1 - ks) * (1 - std::pow(1 - t, kk)), 1e-5);
        last = k;
    }
    // With the knee end at or below 1 the values above the start are cut at 1.
    p.knee_end = 1;
    // 0.9 lies above the knee start of 0.6 and still passes unchanged, so with this setting no
    // curve is applied.
    EXPECT_EQ(yuv_knee(&p, 0.9f), 0.9f);
    EXPECT_EQ(yuv_knee(&p, 1.5f), 1.0f);
    EXPECT_EQ(yuv_knee(&p, inf), 1.0f);
}

// Uniform HDR frames: codes and light of the transfers' reference points.
TEST(yuv_cpu_hdr, ReferencePoints)
{
    struct Row {
        const char *name;
        int transfer;
        // Linear 1.0 is diffuse white. With an input peak of 1 the scaled knee end is below 1, so
        // values are clipped and not rolled off; 1000 / 203 then scales to 1.0, the full 1000
        // nits.
        float input_peak, linear;
        int y;
        double light; // < 0: not gathered
    } rows[] = {
        {"PQ diffuse white", YUV_PQ, 8, 1.0f, 573, 203},
        {"PQ knee end at 1", YUV_PQ, 1, 1000.0f / 203, 723, 1000},
        {"PQ at the knee end", YUV_PQ, 8, 8.0f, 723, 1000},
        {"PQ far above the knee end", YUV_PQ, 8, 1e20f, 723, 1000},
        {"PQ black", YUV_PQ, 8, 0.0f, 64, 0},
        {"HLG diffuse white", YUV_HLG, 1, 1.0f, 721, -1},
        {"HLG above the peak", YUV_HLG, 1, 50.0f, 940, -1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        YuvParams p;
        yuv_init(&p, 1, 1);
        yuv_set_hdr(&p, r.transfer, r.input_peak, 1000);
        const int w = 8, h = 6;
        auto rgb = flat_float(w, h, r.linear, r.linear, r.linear);
        Frame f(1, w, h);
        // -7 is a value no light can have. HLG must leave both entries alone, while for PQ the
        // first real maximum replaces it.
        double light[2] = {-7, 0};
        yuv_convert_float(&p, rgb.data(), w, h, f.data(), 0, (h + 1) / 2, light);
        expect_uniform(f, r.y, 512, 512);
        if (r.light < 0) {
            EXPECT_EQ(light[0], -7);
            EXPECT_EQ(light[1], 0);
        } else {
            EXPECT_NEAR(light[0], r.light, 1e-3);
            // Each pixel counted once: the average is exactly the pixel's light.
            EXPECT_EQ(light[1] / (w * h), light[0]);
        }
    }
}

// Pixels that are not numbers: black for NaN and -inf, the knee's end for
// +inf, and nothing but finite light.
TEST(yuv_cpu_hdr, NonNumbersStayDefined)
{
    const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        const char *name;
        float v;
        // A finite value that must give the same frame and light as v. The large one, 1e30, lies
        // far beyond the knee end.
        float same_as;
    } rows[] = {
        {"NaN", nan, 0}, {"-inf", -inf, 0}, {"-0", -0.0f, 0}, {"+inf", inf, 1e30f}, {"max float", 3.4e38f, 1e30f},
    };
    VX_REAL_PATH(lut_path, "lut/opencolorio/iridas_3d.cube", 180);
    CubeLut lut = {};
    char sha[65], err[512];
    ASSERT_EQ(conv_load_lut(lut_path.c_str(), &lut, sha, err), 0) << err;
    for (int transfer : {YUV_PQ, YUV_HLG})
        for (const CubeLut *l : {(const CubeLut *)nullptr, (const CubeLut *)&lut})
            for (const Row &r : rows) {
                SCOPED_TRACE(testing::Message() << r.name << " transfer " << transfer << (l ? " LUT" : ""));
                YuvParams p;
                yuv_init(&p, 1, 1);
                yuv_set_hdr(&p, transfer, 6, 1000);
                p.lut = l;
                const int w = 4, h = 3;
                // Green stays an ordinary 0.5, so the odd values share a pixel with a normal one
                // and must not spoil its luma or chroma.
                auto bad = flat_float(w, h, r.v, 0.5f, r.v);
                auto good = flat_float(w, h, r.same_as, 0.5f, r.same_as);
                Frame fb(1, w, h), fg(1, w, h);
                double lb[2] = {0, 0}, lg[2] = {0, 0};
                yuv_convert_float(&p, bad.data(), w, h, fb.data(), 0, 2, lb);
                yuv_convert_float(&p, good.data(), w, h, fg.data(), 0, 2, lg);
                // Compares the guard bytes too, so a write past the image on one side would show.
                EXPECT_EQ(fb.bytes, fg.bytes);
                // Needed beside the equality checks below, which two infinities would pass.
                EXPECT_TRUE(std::isfinite(lb[0]) && std::isfinite(lb[1]));
                EXPECT_EQ(lb[0], lg[0]);
                EXPECT_EQ(lb[1], lg[1]);
            }
    // conv_load_lut filled the table, and the test releases it once no YuvParams uses it any more.
    lut_clear(&lut);
}

// Odd heights: the last pair writes one luma row and builds its chroma from
// that row twice; light counts each pixel once.
TEST(yuv_cpu_rows, OddHeight)
{
    const int w = 6;
    // Height 1 has no full pair at all; 3 and 5 end with a half pair after full ones.
    for (int h : {1, 3, 5}) {
        SCOPED_TRACE(testing::Message() << "height " << h);
        YuvParams p;
        yuv_init(&p, 0, 0);
        auto rgb = noise_rgb48(w, h, 7u + h);
        Frame f(0, w, h);
        yuv_convert_rgb48(&p, rgb.data(), w, h, f.data(), 0, (h + 1) / 2);
        EXPECT_TRUE(f.guard_intact());
        EXPECT_EQ(f.bytes.size() - GUARD_BYTES, (size_t)w * (h + (h + 1) / 2));
        // The last row alone, twice, as a two-row frame.
        std::vector<uint16_t> last(rgb.end() - 3 * w, rgb.end());
        std::vector<uint16_t> twice = last;
        twice.insert(twice.end(), last.begin(), last.end());
        Frame f2(0, w, 2);
        yuv_convert_rgb48(&p, twice.data(), w, 2, f2.data(), 0, 1);
        // Noise makes the rows differ, so a converter that took its last row from the wrong place
        // would not match the two-row frame.
        for (int x = 0; x < w; x++)
            EXPECT_EQ(f.luma(x, h - 1), f2.luma(x, 0));
        for (int i = 0; i < w / 2; i++) {
            // The last chroma row is (h - 1) / 2, for example row 2 at height 5.
            EXPECT_EQ(f.cb(i, (h - 1) / 2), f2.cb(i, 0));
            EXPECT_EQ(f.cr(i, (h - 1) / 2), f2.cr(i, 0));
        }
        // Uniform PQ frame: the average is exact.
        yuv_init(&p, 1, 1);
        yuv_set_hdr(&p, YUV_PQ, 8, 1000);
        auto flat = flat_float(w, h, 2.0f, 1.0f, 0.5f);
        Frame fp(1, w, h);
        double light[2] = {0, 0};
        yuv_convert_float(&p, flat.data(), w, h, fp.data(), 0, (h + 1) / 2, light);
        EXPECT_TRUE(fp.guard_intact());
        // Light follows the brightest channel: 2.0 * 203 = 406 nits. Scaled it is 0.406, below the
        // knee start, so the knee does not change it.
        EXPECT_NEAR(light[0], 406, 1e-3);
        EXPECT_EQ(light[1] / (w * h), light[0]);
    }
}

// Pair ranges: any split over threads gives the bytes of one call; ranges
// past the frame are clamped.
TEST(yuv_cpu_rows, PairsSplitOverThreads)
{
    // 27 rows make 14 pairs, the last one half, so some thread always gets the odd row.
    const int w = 38, h = 27, pairs = (h + 1) / 2;
    VX_REAL_PATH(lut_path, "lut/opencolorio/resolve_1d3d.cube", 479);
    CubeLut lut = {};
    char sha[65], err[512];
    ASSERT_EQ(conv_load_lut(lut_path.c_str(), &lut, sha, err), 0) << err;
    auto s16 = noise_rgb48(w, h, 3);
    auto f32 = noise_float(w, h, 5);
    struct Row {
        const char *name;
        int ten_bit, transfer;
        bool is_float, use_lut;
    } rows[] = {
        {"NV12 SDR", 0, YUV_SDR, false, false},
        {"P010 SDR", 1, YUV_SDR, false, false},
        {"P010 HLG", 1, YUV_HLG, true, false},
        {"P010 PQ", 1, YUV_PQ, true, false},
        {"P010 PQ LUT", 1, YUV_PQ, true, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        YuvParams p;
        yuv_init(&p, r.ten_bit, r.transfer != YUV_SDR);
        // A peak of 5 puts the knee end at 1.015 for PQ, while the noise runs up to 6, so pixels
        // fall on both sides of it.
        if (r.transfer != YUV_SDR)
            yuv_set_hdr(&p, r.transfer, 5, 1000);
        p.lut = r.use_lut ? &lut : nullptr;
        // Gives both converters one signature; the 16-bit one gathers no light, so its light
        // entries stay 0.
        auto run = [&](uint8_t *out, int first, int end, double *light) {
            if (r.is_float)
                yuv_convert_float(&p, f32.data(), w, h, out, first, end, light);
            else
                yuv_convert_rgb48(&p, s16.data(), w, h, out, first, end);
        };
        Frame one(r.ten_bit, w, h);
        double light_one[2] = {0, 0};
        run(one.data(), 0, pairs, light_one);
        ASSERT_TRUE(one.guard_intact());
        for (int threads = 1; threads <= 8; threads++) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            Frame split(r.ten_bit, w, h);
            std::vector<std::thread> pool;
            // Two entries per thread, so the threads share no result and need no lock.
            std::vector<double> light(2 * threads, 0.0);
            for (int t = 0; t < threads; t++)
                pool.emplace_back([&, t] {
                    // The end of one range is the start of the next, so the ranges cover all pairs
                    // without overlap: 14 pairs on 4 threads split at 0, 3, 7, 10 and 14.
                    run(split.data(), pairs * t / threads, pairs * (t + 1) / threads, &light[2 * t]);
                });
            for (auto &th : pool)
                th.join();
            EXPECT_EQ(split.bytes, one.bytes);
            double max = 0, sum = 0;
            // Partial light merges as the largest maximum and the total of the sums.
            for (int t = 0; t < threads; t++)
                max = std::max(max, light[2 * t]), sum += light[2 * t + 1];
            EXPECT_EQ(max, light_one[0]);
            // The maximum must match exactly, but adding doubles in another order can change the
            // last digits of the sum.
            EXPECT_NEAR(sum, light_one[1], 1e-9 * light_one[1]);
        }
        // Clamped ranges; an empty or reversed range writes nothing.
        Frame clamped(r.ten_bit, w, h);
        // Also shows that the light pointer may be null.
        run(clamped.data(), -5, pairs + 9, nullptr);
        EXPECT_EQ(clamped.bytes, one.bytes);
        Frame untouched(r.ten_bit, w, h);
        run(untouched.data(), 4, 2, nullptr);
        run(untouched.data(), pairs, pairs + 3, nullptr);
        // The buffer was filled with the guard value, so one written byte anywhere in it fails
        // this.
        EXPECT_EQ(untouched.bytes, std::vector<uint8_t>(untouched.bytes.size(), GUARD));
    }
    lut_clear(&lut);
}

// With a LUT the light is the largest LUT output decoded through the PQ EOTF.
TEST(yuv_cpu_hdr, LightThroughLut)
{
    const struct {
        const char *rel;
        uint64_t size;
    } luts[] = {
        {"lut/opencolorio/iridas_1d.cube", 137},
        {"lut/opencolorio/iridas_3d.cube", 180},
        {"lut/opencolorio/resolve_1d3d.cube", 479},
    };
    for (const auto &l : luts) {
        SCOPED_TRACE(l.rel);
        VX_REAL_PATH(lut_path, l.rel, l.size);
        CubeLut lut = {};
        char sha[65], err[512];
        ASSERT_EQ(conv_load_lut(lut_path.c_str(), &lut, sha, err), 0) << err;
        YuvParams p;
        yuv_init(&p, 1, 1);
        yuv_set_hdr(&p, YUV_PQ, 8, 1000);
        p.lut = &lut;
        // Three different channels, so the largest LUT output has to be picked out. The brightest
        // scales to 1.5 * 0.203 = 0.3045, below the knee, which the calculation below can
        // therefore leave out.
        const float rgb[3] = {1.5f, 0.7f, 0.2f};
        const int w = 4, h = 2;
        auto frame = flat_float(w, h, rgb[0], rgb[1], rgb[2]);
        Frame f(1, w, h);
        double light[2] = {0, 0};
        yuv_convert_float(&p, frame.data(), w, h, f.data(), 0, 1, light);
        // The same steps in double, from the PQ definitions.
        float coded[3];
        for (int k = 0; k < 3; k++) {
            // y is the light as a share of 10000 nits, the top of the PQ scale: 304.5 nits give
            // 0.03045.
            const double y = rgb[k] * 0.203 * 1000 / 10000, q = std::pow(y, 0.1593017578125);
            coded[k] = (float)std::pow((0.8359375 + 18.8515625 * q) / (1 + 18.6875 * q), 78.84375);
        }
        // Applied in place on the PQ-coded values, since the LUT works on the coded signal and not
        // on linear light.
        lut_apply(&lut, coded, coded);
        const double m = std::max(coded[0], std::max(coded[1], coded[2]));
        const double q = std::pow(m, 1 / 78.84375);
        // Clamping at 0 keeps the base of the power from going negative for a code near black,
        // where pow would return NaN.
        const double nits = 10000 * std::pow(std::max(q - 0.8359375, 0.0) / (18.8515625 - 18.6875 * q),
                                             1 / 0.1593017578125);
        // The relative part of the tolerance allows for float steps in the converter, and the
        // fixed part covers results near 0.
        EXPECT_NEAR(light[0], nits, 0.01 + nits * 1e-3);
        EXPECT_NEAR(light[1] / (w * h), light[0], 1e-9 * light[0] + 1e-12);
        lut_clear(&lut);
    }
}

} // namespace
