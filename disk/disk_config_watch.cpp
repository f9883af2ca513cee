// The configuration watcher: one thread that polls every 500 ms. In run
// mode it follows folders.txt (folders removed, renamed, added) and
// disk.ini (a new drive-letter setting ends the mount for a remount); in
// every mode it closes idle decoder instances, queues clips that stayed
// unchanged for four polls, watches folders whose directory was made anew,
// and every sixth poll looks for folders whose volume moved.
#include "disk/disk_watch.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "disk/config/disk_config.h"
#include "disk/config/disk_exit.h"
#include "disk/config/disk_text.h"
#include "disk/disk_mount.h"
#include "disk/disk_mount_internal.h"
#include "disk/disk_print.h"
#include "disk/slot_build.h"
#include "platform/vx_thread.h"

namespace {

constexpr int FOLDERS_GROW = 8;

// A configuration file as last read, and a change seen once: a file is
// read when its new identity held for one poll (an editor writing it in
// place is not caught half-way).
struct FileSeen {
    char path[DISK_PATH_BYTES];
    ClipIdentity seen;
    ClipIdentity pending;
    int has_pending;
};

struct Watcher {
    VxThread thread;
    std::mutex mu;
    std::condition_variable cv;
    bool quit;
    const DiskRunConfig *run;
    FileSeen folders, settings;
};

Watcher g_watch;

bool same_identity(const ClipIdentity &a, const ClipIdentity &b)
{
    return a.size == b.size && a.mtime == b.mtime;
}

bool same_text(const char16_t *a, const char16_t *b)
{
    const size_t n = disk_u16_len(a);
    return n == disk_u16_len(b) && memcmp(a, b, n * sizeof(char16_t)) == 0;
}

int can_open(const char *path)
{
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    close(fd);
    return 1;
}

void file_seen_init(FileSeen *f, const char16_t *path)
{
    memset(f, 0, sizeof *f);
    disk_u16_to_utf8(f->path, sizeof f->path, path);
    // A file that is there but could not be read at start was not taken
    // in: it is read as soon as it can be, as a change.
    if (clip_identity_of(f->path, &f->seen) == 0 && !can_open(f->path))
        memset(&f->seen, 0, sizeof f->seen);
}

// 1 when the file changed, settled and can be read now; file_seen_take
// once it was read.
int file_changed(FileSeen *f)
{
    ClipIdentity now;
    if (!f->path[0] || clip_identity_of(f->path, &now) != 0)
        return 0;  // missing: the last contents stay in force
    if (same_identity(now, f->seen)) {
        f->has_pending = 0;
        return 0;
    }
    if (!f->has_pending || !same_identity(now, f->pending)) {
        f->pending = now;
        f->has_pending = 1;
        return 0;
    }
    // Unreadable: tried again at the next poll.
    return can_open(f->path);
}

void file_seen_take(FileSeen *f)
{
    f->seen = f->pending;
    f->has_pending = 0;
}

// "/<name>": a folder's directory on the drive.
void folder_dir(const DiskFolder &f, char *out, int size)
{
    vx_snprintf_c(out, (size_t)size, "/%s", DiskU8(f.name).c_str());
}

void remove_folder(int i)
{
    MountGlobals &m = disk_mount_globals();
    char dir[DISK_PATH_BYTES];
    bool online;
    {
        std::unique_lock<std::shared_mutex> lk(disk_state().lock);
        DiskFolder &f = m.folders->items[i];
        online = f.current_path[0] != 0;
        if (online)
            disk_drop_clips_under(DiskU8(f.current_path).c_str());
        folder_dir(f, dir, sizeof dir);
        f.removed = 1;
        f.current_path[0] = 0;
    }
    disk_folder_watch_stop(i);
    if (online)
        disk_notify(dir);
    disk_print(stderr, "[dngdisk] folder %s: removed\n", dir + 1);
}

void rename_folder(int i, const char16_t *name)
{
    MountGlobals &m = disk_mount_globals();
    char old_dir[DISK_PATH_BYTES], new_dir[DISK_PATH_BYTES];
    bool online;
    {
        std::unique_lock<std::shared_mutex> lk(disk_state().lock);
        DiskFolder &f = m.folders->items[i];
        folder_dir(f, old_dir, sizeof old_dir);
        disk_u16_copy(f.name, DISK_NAME_UNITS, name);
        folder_dir(f, new_dir, sizeof new_dir);
        online = f.current_path[0] != 0;
        const DiskU8 base(f.current_path);
        const size_t n = strlen(base.c_str());
        for (ClipRecord *r = m.registry; online && r; r = r->next)
            if (!strncmp(r->path, base.c_str(), n) && r->path[n] == '/')
                disk_path_of(r->path, r->disk_path, sizeof r->disk_path);
    }
    if (online) {
        disk_notify(old_dir);
        disk_notify(new_dir);
    }
    disk_print(stderr, "[dngdisk] folder %s: renamed to %s\n", old_dir + 1, new_dir + 1);
}

void add_folder(const DiskFolder &entry)
{
    MountGlobals &m = disk_mount_globals();
    DiskFolders *list = m.folders;
    char dir[DISK_PATH_BYTES];
    folder_dir(entry, dir, sizeof dir);
    int at = -1;
    {
        std::unique_lock<std::shared_mutex> lk(disk_state().lock);
        // A removed folder's place is taken again: the list never grows
        // past the watcher slots, however often folders come and go.
        for (int i = 0; i < list->count && at < 0; i++)
            if (list->items[i].removed)
                at = i;
        if (at < 0 && list->count < DISK_WATCH_SLOTS) {
            if (list->count == list->cap) {
                DiskFolder *grown =
                    (DiskFolder *)realloc(list->items, sizeof(DiskFolder) * (size_t)(list->cap + FOLDERS_GROW));
                if (grown) {
                    list->items = grown;
                    list->cap += FOLDERS_GROW;
                }
            }
            if (list->count < list->cap)
                at = list->count++;
        }
        if (at >= 0) {
            list->items[at] = entry;
            list->items[at].removed = 0;
        }
    }
    if (at < 0) {
        disk_print(stderr, "[dngdisk] folder %s: not added (%d folders at most)\n", dir + 1, DISK_WATCH_SLOTS);
        return;
    }
    const DiskU8 path(entry.current_path);
    if (entry.current_path[0]) {
        disk_folder_watch_start(at, path.c_str());
        disk_notify(dir);
    }
    disk_print(stderr, "[dngdisk] folder %s: added (%s)\n", dir + 1, entry.current_path[0] ? path.c_str() : "offline");
}

// folders.txt changed: its folders against the list in force. 0, or -1
// when the file could not be read (the list in force stays).
int apply_folders(const DiskRunConfig *run)
{
    MountGlobals &m = disk_mount_globals();
    DiskFolders fresh;
    memset(&fresh, 0, sizeof fresh);
    if (disk_folders_load(&fresh, run->folders_path) != 0) {
        disk_folders_free(&fresh);
        return -1;
    }
    disk_folders_resolve(&fresh);
    char *matched = (char *)calloc((size_t)(fresh.count > 0 ? fresh.count : 1), 1);
    if (!matched) {
        disk_folders_free(&fresh);
        return 0;  // out of memory: the change is skipped
    }
    // Only this thread changes the list, so reading it here needs no lock.
    const int count = m.folders->count;
    for (int i = 0; i < count; i++) {
        const DiskFolder &f = m.folders->items[i];
        if (f.removed)
            continue;
        int j = 0;
        while (j < fresh.count && (matched[j] || !disk_folder_same(&f, &fresh.items[j])))
            j++;
        if (j == fresh.count) {
            remove_folder(i);
            continue;
        }
        matched[j] = 1;
        if (!same_text(f.name, fresh.items[j].name))
            rename_folder(i, fresh.items[j].name);
    }
    for (int j = 0; j < fresh.count; j++)
        if (!matched[j])
            add_folder(fresh.items[j]);
    free(matched);
    disk_folders_free(&fresh);
    return 0;
}

// disk.ini changed. 0, or -1 when it could not be read (the letter in
// force stays).
int apply_settings(const DiskRunConfig *run)
{
    DiskSettings s;
    if (disk_settings_load(&s, run->settings_path) != 0)
        return -1;
    if (s.letter == run->letter)
        return 0;
    disk_print(stderr, "[dngdisk] drive letter setting changed: remount\n");
    disk_request_exit(DNGDISK_EXIT_REMOUNT);
    return 0;
}

// Idle decoder instances are closed; waiting clips that stayed unchanged
// for four polls are queued for planning. Files are read outside the lock.
void settle_clips()
{
    MountGlobals &m = disk_mount_globals();
    DiskState &st = disk_state();
    ClipRecord **waiting = nullptr;
    int count = 0;
    {
        std::shared_lock<std::shared_mutex> lk(st.lock);
        int n = 0;
        for (ClipRecord *r = m.registry; r; r = r->next) {
            if (r->state == CLIP_READY && r->pool)
                slot_pool_close_idle(r->pool, DISK_IDLE_CLOSE_MS);
            n += r->state == CLIP_WAITING;
        }
        if (n == 0)
            return;
        waiting = (ClipRecord **)malloc(sizeof(ClipRecord *) * (size_t)n);
        // Each is held while its file is looked at: a drop meanwhile would
        // free it.
        for (ClipRecord *r = m.registry; waiting && r; r = r->next)
            if (r->state == CLIP_WAITING) {
                clip_record_hold(r);
                waiting[count++] = r;
            }
    }
    if (!waiting)
        return;  // out of memory: tried again at the next poll
    ClipIdentity *ids = (ClipIdentity *)malloc(sizeof(ClipIdentity) * (size_t)count);
    int *readable = (int *)malloc(sizeof(int) * (size_t)count);
    for (int i = 0; ids && readable && i < count; i++)
        readable[i] = clip_identity_of(waiting[i]->path, &ids[i]) == 0;
    {
        std::unique_lock<std::shared_mutex> lk(st.lock);
        for (int i = 0; i < count; i++) {
            ClipRecord *r = waiting[i];
            // A dropped one is gone. Out of memory: tried again at the next poll.
            if (ids && readable && !r->gone && r->state == CLIP_WAITING && readable[i]) {
                if (!same_identity(ids[i], r->identity)) {
                    r->identity = ids[i];
                    r->settle = 0;
                } else if (++r->settle >= DISK_SETTLED_POLLS) {
                    clip_queue_plan(r);
                }
            }
            clip_record_release_locked(r);
        }
    }
    free(readable);
    free(ids);
    free(waiting);
}

// Folders whose volume moved, came or went since the last look.
void resolve_folders()
{
    MountGlobals &m = disk_mount_globals();
    DiskFolders copy;
    memset(&copy, 0, sizeof copy);
    {
        std::shared_lock<std::shared_mutex> lk(disk_state().lock);
        const int n = m.folders->count;
        copy.items = (DiskFolder *)malloc(sizeof(DiskFolder) * (size_t)(n > 0 ? n : 1));
        if (!copy.items)
            return;
        memcpy(copy.items, m.folders->items, sizeof(DiskFolder) * (size_t)n);
        copy.count = copy.cap = n;
    }
    if (disk_folders_resolve(&copy) == 0) {
        disk_folders_free(&copy);
        return;
    }
    for (int i = 0; i < copy.count; i++) {
        const DiskFolder &now = copy.items[i];
        DiskFolder &f = m.folders->items[i];
        if (f.removed || same_text(now.current_path, f.current_path))
            continue;
        char dir[DISK_PATH_BYTES];
        bool was_online;
        {
            std::unique_lock<std::shared_mutex> lk(disk_state().lock);
            was_online = f.current_path[0] != 0;
            if (was_online)
                disk_drop_clips_under(DiskU8(f.current_path).c_str());
            disk_u16_copy(f.current_path, DISK_CURRENT_PATH_UNITS, now.current_path);
            disk_u16_copy(f.last_path, DISK_LAST_PATH_UNITS, now.last_path);
            disk_u16_copy(f.volume_id, DISK_VOLUME_ID_UNITS, now.volume_id);
            folder_dir(f, dir, sizeof dir);
        }
        const DiskU8 path(now.current_path);
        disk_print(stderr, "[dngdisk] folder %s: %s\n", dir + 1, now.current_path[0] ? path.c_str() : "offline");
        disk_folder_watch_stop(i);
        if (was_online || now.current_path[0])
            disk_notify(dir);
        if (now.current_path[0])
            disk_folder_watch_start(i, path.c_str());
    }
    disk_folders_free(&copy);
}

// Folders whose directory was replaced under their watcher (deleted or
// moved away, and made again under the same path): what the watcher saw
// was the old directory's, so the clips met under the path are dropped and
// the new directory is watched.
void rewatch_folders()
{
    MountGlobals &m = disk_mount_globals();
    int count;
    {
        std::shared_lock<std::shared_mutex> lk(disk_state().lock);
        count = m.folders->count < DISK_WATCH_SLOTS ? m.folders->count : DISK_WATCH_SLOTS;
    }
    for (int i = 0; i < count; i++) {
        if (!disk_folder_watch_replaced(i))
            continue;
        char dir[DISK_PATH_BYTES], path[DISK_PATH_BYTES];
        {
            std::unique_lock<std::shared_mutex> lk(disk_state().lock);
            const DiskFolder &f = m.folders->items[i];
            if (f.removed || !f.current_path[0])
                continue;
            vx_snprintf_c(path, sizeof path, "%s", DiskU8(f.current_path).c_str());
            disk_drop_clips_under(path);
            folder_dir(f, dir, sizeof dir);
        }
        disk_folder_watch_stop(i);
        disk_folder_watch_start(i, path);
        disk_notify(dir);
        disk_print(stderr, "[dngdisk] folder %s: made anew, watched again\n", dir + 1);
    }
}

void *watcher_main(void *)
{
    Watcher &w = g_watch;
    MountGlobals &m = disk_mount_globals();
    for (int poll = 1;; poll++) {
        {
            std::unique_lock<std::mutex> lk(w.mu);
            w.cv.wait_for(lk, std::chrono::milliseconds(DISK_POLL_MS), [&] { return w.quit; });
            if (w.quit)
                break;
        }
        if (m.stop.load())
            break;
        if (w.run) {
            // A change whose file cannot be read is tried again at the
            // next poll.
            if (file_changed(&w.folders) && apply_folders(w.run) == 0)
                file_seen_take(&w.folders);
            if (file_changed(&w.settings) && apply_settings(w.run) == 0)
                file_seen_take(&w.settings);
        }
        settle_clips();
        if (poll % DISK_RESOLVE_EVERY == 0)
            resolve_folders();
        rewatch_folders();
    }
    return nullptr;
}

}  // namespace

