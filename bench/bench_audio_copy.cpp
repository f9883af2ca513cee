// The sound copy of the movie runs (warm page cache, files on tmpfs): 10
// minutes of 48 kHz stereo 24-bit .lirvo sound (a 1 fps clip) copied into a
// sound-only movie in one call (one-second pieces), beside audio_read of the
// same plan in one-second pieces (the copy also with the kernel's file to
// file copy turned off, and through audio_read and the buffer), and in steps of one 30 fps video frame as a
// run copies it; and the same sound stretched by 1250/1001 (the stretch of a
// 30000/1001 clip written at 24 fps) beside the resampler alone on the same
// samples.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "converter/conv_audio.h"
#include "converter/conv_options.h"
#include "converter/conv_setup.h"
#include "converter/mov/vx_mov.h"
#include "core/clip/audio_read.h"
#include "core/clip/clip.h"
#include "core/clip/resampler.h"
#include "core/clip/timeline.h"

namespace {

constexpr int SECONDS = 600;
constexpr int RATE = 48000;

// The clip: 600 frames at 1 fps with the sound (a cheap pattern).
bool make_clip(const std::string &dir, std::string *path)
{
    const std::string raw = dir + "/pcm.raw";
    FILE *f = fopen(raw.c_str(), "wb");
    if (!f)
        return false;
    std::vector<unsigned char> second((size_t)RATE * 6);
    for (size_t i = 0; i < second.size(); i++)
        second[i] = (unsigned char)(i * 131 + (i >> 9));
    bool ok = true;
    for (int s = 0; s < SECONDS && ok; s++)
        ok = fwrite(second.data(), 1, second.size(), f) == second.size();
    ok = fclose(f) == 0 && ok;
    *path = dir + "/clip.lirvo";
    const std::string cmd = "'" + vxbench::bin_dir() + "/mklirvo' --frames " + std::to_string(SECONDS) +
                            " --fps 1 --size 160x120 --audio-chunk 48000 --audio 48000:2:2:'" + raw +
                            "' --no-manifest '" + *path + "' >/dev/null";
    ok = ok && system(cmd.c_str()) == 0;
    unlink(raw.c_str());
    return ok;
}

struct Clip {
    int fd = -1;
    ClipContext ctx{};
    Timeline tl{};
    bool open(const std::string &path)
    {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 && clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr) == 0 &&
               timeline_build(&tl, &ctx, TIMELINE_SHOT) == 0 && tl.audio.offer && tl.audio.bits == 24;
    }
    ~Clip()
    {
        timeline_free(&tl);
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
};

// Seconds of audio_read over the whole plan in one-second pieces.
double read_time(const Clip &c, std::vector<unsigned char> &buf)
{
    const TimelineAudio &a = c.tl.audio;
    return vxbench::best_of(3, [&] {
        i64 n = 0;
        for (i64 at = 0; at < a.out_frames; at += RATE)
            n += audio_read(c.fd, &a, at, RATE, buf.data());
        vxbench::sink = (unsigned long long)n;
    });
}

// Seconds of writing the plan's bytes to a new file in one-second pieces: the
// part of the copy that audio_read alone does not do.
double write_time(const Clip &c, const std::string &path, const std::vector<unsigned char> &buf)
{
    const TimelineAudio &a = c.tl.audio;
    return vxbench::best_of(3, [&] {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        i64 n = 0;
        for (i64 at = 0; fd >= 0 && at < a.out_frames; at += RATE)
            n += write(fd, buf.data(), (size_t)RATE * (size_t)a.block_align);
        vxbench::sink = (unsigned long long)n;
        if (fd >= 0)
            close(fd);
        unlink(path.c_str());
    });
}

// Seconds of one copy into a sound-only movie, to targets `step` sample
// frames apart (0: one target, the end); -1 on failure.
double copy_time(const Clip &c, const std::string &mov, int fps_num, int fps_den, double step, i64 *frames_out)
{
    ConvOptions o;
    conv_options_init(&o);
    o.fps_num = fps_num;
    o.fps_den = fps_den;
    OutputRate rate;
    if (conv_output_rate(&rate, &c.tl, &o) != 0)
        return -1;
    bool ok = true;
    const double t = vxbench::best_of(3, [&] {
        vx_mov *m = nullptr;
        AudioCopy a;
        if (vx_mov_create(&m, mov.c_str()) != 0 ||
            conv_audio_setup(&a, m, &o, &c.tl, &rate, c.fd, 30, c.tl.slots, c.tl.slots) != 0 || !a.active) {
            ok = false;
            vx_mov_discard(m);
            return;
        }
        for (i64 k = 1; a.written < a.total && a.active; k++)
            conv_audio_copy(&a, step > 0 ? llround(step * (double)k) : a.total);
        ok = ok && a.written == a.total;
        *frames_out = a.written;
        conv_audio_free(&a);
        ok = vx_mov_finish_simple(m, 0) == 0 && ok;
        unlink(mov.c_str());
    });
    return ok ? t : -1;
}

// Seconds of the resampler alone: the plan's samples already as floats,
// pushed and pulled in one-second pieces.
double resampler_time(const Clip &c, std::vector<unsigned char> &buf, int up, int down)
{
    const TimelineAudio &a = c.tl.audio;
    std::vector<float> in((size_t)a.out_frames * 2);
    for (i64 at = 0; at < a.out_frames; at += RATE) {
        const i64 n = audio_read(c.fd, &a, at, RATE, buf.data());
        for (i64 i = 0; i < n * 2; i++) {
            const unsigned char *s = buf.data() + 3 * i;
            const int v = (int)((unsigned)s[0] << 8 | (unsigned)s[1] << 16 | (unsigned)s[2] << 24) >> 8;
            in[(size_t)(at * 2 + i)] = (float)v * (1.0f / 8388608.0f);
        }
    }
    std::vector<float> out((size_t)RATE * 2);
    return vxbench::best_of(3, [&] {
        Resampler *rs = resamp_create(down, up, 2);
        i64 got = 0;
        for (i64 at = 0; at < a.out_frames; at += RATE) {
            const i64 n = a.out_frames - at < RATE ? a.out_frames - at : RATE;
            resamp_push(rs, in.data() + at * 2, (int)n);
            int k;
            while ((k = resamp_pull(rs, out.data(), RATE, 0)) > 0)
                got += k;
        }
        int k;
        while ((k = resamp_pull(rs, out.data(), RATE, 1)) > 0)
            got += k;
        vxbench::sink = (unsigned long long)got;
        resamp_free(rs);
    });
}

} // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("bench_audio_copy", "/dev/shm");
    if (dir.empty())
        return 1;
    std::string path;
    int rc = 1;
    if (make_clip(dir, &path)) {
        Clip c;
        std::vector<unsigned char> buf((size_t)RATE * 6);
        if (c.open(path)) {
            const TimelineAudio &a = c.tl.audio;
            const double mb = (double)a.out_frames * a.block_align / 1e6;
            read_time(c, buf); // warms the page cache
            const double tr = read_time(c, buf);
            i64 frames = 0, framed = 0, stretched = 0;
            const double tc = copy_time(c, dir + "/plain.mov", 0, 0, 0, &frames);
            const double tw = write_time(c, dir + "/write.raw", buf);
            const double tf = copy_time(c, dir + "/framed.mov", 0, 0, RATE / 30.0, &framed);
            conv_audio_test_copy_mode(1);
            const double tb = copy_time(c, dir + "/buffered.mov", 0, 0, 0, &frames);
            conv_audio_test_copy_mode(2);
            const double tr2 = copy_time(c, dir + "/read.mov", 0, 0, 0, &frames);
            conv_audio_test_copy_mode(0);
            const double ts = resampler_time(c, buf, 1250, 1001);
            // 1 fps written at 1001/1250 fps: the clip rate over the output
            // rate is 1250/1001.
            const double tk = copy_time(c, dir + "/conformed.mov", 1001, 1250, 0, &stretched);
            if (tc > 0 && tf > 0 && tk > 0 && tb > 0 && tr2 > 0) {
                printf("sound copy: %.0f s of 48 kHz stereo 24-bit, %lld frames: %.0f MB/s, audio_read alone %.0f "
                       "MB/s: %.0f%% (target >= 80%%)\n",
                       (double)a.out_frames / RATE, (long long)frames, mb / tc, mb / tr, 100 * tr / tc);
                printf("the same bytes written alone: %.0f MB/s; read then write would give %.0f%% of audio_read "
                       "alone\n",
                       mb / tw, 100 * tr / (tr + tw));
                printf("the copy without the kernel's file to file copy: %.0f MB/s: %.0f%%; through audio_read: "
                       "%.0f MB/s: %.0f%% of audio_read alone\n",
                       mb / tb, 100 * tr / tb, mb / tr2, 100 * tr / tr2);
                printf("sound copy in 30 fps frame steps: %.0f MB/s: %.0f%% of audio_read alone\n", mb / tf,
                       100 * tr / tf);
                printf("stretched copy (1250/1001), %lld frames: %.0f MB/s of source, resampler alone %.0f MB/s: "
                       "%.0f%% (target >= 70%%)\n",
                       (long long)stretched, mb / tk, mb / ts, 100 * ts / tk);
                rc = 0;
            } else {
                fprintf(stderr, "bench_audio_copy: the copy failed\n");
            }
        } else {
            fprintf(stderr, "bench_audio_copy: the clip has no 24-bit sound plan\n");
        }
        unlink(path.c_str());
    } else {
        fprintf(stderr, "bench_audio_copy: cannot make the clip\n");
    }
    rmdir(dir.c_str());
    return rc;
}
