// The noise reduction's host tables on the processor: strength and mix
// weights, refused and floored noise, finite tables for extreme noise, and
// the colour tables (quadrature against simulation, the caches, the missing
// working memory).
#include <gtest/gtest.h>

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/nr_internal.h"

namespace {

NrFrameParams frame_params(float sr, float sg, float sb, float icpt, float strength)
{
    NrFrameParams fp;
    memset(&fp, 0, sizeof fp);
    fp.valid = 1;
    fp.slope_r = sr;
    fp.slope_g = sg;
    fp.slope_b = sb;
    fp.intercept = icpt;
    fp.intercept_r = fp.intercept_b = icpt * 1.3f;
    fp.strength = strength;
    fp.mix = 1;
    return fp;
}

DevParams dev_params(float wr, float wg, float wb, float gain)
{
    DevParams dp;
    memset(&dp, 0, sizeof dp);
    dp.wb_mul[0] = wr;
    dp.wb_mul[1] = wg;
    dp.wb_mul[2] = wb;
    dp.exposure_gain = gain;
    return dp;
}

bool tables_finite(const NrTables &t)
{
    const float *v = (const float *)&t;
    for (size_t i = 0; i < sizeof t / sizeof(float); i++)
        if (!std::isfinite(v[i]))
            return false;
    return true;
}

TEST(nr_tables, MixWeights)
{
    const struct {
        float s;
        int mix;
        float k, w, wc;
    } cases[] = {
        {0.5f, 1, 1.0f, 0.5699f, 0.8333f}, {1.5f, 1, 1.5f, 1, 1}, {0, 1, 1, 0, 0},
        {1.0f, 1, 1.0f, 1, 1},             {0.5f, 0, 0.5f, 1, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "s " << c.s << " mix " << c.mix);
        NrMix m;
        nr_mix_weights(c.s, c.mix, &m);
        EXPECT_FLOAT_EQ(m.k, c.k);
        EXPECT_NEAR(m.mix, c.w, 1e-4);
        EXPECT_NEAR(m.mixc, c.wc, 1e-4);
    }
}

TEST(nr_tables, RefusedAndFlooredNoise)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const struct {
        const char *name;
        float sr, sg, sb, icpt, wr, wg, wb;
        int rc;
    } cases[] = {
        {"slope 0", 1e-4f, 0, 1e-4f, 1e-6f, 2, 1, 1.5f, -1},
        {"slope NaN", 1e-4f, nan, 1e-4f, 1e-6f, 2, 1, 1.5f, -1},
        {"slope inf", inf, 1e-4f, 1e-4f, 1e-6f, 2, 1, 1.5f, -1},
        {"slope negative", 1e-4f, 1e-4f, -1e-4f, 1e-6f, 2, 1, 1.5f, -1},
        {"intercept NaN", 1e-4f, 1e-4f, 1e-4f, nan, 2, 1, 1.5f, -1},
        {"multiplier 0", 1e-4f, 1e-4f, 1e-4f, 1e-6f, 0, 1, 1.5f, -1},
        {"multiplier NaN", 1e-4f, 1e-4f, 1e-4f, 1e-6f, 2, nan, 1.5f, -1},
        {"intercept 0", 1e-4f, 1e-4f, 1e-4f, 0, 2, 1, 1.5f, 0},
        {"intercept negative", 1e-4f, 1e-4f, 1e-4f, -1e-3f, 2, 1, 1.5f, 0},
        {"slope 1e30", 1e30f, 1e30f, 1e30f, 1e-6f, 2, 1, 1.5f, 0},
        {"slopes tiny", 1e-30f, 1e-30f, 1e-30f, 1e-6f, 2, 1, 1.5f, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const NrFrameParams fp = frame_params(c.sr, c.sg, c.sb, c.icpt, 1);
        const DevParams dp = dev_params(c.wr, c.wg, c.wb, 1);
        NrTables t;
        ASSERT_EQ(nr_host_tables(&fp, &dp, dev_srgb_encode, &t), c.rc);
        if (c.rc != 0)
            continue;
        EXPECT_TRUE(tables_finite(t));
        for (int i = 0; i < NR_VIS_ENTRIES; i++) {
            EXPECT_GE(t.tab[i * 4], 0.0f);
            EXPECT_LE(t.tab[i * 4], 1.0f);
        }
        if (c.icpt <= 0) {  // raised to the floor: b = floor x wG^2
            EXPECT_FLOAT_EQ(t.c.vst[1], (float)NR_INTERCEPT_FLOOR);
        }
    }
}

// ---------------------------------------------------------------- colour tables

const uint8_t k_rggb[4] = {0, 1, 1, 2};
const uint8_t k_gbrg[4] = {1, 2, 0, 1};
// Camera RGB to XYZ times 1024 (sRGB primaries).
const int32_t k_lab_matrix[9] = {422, 366, 185, 218, 732, 74, 20, 122, 973};

float at(const float *t, int cl, int level, int ch)
{
    return t[(cl * NR_CN_LEVELS + level) * 3 + ch];
}

NrNoise noise(double a, double b, double kr, double kb)
{
    // Red and blue: kr, kb times the green variance at every signal.
    NrNoise n;
    n.slope[0] = kr * a;
    n.slope[1] = a;
    n.slope[2] = kb * a;
    n.intercept[0] = kr * b;
    n.intercept[1] = b;
    n.intercept[2] = kb * b;
    return n;
}

TEST(nr_colour, TablesFinitePositiveAndNearOneAtTheTop)
{
    // Moderate noise: green variance 3e-4 x + 2e-6.
    const NrNoise n = noise(3e-4, 2e-6, 1.6, 1.3);
    const double terms[3] = {3e-4 * 3e-4 / 2e-6, 1.6, 1.3};
    float mhc[NR_CN_VALUES], ahd[NR_CN_VALUES];
    ASSERT_EQ(nr_colour_table_mhc(terms, k_rggb, mhc), 0);
    int32_t *lab = cpudev_lab_table();
    ASSERT_NE(lab, nullptr);
    ASSERT_EQ(nr_colour_table_ahd(&n, k_lab_matrix, lab, k_rggb, ahd), 0);
    free(lab);
    for (const float *t : {mhc, ahd}) {
        SCOPED_TRACE(t == mhc ? "MHC-like" : "AHD");
        for (int i = 0; i < NR_CN_VALUES; i++) {
            EXPECT_TRUE(std::isfinite(t[i]) && t[i] > 0) << i;
        }
        for (int cl = 0; cl < NR_CN_CLASSES; cl++)
            for (int ch = 0; ch < 3; ch++)
                EXPECT_NEAR(at(t, cl, NR_CN_LEVELS - 1, ch), 1.0f, 0.02f) << cl << " " << ch;
    }
}

// Heavy noise, where the transform bends within the noise: the quadrature
// and the measurement on the MHC-like demosaic (384 x 384 mosaics, for a
// sampling error near 1 %) agree within 3 %.
TEST(nr_colour, QuadratureAgreesWithTheSimulation)
{
    for (const uint8_t *cfa : {k_rggb, k_gbrg}) {
        const double a = 5e-4, b = 0.9e-6;  // g = a^2 / b = 0.28; the top signal 0.46
        const NrNoise n = noise(a, b, 1.8, 1.4);
        const double terms[3] = {a * a / b, 1.8, 1.4};
        float quad[NR_CN_VALUES], sim[NR_CN_VALUES];
        ASSERT_EQ(nr_colour_table_mhc(terms, cfa, quad), 0);
        ASSERT_EQ(nr_colour_table_simulate(&n, cfa, 384, nr_demosaic_mhc_float, nullptr, sim), 0);
        double spread = 0;
        for (int i = 0; i < NR_CN_VALUES; i++) {
            EXPECT_NEAR(sim[i], quad[i], 0.03 * quad[i]) << "class " << i / 75 << " level " << i / 3 % 25
                                                          << " channel " << i % 3;
            spread = std::fmax(spread, std::fabs(quad[i] - 1));
        }
        // The case is one where the ratio departs from 1.
        EXPECT_GT(spread, 0.1);
    }
}

struct CpuContext {
    NrContext *nr = (NrContext *)calloc(1, sizeof(NrContext));
    CpuContext()
    {
        nr->ahd_cache.slots = NR_AHD_SLOTS;
        nr->mhc_cache.slots = NR_MHC_SLOTS;
    }
    ~CpuContext() { nr_free(nr); }  // no GL object was made
};

TEST(nr_colour, CachesComputeOnceAndEvictRoundRobin)
{
    CpuContext c;
    float t[NR_CN_VALUES], again[NR_CN_VALUES];
    const NrNoise n = noise(3e-4, 2e-6, 1.6, 1.3);
    nr_colour_table_mhc_cached(c.nr, &n, k_rggb, t);
    // Noise within the same eighth stop hits.
    const NrNoise near = noise(3.01e-4, 2.005e-6, 1.6, 1.3);
    nr_colour_table_mhc_cached(c.nr, &near, k_rggb, again);
    EXPECT_EQ(nr_colour_tables_computed(c.nr), 1);
    EXPECT_EQ(memcmp(t, again, sizeof t), 0);
    // Another CFA pattern is another key.
    nr_colour_table_mhc_cached(c.nr, &n, k_gbrg, again);
    EXPECT_EQ(nr_colour_tables_computed(c.nr), 2);
    // Fifteen more keys fill the sixteen slots; the next evicts the first.
    for (int k = 1; k <= 15; k++) {
        const NrNoise other = noise(3e-4 * std::exp2(k), 2e-6, 1.6, 1.3);
        nr_colour_table_mhc_cached(c.nr, &other, k_rggb, again);
    }
    EXPECT_EQ(nr_colour_tables_computed(c.nr), 17);
    EXPECT_EQ(nr_colour_cache_entries(c.nr, 0), 16);
    nr_colour_table_mhc_cached(c.nr, &n, k_rggb, again);  // evicted by the 17th
    EXPECT_EQ(nr_colour_tables_computed(c.nr), 18);
    EXPECT_EQ(memcmp(t, again, sizeof t), 0);
    nr_colour_table_mhc_cached(c.nr, &n, k_gbrg, again);  // evicted in its turn
    EXPECT_EQ(nr_colour_tables_computed(c.nr), 19);
    const NrNoise last = noise(3e-4 * std::exp2(15), 2e-6, 1.6, 1.3);
    nr_colour_table_mhc_cached(c.nr, &last, k_rggb, again);  // still held
    EXPECT_EQ(nr_colour_tables_computed(c.nr), 19);

    // AHD: the matrix within a multiple of 8 and noise within half a stop hit.
    const NrNoise n2 = noise(3e-4, 2.2e-6, 1.6, 1.3);
    nr_colour_table_ahd_cached(c.nr, &n2, k_lab_matrix, k_rggb, t);
    int32_t m2[9];
    memcpy(m2, k_lab_matrix, sizeof m2);
    m2[4] += 2;
    const NrNoise near2 = noise(3.05e-4, 2.23e-6, 1.6, 1.3);
    nr_colour_table_ahd_cached(c.nr, &near2, m2, k_rggb, again);
    EXPECT_EQ(nr_colour_tables_computed(c.nr), 20);
    EXPECT_EQ(nr_colour_cache_entries(c.nr, 1), 1);
    EXPECT_EQ(memcmp(t, again, sizeof t), 0);
    EXPECT_GT(nr_colour_table_ms(c.nr), 0.0);
}

TEST(nr_colour, MissingWorkingMemoryGivesOnes)
{
    const double terms[3] = {0.045, 1.6, 1.3};
    const NrNoise n = noise(3e-4, 2e-6, 1.6, 1.3);
    float t[NR_CN_VALUES];
    nr_colour_fail_next = 1;
    EXPECT_EQ(nr_colour_table_mhc(terms, k_rggb, t), -1);
    for (float v : t)
        ASSERT_EQ(v, 1.0f);
    nr_colour_fail_next = 1;
    EXPECT_EQ(nr_colour_table_simulate(&n, k_rggb, 0, nr_demosaic_mhc_float, nullptr, t), -1);
    for (float v : t)
        ASSERT_EQ(v, 1.0f);
    EXPECT_EQ(nr_colour_fail_next, 0);
}

// The table of ones that stands in when memory runs short is not kept: the
// next frame with the same key computes the true table, and only that one
// is cached.
TEST(nr_colour, StandInTableIsNotCached)
{
    const NrNoise n = noise(3e-4, 2e-6, 1.6, 1.3);
    for (int ahd = 0; ahd < 2; ahd++) {
        SCOPED_TRACE(ahd ? "ahd" : "mhc");
        CpuContext c;
        auto table = [&](float *out) {
            if (ahd)
                nr_colour_table_ahd_cached(c.nr, &n, k_lab_matrix, k_rggb, out);
            else
                nr_colour_table_mhc_cached(c.nr, &n, k_rggb, out);
        };
        float t[NR_CN_VALUES], again[NR_CN_VALUES];
        nr_colour_fail_next = 1;
        table(t);
        for (float v : t)
            ASSERT_EQ(v, 1.0f);
        EXPECT_EQ(nr_colour_cache_entries(c.nr, ahd), 0);
        table(t);
        EXPECT_EQ(nr_colour_tables_computed(c.nr), 2);
        EXPECT_EQ(nr_colour_cache_entries(c.nr, ahd), 1);
        EXPECT_FALSE(std::all_of(t, t + NR_CN_VALUES, [](float v) { return v == 1.0f; }));
        table(again);
        EXPECT_EQ(nr_colour_tables_computed(c.nr), 2);
        EXPECT_EQ(memcmp(t, again, sizeof t), 0);
    }
}

// Keys from extreme noise still give finite, positive tables.
TEST(nr_colour, ExtremeNoise)
{
    CpuContext c;
    const NrNoise cases[] = {noise(1e30, NR_INTERCEPT_FLOOR, 1, 1), noise(1e-30, 1e3, 1e6, 1e-6),
                             noise(1e-3, NR_INTERCEPT_FLOOR, 1, 1)};
    for (const NrNoise &n : cases) {
        float t[NR_CN_VALUES];
        nr_colour_table_mhc_cached(c.nr, &n, k_rggb, t);
        for (float v : t)
            ASSERT_TRUE(std::isfinite(v) && v > 0);
        nr_colour_table_ahd_cached(c.nr, &n, k_lab_matrix, k_rggb, t);
        for (float v : t)
            ASSERT_TRUE(std::isfinite(v) && v > 0);
    }
}

}  // namespace
