// Geometry of the output pass: one-to-one copies at the crop size, the
// choice of the area program under stabilisation, the cache of the
// horizontal Catmull-Rom pass, stabilisation by translations and by
// band-varying homographies (against the mapping in double precision), the
// centre crop, and refused or absurd geometry.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/develop/cpudev.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tests/develop/gldev/gl_output_util.h"
#include "tests/develop/gldev/gldev_test_util.h"

namespace {

using gltest::Picture;

class gl_output_geom : public gltest::PipelineTest {
protected:
    void SetUp() override
    {
        gltest::PipelineTest::SetUp();
        if (p_)
            gldev_set_signed(p_, 1);
    }
    // Linear output (no curve) as floats.
    Picture out(int w, int h, int *rc) { return gltest::float_output(p_, w, h, GLDEV_OUT_LOG, 0, 1.0f, rc); }
};

constexpr int k_filters[2] = {CPUDEV_FILTER_BOX, CPUDEV_FILTER_CATROM};

// Sixteen copies of one row-major matrix.
void bands_of(const double m[9], float h[16 * 9])
{
    for (int b = 0; b < 16; b++)
        for (int i = 0; i < 9; i++)
            h[9 * b + i] = (float)m[i];
}

}  // namespace

TEST_F(gl_output_geom, CropSizeCopiesOneToOne)
{
    // The whole active area, and an area inside it at a crop origin.
    const Picture pic = gltest::random_picture(37, 23, -0.5f, 3.0f, 7);
    struct Case {
        int ox, oy, w, h;
    } cases[] = {{0, 0, 37, 23}, {3, 2, 30, 18}};
    for (const Case &c : cases)
        for (int filter : k_filters) {
            DevParams d = gltest::plain_params(c.w, c.h);
            d.crop_origin[0] = c.ox + 5;  // image pixels: active origin 5, 4
            d.crop_origin[1] = c.oy + 4;
            d.active_origin[0] = 5;
            d.active_origin[1] = 4;
            ASSERT_EQ(gltest::load_picture(p_, pic, d), 0);
            ASSERT_EQ(gldev_set_filter(p_, filter), 0);
            int rc;
            const Picture o = out(c.w, c.h, &rc);
            ASSERT_EQ(rc, 0);
            long wrong = 0;
            for (int y = 0; y < c.h; y++)
                for (int x = 0; x < c.w; x++)
                    wrong += memcmp(o.at(x, y), pic.at(x + c.ox, y + c.oy), 12) != 0;
            EXPECT_EQ(wrong, 0) << "filter " << filter << " origin " << c.ox << "," << c.oy;
        }
}

TEST_F(gl_output_geom, StabilisationTakesTheAreaProgram)
{
    const Picture pic = gltest::random_picture(64, 48, 0, 1, 3);
    ASSERT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(64, 48)), 0);
    ASSERT_EQ(gldev_set_filter(p_, CPUDEV_FILTER_BOX), 0);
    int rc;
    const Picture box = out(32, 24, &rc);
    ASSERT_EQ(rc, 0);
    // Identity homographies with Catmull-Rom selected: no horizontal pass,
    // and the area program's result.
    const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float h[16 * 9];
    bands_of(id, h);
    gldev_set_stab_warp(p_, h);
    ASSERT_EQ(gldev_set_filter(p_, CPUDEV_FILTER_CATROM), 0);
    Picture stab;
    {
        gltest::GlCounter count;
        stab = out(32, 24, &rc);
        ASSERT_EQ(rc, 0);
        EXPECT_EQ(count.dispatches, 0);
    }
    for (size_t i = 0; i < box.rgb.size(); i++)
        ASSERT_NEAR(stab.rgb[i], box.rgb[i], 1e-6) << i;
    // Off again: Catmull-Rom runs its horizontal pass.
    gldev_set_stab_warp(p_, nullptr);
    gltest::GlCounter count;
    out(32, 24, &rc);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(count.dispatches, 1);
}

TEST_F(gl_output_geom, HorizontalPassOncePerFrameAndWidth)
{
    const Picture pic = gltest::random_picture(64, 48, 0, 1, 5);
    ASSERT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(64, 48)), 0);
    ASSERT_EQ(gldev_set_filter(p_, CPUDEV_FILTER_CATROM), 0);
    gltest::GlCounter count;
    int rc;
    const Picture a = out(32, 24, &rc);
    ASSERT_EQ(rc, 0);
    const std::vector<uint16_t> packed = gltest::pack_output(p_, 0, 32, 24, GLDEV_OUT_LOG, 0, 1.0f);
    ASSERT_FALSE(packed.empty());
    EXPECT_EQ(count.dispatches, 1);  // one frame, one width, output twice
    out(40, 24, &rc);
    EXPECT_EQ(count.dispatches, 2);  // another width
    ASSERT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(64, 48)), 0);
    const Picture b = out(32, 24, &rc);
    EXPECT_EQ(count.dispatches, 3);  // another frame
    EXPECT_EQ(a.rgb, b.rgb);
}

