// The code tables of the CineForm encoder, built once per process, and the
// kernel-set choice.
#include <atomic>
#include <cstdlib>
#include <thread>

#include "converter/cfenc/cfenc_internal.h"
#include "platform/vx_cpu.h"

// Codebook {code, bits} by companded magnitude. Together with the seven longer
// zero-run codes and the band-end code it forms one complete prefix code.
const CfencCodeEntry cfenc_codebook[256] = {
    {0x0, 1}, {0x2, 2}, {0x7, 3}, {0x19, 5}, {0x30, 6}, {0x36, 6}, {0x63, 7}, {0x6B, 7},  // 0-7
    {0x6F, 7}, {0xD4, 8}, {0xDC, 8}, {0x189, 9}, {0x1A0, 9}, {0x1AB, 9}, {0x310, 10}, {0x316, 10},  // 8-15
    {0x354, 10}, {0x375, 10}, {0x377, 10}, {0x623, 11}, {0x684, 11}, {0x6AB, 11}, {0x6EC, 11}, {0xC44, 12},  // 16-23
    {0xC5C, 12}, {0xC5E, 12}, {0xD55, 12}, {0xDD1, 12}, {0xDD3, 12}, {0xDDB, 12}, {0x188B, 13}, {0x18BB, 13},  // 24-31
    {0x1AA8, 13}, {0x1BA0, 13}, {0x1BA4, 13}, {0x1BB5, 13}, {0x3115, 14}, {0x3175, 14}, {0x317D, 14}, {0x3553, 14},  // 32-39
    {0x3768, 14}, {0x6228, 15}, {0x62E8, 15}, {0x62F8, 15}, {0x6AA4, 15}, {0x6E85, 15}, {0x6E87, 15}, {0x6ED3, 15},  // 40-47
    {0xC453, 16}, {0xC5D3, 16}, {0xC5F3, 16}, {0xDD08, 16}, {0xDD0C, 16}, {0xDDA4, 16}, {0x188A4, 17}, {0x18BA5, 17},  // 48-55
    {0x18BE5, 17}, {0x1AA95, 17}, {0x1AA97, 17}, {0x1BA13, 17}, {0x1BB4A, 17}, {0x1BB4B, 17}, {0x31748, 18}, {0x317C8, 18},  // 56-63
    {0x35528, 18}, {0x3552C, 18}, {0x37424, 18}, {0x37434, 18}, {0x37436, 18}, {0x62294, 19}, {0x62E92, 19}, {0x62F92, 19},  // 64-71
    {0x6AA52, 19}, {0x6AA5A, 19}, {0x6E84A, 19}, {0x6E86A, 19}, {0x6E86E, 19}, {0xC452A, 20}, {0xC5D27, 20}, {0xC5F26, 20},  // 72-79
    {0xD54A6, 20}, {0xD54B6, 20}, {0xDD096, 20}, {0xDD0D6, 20}, {0xDD0DE, 20}, {0x188A56, 21}, {0x18BA4D, 21}, {0x18BE4E, 21},  // 80-87
    {0x18BE4F, 21}, {0x1AA96E, 21}, {0x1BA12E, 21}, {0x1BA12F, 21}, {0x1BA1AF, 21}, {0x1BA1BF, 21}, {0x317498, 22}, {0x35529C, 22},  // 88-95
    {0x35529D, 22}, {0x3552DE, 22}, {0x3552DF, 22}, {0x37435D, 22}, {0x37437D, 22}, {0x62295D, 23}, {0x62E933, 23}, {0x6AA53D, 23},  // 96-103
    {0x6AA53E, 23}, {0x6AA53F, 23}, {0x6E86B9, 23}, {0x6E86F8, 23}, {0xC452B8, 24}, {0xC5D265, 24}, {0xD54A78, 24}, {0xD54A79, 24},  // 104-111
    {0xDD0D70, 24}, {0xDD0D71, 24}, {0xDD0DF2, 24}, {0xDD0DF3, 24}, {0x3114BA2, 26}, {0x188A5B1, 25}, {0x188A58B, 25}, {0x188A595, 25},  // 112-119
    {0x188A5D6, 25}, {0x188A5D7, 25}, {0x188A5A8, 25}, {0x188A5AE, 25}, {0x188A5AF, 25}, {0x188A5C4, 25}, {0x188A5C5, 25}, {0x188A587, 25},  // 120-127
    {0x188A584, 25}, {0x188A585, 25}, {0x188A5C6, 25}, {0x188A5C7, 25}, {0x188A5CC, 25}, {0x188A5CD, 25}, {0x188A581, 25}, {0x188A582, 25},  // 128-135
    {0x188A583, 25}, {0x188A5CE, 25}, {0x188A5CF, 25}, {0x188A5C2, 25}, {0x188A5C3, 25}, {0x188A5C1, 25}, {0x188A5B4, 25}, {0x188A5B5, 25},  // 136-143
    {0x188A5E6, 25}, {0x188A5E7, 25}, {0x188A5E4, 25}, {0x188A5E5, 25}, {0x188A5AB, 25}, {0x188A5E0, 25}, {0x188A5E1, 25}, {0x188A5E2, 25},  // 144-151
    {0x188A5E3, 25}, {0x188A5B6, 25}, {0x188A5B7, 25}, {0x188A5FD, 25}, {0x188A57E, 25}, {0x188A57F, 25}, {0x188A5EC, 25}, {0x188A5ED, 25},  // 152-159
    {0x188A5FE, 25}, {0x188A5FF, 25}, {0x188A57D, 25}, {0x188A59C, 25}, {0x188A59D, 25}, {0x188A5E8, 25}, {0x188A5E9, 25}, {0x188A5EA, 25},  // 160-167
    {0x188A5EB, 25}, {0x188A5EF, 25}, {0x188A57A, 25}, {0x188A57B, 25}, {0x188A578, 25}, {0x188A579, 25}, {0x188A5BA, 25}, {0x188A5BB, 25},  // 168-175
    {0x188A5B8, 25}, {0x188A5B9, 25}, {0x188A588, 25}, {0x188A589, 25}, {0x18BA4C8, 25}, {0x18BA4C9, 25}, {0x188A5FA, 25}, {0x188A5FB, 25},  // 176-183
    {0x188A5BC, 25}, {0x188A5BD, 25}, {0x188A598, 25}, {0x188A599, 25}, {0x188A5F4, 25}, {0x188A5F5, 25}, {0x188A59B, 25}, {0x188A5DE, 25},  // 184-191
    {0x188A5DF, 25}, {0x188A596, 25}, {0x188A597, 25}, {0x188A5F8, 25}, {0x188A5F9, 25}, {0x188A5F1, 25}, {0x188A58E, 25}, {0x188A58F, 25},  // 192-199
    {0x188A5DC, 25}, {0x188A5DD, 25}, {0x188A5F2, 25}, {0x188A5F3, 25}, {0x188A58C, 25}, {0x188A58D, 25}, {0x188A5A4, 25}, {0x188A5F0, 25},  // 200-207
    {0x188A5A5, 25}, {0x188A5A6, 25}, {0x188A5A7, 25}, {0x188A59A, 25}, {0x188A5A2, 25}, {0x188A5A3, 25}, {0x188A58A, 25}, {0x188A5B0, 25},  // 208-215
    {0x188A5A0, 25}, {0x188A5A1, 25}, {0x188A5DA, 25}, {0x188A5DB, 25}, {0x188A59E, 25}, {0x188A59F, 25}, {0x188A5D8, 25}, {0x188A5EE, 25},  // 216-223
    {0x188A5D9, 25}, {0x188A5F6, 25}, {0x188A5F7, 25}, {0x188A57C, 25}, {0x188A5C8, 25}, {0x188A5C9, 25}, {0x188A594, 25}, {0x188A5FC, 25},  // 224-231
    {0x188A5CA, 25}, {0x188A5CB, 25}, {0x188A5B2, 25}, {0x188A5AA, 25}, {0x188A5B3, 25}, {0x188A572, 25}, {0x188A573, 25}, {0x188A5C0, 25},  // 232-239
    {0x188A5BE, 25}, {0x188A5BF, 25}, {0x188A592, 25}, {0x188A580, 25}, {0x188A593, 25}, {0x188A590, 25}, {0x188A591, 25}, {0x188A586, 25},  // 240-247
    {0x188A5A9, 25}, {0x188A5D2, 25}, {0x188A5D3, 25}, {0x188A5D4, 25}, {0x188A5D5, 25}, {0x188A5AC, 25}, {0x188A5AD, 25}, {0x188A5D0, 25},  // 248-255
};

