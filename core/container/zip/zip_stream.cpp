// Record reads in pieces: a record's uncompressed bytes handed to a callback
// through buffers of at most a piece each, so that a record of any declared
// size (a sound file, or an entry that claims gigabytes) never needs memory
// of its size.
#include <cstdlib>
#include <zlib.h>
#include <zstd.h>
#include <zstd_errors.h>

#include "core/container/zip/zip_archive_internal.h"
#include "platform/vx_file.h"

using namespace zip_internal;

namespace {

// The largest zstd window a streamed record may ask for (16 MiB): the window
// is memory the decoder must hold, and a frame header is outside input.
constexpr int STREAM_ZSTD_WINDOW_LOG_MAX = 24;
static_assert(ZIP_STREAM_PIECE_BYTES <= (1u << 20));
// Output pieces of a compressed record: up to 16 times the input piece, at
// least 64 KiB (within ZIP_STREAM_PIECE_BYTES and the declared size).
constexpr u64 STREAM_OUT_MIN = 64u << 10;
constexpr u64 STREAM_OUT_PER_IN = 16;

struct Stream {
    ZipArchive *a;
    u64 in_at;    // next compressed byte to read
    u64 in_left;  // compressed bytes not read yet
    u64 out_left; // uncompressed bytes still to come
    u8 *in;
    u8 *out;
    u64 in_cap;   // bytes of in
    u64 out_cap;  // bytes of out
    ZipStreamFn fn;
    void *user;
};

// Reads the next piece of compressed data into s->in: its size, or -1.
i64 read_in(Stream *s)
{
    const u64 n = s->in_left < s->in_cap ? s->in_left : s->in_cap;
    if (n && !read_exact(s->a->fd, s->in, n, s->in_at))
        return -1;
    s->in_at += n;
    s->in_left -= n;
    return (i64)n;
}

// Hands n produced bytes on; more than the declared size is a size error.
int deliver(Stream *s, const u8 *data, u64 n)
{
    if (n == 0)
        return 0;
    if (n > s->out_left)
        return ZIP_ERR_SIZE;
    s->out_left -= n;
    return s->fn(s->user, data, (size_t)n) == 0 ? 0 : ZIP_ERR_STOPPED;
}

int stream_store(Stream *s)
{
    if (s->in_left != s->out_left)
        return ZIP_ERR_SIZE;
    while (s->in_left > 0) {
        const i64 n = read_in(s);
        if (n < 0)
            return ZIP_ERR_READ;
        const int rc = deliver(s, s->in, (u64)n);
        if (rc != 0)
            return rc;
    }
    return 0;
}

int stream_deflate(Stream *s)
{
    z_stream z{};
    // Raw DEFLATE, as ZIP stores it (no zlib header).
    if (inflateInit2(&z, -15) != Z_OK)
        return ZIP_ERR_MEMORY;
    int rc = 0, zr = Z_OK;
    bool pending = false;  // the last call filled the output: more may come without input
    while (rc == 0 && zr != Z_STREAM_END) {
        if (z.avail_in == 0 && !pending) {
            if (s->in_left == 0) {
                rc = ZIP_ERR_CORRUPT;  // the data ends inside the stream
                break;
            }
            const i64 n = read_in(s);
            if (n < 0) {
                rc = ZIP_ERR_READ;
                break;
            }
            z.next_in = s->in;
            z.avail_in = (uInt)n;
        }
        z.next_out = s->out;
        z.avail_out = (uInt)s->out_cap;
        zr = inflate(&z, Z_NO_FLUSH);
        pending = z.avail_out == 0;
        if (zr == Z_MEM_ERROR)
            rc = ZIP_ERR_MEMORY;
        else if (zr != Z_OK && zr != Z_STREAM_END && zr != Z_BUF_ERROR)
            rc = ZIP_ERR_CORRUPT;
        else
            rc = deliver(s, s->out, s->out_cap - z.avail_out);
    }
    inflateEnd(&z);
    return rc;
}

int stream_zstd(Stream *s)
{
    ZSTD_DStream *z = ZSTD_createDStream();
    if (!z)
        return ZIP_ERR_MEMORY;
    ZSTD_DCtx_setParameter(z, ZSTD_d_windowLogMax, STREAM_ZSTD_WINDOW_LOG_MAX);
    ZSTD_inBuffer in{s->in, 0, 0};
    int rc = 0;
    size_t hint = 1;       // 0 once a frame is finished and flushed
    bool pending = false;  // the last call filled the output: more may come without input
    for (;;) {
        if (in.pos == in.size && !pending) {
            if (s->in_left == 0)
                break;
            const i64 n = read_in(s);
            if (n < 0) {
                rc = ZIP_ERR_READ;
                break;
            }
            in = {s->in, (size_t)n, 0};
        }
        ZSTD_outBuffer out{s->out, (size_t)s->out_cap, 0};
        hint = ZSTD_decompressStream(z, &out, &in);
        if (ZSTD_isError(hint)) {
            rc = ZSTD_getErrorCode(hint) == ZSTD_error_memory_allocation ? ZIP_ERR_MEMORY : ZIP_ERR_CORRUPT;
            break;
        }
        pending = out.pos == out.size;
        rc = deliver(s, s->out, out.pos);
        if (rc != 0)
            break;
    }
    // Frames may follow one another; the data must end on a frame's end.
    if (rc == 0 && hint != 0)
        rc = ZIP_ERR_CORRUPT;
    ZSTD_freeDStream(z);
    return rc;
}

}  // namespace

