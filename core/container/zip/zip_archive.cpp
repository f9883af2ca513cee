// ZIP directory and record reads with STORE, DEFLATE (libdeflate) and ZSTD
// (libzstd); the local-header scan is in zip_scan.cpp.
#include "core/container/zip/zip_archive.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <libdeflate.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "core/container/zip/zip_archive_internal.h"
#include "core/container/zip/zip_crc32_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

// A block of names; the names follow the header.
struct ZipNameBlock {
    ZipNameBlock *next;
    size_t used, cap;
};

namespace zip_internal {

bool read_exact(int fd, void *buf, u64 n, u64 offset)
{
    return n == 0 || vx_pread(fd, buf, n, offset) == (i64)n;
}

// The first ZIP64 field (id 1) of an extra field, as a reader over its data;
// false when there is none. Fields are walked until one would run past the end.
bool find_zip64_field(const u8 *extra, size_t len, VxReader *field_out)
{
    if (len < 4)
        return false;
    VxReader r;
    vx_reader_init(&r, extra, len);
    while (vx_reader_left(&r) >= 4) {
        u16 id = vx_read_u16(&r);
        u16 size = vx_read_u16(&r);
        if (size > vx_reader_left(&r))
            return false;
        VxReader data = vx_reader_sub(&r, size);
        if (id == 1) {
            *field_out = data;
            return true;
        }
    }
    return false;
}

// Replaces each value marked 0xFFFFFFFF by the next 64-bit value of the ZIP64
// field, in the standard order, while 8 more bytes are there.
void apply_zip64(VxReader *field, u64 *usize, u64 *csize, u64 *local_offset)
{
    u64 *vals[3] = {usize, csize, local_offset};
    for (u64 *v : vals) {
        if (!v || *v != ZIP64_MARK)
            continue;
        if (vx_reader_left(field) < 8)
            return;
        *v = vx_read_u64(field);
    }
}

void drop_entries(ZipArchive *a)
{
    while (a->names) {
        ZipNameBlock *next = a->names->next;
        free(a->names);
        a->names = next;
    }
    a->n_entries = 0;
    a->n_compressed = 0;
    a->n_crc_unknown = 0;
    a->n_damaged = 0;
}

namespace {

// Room for one more element in an array of n used of *cap (1,024 at first,
// then doubled); false when out of memory.
bool grow(void **array, int *cap, int n, size_t elem_bytes)
{
    if (n < *cap)
        return true;
    if (*cap > INT_MAX / 2)
        return false;
    const int want = *cap ? *cap * 2 : FIRST_ENTRIES_CAP;
    void *p = realloc(*array, (size_t)want * elem_bytes);
    if (!p)
        return false;
    *array = p;
    *cap = want;
    return true;
}

// Names are packed into blocks (a longer name gets a block of its own): the
// first holds 4 KiB, each next one twice the last, up to 1 MiB. A directory
// of a million records costs a few dozen allocations, not a million, and
// one of a few records a small block.
constexpr size_t NAME_FIRST_BLOCK_BYTES = 4u << 10;
constexpr size_t NAME_BLOCK_BYTES = 1u << 20;

char *copy_name(ZipArchive *a, const u8 *name, size_t name_len)
{
    const size_t need = name_len + 1;
    ZipNameBlock *b = a->names;
    if (!b || b->cap - b->used < need) {
        size_t cap = !b ? NAME_FIRST_BLOCK_BYTES : b->cap >= NAME_BLOCK_BYTES / 2 ? NAME_BLOCK_BYTES : 2 * b->cap;
        if (cap < need)
            cap = need;
        b = (ZipNameBlock *)malloc(sizeof(ZipNameBlock) + cap);
        if (!b)
            return nullptr;
        b->next = a->names;
        b->used = 0;
        b->cap = cap;
        a->names = b;
    }
    char *s = (char *)(b + 1) + b->used;
    b->used += need;
    if (name_len)
        memcpy(s, name, name_len);
    s[name_len] = 0;
    return s;
}

}  // namespace

int append_entry(ZipArchive *a, const u8 *name, size_t name_len, const ZipEntry &fields)
{
    if (!grow((void **)&a->entries, &a->entries_cap, a->n_entries, sizeof(ZipEntry)))
        return -1;
    char *s = copy_name(a, name, name_len);
    if (!s)
        return -1;
    ZipEntry *e = &a->entries[a->n_entries++];
    *e = fields;
    e->name = s;
    if (e->method != ZIP_METHOD_STORE)
        a->n_compressed++;
    if (e->crc_unknown)
        a->n_crc_unknown++;
    return 0;
}

int append_damage(ZipArchive *a, const u8 *name, size_t name_len, const ZipDamage &fields)
{
    if (!grow((void **)&a->damaged, &a->damaged_cap, a->n_damaged, sizeof(ZipDamage)))
        return -1;
    char *s = copy_name(a, name, name_len);
    if (!s)
        return -1;
    ZipDamage *d = &a->damaged[a->n_damaged++];
    *d = fields;
    d->name = s;
    return 0;
}

}  // namespace zip_internal

