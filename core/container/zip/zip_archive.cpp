// ZIP directory, the local-header scan that rebuilds a missing directory, and
// record reads with STORE, DEFLATE (libdeflate) and ZSTD (libzstd).
#include "core/container/zip/zip_archive.h"

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <libdeflate.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "core/container/zip/zip_crc32_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

namespace {

constexpr u32 SIG_LOCAL = 0x04034b50;
constexpr u32 SIG_CENTRAL = 0x02014b50;
constexpr u32 SIG_END = 0x06054b50;
constexpr u32 SIG_END64 = 0x06064b50;
constexpr u32 SIG_LOCATOR64 = 0x07064b50;
constexpr u32 SIG_DESCRIPTOR = 0x08074b50;
constexpr u32 ZSTD_FRAME_MAGIC = 0xFD2FB528;

constexpr u64 LOCAL_HEAD_BYTES = 30;
constexpr u64 CENTRAL_HEAD_BYTES = 46;
constexpr u64 END_BYTES = 22;
constexpr u64 LOCATOR64_BYTES = 20;
constexpr u64 END64_BYTES = 56;
constexpr u64 MAX_COMMENT_BYTES = 65535;
// The end record with the longest comment, and the ZIP64 locator before it.
constexpr u64 TAIL_BYTES = END_BYTES + MAX_COMMENT_BYTES + LOCATOR64_BYTES;
static_assert(TAIL_BYTES == 65577);
constexpr u64 MAX_DIRECTORY_BYTES = 0x80000000ull;
constexpr u64 MAX_COMPRESSED_BYTES = 0x10000000000ull;  // 1 TiB
constexpr u64 ZIP64_MARK = 0xFFFFFFFFull;
constexpr u16 FLAG_DESCRIPTOR = 0x0008;
constexpr int FIRST_ENTRIES_CAP = 1024;
// A local header's name and extra field: two 16-bit lengths at most.
constexpr size_t NAME_EXTRA_BYTES = 128 * 1024;
static_assert(NAME_EXTRA_BYTES >= 2 * 65535);
// Data descriptors: signature, CRC-32, two sizes of 4 or 8 bytes.
constexpr u64 DESCRIPTOR_BYTES = 16;
constexpr u64 DESCRIPTOR64_BYTES = 24;
// A search position needs the widest descriptor plus the signature after it.
constexpr u64 DESCRIPTOR_TAIL_BYTES = DESCRIPTOR64_BYTES + 4;
static_assert(DESCRIPTOR_TAIL_BYTES == 28);
// The descriptor search reads its span in pieces of this size (plus the tail
// above), so a search over a huge claimed size never needs one huge buffer.
constexpr u64 SEARCH_PIECE_BYTES = 4ull << 20;
constexpr u64 SEARCH_MIN_WINDOW = 65536;
constexpr u32 ZSTD_MAX_BLOCK_BYTES = 131072;
// A zstd frame header is at most 4 + 1 + 1 + 4 + 8 bytes; one read also takes
// the first block header after it.
constexpr u64 ZSTD_HEAD_READ_BYTES = 18 + 3;

u64 min_u64(u64 a, u64 b) { return a < b ? a : b; }
u64 sat_add(u64 a, u64 b)
{
    u64 r;
    return vx_add_u64(a, b, &r) ? r : UINT64_MAX;
}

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
    for (int i = 0; i < a->n_entries; i++)
        free(a->entries[i].name);
    a->n_entries = 0;
    a->n_compressed = 0;
}

