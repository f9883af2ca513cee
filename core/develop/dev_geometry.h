// Output geometry of a development: the output size for a size mode, the
// centre crop and the lens-warp set-up, all kept in the caller's DevParams.
// Used by the processor and the graphics-card paths alike; reentrant.
#pragma once
#include "core/container/dng/dng_info.h"
#include "core/develop/dev_params.h"

// Output size for a size mode: 0 the source size of p; 1 and 2 scale the
// source size down (never up) to fit 3840x2160 or 1920x1080, each side even.
// A side below 3 becomes 2 in every mode.
void dev_size_for_mode(const DevParams *p, int size_mode, int *width, int *height);

// Stores a centre crop of width x height out of full_width x full_height:
// 0, or -1 (p unchanged) unless 0 < width <= full_width and 0 < height <=
// full_height. Equal sizes clear the crop.
int dev_set_center_crop(DevParams *p, int full_width, int full_height, int width, int height);

// The warp model of warp for the first frame's active size into p; the warp
// switch is on when enable is non-zero and the model is active.
void dev_warp_setup(DevParams *p, const DngInfo *first_frame, const WarpParams *warp, int enable);
