// Helpers of the output-pass tests: pictures loaded into the linear texture
// in place of a developed frame, and the output read back from a float slot
// texture or a pack buffer.
#pragma once
#include <cstdint>
#include <functional>
#include <vector>

#include "core/develop/dev_params.h"
#include "core/develop/gldev/gldev_output.h"

namespace gltest {

// A linear picture, RGB floats a pixel, rows top first.
struct Picture {
    int w = 0, h = 0;
    std::vector<float> rgb;
    const float *at(int x, int y) const { return &rgb[3 * ((size_t)y * w + x)]; }
};
Picture make_picture(int w, int h, const std::function<void(int x, int y, float out[3])> &fn);
// Uniform random values in lo..hi (fixed seed).
Picture random_picture(int w, int h, float lo, float hi, unsigned seed);
// R = x, G = y, B = x + y.
Picture ramp_picture(int w, int h);

// Parameters of a picture developed whole: no crop, no warp.
DevParams plain_params(int w, int h);
// Loads the picture as the pipeline's frame (a new frame serial).
int load_picture(GlPipeline *p, const Picture &pic, const DevParams &params);

// The output as floats (RGB, rows top first) from slot's RGBA32F texture:
// rc in *rc (the output's result, or -2 when the read failed).
Picture float_output(GlPipeline *p, int w, int h, int profile, int tone, float white, int *rc, int slot = 0);
// The output through slot's pack buffer, w x h x 3 codes (empty on failure).
std::vector<uint16_t> pack_output(GlPipeline *p, int slot, int w, int h, int profile, int tone, float white);

}  // namespace gltest
