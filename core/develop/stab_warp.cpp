// The stabilisation warp's geometry: the camera matrix of a solve, the
// sixteen row-band homographies of a correction, the coverage test of the
// output rectangle, the smallest covering zoom of a frame and the windowed
// filter the solver smooths its per-frame choices with.
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/develop/stab_internal.h"

namespace {

constexpr int BANDS = 16;

// H = K R (K diag(z, z, 1))^-1 for the rotation of quaternion q: an output
// point moves towards the principal point by the zoom, turns, and is
// projected back.
void rotation_homography(const double q[4], double zoom, const StabCamera *cam, double h[9])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double r[9] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
                         2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
                         2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
    const double k[9] = {cam->fx, 0, cam->cx, 0, cam->fy, cam->cy, 0, 0, 1};
    // The inverse of K diag(z, z, 1) = [[fx z, 0, cx], [0, fy z, cy], [0, 0, 1]].
    const double ax = 1 / (cam->fx * zoom), ay = 1 / (cam->fy * zoom);
    const double ki[9] = {ax, 0, -cam->cx * ax, 0, ay, -cam->cy * ay, 0, 0, 1};
    double kr[9];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            kr[i * 3 + j] = k[i * 3] * r[j] + k[i * 3 + 1] * r[3 + j] + k[i * 3 + 2] * r[6 + j];
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++)
            h[i * 3 + j] = kr[i * 3] * ki[j] + kr[i * 3 + 1] * ki[3 + j] + kr[i * 3 + 2] * ki[6 + j];
}

}  // namespace

void stab_camera(const StabState *st, const DevParams *p, int active_width, int active_height, StabCamera *out)
{
    double fx = st->fx, fy = st->fy, cx = st->cx, cy = st->cy;
    if (st->lens_w > 0 && st->lens_h > 0 && (st->lens_w != active_width || st->lens_h != active_height)) {
        const double sx = (double)active_width / st->lens_w, sy = (double)active_height / st->lens_h;
        fx *= sx;
        fy *= sy;
        cx = (cx + 0.5) * sx - 0.5;
        cy = (cy + 0.5) * sy - 0.5;
    } else {
        cx -= p->active_origin[0];
        cy -= p->active_origin[1];
    }
    if (p->warp_on && p->warp.active != 0) {
        const double scale = p->warp.kr[0] > 0 ? p->warp.kr[0] : 1;
        fx /= scale;
        fy /= scale;
        cx = p->warp.cx_px;
        cy = p->warp.cy_px;
    }
    *out = {fx, fy, cx, cy};
}

void stab_band_homographies(const StabState *st, int frame, const double c[4], double zoom, const StabCamera *cam,
                            double h[16][9])
{
    if (st->rs_factor != 0 && st->samples > 0 && st->sample_orient && st->sample_time_us) {
        // Each band turns by the path between its own readout time and the
        // frame's: R = conj(B) (x) A (x) C.
        const double *a = st->frame_orient[frame];
        double ac[4];
        stab_quat_multiply(a, c, ac);
        int step = 0;
        for (int k = 0; k < BANDS; k++) {
            const double t = st->frame_time_us[frame] +
                             ((double)k / (BANDS - 1) - 0.5) * st->frame_readout_us[frame] * st->rs_factor;
            double b[4], r[4];
            stab_orientation_at(st, t, &step, b);
            const double conj[4] = {b[0], -b[1], -b[2], -b[3]};
            stab_quat_multiply(conj, ac, r);
            stab_quat_normalise(r);
            rotation_homography(r, zoom, cam, h[k]);
        }
        return;
    }
    double q[4] = {c[0], c[1], c[2], c[3]};
    stab_quat_normalise(q);
    rotation_homography(q, zoom, cam, h[0]);
    for (int k = 1; k < BANDS; k++)
        memcpy(h[k], h[0], sizeof h[0]);
}

void stab_scaled_warp(const StabState *st, int frame, double strength, double zoom, const StabCamera *cam,
                      double h[16][9])
{
    const double *c = st->corrections[frame];
    if (strength >= 1) {
        stab_band_homographies(st, frame, c, zoom, cam, h);
        return;
    }
    // Along the shortest arc: the rotation vector theta b sign(w) v / |v|.
    const double v = std::sqrt(c[1] * c[1] + c[2] * c[2] + c[3] * c[3]);
    const double theta = 2 * std::atan2(v, std::fabs(c[0]));
    double r[3] = {0, 0, 0};
    if (v > 1e-15) {
        const double f = theta * strength * (c[0] < 0 ? -1 : 1) / v;
        for (int k = 0; k < 3; k++)
            r[k] = f * c[k + 1];
    }
    const double phi = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
    const double s = phi > 1e-12 ? std::sin(phi / 2) / phi : 0.5;
    const double q[4] = {std::cos(phi / 2), r[0] * s, r[1] * s, r[2] * s};
    stab_band_homographies(st, frame, q, zoom, cam, h);
}

