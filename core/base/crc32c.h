// CRC32C (Castagnoli, reflected polynomial 0x82F63B78) with a slicing-by-8
// table path and the SSE4.2 instruction path, chosen once per process (and
// once more per feature mask a test sets). Reentrant after the one-time
// initialisation, which any thread may trigger.
#pragma once
#include <cstddef>
#include <cstdint>

// CRC32C of n bytes continuing from crc (0 to start). Runs the one-time
// initialisation first.
uint32_t crc32c_update(uint32_t crc, const void *data, size_t n);
// The same without the initialisation check, for callers that know it ran.
uint32_t crc32c_update_ready(uint32_t crc, const void *data, size_t n);
// The CRC32C of A followed by B, from the CRC32C of A, that of B and the
// length of B (the same on both paths).
uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b);
// The inverse: the CRC32C of A from that of A followed by B, that of B and
// the length of B.
uint32_t crc32c_split(uint32_t crc_ab, uint32_t crc_b, uint64_t len_b);
// Runs the one-time initialisation (table build, path choice, self-test).
void crc32c_init();
// The path in use: 0 table, 2 SSE4.2 instruction.
int crc32c_path();
// 1 when the instruction path was present but failed its self-test.
int crc32c_hw_failed();

// Both paths directly, for tests and benchmarks. The instruction path must
// only be called when crc32c_hw_available() is 1.
uint32_t crc32c_table(uint32_t crc, const void *data, size_t n);
uint32_t crc32c_hw(uint32_t crc, const void *data, size_t n);
int crc32c_hw_available();

// The kernel of one set; const once filled.
struct Crc32cDsp {
    const char *name;  // "ref" (table), "sse42"
    uint32_t (*update)(uint32_t crc, const void *data, size_t n);
    int path;       // 0 table, 2 instruction
    int hw_failed;  // the instruction path was offered but failed its self-test
};
// Fills dsp with the table path, then the instruction path when cpu_flags
// (VX_CPU_*) has SSE4.2, VXP_CRC_SOFT is not set and the path passes its
// self-test on "123456789".
void crc32c_dsp_init(Crc32cDsp *dsp, uint32_t cpu_flags);
