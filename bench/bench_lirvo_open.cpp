// .lirvo open speed on a 10,000-frame clip with hole slices: each open mode
// (trailer, index chain, walk) against a replay of the reads it made, the
// walk's resynchronisation over 256 MiB of junk against plain pread
// bandwidth, and the metadata load with missing bases at two clip lengths.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "platform/vx_file.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace {

// Offset and byte count of each recorded read, in call order. It grows only while recording_ops is
// installed.
std::vector<std::pair<uint64_t, uint64_t>> g_log;

// Logs the size asked for before reading, so a short or failed read is entered at its full
// request.
int64_t rec_read(int fd, void *buf, size_t n, uint64_t off)
{
    g_log.emplace_back(off, n);
    return vx_file_posix_ops()->read_at(fd, buf, n, off);
}
int64_t rec_size(int fd) { return vx_file_posix_ops()->size(fd); }
int64_t rec_mtime(int fd) { return vx_file_posix_ops()->mtime_ns(fd); }
// Only reads are logged. Size and modification time pass straight through, so the open sees the
// real file while it is recorded.
const VxFileOps recording_ops = {rec_read, rec_size, rec_mtime};

bool write_clip(const std::string &path, const LwClipSpec &s)
{
    char err[256];
    LwManifest m;
    if (lw_write_clip(path.c_str(), s, &m, err, sizeof err) != 0) {
        fprintf(stderr, "bench_lirvo_open: %s\n", err);
        return false;
    }
    return true;
}

LwClipSpec big_clip(const char *preset)
{
    LwClipSpec s;
    lw_preset(preset, &s);
    s.frames = 10000;
    s.slice_fill = LW_SLICES_HOLE;
    s.slice_bytes = 16u << 10;
    s.audio = false;
    return s;
}

// Leaves r open so that the caller can still read its fields. The caller must close it before the
// next open.
double open_once(int fd, LirvoReader *r)
{
    double t0 = vxbench::now_s();
    lirvo_open_cached(r, fd, nullptr);
    double t = vxbench::now_s() - t0;
    return t;
}

}  // namespace

