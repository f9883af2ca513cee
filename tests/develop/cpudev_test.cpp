// CPU development, first stages: output geometry, linearisation, the four
// demosaics, the Lab table and matrix, the colour matrix and the float AHD.
// Frames come from the synthetic Bayer generator of the DNG builder.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "core/container/dng/dng_unpack.h"
#include "core/develop/cpudev.h"
#include "core/develop/cpudev_internal.h"
#include "core/develop/dev_geometry.h"
#include "core/develop/dng_color.h"
#include "tests/develop/dev_test_util.h"
#include "platform/vx_cpu.h"
#include "tools/dngbuild/bayer_scene.h"

namespace {

using devtest::k_phase_names;
using devtest::k_phases;
using devtest::Parsed;

// The shared Lab table of the tests.
const int32_t *lab_table()
{
    // The table is built on the first call and the same pointer is returned from then on, so the
    // tests here read one table and none of them may free or change it.
    static int32_t *t = cpudev_lab_table();
    return t;
}

// Builds AHD parameters for a camera whose colour matrix is the identity. After the memset only
// the diagonal is set, so the resulting Lab matrix is just the conversion from RGB to
// white-relative XYZ, which LabTableAndMatrix checks by number. The table pointer is borrowed from
// lab_table().
AhdParams ahd_identity()
{
    DevParams p;
    memset(&p, 0, sizeof p);
    p.matrix[0] = p.matrix[4] = p.matrix[8] = 1;
    AhdParams a;
    cpudev_lab_matrix(&p, &a);
    a.lab = lab_table();
    return a;
}

// Peak signal-to-noise ratio in dB over all three channels, with 65535 as the peak. A mean squared
// error of 1 gives about 96.3 dB. The outermost pixels, border of them on each side, are left out,
// so mirrored edges do not weigh on the comparison of the interpolation itself.
double psnr(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b, int w, int h, int border)
{
    double se = 0;
    size_t n = 0;
    for (int y = border; y < h - border; y++)
        for (int x = border; x < w - border; x++)
            for (int c = 0; c < 3; c++) {
                const size_t i = ((size_t)y * w + x) * 3 + c;
                // The difference is taken in double because its square can reach 65535 x 65535,
                // which does not fit a 32-bit int.
                const double d = (double)a[i] - b[i];
                se += d * d;
                n++;
            }
    // Identical images would divide by zero here, so they get a fixed 200 dB, far above the 96.3
    // dB of an error of one code.
    return se == 0 ? 200.0 : 10 * std::log10(65535.0 * 65535.0 / (se / n));
}

// Spec formulas of bilinear and MHC with mirrored indices in 64-bit sums.
std::vector<uint16_t> reference_demosaic(const uint8_t cfa[4], int mode, const std::vector<uint16_t> &in, int w, int h)
{
    std::vector<uint16_t> out((size_t)w * h * 3);
    // Reads a sample with its indices mirrored into the frame, so the formulas below may reach two
    // pixels past any edge. The 64-bit result keeps the weighted sums from overflowing.
    auto P = [&](int x, int y) -> int64_t { return in[(size_t)cpudev_mirror(y, h) * w + cpudev_mirror(x, w)]; };
    // Divides a weighted sum by its unit, rounding half up, and clamps to 16 bits: 7 over 4 gives
    // (7 + 2) / 4 = 2. Sums at or below zero return early, so the rounding only ever sees positive
    // numbers.
    auto div = [](int64_t s, int unit) -> uint16_t {
        if (s <= 0)
            return 0;
        const int64_t v = (s + unit / 2) / unit;
        return (uint16_t)(v > 65535 ? 65535 : v);
    };
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The colour code of this pixel, 0 for red, 1 for green and 2 for blue, found from the
            // parity of its row and column in the 2 x 2 pattern.
            const int col = cfa[(y & 1) * 2 + (x & 1)];
            uint16_t *o = &out[((size_t)y * w + x) * 3];
            const int64_t p = P(x, y);
            const int64_t edges = P(x - 1, y) + P(x + 1, y) + P(x, y - 1) + P(x, y + 1);
            const int64_t diag = P(x - 1, y - 1) + P(x + 1, y - 1) + P(x - 1, y + 1) + P(x + 1, y + 1);
            const int64_t lr = P(x - 1, y) + P(x + 1, y), ud = P(x, y - 1) + P(x, y + 1);
            const int64_t l2r2 = P(x - 2, y) + P(x + 2, y), u2d2 = P(x, y - 2) + P(x, y + 2);
            // The measured colour passes through unchanged; only the two missing ones are
            // interpolated.
            o[col] = (uint16_t)p;
            if (col == 1) {
                // A green pixel has one colour to its left and right and the other above and
                // below. As red and blue are 0 and 2, the vertical one is 2 - hc: for RGGB at (1,
                // 0), hc is cfa[0] = 0 (red) and vc is 2 (blue).
                const int hc = cfa[(y & 1) * 2 + ((x + 1) & 1)], vc = 2 - hc;
                if (mode == CPUDEV_BILINEAR) {
                    // The mean of two neighbours, written over 4 so that it rounds just like the
                    // four-neighbour sums: (2 x lr + 2) / 4 equals (lr + 1) / 2.
                    o[hc] = div(2 * lr, 4);
                    o[vc] = div(2 * ud, 4);
                } else {
                    // The weights add up to the unit, which keeps a flat area flat: 10 + 8 x 2 + 2
                    // - 2 x (2 + 4) = 16. The negative terms are what can push the sum below zero
                    // and make the clamp in div necessary.
                    o[hc] = div(10 * p + 8 * lr + u2d2 - 2 * (l2r2 + diag), 16);
                    o[vc] = div(10 * p + 8 * ud + l2r2 - 2 * (u2d2 + diag), 16);
                }
            } else if (mode == CPUDEV_BILINEAR) {
                o[1] = div(edges, 4);
                o[2 - col] = div(diag, 4);
            } else {
                // Green at a red or blue pixel: four neighbours corrected by the curvature of the
                // pixel's own colour. The weights again make 8 + 4 x 4 - 2 x 4 = 16.
                o[1] = div(8 * p + 4 * edges - 2 * (l2r2 + u2d2), 16);
                // The opposite colour sits on the diagonals, and 2 - col turns red into blue and
                // back. The weights make 12 + 4 x 4 - 3 x 4 = 16.
                o[2 - col] = div(12 * p + 4 * diag - 3 * (l2r2 + u2d2), 16);
            }
        }
    return out;
}

