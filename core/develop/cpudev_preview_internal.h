// The row kernels of the half-resolution previews: one output row of quads
// read from 16-bit samples (no gain maps), developed into 8-bit RGB codes.
// Every set gives the bits of the portable kernel, which is the per-quad
// code of the row job itself. Not for callers outside the development and
// its tests.
#pragma once
#include <cstdint>

#include "core/develop/cpudev_output.h"

// What turns one quad into three codes: per quad slot (top-left, top-right,
// bottom-left, bottom-right) its colour (3 and above: ignored), black level
// and white - black; the linearisation table (null: none); white balance,
// the row-major colour matrix, the exposure and the 8-bit table.
struct CpudevQuadParams {
    uint8_t colour[4];
    float black[4], range[4];
    const uint16_t *lin;
    uint32_t n_lin;
    float wb[3], matrix[9], exposure;
    OutputCurve8 curve;
};

// One output row: output column c takes the quad whose top-left sample is
// column x0 + 2 * map[c] of the rows top and bottom (that column and the
// next lie inside both rows; x0 + 2 * map[c] + 1 fits an int32).
struct CpudevQuadRow {
    const CpudevQuadParams *params;
    const uint16_t *top, *bottom;
    const int *map;
    int32_t x0;
    int columns;
};

// Writes the row's columns x 3 codes to rgb.
typedef void (*CpudevQuadRowFn)(const CpudevQuadRow *row, uint8_t *rgb);

// The portable kernel.
void cpudev_quad_row_c(const CpudevQuadRow *row, uint8_t *rgb);
// The AVX-512 kernel (null where it is not built); call only with
// VX_CPU_AVX512BW.
CpudevQuadRowFn cpudev_quad_row_avx512();

// The kernel set of one processor level; const once filled.
struct CpudevPreviewDsp {
    const char *name;  // "ref", "avx512bw"
    CpudevQuadRowFn quad_row;
};
// Fills dsp with the portable kernel, then with AVX-512BW the AVX-512 one.
void cpudev_preview_dsp_init(CpudevPreviewDsp *dsp, uint32_t cpu_flags);