i64 zip_stream_record(ZipArchive *a, int index, ZipStreamFn fn, void *user)
{
    if (!a || !fn || index < 0 || index >= a->n_entries)
        return ZIP_ERR_READ;
    const ZipEntry *e = &a->entries[index];
    const u64 doff = zip_entry_data_offset(a, index);
    if (!doff)
        return ZIP_ERR_READ;
    if (e->method != ZIP_METHOD_STORE && e->method != ZIP_METHOD_DEFLATE && e->method != ZIP_METHOD_ZSTD)
        return ZIP_ERR_METHOD;
    if (e->uncompressed_size > (u64)INT64_MAX)
        return ZIP_ERR_SIZE;
    Stream s{};
    s.a = a;
    s.in_at = doff;
    s.in_left = e->compressed_size;
    s.out_left = e->uncompressed_size;
    s.fn = fn;
    s.user = user;
    // Pieces no larger than the record: its compressed bytes, and one byte
    // more than it declares, so that data giving more than declared shows in
    // the first piece that holds too much. An output piece is also at most 16
    // times an input piece (at least 64 KiB): a small record that claims a
    // large size needs no megabyte, and any more output comes in further
    // pieces.
    s.in_cap = e->compressed_size < ZIP_STREAM_PIECE_BYTES ? (e->compressed_size ? e->compressed_size : 1)
                                                          : ZIP_STREAM_PIECE_BYTES;
    s.out_cap = e->uncompressed_size < ZIP_STREAM_PIECE_BYTES ? e->uncompressed_size + 1 : ZIP_STREAM_PIECE_BYTES;
    const u64 out_room = s.in_cap * STREAM_OUT_PER_IN > STREAM_OUT_MIN ? s.in_cap * STREAM_OUT_PER_IN : STREAM_OUT_MIN;
    if (s.out_cap > out_room)
        s.out_cap = out_room;
    s.in = (u8 *)malloc((size_t)s.in_cap);
    s.out = e->method == ZIP_METHOD_STORE ? nullptr : (u8 *)malloc((size_t)s.out_cap);
    int rc = ZIP_ERR_MEMORY;
    if (s.in && (s.out || e->method == ZIP_METHOD_STORE)) {
        rc = e->method == ZIP_METHOD_STORE     ? stream_store(&s)
             : e->method == ZIP_METHOD_DEFLATE ? stream_deflate(&s)
                                               : stream_zstd(&s);
    }
    free(s.in);
    free(s.out);
    if (rc == 0 && s.out_left != 0)
        rc = ZIP_ERR_SIZE;  // fewer bytes than declared
    return rc == 0 ? (i64)e->uncompressed_size : rc;
}
