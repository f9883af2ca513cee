// The camera colour matrix kernels: pixels of 16-bit RGB, each value divided
// by 65535, through a row-major 3 x 3 matrix and times a gain into floats;
// the plain kind makes negative results (and NaN) 0, the signed kind keeps
// them. Every set gives the bits of the portable kernels.
#pragma once
#include <cstddef>
#include <cstdint>

typedef void (*CpudevColorFn)(const float m[9], float gain, const uint16_t *rgb, size_t pixels, float *out);
// The plain kind's result quantised to 16 bits as curve_quantise_rows does,
// written over the pixels' own values: host order, or with swap set each
// value's two bytes swapped. The codes of the plain kernel followed by the
// quantiser, without the floats between them.
typedef void (*CpudevColorCodesFn)(const float m[9], float gain, uint16_t *rgb, size_t pixels, int swap);

// The portable kernels.
void cpudev_color_rows_c(const float m[9], float gain, const uint16_t *rgb, size_t pixels, float *out);
void cpudev_color_rows_signed_c(const float m[9], float gain, const uint16_t *rgb, size_t pixels, float *out);
void cpudev_color_codes_c(const float m[9], float gain, uint16_t *rgb, size_t pixels, int swap);
// The AVX2 kernel of either kind (null where it is not built); call only
// with VX_CPU_AVX2.
CpudevColorFn cpudev_color_rows_avx2(int is_signed);
CpudevColorCodesFn cpudev_color_codes_avx2();
// The AVX-512 codes kernel (null where it is not built); call only with
// VX_CPU_AVX512BW.
CpudevColorCodesFn cpudev_color_codes_avx512();

// The kernel set of one processor level; const once filled.
struct CpudevColorDsp {
    const char *name;  // "ref", "avx2", "avx512bw"
    CpudevColorFn rows, rows_signed;
    CpudevColorCodesFn codes;
};
// Fills dsp with the portable kernels, then the AVX2 ones when cpu_flags
// (VX_CPU_*) has AVX2, and with AVX-512BW too the AVX-512 codes kernel.
void cpudev_color_dsp_init(CpudevColorDsp *dsp, uint32_t cpu_flags);
