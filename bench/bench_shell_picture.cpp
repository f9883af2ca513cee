// Shell pictures: a 256 thumbnail of a 3840 × 2160 .lirvo from its
// 1920 × 1080 embedded JPEG against one from a developed frame (the same
// recording without the JPEG, through the core's probe), both through
// shell_picture on a stream descriptor, best of several runs each in the
// same run. Target: the JPEG road at least 5 × faster.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "platform/vx_file.h"
#include "shellext/file_stream.h"
#include "shellext/shell_picture.h"
#include "shellext/stream_fd.h"

namespace {

// The best time of one 256 thumbnail of the clip at path; -1 when it fails.
double thumbnail_time(const std::string &path, int runs)
{
    char err[256];
    IStream *s = file_stream_open(path.c_str(), err, sizeof err);
    if (!s) {
        fprintf(stderr, "bench_shell_picture: %s\n", err);
        return -1;
    }
    STATSTG st;
    s->lpVtbl->Stat(s, &st, STATFLAG_NONAME);
    bool ok = true;
    const double t = vxbench::best_of(runs, [&] {
        const int fd = stream_fd_open(s, istream_read_at, st.cbSize.QuadPart);
        uint32_t *px = nullptr;
        int w = 0, h = 0;
        if (shell_picture(fd, 256, &px, &w, &h, err, sizeof err) != 0 || std::max(w, h) != 256) {
            fprintf(stderr, "bench_shell_picture: %s: %s\n", path.c_str(), err);
            ok = false;
        }
        stream_fd_close(fd);
        vxbench::sink = vxbench::sink + (px ? px[0] : 0);
        free(px);
    });
    s->lpVtbl->Release(s);
    return ok ? t : -1;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_shell_picture");
    if (dir.empty()) {
        fprintf(stderr, "bench_shell_picture: no temporary folder\n");
        return 1;
    }
    const std::string ppm = dir + "/p.ppm", jpg = dir + "/p.jpg", with = dir + "/with.lirvo",
                      without = dir + "/without.lirvo";
    const std::string mk = vxbench::quoted(vxbench::bin_dir() + "/mklirvo") +
                           " --preset frames --frames 2 --size 3840x2160 --full-area --no-manifest ";
    if (!vxbench::write_preview_ppm(ppm) ||
        system(("cjpeg -quality 85 -outfile " + vxbench::quoted(jpg) + " " + vxbench::quoted(ppm)).c_str()) != 0 ||
        system((mk + "--preview " + vxbench::quoted(jpg) + " " + vxbench::quoted(with) + " >/dev/null").c_str()) !=
            0 ||
        system((mk + "--no-preview " + vxbench::quoted(without) + " >/dev/null").c_str()) != 0) {
        fprintf(stderr, "bench_shell_picture: cannot make the clips in %s (cjpeg, mklirvo)\n", dir.c_str());
        return 1;
    }
    vx_file_set_ops(stream_fd_file_ops());
    const double from_jpeg = thumbnail_time(with, 10);
    const double developed = thumbnail_time(without, 3);
    vx_file_set_ops(nullptr);
    for (const std::string &p : {ppm, jpg, with, without})
        unlink(p.c_str());
    rmdir(dir.c_str());
    if (from_jpeg < 0 || developed < 0)
        return 1;
    printf("256 thumbnail of a 3840x2160 .lirvo: embedded 1920x1080 JPEG %.1f ms, developed frame %.1f ms, "
           "ratio %.1f (target >= 5)\n",
           from_jpeg * 1e3, developed * 1e3, developed / from_jpeg);
    return 0;
}
