// The colour step of the demosaic passes and the frames around them: the
// linear image against cpudev_color_matrix(_signed) of the processor's
// demosaic, negative values only when signed; AHD under a camera matrix that
// drives its Lab matrix to the clamp (and far beyond); frames saturated
// everywhere; textures made again only for a new size or a mode that needs
// them; refused frames followed by good ones.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/develop/cpudev.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tests/develop/dev_test_util.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/gl_fixture.h"
#include "tools/dngbuild/bayer_scene.h"

namespace {

class gl_demosaic_colour : public gltest::PipelineTest {};
class gl_demosaic_frames : public gltest::PipelineTest {};

const std::vector<double> k_cm = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};

// A scene with the camera matrix and its D65 neutral (a real colour
// transform), at level.
DngbSpec coloured(int scene, int w, int h, double level, const uint8_t cfa[4])
{
    BayerRaw r;
    memcpy(r.cfa, cfa, 4);
    r.level = level;
    r.color_matrix = k_cm;
    bayer_d65_neutral(r.color_matrix, r.neutral);
    return bayer_dng(scene, w, h, r);
}

// The processor's linear floats of the card's Q: demosaic, then the colour
// matrix (signed or not).
std::vector<float> cpu_linear(const gltest::GpuFrame &g, const uint8_t cfa[4], int mode, const DevParams &dp,
                              int is_signed, std::vector<uint16_t> *rgb_out = nullptr)
{
    int rc = -9;
    const std::vector<uint16_t> rgb = gltest::cpu_demosaic(g.q.q, g.q.width, g.q.height, cfa, mode, dp, &rc);
    EXPECT_EQ(rc, 0);
    const size_t n = (size_t)g.q.width * g.q.height;
    std::vector<float> out(n * 3);
    (is_signed ? cpudev_color_matrix_signed : cpudev_color_matrix)(&dp, rgb.data(), n, out.data());
    if (rgb_out)
        *rgb_out = rgb;
    return out;
}

struct Compared {
    long beyond = 0;     // values outside the tolerance
    long negative = 0;   // card values below 0
    long not_finite = 0;
    long alpha = 0;      // alpha not 1
    double worst = 0;    // largest difference over max(1, |v|)
};

// Card against processor within 2e-6 x max(1, |v|); with magnitudes, within
// 2e-6 x max(1, magnitude) (the sizes of the terms that make v, where they
// cancel).
Compared compare(const std::vector<float> &linear, const std::vector<float> &cpu,
                 const std::vector<double> *magnitudes = nullptr)
{
    Compared c;
    for (size_t i = 0; i < cpu.size(); i++) {
        const double g = linear[i / 3 * 4 + i % 3], v = cpu[i];
        const double size = magnitudes ? (*magnitudes)[i] : std::fabs(v);
        const double rel = std::fabs(g - v) / std::fmax(1.0, size);
        c.worst = std::fmax(c.worst, rel);
        c.beyond += !(rel <= 2e-6);
        c.negative += g < 0;
        c.not_finite += !std::isfinite(g);
    }
    for (size_t i = 3; i < linear.size(); i += 4)
        c.alpha += linear[i] != 1.0f;
    return c;
}

}  // namespace

// With a real matrix and gain, signed off and on, for each mode's own
// colour step (mode 3 through the colour output program); RGBA16F linear
// storage rounds the same values to half floats.
TEST_F(gl_demosaic_colour, MatrixAndGain)
{
    char err[256] = "";
    GlPipeline *half = gldev_pipeline_create(0, 1, err, sizeof err);
    ASSERT_NE(half, nullptr) << err;
    const uint8_t *cfa = devtest::k_phases[2];
    devtest::Parsed f(coloured(BAYER_EDGES, 130, 66, 0.9, cfa));
    ASSERT_EQ(f.rc, 0);
    DevParams dp = gltest::params_for(&f.info);
    dp.exposure_gain = 2.5f;
    for (int mode = 0; mode < 4; mode++) {
        for (int is_signed = 0; is_signed < 2; is_signed++) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (is_signed ? " signed" : " clipped"));
            gldev_set_signed(p_, is_signed);
            const gltest::GpuFrame g = gltest::upload_and_develop(p_, f, dp, mode);
            ASSERT_EQ(g.rc, 0);
            ASSERT_EQ(g.read_rc, 0);
            const std::vector<float> cpu = cpu_linear(g, cfa, mode, dp, is_signed);
            const Compared c = compare(g.linear, cpu);
            EXPECT_EQ(c.beyond, 0) << "worst " << c.worst;
            EXPECT_EQ(c.alpha, 0);
            EXPECT_EQ(c.not_finite, 0);
            long cpu_negative = 0;
            for (float v : cpu)
                cpu_negative += v < 0;
            if (is_signed) {
                EXPECT_GT(c.negative, 1000) << "the matrix makes negative values of saturated colours";
            }
            EXPECT_EQ(c.negative, cpu_negative);

            gldev_set_signed(half, is_signed);
            const gltest::GpuFrame h = gltest::upload_and_develop(half, f, dp, mode);
            ASSERT_EQ(h.rc, 0);
            ASSERT_EQ(h.read_rc, 0);
            EXPECT_EQ(gldev_linear_format(half), (GLenum)GL_RGBA16F);
            long off = 0;
            for (size_t i = 0; i < g.linear.size(); i++)
                off += !(std::fabs(h.linear[i] - g.linear[i]) <= std::fabs(g.linear[i]) / 1024 + 1e-7);
            EXPECT_EQ(off, 0) << "half floats are the float values rounded to 11 bits";
        }
    }
    gldev_pipeline_free(half);
}

