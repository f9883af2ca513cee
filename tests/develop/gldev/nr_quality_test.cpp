// What the noise reduction does to the picture, on noise frames with a
// noise-free twin (noisegen's frames: variance k (slope_c x + intercept_c)
// per colour, red and blue intercepts 1.3 times green's) and the noise
// model estimated from their clips: PSNR and SSIM of the Rec.709-encoded
// development against the clean development, colour noise on grey patches, the means of flat
// patches, the black floor of clipped data, residual noise over the
// strengths, and the loss of detail on the zone plate and hard edges.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "core/container/source/frame_source.h"
#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/test_util.h"
#include "tools/noisegen/noise_frames.h"

namespace {

class nr_quality : public gltest::PipelineTest {};

constexpr int k_w = 512, k_h = 512;
constexpr double k_mid = 0.18;
// Noise scales that give about 4, 8 and 16 codes of 255 of noise on
// mid-grey in the plain Rec.709 development (measured and reported below).
constexpr double k_scale4 = 2.2, k_scale8 = 9.0, k_scale16 = 36.0;

enum Scene { PATCHES, ZONE, EDGES };

// The generator's frame: grey patches of 128 x 128, 16 signals evenly
// spaced in stops, row by row, 0.01 to 0.6, or 0.0008 to 0.032 for the dark
// frame; the zone plate and the hard edges between 0.02 and 0.52. Noise of
// the generator's slopes and intercept times the scale (0: clean); black
// 256 of 4095, or 0 and clipped there.
NgSpec frame_spec(Scene scene, double scale, int black, uint32_t seed, bool dark = false)
{
    NgSpec s;
    s.width = k_w;
    s.height = k_h;
    s.frames = 1;
    s.black = black;
    s.scale = scale;
    s.hot = 0;
    s.seed = seed;
    s.scene = scene == PATCHES ? NG_PATCHES : scene == ZONE ? NG_ZONE : NG_EDGES;
    s.low = scene != PATCHES ? 0.02 : dark ? 0.0008 : 0.01;
    s.high = scene != PATCHES ? 0.52 : dark ? 0.032 : 0.6;
    return s;
}

double patch_level(int i, bool dark)
{
    const NgSpec s = frame_spec(PATCHES, 0, 0, 0, dark);
    return ng_signal(s, (i % 4) * 128 + 1, (i / 4) * 128);  // green
}

int colour_at(int x, int y)
{
    static const int cfa[4] = {0, 1, 1, 2};
    return cfa[(y & 1) * 2 + (x & 1)];
}

// As shot the camera's red and blue see half and 3/4 of green's signal.
constexpr double k_mul[3] = {0.5, 1.0, 0.75};

// The noise deviation of colour c of patch i (before white balance).
double patch_sigma(int i, int c, double scale, bool dark)
{
    const NgSpec s = frame_spec(PATCHES, scale, 0, 0, dark);
    return std::sqrt(ng_variance(s, 0, c, patch_level(i, dark) * k_mul[c]));
}

DngbSpec noise_spec(Scene scene, double scale, int black, uint32_t seed, bool dark = false)
{
    return ng_frame(frame_spec(scene, scale, black, seed, dark), 0, scale > 0, {});
}

// The generator's own noise terms, for the frames that give the noise model
// nothing to measure (clipped and black frames).
NrFrameParams model(double scale, float strength, int black_kind, int ahd)
{
    return gltest::nr_frame_params(strength, black_kind, ahd, scale);
}

// The noise model as the developer gets it: estimated from a clip of four
// frames of the spec (the first being the frame under test) that the
// generator writes and the RAW-ZIP source reads back; frame 0's parameters
// with the developer's switches. A failure leaves slope 0 (the run then
// refuses the frame).
NrFrameParams estimated(NgSpec s, float strength, int ahd, int frames = 4)
{
    NrFrameParams fp;
    memset(&fp, 0, sizeof fp);
    vxtest::TempDir dir;
    s.frames = frames;
    std::string err;
    EXPECT_EQ(ng_write(s, dir.file("n"), &err), 0) << err;
    char msg[256] = "";
    FrameSource *src = nullptr;
    const int fd = vxtest::open_read(dir.file("n.zip"));
    if (fd < 0 || fsrc_open(&src, fd, msg, sizeof msg) != 0) {
        ADD_FAILURE() << "the generated clip does not open: " << msg;
        if (fd >= 0)
            close(fd);
        return fp;
    }
    NoiseModel *m = nmodel_estimate(src, nullptr, nullptr, msg, sizeof msg);
    EXPECT_NE(m, nullptr) << msg;
    if (m) {
        EXPECT_EQ(nmodel_frame_params(m, 0, src->ops->first_dng(src), &fp, nullptr, nullptr), 0);
    }
    nmodel_free(m);
    src->ops->destroy(src);
    close(fd);
    fp.valid = 1;
    fp.strength = strength;
    fp.mix = 1;
    fp.colour_programs = 1;
    fp.ahd = (u32)ahd;
    return fp;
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
            const std::vector<float> den =
                r.denoised(f, dp, estimated(frame_spec(PATCHES, l.scale, 256, 7 + ahd), 1.0f, ahd));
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
                for (int c = 0; c < 3; c++)
                    unclipped = unclipped && patch_level(i, false) * k_mul[c] > 3 * patch_sigma(i, c, l.scale, false);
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

// A floored clip (black 0, clipped there; the model estimated from it):
// dark patches come at least twice as close to the clean means as the plain
// development's. A patch's mean is taken over the clip's four frames: over
// one frame the noise's own mean moves a patch near 2 deviations (where
// clipping lifts it by 0.02 deviations) as much as the lift, and the ratio
// of the two errors would follow the draw.
TEST_F(nr_quality, FloorOfClippedData)
{
    Runner r{p_};
    constexpr int k_frames = 8;
    const NgSpec spec = frame_spec(PATCHES, k_scale16, 0, 3, true);
    devtest::Parsed clean_f(noise_spec(PATCHES, 0, 0, 1, true));
    ASSERT_EQ(clean_f.rc, 0);
    // White-balanced camera RGB, kept below 0: each colour's floor apart.
    const DevParams dp = gltest::identity_params(&clean_f.info);
    gldev_set_signed(p_, 1);
    for (int ahd = 0; ahd < 2; ahd++) {
        SCOPED_TRACE(ahd ? "AHD" : "MHC");
        const NrFrameParams fp = estimated(spec, 1.0f, ahd, k_frames);
        EXPECT_EQ(fp.black_kind, NMODEL_FLOOR);
        const std::vector<float> clean = r.plain(clean_f, dp, ahd);
        // Per patch and colour, the plain and denoised means summed over the frames.
        double plain_sum[16][3] = {}, den_sum[16][3] = {};
        for (int k = 0; k < k_frames; k++) {
            devtest::Parsed f(ng_frame(spec, k, true, {}));
            ASSERT_EQ(f.rc, 0);
            const std::vector<float> plain = r.plain(f, dp, ahd);
            const std::vector<float> den = r.denoised(f, dp, fp);
            ASSERT_EQ(den.size(), plain.size());
            ASSERT_TRUE(all_finite(den));
            for (int i = 0; i < 16; i++) {
                const Patch pp = patch(plain, i), pd = patch(den, i);
                for (int c = 0; c < 3; c++) {
                    plain_sum[i][c] += pp.mean[c];
                    den_sum[i][c] += pd.mean[c];
                }
            }
        }
        int dark = 0;
        double worst = 0, sum_before = 0, sum_after = 0;
        for (int i = 0; i < 16; i++) {
            // Below 2 deviations of green's noise there, before white balance.
            if (patch_level(i, true) >= 2 * patch_sigma(i, 1, k_scale16, true))
                continue;
            dark++;
            const Patch pc = patch(clean, i);
            // The patch's error: the three colours' distances summed.
            double before = 0, after = 0;
            for (int c = 0; c < 3; c++) {
                before += std::fabs(plain_sum[i][c] / k_frames - pc.mean[c]);
                after += std::fabs(den_sum[i][c] / k_frames - pc.mean[c]);
            }
            if (getenv("NR_DEBUG"))
                printf("    patch %d: error %.5f -> %.5f (%.3f)\n", i, before, after, after / before);
            worst = std::max(worst, after / before);
            sum_before += before;
            sum_after += after;
        }
        printf("%s: %d dark patches, the floor's error at most %.2f of the plain development's (%.2f in all)\n",
               ahd ? "AHD" : "MHC", dark, worst, sum_after / sum_before);
        EXPECT_GE(dark, 4);
        EXPECT_LE(sum_after, 0.25 * sum_before);
        EXPECT_LE(worst, 0.5);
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
    NrFrameParams fp = estimated(frame_spec(PATCHES, k_scale8, 256, 5), 1.0f, 0);
    double last = 1e30;
    for (float s : {0.0f, 0.25f, 0.5f, 1.0f, 1.5f}) {
        SCOPED_TRACE(testing::Message() << "strength " << s);
        fp.strength = s;
        const std::vector<float> den = r.denoised(f, dp, fp);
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
            // The camera's model at this noise, estimated from its patches: the
            // zone plate leaves the model hardly a flat block to measure, so
            // a model of its own clip takes the chirp for noise.
            const std::vector<float> den = r.denoised(f, dp, estimated(frame_spec(PATCHES, k_scale4, 256, 11), 1.0f, ahd));
            ASSERT_FALSE(den.empty());
            const double p0 = psnr(ec, ep), p1 = psnr(ec, encoded(den, gain));
            printf("%s %s: PSNR %.2f -> %.2f dB\n", scene == ZONE ? "zone" : "edges", ahd ? "AHD" : "MHC", p0, p1);
            EXPECT_GE(p1, p0 - 0.5);
        }
}

// Clipped highlights, a black frame, the extreme strengths and a model of
// another camera module: finite output never above the plain development's
// maximum by more than 1 %.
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
    // A frame of the second camera module (twice the noise, another
    // profile) under the first module's model, as the developer hands a
    // frame whose profile no module has the nearest sample's module.
    NgSpec two = frame_spec(PATCHES, k_scale8, 256, 17);
    two.modules = 2;
    devtest::Parsed mf(ng_frame(two, 1, true, {}));
    ASSERT_EQ(mf.rc, 0);
    const NrFrameParams first_module = estimated(two, 1.0f, 0);
    const struct {
        devtest::Parsed *f;
        float strength;
        int kind;
        const char *name;
    } cases[] = {{&bf, 1.0f, NMODEL_KEEP, "bright"}, {&bf, 1e-6f, NMODEL_KEEP, "bright"},
                 {&bf, 1.5f, NMODEL_KEEP, "bright"},  {&kf, 1.0f, NMODEL_FLOOR, "black"},
                 {&kf, 1.5f, NMODEL_FLOOR, "black"},  {&mf, 1.0f, -1, "other module"}};
    for (const auto &c : cases)
        for (int ahd = 0; ahd < 2; ahd++) {
            SCOPED_TRACE(testing::Message() << c.name << " strength " << c.strength << (ahd ? " AHD" : " MHC"));
            NrFrameParams fp = c.kind < 0 ? first_module : model(k_scale16, c.strength, c.kind, ahd);
            fp.ahd = (u32)ahd;
            const std::vector<float> plain = r.plain(*c.f, dp, ahd);
            const std::vector<float> den = r.denoised(*c.f, dp, fp);
            ASSERT_EQ(den.size(), plain.size());
            EXPECT_TRUE(all_finite(den));
            EXPECT_LE(max_rgb(den), std::max(max_rgb(plain) * 1.01, 1e-3));
        }
}

}  // namespace

