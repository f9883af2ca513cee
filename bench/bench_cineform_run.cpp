// The CineForm run on the processor (files on tmpfs): a 100-frame 1920x1080
// 12-bit clip converted by `vxconv --cpu --enc cpu`, beside, in the same
// run, its two stages alone: the processor developer with the row pool
// (frames read, developed and their rows written, as the run does), and the
// CPU encoder pool on developed frames. The run should reach 80 % of the
// slower stage on 4 or more processors (the stages overlap in the run).
// For information (the graphics card here may be a software renderer): the
// first GPU_FRAMES frames developed on the graphics card and coded by the
// GPU encoder, then by the CPU encoder pool.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "converter/cfenc/cfenc.h"
#include "converter/conv_cineform.h"
#include "converter/conv_cpu_pool.h"
#include "core/container/source/frame_source.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/developer.h"
#include "platform/vx_thread.h"

namespace {

constexpr int FRAMES = 100;
constexpr int GPU_FRAMES = 20;

// Frames per second of the processor developer with the row pool.
double develop_fps(const std::string &clip, std::vector<std::vector<uint16_t>> *kept, int *w, int *h)
{
    const int fd = open(clip.c_str(), O_RDONLY | O_CLOEXEC);
    FrameSource *src = nullptr;
    char err[512] = "";
    if (fd < 0 || fsrc_open(&src, fd, err, sizeof err) != 0) {
        fprintf(stderr, "cannot open %s: %s\n", clip.c_str(), err);
        return -1;
    }
    DevSettings s = {};
    s.curve = CURVE_REC709;
    s.width_multiple = 8;
    Developer *dev = dev_create(src->ops->first_dng(src), &s, err, sizeof err);
    int threads = vx_cpu_count() / 2;
    threads = threads < 1 ? 1 : threads > 8 ? 8 : threads;
    CpuPool *pool = dev ? cpu_pool_create(threads) : nullptr;
    double fps = -1;
    if (dev && pool) {
        dev_output_size(dev, w, h, nullptr, nullptr);
        std::vector<uint16_t> rows((size_t)*w * *h * 3);
        SourceFrame f{};
        const double t0 = vxbench::now_s();
        int done = 0;
        for (int i = 0; i < FRAMES; i++) {
            if (src->ops->read_frame(src, i, &f, FSRC_READ_UNPACK16) != 0 || dev_develop(dev, &f, i) != 0)
                continue;
            cpu_pool_submit(pool, dev, i % DEV_CPU_SLOTS, *h, rows.data());
            if (cpu_pool_wait(pool) == 0)
                done++;
            if (kept->size() < 4)
                kept->push_back(rows);
        }
        fps = done / (vxbench::now_s() - t0);
        fsrc_frame_release(&f);
    }
    cpu_pool_stop(pool);
    dev_free(dev);
    if (src)
        src->ops->destroy(src);
    close(fd);
    return fps;
}

// Frames per second of the encoder pool with N workers on developed frames.
double encode_fps(const std::vector<std::vector<uint16_t>> &frames, int w, int h, int workers)
{
    CfencPool *pool = nullptr;
    if (frames.empty() || cfenc_pool(&pool, w, h, CFENC_CHROMA_444, 5, workers) != 0)
        return -1;
    const double t0 = vxbench::now_s();
    int submitted = 0, collected = 0;
    bool ok = true;
    const uint8_t *sample;
    size_t size;
    while (ok && collected < FRAMES) {
        while (submitted < FRAMES && submitted - collected < workers)
            ok = ok && cfenc_pool_submit(pool, frames[submitted++ % frames.size()].data(), (size_t)w * 6) == 0;
        ok = ok && cfenc_pool_collect(pool, &sample, &size) == 0;
        collected++;
    }
    const double fps = ok ? FRAMES / (vxbench::now_s() - t0) : -1;
    cfenc_pool_free(pool);
    return fps;
}

// The run's own fps figure from its done line.
double run_fps(const std::string &clip, const std::string &out, const char *options)
{
    const std::string cmd = vxbench::quoted(vxbench::bin_dir() + "/vxconv") + " " + vxbench::quoted(clip) +
                            " -o " + vxbench::quoted(out) + " " + options + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char line[4096];
    double fps = -1;
    while (fgets(line, sizeof line, p))
        if (!strncmp(line, "{\"ev\":\"done\"", 12)) {
            const char *at = strstr(line, "\"fps\":");
            fps = at ? atof(at + 6) : -1;
        }
    return pclose(p) == 0 ? fps : -1;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_cineform_run", "/dev/shm");
    if (dir.empty()) {
        fprintf(stderr, "no folder on /dev/shm\n");
        return 1;
    }
    const std::string clip = dir + "/c.lirvo";
    const std::string make = vxbench::quoted(vxbench::bin_dir() + "/mklirvo") +
                             " --preset frames --frames " + std::to_string(FRAMES) +
                             " --size 1920x1080 --rows 24 --full-area --header-field 4109:I:12 --fps 30 --no-audio"
                             " --no-manifest " +
                             vxbench::quoted(clip) + " >/dev/null";
    int rc = 1;
    if (system(make.c_str()) == 0) {
        const int processors = vx_cpu_count(), workers = conv_cf_workers(0, processors);
        std::vector<std::vector<uint16_t>> frames;
        int w = 0, h = 0;
        const double dev = develop_fps(clip, &frames, &w, &h);
        const double enc = encode_fps(frames, w, h, workers);
        const double run = run_fps(clip, dir + "/out", "--cpu --enc cpu");
        if (dev > 0 && enc > 0 && run > 0) {
            const double slower = dev < enc ? dev : enc;
            printf("CineForm run --cpu --enc cpu, %d frames of %dx%d, %d processors, %d encoder workers: %.1f fps; "
                   "developer + row pool alone %.1f fps, encoder pool alone %.1f fps: %.0f%% of the slower "
                   "(target >= 80%% on 4 or more processors)\n",
                   FRAMES, w, h, processors, workers, run, dev, enc, 100.0 * run / slower);
            rc = 0;
            const std::string frames_opt = " --frames " + std::to_string(GPU_FRAMES);
            const double gpu = run_fps(clip, dir + "/out", ("--enc gpu" + frames_opt).c_str());
            const double gpu_cpu = run_fps(clip, dir + "/out", ("--enc cpu" + frames_opt).c_str());
            printf("graphics-card development, %d frames (information): GPU encoder %.2f fps, CPU encoder pool "
                   "%.2f fps (-1: the run failed)\n",
                   GPU_FRAMES, gpu, gpu_cpu);
        } else {
            fprintf(stderr, "a stage failed: run %.1f, developer %.1f, encoder %.1f fps\n", run, dev, enc);
        }
    }
    system(("rm -rf " + vxbench::quoted(dir)).c_str());
    return rc;
}