// Saturated colour edges under a camera matrix whose AHD Lab matrix is at
// -8191 or 8191 in every entry (x 1000), and under entries of 1e30: the
// decisions are the processor's (64-bit products and distances): AHD to
// integer and the median rounds equal it bit for bit in M, and the linear
// values equal its colour matrix within float rounding (signed, down to the
// floor of -1e30), all finite.
TEST_F(gl_demosaic_colour, LabMatrixAtTheClamp)
{
    for (const double scale : {1000.0, 1e30}) {
        for (int phase : {0, 3}) {
            const uint8_t *cfa = devtest::k_phases[phase];
            devtest::Parsed f(coloured(BAYER_EDGES, 130, 66, 1.0, cfa));
            ASSERT_EQ(f.rc, 0);
            DevParams dp = gltest::params_for(&f.info);
            const float signs[9] = {1, -1, 1, -1, 1, 1, 1, 1, -1};
            for (int i = 0; i < 9; i++)
                dp.matrix[i] = (float)(signs[i] * scale);
            AhdParams ahd;
            cpudev_lab_matrix(&dp, &ahd);
            for (int i = 0; i < 9; i++)
                ASSERT_EQ(std::abs(ahd.m[i / 3][i % 3]), 8191) << "entry " << i;
            gldev_set_signed(p_, 1);
            for (int mode : {CPUDEV_AHD, CPUDEV_AHD_REFINE}) {
                SCOPED_TRACE("scale " + std::to_string(scale) + " phase " + devtest::k_phase_names[phase] +
                             " mode " + std::to_string(mode));
                const gltest::GpuFrame g = gltest::upload_and_develop(p_, f, dp, mode);
                ASSERT_EQ(g.rc, 0);
                ASSERT_EQ(g.read_rc, 0);
                std::vector<uint16_t> rgb;
                std::vector<float> cpu = cpu_linear(g, cfa, mode, dp, 1, &rgb);
                // Signed values stop at the floor of -1e30.
                long floored = 0;
                for (float &v : cpu)
                    if (v < -1e30f) {
                        v = -1e30f;
                        floored++;
                    }
                EXPECT_EQ(floored > 0, scale > 1e29);
                // Terms of 1e30 cancel: the rounding is measured against them.
                std::vector<double> terms(cpu.size());
                for (size_t i = 0; i < cpu.size(); i++)
                    for (int k = 0; k < 3; k++)
                        terms[i] += std::fabs(dp.matrix[i % 3 * 3 + k] * dp.exposure_gain) * rgb[i / 3 * 3 + k] / 65535;
                const Compared c = compare(g.linear, cpu, &terms);
                EXPECT_EQ(c.beyond, 0) << "worst " << c.worst;
                EXPECT_EQ(c.not_finite, 0);
                if (mode == CPUDEV_AHD_REFINE) {
                    std::vector<uint32_t> m((size_t)g.q.width * g.q.height * 4);
                    ASSERT_EQ(gldev_read_texture(p_->m_tex, GL_RGBA_INTEGER, GL_UNSIGNED_INT, g.q.width, g.q.height,
                                                 m.data()),
                              0);
                    long differing = 0;
                    for (size_t i = 0; i < rgb.size(); i++)
                        differing += m[i / 3 * 4 + i % 3] != rgb[i];
                    EXPECT_EQ(differing, 0);
                }
            }
            gldev_set_signed(p_, 0);
        }
    }
}

// Every photosite at white: every mode gives white everywhere, as the
// processor does.
TEST_F(gl_demosaic_colour, SaturatedEverywhere)
{
    DngbSpec s = gltest::scene_spec(5, 17, 13, devtest::k_phases[1]);
    s.samples.assign(s.samples.size(), 65535);
    devtest::Parsed f(s);
    ASSERT_EQ(f.rc, 0);
    const DevParams dp = gltest::identity_params(&f.info);
    for (int mode = 0; mode < 4; mode++) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const gltest::GpuFrame g = gltest::upload_and_develop(p_, f, dp, mode);
        ASSERT_EQ(g.rc, 0);
        ASSERT_EQ(g.read_rc, 0);
        int rc = -9;
        const std::vector<uint16_t> cpu = gltest::cpu_demosaic(g.q.q, 17, 13, devtest::k_phases[1], mode, dp, &rc);
        ASSERT_EQ(rc, 0);
        gltest::expect_codes(gltest::linear_codes(g.linear), cpu, 17);
        long not_white = 0;
        for (uint16_t v : cpu)
            not_white += v != 65535;
        EXPECT_EQ(not_white, 0);
    }
}

