// The export's dealings with the sink: failures into the report, opening,
// writing and closing descriptors, accounting every file, and copying an
// archive entry unchanged.
#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "core/clip/export/export_internal.h"
#include "platform/vx_file.h"

// Carries each output file through the sink: a descriptor is opened, written in pieces, then
// closed with 1 to keep it or 0 to drop it. Failures go into the shared report as code and
// message, and the same code is returned for the caller to pass up. A kept file updates the
// progress counters, which are mirrored into the report before the sink's callbacks run. Copying
// an archive entry runs through all of these steps, and a data error from it may afterwards be
// turned into a skipped file.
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

// Must run before another failure overwrites the message in the report. Codes other than
// EXPORT_ERR_DATA, 0 included, pass through unchanged.
int export_skip_file(ExportState *st, int rc)
{
    if (rc != EXPORT_ERR_DATA)
        return rc;
    ExportReport *r = st->rep;
    // The message of the first skip is the one kept: after three bad records the count is 3 and
    // the text still names the first.
    if (r->skipped_files++ == 0)
        memcpy(r->skipped, r->err, sizeof r->skipped);
    r->code = 0;
    r->err[0] = 0;
    return 0;
}

int export_cancel_requested(const ExportState *st)
{
    // Relaxed order is enough, as the flag guards no other data; a null flag means no cancelling
    // this way.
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
    // Two and a half pieces take three writes; a length of 0 succeeds without touching data.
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

// Takes over the descriptor even on failure, so callers must not discard it afterwards. A file
// whose close fails is not counted.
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
    // A nonzero answer cancels the export, but the file just closed stays written and counted.
    if (s->progress && s->progress(s->user, p) != 0)
        return export_fail(st, EXPORT_ERR_CANCELLED, "cancelled");
    return 0;
}

namespace {

struct CopyTarget {
    int fd;
    bool write_failed;
};

int copy_piece(void *user, const void *data, size_t n)
{
    CopyTarget *t = (CopyTarget *)user;
    if (export_write(t->fd, data, n) != 0) {
        t->write_failed = true;
        // Nonzero reports failure to the unpacker; the flag tells the caller that writing, not the
        // archive, was the cause.
        return 1;
    }
    return 0;
}

}  // namespace

int export_zip_entry_copy(ExportState *st, int entry, const char *name, int kind, i64 slot)
{
    ZipArchive *z = &st->clip->zip;
    if (entry < 0 || entry >= z->n_entries)
        return export_fail(st, EXPORT_ERR_DATA, "record %s cannot be read", name);
    const ZipEntry *e = &z->entries[entry];
    const u64 bytes = e->uncompressed_size;
    // A record whose data the archive cannot hold leaves nothing behind with
    // the sink.
    if (!zip_entry_data_offset(z, entry))
        return export_fail(st, EXPORT_ERR_DATA, "record %s cannot be read", e->name);
    int fd;
    int rc = export_open(st, name, export_mime(name), &fd);
    if (rc != 0)
        return rc;
    // Through fixed pieces, whatever size the record declares: a damaged or
    // hostile record cannot make the export hold it whole.
    CopyTarget target{fd, false};
    const i64 got = zip_stream_record(z, entry, copy_piece, &target);
    // Error codes and a length other than the declared one both land here.
    if (got != (i64)bytes) {
        export_discard(st, fd);
        // Tested first, since a failed write also leaves got different from the declared size.
        if (target.write_failed)
            return export_fail(st, EXPORT_ERR_WRITE, "writing %s", name);
        if (got == ZIP_ERR_MEMORY)
            return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
        if (got == ZIP_ERR_READ)
            return export_fail(st, EXPORT_ERR_DATA, "record %s cannot be read", e->name);
        return export_fail(st, EXPORT_ERR_DATA, "record %s cannot be unpacked", e->name);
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
