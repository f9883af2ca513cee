// The resampling pass of the CPU development (copy, Catmull-Rom, box, centre
// crop, lens warp), the output transfers (knee, SDR, HLG, PQ, LUT looks) and
// the 8-bit SDR table of the previews.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_output.h"
#include "core/develop/cube_lut.h"
#include "tests/develop/dev_test_util.h"

namespace {

using devtest::bits_float;

// Parameters of a plain float frame: the development area at (x0, y0) of
// sw x sh source pixels, active origin 0.
DevParams area(int x0, int y0, int sw, int sh)
{
    DevParams p;
    memset(&p, 0, sizeof p);
    p.crop_origin[0] = x0;
    p.crop_origin[1] = y0;
    p.source_size[0] = sw;
    p.source_size[1] = sh;
    return p;
}

std::vector<float> random_frame(int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> u(-0.2f, 1.5f);
    std::vector<float> f((size_t)w * h * 3);
    for (float &v : f)
        v = u(rng);
    return f;
}

// The Catmull-Rom kernel and one sample of a line, straight from the
// formulas, in double.
double kernel(double t)
{
    t = std::fabs(t);
    return t < 1 ? 1.5 * t * t * t - 2.5 * t * t + 1 : t < 2 ? -0.5 * t * t * t + 2.5 * t * t - 4 * t + 2 : 0;
}

template <class F> double sample_line(double pos, double s, int n, F at)
{
    double sum = 0, acc = 0;
    for (long i = (long)std::floor(pos - 2 * s) + 1; i <= (long)std::ceil(pos + 2 * s) - 1; i++) {
        const double k = kernel((i - pos) / s);
        sum += k;
        acc += k * at(i < 0 ? 0 : i >= n ? n - 1 : (int)i);
    }
    return acc / sum;
}

CubeLut parse_lut(const std::string &text)
{
    CubeLut lut;
    char err[256];
    EXPECT_EQ(0, lut_parse_cube(text.data(), text.size(), &lut, err, sizeof err)) << err;
    return lut;
}

}  // namespace

// Unit scale without warp copies source pixels (curve mode 4 exactly), with
// the crop origin shifting the area and indices clamped at both ends.
TEST(cpu_output, UnitScaleCopies)
{
    const int w = 23, h = 17;
    const std::vector<float> in = random_frame(w, h, 1);
    struct Case {
        const char *name;
        int x0, y0, active_x, active_y, ow, oh, filter;
    } cases[] = {
        {"whole frame", 0, 0, 0, 0, w, h, CPUDEV_FILTER_CATROM},
        {"box", 0, 0, 0, 0, w, h, CPUDEV_FILTER_BOX},
        {"Catmull-Rom code 1", 0, 0, 0, 0, w, h, 1},
        {"crop inside", 5, 3, 2, 1, 12, 9, CPUDEV_FILTER_CATROM},
        {"area past the end", 20, 15, 0, 0, 9, 6, CPUDEV_FILTER_BOX},
        {"origin before the frame", 0, 0, 3, 2, 10, 8, CPUDEV_FILTER_CATROM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DevParams p = area(c.x0, c.y0, c.ow, c.oh);
        p.active_origin[0] = c.active_x;
        p.active_origin[1] = c.active_y;
        std::vector<float> out((size_t)c.ow * c.oh * 3, -7);
        ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, c.ow, c.oh, CPUDEV_CURVE_LINEAR, 1, 2, nullptr,
                                          c.filter, out.data()));
        for (int y = 0; y < c.oh; y++)
            for (int x = 0; x < c.ow; x++) {
                const int sx = std::clamp(x + c.x0 - c.active_x, 0, w - 1);
                const int sy = std::clamp(y + c.y0 - c.active_y, 0, h - 1);
                ASSERT_EQ(0, memcmp(&out[((size_t)y * c.ow + x) * 3], &in[((size_t)sy * w + sx) * 3], 12))
                    << x << "," << y;
            }
    }
    // Curve mode 3 makes negatives 0; the other modes are the pixel output.
    DevParams p = area(0, 0, w, h);
    std::vector<float> clipped((size_t)w * h * 3), hlg((size_t)w * h * 3);
    ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, w, h, CPUDEV_CURVE_CLIPPED, 1, 2, nullptr, 0,
                                      clipped.data()));
    ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, w, h, CPUDEV_OUT_HLG, 1, 2, nullptr, 0, hlg.data()));
    for (size_t i = 0; i < in.size(); i += 3) {
        for (int c = 0; c < 3; c++)
            ASSERT_EQ(std::max(in[i + c], 0.0f), clipped[i + c]);
        float want[3];
        cpudev_pixel_output(&in[i], CPUDEV_OUT_HLG, 1, 2, nullptr, want);
        ASSERT_EQ(0, memcmp(want, &hlg[i], 12));
    }
}

