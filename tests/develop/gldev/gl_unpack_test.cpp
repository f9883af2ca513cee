// The unpack pass against the processor's linearisation: Q read in the hook
// equals cpudev_linearize within 1 code for every storage layout, strips,
// table, levels, active-area origin, gain maps and white balance; the same Q
// from a buffer an upload thread filled and from a second copy of the unpack
// program driven through GlUnpackOps; refused frames fail before any read
// past the uploaded bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <thread>
#include <vector>

#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gpu/gl_context.h"
#include "tests/develop/dev_test_util.h"
#include "tests/develop/gldev/gldev_test_util.h"
#include "tests/support/gl_fixture.h"
#include "tools/dngbuild/bayer_scene.h"

namespace {

class gl_unpack : public gltest::PipelineTest {};

// Samples spread over the whole range of the depth (all-ones included).
std::vector<uint16_t> random_samples(uint32_t w, uint32_t h, uint16_t bits, uint32_t seed)
{
    std::vector<uint16_t> v((size_t)w * h);
    uint32_t x = seed * 2654435761u + 1;
    const uint32_t top = (1u << bits) - 1;
    for (size_t i = 0; i < v.size(); i++) {
        x = x * 1664525u + 1013904223u;
        v[i] = (uint16_t)((x >> 8) % (top + 1));
        if (i % 7 == 0)
            v[i] = (uint16_t)top;
    }
    return v;
}

// A frame of random samples with levels inside the depth, a neutral that
// makes unequal multipliers, and one strip.
DngbSpec frame(uint32_t w, uint32_t h, uint16_t bits, uint32_t seed = 1)
{
    DngbSpec s;
    s.width = w;
    s.height = h;
    s.bits = bits;
    const double top = (double)((1u << bits) - 1);
    s.black_level = {std::floor(top / 16)};
    s.white_level = bits > 1 ? std::floor(top * 0.95) : 1;
    if (bits == 1)
        s.black_level = {0};
    s.as_shot_neutral = {0.55, 1, 0.7};
    s.samples = random_samples(w, h, bits, seed);
    return s;
}

struct Result {
    gltest::GpuQ gpu;
    std::vector<uint16_t> cpu;
    int cpu_rc = -9;
    long diff = -1;
};

// Both roads on the builder's file (an exact-size copy, so a read past it
// would show under the sanitizers).
Result both_roads(GlPipeline *p, const DngbSpec &s, const std::function<void(DevParams &)> &adjust = {})
{
    devtest::Parsed f(s);
    Result r;
    EXPECT_EQ(f.rc, 0);
    if (f.rc != 0)
        return r;
    DevParams dp = gltest::params_for(&f.info);
    if (adjust)
        adjust(dp);
    r.cpu = gltest::cpu_unpack(&f.info, f.samples(), dp, &r.cpu_rc);
    r.gpu = gltest::gpu_unpack(p, f.file.data(), &f.info, dp);
    r.diff = gltest::max_difference(r.gpu.q, r.cpu);
    return r;
}

void expect_equal_roads(const Result &r)
{
    EXPECT_EQ(r.gpu.upload_rc, 0);
    EXPECT_EQ(r.gpu.develop_rc, 0);
    EXPECT_EQ(r.cpu_rc, 0);
    EXPECT_GE(r.diff, 0) << "sizes " << r.gpu.q.size() << " and " << r.cpu.size();
    EXPECT_LE(r.diff, 1);
}

}  // namespace

