// Synthetic Bayer scenes and their raw samples.
#include "tools/dngbuild/bayer_scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/container/dng/dng_opcodes.h"
#include "core/develop/gain_map.h"

namespace {

// The order must follow the BayerScene values, since the index is used as the scene number: "zone"
// is 3. Both functions below rely on there being six names.
const char *const k_names[] = {"flat", "ramps", "bars", "zone", "edges", "smooth"};
constexpr double k_pi = 3.14159265358979323846;

}  // namespace

int bayer_scene_by_name(const std::string &name)
{
    for (int i = 0; i < 6; i++)
        if (name == k_names[i])
            return i;
    return -1;
}

// An unknown scene gives an empty string rather than null, so bayer_dng can append the result as
// it is.
const char *bayer_scene_name(int scene) { return scene >= 0 && scene < 6 ? k_names[scene] : ""; }

void bayer_scene_rgb(int scene, int w, int h, int x, int y, double rgb[3])
{
    // Position as a fraction of the frame, with the last column and row at exactly 1. In a frame 5
    // wide, x = 2 gives 0.5. A one-pixel side gives 0 instead of dividing by zero.
    const double fx = w > 1 ? (double)x / (w - 1) : 0, fy = h > 1 ? (double)y / (h - 1) : 0;
    switch (scene) {
    case BAYER_RAMPS:
        rgb[0] = fx;
        rgb[1] = fy;
        rgb[2] = (fx + fy) / 2;
        return;
    case BAYER_BARS: {
        // White, yellow, cyan, green, magenta, red, blue, black.
        static const double bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                          {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
        // Integer division spreads eight bars over widths that 8 does not divide: at w = 100, x =
        // 12 is bar 0, x = 13 is bar 1 and x = 99 is bar 7.
        const int b = std::min(7, x * 8 / std::max(w, 1));
        for (int c = 0; c < 3; c++)
            rgb[c] = 0.75 * bars[b][c];
        return;
    }
    case BAYER_ZONE: {
        const double dx = x - w / 2.0, dy = y - h / 2.0;
        const double k = k_pi / (2.0 * std::max(w, h));  // the frequency reaches Nyquist at the edge
        // The swing of 0.4 about 0.5 keeps the grey within 0.1 to 0.9, with the peak at the
        // centre.
        const double v = 0.5 + 0.4 * std::cos(k * (dx * dx + dy * dy));
        rgb[0] = rgb[1] = rgb[2] = v;
        return;
    }
    case BAYER_EDGES: {
        // Four quadrants split by a slanted line and a vertical one, with a
        // disc in the middle.
        static const double colours[5][3] = {
            {0.9, 0.08, 0.05}, {0.05, 0.75, 0.9}, {0.95, 0.9, 0.05}, {0.1, 0.1, 0.85}, {0.08, 0.85, 0.1}};
        const double cx = w / 2.0, cy = h / 2.0, r = std::min(w, h) / 5.0;
        int k;
        // The disc is tested first, so it covers the meeting quadrants. Otherwise the column adds
        // 0 or 1 and the slanted line adds 0 or 2: in a 100 x 100 frame, (10, 90) is left of 45
        // and has 90 - 3 >= 40, so k is 2.
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r)
            k = 4;
        else
            k = (x < 0.45 * w ? 0 : 1) + (y - 0.3 * x < 0.4 * h ? 0 : 2);
        memcpy(rgb, colours[k], sizeof colours[k]);
        return;
    }
    case BAYER_SMOOTH: {
        // The periods are 11 and 13 pixels whatever the frame size, so the texture stays fine in a
        // large frame. The value lies within 0.15 to 0.85, and the colour factors below only
        // reduce it.
        const double l = 0.5 + 0.35 * std::sin(2 * k_pi * x / 11.0) * std::sin(2 * k_pi * y / 13.0);
        rgb[0] = l * (0.8 + 0.2 * std::sin(2 * k_pi * fx));
        rgb[1] = l;
        rgb[2] = l * (0.8 + 0.2 * std::cos(2 * k_pi * fy));
        return;
    }
    default:
        // Serves BAYER_FLAT and also an unknown scene number.
        rgb[0] = rgb[1] = rgb[2] = 0.5;
        return;
    }
}

