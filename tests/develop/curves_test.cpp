// Curve names, gamut matrices, exact encoders against the makers' mid-grey
// codes, the fast tables against the exact curves, and the row kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "core/develop/curves.h"
#include "tests/develop/dev_test_util.h"
#include "core/develop/curves_internal.h"
#include "platform/vx_cpu.h"

namespace {

using devtest::bits_float;

// The 16-bit code of an exact curve value, taken in double.
unsigned exact_code(unsigned id, float x)
{
    double e = (double)curve_encode(id, x) * 65535.0;
    if (!(e >= 0))
        return 0;
    if (e > 65535)
        return 65535;
    return (unsigned)(e + 0.5);
}

}  // namespace

TEST(curves, NameTable)
{
    struct {
        const char *name;
        int id;
    } by_name[] = {{"rec709", 3}, {"slog3", 2},     {"SLOG3", -1},   {"Slog3", -1},
                   {"slog3sg3", 11}, {"di", 1},     {"flog2", 16},   {"applelog2", 17},
                   {"samsunglog", 18}, {"", -1},    {"linear", -1},  {"slog3 ", -1}};
    for (const auto &c : by_name) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(curve_id_by_name(c.name), c.id);
    }
    EXPECT_EQ(curve_id_by_name(nullptr), -1);

    const int order[17] = {3, 2, 1, 11, 5, 6, 7, 17, 18, 8, 9, 10, 12, 13, 14, 15, 16};
    for (int i = 0; i < 17; i++) {
        int id = curve_id_at(i);
        EXPECT_EQ(id, order[i]) << "row " << i;
        // Every row's option name leads back to its id.
        EXPECT_EQ(curve_id_by_name(curve_option_name(id)), id) << "row " << i;
        EXPECT_STRNE(curve_short_name(id), "");
    }
    EXPECT_EQ(curve_id_at(16), 16);
    EXPECT_EQ(curve_id_at(17), -1);
    EXPECT_EQ(curve_id_at(-1), -1);

    EXPECT_STREQ(curve_long_name(4), "Rec709");
    EXPECT_STREQ(curve_long_name(0), "Rec709");
    EXPECT_STREQ(curve_long_name(19), "Rec709");
    EXPECT_STREQ(curve_long_name(-5), "Rec709");
    EXPECT_STREQ(curve_long_name(3), "Rec709");
    EXPECT_STREQ(curve_long_name(2), "S-Log3 / S-Gamut3.Cine");
    EXPECT_STREQ(curve_long_name(5), "ARRI LogC3 (EI 800) / ARRI Wide Gamut 3");
    EXPECT_STREQ(curve_short_name(4), "");
    EXPECT_STREQ(curve_option_name(4), "");
    EXPECT_STREQ(curve_short_name(0), "");
    EXPECT_STREQ(curve_option_name(19), "");
    EXPECT_STREQ(curve_short_name(11), "S-Log3 (S-Gamut3)");
    EXPECT_STREQ(curve_option_name(13), "clog3");
}

