// Change notification for a whole directory tree: every change below the
// root comes as one event with its name relative to the root. Built on
// inotify with one watch per directory, added as directories appear and
// dropped as they go; a waiting read is woken by an eventfd. One thread
// reads a watch; vx_dirwatch_wake may be called from any thread.
#pragma once

struct VxDirWatch;

enum {
    VX_DIRWATCH_ADDED = 1,        // created
    VX_DIRWATCH_REMOVED = 2,      // deleted
    VX_DIRWATCH_MODIFIED = 3,     // written, closed after writing, or its times or rights changed
    VX_DIRWATCH_RENAMED_OLD = 4,  // renamed away (or moved out of the tree)
    VX_DIRWATCH_RENAMED_NEW = 5,  // renamed to (or moved into the tree)
    VX_DIRWATCH_OVERFLOW = 6,     // changes were lost: look at the tree again (name "")
    VX_DIRWATCH_LIMIT = 7,        // a directory could not be watched (the system's limit of
                                  // watches): name is that directory; reported once per watch
};

struct VxDirWatchEvent {
    int action;        // VX_DIRWATCH_*
    int is_dir;        // 1: the entry is a directory
    const char *name;  // relative to the root, '/' between components, no leading '/'
};

typedef void (*VxDirWatchFn)(void *user, const VxDirWatchEvent *event);

// Starts watching the tree under root (every directory below it, symbolic
// links not followed). Null with err when root is not a directory or the
// watch cannot be made.
VxDirWatch *vx_dirwatch_open(const char *root, char *err, int errlen);
// Waits for changes and hands each to fn (on this thread; events of one
// read come in their order, repeated modifications of one name folded into
// one). A directory that appears is watched at once and its entries are
// reported as added, so that what was made in it before its watch existed
// is not missed. 0 after a batch, 1 when woken by vx_dirwatch_wake, -1 when
// the root is gone or the watch failed.
int vx_dirwatch_wait(VxDirWatch *w, VxDirWatchFn fn, void *user);
// Makes a waiting (or the next) vx_dirwatch_wait return 1. Any thread.
void vx_dirwatch_wake(VxDirWatch *w);
// Stops watching and frees w (null allowed). No wait may run.
void vx_dirwatch_close(VxDirWatch *w);

// Test seam, on the reading thread: throws away the changes queued now and
// makes the next wait report VX_DIRWATCH_OVERFLOW, as when the system's
// queue overflows.
void vx_dirwatch_lose_changes(VxDirWatch *w);
