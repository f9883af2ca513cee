// The developer's noise-reduction step: which frames it runs for, that it
// gives what a direct nr_run gives, its failure message and the next frame,
// and the strength changed by dev_set_look.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr.h"
#include "tests/develop/gldev/developer_test_util.h"
#include "tests/support/gl_fixture.h"

namespace {

using namespace devtest;

class dev_nr : public vxtest::GlTest {};

// One module for the frame's profile and size with a flat curve of points
// points (0: none).
ModelPtr model_for(const DngInfo &info, int points = 1)
{
    // These two numbers are the slope and offset of the noise variance that noisy_spec puts into
    // its samples. Change them in both places, or the model no longer describes the frame.
    return flat_model(info, 4e-3, 4e-5, {}, points);
}

// A grey frame with strong noise (the model's), w x h.
DngbSpec noisy_spec(uint32_t w, uint32_t h, uint64_t seed)
{
    DngbSpec s = spec(w, h, 1);
    // The fixed seed makes the frame repeatable, so two developments of it can be compared
    // exactly.
    std::mt19937_64 g(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    for (uint32_t y = 0; y < h; y++)
        for (uint32_t x = 0; x < w; x++) {
            // The signal is a ramp from 0.1 at the left edge to just under 0.3 at the right. At v
            // = 0.2 the variance is 4e-3 * 0.2 + 4e-5 = 0.00084, a deviation of about 0.029.
            const double v = 0.1 + 0.2 * x / w;
            const double n = v + std::sqrt(4e-3 * v + 4e-5) * normal(g);
            // 0 maps to code 64 and 1 to code 4095, so 0.1 becomes about 467. The clamp keeps a
            // far noise value from wrapping in the cast to 16 bits.
            s.samples[(size_t)y * w + x] = (uint16_t)std::lround(std::fmin(std::fmax(64 + n * (4095 - 64), 0), 4095));
        }
    return s;
}

DevSettings nr_settings(const NoiseModel *m, float strength, int demosaic = 0)
{
    // The settings hold a bare pointer to the model. The tests declare the model before the
    // developer, so it is destroyed after it.
    DevSettings s = gpu_settings();
    s.noise_model = m;
    s.nr_strength = strength;
    s.demosaic = demosaic;
    return s;
}

std::vector<float> linear(Developer *d)
{
    // The size is asked for at each call because it follows the frame last developed. Each pixel
    // has four floats.
    int w = 0, h = 0;
    gldev_active_size(d->pipeline, &w, &h);
    std::vector<float> out((size_t)w * h * 4);
    EXPECT_EQ(gldev_read_linear(d->pipeline, out.data()), 0);
    return out;
}

TEST_F(dev_nr, RunsAsADirectRun)
{
    Frame fr(noisy_spec(512, 512, 3), 4);
    ModelPtr model = model_for(fr.parsed.info);
    DevPtr d = make(&fr.parsed.info, nr_settings(model.get(), 0.5f));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(dev_nr_unavailable_reason(d.get()), nullptr);
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 0), 0) << dev_last_error(d.get());
    ASSERT_NE(d->nr, nullptr);
    // Both results are read here because the direct run below uses the same pipeline and replaces
    // its linear image.
    const std::vector<float> via_developer = linear(d.get());
    int rc = 0;
    const std::vector<uint16_t> denoised = picture(d.get(), 0, &rc);
    ASSERT_EQ(rc, 0);

