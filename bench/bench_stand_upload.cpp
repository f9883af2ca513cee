// The GUI thread's time per development of a ring slot on a 1920x1080 clip:
// with the upload thread (developments start from buffers filled ahead on
// the shared context) against VXCONV_STAND_NOUPLOAD (each development
// uploads its samples itself), in the same run on a hidden OpenGL context.
// Prints the ratio (target <= 1.0), and the same for the processor time the
// GUI thread itself spends in those calls: on a software renderer the
// development runs on the renderer's own threads and its wall time, the
// same either way, hides the uploads the GUI thread no longer does.
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "app/preview/stand/stand.h"
#include "app/preview/stand/stand_gpu.h"
#include "bench/bench_util.h"
#include "core/develop/gpu/gl_context.h"

namespace {

constexpr int FRAMES = 24;

int fail(const char *what)
{
    fprintf(stderr, "bench_stand_upload: %s\n", what);
    return 1;
}

double thread_cpu_ms()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Plays the clip frame by frame (each frame waited for until it is drawn
// new): the GUI thread's development time per frame in ms, -1 on failure;
// *cpu_ms the GUI thread's processor time in the calls that developed.
double per_develop_ms(const std::string &clip, bool upload, int *uploaded, double *cpu_ms)
{
    if (!upload)
        setenv("VXCONV_STAND_NOUPLOAD", "1", 1);
    char err[256] = "";
    Stand *s = stand_open(clip.c_str(), err, sizeof err);
    const bool ready = s && stand_gpu_init(s) == 0;
    unsetenv("VXCONV_STAND_NOUPLOAD");
    if (!ready) {
        fprintf(stderr, "bench_stand_upload: %s\n", s ? stand_last_error(s) : err);
        stand_close(s);
        return -1;
    }
    // The picture's target: 640x360, as a small preview window.
    GLuint tex = 0, fbo = 0;
    vxgl.GenTextures(1, &tex);
    vxgl.BindTexture(GL_TEXTURE_2D, tex);
    vxgl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, 640, 360);
    vxgl.GenFramebuffers(1, &fbo);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    double total = 0, cpu = 0;
    int developed = 0;
    for (int f = 0; f < FRAMES; f++) {
        double before;
        {
            std::lock_guard<std::mutex> lock(s->engine->stateLock);
            before = s->engine->stats.uploadMs;
        }
        int r = 0;
        for (int tries = 0; tries < 60000 && r == 0; tries++) {
            const double c0 = thread_cpu_ms();
            r = stand_render(s, f, 640, 360, fbo);
            if (r == 1)
                cpu += thread_cpu_ms() - c0;
            if (r == 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (r != 1)
            break;
        std::lock_guard<std::mutex> lock(s->engine->stateLock);
        total += s->engine->stats.uploadMs - before;
        developed++;
        // The next frame's samples have time to reach their buffer, as
        // during playback, where a frame's period passes between paints.
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
    }
    *uploaded = s->gpu->uploadedDevelops;
    *cpu_ms = developed ? cpu / developed : 0;
    stand_close(s);
    vxgl.DeleteFramebuffers(1, &fbo);
    vxgl.DeleteTextures(1, &tex);
    return developed == FRAMES ? total / developed : -1;
}

}  // namespace

int main()
{
    char text[256] = "";
    if (gl_create_hidden_context(text, sizeof text) != 0) {
        printf("stand upload: no OpenGL 4.3 context: %s\n", text);
        return 0;
    }
    const std::string dir = vxbench::temp_dir("vxbench-upload");
    if (dir.empty())
        return fail("no temporary folder");
    const std::string clip = dir + "/clip.lirvo";
    const std::string make = vxbench::quoted(vxbench::bin_dir() + "/mklirvo") + " --preset frames --no-manifest --full-area" +
                             " --frames " + std::to_string(FRAMES) + " --size 1920x1080 " + vxbench::quoted(clip) +
                             " >/dev/null";
    if (system(make.c_str()) != 0)
        return fail("mklirvo failed");
    int uploaded = 0, direct = 0;
    // Both five times, alternating, the best of each kept: the upload of
    // one frame is a few per cent of its development on a software
    // renderer, below what two rounds can tell apart.
    double up = 1e30, own = 1e30, up_cpu = 1e30, own_cpu = 1e30;
    for (int round = 0; round < 5; round++) {
        double ca = 0, cb = 0;
        const double a = per_develop_ms(clip, true, &uploaded, &ca);
        const double b = per_develop_ms(clip, false, &direct, &cb);
        if (a < 0 || b < 0)
            return fail("a frame was not drawn");
        up = std::min(up, a);
        own = std::min(own, b);
        up_cpu = std::min(up_cpu, ca);
        own_cpu = std::min(own_cpu, cb);
    }
    unlink(clip.c_str());
    rmdir(dir.c_str());
    const double ratio = up / own;
    printf("stand upload: GUI-thread time per development, 1920x1080, %d frames (%s)\n", FRAMES, text);
    printf("  upload thread         %8.2f ms  (%d developments from uploaded buffers)\n", up, uploaded);
    printf("  own uploads           %8.2f ms  (%d)\n", own, direct);
    printf("  ratio %.2f (target <= 1.0)%s\n", ratio, ratio <= 1.0 ? "" : "  NOT MET");
    printf("  GUI thread's processor time: %.2f ms with the upload thread, %.2f ms with its own uploads: %.2f\n", up_cpu,
           own_cpu, own_cpu > 0 ? up_cpu / own_cpu : 0.0);
    return 0;
}
