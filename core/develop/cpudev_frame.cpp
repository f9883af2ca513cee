// The resampling pass of the processor development: the output area (crop,
// centre crop, scale) sampled from the float RGB active area with a separable
// Catmull-Rom filter or box footprints, optionally through the lens warp,
// then the output transfer of each pixel.
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_internal.h"
#include "core/develop/cpudev_output.h"
#include "core/develop/warp_model.h"

namespace {

// Catmull-Rom: the cubic through the neighbours' slopes (B = 0, C = 0.5).
inline double catrom(double t)
{
    t = std::fabs(t);
    if (t < 1)
        return (1.5 * t - 2.5) * t * t + 1;
    if (t < 2)
        return ((-0.5 * t + 2.5) * t - 4) * t + 2;
    return 0;
}

inline int clamp_index(i64 i, int n) { return i < 0 ? 0 : i >= n ? n - 1 : (int)i; }

// Where the output samples the source, per axis (0 x, 1 y), in active-area
// pixel indices.
struct Geometry {
    double scale[2];   // source pixels per output pixel
    double origin[2];  // source position of the output's first edge
    double s[2];       // filter stretch: max(scale, 1)
    int n_in[2];       // source width, height
    bool warp;
    const WarpModel *model;

    double to_source(int i, int axis) const { return (i + 0.5) * scale[axis] + origin[axis] - 0.5; }
    // Positions beyond the filter's reach outside the frame all read the
    // edge pixel; clamping them keeps the floor and integer conversions
    // finite when a warp with huge coefficients maps far away. NaN goes to
    // the low end.
    double clamp(double pos, int axis) const
    {
        const double reach = 2 * s[axis] + 2;
        const double lo = -reach, hi = n_in[axis] - 1 + reach;
        if (!(pos > lo))
            return lo;
        return pos < hi ? pos : hi;
    }
};

// Non-zero taps of one output position: clamped source indices and weights
// normalised to a sum of 1. A position whose taps all weigh nothing takes
// the nearest pixel.
struct Taps {
    int cap;          // taps room per output
    int32_t *count;   // per output
    int32_t *index;   // cap per output
    float *weight;    // cap per output
};

// Catmull-Rom taps around pos (clamped) stretched by s: from floor(pos - 2s)
// + 1 to ceil(pos + 2s) - 1, at most 4s + 1 of them.
int catrom_taps(double pos, double s, int n_in, int32_t *index, float *weight)
{
    const double r = 2 * s;
    const i64 first = (i64)std::floor(pos - r) + 1, last = (i64)std::ceil(pos + r) - 1;
    double sum = 0;
    for (i64 i = first; i <= last; i++)
        sum += catrom((i - pos) / s);
    int n = 0;
    if (sum != 0 && std::isfinite(sum)) {
        for (i64 i = first; i <= last; i++) {
            const double k = catrom((i - pos) / s);
            if (k == 0)
                continue;
            index[n] = clamp_index(i, n_in);
            weight[n] = (float)(k / sum);
            n++;
        }
    }
    if (n == 0) {
        index[0] = clamp_index((i64)std::floor(pos + 0.5), n_in);
        weight[0] = 1;
        n = 1;
    }
    return n;
}

// Box taps of the footprint [lo, hi]: each pixel weighs the length of its
// overlap [i - 0.5, i + 0.5] with the footprint; at most hi - lo + 2 taps.
int box_taps(double lo, double hi, int n_in, int32_t *index, float *weight)
{
    const i64 first = (i64)std::floor(lo - 0.5) + 1, last = (i64)std::ceil(hi + 0.5) - 1;
    double sum = 0;
    for (i64 i = first; i <= last; i++) {
        const double o = std::fmin(i + 0.5, hi) - std::fmax(i - 0.5, lo);
        if (o > 0)
            sum += o;
    }
    int n = 0;
    if (sum > 0) {
        for (i64 i = first; i <= last; i++) {
            const double o = std::fmin(i + 0.5, hi) - std::fmax(i - 0.5, lo);
            if (!(o > 0))
                continue;
            index[n] = clamp_index(i, n_in);
            weight[n] = (float)(o / sum);
            n++;
        }
    }
    if (n == 0) {
        index[0] = clamp_index((i64)std::floor((lo + hi) / 2 + 0.5), n_in);
        weight[0] = 1;
        n = 1;
    }
    return n;
}

void taps_free(Taps *t)
{
    free(t->count);
    free(t->index);
    free(t->weight);
    memset(t, 0, sizeof *t);
}

// Room for n_out outputs of cap taps; false when memory runs out.
bool taps_alloc(Taps *t, int n_out, int cap)
{
    memset(t, 0, sizeof *t);
    u64 n = 0;
    if (!vx_mul_u64((u64)n_out, (u64)cap, &n) || n > SIZE_MAX / sizeof(float))
        return false;
    t->cap = cap;
    t->count = (int32_t *)malloc((size_t)n_out * sizeof(int32_t));
    t->index = (int32_t *)malloc((size_t)n * sizeof(int32_t));
    t->weight = (float *)malloc((size_t)n * sizeof(float));
    if (!t->count || !t->index || !t->weight) {
        taps_free(t);
        return false;
    }
    return true;
}

// The taps of every output along one axis without warp.
void taps_fill(Taps *t, const Geometry &g, int axis, int n_out, bool box)
{
    const double s = g.s[axis];
    for (int o = 0; o < n_out; o++) {
        const double pos = g.clamp(g.to_source(o, axis), axis);
        int32_t *index = t->index + (size_t)o * t->cap;
        float *weight = t->weight + (size_t)o * t->cap;
        t->count[o] = box ? box_taps(pos - s / 2, pos + s / 2, g.n_in[axis], index, weight)
                          : catrom_taps(pos, s, g.n_in[axis], index, weight);
    }
}

// The most taps one output can have: Catmull-Rom 4s + 1, a box footprint of
// width f at most f + 2 (f = s, or 4s through the warp).
int taps_cap(double s, bool box)
{
    return (int)std::ceil(box ? s : 4 * s) + 3;
}

// Output transfer of n pixels in place.
void finish(float *px, size_t n, int curve_mode, int knee, float g, const CubeLut *lut)
{
    if (curve_mode == CPUDEV_CURVE_LINEAR)
        return;
    if (curve_mode == CPUDEV_CURVE_CLIPPED) {
        for (size_t i = 0; i < 3 * n; i++)
            px[i] = px[i] > 0 ? px[i] : 0.0f;
        return;
    }
    for (size_t i = 0; i < n; i++)
        cpudev_pixel_output(px + 3 * i, curve_mode, knee, g, lut, px + 3 * i);
}

// Horizontal pass of source rows [y0, y1] into tmp (out_w x h) through the
// taps of every output column.
void horizontal_rows(const float *in, int w, const Taps &tx, int out_w, int y0, int y1, float *tmp)
{
    for (int y = y0; y <= y1; y++) {
        const float *row = in + (size_t)y * w * 3;
        float *dst = tmp + (size_t)y * out_w * 3;
        for (int x = 0; x < out_w; x++) {
            const int32_t *index = tx.index + (size_t)x * tx.cap;
            const float *weight = tx.weight + (size_t)x * tx.cap;
            float r = 0, gr = 0, b = 0;
            for (int k = 0; k < tx.count[x]; k++) {
                const float *p = row + (size_t)index[k] * 3;
                r += weight[k] * p[0];
                gr += weight[k] * p[1];
                b += weight[k] * p[2];
            }
            dst[3 * x] = r;
            dst[3 * x + 1] = gr;
            dst[3 * x + 2] = b;
        }
    }
}

// Vertical pass of one output row from rows of tmp.
void vertical_row(const float *tmp, size_t row_floats, const int32_t *index, const float *weight, int n,
                  float *dst)
{
    memset(dst, 0, row_floats * sizeof(float));
    for (int k = 0; k < n; k++) {
        const float *src = tmp + (size_t)index[k] * row_floats;
        const float wk = weight[k];
        for (size_t i = 0; i < row_floats; i++)
            dst[i] += wk * src[i];
    }
}

// One Catmull-Rom sample at pos (clamped) of a line of n pixels, stride
// floats apart, stretched by s; taps of zero weight are skipped.
void catrom_sample(const float *line, size_t stride, int n, double pos, double s, float out[3])
{
    const i64 first = (i64)std::floor(pos - 2 * s) + 1, last = (i64)std::ceil(pos + 2 * s) - 1;
    double sum = 0, acc[3] = {0, 0, 0};
    for (i64 i = first; i <= last; i++) {
        const double k = catrom((i - pos) / s);
        if (k == 0)
            continue;
        const float *p = line + (size_t)clamp_index(i, n) * stride;
        sum += k;
        acc[0] += k * p[0];
        acc[1] += k * p[1];
        acc[2] += k * p[2];
    }
    if (sum != 0) {
        for (int c = 0; c < 3; c++)
            out[c] = (float)(acc[c] / sum);
    } else {
        memcpy(out, line + (size_t)clamp_index((i64)std::floor(pos + 0.5), n) * stride, 12);
    }
}

// Catmull-Rom through the warp: each source row is sampled along the output
// column's mapped curve (the output row that lands on it found by
// warp_solve_y), then each output pixel is sampled down its temporary column
// at the mapped row.
void warp_catrom(const float *in, int w, int h, const Geometry &g, int out_w, int out_h, float *tmp,
                 float *out, WorkerPool *pool)
{
    const size_t tmp_row = (size_t)out_w * 3;
    cpudev_each_band(pool, 0, h, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++) {
            const float *row = in + (size_t)y * w * 3;
            for (int x = 0; x < out_w; x++) {
                double xs = 0;
                warp_solve_y(g.model, g.to_source(x, 0), y, &xs);
                catrom_sample(row, 3, w, g.clamp(xs, 0), g.s[0], tmp + (size_t)y * tmp_row + 3 * (size_t)x);
            }
        }
    });
    cpudev_each_band(pool, 0, out_h, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++) {
            const double sy = g.to_source(y, 1);
            for (int x = 0; x < out_w; x++) {
                double xs, ys;
                warp_map(g.model, g.to_source(x, 0), sy, &xs, &ys);
                catrom_sample(tmp + 3 * (size_t)x, tmp_row, h, g.clamp(ys, 1), g.s[1],
                              out + ((size_t)y * out_w + x) * 3);
            }
        }
    });
}

