// The mount table from /proc/self/mountinfo, with volume ids and labels from
// udev's /dev/disk links and serials from the UUID or statfs.
#include "platform/vx_volume.h"

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// The list is built with string offsets into a growing text buffer and turned
// into pointers once nothing more is appended.
struct Entry {
    size_t mount_point, root, fstype, source, id, label;
    uint32_t serial, dev_major, dev_minor;
    int network, hidden;
};

// Gathers entries and their texts while the table is read. Both arrays may move when they grow.
// Once failed is set the adding functions do nothing more, and builder_finish turns it into -1, so
// the parsing code need not check each append.
struct Builder {
    char *text;
    size_t len, cap;
    Entry *ents;
    int n, n_cap;
    int failed;
};

// The zeroing leaves a builder that can be freed again without harm.
void builder_free(Builder *b)
{
    free(b->text);
    free(b->ents);
    memset(b, 0, sizeof *b);
}

// Appends n bytes and a NUL; returns the offset of the string (0 after a
// failure, which is sticky; offset 0 always holds an empty string).
size_t builder_put(Builder *b, const char *s, size_t n)
{
    if (b->failed)
        return 0;
    size_t len = b->len ? b->len : 1;  // offset 0 is kept for the empty string
    // Room for the text and its NUL. A first put of "ext4" lands at offset 1, has its NUL at 5 and
    // leaves len at 6.
    if (len + n + 1 > b->cap) {
        size_t cap = b->cap ? b->cap : 4096;
        while (len + n + 1 > cap) {
            // Stops the doubling before cap could wrap round to a small number.
            if (cap > (SIZE_MAX >> 2)) {
                b->failed = 1;
                return 0;
            }
            cap *= 2;
        }
        char *t = (char *)realloc(b->text, cap);
        if (!t) {
            b->failed = 1;
            return 0;
        }
        b->text = t;
        b->cap = cap;
    }
    // The first call has only just allocated the buffer, and entries with offset 0 must read as an
    // empty string.
    b->text[0] = 0;
    memcpy(b->text + len, s, n);
    b->text[len + n] = 0;
    b->len = len + n + 1;
    return len;
}

size_t builder_puts(Builder *b, const char *s) { return builder_put(b, s, strlen(s)); }

// Returns a zeroed entry, so its text offsets all mean the empty string until they are set. The
// pointer holds only until the next builder_add, which may move the array; builder_put moves just
// the text.
Entry *builder_add(Builder *b)
{
    if (b->failed)
        return nullptr;
    if (b->n == b->n_cap) {
        int cap = b->n_cap ? b->n_cap * 2 : 64;
        // Keeps the doubled int far from overflow: an array of 16777216 entries cannot grow
        // further.
        if (cap > (1 << 24)) {
            b->failed = 1;
            return nullptr;
        }
        Entry *e = (Entry *)realloc(b->ents, (size_t)cap * sizeof(Entry));
        if (!e) {
            b->failed = 1;
            return nullptr;
        }
        b->ents = e;
        b->n_cap = cap;
    }
    Entry *e = &b->ents[b->n++];
    memset(e, 0, sizeof *e);
    return e;
}

// Takes the builder apart whatever the outcome, so callers never free it afterwards. With entries
// present the text buffer passes to out. An empty table is a success with null items.
int builder_finish(Builder *b, VxVolumeList *out)
{
    memset(out, 0, sizeof *out);
    if (b->failed) {
        builder_free(b);
        return -1;
    }
    if (b->n == 0) {
        builder_free(b);
        return 0;
    }
    VxVolume *items = (VxVolume *)calloc((size_t)b->n, sizeof(VxVolume));
    if (!items) {
        builder_free(b);
        return -1;
    }
    for (int i = 0; i < b->n; i++) {
        const Entry &e = b->ents[i];
        VxVolume &v = items[i];
        v.mount_point = b->text + e.mount_point;
        v.root = b->text + e.root;
        v.fstype = b->text + e.fstype;
        v.source = b->text + e.source;
        v.id = b->text + e.id;
        v.label = b->text + e.label;
        v.serial = e.serial;
        v.dev_major = e.dev_major;
        v.dev_minor = e.dev_minor;
        v.network = e.network;
        v.hidden = e.hidden;
    }
    out->items = items;
    out->count = b->n;
    out->text = b->text;
    free(b->ents);
    memset(b, 0, sizeof *b);
    return 0;
}

