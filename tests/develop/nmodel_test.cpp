// The noise model against clips of known noise: frames of the shared noise
// clip generator (a brightness ramp with Gaussian noise of variance
// slope[c] x signal + intercept, normalised) served by a frame source in
// memory; the fit, the curves over ISO and frame index, the modules, the hot
// photosites, the clipped-Gaussian table against Python's math.erf, and
// frames the estimate must skip.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/container/source/frame_source.h"
#include "core/develop/nmodel.h"
#include "core/develop/nmodel_internal.h"
#include "platform/vx_cpu.h"
#include "tests/support/noise_clip.h"

namespace {

using vxtest::Clip;
using vxtest::Gen;
using vxtest::GenFrame;
using vxtest::make_frame;
using vxtest::signal_at;

struct Result {
    NoiseModel *m = nullptr;
    NmodelStats st{};
    char err[256] = "";
    ~Result() { nmodel_free(m); }
};

void estimate(Clip &c, const NmodelOptions *o, Result *r)
{
    r->m = nmodel_estimate(c.fs(), o, &r->st, r->err, sizeof r->err);
}

}  // namespace

// Sixteen frames of known noise (black 256 of 4095): FIT and KEEP, the green
// slope and the intercept near the generator's (the 25 % quantile runs
// low), the colour ratios within 10 %.
TEST(nmodel_truth, KnownNoise)
{
    Clip c;
    Gen g;
    g.intercept = 2e-6;  // the dark end of the ramp still shows it
    c.add_n(g, 16, 100);
    Result r;
    estimate(c, nullptr, &r);
    ASSERT_NE(r.m, nullptr) << r.err;
    ASSERT_EQ(r.st.modules, 1);
    EXPECT_EQ(r.st.samples_used, 16);
    const NmodelStatsModule &s = r.st.module[0];
    EXPECT_EQ(s.fit_kind, NMODEL_FIT);
    EXPECT_EQ(s.black_kind, NMODEL_KEEP);
    EXPECT_EQ(s.iso_axis, 0);
    const double slope_g = s.noise[1] / 1.2, icpt = s.noise[4] / 1.6;
    EXPECT_GE(slope_g, 0.75 * g.slope[1]);
    EXPECT_LE(slope_g, 1.1 * g.slope[1]);
    EXPECT_GE(icpt, 0.6 * g.intercept);
    EXPECT_LE(icpt, 1.2 * g.intercept);
    EXPECT_NEAR(s.noise[0] / s.noise[1], g.slope[0] / g.slope[1], 0.1 * g.slope[0] / g.slope[1]);
    EXPECT_NEAR(s.noise[2] / s.noise[1], g.slope[2] / g.slope[1], 0.1 * g.slope[2] / g.slope[1]);
    EXPECT_FLOAT_EQ(s.noise[3], 1.3f * s.noise[4]);
    NrFrameParams p{};
    const u32 *hot = nullptr;
    int n_hot = -1;
    ASSERT_EQ(nmodel_frame_params(r.m, 3, &c.src.frames[3].info, &p, &hot, &n_hot), 0);
    EXPECT_EQ(p.black_kind, NMODEL_KEEP);
    EXPECT_GT(p.slope_g, 0);
    EXPECT_EQ(n_hot, 0);
}

// Black 0 with values floored there: FLOOR, fitted with the clipped flag.
// A dark-only clip (no bright blocks) gives BLACK from the dark variance.
TEST(nmodel_truth, FlooredAndDarkClips)
{
    struct Case {
        const char *name;
        bool floored;
        double lo, hi;
        int black_kind, fit_kind;
    };
    const Case cases[] = {
        {"floored at black", true, 0.0005, 0.9, NMODEL_FLOOR, 0},
        {"dark only", false, 0.0, 0.0, NMODEL_KEEP, NMODEL_BLACK},
        {"dark only, floored", true, 0.0, 0.0, NMODEL_FLOOR, NMODEL_BLACK},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Clip c;
        Gen g;
        g.clip_at_black = k.floored;
        g.lo = k.lo > 0 ? k.lo : 1e-9;
        g.hi = k.hi > 0 ? k.hi : 1e-9;
        c.add_n(g, 4, 7);
        Result r;
        estimate(c, nullptr, &r);
        ASSERT_NE(r.m, nullptr) << r.err;
        EXPECT_EQ(r.st.module[0].black_kind, k.black_kind);
        if (k.fit_kind) {
            EXPECT_EQ(r.st.module[0].fit_kind, k.fit_kind);
        }
        EXPECT_GT(r.st.module[0].noise[4], 0);
        EXPECT_TRUE(std::isfinite(r.st.module[0].noise[1]));
    }
}