TEST(cpu_output, BoxTwoToOneIsQuadMean)
{
    const int w = 32, h = 22;
    const std::vector<float> in = random_frame(w, h, 2);
    DevParams p = area(0, 0, w, h);
    std::vector<float> out(16 * 11 * 3);
    ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, 16, 11, CPUDEV_CURVE_LINEAR, 0, 1, nullptr,
                                      CPUDEV_FILTER_BOX, out.data()));
    for (int y = 0; y < 11; y++)
        for (int x = 0; x < 16; x++)
            for (int c = 0; c < 3; c++) {
                auto at = [&](int i, int j) { return in[((size_t)(2 * y + j) * w + 2 * x + i) * 3 + c]; };
                const float mean = (at(0, 0) + at(1, 0) + at(0, 1) + at(1, 1)) / 4;
                ASSERT_NEAR(mean, out[((size_t)y * 16 + x) * 3 + c], 2e-6f) << x << "," << y;
            }
}

// Catmull-Rom down and up, with a crop, against the two one-dimensional
// passes written from the formulas.
TEST(cpu_output, CatmullRomMatchesFormula)
{
    const int w = 41, h = 29;
    const std::vector<float> in = random_frame(w, h, 3);
    struct Case {
        int x0, y0, sw, sh, ow, oh;
    } cases[] = {{0, 0, w, h, 17, 12}, {3, 2, 36, 24, 24, 16}, {4, 1, 20, 14, 50, 31}, {0, 0, w, h, 3, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.ow) + "x" + std::to_string(c.oh));
        DevParams p = area(c.x0, c.y0, c.sw, c.sh);
        std::vector<float> out((size_t)c.ow * c.oh * 3);
        ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, c.ow, c.oh, CPUDEV_CURVE_LINEAR, 0, 1, nullptr,
                                          CPUDEV_FILTER_CATROM, out.data()));
        const double scx = (double)c.sw / c.ow, scy = (double)c.sh / c.oh;
        for (int y = 0; y < c.oh; y++)
            for (int x = 0; x < c.ow; x++)
                for (int ch = 0; ch < 3; ch++) {
                    const double sx = (x + 0.5) * scx + c.x0 - 0.5, sy = (y + 0.5) * scy + c.y0 - 0.5;
                    const double want = sample_line(sy, std::max(scy, 1.0), h, [&](int row) {
                        return sample_line(sx, std::max(scx, 1.0), w,
                                           [&](int col) { return (double)in[((size_t)row * w + col) * 3 + ch]; });
                    });
                    ASSERT_NEAR(want, out[((size_t)y * c.ow + x) * 3 + ch], 2e-5) << x << "," << y;
                }
    }
}

// A centre crop is the middle of the uncropped output.
TEST(cpu_output, CentreCropIsTheMiddleOfTheFullOutput)
{
    const int w = 80, h = 60;
    const std::vector<float> in = random_frame(w, h, 4);
    for (int filter : {CPUDEV_FILTER_BOX, CPUDEV_FILTER_CATROM}) {
        DevParams p = area(0, 0, w, h);
        std::vector<float> full(40 * 30 * 3), crop(30 * 24 * 3);
        ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, 40, 30, CPUDEV_CURVE_LINEAR, 0, 1, nullptr, filter,
                                          full.data()));
        p.crop_full_width = 40;
        p.crop_full_height = 30;
        p.crop_offset_x = 5;
        p.crop_offset_y = 3;
        ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, 30, 24, CPUDEV_CURVE_LINEAR, 0, 1, nullptr, filter,
                                          crop.data()));
        for (int y = 0; y < 24; y++)
            for (int x = 0; x < 30; x++)
                for (int c = 0; c < 3; c++)
                    ASSERT_NEAR(full[((size_t)(y + 3) * 40 + x + 5) * 3 + c], crop[((size_t)y * 30 + x) * 3 + c],
                                1e-6f)
                        << filter << " " << x << "," << y;
    }
}

