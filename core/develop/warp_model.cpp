// Rectilinear lens-warp model (the DNG WarpRectilinear opcode's formula).
#include "core/develop/warp_model.h"

#include <cmath>
#include <cstring>

void warp_scale(WarpParams *warp, double strength)
{
    // The count is capped so that a record claiming more planes cannot drive the loop past the
    // arrays.
    const u32 planes = warp->planes < DNG_WARP_MAX_PLANES ? warp->planes : DNG_WARP_MAX_PLANES;
    for (u32 p = 0; p < planes; p++) {
        warp->kr[p][0] = 1.0 + (warp->kr[p][0] - 1.0) * strength;
        for (int k = 1; k < 4; k++)
            warp->kr[p][k] *= strength;
        warp->kt[p][0] *= strength;
        warp->kt[p][1] *= strength;
    }
}

void warp_model_init(const WarpParams *warp, int width, int height, WarpModel *model)
{
    // Zeroing comes first because each early return below relies on it to leave active at 0.
    memset(model, 0, sizeof *model);
    if (!warp || !warp->valid || width <= 0 || height <= 0)
        return;
    for (int k = 0; k < 4; k++)
        model->kr[k] = warp->kr[0][k];
    model->kt[0] = warp->kt[0][0];
    model->kt[1] = warp->kt[0][1];
    model->cx_px = warp->cx * width;
    model->cy_px = warp->cy * height;
    // The larger distance on each axis reaches the farthest corner: a centred 4000 x 3000 image
    // gives 2000 and 1500, so a radius of 2500.
    const double fx = std::fmax(model->cx_px, width - model->cx_px);
    const double fy = std::fmax(model->cy_px, height - model->cy_px);
    model->radius_px = std::sqrt(fx * fx + fy * fy);
    // Written negated so that a NaN radius stops here as well.
    if (!(model->radius_px > 0))
        return;
    model->inv_radius = 1.0 / model->radius_px;
    // Exact comparison is enough: warp_scale at strength 0 turns finite coefficients into exactly
    // these values.
    const bool identity = model->kr[0] == 1.0 && model->kr[1] == 0 && model->kr[2] == 0 && model->kr[3] == 0 &&
                          model->kt[0] == 0 && model->kt[1] == 0;
    model->active = identity ? 0.0 : 1.0;
}

void warp_map(const WarpModel *m, double x, double y, double *xs, double *ys)
{
    const double dx = (x - m->cx_px) * m->inv_radius;
    const double dy = (y - m->cy_px) * m->inv_radius;
    // Past the farthest corner the squared radius stays at 1, so the polynomial stops growing
    // there; dx and dy themselves are not limited.
    const double r2 = std::fmin(dx * dx + dy * dy, 1.0);
    const double f = m->kr[0] + r2 * (m->kr[1] + r2 * (m->kr[2] + r2 * m->kr[3]));
    *xs = m->cx_px + m->radius_px * (dx * f + m->kt[0] * 2 * dx * dy + m->kt[1] * (r2 + 2 * dx * dx));
    *ys = m->cy_px + m->radius_px * (dy * f + m->kt[1] * 2 * dx * dy + m->kt[0] * (r2 + 2 * dy * dy));
}

int warp_solve_y(const WarpModel *m, double x, double y_source, double *x_out)
{
    const double kr0 = m->kr[0], kr1 = m->kr[1], kr2 = m->kr[2], kr3 = m->kr[3];
    const double kt0 = m->kt[0], kt1 = m->kt[1];
    const double a = (x - m->cx_px) * m->inv_radius;
    double t = y_source;
    int steps = 4;
    double u = (t - m->cy_px) * m->inv_radius;
    double v = a * a + u * u;
    for (;;) {
        const double A = std::fmin(v, 1.0);
        // The slope of the clamped A: it is constant beyond radius 1, so its derivative there is
        // 0.
        const double dA = v <= 1.0 ? 2 * u : 0.0;
        const double F = kr0 + kr1 * A + kr2 * A * A + kr3 * A * A * A;
        // d(mapped row)/du at the current t.
        const double w = F + u * (kr1 + (2 * kr2 + 3 * kr3 * A) * A) * dA + kt0 * (4 * u + dA) + 2 * kt1 * a;
        // Dividing by so flat a slope would throw t far away. Leaving before the decrement keeps
        // steps at 1 or more.
        if (-0.05 < w && w < 0.05)
            break;
        // radius_px and inv_radius cancel in the derivative, so w serves directly as source rows
        // per output row.
        t -= ((2 * kt1 * a * u + F * u + (2 * u * u + A) * kt0) * m->radius_px + m->cy_px - y_source) / w;
        steps--;
        // Refreshed before the exit test, so the column below is computed at the final t.
        u = (t - m->cy_px) * m->inv_radius;
        v = a * a + u * u;
        if (steps == 0)
            break;
    }
    const double A = std::fmin(v, 1.0);
    const double F = kr0 + kr1 * A + kr2 * A * A + kr3 * A * A * A;
    *x_out = m->cx_px + m->radius_px * (a * F + kt1 * (2 * a * a + A) + 2 * a * u * kt0);
    return steps;
}

void warp_map_half(const WarpModel *m, double cfa_x, double cfa_y, double hx, double hy, double *sx, double *sy)
{
    double xs, ys;
    // For example, hx = 10 with cfa_x = 1 enters as 21.5; a mapped 25.5 returns as 12.
    warp_map(m, 2 * hx + cfa_x + 0.5, 2 * hy + cfa_y + 0.5, &xs, &ys);
    *sx = (xs - cfa_x - 0.5) / 2;
    *sy = (ys - cfa_y - 0.5) / 2;
}
