// Reader cache files of the .lirvo open: a scanned chunk table and the
// reader's findings, keyed by the clip's size, modification time and a
// fingerprint of its end, loaded before the scan and stored after it.
//
// Layout (little-endian): "RPVX", u32 version 1, u64 file size, u64
// modification time, u32 key, key letter, 3 zero bytes, a body of LEB128
// varints, and the CRC32C of everything before it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "platform/vx_file.h"

static char default_dir[LIRVO_CACHE_DIR_MAX + 1];

void lirvo_set_cache_dir(const char *folder)
{
    size_t n = folder ? strnlen(folder, LIRVO_CACHE_DIR_MAX) : 0;
    while (n > 1 && (folder[n - 1] == '/' || folder[n - 1] == '\\'))
        n--;
    if (n)
        memcpy(default_dir, folder, n);
    default_dir[n] = 0;
}

const char *lirvo_cache_dir() { return default_dir; }

static const u8 MAGIC[4] = {'R', 'P', 'V', 'X'};
static const u32 VERSION = 1;
static const size_t HEAD_BYTES = 32;
static const size_t MIN_FILE_BYTES = HEAD_BYTES + 1 + 4;  // at least one body byte
static const u64 MAX_FILE_BYTES = 0x3FFFFFFF;
static const u64 TAIL_BYTES = 64u << 10;
static const int KEEP_FILES = 64;
static const u64 KEEP_BYTES = 0x4000000;
static const int OTHER_KIND = 10;  // delta slot of tags outside the ten kinds

// What names a cache file and must match inside it.
struct CacheId {
    u64 file_size;
    u64 mtime;
    u32 key;
    char letter;
};

// ---------------------------------------------------------------------------
// Key

// 1 with the key of the clip as it stands, 0 when its end cannot be read.
// Uses a scratch reader without a recording filter, so that the open's own
// counters stay untouched.
static int compute_key(const LirvoReader *r, u32 *key, char *letter)
{
    LirvoReader s;
    memset(&s, 0, sizeof s);
    s.fd = r->fd;
    s.file_size = r->file_size;
    int ok = 1;
    LirvoChunk t;
    const u64 from = s.file_size > TAIL_BYTES ? s.file_size - TAIL_BYTES : 0;
    *letter = 0;
    if (lirvo_chunk_find_last(&s, LIRVO_TAG_VXPE, from, &t) && t.head_length >= 48) {
        const u8 *p = lirvo_read_at(&s, t.offset + 40, 8);
        const u64 x = p ? vx_le64(p) : ~(u64)0;
        const u8 *h = x != ~(u64)0 ? lirvo_read_at(&s, x, 40) : nullptr;
        if (h && vx_le32(h) == LIRVO_TAG_VXPX) {
            *key = ((u32)t.offset * 0x9E3779B1u) ^ vx_le32(h + 12);
            *letter = 'X';
        }
    }
    if (!*letter) {
        *letter = 'T';
        *key = 0;
        const u64 n = s.file_size < TAIL_BYTES ? s.file_size : TAIL_BYTES;
        if (n) {
            const u8 *p = lirvo_read_at(&s, s.file_size - n, n);
            if (p)
                *key = crc32c_update(0, p, (size_t)n);
            else
                ok = 0;
        }
    }
    lirvo_reader_free_buffers(&s);
    free(s.bad_set);
    return ok;
}

// ---------------------------------------------------------------------------
// Encoding

struct OutBuf {
    u8 *p;
    size_t n;
    size_t cap;
    bool failed;
};

static void put_bytes(OutBuf *b, const void *src, size_t n)
{
    if (b->failed)
        return;
    if (b->cap - b->n < n) {
        size_t cap = b->cap ? b->cap : 64u << 10;
        while (cap - b->n < n) {
            if (cap > SIZE_MAX / 2) {
                b->failed = true;
                return;
            }
            cap *= 2;
        }
        u8 *q = (u8 *)realloc(b->p, cap);
        if (!q) {
            b->failed = true;
            return;
        }
        b->p = q;
        b->cap = cap;
    }
    memcpy(b->p + b->n, src, n);
    b->n += n;
}

