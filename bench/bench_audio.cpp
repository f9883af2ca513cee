// Sound: resampler speed as a multiple of real time, the float to 16-bit
// conversion against memcpy of the same input bytes and against its scalar
// kernel, and .lirvo sound reads against plain pread of the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_util.h"
#include "core/clip/resampler.h"
#include "core/clip/resampler_internal.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "platform/vx_cpu.h"
#include "platform/vx_file.h"
#include "tools/mklirvo/lirvo_writer.h"

static void bench_resampler()
{
    const int in_rate = 44100, out_rate = 48000, channels = 2, seconds = 20, block = 4096;
    const size_t frames = (size_t)in_rate * seconds;
    std::vector<float> in(frames * channels), out((size_t)block * 2 * channels);
    for (size_t i = 0; i < frames; i++) {
        in[2 * i] = (float)(0.5 * sin(2 * M_PI * 1000.0 * (double)i / in_rate));
        in[2 * i + 1] = (float)(0.3 * sin(2 * M_PI * 440.0 * (double)i / in_rate));
    }
    int64_t produced = 0;
    double t = vxbench::best_time(
        [&] {
            Resampler *rs = resamp_create(in_rate, out_rate, channels);
            for (size_t f = 0; f < frames; f += block) {
                int n = (int)(frames - f < (size_t)block ? frames - f : (size_t)block);
                resamp_push(rs, in.data() + f * channels, n);
                while (resamp_pull(rs, out.data(), block * 2, 0) == block * 2) {
                }
            }
            while (resamp_pull(rs, out.data(), block * 2, 1) > 0) {
            }
            produced = resamp_produced(rs);
            vxbench::sink = (unsigned long long)out[0];
            resamp_free(rs);
        },
        1.0);
    printf("resampler: 44100 -> 48000 Hz stereo, %d s in %.3f s: %.0fx real time on one core "
           "(target >= 100x)\n",
           seconds, t, (double)produced / out_rate / t);
}

// Conversion time against memcpy of the same float input, in seconds each.
static void time_s16(AudioS16Fn fn, size_t n, double *t_fn, double *t_copy)
{
    std::vector<float> in(n), copy(n);
    std::vector<int16_t> out(n);
    for (size_t i = 0; i < n; i++)
        in[i] = (float)sin((double)i * 0.01) * 0.9f;
    *t_copy = vxbench::best_time([&] {
        memcpy(copy.data(), in.data(), n * sizeof(float));
        vxbench::sink = (unsigned long long)copy[n / 2];
    });
    *t_fn = vxbench::best_time([&] {
        fn(in.data(), out.data(), 0, n);
        vxbench::sink = (unsigned long long)out[n / 2];
    });
}

static void bench_s16()
{
    AudioS16Dsp ref, best;
    audio_s16_dsp_init(&ref, 0);
    audio_s16_dsp_init(&best, vx_cpu_flags());
    // 64 MiB of input, like the other throughput benchmarks; a 1 MiB run
    // shows the ratio against a memcpy that stays in the caches.
    const size_t n = (size_t)16 << 20, n_small = (size_t)1 << 18;
    double t_conv, t_copy, t_ref, t_unused, t_conv_small, t_copy_small;
    time_s16(audio_f32_to_s16, n, &t_conv, &t_copy);
    time_s16(ref.f32_to_s16, n, &t_ref, &t_unused);
    time_s16(audio_f32_to_s16, n_small, &t_conv_small, &t_copy_small);
    const double mb = (double)(n * sizeof(float)) / 1e6;
    printf(
        "audio_f32_to_s16 (%s): %.0f MB/s of float input, memcpy %.0f MB/s over the same %zu MiB: "
        "%.0f%% of memcpy (target >= 20%%; %.0f%% over 1 MiB in cache)\n",
        best.name, mb / t_conv, mb / t_copy, (n * sizeof(float)) >> 20, 100.0 * t_copy / t_conv,
        100.0 * t_copy_small / t_conv_small);
    if (best.f32_to_s16 != ref.f32_to_s16)
        printf("audio_f32_to_s16: %s path %.1fx the scalar path (%.0f MB/s) (target >= 2x)\n",
               best.name, t_ref / t_conv, mb / t_ref);
    else
        printf("audio_f32_to_s16: no vector path on this processor (scalar %.0f MB/s)\n",
               mb / t_ref);
    // The AVX2 set as well where the AVX-512 one is chosen: the two share
    // their body, so both are timed.
    AudioS16Dsp avx2;
    audio_s16_dsp_init(&avx2, vx_cpu_flags() & ~VX_CPU_AVX512BW);
    if (avx2.f32_to_s16 != best.f32_to_s16 && avx2.f32_to_s16 != ref.f32_to_s16) {
        double t_avx2;
        time_s16(avx2.f32_to_s16, n, &t_avx2, &t_unused);
        printf("audio_f32_to_s16: %s path %.1fx the scalar path (%.0f MB/s) (target >= 2x)\n", avx2.name,
               t_ref / t_avx2, mb / t_avx2);
    }
}

