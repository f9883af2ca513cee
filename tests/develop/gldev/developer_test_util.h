// Helpers of the developer tests: builder frames delivered as a frame
// source delivers them, settings for either road, and the developer's
// picture of a frame.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/container/source/frame_source.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/nmodel.h"
#include "tests/develop/dev_test_util.h"

namespace devtest {

// A builder frame delivered as a frame source delivers it: the stored bytes
// (described by the frame's own DngInfo) and its 16-bit samples.
struct Frame {
    devtest::Parsed parsed;
    std::vector<uint16_t> samples;
    SourceFrame f{};
    Frame(const DngbSpec &s, int index) : parsed(s)
    {
        samples = parsed.samples();
        f.index = index;
        f.dng = parsed.info;
        f.samples_dng = &parsed.info;
        f.raw_data = parsed.file.data();
        f.samples = samples.data();
    }
};

inline DngbSpec spec(uint32_t w, uint32_t h, uint32_t seed = 1)
{
    DngbSpec s;
    s.width = w;
    s.height = h;
    s.bits = 12;
    s.white_level = 4095;
    s.black_level = {64};
    s.color_matrix[0] = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    s.illuminant[0] = 21;
    s.as_shot_neutral = {0.5, 1, 0.75};
    s.samples = dngb_pattern(w, h, 1, 12, seed);
    // Values under the white: a moderate picture.
    for (uint16_t &v : s.samples)
        v = (uint16_t)(64 + v / 3);
    return s;
}

inline DevSettings cpu_settings()
{
    DevSettings s;
    memset(&s, 0, sizeof s);
    s.curve = CURVE_REC709;
    s.vignette = 1;
    return s;
}

inline DevSettings gpu_settings()
{
    // The test program's context, current on this thread (a hidden context
    // per developer would leave the earlier developers' objects behind).
    DevSettings s = cpu_settings();
    s.gpu = 1;
    s.use_current_context = 1;
    return s;
}

struct DevDeleter {
    void operator()(Developer *d) const { dev_free(d); }
};
using DevPtr = std::unique_ptr<Developer, DevDeleter>;

inline DevPtr make(const DngInfo *first, const DevSettings &s, std::string *err = nullptr)
{
    char text[512] = "";
    Developer *d = dev_create(first, &s, text, sizeof text);
    if (err)
        *err = text;
    return DevPtr(d);
}

// The whole output picture of frame n (read back first).
inline std::vector<uint16_t> picture(Developer *d, int n, int *rc)
{
    int w = 0, h = 0;
    dev_output_size(d, &w, &h, nullptr, nullptr);
    std::vector<uint16_t> px((size_t)w * h * 3);
    *rc = dev_read_output(d, n);
    if (*rc == 0)
        *rc = dev_output_rows_rgb48(d, n, px.data(), 0, h);
    return px;
}

// Largest difference of two pictures' codes; -1 for different sizes.
inline long max_code_difference(const std::vector<uint16_t> &a, const std::vector<uint16_t> &b)
{
    if (a.size() != b.size())
        return -1;
    long m = 0;
    for (size_t i = 0; i < a.size(); i++)
        m = std::max(m, std::labs((long)a[i] - b[i]));
    return m;
}

struct ModelDeleter {
    void operator()(NoiseModel *m) const { nmodel_free(m); }
};
using ModelPtr = std::unique_ptr<NoiseModel, ModelDeleter>;

// A noise model of one module for the frame's profile and size (KEEP): a
// flat curve of green slope and intercept (points 0: no curve), the other
// colours equal, and the hot list given.
inline ModelPtr flat_model(const DngInfo &info, double slope, double intercept, const std::vector<u32> &hot = {},
                           int points = 1)
{
    NoiseModel *m = (NoiseModel *)calloc(1, sizeof(NoiseModel));
    m->n_modules = 1;
    NmodelModule &md = m->modules[0];
    md.info = info;
    u32 w = 0, h = 0;
    dng_active_size(&info, &w, &h);
    md.width = (int)w;
    md.height = (int)h;
    md.black_kind = NMODEL_KEEP;
    md.fit_kind = NMODEL_FIT;
    md.rg_ratio = md.bg_ratio = md.intercept_ratio = 1;
    md.n_points = points;
    if (points > 0) {
        md.points = (NmodelPoint *)calloc(1, sizeof(NmodelPoint));
        md.points[0] = {0, std::log2(slope), std::log2(intercept)};
    }
    md.hot_count = (int)hot.size();
    if (!hot.empty()) {
        md.hot_pos = (u32 *)malloc(hot.size() * sizeof(u32));
        memcpy(md.hot_pos, hot.data(), hot.size() * sizeof(u32));
    }
    return ModelPtr(m);
}

}  // namespace devtest
