// vxdev thumb F.dng COLS ROWS OUT.ppm [--warp] [--threads N]: the quick 8-bit
// picture of the frame (development parameters of the colour model with the
// developer's exposure offset 1.0) as a binary PPM; from the stored strips
// when they are uncompressed, else from the unpacked samples. --warp applies
// the frame's lens warp; --threads N splits the rows into N jobs on their
// own threads (without the warp).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "core/container/dng/dng_unpack.h"
#include "core/develop/cpudev.h"
#include "core/develop/cpudev_preview.h"
#include "core/develop/curves.h"
#include "core/develop/dng_color.h"
#include "platform/vx_thread.h"
#include "tools/vxdev/vxdev.h"

namespace {

// Parses a DNG, computes its colour parameters, renders a small RGB picture and writes it behind a
// PPM header. The renderer gets the file's bytes plus either null or a buffer of unpacked samples.
// It runs as one call, or as a shared job whose rows are split among threads, each RowsRange being
// one share of the same output buffer. Once the DNG is parsed, success and failure both leave
// through the label at the end, which frees the samples and the parsed info.
struct RowsRange {
    const CpudevRowsJob *job;
    int first, end;
    uint8_t *out;
};

void *run_range(void *arg)
{
    const RowsRange *r = (const RowsRange *)arg;
    cpudev_rows_job_run(r->job, r->first, r->end, r->out);
    return nullptr;
}

}  // namespace

int vxdev_cmd_thumb(int argc, char **argv)
{
    const char k_usage[] = "usage: vxdev thumb F.dng COLS ROWS OUT.ppm [--warp] [--threads N]";
    std::vector<const char *> pos;
    bool warp = false;
    int threads = 1;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--warp")) {
            warp = true;
        } else if (!strcmp(argv[i], "--threads") && i + 1 < argc) {
            if (!vxdev_parse_count(argv[++i], 1, 64, &threads)) {
                vxdev_fail("%s", k_usage);
                return 2;
            }
        } else {
            pos.push_back(argv[i]);
        }
    }
    int cols = 0, rows = 0;
    // The count is tested first, so the later tests can index pos.
    if (pos.size() != 4 || !vxdev_parse_count(pos[1], 1, 65536, &cols) || !vxdev_parse_count(pos[2], 1, 65536, &rows)) {
        vxdev_fail("%s", k_usage);
        return 2;
    }
    std::vector<uint8_t> file;
    if (!vxdev_read_file(pos[0], &file))
        return 1;
    DngInfo info;
    char err[256];
    if (dng_parse(file.data(), file.size(), &info, err, sizeof err) != 0) {
        vxdev_fail("%s: %s", pos[0], err);
        return 1;
    }
    DevParams p;
    dng_color_compute(&info, 0, 1.0f, nullptr, &p);
    // Stored strips are read in place; other layouts are unpacked first.
    u16 *samples = nullptr;
    // The cast makes the product 64 bits wide: 65536 by 65536 would wrap to 0 in 32 bits and slip
    // past the upper limit below.
    const u64 n_raw = (u64)info.width * info.height;
    // Stays 1 until the file is written, so each early jump to the end reports failure.
    int rc = 1;
    std::vector<uint8_t> rgb((size_t)cols * rows * 3);
    // In TIFF terms compression 1 means uncompressed; a tile size means the data is not in strips.
    // If neither stands in the way, samples stays null.
    if (info.compression != 1 || info.tile_width || info.tile_length) {
        if (n_raw == 0 || n_raw > (1ull << 30)) {
            vxdev_fail("%s: unusable size %ux%u", pos[0], info.width, info.height);
            goto done;
        }
        samples = (u16 *)malloc(n_raw * sizeof(u16));
        if (!samples) {
            vxdev_fail("out of memory");
            goto done;
        }
        if (dng_unpack16(&info, file.data(), samples) != 0) {
            vxdev_fail("%s: cannot unpack (compression %d, %d bits)", pos[0], info.compression,
                       info.bits_per_sample);
            goto done;
        }
    }
    if (warp || threads == 1) {
        if (cpudev_thumbnail(&info, file.data(), samples, &p, cols, rows, warp ? &p.warp : nullptr, rgb.data()) !=
            0) {
            vxdev_fail("%s: no thumbnail", pos[0]);
            goto done;
        }
    } else {
        CpudevRowsJob *job = cpudev_rows_job_create(&info, file.data(), samples, &p, cols, rows);
        if (!job) {
            vxdev_fail("%s: no thumbnail", pos[0]);
            goto done;
        }
        // Both vectors get their full size before the first thread starts, because the threads
        // keep pointers to the elements and growth would move them.
        std::vector<VxThread> t((size_t)threads);
        std::vector<RowsRange> ranges((size_t)threads);
        for (int k = 0; k < threads; k++) {
            // Each range ends where the next begins, so no row is missed or done twice: 10 rows on
            // 4 threads give 0-2, 2-5, 5-7 and 7-10. With more threads than rows some ranges are
            // empty.
            ranges[k] = {job, (int)((i64)rows * k / threads), (int)((i64)rows * (k + 1) / threads), rgb.data()};
            // If no thread can be started, the share is done right here, so its rows are still
            // filled.
            if (vx_thread_start(&t[k], 0, run_range, &ranges[k]) != 0)
                run_range(&ranges[k]);
        }
        for (int k = 0; k < threads; k++)
            vx_thread_join(&t[k]);
        cpudev_rows_job_free(job);
    }
    {
        // These variables have a block of their own because C++ forbids a goto that jumps past an
        // initialisation into its scope.
        char head[64];
        const int hn = snprintf(head, sizeof head, "P6\n%d %d\n255\n", cols, rows);
        std::vector<uint8_t> out(head, head + hn);
        out.insert(out.end(), rgb.begin(), rgb.end());
        rc = vxdev_write_file(pos[3], out.data(), out.size()) ? 0 : 1;
    }
done:
    free(samples);
    dng_info_free(&info);
    return rc;
}
