// The export's dealings with the sink: failures into the report, opening,
// writing and closing descriptors, accounting every file, and copying an
// archive entry unchanged.
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "core/clip/export/export_internal.h"
#include "platform/vx_file.h"

const char EXPORT_MIME_DNG[] = "image/x-adobe-dng";
const char EXPORT_MIME_WAV[] = "audio/x-wav";
const char EXPORT_MIME_JSON[] = "application/json";
const char EXPORT_MIME_OTHER[] = "application/octet-stream";

int export_fail(ExportState *st, int code, const char *fmt, ...)
{
    st->rep->code = code;
    va_list ap;
    va_start(ap, fmt);
    vx_verr(st->rep->err, sizeof st->rep->err, fmt, ap);
    va_end(ap);
    return code;
}

int export_cancel_requested(const ExportState *st)
{
    const int *flag = st->sink->cancel;
    return flag && __atomic_load_n(flag, __ATOMIC_RELAXED) != 0;
}

int export_open(ExportState *st, const char *name, const char *mime, int *fd_out)
{
    const int fd = st->sink->open(st->sink->user, name, mime);
    if (fd < 0)
        return export_fail(st, EXPORT_ERR_SINK, "the sink did not open %s", name);
    *fd_out = fd;
    return 0;
}

int export_write(int fd, const void *data, u64 n)
{
    const u8 *p = (const u8 *)data;
    while (n > 0) {
        const u64 piece = n < EXPORT_WRITE_PIECE_BYTES ? n : EXPORT_WRITE_PIECE_BYTES;
        if (vx_write_all(fd, p, piece) != 0)
            return -1;
        p += piece;
        n -= piece;
    }
    return 0;
}

void export_discard(ExportState *st, int fd)
{
    if (st->sink->close)
        st->sink->close(st->sink->user, fd, 0);
}

int export_finish(ExportState *st, int fd, const ExportFileInfo *info)
{
    const ExportSink *s = st->sink;
    if (s->close && s->close(s->user, fd, 1) != 0)
        return export_fail(st, EXPORT_ERR_SINK, "the sink did not close %s", info->name);
    ExportProgress *p = &st->progress;
    ExportReport *r = st->rep;
    p->files_written++;
    p->bytes_written += info->bytes;
    if (info->kind == EXPORT_FILE_DNG) {
        p->dng_written++;
        if (info->copy_kind == EXPORT_COPY_REPEAT)
            r->repeats++;
        else if (info->copy_kind == EXPORT_COPY_LEAD)
            r->lead_fill++;
    }
    r->files = p->files_written;
    r->bytes = p->bytes_written;
    if (s->file_written)
        s->file_written(s->user, info);
    if (s->progress && s->progress(s->user, p) != 0)
        return export_fail(st, EXPORT_ERR_CANCELLED, "cancelled");
    return 0;
}

// Writes a stored entry's bytes from the archive in 4 MiB pieces: 0, -1 for
// a failed read (or an unknown offset), -2 for a short write.
static int copy_stored(ExportState *st, int entry, u64 bytes, int fd)
{
    ZipArchive *z = &st->clip->zip;
    const u64 offset = zip_entry_data_offset(z, entry);
    if (!offset)
        return -1;
    const u64 piece_cap = bytes < EXPORT_COPY_PIECE_BYTES ? bytes : EXPORT_COPY_PIECE_BYTES;
    u8 *buf = (u8 *)malloc(piece_cap ? piece_cap : 1);
    if (!buf)
        return -3;
    int rc = 0;
    for (u64 done = 0; done < bytes;) {
        const u64 piece = bytes - done < piece_cap ? bytes - done : piece_cap;
        if (vx_pread(z->fd, buf, piece, offset + done) != (i64)piece) {
            rc = -1;
            break;
        }
        if (export_write(fd, buf, piece) != 0) {
            rc = -2;
            break;
        }
        done += piece;
    }
    free(buf);
    return rc;
}

int export_zip_entry_copy(ExportState *st, int entry, const char *name, int kind, i64 slot)
{
    ZipArchive *z = &st->clip->zip;
    if (entry < 0 || entry >= z->n_entries)
        return export_fail(st, EXPORT_ERR_DATA, "record %s cannot be read", name);
    const ZipEntry *e = &z->entries[entry];
    const u64 bytes = e->uncompressed_size;
    u8 *whole = nullptr;
    if (e->method != ZIP_METHOD_STORE) {
        // Unpacked before the file is opened, so that a damaged entry leaves
        // nothing behind with the sink.
        if (bytes > EXPORT_MAX_UNPACK_BYTES || !(whole = (u8 *)malloc(bytes ? bytes : 1)))
            return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
        const i64 got = zip_read_record(z, entry, whole, bytes, &st->clip->decoder);
        if (got < 0 || (u64)got < bytes) {
            free(whole);
            if (got == ZIP_ERR_MEMORY)
                return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
            return export_fail(st, EXPORT_ERR_DATA, "record %s cannot be unpacked", e->name);
        }
    }
    int fd;
    int rc = export_open(st, name, export_mime(name), &fd);
    if (rc != 0) {
        free(whole);
        return rc;
    }
    if (whole) {
        rc = export_write(fd, whole, bytes) == 0 ? 0 : -2;
        free(whole);
    } else {
        rc = copy_stored(st, entry, bytes, fd);
    }
    if (rc != 0) {
        export_discard(st, fd);
        if (rc == -1)
            return export_fail(st, EXPORT_ERR_DATA, "record %s cannot be read", e->name);
        if (rc == -3)
            return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
        return export_fail(st, EXPORT_ERR_WRITE, "writing %s", name);
    }
    ExportFileInfo info{};
    info.name = name;
    info.kind = kind;
    info.source_index = entry;
    info.slot = slot;
    info.bytes = bytes;
    info.warp_source_frame = -1;
    return export_finish(st, fd, &info);
}
