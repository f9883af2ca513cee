// The developer's hot-pixel repair on the graphics card: the noise model's
// list repaired on Q as the processor repairs it, only for frames that have
// hot pixels and only while hot_pixels is on, and a failing repair program
// failing the frame without harming the next.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tests/develop/gldev/developer_test_util.h"
#include "tests/support/gl_fixture.h"

namespace {

using namespace devtest;

class nr_developer : public vxtest::GlTest {};

// One module for the frame's profile and size: a flat curve and the hot
// list given.
ModelPtr model_for(const DngInfo &info, const std::vector<u32> &hot)
{
    return flat_model(info, 2e-4, 2e-6, hot);
}

// The frame with bright photosites planted at the listed positions.
DngbSpec hot_spec(const std::vector<u32> &hot)
{
    DngbSpec s = spec(64, 48, 5);
    for (u32 p : hot)
        s.samples[(p >> 16) * 64 + (p & 0xFFFF)] = 4000;
    return s;
}

TEST_F(nr_developer, HotPixelsRepairedOnTheCardAsOnTheProcessor)
{
    const std::vector<u32> hot = {0, 5 | 7u << 16, 6 | 7u << 16, 30 | 20u << 16, 63 | 47u << 16, 40 | 47u << 16};
    Frame fr(hot_spec(hot), 3);
    ModelPtr model = model_for(fr.parsed.info, hot);
    auto develop = [&](int gpu, int hot_pixels, int *rc) {
        DevSettings s = gpu ? gpu_settings() : cpu_settings();
        s.noise_model = model.get();
        s.hot_pixels = hot_pixels;
        DevPtr d = make(&fr.parsed.info, s);
        EXPECT_NE(d, nullptr);
        *rc = dev_develop(d.get(), &fr.f, 0);
        if (gpu) {
            // The hook lives for the frame only; the context exists only
            // when the frame had hot pixels to repair.
            EXPECT_EQ(d->pipeline->hook, nullptr);
            EXPECT_EQ(d->nr != nullptr, hot_pixels != 0);
        }
        EXPECT_EQ(d->hot_count, hot_pixels ? (int)hot.size() : 0);
        std::vector<uint16_t> px = picture(d.get(), 0, rc);
        return px;
    };
    int rc = 0;
    const std::vector<uint16_t> gpu_on = develop(1, 1, &rc);
    ASSERT_EQ(rc, 0);
    const std::vector<uint16_t> cpu_on = develop(0, 1, &rc);
    ASSERT_EQ(rc, 0);
    const std::vector<uint16_t> gpu_off = develop(1, 0, &rc);
    ASSERT_EQ(rc, 0);
    const std::vector<uint16_t> cpu_off = develop(0, 0, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_LE(max_code_difference(gpu_on, cpu_on), 1);
    EXPECT_LE(max_code_difference(gpu_off, cpu_off), 1);
    EXPECT_GT(max_code_difference(gpu_on, gpu_off), 5000);

    // A model without hot pixels never makes the context.
    ModelPtr clean = model_for(fr.parsed.info, {});
    DevSettings s = gpu_settings();
    s.noise_model = clean.get();
    s.hot_pixels = 1;
    DevPtr d = make(&fr.parsed.info, s);
    ASSERT_EQ(dev_develop(d.get(), &fr.f, 0), 0) << dev_last_error(d.get());
    EXPECT_EQ(d->nr, nullptr);
    EXPECT_EQ(picture(d.get(), 0, &rc), gpu_off);
}

TEST_F(nr_developer, FailingRepairProgramFailsTheFrame)
{
    const std::vector<u32> hot = {10 | 10u << 16};
    Frame fr(hot_spec(hot), 17);
    ModelPtr model = model_for(fr.parsed.info, hot);
    DevSettings s = gpu_settings();
    s.noise_model = model.get();
    s.hot_pixels = 1;
    DevPtr d = make(&fr.parsed.info, s);
    ASSERT_NE(d, nullptr);
    gldev_shader_substitute("nr/hot_gather_int.comp", "void main() { broken }\n");
    EXPECT_EQ(dev_develop(d.get(), &fr.f, 0), -1);
    EXPECT_STREQ(dev_last_error(d.get()), "frame 17: GPU development failed");
    EXPECT_EQ(d->pipeline->hook, nullptr);
    gldev_shader_substitute("nr/hot_gather_int.comp", nullptr);
    EXPECT_EQ(dev_develop(d.get(), &fr.f, 1), 0) << dev_last_error(d.get());
    EXPECT_STREQ(dev_last_error(d.get()), "");
    EXPECT_EQ(gldev_drain_errors(), (GLenum)GL_NO_ERROR);
}

}  // namespace