using namespace zip_internal;

namespace {

// Frees what the archive holds but keeps the descriptor and file size.
void release(ZipArchive *a)
{
    drop_entries(a);
    free(a->entries);
    a->entries = nullptr;
    a->entries_cap = 0;
    free(a->damaged);
    a->damaged = nullptr;
    a->damaged_cap = 0;
    free(a->comment);
    a->comment = nullptr;
}

// What a directory record describes: a name ending in '/' or the DOS
// directory bit is a directory; a Unix file type (writers on Unix-like systems
// keep the mode in the upper half of the external attributes) other than a
// regular file is a directory, link or other; a DOS volume label is other.
int entry_kind(const u8 *name, u64 name_len, u16 made_by, u32 external)
{
    constexpr u32 DOS_VOLUME = 0x08, DOS_DIRECTORY = 0x10;
    constexpr u32 UNIX_TYPE = 0170000, UNIX_FILE = 0100000, UNIX_DIR = 0040000, UNIX_LINK = 0120000;
    constexpr int HOST_UNIX = 3, HOST_DARWIN = 19;
    if (name_len > 0 && name[name_len - 1] == '/')
        return ZIP_KIND_DIRECTORY;
    const int host = made_by >> 8;
    const u32 type = (external >> 16) & UNIX_TYPE;
    if ((host == HOST_UNIX || host == HOST_DARWIN) && type != 0) {
        if (type == UNIX_FILE)
            return ZIP_KIND_FILE;
        return type == UNIX_DIR ? ZIP_KIND_DIRECTORY : type == UNIX_LINK ? ZIP_KIND_LINK : ZIP_KIND_OTHER;
    }
    if (external & DOS_DIRECTORY)
        return ZIP_KIND_DIRECTORY;
    return external & DOS_VOLUME ? ZIP_KIND_OTHER : ZIP_KIND_FILE;
}

// The directory is read in pieces of this size plus the longest record, so a
// whole record is always in the buffer and memory stays small whatever size
// the directory has.
constexpr u64 DIR_PIECE_BYTES = 4ull << 20;
constexpr u64 CENTRAL_MAX_BYTES = CENTRAL_HEAD_BYTES + 3 * 65535ull;

// Walks the dir_size bytes of central directory records at dir_off; stops at
// the first record that is not whole or carries no signature, keeping the
// ones before it. 0 when the walk ended so; -1 when a read failed or the
// buffer could not be had (the entries listed so far stay).
int walk_directory(ZipArchive *a, u64 dir_off, u64 dir_size, u64 declared)
{
    // Room for the declared records at once, as many as the directory can hold.
    const u64 most = min_u64(declared, dir_size / CENTRAL_HEAD_BYTES);
    if (most > (u64)a->entries_cap && most <= (u64)INT_MAX / 2) {
        void *p = realloc(a->entries, (size_t)most * sizeof(ZipEntry));
        if (p) {
            a->entries = (ZipEntry *)p;
            a->entries_cap = (int)most;
        }
    }
    const u64 buf_bytes = min_u64(dir_size, DIR_PIECE_BYTES + CENTRAL_MAX_BYTES);
    u8 *buf = (u8 *)malloc(buf_bytes ? buf_bytes : 1);
    if (!buf)
        return -1;
    u64 have = 0, pos = 0, next = dir_off, unread = dir_size;
    for (;;) {
        if (have - pos < CENTRAL_MAX_BYTES && unread > 0) {
            memmove(buf, buf + pos, have - pos);
            have -= pos;
            pos = 0;
            const u64 n = min_u64(buf_bytes - have, unread);
            if (!read_exact(a->fd, buf + have, n, next)) {
                free(buf);
                return -1;
            }
            have += n;
            next += n;
            unread -= n;
        }
        VxReader r;
        vx_reader_init(&r, buf + pos, have - pos);
        if (vx_reader_left(&r) < CENTRAL_HEAD_BYTES)
            break;
        VxReader h;
        vx_reader_init(&h, r.ptr, vx_reader_left(&r));
        if (vx_read_u32(&h) != SIG_CENTRAL)
            break;
        vx_reader_seek(&h, 28);
        u64 name_len = vx_read_u16(&h);
        u64 extra_len = vx_read_u16(&h);
        u64 comment_len = vx_read_u16(&h);
        u64 rec_len = CENTRAL_HEAD_BYTES + name_len + extra_len + comment_len;
        if (rec_len > vx_reader_left(&r))
            break;
        VxReader rec = vx_reader_sub(&r, rec_len);
        ZipEntry e{};
        vx_reader_seek(&rec, 8);
        e.flags = vx_read_u16(&rec);
        e.method = vx_read_u16(&rec);
        vx_reader_seek(&rec, 16);
        e.crc32 = vx_read_u32(&rec);
        e.compressed_size = vx_read_u32(&rec);
        e.uncompressed_size = vx_read_u32(&rec);
        vx_reader_seek(&rec, 38);
        const u32 external = vx_read_u32(&rec);
        e.local_header_offset = vx_read_u32(&rec);
        vx_reader_seek(&rec, 4);
        const u16 made_by = vx_read_u16(&rec);
        vx_reader_seek(&rec, CENTRAL_HEAD_BYTES);
        const u8 *name = rec.ptr;
        e.kind = entry_kind(name, name_len, made_by, external);
        vx_reader_skip(&rec, name_len);
        VxReader z;
        if (find_zip64_field(rec.ptr, extra_len, &z))
            apply_zip64(&z, &e.uncompressed_size, &e.compressed_size, &e.local_header_offset);
        if (append_entry(a, name, name_len, e) < 0)
            break;
        pos += rec_len;
    }
    free(buf);
    return 0;
}

// Reads the end record and the directory. 0: entries listed; 1: go to the
// local-header scan; -1: failure with a message.
int read_central(ZipArchive *a, char *err, int errlen)
{
    const u64 fsize = a->file_size;
    const u64 tail_len = min_u64(fsize, TAIL_BYTES);
    u8 *tail = (u8 *)malloc(tail_len);
    if (!tail || !read_exact(a->fd, tail, tail_len, fsize - tail_len)) {
        free(tail);
        vx_err(err, errlen, "error reading the end of the file");
        return -1;
    }
    // The end record nearest the end whose comment ends exactly at the end of
    // the file; a signature inside data or a comment does not pass that test.
    i64 end = -1;
    for (i64 p = (i64)(tail_len - END_BYTES); p >= 0; p--) {
        const u8 *q = tail + p;
        if (q[0] == 0x50 && vx_le32(q) == SIG_END &&
            (u64)vx_le16(q + 20) == tail_len - (u64)p - END_BYTES) {
            end = p;
            break;
        }
    }
    if (end < 0) {
        free(tail);
        return 1;
    }
    const u8 *rec = tail + end;
    u64 total = vx_le16(rec + 10);
    u64 dir_size = vx_le32(rec + 12);
    u64 dir_off = vx_le32(rec + 16);
    u64 comment_len = vx_le16(rec + 20);
    if (comment_len) {
        a->comment = (char *)malloc(comment_len + 1);
        if (!a->comment) {
            free(tail);
            vx_err(err, errlen, "out of memory");
            return -1;
        }
        memcpy(a->comment, rec + END_BYTES, comment_len);
        a->comment[comment_len] = 0;
    }
    if ((u64)end >= LOCATOR64_BYTES && vx_le32(rec - LOCATOR64_BYTES) == SIG_LOCATOR64) {
        u64 off64 = vx_le64(rec - LOCATOR64_BYTES + 8);
        u8 e64[END64_BYTES];
        if (off64 <= fsize && fsize - off64 >= END64_BYTES &&
            read_exact(a->fd, e64, END64_BYTES, off64) && vx_le32(e64) == SIG_END64) {
            total = vx_le64(e64 + 32);
            dir_size = vx_le64(e64 + 40);
            dir_off = vx_le64(e64 + 48);
            a->zip64 = 1;
        }
    }
    free(tail);

    u64 dir_end;
    if (dir_size > MAX_DIRECTORY_BYTES || !vx_add_u64(dir_off, dir_size, &dir_end) ||
        dir_end > fsize) {
        vx_err(err, errlen, "central directory outside the file (%llu+%llu > %llu)",
               (unsigned long long)dir_off, (unsigned long long)dir_size,
               (unsigned long long)fsize);
        return 1;
    }
    if (walk_directory(a, dir_off, dir_size, total) != 0) {
        drop_entries(a);
        vx_err(err, errlen, "central directory not read");
        return 1;
    }
    if ((u64)a->n_entries != total)
        vx_err(err, errlen, "the directory has %d records of %llu declared", a->n_entries,
               (unsigned long long)total);
    a->data_end = dir_off;
    return a->n_entries > 0 ? 0 : 1;
}

// Refuses every entry whose data would overlap the data of an entry before
// it in the file (by local header offset, then directory order): a directory
// that names one record many times, or records that lie inside others, would
// make a reader deliver the same bytes again and again. An entry's data runs
// at least from its local header over 30 bytes and its compressed size; an
// entry that would reach past the end of the file claims nothing (it cannot
// be read anyway) so that one wrong size does not shadow the records after
// it. Refused entries move to the damage list. -1 when out of memory.
int refuse_overlaps(ZipArchive *a)
{
    const int n = a->n_entries;
    if (n < 2)
        return 0;
    const ZipEntry *e = a->entries;
    // Writers list records in file order: then the directory order is the
    // order, and no sort is needed.
    int *order = nullptr;
    for (int i = 1; i < n; i++)
        if (e[i].local_header_offset < e[i - 1].local_header_offset) {
            order = (int *)malloc(sizeof(int) * (size_t)n);
            if (!order)
                return -1;
            for (int k = 0; k < n; k++)
                order[k] = k;
            std::sort(order, order + n, [e](int x, int y) {
                return e[x].local_header_offset != e[y].local_header_offset
                           ? e[x].local_header_offset < e[y].local_header_offset
                           : x < y;
            });
            break;
        }
    u8 *refused = (u8 *)calloc((size_t)n, 1);
    if (!refused) {
        free(order);
        return -1;
    }
    u64 claimed_end = 0;
    int n_refused = 0;
    for (int k = 0; k < n; k++) {
        const int i = order ? order[k] : k;
        const ZipEntry &x = e[i];
        if (x.local_header_offset < claimed_end) {
            refused[i] = 1;
            n_refused++;
            continue;
        }
        const u64 head = x.data_offset > x.local_header_offset ? x.data_offset - x.local_header_offset
                                                               : LOCAL_HEAD_BYTES;
        const u64 end = sat_add(x.local_header_offset, sat_add(head, x.compressed_size));
        if (end <= a->file_size && end > claimed_end)
            claimed_end = end;
    }
    free(order);
    int rc = 0;
    if (n_refused > 0) {
        int kept = 0;
        for (int i = 0; i < n; i++) {
            ZipEntry *x = &a->entries[i];
            if (!refused[i]) {
                a->entries[kept++] = *x;
                continue;
            }
            // The name stays where it is: the archive holds it either way.
            if (rc == 0 && grow((void **)&a->damaged, &a->damaged_cap, a->n_damaged, sizeof(ZipDamage))) {
                ZipDamage *d = &a->damaged[a->n_damaged++];
                *d = ZipDamage{};
                d->name = x->name;
                d->local_header_offset = x->local_header_offset;
                d->reason = ZIP_DAMAGE_OVERLAP;
            } else {
                rc = -1;
            }
            if (x->method != ZIP_METHOD_STORE)
                a->n_compressed--;
            if (x->crc_unknown)
                a->n_crc_unknown--;
        }
        a->n_entries = kept;
    }
    free(refused);
    return rc;
}

}  // namespace