// Appends a copy of the fields with a copy of the name; -1 when out of memory.
int append_entry(ZipArchive *a, const u8 *name, size_t name_len, const ZipEntry &fields)
{
    if (a->n_entries == a->entries_cap) {
        if (a->entries_cap > INT_MAX / 2)
            return -1;
        int cap = a->entries_cap ? a->entries_cap * 2 : FIRST_ENTRIES_CAP;
        void *p = realloc(a->entries, (size_t)cap * sizeof(ZipEntry));
        if (!p)
            return -1;
        a->entries = (ZipEntry *)p;
        a->entries_cap = cap;
    }
    char *s = (char *)malloc(name_len + 1);
    if (!s)
        return -1;
    if (name_len)
        memcpy(s, name, name_len);
    s[name_len] = 0;
    ZipEntry *e = &a->entries[a->n_entries++];
    *e = fields;
    e->name = s;
    if (e->method != ZIP_METHOD_STORE)
        a->n_compressed++;
    return 0;
}

// Frees what the archive holds but keeps the descriptor and file size.
void release(ZipArchive *a)
{
    drop_entries(a);
    free(a->entries);
    a->entries = nullptr;
    a->entries_cap = 0;
    free(a->comment);
    a->comment = nullptr;
}

// Walks the central directory records; stops at the first record that is not
// whole or carries no signature, keeping the ones before it.
void walk_directory(ZipArchive *a, const u8 *dir, u64 dir_bytes)
{
    VxReader r;
    vx_reader_init(&r, dir, dir_bytes);
    while (vx_reader_left(&r) >= CENTRAL_HEAD_BYTES) {
        VxReader h;
        vx_reader_init(&h, r.ptr, vx_reader_left(&r));
        if (vx_read_u32(&h) != SIG_CENTRAL)
            return;
        vx_reader_seek(&h, 28);
        u64 name_len = vx_read_u16(&h);
        u64 extra_len = vx_read_u16(&h);
        u64 comment_len = vx_read_u16(&h);
        u64 rec_len = CENTRAL_HEAD_BYTES + name_len + extra_len + comment_len;
        if (rec_len > vx_reader_left(&r))
            return;
        VxReader rec = vx_reader_sub(&r, rec_len);
        ZipEntry e{};
        vx_reader_seek(&rec, 8);
        e.flags = vx_read_u16(&rec);
        e.method = vx_read_u16(&rec);
        vx_reader_seek(&rec, 16);
        e.crc32 = vx_read_u32(&rec);
        e.compressed_size = vx_read_u32(&rec);
        e.uncompressed_size = vx_read_u32(&rec);
        vx_reader_seek(&rec, 42);
        e.local_header_offset = vx_read_u32(&rec);
        const u8 *name = rec.ptr;
        vx_reader_skip(&rec, name_len);
        VxReader z;
        if (find_zip64_field(rec.ptr, extra_len, &z))
            apply_zip64(&z, &e.uncompressed_size, &e.compressed_size, &e.local_header_offset);
        if (append_entry(a, name, name_len, e) < 0)
            return;
    }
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
    u8 *dir = (u8 *)malloc(dir_size ? dir_size : 1);
    if (!dir)
        return 1;
    if (!read_exact(a->fd, dir, dir_size, dir_off)) {
        free(dir);
        vx_err(err, errlen, "central directory not read");
        return 1;
    }
    walk_directory(a, dir, dir_size);
    free(dir);
    if ((u64)a->n_entries != total)
        vx_err(err, errlen, "the directory has %d records of %llu declared", a->n_entries,
               (unsigned long long)total);
    a->data_end = dir_off;
    return a->n_entries > 0 ? 0 : 1;
}

// State of one local-header scan.
struct Scan {
    ZipArchive *a;
    u8 *names;  // name and extra field of the current header
    u8 *piece;  // descriptor-search buffer
    u64 piece_cap;
    u64 hint_zstd;   // size found for the last open ZSTD record
    u64 hint_other;  // the same for any other method
};

bool is_next_signature(u32 s)
{
    return s == SIG_CENTRAL || s == SIG_LOCAL || s == SIG_END || s == SIG_END64;
}

