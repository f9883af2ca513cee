// RAW-ZIP export of clips whose lens distortion moves on every frame (focus
// breathing): each 16x16 frame carries a WarpRectilinear whose radial part is
// its own, every 100th a full warp. Archives of 1,000, 4,000 and 16,000
// frames (STORE, page cache warm) are opened and exported into /dev/null,
// best of 3; the time per frame of the larger clips against that of the
// smallest (target: ratio <= 1.5 each). The warp bookkeeping must cost the
// same per frame however many frames came before.
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "bench/bench_util.h"
#include "core/clip/export/export.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace {

int null_open(void *, const char *, const char *) { return open("/dev/null", O_WRONLY | O_CLOEXEC); }
int null_close(void *, int fd, int) { return close(fd); }

// Opens the clip at path and exports it into /dev/null: the frames written
// with a completed or own warp, or -1.
long long export_once(const std::string &path)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    static ClipContext clip;
    static ExportReport r;
    long long warps = -1;
    if (clip_open_nocache(&clip, fd, CLIP_OPEN_NO_WARP_SCAN) == 0) {
        ExportSink sink{};
        sink.open = null_open;
        sink.close = null_close;
        if (export_clip(&clip, "bench", &sink, &r) == 0)
            warps = (long long)r.warp_frames;
        else
            fprintf(stderr, "bench_warp_frames: %s\n", r.err);
    }
    clip_close(&clip);
    close(fd);
    return warps;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_warp_frames");
    if (dir.empty()) {
        fprintf(stderr, "bench_warp_frames: no temporary folder\n");
        return 1;
    }
    const int counts[3] = {1000, 4000, 16000};
    double per_frame[3] = {};
    for (int k = 0; k < 3; k++) {
        const std::string path = dir + "/w" + std::to_string(counts[k]) + ".zip";
        RzSpec s;
        s.count = counts[k];
        s.dng.width = 16;
        s.dng.height = 16;
        s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
            d.opcode_list[2] = rz_warp_list(f.entry % 100 == 0, -0.0625 + 1e-6 * (double)f.entry);
        };
        std::string err;
        if (rz_write(path, s, nullptr, &err) != 0) {
            fprintf(stderr, "bench_warp_frames: %s\n", err.c_str());
            return 1;
        }
        long long warps = 0;
        const double t = vxbench::best_of(3, [&] { warps = export_once(path); });
        unlink(path.c_str());
        if (warps != counts[k]) {
            fprintf(stderr, "bench_warp_frames: %lld warps in %d frames\n", warps, counts[k]);
            return 1;
        }
        per_frame[k] = t / counts[k];
        printf("warp_frames: %5d frames, each its own radial part: %.1f ms, %.2f us per frame\n", counts[k],
               t * 1e3, per_frame[k] * 1e6);
    }
    rmdir(dir.c_str());
    for (int k = 1; k < 3; k++)
        printf("warp_frames: per frame %d / %d frames: ratio %.2f (target <= 1.5: %s)\n", counts[k], counts[0],
               per_frame[k] / per_frame[0], per_frame[k] / per_frame[0] <= 1.5 ? "met" : "NOT met");
    return 0;
}
