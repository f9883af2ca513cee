// The noise model's block statistics, fits and curves pinned to recorded
// values: every kernel set gives the same bits on frames of known noise, a
// clip floored at black, bright clipped frames, an active area at odd
// offsets, a linearisation table and hard random samples, at block steps 1
// and 3, and the curves of whole estimates over ISO and over frame index.
// A failure prints the value got, so a deliberate change of the arithmetic
// records new values here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/develop/nmodel.h"
#include "core/develop/nmodel_internal.h"
#include "platform/vx_cpu.h"
#include "tests/support/noise_clip.h"

namespace {

using vxtest::Clip;
using vxtest::Gen;
using vxtest::GenFrame;
using vxtest::make_frame;

// FNV-1a over the bytes of everything pinned.
struct Digest {
    u64 h = 1469598103934665603ull;
    void add(const void *p, size_t n)
    {
        const u8 *b = (const u8 *)p;
        for (size_t i = 0; i < n; i++)
            h = (h ^ b[i]) * 1099511628211ull;
    }
    template <class T> void add(const T &v) { add(&v, sizeof v); }
};

std::string hex(u64 v)
{
    char s[24];
    snprintf(s, sizeof s, "0x%016llx", (unsigned long long)v);
    return s;
}

// Block statistics of the frame at steps 1 and 3 and the fit of each.
u64 frame_digest(const GenFrame &g)
{
    Digest d;
    NmodelFrame f;
    const int rc = nmodel_frame_init(&f, &g.info, g.samples.data());
    d.add(rc);
    if (rc == 0)
        for (int step : {1, 3}) {
            NmodelBlocks *b = nmodel_blocks_create();
            if (!b || nmodel_block_stats(&f, step, b) != 0) {
                ADD_FAILURE() << "block statistics failed";
                nmodel_blocks_free(b);
                break;
            }
            for (int c = 0; c < 3; c++) {
                d.add(b->n[c]);
                d.add(b->list[c], b->n[c] * sizeof(NmodelBlock));
            }
            d.add(b->below_black);
            NmodelFit fit{};
            int kind = 0;
            d.add(nmodel_fit(b, b->below_black == 0, 0, &fit, &kind));
            d.add(fit);
            d.add(kind);
            nmodel_blocks_free(b);
        }
    nmodel_frame_free(&f);
    return d.h;
}

// Every module's curve, ratios, kinds and the stats of an estimate.
u64 model_digest(Clip &c)
{
    Digest d;
    NmodelStats st{};
    char err[256] = "";
    NoiseModel *m = nmodel_estimate(c.fs(), nullptr, &st, err, sizeof err);
    EXPECT_NE(m, nullptr) << err;
    if (!m)
        return 0;
    d.add(m->n_modules);
    for (int i = 0; i < m->n_modules; i++) {
        const NmodelModule &md = m->modules[i];
        d.add(md.n_points);
        d.add(md.points, (size_t)md.n_points * sizeof(NmodelPoint));
        d.add(md.rg_ratio);
        d.add(md.bg_ratio);
        d.add(md.intercept_ratio);
        d.add(md.fit_kind);
        d.add(md.black_kind);
        d.add(md.iso_axis);
        d.add(md.iso_rejected);
        d.add(st.module[i].noise);
    }
    nmodel_free(m);
    return d.h;
}

// Both digests under every processor level this machine has and the
// portable one.
template <class F> void expect_pinned(const char *name, u64 want, F digest)
{
    for (uint32_t mask : {~0u, 0u}) {
        const uint32_t prev = vx_cpu_set_mask(mask);
        const u64 got = digest();
        vx_cpu_set_mask(prev);
        EXPECT_EQ(hex(got), hex(want)) << name << (mask ? "" : ", portable kernels");
    }
}

}  // namespace

TEST(nmodel_pinned, BlockStatisticsAndFits)
{
    // A linearisation table shorter than the sample range (the samples above
    // it take its last entry).
    static std::vector<u16> lin;
    lin.resize(3000);
    for (size_t v = 0; v < lin.size(); v++)
        lin[v] = (u16)(v + v * v / 6000);
    struct Case {
        const char *name;
        Gen g;
        void (*change)(GenFrame *f);
        u64 want;
    };
    const Case cases[] = {
        {"ramp", Gen{}, nullptr, 0x567f2806e1b19d87ull},
        {"floored at black", Gen{.clip_at_black = true, .lo = 0.0005, .seed = 2}, nullptr, 0xff1d1c94203b89a7ull},
        {"bright, above white", Gen{.lo = 0.5, .hi = 1.2, .seed = 3}, nullptr, 0x5b3541111b585366ull},
        {"active area at odd offsets", Gen{.width = 333, .height = 251, .seed = 4},
         [](GenFrame *f) {
             f->info.active_area[0] = 1;
             f->info.active_area[1] = 3;
             f->info.active_area[2] = 250;
             f->info.active_area[3] = 330;
         },
         0x1a97950e149ef2b0ull},
        {"linearisation table", Gen{.width = 400, .height = 300, .seed = 5},
         [](GenFrame *f) {
             f->info.linearization = lin.data();
             f->info.n_linearization = (u32)lin.size();
             f->info.white_level = 3900;
         },
         0x2b6989fdb5043697ull},
        {"hard random samples", Gen{.width = 256, .height = 192},
         [](GenFrame *f) {
             std::mt19937 rng(9);
             for (u16 &s : f->samples)
                 s = (u16)(rng() & 1 ? rng() % 65536 : rng() % 4096);
         },
         0x7b9c5c9147a5a9f6ull},
    };
    for (const Case &k : cases) {
        GenFrame f = make_frame(k.g);
        if (k.change)
            k.change(&f);
        expect_pinned(k.name, k.want, [&] { return frame_digest(f); });
    }
}

