// Folder watchers: one thread per online folder reads the changes of its
// tree and keeps the clip registry in step. A clip file that appears is
// registered (planning waits until it settles), one that goes is dropped, a
// ready clip that changed is dropped and registered again (planned anew).
// Changes of other names only matter as directories that come or go.
#include "disk/disk_watch.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "disk/config/disk_text.h"
#include "disk/disk_mount.h"
#include "disk/disk_mount_internal.h"
#include "disk/disk_print.h"
#include "platform/vx_dirwatch.h"
#include "platform/vx_thread.h"

DiskWatchHold disk_watch_hold;

namespace {

constexpr int STOP_TRIES = 20;
constexpr int STOP_WAIT_MS = 100;

struct FolderWatch {
    VxThread thread;
    VxDirWatch *watch;
    char path[DISK_PATH_BYTES];  // the folder's path when the watch started
    dev_t dev;                   // the directory watched
    ino_t ino;
    std::atomic<int> stop;
    std::atomic<int> done;
    // Set once the watcher runs (its watch in place), cleared once it has
    // ended; also read by disk_folder_watches_wake from other threads.
    std::atomic<int> used;
};

FolderWatch g_slots[DISK_WATCH_SLOTS];

bool clip_name(const char *name)
{
    const size_t n = strlen(name);
    return n > 6 && strcasecmp(name + n - 6, ".lirvo") == 0;
}

// The name space never shows hidden entries (names starting with '.') or
// names that are not UTF-8, so changes below them do not matter.
bool shown(const char *rel)
{
    for (const char *c = rel; *c; c++)
        if (*c == '.' && (c == rel || c[-1] == '/'))
            return false;
    static thread_local char16_t scratch[DISK_PATH_BYTES];
    return disk_u16_from_utf8(scratch, DISK_PATH_BYTES, rel, strlen(rel)) >= 0;
}

bool same_identity(const ClipIdentity &a, const ClipIdentity &b)
{
    return a.size == b.size && a.mtime == b.mtime;
}

// Each registered clip under the folder is compared with its file again:
// after lost changes nothing else tells what happened to it.
void rescan(FolderWatch *w)
{
    MountGlobals &m = disk_mount_globals();
    DiskState &st = disk_state();
    const size_t n = strlen(w->path);
    ClipRecord **found = nullptr;
    int count = 0;
    {
        std::shared_lock<std::shared_mutex> lk(st.lock);
        for (ClipRecord *r = m.registry; r; r = r->next)
            count++;
        found = (ClipRecord **)malloc(sizeof(ClipRecord *) * (size_t)(count ? count : 1));
        count = 0;
        // Each is held for this pass: a drop meanwhile would free it.
        for (ClipRecord *r = m.registry; found && r; r = r->next)
            if (!strncmp(r->path, w->path, n) && r->path[n] == '/') {
                clip_record_hold(r);
                found[count++] = r;
            }
    }
    if (!found)
        return;  // out of memory: the listings still show what is there
    char disk_path[DISK_PATH_BYTES];
    for (int i = 0; i < count; i++) {
        ClipRecord *r = found[i];
        ClipIdentity id;
        const int readable = clip_identity_of(r->path, &id);
        int was_ready = 0;
        {
            std::unique_lock<std::shared_mutex> lk(st.lock);
            // A record dropped meanwhile is marked gone.
            const bool keep = r->gone || (readable == 0 && (r->state == CLIP_WAITING || r->state == CLIP_QUEUED ||
                                                            same_identity(id, r->identity)));
            if (!keep) {
                memcpy(disk_path, r->disk_path, sizeof disk_path);
                char path[DISK_PATH_BYTES];
                memcpy(path, r->path, sizeof path);
                was_ready = clip_registry_drop(r);
                if (readable == 0)
                    clip_registry_find(path);
            }
            clip_record_release_locked(r);
        }
        if (was_ready)
            disk_notify(disk_path);
    }
    free(found);
    {
        std::shared_lock<std::shared_mutex> lk(st.lock);
        disk_path_of(w->path, disk_path, sizeof disk_path);
    }
    disk_notify(disk_path);
    disk_print(stderr, "[dngdisk] folder %s: changes were lost, looked again\n", w->path);
}

void on_change(void *user, const VxDirWatchEvent *e)
{
    FolderWatch *w = (FolderWatch *)user;
    if (e->action == VX_DIRWATCH_OVERFLOW) {
        rescan(w);
        return;
    }
    if (e->action == VX_DIRWATCH_LIMIT) {
        disk_print(stderr,
                   "[dngdisk] folder %s: the system's limit of watched directories is reached: changes below %s/%s are "
                   "seen only when listed\n",
                   w->path, w->path, e->name);
        return;
    }
    if (!shown(e->name))
        return;
    char full[DISK_PATH_BYTES];
    const int len = vx_snprintf_c(full, sizeof full, "%s/%s", w->path, e->name);
    if (len < 0 || len >= (int)sizeof full)
        return;
    const bool away = e->action == VX_DIRWATCH_REMOVED || e->action == VX_DIRWATCH_RENAMED_OLD;
    const bool came = e->action == VX_DIRWATCH_ADDED || e->action == VX_DIRWATCH_RENAMED_NEW;
    DiskState &st = disk_state();
    char disk_path[DISK_PATH_BYTES] = "";
    if (e->is_dir || !clip_name(e->name)) {
        if (away) {
            std::unique_lock<std::shared_mutex> lk(st.lock);
            disk_drop_clips_under(full);
            disk_path_of(full, disk_path, sizeof disk_path);
        } else if (came && e->is_dir) {
            std::shared_lock<std::shared_mutex> lk(st.lock);
            disk_path_of(full, disk_path, sizeof disk_path);
        }
        disk_notify(disk_path);
        return;
    }
    ClipIdentity id;
    const int readable = away ? -1 : clip_identity_of(full, &id);
    int was_ready = 0;
    {
        std::unique_lock<std::shared_mutex> lk(st.lock);
        ClipRecord *r = clip_registry_lookup(full);
        if (!r) {
            // Allocation failures leave it to the next listing.
            if (!away)
                clip_registry_find(full);
            return;
        }
        if (!away && (r->state == CLIP_WAITING || r->state == CLIP_QUEUED ||
                      (readable == 0 && same_identity(id, r->identity))))
            return;
        memcpy(disk_path, r->disk_path, sizeof disk_path);
        was_ready = clip_registry_drop(r);
        if (!away)
            clip_registry_find(full);
    }
    if (was_ready)
        disk_notify(disk_path);
}

// Waits while the hold is set; 1 when it was.
bool held(FolderWatch *w)
{
    DiskWatchHold &h = disk_watch_hold;
    std::unique_lock<std::mutex> lk(h.mu);
    if (!h.on)
        return false;
    h.held++;
    h.cv.notify_all();
    while (h.on && !w->stop.load() && !disk_mount_globals().stop.load())
        h.cv.wait(lk);
    h.held--;
    return true;
}

void *watch_main(void *arg)
{
    FolderWatch *w = (FolderWatch *)arg;
    MountGlobals &m = disk_mount_globals();
    while (!w->stop.load() && !m.stop.load()) {
        if (vx_dirwatch_wait(w->watch, on_change, w) < 0)
            break;
        if (held(w))
            vx_dirwatch_lose_changes(w->watch);
    }
    w->done.store(1);
    return nullptr;
}

}  // namespace

