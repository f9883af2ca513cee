// Inside the stabilisation set-up: the set-up over an already loaded
// ImuData (the tests hand in made-up records), and the camera-path pieces.
#pragma once
#include <cmath>

#include "core/develop/imu/imu_data.h"
#include "core/develop/stab.h"

// Quaternions (w, x, y, z). Normalises q in place; a norm that is zero or
// not finite gives the identity, so a NaN from a damaged rate never reaches
// a correction.
inline void stab_quat_normalise(double q[4])
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!(n > 0) || !std::isfinite(n)) {
        q[0] = 1;
        q[1] = q[2] = q[3] = 0;
        return;
    }
    for (int k = 0; k < 4; k++)
        q[k] /= n;
}

// out = a (x) b, Hamilton product, w first; out may not alias a or b.
inline void stab_quat_multiply(const double a[4], const double b[4], double out[4])
{
    out[0] = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    out[1] = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    out[2] = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    out[3] = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
}

inline double stab_quat_dot(const double a[4], const double b[4])
{
    return a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
}

// The set-up after imu_load: the checks, the switches, the path, the frame
// times, orientations and corrections, the note. st is zeroed first; imu is
// only read. Results as stab_setup's.
int stab_setup_imu(StabState *st, const ImuData *imu, const Timeline *tl, const StabOptions *opt, char *err,
                   int errlen);

// The gyro axis mapping parsed from a three-letter text: gyro index and sign
// of each letter. 0, or -1 when the text is not three of X, Y, Z in either
// case.
struct StabAxes {
    int index[3];
    double sign[3];
};
int stab_parse_axes(const char *text, StabAxes *out);

// Integrates n samples into orientations (st->sample_orient and
// st->sample_time_us, allocated by the caller) from (1, 0, 0, 0).
void stab_integrate(StabState *st, const ImuSample *samples, int n, const StabAxes *axes);

// The orientation at time t from the sample orientations, interpolated
// between the two samples around it and clamped to the first and the last.
// *step carries the sample step found between calls (start with 0).
void stab_orientation_at(const StabState *st, double t, int *step, double out[4]);

// A number read from an environment switch with the C conversion in the C
// locale: the longest leading number, 0 when there is none or it is not
// finite. *set tells whether the switch exists.
double stab_switch(const char *name, int *set);

// The solver's pieces. A camera matrix in active-area pixels.
struct StabCamera {
    double fx, fy, cx, cy;
};

// The camera of a solve: the state's intrinsics scaled to the active size
// (or moved by the active-area origin when the calibration size is that
// size), then divided by the lens warp's scale around its centre when the
// warp is on.
void stab_camera(const StabState *st, const DevParams *params, int active_width, int active_height,
                 StabCamera *out);

// Sixteen homographies of correction c (w, x, y, z) at zoom for the frame:
// with a rolling-shutter factor each band turns by the path between its
// own readout time and the frame's, else one matrix copied to all.
void stab_band_homographies(const StabState *st, int frame, const double c[4], double zoom, const StabCamera *cam,
                            double h[16][9]);

// The frame's correction scaled along its shortest arc by strength (1 or
// more: unchanged), as homographies at zoom.
void stab_scaled_warp(const StabState *st, int frame, double strength, double zoom, const StabCamera *cam,
                      double h[16][9]);

// 1 when 64 points of the output rectangle's border, mapped through the
// bands (and the lens warp when on), all land inside the active area.
int stab_covers_output(const double h[16][9], const DevParams *params, int active_width, int active_height);

// Point (x, y) through the bands around row y_band (of height rows), mixed
// linearly: 1 with *x_out, *y_out, or 0 when either band's W is not above
// 1e-9 (the point does not map).
int stab_map_point(const double h[16][9], double y_band, int height, double x, double y, double *x_out,
                   double *y_out);

// The smallest zoom between the state's zoom and zoom_max at which the
// frame's correction covers the output (zoom_max when none does).
double stab_frame_zoom(const StabState *st, int frame, const StabCamera *cam, const DevParams *params,
                       int active_width, int active_height);

// A windowed maximum (keep_max 1) or minimum (0) of n values over radius r,
// smoothed by a Gaussian of sigma r/3, never below (maximum) or above
// (minimum) the value at the same index; into out (may not alias v).
// -1 when memory runs out (out untouched).
int stab_window_filter(const double *v, int n, int r, int keep_max, double *out);
