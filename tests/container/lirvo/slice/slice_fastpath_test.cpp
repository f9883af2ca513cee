// The fast slice-decoding path against the generic path and the reference
// decoder: the seeded differential corpus group by group, whole frames
// through the process-wide choice, and the choice itself (the processor's
// features, VXDEC_GENERIC, vxdec_set_generic, a feature mask that hides one
// feature).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/container/lirvo/slice/slice_decoder_internal.h"
#include "platform/vx_cpu.h"
#include "tests/container/lirvo/slice/slice_diff.h"
#include "tests/container/lirvo/slice/slice_frames.h"
#include "tests/support/test_util.h"

namespace {

bool env_generic()
{
    const char *e = getenv("VXDEC_GENERIC");
    return e && e[0] == '1';
}

// Puts the process-wide choice and the feature mask back after a test.
struct ChoiceReset {
    ~ChoiceReset()
    {
        vx_cpu_set_mask(~0u);
        vxdec_set_generic(-1);
    }
};

#if VXDEC_HAVE_FAST
// The fast run this processor takes: eight slices side by side where it can.
VxdecRunFn fast_run() { return vxdec_wide_supported() ? &vxdec_decode_run_fast8 : &vxdec_decode_run_fast; }
#endif

}  // namespace

TEST(SliceFastPath, CorpusAgreesOnAllPaths)
{
    if (!vxtest::diff_fast_available())
        GTEST_SKIP() << "this processor has no fast path";
    VX_REAL_PATH(crop, "dng/derived/ml_crop_512x256_reference_16bit.pgm", 262161);
    const std::vector<vxtest::DiffGroup> corpus = vxtest::diff_corpus(crop, 6);
    ASSERT_GT(corpus.size(), 800u);
    int good = 0, slices = 0;
    for (const vxtest::DiffGroup &g : corpus) {
        int n_good = 0;
        const std::string m = vxtest::diff_paths(g, &n_good);
        ASSERT_EQ(m, "");
        // The writer's slices decode as good, save a Rice tail whose last
        // byte was dropped although it was wholly used.
        if (g.name.find("damaged") == std::string::npos && g.name.find("tail 2") == std::string::npos) {
            ASSERT_EQ(n_good, (int)g.slices.size()) << g.name;
        }
        good += n_good;
        slices += (int)g.slices.size();
    }
    // The damage leaves both verdicts in numbers.
    EXPECT_GT(good, slices / 4);
    EXPECT_LT(good, slices * 3 / 4);
}

// Whole frames through vxdec_decode_frame with either choice, with and
// without a pool, one slice damaged (decoded with the CRC check skipped)
// and a short last slice: the samples, the map and the counts agree.
TEST(SliceFastPath, FramesAgreeOnBothChoices)
{
    ChoiceReset reset;
    WorkerPool *pool = pool_create(3);
    vxtest::Xs rng(77);
    struct Form {
        int coder, layout, parts, boundary;
    } forms[] = {{0, 0, 0, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}, {1, 2, 0, 0}, {1, 3, 0x20, 4}, {0, 3, 0x01, 2}};
    for (const Form &form : forms)
        for (int predictor : {0, 1})
            for (int width : {33, 1000}) {
                SCOPED_TRACE("coder " + std::to_string(form.coder) + " layout " + std::to_string(form.layout) +
                             " predictor " + std::to_string(predictor) + " width " + std::to_string(width));
                const int rows = 4, height = 38;  // nine slices of 4 rows, then one of 2
                std::vector<u16> values((size_t)width * height);
                for (int y = 0; y < height; y++) {
                    const u32 range = 1u << (2 + (y / rows * 3) % 12);
                    for (int x = 0; x < width; x++)
                        values[(size_t)y * width + x] = (u16)rng.below(range);
                }
                LwFrameCoding c;
                c.coder = form.coder;
                c.layout = form.layout;
                c.parts = form.parts;
                c.boundary = form.boundary;
                c.predictor = predictor;
                c.threshold = 30;
                vxtest::MemFrame m;
                ASSERT_TRUE(m.code(c, width, height, rows, values));
                ASSERT_EQ(m.f.slices, 10);
                m.slices[5][m.slices[5].size() / 2] ^= 0x24;
                m.assemble();
                for (WorkerPool *p : {(WorkerPool *)nullptr, pool}) {
                    std::vector<u16> out[2];
                    std::vector<u8> map[2];
                    SliceStats st[2];
                    int bad[2];
                    for (int choice : {0, 1}) {
                        vxdec_set_generic(choice);
                        bad[choice] = m.decode(p, &out[choice], nullptr, &map[choice],
                                               VXDEC_KEEP_CODED | VXDEC_SKIP_CRC, &st[choice]);
                    }
                    EXPECT_EQ(bad[0], bad[1]);
                    EXPECT_LE(bad[0], 1);
                    EXPECT_EQ(map[0], map[1]);
                    EXPECT_EQ(out[0], out[1]);
                    EXPECT_EQ(st[0].bad, st[1].bad);
                    // The undamaged slices give the coded values back.
                    EXPECT_TRUE(std::equal(values.begin(), values.begin() + (size_t)20 * width, out[0].begin()));
                    EXPECT_TRUE(std::equal(values.begin() + (size_t)24 * width, values.end(),
                                           out[0].begin() + (size_t)24 * width));
                }
            }
    pool_destroy(pool);
}