// Undoes the kernel's octal escapes (\040 space, \011 tab, \012 line feed,
// \134 back-slash) in place; a back-slash not followed by three octal digits
// stays as it is.
size_t unescape_octal(char *s, size_t n)
{
    // An escape of four bytes becomes one, so o never passes i and only bytes already read are
    // overwritten. "/my\040disk" shrinks from 11 bytes to 8.
    size_t o = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] == '\\' && i + 3 < n) {
            char a = s[i + 1], b = s[i + 2], c = s[i + 3];
            // The first digit ends at 3 because \377 is 255, the largest value a byte holds.
            if (a >= '0' && a <= '3' && b >= '0' && b <= '7' && c >= '0' && c <= '7') {
                s[o++] = (char)(((a - '0') << 6) | ((b - '0') << 3) | (c - '0'));
                i += 3;
                continue;
            }
        }
        s[o++] = s[i];
    }
    return o;
}

int parse_uint(const char *s, size_t n, uint32_t *out)
{
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit v. A ten-digit number
    // above that, such as 4294967296, is caught by the range test after the loop.
    if (n == 0 || n > 10)
        return -1;
    uint64_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (s[i] < '0' || s[i] > '9')
            return -1;
        v = v * 10 + (uint64_t)(s[i] - '0');
    }
    if (v > UINT32_MAX)
        return -1;
    *out = (uint32_t)v;
    return 0;
}

// Fields of one mountinfo line: "ID PARENT MAJ:MIN ROOT MOUNT OPTIONS
// [OPTIONAL...] - FSTYPE SOURCE SUPER-OPTIONS". Splits at blanks in place.
constexpr int MAX_FIELDS = 64;

void parse_line(Builder *b, char *line, size_t n)
{
    char *f[MAX_FIELDS];
    size_t fl[MAX_FIELDS];
    int nf = 0;
    size_t i = 0;
    while (i < n && nf < MAX_FIELDS) {
        while (i < n && line[i] == ' ')
            i++;
        if (i >= n)
            break;
        size_t s = i;
        while (i < n && line[i] != ' ')
            i++;
        f[nf] = line + s;
        fl[nf] = i - s;
        nf++;
    }
    int dash = -1;
    // The number of optional fields varies, so type and source are located from the lone dash. Six
    // fixed fields come first; with no optional field the dash is field 6 and type and source are
    // fields 7 and 8.
    for (int k = 6; k < nf; k++) {
        if (fl[k] == 1 && f[k][0] == '-') {
            dash = k;
            break;
        }
    }
    if (dash < 0 || dash + 2 >= nf)
        return;
    const char *colon = (const char *)memchr(f[2], ':', fl[2]);
    uint32_t maj, min;
    if (!colon || parse_uint(f[2], (size_t)(colon - f[2]), &maj) != 0 ||
        parse_uint(colon + 1, fl[2] - (size_t)(colon + 1 - f[2]), &min) != 0)
        return;
    if (fl[4] == 0 || fl[3] == 0)
        return;
    // Added only after the checks above, so a malformed line leaves no half-filled entry behind.
    Entry *e = builder_add(b);
    if (!e)
        return;
    e->dev_major = maj;
    e->dev_minor = min;
    // Unescaping has to follow the split at blanks: done earlier, a mount point containing \040
    // would fall apart into two fields.
    e->root = builder_put(b, f[3], unescape_octal(f[3], fl[3]));
    e->mount_point = builder_put(b, f[4], unescape_octal(f[4], fl[4]));
    e->fstype = builder_put(b, f[dash + 1], unescape_octal(f[dash + 1], fl[dash + 1]));
    e->source = builder_put(b, f[dash + 2], unescape_octal(f[dash + 2], fl[dash + 2]));
    char id[40];
    int k = snprintf(id, sizeof id, "DEV=%u:%u", maj, min);
    e->id = builder_put(b, id, (size_t)k);
    e->label = 0;
    // The type is read back from the builder because the field in the line has no NUL of its own.
    // The text is null only when its very first allocation failed.
    e->network = vx_volume_fstype_network(b->text ? b->text + e->fstype : "");
}