// Parameters that change nothing: unit white balance, identity matrix, exposure gain 1.
// Linearising with them yields plain (sample - black) / (white - black), and each test then alters
// only what it examines. Gain maps are switched on, which has no effect on frames without maps.
DevParams unit_params()
{
    DevParams p;
    memset(&p, 0, sizeof p);
    p.wb_mul[0] = p.wb_mul[1] = p.wb_mul[2] = 1;
    p.matrix[0] = p.matrix[4] = p.matrix[8] = 1;
    p.exposure_gain = 1;
    p.gain_maps_on = 1;
    return p;
}

}  // namespace

// Mode 0 keeps the source size, mode 1 fits it into 3840 x 2160 and mode 2 into 1920 x 1080,
// keeping the aspect and never enlarging. For example 5000 x 1000 in mode 1 is bound by its width:
// 3840 / 5000 = 0.768, so the height becomes 768. No side falls below 2, not even for an empty
// source: 2 x 5000 would shrink to a width of 0.86 and stays at 2.
TEST(cpu_geometry, SizeForMode)
{
    struct {
        int w, h, mode, want_w, want_h;
    } cases[] = {
        {4000, 3000, 1, 2880, 2160}, {4000, 3000, 2, 1440, 1080}, {4000, 3000, 0, 4000, 3000},
        {1000, 500, 1, 1000, 500},   {1000, 500, 2, 1000, 500},   {1, 1, 0, 2, 2},
        {1, 1, 1, 2, 2},             {1, 1, 2, 2, 2},             {0, 0, 1, 2, 2},
        {1001, 501, 0, 1001, 501},   {7680, 4320, 1, 3840, 2160}, {3840, 2160, 1, 3840, 2160},
        {4032, 3024, 2, 1440, 1080}, {5000, 1000, 1, 3840, 768},  {2, 5000, 1, 2, 2160},
    };
    for (const auto &c : cases) {
        DevParams p;
        memset(&p, 0, sizeof p);
        p.source_size[0] = c.w;
        p.source_size[1] = c.h;
        // Starting from -1, a result that was not written cannot pass for a size.
        int w = -1, h = -1;
        dev_size_for_mode(&p, c.mode, &w, &h);
        EXPECT_EQ(c.want_w, w) << c.w << "x" << c.h << " mode " << c.mode;
        EXPECT_EQ(c.want_h, h) << c.w << "x" << c.h << " mode " << c.mode;
    }
}

// The offsets are half the margin, rounded down: (1080 - 1072) / 2 = 4 and (1921 - 1280) / 2 =
// 320. The steps share one DevParams on purpose, since later ones check what happens to values
// left by earlier ones.
TEST(cpu_geometry, CenterCrop)
{
    DevParams p;
    memset(&p, 0, sizeof p);
    ASSERT_EQ(0, dev_set_center_crop(&p, 1920, 1080, 1920, 1072));
    EXPECT_EQ(1920, p.crop_full_width);
    EXPECT_EQ(1080, p.crop_full_height);
    EXPECT_EQ(0, p.crop_offset_x);
    EXPECT_EQ(4, p.crop_offset_y);
    ASSERT_EQ(0, dev_set_center_crop(&p, 1921, 1080, 1280, 720));
    EXPECT_EQ(320, p.crop_offset_x);
    EXPECT_EQ(180, p.crop_offset_y);
    // A refused crop must leave the parameters as they were. The snapshot holds the valid 1280 x
    // 720 crop, so a partial write before the refusal would show in the byte comparison.
    const DevParams before = p;
    struct {
        int fw, fh, w, h;
    } bad[] = {{1920, 1080, 1920, 1090}, {1920, 1080, 0, 1080}, {1920, 1080, 1921, 10}, {1920, 1080, 10, -1}};
    for (const auto &b : bad) {
        EXPECT_EQ(-1, dev_set_center_crop(&p, b.fw, b.fh, b.w, b.h)) << b.w << "x" << b.h;
        EXPECT_EQ(0, memcmp(&before, &p, sizeof p));
    }
    // A crop of the full size counts as no crop. All four fields go back to 0, which only shows
    // because the previous crop left non-zero values in them.
    ASSERT_EQ(0, dev_set_center_crop(&p, 1920, 1080, 1920, 1080));
    EXPECT_EQ(0, p.crop_full_width | p.crop_full_height | p.crop_offset_x | p.crop_offset_y);
}

// The lens model and its switch are separate: warp.active says that a model was built, warp_on
// whether it is applied. Turning the setting off clears only the switch, while passing no model
// clears both.
TEST(cpu_geometry, WarpSetup)
{
    BayerRaw r;
    DngbSpec s = bayer_dng(BAYER_FLAT, 64, 48, r);
    // The order is top, left, bottom, right, so the active area is 60 - 4 = 56 wide and 46 - 2 =
    // 44 high. The relative centre of 0.5 then lands at 28 and 22 pixels, counted within the
    // active area and not the full 64 x 48 frame.
    s.active_area = {2, 4, 46, 60};
    DngbOpcodes l3;
    const double coef[1][6] = {{1.0, -0.05, 0.01, 0, 0, 0}};
    dngb_op_warp(l3, 1, coef, 0.5, 0.5);
    s.opcode_list[2] = dngb_op_list(l3);
    Parsed f(s);
    ASSERT_EQ(0, f.rc);
    ASSERT_TRUE(f.info.warp.valid);
    DevParams p;
    dng_color_compute(&f.info, 0, 1, nullptr, &p);
    EXPECT_EQ(1, p.warp_on);
    // The developer's warp setting 0: the switch stays off, the model is built.
    dev_warp_setup(&p, &f.info, &f.info.warp, 0);
    EXPECT_EQ(0, p.warp_on);
    EXPECT_EQ(1.0, p.warp.active);
    EXPECT_DOUBLE_EQ(28.0, p.warp.cx_px);  // active size 56 x 44
    EXPECT_DOUBLE_EQ(22.0, p.warp.cy_px);
    dev_warp_setup(&p, &f.info, &f.info.warp, 1);
    EXPECT_EQ(1, p.warp_on);
    dev_warp_setup(&p, &f.info, nullptr, 1);
    EXPECT_EQ(0, p.warp_on);
    EXPECT_EQ(0.0, p.warp.active);
}