TEST(SliceFastPathDispatch, ChoiceOnThisProcessor)
{
    ChoiceReset reset;
    vxdec_set_generic(-1);
    const int choice = vxdec_path_choice();
    if (env_generic()) {
        EXPECT_EQ(choice, 1) << "VXDEC_GENERIC=1 keeps the generic path";
        EXPECT_EQ(vxdec_path_run(), &vxdec_decode_run_generic);
        return;
    }
    if (!vxtest::diff_fast_available())
        GTEST_SKIP() << "this processor lacks SSE4.1, BMI1 or BMI2";
    EXPECT_EQ(choice, 0);
#if VXDEC_HAVE_FAST
    EXPECT_EQ(vxdec_path_run(), fast_run());
#endif
}

// Without VPOPCNTDQ the fast path decodes four slices side by side.
TEST(SliceFastPathDispatch, EightSlicesNeedTheVectorPopulationCount)
{
    ChoiceReset reset;
    if (!vxtest::diff_wide_available())
        GTEST_SKIP() << "this processor lacks AVX-512 BW or VPOPCNTDQ";
#if VXDEC_HAVE_FAST
    vx_cpu_set_mask(~(u32)VX_CPU_AVX512_VPOPCNTDQ);
    EXPECT_FALSE(vxdec_wide_supported());
    EXPECT_TRUE(vxdec_fast_supported());
    vxdec_set_generic(0);
    EXPECT_EQ(vxdec_path_run(), &vxdec_decode_run_fast);
#endif
}

// Each of the three features hidden by the mask makes the choice generic.
TEST(SliceFastPathDispatch, MissingFeatureGivesGeneric)
{
    ChoiceReset reset;
    for (u32 feature : {(u32)VX_CPU_SSE41, (u32)VX_CPU_BMI1, (u32)VX_CPU_BMI2}) {
        SCOPED_TRACE(feature);
        vx_cpu_set_mask(~feature);
        vxdec_set_generic(-1);
        EXPECT_FALSE(vxdec_fast_supported());
        EXPECT_EQ(vxdec_path_choice(), 1);
        EXPECT_EQ(vxdec_path_run(), &vxdec_decode_run_generic);
        // A fast choice set by hand still runs the generic path.
        vxdec_set_generic(0);
        EXPECT_EQ(vxdec_path_run(), &vxdec_decode_run_generic);
    }
}

TEST(SliceFastPathDispatch, SetGenericSwitchesThePath)
{
    ChoiceReset reset;
    if (!vxtest::diff_fast_available())
        GTEST_SKIP() << "this processor has no fast path";
#if VXDEC_HAVE_FAST
    vxdec_set_generic(1);
    EXPECT_EQ(vxdec_path_choice(), 1);
    EXPECT_EQ(vxdec_path_run(), &vxdec_decode_run_generic);
    vxdec_set_generic(0);
    EXPECT_EQ(vxdec_path_choice(), 0);
    EXPECT_EQ(vxdec_path_run(), fast_run());
    // Out-of-range choices are clamped; -1 decides again.
    vxdec_set_generic(7);
    EXPECT_EQ(vxdec_path_choice(), 1);
    vxdec_set_generic(-1);
    EXPECT_EQ(vxdec_path_choice(), env_generic() ? 1 : 0);
#endif
}

// The variable counts as it was at the first decision.
TEST(SliceFastPathDispatch, EnvironmentReadOnce)
{
    ChoiceReset reset;
    vxdec_set_generic(-1);
    const int first = vxdec_path_choice();
    const char *was = getenv("VXDEC_GENERIC");
    const std::string saved = was ? was : "";
    setenv("VXDEC_GENERIC", env_generic() ? "0" : "1", 1);
    vxdec_set_generic(-1);
    EXPECT_EQ(vxdec_path_choice(), first);
    if (was)
        setenv("VXDEC_GENERIC", saved.c_str(), 1);
    else
        unsetenv("VXDEC_GENERIC");
}
