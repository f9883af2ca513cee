// ZIP test writer: local headers and data stream out as entries are added; the
// directory records are kept and written by zipw_finish.
#include "tools/mkzip/zip_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <libdeflate.h>
#include <new>
#include <unistd.h>
#include <vector>
#include <zstd.h>

#include "core/base/vx_base.h"
#include "core/container/zip/zip_archive.h"

namespace {

// Each entry goes out as local header, extra fields, data and optional descriptor, and add_entry
// is the one place where zipw_add, zipw_add_file and zipw_add_hole meet to do this. It appends to
// two parallel lists: info keeps the real values for the caller, central the values as stored,
// which may be false on purpose. zipw_finish walks both by index to build the directory. Offsets
// come from pos, a running count kept by hand. A null f marks the archive as finished, after which
// adding or finishing again fails; failures return -1 and leave their text in error.
constexpr u32 MARK32 = 0xFFFFFFFF;
// 2024-01-01 00:00 in DOS form.
constexpr u16 DOS_DATE = ((2024 - 1980) << 9) | (1 << 5) | 1;

// Holds a copy of the options, since the caller's may be gone by the time zipw_finish reads
// central_zip64 and method from them.
struct CentralRecord {
    ZipwEntryOptions o;
    u16 flags;
    u32 crc;  // as stored
    u64 csize, usize;  // as stored
};

void put16(std::vector<u8> &v, u64 x)
{
    u8 b[2];
    vx_put_le16(b, (u16)x);
    v.insert(v.end(), b, b + 2);
}
// Keeps the low 32 bits without complaint: 0x100000005 is stored as 5. Larger values need their
// ZIP64 field and MARK32 here.
void put32(std::vector<u8> &v, u64 x)
{
    u8 b[4];
    vx_put_le32(b, (u32)x);
    v.insert(v.end(), b, b + 4);
}
void put64(std::vector<u8> &v, u64 x)
{
    u8 b[8];
    vx_put_le64(b, x);
    v.insert(v.end(), b, b + 8);
}

}  // namespace

struct ZipWriter {
    FILE *f = nullptr;
    std::string path;
    u64 pos = 0;  // bytes written (holes included)
    std::vector<ZipwEntryInfo> info;
    std::vector<CentralRecord> central;
    std::string error;
};

static int fail(ZipWriter *w, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Returns -1 so that a caller can record the message and leave in one statement. A later failure
// replaces the text; a later success does not clear it.
static int fail(ZipWriter *w, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vx_vsnprintf_c(buf, sizeof buf, fmt, ap);
    va_end(ap);
    w->error = buf;
    return -1;
}

static int put_bytes(ZipWriter *w, const void *p, u64 n)
{
    // An empty write skips fwrite, so an empty vector's null data pointer is fine. pos moves on
    // only after a full write.
    if (n && fwrite(p, 1, n, w->f) != n)
        return fail(w, "%s: write failed: %s", w->path.c_str(), strerror(errno));
    w->pos += n;
    return 0;
}

static int put_vec(ZipWriter *w, const std::vector<u8> &v) { return put_bytes(w, v.data(), v.size()); }

ZipWriter *zipw_create(const char *path, char *err, int errlen)
{
    ZipWriter *w = new (std::nothrow) ZipWriter;
    if (!w) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    w->path = path;
    w->f = fopen(path, "wb");
    if (!w->f) {
        // The message goes to err because the writer is deleted here, leaving nothing for
        // zipw_error to read.
        vx_err(err, errlen, "%s: %s", path, strerror(errno));
        delete w;
        return nullptr;
    }
    return w;
}

void zipw_free(ZipWriter *w)
{
    if (!w)
        return;
    if (w->f)
        fclose(w->f);
    delete w;
}

int zipw_entry_count(const ZipWriter *w) { return (int)w->info.size(); }
// The pointer leads into a vector, so the next added entry may invalidate it. An index out of
// range gives null.
const ZipwEntryInfo *zipw_entry(const ZipWriter *w, int i)
{
    return i >= 0 && i < (int)w->info.size() ? &w->info[i] : nullptr;
}
uint64_t zipw_size(const ZipWriter *w) { return w->pos; }
const char *zipw_error(const ZipWriter *w) { return w->error.c_str(); }

// Compresses data as the options ask; false on a compressor failure.
static bool compress(const ZipwEntryOptions *o, const u8 *data, u64 n, std::vector<u8> *out)
{
    out->clear();
    if (o->method == ZIP_METHOD_DEFLATE) {
        libdeflate_compressor *c = libdeflate_alloc_compressor(o->level);
        if (!c)
            return false;
        // The bound is the worst case for n bytes, so the output fits; the buffer is then shrunk
        // to the real length. libdeflate reports failure as 0, and even empty input yields a few
        // bytes.
        out->resize(libdeflate_deflate_compress_bound(c, n));
        size_t got = libdeflate_deflate_compress(c, data, n, out->data(), out->size());
        libdeflate_free_compressor(c);
        out->resize(got);
        return got > 0;
    }
    // ZSTD: the data cut into frames of near-equal size.
    ZSTD_CCtx *c = ZSTD_createCCtx();
    if (!c)
        return false;
    ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, o->level);
    ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, o->zstd_content_size ? 1 : 0);
    ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, o->zstd_checksum ? 1 : 0);
    const int frames = o->zstd_frames > 1 ? o->zstd_frames : 1;
    bool ok = true;
    for (int i = 0; i < frames && ok; i++) {
        // Multiplying before dividing makes the pieces meet exactly and the last one end at n: 10
        // bytes in 3 frames are cut at 0, 3, 6 and 10. With more frames than bytes, some frames
        // are empty but still written.
        u64 a = n * (u64)i / (u64)frames, b = n * (u64)(i + 1) / (u64)frames;
        size_t bound = ZSTD_compressBound(b - a);
        size_t at = out->size();
        out->resize(at + bound);
        // Each call emits one complete frame and keeps the parameters set above, so one context
        // serves all frames.
        size_t got = ZSTD_compress2(c, out->data() + at, bound, data + a, b - a);
        ok = !ZSTD_isError(got);
        out->resize(ok ? at + got : at);
    }
    ZSTD_freeCCtx(c);
    return ok;
}

