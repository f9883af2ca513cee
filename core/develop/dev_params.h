// DevParams: the development parameters of one clip (colour transform,
// exposure gain, source geometry, white point, lens-warp model, centre crop).
// A plain record in its owner's storage (one per developer); writers are the
// colour routines (dng_color.h), dev_warp_setup, dev_set_center_crop and the
// developer; readers take it by const pointer and keep no pointer to it.
#pragma once
#include <cstdint>

#include "core/develop/warp_model.h"

// Values of DevParams::profile_status.
enum : int32_t {
    DEV_PROFILE_NONE = 0,     // no colour matrix: identity
    DEV_PROFILE_FORWARD = 1,  // forward-matrix path
    DEV_PROFILE_COLOR = 2,    // colour-matrix path
};

struct DevParams {
    // Colour.
    float wb_mul[3];          // white-balance multipliers R, G, B: max(N) / N
    float matrix[9];          // white-balanced camera RGB to linear sRGB (D50 white), row-major
    float exposure_gain;      // 2^(ev + exposure offset + baseline exposure)
    int32_t highlight_knee;   // 1: the output transfer compresses highlights
    int32_t gain_maps_on;     // 0 when the developer's vignette setting is 0 or less
    int32_t crop_origin[2];   // x, y in image pixels
    int32_t source_size[2];   // width, height (even)
    int32_t active_origin[2]; // active-area left, top
    double white_xy[2];       // CIE xy of the white used
    int32_t profile_status;   // DEV_PROFILE_*
    // Lens warp.
    WarpModel warp;
    int32_t warp_on;          // the developer's warp setting is on and the model is active
    // Centre crop of the output; all four 0: no crop.
    int32_t crop_full_width, crop_full_height;
    int32_t crop_offset_x, crop_offset_y;
};