void parse_text(Builder *b, const char *text, size_t n)
{
    // Lines are copied so that escapes can be undone in place.
    char *line = nullptr;
    // One buffer serves all lines and grows to the longest.
    size_t line_cap = 0;
    size_t i = 0;
    while (i < n && !b->failed) {
        const char *lf = (const char *)memchr(text + i, '\n', n - i);
        // The last line may lack its line feed and then runs to the end of the text.
        size_t end = lf ? (size_t)(lf - text) : n;
        size_t len = end - i;
        if (len + 1 > line_cap) {
            char *t = (char *)realloc(line, len + 1);
            if (!t) {
                b->failed = 1;
                break;
            }
            line = t;
            line_cap = len + 1;
        }
        memcpy(line, text + i, len);
        line[len] = 0;
        parse_line(b, line, len);
        i = end + 1;
    }
    free(line);
    // A mount point that is mounted over again is hidden by the later mount.
    for (int a = 0; a < b->n && !b->failed; a++)
        for (int c = a + 1; c < b->n; c++)
            if (strcmp(b->text + b->ents[a].mount_point, b->text + b->ents[c].mount_point) == 0) {
                // One later match is enough: of three mounts on /mnt the first two become hidden
                // and the last stays visible.
                b->ents[a].hidden = 1;
                break;
            }
}

// udev's names under /dev/disk escape bytes as \xHH (a slash as \x2f).
void unescape_udev(char *s)
{
    // Reads stay level with or ahead of writes, so the text can shrink in place: "My\x20Disk"
    // becomes "My Disk".
    char *o = s;
    for (char *p = s; *p;) {
        if (p[0] == '\\' && p[1] == 'x' && isxdigit((unsigned char)p[2]) && isxdigit((unsigned char)p[3])) {
            char hex[3] = {p[2], p[3], 0};
            *o++ = (char)strtoul(hex, nullptr, 16);
            p += 4;
            continue;
        }
        *o++ = *p++;
    }
    *o = 0;
}

// Device number -> name, from one /dev/disk/by-* folder.
struct DevName {
    dev_t dev;
    char *name;
};

// Owns the array and each name in it; dev_names_free releases both.
struct DevNames {
    DevName *items;
    int n;
};

void dev_names_free(DevNames *d)
{
    for (int i = 0; i < d->n; i++)
        free(d->items[i].name);
    free(d->items);
    d->items = nullptr;
    d->n = 0;
}

// A folder that cannot be opened gives an empty list, and running out of memory keeps the names
// read so far. Neither is an error: lookups then miss and the mount keeps its fallback id or
// serial.
void dev_names_read(const char *folder, DevNames *out)
{
    out->items = nullptr;
    out->n = 0;
    DIR *dir = opendir(folder);
    if (!dir)
        return;
    int cap = 0;
    struct dirent *de;
    while ((de = readdir(dir)) != nullptr) {
        if (de->d_name[0] == '.')
            continue;
        struct stat st;
        // Flag 0 follows the link to the device node, whose st_rdev is the number that mounts are
        // matched by.
        if (fstatat(dirfd(dir), de->d_name, &st, 0) != 0 || !S_ISBLK(st.st_mode))
            continue;
        if (out->n == cap) {
            if (cap >= 65536)
                break;
            int nc = cap ? cap * 2 : 32;
            DevName *t = (DevName *)realloc(out->items, (size_t)nc * sizeof(DevName));
            if (!t)
                break;
            out->items = t;
            cap = nc;
        }
        char *name = strdup(de->d_name);
        if (!name)
            break;
        unescape_udev(name);
        out->items[out->n].dev = st.st_rdev;
        out->items[out->n].name = name;
        out->n++;
    }
    closedir(dir);
}

const char *dev_names_find(const DevNames *d, dev_t dev)
{
    for (int i = 0; i < d->n; i++)
        if (d->items[i].dev == dev)
            return d->items[i].name;
    return nullptr;
}

// The device of a mount for the udev lookup: its own number, else (btrfs and
// others report an anonymous number) the block device named as its source.
const char *lookup_for_mount(const DevNames *d, const Builder *b, const Entry &e)
{
    const char *name = dev_names_find(d, makedev(e.dev_major, e.dev_minor));
    if (name)
        return name;
    const char *src = b->text + e.source;
    struct stat st;
    // Sources such as "server:/x" or "tmpfs" do not start with a slash. Passing them to stat would
    // look for a file of that name in the current folder.
    if (src[0] == '/' && stat(src, &st) == 0 && S_ISBLK(st.st_mode))
        return dev_names_find(d, st.st_rdev);
    return nullptr;
}

