// Gain-map evaluation (bilinear interpolation of the map grid), its power for
// the vignette strength and the CFA-plane test.
#include "core/develop/gain_map.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

// One axis: covered when lo <= pos < hi on the pitch grid; the map index from
// the pixel centre as a fraction of the image extent.
static void axis_pos(int pos, u32 lo, u32 hi, u32 pitch, double origin, double spacing, u32 points, int extent,
                     GainMapPos *out)
{
    memset(out, 0, sizeof *out);
    if (pos < 0 || (u32)pos < lo || (u32)pos >= hi || pitch == 0 || points == 0)
        return;
    if (((u32)pos - lo) % pitch != 0)
        return;
    out->covered = 1;
    const double t = (((double)pos + 0.5) / extent - origin) / spacing;
    // A zero spacing or NaN origin gives a t that is not finite: first point.
    if (!std::isfinite(t) || t <= 0)
        return;
    if (t >= (double)(points - 1)) {
        out->i0 = out->i1 = points - 1;
        return;
    }
    out->i0 = (u32)t;
    out->i1 = out->i0 + 1;
    out->fraction = t - out->i0;
}

void dng_gainmap_row_pos(const GainMap *map, int row, int height, GainMapPos *out)
{
    axis_pos(row, map->top, map->bottom, map->row_pitch, map->map_origin_v, map->map_spacing_v, map->map_points_v,
             height, out);
}

void dng_gainmap_col_pos(const GainMap *map, int column, int width, GainMapPos *out)
{
    axis_pos(column, map->left, map->right, map->col_pitch, map->map_origin_h, map->map_spacing_h,
             map->map_points_h, width, out);
}

float dng_gainmap_sample(const GainMap *map, const GainMapPos *row, const GainMapPos *column)
{
    const size_t w = map->map_points_h, planes = map->map_planes;
    auto g = [&](u32 i, u32 j) { return (double)map->gains[((size_t)i * w + j) * planes]; };
    const double fr = row->fraction, fc = column->fraction;
    const u32 r0 = row->i0, r1 = row->i1, c0 = column->i0, c1 = column->i1;
    const double v = ((g(r1, c1) - g(r1, c0)) * fc + g(r1, c0)) * fr +
                     (1 - fr) * ((g(r0, c1) - g(r0, c0)) * fc + g(r0, c0));
    return (float)v;
}

float dng_gainmap_gain_at(const GainMapSet *set, int column, int row, int width, int height)
{
    const u32 n = set->n_maps < (u32)DNG_MAX_GAIN_MAPS ? set->n_maps : (u32)DNG_MAX_GAIN_MAPS;
    for (u32 k = 0; k < n; k++) {
        const GainMap *m = &set->maps[k];
        if (!m->gains)
            continue;
        GainMapPos r, c;
        dng_gainmap_row_pos(m, row, height, &r);
        if (!r.covered)
            continue;
        dng_gainmap_col_pos(m, column, width, &c);
        if (!c.covered)
            continue;
        return dng_gainmap_sample(m, &r, &c);
    }
    return 1.0f;
}

int dng_gainmap_pow(GainMapSet *set, double exponent, float **shared, size_t *shared_cap)
{
    const u32 n = set->n_maps < (u32)DNG_MAX_GAIN_MAPS ? set->n_maps : (u32)DNG_MAX_GAIN_MAPS;
    size_t counts[DNG_MAX_GAIN_MAPS] = {0, 0, 0, 0};
    size_t total = 0;
    for (u32 k = 0; k < n; k++) {
        const GainMap *m = &set->maps[k];
        u64 c = 0;
        if (m->gains && !vx_mul_u64((u64)m->map_points_v * m->map_points_h, m->map_planes, &c))
            return -1;
        if (c > SIZE_MAX / sizeof(float) || total > SIZE_MAX / sizeof(float) - c)
            return -1;
        counts[k] = (size_t)c;
        total += (size_t)c;
    }
    float *buf = *shared;
    // The set may already point into the shared buffer (a second call on the
    // same copy): then the powers go to a fresh buffer, so that no gain is
    // overwritten before it is read.
    bool inside = false;
    for (u32 k = 0; k < n && buf; k++)
        if (set->maps[k].gains >= buf && set->maps[k].gains < buf + *shared_cap)
            inside = true;
    const bool fresh = total > *shared_cap || !buf || inside;
    if (fresh) {
        buf = (float *)malloc((total ? total : 1) * sizeof(float));
        if (!buf)
            return -1;
    }
    size_t at = 0;
    for (u32 k = 0; k < n; k++) {
        GainMap *m = &set->maps[k];
        for (size_t i = 0; i < counts[k]; i++) {
            const float g = m->gains[i];
            buf[at + i] = g > 0 ? (float)std::pow((double)g, exponent) : g;
        }
        if (m->gains)
            m->gains = buf + at;
        at += counts[k];
    }
    if (fresh) {
        free(*shared);
        *shared = buf;
        *shared_cap = total ? total : 1;
    }
    // Formed in 64 bits: a large exponent must not overflow before the cut to 32.
    const i64 e = vx_sat_i64(std::round(exponent * 1000000.0));
    set->stamp ^= ((u32)(u64)e | 1u) * 2654435769u;
    return 0;
}

int dng_gainmap_cfa4_order(const GainMapSet *set, int order[4])
{
    for (int i = 0; i < 4; i++)
        order[i] = -1;
    if (set->n_maps != 4)
        return 0;
    const GainMap &f = set->maps[0];
    for (int k = 0; k < 4; k++) {
        const GainMap &m = set->maps[k];
        if (m.map_points_v != f.map_points_v || m.map_points_h != f.map_points_h ||
            m.map_spacing_v != f.map_spacing_v || m.map_spacing_h != f.map_spacing_h ||
            m.map_origin_v != f.map_origin_v || m.map_origin_h != f.map_origin_h || m.row_pitch != 2 ||
            m.col_pitch != 2 || m.top > 1 || m.left > 1)
            return 0;
        const int slot = (int)(m.left + 2 * m.top);
        if (order[slot] >= 0)
            return 0;
        order[slot] = k;
    }
    return 1;
}