int zip_read_directory(ZipArchive *a, int fd, char *err, int errlen)
{
    memset(a, 0, sizeof *a);
    a->fd = fd;
    i64 size = vx_file_size(fd);
    a->file_size = size > 0 ? (u64)size : 0;
    if (a->file_size < LOCAL_HEAD_BYTES) {
        vx_err(err, errlen, "file too small (%llu bytes)", (unsigned long long)a->file_size);
        return -1;
    }
    int r = read_central(a, err, errlen);
    if (r > 0)
        r = scan_local_headers(a, err, errlen) == 0 ? 0 : -1;
    if (r == 0 && refuse_overlaps(a) != 0) {
        vx_err(err, errlen, "out of memory");
        r = -1;
    }
    if (r == 0 && a->n_entries > 0)
        return 0;
    if (r == 0)
        vx_err(err, errlen, "not ZIP or no whole record");
    release(a);
    return -1;
}

void zip_archive_close(ZipArchive *a)
{
    if (!a)
        return;
    release(a);
    memset(a, 0, sizeof *a);
    a->fd = -1;
}

u64 zip_entry_data_offset(ZipArchive *a, int index)
{
    if (!a || index < 0 || index >= a->n_entries)
        return 0;
    ZipEntry *e = &a->entries[index];
    // Threads reading records of one archive may resolve the same entry at
    // once; they all store the same value.
    std::atomic_ref<u64> slot(e->data_offset);
    u64 off = slot.load(std::memory_order_relaxed);
    if (off)
        return off;
    u8 h[LOCAL_HEAD_BYTES];
    const u64 lho = e->local_header_offset;
    if (lho > a->file_size || a->file_size - lho < LOCAL_HEAD_BYTES ||
        !read_exact(a->fd, h, LOCAL_HEAD_BYTES, lho) || vx_le32(h) != SIG_LOCAL)
        return 0;
    // The local header's own lengths: they may differ from the directory's.
    off = lho + LOCAL_HEAD_BYTES + vx_le16(h + 26) + vx_le16(h + 28);
    u64 end;
    if (!vx_add_u64(off, e->compressed_size, &end) || end > a->file_size)
        return 0;
    slot.store(off, std::memory_order_relaxed);
    return off;
}