// The dark variance of blocks floored at 0 comes from the clipped-Gaussian
// table: blocks of a Gaussian of sigma 0.01 around 0 floored at 0 give
// sigma squared.
TEST(nmodel_truth, DarkVarianceOfFlooredBlocks)
{
    std::mt19937 rng(5);
    std::normal_distribution<double> normal(0.0, 1.0);
    std::vector<NmodelBlock> blocks;
    const double sigma = 0.01;
    for (int b = 0; b < 64; b++) {
        const double mu = sigma * (-0.5 + 0.03 * b);
        double sum = 0, sum2 = 0;
        int zeros = 0;
        const int n = 4096;
        for (int i = 0; i < n; i++) {
            const double v = std::fmax(0.0, mu + sigma * normal(rng));
            sum += v;
            sum2 += v * v;
            zeros += v <= 0;
        }
        const double m = sum / n;
        blocks.push_back(NmodelBlock{(float)m, (float)(sum2 / n - m * m), (float)zeros / n});
    }
    const double v = nmodel_dark_variance(blocks.data(), (u32)blocks.size(), 1);
    EXPECT_NEAR(std::sqrt(v), sigma, 0.1 * sigma);
    // Too few blocks give 0.
    EXPECT_EQ(nmodel_dark_variance(blocks.data(), 11, 1), 0.0);
}

// The table against Python's standard library (math.erfc, the complement
// of math.erf, which keeps its digits in the lower tail where g is a small
// difference of large terms).
TEST(nmodel_truth, ClipTableAgainstPython)
{
    double f[NMODEL_CLIP_POINTS], g[NMODEL_CLIP_POINTS];
    nmodel_clip_table(f, g);
    const char *script =
        "/usr/bin/python3 -c 'import math\n"
        "for k in range(193):\n"
        "    a = -4 + 0.0625 * k\n"
        "    cdf = 0.5 * math.erfc(-a / math.sqrt(2))\n"
        "    pdf = math.exp(-a * a / 2) / math.sqrt(2 * math.pi)\n"
        "    f = a * cdf + pdf\n"
        "    g = ((a * a + 1) * cdf + a * pdf - f * f) / (f * f)\n"
        "    print(repr(f), repr(g))\n'";
    FILE *p = popen(script, "r");
    ASSERT_NE(p, nullptr);
    int k = 0;
    double pf, pg;
    while (k < NMODEL_CLIP_POINTS && fscanf(p, "%lf %lf", &pf, &pg) == 2) {
        EXPECT_NEAR(f[k], pf, 1e-12) << "f at " << k;
        EXPECT_NEAR(g[k], pg, 1e-12 * std::fmax(1.0, std::fabs(pg))) << "g at " << k;
        k++;
    }
    pclose(p);
    ASSERT_GT(k, 0) << "/usr/bin/python3 did not run (scripts/install-deps installs python3)";
    EXPECT_EQ(k, NMODEL_CLIP_POINTS);
}