// Entries are {zeros, bits, code} and must stay in descending order of zeros, because
// build_run_table walks them once from the front. The closing one-zero code is the same single 0
// bit as codebook entry 0, so a remainder of any size can be spelled out.
const CfencZeroRunCode cfenc_zero_run_codes[8] = {
    {320, 13, 0x1BA5}, {180, 13, 0x18BF}, {100, 11, 0x685}, {60, 10, 0x343},
    {32, 9, 0x18A},    {20, 8, 0xD1},     {12, 7, 0x69},    {1, 1, 0x0},
};

// The GPU encoder copies these entries into its own layouts.
static_assert(sizeof(CfencRunEntry) == 8 && sizeof(CfencCodeEntry) == 8, "table entries are 8 bytes");

// One slot for each magnitude from 0 to 1024.
enum : int { COMPAND_ENTRIES = 1025 };

// These four tables are written only by the thread that wins the build in cfenc_init and are
// constant afterwards, which is why readers take no lock.
static CfencRunEntry run_table[CFENC_RUN_ENTRIES];
static u32 compand_table[COMPAND_ENTRIES];
static CfencCodeEntry value_table[CFENC_VALUE_ENTRIES];
static CfencCodeEntry combined_table[CFENC_COMBINED_RUNS * CFENC_COMBINED_ROW];
// Holds addresses only, so it can be constant before the tables are filled; cfenc_table_record
// runs the build before handing it out.
static const CfencTables table_record = {run_table, value_table, combined_table};