// Each case edits a copy of one valid 32 x 24 description and names the expected return code.
// Pairs such as 8 and 9 pin a limit from both sides: an active area needs at least 9 pixels each
// way and must lie inside the frame.
TEST(cpu_linearize, RefusedFrames)
{
    struct Case {
        const char *name;
        std::function<void(DngInfo &)> edit;
        int rc;
    };
    // The level cases guard the division by white - black: the span must be positive for each of
    // the four CFA positions and finite. A white of 256 equals the frame's black and leaves a span
    // of 0. An empty linearisation table is no error and counts as having no table.
    const Case cases[] = {
        {"9 wide", [](DngInfo &d) { d.active_area[3] = 9; }, 0},
        {"8 wide", [](DngInfo &d) { d.active_area[3] = 8; }, -1},
        {"8 high", [](DngInfo &d) { d.active_area[2] = 8; }, -1},
        {"9 high", [](DngInfo &d) { d.active_area[2] = 9; }, 0},
        {"0x0", [](DngInfo &d) { d.active_area[2] = d.active_area[3] = 0; }, -1},
        {"inverted area", [](DngInfo &d) { d.active_area[1] = 20; d.active_area[3] = 10; }, -1},
        {"area beyond the right edge", [](DngInfo &d) { d.active_area[3] = 33; }, -1},
        {"area beyond the bottom", [](DngInfo &d) { d.active_area[2] = 25; }, -1},
        {"negative top", [](DngInfo &d) { d.active_area[0] = -2; }, -1},
        {"non-Bayer pattern", [](DngInfo &d) { d.cfa_pattern[3] = 1; }, -1},
        {"CMY pattern", [](DngInfo &d) { d.cfa_pattern[0] = 3; }, -1},
        {"3x3 repeat", [](DngInfo &d) { d.cfa_rows = 3; }, -1},
        {"white at black", [](DngInfo &d) { d.white_level = 256; }, -1},
        {"white below one black", [](DngInfo &d) { d.black_level[2] = 5000; }, -1},
        {"NaN black", [](DngInfo &d) { d.black_level[1] = NAN; }, -1},
        {"NaN white", [](DngInfo &d) { d.white_level = NAN; }, -1},
        {"infinite white", [](DngInfo &d) { d.white_level = INFINITY; }, -1},
        {"table of 0 entries", [](DngInfo &d) { d.n_linearization = 0; }, 0},
    };
    BayerRaw r;
    Parsed f(bayer_dng(BAYER_FLAT, 32, 24, r));
    ASSERT_EQ(0, f.rc);
    const std::vector<uint16_t> px = f.samples();
    const DevParams p = unit_params();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh copy per case keeps one edit from leaking into the next.
        DngInfo d = f.info;
        c.edit(d);
        std::vector<uint16_t> out(32 * 24, 7);
        EXPECT_EQ(c.rc, cpudev_linearize(&d, px.data(), &p, out.data()));
    }
}

// Compares each output pixel with the levels formula, then repeats the frame with a linearisation
// table. The comparison is exact, so the expected value is computed in float, with the same
// rounding to a 16-bit code.
TEST(cpu_linearize, LevelsTableAndWhiteBalance)
{
    // 16 x 10 16-bit frame, active area from (1, 2): CFA positions are
    // counted from the active origin.
    BayerRaw r;
    // With 16 bits the samples can hold the 60000 used further down to run past the end of the
    // table.
    r.bits = 16;
    DngbSpec s = bayer_dng(BAYER_FLAT, 16, 10, r);
    s.active_area = {1, 2, 10, 12};
    s.black_level = {100, 200, 300, 400};
    s.white_level = 1100;
    std::vector<uint16_t> px(16 * 10);
    // The values spread over 0 to 1399, so they fall below the blacks, between the levels and
    // above the white of 1100.
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint16_t)(i * 37 % 1400);
    px[1 * 16 + 2] = 50;    // below black: 0
    px[1 * 16 + 3] = 1300;  // above white: 65535
    s.samples = px;
    Parsed f(s);
    ASSERT_EQ(0, f.rc);
    DevParams p = unit_params();
    p.wb_mul[0] = 2;
    p.wb_mul[2] = 1.5f;
    std::vector<uint16_t> out(10 * 9);
    ASSERT_EQ(0, cpudev_linearize(&f.info, f.samples().data(), &p, out.data()));
    for (int y = 0; y < 9; y++)
        for (int x = 0; x < 10; x++) {
            // The position is counted from the active origin, so output (0, 0), which is frame
            // pixel (2, 1), takes black_level[0] = 100.
            const int pos = (y & 1) * 2 + (x & 1);
            const float black = (float)s.black_level[pos];
            const float n = ((float)px[(y + 1) * 16 + x + 2] - black) / (1100.0f - black);
            // Negative values are cut to 0 before the gain and the clip at 1 comes after it. With
            // the red gain of 2, red samples reach 65535 from half the range on.
            const float v = (n > 0 ? n : 0) * p.wb_mul[f.info.cfa_pattern[pos]];
            const uint16_t want = v >= 1 ? 65535 : (uint16_t)(v * 65535.0f + 0.5f);
            EXPECT_EQ(want, out[y * 10 + x]) << x << "," << y;
        }
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(65535, out[1]);

    // A linearisation table: codes past its end take its last entry.
    s.linearization = {1100, 1000, 900, 800, 700};
    // A single black now serves all positions. The levels apply to what the table returns and not
    // to the raw code: code 3 becomes 800, and (800 - 600) / (1100 - 600) = 0.4.
    s.black_level = {600};
    s.black_rows = s.black_cols = 0;
    s.samples.assign(16 * 10, 3);
    s.samples[1 * 16 + 2] = 60000;
    Parsed g(s);
    ASSERT_EQ(0, g.rc);
    p = unit_params();
    ASSERT_EQ(0, cpudev_linearize(&g.info, g.samples().data(), &p, out.data()));
    EXPECT_EQ((uint16_t)(0.4f * 65535.0f + 0.5f), out[1]);  // table[3] = 800
    EXPECT_EQ((uint16_t)(0.2f * 65535.0f + 0.5f), out[0]);  // table[4] = 700
}

