// Declarations shared by the decode-table files and their tests: the
// bit-depth quantiser, the grid of the conditional means, and an allocation
// failure switch for tests. Not for callers outside core/container/lirvo.
#pragma once
#include <atomic>

#include "core/container/lirvo/raw_table.h"

// Grid levels (0.05 apart) per row of the conditional-mean sums.
constexpr int RAWTAB_ROW_LEVELS = 2048;
constexpr double RAWTAB_GRID_STEP = 0.05;
// Bounds on the conditional-mean work, checked before any loop: grid levels,
// and grid levels times the codes one level can meet.
constexpr double RAWTAB_MAX_LEVELS = 16777216.0;      // 2^24
constexpr double RAWTAB_MAX_LEVEL_CODES = 17179869184.0;  // 2^34
// Per-row sums kept for the pool's jobs, in code slots; beyond this the
// means are computed on the calling thread alone.
constexpr u64 RAWTAB_MAX_ROW_SLOTS = (u64)1 << 22;

// Conditional means kept for the whole process (the most recently used
// tables), and how many table builds took kept means instead of computing
// them.
constexpr int RAWTAB_KEPT_MEANS = 8;
extern std::atomic<u64> rawtab_means_reused;

// The bit-depth quantiser q(v) for 0 <= v <= white on `bits` bits.
struct RawtabQuantiser {
    int white;      // W
    int max_code;   // M = 2^bits - 1
    int log;        // logarithmic
    float ratio;    // M / W in single precision (linear)
    int tie_limit;  // (W - 1) rounded down to a multiple of 4: ties to even up to it
    double log_white;  // log2(W + 1)
};
void rawtab_quantiser_init(RawtabQuantiser *q, int bits, int white, int log);
int rawtab_quantise(const RawtabQuantiser *q, int v);

// Counts down the allocations made while building a table; the one that
// brings it to 0 fails (0, always outside tests: none). Not thread-safe.
extern int rawtab_fail_alloc_at;
#ifdef VX_TESTING
// The n-th allocation from now made while building a table fails (0: none).
inline void rawtab_test_fail_alloc(int n) { rawtab_fail_alloc_at = n; }
#endif
