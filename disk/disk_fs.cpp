// The name space of the volume and its read-only FUSE callbacks.
#include "disk/disk_fs.h"

#include "platform/vx_fuse.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <new>

#include "disk/config/disk_text.h"
#include "disk/disk_mount.h"
#include "disk/disk_mount_internal.h"
#include "disk/disk_print.h"
#include "disk/plan_internal.h"
#include "disk/slot_cache.h"
#include "platform/vx_file.h"

namespace {

constexpr u64 FNV_START = 0x14650fb0739d0383ull;
constexpr u64 FNV_PRIME = 0x100000001b3ull;
constexpr int NAME_UNITS = 260;
constexpr int PATH_UNITS = 1024;
constexpr u64 VOLUME_BYTES = 1ull << 40;
constexpr u32 BLOCK_BYTES = 4096;
constexpr int WAIT_STEP_MS = 100;

u64 fnv_units(const char16_t *s)
{
    u64 h = FNV_START;
    for (; *s; s++) {
        h ^= (u64)disk_u16_fold(*s);
        h *= FNV_PRIME;
    }
    return h;
}

// One open file or directory: the node it resolved to and, for a slot, the
// index its reads use now (moved on once a read waited for the full plan).
// An extra keeps the cache file it opened: a new plan of the clip puts a
// new file in that file's place, never into it.
struct OpenNode {
    DiskNode node;
    std::atomic<NameIndex *> index;
    int extra_fd;  // an extra's cache file, -1 none
    u64 file;      // disk_file_index of the path it was opened under
    OpenNode *prev, *next; // the open handles (open_nodes), under open_lock
};

// Every handle given out and not yet released: a stop while a program keeps
// a file open ends the mount without that file's release, and its handle is
// freed with the mount (disk_fs_free_open).
std::mutex open_lock;
OpenNode *open_nodes;

bool ends_lirvo(const char *name)
{
    const size_t n = strlen(name);
    return n > 6 && strcasecmp(name + n - 6, ".lirvo") == 0;
}

bool is_dir(const char *path, struct stat *st_out = nullptr)
{
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    if (st_out)
        *st_out = st;
    return true;
}

// The folders a directory's path passes through (each prefix of the path,
// links followed), as device and inode: a folder met again below itself,
// through a symbolic link, would put the whole tree inside itself again and
// again, and a walk of the disk (find, du, rsync, cp) would never end.
struct Ancestors {
    struct {
        dev_t dev;
        ino_t ino;
    } at[256];
    int count;
};

void ancestors_of(const char *dir, Ancestors *a)
{
    a->count = 0;
    char prefix[DISK_PATH_BYTES];
    const size_t n = strlen(dir);
    if (n >= sizeof prefix)
        return;
    memcpy(prefix, dir, n + 1);
    for (size_t i = 0; i <= n && a->count < 256; i++) {
        if (i < n && (prefix[i] != '/' || i == 0))
            continue;
        const char kept = prefix[i];
        prefix[i] = 0;
        struct stat st;
        if (stat(i == 0 ? "/" : prefix, &st) == 0 && S_ISDIR(st.st_mode)) {
            a->at[a->count].dev = st.st_dev;
            a->at[a->count].ino = st.st_ino;
            a->count++;
        }
        prefix[i] = kept;
    }
    // The root, which the loop above passes only for a path that is "/".
    struct stat st;
    if (a->count < 256 && stat("/", &st) == 0) {
        a->at[a->count].dev = st.st_dev;
        a->at[a->count].ino = st.st_ino;
        a->count++;
    }
}

bool among(const Ancestors &a, const struct stat &st)
{
    for (int i = 0; i < a.count; i++)
        if (a.at[i].dev == st.st_dev && a.at[i].ino == st.st_ino)
            return true;
    return false;
}

bool utf8_ok(const char *s)
{
    char16_t scratch[NAME_UNITS * 2];
    return disk_u16_from_utf8(scratch, sizeof scratch / sizeof *scratch, s, strlen(s)) >= 0;
}

int join(char *out, size_t size, const char *a, const char *b, const char *suffix = "")
{
    const int n = vx_snprintf_c(out, size, "%s/%s%s", a, b, suffix);
    return n < 0 || (size_t)n >= size ? -1 : 0;
}

// The one entry whose name is name plus ".lirvo" in some case, looked up
// by each of the 32 spellings (links not followed): 1 with its name in
// `found`, 0 when there is none, 2 when there are more (the directory's
// order then decides). A few lookups cost the same in any folder, where
// reading the folder for each clip made a walk of it grow with the square
// of its clips.
int only_spelling(const char *dir, const char *name, char *found, size_t found_size)
{
    const size_t n = strlen(name);
    char spelled[256];
    if (n + 7 > found_size || n + 7 > sizeof spelled)
        return 0;  // longer than any entry's name
    const int dfd = open(dir, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return 0;
    memcpy(spelled, name, n);
    spelled[n] = '.';
    spelled[n + 6] = 0;
    int count = 0;
    for (int bits = 0; bits < 32 && count < 2; bits++) {
        for (int i = 0; i < 5; i++)
            spelled[n + 1 + i] = (bits >> i & 1) ? "LIRVO"[i] : "lirvo"[i];
        struct stat st;
        if (fstatat(dfd, spelled, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (count++ == 0)
            memcpy(found, spelled, n + 7);
    }
    close(dfd);
    return count;
}

// The clip file shown as `name` in dir: "<name>.lirvo", else the first
// entry, in the directory's order, whose name is name plus ".lirvo" in
// another case. A listing knows that entry (`first`) from the names it has
// read; a lookup finds it by its spellings, and reads the directory only
// when more than one of them is there. 0 with the path, -1.
int clip_file(const char *dir, const char *name, char *out, size_t size, const char *first = nullptr)
{
    if (join(out, size, dir, name, ".lirvo") != 0)
        return -1;
    struct stat st;
    if (stat(out, &st) == 0)
        return S_ISDIR(st.st_mode) ? -1 : 0;
    char found[256];
    if (!first) {
        const int spellings = only_spelling(dir, name, found, sizeof found);
        if (spellings == 0)
            return -1;
        if (spellings == 1)
            first = found;
    }
    if (!first) {
        DIR *d = opendir(dir);
        if (!d)
            return -1;
        const size_t n = strlen(name);
        while (struct dirent *e = readdir(d)) {
            if (strlen(e->d_name) == n + 6 && !strncmp(e->d_name, name, n) && ends_lirvo(e->d_name)) {
                memcpy(found, e->d_name, n + 7);
                first = found;
                break;
            }
        }
        closedir(d);
        if (!first)
            return -1;
    }
    if (join(out, size, dir, first) != 0 || stat(out, &st) != 0 || S_ISDIR(st.st_mode))
        return -1;
    return 0;
}

// The first entry of each stem a listing has met so far, in the directory's
// order: where a lookup of the stem goes when "<stem>.lirvo" is not there.
// Without it a listing read the whole directory again for each such clip,
// a time that grew with the square of the clips in it.
struct StemFirsts {
    char *names;  // names of the entries kept, each ended by 0
    size_t names_bytes, names_cap;
    size_t *table;  // offsets into names plus 1, 0 empty
    size_t mask;    // slots - 1
    size_t count;
};

void stem_firsts_free(StemFirsts *f)
{
    free(f->names);
    free(f->table);
    memset(f, 0, sizeof *f);
}

u64 fnv_bytes(const char *s, size_t n)
{
    u64 h = FNV_START;
    for (size_t i = 0; i < n; i++) {
        h ^= (u64)(unsigned char)s[i];
        h *= FNV_PRIME;
    }
    return h;
}

// Notes an entry whose name ends in ".lirvo" (in any case) and returns the
// first one met with its stem (this one when it is the first); valid until
// the next call. Null when out of memory.
const char *stem_first(StemFirsts *f, const char *name)
{
    const size_t len = strlen(name), n = len - 6;
    if ((f->count + 1) * 2 > (f->table ? f->mask + 1 : 0)) {
        const size_t slots = f->table ? (f->mask + 1) * 2 : 64;
        size_t *table = (size_t *)calloc(slots, sizeof *table);
        if (!table)
            return nullptr;
        for (size_t i = 0; f->table && i <= f->mask; i++) {
            if (!f->table[i])
                continue;
            const char *s = f->names + f->table[i] - 1;
            size_t at = fnv_bytes(s, strlen(s) - 6) & (slots - 1);
            while (table[at])
                at = (at + 1) & (slots - 1);
            table[at] = f->table[i];
        }
        free(f->table);
        f->table = table;
        f->mask = slots - 1;
    }
    size_t at = fnv_bytes(name, n) & f->mask;
    for (; f->table[at]; at = (at + 1) & f->mask) {
        const char *s = f->names + f->table[at] - 1;
        if (strlen(s) == len && !memcmp(s, name, n))
            return s;
    }
    if (f->names_bytes + len + 1 > f->names_cap) {
        size_t cap = f->names_cap ? f->names_cap * 2 : 4096;
        while (cap < f->names_bytes + len + 1)
            cap *= 2;
        char *names = (char *)realloc(f->names, cap);
        if (!names)
            return nullptr;
        f->names = names;
        f->names_cap = cap;
    }
    char *s = f->names + f->names_bytes;
    memcpy(s, name, len + 1);
    f->table[at] = f->names_bytes + 1;
    f->names_bytes += len + 1;
    f->count++;
    return s;
}

// The record of a clip file when it is ready (its current index into
// *index), held for the caller when `hold` is set (else only its being
// ready counts: it may go once the lock is released); st is the file as it
// is now. Takes the global lock exclusively.
// A ready or failed clip whose file is no longer the one it was planned from
// (another size or last write) changed where no folder watcher saw it, such
// as in a directory reached through a symbolic link: its plan no longer fits
// the file (a change during the check fails the clip), so it is dropped and
// registered anew, as the watcher would, and shows again once planned. (No
// notification here: this runs inside the kernel's own lookups; the entries
// it holds expire within a second.)
ClipRecord *ready_clip(const char *path, const struct stat &st, NameIndex **index, bool hold)
{
    std::unique_lock<std::shared_mutex> lk(disk_state().lock);
    ClipRecord *r = clip_registry_find(path);
    if (r && (r->state == CLIP_READY || r->state == CLIP_FAILED) &&
        (r->identity.size != (i64)st.st_size || r->identity.mtime != disk_time_100ns(st.st_mtim))) {
        char clip_path[DISK_PATH_BYTES];
        memcpy(clip_path, r->path, sizeof clip_path);
        clip_registry_drop(r);
        clip_registry_find(clip_path);
        return nullptr;
    }
    if (!r || r->state != CLIP_READY || !r->index)
        return nullptr;
    *index = r->index;
    if (hold)
        clip_record_hold(r);
    return r;
}

void fill_stat(const DiskNode &n, const char *path, struct stat *st)
{
    memset(st, 0, sizeof *st);
    const bool dir = n.kind <= NODE_CLIP;
    st->st_mode = dir ? (S_IFDIR | 0555) : (S_IFREG | 0444);
    st->st_nlink = dir ? 2 : 1;
    st->st_uid = getuid();
    st->st_gid = getgid();
    if (n.kind == NODE_SLOT)
        st->st_size = (off_t)n.index->plan.slots[n.index_pos].size;
    else if (n.kind == NODE_EXTRA)
        st->st_size = (off_t)n.index->plan.extras[n.index_pos].size;
    st->st_blksize = BLOCK_BYTES;
    st->st_blocks = (st->st_size + 511) / 512;
    // 100 ns units since 1970; a time before 1970 wrapped below zero.
    const i64 units = (i64)n.time;
    i64 secs = units / 10000000, rest = units % 10000000;
    if (rest < 0) {
        rest += 10000000;
        secs--;
    }
    struct timespec t;
    t.tv_sec = (time_t)secs;
    t.tv_nsec = (long)rest * 100;
    st->st_atim = st->st_mtim = st->st_ctim = t;
    st->st_ino = path ? (ino_t)disk_file_index(path) : 0;
}

bool hidden(const char *name)
{
    return name[0] == '.';
}

// 1 when a DNG was opened under a plan of its clip that the check pass has
// since replaced.
bool superseded(const DiskNode &n)
{
    if (n.kind != NODE_SLOT || !n.record)
        return false;
    std::shared_lock<std::shared_mutex> lk(disk_state().lock);
    return n.record->state == CLIP_READY && n.record->index && n.record->index != n.index;
}

// The size the file at `path` (a DNG or an extra) has now when a plan that
// replaced `index` has made it larger than `size`, its size in `index`; 0
// otherwise. The path is resolved anew: a clip replaced by another file has
// another record.
u64 grown_size(const char *path, const DiskNode &held, const NameIndex *index, u64 size)
{
    DiskNode now;
    if (!path || disk_resolve_path(path, &now) != 0)
        return 0;
    u64 now_size = 0;
    if (now.kind == held.kind && now.index != index)
        now_size = now.kind == NODE_SLOT ? now.index->plan.slots[now.index_pos].size
                                         : now.index->plan.extras[now.index_pos].size;
    disk_node_release(&now);
    return now_size > size ? now_size : 0;
}

// The size of the file the path names now when the clip an open was made on
// went away (its file was replaced or changed) and that file is another
// clip's; -1 otherwise.
i64 replacing_size(const char *path, const DiskNode &held)
{
    if (!path || !held.record || !__atomic_load_n(&held.record->gone, __ATOMIC_RELAXED))
        return -1;
    DiskNode now;
    if (disk_resolve_path(path, &now) != 0)
        return -1;
    i64 now_size = -1;
    if (now.kind == held.kind && now.record && now.record != held.record)
        now_size = (i64)(now.kind == NODE_SLOT ? now.index->plan.slots[now.index_pos].size
                                               : now.index->plan.extras[now.index_pos].size);
    disk_node_release(&now);
    return now_size;
}

int op_getattr(const char *path, struct stat *st, struct fuse_file_info *fi)
{
    if (fi && fi->fh) {
        // The kernel keeps one size per file for every open of it, and asks
        // through an open handle when a read goes past that size. A DNG
        // opened under the fast plan answers with the checked plan's size
        // once that is in force: its own would put the old length back for
        // every later stat and open, which would read the new DNG cut short.
        const DiskNode &held = ((OpenNode *)fi->fh)->node;
        DiskNode now;
        if (path && superseded(held) && disk_resolve_path(path, &now) == 0) {
            fill_stat(now.kind == NODE_SLOT ? now : held, path, st);
            disk_node_release(&now);
        } else {
            fill_stat(held, path, st);
        }
        return 0;
    }
    DiskNode n;
    if (disk_resolve_path(path, &n) != 0)
        return -ENOENT;
    fill_stat(n, path, st);
    disk_node_release(&n);
    return 0;
}

// The cache file of an extra, or -1.
int open_extra(const NameIndex *index, i64 pos)
{
    char path[PLAN_UTF8_PATH_BYTES];
    if (plan_extra_path(&index->plan, (int)pos, path, sizeof path) != 0)
        return -1;
    return open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
}

// A handle for a node, put on the list of open files; it takes over the
// node's hold on its clip record (null: the caller keeps it). Whatever
// another open reads of it on the list (the node, the file index) is set
// before it goes on the list, under the list's lock.
OpenNode *open_node(const DiskNode &n, u64 file)
{
    OpenNode *o = new (std::nothrow) OpenNode;
    if (!o)
        return nullptr;
    o->node = n;
    o->index.store(n.index);
    o->extra_fd = -1;
    o->file = file;
    o->prev = nullptr;
    {
        std::lock_guard<std::mutex> lock(open_lock);
        o->next = open_nodes;
        if (open_nodes)
            open_nodes->prev = o;
        open_nodes = o;
    }
    disk_mount_globals().handles.fetch_add(1);
    return o;
}

void free_node(OpenNode *o)
{
    disk_mount_globals().handles.fetch_sub(1);
    if (o->extra_fd >= 0)
        close(o->extra_fd);
    disk_node_release(&o->node);
    delete o;
}

int op_open(const char *path, struct fuse_file_info *fi)
{
    if ((fi->flags & O_ACCMODE) != O_RDONLY || (fi->flags & (O_TRUNC | O_CREAT)))
        return -EROFS;
    DiskNode n;
    if (disk_resolve_path(path, &n) != 0)
        return -ENOENT;
    if (n.kind <= NODE_CLIP) {
        disk_node_release(&n);
        return -EISDIR;
    }
    const u64 file = disk_file_index(path);
    // An open of the clip this one replaced, still kept by a program, goes on
    // reading the old file, and the kernel keeps one set of pages for the
    // path: read through them, this open would get the old file's bytes in
    // the middle of the new one. It reads past them, from the disk.
    bool beside_old = false;
    {
        std::lock_guard<std::mutex> lock(open_lock);
        for (const OpenNode *k = open_nodes; k && !beside_old; k = k->next)
            beside_old = k->file == file && k->node.kind == n.kind && k->node.record != n.record;
    }
    OpenNode *o = open_node(n, file);
    if (!o) {
        disk_node_release(&n);
        return -ENOMEM;
    }
    if (n.kind == NODE_EXTRA)
        o->extra_fd = open_extra(n.index, n.index_pos);
    fi->fh = (u64)o;
    // The page cache is dropped at each open: a plan that changed while the
    // file was closed is never served from old pages.
    fi->keep_cache = 0;
    if (beside_old)
        fi->direct_io = 1;
    MountGlobals &m = disk_mount_globals();
    if (n.kind == NODE_SLOT) {
        m.opens.fetch_add(1);
        if (n.index_pos == m.trace_slot)
            disk_print(stderr, "[trace] open flags=0x%x\n", (unsigned)fi->flags);
    }
    return 0;
}

int op_opendir(const char *path, struct fuse_file_info *fi)
{
    DiskNode n;
    if (disk_resolve_path(path, &n) != 0)
        return -ENOENT;
    if (n.kind > NODE_CLIP) {
        disk_node_release(&n);
        return -ENOTDIR;
    }
    OpenNode *o = open_node(n, 0);
    if (!o) {
        disk_node_release(&n);
        return -ENOMEM;
    }
    fi->fh = (u64)o;
    return 0;
}

int op_release(const char *, struct fuse_file_info *fi)
{
    OpenNode *o = (OpenNode *)fi->fh;
    if (o) {
        {
            std::lock_guard<std::mutex> lock(open_lock);
            if (o->prev)
                o->prev->next = o->next;
            else
                open_nodes = o->next;
            if (o->next)
                o->next->prev = o->prev;
        }
        free_node(o);
    }
    fi->fh = 0;
    return 0;
}

// Reads an extra from the cache file its open kept, or, when the open could
// not keep one (no descriptor left then), from the file there now.
int read_extra(const OpenNode *o, char *buf, u64 n, u64 off)
{
    const int fd = o->extra_fd >= 0 ? o->extra_fd : open_extra(o->index.load(), o->node.index_pos);
    if (fd < 0)
        return -EIO;
    const int64_t got = vx_pread(fd, buf, n, off);
    if (fd != o->extra_fd)
        close(fd);
    // A cache file that lost bytes never gives a short or wrong answer.
    return got == (int64_t)n ? (int)n : -EIO;
}

}  // namespace

int disk_wait_for_plan(ClipRecord *r, const NameIndex *index)
{
    DiskState &st = disk_state();
    MountGlobals &m = disk_mount_globals();
    std::unique_lock<std::shared_mutex> lk(st.lock);
    // The clip moves to the front of the check queue.
    if (r->in_check && m.check_head != r) {
        ClipRecord **at = &m.check_head;
        ClipRecord *prev = nullptr;
        while (*at && *at != r) {
            prev = *at;
            at = &(*at)->next_check;
        }
        if (*at) {
            *at = r->next_check;
            if (m.check_tail == r)
                m.check_tail = prev;
            r->next_check = m.check_head;
            m.check_head = r;
            if (!m.check_tail)
                m.check_tail = r;
        }
    }
    st.work_cv.notify_all();
    // As long as the check pass has not put another plan in force: each wait
    // is a step that also polls for an interrupted request, and any clip's
    // plan change wakes it early.
    while (r->index == index && r->state == CLIP_READY && !m.stop.load()) {
        if (vx_fuse_interrupted())
            return -EINTR;
        st.plan_cv.wait_for(lk, std::chrono::milliseconds(WAIT_STEP_MS));
    }
    return 0;
}

namespace {

int op_read(const char *path, char *buf, size_t length, off_t offset, struct fuse_file_info *fi)
{
    OpenNode *o = (OpenNode *)fi->fh;
    if (!o || (o->node.kind != NODE_SLOT && o->node.kind != NODE_EXTRA))
        return -EINVAL;
    NameIndex *index = o->index.load();
    const i64 pos = o->node.index_pos;
    ClipRecord *r = o->node.record;
    const u64 size = o->node.kind == NODE_SLOT ? index->plan.slots[pos].size : index->plan.extras[pos].size;
    if (offset < 0)
        return 0;
    if ((u64)offset >= size || length > size - (u64)offset) {
        // A read that ends at this open's size before the length asked for
        // tells the kernel where the file ends, and the kernel keeps one
        // size for every open of it. Once the clip's plan has made this file
        // larger (a DNG after the check, a clip replaced by a longer one),
        // the kernel has the new size from the path, and such an answer
        // would cut the new file short there for every reader (with no
        // error). The old open's reads fail instead.
        const u64 now_size = grown_size(path, o->node, index, size);
        if (now_size) {
            if (o->node.kind == NODE_SLOT)
                disk_print(stderr, "[dngdisk] slot %lld: read past its %llu bytes, which are now %llu\n",
                           (long long)pos, (unsigned long long)size, (unsigned long long)now_size);
            else
                disk_print(stderr, "[dngdisk] %s: read past its %llu bytes, which are now %llu\n",
                           index->plan.extras[pos].name, (unsigned long long)size, (unsigned long long)now_size);
            return -EIO;
        }
    }
    const i64 now_size = replacing_size(path, o->node);
    if (now_size >= 0 && (u64)now_size < size) {
        // The clip was replaced by a shorter one while this open was kept.
        // The kernel takes the path's size for every open of it and ends
        // this open's reads there, so its file can no longer be read whole:
        // its reads fail rather than end early with no error.
        disk_print(stderr, "[dngdisk] %s: the clip was replaced by a shorter one while open\n", path);
        return -EIO;
    }
    if ((u64)offset >= size)
        return 0;
    const u64 n = length < size - (u64)offset ? length : size - (u64)offset;
    if (o->node.kind == NODE_EXTRA)
        return read_extra(o, buf, n, (u64)offset);

    MountGlobals &m = disk_mount_globals();
    m.reads.fetch_add(1);
    m.bytes.fetch_add(n);
    if (pos == m.trace_slot)
        disk_print(stderr, "[trace] read off=%lld len=%lu\n", (long long)offset, (unsigned long)length);
    if (offset == 0)
        slot_ahead_queue(r, &index->plan, pos);
    int needs_full = 0;
    SlotCacheEntry *e = slot_cache_get(r, &index->plan, pos, &needs_full);
    while (!e && needs_full) {
        m.waits.fetch_add(1);
        if (disk_wait_for_plan(r, index) != 0)
            return -EINTR;
        NameIndex *now;
        {
            std::shared_lock<std::shared_mutex> lk(disk_state().lock);
            now = r->state == CLIP_READY ? r->index : nullptr;
        }
        if (!now || now == index || pos >= now->plan.slot_count)
            return -EIO;
        if (now->plan.slots[pos].size != size) {
            // The file was opened, and is read up to, the size of the plan
            // it was opened under: the new DNG would reach the reader cut
            // short or with bytes past its end, as a whole file. Its reads
            // fail; an open made now has the new size.
            disk_print(stderr, "[dngdisk] slot %lld: size changed by the full plan while open\n", (long long)pos);
            return -EIO;
        }
        index = now;
        o->index.store(now);
        e = slot_cache_get(r, &index->plan, pos, &needs_full);
    }
    if (!e)
        return -EIO;
    u64 copied = 0;
    if ((u64)e->size > (u64)offset) {
        copied = (u64)e->size - (u64)offset < n ? (u64)e->size - (u64)offset : n;
        memcpy(buf, e->buffer + offset, copied);
    }
    slot_cache_release(e);
    return (int)copied;
}

// 1 when the path `opens` names the directory entry `name` (of dfd, whose
// full path is `path`): the same spelling, or the same entry reached under
// another spelling on a volume that ignores case. Links are not followed, so
// a link named x.lirvo beside the x.LIRVO it points at is another entry. A
// file with more than one name may be a hard link x.lirvo beside x.LIRVO,
// two entries of one file that the listing meets both: the other spelling
// names this entry then only when the folder holds no entry of that exact
// spelling (the volume matched it by ignoring case).
bool same_entry(int dfd, const char *name, const char *opens, const char *path)
{
    if (!strcmp(opens, path))
        return true;
    struct stat a, b;
    if (fstatat(dfd, name, &a, AT_SYMLINK_NOFOLLOW) != 0 || lstat(opens, &b) != 0 || a.st_dev != b.st_dev ||
        a.st_ino != b.st_ino)
        return false;
    if (a.st_nlink == 1)
        return true;
    const char *slash = strrchr(opens, '/');
    const char *spelling = slash ? slash + 1 : opens;
    // A descriptor of its own: the caller's listing of dfd goes on where it is.
    const int fd = openat(dfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *d = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!d) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    bool own = false;
    while (struct dirent *e = readdir(d))
        if (!strcmp(e->d_name, spelling)) {
            own = true;
            break;
        }
    closedir(d);
    return !own;
}

// Lists a real directory: its visible subdirectories and its ready clips.
void list_dir(const char *real, void *buf, fuse_fill_dir_t filler)
{
    DIR *d = opendir(real);
    if (!d)
        return;
    const int dfd = dirfd(d);
    Ancestors *up = (Ancestors *)malloc(sizeof *up);
    if (!up) {
        closedir(d);
        return;
    }
    ancestors_of(real, up);
    StemFirsts firsts = {};
    while (struct dirent *e = readdir(d)) {
        const char *name = e->d_name;
        // Every such entry counts, listed or not: a lookup would meet it.
        const char *first = ends_lirvo(name) ? stem_first(&firsts, name) : nullptr;
        if (hidden(name) || !utf8_ok(name))
            continue;
        struct stat st;
        if (fstatat(dfd, name, &st, 0) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (!among(*up, st))
                filler(buf, name, nullptr, 0, (fuse_fill_dir_flags)0);
            continue;
        }
        if (!S_ISREG(st.st_mode) || !ends_lirvo(name))
            continue;
        char stem[256];
        const size_t n = strlen(name) - 6;
        if (n >= sizeof stem)
            continue;
        memcpy(stem, name, n);
        stem[n] = 0;
        struct stat other;
        // A real directory of the same name wins.
        if (fstatat(dfd, stem, &other, 0) == 0 && S_ISDIR(other.st_mode))
            continue;
        char path[DISK_PATH_BYTES];
        NameIndex *index;
        if (join(path, sizeof path, real, name) != 0 || !ready_clip(path, st, &index, false))
            continue;
        // Shown only under a name that opens this clip: beside x.lirvo,
        // x.LIRVO would be a second "x" that opens x.lirvo. Listing it still
        // registers it, so it is ready once the other one goes. The name is
        // compared by the entry it reaches, not by its spelling: on a volume
        // that ignores case (a camera card), X.lirvo is X.LIRVO itself.
        char opens[DISK_PATH_BYTES];
        if (clip_file(real, stem, opens, sizeof opens, first) == 0 && same_entry(dfd, name, opens, path))
            filler(buf, stem, nullptr, 0, (fuse_fill_dir_flags)0);
    }
    stem_firsts_free(&firsts);
    free(up);
    closedir(d);
}

// Lists a resolved folder: the root, a real directory or a clip folder.
int list_node(const DiskNode &n, void *buf, fuse_fill_dir_t filler)
{
    if (n.kind > NODE_CLIP)
        return -ENOTDIR;
    filler(buf, ".", nullptr, 0, (fuse_fill_dir_flags)0);
    filler(buf, "..", nullptr, 0, (fuse_fill_dir_flags)0);
    if (n.kind == NODE_CLIP) {
        const ClipPlan &p = n.index->plan;
        for (i64 k = 0; k < p.slot_count; k++)
            filler(buf, p.slots[k].name, nullptr, 0, (fuse_fill_dir_flags)0);
        for (int k = 0; k < p.extra_count; k++)
            filler(buf, p.extras[k].name, nullptr, 0, (fuse_fill_dir_flags)0);
        return 0;
    }
    if (n.kind == NODE_DIR) {
        list_dir(n.real, buf, filler);
        return 0;
    }
    // The root: the names are copied under the lock and listed after it.
    MountGlobals &m = disk_mount_globals();
    char (*names)[DISK_NAME_UNITS * 3] = nullptr;
    int count = 0;
    {
        std::shared_lock<std::shared_mutex> lk(disk_state().lock);
        const DiskFolders *f = m.folders;
        names = (char(*)[DISK_NAME_UNITS * 3])calloc((size_t)(f->count > 0 ? f->count : 1), sizeof *names);
        if (!names)
            return -ENOMEM;
        for (int i = 0; i < f->count; i++) {
            if (!f->items[i].current_path[0] || f->items[i].removed)
                continue;
            disk_u16_to_utf8(names[count], sizeof names[0], f->items[i].name);
            // A list edited by hand may name two folders alike: the name
            // opens the first of them and is listed once.
            int k = 0;
            while (k < count && strcmp(names[k], names[count]) != 0)
                k++;
            if (k == count)
                count++;
        }
    }
    for (int i = 0; i < count; i++)
        filler(buf, names[i], nullptr, 0, (fuse_fill_dir_flags)0);
    free(names);
    return 0;
}

int op_readdir(const char *path, void *buf, fuse_fill_dir_t filler, off_t, struct fuse_file_info *fi,
               enum fuse_readdir_flags)
{
    // The open folder's node (its handle holds the clip record), or one
    // resolved for this listing alone and let go after it.
    if (fi && fi->fh)
        return list_node(((OpenNode *)fi->fh)->node, buf, filler);
    DiskNode n;
    if (disk_resolve_path(path, &n) != 0)
        return -ENOENT;
    const int rc = list_node(n, buf, filler);
    disk_node_release(&n);
    return rc;
}

int op_statfs(const char *, struct statvfs *s)
{
    memset(s, 0, sizeof *s);
    s->f_bsize = BLOCK_BYTES;
    s->f_frsize = BLOCK_BYTES;
    s->f_blocks = VOLUME_BYTES / BLOCK_BYTES;
    s->f_namemax = 255;
    s->f_flag = ST_RDONLY;
    return 0;
}

void *op_init(struct fuse_conn_info *, struct fuse_config *cfg)
{
    cfg->use_ino = 1;
    cfg->entry_timeout = 1;
    cfg->attr_timeout = 1;
    cfg->negative_timeout = 0;
    cfg->intr = 1;
    return vx_fuse_user();
}

}  // namespace

NameIndex *name_index_create(ClipPlan *plan)
{
    NameIndex *x = (NameIndex *)calloc(1, sizeof(NameIndex));
    if (!x)
        return nullptr;
    x->count = plan->slot_count + plan->extra_count;
    u64 cap = 16;
    while (cap < (u64)x->count * 2)
        cap *= 2;
    x->mask = cap - 1;
    x->names = (char16_t(*)[NAME_UNITS])malloc(sizeof *x->names * (size_t)(x->count > 0 ? x->count : 1));
    x->table = (i64 *)malloc(sizeof(i64) * cap);
    if (!x->names || !x->table) {
        free(x->names);
        free(x->table);
        free(x);
        return nullptr;
    }
    for (u64 i = 0; i < cap; i++)
        x->table[i] = -1;
    for (i64 k = 0; k < x->count; k++) {
        const char *name = k < plan->slot_count ? plan->slots[k].name : plan->extras[k - plan->slot_count].name;
        if (disk_u16_from_utf8(x->names[k], NAME_UNITS, name, strlen(name)) < 0)
            x->names[k][0] = 0;
        u64 at = fnv_units(x->names[k]) & x->mask;
        while (x->table[at] >= 0)
            at = (at + 1) & x->mask;
        x->table[at] = k;
    }
    // The index takes the plan's arrays.
    x->plan = *plan;
    plan->slots = nullptr;
    plan->frame_map = nullptr;
    plan->extras = nullptr;
    plan->slot_count = 0;
    plan->extra_count = 0;
    plan->frame_count = 0;
    return x;
}

void name_index_free(NameIndex *index)
{
    while (index) {
        NameIndex *previous = index->previous;
        plan_free(&index->plan);
        free(index->names);
        free(index->table);
        free(index);
        index = previous;
    }
}

i64 name_index_find(const NameIndex *index, const char *name)
{
    char16_t u[NAME_UNITS];
    if (!name[0] || disk_u16_from_utf8(u, NAME_UNITS, name, strlen(name)) <= 0)
        return -1;
    for (u64 at = fnv_units(u) & index->mask;; at = (at + 1) & index->mask) {
        const i64 k = index->table[at];
        if (k < 0)
            return -1;
        if (disk_u16_casecmp(index->names[k], u) == 0)
            return k;
    }
}

u64 disk_file_index(const char *path)
{
    static thread_local char16_t u[PATH_UNITS * 4];
    if (disk_u16_from_utf8(u, sizeof u / sizeof *u, path, strlen(path)) < 0)
        u[0] = 0;
    // Over the units as they stand: names here differ by case alone (a.lirvo
    // and A.lirvo are two clips), and two files with one number are one file
    // to cmp and diff, which then call them equal without reading them.
    u64 h = FNV_START;
    for (const char16_t *s = u; *s; s++) {
        h ^= (u64)*s;
        h *= FNV_PRIME;
    }
    return h;
}

// The resolution itself: a node of a clip holds its record even when a name
// after it is not found.
static int resolve_path(const char *path, DiskNode *out)
{
    MountGlobals &m = disk_mount_globals();
    memset(out, 0, sizeof *out);
    out->kind = NODE_ROOT;
    out->time = m.mount_time;
    while (*path == '/')
        path++;
    char copy[DISK_PATH_BYTES];
    size_t len = strlen(path);
    if (len && path[len - 1] == '/')
        len--;
    if (len == 0)
        return 0;
    if (len >= sizeof copy)
        return -1;
    memcpy(copy, path, len);
    copy[len] = 0;
    char16_t units[PATH_UNITS + 1];
    if (disk_u16_from_utf8(units, PATH_UNITS + 1, copy, len) < 0 || disk_u16_len(units) >= (size_t)PATH_UNITS)
        return -1;

    char *save = nullptr;
    char *comp = strtok_r(copy, "/", &save);
    // The first component names an online folder, in any case. It is
    // converted whole (the path fits PATH_UNITS): a longer name that only
    // begins with a folder's name is not that folder. The folder of exactly
    // that name comes first: a folder list edited by hand may hold names
    // that differ only in case, and the root lists each of them.
    {
        char16_t name[PATH_UNITS + 1];
        if (disk_u16_from_utf8(name, PATH_UNITS + 1, comp, strlen(comp)) <= 0)
            return -1;
        std::shared_lock<std::shared_mutex> lk(disk_state().lock);
        const DiskFolders *f = m.folders;
        int found = -1;
        for (int i = 0; i < f->count; i++) {
            const DiskFolder &d = f->items[i];
            if (!d.current_path[0] || d.removed || disk_u16_casecmp(d.name, name) != 0)
                continue;
            if (found < 0)
                found = i;
            // Equal after folding unit by unit: the lengths are equal too.
            if (!memcmp(d.name, name, disk_u16_len(name) * sizeof(char16_t))) {
                found = i;
                break;
            }
        }
        if (found < 0)
            return -1;
        disk_u16_to_utf8(out->real, sizeof out->real, f->items[found].current_path);
    }
    out->kind = NODE_DIR;
    bool linked = false;
    while ((comp = strtok_r(nullptr, "/", &save))) {
        if (out->kind == NODE_CLIP) {
            const i64 k = name_index_find(out->index, comp);
            if (k < 0 || strtok_r(nullptr, "/", &save))
                return -1;
            const i64 slots = out->index->plan.slot_count;
            out->kind = k < slots ? NODE_SLOT : NODE_EXTRA;
            out->index_pos = k < slots ? k : k - slots;
            return 0;
        }
        // Components that would leave the folder or name hidden entries are
        // never resolved (listings leave hidden entries out too).
        if (!comp[0] || hidden(comp))
            return -1;
        char c[DISK_PATH_BYTES];
        if (join(c, sizeof c, out->real, comp) != 0)
            return -1;
        struct stat st;
        // Only a path that went through a link can meet a folder again.
        if (lstat(c, &st) == 0 && S_ISLNK(st.st_mode))
            linked = true;
        if (is_dir(c, &st)) {
            if (linked) {
                Ancestors *up = (Ancestors *)malloc(sizeof *up);
                if (!up)
                    return -1;
                ancestors_of(out->real, up);
                const bool again = among(*up, st);
                free(up);
                if (again)
                    return -1;
            }
            memcpy(out->real, c, sizeof c);
            out->time = disk_time_100ns(st.st_mtim);
            continue;
        }
        char clip[DISK_PATH_BYTES];
        NameIndex *index = nullptr;
        if (clip_file(out->real, comp, clip, sizeof clip) != 0 || stat(clip, &st) != 0 || !S_ISREG(st.st_mode))
            return -1;
        ClipRecord *r = ready_clip(clip, st, &index, true);
        if (!r)
            return -1;
        out->kind = NODE_CLIP;
        out->record = r;
        out->index = index;
        memcpy(out->real, clip, sizeof clip);
        out->time = disk_time_100ns(st.st_mtim);
    }
    return 0;
}

int disk_resolve_path(const char *path, DiskNode *out)
{
    const int rc = resolve_path(path, out);
    if (rc != 0)
        disk_node_release(out);
    return rc;
}

void disk_node_release(DiskNode *node)
{
    if (node->record)
        clip_record_release(node->record);
    node->record = nullptr;
    node->index = nullptr;
}

void disk_fs_free_open()
{
    // Their clip records are let go under the global lock, never taken
    // under the list's.
    OpenNode *left;
    {
        std::lock_guard<std::mutex> lock(open_lock);
        left = open_nodes;
        open_nodes = nullptr;
    }
    while (left) {
        OpenNode *o = left;
        left = o->next;
        free_node(o);
    }
}

const fuse_operations *disk_fs_operations()
{
    static fuse_operations ops = [] {
        fuse_operations o;
        memset(&o, 0, sizeof o);
        o.getattr = op_getattr;
        o.open = op_open;
        o.read = op_read;
        o.release = op_release;
        o.opendir = op_opendir;
        o.readdir = op_readdir;
        o.releasedir = op_release;
        o.statfs = op_statfs;
        o.init = op_init;
        return o;
    }();
    return &ops;
}
