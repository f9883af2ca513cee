// What the development's AVX-512 kernels share: their target, and the
// rounding they state on every product and sum. Include only on x86-64.
#pragma once
#include <immintrin.h>

// GCC 12 reports the deliberately undefined pass-through operand inside its
// own AVX-512 intrinsic wrappers as uninitialized: a false alarm.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define CPUDEV_AVX512 __attribute__((target("avx512f,avx512bw")))

// To nearest without exceptions, as the plain operations round. Stated on an
// operation, it also keeps the compiler from fusing a multiply and an add.
constexpr int CPUDEV_NEAR = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
