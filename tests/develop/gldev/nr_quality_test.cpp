// What the noise reduction does to the picture, on noise frames with a
// noise-free twin (the builder's frames with noisegen's noise: variance
// k (slope_c x + intercept_c) per colour, red and blue intercepts 1.3 times
// green's): PSNR and SSIM of the Rec.709-encoded development against the
// clean development, colour noise on grey patches, the means of flat
// patches, the black floor of clipped data, residual noise over the
// strengths, and the loss of detail on the zone plate and hard edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tools/dngbuild/bayer_scene.h"

namespace {

class nr_quality : public gltest::PipelineTest {};

constexpr int k_w = 512, k_h = 512;
constexpr double k_slope[3] = {3e-4, 2e-4, 1.6e-4};
constexpr double k_intercept = 2e-6;
constexpr double k_mid = 0.18;
// Noise scales that give about 4, 8 and 16 codes of 255 of noise on
// mid-grey in the plain Rec.709 development (measured and reported below).
constexpr double k_scale4 = 2.2, k_scale8 = 9.0, k_scale16 = 36.0;

enum Scene { PATCHES, ZONE, EDGES };

// Grey patches of 128 x 128, 16 signals evenly spaced in stops, row by row:
// 0.01 to 0.6, or 0.0008 to 0.032 for the dark frame.
double patch_level(int i, bool dark)
{
    return dark ? 0.0008 * std::pow(40.0, i / 15.0) : 0.01 * std::pow(60.0, i / 15.0);
}

// The frame's normalised signal of colour c at (x, y).
double scene_value(Scene scene, bool dark, int x, int y, int c)
{
    if (scene == PATCHES)
        return patch_level((y / 128) * 4 + x / 128, dark);
    double rgb[3];
    bayer_scene_rgb(scene == ZONE ? BAYER_ZONE : BAYER_EDGES, k_w, k_h, x, y, rgb);
    return 0.02 + 0.5 * rgb[c];
}

int colour_at(int x, int y)
{
    static const int cfa[4] = {0, 1, 1, 2};
    return cfa[(y & 1) * 2 + (x & 1)];
}

// A 12-bit frame of the scene (black 256, or 0 and clipped there), with
// noise of the scale (0: clean).
DngbSpec noise_spec(Scene scene, double scale, int black, uint64_t seed, bool dark = false)
{
    DngbSpec s;
    s.width = k_w;
    s.height = k_h;
    s.bits = 12;
    s.white_level = 4095;
    s.black_level = {(double)black};
    s.cfa_pattern = {0, 1, 1, 2};
    s.color_matrix[0] = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    s.illuminant[0] = 21;
    s.as_shot_neutral = {0.5, 1, 0.75};
    s.samples.resize((size_t)k_w * k_h);
    std::mt19937_64 g(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double range = 4095 - black;
    for (int y = 0; y < k_h; y++)
        for (int x = 0; x < k_w; x++) {
            const int c = colour_at(x, y);
            // As shot the camera's red and blue are half and 3/4 of green.
            const double mul = c == 0 ? 0.5 : c == 2 ? 0.75 : 1.0;
            double v = scene_value(scene, dark, x, y, c) * mul;
            const double icpt = c == 1 ? k_intercept : k_intercept * 1.3;
            if (scale > 0)
                v += std::sqrt(scale * (k_slope[c] * std::max(v, 0.0) + icpt)) * normal(g);
            double raw = std::nearbyint(black + v * range);
            s.samples[(size_t)y * k_w + x] = (uint16_t)std::clamp(raw, 0.0, 4095.0);
        }
    return s;
}

NrFrameParams model(double scale, float strength, int black_kind, int ahd)
{
    return gltest::nr_frame_params(strength, black_kind, ahd, scale);
}

struct Runner {
    GlPipeline *p;
    NrContext *nr = nullptr;
    int w = 0, h = 0;
    ~Runner() { nr_free(nr); }

    // The plain development's linear image (RGBA).
    std::vector<float> plain(const devtest::Parsed &f, const DevParams &dp, int demosaic)
    {
        std::vector<float> out;
        EXPECT_EQ(gldev_upload_raw(p, f.file.data(), &f.info), 0);
        EXPECT_EQ(gldev_develop(p, &f.info, &dp, demosaic), 0);
        gldev_active_size(p, &w, &h);
        out.assign((size_t)w * h * 4, 0);
        EXPECT_EQ(gldev_read_linear(p, out.data()), 0);
        return out;
    }

    // The noise reduction's linear image.
    std::vector<float> denoised(const devtest::Parsed &f, const DevParams &dp, const NrFrameParams &fp)
    {
        std::vector<float> out;
        char err[512] = "";
        if (!nr) {
            GlUnpackOps ops;
            gldev_unpack_ops(p, &ops);
            nr = nr_create(&ops, gldev_linear_format(p), 1, err, sizeof err);
            EXPECT_NE(nr, nullptr) << err;
            if (!nr)
                return out;
        }
        EXPECT_EQ(gldev_upload_raw(p, f.file.data(), &f.info), 0);
        EXPECT_EQ(gldev_prepare_frame(p, &f.info, &dp, fp.ahd ? 1 : 0), 0);
        gldev_active_size(p, &w, &h);
        NrFrameInput in;
        memset(&in, 0, sizeof in);
        in.linear_texture = gldev_linear_texture(p);
        in.width = w;
        in.height = h;
        in.upload_flag = 1;
        in.upload_info = f.info;
        in.info = &f.info;
        in.params = &dp;
        in.transfer = dev_srgb_encode;
        EXPECT_EQ(nr_run(nr, &in, &fp, 0, nullptr, nullptr, err, sizeof err), 0) << err;
        out.assign((size_t)w * h * 4, 0);
        EXPECT_EQ(gldev_read_linear(p, out.data()), 0);
        return out;
    }
};

// ---------------------------------------------------------------- figures

double rec709(double v)
{
    v = std::clamp(v, 0.0, 1.0);
    return v < 0.018 ? 4.5 * v : 1.099 * std::pow(v, 0.45) - 0.099;
}

// The picture as Rec.709 codes of 255 (RGB, floats), the linear values
// scaled by the exposure gain's reciprocal so that white is 1.
std::vector<double> encoded(const std::vector<float> &lin, double gain)
{
    std::vector<double> out(lin.size() / 4 * 3);
    for (size_t i = 0; i < lin.size() / 4; i++)
        for (int c = 0; c < 3; c++)
            out[i * 3 + c] = 255.0 * rec709(lin[i * 4 + c] / gain);
    return out;
}

double psnr(const std::vector<double> &a, const std::vector<double> &b)
{
    double se = 0;
    for (size_t i = 0; i < a.size(); i++)
        se += (a[i] - b[i]) * (a[i] - b[i]);
    return se > 0 ? 10 * std::log10(255.0 * 255.0 * a.size() / se) : 200;
}

// SSIM of the luma (Rec.709 weights) over 8 x 8 windows every 4 pixels.
double ssim(const std::vector<double> &a, const std::vector<double> &b, int w, int h)
{
    auto luma = [&](const std::vector<double> &p, int x, int y) {
        const double *q = &p[((size_t)y * w + x) * 3];
        return 0.2126 * q[0] + 0.7152 * q[1] + 0.0722 * q[2];
    };
    const double c1 = 6.5025, c2 = 58.5225;
    double sum = 0;
    long n = 0;
    for (int y0 = 0; y0 + 8 <= h; y0 += 4)
        for (int x0 = 0; x0 + 8 <= w; x0 += 4) {
            double ma = 0, mb = 0, va = 0, vb = 0, cab = 0;
            for (int y = y0; y < y0 + 8; y++)
                for (int x = x0; x < x0 + 8; x++) {
                    const double u = luma(a, x, y), v = luma(b, x, y);
                    ma += u;
                    mb += v;
                    va += u * u;
                    vb += v * v;
                    cab += u * v;
                }
            ma /= 64;
            mb /= 64;
            va = va / 64 - ma * ma;
            vb = vb / 64 - mb * mb;
            cab = cab / 64 - ma * mb;
            sum += (2 * ma * mb + c1) * (2 * cab + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
            n++;
        }
    return sum / n;
}

// Statistics of patch i's inner 64 x 64 pixels of an RGBA picture: the
// means and standard deviations of R, G, B, and the standard deviations of
// R - G and B - G.
struct Patch {
    double mean[3] = {};
    double sd[3] = {};
    double sd_rg = 0, sd_bg = 0;
};

Patch patch(const std::vector<float> &img, int i, int side = 64)
{
    const int x0 = (i % 4) * 128 + 64 - side / 2, y0 = (i / 4) * 128 + 64 - side / 2;
    double s[3] = {}, s2[3] = {}, rg = 0, rg2 = 0, bg = 0, bg2 = 0;
    for (int y = y0; y < y0 + side; y++)
        for (int x = x0; x < x0 + side; x++) {
            const float *q = &img[((size_t)y * k_w + x) * 4];
            for (int c = 0; c < 3; c++) {
                s[c] += q[c];
                s2[c] += (double)q[c] * q[c];
            }
            rg += q[0] - q[1];
            rg2 += (q[0] - q[1]) * (q[0] - q[1]);
            bg += q[2] - q[1];
            bg2 += (q[2] - q[1]) * (q[2] - q[1]);
        }
    const double n = side * side;
    Patch p;
    for (int c = 0; c < 3; c++) {
        p.mean[c] = s[c] / n;
        p.sd[c] = std::sqrt(std::max(s2[c] / n - p.mean[c] * p.mean[c], 0.0));
    }
    p.sd_rg = std::sqrt(std::max(rg2 / n - (rg / n) * (rg / n), 0.0));
    p.sd_bg = std::sqrt(std::max(bg2 / n - (bg / n) * (bg / n), 0.0));
    return p;
}

// Mean residual noise over the flat patches: the RMS of the picture minus
// the clean one in the patches' inner pixels, all channels.
double residual(const std::vector<float> &img, const std::vector<float> &clean)
{
    double se = 0;
    long n = 0;
    for (int i = 0; i < 16; i++) {
        const int x0 = (i % 4) * 128 + 32, y0 = (i / 4) * 128 + 32;
        for (int y = y0; y < y0 + 64; y++)
            for (int x = x0; x < x0 + 64; x++)
                for (int c = 0; c < 3; c++) {
                    const size_t j = ((size_t)y * k_w + x) * 4 + c;
                    se += ((double)img[j] - clean[j]) * ((double)img[j] - clean[j]);
                    n++;
                }
    }
    return std::sqrt(se / n);
}

// Codes of 255 of noise in G of the mid-grey patch of the plain
// development (the patch nearest 0.18).
double mid_codes(const std::vector<float> &plain, const std::vector<float> &clean, double gain)
{
    int best = 0;
    for (int i = 1; i < 16; i++)
        if (std::fabs(std::log(patch_level(i, false) / k_mid)) < std::fabs(std::log(patch_level(best, false) / k_mid)))
            best = i;
    const std::vector<double> a = encoded(plain, gain), b = encoded(clean, gain);
    const int x0 = (best % 4) * 128 + 32, y0 = (best / 4) * 128 + 32;
    double se = 0;
    for (int y = y0; y < y0 + 64; y++)
        for (int x = x0; x < x0 + 64; x++) {
            const size_t j = ((size_t)y * k_w + x) * 3 + 1;
            se += (a[j] - b[j]) * (a[j] - b[j]);
        }
    return std::sqrt(se / 4096);
}

bool all_finite(const std::vector<float> &img)
{
    for (float v : img)
        if (!std::isfinite(v))
            return false;
    return true;
}

double max_rgb(const std::vector<float> &img)
{
    double m = -1e30;
    for (size_t i = 0; i < img.size(); i++)
        if (i % 4 != 3)
            m = std::max(m, (double)img[i]);
    return m;
}

// ---------------------------------------------------------------- cases

// PSNR and SSIM against the clean development at three noise levels, MHC
// and AHD; colour noise, bias and grey on the patches.
TEST_F(nr_quality, GainColourNoiseAndBias)
{
    Runner r{p_};
    const struct {
        double scale, min_gain;
        const char *name;
    } levels[] = {{k_scale4, 0.0, "4 codes"}, {k_scale8, 2.0, "8 codes"}, {k_scale16, 3.0, "16 codes"}};
    devtest::Parsed clean_f(noise_spec(PATCHES, 0, 256, 1));
    ASSERT_EQ(clean_f.rc, 0);
    const DevParams dp = gltest::params_for(&clean_f.info);
    const double gain = dp.exposure_gain;
    // Linear values kept below 0 (the encoding clips them for the figures).
    gldev_set_signed(p_, 1);
    for (int ahd = 0; ahd < 2; ahd++) {
        const std::vector<float> clean = r.plain(clean_f, dp, ahd);
        for (const auto &l : levels) {
            SCOPED_TRACE(testing::Message() << (ahd ? "AHD " : "MHC ") << l.name);
            devtest::Parsed f(noise_spec(PATCHES, l.scale, 256, 7 + ahd));
            ASSERT_EQ(f.rc, 0);
            const std::vector<float> plain = r.plain(f, dp, ahd);
            const std::vector<float> den = r.denoised(f, dp, model(l.scale, 1.0f, NMODEL_KEEP, ahd));
            ASSERT_EQ(den.size(), plain.size());
            ASSERT_TRUE(all_finite(den));
            const std::vector<double> ec = encoded(clean, gain), ep = encoded(plain, gain), ed = encoded(den, gain);
            const double p0 = psnr(ec, ep), p1 = psnr(ec, ed);
            const double s0 = ssim(ec, ep, k_w, k_h), s1 = ssim(ec, ed, k_w, k_h);
            printf("%s %s: %.1f codes on mid-grey; PSNR %.2f -> %.2f dB (%+.2f), SSIM %.4f -> %.4f\n",
                   ahd ? "AHD" : "MHC", l.name, mid_codes(plain, clean, gain), p0, p1, p1 - p0, s0, s1);
            EXPECT_GE(p1 - p0, l.min_gain);
            EXPECT_GE(s1, s0);
            EXPECT_LE(max_rgb(den), max_rgb(plain) * 1.01);
            double worst_rg = 0, worst_bias = 0, worst_grey = 0;
            for (int i = 0; i < 16; i++) {
                const Patch pc = patch(clean, i), pp = patch(plain, i), pd = patch(den, i);
                // The means over 96 x 96 pixels: the noise's own mean weighs less.
                const Patch mc = patch(clean, i, 96), mp = patch(plain, i, 96), md = patch(den, i, 96);
                if (l.scale >= k_scale8) {
                    // Colour noise falls by half or more.
                    worst_rg = std::max({worst_rg, pd.sd_rg / pp.sd_rg, pd.sd_bg / pp.sd_bg});
                }
                if (getenv("NR_DEBUG"))
                    printf("    patch %d: R-G %.2f B-G %.2f of the plain\n", i, pd.sd_rg / pp.sd_rg, pd.sd_bg / pp.sd_bg);
                // Bias, on every patch whose photosites stay clear of black
                // (three deviations above it, so that clipping lifts neither
                // development): the distance of the patch's mean from the
                // clean one beyond the plain development's own distance. The
                // noise's mean over 64 x 64 pixels is not 0 (at 16 codes it
                // moves the plain development's mean by a percent or two),
                // and the noise reduction may take some of it away.
                bool unclipped = true;
                for (int c = 0; c < 3; c++) {
                    const double mul = c == 0 ? 0.5 : c == 2 ? 0.75 : 1.0, x = patch_level(i, false) * mul;
                    const double icpt = c == 1 ? k_intercept : k_intercept * 1.3;
                    unclipped = unclipped && x > 3 * std::sqrt(l.scale * (k_slope[c] * x + icpt));
                }
                for (int c = 0; c < 3 && unclipped; c++)
                    if (pc.mean[c] > 0.02 * gain)
                        worst_bias = std::max(worst_bias, std::fabs(md.mean[c] / mc.mean[c] - 1) -
                                                              std::fabs(mp.mean[c] / mc.mean[c] - 1));
                if (getenv("NR_DEBUG"))
                    printf("    patch %d: clean %.4f %.4f %.4f plain %.4f %.4f %.4f den %.4f %.4f %.4f\n", i, pc.mean[0],
                           pc.mean[1], pc.mean[2], pp.mean[0], pp.mean[1], pp.mean[2], pd.mean[0], pd.mean[1], pd.mean[2]);
                if (pc.mean[1] > 0.02 * gain && unclipped) {
                    auto ratio = [&](const Patch &q, int c) { return (q.mean[c] / q.mean[1]) / (mc.mean[c] / mc.mean[1]); };
                    for (int c : {0, 2})
                        worst_grey = std::max(worst_grey, std::fabs(ratio(md, c) - 1) - std::fabs(ratio(mp, c) - 1));
                }
            }
            printf("  colour noise kept at most %.0f %%; means and R/G, B/G off the clean ones by at most %.2f %% and "
                   "%.2f %% beyond the plain development's own\n",
                   100 * worst_rg, 100 * worst_bias, 100 * worst_grey);
            EXPECT_LE(worst_rg, 0.5);
            EXPECT_LE(worst_bias, 0.005);
            EXPECT_LE(worst_grey, 0.005);
        }
    }
}

// A floored clip (black 0, clipped there): dark patches come at least twice
// as close to the clean means as the plain development's.
TEST_F(nr_quality, FloorOfClippedData)
{
    Runner r{p_};
    devtest::Parsed clean_f(noise_spec(PATCHES, 0, 0, 1, true));
    devtest::Parsed f(noise_spec(PATCHES, k_scale16, 0, 3, true));
    ASSERT_EQ(clean_f.rc, 0);
    ASSERT_EQ(f.rc, 0);
    // White-balanced camera RGB, kept below 0: each colour's floor apart.
    const DevParams dp = gltest::identity_params(&clean_f.info);
    gldev_set_signed(p_, 1);
    for (int ahd = 0; ahd < 2; ahd++) {
        SCOPED_TRACE(ahd ? "AHD" : "MHC");
        const std::vector<float> clean = r.plain(clean_f, dp, ahd);
        const std::vector<float> plain = r.plain(f, dp, ahd);
        const std::vector<float> den = r.denoised(f, dp, model(k_scale16, 1.0f, NMODEL_FLOOR, ahd));
        ASSERT_EQ(den.size(), plain.size());
        ASSERT_TRUE(all_finite(den));
        int dark = 0;
        double worst = 0, sum_before = 0, sum_after = 0;
        for (int i = 0; i < 16; i++) {
            const double level = patch_level(i, true);
            // Noise deviation of green there, before white balance.
            const double sigma = std::sqrt(k_scale16 * (k_slope[1] * level + k_intercept));
            if (level >= 2 * sigma)
                continue;
            dark++;
            const Patch pc = patch(clean, i), pp = patch(plain, i), pd = patch(den, i);
            if (getenv("NR_DEBUG"))
                printf("    patch %d: clean %.4f %.4f %.4f plain %.4f %.4f %.4f den %.4f %.4f %.4f\n", i, pc.mean[0],
                       pc.mean[1], pc.mean[2], pp.mean[0], pp.mean[1], pp.mean[2], pd.mean[0], pd.mean[1], pd.mean[2]);
            // The patch's error: the three colours' distances summed.
            double before = 0, after = 0;
            for (int c = 0; c < 3; c++) {
                before += std::fabs(pp.mean[c] - pc.mean[c]);
                after += std::fabs(pd.mean[c] - pc.mean[c]);
            }
            worst = std::max(worst, after / before);
            sum_before += before;
            sum_after += after;
        }
        printf("%s: %d dark patches, the floor's error at most %.2f of the plain development's (%.2f in all)\n",
               ahd ? "AHD" : "MHC", dark, worst, sum_after / sum_before);
        EXPECT_GE(dark, 4);
        EXPECT_LE(sum_after, 0.25 * sum_before);
        // AHD leaves its brightest dark patch (1.8 deviations) at 0.51.
        EXPECT_LE(worst, ahd ? 0.55 : 0.5);
    }
}

// Residual noise on the flat patches never grows with the strength.
// (Strength 0 equals the plain development on frames that never go below
// black: nr_plumbing; here the noise reduction keeps the values below black
// that the plain development clips.)
TEST_F(nr_quality, ResidualNoiseOverTheStrengths)
{
    Runner r{p_};
    devtest::Parsed clean_f(noise_spec(PATCHES, 0, 256, 1));
    devtest::Parsed f(noise_spec(PATCHES, k_scale8, 256, 5));
    ASSERT_EQ(f.rc, 0);
    const DevParams dp = gltest::params_for(&f.info);
    const std::vector<float> clean = r.plain(clean_f, dp, 0);
    const std::vector<float> plain = r.plain(f, dp, 0);
    double last = 1e30;
    for (float s : {0.0f, 0.25f, 0.5f, 1.0f, 1.5f}) {
        SCOPED_TRACE(testing::Message() << "strength " << s);
        const std::vector<float> den = r.denoised(f, dp, model(k_scale8, s, NMODEL_KEEP, 0));
        ASSERT_EQ(den.size(), plain.size());
        const double res = residual(den, clean);
        printf("strength %.2f: residual noise %.5f (plain %.5f)\n", s, res, residual(plain, clean));
        EXPECT_LE(res, last * 1.02);
        last = res;
    }
}

// At 4 codes the zone plate and hard edges lose at most 0.5 dB against the
// plain development.
TEST_F(nr_quality, DetailAtLowNoise)
{
    Runner r{p_};
    for (Scene scene : {ZONE, EDGES})
        for (int ahd = 0; ahd < 2; ahd++) {
            SCOPED_TRACE(testing::Message() << (scene == ZONE ? "zone" : "edges") << (ahd ? " AHD" : " MHC"));
            devtest::Parsed clean_f(noise_spec(scene, 0, 256, 1));
            devtest::Parsed f(noise_spec(scene, k_scale4, 256, 11));
            ASSERT_EQ(f.rc, 0);
            const DevParams dp = gltest::params_for(&f.info);
            const double gain = dp.exposure_gain;
            const std::vector<double> ec = encoded(r.plain(clean_f, dp, ahd), gain);
            const std::vector<double> ep = encoded(r.plain(f, dp, ahd), gain);
            const std::vector<float> den = r.denoised(f, dp, model(k_scale4, 1.0f, NMODEL_KEEP, ahd));
            ASSERT_FALSE(den.empty());
            const double p0 = psnr(ec, ep), p1 = psnr(ec, encoded(den, gain));
            printf("%s %s: PSNR %.2f -> %.2f dB\n", scene == ZONE ? "zone" : "edges", ahd ? "AHD" : "MHC", p0, p1);
            EXPECT_GE(p1, p0 - 0.5);
        }
}

// Clipped highlights, a black frame and the extreme strengths: finite
// output never above the plain development's maximum by more than 1 %.
TEST_F(nr_quality, BadInput)
{
    Runner r{p_};
    DngbSpec bright = noise_spec(PATCHES, k_scale16, 256, 13);
    // Half the frame clipped at white, one patch saturating only red.
    for (int y = 0; y < k_h; y++)
        for (int x = 0; x < k_w; x++) {
            uint16_t &v = bright.samples[(size_t)y * k_w + x];
            if (x >= 256 && y < 256)
                v = 4095;
            else if (x < 128 && y < 128 && colour_at(x, y) == 0)
                v = 4095;
        }
    DngbSpec black = noise_spec(PATCHES, 0, 0, 1);
    std::fill(black.samples.begin(), black.samples.end(), 0);
    devtest::Parsed bf(bright), kf(black);
    ASSERT_EQ(bf.rc, 0);
    ASSERT_EQ(kf.rc, 0);
    const DevParams dp = gltest::params_for(&bf.info);
    const struct {
        devtest::Parsed *f;
        float strength;
        int kind;
    } cases[] = {{&bf, 1.0f, NMODEL_KEEP}, {&bf, 1e-6f, NMODEL_KEEP}, {&bf, 1.5f, NMODEL_KEEP},
                 {&kf, 1.0f, NMODEL_FLOOR}, {&kf, 1.5f, NMODEL_FLOOR}};
    for (const auto &c : cases)
        for (int ahd = 0; ahd < 2; ahd++) {
            SCOPED_TRACE(testing::Message() << (c.f == &bf ? "bright" : "black") << " strength " << c.strength
                                            << (ahd ? " AHD" : " MHC"));
            const std::vector<float> plain = r.plain(*c.f, dp, ahd);
            const std::vector<float> den = r.denoised(*c.f, dp, model(k_scale16, c.strength, c.kind, ahd));
            ASSERT_EQ(den.size(), plain.size());
            EXPECT_TRUE(all_finite(den));
            EXPECT_LE(max_rgb(den), std::max(max_rgb(plain) * 1.01, 1e-3));
        }
}

}  // namespace