TEST(nmodel_pinned, Curves)
{
    Clip iso;
    iso.add_iso_ladder();
    expect_pinned("ISO table", 0x967e7fbf471b57f7ull, [&] { return model_digest(iso); });
    Clip frames;
    Gen g;
    g.width = 256;
    g.height = 192;
    frames.add_n(g, 8, 70, [](Gen &k, int i) { k.noise_scale = 1.0 + 0.5 * i; });
    expect_pinned("frame table", 0x4a57335a7f9fe681ull, [&] { return model_digest(frames); });
    Clip floored;
    Gen fl = g;
    fl.clip_at_black = true;
    fl.lo = 0.0005;
    floored.add_n(fl, 4, 80);
    expect_pinned("floored at black", 0xd268471c502dd3aaull, [&] { return model_digest(floored); });
}

// Without a linearisation table the block statistics normalise by
// arithmetic instead of the frame's table: every entry of the table, for
// every phase, equals the arithmetic of every kernel set, at usual and at
// extreme levels (fractional blacks, a range so small that samples reach
// infinity, the largest levels).
TEST(nmodel_pinned, ArithmeticNormalisationEqualsTheTable)
{
    struct Case {
        float black[4], white;
    };
    const Case cases[] = {
        {{256, 256, 256, 256}, 4095},  {{0, 0, 0, 0}, 65535},        {{64, 64.5f, 63, 65.25f}, 1023},
        {{0, 0, 0, 0}, 1e-38f},        {{4000, 0, 1, 2}, 4000.5f},   {{1e30f, 0, -1e30f, 3e38f}, 3.4e38f},
    };
    std::vector<u16> pairs(2 * 65536);
    for (u32 v = 0; v < 65536; v++)
        pairs[2 * v] = pairs[2 * v + 1] = (u16)v;
    for (const Case &k : cases) {
        Gen g;
        g.width = g.height = 36;
        GenFrame gf = make_frame(g);
        memcpy(gf.info.black_level, k.black, sizeof k.black);
        gf.info.white_level = k.white;
        NmodelFrame f;
        ASSERT_EQ(nmodel_frame_init(&f, &gf.info, gf.samples.data()), 0) << k.white;
        for (uint32_t mask : {~0u, 0u}) {
            const uint32_t prev = vx_cpu_set_mask(mask);
            const NmodelDsp &dsp = nmodel_dsp();
            vx_cpu_set_mask(prev);
            for (int py = 0; py < 2; py++) {
                const float level[4] = {f.black[2 * py], f.range[2 * py], f.black[2 * py + 1], f.range[2 * py + 1]};
                std::vector<float> a(65536), b(65536);
                dsp.norm_pairs(pairs.data(), 65536, level, a.data(), b.data());
                EXPECT_EQ(memcmp(a.data(), f.norm + (size_t)(2 * py) * 65536, 65536 * sizeof(float)), 0)
                    << dsp.name << " phase " << 2 * py << " white " << k.white;
                EXPECT_EQ(memcmp(b.data(), f.norm + (size_t)(2 * py + 1) * 65536, 65536 * sizeof(float)), 0)
                    << dsp.name << " phase " << 2 * py + 1 << " white " << k.white;
            }
        }
        nmodel_frame_free(&f);
    }
}

// The 25 % quantile gives the bits of the value a full sort puts at its
// ranks, whatever the values: repeats, both zeros, infinities, denormals,
// and NaNs (which keep the sort's own order).
TEST(nmodel_pinned, QuantileAsTheFullSort)
{
    struct Case {
        const char *name;
        float (*value)(std::mt19937 &rng);
    };
    const Case cases[] = {
        {"spread", [](std::mt19937 &rng) { return (float)(rng() % 100000) * 1e-7f; }},
        {"few repeated values", [](std::mt19937 &rng) { return (float)(rng() % 4) * 0.25f; }},
        {"both zeros and denormals",
         [](std::mt19937 &rng) {
             const float v[4] = {0.0f, -0.0f, 1e-45f, 3e-39f};
             return v[rng() % 4];
         }},
        {"infinities",
         [](std::mt19937 &rng) {
             const float v[4] = {INFINITY, -INFINITY, 1.0f, (float)(rng() % 7)};
             return v[rng() % 4];
         }},
        {"NaNs among values",
         [](std::mt19937 &rng) { return rng() % 5 == 0 ? NAN : rng() % 7 == 0 ? INFINITY : (float)(rng() % 50); }},
        {"NaNs only", [](std::mt19937 &) { return NAN; }},
    };
    std::mt19937 rng(17);
    for (const Case &k : cases)
        for (u32 n : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 16u, 17u, 31u, 257u, 2604u}) {
            std::vector<float> v(n);
            for (float &x : v)
                x = k.value(rng);
            std::vector<float> sorted = v;
            std::sort(sorted.begin(), sorted.end());
            const double pos = (n - 1) * 0.25;
            const u32 i = (u32)pos;
            const double want =
                i + 1 < n ? sorted[i] + (pos - i) * ((double)sorted[i + 1] - sorted[i]) : (double)sorted[i];
            const double got = nmodel_quantile25(v.data(), n);
            // A NaN result is compared as such: which operand's NaN an
            // addition passes on is the compiler's choice.
            if (std::isnan(want))
                EXPECT_TRUE(std::isnan(got)) << k.name << ", " << n << " values: " << got;
            else
                EXPECT_EQ(memcmp(&got, &want, sizeof got), 0)
                    << k.name << ", " << n << " values: " << got << " against " << want;
        }
    EXPECT_EQ(nmodel_quantile25(nullptr, 0), 0.0);
}