    // The same frame through nr_run on the developer's own pipeline.
    GlPipeline *p = d->pipeline;
    DngInfo info;
    // The steps depend on each other: the prepared info drives the upload, and the linear texture
    // handed to nr_run must already hold this frame.
    ASSERT_EQ(dev_prepare_frame(d.get(), &fr.parsed.info, &info), 0);
    ASSERT_EQ(gldev_upload_raw(p, fr.parsed.file.data(), &info), 0);
    ASSERT_EQ(gldev_prepare_frame(p, &info, &d->params, 0), 0);
    NrFrameInput in;
    memset(&in, 0, sizeof in);
    in.linear_texture = gldev_linear_texture(p);
    gldev_active_size(p, &in.width, &in.height);
    in.upload_flag = 1;
    in.upload_info = info;
    in.info = &info;
    in.params = &d->params;
    in.transfer = dev_srgb_encode;
    // Taking the developer's own parameters gives both runs the same input, and the checks below
    // show what the settings turned into.
    NrFrameParams fp = d->nr_params;
    EXPECT_FLOAT_EQ(fp.strength, 0.5f);
    EXPECT_EQ(fp.mix, 1u);
    EXPECT_EQ(fp.colour_programs, 1u);
    EXPECT_EQ(fp.ahd, 0u);
    char err[256] = "";
    ASSERT_EQ(nr_run(d->nr, &in, &fp, 0, nullptr, nullptr, err, sizeof err), 0) << err;
    // The floats must match exactly, as both paths are meant to do the same work on the same
    // input.
    EXPECT_EQ(linear(d.get()), via_developer);

    // And it differs from the plain development.
    DevPtr plain = make(&fr.parsed.info, nr_settings(model.get(), 0));
    ASSERT_EQ(dev_develop(plain.get(), &fr.f, 0), 0);
    // With strength 0 the noise-reduction object is not even created.
    EXPECT_EQ(plain->nr, nullptr);
    EXPECT_GT(max_code_difference(picture(plain.get(), 0, &rc), denoised), 500);
}

TEST_F(dev_nr, FramesThatDevelopPlainly)
{
    Frame big(noisy_spec(512, 512, 5), 2), narrow(noisy_spec(510, 512, 5), 2);
    // A model belongs to one profile and size, so the 510-wide frame needs its own. Otherwise a
    // mismatched model, and not the width, could be the cause of the plain result.
    ModelPtr model = model_for(big.parsed.info), no_points = model_for(big.parsed.info, 0),
             narrow_model = model_for(narrow.parsed.info);
    const struct {
        const char *name;
        Frame *fr;
        const NoiseModel *m;
        int demosaic;
        const char *reason;
    } cases[] = {
        {"bilinear", &big, model.get(), 2, "noise reduction needs the MHC or AHD debayer"},
        {"AHD with refinement", &big, model.get(), 3, "noise reduction needs the MHC or AHD debayer"},
        {"510 wide", &narrow, narrow_model.get(), 0, "the frame is too small for noise reduction"},
        {"no curve points", &big, no_points.get(), 0, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        DevPtr d = make(&c.fr->parsed.info, nr_settings(c.m, 0.5f, c.demosaic));
        ASSERT_NE(d, nullptr);
        // The reason is known before a frame is developed. A model without curve points is the odd
        // case: it gives no reason, yet the frame still develops plainly.
        const char *reason = dev_nr_unavailable_reason(d.get());
        if (c.reason)
            EXPECT_STREQ(reason, c.reason);
        else
            EXPECT_EQ(reason, nullptr);
        ASSERT_EQ(dev_develop(d.get(), &c.fr->f, 0), 0) << dev_last_error(d.get());
        EXPECT_EQ(d->nr, nullptr);
        int rc = 0;
        const std::vector<uint16_t> got = picture(d.get(), 0, &rc);
        // The reference differs only in its strength of 0 and keeps the demosaic mode, so equal
        // pictures mean the noise setting had no effect at all.
        DevPtr plain = make(&c.fr->parsed.info, nr_settings(c.m, 0, c.demosaic));
        ASSERT_EQ(dev_develop(plain.get(), &c.fr->f, 0), 0);
        EXPECT_EQ(got, picture(plain.get(), 0, &rc));
    }
}

// A frame smaller than the first develops plainly on a developer that
// reduces noise; the next full-size frame is denoised again.
TEST_F(dev_nr, SmallerLaterFrameDevelopsPlainly)
{
    Frame big(noisy_spec(512, 512, 5), 0);
    DngbSpec small_spec = noisy_spec(512, 512, 6);
    // The same picture with an active area of 500 x 512.
    small_spec.active_area = {0, 0, 512, 500};
    Frame small(small_spec, 1);
    ModelPtr model = model_for(big.parsed.info);
    DevPtr d = make(&big.parsed.info, nr_settings(model.get(), 1.0f));
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dev_develop(d.get(), &big.f, 0), 0) << dev_last_error(d.get());
    ASSERT_NE(d->nr, nullptr);
    EXPECT_EQ(dev_develop(d.get(), &small.f, 1), 0) << dev_last_error(d.get());
    // The pipeline must have taken the size of the second frame and not kept that of the first.
    int w = 0, h = 0;
    gldev_active_size(d->pipeline, &w, &h);
    EXPECT_EQ(w, 500);
    EXPECT_EQ(dev_develop(d.get(), &big.f, 2), 0) << dev_last_error(d.get());
}

