// Frames of a known noise and their noise-free twins.
#include "tools/noisegen/noise_frames.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>

#include "tools/dngbuild/bayer_scene.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace {

// The position is the NgScene value, so both must keep the same order, and the count 4 in the two
// lookups below must follow the length.
const char *const k_scenes[] = {"ramp", "patches", "zone", "edges"};
// Indexed by NgFollow in the same way, with the count 3 in its lookups.
const char *const k_follows[] = {"none", "iso", "frame"};
// The camera's response to grey as shot (red and blue below green), and the
// two modules' colour matrices (XYZ to camera).
const double k_neutral[3] = {0.5, 1, 0.75};
// Indexed by the result of ng_module.
const std::vector<double> k_matrix[2] = {
    {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039},
    {0.7012, -0.1533, -0.0794, -0.4107, 1.2150, 0.2262, -0.0581, 0.1788, 0.6417}};
// The second module's noise terms are this many times the first's.
constexpr double k_module2_noise = 2.0;

// Matches the exact spelling, case included; a null name matches nothing and gives -1.
int name_index(const char *name, const char *const *names, int n)
{
    for (int i = 0; i < n; i++)
        if (name && !strcmp(name, names[i]))
            return i;
    return -1;
}

// The 2 x 2 cell is red, green over green, blue: (0, 0) gives 0, (1, 0) and (0, 1) give 1, (1, 1)
// gives 2. The result indexes slope, k_neutral and rgb.
int colour_at(int x, int y)
{
    static const int cfa[4] = {0, 1, 1, 2};
    return cfa[(y & 1) * 2 + (x & 1)];
}

}  // namespace

int ng_scene_by_name(const char *name)
{
    return name_index(name, k_scenes, 4);
}

const char *ng_scene_name(int scene)
{
    return scene >= 0 && scene < 4 ? k_scenes[scene] : "?";
}

int ng_follow_by_name(const char *name)
{
    return name_index(name, k_follows, 3);
}

const char *ng_follow_name(int follow)
{
    return follow >= 0 && follow < 3 ? k_follows[follow] : "?";
}

std::string ng_valid(const NgSpec &s)
{
    // Even sides keep the colour cells whole, the minimum of 16 keeps w - 4 positive in
    // ng_hot_positions, and the maximum lets a coordinate fit the 16 bits it gets there.
    if (s.width < 16 || s.height < 16 || s.width % 2 || s.height % 2 || s.width > 65535 || s.height > 65535)
        return "the size must be even, 16 to 65535 a side";
    if (s.frames < 1 || s.bits < 10 || s.bits > 16)
        return "frames must be 1 or more and bits 10..16";
    // Relies on the test above having bounded bits before the shift. At 12 bits white is 4095, so
    // black may be at most 4094.
    if (s.black < 0 || s.black >= (1 << s.bits) - 1)
        return "the black level must lie below white";
    // The comparisons are negated so that NaN, which fails every comparison, is refused too.
    if (!(s.low > 0) || !(s.high > s.low) || !(s.scale >= 0) || !(s.intercept >= 0))
        return "the range must be 0 < LOW < HIGH and the noise terms not negative";
    for (double v : s.slope)
        if (!(v >= 0))
            return "the slopes must not be negative";
    if (s.scene < NG_RAMP || s.scene > NG_EDGES || s.follow < NG_FOLLOW_NONE || s.follow > NG_FOLLOW_FRAME)
        return "unknown scene or noise ramp";
    if (s.iso.empty())
        return "at least one ISO";
    for (int v : s.iso)
        if (v <= 0)
            return "ISO values must be above 0";
    if (s.modules < 1 || s.modules > 2)
        return "one or two camera modules";
    if (s.hot < 0 || s.hot > s.width * s.height / 64)
        return "too many hot photosites";
    return "";
}

int ng_module(const NgSpec &s, int index)
{
    return s.modules == 2 && (index & 1) ? 1 : 0;
}

// The list repeats: with 100, 400 the frames 0 to 3 get 100, 400, 100, 400. An empty list would
// divide by zero, hence the test in ng_valid.
int ng_iso(const NgSpec &s, int index)
{
    return s.iso[(size_t)index % s.iso.size()];
}

// The factors multiply. With scale 1, ISO 100, 400, the ISO ramp and two modules, frame 1 gets 4 x
// 2 = 8. The frame ramp runs from 1 to 2 and is skipped for a single frame, where it would divide
// by zero.
double ng_noise_factor(const NgSpec &s, int index)
{
    double f = s.scale;
    if (s.follow == NG_FOLLOW_ISO)
        f *= (double)ng_iso(s, index) / ng_iso(s, 0);
    else if (s.follow == NG_FOLLOW_FRAME && s.frames > 1)
        f *= std::pow(2.0, (double)index / (s.frames - 1));
    if (ng_module(s, index) == 1)
        f *= k_module2_noise;
    return f;
}

