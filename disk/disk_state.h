// The service's shared state: the one global lock that guards the clip
// records, the slot cache and the read-ahead ring, with the condition
// variables their waiters sleep on, and the clip record as the cache and
// the read-ahead see it. Lock order: the global lock before a pool's lock;
// no file read or decode runs under the global lock.
#pragma once
#include <condition_variable>
#include <shared_mutex>

#include "core/base/vx_base.h"

struct ClipPlan;
struct SlotBuilderPool;

// One clip the service shows. The cache and the read-ahead read these
// members under the global lock; the name space adds its own.
struct ClipRecord {
    SlotBuilderPool *pool;   // the clip's decoder instances
    const ClipPlan *plan;    // the plan in force (owned by the name index)
    i32 gone;                // the clip went away: nothing more is built for it
};

struct DiskState {
    std::shared_mutex lock;
    std::condition_variable_any cache_cv;  // a cache entry changed state or was unpinned
    std::condition_variable_any ahead_cv;  // the read-ahead ring got work, or the service stops
    int stopping = 0;                      // read-ahead workers leave
};

// The process's one state.
DiskState &disk_state();