// One footprint extent through the warp along an axis: the span of the two
// mapped edge midpoints across that axis (a and b), widened to at least the
// source pixel around the mapped centre c, as the footprint is at least one
// pixel wide without the warp; clamped to the window and at most 4s wide (a
// warp that stretches one output pixel over more is not a lens; the cap
// bounds the work per pixel when coefficients are absurd).
void warp_extent(const Geometry &g, int axis, double a, double b, double c, double *lo, double *hi)
{
    double l = std::fmin(std::fmin(a, b), c - 0.5), u = std::fmax(std::fmax(a, b), c + 0.5);
    l = g.clamp(l, axis);
    u = g.clamp(u, axis);
    const double most = 4 * g.s[axis];
    if (u - l > most) {
        const double m = (l + u) / 2;
        l = m - most / 2;
        u = m + most / 2;
    }
    *lo = l;
    *hi = u;
}

// Box footprints through the warp, each output pixel on its own, for output
// rows y0..y1 - 1.
void warp_box(const float *in, int w, int h, const Geometry &g, int out_w, int y0, int y1, int32_t *ix, float *wx,
              int32_t *iy, float *wy, float *out)
{
    const double hx = g.s[0] / 2, hy = g.s[1] / 2;
    for (int y = y0; y < y1; y++) {
        const double sy = g.to_source(y, 1);
        for (int x = 0; x < out_w; x++) {
            const double sx = g.to_source(x, 0);
            // The centre and the left, right, top and bottom edge midpoints.
            double c[2], l[2], r[2], t[2], b[2];
            warp_map(g.model, sx, sy, &c[0], &c[1]);
            warp_map(g.model, sx - hx, sy, &l[0], &l[1]);
            warp_map(g.model, sx + hx, sy, &r[0], &r[1]);
            warp_map(g.model, sx, sy - hy, &t[0], &t[1]);
            warp_map(g.model, sx, sy + hy, &b[0], &b[1]);
            double x0, x1, y0, y1;
            warp_extent(g, 0, l[0], r[0], c[0], &x0, &x1);
            warp_extent(g, 1, t[1], b[1], c[1], &y0, &y1);
            const int nx = box_taps(x0, x1, w, ix, wx);
            const int ny = box_taps(y0, y1, h, iy, wy);
            float acc[3] = {0, 0, 0};
            for (int j = 0; j < ny; j++) {
                const float *row = in + (size_t)iy[j] * w * 3;
                float r = 0, gr = 0, b = 0;
                for (int i = 0; i < nx; i++) {
                    const float *p = row + (size_t)ix[i] * 3;
                    r += wx[i] * p[0];
                    gr += wx[i] * p[1];
                    b += wx[i] * p[2];
                }
                acc[0] += wy[j] * r;
                acc[1] += wy[j] * gr;
                acc[2] += wy[j] * b;
            }
            memcpy(out + ((size_t)y * out_w + x) * 3, acc, 12);
        }
    }
}