// Tests for the data descriptor of a record of csize / usize bytes at p (avail
// bytes of it in memory, file_left bytes of file from p). When the file goes on
// past the descriptor, a known record signature must follow it.
bool descriptor_matches(const u8 *p, u64 avail, u64 file_left, u64 width, u64 csize, u64 usize,
                        u32 *crc_out)
{
    if (avail < width || file_left < width || vx_le32(p) != SIG_DESCRIPTOR)
        return false;
    if (width == DESCRIPTOR64_BYTES) {
        if (vx_le64(p + 8) != csize || vx_le64(p + 16) != usize)
            return false;
    } else {
        if ((u64)vx_le32(p + 8) != csize || vx_le32(p + 12) != (u32)usize)
            return false;
    }
    if (file_left >= width + 4 && (avail < width + 4 || !is_next_signature(vx_le32(p + width))))
        return false;
    *crc_out = vx_le32(p + 4);
    return true;
}

// Tests the positions [start, stop) for the descriptor of the record at data
// offset d, reading in pieces and stopping at the first hit. 1 hit, 0 none,
// -1 out of memory.
int search_span(Scan *s, u64 start, u64 stop, u64 d, u64 usize, u64 width, u64 *size_out,
                u32 *crc_out)
{
    ZipArchive *a = s->a;
    const u64 fsize = a->file_size;
    for (u64 ps = start; ps < stop;) {
        u64 pe = min_u64(stop, sat_add(ps, SEARCH_PIECE_BYTES));
        u64 n = min_u64(sat_add(pe, DESCRIPTOR_TAIL_BYTES), fsize) - ps;
        if (n > s->piece_cap) {
            u64 want = min_u64(sat_add(n, n / 2), SEARCH_PIECE_BYTES + DESCRIPTOR_TAIL_BYTES);
            if (want < n)
                want = n;
            free(s->piece);
            s->piece = (u8 *)malloc(want);
            s->piece_cap = s->piece ? want : 0;
            if (!s->piece)
                return -1;
        }
        i64 got = vx_pread(a->fd, s->piece, n, ps);
        a->scan_reads++;
        if (got < 0)
            got = 0;
        a->scan_bytes += (u64)got;
        const u8 *b = s->piece;
        const u64 test_end = pe - ps;
        u64 i = 0;
        while (i < test_end) {
            const u8 *q = (const u8 *)memchr(b + i, 0x50, test_end - i);
            if (!q)
                break;
            u64 k = (u64)(q - b);
            u64 avail = (u64)got > k ? (u64)got - k : 0;
            if (descriptor_matches(q, avail, fsize - (ps + k), width, ps + k - d, usize, crc_out)) {
                *size_out = ps + k - d;
                return 1;
            }
            i = k + 1;
        }
        ps = pe;
    }
    return 0;
}

// Finds the descriptor of a record of unknown compressed size by reading
// windows around a guessed size: the last size of its kind when there is one,
// else half the uncompressed size. Each miss widens the window four-fold until
// one pass has covered everything from the data up to the search limit.
// 1 found, 0 not found, -1 out of memory.
int find_descriptor(Scan *s, u64 d, u64 usize, u64 width, u64 hint, u64 *size_out, u32 *crc_out)
{
    const u64 fsize = s->a->file_size;
    if (d > fsize)
        return 0;
    const u64 slack = sat_add(usize, usize / 128);
    const u64 limit = min_u64(sat_add(d, sat_add(slack, 65536)), fsize);
    u64 guess, window;
    if (hint && hint <= slack) {
        guess = hint;
        window = hint / 64 > SEARCH_MIN_WINDOW ? hint / 64 : SEARCH_MIN_WINDOW;
    } else {
        guess = usize / 2;
        window = guess + 1;
    }
    for (;;) {
        u64 start = sat_add(d, guess > window ? guess - window : 0);
        u64 stop = min_u64(sat_add(d, sat_add(guess, window)), limit);
        if (start < stop) {
            int r = search_span(s, start, stop, d, usize, width, size_out, crc_out);
            if (r)
                return r;
        }
        if (start <= d && stop >= limit)
            return 0;
        u64 grown;
        window = vx_mul_u64(window, 4, &grown) ? grown : UINT64_MAX;
    }
}

