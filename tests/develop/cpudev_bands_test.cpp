// The processor development spread over a worker pool gives the bits of the
// calling thread alone: every stage (linearisation with and without gain
// maps, the four demosaics and AHD's directions, the colour matrix, the
// resampling pass in each of its forms) on frames whose sides are no
// multiple of a band or an AHD tile, with pools of one and several threads;
// and the development in bands gives the frame of the whole-frame stages.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/develop/cpudev.h"
#include "core/develop/cpudev_output.h"
#include "core/develop/curves.h"
#include "core/develop/dng_color.h"
#include "core/develop/warp_model.h"
#include "tests/develop/dev_test_util.h"
#include "tools/dngbuild/bayer_scene.h"

namespace {

using devtest::k_phases;
using devtest::Parsed;

struct Pool {
    WorkerPool *p;
    explicit Pool(int threads) : p(pool_create(threads)) {}
    ~Pool() { pool_destroy(p); }
};

// The pools compared with no pool: one thread beside the caller, and more
// threads than bands of the smaller frames.
const int THREADS[] = {1, 5};

// A 14-bit scene under D65 light: its samples, its colour parameters at
// temperature `temp`, AHD's parameters on `lab` and the linearised samples.
struct Scene {
    Parsed f;
    std::vector<uint16_t> raw, lin;
    DevParams p;
    AhdParams ahd;
    int rc;
    Scene(int scene, int w, int h, BayerRaw r, float temp, int32_t *lab) : f(bayer_dng(scene, w, h, d65(r))), rc(f.rc)
    {
        if (rc)
            return;
        raw = f.samples();
        dng_color_compute(&f.info, temp, 1, nullptr, &p);
        cpudev_lab_matrix(&p, &ahd);
        ahd.lab = lab;
        lin.resize((size_t)w * h);
        rc = cpudev_linearize(&f.info, raw.data(), &p, lin.data());
    }
    static BayerRaw d65(BayerRaw r)
    {
        r.bits = 14;
        r.color_matrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
        bayer_d65_neutral(r.color_matrix, r.neutral);
        return r;
    }
};

}  // namespace

TEST(cpu_bands, LinearizeAndDemosaic)
{
    int32_t *lab = cpudev_lab_table();
    ASSERT_NE(nullptr, lab);
    struct Size {
        int w, h;
    } sizes[] = {{9, 9}, {133, 77}, {200, 131}};
    for (int phase = 0; phase < 4; phase++)
        for (const Size &sz : sizes)
            for (int gains : {(int)BAYER_GAIN_NONE, (int)BAYER_GAIN_CFA4}) {
                SCOPED_TRACE("phase " + std::to_string(phase) + " size " + std::to_string(sz.w) + "x" +
                             std::to_string(sz.h) + (gains ? " gain maps" : ""));
                BayerRaw r;
                memcpy(r.cfa, k_phases[phase], 4);
                r.gain_maps = gains;
                const Scene sc(BAYER_EDGES, sz.w, sz.h, r, 0, lab);
                ASSERT_EQ(0, sc.rc);
                const Parsed &f = sc.f;
                const std::vector<uint16_t> &raw = sc.raw, &lin = sc.lin;
                const DevParams &p = sc.p;
                const AhdParams &ahd = sc.ahd;
                const size_t n = (size_t)sz.w * sz.h;
                std::vector<std::vector<uint16_t>> rgb(4, std::vector<uint16_t>(n * 3));
                for (int mode = 0; mode < 4; mode++)
                    ASSERT_EQ(0, cpudev_demosaic(f.info.cfa_pattern, mode, lin.data(), sz.w, sz.h, &ahd,
                                                 rgb[mode].data()));
                std::vector<uint8_t> dir(n);
                ASSERT_EQ(0, cpudev_ahd(f.info.cfa_pattern, lin.data(), sz.w, sz.h, &ahd, nullptr, dir.data()));
                for (int threads : THREADS) {
                    SCOPED_TRACE(std::to_string(threads) + " threads");
                    Pool pool(threads);
                    std::vector<uint16_t> lin_p(n, 7);
                    ASSERT_EQ(0, cpudev_linearize(&f.info, raw.data(), &p, lin_p.data(), pool.p));
                    EXPECT_EQ(lin, lin_p);
                    for (int mode = 0; mode < 4; mode++) {
                        std::vector<uint16_t> out(n * 3, 7);
                        ASSERT_EQ(0, cpudev_demosaic(f.info.cfa_pattern, mode, lin.data(), sz.w, sz.h, &ahd,
                                                     out.data(), pool.p));
                        EXPECT_EQ(rgb[mode], out) << "mode " << mode;
                    }
                    std::vector<uint8_t> dir_p(n, 9);
                    ASSERT_EQ(0, cpudev_ahd(f.info.cfa_pattern, lin.data(), sz.w, sz.h, &ahd, nullptr, dir_p.data(),
                                            pool.p));
                    EXPECT_EQ(dir, dir_p);
                }
            }
    free(lab);
}

