// The ZIP CRC-32 kernels: the one for processors with 512-bit carry-less
// multiplies and the kernel table zip_crc32 chooses from, shared with tests.
#pragma once
#include "core/base/vx_base.h"

// Shortest input the 512-bit kernel takes; shorter ones go to the table code.
constexpr size_t ZIP_CRC32_VPCLMUL_MIN_BYTES = 256;

// zip_crc32 of len >= ZIP_CRC32_VPCLMUL_MIN_BYTES bytes, bit for bit. Call
// only when the processor has VX_CPU_AVX512_VPCLMUL.
u32 zip_crc32_avx512(u32 crc, const u8 *data, size_t len);

// zip_crc32 of any length (0 gives crc back).
typedef u32 (*ZipCrc32Fn)(u32 crc, const u8 *data, size_t len);

// The CRC kernel of one set; const once filled.
struct ZipCrc32Dsp {
    const char *name;  // "ref" (libdeflate's own), "avx512"
    ZipCrc32Fn crc32;
};
// Fills dsp with libdeflate's CRC, then the 512-bit kernel (for inputs of
// ZIP_CRC32_VPCLMUL_MIN_BYTES and more) when cpu_flags (VX_CPU_*) has
// VX_CPU_AVX512_VPCLMUL.
void zip_crc32_dsp_init(ZipCrc32Dsp *dsp, uint32_t cpu_flags);