int stab_map_point(const double h[16][9], double y_band, int height, double x, double y, double *x_out,
                   double *y_out)
{
    double p = y_band / (height > 1 ? height : 1) * (BANDS - 1);
    p = p > 0 ? (p < BANDS - 1 ? p : BANDS - 1) : 0;  // NaN goes to 0 too
    const int e = (int)std::floor(p);
    const int e1 = e < BANDS - 1 ? e + 1 : e;
    const double f = p - e;
    double mx[2], my[2];
    const int band[2] = {e, e1};
    for (int i = 0; i < 2; i++) {
        const double *m = h[band[i]];
        const double w = m[6] * x + m[7] * y + m[8];
        if (!(w > 1e-9))
            return 0;
        mx[i] = (m[0] * x + m[1] * y + m[2]) / w;
        my[i] = (m[3] * x + m[4] * y + m[5]) / w;
    }
    *x_out = (1 - f) * mx[0] + f * mx[1];
    *y_out = (1 - f) * my[0] + f * my[1];
    return 1;
}

int stab_covers_output(const double h[16][9], const DevParams *p, int active_width, int active_height)
{
    const double x0 = (double)p->crop_origin[0] - p->active_origin[0] - 0.5;
    const double y0 = (double)p->crop_origin[1] - p->active_origin[1] - 0.5;
    const double w = p->source_size[0], ht = p->source_size[1];
    const bool warp = p->warp_on && p->warp.active != 0;
    const double xmax = active_width - 0.5, ymax = active_height - 0.5;
    // Clockwise from the top-left corner: 16 points an edge.
    for (int i = 0; i < 4 * BANDS; i++) {
        const double t = (double)(i % BANDS) / BANDS;
        double x, y;
        switch (i / BANDS) {
        case 0:
            x = x0 + t * w, y = y0;
            break;
        case 1:
            x = x0 + w, y = y0 + t * ht;
            break;
        case 2:
            x = x0 + w - t * w, y = y0 + ht;
            break;
        default:
            x = x0, y = y0 + ht - t * ht;
            break;
        }
        // The band of the point's own row first, then of the row it lands on.
        double mx, my;
        if (!stab_map_point(h, y, active_height, x, y, &mx, &my) ||
            !stab_map_point(h, my, active_height, x, y, &mx, &my))
            return 0;
        if (warp)
            warp_map(&p->warp, mx, my, &mx, &my);
        if (!(mx >= -0.5 && mx <= xmax && my >= -0.5 && my <= ymax))
            return 0;
    }
    return 1;
}

double stab_frame_zoom(const StabState *st, int frame, const StabCamera *cam, const DevParams *p,
                       int active_width, int active_height)
{
    double h[BANDS][9];
    const double *c = st->corrections[frame];
    auto covers = [&](double zoom) {
        stab_band_homographies(st, frame, c, zoom, cam, h);
        return stab_covers_output(h, p, active_width, active_height) != 0;
    };
    if (covers(st->zoom) || st->zoom >= st->zoom_max)
        return st->zoom;
    if (!covers(st->zoom_max))
        return st->zoom_max;
    double lo = st->zoom, hi = st->zoom_max;  // lo does not cover, hi does
    for (int i = 0; i < 20; i++) {
        const double mid = (lo + hi) / 2;
        if (covers(mid))
            hi = mid;
        else
            lo = mid;
    }
    return hi;
}

int stab_window_filter(const double *v, int n, int r, int keep_max, double *out)
{
    if (n < 1)
        return 0;
    if (r < 0)
        r = 0;
    // A window wider than the values changes nothing.
    if (r > n)
        r = n;
    double *u = (double *)malloc(((size_t)n + (size_t)r + 1) * sizeof(double));
    if (!u)
        return -1;
    double *wt = u + n;
    // The running extreme over [i - r, i + r]: a window that moves by one
    // needs a full rescan only when the extreme leaves it.
    int at = -1;
    for (int i = 0; i < n; i++) {
        const int lo = i - r > 0 ? i - r : 0, hi = i + r < n - 1 ? i + r : n - 1;
        if (at < lo) {
            at = lo;
            for (int j = lo + 1; j <= hi; j++)
                if (keep_max ? v[j] > v[at] : v[j] < v[at])
                    at = j;
        } else if (keep_max ? v[hi] > v[at] : v[hi] < v[at]) {
            at = hi;
        }
        u[i] = v[at];
    }
    const double s = r / 3.0;
    for (int j = 0; j <= r; j++)
        wt[j] = s > 0 ? std::exp(-(double)j * j / (2 * s * s)) : (j == 0 ? 1 : 0);
    for (int i = 0; i < n; i++) {
        const int lo = i - r > 0 ? -r : -i, hi = i + r < n - 1 ? r : n - 1 - i;
        double sum = 0, wsum = 0;
        for (int j = lo; j <= hi; j++) {
            const double w = wt[j < 0 ? -j : j];
            sum += w * u[i + j];
            wsum += w;
        }
        double g = wsum > 0 ? sum / wsum : u[i];
        if (keep_max ? g < v[i] : g > v[i])
            g = v[i];
        out[i] = g;
    }
    free(u);
    return 0;
}