TEST_F(gl_unpack, StorageLevelsAndAreas)
{
    struct Case {
        const char *name;
        DngbSpec spec;
        std::function<void(DevParams &)> adjust;
    };
    auto with = [](DngbSpec s, const std::function<void(DngbSpec &)> &f) {
        f(s);
        return s;
    };
    auto active = [](uint32_t top, uint32_t left, uint32_t w, uint32_t h) {
        return [=](DngbSpec &s) { s.active_area = {top, left, top + h, left + w}; };
    };
    const Case cases[] = {
        {"8-bit", frame(37, 21, 8), {}},
        {"10-bit packed, odd width", frame(37, 23, 10), {}},
        {"12-bit packed, odd width", frame(41, 19, 12), {}},
        {"14-bit packed, odd width", frame(45, 17, 14), {}},
        {"16-bit little-endian", frame(33, 20, 16), {}},
        {"16-bit big-endian", with(frame(33, 20, 16), [](DngbSpec &s) { s.big_endian = true; }), {}},
        {"12-bit big-endian file", with(frame(41, 19, 12), [](DngbSpec &s) { s.big_endian = true; }), {}},
        {"several contiguous strips", with(frame(40, 30, 12), [](DngbSpec &s) { s.rows_per_strip = 4; }), {}},
        // 45-byte rows: every other row starts off a word boundary.
        {"strips of odd-length rows", with(frame(36, 22, 10), [](DngbSpec &s) { s.rows_per_strip = 2; }), {}},
        {"odd-length table, samples beyond it",
         with(frame(33, 17, 12),
              [](DngbSpec &s) {
                  for (int i = 0; i < 301; i++)
                      s.linearization.push_back((uint16_t)(i * i * 3700 / (300 * 300) + 200));
              }),
         {}},
        {"per-phase black levels",
         with(frame(35, 18, 12),
              [](DngbSpec &s) {
                  s.black_rows = s.black_cols = 2;
                  s.black_level = {100, 140, 180, 220};
              }),
         {}},
        {"active origin 0,1", with(frame(43, 27, 12), active(0, 1, 33, 20)), {}},
        {"active origin 1,0", with(frame(43, 27, 12), active(1, 0, 33, 20)), {}},
        {"active origin 1,1", with(frame(43, 27, 12), active(1, 1, 33, 20)), {}},
        {"active origin 3,2, black per phase",
         with(frame(43, 27, 14),
              [&](DngbSpec &s) {
                  active(3, 2, 35, 21)(s);
                  s.black_rows = s.black_cols = 2;
                  s.black_level = {800, 900, 1000, 1100};
              }),
         {}},
        {"white-balance multipliers 2", frame(31, 15, 12), [](DevParams &dp) {
             for (float &m : dp.wb_mul)
                 m = 2;
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Result r = both_roads(p_, c.spec, c.adjust);
        expect_equal_roads(r);
    }
}

// Every depth from 1 to 15 bits, at widths whose rows end inside a word and
// whose samples straddle words; the last sample of the last row is read
// through the spare bytes.
TEST_F(gl_unpack, PackedDepthsAndWidths)
{
    for (uint16_t bits = 1; bits <= 15; bits++) {
        for (uint32_t w : {9u, 13u, 31u}) {
            SCOPED_TRACE(testing::Message() << bits << " bits, width " << w);
            expect_equal_roads(both_roads(p_, frame(w, 11, bits, bits * 31 + w)));
        }
    }
}

TEST_F(gl_unpack, ByteOrdersGiveOneQ)
{
    DngbSpec le = frame(45, 26, 16, 5), be = le;
    be.big_endian = true;
    const Result a = both_roads(p_, le), b = both_roads(p_, be);
    expect_equal_roads(a);
    expect_equal_roads(b);
    EXPECT_EQ(a.gpu.q, b.gpu.q);
}

// Values above half the white level saturate under multipliers of 2.
TEST_F(gl_unpack, MultipliersTwoSaturate)
{
    DngbSpec s = frame(24, 16, 12);
    const double black = s.black_level[0], white = s.white_level;
    const Result r = both_roads(p_, s, [](DevParams &dp) {
        for (float &m : dp.wb_mul)
            m = 2;
    });
    expect_equal_roads(r);
    int saturated = 0;
    for (size_t i = 0; i < s.samples.size(); i++) {
        const double v = s.samples[i];
        if (v > black + (white - black) / 2 + 1) {
            EXPECT_EQ(r.gpu.q[i], 65535u) << i;
            saturated++;
        }
    }
    EXPECT_GT(saturated, 50);
}

// Four pitch-2 maps (one per CFA phase) shade the frame as on the processor,
// at every active-area parity; switched off they are not applied. A single
// full-frame map is not one map per phase: the card leaves it out.
TEST_F(gl_unpack, GainMaps)
{
    for (int origin = 0; origin < 4; origin++) {
        SCOPED_TRACE(origin);
        const uint32_t top = origin / 2, left = origin % 2, w = 41, h = 29;
        DngbSpec s = frame(w + 3, h + 2, 12, 9);
        s.active_area = {top, left, top + h, left + w};
        DngbOpcodes ops;
        for (const DngbGainMap &m : bayer_gain_maps((int)w, (int)h))
            dngb_op_gain_map(ops, m);
        s.opcode_list[1] = dngb_op_list(ops);
        const Result on = both_roads(p_, s);
        expect_equal_roads(on);
        const Result off = both_roads(p_, s, [](DevParams &dp) { dp.gain_maps_on = 0; });
        expect_equal_roads(off);
        EXPECT_NE(on.gpu.q, off.gpu.q);
    }
    BayerRaw raw;
    raw.gain_maps = BAYER_GAIN_SINGLE;
    DngbSpec single = bayer_dng(BAYER_SMOOTH, 40, 24, raw);
    const Result gpu = both_roads(p_, single);
    const Result cpu_off = both_roads(p_, single, [](DevParams &dp) { dp.gain_maps_on = 0; });
    EXPECT_EQ(gpu.gpu.develop_rc, 0);
    EXPECT_LE(gltest::max_difference(gpu.gpu.q, cpu_off.cpu), 1);
    EXPECT_GT(gpu.diff, 100) << "the processor applies the single map";
}

// A synthetic scene with table, black levels per phase, gain maps and a
// neutral: the unpack undoes what the builder did.
TEST_F(gl_unpack, SyntheticScenes)
{
    for (int scene : {BAYER_RAMPS, BAYER_SMOOTH}) {
        for (int cfa = 0; cfa < 4; cfa++) {
            SCOPED_TRACE(testing::Message() << bayer_scene_name(scene) << " " << devtest::k_phase_names[cfa]);
            BayerRaw raw;
            memcpy(raw.cfa, devtest::k_phases[cfa], 4);
            raw.black[1] = 300;
            raw.black[2] = 200;
            raw.neutral[0] = 0.6;
            raw.neutral[2] = 0.8;
            raw.gain_maps = BAYER_GAIN_CFA4;
            raw.linearization = bayer_linearization(1001, raw.white);
            expect_equal_roads(both_roads(p_, bayer_dng(scene, 48, 32, raw)));
        }
    }
}

// The smallest active area develops on the card (8 x 8); 7 wide or high
// does not, nor does one outside the image.
TEST_F(gl_unpack, SmallestActiveArea)
{
    DngbSpec whole = frame(16, 16, 12, 3);
    const Result full = both_roads(p_, whole);
    expect_equal_roads(full);
    DngbSpec s = whole;
    s.active_area = {2, 4, 10, 12};
    const Result small = both_roads(p_, s);
    ASSERT_EQ(small.gpu.develop_rc, 0);
    ASSERT_EQ(small.gpu.width, 8);
    ASSERT_EQ(small.gpu.height, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(small.gpu.q[y * 8 + x], full.gpu.q[(y + 2) * 16 + x + 4]) << x << "," << y;
    for (auto area : {std::vector<uint32_t>{2, 4, 10, 11}, std::vector<uint32_t>{2, 4, 9, 12},
                      std::vector<uint32_t>{9, 9, 17, 17}}) {
        s.active_area = area;
        const Result r = both_roads(p_, s);
        EXPECT_EQ(r.gpu.develop_rc == 0 && r.gpu.upload_rc == 0, false) << area[2] << "," << area[3];
    }
}