// The output transfer of a development: curve mode, knee, gain and LUT.
struct Transfer {
    int curve_mode, knee;
    float g;
    const CubeLut *lut;
    void apply(float *px, size_t n) const { finish(px, n, curve_mode, knee, g, lut); }
};

// Where the output of out_size samples the source w x h of p: false when
// one output pixel would be wider than the whole input (the parameters
// belong to another frame; the bound also keeps the filter taps within a
// few per input pixel, and their count within an int).
bool frame_geometry(const DevParams *p, int w, int h, const int out_size[2], Geometry *geo)
{
    const int full[2] = {p->crop_full_width, p->crop_full_height};
    const int offset[2] = {p->crop_offset_x, p->crop_offset_y};
    const bool centre_crop = full[0] > 0 && full[1] > 0;
    geo->n_in[0] = w;
    geo->n_in[1] = h;
    for (int k = 0; k < 2; k++) {
        geo->origin[k] = (double)((i64)p->crop_origin[k] - p->active_origin[k]);
        geo->scale[k] = (double)p->source_size[k] / (centre_crop ? full[k] : out_size[k]);
        if (centre_crop)
            geo->origin[k] += offset[k] * geo->scale[k];
        if (geo->scale[k] > geo->n_in[k] || geo->scale[k] > (INT32_MAX - 8) / 4.0)
            return false;
        geo->s[k] = std::fmax(geo->scale[k], 1.0);
    }
    geo->warp = p->warp_on && p->warp.active != 0.0;
    geo->model = &p->warp;
    return true;
}

