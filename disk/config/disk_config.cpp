// Where the configuration lives, and the file helpers both files use: lines
// read with a length limit, and saves through a sibling file that replaces
// the old one.
#include "disk/config/disk_config.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "disk/config/disk_config_internal.h"
#include "disk/config/disk_text.h"

// A base folder this long or longer is not used (the default "." instead),
// so that the file paths stay well inside their fields.
constexpr size_t BASE_MAX_UNITS = 259;
static_assert(BASE_MAX_UNITS + 64 < DISK_FILE_PATH_UNITS, "default file paths fit their field");
// disk_config_lock waits this long for another holder, in these steps.
constexpr int CONFIG_LOCK_WAIT_MS = 10000;
constexpr int CONFIG_LOCK_STEP_MS = 10;

int disk_config_dir(char16_t *buf, int units)
{
    if (!buf || units <= 0)
        return 0;
    buf[0] = 0;
    const char *env = getenv("LIRVO_DNGDISK_DIR");
    if (env && *env && disk_u16_from_utf8(buf, (size_t)units, env, strlen(env)) >= 0)
        return 1;

    char16_t base[BASE_MAX_UNITS + 1] = u"";
    size_t base_len = 0;
    int ok = 0;
    const char *xdg = getenv("XDG_DATA_HOME");
    const char *home = getenv("HOME");
    if (xdg && xdg[0] == '/') {
        ok = disk_u16_from_utf8(base, sizeof base / sizeof base[0], xdg, strlen(xdg)) >= 0;
    } else if (home && *home) {
        ok = disk_u16_from_utf8(base, sizeof base / sizeof base[0], home, strlen(home)) >= 0 &&
             disk_u16_append(base, sizeof base / sizeof base[0], u"/.local/share") > 0;
    }
    if (ok)
        base_len = disk_u16_len(base);
    // A cut base is as long as the buffer allows, so it fails the limit too.
    if (!ok || base_len == 0 || base_len >= BASE_MAX_UNITS)
        disk_u16_copy(base, sizeof base / sizeof base[0], u".");
    disk_u16_copy(buf, (size_t)units, base);
    disk_u16_append(buf, (size_t)units, u"/orvistudio/orvistudio Virtual Disk");
    return 0;
}

void disk_folders_path(char16_t *buf, int units)
{
    if (!buf || units <= 0)
        return;
    disk_config_dir(buf, units);
    disk_u16_append(buf, (size_t)units, u"/folders.txt");
}

void disk_settings_path(char16_t *buf, int units)
{
    if (!buf || units <= 0)
        return;
    disk_config_dir(buf, units);
    disk_u16_append(buf, (size_t)units, u"/disk.ini");
}

int disk_path_utf8(const char16_t *path, char *buf, size_t n)
{
    if (!path || !path[0] || n == 0)
        return -1;
    size_t units = disk_u16_len(path);
    size_t got = disk_u16_to_utf8(buf, n, path);
    // Every unit gives at least one byte: a shorter result was cut.
    if (got < units || got + 1 >= n)
        return -1;
    return 0;
}

int disk_keep_path(char16_t *field, const char16_t *path)
{
    field[0] = 0;
    if (!path || !path[0] || disk_u16_len(path) >= (size_t)DISK_FILE_PATH_UNITS)
        return 0;
    disk_u16_copy(field, DISK_FILE_PATH_UNITS, path);
    return 1;
}

int32_t disk_parse_int(const char *s, size_t n)
{
    size_t i = 0;
    while (i < n && s[i] == ' ')
        i++;
    int neg = 0;
    if (i < n && (s[i] == '-' || s[i] == '+'))
        neg = s[i++] == '-';
    int64_t v = 0;
    for (; i < n && s[i] >= '0' && s[i] <= '9'; i++)
        if (v <= (int64_t)INT32_MAX)
            v = v * 10 + (s[i] - '0');
    if (neg)
        return v > (int64_t)INT32_MAX ? INT32_MIN : (int32_t)-v;
    return v > (int64_t)INT32_MAX ? INT32_MAX : (int32_t)v;
}

