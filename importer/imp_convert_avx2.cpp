// The AVX2 kernels of the importer's pixel conversions.
#include "importer/imp_convert_internal.h"

#if defined(__x86_64__)
#include <immintrin.h>

const ImpConvDsp *imp_conv_dsp_avx2() { return nullptr; }

#else
const ImpConvDsp *imp_conv_dsp_avx2() { return nullptr; }
#endif
