// The stabilisation solver and the per-frame warp: once per geometry the
// whole clip is solved (a zoom that hides the frame's edges, smoothing
// narrowed where that zoom would not be enough, a strength per frame), then
// every frame only builds its sixteen band homographies.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/stab_internal.h"

namespace {

constexpr int BANDS = 16;
// Smoothing levels: width x 0.6^L for L = 0..6; 7 means none covers.
constexpr int LEVELS = 7;
constexpr double LEVEL_RATIO = 0.6;

void identities(float h[16][9])
{
    for (int k = 0; k < BANDS; k++) {
        memset(h[k], 0, sizeof h[k]);
        h[k][0] = h[k][4] = h[k][8] = 1;
    }
}

void geometry_key(const DevParams *p, int active_width, int active_height, double key[8])
{
    key[0] = active_width;
    key[1] = active_height;
    key[2] = (double)p->crop_origin[0] - p->active_origin[0];
    key[3] = (double)p->crop_origin[1] - p->active_origin[1];
    key[4] = p->source_size[0];
    key[5] = p->source_size[1];
    key[6] = p->warp_on && p->warp.active != 0 ? 1 : 0;
    key[7] = 0;
}

// A window radius of `span_us` in frames, the nearest whole number with
// halves rounded up (12.5 frames at 25 or 50 fps make 13): at least 1, and
// never wider than the clip (frames timed microseconds apart would
// otherwise make it huge).
int window_radius(double span_us, double step_us, int frames)
{
    if (!(step_us > 0) || !std::isfinite(step_us))
        step_us = 33333;
    const double r = std::round(span_us / step_us);
    if (!(r >= 1))
        return 1;
    return r < frames ? (int)r : (frames > 1 ? frames : 1);
}

// Everything a solve works with, so the pieces below stay small.
struct Solve {
    StabState *st;
    const DevParams *p;
    int aw, ah;
    StabCamera cam;
    double sigma0;
    double h[BANDS][9];

