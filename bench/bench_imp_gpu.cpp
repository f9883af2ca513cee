// Importer frames on the GPU thread against the processor, as information
// (on a software renderer the card shares the processors): 30 frames of one
// 640x360 .lirvo clip in kind 2 (8-bit BGRA) through imp_get_frame with the
// output pass (queued), without it (LIRVO_IMPORT_NOPASS: RGB48 read back,
// converted by the readers) and on the processor. Each run is a child
// process of its own (the GPU thread starts once per process).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "importer/imp_internal.h"
#include "importer/imp_utf.h"

namespace {

constexpr int FRAMES = 30, KIND = IMP_PIXEL_BGRA8;

// Frames per second through the pipeline; negative on failure or when a
// GPU run's frames did not all come from the GPU.
double run(const char *clip, bool cpu)
{
    imp_set_cpu_only(cpu);
    std::vector<char16_t> path(strlen(clip) + 1);
    size_t n = 0;
    imp_utf8_to_utf16(clip, strlen(clip), path.data(), path.size(), &n);
    ImportClipInfo info;
    char err[512];
    ImportClip *c = imp_clip_open(path.data(), nullptr, &info, err, sizeof err);
    if (!c) {
        fprintf(stderr, "bench_imp_gpu: %s\n", err);
        return -1;
    }
    const int rb = imp_row_bytes(KIND, info.width);
    std::vector<uint8_t> dst((size_t)rb * info.height);
    int gpu_frames = 0, failed = 0;
    // The first frame makes the context and the developer: not counted.
    failed |= imp_get_frame(c, 0, 0, 0, KIND, dst.data(), rb, nullptr, nullptr);
    const double t0 = vxbench::now_s();
    for (int f = 1; f <= FRAMES; f++) {
        int gpu = 0;
        failed |= imp_get_frame(c, f, f, 0, KIND, dst.data(), rb, &gpu, nullptr);
        gpu_frames += gpu;
    }
    const double t = vxbench::now_s() - t0;
    imp_clip_close(c);
    imp_shutdown();
    if (failed || (!cpu && gpu_frames != FRAMES))
        return -1;
    return FRAMES / t;
}

double child(const char *self, const char *mode, const std::string &clip)
{
    const std::string cmd = std::string(mode[0] == 'n' ? "LIRVO_IMPORT_NOPASS=1 " : "") + self + " --child " + mode +
                            " " + clip + " 2>/dev/null";
    double v = -1;
    if (FILE *p = popen(cmd.c_str(), "r")) {
        if (fscanf(p, "%lf", &v) != 1)
            v = -1;
        pclose(p);
    }
    return v;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && !strcmp(argv[1], "--child")) {
        printf("%.6f\n", run(argv[3], !strcmp(argv[2], "cpu")));
        return 0;
    }
    const char *bin = getenv("VX_BIN");
    char dir[] = "/tmp/bench_imp_gpuXXXXXX";
    if (!bin || !mkdtemp(dir)) {
        fprintf(stderr, "bench_imp_gpu: VX_BIN not set or no temporary folder\n");
        return 1;
    }
    const std::string clip = std::string(dir) + "/b.lirvo";
    const std::string mk = std::string(bin) + "/mklirvo --full-area --coder rice --no-manifest --content texture " +
                           "--frames " + std::to_string(FRAMES + 1) + " --size 640x360 " + clip + " >/dev/null 2>&1";
    if (system(mk.c_str()) != 0) {
        fprintf(stderr, "bench_imp_gpu: mklirvo failed\n");
        return 1;
    }
    const double queued = child(argv[0], "gpu", clip), nopass = child(argv[0], "nopass", clip),
                 cpu = child(argv[0], "cpu", clip);
    if (queued < 0 || nopass < 0)
        printf("imp_gpu: no GPU frames here (no OpenGL 4.3 context); processor %.1f frames/s\n", cpu);
    else
        printf("imp_gpu: %d frames 640x360 8-bit BGRA: GPU queued %.1f frames/s, without the output pass %.1f "
               "frames/s, processor %.1f frames/s: GPU/processor %.2f (information, no target)\n",
               FRAMES, queued, nopass, cpu, cpu > 0 ? queued / cpu : 0.0);
    std::string rm = std::string("rm -rf ") + dir;
    if (system(rm.c_str()) != 0)
        return 1;
    return cpu < 0 ? 1 : 0;
}