// A checkerboard seen through a WarpRectilinear with radial and tangential
// terms comes back straight through the warp, with both filters; without the
// warp its edges are pixels off.
TEST(cpu_output, WarpStraightensCheckerboard)
{
    const int w = 192, h = 144, side = 24;
    const double coef[6] = {1.0, -0.06, 0.02, -0.01, 0.004, -0.003};
    const WarpParams wp = devtest::warp_params(coef, 0.52, 0.47);
    DevParams p = area(0, 0, w, h);
    warp_model_init(&wp, w, h, &p.warp);
    ASSERT_EQ(1.0, p.warp.active);
    const std::vector<double> grey = devtest::warped_checker(&p.warp, w, h, side);
    std::vector<float> in((size_t)w * h * 3);
    for (size_t i = 0; i < grey.size(); i++)
        in[3 * i] = in[3 * i + 1] = in[3 * i + 2] = (float)grey[i];
    for (int filter : {CPUDEV_FILTER_CATROM, CPUDEV_FILTER_BOX}) {
        for (int warp : {1, 0}) {
            SCOPED_TRACE((filter ? "box" : "Catmull-Rom") + std::string(warp ? " warp" : " no warp"));
            p.warp_on = warp;
            std::vector<float> out((size_t)w * h * 3);
            ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, w, h, CPUDEV_CURVE_LINEAR, 0, 1, nullptr, filter,
                                              out.data()));
            std::vector<double> g((size_t)w * h);
            for (size_t i = 0; i < g.size(); i++)
                g[i] = out[3 * i + 1];
            const double err = devtest::checker_edge_error(g, w, h, side, 3);
            if (warp)
                EXPECT_LE(err, 0.5);
            else
                EXPECT_GE(err, 2.0);
            RecordProperty(std::string("edge_error_") + std::to_string(filter) + "_" + std::to_string(warp),
                           std::to_string(err));
        }
    }
}

// Where the lens warp magnifies (kr0 0.4: every source pixel spans two and
// a half output pixels) the box footprint stays one source pixel wide, as without
// the warp: a ramp across the frame comes out as the ramp at each mapped
// position (neighbours blended by their overlap), not in steps of repeated
// source pixels; at the unit scale and with a 2:1 downscale.
TEST(cpu_output, BoxThroughMagnifyingWarpBlendsNeighbours)
{
    const int w = 32, h = 24;
    const double coef[6] = {0.4, 0, 0, 0, 0, 0};
    const WarpParams wp = devtest::warp_params(coef, 0.5, 0.5);
    std::vector<float> in((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            for (int c = 0; c < 3; c++)
                in[((size_t)y * w + x) * 3 + c] = (float)x / w;
    for (int ow : {w, w / 2}) {
        SCOPED_TRACE(ow);
        const int oh = ow * h / w;
        DevParams p = area(0, 0, w, h);
        warp_model_init(&wp, w, h, &p.warp);
        ASSERT_EQ(1.0, p.warp.active);
        p.warp_on = 1;
        std::vector<float> out((size_t)ow * oh * 3);
        ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, ow, oh, CPUDEV_CURVE_LINEAR, 0, 1, nullptr,
                                          CPUDEV_FILTER_BOX, out.data()));
        double worst = 0;
        for (int y = 0; y < oh; y++)
            for (int x = 0; x < ow; x++) {
                double xs, ys;
                const double scale = (double)w / ow;
                warp_map(&p.warp, (x + 0.5) * scale - 0.5, (y + 0.5) * scale - 0.5, &xs, &ys);
                worst = std::fmax(worst, std::fabs(out[((size_t)y * ow + x) * 3 + 1] - xs / w));
            }
        EXPECT_LE(worst, 1e-5) << "the ramp is off by " << worst * w << " source pixels";
    }
}

