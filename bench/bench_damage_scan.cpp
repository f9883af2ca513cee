// The damage scan of a 1 GiB .lirvo clip (page cache warm, size through
// VX_BENCH_SCAN_MB) against crc32c_update over the same slice bytes already
// in memory, in the same run. The scan reads every slice through the
// reader's bounded buffer; the ratio says what that costs over the checksum
// alone (target >= 0.8).
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/preview/probe_session.h"
#include "bench/bench_clip.h"
#include "bench/bench_util.h"
#include "core/base/crc32c.h"

namespace {

constexpr int kSlices = 64;
constexpr u32 kSliceBytes = 128 << 10;  // 8 MiB a frame, as a 4K recording

int fail(const char *what)
{
    fprintf(stderr, "bench_damage_scan: %s\n", what);
    return 1;
}

}  // namespace

int main()
{
    const char *mb_env = getenv("VX_BENCH_SCAN_MB");
    const long mb = mb_env && atol(mb_env) > 0 ? atol(mb_env) : 1024;
    const int frames = (int)(mb * 1024 * 1024 / ((long)kSlices * kSliceBytes));
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = (u32)frames;
    s.frame.slices = kSlices;
    s.slice_bytes = kSliceBytes;
    s.slice_fill = LW_SLICES_RANDOM;
    vxbench::BenchClip clip;
    char err[256] = "";
    if (vxbench::bench_clip_write(&clip, "vxbench-scan", s, err, sizeof err) != 0)
        return fail(err);
    const LwManifest &m = clip.manifest;

    // The checksums alone, over each frame's slices read into memory first.
    const int fd = open(clip.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail("cannot open the clip");
    std::vector<u8> buf;
    double t_crc = 0;
    u64 bytes = 0;
    for (const LwFrameRec &f : m.frames) {
        for (size_t i = 0; i < f.slice_offsets.size(); i++) {
            buf.resize(f.slice_sizes[i]);
            if (pread(fd, buf.data(), buf.size(), (off_t)f.slice_offsets[i]) != (ssize_t)buf.size())
                return fail("short read");
            const double t0 = vxbench::now_s();
            const u32 crc = crc32c_update(0, buf.data(), buf.size());
            t_crc += vxbench::now_s() - t0;
            vxbench::sink = crc;
            bytes += buf.size();
        }
    }
    close(fd);

    // The scan, best of three with the page cache warm.
    int total = 0, scanned = 0, rc = 0;
    const double t_scan = vxbench::best_of(3, [&] {
        rc = probe_scan(clip.path.c_str(), nullptr, nullptr, nullptr, nullptr, &total, &scanned, err, sizeof err);
    });
    vxbench::bench_clip_remove(clip);
    if (rc != 0 || scanned != frames)
        return fail("the scan failed");
    const double gb = (double)bytes / 1e9;
    printf("damage scan: %d frames, %.2f GB of slices\n", frames, gb);
    printf("  crc32c in memory  %8.3f s  %6.2f GB/s\n", t_crc, gb / t_crc);
    printf("  probe_scan        %8.3f s  %6.2f GB/s\n", t_scan, gb / t_scan);
    printf("  ratio %.2f (target >= 0.8)\n", t_crc / t_scan);
    return 0;
}