// Uncompressed samples of 10 to 16 bits: every value the bits can hold
// linearises by the levels of its CFA position, through the table (the
// portable kernels) and through the vector kernel that needs none where the
// processor has one; a sample wider than its bits (which no unpacker makes)
// stays inside the table, at its low bits.
TEST(cpu_linearize, EveryValueOfTheSampleBits)
{
    // The first round hides every processor feature, which forces the portable kernels; the second
    // allows all that the processor has.
    for (uint32_t mask : {0u, ~0u})
    for (int bits : {10, 12, 14, 16}) {
        SCOPED_TRACE(bits);
        SCOPED_TRACE(mask ? "every feature" : "no feature");
        // Restores the previous feature mask when the iteration ends. A destructor does this
        // because a failing ASSERT returns from the test at once, and the mask would otherwise
        // stay set for the tests that follow.
        struct Mask {
            uint32_t prev;
            explicit Mask(uint32_t m) : prev(vx_cpu_set_mask(m)) {}
            ~Mask() { vx_cpu_set_mask(prev); }
        } scoped(mask);
        // For 10 bits the side is 64, and 64 x 64 = 4096 = 4 x 1024 samples; for 16 bits it is
        // 512.
        const int side = 1 << (bits / 2 + 1);  // side x side >= 4 x 2^bits
        const int top = (1 << bits) - 1;
        BayerRaw r;
        r.bits = bits;
        DngbSpec s = bayer_dng(BAYER_FLAT, side, side, r);
        s.black_level = {64, 80, 96, 112};
        s.white_level = (uint32_t)top;
        std::vector<uint16_t> px((size_t)side * side);
        // Samples come in groups of four. As 37 is odd, its multiples visit each value of the
        // sample range once within 2^bits groups, and the side is a multiple of four, so every
        // value appears once in each of the four column classes. The 11 only shifts the classes
        // against each other.
        for (size_t i = 0; i < px.size(); i++)
            px[i] = (uint16_t)((i / 4 * 37 + i % 4 * 11) & (size_t)top);
        s.samples = px;
        Parsed f(s);
        ASSERT_EQ(0, f.rc);
        ASSERT_EQ(1u, f.info.compression);
        DevParams p = unit_params();
        p.wb_mul[0] = 1.75f;
        p.wb_mul[2] = 1.25f;
        // The expected code of raw value v at a CFA position. The white level is the highest code,
        // so top itself maps to 1 before the white balance.
        auto want = [&](int pos, uint16_t v) {
            const float black = (float)s.black_level[pos];
            const float n = ((float)v - black) / ((float)top - black);
            const float m = (n > 0 ? n : 0) * p.wb_mul[f.info.cfa_pattern[pos]];
            return m >= 1 ? (uint16_t)65535 : (uint16_t)(m * 65535.0f + 0.5f);
        };
        std::vector<uint16_t> out(px.size());
        ASSERT_EQ(0, cpudev_linearize(&f.info, f.samples().data(), &p, out.data()));
        for (int y = 0; y < side; y++)
            for (int x = 0; x < side; x++) {
                const size_t i = (size_t)y * side + x;
                ASSERT_EQ(want((y & 1) * 2 + (x & 1), px[i]), out[i]) << x << "," << y;
            }
        // A 16-bit sample cannot be wider than its 16 bits, so the check below has no meaning
        // there.
        if (bits == 16)
            continue;
        CpudevLinear *l = cpudev_linear_create(&f.info, &p);
        ASSERT_NE(l, nullptr);
        // One bit beyond the range is set on top of the value 200. For 10 bits that is 1024 + 200
        // = 1224, whose low ten bits are 200 again.
        std::vector<uint16_t> row((size_t)side, (uint16_t)(top + 1 + 200));
        cpudev_linear_rows(l, row.data(), (size_t)side, 0, 1, out.data());
        // Only the portable run is held to a value here, because the low-bits rule belongs to the
        // table lookup. With features on, the call just has to complete.
        if (!mask) {
            EXPECT_EQ(want(0, 200), out[0]);
            EXPECT_EQ(want(1, 200), out[1]);
        }
        cpudev_linear_free(l);
    }
}

TEST(cpu_linearize, GainMapsPerCfaPosition)
{
    // Four pitch-2 maps of constant gain, one per CFA position: each scales
    // only its own position; with the switch off none applies.
    BayerRaw r;
    DngbSpec s = bayer_dng(BAYER_FLAT, 24, 20, r);
    // Every sample lies 1000 above the black of 256, so differences in the output can only come
    // from the gains.
    s.samples.assign(24 * 20, 256 + 1000);
    s.active_area = {2, 2, 20, 24};
    const float gains[4] = {1.5f, 1.25f, 2.0f, 1.125f};
    DngbOpcodes l2;
    for (int j = 0; j < 4; j++) {
        DngbGainMap m;
        // The top and left corner select the CFA position: j = 2 starts at row 1, column 0. The
        // coordinates are those of the 22 x 18 active area, not of the whole frame.
        m.top = (uint32_t)(j / 2);
        m.left = (uint32_t)(j % 2);
        m.bottom = 18;
        m.right = 22;
        // All points of a map are equal, so interpolating between them cannot change the gain.
        m.gains.assign(4, gains[j]);
        dngb_op_gain_map(l2, m);
    }
    s.opcode_list[1] = dngb_op_list(l2);
    Parsed f(s);
    ASSERT_EQ(0, f.rc);
    ASSERT_EQ(4u, f.info.gain_maps.n_maps);
    DevParams p = unit_params();
    std::vector<uint16_t> out(22 * 18);
    ASSERT_EQ(0, cpudev_linearize(&f.info, f.samples().data(), &p, out.data()));
    // About 0.26; even the largest gain of 2 gives 0.52, so no pixel clips and each gain stays
    // visible in the result.
    const float n = 1000.0f / (4095.0f - 256.0f);
    for (int y = 0; y < 18; y++)
        for (int x = 0; x < 22; x++) {
            const int pos = (y & 1) * 2 + (x & 1);
            EXPECT_EQ((uint16_t)(n * gains[pos] * 65535.0f + 0.5f), out[y * 22 + x]) << x << "," << y;
        }
    p.gain_maps_on = 0;
    ASSERT_EQ(0, cpudev_linearize(&f.info, f.samples().data(), &p, out.data()));
    for (uint16_t v : out)
        ASSERT_EQ((uint16_t)(n * 65535.0f + 0.5f), v);

    // NaN and huge gains give defined codes.
    DngInfo d = f.info;
    // The description only points at the gains, so both vectors have to outlive the call below.
    GainMapSet set = d.gain_maps;
    std::vector<float> nan_gains(4, NAN), huge(4, 1e30f);
    set.maps[0].gains = nan_gains.data();
    set.maps[3].gains = huge.data();
    d.gain_maps = set;
    p.gain_maps_on = 1;
    ASSERT_EQ(0, cpudev_linearize(&d, f.samples().data(), &p, out.data()));
    // Map 0 covers position (0, 0), where the NaN gain must end as 0. Map 3 covers (1, 1), which
    // is index 22 + 1, where 1e30 must end at the upper clip and not in an undefined conversion to
    // an integer.
    EXPECT_EQ(0, out[0]);
    EXPECT_EQ(65535, out[22 + 1]);
}