// ng_frame works out the same formula inline for speed, so a change here must be made there too.
// With the default spec, green at signal 0.1 in frame 0 has 2e-4 x 0.1 + 2e-6 = 2.2e-5.
double ng_variance(const NgSpec &s, int index, int c, double x)
{
    const double icpt = c == 1 ? s.intercept : s.intercept * 1.3;
    return ng_noise_factor(s, index) * (s.slope[c] * x + icpt);
}

double ng_signal(const NgSpec &s, int x, int y)
{
    const int c = colour_at(x, y);
    switch (s.scene) {
    case NG_PATCHES: {
        // Integer division gives row and column 0 to 3, so i runs from 0 to 15: at 640 x 480,
        // (160, 0) is patch 1 and (639, 479) patch 15. Each patch is brighter than the one before
        // by the same ratio.
        const int i = (y * 4 / s.height) * 4 + x * 4 / s.width;
        return s.low * std::pow(s.high / s.low, i / 15.0) * k_neutral[c];
    }
    case NG_ZONE:
    case NG_EDGES: {
        double rgb[3];
        bayer_scene_rgb(s.scene == NG_ZONE ? BAYER_ZONE : BAYER_EDGES, s.width, s.height, x, y, rgb);
        return (s.low + (s.high - s.low) * rgb[c]) * k_neutral[c];
    }
    default:
        // Column 0 gives low and the last column exactly high. The neutral is left out here, so
        // all colours share one signal.
        return s.low * std::pow(s.high / s.low, (double)x / (s.width - 1));
    }
}

std::vector<uint32_t> ng_hot_positions(const NgSpec &s)
{
    const int w = s.width, h = s.height;
    std::mt19937 rng(s.seed);
    std::vector<uint32_t> hot;
    std::vector<uint8_t> taken((size_t)w * h, 0);
    // Draws again on a repeated position, so it ends only if the interior has at least s.hot
    // photosites; the limit in ng_valid sees to that.
    while ((int)hot.size() < s.hot) {
        // x is drawn before y, and changing that order would move the positions for a given seed.
        // At width 640, x lies in 2 to 637.
        const int x = 2 + (int)(rng() % (uint32_t)(w - 4)), y = 2 + (int)(rng() % (uint32_t)(h - 4));
        if (taken[(size_t)y * w + x])
            continue;
        taken[(size_t)y * w + x] = 1;
        hot.push_back((uint32_t)x | (uint32_t)y << 16);
    }
    return hot;
}

