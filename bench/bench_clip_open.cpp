// Clip open of RAW-ZIP archives (warm page cache). A 10,000-frame stored
// archive with a WAV: time per clip_open with flag 0x1 beside, in the same
// run, the ZIP directory read plus one read of the first record, which is the
// least an open can do. A 100,000-frame archive with and without its
// 100,000-row frame index: what the index costs an open. A 10,000-frame
// .lirvo clip with trailer and end index: time per clip_open beside the
// reader open, one frame load and a pool of 7 made and stopped, which the
// open cannot do without.
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/base/worker_pool.h"
#include "core/clip/clip.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/raw_table.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mkrawzip/rawzip_build.h"
#include "tools/wavgen/wav_gen.h"

namespace {

// Opens the archive at path both ways and prints the times.
bool measure(const char *what, const std::string &path, int frames)
{
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    static ClipContext ctx;
    if (clip_open_nocache(&ctx, fd, CLIP_OPEN_NO_WARP_SCAN) != 0 || ctx.frame_count != frames ||
        !ctx.first_dng_ok) {
        fprintf(stderr, "bench_clip_open: %s did not open: %s\n", what, ctx.error);
        close(fd);
        return false;
    }
    clip_close(&ctx);
    const double t_open = vxbench::best_time([&] {
        clip_open_nocache(&ctx, fd, CLIP_OPEN_NO_WARP_SCAN);
        vxbench::sink = (unsigned long long)ctx.frame_count;
        clip_close(&ctx);
    });
    std::vector<uint8_t> record;
    const double t_base = vxbench::best_time([&] {
        ZipArchive z;
        char err[256];
        zip_read_directory(&z, fd, err, sizeof err);
        ZipDecoder d;
        zip_decoder_init(&d);
        record.resize((size_t)z.entries[0].uncompressed_size);
        vxbench::sink = (unsigned long long)zip_read_record(&z, 0, record.data(), record.size(), &d);
        zip_decoder_free(&d);
        zip_archive_close(&z);
    });
    printf("clip_open: %s: clip_open (flags 1) %.0f us; directory + first record %.0f us; "
           "ratio %.2f (target <= 1.5)\n",
           what, t_open * 1e6, t_base * 1e6, t_open / t_base);
    close(fd);
    return true;
}

// The same 100,000 frames with and without a frame index.
bool index_cost(const std::string &dir)
{
    RzSpec s;
    s.count = 100000;
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.index.jitter_ns = 2000000;
    s.drops = {17, 400, 401, 50000};
    std::string err;
    const std::string plain = dir + "/plain.zip", indexed = dir + "/indexed.zip";
    if (rz_write(plain, s, nullptr, &err) != 0)
        return false;
    s.index.enabled = true;
    if (rz_write(indexed, s, nullptr, &err) != 0)
        return false;
    const int fd_plain = open(plain.c_str(), O_RDONLY | O_CLOEXEC);
    const int fd_index = open(indexed.c_str(), O_RDONLY | O_CLOEXEC);
    static ClipContext ctx;
    bool ok = fd_plain >= 0 && fd_index >= 0 && clip_open_nocache(&ctx, fd_index, CLIP_OPEN_NO_WARP_SCAN) == 0 &&
              ctx.index_state == 1;
    if (!ok)
        fprintf(stderr, "bench_clip_open: the index was not accepted: %s\n", ctx.index_text);
    clip_close(&ctx);
    if (ok) {
        const double t_plain = vxbench::best_time([&] {
            clip_open_nocache(&ctx, fd_plain, CLIP_OPEN_NO_WARP_SCAN);
            clip_close(&ctx);
        });
        const double t_index = vxbench::best_time([&] {
            clip_open_nocache(&ctx, fd_index, CLIP_OPEN_NO_WARP_SCAN);
            clip_close(&ctx);
        });
        printf("clip_open: 100,000 stored frames: %.1f ms without the index, %.1f ms with its 100,000 rows; "
               "ratio %.2f (target <= 2)\n",
               t_plain * 1e3, t_index * 1e3, t_index / t_plain);
    }
    if (fd_plain >= 0)
        close(fd_plain);
    if (fd_index >= 0)
        close(fd_index);
    unlink(plain.c_str());
    unlink(indexed.c_str());
    return ok;
}

// The .lirvo open against its parts.
bool lirvo_open_cost(const std::string &dir)
{
    LwClipSpec s;
    if (lw_preset("clean", &s) != 0)
        return false;
    s.frames = 10000;
    s.audio = false;
    s.gyro_every = 0;
    const std::string path = dir + "/clip.lirvo";
    char err[256] = "";
    if (lw_write_clip(path.c_str(), s, nullptr, err, sizeof err) != 0) {
        fprintf(stderr, "bench_clip_open: %s\n", err);
        return false;
    }
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    LirvoOpenOptions o{};
    o.cache_folder = "";  // no reader cache: every open scans
    static ClipContext ctx;
    bool ok = fd >= 0 && clip_open(&ctx, fd, CLIP_OPEN_LIRVO, &o) == 0 && ctx.frame_count == 10000;
    if (!ok)
        fprintf(stderr, "bench_clip_open: the .lirvo clip did not open: %s\n", ctx.error);
    clip_close(&ctx);
    if (ok) {
        const double t_open = vxbench::best_time([&] {
            clip_open(&ctx, fd, CLIP_OPEN_LIRVO, &o);
            vxbench::sink = (unsigned long long)ctx.frame_count;
            clip_close(&ctx);
        });
        static LirvoReader r;
        const double t_base = vxbench::best_time([&] {
            lirvo_open_cached(&r, fd, &o);
            WorkerPool *pool = pool_create(7);
            RawTableSet tables{};
            tables.pool = pool;
            LirvoFrame f;
            vxbench::sink = (unsigned long long)lirvo_frame_load(&r, 0, &tables, &f);
            lirvo_frame_free(&f);
            rawtab_set_free(&tables);
            pool_destroy(pool);
            lirvo_reader_close(&r);
        });
        printf("clip_open: 10,000-frame .lirvo: clip_open %.0f us; reader open + frame load + pool of 7 %.0f us; "
               "ratio %.2f (target <= 1.3)\n",
               t_open * 1e6, t_base * 1e6, t_open / t_base);
    }
    if (fd >= 0)
        close(fd);
    unlink(path.c_str());
    return ok;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_clip_open");
    if (dir.empty())
        return 1;
    const std::string path = dir + "/clip.orvistudio.zip";
    RzSpec s;
    s.count = 10000;
    if (!dngb_preset("full", &s.dng))
        return 1;
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.comment_lines = {"Width:96", "Height:64", "FrameRate:30", "AudioOffsetUs:120000"};
    WavgSpec w;
    w.frames = 48000 * 10;
    w.bext = true;
    RzExtra x;
    x.name = "clip.wav";
    x.data = wavg_build(w);
    s.extras.push_back(x);
    std::string err;
    int rc = 0;
    if (rz_write(path, s, nullptr, &err) != 0) {
        fprintf(stderr, "bench_clip_open: %s\n", err.c_str());
        rc = 1;
    } else if (!measure("10,000 stored frames", path, 10000)) {
        rc = 1;
    }
    unlink(path.c_str());
    if (!index_cost(dir))
        rc = 1;
    if (!lirvo_open_cost(dir))
        rc = 1;
    rmdir(dir.c_str());
    return rc;
}
