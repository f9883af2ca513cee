// The CIE Lab table and the AHD matrix, and the camera colour matrix with
// exposure gain: its portable kernels and the choice of kernel set.
#include <bit>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "core/develop/cpudev.h"
#include "core/develop/cpudev_color_internal.h"
#include "core/develop/cpudev_internal.h"
#include "core/develop/curves.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

// Returns one malloc'd block that the caller must free, or null when the allocation fails. It
// holds three arrays of CPUDEV_LAB_ENTRIES values for L, a and b. Entry i stands for the linear
// value i / 65535. The L array keeps the +16 offset, 64 x 16 = 1024, which the AHD colour kernels
// subtract: the last entry is 7424, and 7424 - 1024 = 6400 = 64 x 100.
int32_t *cpudev_lab_table(WorkerPool *pool)
{
    int32_t *t = (int32_t *)malloc(3 * (size_t)CPUDEV_LAB_ENTRIES * sizeof(int32_t));
    if (!t)
        return nullptr;
    // Each index writes only its own three slots, so the chunks need no locking.
    cpudev_parallel(pool, CPUDEV_LAB_ENTRIES, 4096, [&](CpudevChunks &q) {
        int lo, hi;
        while (q.take(&lo, &hi))
            for (int i = lo; i < hi; i++) {
                const double a = i / 65535.0;
                // The straight segment replaces the cube root near black, where the root's slope
                // grows without bound. Entries up to i = 580 (0.00885) use it, and both forms give
                // about 0.2069 at the changeover.
                const double f = a > 0.008856 ? std::cbrt(a) : 7.787 * a + 16.0 / 116.0;
                // 64 x 116 f, 64 x 500 f and 64 x 200 f.
                t[i] = (int32_t)std::floor(f * 7424 + 0.5);
                t[CPUDEV_LAB_ENTRIES + i] = (int32_t)std::floor(f * 32000 + 0.5);
                t[2 * CPUDEV_LAB_ENTRIES + i] = (int32_t)std::floor(f * 12800 + 0.5);
            }
        return 0;
    });
    return t;
}

// Fills ahd->m with camera RGB to white-relative XYZ, scaled by 1024 so that the kernels' (v +
// 512) >> 10 yields a table index. With an identity camera matrix the middle row becomes 218, 732,
// 74. These add up to 1024, so full white lands on index 65535.
void cpudev_lab_matrix(const DevParams *p, AhdParams *ahd)
{
    // Rec.709 RGB to XYZ and the D65 white.
    static const double m[3][3] = {{0.4124564, 0.3575761, 0.1804375},
                                   {0.2126729, 0.7151522, 0.072175},
                                   {0.0193339, 0.119192, 0.9503041}};
    static const double white[3] = {0.95047, 1.0, 1.08883};
    for (int i = 0; i < 3; i++) {
        for (int j = 0; j < 3; j++) {
            double s = 0;
            for (int k = 0; k < 3; k++)
                s += m[i][k] * (double)p->matrix[k * 3 + j];
            double v = std::round(s / white[i] * 1024);  // half away from zero
            // Must precede the limits below: a NaN passes both comparisons, and converting it to
            // an integer is undefined.
            if (!std::isfinite(v))
                v = 0;
            // The limit equals CPUDEV_AHD_M_MAX, so cpudev_ahd_kernels keeps the vector colour
            // kernel. Three products of 8191 x 65535 sum to about 1.61e9, which still fits 32
            // signed bits.
            ahd->m[i][j] = (int32_t)(v < -8191 ? -8191 : v > 8191 ? 8191 : v);
        }
    }
}

namespace {

// The reference arithmetic: the vector kernels repeat this order of operations, so regrouping the
// sum or folding the gain into the matrix would break their bit equality.
template <bool Signed> void color_rows(const float m[9], float gain, const uint16_t *rgb, size_t pixels, float *out)
{
    for (size_t i = 0; i < pixels; i++) {
        const float r = rgb[3 * i] / 65535.0f, g = rgb[3 * i + 1] / 65535.0f, b = rgb[3 * i + 2] / 65535.0f;
        for (int c = 0; c < 3; c++) {
            const float v = (m[c * 3] * r + m[c * 3 + 1] * g + m[c * 3 + 2] * b) * gain;
            out[3 * i + c] = Signed ? v : (v > 0 ? v : 0.0f);
        }
    }
}

}  // namespace

void cpudev_color_rows_c(const float m[9], float gain, const uint16_t *rgb, size_t pixels, float *out)
{
    color_rows<false>(m, gain, rgb, pixels, out);
}