// A linearisation kept from frame to frame reads the gains of the frame it
// runs on: frames whose maps lie alike but hold other gains, each with its
// own description, come out as a new linearisation gives them.
TEST(cpu_linearize, KeptOneReadsEachFramesGains)
{
    // The first slope comes back after a different one, so stale gains would show both when the
    // values change and when they return.
    const float slopes[] = {0.25f, 1.0f, 0.25f, 0.5f};
    // All frames stay alive together, so each description has its own address and none can take
    // over the memory of an earlier one.
    std::vector<std::unique_ptr<Parsed>> frames;
    for (float slope : slopes) {
        BayerRaw r;
        DngbSpec s = bayer_dng(BAYER_FLAT, 24, 20, r);
        // The samples run from 300 to 300 + 479 x 7 = 3653, above the black and below the white of
        // 4095.
        for (size_t i = 0; i < s.samples.size(); i++)
            s.samples[i] = (uint16_t)(300 + i * 7);
        DngbGainMap m;
        m.bottom = 20;
        m.right = 24;
        m.row_pitch = m.col_pitch = 1;
        m.points_v = m.points_h = 3;
        m.spacing_v = m.spacing_h = 0.5;
        // A 3 x 3 grid rising to the right and downwards. With slope 1 the gains go from 1 in the
        // first corner to 1 + 4 = 5 in the last.
        for (int k = 0; k < 9; k++)
            m.gains.push_back(1.0f + slope * (float)(k % 3 + k / 3));
        DngbOpcodes l2;
        dngb_op_gain_map(l2, m);
        s.opcode_list[1] = dngb_op_list(l2);
        frames.push_back(std::make_unique<Parsed>(s));
        ASSERT_EQ(0, frames.back()->rc);
    }
    const DevParams p = unit_params();
    // Starts as null and is passed by address to every call, so the linearisation of one frame is
    // there for the next. The test owns it and frees it after the last frame.
    CpudevLinear *kept = nullptr;
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        Parsed &f = *frames[i];
        const std::vector<uint16_t> samples = f.samples();
        std::vector<uint16_t> got(24 * 20), want(24 * 20);
        ASSERT_EQ(0, cpudev_linearize_kept(&kept, &f.info, samples.data(), &p, got.data()));
        // The reference: the same frame linearised without anything kept.
        ASSERT_EQ(0, cpudev_linearize(&f.info, samples.data(), &p, want.data()));
        EXPECT_EQ(got, want);
    }
    cpudev_linear_free(kept);
}

// The generator's frame with per-position black, a linearisation table, gain
// maps and a camera neutral linearises back to its scene.
TEST(cpu_linearize, SyntheticRoundTrip)
{
    for (int phase = 0; phase < 4; phase++) {
        SCOPED_TRACE(k_phase_names[phase]);
        BayerRaw r;
        memcpy(r.cfa, k_phases[phase], 4);
        r.bits = 16;
        // Four different blacks, so a mix-up of CFA positions would shift whole colours.
        r.black[0] = 1000;
        r.black[1] = 1010;
        r.black[2] = 990;
        r.black[3] = 1005;
        r.white = 60000;
        r.level = 0.5;
        // A neutral of 0.5 in red calls for a gain of 2 and 0.75 in blue for 4 / 3. Without the
        // white balance derived by dng_color_compute the frame would not return to its scene.
        r.neutral[0] = 0.5;
        r.neutral[2] = 0.75;
        r.linearization = bayer_linearization(65536, r.white);
        r.gain_maps = true;
        const int w = 48, h = 40;
        Parsed f(bayer_dng(BAYER_RAMPS, w, h, r));
        ASSERT_EQ(0, f.rc);
        DevParams p;
        dng_color_compute(&f.info, 0, 1, nullptr, &p);
        std::vector<uint16_t> out((size_t)w * h);
        ASSERT_EQ(0, cpudev_linearize(&f.info, f.samples().data(), &p, out.data()));
        // The target is the scene itself, sampled through the same colour pattern, with no levels,
        // table or gains applied.
        const std::vector<uint16_t> want = bayer_mosaic16(bayer_truth16(BAYER_RAMPS, w, h, r.level), w, h, r.cfa);
        int worst = 0;
        for (size_t i = 0; i < out.size(); i++)
            worst = std::max(worst, std::abs((int)out[i] - want[i]));
        // The table's steps near black are a few codes wide.
        EXPECT_LE(worst, 24);
    }
}

// A flat field must survive each mode exactly, edges included, as the interpolation weights add up
// to one. The widths take in the minimum of 9, an even one and an odd one.
TEST(cpu_demosaic, FlatGreyEverywhere)
{
    const AhdParams ahd = ahd_identity();
    for (int phase = 0; phase < 4; phase++)
        for (int mode : {CPUDEV_MHC, CPUDEV_AHD, CPUDEV_BILINEAR, CPUDEV_AHD_REFINE})
            for (int w : {9, 16, 33}) {
                SCOPED_TRACE(std::string(k_phase_names[phase]) + " mode " + std::to_string(mode) + " width " +
                             std::to_string(w));
                const int h = 11;
                // The output starts at 1, so any pixel the demosaic skips is caught.
                std::vector<uint16_t> in((size_t)w * h, 30000), out((size_t)w * h * 3, 1);
                ASSERT_EQ(0, cpudev_demosaic(k_phases[phase], mode, in.data(), w, h, &ahd, out.data()));
                for (uint16_t v : out)
                    ASSERT_EQ(30000, v);
            }
}