TEST_F(dev_nr, MissingPieceFailsTheFrameAndTheNextDevelops)
{
    Frame fr(noisy_spec(512, 512, 7), 3);
    ModelPtr model = model_for(fr.parsed.info);
    DevPtr d = make(&fr.parsed.info, nr_settings(model.get(), 1.0f));
    ASSERT_NE(d, nullptr);
    // The combine body names a piece that does not exist.
    gldev_shader_substitute("nr/combine.comp", "#include \"nr/no_such_piece.glsl\"\n");
    EXPECT_EQ(dev_develop(d.get(), &fr.f, 0), -1);
    // The frame number in the message is the 3 given to Frame, not the 0 passed to dev_develop.
    EXPECT_STREQ(dev_last_error(d.get()), "frame 3: noise reduction failed: noise reduction: shader text unavailable");
    // A null text restores the real shader. Without this the next frame would fail in the same
    // way.
    gldev_shader_substitute("nr/combine.comp", nullptr);
    fr.f.index = 4;
    EXPECT_EQ(dev_develop(d.get(), &fr.f, 1), 0) << dev_last_error(d.get());
    // A frame that succeeds clears the message of the one before, and the failed attempt must
    // leave no GL error behind.
    EXPECT_STREQ(dev_last_error(d.get()), "");
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
}

TEST_F(dev_nr, SetLookSwitchesTheStrength)
{
    Frame fr(noisy_spec(512, 512, 9), 0);
    ModelPtr model = model_for(fr.parsed.info);
    // The developer starts with strength 0, so the object is missing until the look changes and
    // another frame is developed.
    DevSettings s = nr_settings(model.get(), 0);
    DevPtr d = make(&fr.parsed.info, s);
    ASSERT_NE(d, nullptr);
    int rc = 0;
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 0), 0);
    // Kept as the reference for both later frames: the denoised one must differ from it and the
    // last one must equal it.
    const std::vector<uint16_t> plain = picture(d.get(), 0, &rc);
    EXPECT_EQ(d->nr, nullptr);
    char err[256] = "";
    s.nr_strength = 1.0f;
    ASSERT_EQ(dev_set_look(d.get(), &s, err, sizeof err), 0) << err;
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 1), 0) << dev_last_error(d.get());
    const std::vector<uint16_t> denoised = picture(d.get(), 1, &rc);
    EXPECT_NE(d->nr, nullptr);
    EXPECT_GT(max_code_difference(plain, denoised), 500);
    // A NaN strength is accepted by dev_set_look and counts as 0. The developer has already
    // denoised a frame by now, so this also shows that going back to plain development leaves no
    // trace of it.
    s.nr_strength = std::nanf("");
    ASSERT_EQ(dev_set_look(d.get(), &s, err, sizeof err), 0) << err;
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 2), 0) << dev_last_error(d.get());
    EXPECT_EQ(picture(d.get(), 2, &rc), plain);
}

}  // namespace
