// Opcode lists written for .lirvo frames: four GainMap opcodes from a
// shading map, one WarpRectilinear from the recorder's coefficients or from
// lens intrinsics and distortion.
#include <cmath>

#include "core/container/lirvo/lirvo_tags.h"

// Writes big-endian DNG opcode lists into caller buffers and derives warp coefficients from lens
// data. The writers take no buffer size; dng_opcodes_gain_maps_bytes gives the room the gain maps
// need. For a warp, warp_from_coefficients or warp_from_lens first yields six coefficients and a
// pixel centre, which dng_opcode_warp then stores with the centre as fractions of the frame.
static const u32 OPCODE_GAIN_MAP = 9;
static const u32 OPCODE_WARP_RECTILINEAR = 1;
static const u32 OPCODE_VERSION_1_3 = 0x01030000;  // DNG version 1.3.0.0

// Bayer base patterns: colour at positions (0,0), (1,0), (0,1), (1,1) as
// (x, y), index y x 2 + x.
static const u8 BASE_PATTERNS[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};

static u8 *put_be32(u8 *p, u32 v)
{
    vx_put_be32(p, v);
    return p + 4;
}
static u8 *put_be_f64(u8 *p, double v)
{
    u64 b;
    memcpy(&b, &v, 8);
    vx_put_be64(p, b);
    return p + 8;
}
static u8 *put_be_f32(u8 *p, float v)
{
    u32 b;
    memcpy(&b, &v, 4);
    vx_put_be32(p, b);
    return p + 4;
}

u64 dng_opcodes_gain_maps_bytes(int cols, int rows)
{
    if (cols <= 0 || rows <= 0)
        return 4;
    return 4 + 4 * (16 + 76 + 4ull * (u64)cols * (u64)rows);
}

u64 dng_opcodes_gain_maps(u8 *out, int cols, int rows, int crop_w, int crop_h, int width, int height, int cfa,
                          const float *gains)
{
    // With fewer than two points a side the spacing would divide by zero. A refusal returns 0 and
    // writes nothing.
    if (cols < 2 || rows < 2 || width <= 0 || height <= 0 || cfa < 0 || cfa > 3)
        return 0;
    // With cfa 1 the pattern is 1, 0, 2, 1, so red has index 1 and blue index 2: red sits at (1,
    // 0) with its green at (0, 0), blue at (0, 1) with its green at (1, 1).
    const u8 *pat = BASE_PATTERNS[cfa];
    int red = 0, blue = 0;
    for (int i = 0; i < 4; i++) {
        if (pat[i] == 0)
            red = i;
        if (pat[i] == 2)
            blue = i;
    }
    // (x, y) of red, green beside red (same row), green beside blue, blue.
    const int pos[4][2] = {{red & 1, red >> 1}, {1 - (red & 1), red >> 1}, {1 - (blue & 1), blue >> 1},
                           {blue & 1, blue >> 1}};
    const u64 points = (u64)cols * (u64)rows;
    u8 *p = put_be32(out, 4);
    for (int j = 0; j < 4; j++) {
        const u32 top = (u32)pos[j][1], left = (u32)pos[j][0];
        p = put_be32(p, OPCODE_GAIN_MAP);
        p = put_be32(p, OPCODE_VERSION_1_3);
        p = put_be32(p, 1);
        p = put_be32(p, (u32)(76 + 4 * points));
        p = put_be32(p, top);
        p = put_be32(p, left);
        p = put_be32(p, (u32)((i64)crop_h - top));
        p = put_be32(p, (u32)((i64)crop_w - left));
        p = put_be32(p, 0);  // plane
        p = put_be32(p, 1);  // planes
        p = put_be32(p, 2);  // row pitch
        p = put_be32(p, 2);  // column pitch
        p = put_be32(p, (u32)rows);
        p = put_be32(p, (u32)cols);
        // Spacing and origin are fractions of the full frame, with the crop centred in it. A crop
        // 3000 high in 4000 with 5 rows gives spacing 0.1875 and origin 0.125, so the last row
        // lands at 0.875.
        p = put_be_f64(p, (double)crop_h / (rows - 1) / height);
        p = put_be_f64(p, (double)crop_w / (cols - 1) / width);
        p = put_be_f64(p, ((double)height - crop_h) / 2 / height);
        p = put_be_f64(p, ((double)width - crop_w) / 2 / width);
        p = put_be32(p, 1);  // map planes
        // gains interleaves four values per point in the order of pos; each opcode picks out its
        // own.
        for (u64 k = 0; k < points; k++)
            p = put_be_f32(p, gains[4 * k + j]);
    }
    return (u64)(p - out);
}