// The result depends only on the arguments, so frames can be made in any order or again.
DngbSpec ng_frame(const NgSpec &s, int index, bool noisy, const std::vector<uint32_t> &hot)
{
    const int w = s.width, h = s.height;
    DngbSpec d;
    d.width = (uint32_t)w;
    d.height = (uint32_t)h;
    d.bits = (uint16_t)s.bits;
    const double white = (1 << s.bits) - 1, range = white - s.black;
    d.white_level = white;
    d.black_level = {(double)s.black};
    d.color_matrix[0] = k_matrix[ng_module(s, index)];
    d.illuminant[0] = 21;
    d.as_shot_neutral.assign(k_neutral, k_neutral + 3);
    d.iso = ng_iso(s, index);
    const std::vector<double> gain = bayer_gain_field(s.gain_maps ? BAYER_GAIN_CFA4 : BAYER_GAIN_NONE, w, h);
    if (s.gain_maps) {
        DngbOpcodes l2;
        for (const DngbGainMap &m : bayer_gain_maps(w, h))
            dngb_op_gain_map(l2, m);
        d.opcode_list[1] = dngb_op_list(l2);
    }
    std::vector<uint8_t> is_hot;
    // An empty is_hot means no hot photosites in this frame, which covers the clean twin and every
    // fourth frame.
    if (noisy && index % 4 != 3 && !hot.empty()) {
        is_hot.assign((size_t)w * h, 0);
        for (uint32_t p : hot)
            is_hot[(size_t)(p >> 16) * w + (p & 0xFFFF)] = 1;
    }
    const double factor = ng_noise_factor(s, index);
    const double icpt[3] = {s.intercept * 1.3, s.intercept, s.intercept * 1.3};
    // Each frame has its own generator. The 64-bit product does not wrap, and the factor keeps the
    // streams of different seeds apart while index stays below 1000003.
    std::mt19937_64 g((uint64_t)s.seed * 1000003u + (uint64_t)index);
    std::normal_distribution<double> normal(0.0, 1.0);
    d.samples.resize((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const size_t i = (size_t)y * w + x;
            const int c = colour_at(x, y);
            double v = ng_signal(s, x, y) / gain[i];
            if (noisy) {
                // v is already divided by the gain, so the variance follows the darkened signal,
                // and a later gain correction amplifies the noise with it. The excess is added
                // after the noise and does not affect its variance.
                v += std::sqrt(factor * (s.slope[c] * v + icpt[c])) * normal(g);
                if (!is_hot.empty() && is_hot[i])
                    v += s.excess;
            }
            double raw = std::nearbyint(s.black + v * range);
            // Clamps before the cast, as converting an out-of-range double to uint16_t is
            // undefined. With 12 bits and black 256, v = 0.1 gives 640 and v = -0.001 gives 252,
            // so noise below black survives unless black is 0.
            raw = raw < 0 ? 0 : raw > white ? white : raw;
            d.samples[i] = (uint16_t)raw;
        }
    return d;
}

// err must not be null. A failure leaves the files already written in place.
int ng_write(const NgSpec &s, const std::string &out, std::string *err)
{
    const std::string why = ng_valid(s);
    if (!why.empty()) {
        *err = why;
        return -1;
    }
    // One list serves the noisy clip and the truth file, so the two agree.
    const std::vector<uint32_t> hot = ng_hot_positions(s);
    for (int noisy = 1; noisy >= 0; noisy--) {
        RzSpec z;
        z.count = s.frames;
        z.dng = ng_frame(s, 0, false, {});
        z.dng.samples.clear();
        // Captures by reference, which holds because z is used only within this turn of the loop.
        z.frame_dng = [&](const RzFrameInfo &f, DngbSpec &d) { d = ng_frame(s, f.slot, noisy != 0, hot); };
        const std::string path = out + (noisy ? ".zip" : "-clean.zip");
        if (rz_write(path, z, nullptr, err) != 0) {
            *err = path + ": " + *err;
            return -1;
        }
    }
    const std::string truth = out + ".truth.json";
    FILE *f = fopen(truth.c_str(), "w");
    if (!f) {
        *err = "cannot write " + truth;
        return -1;
    }
    // The noise terms of the first module at the first frame's factor; each
    // frame's factor against them, its ISO and module.
    const double f0 = ng_noise_factor(s, 0);
    // The terms are multiplied by f0 and the factor list is divided by it, so the variance of
    // frame i is factor[i] x (slope x signal + intercept). With scale 0 the factors are written as
    // 0 instead of dividing 0 by 0.
    fprintf(f,
            "{\"width\": %d, \"height\": %d, \"frames\": %d, \"bits\": %d, \"black\": %d, \"white\": %d,\n"
            " \"black_kind\": \"%s\", \"scene\": \"%s\", \"gain_maps\": %d, \"follow\": \"%s\", \"modules\": %d,\n"
            " \"slope\": [%.9g, %.9g, %.9g], \"intercept\": [%.9g, %.9g, %.9g],\n"
            " \"range\": [%.9g, %.9g], \"excess\": %.9g, \"hot_frames\": \"index %% 4 != 3\",\n",
            s.width, s.height, s.frames, s.bits, s.black, (1 << s.bits) - 1, s.black == 0 ? "FLOOR" : "KEEP",
            ng_scene_name(s.scene), s.gain_maps ? 1 : 0, ng_follow_name(s.follow), s.modules, f0 * s.slope[0],
            f0 * s.slope[1], f0 * s.slope[2], f0 * s.intercept * 1.3, f0 * s.intercept, f0 * s.intercept * 1.3, s.low,
            s.high, s.excess);
    const char *lists[3] = {"iso", "factor", "module"};
    for (int l = 0; l < 3; l++) {
        fprintf(f, " \"%s\": [", lists[l]);
        for (int i = 0; i < s.frames; i++) {
            if (l == 0)
                fprintf(f, "%s%d", i ? ", " : "", ng_iso(s, i));
            else if (l == 1)
                fprintf(f, "%s%.9g", i ? ", " : "", f0 > 0 ? ng_noise_factor(s, i) / f0 : 0.0);
            else
                fprintf(f, "%s%d", i ? ", " : "", ng_module(s, i));
        }
        // The comma is right after the last list too, because "hot" follows and closes the object.
        fprintf(f, "],\n");
    }
    fprintf(f, " \"hot\": [");
    for (size_t i = 0; i < hot.size(); i++)
        fprintf(f, "%s[%u, %u]", i ? ", " : "", hot[i] & 0xFFFF, hot[i] >> 16);
    fprintf(f, "]}\n");
    if (fclose(f) != 0) {
        *err = "cannot write " + truth;
        return -1;
    }
    return 0;
}