// Walks the zstd frames from the data offset to find where the record ends,
// then checks for its descriptor there. 1 found, 0 not.
int walk_zstd_frames(Scan *s, u64 d, u64 usize, u64 width, u64 *size_out, u32 *crc_out)
{
    ZipArchive *a = s->a;
    const u64 fsize = a->file_size;
    u64 pos = d;
    int frames = 0;
    for (;;) {
        if (pos > fsize || fsize - pos < 6)
            break;
        u8 h[ZSTD_HEAD_READ_BYTES];
        u64 n = min_u64(sizeof h, fsize - pos);
        a->scan_reads++;
        if (!read_exact(a->fd, h, n, pos) || vx_le32(h) != ZSTD_FRAME_MAGIC)
            break;
        const u8 desc = h[4];
        if (desc & 0x08)  // reserved bit
            return 0;
        static const u8 dict_bytes[4] = {0, 1, 2, 4};
        static const u8 fcs_bytes[4] = {0, 2, 4, 8};
        const bool single = desc & 0x20;
        u64 head = 5 + (single ? 0 : 1) + dict_bytes[desc & 3] + fcs_bytes[desc >> 6];
        if ((desc >> 6) == 0 && single)
            head += 1;
        const u64 frame_start = pos;
        pos += head;
        for (;;) {
            if (pos > fsize || fsize - pos < 3)
                return 0;
            u8 bh_bytes[3];
            const u8 *bh = bh_bytes;
            if (pos + 3 <= frame_start + n) {
                bh = h + (pos - frame_start);
            } else {
                a->scan_reads++;
                if (!read_exact(a->fd, bh_bytes, 3, pos))
                    return 0;
            }
            u32 v = (u32)bh[0] | ((u32)bh[1] << 8) | ((u32)bh[2] << 16);
            u32 type = (v >> 1) & 3, bsize = v >> 3;
            if (type == 3 || bsize > ZSTD_MAX_BLOCK_BYTES)
                return 0;
            pos += 3 + (type == 1 ? 1 : bsize);
            if (v & 1)
                break;
        }
        if (desc & 0x04)  // content checksum
            pos += 4;
        frames++;
    }
    if (!frames || pos > fsize)
        return 0;
    u8 b[DESCRIPTOR_TAIL_BYTES];
    u64 n = min_u64(sizeof b, fsize - pos);
    if (n < DESCRIPTOR_BYTES)
        return 0;
    a->scan_reads++;
    if (!read_exact(a->fd, b, n, pos))
        return 0;
    if (!descriptor_matches(b, n, fsize - pos, width, pos - d, usize, crc_out))
        return 0;
    *size_out = pos - d;
    return 1;
}

// Size of a record whose local header left it open (descriptor follows the
// data). 1 found, 0 not, -1 out of memory.
int find_open_size(Scan *s, u16 method, u64 d, u64 usize, u64 width, u64 *size_out, u32 *crc_out)
{
    const bool zstd = method == ZIP_METHOD_ZSTD;
    u64 *hint = zstd ? &s->hint_zstd : &s->hint_other;
    int r = 0;
    if (zstd && !*hint)
        r = walk_zstd_frames(s, d, usize, width, size_out, crc_out);
    if (!r)
        r = find_descriptor(s, d, usize, width, *hint, size_out, crc_out);
    if (r == 1)
        *hint = *size_out;
    return r;
}