// Writes one entry whose stored bytes are either in stored (n bytes) or a hole
// of n zero bytes (stored null).
static int add_entry(ZipWriter *w, const char *name, const u8 *stored, u64 n, u64 real_usize,
                     u32 real_crc, const ZipwEntryOptions *o)
{
    if (!w->f)
        return fail(w, "the archive is finished");
    const size_t name_len = strlen(name);
    if (name_len > 0xFFFF)
        return fail(w, "name too long");
    // A negative value means not declared, so 0 can be declared. These values go to the headers,
    // the descriptor and the directory, while info keeps the real sizes.
    const u64 usize = o->declared_usize >= 0 ? (u64)o->declared_usize : real_usize;
    const u64 csize = o->declared_csize >= 0 ? (u64)o->declared_csize : n;
    const u32 crc = real_crc ^ o->crc_xor;
    const bool has_desc = o->descriptor != ZIPW_DESC_NONE;
    const bool desc64 = o->descriptor64 < 0 ? o->local_zip64 : o->descriptor64 != 0;
    u16 flags = o->extra_flags | (has_desc ? 0x0008 : 0);

    // These copies serve the local header alone. With ZIPW_LOCAL_RECORDER, 100 bytes packed to 60
    // show as 0 and 100 here, but as 60 and 100 in the descriptor and directory.
    u64 local_c = csize, local_u = usize;
    if (o->local_sizes == ZIPW_LOCAL_ZERO)
        local_c = local_u = 0;
    else if (o->local_sizes == ZIPW_LOCAL_RECORDER)
        local_c = 0;
    const bool local_crc =
        o->local_crc < 0 ? o->local_sizes == ZIPW_LOCAL_FULL : o->local_crc != 0;

    std::vector<u8> extra;
    // The format puts the uncompressed size first, the reverse of the descriptor. The values
    // follow local_sizes, so ZIPW_LOCAL_ZERO leaves two zeros here behind the MARK32 fields.
    if (o->local_zip64) {
        put16(extra, 1);
        put16(extra, 16);
        put64(extra, local_u);
        put64(extra, local_c);
    }
    if (o->local_pad_bytes) {
        put16(extra, 0xCAFE);
        put16(extra, o->local_pad_bytes);
        extra.insert(extra.end(), o->local_pad_bytes, 0);
    }
    // The pad's own 4-byte header counts too, so the largest pad is 65531 bytes, or 65511 beside
    // the 20-byte ZIP64 extra. Nothing has been written yet, so a refused entry leaves the file
    // and the lists unchanged.
    if (extra.size() > 0xFFFF)
        return fail(w, "extra field too long");

    ZipwEntryInfo inf;
    inf.name = name;
    inf.method = o->method;
    inf.crc32 = real_crc;
    inf.compressed_size = n;
    inf.uncompressed_size = real_usize;
    inf.local_header_offset = w->pos;

    std::vector<u8> h;
    // The fixed part is 30 bytes, so a 5-byte name with a ZIP64 extra puts the data 55 bytes past
    // the header's start.
    put32(h, 0x04034b50);
    put16(h, o->local_zip64 ? 45 : 20);
    put16(h, flags);
    put16(h, (u16)o->method);
    put16(h, 0);
    put16(h, DOS_DATE);
    put32(h, local_crc ? crc : 0);
    put32(h, o->local_zip64 ? MARK32 : local_c);
    put32(h, o->local_zip64 ? MARK32 : local_u);
    put16(h, name_len);
    put16(h, extra.size());
    h.insert(h.end(), name, name + name_len);
    h.insert(h.end(), extra.begin(), extra.end());
    if (put_vec(w, h) < 0)
        return -1;
    inf.data_offset = w->pos;
    // A cut leaves out the data's last bytes; every size stays the real one.
    const u64 written = n - (o->data_cut_bytes < n ? o->data_cut_bytes : n);
    // An empty STORE entry with a null buffer also takes the hole branch, where it seeks by zero
    // bytes.
    if (stored) {
        if (put_bytes(w, stored, written) < 0)
            return -1;
    } else {
        // Seeking alone does not lengthen the file; a later write or the ftruncate in zipw_finish
        // does, and the gap then reads as zeros.
        if (fseeko(w->f, (off_t)written, SEEK_CUR) != 0)
            return fail(w, "%s: seek failed", w->path.c_str());
        w->pos += written;
    }
    if (has_desc) {
        std::vector<u8> d;
        if (o->descriptor == ZIPW_DESC_SIG)
            put32(d, 0x08074b50);
        put32(d, crc);
        if (desc64) {
            put64(d, csize);
            put64(d, usize);
        } else {
            put32(d, csize);
            put32(d, usize);
        }
        if (put_vec(w, d) < 0)
            return -1;
    }
    inf.end_offset = w->pos;
    // Both lists grow only once the whole entry is written, which keeps info[i] and central[i]
    // about the same entry.
    w->info.push_back(inf);
    w->central.push_back({*o, flags, crc, csize, usize});
    return 0;
}

