// Processor frames of the importer's pipeline: 60 frames of a 1920x1080
// .lirvo clip through imp_get_frame with one reader, against a loop of
// read_frame + dev_develop_read + imp_convert_rows on one host thread in the
// same run. Both develop on as many threads: the loop's developer borrows its
// frame source's decode threads, as the readers' developer borrows those of
// the session's source.
//
// The ratio is taken while the session plays with its cache full, as it
// does after its first seconds: a session's first frames each go into new
// memory until the cache holds its budget (800 MiB, 40 frames here), and
// the system clears every such page first, which on a virtual machine can
// cost more than developing the frame. The loop keeps no cache. So the
// session first plays frames 0-59 (timed and printed as the figure while the
// cache fills), then plays 60-119, 0-59 and 60-119 again, none of them still
// cached, and the best of these three is set against the best of three runs
// of the loop over frames 60-119, each side after one frame of its own
// set-up. Three readers and one reader each play in a child process pinned
// to the same four processors (taskset), timed the same way: three must not
// be slower than one. Beside them the processor time one reader's frames
// take with the cache full, which bounds any pipeline on four processors.
//
// Before all of it the run measures how fast the system hands out new memory:
// as many buffers as the filled cache holds, allocated and written once a
// page as the importer does, and kept to the end so that the sessions' memory
// is as new as theirs. The fill cannot go faster than its bytes come; the
// session's first frame and the loop's set-up frame are printed too, and the
// fill after that first frame against the loop, which leaves its own out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "importer/imp_internal.h"
#include "importer/imp_utf.h"
#include "platform/vx_memory.h"