// A 10-minute 48 kHz stereo 16-bit recording in 1600-frame chunks (18,000
// chunks), written in sequence order or with one pair swapped (which makes
// every read examine every record).
static bool write_sound_clip(const std::string &path, bool swapped)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = 24;
    s.gyro_every = 0;
    s.index_every = 0;
    s.audio_pcm.resize((size_t)48000 * 600 * 4);
    for (size_t i = 0; i < s.audio_pcm.size(); i++)
        s.audio_pcm[i] = (u8)(i * 2654435761u >> 24);
    if (swapped)
        s.audio_swap = {2};
    char err[256];
    LwManifest m;
    if (lw_write_clip(path.c_str(), s, &m, err, sizeof err) != 0) {
        fprintf(stderr, "bench_audio: %s\n", err);
        return false;
    }
    return true;
}

static void bench_lirvo_read()
{
    char tmpl[] = "/tmp/bench_audio_XXXXXX";
    if (!mkdtemp(tmpl))
        return;
    const std::string dir = tmpl, mono = dir + "/mono.lirvo", swapped = dir + "/swapped.lirvo";
    if (!write_sound_clip(mono, false) || !write_sound_clip(swapped, true))
        return;
    static LirvoReader r, rs;
    int fd = open(mono.c_str(), O_RDONLY), fds = open(swapped.c_str(), O_RDONLY);
    if (lirvo_open_cached(&r, fd, nullptr) != 0 || lirvo_open_cached(&rs, fds, nullptr) != 0)
        return;
    const i64 total = r.audio_total, block = 4096;
    std::vector<u8> out((size_t)block * 4);
    // Whole sound in 4096-frame reads against pread of the same number of
    // bytes in the same pieces, warm page cache.
    const double t_read = vxbench::best_time([&] {
        for (i64 f = 0; f < total; f += block)
            lirvo_audio_read(&r, f, block, out.data());
        vxbench::sink = out[7];
    });
    const double t_pread = vxbench::best_time([&] {
        for (i64 f = 0; f < total; f += block)
            vx_pread(fd, out.data(), out.size(), (u64)f * 4);
        vxbench::sink = out[7];
    });
    const double mb = (double)total * 4 / 1e6;
    printf("lirvo_audio_read: %lld frames in %d chunks, 4096-frame reads %.0f MB/s, pread of the same bytes "
           "%.0f MB/s (%.0f%%)\n",
           (long long)total, r.n_sound, mb / t_read, mb / t_pread, 100.0 * t_pread / t_read);
    // Short reads at spread positions: binary search against the scan that
    // records out of order need.
    const int n_calls = 2000;
    auto random_reads = [&](LirvoReader *rd) {
        return vxbench::best_time([&] {
            u64 x = 12345;
            for (int i = 0; i < n_calls; i++) {
                x = x * 6364136223846793005ull + 1442695040888963407ull;
                lirvo_audio_read(rd, (i64)((x >> 33) % (u64)(total - 1024)), 1024, out.data());
            }
            vxbench::sink = out[3];
        });
    };
    const double t_mono = random_reads(&r), t_scan = random_reads(&rs);
    printf("lirvo_audio_read: 1024-frame reads at random positions %.2f us each (binary search), "
           "%.2f us each when every record is examined\n",
           t_mono / n_calls * 1e6, t_scan / n_calls * 1e6);
    lirvo_reader_close(&r);
    lirvo_reader_close(&rs);
    close(fd);
    close(fds);
    unlink(mono.c_str());
    unlink(swapped.c_str());
    unlink((mono + ".manifest.json").c_str());
    rmdir(dir.c_str());
}

int main()
{
    bench_resampler();
    bench_s16();
    bench_lirvo_read();
    return 0;
}