int zipw_add(ZipWriter *w, const char *name, const void *data, uint64_t n,
             const ZipwEntryOptions *o)
{
    static const ZipwEntryOptions defaults;
    if (!o)
        o = &defaults;
    const u8 *src = (const u8 *)data;
    const u32 crc = zip_crc32(0, src, n);
    if (o->raw || o->method == ZIP_METHOD_STORE)
        return add_entry(w, name, src, n, o->raw ? o->raw_usize : n, crc, o);
    if (o->method != ZIP_METHOD_DEFLATE && o->method != ZIP_METHOD_ZSTD)
        return fail(w, "method %d needs raw data", o->method);
    std::vector<u8> packed;
    if (!compress(o, src, n, &packed))
        return fail(w, "%s: compression failed", name);
    return add_entry(w, name, packed.data(), packed.size(), n, crc, o);
}

int zipw_add_file(ZipWriter *w, const char *name, const char *src_path, const ZipwEntryOptions *o)
{
    FILE *f = fopen(src_path, "rb");
    if (!f)
        return fail(w, "%s: %s", src_path, strerror(errno));
    std::vector<u8> data;
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + n);
    // The error flag must be read before fclose ends the stream; fread returns 0 both at the end
    // and on an error.
    bool bad = ferror(f);
    fclose(f);
    if (bad)
        return fail(w, "%s: read failed", src_path);
    return zipw_add(w, name, data.data(), data.size(), o);
}

int zipw_add_hole(ZipWriter *w, const char *name, uint64_t n, const ZipwEntryOptions *o)
{
    static const ZipwEntryOptions defaults;
    if (!o)
        o = &defaults;
    // Nothing is compressed or summed: the CRC-32 passed is 0, so the stored value equals crc_xor.
    return add_entry(w, name, nullptr, n, o->raw ? o->raw_usize : n, 0, o);
}

