// Curve internals shared by the row kernels: the fast-table entry, the row
// kernel type and the kernel sets. Tables are built before a kernel runs.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/develop/curves.h"

// One step of a fast table: the code at the step's first float and the
// codes-per-unit slope up to the next step.
struct CurveFastEntry {
    float value;
    float slope;
};

// n_px pixels, stride floats apart: matrix, then the fast evaluation through
// table t (id is used for negative values), three codes a pixel.
typedef void (*CurveRowsFn)(const CurveDesc *desc, unsigned id, const CurveFastEntry *t,
                            const float *in, size_t stride, size_t n_px, uint16_t *out);

// The portable kernel, and the fast evaluation of one value it uses (also for
// the lanes a vector kernel hands back).
void curve_rows_c(const CurveDesc *desc, unsigned id, const CurveFastEntry *t, const float *in,
                  size_t stride, size_t n_px, uint16_t *out);
uint16_t curve_fast_code_with(unsigned id, const CurveFastEntry *t, float v);
// The fast table of a curve id (0..CURVE_ID_MAX), built on first use.
const CurveFastEntry *curve_fast_table(unsigned id);
// The AVX2 kernel (null where it is not built); call only with VX_CPU_AVX2.
CurveRowsFn curve_rows_avx2();
// The row kernel of one set; const once filled.
struct CurveDsp {
    const char *name;  // "ref", "avx2"
    CurveRowsFn rows;
};
// Fills dsp with the portable kernel, then the AVX2 one when cpu_flags
// (VX_CPU_*) has AVX2.
void curve_dsp_init(CurveDsp *dsp, uint32_t cpu_flags);
// The name of the set curve_apply_rows uses under the current processor
// flags and mask: "ref" or "avx2".
const char *curve_rows_kernel_name();