// ISO 100, 100, 200, 400 (noise doubling per stop): three points keyed 27,
// 31, 35 with weights 2, 1, 1; ISO 283 lies between 200 and 400.
TEST(nmodel_curves, IsoTable)
{
    Clip c;
    c.add_iso_ladder();
    Result r;
    estimate(c, nullptr, &r);
    ASSERT_NE(r.m, nullptr) << r.err;
    const NmodelModule &md = r.m->modules[0];
    EXPECT_EQ(md.iso_axis, 1);
    EXPECT_EQ(md.iso_rejected, 0);
    ASSERT_EQ(md.n_points, 3);
    const double keys[3] = {27, 31, 35};
    for (int i = 0; i < 3; i++)
        EXPECT_EQ(std::lround(4 * md.points[i].x), keys[i]);
    // Quarter-stop keys and the weights of the pooling: the means are the
    // groups' log2 ISO.
    EXPECT_NEAR(md.points[0].x, std::log2(100.0), 1e-12);
    EXPECT_LT(md.points[0].y, md.points[1].y);
    EXPECT_LT(md.points[1].y, md.points[2].y);
    DngInfo info = c.src.frames[0].info;
    NrFrameParams p200{}, p283{}, p400{};
    info.iso = 200;
    ASSERT_EQ(nmodel_frame_params(r.m, 0, &info, &p200, nullptr, nullptr), 0);
    info.iso = 283;
    ASSERT_EQ(nmodel_frame_params(r.m, 0, &info, &p283, nullptr, nullptr), 0);
    info.iso = 400;
    ASSERT_EQ(nmodel_frame_params(r.m, 0, &info, &p400, nullptr, nullptr), 0);
    EXPECT_GT(p283.slope_g, p200.slope_g);
    EXPECT_LT(p283.slope_g, p400.slope_g);
    const double t = (std::log2(283.0) - md.points[1].x) / (md.points[2].x - md.points[1].x);
    EXPECT_NEAR(std::log2(p283.slope_g), md.points[1].y + t * (md.points[2].y - md.points[1].y), 1e-5);
    EXPECT_NEAR(std::log2(p200.slope_g / 1.2 / 2e-4), 1.0, 0.4);
}

// Weighted pooling of adjacent violators and the medians of the ratios.
TEST(nmodel_curves, MonotoneAndRatios)
{
    struct Case {
        std::vector<double> v, w, want;
    };
    const Case cases[] = {
        {{1, 2, 3}, {1, 1, 1}, {1, 2, 3}},
        {{3, 1, 2}, {2, 1, 1}, {2.25, 2.25, 2.25}},  // (3x2 + 1) / 3 > 2: all pooled
        {{1, 3, 2, 4}, {1, 1, 3, 1}, {1, 2.25, 2.25, 4}},
        {{5}, {1}, {5}},
    };
    for (const Case &k : cases) {
        std::vector<double> v = k.v;
        nmodel_monotone(v.data(), k.w.data(), (int)v.size());
        for (size_t i = 0; i < v.size(); i++)
            EXPECT_DOUBLE_EQ(v[i], k.want[i]) << i;
    }
    NmodelFit fits[4] = {};
    const float r[4] = {1.0f, 3.0f, 2.0f, 10.0f};
    for (int i = 0; i < 4; i++) {
        fits[i].slope[0] = r[i];
        fits[i].slope[1] = 1;
        fits[i].slope[2] = 0.5f;
        fits[i].intercept[0] = 1.3f;
        fits[i].intercept[1] = 1;
    }
    double rg, bg, ir;
    nmodel_module_ratios(fits, 4, &rg, &bg, &ir);
    EXPECT_DOUBLE_EQ(rg, 2.5);  // the mean of the two middle values
    EXPECT_DOUBLE_EQ(bg, 0.5);
    EXPECT_NEAR(ir, 1.3, 1e-6);
}

// ISO tags that contradict the noise (ISO 100 frames four times noisier
// than ISO 400 ones): the ISO table is rejected and the frame table follows.
TEST(nmodel_curves, ContradictingIsoRejected)
{
    Clip c;
    c.add_n(Gen(), 8, 50, [](Gen &g, int i) {
        g.iso = i < 4 ? 100 : 400;
        g.noise_scale = i < 4 ? 4.0 : 1.0;
    });
    Result r;
    estimate(c, nullptr, &r);
    ASSERT_NE(r.m, nullptr) << r.err;
    EXPECT_EQ(r.m->modules[0].iso_rejected, 1);
    EXPECT_EQ(r.m->modules[0].iso_axis, 0);
    EXPECT_EQ(r.st.module[0].iso_rejected, 1);
    EXPECT_GT(r.m->modules[0].n_points, 1);
}