int zipw_finish(ZipWriter *w, const ZipwArchiveOptions *o)
{
    static const ZipwArchiveOptions defaults;
    if (!o)
        o = &defaults;
    if (!w->f)
        return fail(w, "the archive is finished");
    if (o->directory) {
        const u64 dir_off = w->pos;
        std::vector<u8> dir;
        const size_t n_rec = o->dir_records < 0 ? w->central.size()
                                                : std::min<size_t>(o->dir_records, w->central.size());
        for (size_t i = 0; i < n_rec; i++) {
            const CentralRecord &c = w->central[i];
            const ZipwEntryInfo &inf = w->info[i];
            // The comparison includes MARK32 itself, because that value in a 32-bit field means
            // "see the ZIP64 extra". One large value moves all three fields there, hence the fixed
            // length of 24.
            const bool z64 = c.o.central_zip64 || c.csize >= MARK32 || c.usize >= MARK32 ||
                             inf.local_header_offset >= MARK32;
            std::vector<u8> extra;
            if (z64) {
                put16(extra, 1);
                put16(extra, 24);
                put64(extra, c.usize);
                put64(extra, c.csize);
                put64(extra, inf.local_header_offset);
            }
            put32(dir, 0x02014b50);
            put16(dir, 0x0300 | (z64 ? 45 : 20));  // made on Unix
            put16(dir, z64 ? 45 : 20);
            put16(dir, c.flags);
            put16(dir, (u16)c.o.method);
            put16(dir, 0);
            put16(dir, DOS_DATE);
            put32(dir, c.crc);
            put32(dir, z64 ? MARK32 : c.csize);
            put32(dir, z64 ? MARK32 : c.usize);
            put16(dir, inf.name.size());
            put16(dir, extra.size());
            put16(dir, 0);  // comment
            put16(dir, 0);  // disk
            put16(dir, 0);  // internal attributes
            // The upper half holds the Unix mode: a regular file with permissions 0644.
            put32(dir, 0100644u << 16);
            put32(dir, z64 ? MARK32 : inf.local_header_offset);
            dir.insert(dir.end(), inf.name.begin(), inf.name.end());
            dir.insert(dir.end(), extra.begin(), extra.end());
        }
        if (put_vec(w, dir) < 0)
            return -1;
        // The default counts the entries added, not the records written: 5 entries with
        // dir_records 3 give a count of 5 over 3 records.
        const u64 count = o->declared_count >= 0 ? (u64)o->declared_count : w->info.size();
        const u64 dir_size = dir.size();
        const bool z64 = o->zip64_end || count >= 0xFFFF || dir_size >= MARK32 || dir_off >= MARK32;
        std::vector<u8> e;
        if (z64) {
            // Taken before e is written, this is where the ZIP64 end record will start, and the
            // locator below points back to it.
            const u64 end64_off = w->pos;
            put32(e, 0x06064b50);
            // The record's size leaves out its signature and this field: 56 - 12 = 44.
            put64(e, 44);
            put16(e, 0x032D);
            put16(e, 45);
            put32(e, 0);
            put32(e, 0);
            put64(e, count);
            put64(e, count);
            put64(e, dir_size);
            put64(e, dir_off);
            put32(e, 0x07064b50);
            put32(e, 0);
            put64(e, end64_off);
            put32(e, 1);
        }
        const size_t clen = std::min<size_t>(o->comment.size(), 0xFFFF);
        // Only the stored length is changed, not the text: a 10-byte comment with delta 5 claims
        // 15, and with delta -20 claims 0.
        long stored_len = (long)clen + o->comment_len_delta;
        stored_len = stored_len < 0 ? 0 : stored_len > 0xFFFF ? 0xFFFF : stored_len;
        put32(e, 0x06054b50);
        put16(e, 0);
        put16(e, 0);
        put16(e, z64 ? 0xFFFF : count);
        put16(e, z64 ? 0xFFFF : count);
        put32(e, z64 ? MARK32 : dir_size);
        put32(e, z64 ? MARK32 : dir_off);
        put16(e, (u64)stored_len);
        e.insert(e.end(), o->comment.begin(), o->comment.begin() + clen);
        if (put_vec(w, e) < 0)
            return -1;
    }
    // A hole at the very end must still count in the file size.
    if (fflush(w->f) != 0 || ftruncate(fileno(w->f), (off_t)w->pos) != 0)
        return fail(w, "%s: write failed: %s", w->path.c_str(), strerror(errno));
    // The cut follows the flush, or buffered bytes would still be written after it. A cut_at at or
    // past the end is ignored, and pos keeps the uncut size.
    if (o->cut_at && o->cut_at < w->pos && ftruncate(fileno(w->f), (off_t)o->cut_at) != 0)
        return fail(w, "%s: cut failed: %s", w->path.c_str(), strerror(errno));
    int rc = fclose(w->f);
    // Cleared even if fclose failed, since the stream is gone either way and zipw_free must not
    // close it again.
    w->f = nullptr;
    if (rc != 0)
        return fail(w, "%s: close failed", w->path.c_str());
    return 0;
}
