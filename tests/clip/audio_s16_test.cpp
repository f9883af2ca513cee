// Float to 16-bit PCM: known dithered values, clipping and NaN, independence
// from the block split, and every kernel set against the scalar one.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "core/clip/resampler.h"
#include "core/clip/resampler_internal.h"
#include "platform/vx_cpu.h"

namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();

int16_t convert_one(float v, uint64_t index)
{
    int16_t o = 0;
    audio_f32_to_s16(&v, &o, index, 1);
    return o;
}

// The kernel sets this processor can run, "ref" first.
std::vector<AudioS16Dsp> kernel_sets()
{
    std::vector<AudioS16Dsp> sets;
    AudioS16Dsp d;
    audio_s16_dsp_init(&d, 0);
    sets.push_back(d);
    const uint32_t f = vx_cpu_flags();
    if (f & VX_CPU_AVX2) {
        audio_s16_dsp_init(&d, VX_CPU_AVX2);
        sets.push_back(d);
        if (f & VX_CPU_AVX512BW) {
            audio_s16_dsp_init(&d, VX_CPU_AVX2 | VX_CPU_AVX512BW);
            sets.push_back(d);
        }
    }
    return sets;
}

}  // namespace

// Values worked out separately from the hash and the formula, including
// indices past 2^32 (the dither repeats modulo 2^32).
TEST(AudioS16, KnownDitheredValues)
{
    static const struct {
        uint64_t index;
        int16_t want[5];  // for 0.0, 0.25, -0.5, 1e-5, 0.999
    } cases[] = {
        {0, {-1, 8191, -16385, 0, 32735}},
        {1, {0, 8192, -16384, 0, 32735}},
        {2, {0, 8192, -16384, 1, 32735}},
        {1000, {1, 8193, -16383, 1, 32736}},
        {0xFFFFFFFFull, {0, 8192, -16384, 0, 32735}},
        {0x100000000ull, {-1, 8191, -16385, 0, 32735}},
        {(1ull << 40) + 5, {0, 8192, -16384, 0, 32735}},
    };
    static const float values[5] = {0.0f, 0.25f, -0.5f, 1e-5f, 0.999f};
    for (const auto &c : cases) {
        for (int v = 0; v < 5; v++) {
            SCOPED_TRACE(::testing::Message() << "index " << c.index << " value " << values[v]);
            EXPECT_EQ(convert_one(values[v], c.index), c.want[v]);
            int16_t o = 0;
            audio_f32_to_s16_c(&values[v], &o, c.index, 1);
            EXPECT_EQ(o, c.want[v]);
        }
    }
}

// Full scale and beyond clip whatever the dither; NaN converts like 0 at the
// same index.
TEST(AudioS16, ClipsAndTakesNaNAsZero)
{
    static const struct {
        float v;
        int16_t want;
    } cases[] = {{1.0f, 32767},   {3.0f, 32767},   {kInf, 32767},   {1e30f, 32767},
                 {-3.0f, -32768}, {-kInf, -32768}, {-1e30f, -32768}};
    const size_t n = 100000;
    std::vector<float> in(n);
    std::vector<int16_t> out(n), zero(n);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.v);
        std::fill(in.begin(), in.end(), c.v);
        audio_f32_to_s16(in.data(), out.data(), 12345, n);
        for (size_t i = 0; i < n; i++)
            ASSERT_EQ(out[i], c.want) << "sample " << i;
    }
    // -1.0 lands on -32768 or -32767 depending on the dither.
    std::fill(in.begin(), in.end(), -1.0f);
    audio_f32_to_s16(in.data(), out.data(), 0, n);
    for (size_t i = 0; i < n; i++)
        ASSERT_TRUE(out[i] == -32768 || out[i] == -32767) << "sample " << i;

    std::fill(in.begin(), in.end(), kNaN);
    audio_f32_to_s16(in.data(), out.data(), 777, n);
    std::fill(in.begin(), in.end(), 0.0f);
    audio_f32_to_s16(in.data(), zero.data(), 777, n);
    EXPECT_EQ(out, zero);
    // Silence is dithered to -1..1 with a mean near zero.
    long sum = 0;
    for (int16_t v : zero) {
        ASSERT_GE(v, -1);
        ASSERT_LE(v, 1);
        sum += v;
    }
    EXPECT_LT(std::abs((double)sum / n), 0.01);
}

TEST(AudioS16, BlockSplitGivesSameOutput)
{
    std::mt19937 rng(16);
    std::uniform_real_distribution<float> u(-1.2f, 1.2f);
    const size_t n = 50000;
    const uint64_t first = 0xFFFFF000ull;  // crosses 2^32 on the way
    std::vector<float> in(n);
    for (auto &v : in)
        v = u(rng);
    std::vector<int16_t> whole(n), split(n);
    audio_f32_to_s16(in.data(), whole.data(), first, n);
    for (size_t pos = 0; pos < n;) {
        size_t len = std::min(n - pos, (size_t)(rng() % 37));
        audio_f32_to_s16(in.data() + pos, split.data() + pos, first + pos, len);
        pos += len;
    }
    EXPECT_EQ(split, whole);
}

