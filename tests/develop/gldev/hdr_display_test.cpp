// The preview's display path: the display program's values (no OpenGL), the
// HLG and PQ pixels against the encodings computed in double, the knee and
// the LUT, SDR into a framebuffer, the re-making rules, and the state left
// behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "core/develop/cube_lut.h"
#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gldev_internal.h"
#include "tests/develop/gldev/developer_test_util.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/test_util.h"
#include "tests/support/gl_fixture.h"

using namespace devtest;

namespace {

double knee(double x, double k, double w)
{
    if (!(x > k))
        return x;
    if (!(w > 1))
        return std::min(x, 1.0);
    const double t = (x - k) / (w - k);
    if (t >= 1)
        return 1;
    return k + (1 - k) * (1 - std::pow(1 - t, (w - k) / (1 - k)));
}

// The display encoding of one linear BT.2020 value in double.
double encode(int mode, double x, double gain, double peak)
{
    DevHdrUniforms u;
    dev_hdr_uniforms(mode, (int)peak, 1, 1, (float)gain, &u);
    const double e = knee(std::max(x, 0.0) * u.scale, u.knee, u.kw);
    if (mode == 1)
        return e <= 1.0 / 12 ? std::sqrt(3 * e) : 0.17883277 * std::log(12 * e - 0.28466892) + 0.55991073;
    const double y = std::pow(e * u.peak / 10000.0, 0.1593017578125);
    return std::pow((0.8359375 + 18.8515625 * y) / (1 + 18.6875 * y), 78.84375);
}

float half_float(uint16_t h)
{
    const int e = (h >> 10) & 31, m = h & 1023;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    if (e == 0)
        return sign * std::ldexp((float)m, -24);
    if (e == 31)
        return m ? NAN : sign * INFINITY;
    return sign * std::ldexp((float)(m | 1024), e - 25);
}

class hdr_display : public vxtest::GlTest {
protected:
    // A 64x48 card developer (no alignment crop) for the frame, HDR mode set.
    DevPtr developer(const Frame &fr, int mode, float ev = 0, const CubeLut *lut = nullptr)
    {
        DevSettings s = gpu_settings();
        s.width_multiple = 1;
        s.ev = ev;
        s.lut = lut;
        DevPtr d = make(&fr.parsed.info, s);
        if (d)
            dev_set_hdr_display(d.get(), mode, 0);
        return d;
    }
    // The frame developed, then its linear image replaced by grey values
    // v(x) (x across the picture), known exactly.
    static bool load_grey(Developer *d, const Frame &fr, double (*v)(int x))
    {
        if (dev_develop_for_display(d, &fr.f) != 0)
            return false;
        const int w = 64, h = 48;
        std::vector<float> rgba((size_t)w * h * 4);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                for (int c = 0; c < 4; c++)
                    rgba[((size_t)y * w + x) * 4 + c] = c == 3 ? 1.0f : (float)v(x);
        return gldev_load_linear(d->pipeline, rgba.data(), w, h, &d->params) == 0;
    }
    static std::vector<float> pixels(Developer *d, int *w, int *h, int *serial)
    {
        const uint16_t *px = dev_hdr_display_pixels(d, w, h, serial);
        std::vector<float> out;
        for (size_t i = 0; px && i < (size_t)*w * *h * 4; i++)
            out.push_back(half_float(px[i]));
        return out;
    }
};

}  // namespace