TEST_F(gl_output_geom, TranslationShiftsExactly)
{
    const Picture pic = gltest::random_picture(40, 30, 0, 1, 11);
    ASSERT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(40, 30)), 0);
    const double t[9] = {1, 0, 3, 0, 1, 2, 0, 0, 1};
    float h[16 * 9];
    bands_of(t, h);
    gldev_set_stab_warp(p_, h);
    for (int filter : k_filters) {
        ASSERT_EQ(gldev_set_filter(p_, filter), 0);
        int rc;
        const Picture o = out(40, 30, &rc);
        ASSERT_EQ(rc, 0);
        long wrong = 0;
        for (int y = 0; y + 2 < 30; y++)
            for (int x = 0; x + 3 < 40; x++)
                for (int c = 0; c < 3; c++)
                    wrong += std::fabs(o.at(x, y)[c] - pic.at(x + 3, y + 2)[c]) > 1e-5;
        EXPECT_EQ(wrong, 0) << "filter " << filter;
    }
}

namespace {

// The mapping of the stabilisation in double precision.
struct Bands {
    double h[16][9];
    double height;
    void one(int k, const double p[2], double out[2]) const
    {
        const double *m = h[k];
        const double z = m[6] * p[0] + m[7] * p[1] + m[8];
        out[0] = (m[0] * p[0] + m[1] * p[1] + m[2]) / z;
        out[1] = (m[3] * p[0] + m[4] * p[1] + m[5]) / z;
    }
    void stab_one(const double p[2], double fy, double out[2]) const
    {
        double f = fy / height * 15;
        f = f < 0 ? 0 : f > 15 ? 15 : f;
        const int k = (int)std::floor(f), k1 = k + 1 < 15 ? k + 1 : 15;
        const double w = f - k;
        double a[2], b[2];
        one(k, p, a);
        one(k1, p, b);
        out[0] = a[0] + (b[0] - a[0]) * w;
        out[1] = a[1] + (b[1] - a[1]) * w;
    }
    void map(const double p[2], double out[2]) const
    {
        double first[2];
        stab_one(p, p[1], first);
        stab_one(p, first[1], out);
    }
};

}  // namespace

TEST_F(gl_output_geom, BandHomographiesFollowTheMapping)
{
    // Each band turns a little, moves, and has a slight perspective; no band
    // stretches a pixel beyond one, so the unit footprint over the ramp
    // gives the mapped position itself.
    const int w = 96, h = 64;
    Bands b;
    b.height = h;
    float hf[16 * 9];
    for (int k = 0; k < 16; k++) {
        const double a = 0.0005 * (k - 7), c = std::cos(a) * 0.98, s = std::sin(a) * 0.98;
        const double m[9] = {c, -s, 1.5 + 0.02 * k, s, c, 0.8 - 0.01 * k, 2e-5 * k, 1e-5 * k, 1};
        memcpy(b.h[k], m, sizeof m);
        for (int i = 0; i < 9; i++)
            hf[9 * k + i] = (float)m[i];
    }
    ASSERT_EQ(gltest::load_picture(p_, gltest::ramp_picture(w, h), gltest::plain_params(w, h)), 0);
    gldev_set_stab_warp(p_, hf);
    int rc;
    const Picture o = out(w, h, &rc);
    ASSERT_EQ(rc, 0);
    double worst = 0;
    int checked = 0;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double pc[2] = {(double)x, (double)y};
            double s[2];
            b.map(pc, s);
            if (s[0] < 2 || s[1] < 2 || s[0] > w - 3 || s[1] > h - 3)
                continue;
            worst = std::fmax(worst, std::fabs(o.at(x, y)[0] - s[0]));
            worst = std::fmax(worst, std::fabs(o.at(x, y)[1] - s[1]));
            checked++;
        }
    EXPECT_GT(checked, w * h / 2);
    EXPECT_LT(worst, 1e-3);
}

TEST_F(gl_output_geom, CentreCropMovesTheSource)
{
    // 1920 x 1080 centre-cropped to 1920 x 1072: the source moves down by
    // 4 rows (scale 1).
    {
        DevParams d = gltest::plain_params(1920, 1080);
        d.crop_full_width = 1920;
        d.crop_full_height = 1080;
        d.crop_offset_x = 0;
        d.crop_offset_y = 4;
        ASSERT_EQ(gltest::load_picture(p_, gltest::ramp_picture(1920, 1080), d), 0);
        int rc;
        const Picture o = out(1920, 1072, &rc);
        ASSERT_EQ(rc, 0);
        long wrong = 0;
        for (int y = 0; y < 1072; y += 7)
            for (int x = 0; x < 1920; x += 5)
                wrong += o.at(x, y)[0] != x || o.at(x, y)[1] != y + 4;
        EXPECT_EQ(wrong, 0);
    }
    // Scale 2 (64 x 48 to a full size of 32 x 24, 2 rows cut at each end):
    // the source moves by 2 sy = 4, the rows of the uncropped output.
    for (int filter : k_filters) {
        ASSERT_EQ(gldev_set_filter(p_, filter), 0);
        const Picture pic = gltest::random_picture(64, 48, 0, 1, 13);
        ASSERT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(64, 48)), 0);
        int rc;
        const Picture whole = out(32, 24, &rc);
        ASSERT_EQ(rc, 0);
        DevParams d = gltest::plain_params(64, 48);
        d.crop_full_width = 32;
        d.crop_full_height = 24;
        d.crop_offset_y = 2;
        ASSERT_EQ(gltest::load_picture(p_, pic, d), 0);
        const Picture cut = out(32, 20, &rc);
        ASSERT_EQ(rc, 0);
        for (int y = 0; y < 20; y++)
            for (int x = 0; x < 32; x++)
                for (int c = 0; c < 3; c++)
                    ASSERT_NEAR(cut.at(x, y)[c], whole.at(x, y + 2)[c], 1e-5) << x << "," << y << " filter " << filter;
    }
}

