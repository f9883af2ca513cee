// DNG colour model: a frame's colour profile (ColorMatrix, ForwardMatrix,
// CameraCalibration, AnalogBalance, AsShotNeutral or AsShotWhiteXY, illuminants, baseline
// exposure) turned into the white-balance multipliers, the camera-to-sRGB
// matrix and the exposure gain of DevParams, with its crop geometry and warp
// model; colour temperature and tint against CIE xy; profile comparison.
// All routines are pure functions of their inputs (reentrant) and never
// fail: missing or degenerate data falls back to identity, unit neutral,
// D50 white or weight 1, and every member written is finite.
#pragma once
#include "core/container/dng/dng_info.h"
#include "core/develop/dev_params.h"

// Robertson's isotemperature method. kelvin at or below 1 counts as 1 K.
void dng_temp_tint_to_xy(double kelvin, double tint, double xy[2]);
void dng_xy_to_temp_tint(const double xy[2], double *kelvin, double *tint);

// Weight (0..1) of the first calibration illuminant's matrices for the white
// xy; 1 when the profile has one usable illuminant or one ColorMatrix.
double dng_illuminant_weight(const DngInfo *info, const double xy[2]);

// XYZ to camera for the white xy: AnalogBalance x CameraCalibration(w) x
// ColorMatrix(w), w the illuminant weight; absent parts are identities.
void dng_xyz_to_camera(const DngInfo *info, const double xy[2], double m[9]);

// Fills the colour members of p (multipliers, matrix, exposure gain
// 2^(ev + exposure_offset + baseline), switches, crop origin, source size,
// active origin, white point, profile status) and the warp model with its
// switch; the centre crop is zeroed. white_xy: the white to balance for, or
// null for the as-shot neutral (or, in a file without one, its AsShotWhiteXY).
// The developer passes an offset of 1.0.
void dng_color_compute(const DngInfo *info, float ev, float exposure_offset, const double *white_xy, DevParams *p);
// dng_color_compute without a white point.
void dng_color_params(const DngInfo *info, float ev, float exposure_offset, DevParams *p);
// Computes as dng_color_compute and copies only the multipliers, the matrix,
// the exposure gain, the profile status and the white point into p; the
// warp, crop and size members of p stay.
void dng_color_compact(const DngInfo *info, float ev, float exposure_offset, const double *white_xy, DevParams *p);

// 1 when both frames carry the same colour profile (matrices, calibrations,
// analog balance, illuminants; AsShotNeutral is not compared), else 0.
int dng_profile_equal(const DngInfo *a, const DngInfo *b);