// ---- lines ----

int disk_lines_open(DiskLineReader *r, const char16_t *path)
{
    char p8[DISK_UTF8_PATH_BYTES];
    r->pos = r->end = 0;
    r->fd = -1;
    if (disk_path_utf8(path, p8, sizeof p8) != 0)
        return 1;
    // Not blocking: the open of a FIFO put under the name would wait for a
    // writer for good (the tray at its start, the disk before it mounts).
    r->fd = open(p8, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (r->fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? 1 : -1;
    // A directory in the file's place holds no lines to lose; a save will
    // fail on it and say so.
    struct stat st;
    const int got = fstat(r->fd, &st) == 0;
    if (got && S_ISDIR(st.st_mode)) {
        close(r->fd);
        r->fd = -1;
        return 1;
    }
    // Only a regular file holds lines: a FIFO or a device (a link to
    // /dev/zero never ends) cannot be read as one.
    if (!got || !S_ISREG(st.st_mode)) {
        close(r->fd);
        r->fd = -1;
        return -1;
    }
    return 0;
}

int disk_lines_open_kept(DiskLineReader *r, char16_t *field, const char16_t *path)
{
    r->fd = -1;
    if (!disk_keep_path(field, path))
        return 1;
    return disk_lines_open(r, field);
}

void disk_lines_close(DiskLineReader *r)
{
    if (r->fd >= 0)
        close(r->fd);
    r->fd = -1;
}

// Refills the buffer; 0 at the end of the file or on a read error.
static int refill(DiskLineReader *r)
{
    for (;;) {
        ssize_t got = read(r->fd, r->buf, sizeof r->buf);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return 0;
        r->pos = 0;
        r->end = (size_t)got;
        return 1;
    }
}

// Length of s[0, len) without a UTF-8 sequence that the cut left incomplete.
static size_t utf8_whole(const char *s, size_t len)
{
    size_t i = len, back = 0;
    while (i > 0 && back < 3 && ((unsigned char)s[i - 1] & 0xC0) == 0x80) {
        i--;
        back++;
    }
    if (i == 0)
        return len;
    unsigned char lead = (unsigned char)s[i - 1];
    size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (need > 1 && back + 1 < need)
        return i - 1;
    return len;
}

int disk_lines_next(DiskLineReader *r, char *line, size_t cap, size_t *len_out, int *cut_out)
{
    size_t len = 0;
    int cut = 0, any = 0;
    for (;;) {
        if (r->pos == r->end && !refill(r))
            break;
        any = 1;
        const char *start = r->buf + r->pos;
        size_t avail = r->end - r->pos;
        const char *lf = (const char *)memchr(start, '\n', avail);
        size_t take = lf ? (size_t)(lf - start) : avail;
        size_t room = cap - 1 - len;
        if (take > room) {
            cut = 1;
            memcpy(line + len, start, room);
            len += room;
        } else {
            memcpy(line + len, start, take);
            len += take;
        }
        r->pos += take;
        if (lf) {
            r->pos++;  // the LF itself
            break;
        }
    }
    if (cut)
        len = utf8_whole(line, len);
    line[len] = 0;
    *len_out = len;
    if (cut_out)
        *cut_out = cut;
    return any;
}

// ---- byte buffer ----

void disk_buf_put(DiskBuf *b, const void *p, size_t n)
{
    if (b->failed)
        return;
    if (n > SIZE_MAX / 2 - b->len) {
        b->failed = 1;
        return;
    }
    if (b->len + n > b->cap) {
        size_t cap = b->cap ? b->cap : 4096;
        while (cap < b->len + n)
            cap *= 2;
        char *t = (char *)realloc(b->data, cap);
        if (!t) {
            b->failed = 1;
            return;
        }
        b->data = t;
        b->cap = cap;
    }
    if (n)
        memcpy(b->data + b->len, p, n);
    b->len += n;
}

void disk_buf_puts(DiskBuf *b, const char *s) { disk_buf_put(b, s, strlen(s)); }

void disk_buf_free(DiskBuf *b)
{
    free(b->data);
    memset(b, 0, sizeof *b);
}

// ---- saving ----

int disk_save_buf(const char16_t *path, DiskBuf *b)
{
    char p8[DISK_UTF8_PATH_BYTES];
    int rc = -1;
    if (!b->failed && disk_path_utf8(path, p8, sizeof p8) == 0)
        rc = disk_file_replace(p8, b->data, b->len);
    disk_buf_free(b);
    return rc;
}

// Creates every missing directory above the file, one level after the other.
static void make_parents(const char *path)
{
    char dir[DISK_UTF8_PATH_BYTES];
    size_t n = strlen(path);
    if (n >= sizeof dir)
        return;
    memcpy(dir, path, n + 1);
    char *slash = strrchr(dir, '/');
    if (!slash || slash == dir)
        return;
    *slash = 0;
    for (char *p = dir + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        mkdir(dir, 0700);
        *p = '/';
    }
    mkdir(dir, 0700);
}

int disk_config_lock(const char16_t *path)
{
    char p8[DISK_UTF8_PATH_BYTES];
    if (!path || disk_path_utf8(path, p8, sizeof p8) != 0)
        return -1;
    make_parents(p8);
    char *slash = strrchr(p8, '/');
    if (slash == p8)
        slash[1] = 0;
    else if (slash)
        *slash = 0;
    else
        snprintf(p8, sizeof p8, ".");
    return disk_dir_lock(p8, CONFIG_LOCK_WAIT_MS);
}

int disk_dir_lock(const char *dir, int wait_ms)
{
    const int fd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // A holder that never lets go (stopped, or hung on a folder it adds) is
    // waited for a while only; then the caller goes on unlocked.
    for (int waited = 0;; waited += CONFIG_LOCK_STEP_MS) {
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            return fd;
        if ((errno != EWOULDBLOCK && errno != EINTR) || waited >= wait_ms)
            break;
        const struct timespec step = {0, CONFIG_LOCK_STEP_MS * 1000000L};
        nanosleep(&step, nullptr);
    }
    close(fd);
    return -1;
}

void disk_config_unlock(int fd)
{
    if (fd >= 0)
        close(fd);
}

static int write_all(int fd, const char *p, size_t n)
{
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return -1;
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

int disk_file_replace(const char *path, const void *data, size_t n)
{
    // The sibling is this writer's own: another process saving the same file
    // at the same moment (the tray's settings window, an --add-folder, the
    // disk storing its letter) writes into another one, so neither renames
    // the other's half-written bytes into place nor finds its own sibling
    // gone.
    static std::atomic<unsigned> serial{0};
    char tmp[DISK_UTF8_PATH_BYTES + 40];
    size_t len = strlen(path);
    if (len == 0 || len >= DISK_UTF8_PATH_BYTES)
        return -1;
    make_parents(path);
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; attempt++) {
        snprintf(tmp, sizeof tmp, "%s.new.%ld.%u", path, (long)getpid(), serial.fetch_add(1));
        fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd < 0 && errno != EEXIST)
            return -1;
    }
    if (fd < 0)
        return -1;
    int bad = write_all(fd, (const char *)data, n) != 0;
    struct stat old;
    if (!bad && stat(path, &old) == 0 && S_ISREG(old.st_mode))
        fchmod(fd, old.st_mode & 07777);
    if (!bad && fsync(fd) != 0)
        bad = 1;
    if (close(fd) != 0)
        bad = 1;
    if (!bad && rename(tmp, path) != 0)
        bad = 1;
    if (bad) {
        unlink(tmp);
        return -1;
    }
    return 0;
}