static const CfencKernels *chosen_kernels;
static const char *chosen_name;
// 0 not built, 1 being built, 2 ready.
static std::atomic<int> init_state{0};

// Greedy coding of n zeros, largest run first; the entry stops at the first
// code that would take it past 31 bits, so that one entry always fits the
// accumulator next to a pending partial word.
static void build_run_table()
{
    run_table[0] = CfencRunEntry{0, 0, 0};
    // 200 zeros become 180 (13 bits) and 20 (8 bits): code 0x18BFD1 in 21 bits, covering the whole
    // run.
    for (int n = 1; n < CFENC_RUN_ENTRIES; n++) {
        u32 code = 0;
        int bits = 0, remaining = n;
        for (int k = 0; k < 8 && remaining > 0; k++) {
            const CfencZeroRunCode &rc = cfenc_zero_run_codes[k];
            bool full = false;
            while (remaining >= rc.zeros) {
                // For 319 zeros, 180 and 100 use 24 bits and the 9-bit code for 32 would make 33,
                // so the entry ends with 280 zeros covered and 39 left over.
                if (bits + rc.bits > CFENC_RUN_CODE_MAX_BITS) {
                    full = true;
                    break;
                }
                code = (code << rc.bits) | rc.code;
                bits += rc.bits;
                remaining -= rc.zeros;
            }
            // Leaves the outer loop too, so no shorter code is tried after the first that does not
            // fit, even if it would have room.
            if (full)
                break;
        }
        // The last field is the number of zeros really covered, which is below n when the bit
        // limit stopped the loop; build_combined_table relies on that difference.
        run_table[n] = CfencRunEntry{code, (u8)bits, (u16)(n - remaining)};
    }
}

