// Named objects of one user: the lock is an flock on a file, the event a
// FIFO that its owner keeps open for reading and writing: set = one byte
// written, seen as readable; the byte is never read, so the event stays set
// (manual reset) until the FIFO is made anew.
#include "platform/vx_named.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

struct VxNamedLock {
    int fd;
};

struct VxNamedEvent {
    int fd;
    dev_t dev;
    ino_t ino;
    char path[PATH_MAX];
};

namespace {

void set_err(char *err, int errlen, const char *fmt, const char *a = "")
{
    if (err && errlen > 0)
        snprintf(err, (size_t)errlen, fmt, a);
}

bool plain_name(const char *name)
{
    return name && name[0] && name[0] != '.' && !strchr(name, '/') && strlen(name) < NAME_MAX - 8;
}

// "<dir>/<name><suffix>". 0 / -1.
int object_path(const char *name, const char *suffix, char *out, size_t n, char *err, int errlen)
{
    if (!plain_name(name)) {
        set_err(err, errlen, "not a plain name");
        return -1;
    }
    char dir[PATH_MAX];
    if (vx_named_dir(dir, sizeof dir, err, errlen) != 0)
        return -1;
    const int k = snprintf(out, n, "%s/%s%s", dir, name, suffix);
    if (k < 0 || (size_t)k >= n) {
        set_err(err, errlen, "the path is too long");
        return -1;
    }
    return 0;
}

bool ours(const struct stat &st)
{
    return st.st_uid == geteuid();
}

}  // namespace

int vx_named_dir(char *buf, size_t n, char *err, int errlen)
{
    const char *runtime = getenv("XDG_RUNTIME_DIR");
    int k;
    bool made = false;
    if (runtime && runtime[0] == '/') {
        k = snprintf(buf, n, "%s", runtime);
    } else {
        const char *tmp = getenv("TMPDIR");
        if (!tmp || tmp[0] != '/')
            tmp = "/tmp";
        k = snprintf(buf, n, "%s/orvistudio-%u", tmp, (unsigned)geteuid());
        made = true;
    }
    if (k < 0 || (size_t)k >= n) {
        set_err(err, errlen, "the runtime folder's path is too long");
        return -1;
    }
    if (made)
        mkdir(buf, 0700);
    struct stat st;
    if (lstat(buf, &st) != 0 || !S_ISDIR(st.st_mode)) {
        set_err(err, errlen, "%s is not a folder", buf);
        return -1;
    }
    // A folder in the shared temporary folder must be private; the session's
    // runtime folder at least writable by its user alone.
    if (!ours(st) || (st.st_mode & (made ? 077 : 022))) {
        set_err(err, errlen, "%s is not this user's private folder", buf);
        return -1;
    }
    return 0;
}

int vx_lock_file_take(const char *path, int *out, char *err, int errlen)
{
    *out = -1;
    const int fd = open(path, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !ours(st)) {
        set_err(err, errlen, "%s cannot be used as a lock", path);
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        close(fd);
        if (e == EWOULDBLOCK)
            return 1;
        set_err(err, errlen, "%s cannot be locked", path);
        return -1;
    }
    *out = fd;
    return 0;
}

int vx_named_lock_take(const char *name, VxNamedLock **out, char *err, int errlen)
{
    *out = nullptr;
    char path[PATH_MAX];
    if (object_path(name, ".lock", path, sizeof path, err, errlen) != 0)
        return -1;
    int fd = -1;
    const int rc = vx_lock_file_take(path, &fd, err, errlen);
    if (rc != 0)
        return rc;
    VxNamedLock *l = (VxNamedLock *)malloc(sizeof *l);
    if (!l) {
        close(fd);
        set_err(err, errlen, "out of memory");
        return -1;
    }
    l->fd = fd;
    *out = l;
    return 0;
}

void vx_named_lock_free(VxNamedLock *lock)
{
    if (!lock)
        return;
    close(lock->fd);
    free(lock);
}

VxNamedEvent *vx_named_event_create(const char *name, char *err, int errlen)
{
    VxNamedEvent *e = (VxNamedEvent *)calloc(1, sizeof *e);
    if (!e) {
        set_err(err, errlen, "out of memory");
        return nullptr;
    }
    e->fd = -1;
    if (object_path(name, "", e->path, sizeof e->path, err, errlen) != 0) {
        free(e);
        return nullptr;
    }
    // Made anew: a stale FIFO (set or not), or anything else put there.
    if (unlink(e->path) != 0 && errno != ENOENT) {
        set_err(err, errlen, "%s cannot be replaced", e->path);
        free(e);
        return nullptr;
    }
    struct stat st;
    if (mkfifo(e->path, 0600) != 0 ||
        (e->fd = open(e->path, O_RDWR | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC)) < 0 || fstat(e->fd, &st) != 0 ||
        !S_ISFIFO(st.st_mode) || !ours(st)) {
        set_err(err, errlen, "%s cannot be made", e->path);
        if (e->fd >= 0)
            close(e->fd);
        free(e);
        return nullptr;
    }
    e->dev = st.st_dev;
    e->ino = st.st_ino;
    return e;
}

int vx_named_event_is_set(VxNamedEvent *event)
{
    if (!event)
        return 0;
    struct pollfd p = {event->fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) ? 1 : 0;
}

void vx_named_event_free(VxNamedEvent *event)
{
    if (!event)
        return;
    // Only our own FIFO goes: a later owner may have made the name anew.
    struct stat st;
    if (lstat(event->path, &st) == 0 && st.st_dev == event->dev && st.st_ino == event->ino)
        unlink(event->path);
    close(event->fd);
    free(event);
}

int vx_named_event_held(const char *name)
{
    char path[PATH_MAX];
    if (object_path(name, "", path, sizeof path, nullptr, 0) != 0)
        return 0;
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? 0 : -1;
    if (!S_ISFIFO(st.st_mode) || !ours(st))
        return -1;
    // The owner keeps its FIFO open for reading: an open for writing that
    // does not wait finds a reader, or fails with ENXIO when there is none.
    // Nothing is written, so the event is not set.
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return errno == ENXIO || errno == ENOENT ? 0 : -1;
    const int held = fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && ours(st) ? 1 : -1;
    close(fd);
    return held;
}

int vx_named_event_set(const char *name, char *err, int errlen)
{
    char path[PATH_MAX];
    if (object_path(name, "", path, sizeof path, err, errlen) != 0)
        return 1;  // no folder of ours: nothing of ours can be running
    struct stat st;
    if (lstat(path, &st) != 0)
        return errno == ENOENT ? 1 : (set_err(err, errlen, "%s cannot be read", path), -1);
    if (!S_ISFIFO(st.st_mode) || !ours(st)) {
        set_err(err, errlen, "%s is not this user's event: refused", path);
        return -1;
    }
    const int fd = open(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENXIO || errno == ENOENT)
            return 1;  // no reader: its owner is gone
        set_err(err, errlen, "%s cannot be opened", path);
        return -1;
    }
    int rc = 0;
    const char one = 1;
    // Full: set many times already, still set.
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || !ours(st) || (write(fd, &one, 1) != 1 && errno != EAGAIN)) {
        set_err(err, errlen, "%s cannot be set", path);
        rc = -1;
    }
    close(fd);
    return rc;
}