// A centre coordinate in pixels as the fraction of size - 1 the opcode
// stores; 0 stands for the middle.
static double centre_fraction(double c, int size)
{
    if (c == 0)
        c = size / 2.0;
    double f = size > 1 ? c / (size - 1) : 0.5;
    // The negated test catches NaN as well as negative fractions.
    if (!(f >= 0))
        f = 0;
    return f > 1 ? 1 : f;
}

int dng_opcode_warp(u8 *out, const double coef[6], float cx, float cy, int width, int height)
{
    u8 *p = put_be32(out, 1);
    p = put_be32(p, OPCODE_WARP_RECTILINEAR);
    p = put_be32(p, OPCODE_VERSION_1_3);
    p = put_be32(p, 1);   // optional
    p = put_be32(p, 68);  // planes, six coefficients, centre
    p = put_be32(p, 1);
    // A leading coefficient of 0 is stored as 1, so all-zero input becomes the identity warp.
    for (int i = 0; i < 6; i++)
        p = put_be_f64(p, i == 0 && coef[0] == 0 ? 1.0 : coef[i]);
    p = put_be_f64(p, centre_fraction(cx, width));
    p = put_be_f64(p, centre_fraction(cy, height));
    return (int)(p - out);
}

static bool crop_differs(int width, int height, int crop_w, int crop_h) { return crop_w < width || crop_h < height; }

int warp_from_coefficients(const float a[6], int width, int height, int crop_w, int crop_h, double coef_out[6],
                           float *cx_out, float *cy_out)
{
    for (int i = 0; i < 6; i++)
        if (!std::isfinite(a[i]))
            return -1;
    double c[6];
    for (int i = 0; i < 6; i++)
        c[i] = a[i];
    if (crop_differs(width, height, crop_w, crop_h)) {
        const double hcw = crop_w / 2, hch = crop_h / 2;
        const double hfw = width >> 1, hfh = height >> 1;
        const double frame_half = std::sqrt(hfw * hfw + hfh * hfh);
        if (frame_half > 0) {
            // r compares the half diagonals of crop and frame. A 2000 x 1500 crop of 4000 x 3000
            // gives 0.5, so the radial terms are multiplied by 1/4, 1/16, 1/64 and 1/256, the
            // tangential ones by 1/4.
            const double r = std::sqrt(hcw * hcw + hch * hch) / frame_half;
            const double r2 = r * r;
            c[0] *= r2;
            c[1] *= r2 * r2;
            c[2] *= r2 * r2 * r2;
            c[3] *= r2 * r2 * r2 * r2;
            c[4] *= r2;
            c[5] *= r2;
        }
    }
    const double s2 = std::sqrt(2.0);
    // The factors are powers of sqrt(2), as for a radius rescaled by it: powers 1, 3, 5 and 7 for
    // the radial terms, power 2 for the tangential ones.
    coef_out[0] = c[0] * s2;
    coef_out[1] = c[1] * 2 * s2;
    coef_out[2] = c[2] * 4 * s2;
    coef_out[3] = c[3] * 8 * s2;
    coef_out[4] = 2 * c[4];
    coef_out[5] = 2 * c[5];
    *cx_out = (float)(width / 2);
    *cy_out = (float)(height / 2);
    return 0;
}

// Brown-Conrady distortion of the point (x, y) in pixels about (cx, cy)
// with focal length f; coef = (ignored), k1, k2, k3, p1, p2.
static void distort(const double coef[6], double f, double cx, double cy, double x, double y, double *xo, double *yo)
{
    const double nx = (x - cx) / f, ny = (y - cy) / f;
    const double r2 = nx * nx + ny * ny;
    const double radial = 1 + coef[1] * r2 + coef[2] * r2 * r2 + coef[3] * r2 * r2 * r2;
    const double dx = nx * radial + 2 * coef[4] * nx * ny + coef[5] * (r2 + 2 * nx * nx);
    const double dy = ny * radial + coef[4] * (r2 + 2 * ny * ny) + 2 * coef[5] * nx * ny;
    *xo = cx + f * dx;
    *yo = cy + f * dy;
}