TEST(curves, GamutMatrices)
{
    const double bt2087[3][3] = {{0.6274, 0.3293, 0.0433}, {0.0691, 0.9195, 0.0114},
                                 {0.0164, 0.0880, 0.8956}};
    const double ap1_bradford[3][3] = {{0.6131, 0.3395, 0.0474}, {0.0702, 0.9164, 0.0135},
                                       {0.0206, 0.1096, 0.8698}};
    auto expect_matrix = [](const CurveDesc &d, const double want[3][3], const char *what) {
        for (int i = 0; i < 3; i++)
            for (int j = 0; j < 3; j++)
                EXPECT_NEAR(d.m[i][j], want[i][j], 2e-4) << what << " [" << i << "][" << j << "]";
    };
    CurveDesc d;
    ASSERT_EQ(curve_descriptor(&d, 8), 0);
    EXPECT_EQ(d.id, 8);
    expect_matrix(d, ap1_bradford, "ACEScct");
    for (unsigned id : {4u, 7u, 15u, 16u, 18u}) {
        ASSERT_EQ(curve_descriptor(&d, id), 0);
        expect_matrix(d, bt2087, curve_long_name((int)id));
    }
    // Every gamut keeps white: each row sums to 1.
    for (unsigned id = 1; id <= 18; id++) {
        if (id == 3)
            continue;
        ASSERT_EQ(curve_descriptor(&d, id), 0) << id;
        for (int i = 0; i < 3; i++)
            EXPECT_NEAR((double)d.m[i][0] + d.m[i][1] + d.m[i][2], 1.0, 1e-5) << id << " row " << i;
    }
    // Curves that share a gamut share the matrix.
    CurveDesc a, b;
    curve_descriptor(&a, 7);
    curve_descriptor(&b, 18);
    EXPECT_EQ(memcmp(a.m, b.m, sizeof a.m), 0);
    curve_descriptor(&a, 12);
    curve_descriptor(&b, 13);
    EXPECT_EQ(memcmp(a.m, b.m, sizeof a.m), 0);
    curve_descriptor(&a, 2);
    curve_descriptor(&b, 11);
    EXPECT_NE(memcmp(a.m, b.m, sizeof a.m), 0);

    // Without a gamut: identity; 0 only for id 0.
    const float identity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    struct {
        unsigned id;
        int rc;
    } plain[] = {{0, 0}, {3, -1}, {19, -1}, {1000, -1}, {0xFFFFFFFFu, -1}};
    for (const auto &c : plain) {
        EXPECT_EQ(curve_descriptor(&d, c.id), c.rc) << c.id;
        EXPECT_EQ(d.id, (int32_t)c.id);
        EXPECT_EQ(memcmp(d.m, identity, sizeof identity), 0) << c.id;
    }
}

TEST(curves, MidGreyCodes)
{
    struct {
        unsigned id;
        double want;
    } cases[] = {{2, 420.0 / 1023.0}, {11, 420.0 / 1023.0}, {5, 0.3910}, {6, 0.2784},
                 {8, 0.4136},         {10, 0.4233},         {9, 1.0 / 3.0}, {1, 0.3360}};
    for (const auto &c : cases)
        EXPECT_NEAR(curve_encode(c.id, 0.18f), c.want, 5e-4) << curve_long_name((int)c.id);
}

TEST(curves, EdgeCodes)
{
    // S-Log3 of 0: (95 / 1023) x 65535 + 0.5 truncated.
    EXPECT_EQ(curve_fast_code(2, 0.0f), 6086);
    EXPECT_EQ(exact_code(2, 0.0f), 6086u);
    EXPECT_EQ(curve_fast_code(2, -0.0f), 6086);
    EXPECT_EQ(curve_fast_code(7, -0.2f), 0);
    EXPECT_EQ(curve_encode(7, -0.2f), 0.0f);
    EXPECT_EQ(curve_encode(18, -0.2f), 0.0f);
    for (unsigned id = 0; id <= 20; id++) {
        SCOPED_TRACE(id);
        EXPECT_EQ(curve_fast_code(id, 2000000.0f), 65535);
        EXPECT_EQ(curve_fast_code(id, INFINITY), 65535);
        EXPECT_EQ(curve_fast_code(id, -INFINITY), 0);
        EXPECT_EQ(curve_fast_code(id, NAN), 0);
        EXPECT_EQ(curve_fast_code(id, -NAN), 0);
        EXPECT_EQ(curve_fast_code(id, bits_float(0x7FC12345u)), 0);
    }
    // Ids without a curve pass values through.
    EXPECT_EQ(curve_encode(3, 0.25f), 0.25f);
    EXPECT_EQ(curve_encode(4, -3.0f), -3.0f);
    EXPECT_EQ(curve_encode(0xFFFFFFFFu, 0.5f), 0.5f);
    EXPECT_EQ(curve_fast_code(0xFFFFFFFFu, 0.5f), 32768);
    // Canon Log 3's middle segment and both outer ones meet.
    EXPECT_NEAR(curve_encode(13, 0.0126f), curve_encode(13, 0.01261f), 1e-4);
}

// For every id the fast table is within one code of the exact curve over a
// million log-spaced values from 1e-7 to 1e6 and their negatives. The one
// exception is the table step that holds the point where a curve's formula
// changes branch with a kink or a jump: a straight line across it misses by
// up to the kink's bend (S-Log3, Samsung Log: 2 codes) or the jump itself
// (N-Log's published formula steps by 7 codes at 0.328).
class curves_fast : public ::testing::TestWithParam<unsigned> {};