namespace {

constexpr int FRAMES = 60, KIND = IMP_PIXEL_BGRA8;
// Frames 0..FRAMES - 1 fill the cache; then the best of PASSES passes with it full.
constexpr int CLIP_FRAMES = 2 * FRAMES, PASSES = 3;

std::vector<char16_t> u16(const std::string &s)
{
    std::vector<char16_t> u(s.size() + 1);
    size_t n = 0;
    imp_utf8_to_utf16(s.c_str(), s.size(), u.data(), u.size(), &n);
    return u;
}

struct PipelineTimes {
    double filling = -1;  // seconds for frames 0..FRAMES - 1 of a new session
    double first = -1;    // seconds for its frame 0, the session's set-up
    double full = -1;     // the best seconds for FRAMES frames with the cache full
    bool was_full = false;
    long filling_faults = 0, full_faults = 0;  // page faults of the process in the fill and the passes
    double full_cpu = 0;  // processor seconds of the process in the passes with the cache full
};

long page_faults()
{
    struct rusage u;
    return getrusage(RUSAGE_SELF, &u) == 0 ? u.ru_minflt + u.ru_majflt : 0;
}

// Processor seconds of every thread of the process so far.
double cpu_seconds()
{
    struct rusage u;
    if (getrusage(RUSAGE_SELF, &u) != 0)
        return 0;
    return (double)(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The frames through the pipeline: the times are negative on failure.
PipelineTimes pipeline_run(const std::string &clip)
{
    PipelineTimes r;
    imp_set_cpu_only(1);
    ImportClipInfo info;
    char err[512];
    ImportClip *c = imp_clip_open(u16(clip).data(), nullptr, &info, err, sizeof err);
    if (!c) {
        fprintf(stderr, "bench_imp_frames: %s\n", err);
        return r;
    }
    const int rb = imp_row_bytes(KIND, info.width);
    std::vector<uint8_t> dst((size_t)rb * info.height);
    auto play = [&](int first) {
        const double t0 = vxbench::now_s();
        int failed = 0;
        for (int f = first; f < first + FRAMES; f++) {
            failed |= imp_get_frame(c, f, f, 0, KIND, dst.data(), rb, nullptr, nullptr);
            if (f == first && r.first < 0)
                r.first = vxbench::now_s() - t0;
        }
        return failed ? -1 : vxbench::now_s() - t0;
    };
    const long f0 = page_faults();
    r.filling = play(0);
    const long f1 = page_faults();
    const double cpu0 = cpu_seconds();
    {
        std::lock_guard<std::mutex> lk(c->lock);
        r.was_full = c->node_count >= imp_cache_capacity(c, IMP_LEVEL_FULL);
    }
    for (int pass = 0; pass < PASSES; pass++) {
        const double t = play(pass % 2 ? 0 : FRAMES);
        if (t < 0) {
            r.full = -1;
            break;
        }
        r.full = r.full < 0 || t < r.full ? t : r.full;
    }
    r.filling_faults = f1 - f0;
    r.full_faults = page_faults() - f1;
    r.full_cpu = cpu_seconds() - cpu0;
    imp_clip_close(c);
    return r;
}

double direct_run(const std::string &clip, double *setup)
{
    const int fd = open(clip.c_str(), O_RDONLY);
    FrameSource *src = nullptr;
    char err[512];
    if (fd < 0 || fsrc_open(&src, fd, err, 256) != 0)
        return -1;
    DevSettings s = {};
    s.warp = s.vignette = 1.0f;
    s.curve = 2;
    s.width_multiple = 8;
    Developer *dev = dev_create(src->ops->first_dng(src), &s, err, sizeof err);
    if (!dev)
        return -1;
    dev_set_cpu_pool(dev, fsrc_decode_pool(src));
    int w, h;
    dev_output_size(dev, &w, &h, nullptr, nullptr);
    std::vector<uint16_t> rgb((size_t)w * h * 3);
    const int rb = imp_row_bytes(KIND, w);
    std::vector<uint8_t> dst((size_t)rb * h);
    SourceFrame f = {};
    int failed = 0;
    auto frame = [&](int i) {
        failed |= src->ops->read_frame(src, i, &f, FSRC_READ_UNPACK16);
        failed |= dev_develop_read(dev, &f, rgb.data());
        ImpConvertJob job = {rgb.data(), w, h, KIND, (size_t)rb, 1, dst.data(), 0};
        failed |= imp_convert_rows(&job, 0);
    };
    // The loop's own set-up: its buffers' first touch and the developer's first frame.
    const double t0 = vxbench::now_s();
    frame(0);
    *setup = vxbench::now_s() - t0;
    const double t = vxbench::best_of(PASSES, [&] {
        for (int i = FRAMES; i < 2 * FRAMES; i++)
            frame(i);
    });
    fsrc_frame_release(&f);
    dev_free(dev);
    src->ops->destroy(src);
    close(fd);
    return failed ? -1 : t;
}

// New memory as the cache takes it while it fills: buffers of the two sizes
// a cached frame holds, allocated as the importer does and written once a
// page, for as many frames as the cache holds. Returns bytes a second (or
// -1) and keeps the buffers in *held, so that the memory the sessions get
// afterwards is as new as this was (freed memory may come back faster).
double fresh_memory_rate(int w, int h, int frames, std::vector<void *> *held)
{
    const size_t sizes[2] = {(size_t)w * h * 6, (size_t)imp_row_bytes(KIND, w) * h};
    size_t bytes = 0;
    const double t0 = vxbench::now_s();
    for (int f = 0; f < frames; f++)
        for (size_t n : sizes) {
            auto *p = (volatile uint8_t *)vx_alloc_large(n);
            if (!p)
                return -1;
            for (size_t i = 0; i < n; i += 4096)
                p[i] = 1;
            held->push_back((void *)p);
            bytes += n;
        }
    return bytes / (vxbench::now_s() - t0);
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "--readers")) {
        // The child: the pipeline alone with the given readers.
        setenv("LIRVO_IMPORT_TUNE", argv[2], 1);
        const double t = pipeline_run(argv[3]).full;
        printf("%.6f\n", t);
        return t < 0;
    }
    const char *bin = getenv("VX_BIN");
    char dir[] = "/tmp/bench_imp_framesXXXXXX";
    if (!bin || !mkdtemp(dir)) {
        fprintf(stderr, "bench_imp_frames: VX_BIN not set or no temporary folder\n");
        return 1;
    }
    const std::string clip = std::string(dir) + "/b.lirvo";
    const std::string mk = std::string(bin) + "/mklirvo --full-area --coder rice --no-manifest --frames " +
                           std::to_string(CLIP_FRAMES) + " --size 1920x1080 " + clip + " >/dev/null 2>&1";
    if (system(mk.c_str()) != 0) {
        fprintf(stderr, "bench_imp_frames: mklirvo failed\n");
        return 1;
    }
    setenv("LIRVO_IMPORT_TUNE", "1", 1);
    setenv("LIRVO_IMPORT_XREADERS", "1", 1);
    // The cache's frames of 1920x1080 at its default budget (RGB48 and BGRA8).
    const int cached = (int)((800LL << 20) / (1920LL * 1080 * 10));
    std::vector<void *> probe;
    const double fresh = fresh_memory_rate(1920, 1080, cached, &probe);
    double direct_setup = -1;
    const double t_direct = direct_run(clip, &direct_setup);
    const PipelineTimes one = pipeline_run(clip);
    const double t_one = one.full;
    // Readers on four processors: three against one on the same four, so
    // that both have the same processors.
    auto pinned = [&](int readers) {
        double t = -1;
        const std::string child =
            "taskset -c 0-3 " + std::string(argv[0]) + " --readers " + std::to_string(readers) + " " + clip;
        if (FILE *p = popen(child.c_str(), "r")) {
            if (fscanf(p, "%lf", &t) != 1)
                t = -1;
            pclose(p);
        }
        return t;
    };
    const double t_three = pinned(3), t_one4 = pinned(1);
    const double cpu_ms = one.full_cpu * 1e3 / (PASSES * FRAMES);
    printf("imp_frames: %d frames 1920x1080 on the processor with the cache %s: one reader %.1f ms/frame, host loop "
           "%.1f ms/frame: ratio %.2f (target >= 0.9); processor time %.1f ms a frame (on 4 processors at least "
           "%.1f ms/frame); on 4 processors three readers %.1f ms/frame, one reader %.1f ms/frame (three %s one); "
           "while the cache fills: one reader %.1f ms/frame (ratio %.2f), %ld page faults a frame against %ld with the "
           "cache full\n",
           FRAMES, one.was_full ? "full" : "NOT full", t_one * 1e3 / FRAMES, t_direct * 1e3 / FRAMES,
           t_direct / t_one, cpu_ms, cpu_ms / 4, t_three * 1e3 / FRAMES, t_one4 * 1e3 / FRAMES,
           t_three >= 0 && t_one4 >= 0 && t_three <= t_one4 ? "not slower than" : "slower than",
           one.filling * 1e3 / FRAMES, t_direct / one.filling, one.filling_faults / FRAMES, one.full_faults / (PASSES * FRAMES));
    // The loop's figure leaves its set-up frame out; the fill's frames after
    // the session's first frame are set against it the same way.
    const double after_first = (one.filling - one.first) / (FRAMES - 1);
    printf("imp_frames: new memory %.2f GB/s on one thread (%d cached frames, %.0f MB: %.1f ms a frame); first "
           "frame of the session %.1f ms, set-up frame of the host loop %.1f ms; while the cache fills after the "
           "first frame: one reader %.1f ms/frame (ratio %.2f)\n",
           fresh / 1e9, cached, cached * 1920.0 * 1080 * 10 / 1e6, 1920.0 * 1080 * 10 / fresh * 1e3, one.first * 1e3,
           direct_setup * 1e3, after_first * 1e3, t_direct / FRAMES / after_first);
    for (void *p : probe)
        free(p);
    imp_shutdown();
    std::string rm = std::string("rm -rf ") + dir;
    if (system(rm.c_str()) != 0)
        return 1;
    return t_direct < 0 || t_one < 0 || one.filling < 0 ? 1 : 0;
}