// The colour matrix in runs: lengths around the run size and a frame of
// several runs with a tail, both kinds.
// The Lab table made on a pool is the table made on the calling thread.
TEST(cpu_bands, LabTable)
{
    int32_t *want = cpudev_lab_table();
    ASSERT_NE(nullptr, want);
    for (int threads : THREADS) {
        Pool pool(threads);
        int32_t *got = cpudev_lab_table(pool.p);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(0, memcmp(want, got, 3 * (size_t)CPUDEV_LAB_ENTRIES * sizeof(int32_t))) << threads;
        free(got);
    }
    free(want);
}

TEST(cpu_bands, ColourMatrix)
{
    std::mt19937 rng(5);
    std::vector<uint16_t> rgb(3 * 200003);
    for (uint16_t &v : rgb)
        v = (uint16_t)rng();
    DevParams p;
    memset(&p, 0, sizeof p);
    const float m[9] = {1.7f, -0.5f, -0.2f, -0.3f, 1.6f, -0.3f, 0.1f, -0.6f, 1.5f};
    memcpy(p.matrix, m, sizeof m);
    p.exposure_gain = 1.3f;
    Pool pool(5);
    for (size_t pixels : {(size_t)1, (size_t)32767, (size_t)32768, (size_t)32769, (size_t)65543, (size_t)200003})
        for (int kind = 0; kind < 2; kind++) {
            SCOPED_TRACE(std::to_string(pixels) + (kind ? " signed" : ""));
            std::vector<float> a(3 * pixels, -7), b(3 * pixels, -9);
            (kind ? cpudev_color_matrix_signed : cpudev_color_matrix)(&p, rgb.data(), pixels, a.data());
            cpudev_color_matrix_pool(&p, rgb.data(), pixels, b.data(), kind, pool.p);
            ASSERT_EQ(0, memcmp(a.data(), b.data(), a.size() * sizeof(float)));
        }
}

// Every form of the resampling pass: the copy, both filters scaled down and
// up, a centre crop, and both filters through the warp, with each output
// transfer.
TEST(cpu_bands, ResamplingPass)
{
    const int w = 157, h = 101;
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> u(-0.2f, 1.5f);
    std::vector<float> in((size_t)w * h * 3);
    for (float &v : in)
        v = u(rng);
    const double coef[6] = {1.0, -0.06, 0.02, -0.01, 0.004, -0.003};
    const WarpParams wp = devtest::warp_params(coef, 0.52, 0.47);
    struct Case {
        const char *name;
        int ow, oh, filter, curve, warp, centre;
    } cases[] = {
        {"copy", w, h, CPUDEV_FILTER_CATROM, CPUDEV_OUT_SDR, 0, 0},
        {"catrom down", 61, 39, CPUDEV_FILTER_CATROM, CPUDEV_OUT_PQ, 0, 0},
        {"box down", 61, 39, CPUDEV_FILTER_BOX, CPUDEV_OUT_HLG, 0, 0},
        {"catrom up", 301, 203, CPUDEV_FILTER_CATROM, CPUDEV_CURVE_LINEAR, 0, 0},
        {"centre crop", 80, 50, CPUDEV_FILTER_CATROM, CPUDEV_CURVE_CLIPPED, 0, 1},
        {"catrom warp", 120, 77, CPUDEV_FILTER_CATROM, CPUDEV_OUT_SDR, 1, 0},
        {"box warp", 120, 77, CPUDEV_FILTER_BOX, CPUDEV_CURVE_CLIPPED, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DevParams p;
        memset(&p, 0, sizeof p);
        p.source_size[0] = w;
        p.source_size[1] = h;
        if (c.centre) {
            p.crop_full_width = 100;
            p.crop_full_height = 64;
            p.crop_offset_x = 10;
            p.crop_offset_y = 7;
        }
        warp_model_init(&wp, w, h, &p.warp);
        p.warp_on = c.warp;
        const size_t n = (size_t)c.ow * c.oh * 3;
        std::vector<float> a(n, -7);
        ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, c.ow, c.oh, c.curve, 1, 2, nullptr, c.filter,
                                          a.data()));
        for (int threads : THREADS) {
            Pool pool(threads);
            std::vector<float> b(n, -9);
            ASSERT_EQ(0, cpudev_develop_frame(in.data(), w, h, &p, c.ow, c.oh, c.curve, 1, 2, nullptr, c.filter,
                                              b.data(), pool.p));
            ASSERT_EQ(0, memcmp(a.data(), b.data(), n * sizeof(float))) << threads << " threads";
        }
    }
}

