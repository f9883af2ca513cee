// Tree change notification on inotify: a table of watch descriptors and the
// directories they watch (relative paths, kept sorted by descriptor), kept
// right as directories come, go and are renamed.
#include "platform/vx_dirwatch.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdint.h>

namespace {

constexpr int READ_BYTES = 64 * 1024;  // one read of queued events
constexpr int PATH_BYTES = 4096;
constexpr unsigned WATCH_MASK = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE |
                                IN_ATTRIB | IN_DELETE_SELF | IN_ONLYDIR | IN_DONT_FOLLOW | IN_EXCL_UNLINK;

struct Watch {
    int wd;
    char *rel;  // "" for the root
};

void set_err(char *err, int errlen, const char *text)
{
    if (err && errlen > 0)
        snprintf(err, (size_t)errlen, "%s", text);
}

}  // namespace

struct VxDirWatch {
    int fd;       // inotify
    int wake_fd;  // eventfd
    char root[PATH_BYTES];
    Watch *watches;  // sorted by wd (the kernel hands out rising numbers)
    int n_watches, cap_watches;
    int root_wd;
    int limit_told;
    int lost;  // changes were lost: report an overflow at the next wait
    alignas(8) char buf[READ_BYTES];
};

namespace {

int find(const VxDirWatch *w, int wd)
{
    int lo = 0, hi = w->n_watches - 1;
    while (lo <= hi) {
        const int mid = (lo + hi) / 2;
        if (w->watches[mid].wd == wd)
            return mid;
        if (w->watches[mid].wd < wd)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

void forget_at(VxDirWatch *w, int i)
{
    free(w->watches[i].rel);
    memmove(&w->watches[i], &w->watches[i + 1], sizeof(Watch) * (size_t)(w->n_watches - i - 1));
    w->n_watches--;
}

// Records a descriptor for a relative path (replacing the path of a
// descriptor already known: the kernel gives an inode the same descriptor
// again). 0 / -1 out of memory.
int remember(VxDirWatch *w, int wd, const char *rel)
{
    char *copy = strdup(rel);
    if (!copy)
        return -1;
    const int at = find(w, wd);
    if (at >= 0) {
        free(w->watches[at].rel);
        w->watches[at].rel = copy;
        return 0;
    }
    if (w->n_watches == w->cap_watches) {
        const int cap = w->cap_watches ? w->cap_watches * 2 : 64;
        Watch *grown = (Watch *)realloc(w->watches, sizeof(Watch) * (size_t)cap);
        if (!grown) {
            free(copy);
            return -1;
        }
        w->watches = grown;
        w->cap_watches = cap;
    }
    int i = w->n_watches;
    while (i > 0 && w->watches[i - 1].wd > wd) {
        w->watches[i] = w->watches[i - 1];
        i--;
    }
    w->watches[i] = {wd, copy};
    w->n_watches++;
    return 0;
}

int full_path(const VxDirWatch *w, const char *rel, char *out)
{
    const int n = rel[0] ? snprintf(out, PATH_BYTES, "%s/%s", w->root, rel) : snprintf(out, PATH_BYTES, "%s", w->root);
    return n < 0 || n >= PATH_BYTES ? -1 : 0;
}

int join_rel(const char *dir, const char *name, char *out)
{
    const int n = dir[0] ? snprintf(out, PATH_BYTES, "%s/%s", dir, name) : snprintf(out, PATH_BYTES, "%s", name);
    return n < 0 || n >= PATH_BYTES ? -1 : 0;
}

void report(VxDirWatchFn fn, void *user, int action, int is_dir, const char *name)
{
    if (!fn)
        return;
    const VxDirWatchEvent e = {action, is_dir, name};
    fn(user, &e);
}

// Watches one directory. 0, 1 when the directory is gone, -1 no watch
// (the limit reached, reported once, or out of memory).
int watch_one(VxDirWatch *w, const char *rel, VxDirWatchFn fn, void *user)
{
    char full[PATH_BYTES];
    if (full_path(w, rel, full) != 0)
        return -1;
    const int wd = inotify_add_watch(w->fd, full, WATCH_MASK);
    if (wd < 0) {
        if (errno == ENOSPC && !w->limit_told) {
            w->limit_told = 1;
            report(fn, user, VX_DIRWATCH_LIMIT, 1, rel);
        }
        return errno == ENOENT || errno == ENOTDIR ? 1 : -1;
    }
    if (remember(w, wd, rel) != 0) {
        inotify_rm_watch(w->fd, wd);
        return -1;
    }
    return 0;
}

// Watches a directory and every directory below it, reporting their entries
// as added when fn is given. The tree is walked breadth first through a list
// of relative paths (no recursion: trees may be deep).
void watch_tree(VxDirWatch *w, const char *top, VxDirWatchFn fn, void *user)
{
    char **todo = nullptr;
    size_t n_todo = 0, cap_todo = 0, next = 0;
    char *first = strdup(top);
    if (!first)
        return;
    todo = (char **)malloc(sizeof(char *) * 16);
    if (!todo) {
        free(first);
        return;
    }
    cap_todo = 16;
    todo[n_todo++] = first;
    while (next < n_todo) {
        char *rel = todo[next++];
        char full[PATH_BYTES];
        DIR *d = nullptr;
        if (watch_one(w, rel, fn, user) == 0 && full_path(w, rel, full) == 0)
            d = opendir(full);
        while (d) {
            struct dirent *e = readdir(d);
            if (!e)
                break;
            if (!strcmp(e->d_name, ".") || !strcmp(e->d_name, ".."))
                continue;
            char child[PATH_BYTES];
            if (join_rel(rel, e->d_name, child) != 0)
                continue;
            int is_dir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                is_dir = fstatat(dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            report(fn, user, VX_DIRWATCH_ADDED, is_dir, child);
            if (!is_dir)
                continue;
            if (n_todo == cap_todo) {
                char **grown = (char **)realloc(todo, sizeof(char *) * cap_todo * 2);
                if (!grown)
                    continue;  // this branch is seen through listings only
                todo = grown;
                cap_todo *= 2;
            }
            char *copy = strdup(child);
            if (copy)
                todo[n_todo++] = copy;
        }
        if (d)
            closedir(d);
    }
    for (size_t i = 0; i < n_todo; i++)
        free(todo[i]);
    free(todo);
}

// Stops watching a directory and everything below it (renamed away: its
// descriptors would name the old path).
void unwatch_tree(VxDirWatch *w, const char *rel)
{
    const size_t n = strlen(rel);
    for (int i = w->n_watches - 1; i >= 0; i--) {
        const char *r = w->watches[i].rel;
        if (w->watches[i].wd == w->root_wd)
            continue;
        if (!strcmp(r, rel) || (!strncmp(r, rel, n) && r[n] == '/')) {
            inotify_rm_watch(w->fd, w->watches[i].wd);
            forget_at(w, i);
        }
    }
}

// Starts again from the tree as it is now.
void rewatch_all(VxDirWatch *w)
{
    for (int i = w->n_watches - 1; i >= 0; i--) {
        if (w->watches[i].wd != w->root_wd)
            inotify_rm_watch(w->fd, w->watches[i].wd);
        forget_at(w, i);
    }
    // The root keeps its descriptor: the kernel hands the same one back.
    watch_tree(w, "", nullptr, nullptr);
    const int at = find(w, w->root_wd);
    if (at < 0)
        w->root_wd = w->n_watches ? w->watches[0].wd : -1;
}

// Throws away every queued event.
void drain(VxDirWatch *w)
{
    for (;;) {
        const ssize_t got = read(w->fd, w->buf, sizeof w->buf);
        if (got <= 0)
            return;
    }
}

}  // namespace

VxDirWatch *vx_dirwatch_open(const char *root, char *err, int errlen)
{
    struct stat st;
    if (!root || stat(root, &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_err(err, errlen, "not a folder");
        return nullptr;
    }
    VxDirWatch *w = (VxDirWatch *)calloc(1, sizeof(VxDirWatch));
    if (!w) {
        set_err(err, errlen, "out of memory");
        return nullptr;
    }
    w->fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    w->wake_fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    w->root_wd = -1;
    const int n = snprintf(w->root, sizeof w->root, "%s", root);
    if (w->fd < 0 || w->wake_fd < 0 || n <= 0 || n >= (int)sizeof w->root) {
        set_err(err, errlen, w->fd < 0 ? "no change notification" : "out of memory");
        vx_dirwatch_close(w);
        return nullptr;
    }
    while (n > 1 && w->root[strlen(w->root) - 1] == '/')
        w->root[strlen(w->root) - 1] = 0;
    if (watch_one(w, "", nullptr, nullptr) != 0) {
        set_err(err, errlen, "the folder cannot be watched");
        vx_dirwatch_close(w);
        return nullptr;
    }
    w->root_wd = w->watches[0].wd;
    watch_tree(w, "", nullptr, nullptr);
    return w;
}

int vx_dirwatch_wait(VxDirWatch *w, VxDirWatchFn fn, void *user)
{
    if (w->lost) {
        w->lost = 0;
        rewatch_all(w);
        report(fn, user, VX_DIRWATCH_OVERFLOW, 1, "");
        return w->root_wd < 0 ? -1 : 0;
    }
    struct pollfd p[2] = {{w->fd, POLLIN, 0}, {w->wake_fd, POLLIN, 0}};
    for (;;) {
        const int rc = poll(p, 2, -1);
        if (rc > 0)
            break;
        if (rc < 0 && errno != EINTR)
            return -1;
    }
    if (p[1].revents) {
        uint64_t count;
        if (read(w->wake_fd, &count, sizeof count) < 0) {
            // Nothing to drain: another wait took it.
        }
        return 1;
    }
    const ssize_t got = read(w->fd, w->buf, sizeof w->buf);
    if (got < 0)
        return errno == EAGAIN || errno == EINTR ? 0 : -1;
    int last_wd = -1;
    char last_name[NAME_MAX + 1] = "";
    int root_gone = 0;
    for (ssize_t at = 0; at + (ssize_t)sizeof(struct inotify_event) <= got;) {
        const struct inotify_event *e = (const struct inotify_event *)(w->buf + at);
        at += (ssize_t)sizeof *e + e->len;
        if (at > got)
            break;
        if (e->mask & IN_Q_OVERFLOW) {
            rewatch_all(w);
            report(fn, user, VX_DIRWATCH_OVERFLOW, 1, "");
            last_wd = -1;
            continue;
        }
        const int i = find(w, e->wd);
        if (e->mask & IN_IGNORED) {
            if (e->wd == w->root_wd)
                root_gone = 1;
            if (i >= 0)
                forget_at(w, i);
            continue;
        }
        if (i < 0 || (e->mask & IN_DELETE_SELF) || e->len == 0 || !e->name[0])
            continue;
        char rel[PATH_BYTES];
        if (join_rel(w->watches[i].rel, e->name, rel) != 0)
            continue;
        const int is_dir = (e->mask & IN_ISDIR) != 0;
        int action = 0;
        if (e->mask & IN_CREATE)
            action = VX_DIRWATCH_ADDED;
        else if (e->mask & IN_MOVED_TO)
            action = VX_DIRWATCH_RENAMED_NEW;
        else if (e->mask & IN_DELETE)
            action = VX_DIRWATCH_REMOVED;
        else if (e->mask & IN_MOVED_FROM)
            action = VX_DIRWATCH_RENAMED_OLD;
        else if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB))
            action = VX_DIRWATCH_MODIFIED;
        if (!action)
            continue;
        // A burst of writes to one file is one change.
        if (action == VX_DIRWATCH_MODIFIED && e->wd == last_wd && !strcmp(last_name, e->name))
            continue;
        last_wd = action == VX_DIRWATCH_MODIFIED ? e->wd : -1;
        snprintf(last_name, sizeof last_name, "%s", e->name);
        if (is_dir && action == VX_DIRWATCH_RENAMED_OLD)
            unwatch_tree(w, rel);
        report(fn, user, action, is_dir, rel);
        if (is_dir && (action == VX_DIRWATCH_ADDED || action == VX_DIRWATCH_RENAMED_NEW))
            watch_tree(w, rel, fn, user);
    }
    return root_gone ? -1 : 0;
}

void vx_dirwatch_wake(VxDirWatch *w)
{
    if (!w)
        return;
    const uint64_t one = 1;
    if (write(w->wake_fd, &one, sizeof one) < 0) {
        // The counter is full: a wake is pending anyway.
    }
}

void vx_dirwatch_close(VxDirWatch *w)
{
    if (!w)
        return;
    if (w->fd >= 0)
        close(w->fd);
    if (w->wake_fd >= 0)
        close(w->wake_fd);
    for (int i = 0; i < w->n_watches; i++)
        free(w->watches[i].rel);
    free(w->watches);
    free(w);
}

void vx_dirwatch_lose_changes(VxDirWatch *w)
{
    drain(w);
    w->lost = 1;
}
