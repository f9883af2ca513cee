// The thumbnailer command against the probe program: vxthumb-thumbnailer
// -s 256 and probe --thumb 256x256 on the same 3840 × 2160 .lirvo clips, one
// with a 1920 × 1080 embedded JPEG and one without, least of five runs each
// in the same run (whole programs: start, library load, read, picture,
// PNG). Times are the processor time of the program (user + system, all its
// threads), which a busy machine disturbs much less than wall time.
// Target: thumbnailer time / probe time <= 1.2 (the server's road adds
// little).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_util.h"

int main()
{
    const std::string bin = vxbench::bin_dir();
    const std::string dir = vxbench::temp_dir("bench_vxthumb");
    if (dir.empty()) {
        fprintf(stderr, "bench_vxthumb: no temporary folder\n");
        return 1;
    }
    const std::string q = vxbench::quoted(dir);
    const std::string mk = vxbench::quoted(bin + "/mklirvo") +
                           " --preset frames --frames 2 --size 3840x2160 --full-area --no-manifest ";
    // The preview: a 1920 × 1080 test picture through ffmpeg's JPEG encoder.
    const std::string make = "ffmpeg -v error -y -f lavfi -i testsrc=size=1920x1080 -frames:v 1 " + q +
                             "/p.jpg && " + mk + "--preview " + q + "/p.jpg " + q + "/with.lirvo >/dev/null && " +
                             mk + "--no-preview " + q + "/without.lirvo >/dev/null";
    if (system(make.c_str()) != 0) {
        fprintf(stderr, "bench_vxthumb: cannot make the clips (ffmpeg, mklirvo)\n");
        return 1;
    }
    bool ok = true;
    for (const char *clip : {"with", "without"}) {
        const std::string in = q + "/" + clip + ".lirvo";
        const std::string thumb =
            vxbench::quoted(bin + "/vxthumb-thumbnailer") + " -s 256 " + in + " " + q + "/t.png";
        const std::string probe = vxbench::quoted(bin + "/probe") + " " + in + " --thumb 256x256 " + q +
                                  "/p.png >/dev/null";
        const double t = vxbench::time_command(thumb, 5, vxbench::children_cpu_s),
                     p = vxbench::time_command(probe, 5, vxbench::children_cpu_s);
        if (t < 0 || p < 0) {
            fprintf(stderr, "bench_vxthumb: %s failed\n", t < 0 ? thumb.c_str() : probe.c_str());
            ok = false;
            continue;
        }
        printf("3840x2160 .lirvo %s embedded JPEG, processor time: thumbnailer %.1f ms, probe --thumb %.1f ms, ratio %.2f "
               "(target <= 1.2)\n",
               clip, t * 1e3, p * 1e3, t / p);
    }
    if (system(("rm -rf " + q).c_str()) != 0)
        fprintf(stderr, "bench_vxthumb: %s not removed\n", dir.c_str());
    return ok ? 0 : 1;
}