// d(i) = i + floor(768 i^3 / 2^24) is the smallest magnitude that compands
// to i; every magnitude maps to the largest i with d(i) <= m.
static void build_compand_table()
{
    // Tells the magnitudes that start a new companded value from those the second loop has to
    // fill.
    bool marked[COMPAND_ENTRIES] = {};
    for (int i = 1; i <= 255; i++) {
        // The cast to an integer does the floor. For i = 64 the cubic term is exactly 12, giving
        // 76; for i = 255 it is 759, giving 1014. The result grows with i, so no two values claim
        // the same slot.
        double d = (double)i + (double)(long long)(768.0 * i * i * i / 16777216.0);
        int m = d > 1023.0 ? 1023 : (int)d;
        compand_table[m] = (u32)i;
        marked[m] = true;
    }
    u32 last = 0;
    // Carries the last start forward over the gaps: 65 starts at 77 and 66 at 79, so magnitude 78
    // gets 65. Everything from 1014 up gets 255, and magnitude 0 stays 0.
    for (int m = 0; m < COMPAND_ENTRIES; m++) {
        if (marked[m])
            last = compand_table[m];
        compand_table[m] = last;
    }
}

// The full code of each coefficient: its magnitude's code, then for a
// non-zero value one sign bit (1 for negative).
static void build_value_table()
{
    // The index is offset by CFENC_VALUE_MAX, so entry 0 is the most negative coefficient and zero
    // sits in the middle. CFENC_VALUE_MAX must stay below COMPAND_ENTRIES, or the magnitude lookup
    // would run past its table.
    for (int v = -CFENC_VALUE_MAX; v <= CFENC_VALUE_MAX; v++) {
        const CfencCodeEntry &c = cfenc_codebook[compand_table[v < 0 ? -v : v]];
        CfencCodeEntry e = c;
        // Zero has no sign and keeps its one-bit code. For 2 the code 0x7 in 3 bits becomes 0xE in
        // 4 bits, and for -2 it becomes 0xF. The longest codebook entry has 26 bits, so 27 with
        // the sign still fit the 32-bit field.
        if (v != 0) {
            e.code = (c.code << 1) | (v < 0 ? 1u : 0u);
            e.bits = (u8)(c.bits + 1);
        }
        value_table[v + CFENC_VALUE_MAX] = e;
    }
}

// A short run and a small value in one code, where the run table covers the
// run in one entry and both fit 32 bits together.
static void build_combined_table()
{
    for (int k = 0; k < CFENC_COMBINED_RUNS; k++) {
        const CfencRunEntry &r = run_table[k];
        for (int v = -CFENC_COMBINED_VALUE_MAX; v <= CFENC_COMBINED_VALUE_MAX; v++) {
            const CfencCodeEntry &val = value_table[v + CFENC_VALUE_MAX];
            // A width of 0 marks a pair with no combined code; it cannot be mistaken for a real
            // one, since every value code has at least one bit.
            CfencCodeEntry e = {0, 0};
            // The first test rejects runs whose entry stopped early, as joining a value to those
            // would lose the zeros left over.
            if (r.zeros == k && r.bits + val.bits <= 32) {
                // The run goes in the high bits because it comes first in the stream. Two zeros
                // (00) followed by 1 (100) give 00100, which is 0x4 in 5 bits. For k = 0 the
                // value's code stands alone.
                u64 code = ((u64)r.code << val.bits) | val.code;
                e = CfencCodeEntry{(u32)code, (u8)(r.bits + val.bits)};
            }
            combined_table[k * CFENC_COMBINED_ROW + v + CFENC_COMBINED_VALUE_MAX] = e;
        }
    }
}

