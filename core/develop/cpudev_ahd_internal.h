// The row kernels of the integer AHD, their portable twins and the choice of
// kernel set. A tile keeps its stages in planes (samples, the greens of each
// direction, then per direction the R, G, B planes and the L, a, b planes);
// each kernel fills one row of them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/develop/cpudev.h"

// The greens of n pixels of one row along both directions. in points at the
// row's first pixel in a block of samples whose rows are stride apart and
// which holds two more pixels on each side and two more rows above and
// below. green (0 or 1) is the parity of the row's green pixels, which keep
// their sample in both directions. gh and gv receive n values each.
typedef void (*CpudevAhdGreensFn)(const uint16_t *in, ptrdiff_t stride, int n, int green, uint16_t *gh,
                                  uint16_t *gv);

// One row of one direction through RGB into Lab.
struct CpudevAhdRow {
    const uint16_t *in;     // the samples at the row's first pixel: one more pixel around it is read
    ptrdiff_t in_stride;    // between sample rows
    const uint16_t *green;  // the direction's greens at the same pixel, one more around it too
    ptrdiff_t green_stride;
    int n;                  // pixels
    int parity;             // parity (0 or 1) of the row's green pixels
    int other;              // the colour of its other pixels: 0 red or 2 blue
    const int32_t *m;       // camera RGB to the Lab table's index x 1024, row-major
    const int32_t *lab;     // the Lab table (cpudev_lab_table)
    uint16_t *rgb[3];       // n values each
    int16_t *lab_out[3];    // n values each: L - 1024, a, b
};
typedef void (*CpudevAhdColourFn)(const CpudevAhdRow *row);

// The homogeneity of n pixels of one row: per direction, how many of the
// four neighbours lie within the smaller of the horizontal direction's
// left/right and the vertical direction's up/down Lab distances. lab[d][c]
// points at the row's first pixel in plane c (L, a, b) of direction d; rows
// are stride apart and one more pixel around the row is read. hom[d]
// receives n counts.
typedef void (*CpudevAhdHomFn)(const int16_t *const lab[2][3], ptrdiff_t stride, int n, uint8_t *const hom[2]);

// The direction of n pixels of one row, and their RGB: per direction the
// homogeneity counts summed over the 3x3 around each pixel (hom[d] points at
// the count above and left of the row's first pixel, rows hom_stride apart),
// the direction with the larger sum (CPUDEV_DIR_*), and its RGB (rgb[d][c]
// at the row's first pixel), the mean of both directions on a tie, into out
// (three values a pixel) when out is not null; dir receives the directions
// when not null.
typedef void (*CpudevAhdChooseFn)(const uint8_t *const hom[2], ptrdiff_t hom_stride,
                                  const uint16_t *const rgb[2][3], int n, uint16_t *out, uint8_t *dir);

// The portable kernels: any input.
void cpudev_ahd_greens_c(const uint16_t *in, ptrdiff_t stride, int n, int green, uint16_t *gh, uint16_t *gv);
void cpudev_ahd_colour_c(const CpudevAhdRow *row);
void cpudev_ahd_hom_c(const int16_t *const lab[2][3], ptrdiff_t stride, int n, uint8_t *const hom[2]);
void cpudev_ahd_choose_c(const uint8_t *const hom[2], ptrdiff_t hom_stride, const uint16_t *const rgb[2][3], int n,
                         uint16_t *out, uint8_t *dir);

// The vector kernels compute in 32 bits. Their colour kernel needs matrix
// entries within +-CPUDEV_AHD_M_MAX (as cpudev_lab_matrix makes them), their
// homogeneity kernel a values within +-CPUDEV_AHD_A_MAX and b values within
// +-CPUDEV_AHD_B_MAX (so that da^2 + db^2 stays below 2^32); cpudev_lab_table
// gives at most 27586 and 11034.
constexpr int CPUDEV_AHD_M_MAX = 8191;
constexpr int CPUDEV_AHD_A_MAX = 27648;
constexpr int CPUDEV_AHD_B_MAX = 11264;

// The AVX2 kernels (null where they are not built); call only with
// VX_CPU_AVX2.
CpudevAhdGreensFn cpudev_ahd_greens_avx2();
CpudevAhdColourFn cpudev_ahd_colour_avx2();
CpudevAhdHomFn cpudev_ahd_hom_avx2();
CpudevAhdChooseFn cpudev_ahd_choose_avx2();

// The kernel set of one processor level; const once filled.
struct CpudevAhdDsp {
    const char *name;  // "ref", "avx2"
    CpudevAhdGreensFn greens;
    CpudevAhdColourFn colour;
    CpudevAhdHomFn homogeneity;
    CpudevAhdChooseFn choose;
};
// Fills dsp with the portable kernels, then the AVX2 ones when cpu_flags
// (VX_CPU_*) has AVX2.
void cpudev_ahd_dsp_init(CpudevAhdDsp *dsp, uint32_t cpu_flags);

// The kernels for the parameters of one development: the set of this
// processor, with the portable colour or homogeneity kernel where the
// matrix or the Lab table is outside the vector kernels' ranges.
struct CpudevAhdKernels {
    CpudevAhdGreensFn greens;
    CpudevAhdColourFn colour;
    CpudevAhdHomFn homogeneity;
    CpudevAhdChooseFn choose;
};
CpudevAhdKernels cpudev_ahd_kernels(const AhdParams *ahd);
