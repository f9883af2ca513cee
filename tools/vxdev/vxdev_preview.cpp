// vxdev resample IN.rgb48 W H OUTW OUTH OUT.rgb48 [--filter box|catrom]:
// raw rgb48le pixels (value / 65535) scaled by the processor development's
// resampling pass (linear output, default Catmull-Rom), written back as
// rgb48le (clamped to 0..1, times 65535, rounded).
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

bool parse_count(const char *text, int lo, int hi, int *out)
{
    double v;
    if (!vxdev_parse_double(text, &v) || !(v >= lo && v <= hi) || v != (int)v)
        return false;
    *out = (int)v;
    return true;
}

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

int vxdev_cmd_resample(int argc, char **argv)
{
    const char k_usage[] = "usage: vxdev resample IN.rgb48 W H OUTW OUTH OUT.rgb48 [--filter box|catrom]";
    std::vector<const char *> pos;
    int filter = CPUDEV_FILTER_CATROM;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--filter") && i + 1 < argc) {
            ++i;
            filter = !strcmp(argv[i], "box") ? CPUDEV_FILTER_BOX : !strcmp(argv[i], "catrom") ? CPUDEV_FILTER_CATROM : -1;
        } else {
            pos.push_back(argv[i]);
        }
    }
    int size[4];
    bool ok = pos.size() == 6 && filter >= 0;
    for (int k = 0; ok && k < 4; k++)
        ok = parse_count(pos[1 + k], 1, 65536, &size[k]);
    if (!ok) {
        vxdev_fail("%s", k_usage);
        return 2;
    }
    const int w = size[0], h = size[1], ow = size[2], oh = size[3];
    std::vector<uint8_t> in;
    if (!vxdev_read_file(pos[0], &in))
        return 1;
    const size_t n = (size_t)w * h, n_out = (size_t)ow * oh;
    if (in.size() != n * 6) {
        vxdev_fail("%s: %zu bytes, %zu expected for %dx%d rgb48", pos[0], in.size(), n * 6, w, h);
        return 1;
    }
    // Left uninitialised: every value is written before it is read.
    std::unique_ptr<float[]> src(new (std::nothrow) float[n * 3]), dst(new (std::nothrow) float[n_out * 3]);
    std::unique_ptr<uint16_t[]> codes(new (std::nothrow) uint16_t[n_out * 3]);
    if (!src || !dst || !codes) {
        vxdev_fail("out of memory");
        return 1;
    }
    for (size_t i = 0; i < n * 3; i++)
        src[i] = vx_le16(&in[2 * i]) / 65535.0f;
    DevParams p;
    memset(&p, 0, sizeof p);
    p.source_size[0] = w;
    p.source_size[1] = h;
    if (cpudev_develop_frame(src.get(), w, h, &p, ow, oh, CPUDEV_CURVE_LINEAR, 0, 1.0f, nullptr, filter,
                             dst.get()) != 0) {
        vxdev_fail("%s: cannot be resampled to %dx%d", pos[0], ow, oh);
        return 1;
    }
    curve_quantise_rows(dst.get(), 3, ow, oh, codes.get());
    // The input's bytes are no longer needed: the output goes there.
    in.resize(n_out * 6);
    for (size_t i = 0; i < n_out * 3; i++)
        vx_put_le16(&in[2 * i], codes[i]);
    const std::vector<uint8_t> &out = in;
    return vxdev_write_file(pos[5], out.data(), out.size()) ? 0 : 1;
}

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
            if (!parse_count(argv[++i], 1, 64, &threads)) {
                vxdev_fail("%s", k_usage);
                return 2;
            }
        } else {
            pos.push_back(argv[i]);
        }
    }
    int cols = 0, rows = 0;
    if (pos.size() != 4 || !parse_count(pos[1], 1, 65536, &cols) || !parse_count(pos[2], 1, 65536, &rows)) {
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
    const u64 n_raw = (u64)info.width * info.height;
    int rc = 1;
    std::vector<uint8_t> rgb((size_t)cols * rows * 3);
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
        std::vector<VxThread> t((size_t)threads);
        std::vector<RowsRange> ranges((size_t)threads);
        for (int k = 0; k < threads; k++) {
            ranges[k] = {job, (int)((i64)rows * k / threads), (int)((i64)rows * (k + 1) / threads), rgb.data()};
            if (vx_thread_start(&t[k], 0, run_range, &ranges[k]) != 0)
                run_range(&ranges[k]);
        }
        for (int k = 0; k < threads; k++)
            vx_thread_join(&t[k]);
        cpudev_rows_job_free(job);
    }
    {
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