// Picks the kernel set by request and processor. With no request the widest supported set wins:
// AVX2, then SSE4.1, then the reference set. A request for avx2 falls back the same way, while
// sse41 falls back straight to the reference set.
const CfencKernels *cfenc_choose_kernels(const char *isa, uint32_t cpu_flags, const char **name_out)
{
    const CfencKernels *sse41 = cfenc_kernels_sse41(), *avx2 = cfenc_kernels_avx2();
    // A set counts only if it was built, shown by a non-null pointer, and the processor reports
    // the feature.
    const bool has_sse41 = sse41 && (cpu_flags & VX_CPU_SSE41), has_avx2 = avx2 && (cpu_flags & VX_CPU_AVX2);
    const CfencKernels *k = cfenc_kernels_ref();
    const char *name = "ref";
    // The empty branch keeps a request for the reference set from reaching the SSE4.1 default at
    // the end.
    if (isa && !strcmp(isa, "ref")) {
        // as set above
    } else if (isa && !strcmp(isa, "sse41")) {
        // Tested inside the branch, so that an unsupported request keeps the reference set instead
        // of falling through to the later choices.
        if (has_sse41) {
            k = sse41;
            name = "sse41";
        }
    } else if ((!isa || !strcmp(isa, "avx2")) && has_avx2) {
        k = avx2;
        name = "avx2";
    } else if (has_sse41) {
        // Any other text never selects AVX2.
        k = sse41;
        name = "sse41";
    }
    if (name_out)
        *name_out = name;
    return k;
}

void cfenc_dsp_init(CfencDsp *dsp, uint32_t cpu_flags)
{
    // Copies the set into the caller's structure, so each CfencDsp has its own. The environment is
    // read on every call; the name points to a string literal and needs no freeing.
    dsp->k = *cfenc_choose_kernels(getenv("CFENC_ISA"), cpu_flags, &dsp->name);
}

// Builds the tables and chooses the kernels once, whichever thread comes first. It returns only
// when both are ready, so the accessors below can call it every time.
void cfenc_init()
{
    // After the first build, this one acquire load is the whole cost of a call.
    if (init_state.load(std::memory_order_acquire) == 2)
        return;
    int expected = 0;
    // Exactly one thread moves the state from 0 to 1 and builds; the others fail the exchange and
    // go on to the wait loop.
    if (init_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) {
        // The order matters: the value table looks up companded magnitudes, and the combined table
        // joins run and value entries.
        build_run_table();
        build_compand_table();
        build_value_table();
        build_combined_table();
        // Static because chosen_kernels points into it for the rest of the process.
        static CfencDsp chosen;
        cfenc_dsp_init(&chosen, vx_cpu_flags());
        chosen_kernels = &chosen.k;
        chosen_name = chosen.name;
        std::atomic_thread_fence(std::memory_order_seq_cst);
        init_state.store(2, std::memory_order_release);
    }
    // The builder's store of 2 publishes everything written before it; the
    // others give the processor away while it works (a build takes well
    // under a millisecond).
    while (init_state.load(std::memory_order_acquire) != 2) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        std::this_thread::yield();
    }
}

const char *cfenc_isa_name()
{
    cfenc_init();
    return chosen_name;
}

// Either output may be null when the caller wants just one table. The value table is handed out
// from its most negative entry, so a coefficient v is found at v + CFENC_VALUE_MAX.
void cfenc_tables(const CfencRunEntry **run_out, const CfencCodeEntry **value_out)
{
    cfenc_init();
    if (run_out)
        *run_out = run_table;
    if (value_out)
        *value_out = value_table;
}

const CfencTables *cfenc_table_record()
{
    cfenc_init();
    return &table_record;
}

// Indexed by magnitude, not by signed coefficient, from 0 to 1024.
const u32 *cfenc_compand_table()
{
    cfenc_init();
    return compand_table;
}

const CfencKernels *cfenc_kernels()
{
    cfenc_init();
    return chosen_kernels;
}