// Published values of the transfers (knee off where it matters), the knee,
// and the LUT order: the LUT takes the SDR code; for HLG and PQ its result
// is linearised with power 2.4 and encoded.
TEST(cpu_output, TransferValues)
{
    struct Case {
        const char *name;
        int mode, knee;
        float g, in, want, tol;
    } cases[] = {
        {"PQ 203 cd/m2", CPUDEV_OUT_PQ, 0, 1, 1.0f, 0.5807f, 5e-4f},
        {"PQ 100 cd/m2", CPUDEV_OUT_PQ, 0, 1, 100.0f / 203, 0.5081f, 5e-4f},
        {"PQ 1000 cd/m2", CPUDEV_OUT_PQ, 0, 1, 1000.0f / 203, 0.7518f, 5e-4f},
        {"PQ 0", CPUDEV_OUT_PQ, 0, 1, 0.0f, 0.0f, 1e-6f},
        {"HLG reference white", CPUDEV_OUT_HLG, 0, 1, 1.0f, 0.7498f, 5e-4f},
        {"HLG low segment", CPUDEV_OUT_HLG, 0, 1, 0.25f, std::sqrt(3 * 0.25f * 0.2647f), 1e-6f},
        {"SDR mid grey", CPUDEV_OUT_SDR, 1, 2, 0.18f, 1.099f * std::pow(0.18f, 0.45f) - 0.099f, 1e-6f},
        {"SDR toe", CPUDEV_OUT_SDR, 1, 2, 0.01f, 0.045f, 1e-6f},
        {"SDR knee off clips", CPUDEV_OUT_SDR, 0, 2, 1.5f, 1.0f, 0},
        {"SDR knee top at 1 clips", CPUDEV_OUT_SDR, 1, 1, 1.5f, 1.0f, 0},
        {"SDR negative", CPUDEV_OUT_SDR, 1, 2, -0.5f, 0.0f, 0},
        {"SDR NaN", CPUDEV_OUT_SDR, 1, 2, NAN, 0.0f, 0},
        {"PQ NaN", CPUDEV_OUT_PQ, 1, 8, NAN, 0.0f, 1e-6f},
        {"HLG infinity", CPUDEV_OUT_HLG, 1, 8, INFINITY, 1.0f, 1e-3f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const float in[3] = {c.in, c.in, c.in};
        float out[3];
        cpudev_pixel_output(in, c.mode, c.knee, c.g, nullptr, out);
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR(c.want, out[i], c.tol);
    }
    // The knee with g = 2 keeps slope 1 at 0.8 and maps 1.0 to
    // 0.8 + 0.2 (1 - (5/6)^6) before Rec.709; off, it clips.
    EXPECT_NEAR(0.8 + 0.2 * (1 - std::pow(5.0 / 6, 6)), cpudev_knee(1.0f, 1, 0.8f, 0.19999999f, 2), 1e-6);
    EXPECT_NEAR(0.933, cpudev_knee(1.0f, 1, 0.8f, 0.19999999f, 2), 5e-4);
    EXPECT_EQ(1.0f, cpudev_knee(1.3f, 0, 0.8f, 0.19999999f, 2));
    EXPECT_EQ(1.0f, cpudev_knee(2.5f, 1, 0.8f, 0.19999999f, 2));
    EXPECT_NEAR(0.8001f, cpudev_knee(0.8001f, 1, 0.8f, 0.19999999f, 2), 1e-6);
    const float one[3] = {1, 1, 1};
    float sdr[3];
    cpudev_pixel_output(one, CPUDEV_OUT_SDR, 1, 2, nullptr, sdr);
    EXPECT_FLOAT_EQ(cpudev_rec709(cpudev_knee(1.0f, 1, 0.8f, 0.19999999f, 2)), sdr[0]);

    // A 1D look that squares each channel and a 3D one that swaps red and
    // blue.
    std::string text = "LUT_1D_SIZE 5\n";
    for (int i = 0; i < 5; i++) {
        const double v = i / 4.0;
        text += std::to_string(v * v) + " " + std::to_string(v * v) + " " + std::to_string(v * v) + "\n";
    }
    CubeLut square = parse_lut(text);
    CubeLut swap = parse_lut("LUT_3D_SIZE 2\n0 0 0\n0 0 1\n0 1 0\n0 1 1\n1 0 0\n1 0 1\n1 1 0\n1 1 1\n");
    const float px[3] = {0.05f, 0.4f, 2.5f};
    for (const CubeLut *lut : {&square, &swap}) {
        float code[3], looked[3], lin[3];
        cpudev_pixel_output(px, CPUDEV_OUT_SDR, 1, 4, nullptr, code);
        lut_apply(lut, code, looked);
        for (int i = 0; i < 3; i++)
            lin[i] = std::pow(std::clamp(looked[i], 0.0f, 1.0f), 2.4f);
        for (int mode : {CPUDEV_OUT_SDR, CPUDEV_OUT_HLG, CPUDEV_OUT_PQ}) {
            SCOPED_TRACE("mode " + std::to_string(mode));
            float got[3], want[3];
            cpudev_pixel_output(px, mode, 1, 4, lut, got);
            if (mode == CPUDEV_OUT_SDR)
                memcpy(want, looked, sizeof want);
            else
                cpudev_pixel_output(lin, mode, 1, 4, nullptr, want);
            for (int i = 0; i < 3; i++)
                EXPECT_NEAR(want[i], got[i], 1e-6f) << i;
        }
    }
    lut_clear(&square);
    lut_clear(&swap);
}

// Refused calls return -1 and leave the output alone; damaged values give
// finite, clamped results.
TEST(cpu_output, BadInput)
{
    const int w = 16, h = 12;
    std::vector<float> in = random_frame(w, h, 5), out(16 * 12 * 3, 42);
    const DevParams ok = area(0, 0, w, h);
    struct Case {
        const char *name;
        const float *in;
        int w, h, ow, oh;
        DevParams p;
    } cases[] = {
        {"no input", nullptr, w, h, 8, 6, ok},
        {"width 0", in.data(), 0, h, 8, 6, ok},
        {"height -1", in.data(), w, -1, 8, 6, ok},
        {"output width 0", in.data(), w, h, 0, 6, ok},
        {"output height 0", in.data(), w, h, 8, 0, ok},
        {"one output pixel wider than the frame", in.data(), w, h, 1, 1, area(0, 0, 17, 12)},
        {"another frame's area", in.data(), w, h, 2, 2, area(0, 0, 4000, 3000)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(-1, cpudev_develop_frame(c.in, c.w, c.h, &c.p, c.ow, c.oh, CPUDEV_CURVE_LINEAR, 0, 1, nullptr, 0,
                                           out.data()));
        for (float v : out)
            ASSERT_EQ(42.0f, v);
    }
    EXPECT_EQ(-1, cpudev_develop_frame(in.data(), w, h, nullptr, 8, 6, 4, 0, 1, nullptr, 0, out.data()));
    EXPECT_EQ(-1, cpudev_develop_frame(in.data(), w, h, &ok, 8, 6, 4, 0, 1, nullptr, 0, nullptr));
#if !defined(VX_SANITIZE)
    // The temporary frame cannot be allocated (outputs x rows is 12 TiB).
    std::vector<float> tall(65536 * 3, 0.5f);
    DevParams huge = area(0, 0, 1, 65536);
    EXPECT_EQ(-1, cpudev_develop_frame(tall.data(), 1, 65536, &huge, 1 << 24, 1, 4, 0, 1, nullptr, 0, out.data()));
    for (float v : out)
        ASSERT_EQ(42.0f, v);
#endif

    // NaN and infinite pixels, and warps mapping far outside the frame.
    in[3 * 20] = NAN;
    in[3 * 40 + 1] = INFINITY;
    in[3 * 41 + 2] = -INFINITY;
    for (double k : {1e6 - 1, -(1e6 - 1)}) {
        const double coef[6] = {k, -k, 0, 0, k, 0};
        const WarpParams wp = devtest::warp_params(coef, 0.1, 0.9);
        DevParams p = area(0, 0, w, h);
        warp_model_init(&wp, w, h, &p.warp);
        for (int warp : {0, 1})
            for (int filter : {CPUDEV_FILTER_CATROM, CPUDEV_FILTER_BOX})
                for (int oh : {h, 7}) {
                    SCOPED_TRACE(std::to_string(k) + " warp " + std::to_string(warp) + " filter " +
                                 std::to_string(filter) + " rows " + std::to_string(oh));
                    p.warp_on = warp;
                    std::vector<float> o((size_t)w * oh * 3);
                    ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, w, oh, CPUDEV_OUT_SDR, 1, 2, nullptr,
                                                      filter, o.data()));
                    for (float v : o)
                        ASSERT_TRUE(v >= 0 && v <= 1) << v;
                }
    }

    // An 8000-pixel-wide source to 2x2: each box output is the mean of its
    // half; Catmull-Rom's stretched taps reach across the whole frame.
    const int bw = 8000, bh = 4;
    std::vector<float> wide((size_t)bw * bh * 3);
    for (int x = 0; x < bw; x++)
        for (int y = 0; y < bh; y++)
            for (int c = 0; c < 3; c++)
                wide[((size_t)y * bw + x) * 3 + c] = x < bw / 2 ? 0.25f : 0.75f;
    DevParams p = area(0, 0, bw, bh);
    std::vector<float> o(2 * 2 * 3);
    for (int filter : {CPUDEV_FILTER_CATROM, CPUDEV_FILTER_BOX}) {
        ASSERT_EQ(0, cpudev_develop_frame(wide.data(), bw, bh, &p, 2, 2, CPUDEV_CURVE_LINEAR, 0, 1, nullptr, filter,
                                          o.data()));
        if (filter == CPUDEV_FILTER_BOX) {
            EXPECT_NEAR(0.25f, o[0], 1e-5f);
            EXPECT_NEAR(0.75f, o[3], 1e-5f);
        } else {
            EXPECT_TRUE(o[0] > 0.25f && o[0] < o[3] && o[3] < 0.75f) << o[0] << " " << o[3];
        }
    }
}