static void put_u(OutBuf *b, u64 v)
{
    u8 t[10];
    int n = 0;
    do {
        t[n] = (u8)(v & 0x7F);
        v >>= 7;
        if (v)
            t[n] |= 0x80;
        n++;
    } while (v);
    put_bytes(b, t, (size_t)n);
}

static void put_s(OutBuf *b, i64 v) { put_u(b, ((u64)v << 1) ^ (u64)(v >> 63)); }

static int kind_slot(u32 tag)
{
    const int code = lirvo_tag_code(tag);
    return code >= 0 ? code : OTHER_KIND;
}

static void encode(const LirvoReader *r, const CacheId &id, OutBuf *b)
{
    u8 head[HEAD_BYTES] = {0};
    memcpy(head, MAGIC, 4);
    vx_put_le32(head + 4, VERSION);
    vx_put_le64(head + 8, id.file_size);
    vx_put_le64(head + 16, id.mtime);
    vx_put_le32(head + 24, id.key);
    head[28] = (u8)id.letter;
    put_bytes(b, head, sizeof head);

    // 1. reader fields
    put_u(b, (u32)r->open_mode);
    put_u(b, r->filter_id);
    put_u(b, (u32)r->filter_on);
    put_u(b, (u32)r->elected);
    put_s(b, (i64)r->n_quick);
    put_s(b, (i64)r->n_foreign_bad);
    put_s(b, (i64)r->n_crc_mismatch);
    put_s(b, (i64)r->n_foreign_valid);
    put_s(b, (i64)r->n_resync);
    put_u(b, (u32)r->trailer_found);
    put_u(b, r->trailer_offset);
    put_u(b, r->trailer_end_index);
    put_u(b, r->trailer_stored);
    put_u(b, r->trailer_header_offset);
    put_u(b, r->trailer_part_bytes);
    put_u(b, r->trailer_frames_part);
    put_u(b, r->trailer_flags);
    put_u(b, r->trailer_frames_total);
    put_u(b, (u32)r->end_index_used);

    // 2. chunk table, deltas against the previous chunk of the same kind
    u64 prev_ts[OTHER_KIND + 1] = {0}, prev_a[OTHER_KIND + 1] = {0};
    u32 prev_seq[OTHER_KIND + 1] = {0};
    u64 prev_end = 0;
    put_u(b, (u64)r->n_chunks);
    for (i32 i = 0; i < r->n_chunks; i++) {
        const LirvoChunk &c = r->chunks[i];
        const int k = kind_slot(c.tag);
        if (k == OTHER_KIND) {
            const u8 other = 255;
            put_bytes(b, &other, 1);
            put_u(b, c.tag);
        } else {
            const u8 code = (u8)k;
            put_bytes(b, &code, 1);
        }
        put_s(b, (i64)(c.offset - prev_end));
        put_s(b, (i64)(c.timestamp - prev_ts[k]));
        put_u(b, c.stride);
        put_u(b, c.length);
        put_u(b, c.head_length);
        put_u(b, c.flags);
        put_u(b, c.prev_stride);
        put_s(b, (i64)(i32)(c.sequence - prev_seq[k]));
        put_u(b, c.recording_id ^ r->filter_id);
        put_s(b, (i64)(c.a - prev_a[k]));
        put_u(b, c.b);
        put_u(b, c.c);
        put_u(b, c.d);
        prev_end = c.offset + c.stride;
        prev_ts[k] = c.timestamp;
        prev_seq[k] = c.sequence;
        prev_a[k] = c.a;
    }
    // 3.-5.
    put_u(b, (u64)r->n_unconfirmed);
    for (i32 i = 0; i < r->n_unconfirmed; i++) {
        const LirvoIndexEntry &e = r->unconfirmed[i];
        put_u(b, e.offset);
        put_u(b, e.tag);
        put_u(b, e.sequence);
        put_s(b, (i64)e.timestamp);
    }
    put_u(b, (u64)r->n_damaged);
    for (i32 i = 0; i < r->n_damaged; i++) {
        put_u(b, r->damaged[i].start);
        put_u(b, r->damaged[i].end);
    }
    put_u(b, (u64)r->n_index_read);
    for (i32 i = 0; i < r->n_index_read; i++)
        put_u(b, r->index_read[i]);

    u8 crc[4];
    vx_put_le32(crc, b->failed ? 0 : crc32c_update(0, b->p, b->n));
    put_bytes(b, crc, 4);
}

