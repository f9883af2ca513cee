// CPUID reading and the feature mask.
#include "platform/vx_cpu.h"

#include <atomic>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

// Turns raw CPUID words into a feature mask that callers can narrow at run time. The hardware is
// read into a plain record, and a separate pure function derives flags from that record, so
// made-up records take the same path as real ones. The flags are computed once per process and
// cached; the mask is ANDed in on every query.
VxCpuid vx_cpuid_read()
{
    VxCpuid id = {0, 0, 0, 0, 0};
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(0, &a, &b, &c, &d))
        return id;
    id.max_leaf = a;
    if (id.max_leaf >= 1) {
        __cpuid(1, a, b, c, d);
        id.leaf1_ecx = c;
    }
    // A leaf above the reported maximum returns unrelated data, so the leaf 7 words stay zero
    // unless the leaf exists.
    if (id.max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        id.leaf7_ebx = b;
        id.leaf7_ecx = c;
    }
    // XGETBV raises an invalid-opcode fault unless the OS has set OSXSAVE (bit 27).
    if (id.leaf1_ecx & (1u << 27)) {
        unsigned lo, hi;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        id.xcr0 = ((uint64_t)hi << 32) | lo;
    }
#endif
    return id;
}

uint32_t vx_cpu_flags_from(const VxCpuid *id)
{
    uint32_t f = 0;
    if (id->max_leaf >= 1) {
        if (id->leaf1_ecx & (1u << 19))
            f |= VX_CPU_SSE41;
        if (id->leaf1_ecx & (1u << 20))
            f |= VX_CPU_SSE42;
        if (id->leaf1_ecx & (1u << 23))
            f |= VX_CPU_POPCNT;
    }
    if (id->max_leaf >= 7) {
        if (id->leaf7_ebx & (1u << 3))
            f |= VX_CPU_BMI1;
        if (id->leaf7_ebx & (1u << 8))
            f |= VX_CPU_BMI2;
        if (id->leaf7_ebx & (1u << 29))
            f |= VX_CPU_SHA;
        bool osxsave = id->leaf1_ecx & (1u << 27);
        bool avx = id->leaf1_ecx & (1u << 28);
        // The processor may have AVX2 while the OS does not save the wide registers. An xcr0 of 7
        // passes here (7 & 6 = 6) but fails the 0xE6 test below, leaving AVX2 without AVX-512.
        bool ymm_state = (id->xcr0 & 6) == 6;
        if ((id->leaf7_ebx & (1u << 5)) && osxsave && avx && ymm_state)
            f |= VX_CPU_AVX2;
        // AVX512F (EBX 16) and VPCLMULQDQ (ECX 10), with the OS saving the
        // opmask and both halves of the 512-bit registers.
        const bool zmm_state = (id->xcr0 & 0xE6) == 0xE6;
        if ((id->leaf7_ebx & (1u << 16)) && (id->leaf7_ecx & (1u << 10)) && osxsave && avx && zmm_state)
            f |= VX_CPU_AVX512_VPCLMUL;
        // AVX512F (EBX 16) and AVX512BW (EBX 30).
        if ((id->leaf7_ebx & (1u << 16)) && (id->leaf7_ebx & (1u << 30)) && osxsave && avx &&
            zmm_state) {
            f |= VX_CPU_AVX512BW;
            if (id->leaf7_ecx & (1u << 11))
                f |= VX_CPU_AVX512_VNNI;
            if (id->leaf7_ecx & (1u << 1))
                f |= VX_CPU_AVX512_VBMI;
            if (id->leaf7_ecx & (1u << 6))
                f |= VX_CPU_AVX512_VBMI2;
            if (id->leaf7_ecx & (1u << 14))
                f |= VX_CPU_AVX512_VPOPCNTDQ;
        }
    }
    return f;
}

static std::atomic<uint32_t> cpu_mask{~0u};

uint32_t vx_cpu_flags()
{
    // Every thread computes the same value; no lock needed.
    static const uint32_t flags = [] {
        VxCpuid id = vx_cpuid_read();
        return vx_cpu_flags_from(&id);
    }();
    // The mask is applied outside the cached value, so a new mask takes effect on the next call.
    return flags & cpu_mask.load(std::memory_order_relaxed);
}

uint32_t vx_cpu_set_mask(uint32_t mask)
{
    return cpu_mask.exchange(mask, std::memory_order_relaxed);
}