int zip_entry_size_check(const ZipEntry *e)
{
    const u64 c = e->compressed_size, u = e->uncompressed_size;
    switch (e->method) {
    case ZIP_METHOD_STORE:
        return c == u ? 0 : ZIP_ERR_SIZE;
    // DEFLATE expands at most about 1032 to 1 (a longest match in two bits);
    // a zstd block of 128 KiB takes at least its 3-byte head and a byte.
    case ZIP_METHOD_DEFLATE:
        return c <= (u64)INT64_MAX / 2048 && u <= 1032 * c + 1024 ? 0 : ZIP_ERR_SIZE;
    case ZIP_METHOD_ZSTD:
        return c <= (u64)INT64_MAX / 65536 && u <= 65536 * c ? 0 : ZIP_ERR_SIZE;
    default:
        return ZIP_ERR_METHOD;
    }
}

void zip_decoder_init(ZipDecoder *d)
{
    if (d)
        memset(d, 0, sizeof *d);
}

void zip_decoder_free(ZipDecoder *d)
{
    if (!d)
        return;
    free(d->buf);
    ZSTD_freeDCtx(d->zstd);
    libdeflate_free_decompressor(d->deflate);
    memset(d, 0, sizeof *d);
}

i64 zip_read_record(ZipArchive *a, int index, void *buf, u64 cap, ZipDecoder *d)
{
    if (!d)
        return ZIP_ERR_READ;
    d->read_ms = 0;
    d->decompress_ms = 0;
    d->bytes_read = 0;
    if (!a || index < 0 || index >= a->n_entries)
        return ZIP_ERR_READ;
    const ZipEntry *e = &a->entries[index];
    const u64 doff = zip_entry_data_offset(a, index);
    if (!doff)
        return ZIP_ERR_READ;
    const u64 usize = e->uncompressed_size;
    const u64 csize = e->compressed_size;
    if (cap < usize || usize > (u64)INT64_MAX)
        return ZIP_ERR_SIZE;
    // Decompressors get a valid pointer even for an empty record.
    u8 empty;
    u8 *out = buf ? (u8 *)buf : &empty;
    const double t0 = vx_clock_ms();
    if (e->method == ZIP_METHOD_STORE) {
        if (csize != usize)
            return ZIP_ERR_SIZE;
        i64 got = vx_pread(a->fd, out, usize, doff);
        d->read_ms = vx_clock_ms() - t0;
        d->bytes_read = got > 0 ? got : 0;
        return got == (i64)usize ? (i64)usize : ZIP_ERR_READ;
    }
    if (e->method != ZIP_METHOD_DEFLATE && e->method != ZIP_METHOD_ZSTD)
        return ZIP_ERR_METHOD;
    if (csize > MAX_COMPRESSED_BYTES)
        return ZIP_ERR_SIZE;
    if (d->buf_cap < csize || !d->buf) {
        // Headroom so that slightly larger records reuse the buffer.
        const u64 want = csize + csize / 16 + 4096;
        free(d->buf);
        d->buf = (u8 *)malloc(want);
        d->buf_cap = d->buf ? want : 0;
        if (!d->buf)
            return ZIP_ERR_MEMORY;
    }
    i64 got = vx_pread(a->fd, d->buf, csize, doff);
    const double t1 = vx_clock_ms();
    d->read_ms = t1 - t0;
    d->bytes_read = got > 0 ? got : 0;
    if (got != (i64)csize)
        return ZIP_ERR_READ;
    if (e->method == ZIP_METHOD_ZSTD) {
        if (!d->zstd) {
            d->zstd = ZSTD_createDCtx();
            if (!d->zstd)
                return ZIP_ERR_MEMORY;
        }
        size_t r = ZSTD_decompressDCtx(d->zstd, out, usize, d->buf, csize);
        d->decompress_ms = vx_clock_ms() - t1;
        if (ZSTD_isError(r))
            return ZSTD_getErrorCode(r) == ZSTD_error_dstSize_tooSmall ? ZIP_ERR_SIZE
                                                                       : ZIP_ERR_CORRUPT;
        if (r != usize)
            return ZIP_ERR_SIZE;
    } else {
        if (!d->deflate) {
            d->deflate = libdeflate_alloc_decompressor();
            if (!d->deflate)
                return ZIP_ERR_MEMORY;
        }
        // No actual-size output: the stream must fill the record exactly.
        libdeflate_result r =
            libdeflate_deflate_decompress(d->deflate, d->buf, csize, out, usize, nullptr);
        d->decompress_ms = vx_clock_ms() - t1;
        if (r == LIBDEFLATE_BAD_DATA)
            return ZIP_ERR_CORRUPT;
        if (r != LIBDEFLATE_SUCCESS)
            return ZIP_ERR_SIZE;
    }
    return (i64)usize;
}