// ---------------------------------------------------------------------------
// Decoding

struct InBuf {
    const u8 *p;
    const u8 *end;
    bool bad;
};

// Unsigned LEB128 of at most ten bytes; the tenth may carry bit 63 only, so
// that no value wraps silently.
static u64 get_u(InBuf *in)
{
    u64 v = 0;
    for (int i = 0; i < 10; i++) {
        if (in->p >= in->end) {
            in->bad = true;
            return 0;
        }
        const u8 byte = *in->p++;
        if (i == 9 && byte > 1) {
            in->bad = true;
            return 0;
        }
        v |= (u64)(byte & 0x7F) << (7 * i);
        if (!(byte & 0x80))
            return v;
    }
    in->bad = true;
    return 0;
}

static i64 get_s(InBuf *in)
{
    const u64 z = get_u(in);
    return (i64)((z >> 1) ^ (0 - (z & 1)));
}

static u32 get_u32(InBuf *in)
{
    const u64 v = get_u(in);
    if (v > UINT32_MAX)
        in->bad = true;
    return (u32)v;
}

static u16 get_u16(InBuf *in)
{
    const u64 v = get_u(in);
    if (v > UINT16_MAX)
        in->bad = true;
    return (u16)v;
}

static i32 get_flag(InBuf *in)
{
    const u64 v = get_u(in);
    if (v > INT32_MAX)
        in->bad = true;
    return (i32)v;
}

// A count of records of at least min_bytes body bytes each: bounded by the
// cache file's size and by the body left, so that the allocation it sizes is
// bounded by the file. -1 when it does not fit.
static i64 get_count(InBuf *in, size_t file_bytes, u64 min_bytes, u64 record_bytes)
{
    const u64 n = get_u(in);
    u64 alloc;
    if (in->bad || n > file_bytes || n > (u64)(in->end - in->p) / min_bytes || n > INT32_MAX ||
        !vx_mul_u64(n, record_bytes, &alloc) || alloc > SIZE_MAX) {
        in->bad = true;
        return -1;
    }
    return (i64)n;
}

template <class T> static T *alloc_records(i64 n)
{
    return (T *)malloc((size_t)(n ? n : 1) * sizeof(T));
}

