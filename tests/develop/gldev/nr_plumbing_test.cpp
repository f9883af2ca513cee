// The noise reduction's pass chain on a GlPipeline driven directly (upload,
// gldev_prepare_frame, nr_run, gldev_read_linear): at strength 0 with the
// mix switch, and at strength 1 with the pass-through denoise bodies, the
// linear texture is the plain MHC development; the pyramid, the output's
// floor and matrix, the floor and hot paths, the failures and the host
// contract.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr_internal.h"
#include "tests/develop/gldev/gldev_test_util.h"

namespace {

class nr_plumbing : public gltest::PipelineTest {};

// A smooth frame of width x height (12-bit, black 256): a ramp in x times a
// gentle ramp in y, the same normalised signal for every colour, at most
// half of white, so that nothing clips and no value is negative.
DngbSpec ramp_spec(int w, int h, const uint8_t cfa[4], int black = 256)
{
    DngbSpec s;
    s.width = (uint32_t)w;
    s.height = (uint32_t)h;
    s.bits = 12;
    s.white_level = 4095;
    s.black_level = {(double)black};
    s.cfa_pattern.assign(cfa, cfa + 4);
    s.color_matrix[0] = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    s.illuminant[0] = 21;
    s.as_shot_neutral = {0.5, 1, 0.75};
    s.samples.resize((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const double v = 0.02 + 0.2 * x / w + 0.1 * y / h;
            s.samples[(size_t)y * w + x] = (uint16_t)std::lround(black + v * (4095 - black));
        }
    return s;
}

NrFrameParams frame_params(float strength, int black_kind)
{
    NrFrameParams fp;
    memset(&fp, 0, sizeof fp);
    fp.valid = 1;
    fp.slope_r = 3e-4f;
    fp.slope_g = 2e-4f;
    fp.slope_b = 1.6e-4f;
    fp.intercept = 2e-6f;
    fp.intercept_r = fp.intercept_b = 2.6e-6f;
    fp.strength = strength;
    fp.black_kind = black_kind;
    fp.mix = 1;
    fp.colour_programs = 1;
    return fp;
}

struct NrRun {
    NrContext *nr = nullptr;
    GlPipeline *p;
    std::vector<float> plain, denoised;
    int rc = -9;
    std::string err;
    double stages[NR_STAGES] = {};
    double mb = -1;
};

// The plain MHC development, then the noise reduction of the same frame.
void develop_both(NrRun &r, const devtest::Parsed &f, const DevParams &dp, const NrFrameParams &fp,
                  const u32 *hot = nullptr, int hot_count = 0, int sync = 0)
{
    ASSERT_EQ(gldev_upload_raw(r.p, f.file.data(), &f.info), 0);
    ASSERT_EQ(gldev_develop(r.p, &f.info, &dp, 0), 0);
    int w = 0, h = 0;
    gldev_active_size(r.p, &w, &h);
    r.plain.assign((size_t)w * h * 4, 0);
    ASSERT_EQ(gldev_read_linear(r.p, r.plain.data()), 0);
    ASSERT_EQ(gldev_prepare_frame(r.p, &f.info, &dp, 0), 0);
    if (!r.nr) {
        GlUnpackOps ops;
        gldev_unpack_ops(r.p, &ops);
        char err[256] = "";
        r.nr = nr_create(&ops, gldev_linear_format(r.p), 1, err, sizeof err);
        ASSERT_NE(r.nr, nullptr) << err;
    }
    NrFrameInput in;
    memset(&in, 0, sizeof in);
    in.linear_texture = gldev_linear_texture(r.p);
    in.width = w;
    in.height = h;
    in.upload_flag = 1;
    in.upload_info = f.info;
    in.info = &f.info;
    in.params = &dp;
    in.transfer = dev_srgb_encode;
    in.hot = hot;
    in.hot_count = hot_count;
    char err[1024] = "";
    r.rc = nr_run(r.nr, &in, &fp, sync, r.stages, &r.mb, err, sizeof err);
    r.err = err;
    r.denoised.assign((size_t)w * h * 4, 0);
    ASSERT_EQ(gldev_read_linear(r.p, r.denoised.data()), 0);
}

double max_difference(const std::vector<float> &a, const std::vector<float> &b)
{
    double m = 0;
    for (size_t i = 0; i < a.size(); i++)
        if (i % 4 != 3)
            m = std::fmax(m, std::fabs((double)a[i] - b[i]));
    return m;
}

TEST_F(nr_plumbing, StrengthZeroAndPassThroughGiveThePlainDevelopment)
{
    const int sizes[][2] = {{512, 512}, {640, 520}, {777, 513}};
    NrRun r;
    r.p = p_;
    for (const auto &size : sizes)
        for (int phase = 0; phase < 4; phase++)
            for (float strength : {0.0f, 1.0f}) {
                SCOPED_TRACE(testing::Message() << size[0] << "x" << size[1] << " " << devtest::k_phase_names[phase]
                                                << " strength " << strength);
                devtest::Parsed f(ramp_spec(size[0], size[1], devtest::k_phases[phase]));
                ASSERT_EQ(f.rc, 0);
                const DevParams dp = gltest::identity_params(&f.info);
                develop_both(r, f, dp, frame_params(strength, NMODEL_KEEP));
                ASSERT_EQ(r.rc, 0) << r.err;
                EXPECT_LE(max_difference(r.plain, r.denoised), 1e-3 * dp.exposure_gain);
            }
    nr_free(r.nr);
}

}  // namespace
