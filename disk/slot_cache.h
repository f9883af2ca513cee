// The slot cache and the read-ahead: built DNG slots kept in memory (256
// entries, 1 GiB of buffers) keyed by (plan, slot), evicted least recently
// used, pinned while a reader uses them; and a ring of slots to build ahead
// of a sequential reader, served by worker threads. Everything here runs
// under the service's global lock (disk_state) except the builds
// themselves. Keys compare plan addresses: the owner of a plan keeps it
// alive while entries may name it.
#pragma once
#include "core/base/vx_base.h"

struct ClipPlan;
struct ClipRecord;

constexpr int SLOT_CACHE_ENTRIES = 256;
constexpr u64 SLOT_CACHE_BUDGET = 0x40000000ull;  // 1 GiB of buffers
constexpr int AHEAD_RING_ENTRIES = 256;

enum { SLOT_FREE = 0, SLOT_BUILDING = 1, SLOT_READY = 2 };

struct SlotCacheEntry {
    ClipRecord *record;
    const ClipPlan *plan;
    i64 slot;
    u8 *buffer;
    i64 capacity;
    i64 size;
    i32 state;   // SLOT_*
    u64 stamp;   // last use
    i32 pins;
};

// The pinned, ready entry of (plan, slot), building it with the record's
// pool when needed (other readers of the same slot wait and share it).
// Null when the build failed; *needs_full (or null) is then 1 when the
// plan is a fast plan that cannot build this frame. Takes the global lock.
SlotCacheEntry *slot_cache_get(ClipRecord *record, const ClipPlan *plan, i64 slot, int *needs_full);
// Unpins an entry from slot_cache_get and wakes the cache's waiters.
void slot_cache_release(SlotCacheEntry *entry);

// Queues the slots after `slot` (read at offset 0) for building ahead:
// DNGDISK_AHEAD of them, else the build-thread count given to
// slot_ahead_start; none already cached or queued; the oldest queued entry
// is dropped when the ring is full. Takes the global lock.
void slot_ahead_queue(ClipRecord *record, const ClipPlan *plan, i64 slot);
// Starts `threads` read-ahead workers (none when the depth is 0). 0 / -1.
int slot_ahead_start(int threads);
// Stops and joins the workers; the ring is emptied.
void slot_ahead_stop();

// Moves every entry and queued slot of plan `from` to plan `to` (a checked
// plan whose slots are those of the fast plan it replaces). The caller
// holds the global lock.
void slot_cache_rekey(const ClipPlan *from, const ClipPlan *to);

// Frees every entry built for a record and drops its queued read-ahead: its
// last holder let go, so no build of it runs and no reader pins one of its
// entries (keys name its plans, whose addresses may be met again). The
// caller holds the global lock exclusively.
void slot_cache_forget(const ClipRecord *record);

// Statistics and test seams.
u64 slot_cache_builds();        // builds run
double slot_cache_build_ms();   // their time
u64 slot_cache_total();         // bytes of buffers held
// The state of (plan, slot): SLOT_* or -1 when no entry holds it.
int slot_cache_state(const ClipPlan *plan, i64 slot);
// The queued slots of a plan in ring order (at most n); their count.
int slot_ahead_pending(const ClipPlan *plan, i64 *slots, int n);
// Sets the byte budget (0 restores 1 GiB).
void slot_cache_set_budget(u64 bytes);
// Frees every unpinned entry and empties the ring (no build may run).
void slot_cache_clear();