namespace {

uint32_t step_of(float x)
{
    uint32_t b;
    memcpy(&b, &x, 4);
    return b >> 16;
}

}  // namespace

TEST_P(curves_fast, WithinOneCodeOfExact)
{
    const unsigned id = GetParam();
    struct {
        unsigned id;
        float branch;
        int bound;
    } const kinks[] = {{2, 0.01125f, 2}, {11, 0.01125f, 2}, {15, 0.328f, 8}, {18, 0.01f, 2}};
    auto allowed = [&](float x) {
        for (const auto &k : kinks)
            if (k.id == id && x >= 0 && step_of(x) == step_of(k.branch))
                return k.bound;
        return 1;
    };
    const int n = 1000000;
    const double lo = std::log(1e-7), hi = std::log(1e6);
    int worst = 0, over = 0;
    float worst_x = 0;
    auto check = [&](float x) {
        int d = std::abs((int)curve_fast_code(id, x) - (int)exact_code(id, x));
        if (d > allowed(x))
            over++;
        if (d > worst) {
            worst = d;
            worst_x = x;
        }
    };
    for (int i = 0; i < n; i++) {
        float x = (float)std::exp(lo + (hi - lo) * i / (n - 1));
        check(x);
        if (i % 10 == 0)
            check(-x);
    }
    // Every float inside the kink steps too.
    for (const auto &k : kinks) {
        if (k.id != id)
            continue;
        for (uint32_t low = 0; low < 65536; low += 7) {
            uint32_t b = (step_of(k.branch) << 16) | low;
            float x;
            memcpy(&x, &b, 4);
            check(x);
        }
    }
    EXPECT_EQ(over, 0) << "largest difference " << worst << " at x = " << worst_x;
}

INSTANTIATE_TEST_SUITE_P(every_id, curves_fast, ::testing::Range(0u, 19u));

// The row kernels: every kernel this processor has gives the same codes as
// the matrix followed by the one-value fast evaluation, for random bit
// patterns (NaN, infinities, negatives, denormals), odd widths, two strides
// and an input one float off alignment; nothing is written past the output.
TEST(curves, RowKernelsMatchOneValueEvaluation)
{
    std::mt19937 rng(2024);
    const int widths[] = {0, 1, 7, 8, 9, 15, 16, 17, 33, 100};
    const unsigned ids[] = {2, 8, 13, 4, 0, 0xFFFFFFFFu};
    uint32_t full = vx_cpu_flags();
    for (unsigned id : ids) {
        CurveDesc desc;
        curve_descriptor(&desc, id == 0xFFFFFFFFu ? 7 : id);
        desc.id = (int32_t)id;
        for (int stride : {3, 4}) {
            for (int w : widths) {
                const int rows = 3;
                size_t n = (size_t)w * rows;
                std::vector<float> buf(n * stride + 8);
                float *in = buf.data() + 1;
                for (size_t k = 0; k < n * stride; k++) {
                    switch (rng() % 4) {
                    case 0: in[k] = bits_float(rng()); break;
                    case 1: in[k] = std::ldexp((float)(rng() % 100000) / 100000.0f, (int)(rng() % 40) - 30); break;
                    case 2: in[k] = -(float)(rng() % 1000) / 5000.0f; break;
                    default: in[k] = (float)(rng() % 70000) / 65535.0f; break;
                    }
                }
                std::vector<uint16_t> want(n * 3);
                for (size_t k = 0; k < n; k++) {
                    const float *p = in + k * stride;
                    for (int c = 0; c < 3; c++) {
                        float v = desc.m[c][0] * p[0] + desc.m[c][1] * p[1] + desc.m[c][2] * p[2];
                        want[3 * k + c] = curve_fast_code(id, v);
                    }
                }
                for (uint32_t mask : {0u, ~0u}) {
                    vx_cpu_set_mask(mask);
                    SCOPED_TRACE(testing::Message() << "id " << id << " stride " << stride << " width " << w
                                                    << " kernel " << curve_rows_kernel_name());
                    std::vector<uint16_t> got(n * 3 + 4, 0xA5A5);
                    curve_apply_rows(&desc, in, stride, w, rows, got.data());
                    if (n) {
                        EXPECT_EQ(memcmp(got.data(), want.data(), n * 3 * sizeof(uint16_t)), 0);
                    }
                    for (size_t g = n * 3; g < got.size(); g++)
                        EXPECT_EQ(got[g], 0xA5A5);
                }
                vx_cpu_set_mask(~0u);
            }
        }
    }
    EXPECT_EQ(vx_cpu_flags(), full);
}

