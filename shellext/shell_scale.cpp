// Area-averaging reduction of the shell pictures. Each output pixel covers a
// rectangle of sx × sy source pixels (fractional at its edges); every source
// pixel it overlaps adds its colour times the overlap area. Output rows are
// made one at a time in one row of float accumulators, so the memory beside
// the output is one row (with the columns' spans, worked out once per call
// rather than for every source row) and nothing is allocated per row.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "shellext/shell_picture.h"

namespace {

// Output sides for the longer side `target`: the shorter side keeps the
// ratio, rounded half up, and stays at least 1.
void output_size(int width, int height, int target, int *out_w, int *out_h)
{
    if (width >= height) {
        *out_w = target;
        *out_h = (int)std::floor((double)target * height / width + 0.5);
    } else {
        *out_h = target;
        *out_w = (int)std::floor((double)target * width / height + 0.5);
    }
    if (*out_w < 1)
        *out_w = 1;
    if (*out_h < 1)
        *out_h = 1;
}

// The source indexes [*first, *last) that [from, to) overlaps, within
// [0, limit): the products of the scale factor may pass the edge by a hair.
void covered(double from, double to, int limit, int *first, int *last)
{
    int a = (int)std::floor(from), b = (int)std::ceil(to);
    *first = a < 0 ? 0 : a;
    *last = b > limit ? limit : b;
}

// The source columns [first, last) an output column overlaps, and the
// parts of its first and last pixel it covers (the width of the overlap).
struct ColumnSpan {
    double first_part, last_part;
    int first, last;
};

}  // namespace

int shell_area_scale(const uint32_t *src, int width, int height, int src_stride, uint32_t *dst, int out_w,
                     int out_h, int dst_stride)
{
    if (!src || !dst || width <= 0 || height <= 0 || out_w <= 0 || out_h <= 0 || src_stride < width ||
        dst_stride < out_w)
        return -1;
    // The columns' spans (the same for every row: worked out once, beside
    // the accumulators, in one allocation) and the row of accumulators.
    ColumnSpan *spans = (ColumnSpan *)malloc((size_t)out_w * (sizeof(ColumnSpan) + 3 * sizeof(float)));
    if (!spans)
        return -1;
    float *acc = (float *)(spans + out_w);
    const double sx = (double)width / out_w, sy = (double)height / out_h;
    const float norm = (float)(1.0 / (sx * sy));
    for (int x = 0; x < out_w; x++) {
        const double x0 = x * sx, x1 = (x + 1) * sx;
        ColumnSpan &c = spans[x];
        covered(x0, x1, width, &c.first, &c.last);
        c.first_part = std::fmin(c.first + 1.0, x1) - x0;
        c.last_part = x1 - (c.last - 1);
    }
    for (int y = 0; y < out_h; y++) {
        memset(acc, 0, (size_t)out_w * 3 * sizeof(float));
        const double y0 = y * sy, y1 = (y + 1) * sy;
        int j0, j1;
        covered(y0, y1, height, &j0, &j1);
        for (int j = j0; j < j1; j++) {
            const double wy = std::fmin(j + 1.0, y1) - std::fmax((double)j, y0);
            const float aw = (float)wy;
            const uint32_t *row = src + (size_t)j * src_stride;
            for (int x = 0; x < out_w; x++) {
                const ColumnSpan &c = spans[x];
                const int i0 = c.first, i1 = c.last;
                if (i0 >= i1)
                    continue;
                // The first and last pixels are covered in part, those
                // between in whole (area wy each): their sums stay integers.
                const float a0 = (float)(c.first_part * wy);
                uint32_t p = row[i0];
                float r = (float)((p >> 16) & 0xff) * a0, g = (float)((p >> 8) & 0xff) * a0,
                      b = (float)(p & 0xff) * a0;
                if (i1 - i0 >= 2) {
                    uint32_t ri = 0, gi = 0, bi = 0;
                    for (int i = i0 + 1; i < i1 - 1; i++) {
                        p = row[i];
                        ri += (p >> 16) & 0xff;
                        gi += (p >> 8) & 0xff;
                        bi += p & 0xff;
                    }
                    const float a1 = (float)(c.last_part * wy);
                    p = row[i1 - 1];
                    r += (float)ri * aw + (float)((p >> 16) & 0xff) * a1;
                    g += (float)gi * aw + (float)((p >> 8) & 0xff) * a1;
                    b += (float)bi * aw + (float)(p & 0xff) * a1;
                }
                acc[x * 3] += r;
                acc[x * 3 + 1] += g;
                acc[x * 3 + 2] += b;
            }
        }
        uint32_t *out = dst + (size_t)y * dst_stride;
        for (int x = 0; x < out_w; x++) {
            uint32_t c[3];
            for (int k = 0; k < 3; k++) {
                const float v = acc[x * 3 + k] * norm + 0.5f;
                c[k] = v >= 255.0f ? 255u : v <= 0.0f ? 0u : (uint32_t)v;
            }
            out[x] = 0xff000000u | c[0] << 16 | c[1] << 8 | c[2];
        }
    }
    free(spans);
    return 0;
}

void shell_downscale_size(int width, int height, int target, int *width_out, int *height_out)
{
    if (width <= 0 || height <= 0 || target <= 0) {
        *width_out = 0;
        *height_out = 0;
    } else if (target >= width && target >= height) {
        *width_out = width;
        *height_out = height;
    } else {
        output_size(width, height, target, width_out, height_out);
    }
}

int shell_downscale(uint32_t *pixels, int width, int height, int target, uint32_t **pixels_out, int *width_out,
                    int *height_out)
{
    if (pixels_out)
        *pixels_out = nullptr;
    if (width_out)
        *width_out = 0;
    if (height_out)
        *height_out = 0;
    if (!pixels || !pixels_out || !width_out || !height_out || width <= 0 || height <= 0 || target <= 0) {
        free(pixels);
        return -1;
    }
    if (target >= width && target >= height) {
        *pixels_out = pixels;
        *width_out = width;
        *height_out = height;
        return 0;
    }
    int out_w, out_h;
    output_size(width, height, target, &out_w, &out_h);
    uint32_t *out = (uint32_t *)malloc((size_t)out_w * (size_t)out_h * 4);
    if (!out || shell_area_scale(pixels, width, height, width, out, out_w, out_h, out_w) != 0) {
        free(out);
        free(pixels);
        return -1;
    }
    free(pixels);
    *pixels_out = out;
    *width_out = out_w;
    *height_out = out_h;
    return 0;
}