// The first 32 bits of a UUID ("1b2c3d4e-..." or FAT's "ABCD-1234"), read as
// hexadecimal with the dashes left out; -1 when it has fewer than 8 digits.
int uuid_serial(const char *uuid, uint32_t *out)
{
    // "ABCD-1234" gives 0xABCD1234. Reading stops at the eighth digit, so whatever follows in a
    // longer UUID is not examined.
    char hex[9];
    int digits = 0;
    for (const char *p = uuid; *p && digits < 8; p++) {
        if (*p == '-')
            continue;
        if (!isxdigit((unsigned char)*p))
            return -1;
        hex[digits++] = *p;
    }
    if (digits < 8)
        return -1;
    hex[8] = 0;
    *out = (uint32_t)strtoul(hex, nullptr, 16);
    return 0;
}

// statfs is asked only where it can answer without waiting on someone else:
// network file systems, FUSE daemons and automounts can block it, and give
// no file-system id anyway.
int statfs_allowed(const Entry &e, const char *fstype)
{
    if (e.network || e.hidden)
        return 0;
    if (strncmp(fstype, "fuse.", 5) == 0 || strcmp(fstype, "fuse") == 0 || strcmp(fstype, "autofs") == 0)
        return 0;
    return 1;
}

// Has to run after parse_text, because statfs_allowed relies on the network and hidden flags set
// there. Missing udev links are normal and leave the "DEV=" id in place; only running out of
// memory ends the loop early.
void enrich(Builder *b)
{
    DevNames uuids, labels;
    dev_names_read("/dev/disk/by-uuid", &uuids);
    dev_names_read("/dev/disk/by-label", &labels);
    for (int i = 0; i < b->n && !b->failed; i++) {
        // The reference stays good for the whole pass: builder_puts may move the text, but nothing
        // here adds entries.
        Entry &e = b->ents[i];
        const char *uuid = lookup_for_mount(&uuids, b, e);
        const char *label = lookup_for_mount(&labels, b, e);
        uint32_t serial = 0;
        int have_serial = 0;
        if (uuid) {
            size_t n = strlen(uuid);
            // Five bytes for "UUID=" and one for the NUL.
            char *id = (char *)malloc(n + 6);
            if (!id) {
                b->failed = 1;
                break;
            }
            memcpy(id, "UUID=", 5);
            memcpy(id + 5, uuid, n + 1);
            e.id = builder_puts(b, id);
            free(id);
            have_serial = uuid_serial(uuid, &serial) == 0;
        }
        if (label)
            e.label = builder_puts(b, label);
        // The type's address is worked out afresh here, since the puts above may have moved the
        // text.
        if (!have_serial && statfs_allowed(e, b->text + e.fstype)) {
            struct statfs sf;
            if (statfs(b->text + e.mount_point, &sf) == 0) {
                uint32_t w[2];
                static_assert(sizeof(sf.f_fsid) == sizeof w, "fsid is two 32-bit words");
                memcpy(w, &sf.f_fsid, sizeof w);
                // Folds the two words into one. A result of 0 counts as no id, so the device
                // number is used instead.
                serial = w[0] ^ w[1];
                have_serial = serial != 0;
            }
        }
        // The major number sits above 20 bits of minor number: device 8:1 gives 0x800001.
        if (!have_serial)
            serial = (e.dev_major << 20) | (e.dev_minor & 0xFFFFFu);
        e.serial = serial;
    }
    dev_names_free(&uuids);
    dev_names_free(&labels);
}

// The whole of a /proc file (its size is not known ahead), at most 64 MiB.
char *read_proc_file(const char *path, size_t *n_out)
{
    *n_out = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    size_t cap = 65536, len = 0;
    char *buf = (char *)malloc(cap);
    while (buf) {
        // A full buffer has to grow before the next read: asking for 0 bytes would return 0 and
        // pass for the end of the file.
        if (len == cap) {
            if (cap >= (64u << 20)) {
                break;
            }
            char *t = (char *)realloc(buf, cap * 2);
            if (!t) {
                free(buf);
                buf = nullptr;
                break;
            }
            buf = t;
            cap *= 2;
        }
        ssize_t r = read(fd, buf + len, cap - len);
        // A read error drops what has arrived, so that part of a table is not taken for the whole.
        if (r < 0) {
            free(buf);
            buf = nullptr;
            break;
        }
        if (r == 0)
            break;
        len += (size_t)r;
    }
    close(fd);
    *n_out = len;
    return buf;
}

