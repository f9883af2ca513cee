// Output size, centre crop and warp set-up of a development.
#include "core/develop/dev_geometry.h"

#include <cmath>

// The mode 1 or 2 box is reduced to one scale s, the smaller of the two side ratios, so both sides
// fit. A 6000x4000 source in mode 1 gives ratios 0.64 and 0.54, so s is 0.54 and the result is
// 3240x2160. Halving, rounding and doubling keeps each scaled side even.
void dev_size_for_mode(const DevParams *p, int size_mode, int *width, int *height)
{
    int w = p->source_size[0], h = p->source_size[1];
    if (size_mode == 1 || size_mode == 2) {
        const double box_w = size_mode == 1 ? 3840 : 1920, box_h = size_mode == 1 ? 2160 : 1080;
        const double s = std::fmin(box_w / w, box_h / h);
        if (s < 1) {
            w = 2 * (int)std::floor(s * w * 0.5 + 0.5);
            h = 2 * (int)std::floor(s * h * 0.5 + 0.5);
        }
    }
    // A frame of no width (or one pixel) cannot be developed or encoded.
    *width = w < 3 ? 2 : w;
    *height = h < 3 ? 2 : h;
}

int dev_set_center_crop(DevParams *p, int full_width, int full_height, int width, int height)
{
    if (!(width > 0 && width <= full_width && height > 0 && height <= full_height))
        return -1;
    if (width == full_width && height == full_height) {
        p->crop_full_width = p->crop_full_height = p->crop_offset_x = p->crop_offset_y = 0;
        return 0;
    }
    p->crop_full_width = full_width;
    p->crop_full_height = full_height;
    p->crop_offset_x = (full_width - width) / 2;
    p->crop_offset_y = (full_height - height) / 2;
    return 0;
}

void dev_warp_setup(DevParams *p, const DngInfo *first_frame, const WarpParams *warp, int enable)
{
    u32 w = 0, h = 0;
    dng_active_size(first_frame, &w, &h);
    // An extent above INT32_MAX is passed as 0, since the cast to int could not hold it.
    warp_model_init(warp, w > INT32_MAX ? 0 : (int)w, h > INT32_MAX ? 0 : (int)h, &p->warp);
    // This reads the model that warp_model_init has just written, so the two steps must stay in
    // this order.
    p->warp_on = enable && p->warp.active != 0.0;
}