// Rebuilds the entry list from the local headers, from the start of the file
// up to the first record that is not whole. 0 with entries, -1 otherwise.
int scan_local_headers(ZipArchive *a, char *err, int errlen)
{
    drop_entries(a);
    Scan s{};
    s.a = a;
    int rc = -1;
    const u64 fsize = a->file_size;
    u64 off = 0;
    s.names = (u8 *)malloc(NAME_EXTRA_BYTES);
    if (!s.names) {
        vx_err(err, errlen, "out of memory");
        goto done;
    }
    while (off <= fsize && fsize - off >= LOCAL_HEAD_BYTES) {
        u8 h[LOCAL_HEAD_BYTES];
        if (!read_exact(a->fd, h, LOCAL_HEAD_BYTES, off) || vx_le32(h) != SIG_LOCAL)
            break;
        ZipEntry e{};
        e.flags = vx_le16(h + 6);
        e.method = vx_le16(h + 8);
        e.crc32 = vx_le32(h + 14);
        u64 csize = vx_le32(h + 18);
        u64 usize = vx_le32(h + 22);
        const u64 name_len = vx_le16(h + 26);
        const u64 extra_len = vx_le16(h + 28);
        if (fsize - off - LOCAL_HEAD_BYTES < name_len + extra_len ||
            !read_exact(a->fd, s.names, name_len + extra_len, off + LOCAL_HEAD_BYTES))
            break;
        VxReader z;
        const bool has64 = find_zip64_field(s.names + name_len, extra_len, &z);
        if (has64)
            apply_zip64(&z, &usize, &csize, nullptr);
        const u64 d = off + LOCAL_HEAD_BYTES + name_len + extra_len;
        const u64 width = has64 ? DESCRIPTOR64_BYTES : DESCRIPTOR_BYTES;
        const bool has_desc = e.flags & FLAG_DESCRIPTOR;
        u64 size = csize;
        if (e.method == ZIP_METHOD_STORE && csize == 0)
            size = usize;
        const bool open = has_desc && size == 0 && usize != 0;
        if (open) {
            int r = find_open_size(&s, e.method, d, usize, width, &size, &e.crc32);
            if (r < 0) {
                vx_err(err, errlen, "out of memory");
                goto done;
            }
            if (r == 0)
                break;
        } else if (e.method != ZIP_METHOD_STORE && size == 0 && usize != 0) {
            break;
        }
        u64 rec_end;
        if (!vx_add_u64(d, size, &rec_end) || rec_end > fsize)
            break;
        e.compressed_size = size;
        e.uncompressed_size = usize;
        e.local_header_offset = off;
        e.data_offset = d;
        if (append_entry(a, s.names, name_len, e) < 0) {
            vx_err(err, errlen, "out of memory");
            goto done;
        }
        off = rec_end;
        if (has_desc) {
            u8 db[8];
            u64 n = min_u64(sizeof db, fsize - rec_end);
            u64 desc_len = width - 4;  // taken to carry no signature
            if (n >= 4 && read_exact(a->fd, db, n, rec_end) && vx_le32(db) == SIG_DESCRIPTOR) {
                desc_len = width;
                if (!open && n >= 8)
                    a->entries[a->n_entries - 1].crc32 = vx_le32(db + 4);
            }
            off = rec_end + desc_len;
        }
    }
    a->rebuilt = 1;
    a->data_end = off;
    if (a->n_entries > 0)
        rc = 0;
    else
        vx_err(err, errlen, "not ZIP or no whole record");
done:
    free(s.names);
    free(s.piece);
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
    if (r == 0)
        return 0;
    if (r > 0 && scan_local_headers(a, err, errlen) == 0)
        return 0;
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

u32 zip_crc32(u32 crc, const void *data, size_t len)
{
    if (!len)
        return crc;
    // Whole frame records go through the 512-bit kernel where there is one.
    if (len >= ZIP_CRC32_VPCLMUL_MIN_BYTES && (vx_cpu_flags() & VX_CPU_AVX512_VPCLMUL))
        return zip_crc32_avx512(crc, (const u8 *)data, len);
    return libdeflate_crc32(crc, data, len);
}
