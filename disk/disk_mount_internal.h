// The mount's globals, shared by the mount and the name space.
#pragma once
#include <time.h>

#include <atomic>

#include "disk/config/disk_config.h"
#include "disk/disk_state.h"

struct VxFuse;
struct DiskRunConfig;

struct MountGlobals {
    DiskFolders *folders;          // guarded by the global lock
    char16_t cache[PLAN_DIR_UNITS];
    int threads;                   // build threads
    int inst_cores;                // cores per decoder instance
    i64 trace_slot;                // DNGDISK_TRACE, -1 none
    u64 mount_time;                // 100 ns units since 1970
    const DiskRunConfig *run;      // null for a plain mount
    std::atomic<int> stop;
    std::atomic<int> exit_code;    // 0, or why the mount ends (14: remount)
    std::atomic<VxFuse *> fuse;    // set while mounted
    std::atomic<u64> opens, reads, bytes, waits;
    std::atomic<int> handles;      // open files and folders not yet released
    ClipRecord *registry;          // guarded by the global lock
    ClipRecord **by_key;           // the registry in chains by fold_key (next_key), same lock
    u64 by_key_mask;               // chains - 1
    i64 registered;                // records in the registry
    ClipRecord *all;               // every record alive (next_all, prev_all), same lock
    i64 alive;                     // records in `all`
    int trace_records;             // DNGDISK_TRACE_RECORDS: print the count as it changes
    ClipRecord *plan_head, *plan_tail;
    ClipRecord *check_head, *check_tail;
};

MountGlobals &disk_mount_globals();

// Tells the file system's cache that a path on the drive changed (after the
// global lock is released; nothing when not mounted).
void disk_notify(const char *disk_path);

// Queues a record for planning and wakes a plan worker (lock held
// exclusively).
void clip_queue_plan(ClipRecord *record);
// The identity of a clip file (its size and last write); 0, or -1 with a
// zero identity when it is not a readable regular file. No lock needed.
int clip_identity_of(const char *path, ClipIdentity *id);

// A time in 100 ns units since 1970.
inline u64 disk_time_100ns(const struct timespec &t)
{
    return (u64)t.tv_sec * 10000000ull + (u64)t.tv_nsec / 100;
}
