// Processor features from CPUID (read once), with a mask that tests use to
// pretend a feature is missing. Kernel choosers read vx_cpu_flags().
#pragma once
#include <cstdint>

enum : uint32_t {
    VX_CPU_SSE41 = 1u << 0,
    VX_CPU_SSE42 = 1u << 1,
    VX_CPU_BMI1 = 1u << 2,
    VX_CPU_BMI2 = 1u << 3,
    VX_CPU_AVX2 = 1u << 4,   // AVX2 with OS support (OSXSAVE, AVX, XCR0 bits 1-2)
    VX_CPU_POPCNT = 1u << 5,
    VX_CPU_SHA = 1u << 6,    // SHA-1/SHA-256 extension instructions
    // AVX-512F with 512-bit VPCLMULQDQ and OS support (XCR0 bits 1-2, 5-7).
    VX_CPU_AVX512_VPCLMUL = 1u << 7,
    // AVX-512F and AVX-512BW with OS support (XCR0 bits 1-2, 5-7).
    VX_CPU_AVX512BW = 1u << 8,
    // With VX_CPU_AVX512BW's conditions: the word dot products that add
    // into their sums (VNNI, leaf 7 ECX 11), the byte permutes (VBMI,
    // leaf 7 ECX 1) and the funnel shifts (VBMI2, leaf 7 ECX 6).
    VX_CPU_AVX512_VNNI = 1u << 9,
    VX_CPU_AVX512_VBMI = 1u << 10,
    VX_CPU_AVX512_VBMI2 = 1u << 11,
    // With VX_CPU_AVX512BW's conditions: the population count of 32- and
    // 64-bit lanes (VPOPCNTDQ, leaf 7 ECX 14).
    VX_CPU_AVX512_VPOPCNTDQ = 1u << 12,
};

// The raw CPUID words a choice is made from; tests build fake records.
struct VxCpuid {
    uint32_t max_leaf;   // leaf 0 EAX
    uint32_t leaf1_ecx;  // leaf 1 ECX
    uint32_t leaf7_ebx;  // leaf 7 sub-leaf 0 EBX (0 when max_leaf < 7)
    uint64_t xcr0;       // XGETBV(0) when OSXSAVE is set, else 0
    uint32_t leaf7_ecx = 0;  // leaf 7 sub-leaf 0 ECX (0 when max_leaf < 7)
};

// Reads the processor (all zero on other architectures).
VxCpuid vx_cpuid_read();
// Flags from a CPUID record.
uint32_t vx_cpu_flags_from(const VxCpuid *id);
// Flags of this processor, ANDed with the mask. Thread-safe.
uint32_t vx_cpu_flags();
// Sets the mask (all bits: ~0u) and returns the previous one. Tests only.
uint32_t vx_cpu_set_mask(uint32_t mask);
