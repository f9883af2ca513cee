// The mount's watchers: one folder watcher per online folder (slot = the
// folder's index, 64 slots) that registers, drops and re-registers clip
// records as files change, and the configuration watcher, a thread that
// polls every 500 ms: folders.txt and disk.ini edits (run mode), idle
// decoder instances, clips waiting to settle, folders whose directory was
// made anew, and every sixth poll the folders' volumes. Started and stopped by the mount's own thread; the
// watchers take the global lock for their changes and notify the file
// system after releasing it.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>

struct DiskRunConfig;

constexpr int DISK_WATCH_SLOTS = 64;   // folder watchers, also the most folders the list may hold
constexpr int DISK_POLL_MS = 500;      // the configuration watcher's period
constexpr int DISK_SETTLED_POLLS = 4;  // polls a waiting clip must stay unchanged before it is planned
constexpr int DISK_RESOLVE_EVERY = 6;  // polls between looks for folders whose volume moved
constexpr int DISK_IDLE_CLOSE_MS = 5000;

// Starts a watcher for each online folder (index below 64) and the
// configuration watcher (run may be null: the files are then not watched).
// The caller is the mount, after the file system is mounted.
void disk_watchers_start(const DiskRunConfig *run);
// Stops and joins every watcher. Safe when none runs.
void disk_watchers_stop();

// Starts or stops the folder watcher of slot i (the folder's index) on its
// current path. Only the mount's thread and the configuration watcher call
// these, one at a time.
void disk_folder_watch_start(int i, const char *path);
void disk_folder_watch_stop(int i);
void disk_folder_watches_stop_all();
// 1 when the folder watcher of slot i no longer watches the directory that
// its path names now: the directory was deleted or moved away and one of
// that name made again (the watcher ended with the old one, or follows it
// to its new name). 0 otherwise, or when the path names no directory.
int disk_folder_watch_replaced(int i);

// Drops every clip record at path or below it (the global lock held
// exclusively). 1 when one of them was ready.
int disk_drop_clips_under(const char *path);

// The hold: while `on` is set (never outside the tests) a folder watcher
// that comes to read stops and waits, counted in `held`, until it is cleared;
// then it goes on as after an overflow of the system's queue: the changes
// made meanwhile are thrown away and its folder is looked at again.
struct DiskWatchHold {
    std::mutex mu;
    std::condition_variable cv;
    int on;
    int held;
};
extern DiskWatchHold disk_watch_hold;

// Wakes the read of every running folder watcher; the number woken.
int disk_folder_watches_wake();

#ifdef VX_TESTING
// With on = 1 every folder watcher stops reading changes (this returns once
// they all have, or after 30 s); with on = 0 they go on.
inline void disk_watch_test_hold(int on)
{
    DiskWatchHold &h = disk_watch_hold;
    std::unique_lock<std::mutex> lk(h.mu);
    h.on = on;
    h.cv.notify_all();
    if (!on)
        return;
    const int active = disk_folder_watches_wake();
    h.cv.wait_for(lk, std::chrono::milliseconds(30000), [&] { return h.held >= active; });
}
#endif
