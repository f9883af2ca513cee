// Per-user registry values as files (see vx_regval.h).
#include "platform/vx_regval.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/vx_file.h"

static int copy_text(char *buf, size_t cap, const char *a, const char *b)
{
    const int n = snprintf(buf, cap, "%s%s", a, b);
    return n >= 0 && (size_t)n < cap ? 0 : -1;
}

int vx_config_dir(char *buf, size_t cap)
{
    if (!buf || !cap)
        return -1;
    const char *x = getenv("XDG_CONFIG_HOME");
    if (x && x[0] == '/')
        return copy_text(buf, cap, x, "");
    const char *home = getenv("HOME");
    if (home && home[0] == '/')
        return copy_text(buf, cap, home, "/.config");
    struct passwd pw, *found = nullptr;
    char tmp[4096];
    if (getpwuid_r(getuid(), &pw, tmp, sizeof tmp, &found) == 0 && found && pw.pw_dir &&
        pw.pw_dir[0] == '/')
        return copy_text(buf, cap, pw.pw_dir, "/.config");
    return -1;
}

// One name of a key or the value: not empty, not "." or "..", no "/".
static bool name_ok(const char *s, size_t n)
{
    if (n == 0 || (n == 1 && s[0] == '.') || (n == 2 && s[0] == '.' && s[1] == '.'))
        return false;
    return memchr(s, '/', n) == nullptr;
}

int vx_regval_path(const char *key, const char *value, char *buf, size_t cap)
{
    if (!key || !value || !name_ok(value, strlen(value)))
        return -1;
    for (const char *p = key;;) {
        const char *e = strchr(p, '/');
        const size_t n = e ? (size_t)(e - p) : strlen(p);
        if (!name_ok(p, n))
            return -1;
        if (!e)
            break;
        p = e + 1;
    }
    char dir[PATH_MAX];
    if (vx_config_dir(dir, sizeof dir) != 0)
        return -1;
    const int n = snprintf(buf, cap, "%s/%s/%s.bin", dir, key, value);
    return n >= 0 && (size_t)n < cap ? 0 : -1;
}

int vx_regval_read(const char *key, const char *value, void *buf, size_t cap,
                   size_t *n_bytes_ret)
{
    char path[PATH_MAX];
    if (!buf || vx_regval_path(key, value, path, sizeof path) != 0)
        return -1;
    // Non-blocking open: a FIFO planted under the name must not hang the
    // caller (the host's thread); only a regular file is read.
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    int rc = -1;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (uint64_t)st.st_size <= cap) {
        // Read one byte more than fits: a file that grew after fstat still
        // counts as too large.
        size_t got = 0;
        unsigned char extra;
        for (;;) {
            const size_t want = got < cap ? cap - got : 1;
            void *dst = got < cap ? (unsigned char *)buf + got : &extra;
            const ssize_t n = read(fd, dst, want);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                got = SIZE_MAX;
                break;
            }
            if (n == 0)
                break;
            got += (size_t)n;
            if (got > cap)
                break;
        }
        if (got <= cap) {
            if (n_bytes_ret)
                *n_bytes_ret = got;
            rc = 0;
        }
    }
    close(fd);
    return rc;
}

// Creates every missing folder of dir (an absolute path) with mode 0700.
static int make_dirs(char *dir)
{
    for (char *p = dir + 1;; p++) {
        if (*p == '/' || *p == 0) {
            const char c = *p;
            *p = 0;
            struct stat st;
            // An existing folder may refuse mkdir with another error than
            // EEXIST (a parent without write access): only what stat shows
            // counts.
            const bool ok = mkdir(dir, 0700) == 0 || (stat(dir, &st) == 0 && S_ISDIR(st.st_mode));
            *p = c;
            if (!ok)
                return -1;
            if (!c)
                break;
        }
    }
    return 0;
}

int vx_regval_write(const char *key, const char *value, const void *data, size_t n_bytes)
{
    char path[PATH_MAX];
    char tmp[PATH_MAX + 8];
    if ((!data && n_bytes) || vx_regval_path(key, value, path, sizeof path) != 0)
        return -1;
    char *slash = strrchr(path, '/');
    *slash = 0;
    const int dirs = make_dirs(path);
    *slash = '/';
    if (dirs != 0 || copy_text(tmp, sizeof tmp, path, ".XXXXXX") != 0)
        return -1;
    const int fd = mkostemp(tmp, O_CLOEXEC);
    if (fd < 0)
        return -1;
    bool ok = vx_write_all(fd, data, n_bytes) == 0 && vx_fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp, path) == 0)
        return 0;
    unlink(tmp);
    return -1;
}