// Unit scale without warp: the output pixels are source pixels.
void copy_pixels(const float *in, int w, int h, const Geometry &geo, int out_width, int out_height,
                 const Transfer &tr, float *out, WorkerPool *pool)
{
    const i64 ox = (i64)geo.origin[0], oy = (i64)geo.origin[1];
    cpudev_each_band(pool, 0, out_height, [&](int y0, int y1) {
        for (int y = y0; y < y1; y++) {
            const float *row = in + (size_t)clamp_index(y + oy, h) * w * 3;
            float *dst = out + (size_t)y * out_width * 3;
            for (int x = 0; x < out_width; x++)
                memcpy(dst + 3 * x, row + (size_t)clamp_index(x + ox, w) * 3, 12);
            tr.apply(dst, (size_t)out_width);
        }
    });
}

// Box footprints through the warp, each output pixel on its own; each worker
// keeps the taps of one pixel.
int warped_boxes(const float *in, int w, int h, const Geometry &geo, int out_width, int out_height,
                 const Transfer &tr, float *out, WorkerPool *pool)
{
    const size_t row_floats = (size_t)out_width * 3;
    const int cx = taps_cap(4 * geo.s[0], true), cy = taps_cap(4 * geo.s[1], true);
    return cpudev_parallel(pool, out_height, CPUDEV_BAND_ROWS, [&](CpudevChunks &q) {
        int32_t *ix = (int32_t *)malloc((size_t)cx * sizeof(int32_t));
        int32_t *iy = (int32_t *)malloc((size_t)cy * sizeof(int32_t));
        float *wx = (float *)malloc((size_t)cx * sizeof(float));
        float *wy = (float *)malloc((size_t)cy * sizeof(float));
        const bool ok = ix && iy && wx && wy;
        int y0, y1;
        while (ok && q.take(&y0, &y1)) {
            warp_box(in, w, h, geo, out_width, y0, y1, ix, wx, iy, wy, out);
            tr.apply(out + (size_t)y0 * row_floats, (size_t)out_width * (y1 - y0));
        }
        free(ix);
        free(iy);
        free(wx);
        free(wy);
        return ok ? 0 : -1;
    });
}

