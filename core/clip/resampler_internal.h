// Inside the resampler module: the 16-bit conversion kernels per instruction
// set, and a switch that lets tests make the resampler's FIFO unable to grow.
#pragma once
#include <cstddef>
#include <cstdint>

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

// Tests only: with on != 0 the FIFO keeps its capacity as if every
// allocation failed.
void resamp_test_block_growth(Resampler *rs, int on);
