// The single steps of the Y'CbCr pixel routine, shared by the converter and
// its tests. Pure functions of the parameters.
#pragma once
#include "encoders/yuv/yuv_cpu.h"

// Scale and soft knee of one linear value: 0..1, never NaN.
float yuv_knee(const YuvParams *p, float v);
// The HDR transfer of one knee'd value (YUV_SDR: unchanged).
float yuv_transfer(const YuvParams *p, float v);
// A PQ-coded value (0..1) decoded through the PQ EOTF, in cd/m2.
float yuv_pq_to_nits(float coded);
// floor(x * range + offset + 0.5), clamped to 0..max_code; NaN gives 0.
int yuv_quantise(float x, float range, float offset, float max_code);