TEST(hdr_display_uniforms, Values)
{
    struct Case {
        const char *name;
        int mode, peak, out_w, target_w;
        float gain;
        int taps, tf;
        float scale, knee, kw, peak_used;
    } cases[] = {
        {"HLG, peak 0", 1, 0, 100, 200, 1, 1, 1, 0.2647f, 0.75f, 0.2647f, 1000},
        {"PQ, peak 0", 2, 0, 100, 200, 1, 1, 2, 0.203f, 0.6f, 0.203f, 1000},
        {"PQ, negative peak", 2, -5, 100, 100, 2, 1, 2, 0.203f, 0.6f, 0.406f, 1000},
        {"PQ, 4000", 2, 4000, 100, 100, 1, 1, 2, 0.05075f, 0.6f, 0.05075f, 4000},
        {"PQ, 10^6", 2, 1000000, 100, 100, 1, 1, 2, 0.000203f, 0.6f, 0.000203f, 1e6f},
        {"HLG, gain 16", 1, 1000, 100, 100, 16, 1, 1, 0.2647f, 0.75f, 4.2352f, 1000},
        {"a fifth as wide", 1, 0, 500, 100, 1, 4, 1, 0.2647f, 0.75f, 0.2647f, 1000},
        {"a third as wide", 1, 0, 300, 100, 1, 3, 1, 0.2647f, 0.75f, 0.2647f, 1000},
        {"a little narrower", 1, 0, 101, 100, 1, 2, 1, 0.2647f, 0.75f, 0.2647f, 1000},
        {"no target", 2, 0, 100, 0, 1, 1, 2, 0.203f, 0.6f, 0.203f, 1000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DevHdrUniforms u;
        dev_hdr_uniforms(c.mode, c.peak, c.out_w, c.target_w, c.gain, &u);
        EXPECT_EQ(u.taps, c.taps);
        EXPECT_EQ(u.tf, c.tf);
        EXPECT_FLOAT_EQ(u.scale, c.scale);
        EXPECT_FLOAT_EQ(u.knee, c.knee);
        EXPECT_NEAR(u.kw, c.kw, 1e-5);
        EXPECT_FLOAT_EQ(u.peak, c.peak_used);
    }
}

TEST(hdr_display_uniforms, ModesAndTheProcessor)
{
    Frame fr(spec(64, 48), 0);
    DevPtr d = make(&fr.parsed.info, cpu_settings());
    ASSERT_NE(d, nullptr);
    struct Case {
        int mode, rc, stored;
    } cases[] = {{3, 2, 0}, {1, 0, 1}, {2, 1, 2}, {0, -1, 0}, {-4, -5, 0}, {7, 6, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        EXPECT_EQ(dev_set_hdr_display(d.get(), c.mode, -20), c.rc);
        EXPECT_EQ(d->hdr.mode, c.stored);
        EXPECT_EQ(d->hdr.peak, -20);
    }
    dev_set_hdr_display(d.get(), 1, 0);
    EXPECT_EQ(dev_develop_for_display(d.get(), &fr.f), -1);
    EXPECT_STREQ(dev_last_error(d.get()), "display needs the GPU");
    EXPECT_EQ(dev_display_output(d.get(), 64, 48, 0, 0, 0), -1);
    EXPECT_EQ(dev_display_frame(d.get(), &fr.f, 64, 48, 0, 0, 0), -1);
    EXPECT_STREQ(dev_last_error(d.get()), "display needs the GPU");
    int w = 5, h = 5, serial = 5;
    EXPECT_EQ(dev_hdr_display_pixels(d.get(), &w, &h, &serial), nullptr);
    EXPECT_EQ(serial, 0);
}

TEST_F(hdr_display, OneLinearGivesTheReferenceCodes)
{
    Frame fr(spec(64, 48), 0);
    const struct {
        int mode;
        float code;
    } cases[] = {{2, 0.5807f}, {1, 0.7498f}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.mode);
        DevPtr d = developer(fr, c.mode);
        ASSERT_NE(d, nullptr);
        int w, h, serial;
        EXPECT_EQ(dev_hdr_display_pixels(d.get(), &w, &h, &serial), nullptr);
        EXPECT_EQ(serial, 0);
        ASSERT_TRUE(load_grey(d.get(), fr, [](int) { return 1.0; })) << dev_last_error(d.get());
        ASSERT_EQ(dev_display_output(d.get(), 64, 48, 0, 0, 0), 0) << dev_last_error(d.get());
        const std::vector<float> px = pixels(d.get(), &w, &h, &serial);
        ASSERT_EQ(w, 64);
        ASSERT_EQ(h, 48);
        EXPECT_EQ(serial, 1);
        long wrong = 0;
        for (size_t i = 0; i < px.size(); i++)
            wrong += std::fabs(px[i] - (i % 4 == 3 ? 1.0f : c.code)) > 1e-3f;
        EXPECT_EQ(wrong, 0) << "first pixel " << px[0] << " " << px[3];
        // Target 0: nothing happens.
        EXPECT_EQ(dev_display_output(d.get(), 0, 48, 0, 0, 0), -1);
        EXPECT_EQ(dev_display_output(d.get(), 64, 0, 0, 0, 0), -1);
        dev_hdr_display_pixels(d.get(), &w, &h, &serial);
        EXPECT_EQ(serial, 1);
        // Each frame one more.
        ASSERT_EQ(dev_display_frame(d.get(), &fr.f, 1, 1, 0, 0, 0), 0);
        dev_hdr_display_pixels(d.get(), &w, &h, &serial);
        EXPECT_EQ(serial, 2);
        EXPECT_EQ(w, 1);
    }
}

TEST_F(hdr_display, KneeAndLutFollowTheEncodingInDouble)
{
    Frame fr(spec(64, 48), 0);
    CubeLut lut{};
    char sha[65], err[512];
    VX_REAL_PATH(path, "lut/colour-science/iridas_Colour_Correct.cube", 1794);
    ASSERT_EQ(conv_load_lut(path.c_str(), &lut, sha, err), 0) << err;
    const bool have_lut = true;
    auto ramp = [](int x) { return x / 8.0; };  // 0 .. 7.9
    for (int with_lut = 0; with_lut <= (have_lut ? 1 : 0); with_lut++) {
        for (int mode = 1; mode <= 2; mode++) {
            SCOPED_TRACE(std::to_string(mode) + (with_lut ? " with LUT" : ""));
            DevPtr d = developer(fr, mode, 3, with_lut ? &lut : nullptr);
            ASSERT_NE(d, nullptr);
            ASSERT_TRUE(load_grey(d.get(), fr, ramp));
            ASSERT_EQ(dev_display_output(d.get(), 64, 48, 0, 0, 0), 0) << dev_last_error(d.get());
            int w, h, serial;
            const std::vector<float> px = pixels(d.get(), &w, &h, &serial);
            const double gain = d->params.exposure_gain;
            ASSERT_GT(gain * 0.2647, 1.0) << "the knee is active";
            double worst = 0;
            int above = 0;
            for (int y = 0; y < h; y++)
                for (int x = 0; x < w; x++) {
                    const float e = (float)encode(mode, ramp(x), gain, 0);
                    float want[3] = {e, e, e};
                    if (with_lut)
                        lut_apply(&lut, want, want);
                    above += mode == 1 && ramp(x) * 0.2647 > 0.75;
                    for (int c = 0; c < 3; c++)
                        worst = std::max(worst, (double)std::fabs(px[((size_t)y * w + x) * 4 + c] - want[c]));
                }
            EXPECT_LE(worst, 2e-3);
            if (mode == 1) {
                EXPECT_GT(above, 0);
            }
        }
    }
    lut_clear(&lut);
}

TEST_F(hdr_display, SdrIntoAFramebufferEqualsThePackOutput)
{
    Frame fr(spec(64, 48), 0);
    DevPtr d = developer(fr, 0);
    ASSERT_NE(d, nullptr);
    const int tw = 40, th = 30, fw = 50, fh = 40, x0 = 4, y0 = 3;
    GLuint tex = gldev_make_texture(GL_RGBA16, fw, fh), fb = 0;
    vxgl.GenFramebuffers(1, &fb);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    ASSERT_EQ(dev_display_frame(d.get(), &fr.f, tw, th, fb, x0, y0), 0) << dev_last_error(d.get());
    std::vector<uint16_t> shown((size_t)fw * fh * 3);
    vxgl.BindFramebuffer(GL_READ_FRAMEBUFFER, fb);
    vxgl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    vxgl.ReadPixels(0, 0, fw, fh, GL_RGB, GL_UNSIGNED_SHORT, shown.data());
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    vxgl.DeleteFramebuffers(1, &fb);
    vxgl.DeleteTextures(1, &tex);
    ASSERT_EQ(gldev_output_to_pack_buffer(d->pipeline, 0, tw, th, d->transfer, 1, d->params.exposure_gain), 0);
    const uint16_t *pack = gldev_map_pack_buffer(d->pipeline, 0);
    ASSERT_NE(pack, nullptr);
    long wrong = 0;
    for (int r = 0; r < th; r++)
        for (int x = 0; x < tw * 3; x++)
            wrong += shown[((size_t)(y0 + th - 1 - r) * fw + x0) * 3 + x] != pack[(size_t)r * tw * 3 + x];
    EXPECT_EQ(wrong, 0);
}

TEST_F(hdr_display, StateRestoredAfterAnHdrFrame)
{
    Frame fr(spec(64, 48), 0);
    const char *cube = "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n0.9 0.8 1\n";
    CubeLut lut{};
    char err[256];
    ASSERT_EQ(lut_parse_cube(cube, strlen(cube), &lut, err, sizeof err), 0);
    for (int texture = 0; texture <= 1; texture++) {
        SCOPED_TRACE(texture);
        DevSettings s = gpu_settings();
        s.lut = &lut;
        s.texture_output = texture;
        DevPtr shown = make(&fr.parsed.info, s), plain = make(&fr.parsed.info, s);
        ASSERT_NE(shown, nullptr);
        ASSERT_NE(plain, nullptr);
        dev_set_hdr_display(shown.get(), 2, 0);
        ASSERT_EQ(dev_display_frame(shown.get(), &fr.f, 32, 24, 0, 0, 0), 0) << dev_last_error(shown.get());
        dev_set_hdr_display(shown.get(), 0, 0);
        ASSERT_EQ(dev_develop(shown.get(), &fr.f, 1), 0);
        ASSERT_EQ(dev_develop(plain.get(), &fr.f, 1), 0);
        std::vector<uint16_t> a(64 * 48 * 3), b(64 * 48 * 3);
        if (texture) {
            int w, h;
            dev_output_size(shown.get(), &w, &h, nullptr, nullptr);
            ASSERT_EQ(gldev_read_texture(dev_slot_texture(shown.get(), 1), GL_RGB, GL_UNSIGNED_SHORT, w, h, a.data()),
                      0);
            ASSERT_EQ(gldev_read_texture(dev_slot_texture(plain.get(), 1), GL_RGB, GL_UNSIGNED_SHORT, w, h, b.data()),
                      0);
        } else {
            int rc;
            a = picture(shown.get(), 1, &rc);
            ASSERT_EQ(rc, 0);
            b = picture(plain.get(), 1, &rc);
        }
        EXPECT_EQ(a, b);
    }
    lut_clear(&lut);
}

TEST_F(hdr_display, MadeAgainOnlyWithCause)
{
    Frame fr(spec(64, 48), 0);
    const char *cubes[2] = {"LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n",
                            "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n0.5 1 1\n"};
    CubeLut luts[2] = {};
    char err[256];
    for (int i = 0; i < 2; i++)
        ASSERT_EQ(lut_parse_cube(cubes[i], strlen(cubes[i]), &luts[i], err, sizeof err), 0);
    DevPtr d = developer(fr, 1);
    ASSERT_NE(d, nullptr);
    ASSERT_EQ(dev_display_frame(d.get(), &fr.f, 64, 48, 0, 0, 0), 0) << dev_last_error(d.get());
    const GLuint program = d->hdr.program;
    gltest::GlCounter count;
    struct Step {
        const char *name;
        int tw, th;
        int lut;            // -1 none
        long textures;      // textures made by the step
        size_t cap;         // pixel buffer capacity after it
    } steps[] = {
        {"same target", 64, 48, -1, 0, 64 * 48 * 8},
        {"larger target", 100, 80, -1, 1, 100 * 80 * 8},
        {"smaller target: the buffer stays", 20, 10, -1, 1, 100 * 80 * 8},
        {"same again", 20, 10, -1, 0, 100 * 80 * 8},
        // A new LUT: the display's own 3D table (the output pass's table
        // is uploaded by the look change, before the count).
        {"a LUT", 20, 10, 0, 1, 100 * 80 * 8},
        {"the same LUT", 20, 10, 0, 0, 100 * 80 * 8},
        {"another LUT", 20, 10, 1, 1, 100 * 80 * 8},
        {"no LUT", 20, 10, -1, 0, 100 * 80 * 8},
    };
    int serial_before = d->hdr.serial;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.name);
        DevSettings look = d->settings;
        look.lut = s.lut >= 0 ? &luts[s.lut] : nullptr;
        ASSERT_EQ(dev_set_look(d.get(), &look, err, sizeof err), 0) << err;
        const long before = count.textures_made;
        ASSERT_EQ(dev_display_frame(d.get(), &fr.f, s.tw, s.th, 0, 0, 0), 0) << dev_last_error(d.get());
        EXPECT_EQ(count.textures_made - before, s.textures);
        EXPECT_EQ(d->hdr.pixels_cap, s.cap);
        EXPECT_EQ(d->hdr.serial, ++serial_before);
        EXPECT_EQ(d->hdr.program, program);
    }
    EXPECT_EQ(count.programs_made, 0);
    EXPECT_EQ(count.shaders_made, 0);
    for (CubeLut &l : luts)
        lut_clear(&l);
}

