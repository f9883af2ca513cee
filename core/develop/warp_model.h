// The rectilinear lens-warp model built from a frame's WarpRectilinear
// parameters: forward mapping of output positions to source positions, the
// inverse search along a column, half-resolution CFA-plane mapping, and the
// strength scaling of the parameters. A WarpModel lives in the caller's
// storage (or inside DevParams). Every function here is pure except
// warp_scale, which changes the caller's record; all are reentrant.
#pragma once
#include "core/container/dng/dng_opcodes.h"

// Eleven float64 members in this order (the GPU uniforms copy them as they
// stand). An inactive model must not be passed to the mapping functions.
struct WarpModel {
    double active;        // 1.0 when the model changes positions, else 0.0
    double kr[4];         // kr0..kr3 of plane 0
    double kt[2];         // kt0, kt1 of plane 0
    double cx_px, cy_px;  // optical centre in pixels
    double radius_px;     // distance from the centre to the farthest corner
    double inv_radius;    // 1 / radius_px
};

// Weakens the parameters toward the identity: for every plane, kr0 becomes
// 1 + (kr0 - 1) x strength and kr1..kr3, kt0, kt1 are multiplied by strength.
void warp_scale(WarpParams *warp, double strength);

// Zeroes the model and fills it from plane 0 of warp for a width x height
// image. It stays inactive when warp is null or not valid, the size is not
// positive, or the coefficients give the identity (kr0 = 1, the rest 0).
void warp_model_init(const WarpParams *warp, int width, int height, WarpModel *model);

// Forward mapping of the output position (x, y) to the source (xs, ys).
void warp_map(const WarpModel *model, double x, double y, double *xs, double *ys);

// The output row t whose mapped row equals y_source at output column x, by at
// most four Newton steps starting at t = y_source; *x_out receives the mapped
// column at (x, t). Returns the steps left: 0 when all four were taken, more
// when the derivative came within -0.05..0.05 and the search stopped early.
int warp_solve_y(const WarpModel *model, double x, double y_source, double *x_out);

// Maps position (hx, hy) of the half-resolution plane of CFA offset (cfa_x,
// cfa_y) through the full-resolution model; the result is in that plane's
// half-resolution grid.
void warp_map_half(const WarpModel *model, double cfa_x, double cfa_y, double hx, double hy, double *sx,
                   double *sy);
