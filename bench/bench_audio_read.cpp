// Sound delivery by plan (warm page cache): a 10-minute 48 kHz stereo 24-bit
// WAV in a RAW-ZIP read through its plan in 4 MiB pieces with audio_read,
// beside plain positional reads of the same bytes in the same pieces; and a
// 10-minute float WAV through audio_read_s16 beside audio_read of the same
// file, as rates of source bytes.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/clip/audio_read.h"
#include "core/clip/clip.h"
#include "platform/vx_file.h"
#include "tools/mkrawzip/rawzip_build.h"
#include "tools/wavgen/wav_gen.h"

namespace {

constexpr u64 PIECE_BYTES = 4u << 20;
constexpr u64 FRAMES = 48000ull * 600;

// A clip of 30 frames whose sound starts with the first one; ignore timing
// keeps the whole sound in the plan.
struct BenchClip {
    std::string path;
    int fd = -1;
    ClipContext ctx{};
    Timeline tl{};

    bool make(const std::string &dir, const char *name, const WavgSpec &w)
    {
        path = dir + "/" + name;
        RzSpec s;
        s.count = 30;
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        s.comment_lines = {"AudioOffsetUs:0"};
        // The entry is written as a hole, then filled in place: the header
        // (claiming the data) and the samples, a cheap pattern, in pieces.
        WavgSpec head = w;
        head.frames = 0;
        const u64 frame_bytes = (u64)w.channels * (u64)w.bits / 8;
        head.data_size = (i64)(w.frames * frame_bytes);
        const std::vector<uint8_t> header = wavg_build(head);
        RzExtra x;
        x.name = "clip.wav";
        x.hole_bytes = header.size() + (u64)head.data_size;
        s.extras.push_back(x);
        std::string err;
        RzResult built;
        if (rz_write(path, s, &built, &err) != 0) {
            fprintf(stderr, "bench_audio_read: %s\n", err.c_str());
            return false;
        }
        u64 at = 0;
        for (const ZipwEntryInfo &e : built.entries)
            if (e.name == x.name)
                at = e.data_offset;
        const int wfd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
        bool ok = wfd >= 0 && at && vx_pwrite_all(wfd, header.data(), header.size(), at) == 0;
        std::vector<u8> piece(PIECE_BYTES / 24 * 24);
        if (w.format == 3) {
            float *f = (float *)(void *)piece.data();
            for (size_t i = 0; i < piece.size() / 4; i++)
                f[i] = (float)((i * 2654435761u) % 65536) / 32768.0f - 1.0f;
        } else {
            for (size_t i = 0; i < piece.size(); i++)
                piece[i] = (u8)(i * 131 + (i >> 9));
        }
        at += header.size();
        for (u64 done = 0; ok && done < (u64)head.data_size; done += piece.size()) {
            const u64 n = std::min<u64>(piece.size(), (u64)head.data_size - done);
            ok = vx_pwrite_all(wfd, piece.data(), n, at + done) == 0;
        }
        if (wfd >= 0)
            close(wfd);
        if (!ok) {
            fprintf(stderr, "bench_audio_read: cannot fill %s\n", name);
            return false;
        }
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || clip_open_nocache(&ctx, fd, CLIP_OPEN_NO_WARP_SCAN) != 0 ||
            timeline_build(&tl, &ctx, TIMELINE_IGNORE) != 0 || tl.audio.play != (i64)FRAMES) {
            fprintf(stderr, "bench_audio_read: %s has no plan of the whole sound\n", name);
            return false;
        }
        return true;
    }
    ~BenchClip()
    {
        timeline_free(&tl);
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
        if (!path.empty())
            unlink(path.c_str());
    }
};

// Source bytes per second of reading the whole plan in pieces of 4 MiB, as
// stored or (s16) converted to 16-bit.
double plan_rate(const BenchClip &c, std::vector<u8> &buf, bool s16 = false)
{
    const TimelineAudio &a = c.tl.audio;
    const i64 piece = (i64)(PIECE_BYTES / (u64)a.block_align);
    const double t = vxbench::best_of(5, [&] {
        i64 n = 0;
        for (i64 f = 0; f < a.play; f += piece)
            n += s16 ? audio_read_s16(c.fd, &a, f, (u64)piece, (i16 *)buf.data())
                     : audio_read(c.fd, &a, f, piece, buf.data());
        vxbench::sink = (unsigned long long)n;
    });
    return (double)a.play * a.block_align / t;
}

// The same bytes by plain pread in the same pieces.
double pread_rate(const BenchClip &c, std::vector<u8> &buf)
{
    const TimelineAudio &a = c.tl.audio;
    const u64 piece = PIECE_BYTES / (u64)a.block_align * (u64)a.block_align;
    const u64 total = (u64)a.play * (u64)a.block_align;
    const double t = vxbench::best_of(5, [&] {
        i64 got = 0;
        for (u64 at = 0; at < total; at += piece) {
            const u64 n = total - at < piece ? total - at : piece;
            got += pread(c.fd, buf.data(), n, (off_t)(a.data_offset + at));
        }
        vxbench::sink = (unsigned long long)got;
    });
    return (double)total / t;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_audio_read");
    if (dir.empty())
        return 1;
    int rc = 0;
    std::vector<u8> buf(PIECE_BYTES);
    {
        WavgSpec w;
        w.bits = 24;
        w.frames = FRAMES;
        BenchClip c;
        if (c.make(dir, "pcm24.zip", w)) {
            plan_rate(c, buf);  // warms the page cache
            const double plain = pread_rate(c, buf);
            const double plan = plan_rate(c, buf);
            printf("audio_read: 10 min 48 kHz stereo 24-bit in 4 MiB pieces: %.0f MB/s, plain pread %.0f MB/s: "
                   "%.0f%% (target >= 90%%)\n",
                   plan / 1e6, plain / 1e6, 100 * plan / plain);
        } else {
            rc = 1;
        }
    }
    {
        WavgSpec w;
        w.format = 3;
        w.bits = 32;
        w.fmt_bytes = 18;
        w.frames = FRAMES;
        BenchClip c;
        if (c.make(dir, "float.zip", w)) {
            plan_rate(c, buf);
            const double plan = plan_rate(c, buf);
            const double s16 = plan_rate(c, buf, true);
            printf("audio_read_s16: 10 min 48 kHz stereo float in 4 MiB pieces: %.0f MB/s of float, audio_read "
                   "%.0f MB/s: %.0f%% (target >= 30%%)\n",
                   s16 / 1e6, plan / 1e6, 100 * s16 / plan);
        } else {
            rc = 1;
        }
    }
    rmdir(dir.c_str());
    return rc;
}