// A 5-frame clip samples frames 0..4 once (no second pass: 2n >= N); with
// the cancel flag set nothing is sampled.
TEST(nmodel_curves, SamplingAndCancel)
{
    Clip c;
    Gen g;
    g.width = 256;
    g.height = 192;
    // A spread of noise that would call for a second pass.
    c.add_n(g, 5, 70, [](Gen &k, int i) { k.noise_scale = 1.0 + i; });
    Result r;
    estimate(c, nullptr, &r);
    ASSERT_NE(r.m, nullptr) << r.err;
    EXPECT_EQ(c.src.read, (std::vector<int>{0, 1, 2, 3, 4}));
    ASSERT_EQ(r.m->n_samples, 5);
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(r.m->sample_frame[i], i);

    volatile int cancel = 1;
    NmodelOptions o{};
    o.cancel = &cancel;
    Result rc;
    estimate(c, &o, &rc);
    EXPECT_EQ(rc.m, nullptr);
    EXPECT_STREQ(rc.err, "noise model: no usable frames");
}

// Two colour profiles give two modules; a frame of a third profile takes
// the module of the nearest sampled frame.
TEST(nmodel_curves, Modules)
{
    Clip c;
    Gen g;
    g.width = 256;
    g.height = 192;
    c.add_n(g, 8, 90, [](Gen &k, int i) {
        k.profile = i % 2;
        k.noise_scale = i % 2 ? 4.0 : 1.0;
    });
    Result r;
    estimate(c, nullptr, &r);
    ASSERT_NE(r.m, nullptr) << r.err;
    ASSERT_EQ(r.st.modules, 2);
    EXPECT_EQ(r.m->modules[0].n_samples, 4);
    EXPECT_EQ(r.m->modules[1].n_samples, 4);
    Gen third = g;
    third.profile = 2;
    const GenFrame f = make_frame(third);
    NrFrameParams near1{}, near0{}, own1{};
    ASSERT_EQ(nmodel_frame_params(r.m, 7, &f.info, &near1, nullptr, nullptr), 0);
    ASSERT_EQ(nmodel_frame_params(r.m, 7, &c.src.frames[1].info, &own1, nullptr, nullptr), 0);
    ASSERT_EQ(nmodel_frame_params(r.m, 0, &f.info, &near0, nullptr, nullptr), 0);
    EXPECT_FLOAT_EQ(near1.slope_g, own1.slope_g);
    EXPECT_GT(near1.slope_g, 2 * near0.slope_g);
}

// Photosites planted in k of 16 frames with an excess of 0.1 on flat
// areas: the hot list is exactly those with k >= 8, the histogram counts
// them at k; with 4 samples the threshold is 3; hot fraction -1 gives no
// lists.
TEST(nmodel_hot, PlantedPhotosites)
{
    struct Planted {
        int x, y, frames;
    };
    std::vector<Planted> planted;
    for (int i = 0; i < 16; i++)
        planted.push_back(Planted{40 + 36 * i + (i & 1), 40 + 24 * (i % 8), i + 1});
    auto clip_of = [&](int n, Clip &c) {
        for (int f = 0; f < n; f++) {
            Gen g;
            g.width = 640;
            g.height = 256;
            // Flat and clean, so that noise never looks like a colour
            // edge beside a planted photosite.
            g.lo = g.hi = 0.05;
            g.noise_scale = 0.1;
            g.seed = 200 + f;
            for (const Planted &p : planted)
                if (f < p.frames * n / 16)
                    g.hot.push_back({p.x, p.y});
            c.add(g);
        }
    };
    Clip c;
    clip_of(16, c);
    Result r;
    estimate(c, nullptr, &r);
    ASSERT_NE(r.m, nullptr) << r.err;
    const NmodelModule &md = r.m->modules[0];
    std::vector<u32> want;
    for (const Planted &p : planted)
        if (p.frames >= 8)
            want.push_back((u32)p.x | (u32)p.y << 16);
    std::vector<u32> got(md.hot_pos, md.hot_pos + md.hot_count);
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want);
    for (const Planted &p : planted)
        EXPECT_GE(md.histogram[p.frames], 1) << "planted in " << p.frames;

    EXPECT_EQ(md.histogram[0], 0);
    for (int i = 0; i < md.hot_count; i++)
        EXPECT_NEAR(md.hot_excess[i], 0.1, 0.02);
    NrFrameParams p{};
    const u32 *hot = nullptr;
    int n_hot = 0;
    ASSERT_EQ(nmodel_frame_params(r.m, 0, &c.src.frames[0].info, &p, &hot, &n_hot), 0);
    EXPECT_EQ(n_hot, md.hot_count);
    EXPECT_EQ(hot, md.hot_pos);

    // Four samples: a photosite flagged in 3 is hot.
    Clip four;
    clip_of(16, four);
    NmodelOptions o{};
    o.frames = 4;
    Result r4;
    estimate(four, &o, &r4);
    ASSERT_NE(r4.m, nullptr) << r4.err;
    for (int i = 0; i < r4.m->modules[0].hot_count; i++) {
        const u32 pos = r4.m->modules[0].hot_pos[i];
        int sampled = 0;
        for (int s = 0; s < r4.m->n_samples; s++)
            for (const Planted &pl : planted)
                sampled += ((u32)pl.x | (u32)pl.y << 16) == pos && r4.m->sample_frame[s] < pl.frames;
        EXPECT_GE(sampled, 3);
    }
    EXPECT_GT(r4.m->modules[0].hot_count, 0);

    // Hot detection off.
    o.frames = 0;
    o.hot_fraction = -1;
    Result off;
    estimate(c, &o, &off);
    ASSERT_NE(off.m, nullptr) << off.err;
    EXPECT_EQ(off.m->modules[0].hot_count, 0);
    for (int k = 0; k < NMODEL_HISTOGRAM; k++)
        EXPECT_EQ(off.m->modules[0].histogram[k], 0);
}

