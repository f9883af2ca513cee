// Decode tables of .lirvo frames whose mode is 1: the first linear value of
// every code (from a VXRL chunk, or synthesised from the frame head's
// quantiser parameters) and what decoding and the DNG description derive from
// it: the bit-depth map (kind 2) or the conditional means and their
// linearization (kind 1). A RawTableSet caches one clip's tables and owns
// them; it has no lock: callers serialise the frame loads of one clip.
#pragma once
#include "core/base/vx_base.h"

struct LirvoReader;
struct LirvoFrame;
struct WorkerPool;

constexpr int RAWTAB_MAX_CODES = 65536;
constexpr int RAWTAB_DEFAULT_LIMIT = 8;  // entries kept when the set's limit is 0 or less
constexpr int RAWTAB_MSG_BYTES = 160;    // the message buffer of rawtab_get

// Where a table's firsts came from.
enum {
    RAWTAB_SOURCE_VXRL = 1,       // a VXRL chunk
    RAWTAB_SOURCE_VXRL_COPY = 2,  // a VXRL chunk that is a non-preferred copy (chunk flag bit 0)
    RAWTAB_SOURCE_SYNTH = 3,      // synthesised from the frame head
};
// Table kinds (the frame's table kind 0 means no table: values are shifted).
enum {
    RAWTAB_KIND_CONDMEAN = 1,
    RAWTAB_KIND_BITDEPTH = 2,
};

// One decode table, owned by its set.
struct RawTableEntry {
    u32 table_id;
    int source;          // RAWTAB_SOURCE_*
    int kind;            // RAWTAB_KIND_*
    float a, b, c, d;    // the frame head's parameters, kept bit for bit
    int white_point;     // frame head white point
    int top;             // largest linear value (VXRL top, or the head's table top)
    int n_codes;         // 1 .. 65,536
    u16 *firsts;         // n_codes first linear values, non-decreasing in a sound table
    double *means;       // kind 1: conditional mean of each code
    int shift;           // kind 1: bits the means are scaled up by
    int bits, log, white;  // kind 2: target bit depth, logarithmic flag, white level
    u16 *code_values;    // kind 2: n_codes values on the target bit depth
    u16 *linearization;  // kind 1: n_codes entries; kind 2: 2^bits entries
    int n_linearization;
    double build_ms;
    u64 last_use;        // the set's use counter at the last hit or at creation
};

// A clip's tables (zero-initialised by the owner; emptied by rawtab_set_free).
struct RawTableSet {
    RawTableEntry **entries;  // owned; 8 slots at the first append, then doubled
    int count;
    int capacity;
    int limit;        // most entries kept; 0 or less means 8
    u64 use_counter;  // incremented at every hit and every creation
    WorkerPool *pool;  // borrowed: runs the conditional-mean jobs; may be null
};

// The table of a mode-1 frame (its head part is enough: table id, parameters,
// white point, table top). Found by table id, the four parameters compared
// as bit patterns and the white point (not the table top), or built and
// added, evicting the least recently used entry when the set is full. The
// entry stays valid until the next rawtab_get on the set or rawtab_set_free:
// callers copy what they keep. Null with the message in err (errlen bytes,
// RAWTAB_MSG_BYTES is enough); a failed creation leaves the set unchanged.
RawTableEntry *rawtab_get(LirvoReader *reader, const LirvoFrame *frame, RawTableSet *set, char *err, int errlen);

// The firsts of a frame's table into out (room for 65,536 values): from the
// VXRL chunk whose sequence equals the table id, else synthesised from the
// frame head. Returns 1 or 2 for a VXRL chunk (1 + its flag bit 0) with
// *count values and *top its top value, 3 when synthesised (*top = the head's
// table top), 0 when neither was possible.
int lirvo_rawtable_read(LirvoReader *reader, const LirvoFrame *frame, u16 *out, int *count, int *top);

// Synthesises the firsts of the quantiser described by the parameters: a
// bit-depth quantiser for D < 0, a variance-stabilising one for D > 0 and
// B > 0. out needs room for 65,536 values. The code count, 0 on failure.
int rawtab_synthesize(float a, float b, float c, float d, int white_point, int table_top, u16 *out);

// Conditional mean of each of the n codes (codes k cover [first k - 0.5,
// first k+1 - 0.5), the last open upwards) under the noise model
// sigma(v) = sqrt(max(v - pedestal, 0) * slope + offset), into means (n
// values). Runs as pool jobs when a pool is given; the result is the same
// bits with or without one. 0, or -1 for parameters outside the model, work
// beyond the fixed bounds, or memory.
int rawtab_condmean(WorkerPool *pool, const u16 *firsts, int n, int top, double pedestal, double slope,
                    double offset, int white_point, double *means);

// Frees every entry and the entry array, zeroes count, capacity and the use
// counter and clears the pool pointer. Null allowed.
void rawtab_set_free(RawTableSet *set);
