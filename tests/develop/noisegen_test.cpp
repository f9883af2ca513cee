// The noise generator's frames: the noise of each frame against its
// noise-free twin has the variance the spec gives (following ISO, the frame
// index and the camera module), the gain maps darken what they correct and
// travel with the frame, and the two modules differ in colour profile.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/develop/dng_color.h"
#include "core/develop/gain_map.h"
#include "tests/develop/dev_test_util.h"
#include "tools/noisegen/noise_frames.h"

namespace {

NgSpec small_spec()
{
    NgSpec s;
    s.width = 256;
    s.height = 256;
    s.frames = 5;
    s.scene = NG_PATCHES;
    s.low = 0.05;
    s.high = 0.6;
    s.hot = 0;
    return s;
}

// The variance of the noise over the frame in units of the variance the spec
// gives each photosite: near 1 when the noise follows the spec.
double relative_variance(const NgSpec &s, int index)
{
    const DngbSpec noisy = ng_frame(s, index, true, {}), clean = ng_frame(s, index, false, {});
    const double range = (1 << s.bits) - 1 - s.black;
    double sum = 0;
    long n = 0;
    for (int y = 0; y < s.height; y++)
        for (int x = 0; x < s.width; x++) {
            const size_t i = (size_t)y * s.width + x;
            const double d = ((double)noisy.samples[i] - clean.samples[i]) / range;
            const double x0 = ((double)clean.samples[i] - s.black) / range;
            const int c = (y & 1) + (x & 1);  // RGGB: 0 red, 1 green, 2 blue
            sum += d * d / ng_variance(s, index, c, x0);
            n++;
        }
    return sum / n;
}

}  // namespace

TEST(noisegen_frames, NoiseFollowsTheSpec)
{
    const struct {
        const char *name;
        int follow, modules;
        std::vector<int> iso;
        int index;
        double factor;  // of the frame's noise against frame 0's
    } cases[] = {
        {"steady", NG_FOLLOW_NONE, 1, {800}, 3, 1.0},
        {"ISO", NG_FOLLOW_ISO, 1, {100, 200, 400}, 2, 4.0},
        {"ISO cycled", NG_FOLLOW_ISO, 1, {100, 200, 400}, 4, 2.0},
        {"frame", NG_FOLLOW_FRAME, 1, {800}, 4, 2.0},
        {"second module", NG_FOLLOW_NONE, 2, {800}, 1, 2.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        NgSpec s = small_spec();
        s.follow = c.follow;
        s.modules = c.modules;
        s.iso = c.iso;
        s.scale = 4;
        EXPECT_NEAR(ng_noise_factor(s, c.index) / ng_noise_factor(s, 0), c.factor, 1e-12);
        EXPECT_EQ(ng_iso(s, c.index), c.iso[(size_t)c.index % c.iso.size()]);
        EXPECT_NEAR(relative_variance(s, c.index), 1.0, 0.05);
        EXPECT_NEAR(relative_variance(s, 0), 1.0, 0.05);
    }
}

TEST(noisegen_frames, GainMapsAndModules)
{
    NgSpec s = small_spec();
    s.gain_maps = true;
    s.modules = 2;
    devtest::Parsed f0(ng_frame(s, 0, false, {})), f1(ng_frame(s, 1, false, {})), f2(ng_frame(s, 2, true, {}));
    ASSERT_EQ(f0.rc, 0);
    ASSERT_EQ(f1.rc, 0);
    ASSERT_EQ(f2.rc, 0);
    EXPECT_EQ(f0.info.gain_maps.n_maps, 4);
    EXPECT_EQ(f0.info.iso, 800);
    // Odd frames come from the second module, even ones from the first.
    EXPECT_FALSE(dng_profile_equal(&f0.info, &f1.info));
    EXPECT_TRUE(dng_profile_equal(&f0.info, &f2.info));
    // The corner photosite is darker than the signal by the gain that
    // corrects it; the centre keeps it.
    const std::vector<uint16_t> px = f0.samples();
    const double range = 4095 - 256;
    const int cx = s.width / 2 + 1, cy = s.height / 2;  // green photosites
    const double corner = (px[1] - 256) / range, centre = (px[(size_t)cy * s.width + cx] - 256) / range;
    const double g_corner = dng_gainmap_gain_at(&f0.info.gain_maps, 1, 0, s.width, s.height);
    const double g_centre = dng_gainmap_gain_at(&f0.info.gain_maps, cx, cy, s.width, s.height);
    EXPECT_GT(g_corner, 1.3);
    EXPECT_NEAR(corner * g_corner, ng_signal(s, 1, 0), 1.5 / range * g_corner);
    EXPECT_NEAR(centre * g_centre, ng_signal(s, cx, cy), 1.5 / range * g_centre);
}

TEST(noisegen_frames, RefusedSpecs)
{
    const struct {
        const char *name;
        void (*change)(NgSpec &);
    } cases[] = {
        {"odd width", [](NgSpec &s) { s.width = 255; }},
        {"bits", [](NgSpec &s) { s.bits = 17; }},
        {"black at white", [](NgSpec &s) { s.black = 4095; }},
        {"range", [](NgSpec &s) { s.high = s.low; }},
        {"negative slope", [](NgSpec &s) { s.slope[2] = -1e-4; }},
        {"no ISO", [](NgSpec &s) { s.iso.clear(); }},
        {"ISO 0", [](NgSpec &s) { s.iso = {100, 0}; }},
        {"three modules", [](NgSpec &s) { s.modules = 3; }},
        {"hot photosites", [](NgSpec &s) { s.hot = 256 * 256; }},
    };
    EXPECT_EQ(ng_valid(small_spec()), "");
    for (const auto &c : cases) {
        NgSpec s = small_spec();
        c.change(s);
        EXPECT_NE(ng_valid(s), "") << c.name;
    }
}