int system_list(VxVolumeList *out)
{
    memset(out, 0, sizeof *out);
    size_t n;
    char *text = read_proc_file("/proc/self/mountinfo", &n);
    if (!text)
        return -1;
    Builder b = {};
    parse_text(&b, text, n);
    free(text);
    // Needs no check of the parse: after a failure its loop does not start, and builder_finish
    // reports the error.
    enrich(&b);
    return builder_finish(&b, out);
}

// The list is empty after either failure, so the caller has nothing to free on -1.
int system_of_path(const char *path, VxVolumeList *out)
{
    if (system_list(out) != 0)
        return -1;
    return vx_volume_narrow(out, path);
}

const VxVolumeOps g_system_ops = {system_list, system_of_path};
std::atomic<const VxVolumeOps *> g_ops{&g_system_ops};

// 1 when mount point mp holds path (component-wise prefix).
int holds(const char *mp, const char *path)
{
    size_t n = strlen(mp);
    // The root needs its own case because it ends in the slash that the general rule expects after
    // the prefix: for "/home" the byte at index 1 is 'h'.
    if (n == 1 && mp[0] == '/')
        return path[0] == '/';
    // The byte after the prefix must end a component, so "/mnt/a" holds "/mnt/a/x" but not
    // "/mnt/ab".
    return strncmp(mp, path, n) == 0 && (path[n] == 0 || path[n] == '/');
}

}  // namespace

const VxVolumeOps *vx_volume_system_ops() { return &g_system_ops; }

// The acquire pairs with the release in vx_volume_set_ops: a thread that sees a new table also
// sees what was written into it before it was installed.
const VxVolumeOps *vx_volume_ops() { return g_ops.load(std::memory_order_acquire); }

const VxVolumeOps *vx_volume_set_ops(const VxVolumeOps *ops)
{
    return g_ops.exchange(ops ? ops : &g_system_ops, std::memory_order_acq_rel);
}

int vx_volume_list(VxVolumeList *out) { return vx_volume_ops()->list(out); }

int vx_volume_of_path(const char *path, VxVolumeList *out) { return vx_volume_ops()->of_path(path, out); }

void vx_volume_list_free(VxVolumeList *list)
{
    if (!list)
        return;
    free(list->items);
    free(list->text);
    memset(list, 0, sizeof *list);
}

// Leaves out enrich, so the result depends on the text alone and no device or file system is
// asked.
int vx_mountinfo_parse(const char *text, size_t n, VxVolumeList *out)
{
    Builder b = {};
    parse_text(&b, text, n);
    return builder_finish(&b, out);
}

int vx_volume_find(const VxVolumeList *list, const char *path)
{
    int best = -1;
    size_t best_len = 0;
    for (int i = 0; i < list->count; i++) {
        const VxVolume &v = list->items[i];
        if (v.hidden || !holds(v.mount_point, path))
            continue;
        size_t n = strlen(v.mount_point);
        // With mounts on "/", "/home" and "/home/data", the path "/home/data/x" picks the last,
        // while "/home/database" picks "/home".
        if (best < 0 || n >= best_len) {
            best = i;
            best_len = n;
        }
    }
    return best;
}

int vx_volume_find_mount(const VxVolumeList *list, const char *path)
{
    int found = -1;
    for (int i = 0; i < list->count; i++)
        if (!list->items[i].hidden && strcmp(list->items[i].mount_point, path) == 0)
            found = i;
    return found;
}

int vx_volume_narrow(VxVolumeList *list, const char *path)
{
    int i = vx_volume_find(list, path);
    if (i < 0) {
        vx_volume_list_free(list);
        return -1;
    }
    // The entry's pointers stay valid because the text buffer is kept whole; the strings of the
    // dropped entries remain in it until the list is freed.
    list->items[0] = list->items[i];
    list->count = 1;
    return 0;
}

// Compares whole names, so "nfsd", a local control file system, does not count as "nfs".
int vx_volume_fstype_network(const char *fstype)
{
    static const char *const kinds[] = {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs", "9p", "ceph"};
    for (const char *k : kinds)
        if (strcmp(fstype, k) == 0)
            return 1;
    return 0;
}