int main()
{
    char tmpl[] = "/tmp/bench_lirvo_XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string dir = tmpl;
    // One reader serves every part below in turn, so each open is paired with a close before the
    // next.
    static LirvoReader r;
    int rc = 0;

    // Open modes against the replay of their own reads.
    const char *modes[][2] = {{"trailer", "clean"}, {"chain", "chainonly"}, {"walk", "noindex"}};
    for (auto &mode : modes) {
        std::string path = dir + "/" + mode[1] + ".lirvo";
        if (!write_clip(path, big_clip(mode[1])))
            return 1;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        open_once(fd, &r);  // warm the page cache
        lirvo_reader_close(&r);
        // Drops the reads of the previous mode. Just one open is recorded, after the warming one.
        g_log.clear();
        vx_file_set_ops(&recording_ops);
        open_once(fd, &r);
        // Recording ends before the timed runs, which would otherwise pay for the logging and
        // lengthen the log.
        vx_file_set_ops(nullptr);
        // Kept for the report, since the timed runs reopen and close r before it is printed.
        const int frames = r.n_frames, open_mode = r.open_mode;
        lirvo_reader_close(&r);
        const auto log = g_log;
        uint64_t bytes = 0, biggest = 0;
        for (auto &e : log) {
            bytes += e.second;
            biggest = e.second > biggest ? e.second : biggest;
        }
        // One buffer fits the largest logged read: reads of 4096 and 65536 bytes give 65536. An
        // empty log still gets one byte.
        std::vector<uint8_t> buf(biggest ? biggest : 1);
        double t_open = vxbench::best_time([&] {
            open_once(fd, &r);
            lirvo_reader_close(&r);
        });
        // The same offsets and sizes in the same order without any parsing, so the ratio shows
        // what the open costs beyond its reads: 3 ms against 2 ms gives 1.5.
        double t_replay = vxbench::best_time([&] {
            for (auto &e : log)
                vxbench::sink = (unsigned long long)vx_file_posix_ops()->read_at(fd, buf.data(), e.second, e.first);
        });
        printf("lirvo open, %s (mode %d, %d frames): %.2f ms, %zu reads of %.1f MiB replayed in %.2f ms: "
               "ratio %.2f (target <= 1.5)\n",
               mode[0], open_mode, frames, t_open * 1e3, log.size(), (double)bytes / (1 << 20), t_replay * 1e3,
               t_open / t_replay);
        close(fd);
        unlink(path.c_str());
    }

    {
        // Resynchronisation over 256 MiB of junk inside an unindexed clip.
        LwClipSpec s;
        lw_preset("noindex", &s);
        s.frames = 200;
        s.audio = false;
        LwDamage d;
        d.kind = LW_DAMAGE_JUNK;
        d.chunk = 100;
        d.len = 256u << 20;
        s.damage.push_back(d);
        std::string path = dir + "/junk.lirvo";
        if (!write_clip(path, s))
            return 1;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        open_once(fd, &r);
        const int resync = (int)r.n_resync, frames = r.n_frames;
        // Saved because the memset in the timed run wipes them, and the walk is started from these
        // values.
        const u64 size = r.file_size, filter = r.filter_id;
        lirvo_reader_close(&r);
        // The walk alone, as the open runs it over a gap no index covers.
        double t_open = vxbench::best_time(
            [&] {
                // Starts from a blank reader with only these fields set, so no trailer or index is
                // consulted. The close at the end of each run must come before the next memset,
                // which would lose whatever the reader still held.
                memset(&r, 0, sizeof r);
                r.fd = fd;
                r.file_size = size;
                r.filter_id = (u32)filter;
                r.filter_on = 1;
                lirvo_walk(&r, 0, size);
                lirvo_reader_close(&r);
            },
            1.0);
        std::vector<uint8_t> buf(1u << 20);
        const uint64_t junk = d.len;
        double t_read = vxbench::best_time(
            [&] {
                // 256 reads of 1 MiB from the start of the file: as many bytes as the junk, not
                // the junk's own range.
                for (uint64_t off = 0; off < junk; off += buf.size())
                    vxbench::sink = (unsigned long long)vx_pread(fd, buf.data(), buf.size(), off);
            },
            1.0);
        // Both rates divide the junk's bytes by the time, so the fraction reduces to t_read /
        // t_open: 0.05 s against 0.10 s gives 0.5.
        printf("lirvo walk over 256 MiB of junk (%d resync, %d frames): %.0f MB/s, pread %.0f MB/s: "
               "fraction %.2f (target >= 0.5)\n",
               resync, frames, junk / t_open / 1e6, junk / t_read / 1e6, t_read / t_open);
        close(fd);
        unlink(path.c_str());
    }

    // Metadata: every delta names a missing base, one key record at the
    // start: the search for the nearest earlier key must not grow with the
    // number of records.
    for (uint32_t frames : {1000u, 10000u}) {
        LwClipSpec s = big_clip("clean");
        s.frames = frames;
        s.meta_key_every = 0;
        // Starts at 1 because record 0 stays the one key that the searches can find.
        for (uint32_t i = 1; i < frames; i++)
            s.meta_missing_base_at.push_back(i);
        std::string path = dir + "/meta.lirvo";
        if (!write_clip(path, s))
            return 1;
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        lirvo_open_cached(&r, fd, nullptr);
        LirvoMeta m{};
        int status2 = 0;
        double t = vxbench::best_time([&] {
            // Reset in each run, so the printed count is that of one pass and not the sum over the
            // repetitions.
            status2 = 0;
            for (uint32_t i = 0; i < frames; i++)
                status2 += lirvo_meta_load(&r, i, &m) == 2;
        });
        // t covers a whole pass: 0.02 s over 10000 frames is 2 us each. Similar figures at both
        // lengths mean the search does not grow with the clip.
        printf("lirvo meta load, %u frames, %d with a searched base: %.2f us per frame\n", frames, status2,
               t / frames * 1e6);
        lirvo_meta_free(&m);
        lirvo_reader_close(&r);
        close(fd);
        unlink(path.c_str());
    }
    // rmdir removes only an empty folder, hence the unlink of each clip above.
    rmdir(dir.c_str());
    return rc;
}
