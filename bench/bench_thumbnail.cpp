// Quick 8-bit pictures: a 256x192 thumbnail of a 4000x3000 12-bit packed DNG
// (parse and thumbnail from the file's bytes in memory, one thread), and in
// the same run dcraw's half-size development of that file (`dcraw -h -c`).
// Target: at least 5x faster than dcraw.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "core/develop/cpudev_preview.h"
#include "core/develop/dng_color.h"
#include "tools/dngbuild/bayer_scene.h"

int main()
{
    const int w = 4000, h = 3000, cols = 256, rows = 192;
    BayerRaw r;
    r.bits = 12;
    r.color_matrix = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    bayer_d65_neutral(r.color_matrix, r.neutral);
    DngbSpec frame = bayer_dng(BAYER_SMOOTH, w, h, r);
    frame.rows_per_strip = 256;
    const std::vector<uint8_t> file = dngb_build(frame);
    std::vector<uint8_t> rgb((size_t)cols * rows * 3);
    int failed = 0;
    const double t = vxbench::best_time([&] {
        DngInfo info;
        if (dng_parse(file.data(), file.size(), &info, nullptr, 0) != 0) {
            failed = 1;
            return;
        }
        DevParams p;
        dng_color_compute(&info, 0, 1, nullptr, &p);
        failed |= cpudev_thumbnail(&info, file.data(), nullptr, &p, cols, rows, nullptr, rgb.data()) != 0;
        dng_info_free(&info);
    });
    if (failed) {
        fprintf(stderr, "bench_thumbnail: no thumbnail\n");
        return 1;
    }
    printf("%dx%d 12-bit packed DNG, %d strips -> %dx%d, one thread\n", w, h, (h + 255) / 256, cols, rows);
    printf("parse + thumbnail %8.2f ms\n", t * 1e3);

    const char *tmp = getenv("TMPDIR");
    const std::string path = std::string(tmp && *tmp ? tmp : "/tmp") + "/bench_thumbnail.dng";
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(file.data(), 1, file.size(), f) != file.size()) {
        if (f)
            fclose(f);
        printf("cannot write %s: no reference\n", path.c_str());
        return 0;
    }
    fclose(f);
    const double d = vxbench::time_command("dcraw -h -c '" + path + "' > /dev/null 2>&1", 3);
    remove(path.c_str());
    if (d < 0) {
        printf("dcraw not available: no reference\n");
        return 0;
    }
    printf("dcraw -h -c      %8.2f ms; thumbnail %.0fx faster (target 5x)\n", d * 1e3, d / t);
    return 0;
}