TEST(curves, QuantiseRows)
{
    struct {
        float v;
        uint16_t code;
    } cases[] = {{-1.0f, 0},      {-0.0f, 0},      {0.0f, 0},          {1e-6f, 0},
                 {0.5f, 32768},   {1.0f, 65535},   {2.0f, 65535},      {INFINITY, 65535},
                 {-INFINITY, 0},  {NAN, 0},        {-NAN, 0},          {1.0f / 65535.0f, 1},
                 {0.4999f / 65535.0f, 0}};
    size_t n = sizeof cases / sizeof cases[0];
    // Stride 4 with the fourth float poisoned: only three channels are read.
    std::vector<float> in(n * 4);
    for (size_t i = 0; i < n; i++) {
        in[4 * i + 0] = in[4 * i + 1] = in[4 * i + 2] = cases[i].v;
        in[4 * i + 3] = NAN;
    }
    std::vector<uint16_t> out(n * 3 + 1, 0xBEEF);
    curve_quantise_rows(in.data(), 4, (int)n, 1, out.data());
    for (size_t i = 0; i < n; i++)
        for (int c = 0; c < 3; c++)
            EXPECT_EQ(out[3 * i + c], cases[i].code) << "value " << cases[i].v;
    EXPECT_EQ(out[n * 3], 0xBEEF);
    curve_quantise_rows(in.data(), 4, 0, 5, out.data());
    curve_quantise_rows(in.data(), 4, 5, -1, out.data());
    EXPECT_EQ(out[n * 3], 0xBEEF);
}

// Packed pixels (stride 3) take the eight-wide road: the bits of the
// one-value road (stride 4) for edge values at every lane and tail position.
TEST(curves, QuantiseRowsPackedEqualsOneByOne)
{
    const float edges[] = {-1.0f, -0.0f, 0.0f, 1e-6f, 1e-40f, 0.5f, 1.0f, 0.99999f, 1.0000001f, 2.0f, 1e30f,
                           INFINITY, -INFINITY, NAN, -NAN, 1.0f / 65535.0f, 0.4999f / 65535.0f,
                           0.5f / 65535.0f, 65534.5f / 65535.0f, 32767.5f / 65535.0f};
    const int n_edges = (int)(sizeof edges / sizeof edges[0]);
    for (int width = 0; width <= 11; width++) {
        for (int shift = 0; shift < n_edges; shift++) {
            SCOPED_TRACE(std::to_string(width) + " px, shift " + std::to_string(shift));
            const int rows = 2;
            std::vector<float> packed((size_t)width * rows * 3), wide((size_t)width * rows * 4);
            for (size_t i = 0; i < packed.size(); i++) {
                packed[i] = edges[(i + (size_t)shift) % n_edges];
                wide[i / 3 * 4 + i % 3] = packed[i];
            }
            std::vector<uint16_t> a(packed.size() + 1, 0xBEEF), b(packed.size() + 1, 0xBEEF);
            curve_quantise_rows(packed.data(), 3, width, rows, a.data());
            curve_quantise_rows(wide.data(), 4, width, rows, b.data());
            ASSERT_EQ(a, b);
        }
    }
}

// Several threads use a curve whose table nobody built yet.
TEST(curves, ConcurrentFirstUse)
{
    CurveDesc desc;
    memset(&desc, 0, sizeof desc);
    desc.id = 14;
    desc.m[0][0] = desc.m[1][1] = desc.m[2][2] = 1.0f;
    std::vector<float> in(3 * 256);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (float)i / 300.0f;
    std::vector<std::vector<uint16_t>> out(4, std::vector<uint16_t>(in.size()));
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] { curve_apply_rows(&desc, in.data(), 3, 16, 16, out[t].data()); });
    for (auto &th : threads)
        th.join();
    for (int t = 1; t < 4; t++)
        EXPECT_EQ(out[t], out[0]);
    EXPECT_EQ(out[0][3 * 100], curve_fast_code(14, in[3 * 100]));
}
