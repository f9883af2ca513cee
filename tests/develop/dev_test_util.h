// Helpers shared by the development tests: a builder DNG parsed in memory
// (the file kept alive for its strips), the four Bayer phases, float bit
// patterns, warp parameters, a checkerboard seen through a lens warp and the
// real .cube files.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/container/dng/dng_info.h"
#include "core/container/dng/dng_unpack.h"
#include "core/develop/warp_model.h"
#include "tools/dngbuild/dngbuild.h"

namespace devtest {

inline const uint8_t k_phases[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};
inline const char *const k_phase_names[4] = {"RGGB", "BGGR", "GRBG", "GBRG"};

struct Parsed {
    std::vector<uint8_t> file;
    DngInfo info{};
    int rc = -9;
    explicit Parsed(const DngbSpec &s) : file(dngb_build(s))
    {
        rc = dng_parse(file.data(), file.size(), &info, nullptr, 0);
    }
    explicit Parsed(std::vector<uint8_t> bytes) : file(std::move(bytes))
    {
        rc = dng_parse(file.data(), file.size(), &info, nullptr, 0);
    }
    Parsed(const Parsed &) = delete;
    ~Parsed() { dng_info_free(&info); }
    std::vector<uint16_t> samples()
    {
        std::vector<uint16_t> px((size_t)info.width * info.height);
        EXPECT_EQ(0, dng_unpack16(&info, file.data(), px.data()));
        return px;
    }
};

inline float bits_float(uint32_t b)
{
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// A valid one-plane WarpRectilinear: coef = kr0..kr3, kt0, kt1.
inline WarpParams warp_params(const double coef[6], double cx, double cy)
{
    WarpParams wp;
    memset(&wp, 0, sizeof wp);
    wp.valid = 1;
    wp.planes = 1;
    memcpy(wp.kr[0], coef, 4 * sizeof(double));
    memcpy(wp.kt[0], coef + 4, 2 * sizeof(double));
    wp.cx = cx;
    wp.cy = cy;
    return wp;
}

// A checkerboard of squares side pixels wide seen through a lens warp, and
// the straightness of its edges after development. Positions are pixel
// indices (centres at integers); edges lie at k x side - 0.5.
inline double checker(double x, double y, int side)
{
    const long kx = (long)std::floor((x + 0.5) / side), ky = (long)std::floor((y + 0.5) / side);
    return ((kx + ky) & 1) ? 0.8 : 0.2;
}

// The output position that warp_map sends to (xs, ys), by Newton steps.
inline void warp_unmap(const WarpModel *m, double xs, double ys, double *x, double *y)
{
    double px = xs, py = ys;
    for (int it = 0; it < 12; it++) {
        double fx, fy, ax, ay, bx, by;
        const double e = 1e-4;
        warp_map(m, px, py, &fx, &fy);
        warp_map(m, px + e, py, &ax, &ay);
        warp_map(m, px, py + e, &bx, &by);
        const double j00 = (ax - fx) / e, j10 = (ay - fy) / e, j01 = (bx - fx) / e, j11 = (by - fy) / e;
        const double det = j00 * j11 - j01 * j10, rx = fx - xs, ry = fy - ys;
        px -= (j11 * rx - j01 * ry) / det;
        py -= (-j10 * rx + j00 * ry) / det;
    }
    *x = px;
    *y = py;
}

// A w x h source frame that develops through the warp into the checkerboard:
// each pixel is the mean of 4 x 4 sub-samples taken back through the warp.
inline std::vector<double> warped_checker(const WarpModel *m, int w, int h, int side)
{
    std::vector<double> out((size_t)w * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            double s = 0;
            for (int j = 0; j < 4; j++)
                for (int i = 0; i < 4; i++) {
                    double ox, oy;
                    warp_unmap(m, x - 0.375 + 0.25 * i, y - 0.375 + 0.25 * j, &ox, &oy);
                    s += checker(ox, oy, side);
                }
            out[(size_t)y * w + x] = s / 16;
        }
    return out;
}

// The largest distance of the checkerboard's edges in a w x h grey picture
// from where they belong (k x side - 0.5), measured where the picture crosses
// its mid level along the middle row (and column) of every square, at least
// margin pixels from the border.
inline double checker_edge_error(const std::vector<double> &img, int w, int h, int side, int margin)
{
    double lo = img[0], hi = img[0];
    for (double v : img) {
        lo = std::fmin(lo, v);
        hi = std::fmax(hi, v);
    }
    const double mid = (lo + hi) / 2;
    double worst = 0;
    auto scan = [&](int n, int lines, auto at) {
        for (int line = side / 2; line < lines; line += side)
            for (int i = margin; i + 1 < n - margin; i++) {
                const double a = at(i, line) - mid, b = at(i + 1, line) - mid;
                if ((a < 0) == (b < 0))
                    continue;
                const double pos = i + a / (a - b);
                const double edge = std::round((pos + 0.5) / side) * side - 0.5;
                worst = std::fmax(worst, std::fabs(pos - edge));
            }
    };
    scan(w, h, [&](int x, int y) { return img[(size_t)y * w + x]; });
    scan(h, w, [&](int y, int x) { return img[(size_t)y * w + x]; });
    return worst;
}

// The real .cube files under lut/ with their sizes: kept with the sources,
// or outside (the OBS ones, whose licence keeps them out of the repository).
struct RealLutFile {
    const char *path;
    uint64_t bytes;
    bool outside;
};
inline const RealLutFile k_real_lut_files[] = {
    {"lut/colour-science/iridas_ACES_Proxy_10_to_ACES.cube", 723, false},
    {"lut/colour-science/iridas_Colour_Correct.cube", 1794, false},
    {"lut/colour-science/iridas_Demo.cube", 110, false},
    {"lut/colour-science/iridas_Three_Dimensional_Table.cube", 70, false},
    {"lut/colour-science/iridas_eotf_sRGB_3D.cube", 15794, false},
    {"lut/colour-science/resolve_Demo.cube", 103, false},
    {"lut/colour-science/resolve_LogC_Video.cube", 2547, false},
    {"lut/colour-science/resolve_Three_Dimensional_Table_With_Shaper.cube", 1376, false},
    {"lut/colour-science/resolve_eotf_sRGB_3D.cube", 16070, false},
    {"lut/obs/grayscale.cube", 972744, true},
    {"lut/obs/original.cube", 840, true},
    {"lut/opencolorio/iridas_1d.cube", 137, false},
    {"lut/opencolorio/iridas_3d.cube", 180, false},
    {"lut/opencolorio/resolve_1d3d.cube", 479, false},
};

// The entry of k_real_lut_files for a path ("lut/..."); null when unknown.
inline const RealLutFile *real_lut_file(const std::string &path)
{
    for (const RealLutFile &f : k_real_lut_files)
        if (path == f.path)
            return &f;
    return nullptr;
}

}  // namespace devtest