namespace {

// Rows received by the sink, placed in a whole frame; each row counted once.
struct Gathered {
    int w;
    std::vector<uint16_t> frame;
    std::vector<std::atomic<int>> seen;
    int fail_at = -1;  // the sink refuses the band holding this row
};

int gather(void *user, int y0, int y1, uint16_t *rgb)
{
    Gathered *g = (Gathered *)user;
    if (g->fail_at >= y0 && g->fail_at < y1)
        return 5;
    memcpy(&g->frame[(size_t)y0 * g->w * 3], rgb, (size_t)(y1 - y0) * g->w * 3 * sizeof(uint16_t));
    for (int y = y0; y < y1; y++)
        g->seen[y]++;
    return 0;
}

}  // namespace

// The development in bands gives the frame of the whole-frame stages (the
// demosaic, then the colour matrix and the 16-bit quantisation), every row
// once, on the calling thread and on pools, in either byte order; a refusing
// sink stops it with its result.
TEST(cpu_bands, DevelopRowsMatchesWholeFrame)
{
    int32_t *lab = cpudev_lab_table();
    ASSERT_NE(nullptr, lab);
    const int w = 201, h = 133;
    const Scene sc(BAYER_ZONE, w, h, BayerRaw(), 0.5f, lab);
    ASSERT_EQ(0, sc.rc);
    const Parsed &f = sc.f;
    const std::vector<uint16_t> &lin = sc.lin;
    const DevParams &p = sc.p;
    const AhdParams &ahd = sc.ahd;
    const size_t n = (size_t)w * h;
    for (int mode = 0; mode < 4; mode++) {
        std::vector<uint16_t> cam(n * 3), rgb(n * 3);
        ASSERT_EQ(0, cpudev_demosaic(f.info.cfa_pattern, mode, lin.data(), w, h, &ahd, cam.data()));
        std::vector<float> fl(n * 3);
        cpudev_color_matrix(&p, cam.data(), n, fl.data());
        curve_quantise_rows(fl.data(), 3, w, h, rgb.data());
        for (int threads : {0, 1, 5}) {
            Pool pool(threads);
            for (int stage = 0; stage < 2; stage++) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " stage " + std::to_string(stage) + ", " +
                             std::to_string(threads) + " threads");
                Gathered g{w, std::vector<uint16_t>(n * 3, 7), std::vector<std::atomic<int>>(h)};
                ASSERT_EQ(0, cpudev_develop_rows(f.info.cfa_pattern, mode, lin.data(), w, h, &ahd,
                                                 stage ? &p : nullptr, gather, &g, pool.p));
                EXPECT_EQ(stage ? rgb : cam, g.frame);
                for (int y = 0; y < h; y++)
                    ASSERT_EQ(1, g.seen[y].load()) << "row " << y;
                // The same codes as a file stores them, most significant
                // byte first.
                Gathered be{w, std::vector<uint16_t>(n * 3, 7), std::vector<std::atomic<int>>(h)};
                ASSERT_EQ(0, cpudev_develop_rows(f.info.cfa_pattern, mode, lin.data(), w, h, &ahd,
                                                 stage ? &p : nullptr, gather, &be, pool.p, CPUDEV_CODES_BE));
                std::vector<uint8_t> want_be(n * 6);
                for (size_t i = 0; i < n * 3; i++) {
                    const uint16_t c = (stage ? rgb : cam)[i];
                    want_be[2 * i] = (uint8_t)(c >> 8);
                    want_be[2 * i + 1] = (uint8_t)c;
                }
                EXPECT_EQ(0, memcmp(want_be.data(), be.frame.data(), n * 6));
                Gathered bad{w, std::vector<uint16_t>(n * 3), std::vector<std::atomic<int>>(h), h / 2};
                EXPECT_EQ(5, cpudev_develop_rows(f.info.cfa_pattern, mode, lin.data(), w, h, &ahd,
                                                 stage ? &p : nullptr, gather, &bad, pool.p));
            }
        }
    }
    // The refusals of the demosaic.
    const uint8_t not_bayer[4] = {0, 0, 1, 2};
    Gathered g{w, std::vector<uint16_t>(n * 3), std::vector<std::atomic<int>>(h)};
    EXPECT_EQ(-1, cpudev_develop_rows(not_bayer, CPUDEV_MHC, lin.data(), w, h, &ahd, nullptr, gather, &g));
    EXPECT_EQ(-1, cpudev_develop_rows(f.info.cfa_pattern, CPUDEV_MHC, lin.data(), w, 8, &ahd, nullptr, gather, &g));
    AhdParams no_lab = ahd;
    no_lab.lab = nullptr;
    EXPECT_EQ(-1, cpudev_develop_rows(f.info.cfa_pattern, CPUDEV_AHD, lin.data(), w, h, &no_lab, nullptr, gather, &g));
    free(lab);
}