// Fills the loaded fields of `out` (zeroed) from a whole cache file. 0, or
// -1 with everything allocated here freed.
static int decode(const u8 *buf, size_t n, const CacheId &id, LirvoReader *out)
{
    if (n < MIN_FILE_BYTES || memcmp(buf, MAGIC, 4) != 0 || vx_le32(buf + 4) != VERSION ||
        vx_le64(buf + 8) != id.file_size || vx_le64(buf + 16) != id.mtime || vx_le32(buf + 24) != id.key ||
        buf[28] != (u8)id.letter || crc32c_update(0, buf, n - 4) != vx_le32(buf + n - 4))
        return -1;
    InBuf in = {buf + HEAD_BYTES, buf + n - 4, false};
    LirvoReader &r = *out;

    r.open_mode = get_flag(&in);
    r.filter_id = get_u32(&in);
    r.filter_on = get_flag(&in);
    r.elected = get_flag(&in);
    r.n_quick = (u64)get_s(&in);
    r.n_foreign_bad = (u64)get_s(&in);
    r.n_crc_mismatch = (u64)get_s(&in);
    r.n_foreign_valid = (u64)get_s(&in);
    r.n_resync = (u64)get_s(&in);
    r.trailer_found = get_flag(&in);
    r.trailer_offset = get_u(&in);
    r.trailer_end_index = get_u(&in);
    r.trailer_stored = get_u(&in);
    r.trailer_header_offset = get_u(&in);
    r.trailer_part_bytes = get_u(&in);
    r.trailer_frames_part = get_u32(&in);
    r.trailer_flags = get_u32(&in);
    r.trailer_frames_total = get_u32(&in);
    r.end_index_used = get_flag(&in);

    // A chunk record takes at least 14 bytes: the kind byte and 13 varints.
    i64 count = get_count(&in, n, 14, sizeof(LirvoChunk));
    if (count < 0 || !(r.chunks = alloc_records<LirvoChunk>(count)))
        return -1;
    r.chunks_cap = (i32)(count ? count : 1);
    u64 prev_ts[OTHER_KIND + 1] = {0}, prev_a[OTHER_KIND + 1] = {0};
    u32 prev_seq[OTHER_KIND + 1] = {0};
    u64 prev_end = 0;
    for (i64 i = 0; i < count && !in.bad; i++) {
        LirvoChunk &c = r.chunks[i];
        if (in.p >= in.end)
            return -1;
        const u8 code = *in.p++;
        int k;
        if (code == 255) {
            c.tag = get_u32(&in);
            k = OTHER_KIND;
        } else if (code < OTHER_KIND) {
            c.tag = lirvo_tag_of_code(code);
            k = code;
        } else {
            return -1;
        }
        c.offset = prev_end + (u64)get_s(&in);
        c.timestamp = prev_ts[k] + (u64)get_s(&in);
        c.stride = get_u32(&in);
        c.length = get_u32(&in);
        c.head_length = get_u16(&in);
        c.flags = get_u16(&in);
        c.prev_stride = get_u32(&in);
        c.sequence = prev_seq[k] + (u32)get_s(&in);
        c.recording_id = get_u32(&in) ^ r.filter_id;
        c.a = prev_a[k] + (u64)get_s(&in);
        c.b = get_u32(&in);
        c.c = get_u32(&in);
        c.d = get_u32(&in);
        // Records beyond the clip would send later reads outside it.
        if (c.offset > id.file_size || c.length > id.file_size - c.offset || c.length > c.stride ||
            c.head_length > c.length)
            return -1;
        prev_end = c.offset + c.stride;
        prev_ts[k] = c.timestamp;
        prev_seq[k] = c.sequence;
        prev_a[k] = c.a;
        r.n_chunks = (i32)(i + 1);
    }
    if (in.bad)
        return -1;

    count = get_count(&in, n, 4, sizeof(LirvoIndexEntry));
    if (count < 0 || !(r.unconfirmed = alloc_records<LirvoIndexEntry>(count)))
        return -1;
    r.unconfirmed_cap = (i32)(count ? count : 1);
    for (i64 i = 0; i < count; i++) {
        LirvoIndexEntry &e = r.unconfirmed[i];
        e.offset = get_u(&in);
        e.tag = get_u32(&in);
        e.sequence = get_u32(&in);
        e.timestamp = (u64)get_s(&in);
    }
    r.n_unconfirmed = (i32)count;

    count = get_count(&in, n, 2, sizeof(LirvoArea));
    if (count < 0 || !(r.damaged = alloc_records<LirvoArea>(count)))
        return -1;
    r.damaged_cap = (i32)(count ? count : 1);
    for (i64 i = 0; i < count; i++) {
        r.damaged[i].start = get_u(&in);
        r.damaged[i].end = get_u(&in);
        // An area ending before it starts, or beyond the clip, would make
        // every sum of damaged bytes wrong.
        if (r.damaged[i].end < r.damaged[i].start || r.damaged[i].end > id.file_size)
            return -1;
    }
    r.n_damaged = (i32)count;

    count = get_count(&in, n, 1, sizeof(u64));
    if (count < 0 || !(r.index_read = alloc_records<u64>(count)))
        return -1;
    r.index_read_cap = (i32)(count ? count : 1);
    for (i64 i = 0; i < count; i++)
        r.index_read[i] = get_u(&in);
    r.n_index_read = (i32)count;

    // The body ends exactly before the CRC.
    return in.bad || in.p != in.end ? -1 : 0;
}

static void free_loaded(LirvoReader *r)
{
    free(r->chunks);
    free(r->unconfirmed);
    free(r->damaged);
    free(r->index_read);
}

