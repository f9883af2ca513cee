// The processor development's resampling pass, single thread: Mpx/s (source
// pixels) of cpudev_develop_frame scaling a smooth 3840x2160 float picture to
// 1920x1080 with Catmull-Rom and box, linear and SDR output, and in the same
// run ffmpeg (one thread) scaling the same picture as rgb48 with the same
// two filters (bicubic B=0 C=0.5, area), its decode-and-copy time taken off.
// Target: the linear runs at least 0.25x ffmpeg.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/cpudev.h"
#include "core/develop/cpudev_output.h"

namespace {

constexpr int k_w = 3840, k_h = 2160, k_ow = 1920, k_oh = 1080;
// The same raw frame is read this many times, so the ffmpeg rate multiplies the pixels of one
// frame by it.
constexpr int k_ffmpeg_frames = 4;

}  // namespace

int main()
{
    const double mpx = k_w * (double)k_h / 1e6;
    std::vector<float> in((size_t)k_w * k_h * 3), out((size_t)k_ow * k_oh * 3);
    std::vector<uint16_t> rgb48(in.size());
    for (int y = 0; y < k_h; y++)
        for (int x = 0; x < k_w; x++) {
            float *p = &in[((size_t)y * k_w + x) * 3];
            p[0] = 0.5f + 0.4f * std::sin(x / 37.0f) * std::cos(y / 53.0f);
            p[1] = 0.5f + 0.4f * std::sin((x + y) / 71.0f);
            p[2] = 0.2f + 0.6f * (float)x / k_w * (float)y / k_h;
            for (int c = 0; c < 3; c++) {
                // Adding 0.5 before the cast rounds to nearest: 0.5 becomes 32768. The formulas
                // above keep the three channels between about 0.1 and 0.9, so the cast cannot
                // overflow.
                rgb48[((size_t)y * k_w + x) * 3 + c] = (uint16_t)(p[c] * 65535.0f + 0.5f);
                // The rounded value goes back into the float picture, so both programs scale the
                // same samples; 32768 comes back as about 0.500008.
                p[c] = rgb48[((size_t)y * k_w + x) * 3 + c] / 65535.0f;
            }
        }
    DevParams p;
    memset(&p, 0, sizeof p);
    p.source_size[0] = k_w;
    p.source_size[1] = k_h;
    // The order matters: rate[0] and rate[1] must stay the linear Catmull-Rom and box runs, since
    // the ratios at the end pair them with ref[0] and ref[1].
    const struct {
        const char *name;
        int filter, curve;
    } runs[] = {
        {"Catmull-Rom linear", CPUDEV_FILTER_CATROM, CPUDEV_CURVE_LINEAR},
        {"box linear", CPUDEV_FILTER_BOX, CPUDEV_CURVE_LINEAR},
        {"Catmull-Rom SDR", CPUDEV_FILTER_CATROM, CPUDEV_OUT_SDR},
        {"box SDR", CPUDEV_FILTER_BOX, CPUDEV_OUT_SDR},
    };
    double rate[4];
    printf("%dx%d -> %dx%d float RGB, one thread\n", k_w, k_h, k_ow, k_oh);
    for (int i = 0; i < 4; i++) {
        const double t = vxbench::best_of(3, [&] {
            cpudev_develop_frame(in.data(), k_w, k_h, &p, k_ow, k_oh, runs[i].curve, 1, 2.0f, nullptr, runs[i].filter,
                                 out.data());
        });
        rate[i] = mpx / t;
        printf("%-20s %7.1f Mpx/s (%.1f ms)\n", runs[i].name, rate[i], t * 1e3);
    }

    const char *tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_cpu_output.rgb48";
    FILE *f = fopen(path.c_str(), "wb");
    // The samples go out in the host's byte order, which matches the rgb48le named below on a
    // little-endian processor.
    if (!f || fwrite(rgb48.data(), 2, rgb48.size(), f) != rgb48.size()) {
        if (f)
            fclose(f);
        printf("cannot write %s: no reference rates\n", path.c_str());
        return 0;
    }
    // Closing flushes the buffered samples before ffmpeg opens the file by its path.
    fclose(f);
    char head[256];
    // Raw video has no header, so format and size are given here. stream_loop counts the repeats
    // after the first pass: 3 gives 4 frames.
    snprintf(head, sizeof head,
             "ffmpeg -nostdin -hide_banner -loglevel error -threads 1 -filter_threads 1 -stream_loop %d -f rawvideo "
             "-pix_fmt rgb48le -s %dx%d -i '%s' ",
             k_ffmpeg_frames - 1, k_w, k_h, path.c_str());
    const double copy = vxbench::time_command(std::string(head) + "-vf null -f null - > /dev/null 2>&1");
    const char *flags[2] = {"bicubic:param0=0:param1=0.5", "area"};
    // -1 marks a missing rate and stays when the copy run gives no positive time or a scaling run
    // takes no longer than it.
    double ref[2] = {-1, -1};
    for (int k = 0; k < 2 && copy > 0; k++) {
        char vf[128];
        snprintf(vf, sizeof vf, "-vf scale=%d:%d:flags=%s -f null - > /dev/null 2>&1", k_ow, k_oh, flags[k]);
        const double t = vxbench::time_command(std::string(head) + vf);
        if (t > copy)
            ref[k] = mpx * k_ffmpeg_frames / (t - copy);
    }
    remove(path.c_str());
    if (ref[0] < 0 || ref[1] < 0) {
        printf("ffmpeg not available: no reference rates\n");
        return 0;
    }
    printf("ffmpeg bicubic      %7.1f Mpx/s; Catmull-Rom linear = %.2fx (target 0.25x)\n", ref[0], rate[0] / ref[0]);
    printf("ffmpeg area         %7.1f Mpx/s; box linear = %.2fx (target 0.25x)\n", ref[1], rate[1] / ref[1]);
    return 0;
}
