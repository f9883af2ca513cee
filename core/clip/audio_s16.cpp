// Float to 16-bit PCM with index-keyed triangular dither: the scalar kernel
// and the choice of kernel set.
#include <cmath>

#include "core/clip/resampler.h"
#include "core/clip/resampler_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

// y = floor(s x 32768 + dither + 0.5) with dither + 0.5 = (D - 2^23) / 2^24
// for the dither sum D, evaluated exactly rather than in rounded steps, so
// every kernel set can reach the same bits its own way. Here: s x 2^39 is
// exact in double and below 2^41 once s is clipped, so its floor plus the
// integer D - 2^23 divided by 2^24 (rounding down) is the exact result.
// NaN counts as 0, and the sample is clipped to +-2 in floating point before
// anything becomes an integer: beyond that the result is clipped anyway.
void audio_f32_to_s16_c(const float *in, int16_t *out, uint64_t first_index, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        const uint32_t n = (uint32_t)(first_index + i);
        const int64_t k =
            (int64_t)audio_dither_hash(2u * n) + audio_dither_hash(2u * n + 1u) - (1 << 23);
        float s = in[i];
        if (!(s >= -2.0f))  // also NaN
            s = s != s ? 0.0f : -2.0f;
        if (s > 2.0f)
            s = 2.0f;
        const int64_t scaled = (int64_t)floor((double)s * 549755813888.0);  // s x 2^39
        int64_t y = (scaled + k) >> 24;  // floor division: the shift is arithmetic
        if (y < -32768)
            y = -32768;
        if (y > 32767)
            y = 32767;
        out[i] = (int16_t)y;
    }
}

void audio_s16_dsp_init(AudioS16Dsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->f32_to_s16 = audio_f32_to_s16_c;
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    if (AudioS16Fn f = audio_s16_get_avx2()) {
        dsp->name = "avx2";
        dsp->f32_to_s16 = f;
    }
    if (!(cpu_flags & VX_CPU_AVX512BW))
        return;
    if (AudioS16Fn f = audio_s16_get_avx512()) {
        dsp->name = "avx512";
        dsp->f32_to_s16 = f;
    }
}

static VxDspTables<AudioS16Dsp> g_dsp(audio_s16_dsp_init);

void audio_f32_to_s16(const float *in, int16_t *out, uint64_t first_index, size_t count)
{
    if (count)
        g_dsp.get().f32_to_s16(in, out, first_index, count);
}