// Frames the estimate cannot use are skipped (counted as failed); a clip of
// nothing but such frames ends with "noise model: no usable frames".
TEST(nmodel_bad, SkippedFrames)
{
    struct Case {
        const char *name;
        void (*spoil)(GenFrame *f);
    };
    const Case cases[] = {
        {"active area below 36", [](GenFrame *f) { f->info.active_area[3] = 35; }},
        {"white at black", [](GenFrame *f) { f->info.white_level = f->info.black_level[0]; }},
        {"NaN black", [](GenFrame *f) { f->info.black_level[2] = NAN; }},
        {"black 1e30", [](GenFrame *f) { f->info.black_level[1] = 1e30f; }},
        {"not Bayer", [](GenFrame *f) { f->info.cfa_pattern[1] = 0; }},
        {"no samples", [](GenFrame *f) { f->samples.clear(); }},
        {"all samples equal", [](GenFrame *f) { std::fill(f->samples.begin(), f->samples.end(), 1000); }},
        {"one-entry table",
         [](GenFrame *f) {
             static u16 one = 2000;
             f->info.linearization = &one;
             f->info.n_linearization = 1;
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Clip c;
        Gen g;
        g.width = 256;
        g.height = 192;
        for (int i = 0; i < 3; i++) {
            g.seed = 300 + i;
            c.add(g);
            k.spoil(&c.src.frames.back());
        }
        Result r;
        estimate(c, nullptr, &r);
        EXPECT_EQ(r.m, nullptr);
        EXPECT_STREQ(r.err, "noise model: no usable frames");
    }
    // Frame counts of 0 and below.
    for (int count : {0, -5}) {
        Clip c;
        c.src.count_override = count;
        Result r;
        estimate(c, nullptr, &r);
        EXPECT_EQ(r.m, nullptr);
        EXPECT_STREQ(r.err, "noise model: no usable frames");
        EXPECT_TRUE(c.src.read.empty());
    }
}

// The size changing between frames and a fifth colour profile: those
// samples fail, the others make the model.
TEST(nmodel_bad, SizeChangeAndFifthModule)
{
    Clip c;
    Gen g;
    g.width = 256;
    g.height = 192;
    c.add_n(g, 6, 400, [](Gen &k, int i) { k.profile = i < 5 ? i : 0; });
    Gen other = g;
    other.width = 320;
    c.add(other);
    Result r;
    estimate(c, nullptr, &r);
    ASSERT_NE(r.m, nullptr) << r.err;
    EXPECT_EQ(r.st.modules, 4);
    EXPECT_EQ(r.st.samples_failed, 2);  // the fifth profile and the other size
    EXPECT_EQ(r.st.samples_used, 5);
    for (int i = 0; i < r.st.modules; i++)
        for (float v : r.st.module[i].noise)
            EXPECT_TRUE(std::isfinite(v));
    // The hot list of a module names positions of its size only.
    NrFrameParams p{};
    const u32 *hot = nullptr;
    int n_hot = -1;
    ASSERT_EQ(nmodel_frame_params(r.m, 6, &c.src.frames[6].info, &p, &hot, &n_hot), 0);
    EXPECT_EQ(n_hot, 0);
}

// The scan's row test only skips photosites that cannot pass the pre-test:
// the counters equal those of the pre-test and the full test run on every
// photosite, with the vector row test and the portable one, on noise with
// planted photosites, on a hard-edged random frame, and with thresholds
// that reach the top of the sample range.
TEST(nmodel_hot, ScanEqualsEveryPhotositeTested)
{
    struct Case {
        const char *name;
        Gen g;
        NmodelFit fit;
        bool random;
    };
    Gen noisy;
    noisy.width = 200;
    noisy.height = 96;
    noisy.noise_scale = 4;
    for (int i = 0; i < 40; i++)
        noisy.hot.push_back({5 + i * 4, 4 + (i * 7) % 88});
    Gen bright = noisy;
    bright.lo = 0.5;
    const std::vector<Case> cases = {
        {"noise", noisy, {{3e-4f, 2e-4f, 1.6e-4f}, {4e-6f, 4e-6f, 4e-6f}}, false},
        {"bright", bright, {{3e-4f, 2e-4f, 1.6e-4f}, {4e-6f, 4e-6f, 4e-6f}}, false},
        {"random, small noise", noisy, {{1e-7f, 1e-7f, 1e-7f}, {0, 0, 0}}, true},
        {"random, huge noise", noisy, {{50, 80, 20}, {3, 3, 3}}, true},
    };
    for (const Case &k : cases) {
        GenFrame gf = make_frame(k.g);
        if (k.random) {
            std::mt19937 rng(5);
            for (u16 &s : gf.samples)
                s = (u16)(rng() & 1 ? rng() % 65536 : rng() % 4096);
        }
        NmodelFrame f;
        ASSERT_EQ(nmodel_frame_init(&f, &gf.info, gf.samples.data()), 0) << k.name;
        const size_t n = (size_t)f.width * f.height;
        std::vector<u8> want_flags(n, 0);
        std::vector<float> want_excess(n, 0);
        for (int y = 3; y <= f.height - 4; y++)
            for (int x = 3; x <= f.width - 4; x++) {
                const u16 *row = f.samples + (size_t)(f.top + y) * f.stride + f.left;
                const u16 sp = row[x], sn = row[x + 2];
                if (sn >= sp)
                    continue;
                const int p = (y & 1) * 2 + (x & 1), c = f.colour[p];
                const float d = (float)sp - (float)sn;
                const float var = ((float)sn - f.black[p]) * (36.0f * k.fit.slope[c] * f.range[p]) +
                                  36.0f * k.fit.intercept[c] * f.range[p] * f.range[p];
                float e;
                if (!(d * d > var) || !nmodel_hot_test(&f, &k.fit, x, y, &e))
                    continue;
                want_flags[(size_t)y * f.width + x]++;
                want_excess[(size_t)y * f.width + x] += e;
            }
        size_t hits = 0;
        for (u8 v : want_flags)
            hits += v;
        for (uint32_t mask : {~0u, 0u}) {
            const uint32_t prev = vx_cpu_set_mask(mask);
            std::vector<u8> flags(n, 0);
            std::vector<float> excess(n, 0);
            nmodel_hot_scan(&f, &k.fit, flags.data(), excess.data());
            vx_cpu_set_mask(prev);
            EXPECT_EQ(flags, want_flags) << k.name << (mask ? "" : ", portable");
            EXPECT_EQ(excess, want_excess) << k.name << (mask ? "" : ", portable");
        }
        if (!k.random) {
            EXPECT_GE(hits, 10u) << k.name;  // planted photosites are found
        }
        nmodel_frame_free(&f);
    }
}
