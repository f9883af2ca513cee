// Sound: resampler speed as a multiple of real time, and the float to
// 16-bit conversion against memcpy of the same input bytes and against its
// scalar kernel.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "bench/bench_util.h"
#include "core/clip/resampler.h"
#include "core/clip/resampler_internal.h"
#include "platform/vx_cpu.h"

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
}

int main()
{
    bench_resampler();
    bench_s16();
    return 0;
}
