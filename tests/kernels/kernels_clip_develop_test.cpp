// Kernel tables of the sound conversion, the curve rows, the colour matrix,
// the preview's quad rows and the noise model (hot-scan row test,
// normalisation, block statistics) against their scalar twins at every
// processor level, and the packed-pixel vector loop of the 16-bit quantiser
// against its per-value twin.
#include <cmath>
#include <limits>

#include "core/clip/clip_internal.h"
#include "core/clip/resampler_internal.h"
#include "core/develop/cpudev_color_internal.h"
#include "core/develop/cpudev_linear_internal.h"
#include "core/develop/cpudev_preview_internal.h"
#include "core/develop/curves.h"
#include "core/develop/curves_internal.h"
#include "core/develop/nmodel_internal.h"
#include "tests/kernels/kernel_harness.h"

namespace {

const float INF = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

// Float sound samples where the 16-bit conversion can go wrong: the clip
// points +-2 and the 16-bit limits with their neighbours, exact halves of an
// output step (rounding ties before the dither), signed zeros, the smallest
// and subnormal values, NaN and the infinities. Lowest first, highest last.
std::vector<float> sound_edges()
{
    const float step = 1.0f / 32768.0f;
    return {-INF,
            -1e30f,
            std::nextafter(-2.0f, -INF),
            -2.0f,
            std::nextafter(-2.0f, 0.0f),
            -32768.5f * step,
            -1.0f - step,
            std::nextafter(-1.0f, -INF),
            -1.0f,
            std::nextafter(-1.0f, 0.0f),
            -0.5f * step,
            -1.5f * step,
            -std::numeric_limits<float>::denorm_min(),
            -0.0f,
            NaN,
            0.0f,
            std::numeric_limits<float>::denorm_min(),
            std::numeric_limits<float>::min(),
            0.5f * step,
            1.5f * step,
            32766.5f * step,
            32767.5f * step,
            std::nextafter(1.0f, 0.0f),
            1.0f,
            std::nextafter(1.0f, INF),
            1.0f + step,
            std::nextafter(2.0f, 0.0f),
            2.0f,
            std::nextafter(2.0f, INF),
            1e30f,
            INF};
}

// Sample indices where the dither's vector form changes: the start, the
// ends of a run of 2n sharing their upper 16 bits (n = 32768 k), the wrap of
// 2n past 2^32 (n = 2^31) and of n itself past 2^32, and a far index.
const uint64_t SOUND_INDICES[] = {0, 32768 - 17, 65536 - 5, (1ull << 31) - 33, (1ull << 32) - 20, (1ull << 40) + 32751};

// Samples that put s x 32768 plus the dither of their own index exactly on
// an output step and one 2^-24 step either side, positive and negative: the
// rounding ties of the dithered conversion, which random values almost never
// hit. s x 2^39 + K is a multiple of 2^24 for K = D - 2^23, the dither sum
// of the index, at s = ((-K) mod 2^24) / 2^39, below one output step and so
// exact in single precision.
std::vector<float> dither_ties(uint64_t first, size_t n, size_t shift)
{
    static const int64_t step[6] = {-1, 0, 1, -1 - (1 << 24), -(1 << 24), 1 - (1 << 24)};
    std::vector<float> v(n);
    for (size_t i = 0; i < n; i++) {
        const uint32_t idx = (uint32_t)(first + i);
        const int64_t k = (int64_t)audio_dither_hash(2u * idx) + audio_dither_hash(2u * idx + 1u) - (1 << 23);
        const int64_t at = (-k) & 0xFFFFFF;
        v[i] = (float)std::ldexp((double)(at + step[(i + shift) % 6]), -39);
    }
    return v;
}

TEST(kernels, AudioF32ToS16)
{
    const auto tabs = vxk::tables<AudioS16Dsp>(audio_s16_dsp_init);
    const AudioS16Dsp &ref = tabs[0].table;
    const std::vector<float> edges = sound_edges();
    std::mt19937 rng(7);
    std::vector<std::string> checked;
    const size_t W = 32;  // the widest set's samples per step
    for (const auto &lt : tabs) {
        if (lt.table.f32_to_s16 == ref.f32_to_s16)
            continue;
        checked.push_back(lt.level.name);
        for (uint64_t first : SOUND_INDICES)
            for (size_t n : vxk::lengths(W, 4099))
                for (size_t off = 0; off < W; off++)
                    for (const char *kind : {"edges", "low", "high", "random", "dither ties"}) {
                        vxk::Where w{"audio_s16", "f32_to_s16", lt.level.name,
                                     std::string(kind) + " first index " + std::to_string(first), n, off};
                        const std::vector<float> v = std::string(kind) == "dither ties"
                                                         ? dither_ties(first, n, off)
                                                         : vxk::fill(edges, kind, n, off + first % 7, rng);
                        vxk::Input<float> in(v, off);
                        vxk::Guarded<int16_t> got(n, off % 16), want(n, 0);
                        lt.table.f32_to_s16(in.data(), got.data(), first, n);
                        ref.f32_to_s16(in.data(), want.data(), first, n);
                        if (!vxk::guards(w, got) || !vxk::same(w, "sample", got.data(), want.data(), n))
                            return;
                    }
    }
    vxk::log_levels("audio_s16", checked);
}

// Floats where the curve rows can go wrong: the fast table's step edges (low
// 16 bits all zero or all one), its end at 10^6, the code limits 0 and 65535
// and their neighbours after the matrix, signed zeros, subnormals, NaN and
// the infinities.
std::vector<float> curve_edges()
{
    auto bits = [](uint32_t b) {
        float f;
        memcpy(&f, &b, 4);
        return f;
    };
    return {-INF,        -1e30f,      -1.0f,       -1e-30f,           -0.0f,        bits(0x00000001u),
            NaN,         0.0f,        bits(0x007FFFFFu), bits(0x00800000u), 1e-30f,   bits(0x3E380000u),
            bits(0x3E38FFFFu), 0.18f, 0.5f,        std::nextafter(1.0f, 0.0f), 1.0f, std::nextafter(1.0f, INF),
            65535.0f / 65536.0f, 1.00002f, 2.0f,   1000000.0f,  std::nextafter(1000000.0f, INF), 1e30f,
            INF};
}

TEST(kernels, CurveRows)
{
    const auto tabs = vxk::tables<CurveDsp>(curve_dsp_init);
    const CurveDsp &ref = tabs[0].table;
    const std::vector<float> edges = curve_edges();
    std::mt19937 rng(11);
    std::vector<std::string> checked;
    const size_t W = 8;  // pixels per vector step
    for (const auto &lt : tabs) {
        if (lt.table.rows == ref.rows)
            continue;
        checked.push_back(lt.level.name);
        for (unsigned id = 0; id <= (unsigned)CURVE_ID_MAX; id++) {
            CurveDesc desc;
            curve_descriptor(&desc, id);
            const CurveFastEntry *t = curve_fast_table(id);
            for (size_t stride : {3, 4})
                for (size_t n : vxk::lengths(W, 1031))
                    for (size_t off = 0; off < W; off++)
                        for (const char *kind : vxk::FILLS) {
                            vxk::Where w{"curves", "rows", lt.level.name,
                                         std::string(kind) + " curve " + std::to_string(id) + " stride " +
                                             std::to_string(stride),
                                         n, off};
                            const std::vector<float> v = vxk::fill(edges, kind, n * stride, off, rng);
                            vxk::Input<float> in(v, off);
                            vxk::Guarded<uint16_t> got(3 * n, off), want(3 * n, 0);
                            lt.table.rows(&desc, id, t, in.data(), stride, n, got.data());
                            ref.rows(&desc, id, t, in.data(), stride, n, want.data());
                            if (!vxk::guards(w, got) || !vxk::same(w, "code", got.data(), want.data(), 3 * n))
                                return;
                        }
        }
    }
    vxk::log_levels("curves", checked);
}

// 16-bit values where the colour matrix can go wrong: the ends, their
// neighbours, the middle and the sign bit of a 16-bit lane.
const std::vector<uint16_t> COLOUR_EDGES = {0, 1, 2, 255, 256, 32767, 32768, 32769, 65533, 65534, 65535};

// Matrices and gains: a camera's, the identity, one that sends some results
// below zero, products that overflow to infinity, a NaN entry, an infinite
// gain (infinity times zero is NaN), zero and a negative gain, and
// subnormal products.
struct ColourCase {
    const char *name;
    float m[9];
    float gain;
};
const ColourCase COLOUR_CASES[] = {
    {"camera", {1.6f, -0.45f, -0.15f, -0.2f, 1.5f, -0.3f, 0.02f, -0.55f, 1.53f}, 1.41f},
    {"identity", {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0f},
    {"negative", {-1, 0.5f, 0.25f, 3e-8f, -2, 1, 0.1f, 0.1f, -0.3f}, 7.3f},
    {"overflow", {3e38f, 3e38f, -3e38f, 1e38f, 1e38f, 1e38f, -3e38f, 0, 0}, 4.0f},
    {"nan", {NaN, 1, 0, 0, NaN, 0, 0, 0, 1}, 1.0f},
    {"infinite gain", {1, -1, 0, 0, 1, -1, 0, 0, 0}, INF},
    {"zero gain", {1, 1, 1, 1, 1, 1, 1, 1, 1}, 0.0f},
    {"negative gain", {0.5f, 0.25f, 0.25f, 0, 1, 0, 0, 0, 1}, -2.5f},
    {"subnormal", {1e-38f, 1e-39f, -1e-39f, 1e-45f, 0, 0, 0, 0, 1e-40f}, 0.5f},
};

TEST(kernels, ColourMatrix)
{
    const auto tabs = vxk::tables<CpudevColorDsp>(cpudev_color_dsp_init);
    const CpudevColorDsp &ref = tabs[0].table;
    std::mt19937 rng(17);
    std::vector<std::string> checked;
    const size_t W = 8;  // pixels per vector step
    for (const auto &lt : tabs) {
        if (lt.table.rows == ref.rows)
            continue;
        checked.push_back(lt.level.name);
        for (const ColourCase &c : COLOUR_CASES)
            for (int is_signed = 0; is_signed < 2; is_signed++)
                for (size_t n : vxk::lengths(W, 1031))
                    for (size_t off = 0; off < W; off++)
                        for (const char *kind : vxk::FILLS) {
                            vxk::Where w{"cpudev_color", is_signed ? "rows_signed" : "rows", lt.level.name,
                                         std::string(kind) + " matrix " + c.name, n, off};
                            const std::vector<uint16_t> v = vxk::fill(COLOUR_EDGES, kind, 3 * n, off, rng);
                            vxk::Input<uint16_t> in(v, off);
                            vxk::Guarded<float> got(3 * n, off), want(3 * n, 0);
                            (is_signed ? lt.table.rows_signed : lt.table.rows)(c.m, c.gain, in.data(), n, got.data());
                            (is_signed ? ref.rows_signed : ref.rows)(c.m, c.gain, in.data(), n, want.data());
                            if (!vxk::guards(w, got) || !vxk::same(w, "value", got.data(), want.data(), 3 * n))
                                return;
                        }
    }
    vxk::log_levels("cpudev_color", checked);
}

// The codes kernel (colour matrix, then quantiser, over the pixels' own
// values, in host order or byte-swapped) of each level against the portable
// one, in place in an allocation that ends with the pixels; and the portable
// one against the plain matrix kernel followed by curve_quantise_rows.
TEST(kernels, ColourCodes)
{
    const auto tabs = vxk::tables<CpudevColorDsp>(cpudev_color_dsp_init);
    const CpudevColorDsp &ref = tabs[0].table;
    std::mt19937 rng(19);
    std::vector<std::string> checked;
    const size_t W = 16;  // pixels per vector step (the AVX2 kernel's 8, AVX-512's 16)
    for (const ColourCase &c : COLOUR_CASES)
        for (int swap = 0; swap < 2; swap++) {
            const size_t n = 1031;
            const std::vector<uint16_t> v = vxk::fill(COLOUR_EDGES, "random", 3 * n, 0, rng);
            std::vector<float> f(3 * n);
            cpudev_color_rows_c(c.m, c.gain, v.data(), n, f.data());
            std::vector<uint16_t> want(3 * n), got = v;
            curve_quantise_rows(f.data(), 3, (int)n, 1, want.data());
            if (swap)
                for (uint16_t &x : want)
                    x = (uint16_t)((x << 8) | (x >> 8));
            ref.codes(c.m, c.gain, got.data(), n, swap);
            ASSERT_EQ(want, got) << "portable codes, matrix " << c.name << ", swap " << swap;
        }
    for (const auto &lt : tabs) {
        if (lt.table.codes == ref.codes)
            continue;
        checked.push_back(lt.level.name);
        for (const ColourCase &c : COLOUR_CASES)
            for (int swap = 0; swap < 2; swap++)
                for (size_t n : vxk::lengths(W, 1031))
                    for (size_t off = 0; off < W; off++)
                        for (const char *kind : vxk::FILLS) {
                            vxk::Where w{"cpudev_color", swap ? "codes swapped" : "codes", lt.level.name,
                                         std::string(kind) + " matrix " + c.name, n, off};
                            const std::vector<uint16_t> v = vxk::fill(COLOUR_EDGES, kind, 3 * n, off, rng);
                            // The kernel writes over its input: the input's
                            // own allocation, which ends with the pixels.
                            vxk::Input<uint16_t> in(v, off);
                            uint16_t *got = const_cast<uint16_t *>(in.data());
                            std::vector<uint16_t> want = v;
                            lt.table.codes(c.m, c.gain, got, n, swap);
                            ref.codes(c.m, c.gain, want.data(), n, swap);
                            if (!vxk::same(w, "code", got, want.data(), 3 * n))
                                return;
                        }
    }
    vxk::log_levels("cpudev_color codes", checked);
}

// The linearisation without a table: black levels, ranges and multipliers
// of the two CFA columns of a row: a camera's, columns that differ, black
// at 0 and at the top, a range of one step and ranges so small the levels
// overflow, multipliers of zero, below zero, infinite, NaN and subnormal;
// samples at and around those blacks and the 16-bit ends.
struct LinearCase {
    const char *name;
    float black[2], range[2], mul[2];
};
const LinearCase LINEAR_CASES[] = {
    {"camera", {512, 512}, {15871, 15871}, {1.9f, 1.0f}},
    {"columns", {64, 80}, {4031, 4015}, {1.0f, 2.25f}},
    {"black 0", {0, 0}, {65535, 65535}, {1, 1}},
    {"black at the top", {65535, 65534}, {1, 1}, {1, 1}},
    {"one step", {100, 101}, {1, 1}, {0.5f, 3}},
    {"overflow", {0, 1}, {1e-30f, 1e-38f}, {1, 1}},
    {"zero and negative", {256, 256}, {1000, 1000}, {0.0f, -1.0f}},
    {"infinite and nan", {256, 300}, {1000, 900}, {INF, NaN}},
    {"subnormal", {0, 0}, {3, 65535}, {1e-40f, 1e-45f}},
};
const std::vector<uint16_t> LINEAR_EDGES = {0,   1,   63,   64,    65,    79,    80,    81,    99,    100,
                                            101, 255, 256,  511,   512,   513,   4095,  16383, 16384, 32767,
                                            32768, 65533, 65534, 65535};

// The vector kernels of the linearisation without a table against the
// portable one, into a separate output and in place, over the harness's
// lengths, offsets and fills, each input ending where its allocation ends.
TEST(kernels, LinearDirect)
{
    const auto tabs = vxk::tables<CpudevLinearDsp>(cpudev_linear_dsp_init);
    const CpudevLinearDsp &ref = tabs[0].table;
    std::mt19937 rng(23);
    std::vector<std::string> checked;
    const size_t W = 32;  // samples per vector step
    for (const auto &lt : tabs) {
        if (lt.table.direct == ref.direct)
            continue;
        checked.push_back(lt.level.name);
        for (const LinearCase &c : LINEAR_CASES)
            for (size_t n : vxk::lengths(W, 1031))
                for (size_t off = 0; off < W; off++)
                    for (const char *kind : vxk::FILLS) {
                        const std::vector<uint16_t> v = vxk::fill(LINEAR_EDGES, kind, n, off, rng);
                        std::vector<uint16_t> want(n);
                        ref.direct(v.data(), n, c.black, c.range, c.mul, want.data());
                        vxk::Where w{"cpudev_linear", "direct", lt.level.name, std::string(kind) + " " + c.name, n,
                                     off};
                        vxk::Input<uint16_t> in(v, off);
                        vxk::Guarded<uint16_t> got(n, off);
                        lt.table.direct(in.data(), n, c.black, c.range, c.mul, got.data());
                        if (!vxk::guards(w, got) || !vxk::same(w, "code", got.data(), want.data(), n))
                            return;
                        w.entry = "direct in place";
                        vxk::Input<uint16_t> io(v, off);
                        uint16_t *inout = const_cast<uint16_t *>(io.data());
                        lt.table.direct(inout, n, c.black, c.range, c.mul, inout);
                        if (!vxk::same(w, "code", inout, want.data(), n))
                            return;
                    }
    }
    vxk::log_levels("cpudev_linear direct", checked);
}

// The quantiser's per-value rule written out without vector instructions:
// clamped to 0..1 (NaN to 0), times 65535, plus one half, truncated.
uint16_t quantise_plain(float v)
{
    if (!(v > 0.0f))
        return 0;
    if (v > 1.0f)
        v = 1.0f;
    const float scaled = v * 65535.0f;
    return (uint16_t)(scaled + 0.5f);
}

// Where the quantiser can go wrong: below, at and above the range ends,
// signed zeros, the smallest values, NaN and the infinities, exact halves of
// an output step and their neighbours (the rounding), and the top code.
std::vector<float> quantise_edges()
{
    std::vector<float> v = {-INF, -1e30f, -1.0f, -std::numeric_limits<float>::denorm_min(), -0.0f, NaN, 0.0f,
                            std::numeric_limits<float>::denorm_min(), std::numeric_limits<float>::min()};
    for (float half : {0.5f, 1.5f, 32767.5f, 65533.5f, 65534.5f}) {
        const float x = half / 65535.0f;
        v.insert(v.end(), {std::nextafter(x, 0.0f), x, std::nextafter(x, 2.0f)});
    }
    v.insert(v.end(), {std::nextafter(1.0f, 0.0f), 1.0f, std::nextafter(1.0f, INF), 2.0f, 65535.0f, 1e30f, INF});
    return v;
}

// curve_quantise_rows on packed pixels (stride 3) runs eight values at a time
// with SSE2 on x86-64, the tail value by value; with stride 4 it takes every
// value alone. Both against each other and against the written-out rule,
// over the harness's lengths and offsets, in one row and in several.
TEST(kernels, CurveQuantiseRows)
{
    const std::vector<float> edges = quantise_edges();
    std::mt19937 rng(13);
    const size_t W = 8;  // values per vector step
    for (const int rows : {1, 3})
        for (size_t width : vxk::lengths(W, 1031))
            for (size_t off = 0; off < W; off++)
                for (const char *kind : vxk::FILLS) {
                    const size_t n = width * (size_t)rows * 3;
                    vxk::Where w{"curves", "quantise", "sse2", std::string(kind) + " rows " + std::to_string(rows),
                                 width, off};
                    std::vector<float> v = vxk::fill(edges, kind, n, off, rng);
                    if (!strcmp(kind, "random"))
                        for (float &x : v)
                            x = x * 0.3f + 0.5f;  // mostly inside 0..1
                    std::vector<float> wide(width * (size_t)rows * 4, NaN);
                    for (size_t i = 0; i < n; i++)
                        wide[i / 3 * 4 + i % 3] = v[i];
                    vxk::Input<float> in(v, off);
                    vxk::Guarded<uint16_t> got(n, off), one(n, 0), want(n, 0);
                    curve_quantise_rows(in.data(), 3, (int)width, rows, got.data());
                    curve_quantise_rows(wide.data(), 4, (int)width, rows, one.data());
                    for (size_t i = 0; i < n; i++)
                        want.data()[i] = quantise_plain(v[i]);
                    if (!vxk::guards(w, got) || !vxk::same(w, "code", got.data(), want.data(), n) ||
                        !vxk::same(w, "code (stride 4)", one.data(), want.data(), n))
                        return;
                }
}

}  // namespace

namespace {

// Samples where the hot scan's row test can go wrong: 0, the bin edges of
// shifts 8 and 12 with their neighbours, the sum's saturation point and the
// largest sample.
std::vector<uint16_t> hot_edges()
{
    return {0, 1, 2, 254, 255, 256, 257, 4094, 4095, 4096, 32767, 32768, 61439, 61440, 65279, 65280, 65534, 65535};
}

}  // namespace

TEST(kernels, NmodelHotRow)
{
    const auto tabs = vxk::tables<NmodelDsp>(nmodel_dsp_init);
    const NmodelDsp &ref = tabs[0].table;
    const std::vector<uint16_t> edges = hot_edges();
    // Thresholds: none, one step, the saturation of any sum, and a ramp.
    u16 thresholds[4][16];
    for (int b = 0; b < 16; b++) {
        thresholds[0][b] = 0;
        thresholds[1][b] = 1;
        thresholds[2][b] = 65535;
        thresholds[3][b] = (u16)(b * b * 97);
    }
    std::mt19937 rng(21);
    std::vector<std::string> checked;
    const size_t W = 16;
    for (const auto &lt : tabs) {
        if (lt.table.hot_row == ref.hot_row)
            continue;
        checked.push_back(lt.level.name);
        for (size_t n : vxk::lengths(W, NMODEL_HOT_CHUNK))
            for (size_t off = 0; off < W; off += 5)
                for (const char *kind : vxk::FILLS)
                    for (int shift : {0, 4, 8, 12, 16})
                        for (const auto &thr : thresholds) {
                            vxk::Where w{"nmodel", "hot_row", lt.level.name,
                                         std::string(kind) + " shift " + std::to_string(shift), n, off};
                            // The row test reads two samples past the last column.
                            const std::vector<uint16_t> v = vxk::fill(edges, kind, n + 2, off, rng);
                            vxk::Input<uint16_t> in(v, off);
                            std::vector<int> got(NMODEL_HOT_CHUNK + 1, -7), want(NMODEL_HOT_CHUNK + 1, -7);
                            const int ng = lt.table.hot_row(in.data(), 0, (int)n, thr, shift, got.data());
                            const int nw = ref.hot_row(in.data(), 0, (int)n, thr, shift, want.data());
                            if (!vxk::same(w, "count", &ng, &nw, 1) ||
                                !vxk::same(w, "column", got.data(), want.data(), got.size()))
                                return;
                        }
    }
    vxk::log_levels("nmodel", checked);
}

namespace {

// Normalisation levels (black, range of two phases) where the division can
// go wrong: the usual 12-bit and 16-bit ranges, a fractional black, black
// above every sample, a range so small that samples reach infinity, and the
// largest levels.
const float NORM_LEVELS[][4] = {
    {256, 3839, 256, 3839},        {0, 4095, 0, 65535},       {256.5f, 3838.5f, 63.75f, 959.25f},
    {60000, 5535, 0, 1},           {0, 1e-40f, 1000, 1e-38f}, {-1e30f, 2e30f, 3e38f, 3.4e38f},
    {1, 65534, 65535, 1e-3f},
};

// Normalised values where the block statistics can go wrong: zero of both
// signs, the smallest values, the clip points 0 and 0.95 with their
// neighbours, white, the largest sample of a 12-bit range, the largest
// finite values and the infinities. Lowest first, highest last.
std::vector<float> block_edges()
{
    const float tiny = std::numeric_limits<float>::denorm_min();
    const float big = std::numeric_limits<float>::max();
    return {-INF,   -big,  -1e30f, -17.0f, -1.0f, -tiny, -0.0f, 0.0f, tiny, 1e-6f, std::nextafter(0.95f, 0.0f),
            0.95f, std::nextafter(0.95f, 1.0f), 1.0f, 17.0f, 65535.0f, 1e30f, big, INF};
}

}  // namespace

TEST(kernels, NmodelNormPairs)
{
    const auto tabs = vxk::tables<NmodelDsp>(nmodel_dsp_init);
    const NmodelDsp &ref = tabs[0].table;
    const std::vector<uint16_t> edges = hot_edges();
    std::mt19937 rng(22);
    std::vector<std::string> checked;
    const size_t W = 8;
    for (const auto &lt : tabs) {
        if (lt.table.norm_pairs == ref.norm_pairs)
            continue;
        checked.push_back(lt.level.name);
        for (size_t n : vxk::lengths(W, 1031))
            for (size_t off = 0; off < W; off += 3)
                for (const char *kind : vxk::FILLS)
                    for (const auto &level : NORM_LEVELS) {
                        vxk::Where w{"nmodel", "norm_pairs", lt.level.name,
                                     std::string(kind) + " black " + vxk::show(level[0]) + " range " +
                                         vxk::show(level[1]),
                                     n, off};
                        const std::vector<uint16_t> v = vxk::fill(edges, kind, 2 * n, off, rng);
                        vxk::Input<uint16_t> in(v, off);
                        vxk::Guarded<float> got_a(n, off), got_b(n, off + 1), want_a(n, 0), want_b(n, 0);
                        lt.table.norm_pairs(in.data(), (int)n, level, got_a.data(), got_b.data());
                        ref.norm_pairs(in.data(), (int)n, level, want_a.data(), want_b.data());
                        if (!vxk::guards(w, got_a) || !vxk::guards(w, got_b) ||
                            !vxk::same(w, "first phase", got_a.data(), want_a.data(), n) ||
                            !vxk::same(w, "second phase", got_b.data(), want_b.data(), n))
                            return;
                    }
    }
    vxk::log_levels("nmodel", checked);
}

TEST(kernels, NmodelBlockStat)
{
    const auto tabs = vxk::tables<NmodelDsp>(nmodel_dsp_init);
    const NmodelDsp &ref = tabs[0].table;
    const std::vector<float> edges = block_edges();
    std::mt19937 rng(23);
    std::normal_distribution<float> noise(0.0f, 1.0f);
    std::vector<std::string> checked;
    auto show_stat = [](const NmodelBlockStat &s) {
        return vxk::show(s.mean) + " " + vxk::show(s.variance) + " " + vxk::show(s.clipped) + " " +
               std::to_string(s.below);
    };
    for (const auto &lt : tabs) {
        if (lt.table.block_stat == ref.block_stat)
            continue;
        checked.push_back(lt.level.name);
        for (size_t stride : {18, 19, 23, 36})
            for (size_t off = 0; off < 8; off += 3)
                for (const char *kind : {"edges", "low", "high", "random", "noise", "noise, one edge"})
                    for (size_t shift = 0; shift < edges.size(); shift++) {
                        const size_t n = 17 * stride + 18;
                        std::vector<float> v;
                        const std::string k = kind;
                        if (k.rfind("noise", 0) == 0) {
                            // A flat block with noise around a level near a
                            // clip point, one value of it an edge.
                            const float level = shift % 3 == 0 ? 0.0f : shift % 3 == 1 ? 0.94f : 0.3f;
                            v.resize(n);
                            for (float &x : v)
                                x = level + 0.01f * noise(rng);
                            if (k != "noise")
                                v[(shift * 37) % n] = edges[shift];
                        } else {
                            v = vxk::fill(edges, kind, n, shift, rng);
                        }
                        vxk::Input<float> in(v, off);
                        NmodelBlockStat got, want;
                        memset(&got, 0x5A, sizeof got);
                        memset(&want, 0xA5, sizeof want);
                        lt.table.block_stat(in.data(), (int)stride, &got);
                        ref.block_stat(in.data(), (int)stride, &want);
                        if (memcmp(&got, &want, sizeof got)) {
                            ADD_FAILURE() << "nmodel entry block_stat level " << lt.level.name << " input " << kind
                                          << " shift " << shift << " stride " << stride << " offset " << off
                                          << ": got " << show_stat(got) << ", scalar " << show_stat(want);
                            return;
                        }
                        if (k == "low" || k == "high")
                            break;  // one fill, whatever the shift
                    }
    }
    vxk::log_levels("nmodel", checked);
}

// The frame index's delimiter masks: the 64-byte vector load against its
// scalar twin, and the twin against a byte-by-byte reading at every length
// up to 64 (the text's last block), over bytes that are the delimiters, their
// neighbours and the same with the top bit set, at every start offset.
TEST(kernels, ClipDelimiterMask)
{
    static const unsigned char alphabet[] = {',', '\n', 0x2B, 0x2D, 0x09, 0x0B, 0xAC, 0x8A, 0x00, 0xFF, 'a', '0', 0x7F};
    std::mt19937 rng(7);
    for (int round = 0; round < 400; round++) {
        const int density = round % 4;  // 0: no delimiters; 3: mostly delimiters
        for (size_t n = 0; n <= 64; n++) {
            const size_t offset = (size_t)round % 16;
            std::vector<char> buf(offset + n);
            for (size_t i = 0; i < n; i++) {
                const unsigned pick = (unsigned)(rng() % 16);
                unsigned char c = alphabet[2 + rng() % (sizeof alphabet - 2)];
                if ((int)pick < density * 4)
                    c = alphabet[rng() % 2];
                buf[offset + i] = (char)c;
            }
            const char *p = buf.data() + offset;
            u64 want = 0;
            for (size_t i = 0; i < n; i++)
                if (p[i] == ',' || p[i] == '\n')
                    want |= 1ull << i;
            ASSERT_EQ(clip_delimiter_mask_c(p, n), want) << "length " << n << " offset " << offset;
            if (n == 64) {
                ASSERT_EQ(clip_delimiter_mask64(p), want) << "offset " << offset;
            }
        }
    }
    // All delimiters, none.
    const std::string commas(64, ','), none(64, '+');
    EXPECT_EQ(clip_delimiter_mask64(commas.data()), ~0ull);
    EXPECT_EQ(clip_delimiter_mask_c(commas.data(), 64), ~0ull);
    EXPECT_EQ(clip_delimiter_mask64(none.data()), 0u);
    EXPECT_EQ(clip_delimiter_mask_c(none.data(), 64), 0u);
}

// The frame index's 16-digit number read: the vector version against its
// scalar twin (result and value) for every digit count 1..16, over fields of
// digits, of a non-digit at one place (the characters beside '0' and '9',
// top-bit and NUL bytes), and of bytes before the number that are anything.
TEST(kernels, ClipDigits16)
{
    static const char near[] = {'/', ':', '\0', (char)0xB0, (char)0xB9, (char)0xFF, ' ', '-', 'a'};
    std::mt19937 rng(11);
    // The twin's result, after the vector version gave the same.
    auto check = [](const std::vector<char> &buf, i64 digits, const char *what) {
        const char *end = buf.data() + buf.size();
        u64 want = 7, got = 9;
        const int rc_c = clip_digits16_c(end, digits, &want);
        const int rc = clip_digits16(end, digits, &got);
        EXPECT_EQ(rc, rc_c) << what << " digits " << digits;
        if (rc_c && rc) {
            EXPECT_EQ(got, want) << what << " digits " << digits;
        }
        return rc_c;
    };
    for (i64 digits = 1; digits <= 16; digits++) {
        for (int round = 0; round < 300; round++) {
            // Exactly 16 bytes: a read past them is a sanitizer error.
            std::vector<char> buf(16);
            for (char &c : buf)
                c = (char)(rng() % 256);
            for (i64 i = 16 - digits; i < 16; i++)
                buf[(size_t)i] = (char)('0' + rng() % 10);
            if (round == 0)
                for (i64 i = 16 - digits; i < 16; i++)
                    buf[(size_t)i] = '9';
            EXPECT_EQ(check(buf, digits, "digits"), 1);
            const size_t at = 16 - (size_t)digits + rng() % (size_t)digits;
            buf[at] = near[rng() % sizeof near];
            EXPECT_EQ(check(buf, digits, "a non-digit"), 0);
        }
    }
    // The largest value and a known one.
    const std::vector<char> nines(16, '9');
    const std::vector<char> known = {'x', 'x', 'x', '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '1', '2', '3'};
    u64 v = 0;
    ASSERT_EQ(clip_digits16(nines.data() + 16, 16, &v), 1);
    EXPECT_EQ(v, 9999999999999999ull);
    ASSERT_EQ(clip_digits16(known.data() + 16, 13, &v), 1);
    EXPECT_EQ(v, 1234567890123ull);
}

// The preview's quad rows: quad slot colours of the four Bayer orders, a slot
// left out and a single colour; levels of a camera, black at the top, ranges
// so small the levels overflow; linearisation tables of two entries, one
// (the portable path), a ramp and a full 16-bit one with entries at either
// end; multipliers and matrices of zero, below zero, infinite and NaN;
// exposures that push every value over the top or to nothing; with and
// without the knee.
struct QuadCase {
    const char *name;
    uint8_t colour[4];
    float black[4], range[4];
    int lin;  // entries of a table, 0 none
    float wb[3], matrix[9], exposure;
    int knee;
};
const QuadCase QUAD_CASES[] = {
    {"rggb camera", {0, 1, 1, 2}, {512, 512, 512, 512}, {15871, 15871, 15871, 15871}, 0,
     {2.0f, 1.0f, 1.6f}, {1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.0f, -0.5f, 1.5f}, 1.0f, 1},
    {"bggr table", {2, 1, 1, 0}, {64, 64, 64, 64}, {959, 959, 959, 959}, 1024,
     {1.5f, 1.0f, 2.5f}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 2.0f, 1},
    {"grbg full table", {1, 0, 2, 1}, {0, 0, 0, 0}, {65535, 65535, 65535, 65535}, 65536,
     {1, 1, 1}, {0.9f, 0.1f, 0.0f, 0.05f, 0.9f, 0.05f, 0.0f, 0.2f, 0.8f}, 0.7f, 0},
    {"gbrg two entries", {1, 2, 0, 1}, {1, 2, 3, 4}, {1000, 2000, 3000, 4000}, 2,
     {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0f, 1},
    {"one entry", {0, 1, 1, 2}, {0, 0, 0, 0}, {100, 100, 100, 100}, 1,
     {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0f, 1},
    {"slot left out", {0, 3, 1, 2}, {100, 200, 300, 400}, {30000, 20000, 10000, 5000}, 0,
     {1.2f, 0.9f, 1.1f}, {1, 0.5f, 0, 0, 1, 0.5f, 0.5f, 0, 1}, 1.5f, 1},
    {"one colour", {1, 1, 1, 1}, {10, 20, 30, 40}, {4000, 4000, 4000, 4000}, 0,
     {1, 1, 1}, {1, 1, 1, 1, 1, 1, 1, 1, 1}, 1.0f, 1},
    {"black at the top", {0, 1, 1, 2}, {65535, 65534, 65533, 65535}, {1, 1, 2, 1}, 0,
     {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1.0f, 1},
    {"overflow", {0, 1, 1, 2}, {0, 1, 0, 1}, {1e-30f, 1e-38f, 1e-45f, 1e-20f}, 0,
     {1, 1, 1}, {1, -1, 0, 0, 1, -1, 3e38f, 0, 0}, 1.0f, 1},
    {"zero and negative", {0, 1, 1, 2}, {256, 256, 256, 256}, {1000, 1000, 1000, 1000}, 0,
     {0.0f, -1.0f, 1.0f}, {-1, 0, 0, 0, -1, 0, 0, 0, 0}, 1.0f, 1},
    {"infinite and nan", {0, 1, 1, 2}, {256, 300, 300, 256}, {1000, 900, 900, 1000}, 0,
     {INF, NaN, 1.0f}, {1, NaN, 0, INF, 1, 0, 0, 0, 1}, 1.0f, 1},
    {"bright", {0, 1, 1, 2}, {0, 0, 0, 0}, {65535, 65535, 65535, 65535}, 0,
     {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 64.0f, 1},
    {"dark", {0, 1, 1, 2}, {0, 0, 0, 0}, {65535, 65535, 65535, 65535}, 0,
     {1, 1, 1}, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 1e-30f, 0},
};
const std::vector<uint16_t> QUAD_EDGES = {0,   1,   2,    3,    4,     39,    40,    63,    64,    65,
                                          255, 256, 257,  299,  300,   511,   512,   513,   1023,  1024,
                                          1025, 4095, 16383, 16384, 32767, 32768, 65533, 65534, 65535};

// A linearisation table of n entries: a ramp to 65535 with its first and
// last entries at the 16-bit ends.
std::vector<uint16_t> quad_table(int n)
{
    std::vector<uint16_t> t((size_t)n);
    for (int i = 0; i < n; i++)
        t[(size_t)i] = (uint16_t)(n > 1 ? (uint64_t)i * 65535 / (uint64_t)(n - 1) : 4321);
    if (n > 2) {
        t.front() = 65535;
        t.back() = 0;
    }
    return t;
}

// The vector quad rows against the portable one over the harness's lengths,
// each quad row two sample rows ending where their allocations end (the
// last column's quad at the very end), columns mapped in order, at random
// and all to the last quad; the table too ends its allocation.
TEST(kernels, PreviewQuadRow)
{
    const auto tabs = vxk::tables<CpudevPreviewDsp>(cpudev_preview_dsp_init);
    const CpudevPreviewDsp &ref = tabs[0].table;
    std::mt19937 rng(29);
    std::vector<std::string> checked;
    const size_t W = 16;  // columns per vector step
    for (const auto &lt : tabs) {
        if (lt.table.quad_row == ref.quad_row)
            continue;
        checked.push_back(lt.level.name);
        for (const QuadCase &c : QUAD_CASES) {
            CpudevQuadParams q = {};
            memcpy(q.colour, c.colour, sizeof q.colour);
            memcpy(q.black, c.black, sizeof q.black);
            memcpy(q.range, c.range, sizeof q.range);
            memcpy(q.wb, c.wb, sizeof q.wb);
            memcpy(q.matrix, c.matrix, sizeof q.matrix);
            q.exposure = c.exposure;
            ASSERT_EQ(0, cpudev_curve8_build(&q.curve, c.knee, 1.8f));
            vxk::Input<uint16_t> table(quad_table(c.lin), 0);
            q.lin = c.lin ? table.data() : nullptr;
            q.n_lin = (uint32_t)c.lin;
            for (size_t n : vxk::lengths(W, 1031))
                for (const char *order : {"in order", "random", "last"})
                    for (const char *kind : vxk::FILLS) {
                        const size_t off = n % 7, width = 2 * n + 2 + off;  // samples a row
                        vxk::Where w{"cpudev_preview", "quad_row", lt.level.name,
                                     std::string(kind) + " samples, " + order + ", " + c.name, n, off};
                        vxk::Input<uint16_t> top(vxk::fill(QUAD_EDGES, kind, width, off, rng), 0),
                            bottom(vxk::fill(QUAD_EDGES, kind, width, off + 5, rng), 0);
                        // Quads from sample column off on: map[c] up to n.
                        std::vector<int> map(n);
                        for (size_t i = 0; i < n; i++)
                            map[i] = !strcmp(order, "in order") ? (int)i
                                     : !strcmp(order, "last")  ? (int)n
                                                               : (int)(rng() % (n + 1));
                        vxk::Input<int> cols(map, 0);
                        const CpudevQuadRow row = {&q, top.data(), bottom.data(), cols.data(), (int32_t)off, (int)n};
                        vxk::Guarded<uint8_t> got(3 * n, n % 16), want(3 * n, 0);
                        lt.table.quad_row(&row, got.data());
                        ref.quad_row(&row, want.data());
                        if (!vxk::guards(w, got) || !vxk::same(w, "code", got.data(), want.data(), 3 * n)) {
                            cpudev_curve8_free(&q.curve);
                            return;
                        }
                    }
            cpudev_curve8_free(&q.curve);
        }
        // Values exactly at each threshold of the 8-bit table and either
        // side of it: white quads (every mean 1) through a diagonal matrix.
        CpudevQuadParams q = {{0, 1, 1, 2}, {0, 0, 0, 0}, {65535, 65535, 65535, 65535}, nullptr, 0,
                              {1, 1, 1}, {}, 1.0f, {}};
        ASSERT_EQ(0, cpudev_curve8_build(&q.curve, 1, 1.8f));
        const std::vector<uint16_t> white(2 * 16 + 2, 65535);
        std::vector<int> map(16);
        for (int i = 0; i < 16; i++)
            map[(size_t)i] = i;
        for (int k = 1; k < 256; k++) {
            const float t = q.curve.thresholds[k];
            const float diagonal[3] = {t, std::nextafter(t, 0.0f), std::nextafter(t, INF)};
            for (int i = 0; i < 3; i++)
                q.matrix[4 * i] = diagonal[i];
            const CpudevQuadRow row = {&q, white.data(), white.data(), map.data(), 0, 16};
            uint8_t got[48], want[48];
            lt.table.quad_row(&row, got);
            ref.quad_row(&row, want);
            vxk::Where w{"cpudev_preview", "quad_row", lt.level.name, "threshold " + std::to_string(k), 16, 0};
            if (!vxk::same(w, "code", got, want, 48))
                break;
        }
        cpudev_curve8_free(&q.curve);
    }
    vxk::log_levels("cpudev_preview", checked);
}
