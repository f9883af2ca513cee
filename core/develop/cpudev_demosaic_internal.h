// The row kernels of the bilinear and Malvar-He-Cutler demosaics, their
// portable twins and the choice of kernel set. A kernel fills one output row
// from the five input rows around it, each padded by two mirrored samples on
// either side.
#pragma once
#include <cstdint>

// One row of n pixels: rows[k] (k = 0..4) points at sample 0 of input row
// y - 2 + k, whose samples -2..n + 1 are read (the bilinear demosaic reads
// only rows 1..3). green (0 or 1) is the parity of the row's green pixels,
// colour (0 red or 2 blue) the colour of its other pixels. out receives three
// values a pixel.
typedef void (*CpudevRingRowFn)(const uint16_t *const rows[5], int n, int green, int colour, uint16_t *out);

// The portable kernels: any input.
void cpudev_mhc_row_c(const uint16_t *const rows[5], int n, int green, int colour, uint16_t *out);
void cpudev_bilinear_row_c(const uint16_t *const rows[5], int n, int green, int colour, uint16_t *out);

// The AVX2 kernels (null where they are not built); call only with
// VX_CPU_AVX2. They give the portable kernels' bits for any input.
CpudevRingRowFn cpudev_mhc_row_avx2();
CpudevRingRowFn cpudev_bilinear_row_avx2();
// The AVX-512 MHC kernel (null where it is not built); call only with
// VX_CPU_AVX512BW. It gives the portable kernel's bits for any input.
CpudevRingRowFn cpudev_mhc_row_avx512();

// The kernel set of one processor level; const once filled.
struct CpudevRingDsp {
    const char *name;  // "ref", "avx2", "avx512bw"
    CpudevRingRowFn mhc, bilinear;
};
// Fills dsp with the portable kernels, then the AVX2 ones when cpu_flags
// (VX_CPU_*) has AVX2, and with AVX-512BW too the AVX-512 MHC kernel.
void cpudev_ring_dsp_init(CpudevRingDsp *dsp, uint32_t cpu_flags);