// All modes share the same limits: both sides at least 9, and a pattern that is truly Bayer. What
// differs is the parameter block, which AHD needs together with its table and bilinear does not.
TEST(cpu_demosaic, RefusedInput)
{
    const AhdParams ahd = ahd_identity();
    AhdParams no_lab = ahd;
    no_lab.lab = nullptr;
    std::vector<uint16_t> in(16 * 16, 100), out(16 * 16 * 3);
    // The first pattern contains colour code 3, outside red, green and blue; the second has valid
    // codes but no red or blue at all.
    const uint8_t cmy[4] = {0, 1, 1, 3}, grey[4] = {1, 1, 1, 1};
    for (int mode : {CPUDEV_MHC, CPUDEV_AHD, CPUDEV_BILINEAR, CPUDEV_AHD_REFINE}) {
        EXPECT_EQ(-1, cpudev_demosaic(k_phases[0], mode, in.data(), 8, 9, &ahd, out.data())) << mode;
        EXPECT_EQ(-1, cpudev_demosaic(k_phases[0], mode, in.data(), 9, 8, &ahd, out.data())) << mode;
        EXPECT_EQ(0, cpudev_demosaic(k_phases[0], mode, in.data(), 9, 9, &ahd, out.data())) << mode;
        EXPECT_EQ(-1, cpudev_demosaic(cmy, mode, in.data(), 9, 9, &ahd, out.data())) << mode;
        EXPECT_EQ(-1, cpudev_demosaic(grey, mode, in.data(), 9, 9, &ahd, out.data())) << mode;
        EXPECT_EQ(-1, cpudev_demosaic(k_phases[0], mode, in.data(), 0, 0, &ahd, out.data())) << mode;
    }
    EXPECT_EQ(-1, cpudev_demosaic(k_phases[0], CPUDEV_AHD, in.data(), 9, 9, &no_lab, out.data()));
    EXPECT_EQ(-1, cpudev_demosaic(k_phases[0], CPUDEV_AHD_REFINE, in.data(), 9, 9, nullptr, out.data()));
    EXPECT_EQ(0, cpudev_demosaic(k_phases[0], CPUDEV_BILINEAR, in.data(), 9, 9, nullptr, out.data()));
    EXPECT_EQ(-1, cpudev_median_refine(k_phases[0], out.data(), 8, 9, 1));
    std::vector<float> fin(16 * 16, 0.5f), fout(16 * 16 * 3);
    EXPECT_EQ(-1, cpudev_demosaic_ahd_float(k_phases[0], fin.data(), 8, 9, &ahd, fout.data()));
    EXPECT_EQ(-1, cpudev_demosaic_ahd_float(k_phases[0], fin.data(), 9, 9, &no_lab, fout.data()));
}

// Bilinear and MHC against their formulas on random samples (extremes
// included), every phase, small and odd sizes: mirrored edges, clamping.
TEST(cpu_demosaic, BilinearAndMhcFormulas)
{
    // A fixed seed makes the frames the same on every run. The generator wraps at 32 bits, and its
    // upper half is used as the sample.
    uint32_t seed = 99;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 16;
    };
    for (int phase = 0; phase < 4; phase++)
        for (int mode : {CPUDEV_BILINEAR, CPUDEV_MHC})
            for (int w : {9, 10, 37})
                for (int h : {9, 12}) {
                    SCOPED_TRACE(std::string(k_phase_names[phase]) + " mode " + std::to_string(mode) + " " +
                                 std::to_string(w) + "x" + std::to_string(h));
                    std::vector<uint16_t> in((size_t)w * h), out((size_t)w * h * 3);
                    for (uint16_t &v : in) {
                        // A quarter of the samples are 0, a quarter 65535 and the rest random, so
                        // that sums leave the 16-bit range both ways. At a red pixel of 65535 with
                        // equal green neighbours and zeros two pixels away, MHC green is (8 + 16)
                        // x 65535 / 16 = 98302.5 and must clamp.
                        const uint32_t k = next() % 4;
                        v = k == 0 ? 0 : k == 1 ? 65535 : (uint16_t)next();
                    }
                    ASSERT_EQ(0, cpudev_demosaic(k_phases[phase], mode, in.data(), w, h, nullptr, out.data()));
                    // The whole frame is compared, so the mirrored borders have to match as well.
                    EXPECT_EQ(reference_demosaic(k_phases[phase], mode, in, w, h), out);
                }
}

// On a linear ramp the neighbour means are exact and the MHC corrections cancel, so both filters
// must give back the truth but for rounding.
TEST(cpu_demosaic, LinearRampsAndSmoothScene)
{
    const int w = 96, h = 64;
    for (int phase = 0; phase < 4; phase++) {
        SCOPED_TRACE(k_phase_names[phase]);
        const std::vector<uint16_t> truth = bayer_truth16(BAYER_RAMPS, w, h, 0.9);
        const std::vector<uint16_t> in = bayer_mosaic16(truth, w, h, k_phases[phase]);
        for (int mode : {CPUDEV_BILINEAR, CPUDEV_MHC}) {
            std::vector<uint16_t> out((size_t)w * h * 3);
            ASSERT_EQ(0, cpudev_demosaic(k_phases[phase], mode, in.data(), w, h, nullptr, out.data()));
            int worst = 0;
            // Two pixels are left out on each side: MHC reaches that far, and a mirrored ramp is
            // no longer linear.
            for (int y = 2; y < h - 2; y++)
                for (int x = 2; x < w - 2; x++)
                    for (int c = 0; c < 3; c++) {
                        const size_t i = ((size_t)y * w + x) * 3 + c;
                        worst = std::max(worst, std::abs((int)out[i] - truth[i]));
                    }
            EXPECT_LE(worst, 1) << "mode " << mode;
        }
        // MHC uses the green detail that bilinear ignores.
        const std::vector<uint16_t> st = bayer_truth16(BAYER_SMOOTH, w, h, 0.9);
        const std::vector<uint16_t> sin = bayer_mosaic16(st, w, h, k_phases[phase]);
        std::vector<uint16_t> bil((size_t)w * h * 3), mhc((size_t)w * h * 3);
        ASSERT_EQ(0, cpudev_demosaic(k_phases[phase], CPUDEV_BILINEAR, sin.data(), w, h, nullptr, bil.data()));
        ASSERT_EQ(0, cpudev_demosaic(k_phases[phase], CPUDEV_MHC, sin.data(), w, h, nullptr, mhc.data()));
        const double pb = psnr(bil, st, w, h, 2), pm = psnr(mhc, st, w, h, 2);
        // A lead of 2 dB means that the mean squared error of bilinear is about 1.6 times that of
        // MHC.
        EXPECT_GE(pm - pb, 2.0) << "bilinear " << pb << " dB, MHC " << pm << " dB";
    }
}