TEST_F(hdr_display, FailuresKeepThePreviousPicture)
{
    Frame fr(spec(64, 48), 0);
    DevPtr d = developer(fr, 2);
    ASSERT_NE(d, nullptr);
    // Nothing developed yet.
    EXPECT_EQ(dev_display_output(d.get(), 64, 48, 0, 0, 0), -1);
    EXPECT_STREQ(dev_last_error(d.get()), "HDR display: frame output failed");
    ASSERT_EQ(dev_display_frame(d.get(), &fr.f, 64, 48, 0, 0, 0), 0);
    int w, h, serial;
    const std::vector<float> before = pixels(d.get(), &w, &h, &serial);
    const int limit = d->pipeline->max_texture;
    const struct {
        const char *name;
        int tw, th;
        const char *message;
    } cases[] = {
        {"wider than the texture limit", limit + 1, 10, "HDR display: GL error"},
        {"16384 x 16384 past the limit", std::max(limit + 1, 16384), 16384, "HDR display: GL error"},
        {"no width", 0, 10, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        d->error[0] = 0;
        EXPECT_EQ(dev_display_output(d.get(), c.tw, c.th, 0, 0, 0), -1);
        EXPECT_STREQ(dev_last_error(d.get()), c.message ? c.message : "");
        int w2, h2, serial2;
        EXPECT_EQ(pixels(d.get(), &w2, &h2, &serial2), before);
        EXPECT_EQ(serial2, serial);
        EXPECT_EQ(w2, w);
        EXPECT_LE(d->hdr.pixels_cap, (size_t)64 * 48 * 8) << "nothing allocated for a refused target";
    }
    // A frame the card refuses.
    Frame bad(spec(64, 48, 3), 1);
    bad.f.raw_data = nullptr;
    EXPECT_EQ(dev_display_frame(d.get(), &bad.f, 64, 48, 0, 0, 0), -1);
    EXPECT_STREQ(dev_last_error(d.get()), "frame 1: GPU development failed");
    EXPECT_EQ(d->hdr.serial, serial);
    // Peaks out of the ordinary and a 1x1 target still give finite pixels.
    for (int peak : {-100, 1000000}) {
        dev_set_hdr_display(d.get(), 2, peak);
        ASSERT_EQ(dev_display_frame(d.get(), &fr.f, 1, 1, 0, 0, 0), 0);
        const std::vector<float> one = pixels(d.get(), &w, &h, &serial);
        ASSERT_EQ(one.size(), 4u);
        for (float v : one)
            EXPECT_TRUE(v >= 0 && v <= 1) << v;
    }
}