// Every kernel set equals the scalar kernel on 10^6 values: random, the
// extremes, NaN, infinities, tiny numbers and values on rounding edges;
// unaligned pointers, widths around the vector width, guard samples intact.
TEST(AudioS16, VectorEqualsScalar)
{
    std::vector<AudioS16Dsp> sets = kernel_sets();
    AudioS16Dsp active;
    audio_s16_dsp_init(&active, vx_cpu_flags());
    EXPECT_STREQ(active.name, sets.back().name);
    if (sets.size() == 1)
        GTEST_SKIP() << "this processor has only the scalar kernel";

    std::mt19937 rng(2105);
    std::uniform_real_distribution<float> u(-1.5f, 1.5f);
    const size_t n = 1000000;
    std::vector<float> in(n + 8);
    static const float extremes[] = {
        kNaN,  -kNaN, kInf,  -kInf,  3.0f,    -3.0f,  1.0f,
        -1.0f, 0.0f,  -0.0f, 1e-45f, -1e-45f, 1e-38f, 32767.0f / 32768.0f,
        1e30f, -1e30f};
    for (size_t i = 0; i < in.size(); i++) {
        switch (rng() % 8) {
        case 0:
            in[i] = extremes[rng() % (sizeof extremes / sizeof extremes[0])];
            break;
        case 1:  // halfway between two output steps
            in[i] = ((float)(int)(rng() % 65536) - 32768.0f + 0.5f) / 32768.0f;
            break;
        case 2:  // just above an output step
            in[i] = nextafterf(((float)(int)(rng() % 65536) - 32768.0f) / 32768.0f, 2.0f);
            break;
        default:
            in[i] = u(rng);
            break;
        }
    }
    const int16_t guard = 0x5A5A;
    for (size_t s = 1; s < sets.size(); s++) {
        SCOPED_TRACE(sets[s].name);
        // The whole million at an unaligned start, indices crossing 2^32.
        std::vector<int16_t> want(n + 9, guard), got(n + 9, guard);
        const uint64_t first = 0xFFFF0000ull;
        audio_f32_to_s16_c(in.data() + 1, want.data() + 1, first, n);
        sets[s].f32_to_s16(in.data() + 1, got.data() + 1, first, n);
        ASSERT_EQ(got, want);
        EXPECT_EQ(got[0], guard);
        EXPECT_EQ(got[n + 1], guard);
        // Short widths and every start alignment.
        for (size_t width : {0, 1, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 63, 64, 65, 97}) {
            for (size_t off = 0; off < 8; off++) {
                SCOPED_TRACE(::testing::Message() << "width " << width << " offset " << off);
                std::vector<int16_t> w(width + 2, guard), g(width + 2, guard);
                audio_f32_to_s16_c(in.data() + off * 97, w.data() + 1, off * 13, width);
                sets[s].f32_to_s16(in.data() + off * 97, g.data() + 1, off * 13, width);
                ASSERT_EQ(g, w);
            }
        }
    }
}

// The dither sum less half an LSB, K = D - 2^23, of sample index n: the
// output is floor(x x 32768 + K / 2^24).
static int32_t dither_k(uint64_t n)
{
    const uint32_t e = 2u * (uint32_t)n;
    return (int32_t)(audio_dither_hash(e) + audio_dither_hash(e + 1u)) - (1 << 23);
}

// Inputs on and one step either side of the point where the output steps at
// their own index, x x 32768 = c - K / 2^24: the whole sum has to be exact.
// Near zero the steps are finer than single precision resolves 1 - |x|
// (the values once converted through x - floor(x) went wrong there when the
// dither's fraction was 0, as at the indices below).
TEST(AudioS16, VectorEqualsScalarOnDitherEdges)
{
    std::vector<AudioS16Dsp> sets = kernel_sets();
    if (sets.size() == 1)
        GTEST_SKIP() << "this processor has only the scalar kernel";
    std::mt19937 rng(3205);
    const size_t n = 300000;
    const uint64_t first = 0xFFFB0001ull;  // odd, crosses 2^32 on the way
    std::vector<float> in(n);
    for (size_t i = 0; i < n; i++) {
        const int32_t k = dither_k(first + i);
        const int r = (int)(rng() % 8);
        const double c = r < 5 ? (double)(r - 2) : (double)((int)(rng() % 80001) - 40000);
        const float edge = (float)((c - ldexp((double)k, -24)) / 32768.0);
        const float to = rng() % 2 ? 3.0f : -3.0f;
        in[i] = rng() % 3 == 0 ? edge : nextafterf(edge, to);
    }
    // Tiny values of both signs at indices whose dither has no fraction.
    static const uint64_t whole_k[] = {2929617, 23239359, 52157859};
    static const float tiny[] = {-1e-20f, -1e-45f, -1e-38f, -ldexpf(1.0f, -30), 1e-20f, -0.0f};
    struct Run {
        uint64_t first;
        std::vector<float> in;
    };
    std::vector<Run> runs = {{first, in}};
    for (uint64_t idx : whole_k) {
        ASSERT_EQ(dither_k(idx) & 0xFFFFFF, 0) << idx;
        for (float v : tiny)
            for (size_t lead : {0, 5, 16, 31})
                runs.push_back({idx - lead, std::vector<float>(lead + 40, v)});
    }
    // Every position of a change in the upper half of 2n (each 2^15 indices,
    // and the wrap at 2^32) within the first vectors of a call.
    for (uint64_t change : {0x12348000ull, 0x100000000ull, 0x7FFF8000ull})
        for (uint64_t d = 0; d <= 40; d++)
            runs.push_back({change - d, std::vector<float>(in.begin() + (long)(d * 101),
                                                           in.begin() + (long)(d * 101 + 97))});
    for (size_t s = 1; s < sets.size(); s++) {
        SCOPED_TRACE(sets[s].name);
        for (const Run &r : runs) {
            SCOPED_TRACE(::testing::Message() << "first " << r.first << " value " << r.in[0]);
            std::vector<int16_t> want(r.in.size()), got(r.in.size());
            audio_f32_to_s16_c(r.in.data(), want.data(), r.first, r.in.size());
            sets[s].f32_to_s16(r.in.data(), got.data(), r.first, r.in.size());
            ASSERT_EQ(got, want);
        }
    }
}
