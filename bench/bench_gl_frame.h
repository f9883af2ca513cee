// The frame the graphics-card benchmarks develop: a 12-bit RGGB DNG of one
// of the dngbuild scenes with a common phone sensor's colour, parsed, with
// its development parameters, and a hidden OpenGL context made current.
#pragma once
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/develop/dng_color.h"
#include "core/develop/gpu/gl_context.h"
#include "tools/dngbuild/bayer_scene.h"

namespace vxbench {

struct GlBenchFrame {
    std::vector<uint8_t> file;
    DngInfo info{};
    DevParams dp{};
    char text[256] = {};  // the context's description, then free for messages
};

// 0: ready (free with gl_bench_frame_free); 1: no context, said on stdout,
// nothing to measure; -1: the frame does not parse, said on stderr.
inline int gl_bench_frame_make(GlBenchFrame *f, BayerScene scene, int w, int h, const char *program)
{
    BayerRaw r;
    r.bits = 12;
    r.color_matrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    bayer_d65_neutral(r.color_matrix, r.neutral);
    f->file = dngb_build(bayer_dng(scene, w, h, r));
    if (dng_parse(f->file.data(), f->file.size(), &f->info, nullptr, 0) != 0) {
        fprintf(stderr, "%s: the frame does not parse\n", program);
        return -1;
    }
    dng_color_compute(&f->info, 0, 1, nullptr, &f->dp);
    if (gl_create_hidden_context(f->text, sizeof f->text) != 0) {
        printf("no OpenGL context (%s): nothing measured\n", f->text);
        dng_info_free(&f->info);
        return 1;
    }
    return 0;
}

inline void gl_bench_frame_free(GlBenchFrame *f)
{
    dng_info_free(&f->info);
}

}  // namespace vxbench