int disk_drop_clips_under(const char *path)
{
    MountGlobals &m = disk_mount_globals();
    const size_t n = strlen(path);
    int ready = 0;
    for (ClipRecord *r = m.registry, *next; r; r = next) {
        next = r->next;
        if (!strncmp(r->path, path, n) && (r->path[n] == 0 || r->path[n] == '/'))
            ready |= clip_registry_drop(r);
    }
    return ready;
}

void disk_folder_watch_start(int i, const char *path)
{
    if (i < 0 || i >= DISK_WATCH_SLOTS)
        return;
    disk_folder_watch_stop(i);
    FolderWatch *w = &g_slots[i];
    char err[128] = "the path is too long";
    struct stat st;
    if (stat(path, &st) == 0) {
        w->dev = st.st_dev;
        w->ino = st.st_ino;
    }
    if (vx_snprintf_c(w->path, sizeof w->path, "%s", path) >= (int)sizeof w->path ||
        !(w->watch = vx_dirwatch_open(path, err, sizeof err))) {
        disk_print(stderr, "[dngdisk] folder %s: not watched (%s)\n", path, err);
        return;
    }
    w->stop.store(0);
    w->done.store(0);
    if (vx_thread_start(&w->thread, 0, watch_main, w) != 0) {
        vx_dirwatch_close(w->watch);
        w->watch = nullptr;
        disk_print(stderr, "[dngdisk] folder %s: not watched (no thread)\n", path);
        return;
    }
    w->used = 1;
}

void disk_folder_watch_stop(int i)
{
    if (i < 0 || i >= DISK_WATCH_SLOTS || !g_slots[i].used)
        return;
    FolderWatch *w = &g_slots[i];
    w->stop.store(1);
    {
        std::lock_guard<std::mutex> lk(disk_watch_hold.mu);
        disk_watch_hold.cv.notify_all();
    }
    // The wake ends a waiting read at once; a change being handled may take
    // the global lock first.
    for (int k = 0; k < STOP_TRIES * 10 && !w->done.load(); k++) {
        if (k % 10 == 0)
            vx_dirwatch_wake(w->watch);
        usleep(STOP_WAIT_MS * 100);
    }
    vx_thread_join(&w->thread);
    vx_dirwatch_close(w->watch);
    w->watch = nullptr;
    w->used = 0;
    memset(&w->thread, 0, sizeof w->thread);
}

int disk_folder_watch_replaced(int i)
{
    if (i < 0 || i >= DISK_WATCH_SLOTS || !g_slots[i].used)
        return 0;
    const FolderWatch *w = &g_slots[i];
    struct stat st;
    if (stat(w->path, &st) != 0 || !S_ISDIR(st.st_mode))
        return 0;
    return w->done.load() || st.st_dev != w->dev || st.st_ino != w->ino;
}

void disk_folder_watches_stop_all()
{
    for (int i = 0; i < DISK_WATCH_SLOTS; i++)
        disk_folder_watch_stop(i);
}

int disk_folder_watches_wake()
{
    int active = 0;
    for (FolderWatch &w : g_slots)
        if (w.used && !w.done.load()) {
            active++;
            vx_dirwatch_wake(w.watch);
        }
    return active;
}
