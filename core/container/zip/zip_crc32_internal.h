// The ZIP CRC-32 kernel for processors with 512-bit carry-less multiplies,
// shared between zip_crc32 and its tests.
#pragma once
#include "core/base/vx_base.h"

// Shortest input the 512-bit kernel takes; shorter ones go to the table code.
constexpr size_t ZIP_CRC32_VPCLMUL_MIN_BYTES = 256;

// zip_crc32 of len >= ZIP_CRC32_VPCLMUL_MIN_BYTES bytes, bit for bit. Call
// only when the processor has VX_CPU_AVX512_VPCLMUL.
u32 zip_crc32_avx512(u32 crc, const u8 *data, size_t len);
