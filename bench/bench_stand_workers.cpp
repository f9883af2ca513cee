// The playback engine's decoder workers on a 1920x1080 writer clip: two
// workers filling the ring while the play head is held ahead of them (each
// frame taken as soon as it is ready), against two threads calling
// lirvo_decode_frame on the same frames, in the same run. Prints the ratio
// (target >= 0.9).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/preview/stand/stand_engine.h"
#include "app/preview/stand/stand_internal.h"
#include "bench/bench_clip.h"
#include "bench/bench_util.h"
#include "core/container/source/lirvo_decode.h"

namespace {

constexpr int W = 1920, H = 1080, FRAMES = 48;

int fail(const char *what)
{
    fprintf(stderr, "bench_stand_workers: %s\n", what);
    return 1;
}

// The engine: two workers, frames taken in order as they become ready.
double run_engine(int fd)
{
    char err[256] = "";
    StandEngine *e = stand_engine_open(fd, nullptr, err, sizeof err);
    if (!e)
        return -1;
    const StandPlanOptions o{2, 0, 8, 0};
    // The clock starts before the workers do, so their start-up counts, just as creating the
    // threads counts in run_direct.
    const double t0 = vxbench::now_s();
    if (stand_plan_threads(e, &o) != 0) {
        stand_engine_free(e);
        return -1;
    }
    // Held through the whole loop except while wait blocks, which releases it so that the workers
    // can publish their slots.
    std::unique_lock<std::mutex> lock(e->stateLock);
    for (int f = 0; f < FRAMES; f++) {
        int si = -1;
        e->ringCond.wait(lock, [&] {
            // Frames may sit in any slot, so the whole ring is searched for frame f. The
            // assignment in the return records the slot and yields true at once, since i is never
            // negative.
            for (int i = 0; i < e->ringSize; i++)
                if (e->slots[i].state == STAND_SLOT_READY && e->slots[i].frame == f)
                    return (si = i) >= 0;
            return false;
        });
        vxbench::sink = e->slots[si].samples[0];
        // The slot is released, marked free and the read position advanced under one hold of the
        // lock, so a woken worker sees all of it together. After frame 0, for example, readPos is
        // 1.
        stand_release_slot(&e->slots[si], 0);
        e->slots[si].state = STAND_SLOT_FREE;
        e->slots[si].frame = -1;
        e->readPos = f + 1;
        e->ringCond.notify_all();
    }
    const double t = vxbench::now_s() - t0;
    // Unlocked by hand because the engine owns the mutex: left to its destructor, the lock would
    // touch it after stand_engine_free.
    lock.unlock();
    stand_engine_free(e);
    return t;
}

// Two threads decoding alternate frames with lirvo_decode_frame.
double run_direct(int fd)
{
    StandEngine *e = nullptr;
    char err[256] = "";
    e = stand_engine_open(fd, nullptr, err, sizeof err);  // the same clip opening
    if (!e)
        return -1;
    std::mutex reader;
    // It captures nothing, so it converts to a plain function pointer; the mutex arrives through
    // user. Both threads pass the same one, so their locked sections exclude each other.
    auto lock = [](void *user, int enter) {
        if (enter)
            ((std::mutex *)user)->lock();
        else
            ((std::mutex *)user)->unlock();
    };
    std::atomic<int> failures{0};
    const double t0 = vxbench::now_s();
    std::thread th[2];
    for (int k = 0; k < 2; k++) {
        th[k] = std::thread([&, k] {
            // Each thread reuses one DecodedFrame and frees it once at the end. With 48 frames,
            // thread 0 takes 0, 2 to 46 and thread 1 takes 1, 3 to 47.
            DecodedFrame d{};
            for (int f = k; f < FRAMES; f += 2)
                if (lirvo_decode_frame(&e->clip, f, lock, &reader, nullptr, nullptr, &d) != 0)
                    failures++;
            lirvo_decoded_free(&d);
        });
    }
    // Both threads use e->clip, reader and failures by reference, so they must have ended before
    // the time is taken and the engine freed.
    for (std::thread &t : th)
        t.join();
    const double t = vxbench::now_s() - t0;
    stand_engine_free(e);
    return failures ? -1 : t;
}

}  // namespace

int main()
{
    LwClipSpec s;
    lw_preset("frames", &s);
    s.frames = FRAMES;
    s.frame.width = W;
    s.frame.height = H;
    s.frame.rows = 16;
    s.hdr.sensor_w = W;
    s.hdr.sensor_h = H;
    s.coding.bits = 12;
    s.coding.content = LW_CONTENT_MIX;
    vxbench::BenchClip clip;
    char err[256] = "";
    if (vxbench::bench_clip_write(&clip, "vxbench-stand", s, err, sizeof err) != 0)
        return fail(err);
    // One descriptor serves all the engine openings of the three rounds, so it is closed only
    // after the last.
    const int fd = open(clip.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open the clip");
    double best_engine = 1e30, best_direct = 1e30;
    for (int round = 0; round < 3; round++) {
        const double d = run_direct(fd);
        const double e = run_engine(fd);
        if (d < 0 || e < 0)
            return fail("a decode failed");
        best_direct = std::min(best_direct, d);
        best_engine = std::min(best_engine, e);
    }
    close(fd);
    vxbench::bench_clip_remove(clip);
    printf("stand workers: %d frames of %dx%d, 12 bits\n", FRAMES, W, H);
    printf("  two threads, lirvo_decode_frame  %7.3f s  %6.1f fps\n", best_direct, FRAMES / best_direct);
    printf("  two engine workers               %7.3f s  %6.1f fps\n", best_engine, FRAMES / best_engine);
    // Time of the direct run over time of the engine, so higher is better for the engine: 0.90 s
    // against 1.00 s gives 0.90 and just meets the target.
    printf("  ratio %.2f (target >= 0.9)\n", best_direct / best_engine);
    return 0;
}