// Thresholds: a value at T[i] converts to i, the float below it to i - 1,
// for the knee off and on; negatives, NaN and large values at the ends.
TEST(curve8, Thresholds)
{
    for (const auto &kg : {std::pair<int, float>{0, 1}, {1, 2}, {1, 1}, {1, 4.5f}, {0, 3}}) {
        SCOPED_TRACE("knee " + std::to_string(kg.first) + " g " + std::to_string(kg.second));
        OutputCurve8 c;
        ASSERT_EQ(0, cpudev_curve8_build(&c, kg.first, kg.second));
        EXPECT_EQ(0.0f, c.thresholds[0]);
        for (int i = 1; i < 256; i++) {
            const float t = c.thresholds[i], below = std::nextafter(t, 0.0f);
            ASSERT_LT(c.thresholds[i - 1], t) << i;
            ASSERT_EQ(i, cpudev_code8(t, kg.first, kg.second)) << i;
            ASSERT_EQ(i - 1, cpudev_code8(below, kg.first, kg.second)) << i;
            ASSERT_EQ(i, cpudev_curve8_code(&c, t)) << i;
            ASSERT_EQ(i - 1, cpudev_curve8_code(&c, below)) << i;
        }
        for (float v : {-1.0f, -0.0f, -1e-30f, -INFINITY, bits_float(0x80000001u)})
            EXPECT_EQ(0, cpudev_curve8_code(&c, v)) << v;
        for (uint32_t nan : {0x7FC00000u, 0x7F800001u, 0x7F80FFFFu, 0xFFC00000u, 0x7FFFFFFFu})
            EXPECT_EQ(0, cpudev_curve8_code(&c, bits_float(nan))) << std::hex << nan;
        EXPECT_EQ(255, cpudev_curve8_code(&c, INFINITY));
        EXPECT_EQ(255, cpudev_curve8_code(&c, 3.4e38f));
        EXPECT_EQ(255, cpudev_curve8_code(&c, std::max(kg.second, 1.0f)));
        if (!kg.first) {
            EXPECT_EQ(255, cpudev_curve8_code(&c, 1.0f));
        }
        cpudev_curve8_free(&c);
        EXPECT_EQ(nullptr, c.table);
    }
    cpudev_curve8_free(nullptr);
    // With the knee on and g = 2, 1.0 is no longer white.
    // (Rec.709 of 0.933 is 0.966.)
    EXPECT_EQ(246, cpudev_code8(1.0f, 1, 2));
    EXPECT_EQ(255, cpudev_code8(1.0f, 0, 2));
}

// The table conversion equals the direct code for a million random floats:
// any bit pattern, and values spread over the curve's range.
TEST(curve8, TableEqualsDirectCode)
{
    OutputCurve8 c;
    ASSERT_EQ(0, cpudev_curve8_build(&c, 1, 2));
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> range(-0.1f, 2.5f);
    for (int i = 0; i < 1000000; i++) {
        const float v = (i & 1) ? range(rng) : bits_float((uint32_t)rng());
        ASSERT_EQ(cpudev_code8(v, 1, 2), cpudev_curve8_code(&c, v)) << v;
    }
    cpudev_curve8_free(&c);
}