// Reads a whole cache file (37 bytes to just under 1 GiB). Null when it is
// missing, of another size or unreadable. The cache file is ours, not a clip:
// it is read with the plain POSIX functions, not through the clip table.
static u8 *read_cache_file(const char *path, size_t *n_out)
{
    // Only a regular file is opened: opening a FIFO of that name would wait
    // for a writer (and the clip's open with it), a device might act on
    // being opened. Should the name change between the two looks, the open
    // does not wait and the size check below still refuses what it finds.
    struct stat st;
    if (stat(path, &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    const int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    u8 *buf = nullptr;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= (off_t)MIN_FILE_BYTES &&
        (u64)st.st_size <= MAX_FILE_BYTES) {
        const size_t n = (size_t)st.st_size;
        buf = (u8 *)malloc(n);
        size_t got = 0;
        while (buf && got < n) {
            const int64_t k = vx_file_posix_ops()->read_at(fd, buf + got, n - got, got);
            if (k <= 0) {
                free(buf);
                buf = nullptr;
                break;
            }
            got += (size_t)k;
        }
        *n_out = n;
    }
    close(fd);
    return buf;
}

// ---------------------------------------------------------------------------
// Load and store

static CacheId cache_id_of(const LirvoReader *r)
{
    CacheId id;
    memset(&id, 0, sizeof id);
    id.file_size = r->file_size;
    // Whole seconds: the key must not change with the precision the file
    // system keeps.
    const i64 ns = vx_file_mtime_ns(r->fd);
    id.mtime = ns > 0 ? (u64)(ns / 1000000000) * 1000000000ull : 0;
    return id;
}

// The cache id and path of this open; the path goes to r->cache_path.
// 1 ready, 0 no cache (no folder, or the clip's end cannot be read), -1 the
// path does not fit.
static int cache_name(LirvoReader *r, const LirvoOpenOptions *o, CacheId *id)
{
    const char *folder = o && o->cache_folder ? o->cache_folder : default_dir;
    if (!folder[0])
        return 0;
    *id = cache_id_of(r);
    if (!compute_key(r, &id->key, &id->letter))
        return 0;
    const int len = snprintf(r->cache_path, sizeof r->cache_path, "%s/vx_%016llx_%016llx_%08x_%c.rpvx", folder,
                             (unsigned long long)id->file_size, (unsigned long long)id->mtime, id->key, id->letter);
    if (strnlen(folder, LIRVO_CACHE_DIR_MAX + 1) > LIRVO_CACHE_DIR_MAX || len < 0 ||
        (size_t)len >= sizeof r->cache_path)
        return -1;
    return 1;
}

static void set_note(LirvoReader *r, bool written, size_t bytes)
{
    vx_err(r->cache_note, sizeof r->cache_note, "%s %s (%zu bytes)", written ? "written" : "not written",
           r->cache_path, bytes);
}

int lirvo_cache_load(LirvoReader *r, const LirvoOpenOptions *o, int *keyed)
{
    *keyed = 0;
    r->cache_path[0] = 0;
    CacheId id;
    const int named = cache_name(r, o, &id);
    if (named < 0) {
        r->cache_status = 3;
        set_note(r, false, 0);
        r->cache_path[0] = 0;
        return 0;
    }
    if (named == 0) {
        r->cache_path[0] = 0;
        return 0;
    }
    *keyed = 1;
    r->cache_mtime = id.mtime;
    r->cache_key = id.key;
    r->cache_letter = id.letter;
    size_t n = 0;
    u8 *buf = read_cache_file(r->cache_path, &n);
    if (!buf)
        return 0;
    LirvoReader loaded;
    memset(&loaded, 0, sizeof loaded);
    const int rc = decode(buf, n, id, &loaded);
    free(buf);
    if (rc != 0) {
        free_loaded(&loaded);
        return 0;
    }
    r->open_mode = loaded.open_mode;
    r->filter_id = loaded.filter_id;
    r->filter_on = loaded.filter_on;
    r->elected = loaded.elected;
    r->n_quick = loaded.n_quick;
    r->n_foreign_bad = loaded.n_foreign_bad;
    r->n_crc_mismatch = loaded.n_crc_mismatch;
    r->n_foreign_valid = loaded.n_foreign_valid;
    r->n_resync = loaded.n_resync;
    r->trailer_found = loaded.trailer_found;
    r->trailer_offset = loaded.trailer_offset;
    r->trailer_end_index = loaded.trailer_end_index;
    r->trailer_stored = loaded.trailer_stored;
    r->trailer_header_offset = loaded.trailer_header_offset;
    r->trailer_part_bytes = loaded.trailer_part_bytes;
    r->trailer_frames_part = loaded.trailer_frames_part;
    r->trailer_flags = loaded.trailer_flags;
    r->trailer_frames_total = loaded.trailer_frames_total;
    r->end_index_used = loaded.end_index_used;
    r->chunks = loaded.chunks;
    r->n_chunks = loaded.n_chunks;
    r->chunks_cap = loaded.chunks_cap;
    r->unconfirmed = loaded.unconfirmed;
    r->n_unconfirmed = loaded.n_unconfirmed;
    r->unconfirmed_cap = loaded.unconfirmed_cap;
    r->damaged = loaded.damaged;
    r->n_damaged = loaded.n_damaged;
    r->damaged_cap = loaded.damaged_cap;
    r->index_read = loaded.index_read;
    r->n_index_read = loaded.n_index_read;
    r->index_read_cap = loaded.index_read_cap;
    r->cache_status = 1;
    vx_err(r->cache_note, sizeof r->cache_note, "from cache %s", r->cache_path);
    return 1;
}

// A cache file in the folder, for pruning.
struct CacheFile {
    char name[256];
    i64 mtime_ns;
    u64 bytes;
};

static bool newer(const CacheFile &a, const CacheFile &b)
{
    if (a.mtime_ns != b.mtime_ns)
        return a.mtime_ns > b.mtime_ns;
    return strcmp(a.name, b.name) > 0;
}

static bool cache_file_name(const char *name)
{
    const size_t n = strlen(name);
    return n >= 8 && memcmp(name, "vx_", 3) == 0 && memcmp(name + n - 5, ".rpvx", 5) == 0;
}

// Keeps the 64 newest cache files of the folder as long as they total at most
// 64 MiB; deletes only regular files named vx_*.rpvx.
static void prune(const char *folder)
{
    DIR *d = opendir(folder);
    if (!d)
        return;
    const int dfd = dirfd(d);
    CacheFile *files = nullptr;
    size_t n = 0, cap = 0;
    while (struct dirent *e = readdir(d)) {
        if (!cache_file_name(e->d_name) || strlen(e->d_name) >= sizeof files->name)
            continue;
        struct stat st;
        if (fstatat(dfd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (n == cap) {
            const size_t nc = cap ? cap * 2 : 128;
            CacheFile *q = (CacheFile *)realloc(files, nc * sizeof(CacheFile));
            if (!q)
                break;
            files = q;
            cap = nc;
        }
        CacheFile &f = files[n++];
        strcpy(f.name, e->d_name);
        f.mtime_ns = (i64)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
        f.bytes = (u64)st.st_size;
    }
    if (n > 1)
        std::sort(files, files + n, newer);
    u64 total = 0;
    for (size_t i = 0; i < n; i++) {
        total += files[i].bytes;
        if (i >= (size_t)KEEP_FILES || total > KEEP_BYTES)
            unlinkat(dfd, files[i].name, 0);
    }
    free(files);
    closedir(d);
}

void lirvo_cache_store(LirvoReader *r)
{
    if (!r->cache_path[0])
        return;
    const CacheId id = {r->file_size, r->cache_mtime, r->cache_key, r->cache_letter};
    OutBuf b = {nullptr, 0, 0, false};
    encode(r, id, &b);
    // A temporary file of our own in the same folder (two processes writing
    // one cache never share it), renamed over the target in one step.
    char tmp[LIRVO_CACHE_PATH_BYTES + 8];
    bool ok = !b.failed;
    if (ok) {
        snprintf(tmp, sizeof tmp, "%s.XXXXXX", r->cache_path);
        const int fd = mkostemp(tmp, O_CLOEXEC);
        ok = fd >= 0;
        if (ok) {
            ok = vx_write_all(fd, b.p, b.n) == 0;
            ok = close(fd) == 0 && ok;
            ok = ok && rename(tmp, r->cache_path) == 0;
            if (!ok)
                unlink(tmp);
        }
    }
    r->cache_status = ok ? 2 : 3;
    set_note(r, ok, b.n);
    free(b.p);
    if (ok) {
        char folder[LIRVO_CACHE_PATH_BYTES];
        memcpy(folder, r->cache_path, sizeof folder);
        *strrchr(folder, '/') = 0;
        prune(folder);
    }
}