// The size and the mode change from frame to frame: the Q and linear
// textures are made again for a new size, G and H when an AHD mode first
// needs them at that size, M when the median mode does; every frame equals
// the processor.
TEST_F(gl_demosaic_frames, SizeAndModeChanges)
{
    struct Step {
        int w, h, mode;
        long textures;  // made for this frame
    };
    const Step steps[] = {
        {130, 66, CPUDEV_MHC, 2},      {130, 66, CPUDEV_AHD, 2},        {130, 66, CPUDEV_AHD_REFINE, 1},
        {130, 66, CPUDEV_MHC, 0},      {130, 66, CPUDEV_AHD, 0},        {130, 66, CPUDEV_AHD_REFINE, 0},
        {17, 8, CPUDEV_AHD_REFINE, 5}, {17, 8, CPUDEV_BILINEAR, 0},     {130, 66, CPUDEV_AHD, 4},
        {130, 66, CPUDEV_AHD_REFINE, 1}, {130, 66, CPUDEV_BILINEAR, 0},
    };
    int index = 0;
    for (const Step &s : steps) {
        SCOPED_TRACE("frame " + std::to_string(index++));
        const uint8_t *cfa = devtest::k_phases[index % 4];
        devtest::Parsed f(gltest::scene_spec(index % 2 ? 5 : BAYER_ZONE, s.w, s.h, cfa));
        ASSERT_EQ(f.rc, 0);
        const DevParams dp = gltest::identity_params(&f.info);
        gltest::GlCounter count;
        const gltest::GpuFrame g = gltest::upload_and_develop(p_, f, dp, s.mode);
        ASSERT_EQ(g.rc, 0);
        ASSERT_EQ(g.read_rc, 0);
        EXPECT_EQ(count.textures_made, s.textures);
        int rc = -9;
        const std::vector<uint16_t> cpu = gltest::cpu_demosaic(g.q.q, s.w, s.h, cfa, s.mode, dp, &rc);
        ASSERT_EQ(rc, 0);
        gltest::expect_codes(gltest::linear_codes(g.linear), cpu, s.w);
    }
}

// Frames the passes refuse fail with -1, and the next good frame develops
// as the processor does, with nothing made again.
TEST_F(gl_demosaic_frames, RefusedFramesThenGood)
{
    auto random16 = [](int w, int h) { return gltest::scene_spec(5, w, h, devtest::k_phases[0]); };
    DngbSpec non_bayer = random16(32, 16);
    non_bayer.cfa_pattern = {0, 1, 2, 1};
    DngbSpec too_wide;
    too_wide.width = (uint32_t)p_->max_texture + 1;
    too_wide.height = 8;
    too_wide.bits = 8;
    too_wide.black_level = {0};
    too_wide.white_level = 255;
    too_wide.samples.assign((size_t)too_wide.width * too_wide.height, 77);
    struct Bad {
        const char *name;
        DngbSpec spec;
        int mode;
    };
    const Bad bad[] = {
        {"CFA not Bayer", non_bayer, CPUDEV_AHD},
        {"demosaic 4", random16(32, 16), 4},
        {"demosaic -1", random16(32, 16), -1},
        {"7 photosites wide", random16(7, 16), CPUDEV_MHC},
        {"7 photosites high", random16(16, 7), CPUDEV_AHD_REFINE},
        {"above the texture limit", too_wide, CPUDEV_BILINEAR},
    };
    devtest::Parsed good(gltest::scene_spec(BAYER_EDGES, 40, 24, devtest::k_phases[0]));
    ASSERT_EQ(good.rc, 0);
    const DevParams good_dp = gltest::identity_params(&good.info);
    ASSERT_EQ(gltest::upload_and_develop(p_, good, good_dp, CPUDEV_AHD_REFINE).rc, 0);
    int mode = 0;
    for (const Bad &b : bad) {
        SCOPED_TRACE(b.name);
        devtest::Parsed f(b.spec);
        ASSERT_EQ(f.rc, 0);
        const DevParams dp = gltest::identity_params(&f.info);
        EXPECT_EQ(gltest::upload_and_develop(p_, f, dp, b.mode).rc, -1);
        mode = (mode + 1) % 4;
        gltest::GlCounter count;
        const gltest::GpuFrame g = gltest::upload_and_develop(p_, good, good_dp, mode);
        ASSERT_EQ(g.rc, 0);
        ASSERT_EQ(g.read_rc, 0);
        EXPECT_EQ(count.textures_made, 0);
        int rc = -9;
        gltest::expect_codes(gltest::linear_codes(g.linear),
                             gltest::cpu_demosaic(g.q.q, 40, 24, devtest::k_phases[0], mode, good_dp, &rc), 40);
        EXPECT_EQ(rc, 0);
    }
}

// The linear image cannot be read before the first frame.
TEST_F(gl_demosaic_frames, ReadLinearBeforeAnyFrame)
{
    float px[4];
    EXPECT_EQ(gldev_read_linear(p_, px), -1);
}
