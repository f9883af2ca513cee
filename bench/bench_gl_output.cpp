// The card's output pass for a 1920x1080 linear picture to 960x540 (SDR,
// into a pack buffer, mapped), area and Catmull-Rom filters, beside
// cpudev_develop_frame of the same picture in the same run. For information
// only: llvmpipe sets no target.
#include <cmath>
#include <cstdio>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/cpudev.h"
#include "core/develop/gldev/gldev_output.h"
#include "core/develop/gpu/gl_context.h"

// Times the same reduction with each filter on the processor and then on the card, and prints the
// ratio of the two. One computed picture is kept in two layouts, three floats a pixel for
// cpudev_develop_frame and four for gldev_load_linear, and one DevParams serves both. The
// processor's best times wait in t_cpu for the card's loop, so both loops must index the filters
// alike. The processor runs first, so its figures are printed even where no OpenGL context can be
// made.
int main()
{
    const int w = 1920, h = 1080, ow = 960, oh = 540;
    std::vector<float> rgb((size_t)w * h * 3), rgba((size_t)w * h * 4), out((size_t)ow * oh * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float *p = &rgb[3 * ((size_t)y * w + x)];
            p[0] = 0.5f + 0.45f * std::sin(0.01f * x + 0.02f * y);
            p[1] = 0.5f + 0.45f * std::cos(0.013f * x - 0.007f * y);
            // Rises from 0 in the first row and column to 2070601 / 2073600, about 0.999, in the
            // last corner; the cast keeps the division out of integers.
            p[2] = (float)x * y / (w * h);
            for (int c = 0; c < 3; c++)
                rgba[4 * ((size_t)y * w + x) + c] = p[c];
            rgba[4 * ((size_t)y * w + x) + 3] = 1;
        }
    DevParams params = {};
    params.source_size[0] = w;
    params.source_size[1] = h;
    params.exposure_gain = 1;
    const int filters[2] = {CPUDEV_FILTER_BOX, CPUDEV_FILTER_CATROM};
    const char *names[2] = {"area", "Catmull-Rom"};
    double t_cpu[2];
    for (int k = 0; k < 2; k++) {
        t_cpu[k] = vxbench::best_time([&] {
            cpudev_develop_frame(rgb.data(), w, h, &params, ow, oh, 0, 1, 1.0f, nullptr, filters[k], out.data());
            // Index 960 * 3 + 7 = 2887 is the second channel of the third pixel in the second row;
            // storing it gives the result a use.
            vxbench::sink = (int)(out[ow * 3 + 7] * 1000);
        });
        printf("cpudev_develop_frame %dx%d -> %dx%d %s: %.2f ms\n", w, h, ow, oh, names[k], t_cpu[k] * 1e3);
    }
    char text[256];
    if (gl_create_hidden_context(text, sizeof text) != 0) {
        printf("no OpenGL context (%s): the output pass is not measured\n", text);
        return 0;
    }
    printf("context: %s\n", text);
    GlPipeline *p = gldev_pipeline_create(1, 2, text, sizeof text);
    if (!p || gldev_load_linear(p, rgba.data(), w, h, &params) != 0) {
        fprintf(stderr, "bench_gl_output: %s\n", p ? "the picture is not loaded" : text);
        gldev_pipeline_free(p);
        return 1;
    }
    for (int k = 0; k < 2; k++) {
        gldev_set_filter(p, filters[k]);
        int slot = 0;
        // Every round is a new frame, so Catmull-Rom runs its horizontal
        // pass each time.
        const double t = vxbench::best_time([&] {
            gldev_load_linear(p, rgba.data(), w, h, &params);
            gldev_output_to_pack_buffer(p, slot, ow, oh, GLDEV_OUT_REC709, 1, 1.0f);
            const uint16_t *px = gldev_map_pack_buffer(p, slot);
            vxbench::sink = px ? px[ow * 3 + 7] : 0;
            // Slots go 0, 1, 0, so no round writes the slot that the round before it mapped.
            slot ^= 1;
        });
        printf("gldev load + output + map %s: %.2f ms (%.2fx cpudev_develop_frame)\n", names[k], t * 1e3,
               t_cpu[k] / t);
    }
    gldev_pipeline_free(p);
    return 0;
}
