// The render step's cost per paint when the wanted frame is already shown
// (bookkeeping, the redraw's GL calls into empty entry points, the hook's
// size query and draw): 10^6 calls against the same number of lock/unlock
// pairs of the engine's state lock, in the same run. Prints the ratio
// (target <= 3).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "app/preview/stand/stand_gl.h"
#include "app/preview/stand/stand_pace.h"
#include "bench/bench_clip.h"
#include "bench/bench_util.h"

namespace {

constexpr int CALLS = 1000000;

int fail(const char *what)
{
    fprintf(stderr, "bench_stand_pace: %s\n", what);
    return 1;
}

void gl_bind(GLenum, GLuint) {}
void gl_viewport(GLint, GLint, GLsizei, GLsizei) {}
void gl_clear_color(GLfloat, GLfloat, GLfloat, GLfloat) {}
void gl_clear(GLbitfield) {}
int32_t hook_develop(void *, int) { return 0; }
void hook_size(void *, int *w, int *h)
{
    *w = 256;
    *h = 128;
}
int32_t hook_draw(void *, int x, int, int, int)
{
    // The write to the volatile sink gives the draw an effect the compiler has to keep.
    vxbench::sink = x;
    return 0;
}

}  // namespace

int main()
{
    LwClipSpec s;
    lw_preset("frames", &s);
    // Frame index 2, which the timed loop asks for, has to exist in the clip, so at least three
    // frames are needed.
    s.frames = 4;
    vxbench::BenchClip clip;
    char err[256] = "";
    if (vxbench::bench_clip_write(&clip, "vxbench-pace", s, err, sizeof err) != 0)
        return fail(err);
    const int fd = open(clip.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open the clip");
    StandEngine *e = stand_engine_open(fd, nullptr, err, sizeof err);
    // Closed before e is checked, so the descriptor is released whether the open succeeded or
    // failed.
    close(fd);
    if (!e)
        return fail(err);
    stand_gl.BindFramebuffer = gl_bind;
    stand_gl.Viewport = gl_viewport;
    stand_gl.ClearColor = gl_clear_color;
    stand_gl.Clear = gl_clear;
    const StandDisplayHook hook{nullptr, 0, hook_develop, hook_size, hook_draw, nullptr};
    stand_display_hook_install(e, &hook);
    {
        // shownFrame is read and written under stateLock. Setting it to the same 2 that the loop
        // passes makes the calls take the path where nothing new has to be shown.
        std::lock_guard<std::mutex> lock(e->stateLock);
        e->shownFrame = 2;
    }
    double best_pace = 1e30, best_lock = 1e30;
    for (int round = 0; round < 5; round++) {
        double t0 = vxbench::now_s();
        for (int i = 0; i < CALLS; i++)
            vxbench::sink = stand_pace(e, 2, 1920, 1080, 0);
        // Both loops run in every round and each keeps its own minimum, so a passing load on the
        // machine is unlikely to distort just one side of the ratio.
        best_pace = std::min(best_pace, vxbench::now_s() - t0);
        t0 = vxbench::now_s();
        for (int i = 0; i < CALLS; i++) {
            // The baseline pair also reads shownFrame into the sink, so there is one small access
            // under the lock.
            e->stateLock.lock();
            vxbench::sink = e->shownFrame;
            e->stateLock.unlock();
        }
        best_lock = std::min(best_lock, vxbench::now_s() - t0);
    }
    stand_display_hook_remove(e, nullptr);
    stand_engine_free(e);
    vxbench::bench_clip_remove(clip);
    const double ratio = best_pace / best_lock;
    printf("stand pace: %d paints with the frame already shown\n", CALLS);
    // Seconds divided by 10^6 calls, times 10^9: 0.05 s comes out as 50 ns a call.
    printf("  stand_pace            %7.3f s  %6.1f ns a call\n", best_pace, best_pace / CALLS * 1e9);
    printf("  lock and unlock       %7.3f s  %6.1f ns a pair\n", best_lock, best_lock / CALLS * 1e9);
    printf("  ratio %.2f (target <= 3)%s\n", ratio, ratio <= 3 ? "" : "  NOT MET");
    return 0;
}