void cpudev_color_rows_signed_c(const float m[9], float gain, const uint16_t *rgb, size_t pixels, float *out)
{
    color_rows<true>(m, gain, rgb, pixels, out);
}

void cpudev_color_codes_c(const float m[9], float gain, uint16_t *rgb, size_t pixels, int swap)
{
    // A few pixels at a time through the floats of the plain kernel and the
    // quantiser itself.
    constexpr size_t RUN = 64;
    float f[3 * RUN];
    for (size_t i = 0; i < pixels; i += RUN) {
        const size_t n = pixels - i < RUN ? pixels - i : RUN;
        // The run's floats are complete in f before the quantiser overwrites the same pixels,
        // which makes working in place possible.
        color_rows<false>(m, gain, rgb + 3 * i, n, f);
        uint16_t *out = rgb + 3 * i;
        curve_quantise_rows(f, 3, (int)n, 1, out);
        if (swap)
            cpudev_swap_codes(out, 3 * n);
    }
}

void cpudev_color_dsp_init(CpudevColorDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->rows = cpudev_color_rows_c;
    dsp->rows_signed = cpudev_color_rows_signed_c;
    dsp->codes = cpudev_color_codes_c;
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    // The AVX2 kernels are taken together or not at all.
    CpudevColorFn plain = cpudev_color_rows_avx2(0), with_sign = cpudev_color_rows_avx2(1);
    CpudevColorCodesFn codes = cpudev_color_codes_avx2();
    if (plain && with_sign && codes) {
        dsp->name = "avx2";
        dsp->rows = plain;
        dsp->rows_signed = with_sign;
        dsp->codes = codes;
    }
    // Reached only with AVX2 present. Just the codes kernel is replaced; both float kernels stay
    // as chosen above.
    if (!(cpu_flags & VX_CPU_AVX512BW) || !(codes = cpudev_color_codes_avx512()))
        return;
    dsp->name = "avx512bw";
    dsp->codes = codes;
}

static VxDspTables<CpudevColorDsp> g_color_dsp(cpudev_color_dsp_init);

namespace {

// Pixels of one run of the colour stage on the pool (a multiple of the
// kernel's step, so only the last run has a tail).
constexpr size_t COLOR_RUN = 1 << 15;

void color_runs(CpudevColorFn fn, const DevParams *p, const uint16_t *rgb, size_t pixels, float *out,
                WorkerPool *pool)
{
    // Without this, pixels - 1 below would wrap around.
    if (!pixels)
        return;
    // The last test keeps the run count within int; such a frame goes through in a single call.
    if (!pool || pixels <= COLOR_RUN || (pixels - 1) / COLOR_RUN >= (size_t)INT32_MAX) {
        fn(p->matrix, p->exposure_gain, rgb, pixels, out);
        return;
    }
    // Rounds up without adding to pixels first: 100000 pixels make 99999 / 32768 + 1 = 4 runs, the
    // last of 1696 pixels.
    const int runs = (int)((pixels - 1) / COLOR_RUN + 1);
    cpudev_parallel(pool, runs, 1, [&](CpudevChunks &q) {
        int first, end;
        while (q.take(&first, &end)) {
            const size_t lo = (size_t)first * COLOR_RUN, hi = (size_t)end * COLOR_RUN;
            // A chunk may span several runs, and only the one holding the last run is cut to the
            // frame's end.
            const size_t n = (hi < pixels ? hi : pixels) - lo;
            fn(p->matrix, p->exposure_gain, rgb + 3 * lo, n, out + 3 * lo);
        }
        return 0;
    });
}

}  // namespace

void cpudev_color_matrix(const DevParams *p, const uint16_t *rgb, size_t pixels, float *out)
{
    color_runs(g_color_dsp.get().rows, p, rgb, pixels, out, nullptr);
}

void cpudev_color_matrix_signed(const DevParams *p, const uint16_t *rgb, size_t pixels, float *out)
{
    color_runs(g_color_dsp.get().rows_signed, p, rgb, pixels, out, nullptr);
}

void cpudev_color_codes(const DevParams *p, uint16_t *rgb, size_t pixels, int order)
{
    // Bytes are swapped only when big-endian codes are wanted on a little-endian host.
    g_color_dsp.get().codes(p->matrix, p->exposure_gain, rgb, pixels,
                            order == CPUDEV_CODES_BE && std::endian::native == std::endian::little);
}

void cpudev_color_matrix_pool(const DevParams *p, const uint16_t *rgb, size_t pixels, float *out, int keep_negative,
                              WorkerPool *pool)
{
    const CpudevColorDsp &dsp = g_color_dsp.get();
    color_runs(keep_negative ? dsp.rows_signed : dsp.rows, p, rgb, pixels, out, pool);
}