namespace {

// Linearised rows handed out as a source does: each call gets copies of
// exactly the rows asked (from the whole frame), and fills the scratch it
// was promised, so that a smaller one shows under AddressSanitizer.
struct RowsFrom {
    const std::vector<uint16_t> *lin;
    int w, h;
    int fail_at = -1;  // the call asked for this row refuses
    std::atomic<int> bad{0};
};

int rows_from(void *user, int y0, int y1, uint16_t *out, void *scratch)
{
    RowsFrom *s = (RowsFrom *)user;
    if (y0 < 0 || y1 > s->h || y0 >= y1)
        s->bad = 1;
    if (s->fail_at >= y0 && s->fail_at < y1)
        return 7;
    memset(scratch, 0x5A, (size_t)(y1 - y0) * 3);
    memcpy(out, s->lin->data() + (size_t)y0 * s->w, (size_t)(y1 - y0) * s->w * sizeof(uint16_t));
    return 0;
}

}  // namespace

// The development from a source of rows gives the bits of the development
// of the whole linearised frame, for every mode it takes, on frames of the
// smallest side, of one band and of many, on the calling thread and on
// pools; a refusing source stops it with its result.
TEST(cpu_bands, DevelopSourceMatchesRows)
{
    int32_t *lab = cpudev_lab_table();
    ASSERT_NE(nullptr, lab);
    const struct {
        int w, h;
    } sizes[] = {{201, 133}, {9, 9}, {70, 37}, {40, 129}};
    for (const auto &sz : sizes) {
        const int w = sz.w, h = sz.h;
        const Scene sc(BAYER_ZONE, w, h, BayerRaw(), 0.5f, lab);
        ASSERT_EQ(0, sc.rc);
        const uint8_t *cfa = sc.f.info.cfa_pattern;
        const size_t n = (size_t)w * h;
        for (int mode : {CPUDEV_MHC, CPUDEV_AHD, CPUDEV_BILINEAR})
            for (int threads : {0, 1, 5})
                for (int stage = 0; stage < 2; stage++) {
                    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " mode " + std::to_string(mode) +
                                 " stage " + std::to_string(stage) + ", " + std::to_string(threads) + " threads");
                    Pool pool(threads);
                    const DevParams *p = stage ? &sc.p : nullptr;
                    Gathered want{w, std::vector<uint16_t>(n * 3, 7), std::vector<std::atomic<int>>(h)};
                    ASSERT_EQ(0, cpudev_develop_rows(cfa, mode, sc.lin.data(), w, h, &sc.ahd, p, gather, &want));
                    RowsFrom rows{&sc.lin, w, h};
                    const CpudevSource src = {rows_from, &rows, 3};
                    Gathered got{w, std::vector<uint16_t>(n * 3, 9), std::vector<std::atomic<int>>(h)};
                    ASSERT_EQ(0, cpudev_develop_source(cfa, mode, &src, w, h, &sc.ahd, p, gather, &got, pool.p));
                    EXPECT_EQ(0, rows.bad.load());
                    EXPECT_EQ(want.frame, got.frame);
                    for (int y = 0; y < h; y++)
                        ASSERT_EQ(1, got.seen[y].load()) << "row " << y;
                    RowsFrom refusing{&sc.lin, w, h, h - 1};
                    const CpudevSource bad_src = {rows_from, &refusing, 3};
                    Gathered bad{w, std::vector<uint16_t>(n * 3), std::vector<std::atomic<int>>(h)};
                    EXPECT_EQ(7, cpudev_develop_source(cfa, mode, &bad_src, w, h, &sc.ahd, p, gather, &bad, pool.p));
                }
        // What it refuses: refinement, no source, and what the rows refuse.
        RowsFrom rows{&sc.lin, w, h};
        const CpudevSource src = {rows_from, &rows, 3};
        Gathered g{w, std::vector<uint16_t>(n * 3), std::vector<std::atomic<int>>(h)};
        EXPECT_EQ(-1, cpudev_develop_source(cfa, CPUDEV_AHD_REFINE, &src, w, h, &sc.ahd, nullptr, gather, &g));
        EXPECT_EQ(-1, cpudev_develop_source(cfa, CPUDEV_MHC, nullptr, w, h, &sc.ahd, nullptr, gather, &g));
        AhdParams no_lab = sc.ahd;
        no_lab.lab = nullptr;
        EXPECT_EQ(-1, cpudev_develop_source(cfa, CPUDEV_AHD, &src, w, h, &no_lab, nullptr, gather, &g));
        EXPECT_EQ(-1, cpudev_develop_source(cfa, CPUDEV_MHC, &src, w, 8, &sc.ahd, nullptr, gather, &g));
    }
    free(lab);
}
