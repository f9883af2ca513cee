// Helpers of the output-pass tests.
#include "tests/develop/gldev/gl_output_util.h"

#include <cstring>
#include <random>

#include "core/develop/gldev/gldev_internal.h"

namespace gltest {

// Builds RGB float pictures, loads them into a pipeline as its linear frame and brings the output
// back to the CPU. The random and ramp pictures are both filled through make_picture. load_picture
// widens pixels to RGBA for the pipeline, and the readers return three channels again, as floats
// or 16-bit codes. A picture is loaded before output is asked for, and a failed output comes back
// empty.
Picture make_picture(int w, int h, const std::function<void(int x, int y, float out[3])> &fn)
{
    Picture p;
    p.w = w;
    p.h = h;
    p.rgb.resize((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            fn(x, y, &p.rgb[3 * ((size_t)y * w + x)]);
    return p;
}

Picture random_picture(int w, int h, float lo, float hi, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(lo, hi);
    // One generator serves the whole picture, drawn row by row in R, G, B order, so changing the
    // fill order changes the picture a seed gives.
    return make_picture(w, h, [&](int, int, float out[3]) {
        for (int c = 0; c < 3; c++)
            out[c] = d(rng);
    });
}

Picture ramp_picture(int w, int h)
{
    return make_picture(w, h, [](int x, int y, float out[3]) {
        out[0] = (float)x;
        out[1] = (float)y;
        out[2] = (float)(x + y);
    });
}

DevParams plain_params(int w, int h)
{
    DevParams d;
    memset(&d, 0, sizeof d);
    d.source_size[0] = w;
    d.source_size[1] = h;
    d.exposure_gain = 1;
    return d;
}

int load_picture(GlPipeline *p, const Picture &pic, const DevParams &params)
{
    std::vector<float> rgba((size_t)pic.w * pic.h * 4);
    for (size_t i = 0; i < (size_t)pic.w * pic.h; i++) {
        // 12 bytes are three floats: pixel 2 moves from floats 6..8 to 8..10, and its alpha is
        // float 11.
        memcpy(&rgba[4 * i], &pic.rgb[3 * i], 12);
        rgba[4 * i + 3] = 1;
    }
    return gldev_load_linear(p, rgba.data(), pic.w, pic.h, &params);
}

Picture float_output(GlPipeline *p, int w, int h, int profile, int tone, float white, int *rc, int slot)
{
    // Set before the output so that the slot can be read as floats; it is not switched back here.
    gldev_set_float_textures(p, 1);
    *rc = gldev_output_to_texture(p, slot, w, h, profile, tone, white);
    Picture out;
    if (*rc != 0)
        return out;
    std::vector<float> rgba((size_t)w * h * 4);
    if (gldev_read_texture(gldev_slot_texture(p, slot), GL_RGBA, GL_FLOAT, w, h, rgba.data()) != 0) {
        *rc = -2;
        return out;
    }
    out.w = w;
    out.h = h;
    out.rgb.resize((size_t)w * h * 3);
    for (size_t i = 0; i < (size_t)w * h; i++)
        memcpy(&out.rgb[3 * i], &rgba[4 * i], 12);
    return out;
}

std::vector<uint16_t> pack_output(GlPipeline *p, int slot, int w, int h, int profile, int tone, float white)
{
    if (gldev_output_to_pack_buffer(p, slot, w, h, profile, tone, white) != 0)
        return {};
    const uint16_t *px = gldev_map_pack_buffer(p, slot);
    if (!px)
        return {};
    // Copied out of the mapping with no gaps between rows: 5 x 2 pixels give 30 codes.
    return std::vector<uint16_t>(px, px + (size_t)w * h * 3);
}

}  // namespace gltest
