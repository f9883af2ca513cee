// The movie runs' pipeline threads on a 3840x2160 12-bit .lirvo clip (warm
// page cache): the reader ring's overlap (3 readers, a consumer that sleeps
// the one-thread read time of a frame) against max(read time, sleep time);
// the upload thread's rate on the graphics card against memcpy of the same
// bytes; the row pool's rate on min(8, processors) threads against one
// thread, beside plain stripes of the same traffic on as many threads, which
// bound the pool's time where they are faster (what the memory allows),
// memcpy of as many bytes on as many threads, and a read of the frame's
// floats alone on as many threads (about the least time a pass over them
// can take).
// Those three run on threads made before the clock starts, as the pool's
// are: making and joining eight threads costs a millisecond or more here, as
// much as the pool's whole job.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_util.h"
#include "converter/conv_cpu_pool.h"
#include "converter/conv_reader_ring.h"
#include "converter/conv_upload_ring.h"
#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gpu/gl_context.h"

namespace {

constexpr int FRAMES = 16;

struct Clip {
    std::string path;
    int fd = -1;
    ClipContext ctx{};
    Timeline tl{};
    FrameSource *src = nullptr;
    bool open_clip()
    {
        char err[256];
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr) == 0 &&
               timeline_build(&tl, &ctx, TIMELINE_SHOT) == 0 && fsrc_open(&src, fd, err, sizeof err) == 0;
    }
    ~Clip()
    {
        if (src)
            src->ops->destroy(src);
        timeline_free(&tl);
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
};

double now_s()
{
    return vxbench::now_s();
}

// Seconds of reading the list of `passes` times every frame on this thread,
// into one record.
double one_thread_read(Clip &c, int passes)
{
    SourceFrame f{};
    const double t0 = now_s();
    for (int i = 0; i < FRAMES * passes; i++)
        c.src->ops->read_frame(c.src, i % FRAMES, &f, 0);
    const double t = now_s() - t0;
    fsrc_frame_release(&f);
    return t;
}

// Milliseconds of a read into a fresh record (its sample memory touched for
// the first time) and of one into a record used before: the best of five.
void fresh_read_ms(Clip &c, double *fresh, double *used)
{
    *fresh = *used = 1e30;
    for (int k = 0; k < 5; k++) {
        SourceFrame f{};
        const double t0 = now_s();
        c.src->ops->read_frame(c.src, k % FRAMES, &f, 0);
        const double t1 = now_s();
        c.src->ops->read_frame(c.src, (k + 1) % FRAMES, &f, 0);
        const double t2 = now_s();
        fsrc_frame_release(&f);
        *fresh = std::min(*fresh, (t1 - t0) * 1e3);
        *used = std::min(*used, (t2 - t1) * 1e3);
    }
}

// The ring on the list of `passes` times the clip's frames; the best of
// three runs (the machine may be busy with other work). *start: the start of
// the best run, opening the readers' sources.
double ring_wall(Clip &c, int passes, double per_frame, double *start)
{
    double wall = 1e30;
    for (int run = 0; run < 3; run++) {
        ReaderRing r;
        const double t0 = now_s();
        if (reader_ring_start(&r, c.src, c.path.c_str(), -1, 3, &c.tl, c.tl.slots * passes, c.tl.slots, 0, 0) != 0) {
            fprintf(stderr, "bench_conv_pipeline: the ring did not start\n");
            reader_ring_stop(&r);
            return 0;
        }
        const double started = now_s() - t0;
        int ok = 0;
        while (reader_ring_take(&r, &ok)) {
            std::this_thread::sleep_for(std::chrono::duration<double>(per_frame));
            reader_ring_release(&r);
        }
        const double t = now_s() - t0;
        reader_ring_stop(&r);
        if (t < wall) {
            wall = t;
            *start = started;
        }
    }
    return wall;
}

// The consumer sleeps the one-thread read time of a frame, so the bound is
// the one-thread read itself. Every record of the ring is fresh memory at
// its start, where the one-thread read fills one record: on a machine where
// first touches are dear that start costs the same whatever the clip's
// length, so the ring runs on the clip once and on a list of four passes.
void overlap(Clip &c)
{
    constexpr int PASSES = 4, READERS = 3, DEPTH = READERS + 2;
    one_thread_read(c, 1); // warms the page cache
    double fresh = 0, used = 0;
    fresh_read_ms(c, &fresh, &used);
    for (int passes : {1, PASSES}) {
        const double read = one_thread_read(c, passes);
        const double per_frame = read / (FRAMES * passes);
        double start = 0;
        const double wall = ring_wall(c, passes, per_frame, &start);
        if (wall <= 0)
            return;
        printf("reader ring, %d readers, %d frames 3840x2160 (%d %s of the clip): wall %.3f s (of it the start, "
               "opening the readers' sources, %.3f s), one-thread read %.3f s = the sleeps: %.2f x that%s\n",
               READERS, FRAMES * passes, passes, passes == 1 ? "pass" : "passes", wall, start, read, wall / read,
               passes == PASSES ? " (target <= 1.15)" : "");
    }
    printf("  a read into a fresh record %.1f ms, into a used one %.1f ms: the ring's %d fresh records cost "
           "about %.0f ms more than the one-thread read's one\n",
           fresh, used, DEPTH, (DEPTH - 1) * (fresh - used));
}

// The upload thread's bytes per second, and memcpy of the same bytes.
void upload(Clip &c)
{
    char text[256];
    if (gl_create_hidden_context(text, sizeof text) != 0) {
        printf("upload: skipped (%s)\n", text);
        return;
    }
    // The first ring warms the driver up (its first buffers and its shared
    // context cost seconds on llvmpipe); the second is measured.
    u64 bytes = 0;
    double seconds = 0, making = 0;
    for (int run = 0; run < 2; run++) {
        GlSharedContext *shared = gl_create_shared_context();
        if (!shared) {
            printf("upload: skipped (no shared context)\n");
            return;
        }
        ReaderRing r;
        UploadRing u;
        if (reader_ring_start(&r, c.src, c.path.c_str(), -1, 3, &c.tl, c.tl.slots, c.tl.slots, 0, 3) != 0 ||
            upload_ring_start(&u, &r, shared) != 0) {
            fprintf(stderr, "bench_conv_pipeline: the upload ring did not start\n");
            return;
        }
        int ok = 0;
        bytes = 0;
        while (SourceFrame *f = upload_ring_take(&u, nullptr, &ok)) {
            const DngInfo *info = f->samples_dng ? f->samples_dng : &f->dng;
            if (u.slots[(u.taken - 1) % UPLOAD_RING_BUFFERS].uploaded)
                bytes += info->data_bytes;
            upload_ring_release(&u);
            reader_ring_release(&r);
        }
        upload_ring_stop(&u);
        reader_ring_stop(&r);
        seconds = u.upload_seconds;
        making = u.allocation_seconds;
    }
    std::vector<unsigned char> a(bytes / FRAMES + 1, 1), b(a.size());
    const double t = vxbench::best_time([&] {
        for (int i = 0; i < FRAMES; i++) {
            memcpy(b.data(), a.data(), a.size());
            vxbench::sink = b[i];
        }
    });
    // Each ring makes its three buffers on their first use, once per run; the
    // driver fills fresh storage page by page, which costs seconds here. The
    // target is the upload's rate, without that making.
    const double up = (double)bytes / (seconds - making), mc = (double)a.size() * FRAMES / t;
    printf("upload thread (%s): %.0f MB/s, memcpy %.0f MB/s: %.0f%% (target >= 50%%); making the three buffers "
           "took %.3f s, with it %.0f%%\n",
           text, up / 1e6, mc / 1e6, 100 * up / mc, making, 100 * ((double)bytes / seconds) / mc);
}

// The best of n runs of fn(j), j < threads, each j on its own thread: the
// threads are made first and serve every run; a run releases them together
// and lasts until the last one ends.
template <class F> double on_threads(int n, int threads, F fn)
{
    std::atomic<int> run{0}, left{0};
    std::vector<double> end((size_t)threads);
    std::vector<std::thread> t;
    for (int j = 0; j < threads; j++)
        t.emplace_back([&, j] {
            for (int r = 1; r <= n; r++) {
                run.wait(r - 1);
                fn(j);
                end[(size_t)j] = now_s();
                if (left.fetch_sub(1) == 1)
                    left.notify_one();
            }
        });
    double best = 1e30;
    for (int r = 1; r <= n; r++) {
        left.store(threads);
        const double t0 = now_s();
        run.store(r);
        run.notify_all();
        for (int l; (l = left.load()) != 0;)
            left.wait(l);
        best = std::min(best, *std::max_element(end.begin(), end.end()) - t0);
    }
    for (std::thread &x : t)
        x.join();
    return best;
}

// Rows of a processor-developed frame through the pool and on one thread.
void pool(Clip &c)
{
    SourceFrame f{};
    if (c.src->ops->read_frame(c.src, 0, &f, FSRC_READ_UNPACK16) != 0)
        return;
    DevSettings s;
    memset(&s, 0, sizeof s);
    s.curve = CURVE_REC709;
    s.vignette = 1;
    char err[256];
    Developer *dev = dev_create(f.samples_dng ? f.samples_dng : &f.dng, &s, err, sizeof err);
    if (!dev || dev_develop(dev, &f, 0) != 0 || dev_read_output(dev, 0) != 0) {
        fprintf(stderr, "bench_conv_pipeline: no processor development: %s\n", dev ? dev_last_error(dev) : err);
        dev_free(dev);
        fsrc_frame_release(&f);
        return;
    }
    int w = 0, h = 0;
    dev_output_size(dev, &w, &h, nullptr, nullptr);
    std::vector<uint16_t> out((size_t)w * h * 3);
    const int n = vx_cpu_count() < 8 ? vx_cpu_count() : 8;
    const double one = vxbench::best_of(3, [&] { dev_output_rows_rgb48(dev, 0, out.data(), 0, h); });
    CpuPool *p = cpu_pool_create(n);
    const double many = p ? vxbench::best_of(3, [&] {
        cpu_pool_submit(p, dev, 0, h, out.data());
        cpu_pool_wait(p);
    })
                          : 0;
    // A job of no rows: what handing a job to the workers and hearing back
    // from all of them costs, inside each job's time above.
    const double empty = p ? vxbench::best_of(20, [&] {
        cpu_pool_submit(p, dev, 0, 0, out.data());
        cpu_pool_wait(p);
    })
                           : 0;
    cpu_pool_stop(p);
    if (p)
        printf("row pool, %dx%d on %d threads: %.2f x one thread (target >= %.2f); a job of no rows %.0f us\n", w,
               h, n, one / many, 0.6 * n, empty * 1e6);
    // The machine's ceiling for this traffic: as many floats read and 16-bit
    // values written in plain stripes on the same threads, against one.
    const size_t values = (size_t)w * h * 3;
    std::vector<float> in(values, 0.5f);
    auto stripes = [&](int threads) {
        return on_threads(3, threads, [&](int j) {
            for (size_t i = values * j / threads, e = values * (j + 1) / threads; i < e; i++)
                out[i] = (uint16_t)(in[i] * 65535.0f + 0.5f);
        });
    };
    const double plain_one = stripes(1);
    const double plain_many = stripes(n);
    printf("plain stripes of the same bytes on %d threads: %.2f x one thread\n", n, plain_one / plain_many);
    // Where the plain stripes, which only move the bytes, are faster than
    // the pool on as many threads, their time bounds the pool's from below
    // (the memory moves no more), and so its speed-up from above.
    const double mb = (double)values * (sizeof(float) + sizeof(uint16_t)) / 1e6;
    printf("  the row pool moves %.0f MB a frame: one thread %.1f ms (%.0f MB/s), %d threads %.1f ms (%.0f MB/s); "
           "plain stripes on %d threads %.1f ms (%.0f MB/s)",
           mb, one * 1e3, mb / one, n, many * 1e3, mb / many, n, plain_many * 1e3, mb / plain_many);
    if (plain_many < many)
        printf(": the memory allows the pool at most %.2f x one thread\n", one / plain_many);
    else
        printf(": no bound from them in this run\n");
    // memcpy moving as many bytes (half read, half written) on as many
    // threads: the memory's rate for library code.
    const size_t half = values * 3;
    std::vector<unsigned char> dst(half);
    const unsigned char *from = (const unsigned char *)in.data();
    const double copy_many = on_threads(5, n, [&](int j) {
        const size_t a = half * j / n, e = half * (j + 1) / n;
        memcpy(dst.data() + a, from + a, e - a);
    });
    printf("  memcpy of as many bytes on %d threads %.1f ms (%.0f MB/s): the pool runs at %.0f%% of its rate", n,
           copy_many * 1e3, mb / copy_many, 100 * copy_many / many);
    if (copy_many < many)
        printf(", which allows the pool at most %.2f x one thread\n", one / copy_many);
    else
        printf("\n");
    // Reading the frame's floats alone on as many threads, 32 bytes a step
    // folded into four words: the pool, which reads the same bytes and
    // writes half as many, takes no less.
    const size_t in_bytes = values * sizeof(float);
    const unsigned char *floats = (const unsigned char *)in.data();
    const double read_many = on_threads(5, n, [&](int j) {
        unsigned long long acc[4] = {0, 0, 0, 0};
        for (size_t i = in_bytes * j / n / 32 * 32, e = in_bytes * (j + 1) / n / 32 * 32; i < e; i += 32)
            for (int k = 0; k < 4; k++) {
                unsigned long long v;
                memcpy(&v, floats + i + 8 * k, 8);
                acc[k] |= v;
            }
        vxbench::sink = acc[0] | acc[1] | acc[2] | acc[3];
    });
    printf("  the frame's %.0f MB of floats alone, read on %d threads: %.2f ms (%.0f MB/s), which allows the pool "
           "at most %.2f x one thread\n",
           (double)in_bytes / 1e6, n, read_many * 1e3, (double)in_bytes / 1e6 / read_many, one / read_many);
    dev_free(dev);
    fsrc_frame_release(&f);
}

} // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_conv_pipeline");
    if (dir.empty())
        return 1;
    Clip c;
    c.path = dir + "/clip.lirvo";
    const std::string cmd = "'" + vxbench::bin_dir() + "/mklirvo' --frames " + std::to_string(FRAMES) +
                            " --fps 30 --size 3840x2160 --bits 12 --content texture --full-area --no-manifest '" + c.path +
                            "' >/dev/null";
    int rc = 1;
    if (system(cmd.c_str()) == 0 && c.open_clip()) {
        overlap(c);
        pool(c);
        upload(c);
        rc = 0;
    } else {
        fprintf(stderr, "bench_conv_pipeline: cannot make the clip\n");
    }
    unlink(c.path.c_str());
    rmdir(dir.c_str());
    return rc;
}
