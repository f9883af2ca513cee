// CineForm encoder on the processor: the process-wide code tables, built once
// and shared read-only by the CPU and GPU encoders, and the kernel-set choice.
// Every function here may be called from any thread at any time.
#pragma once
#include <cstdint>

// Right-aligned code of `bits` bits (0..32).
struct CfencCodeEntry {
    uint32_t code;
    uint8_t bits;
};

// The codes of a run of zeros: the greedy zero-run codes for `zeros` of the
// run length asked for, right-aligned, at most 31 bits.
struct CfencRunEntry {
    uint32_t code;
    uint8_t bits;
    uint16_t zeros;
};

enum : int {
    CFENC_RUN_ENTRIES = 3072,    // run table: run lengths 0..3071
    CFENC_VALUE_MAX = 1023,      // coefficients are clamped to -1023..1023
    CFENC_VALUE_ENTRIES = 2047,  // value table: index v + 1023
};

// Builds the tables and chooses the kernel set, once per process; concurrent
// callers all return after the tables are visible to them.
void cfenc_init();

// Name of the chosen kernel set: "ref", "sse41" or "avx2". Runs cfenc_init.
const char *cfenc_isa_name();

// The run table (CFENC_RUN_ENTRIES entries, index = run length) and the value
// table (CFENC_VALUE_ENTRIES entries, index = v + 1023; the full code of v with
// its sign bit when v is not 0). Runs cfenc_init; the tables live for the
// whole process and never change.
void cfenc_tables(const CfencRunEntry **run_out, const CfencCodeEntry **value_out);
