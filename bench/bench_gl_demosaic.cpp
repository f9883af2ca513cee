// The demosaics on the graphics card: ms per frame of gldev_develop (unpack
// included, finished) for each mode on a 1920x1080 12-bit RGGB frame, and in
// the same run cpudev_demosaic of the card's own Q on one thread. For
// information: llvmpipe is not a graphics card, so there is no target.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bench/bench_gl_frame.h"
#include "bench/bench_util.h"
#include "core/develop/cpudev.h"
#include "core/develop/gldev/gldev.h"
#include "core/develop/gldev/gldev_internal.h"

namespace {

struct QCopy {
    std::vector<uint32_t> q;
};

int read_q(void *user, GLuint texture, int width, int height)
{
    QCopy *c = (QCopy *)user;
    c->q.resize((size_t)width * height);
    return gldev_read_texture(texture, GL_RED_INTEGER, GL_UNSIGNED_INT, width, height, c->q.data());
}

}  // namespace

int main()
{
    const int w = 1920, h = 1080;
    vxbench::GlBenchFrame frame;
    const int made = vxbench::gl_bench_frame_make(&frame, BAYER_ZONE, w, h, "bench_gl_demosaic");
    if (made != 0)
        return made < 0;
    const std::vector<uint8_t> &file = frame.file;
    DngInfo &info = frame.info;
    const DevParams &dp = frame.dp;
    char(&text)[sizeof frame.text] = frame.text;
    printf("context: %s\n", text);
    GlPipeline *p = gldev_pipeline_create(1, 1, text, sizeof text);
    if (!p || gldev_upload_raw(p, file.data(), &info) != 0) {
        fprintf(stderr, "bench_gl_demosaic: %s\n", p ? "the frame is not uploaded" : text);
        gldev_pipeline_free(p);
        vxbench::gl_bench_frame_free(&frame);
        return 1;
    }
    // Q as the card makes it, for the processor's demosaic of the same values.
    QCopy copy;
    gldev_set_unpack_hook(p, read_q, &copy);
    const int rc = gldev_develop(p, &info, &dp, CPUDEV_MHC);
    gldev_set_unpack_hook(p, nullptr, nullptr);
    if (rc != 0 || copy.q.size() != (size_t)w * h) {
        fprintf(stderr, "bench_gl_demosaic: the frame does not develop\n");
        gldev_pipeline_free(p);
        vxbench::gl_bench_frame_free(&frame);
        return 1;
    }
    std::vector<uint16_t> q16(copy.q.begin(), copy.q.end()), rgb((size_t)w * h * 3);
    AhdParams ahd;
    int32_t *lab = cpudev_lab_table();
    ahd.lab = lab;
    cpudev_lab_matrix(&dp, &ahd);
    const char *names[4] = {"MHC", "AHD", "bilinear", "AHD + median"};
    printf("%dx%d 12-bit RGGB\n", w, h);
    for (int mode = 0; mode < 4; mode++) {
        gldev_develop(p, &info, &dp, mode);  // textures of the mode made outside the timing
        const double t_gpu = vxbench::best_time([&] {
            gldev_develop(p, &info, &dp, mode);
            vxgl.Finish();
        });
        const int runs = mode == CPUDEV_AHD || mode == CPUDEV_AHD_REFINE ? 2 : 5;
        const double t_cpu = vxbench::best_of(
            runs, [&] { cpudev_demosaic(info.cfa_pattern, mode, q16.data(), w, h, &ahd, rgb.data()); });
        printf("%-13s card %8.2f ms (unpack included); processor demosaic, one thread, %8.2f ms\n", names[mode],
               t_gpu * 1e3, t_cpu * 1e3);
    }
    free(lab);
    gldev_pipeline_free(p);
    vxbench::gl_bench_frame_free(&frame);
    return 0;
}
