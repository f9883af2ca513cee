// Inside the resampler module: the 16-bit conversion kernels per instruction
// set, the resampler record, and a switch that lets tests make its FIFO
// unable to grow.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/base/vx_base.h"

struct Resampler;

typedef void (*AudioS16Fn)(const float *in, int16_t *out, uint64_t first_index, size_t count);

// One conversion kernel set; const after it is filled.
struct AudioS16Dsp {
    const char *name;  // "ref", "avx2", "avx512"
    AudioS16Fn f32_to_s16;
};

// Fills dsp with the scalar kernel first, then moves up to each set that
// cpu_flags (VX_CPU_*) allows.
void audio_s16_dsp_init(AudioS16Dsp *dsp, uint32_t cpu_flags);
// The scalar kernel: the reference every other set matches bit for bit.
void audio_f32_to_s16_c(const float *in, int16_t *out, uint64_t first_index, size_t count);
// The AVX2 kernel, or null when the build has none. The caller checks
// VX_CPU_AVX2 before calling it.
AudioS16Fn audio_s16_get_avx2();
// The AVX-512 kernel, or null when the build has none. The caller checks
// VX_CPU_AVX512BW before calling it.
AudioS16Fn audio_s16_get_avx512();

// The dither of sample index n in 1/2^24 LSB units plus 2^24: h(2n) + h(2n+1)
// with h the 32-bit hash below, so dither = sum x 2^-24 - 1.
constexpr uint32_t AUDIO_DITHER_M1 = 0x7FEB352Du, AUDIO_DITHER_M2 = 0x846CA68Bu;
static inline uint32_t audio_dither_hash(uint32_t x)
{
    x ^= x >> 16;
    x *= AUDIO_DITHER_M1;
    x ^= x >> 15;
    x *= AUDIO_DITHER_M2;
    x ^= x >> 16;
    return x >> 8;
}

// For the vector kernels: the first multiply of the hash takes
// x = 2n ^ (2n >> 16) and x ^ 1. Over a run of indices whose 2n (modulo
// 2^32) share the upper 16 bits hi, x = 2n ^ hi, whose bit 0 is that of hi,
// so x ^ 1 = x + 1 - 2 (hi & 1) and the odd product is the even one plus
// this constant.
static inline uint32_t audio_dither_odd_add(uint32_t hi)
{
    return hi & 1 ? 0u - AUDIO_DITHER_M1 : AUDIO_DITHER_M1;
}
// The indices from n on in n's run (at least 1).
static inline size_t audio_dither_run(uint64_t n)
{
    return (0x10000u - ((2u * (uint32_t)n) & 0xFFFFu)) / 2;
}

typedef void (*ResampFrameFn)(const float *row, const float *x, int taps, float *out);

// A resampler; its fields are the module's own.
struct Resampler {
    i32 in_rate, out_rate;
    i32 channels;
    i64 up;    // L
    i64 down;  // M
    i32 passthrough;
    i32 half_taps;
    i32 phases;
    i32 interpolated;
    double cutoff;      // fraction of in_rate
    double transition;  // half the transition band, fraction of in_rate
    double beta;
    double i0_beta;
    float *coefs;  // (phases + 1) rows of 2 x half_taps
    float *fifo;   // interleaved input frames
    i64 fifo_base;
    i64 fifo_frames;
    i64 fifo_capacity;
    i64 pushed;
    i64 flush_pad;
    i64 produced;
    i64 pos;
    i64 frac;
    ResampFrameFn frame_fn;
    int no_grow;  // growth fails; 0 (always, outside tests): it may grow
};

#ifdef VX_TESTING
// With on != 0 the FIFO keeps its capacity as if every allocation failed.
inline void resamp_test_block_growth(Resampler *rs, int on)
{
    if (rs)
        rs->no_grow = on;
}
#endif