// Tries zooms from 1 down to 0.502 and takes the first that keeps all eight test points in the
// frame after distortion. Returns 0 with coef unchanged when none fits.
double warp_fit_zoom(double coef[6], double f, double cx, double cy, int width, int height)
{
    const double w1 = width - 1, h1 = height - 1;
    const double pts[8][2] = {{0, 0}, {w1, 0}, {0, h1}, {w1, h1}, {w1 / 2, 0}, {w1 / 2, h1}, {0, h1 / 2}, {w1, h1 / 2}};
    // v = 1 - 0.002 i, counted in steps so that no rounding accumulates.
    for (int i = 0;; i++) {
        const double v = 1 - 0.002 * i;
        if (!(v > 0.5))
            break;
        bool inside = true;
        for (int k = 0; k < 8 && inside; k++) {
            double xo, yo;
            distort(coef, f, cx, cy, cx + v * (pts[k][0] - cx), cy + v * (pts[k][1] - cy), &xo, &yo);
            inside = xo >= 0 && xo < width && yo >= 0 && yo < height;
        }
        if (inside) {
            coef[0] = v;
            // Folding the zoom into the model multiplies each term by v to its degree in the
            // position: 3, 5 and 7 for radial, 2 for tangential. At v = 0.9, k1 is multiplied by
            // 0.729.
            coef[1] *= v * v * v;
            coef[2] *= v * v * v * v * v;
            coef[3] *= v * v * v * v * v * v * v;
            coef[4] *= v * v;
            coef[5] *= v * v;
            return v;
        }
    }
    return 0;
}

int warp_from_lens(const float intrinsics[5], const float distortion[5], int width, int height, int crop_w,
                   int crop_h, int active_w, double coef_out[6], float *cx_out, float *cy_out)
{
    for (int i = 0; i < 3; i++)
        if (!std::isfinite(intrinsics[i]))
            return -1;
    for (int i = 0; i < 5; i++)
        if (!std::isfinite(distortion[i]))
            return -1;
    if (active_w <= 0 || width <= 0 || height <= 0)
        return -1;
    // The intrinsics refer to a width of active_w: with crop_w 4000 and active_w 8000, focal
    // length and centre are halved.
    const double s = (double)crop_w / active_w;
    double cx = intrinsics[1] * s, cy = intrinsics[2] * s;
    if (crop_differs(width, height, crop_w, crop_h)) {
        // Moves the centre from crop to frame coordinates: a crop 1000 narrower than the frame
        // adds 500.
        cx -= (crop_w - width) / 2;
        cy -= (crop_h - height) / 2;
    }
    const double f = intrinsics[0] * s;
    // Later steps divide by f, and a crop_w of 0 would make it 0.
    if (!(f > 0) || !std::isfinite(f))
        return -1;
    double c[6] = {1, distortion[0], distortion[1], distortion[2], distortion[3], distortion[4]};
    warp_fit_zoom(c, f, cx, cy, width, height);
    // The opcode measures radius in units of d, the distance from the centre to the farthest
    // corner, while the lens model uses f. The change of units multiplies the radial terms by d /
    // f to the powers 2, 4 and 6 and the tangential ones by d / f; at d = f / 2 k1 is quartered
    // and p1 halved.
    const double mx = std::fmax(cx, width - cx), my = std::fmax(cy, height - cy);
    const double d2 = mx * mx + my * my, d = std::sqrt(d2);
    const double q2 = d2 / (f * f);
    coef_out[0] = c[0];
    coef_out[1] = c[1] * q2;
    coef_out[2] = c[2] * q2 * q2;
    coef_out[3] = c[3] * q2 * q2 * q2;
    coef_out[4] = c[4] * d / f;
    coef_out[5] = c[5] * d / f;
    *cx_out = (float)cx;
    *cy_out = (float)cy;
    return 0;
}