const char *zip_result_text(int code)
{
    switch (code) {
    case 0:
        return "OK";
    case ZIP_ERR_READ:
        return "record not read completely";
    case ZIP_ERR_METHOD:
        return "ZIP compression method not supported (only STORE, DEFLATE, ZSTD)";
    case ZIP_ERR_CORRUPT:
        return "compressed record data is corrupt";
    case ZIP_ERR_SIZE:
        return "record size does not match";
    case ZIP_ERR_MEMORY:
        return "out of memory";
    case ZIP_ERR_STOPPED:
        return "stopped by the reader";
    default:
        return "?";
    }
}

const char *zip_damage_text(int reason)
{
    switch (reason) {
    case ZIP_DAMAGE_NO_SIZE:
        return "size left open and no signed data descriptor found";
    case ZIP_DAMAGE_OVERLAP:
        return "data overlaps another record";
    default:
        return "?";
    }
}

const char *zip_method_name(int method)
{
    switch (method) {
    case 0:
        return "STORE";
    case 8:
        return "DEFLATE";
    case 12:
        return "BZIP2";
    case 14:
        return "LZMA";
    case 93:
        return "ZSTD";
    default:
        return "?";
    }
}

static u32 crc32_ref(u32 crc, const u8 *data, size_t len) { return libdeflate_crc32(crc, data, len); }

// Whole frame records go through the 512-bit kernel; shorter inputs do not
// pay for its set-up.
static u32 crc32_avx512(u32 crc, const u8 *data, size_t len)
{
    if (len >= ZIP_CRC32_VPCLMUL_MIN_BYTES)
        return zip_crc32_avx512(crc, data, len);
    return libdeflate_crc32(crc, data, len);
}

void zip_crc32_dsp_init(ZipCrc32Dsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->crc32 = crc32_ref;
#if defined(__x86_64__)
    if (cpu_flags & VX_CPU_AVX512_VPCLMUL) {
        dsp->name = "avx512";
        dsp->crc32 = crc32_avx512;
    }
#else
    (void)cpu_flags;
#endif
}

static VxDspTables<ZipCrc32Dsp> g_crc_dsp(zip_crc32_dsp_init);

u32 zip_crc32(u32 crc, const void *data, size_t len)
{
    if (!len)
        return crc;
    return g_crc_dsp.get().crc32(crc, (const u8 *)data, len);
}
