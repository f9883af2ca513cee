// The service's shared state: the one global lock that guards the clip
// records, the slot cache and the read-ahead ring, with the condition
// variables their waiters sleep on, and the clip record as the cache and
// the read-ahead see it. Lock order: the global lock before a pool's lock;
// no file read or decode runs under the global lock.
#pragma once
#include <condition_variable>
#include <shared_mutex>

#include "core/base/vx_base.h"
#include "disk/plan.h"

struct NameIndex;
struct SlotBuilderPool;

// States of a clip record.
enum { CLIP_WAITING = 0, CLIP_QUEUED = 1, CLIP_READY = 2, CLIP_FAILED = 3 };

constexpr int DISK_PATH_BYTES = 4096;  // a UTF-8 path on the drive or of a clip

// One .lirvo file the service has met: allocated at first sight and freed,
// with its name indexes, decoder pool and cached slots, when its last holder
// lets go (clip_record_release). Its holders: the registry while the record
// is registered, each open file and folder and each request that resolved a
// path to it, a plan or check worker at work on it, a read-ahead build and a
// watcher's pass over it. A record dropped from the registry (its file
// changed or went) thus stays as long as a program keeps a file of it open.
// Every member after `gone` is guarded by the global lock.
struct ClipRecord {
    SlotBuilderPool *pool;   // the clip's decoder instances
    const ClipPlan *plan;    // the plan in force (owned by the name index)
    i32 gone;                // the clip went away: nothing more is built for
                             // it; also the cancel flag of its planning and check,
                             // which read it without the lock: stored atomically
    char path[DISK_PATH_BYTES];       // the clip file (UTF-8)
    char16_t path16[PLAN_CLIP_PATH_UNITS];
    u64 fold_key;                     // of path16 folded: spellings that differ only in case share it
    char disk_path[DISK_PATH_BYTES];  // its folder on the drive ("/folder/.../clip"), "" none
    i32 state;                        // CLIP_*
    i32 settle;                       // settled polls in a row
    u64 last_write;                   // the clip's last-write time (100 ns units)
    ClipIdentity identity;            // at planning
    NameIndex *index;                 // current name index (its plan is `plan`)
    ClipRecord *next;                 // in the registry
    ClipRecord *prev;                 // the one before it in the registry (null: the first, or out of it)
    ClipRecord *next_key;             // in the registry's chain of its fold_key
    ClipRecord *next_all;             // every record alive; those left go when the mount ends
    ClipRecord *prev_all;
    i32 holds;                        // holders (see above): taken under the global lock,
                                      // shared or exclusive, so changed atomically; dropped
                                      // under it exclusively, the last drop frees the record
    ClipRecord *next_plan;            // in the plan queue
    ClipRecord *next_check;           // in the check queue
    i32 in_check;                     // queued for the check pass
};

// Takes a hold on a record, which then stays until clip_record_release. The
// caller holds the global lock (shared or exclusive) and got the record under
// it, or holds the record already.
void clip_record_hold(ClipRecord *record);
// Lets go of a hold; the last one frees the record with its name indexes,
// decoder pool, cached slots and queued read-ahead (the mount's registry
// does this). Takes the global lock exclusively; clip_record_release_locked
// is for a caller that holds it so. Null allowed.
void clip_record_release(ClipRecord *record);
void clip_record_release_locked(ClipRecord *record);

struct DiskState {
    std::shared_mutex lock;
    std::condition_variable_any cache_cv;  // a cache entry changed state or was unpinned
    std::condition_variable_any ahead_cv;  // the read-ahead ring got work, or the service stops
    std::condition_variable_any work_cv;  // the plan or check queue got work, or the service stops
    std::condition_variable_any plan_cv;   // a clip's plan in force changed, or the service stops
    int stopping = 0;                      // read-ahead workers leave
};

// The process's one state.
DiskState &disk_state();
