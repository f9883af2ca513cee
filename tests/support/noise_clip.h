// Noise clips made in memory for the tests of the noise model and of its
// users: frames of a brightness ramp with Gaussian noise of variance
// slope[c] x signal + intercept (normalised to black 0 and white 1), optional
// hot photosites, served by a frame source in memory. One generator for
// every test that needs clips of known noise.
#pragma once
#include <cmath>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "core/container/source/frame_source.h"

namespace vxtest {

// One frame of a generated clip.
struct GenFrame {
    DngInfo info{};
    std::vector<uint16_t> samples;
};

// What a generated clip looks like.
struct Gen {
    int width = 640, height = 480;
    float black = 256, white = 4095;
    bool clip_at_black = false;  // black 0, values floored at 0
    double slope[3] = {3e-4, 2e-4, 1.6e-4};
    double intercept = 4e-6;
    double lo = 0.003, hi = 0.9;  // ramp of the signal over x
    int profile = 0;              // colour profile (module)
    int iso = 0;
    double noise_scale = 1.0;     // both terms times this
    uint32_t seed = 1;
    // Hot photosites: active positions and their excess (normalised).
    std::vector<std::pair<int, int>> hot;
    double hot_excess = 0.1;
};

// The signal of column x: a log ramp, constant down a column (a function of
// x alone has no second difference, so only the noise is measured).
inline double signal_at(const Gen &g, int x)
{
    return g.lo * std::pow(g.hi / g.lo, (double)x / (g.width - 1));
}

inline GenFrame make_frame(const Gen &g)
{
    GenFrame f;
    DngInfo &d = f.info;
    d.width = (u32)g.width;
    d.height = (u32)g.height;
    d.bits_per_sample = 16;
    d.samples_per_pixel = 1;
    d.compression = 1;
    d.photometric = DNG_PHOTOMETRIC_CFA;
    d.planar_config = 1;
    d.fill_order = 1;
    d.cfa_cols = d.cfa_rows = 2;
    const uint8_t rggb[4] = {0, 1, 1, 2};
    memcpy(d.cfa_pattern, rggb, 4);
    const float black = g.clip_at_black ? 0.0f : g.black;
    for (float &b : d.black_level)
        b = black;
    d.white_level = g.white;
    d.active_area[2] = g.height;
    d.active_area[3] = g.width;
    d.color_count = 3;
    d.has_color_matrix[0] = 1;
    const double base[9] = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    for (int i = 0; i < 9; i++)
        d.color_matrix[0][i] = base[i] + 0.01 * g.profile * (i % 4 == 0);
    d.illuminant[0] = 21;
    d.iso = g.iso;
    f.samples.resize((size_t)g.width * g.height);
    std::mt19937 rng(g.seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double range = g.white - black;
    for (int y = 0; y < g.height; y++)
        for (int x = 0; x < g.width; x++) {
            const int c = rggb[(y & 1) * 2 + (x & 1)];
            const double s = signal_at(g, x);
            const double var = (g.slope[c] * s + g.intercept) * g.noise_scale;
            double v = s + std::sqrt(var) * normal(rng);
            v = black + v * range;
            v = std::floor(v + 0.5);
            f.samples[(size_t)y * g.width + x] = (uint16_t)std::fmin(std::fmax(v, 0.0), 65535.0);
        }
    for (const auto &h : g.hot) {
        uint16_t &s = f.samples[(size_t)h.second * g.width + h.first];
        s = (uint16_t)std::fmin(65535.0, s + g.hot_excess * range);
    }
    return f;
}

// A frame source over generated frames; a frame without samples fails to read.
struct MemSource {
    FrameSource base;
    std::vector<GenFrame> frames;
    std::vector<int> read;  // indices asked for
    int count_override = -999;
    bool no_first = false;  // the first-frame description is missing
};

inline int mem_count(FrameSource *s)
{
    MemSource *m = (MemSource *)s->self;
    return m->count_override != -999 ? m->count_override : (int)m->frames.size();
}
inline double mem_rate(FrameSource *)
{
    return 30;
}
inline const DngInfo *mem_first(FrameSource *s)
{
    MemSource *m = (MemSource *)s->self;
    return m->frames.empty() || m->no_first ? nullptr : &m->frames[0].info;
}
inline int mem_read(FrameSource *s, int index, SourceFrame *out, int)
{
    MemSource *m = (MemSource *)s->self;
    m->read.push_back(index);
    fsrc_frame_release(out);
    if (index < 0 || index >= (int)m->frames.size() || m->frames[(size_t)index].samples.empty())
        return -1;
    GenFrame &f = m->frames[(size_t)index];
    out->index = index;
    out->dng = f.info;
    out->samples_dng = &f.info;
    out->samples = f.samples.data();
    out->raw_data = f.samples.data();
    return 0;
}
inline const char *mem_error(FrameSource *)
{
    return "";
}
inline void mem_destroy(FrameSource *)
{
}
inline const FrameSourceOps k_mem_ops = {mem_count, mem_rate, mem_first, mem_read, mem_error, mem_destroy};

struct Clip {
    MemSource src;
    Clip()
    {
        src.base.ops = &k_mem_ops;
        src.base.self = &src;
    }
    FrameSource *fs() { return &src.base; }
    void add(const Gen &g) { src.frames.push_back(make_frame(g)); }
    // n frames of g with the seeds seed0, seed0 + 1, ..., each changed by
    // vary(g, i) first.
    template <class F> void add_n(Gen g, int n, uint32_t seed0, F vary)
    {
        for (int i = 0; i < n; i++) {
            g.seed = seed0 + (uint32_t)i;
            vary(g, i);
            add(g);
        }
    }
    void add_n(const Gen &g, int n, uint32_t seed0)
    {
        add_n(g, n, seed0, [](Gen &, int) {});
    }
    // Four frames at ISO 100, 100, 200 and 400, the noise doubling per stop.
    void add_iso_ladder()
    {
        static const int isos[4] = {100, 100, 200, 400};
        add_n(Gen(), 4, 30, [](Gen &g, int i) {
            g.iso = isos[i];
            g.noise_scale = isos[i] / 100.0;
        });
    }
};

}  // namespace vxtest
