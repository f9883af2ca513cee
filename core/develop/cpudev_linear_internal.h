// The linearisation's row kernel without a table: for frames with neither a
// linearisation table nor gain maps each code is a short formula of the
// sample and its CFA position, which a vector kernel works out faster than
// a table of every value can be made and read. Every set gives the bits of
// the portable kernel, which gives those of the table.
#pragma once
#include <cstddef>
#include <cstdint>

// n samples at src, sample x of the CFA column x & 1 of its row, to codes at
// dst: the level (sample - black) / range (0 unless above 0), times the
// multiplier, as a 16-bit code (0 unless above 0, 65535 from 1 on, else
// times 65535 plus one half, truncated). src and dst may be the same.
typedef void (*CpudevLinearDirectFn)(const uint16_t *src, size_t n, const float black[2], const float range[2],
                                     const float mul[2], uint16_t *dst);

// The portable kernel.
void cpudev_linear_direct_c(const uint16_t *src, size_t n, const float black[2], const float range[2],
                            const float mul[2], uint16_t *dst);
// The AVX-512 kernel (null where it is not built); call only with
// VX_CPU_AVX512BW.
CpudevLinearDirectFn cpudev_linear_direct_avx512();

// The kernel set of one processor level; const once filled.
struct CpudevLinearDsp {
    const char *name;  // "ref", "avx512bw"
    CpudevLinearDirectFn direct;
};
// Fills dsp with the portable kernel, then the AVX-512 one when cpu_flags
// (VX_CPU_*) has AVX-512BW.
void cpudev_linear_dsp_init(CpudevLinearDsp *dsp, uint32_t cpu_flags);
