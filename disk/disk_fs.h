// The virtual disk's name space: what the read-only volume holds and how a
// path on it resolves. The root holds one directory per online watched
// folder (its disk name); below it the real directory tree is mirrored
// (hidden entries, those starting with '.', and plain files left out); a
// ready .lirvo clip shows as a directory of its plan's files, named without
// the extension (a real directory of the same name wins; of clips whose
// extensions differ only in case, the one that name opens). Folder names and
// names inside a clip folder match in any case; real names match exactly.
// The callbacks are the FUSE operations of the mount (disk_fs_operations);
// they run on the file system's threads in parallel and read the shared
// state under the global lock.
#pragma once
#include <atomic>

#include "core/base/vx_base.h"
#include "disk/disk_state.h"
#include "disk/plan.h"

struct fuse_operations;

// Kinds of a resolved path.
enum { NODE_ROOT = 1, NODE_DIR = 2, NODE_CLIP = 3, NODE_SLOT = 4, NODE_EXTRA = 5 };

// A clip's ready plan with its file names: slots first, then the extras,
// as UTF-16 copies, found without regard to case through an open-addressed
// hash table. The index owns the plan's arrays. Superseded indexes stay
// linked from their successors, and go with their clip record, while files
// opened under them may be read.
struct NameIndex {
    ClipPlan plan;
    i64 count;                  // slots + extras
    char16_t (*names)[260];     // count names
    i64 *table;                 // mask + 1 positions, -1 empty
    u64 mask;
    NameIndex *previous;
};

// The result of resolving a path, kept as each open file's context.
struct DiskNode {
    i32 kind;                     // NODE_*
    char real[DISK_PATH_BYTES];   // the directory, or the clip file for kinds 3 to 5
    ClipRecord *record;           // kinds 3 to 5
    NameIndex *index;             // kinds 3 to 5: the index the path resolved in
    i64 index_pos;                // kind 4: the slot, kind 5: the extra
    u64 time;                     // what the node shows as its times (100 ns since 1970)
};

// Takes the plan's arrays (the plan is left empty) into a new index. Null
// when out of memory (the plan is then left as it was).
NameIndex *name_index_create(ClipPlan *plan);
// Frees the index and every index linked before it; null allowed.
void name_index_free(NameIndex *index);
// The position of a name (UTF-8, any case), or -1.
i64 name_index_find(const NameIndex *index, const char *name);

// Resolves a path of the volume ("/" the root). 0, or -1 not found. A node
// of a clip (kinds 3 to 5) holds its clip record, whose name indexes it
// points into, until disk_node_release: an open file's node until its
// release, any other until the request that resolved it ends.
int disk_resolve_path(const char *path, DiskNode *out);
// Lets go of the node's clip record (none allowed); record and index are
// cleared.
void disk_node_release(DiskNode *node);
// The file index of a path exactly as received: FNV-1a over its UTF-16
// units as they stand (names that differ only in case are other files).
u64 disk_file_index(const char *path);

// Waits until the clip's plan is no longer `index` (the check pass made the
// full plan), it stops being ready, the service stops or the request is
// interrupted (-EINTR); however long the check pass takes. Moves the clip to
// the front of the check queue first. 0 / -EINTR.
int disk_wait_for_plan(ClipRecord *r, const NameIndex *index);

// The file-system operations of the mount.
const fuse_operations *disk_fs_operations();
// Frees the handles of files and folders still open, whose release never
// came: only after the mount has ended (no operation runs any more).
void disk_fs_free_open();