// AHD does not depend on its tiling: one tile over the frame, 64-pixel tiles
// and odd tile sizes give the same pixels and directions.
TEST(cpu_demosaic, AhdTilingInvariant)
{
    const AhdParams ahd = ahd_identity();
    // The widths include the minimum, a frame exactly one 64-pixel tile wide, one with a single
    // pixel in the second tile, and one that needs three. The heights of 67 and 70 also cross a
    // tile border.
    for (int phase = 0; phase < 4; phase++)
        for (int w : {9, 64, 65, 130}) {
            SCOPED_TRACE(std::string(k_phase_names[phase]) + " width " + std::to_string(w));
            const int h = w == 130 ? 70 : 67;
            const std::vector<uint16_t> in = bayer_mosaic16(bayer_truth16(BAYER_EDGES, w, h, 0.8), w, h, k_phases[phase]);
            std::vector<uint16_t> whole((size_t)w * h * 3), tiled((size_t)w * h * 3), odd((size_t)w * h * 3);
            // Directions lie between 0 and 2, so the filler 9 exposes any pixel that was not
            // written.
            std::vector<uint8_t> dw((size_t)w * h), dt((size_t)w * h, 9);
            // A tile as large as the longer side covers the frame at once and serves as the
            // reference without any seams.
            ASSERT_EQ(0, cpudev_ahd_tiled(k_phases[phase], in.data(), w, h, &ahd, whole.data(), dw.data(),
                                          std::max(w, h)));
            ASSERT_EQ(0, cpudev_ahd(k_phases[phase], in.data(), w, h, &ahd, tiled.data(), dt.data()));
            // Tiles of 7 are smaller than even the smallest frame, so seams fall at odd places.
            // The null shows that directions are optional.
            ASSERT_EQ(0, cpudev_ahd_tiled(k_phases[phase], in.data(), w, h, &ahd, odd.data(), nullptr, 7));
            EXPECT_EQ(whole, tiled);
            EXPECT_EQ(whole, odd);
            EXPECT_EQ(dw, dt);
            // Directions only.
            std::vector<uint8_t> dn((size_t)w * h, 9);
            // Here the image is the optional part: with no output pixels the directions must still
            // come out the same.
            ASSERT_EQ(0, cpudev_ahd(k_phases[phase], in.data(), w, h, &ahd, nullptr, dn.data()));
            EXPECT_EQ(dw, dn);
            for (uint8_t d : dw)
                ASSERT_LE(d, 2);
        }
}

// AHD follows the detail of a grey zone plate better than bilinear
// interpolation, with and without the refinement.
TEST(cpu_demosaic, AhdOnZonePlate)
{
    const AhdParams ahd = ahd_identity();
    const int w = 128, h = 96;
    const std::vector<uint16_t> truth = bayer_truth16(BAYER_ZONE, w, h, 0.8);
    for (int phase = 0; phase < 4; phase++) {
        SCOPED_TRACE(k_phase_names[phase]);
        const std::vector<uint16_t> in = bayer_mosaic16(truth, w, h, k_phases[phase]);
        double p[4];
        // The mode constants serve as both loop values and indices into p, so they have to stay 0
        // to 3.
        for (int mode = 0; mode < 4; mode++) {
            std::vector<uint16_t> out((size_t)w * h * 3);
            ASSERT_EQ(0, cpudev_demosaic(k_phases[phase], mode, in.data(), w, h, &ahd, out.data()));
            p[mode] = psnr(out, truth, w, h, 2);
        }
        // A lead of 3 dB is about half the mean squared error.
        EXPECT_GT(p[CPUDEV_AHD], p[CPUDEV_BILINEAR] + 3) << p[CPUDEV_AHD] << " " << p[CPUDEV_BILINEAR];
        EXPECT_GT(p[CPUDEV_AHD_REFINE], p[CPUDEV_BILINEAR] + 3) << p[CPUDEV_AHD_REFINE];
        // Keeps the four measured values in the test report, in order of mode number.
        RecordProperty(std::string("psnr_") + k_phase_names[phase],
                       std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]) + " " +
                           std::to_string(p[3]));
    }
}

// Extreme camera matrices (Lab entries at the clamp) on saturated edges: the
// homogeneity sums square differences of up to 27586 without overflow.
TEST(cpu_demosaic, AhdExtremeMatrices)
{
    const int w = 70, h = 66;
    std::vector<uint16_t> in((size_t)w * h);
    // A checkerboard of blocks 5 wide and 3 high, alternating between black and full scale, so the
    // edges are as strong as 16 bits allow.
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            in[(size_t)y * w + x] = ((x / 5 + y / 3) & 1) ? 65535 : 0;
    for (int32_t e : {8191, -8191}) {
        AhdParams a;
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                a.m[i][j] = (i == j) == (e > 0) ? e : -e;
        a.lab = lab_table();
        std::vector<uint16_t> out((size_t)w * h * 3);
        std::vector<float> fin(in.begin(), in.end()), fout((size_t)w * h * 3);
        for (float &v : fin)
            v /= 65535.0f;
        for (int phase = 0; phase < 4; phase++) {
            EXPECT_EQ(0, cpudev_demosaic(k_phases[phase], CPUDEV_AHD_REFINE, in.data(), w, h, &a, out.data()));
            EXPECT_EQ(0, cpudev_demosaic_ahd_float(k_phases[phase], fin.data(), w, h, &a, fout.data()));
            // The condition also fails for NaN, since any comparison with NaN is false.
            for (float v : fout)
                ASSERT_TRUE(v >= 0 && v <= 1);
        }
    }
    // Matrices with NaN or huge entries become finite, clamped Lab entries.
    DevParams p = unit_params();
    p.matrix[1] = NAN;
    p.matrix[3] = 1e30f;
    p.matrix[5] = -INFINITY;
    AhdParams a;
    cpudev_lab_matrix(&p, &a);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            EXPECT_LE(a.m[i][j], 8191);
            EXPECT_GE(a.m[i][j], -8191);
        }
    EXPECT_EQ(0, a.m[0][1]);  // NaN in column 1 reaches every row
    // The 1e30 in column 0 is multiplied by a positive XYZ factor, so the entry ends at the upper
    // clamp.
    EXPECT_EQ(8191, a.m[1][0]);
}