TEST_F(gl_output_geom, AbsurdGeometryGivesAFinitePicture)
{
    const Picture pic = gltest::random_picture(48, 32, 0, 1, 17);
    DevParams d = gltest::plain_params(48, 32);
    // Lens warp coefficients at the edge of what a file may carry.
    d.warp_on = 1;
    const double kr[4] = {1e6, -1e6, 1e6, -1e6};
    d.warp.active = 1;
    memcpy(d.warp.kr, kr, sizeof kr);
    d.warp.kt[0] = 1e6;
    d.warp.kt[1] = -1e6;
    d.warp.cx_px = 24;
    d.warp.cy_px = 16;
    d.warp.radius_px = std::sqrt(24.0 * 24 + 16 * 16);
    d.warp.inv_radius = 1 / d.warp.radius_px;
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Homographies with a third row of nearly 0, non-finite entries, and none.
    const float stab_cases[3][9] = {{1, 0, 0, 0, 1, 0, 1e-30f, 0, 1e-30f},
                                    {nan, 0, 0, 0, inf, 0, 0, 0, 1},
                                    {1, 0, 0, 0, 1, 0, 0, 0, 1}};
    for (int warp = 0; warp < 2; warp++)
        for (const auto &m : stab_cases)
            for (int filter : k_filters) {
                d.warp_on = warp;
                ASSERT_EQ(gltest::load_picture(p_, pic, d), 0);
                float h[16 * 9];
                for (int b = 0; b < 16; b++)
                    memcpy(h + 9 * b, m, sizeof m);
                gldev_set_stab_warp(p_, &m == &stab_cases[2] ? nullptr : h);
                ASSERT_EQ(gldev_set_filter(p_, filter), 0);
                const int sizes[2][2] = {{24, 16}, {1, 1}};
                for (const auto &size : sizes) {
                    int rc;
                    const Picture o = out(size[0], size[1], &rc);
                    ASSERT_EQ(rc, 0);
                    for (float v : o.rgb)
                        ASSERT_TRUE(std::isfinite(v)) << "warp " << warp << " filter " << filter;
                }
            }
}

TEST_F(gl_output_geom, RefusedOutputs)
{
    int rc;
    // Before any frame.
    out(8, 8, &rc);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(gldev_output_to_pack_buffer(p_, 0, 8, 8, 0, 1, 1.0f), -1);
    EXPECT_EQ(gldev_map_pack_buffer(p_, 0), nullptr);
    ASSERT_EQ(gltest::load_picture(p_, gltest::random_picture(16, 16, 0, 1, 1), gltest::plain_params(16, 16)), 0);
    // Sizes below 1, beyond the viewport, an output pixel wider than the frame.
    const int sizes[][2] = {{0, 8}, {8, 0}, {-1, -1}, {p_->max_viewport + 1, 8}};
    for (const auto &s : sizes) {
        out(s[0], s[1], &rc);
        EXPECT_EQ(rc, -1) << s[0] << "x" << s[1];
        EXPECT_EQ(gldev_output_to_pack_buffer(p_, 0, s[0], s[1], 0, 1, 1.0f), -1);
    }
    DevParams d = gltest::plain_params(64, 64);  // a source larger than the frame
    ASSERT_EQ(gltest::load_picture(p_, gltest::random_picture(16, 16, 0, 1, 1), d), 0);
    out(1, 1, &rc);
    EXPECT_EQ(rc, -1);
    // At the viewport limit, one row.
    ASSERT_EQ(gltest::load_picture(p_, gltest::random_picture(16, 16, 0, 1, 1), gltest::plain_params(16, 16)), 0);
    const Picture wide = out(p_->max_viewport, 1, &rc);
    EXPECT_EQ(rc, 0);
    for (float v : wide.rgb)
        ASSERT_TRUE(std::isfinite(v));
    // The pipeline still works afterwards; 1 x 1 is the mean of the frame.
    const Picture pic = gltest::random_picture(16, 16, 0, 1, 2);
    ASSERT_EQ(gltest::load_picture(p_, pic, gltest::plain_params(16, 16)), 0);
    const Picture one = out(1, 1, &rc);
    ASSERT_EQ(rc, 0);
    double mean = 0;
    for (int i = 0; i < 16 * 16; i++)
        mean += pic.rgb[3 * i];
    EXPECT_NEAR(one.rgb[0], mean / 256, 1e-5);
}