// Catmull-Rom through the warp, then the transfer; tmp holds out_width x h
// pixels.
void warped_catrom(const float *in, int w, int h, const Geometry &geo, int out_width, int out_height,
                   const Transfer &tr, float *tmp, float *out, WorkerPool *pool)
{
    const size_t row_floats = (size_t)out_width * 3;
    warp_catrom(in, w, h, geo, out_width, out_height, tmp, out, pool);
    cpudev_each_band(pool, 0, out_height, [&](int y0, int y1) {
        tr.apply(out + (size_t)y0 * row_floats, (size_t)out_width * (y1 - y0));
    });
}

// The separable filter without warp: the horizontal pass over the source
// rows the vertical taps read into tmp (out_width x h pixels), then the
// vertical pass and the transfer. -1 when memory runs out.
int separable(const float *in, int w, int h, const Geometry &geo, int out_width, int out_height, bool box,
              const Transfer &tr, float *tmp, float *out, WorkerPool *pool)
{
    const size_t row_floats = (size_t)out_width * 3;
    Taps tx, ty;
    if (!taps_alloc(&tx, out_width, taps_cap(geo.s[0], box)))
        return -1;
    if (!taps_alloc(&ty, out_height, taps_cap(geo.s[1], box))) {
        taps_free(&tx);
        return -1;
    }
    taps_fill(&tx, geo, 0, out_width, box);
    taps_fill(&ty, geo, 1, out_height, box);
    int y0 = h - 1, y1 = 0;
    for (int y = 0; y < out_height; y++)
        for (int k = 0; k < ty.count[y]; k++) {
            const int r = ty.index[(size_t)y * ty.cap + k];
            y0 = r < y0 ? r : y0;
            y1 = r > y1 ? r : y1;
        }
    if (y0 <= y1)
        cpudev_each_band(pool, y0, y1 + 1, [&](int a, int b) { horizontal_rows(in, w, tx, out_width, a, b - 1, tmp); });
    cpudev_each_band(pool, 0, out_height, [&](int a, int b) {
        for (int y = a; y < b; y++) {
            float *dst = out + (size_t)y * row_floats;
            vertical_row(tmp, row_floats, ty.index + (size_t)y * ty.cap, ty.weight + (size_t)y * ty.cap,
                         ty.count[y], dst);
            tr.apply(dst, (size_t)out_width);
        }
    });
    taps_free(&tx);
    taps_free(&ty);
    return 0;
}

}  // namespace

int cpudev_develop_frame(const float *in, int w, int h, const DevParams *p, int out_width, int out_height,
                         int curve_mode, int knee, float g, const CubeLut *lut, int filter, float *out,
                         WorkerPool *pool)
{
    if (!in || !p || !out || w < 1 || h < 1 || out_width < 1 || out_height < 1)
        return -1;
    const int out_size[2] = {out_width, out_height};
    Geometry geo;
    if (!frame_geometry(p, w, h, out_size, &geo))
        return -1;
    const Transfer tr{curve_mode, knee, g, lut};
    const bool box = filter == CPUDEV_FILTER_BOX;
    u64 out_floats = 0, tmp_floats = 0;
    if (!vx_mul_u64((u64)out_width * out_height, 3, &out_floats) ||
        !vx_mul_u64((u64)out_width * 3, (u64)h, &tmp_floats) || tmp_floats > SIZE_MAX / sizeof(float))
        return -1;
    if (!geo.warp && geo.scale[0] == 1.0 && geo.scale[1] == 1.0 &&
        (filter == CPUDEV_FILTER_CATROM || filter == CPUDEV_FILTER_BOX)) {
        copy_pixels(in, w, h, geo, out_width, out_height, tr, out, pool);
        return 0;
    }
    if (geo.warp && box)
        return warped_boxes(in, w, h, geo, out_width, out_height, tr, out, pool);
    float *tmp = (float *)malloc((size_t)tmp_floats * sizeof(float));
    if (!tmp)
        return -1;
    int rc = 0;
    if (geo.warp)
        warped_catrom(in, w, h, geo, out_width, out_height, tr, tmp, out, pool);
    else
        rc = separable(in, w, h, geo, out_width, out_height, box, tr, tmp, out, pool);
    free(tmp);
    return rc;
}