void disk_watchers_start(const DiskRunConfig *run)
{
    MountGlobals &m = disk_mount_globals();
    Watcher &w = g_watch;
    w.run = run;
    w.quit = false;
    if (run) {
        file_seen_init(&w.folders, run->folders_path);
        file_seen_init(&w.settings, run->settings_path);
    }
    int count;
    {
        std::shared_lock<std::shared_mutex> lk(disk_state().lock);
        count = m.folders->count < DISK_WATCH_SLOTS ? m.folders->count : DISK_WATCH_SLOTS;
    }
    // Only this thread and the configuration watcher (not started yet)
    // change the list.
    for (int i = 0; i < count; i++) {
        const DiskFolder &f = m.folders->items[i];
        if (f.current_path[0] && !f.removed)
            disk_folder_watch_start(i, DiskU8(f.current_path).c_str());
    }
    if (vx_thread_start(&w.thread, 0, watcher_main, nullptr) != 0)
        disk_print(stderr, "[dngdisk] the configuration watcher could not start\n");
}

void disk_watchers_stop()
{
    Watcher &w = g_watch;
    {
        std::lock_guard<std::mutex> lk(w.mu);
        w.quit = true;
    }
    w.cv.notify_all();
    vx_thread_join(&w.thread);
    memset(&w.thread, 0, sizeof w.thread);
    disk_folder_watches_stop_all();
}