    bool covers_correction(int frame, const double c[4], double zoom)
    {
        stab_band_homographies(st, frame, c, zoom, &cam, h);
        return stab_covers_output(h, p, aw, ah) != 0;
    }
    bool covers_scaled(int frame, double strength, double zoom)
    {
        stab_scaled_warp(st, frame, strength, zoom, &cam, h);
        return stab_covers_output(h, p, aw, ah) != 0;
    }
    void correction(int frame, double level, double out[4])
    {
        stab_smooth_frame(st, frame, sigma0 * std::pow(LEVEL_RATIO, level), out);
    }
};

// Fixed zoom: the largest zoom any frame needs (from the state's zoom up),
// counting the frames that even zoom_max does not cover.
double fixed_zoom(Solve &s)
{
    StabState *st = s.st;
    double w = st->zoom;
    for (int i = 0; i < st->frames; i++) {
        const double z = stab_frame_zoom(st, i, &s.cam, s.p, s.aw, s.ah);
        w = z > w ? z : w;
        if (z >= st->zoom_max && !s.covers_correction(i, st->corrections[i], st->zoom_max))
            st->capped_frames++;
    }
    return w;
}

// Adaptive smoothing: each frame's widest level that covers at zoom w,
// filtered so that narrowing sets in and wears off gradually; the
// corrections are replaced by those of the filtered levels.
int adapt_smoothing(Solve &s, double w, double *level, double *filtered, int r1)
{
    StabState *st = s.st;
    const int n = st->frames;
    for (int i = 0; i < n; i++) {
        level[i] = LEVELS;
        for (int l = 0; l < LEVELS; l++) {
            double c[4];
            s.correction(i, l, c);
            if (s.covers_correction(i, c, w)) {
                level[i] = l;
                break;
            }
        }
    }
    if (stab_window_filter(level, n, r1, 1, filtered) != 0)
        return -1;
    for (int i = 0; i < n; i++) {
        const double lambda = filtered[i];
        const double e = std::floor(lambda), frac = lambda - e;
        double q[4];
        s.correction(i, e, q);
        if (e <= LEVELS - 1 && frac > 1e-6) {
            double q1[4];
            s.correction(i, e + 1, q1);
            const double sign = stab_quat_dot(q, q1) < 0 ? -1 : 1;
            for (int k = 0; k < 4; k++)
                q[k] = (1 - frac) * q[k] + frac * sign * q1[k];
            stab_quat_normalise(q);
        }
        memcpy(st->corrections[i], q, sizeof q);
        const double smooth = st->smooth_sec * std::pow(LEVEL_RATIO, lambda);
        if (smooth < st->smooth_min)
            st->smooth_min = smooth;
    }
    return 0;
}

// The largest strength of the frame's correction that covers at zoom:
// 1 when the whole correction does, else by 20 bisection steps (0 at
// least).
double raw_strength(Solve &s, int frame, double zoom)
{
    if (s.covers_scaled(frame, 1, zoom))
        return 1;
    double lo = 0, hi = 1;
    for (int k = 0; k < 20; k++) {
        const double mid = (lo + hi) / 2;
        if (s.covers_scaled(frame, mid, zoom))
            lo = mid;
        else
            hi = mid;
    }
    return lo;
}

// VXCONV_STAB_KDUMP: per frame its raw and filtered strength and its zoom,
// numbers in the C locale; a file that cannot be written is skipped.
void write_kdump(const StabState *st, const double *raw)
{
    const char *path = getenv("VXCONV_STAB_KDUMP");
    if (!path)
        return;
    FILE *f = fopen(path, "w");
    if (!f)
        return;
    char line[128];
    for (int i = 0; i < st->frames; i++) {
        vx_snprintf_c(line, sizeof line, "%d %.4f %.4f %.4f\n", i, raw[i], st->strength[i], st->frame_zoom[i]);
        fputs(line, f);
    }
    fclose(f);
}

// The whole clip for this geometry; -1 (nothing changed but corrections
// recomputed at full width) when memory runs out.
int solve(StabState *st, const DevParams *p, int aw, int ah, const StabCamera *cam)
{
    const int n = st->frames;
    double *strength = st->strength ? st->strength : (double *)malloc((size_t)n * sizeof(double));
    double *zoom = st->frame_zoom ? st->frame_zoom : (double *)malloc((size_t)n * sizeof(double));
    double *scratch = (double *)malloc((size_t)n * 2 * sizeof(double));
    if (!strength || !zoom || !scratch) {
        if (strength != st->strength)
            free(strength);
        if (zoom != st->frame_zoom)
            free(zoom);
        free(scratch);
        return -1;
    }
    st->strength = strength;
    st->frame_zoom = zoom;
    double *a = scratch, *b = scratch + n;

    Solve s = {st, p, aw, ah, *cam, st->smooth_sec * 1e6, {}};
    const int r1 = window_radius(500000, st->frame_step_us, n);
    const int r2 = window_radius(250000, st->frame_step_us, n);
    st->smooth_min = st->smooth_sec;
    st->capped_frames = 0;
    st->limited_frames = 0;
    for (int i = 0; i < n; i++)
        stab_smooth_frame(st, i, s.sigma0, st->corrections[i]);

    const double w = st->dynamic_zoom ? st->zoom_max : fixed_zoom(s);
    int rc = 0;
    if (st->adaptive)
        rc = adapt_smoothing(s, w, a, b, r1);
    if (rc == 0 && st->dynamic_zoom) {
        for (int i = 0; i < n; i++)
            a[i] = stab_frame_zoom(st, i, &s.cam, p, aw, ah);
        rc = stab_window_filter(a, n, r1, 1, zoom);
    } else if (rc == 0) {
        for (int i = 0; i < n; i++)
            zoom[i] = w;
    }
    if (rc != 0) {
        free(scratch);
        return -1;
    }

    st->zoom_used = st->zoom;
    for (int i = 0; i < n; i++) {
        if (zoom[i] > st->zoom_max)
            zoom[i] = st->zoom_max;
        if (zoom[i] > st->zoom_used)
            st->zoom_used = zoom[i];
        a[i] = raw_strength(s, i, zoom[i]);
        if (a[i] < 1)
            st->limited_frames++;
    }
    rc = stab_window_filter(a, n, r2, 0, strength);
    if (rc == 0)
        write_kdump(st, a);
    free(scratch);
    return rc;
}

bool finite_bands(const float h[16][9])
{
    for (int k = 0; k < BANDS; k++)
        for (int i = 0; i < 9; i++)
            if (!std::isfinite(h[k][i]))
                return false;
    return true;
}

// stab_frame_warp with the reason of a failure kept apart: -1 for the
// arguments or memory, STAB_ERR_NOT_FINITE when the frame's matrices are not
// finite. Every rotation is normalised to a finite one (or the identity) and
// the zoom is bounded, so such matrices come from the camera matrix: the
// intrinsics of an unusable lens profile (a focal length of 5e-324 pixels, a
// centre at 1e308) or a lens warp whose scale makes them so.
int frame_warp(StabState *st, int frame, const DevParams *params, int active_width, int active_height,
               float h[16][9])
{
    identities(h);
    if (!st || !params || !st->corrections || frame < 0 || frame >= st->frames || active_width < 1 ||
        active_height < 1)
        return -1;
    StabCamera cam;
    stab_camera(st, params, active_width, active_height, &cam);
    double key[8];
    geometry_key(params, active_width, active_height, key);
    if (!st->strength || !st->frame_zoom || memcmp(key, st->geometry_key, sizeof key) != 0) {
        // A failed solve leaves no key behind: the next call tries again.
        memset(st->geometry_key, 0, sizeof st->geometry_key);
        if (solve(st, params, active_width, active_height, &cam) != 0) {
            free(st->strength);
            st->strength = nullptr;
            return -1;
        }
        memcpy(st->geometry_key, key, sizeof key);
    }
    double m[BANDS][9];
    stab_scaled_warp(st, frame, st->strength[frame], st->frame_zoom[frame], &cam, m);
    for (int k = 0; k < BANDS; k++)
        for (int i = 0; i < 9; i++)
            h[k][i] = (float)m[k][i];
    // A matrix that is not finite (a degenerate camera, a damaged path)
    // would hand NaN to the output pass: no warp instead.
    if (!finite_bands(h)) {
        identities(h);
        return STAB_ERR_NOT_FINITE;
    }
    return 0;
}

}  // namespace

int stab_frame_warp(StabState *st, int frame, const DevParams *params, int active_width, int active_height,
                    float h[16][9])
{
    return frame_warp(st, frame, params, active_width, active_height, h) == 0 ? 0 : -1;
}

int stab_solve(StabState *st, const DevParams *params, int active_width, int active_height)
{
    if (!st || st->frames < 1)
        return -1;
    float scratch[BANDS][9];
    return frame_warp(st, 0, params, active_width, active_height, scratch);
}

int stab_frame_callback(void *user, uint32_t frame_index, const DevParams *params, int32_t active_width,
                        int32_t active_height, float h[16][9])
{
    return stab_frame_warp((StabState *)user, (int)frame_index, params, active_width, active_height, h);
}
