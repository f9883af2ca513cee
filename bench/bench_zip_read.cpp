// RAW-ZIP frame-source reads of stored 4000x3000 12-bit frames (warm page
// cache): the read without unpacking against plain positional reads of the
// same record bytes in the same run, and the read with 16-bit unpacking
// beside memcpy of the same output size.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/source/frame_source_internal.h"
#include "platform/vx_file.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace
{

constexpr int W = 4000, H = 3000, FRAMES = 6;

int fail(const std::string &what)
{
    fprintf(stderr, "bench_zip_read: %s\n", what.c_str());
    return 1;
}

} // namespace

int main()
{
    char dir[] = "/tmp/vxbench-XXXXXX";
    if (!mkdtemp(dir))
        return fail("no temporary folder");
    const std::string path = std::string(dir) + "/clip.zip";
    RzSpec s;
    s.count = FRAMES;
    s.dng.width = W;
    s.dng.height = H;
    s.dng.bits = 12;
    RzResult built;
    std::string why;
    if (rz_write(path, s, &built, &why) != 0)
        return fail(why);
    const int fd = open(path.c_str(), O_RDONLY);
    FrameSource *src = nullptr;
    char err[256] = "";
    if (fd < 0 || fsrc_zip_create(&src, fd, err, sizeof err) != 0)
        return fail(err);
    const u64 record = built.entries[0].uncompressed_size;
    std::vector<u8> plain(record);
    SourceFrame f{};
    int rc = 0;
    // Warm the page cache.
    for (int i = 0; i < FRAMES; i++)
        rc |= src->ops->read_frame(src, i, &f, 0);

    // Turns of the two ways on the same records, in alternating order; the
    // best time of each.
    double t_src = 1e30, t_plain = 1e30;
    const double start = vxbench::now_s();
    for (int run = 0; run < 4 * FRAMES || vxbench::now_s() - start < 3.0; run++) {
        const int i = run % FRAMES;
        for (int k = 0; k < 2; k++) {
            const double t0 = vxbench::now_s();
            if ((k ^ run) & 1) {
                rc |=
                    vx_pread(fd, plain.data(), record, built.entries[i].data_offset) != (i64)record;
                t_plain = std::min(t_plain, vxbench::now_s() - t0);
            } else {
                rc |= src->ops->read_frame(src, i, &f, 0);
                t_src = std::min(t_src, vxbench::now_s() - t0);
            }
        }
    }
    const double mb = (double)record / 1e6;
    printf("zip read: %dx%d 12-bit stored, %.1f MB a record\n", W, H, mb);
    printf("read_frame (no unpack): %.2f ms, %.0f MB/s; positional read of the record: %.2f ms, "
           "%.0f MB/s; "
           "%.0f%% (target >= 80%%)\n",
           1e3 * t_src, mb / t_src, 1e3 * t_plain, mb / t_plain, 100 * t_plain / t_src);

    // With 16-bit samples, beside memcpy of the output bytes.
    const u64 out_bytes = (u64)W * H * 2;
    std::vector<u8> a(out_bytes, 1), b(out_bytes);
    double t_unpack = 1e30, t_copy = 1e30;
    for (int run = 0; run < 2 * FRAMES; run++) {
        const double t0 = vxbench::now_s();
        rc |= src->ops->read_frame(src, run % FRAMES, &f, FSRC_READ_UNPACK16);
        const double t1 = vxbench::now_s();
        memcpy(b.data(), a.data(), out_bytes);
        const double t2 = vxbench::now_s();
        t_unpack = std::min(t_unpack, t1 - t0);
        t_copy = std::min(t_copy, t2 - t1);
        a[run] = b[out_bytes - 1 - run];
    }
    if (!f.samples)
        rc = 1;
    printf("read_frame with unpack: %.2f ms, %.0f MB/s of samples; memcpy of as many bytes: %.2f "
           "ms, %.0f MB/s\n",
           1e3 * t_unpack, out_bytes / 1e6 / t_unpack, 1e3 * t_copy, out_bytes / 1e6 / t_copy);

    fsrc_frame_release(&f);
    src->ops->destroy(src);
    close(fd);
    unlink(path.c_str());
    rmdir(dir);
    if (rc)
        return fail("a read failed");
    return 0;
}
