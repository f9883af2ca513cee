// The noise reduction on the graphics card against the plain development in
// the same run and on the same context: ms per frame of a 1920x1080 12-bit
// RGGB frame (upload, unpack and demosaic included, finished) for MHC and
// AHD, the nine stage times of a synchronised run, the texture megabytes,
// and the objects made per frame after the first (none expected). Target:
// noise reduction at most 6x the plain development of the same demosaic.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench/bench_gl_frame.h"
#include "bench/bench_util.h"
#include "core/develop/cpudev.h"
#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/gldev.h"
#include "core/develop/gldev/gldev_internal.h"
#include "core/develop/gldev/nr.h"

namespace {

// Counts the objects made by the wrapped entries.
long g_made = 0;
GlEntryPoints g_real;
void APIENTRY count_textures(GLsizei n, GLuint *t)
{
    g_made += n;
    g_real.GenTextures(n, t);
}
void APIENTRY count_buffers(GLsizei n, GLuint *b)
{
    g_made += n;
    g_real.GenBuffers(n, b);
}
GLuint APIENTRY count_programs()
{
    g_made++;
    return g_real.CreateProgram();
}

}  // namespace

int main()
{
    const int w = 1920, h = 1080;
    vxbench::GlBenchFrame frame;
    const int made = vxbench::gl_bench_frame_make(&frame, BAYER_SMOOTH, w, h, "bench_nr_gpu");
    if (made != 0)
        return made < 0;
    const std::vector<uint8_t> &file = frame.file;
    DngInfo &info = frame.info;
    const DevParams &dp = frame.dp;
    char(&text)[sizeof frame.text] = frame.text;
    printf("context: %s\n%dx%d 12-bit RGGB\n", text, w, h);
    GlPipeline *p = gldev_pipeline_create(1, 1, text, sizeof text);
    GlUnpackOps ops;
    NrContext *nr = nullptr;
    if (p) {
        gldev_unpack_ops(p, &ops);
        nr = nr_create(&ops, gldev_linear_format(p), 1, text, sizeof text);
    }
    if (!p || !nr) {
        fprintf(stderr, "bench_nr_gpu: %s\n", text);
        nr_free(nr);
        gldev_pipeline_free(p);
        vxbench::gl_bench_frame_free(&frame);
        return 1;
    }
    NrFrameParams fp;
    memset(&fp, 0, sizeof fp);
    fp.valid = 1;
    fp.slope_r = 3e-3f;
    fp.slope_g = 2e-3f;
    fp.slope_b = 1.6e-3f;
    fp.intercept = 2e-5f;
    fp.intercept_r = fp.intercept_b = 2.6e-5f;
    fp.strength = 1;
    fp.mix = 1;
    fp.colour_programs = 1;
    fp.black_kind = NMODEL_KEEP;
    NrFrameInput in;
    memset(&in, 0, sizeof in);
    in.width = w;
    in.height = h;
    in.upload_flag = 1;
    in.upload_info = info;
    in.info = &info;
    in.params = &dp;
    in.transfer = dev_srgb_encode;
    int failed = 0;
    const char *names[2] = {"MHC", "AHD"};
    const char *stages[NR_STAGES] = {"tables, upload", "unpack, hot, gain", "floor", "base demosaic", "pyramid",
                                     "levels", "top", "correction", "output"};
    for (int ahd = 0; ahd < 2; ahd++) {
        fp.ahd = (u32)ahd;
        auto plain = [&] {
            failed |= gldev_upload_raw(p, file.data(), &info) != 0 || gldev_develop(p, &info, &dp, ahd) != 0;
            vxgl.Finish();
        };
        double ms[NR_STAGES], mb = 0;
        auto denoise = [&](int sync) {
            failed |= gldev_upload_raw(p, file.data(), &info) != 0 || gldev_prepare_frame(p, &info, &dp, ahd) != 0;
            in.linear_texture = gldev_linear_texture(p);
            failed |= nr_run(nr, &in, &fp, sync, ms, &mb, text, sizeof text) != 0;
            vxgl.Finish();
        };
        plain();
        denoise(0);  // programs, textures and the colour table made outside the timing
        const double t_plain = vxbench::best_time(plain, 1.0);
        g_real = vxgl;
        vxgl.GenTextures = count_textures;
        vxgl.GenBuffers = count_buffers;
        vxgl.CreateProgram = count_programs;
        g_made = 0;
        const double t_nr = vxbench::best_time([&] { denoise(0); }, 1.0);
        const long made = g_made;
        vxgl = g_real;
        denoise(1);
        if (failed) {
            fprintf(stderr, "bench_nr_gpu: %s: a run failed (%s)\n", names[ahd], text);
            break;
        }
        printf("%s: plain %.1f ms, noise reduction %.1f ms = %.2fx (target 6x: %s); %.1f MB of textures; "
               "%ld objects made per frame after the first\n",
               names[ahd], t_plain * 1e3, t_nr * 1e3, t_nr / t_plain, t_nr / t_plain <= 6 ? "met" : "NOT met", mb,
               made);
        printf("  stages (ms, synchronised):");
        for (int i = 0; i < NR_STAGES; i++)
            printf(" %s %.1f%s", stages[i], ms[i], i + 1 < NR_STAGES ? ";" : "\n");
    }
    nr_free(nr);
    gldev_pipeline_free(p);
    vxbench::gl_bench_frame_free(&frame);
    return failed ? 1 : 0;
}