TEST(cpu_demosaic, MedianRefineFixesOutlier)
{
    // R - G is 100 and B - G is -50 everywhere but at one blue pixel whose
    // red is far off: the median puts it back.
    const int w = 12, h = 10;
    std::vector<uint16_t> rgb((size_t)w * h * 3);
    // Green climbs by 7 per pixel while the colour differences stay constant, so a filter working
    // on the plain colours instead of the differences would change the picture.
    for (int i = 0; i < w * h; i++) {
        rgb[3 * i + 1] = (uint16_t)(1000 + 7 * i);
        rgb[3 * i] = (uint16_t)(rgb[3 * i + 1] + 100);
        rgb[3 * i + 2] = (uint16_t)(rgb[3 * i + 1] - 50);
    }
    const int at = 5 * w + 5;  // RGGB: (5, 5) is blue
    rgb[3 * at] = 60000;
    // Copied after the outlier is placed and then corrected at that one value, so the comparison
    // also proves that nothing else moved. Green there is 1000 + 7 x 65 = 1455, and red must
    // return to 1555.
    std::vector<uint16_t> want = rgb;
    want[3 * at] = (uint16_t)(rgb[3 * at + 1] + 100);
    ASSERT_EQ(0, cpudev_median_refine(k_phases[0], rgb.data(), w, h, 1));
    EXPECT_EQ(want, rgb);
    // Red pixels keep their red, blue pixels their blue.
    std::vector<uint16_t> noisy((size_t)w * h * 3);
    uint32_t seed = 5;
    for (uint16_t &v : noisy) {
        seed = seed * 1664525u + 1013904223u;
        v = (uint16_t)(seed >> 16);
    }
    std::vector<uint16_t> before = noisy;
    ASSERT_EQ(0, cpudev_median_refine(k_phases[0], noisy.data(), w, h, 3));
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            // The colour measured at this pixel. On noise the refinement may change the other two,
            // but the measured one, green included, has to stay bit for bit.
            const int col = k_phases[0][(y & 1) * 2 + (x & 1)];
            const size_t i = ((size_t)y * w + x) * 3;
            if (col != 1)
                EXPECT_EQ(before[i + col], noisy[i + col]);
            else
                EXPECT_EQ(before[i + 1], noisy[i + 1]);
        }
}

TEST(cpu_demosaic, LabTableAndMatrix)
{
    // Three tables lie end to end, each CPUDEV_LAB_ENTRIES long. Their last values are the Lab
    // factors times 64: 116 x 64 = 7424, 500 x 64 = 32000 and 200 x 64 = 12800.
    const int32_t *t = lab_table();
    ASSERT_NE(nullptr, t);
    EXPECT_EQ(1024, t[0]);  // f = 16 / 116
    // The entry for zero is 16 / 116 of the last value: 32000 x 0.13793 = 4413.8, rounded to 4414.
    // The third table gives 12800 x 0.13793 = 1765.5, rounded to 1766.
    EXPECT_EQ(4414, t[CPUDEV_LAB_ENTRIES]);
    EXPECT_EQ(1766, t[2 * CPUDEV_LAB_ENTRIES]);
    EXPECT_EQ(7424, t[65535]);
    EXPECT_EQ(32000, t[CPUDEV_LAB_ENTRIES + 65535]);
    EXPECT_EQ(12800, t[2 * CPUDEV_LAB_ENTRIES + 65535]);
    for (int i = 1; i < CPUDEV_LAB_ENTRIES; i++)
        ASSERT_LE(t[i - 1], t[i]);
    const AhdParams a = ahd_identity();
    // Rec.709 to XYZ over the D65 white, times 1024, rounded.
    EXPECT_EQ(444, a.m[0][0]);  // 0.4124564 / 0.95047 x 1024 = 444.36
    EXPECT_EQ(385, a.m[0][1]);
    EXPECT_EQ(732, a.m[1][1]);
    EXPECT_EQ(894, a.m[2][2]);  // 0.9503041 / 1.08883 x 1024 = 893.72
    DevParams p = unit_params();
    // Negating the first matrix entry flips the whole first column of the product, so the entry
    // that was 444 must become -444.
    p.matrix[0] = -1;
    AhdParams b;
    cpudev_lab_matrix(&p, &b);
    EXPECT_EQ(-444, b.m[0][0]);  // half away from zero on the negative side too
}

// Both functions scale 16-bit codes to 0 to 1 and apply the matrix and the exposure gain. They
// differ only below zero, where one keeps the sign and the other gives 0.
TEST(cpu_demosaic, ColorMatrix)
{
    DevParams p = unit_params();
    const float m[9] = {2, -1, 0, 0, 1, 0, 0.5f, 0, -1};
    memcpy(p.matrix, m, sizeof m);
    p.exposure_gain = 2;
    // Two pixels, (1, 0, 0) and (0, 1, 0.2), as 13107 / 65535 = 0.2.
    const uint16_t rgb[6] = {65535, 0, 0, 0, 65535, 13107};
    float out[6], sout[6];
    cpudev_color_matrix(&p, rgb, 2, out);
    cpudev_color_matrix_signed(&p, rgb, 2, sout);
    // The first pixel picks matrix column 0, doubled by the exposure: 2 x 2 = 4, 0 and 0.5 x 2 =
    // 1. The second gives -1 x 2 = -2, 1 x 2 = 2 and -0.2 x 2 = -0.4. The 4 shows that values
    // above 1 are not clipped.
    const float want_signed[6] = {4, 0, 1, -2, 2, -0.4f};
    for (int i = 0; i < 6; i++) {
        EXPECT_FLOAT_EQ(want_signed[i], sout[i]) << i;
        EXPECT_FLOAT_EQ(std::max(want_signed[i], 0.0f), out[i]) << i;
    }
}

// The float AHD on samples that 16 bits hold exactly: the integer AHD's
// pixels within two codes. The integer steps floor (green up to 0.75 below,
// a colour step up to 1.5 below or 1 above); a tie's truncated mean adds up to
// half a code. Measured worst: 1.26 codes, 1.6 on ties.
TEST(cpu_demosaic, FloatAhdMatchesInteger)
{
    const AhdParams ahd = ahd_identity();
    for (int scene : {BAYER_EDGES, BAYER_ZONE, BAYER_SMOOTH, BAYER_BARS}) {
        for (int phase = 0; phase < 4; phase++) {
            SCOPED_TRACE(std::string(bayer_scene_name(scene)) + " " + k_phase_names[phase]);
            // Odd sizes, with a width just over one 64-pixel tile.
            const int w = 67, h = 45;
            const std::vector<uint16_t> in = bayer_mosaic16(bayer_truth16(scene, w, h, 0.9), w, h, k_phases[phase]);
            std::vector<float> fin(in.size());
            for (size_t i = 0; i < in.size(); i++)
                fin[i] = in[i] / 65535.0f;
            std::vector<uint16_t> iout((size_t)w * h * 3);
            std::vector<float> fout((size_t)w * h * 3);
            ASSERT_EQ(0, cpudev_ahd(k_phases[phase], in.data(), w, h, &ahd, iout.data(), nullptr));
            ASSERT_EQ(0, cpudev_demosaic_ahd_float(k_phases[phase], fin.data(), w, h, &ahd, fout.data()));
            double worst = 0;
            // The float result is scaled back to 16-bit codes without rounding, so the limit
            // covers the true distance and not a rounded one.
            for (size_t i = 0; i < iout.size(); i++)
                worst = std::max(worst, std::fabs(fout[i] * 65535.0 - iout[i]));
            EXPECT_LE(worst, 2.0);
        }
    }
}