std::vector<uint16_t> bayer_truth16(int scene, int w, int h, double level)
{
    std::vector<uint16_t> out((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double rgb[3];
            bayer_scene_rgb(scene, w, h, x, y, rgb);
            // Clamping before the scaling keeps a large level from wrapping in 16 bits. Flat grey
            // at level 0.45 is 0.225, which becomes 14745.
            for (int c = 0; c < 3; c++)
                out[((size_t)y * w + x) * 3 + c] = (uint16_t)std::lround(std::clamp(rgb[c] * level, 0.0, 1.0) * 65535);
        }
    return out;
}

std::vector<uint16_t> bayer_mosaic16(const std::vector<uint16_t> &truth, int w, int h, const uint8_t cfa[4])
{
    // cfa lists the colour index of the 2 x 2 cell row by row. With {0, 1, 1, 2}, the pixel at y =
    // 1, x = 0 is position 2 and takes green.
    std::vector<uint16_t> out((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            out[(size_t)y * w + x] = truth[((size_t)y * w + x) * 3 + cfa[(y & 1) * 2 + (x & 1)]];
    return out;
}

std::vector<DngbGainMap> bayer_gain_maps(int w, int h)
{
    std::vector<DngbGainMap> maps;
    // One map per CFA position: j = 3 starts at row 1, column 1. The pitch is not set here, so it
    // comes from the defaults of DngbGainMap.
    for (uint32_t j = 0; j < 4; j++) {
        DngbGainMap m;
        m.top = j / 2;
        m.left = j % 2;
        m.bottom = (uint32_t)h;
        m.right = (uint32_t)w;
        m.points_v = 5;
        m.points_h = 5;
        // Five points have four gaps, and 4 x 0.25 spans the full frame.
        m.spacing_v = 0.25;
        m.spacing_h = 0.25;
        for (int gy = 0; gy < 5; gy++)
            for (int gx = 0; gx < 5; gx++) {
                // d is 0 at the centre point and 1 at the corners, (4 + 4) / 8. Corner gains thus
                // run from 1.4 for j = 0 to 1.55 for j = 3.
                const double d = ((gx - 2) * (gx - 2) + (gy - 2) * (gy - 2)) / 8.0;
                m.gains.push_back((float)(1.0 + (0.4 + 0.05 * j) * d));
            }
        maps.push_back(m);
    }
    return maps;
}

std::vector<DngbGainMap> bayer_single_gain_map(int w, int h)
{
    DngbGainMap m;
    m.bottom = (uint32_t)h;
    m.right = (uint32_t)w;
    // Pitch 1 makes the map cover all photosites, whatever their colour.
    m.row_pitch = m.col_pitch = 1;
    m.points_v = m.points_h = 5;
    m.spacing_v = m.spacing_h = 0.25;
    for (int gy = 0; gy < 5; gy++)
        for (int gx = 0; gx < 5; gx++)
            m.gains.push_back((float)(1.0 + 0.5 * ((gx - 2) * (gx - 2) + (gy - 2) * (gy - 2)) / 8.0));
    return {m};
}

std::vector<DngbGainMap> bayer_gain_maps_of(int mode, int w, int h)
{
    // The gain field, the raw samples and the DNG opcodes all take their maps from here, so they
    // agree for a given mode.
    if (mode == BAYER_GAIN_CFA4)
        return bayer_gain_maps(w, h);
    if (mode == BAYER_GAIN_SINGLE)
        return bayer_single_gain_map(w, h);
    return {};
}

// GainMapSet over the builder's maps (for their gain at a pixel).
static void to_set(std::vector<DngbGainMap> &maps, GainMapSet *set)
{
    // Clears the map count, which the loop uses as its write index.
    memset(set, 0, sizeof *set);
    for (DngbGainMap &b : maps) {
        GainMap &m = set->maps[set->n_maps++];
        m.top = b.top;
        m.left = b.left;
        m.bottom = b.bottom;
        m.right = b.right;
        m.plane = b.plane;
        m.planes = b.planes;
        m.row_pitch = b.row_pitch;
        m.col_pitch = b.col_pitch;
        m.map_points_v = b.points_v;
        m.map_points_h = b.points_h;
        m.map_planes = b.map_planes;
        m.map_spacing_v = b.spacing_v;
        m.map_spacing_h = b.spacing_h;
        m.map_origin_v = b.origin_v;
        m.map_origin_h = b.origin_h;
        // Borrowed, not copied: the vector of maps must outlive the set and stay unchanged while
        // the set is used.
        m.gains = b.gains.data();
    }
}

std::vector<double> bayer_gain_field(int mode, int w, int h)
{
    // Starts at gain 1, which is the answer when the mode has no maps.
    std::vector<double> out((size_t)w * h, 1.0);
    std::vector<DngbGainMap> maps = bayer_gain_maps_of(mode, w, h);
    if (maps.empty())
        return out;
    GainMapSet set;
    to_set(maps, &set);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            out[(size_t)y * w + x] = dng_gainmap_gain_at(&set, x, y, w, h);
    return out;
}

std::vector<uint16_t> bayer_raw(int scene, int w, int h, const BayerRaw &r)
{
    std::vector<DngbGainMap> maps = bayer_gain_maps_of(r.gain_maps, w, h);
    GainMapSet set;
    to_set(maps, &set);
    // The largest code of the bit depth, 4095 for 12 bits.
    const double top_code = (double)((1u << r.bits) - 1);
    std::vector<uint16_t> out((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double rgb[3];
            bayer_scene_rgb(scene, w, h, x, y, rgb);
            // Black goes by position in the 2 x 2 cell, so the two greens can differ; neutral goes
            // by colour.
            const int pos = (y & 1) * 2 + (x & 1), c = r.cfa[pos];
            double t = rgb[c] * r.level * r.neutral[c];
            // Dividing here means that applying the same maps later restores the scene level.
            if (r.gain_maps)
                t /= dng_gainmap_gain_at(&set, x, y, w, h);
            // Flat grey with the defaults: 256 + 0.225 x 3839 = 1119.775, stored as 1120.
            double v = r.black[pos] + t * (r.white - r.black[pos]);
            if (!r.linearization.empty()) {
                // The first code whose table value reaches v, or the one below
                // when that is nearer.
                const auto &lt = r.linearization;
                // The search needs an ascending table. For the table 0, 10, 30 and v = 12 it finds
                // index 2, but 10 is nearer, so the code is 1. A tie takes the lower code, and a v
                // above the whole table takes the last.
                size_t i = std::lower_bound(lt.begin(), lt.end(), v) - lt.begin();
                if (i >= lt.size())
                    i = lt.size() - 1;
                if (i > 0 && std::fabs(lt[i - 1] - v) <= std::fabs(lt[i] - v))
                    i--;
                v = (double)i;
            }
            out[(size_t)y * w + x] = (uint16_t)std::clamp(std::round(v), 0.0, top_code);
        }
    return out;
}

DngbSpec bayer_dng(int scene, int w, int h, const BayerRaw &r)
{
    DngbSpec s;
    s.width = (uint32_t)w;
    s.height = (uint32_t)h;
    s.bits = r.bits;
    s.cfa_pattern.assign(r.cfa, r.cfa + 4);
    s.black_rows = 2;
    s.black_cols = 2;
    s.black_level.assign(r.black, r.black + 4);
    s.white_level = r.white;
    s.linearization = r.linearization;
    s.as_shot_neutral.assign(r.neutral, r.neutral + 3);
    s.color_matrix[0] = r.color_matrix;
    // The illuminant is set only along with a matrix.
    if (!r.color_matrix.empty())
        s.illuminant[0] = 21;
    s.make = "Vxraw";
    s.model = "Bayer scene";
    s.unique_camera_model = std::string("Vxraw Bayer ") + bayer_scene_name(scene);
    if (r.gain_maps) {
        DngbOpcodes l2;
        for (const DngbGainMap &m : bayer_gain_maps_of(r.gain_maps, w, h))
            dngb_op_gain_map(l2, m);
        // Index 1 is OpcodeList2. The maps are gathered into one list first, then stored as a
        // whole.
        s.opcode_list[1] = dngb_op_list(l2);
    }
    // The samples come from the same r as the tags above, so levels, table and neutral describe
    // them.
    s.samples = bayer_raw(scene, w, h, r);
    return s;
}

void bayer_d65_neutral(const std::vector<double> &cm, double neutral[3])
{
    // XYZ of the D65 white from its chromaticity, scaled to Y = 1: about 0.950, 1, 1.089.
    const double xyz[3] = {0.3127 / 0.329, 1.0, (1 - 0.3127 - 0.329) / 0.329};
    double mx = 0;
    for (int i = 0; i < 3; i++) {
        neutral[i] = cm[i * 3] * xyz[0] + cm[i * 3 + 1] * xyz[1] + cm[i * 3 + 2] * xyz[2];
        // At least one component must be positive, or the division below has no usable maximum. An
        // identity matrix gives about 0.873, 0.918, 1.
        mx = std::max(mx, neutral[i]);
    }
    for (int i = 0; i < 3; i++)
        neutral[i] /= mx;
}

std::vector<uint16_t> bayer_linearization(uint32_t n, double white)
{
    std::vector<uint16_t> t(n);
    // The ends are exact: 0 first and white, rounded, last. For n = 5 and white = 4095, entry 2 is
    // 4095 x 0.5^1.25, or 1722. White must fit 16 bits. The rising order is what the search in
    // bayer_raw needs.
    for (uint32_t i = 0; i < n; i++)
        t[i] = (uint16_t)std::lround(white * std::pow((double)i / (n - 1), 1.25));
    return t;
}
