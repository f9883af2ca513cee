// The muxing layer's root, file, tracks, samples and chunks. Samples are
// written at the end of the file as they arrive; the tables grow by doubling
// and are reserved before a sample's bytes go out, so that a failure leaves
// them as they were.
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "converter/mov/qtmux_internal.h"
#include "platform/vx_file.h"

// Builds a QuickTime movie file in one pass. The calls go in order: create the root, open the
// file, set the file type, create tracks and give them a time scale, append samples, finish,
// close. A sample's bytes go out at root->pos through qtmux_write_end, while its duration,
// composition offset, size, sync state and chunk go into compact tables on its track. Finishing
// ends the open chunks and durations, writes the movie box after the media data, then goes back to
// fill in the media data's size. A failed write sets root->failed, and later appends and finishing
// then refuse to go on.
QtmuxRoot *qtmux_root_create()
{
    QtmuxRoot *root = new (std::nothrow) QtmuxRoot();
    if (!root)
        return nullptr;
    root->fd = -1;
    root->next_track_ID = 1;
    return root;
}

static void track_free(QtmuxTrack *t)
{
    if (!t)
        return;
    for (u64 i = 0; i < t->entries.n; i++)
        free(t->entries.p[i].bytes);
    qtvec_free(&t->entries);
    qtvec_free(&t->refs);
    qtvec_free(&t->edits);
    qtvec_free(&t->stts);
    qtvec_free(&t->ctts);
    qtvec_free(&t->stss);
    qtvec_free(&t->sizes);
    qtvec_free(&t->stsc);
    qtvec_free(&t->chunks);
    delete t;
}

void qtmux_root_destroy(QtmuxRoot *root)
{
    if (!root)
        return;
    if (root->fd >= 0)
        close(root->fd);
    for (u64 i = 0; i < root->tracks.n; i++)
        track_free(root->tracks.p[i]);
    qtvec_free(&root->tracks);
    for (u64 i = 0; i < root->items.n; i++) {
        free(root->items.p[i].mean);
        free(root->items.p[i].name);
        free(root->items.p[i].value);
    }
    qtvec_free(&root->items);
    delete root;
}

int qtmux_open_file(QtmuxRoot *root, const char *path)
{
    if (!root || !path)
        return QTMUX_ERR_PARAM;
    if (root->fd >= 0)
        return QTMUX_ERR_STATE;
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return QTMUX_ERR_IO;
    root->fd = fd;
    return 0;
}

int qtmux_set_file(QtmuxRoot *root, u32 major_brand, u32 minor_version, const u32 *compatible,
                   u32 n_compatible)
{
    if (!root)
        return QTMUX_ERR_PARAM;
    if (root->fd < 0 || root->head_written)
        return QTMUX_ERR_STATE;
    // The bound of 8 matches the fixed buffer in write_head, which has room for that many brands
    // and no more.
    if (n_compatible > 8 || (n_compatible && !compatible))
        return QTMUX_ERR_PARAM;
    root->major_brand = major_brand;
    root->minor_version = minor_version;
    for (u32 i = 0; i < n_compatible; i++)
        root->compatible[i] = compatible[i];
    root->n_compatible = n_compatible;
    root->file_set = 1;
    return 0;
}

int qtmux_close_file(QtmuxRoot *root)
{
    if (!root || root->fd < 0)
        return 0;
    int fd = root->fd;
    // Cleared before the close, so that qtmux_root_destroy does not close the same number again,
    // even when this close fails.
    root->fd = -1;
    // An interrupted close counts as done and is not repeated: on Linux the descriptor is already
    // released, and a second close could hit one that another thread has just opened.
    if (close(fd) != 0 && errno != EINTR)
        return QTMUX_ERR_IO;
    return 0;
}

void qtmux_movie_params_init(QtmuxMovieParams *p)
{
    p->timescale = 0;
}

int qtmux_set_movie_params(QtmuxRoot *root, const QtmuxMovieParams *p)
{
    if (!root || !p)
        return QTMUX_ERR_PARAM;
    if (!root->file_set || root->finished)
        return QTMUX_ERR_STATE;
    root->movie_timescale = p->timescale;
    return 0;
}

int qtmux_io_errno(const QtmuxRoot *root)
{
    return root ? root->io_errno : 0;
}

QtmuxTrack *qtmux_find_track(QtmuxRoot *root, u32 track_ID)
{
    if (!root || !track_ID)
        return nullptr;
    for (u64 i = 0; i < root->tracks.n; i++)
        if (root->tracks.p[i]->track_ID == track_ID)
            return root->tracks.p[i];
    return nullptr;
}

u32 qtmux_create_track(QtmuxRoot *root, u32 handler_type)
{
    if (!root || !root->file_set || root->finished || root->next_track_ID == UINT32_MAX)
        return 0;
    // The slot is reserved before the track is allocated, so the push below needs no failure path
    // that would have to free the track.
    if (qtvec_reserve(&root->tracks, 1))
        return 0;
    QtmuxTrack *t = new (std::nothrow) QtmuxTrack();
    if (!t)
        return 0;
    // IDs are not reused: after tracks 1 and 2, deleting 2 still makes the next track 3.
    t->track_ID = root->next_track_ID++;
    t->handler = handler_type;
    t->mode = QTMUX_TRACK_ENABLED | QTMUX_TRACK_IN_MOVIE;
    // Three 5-bit letters, each less 0x60: 'u' 21, 'n' 14, 'd' 4 give 0x5400 + 0x1C0 + 4 = 0x55C4.
    t->language = 0x55C4;
    t->all_sync = 1;
    qtvec_push(&root->tracks, t);
    return t->track_ID;
}

int qtmux_delete_track(QtmuxRoot *root, u32 track_ID)
{
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    // A null root gives a null track, so t must be tested before root->finished is read.
    if (!t || root->finished)
        return QTMUX_ERR_PARAM;
    if (t->n_samples)
        return QTMUX_ERR_STATE;
    u64 k = 0;
    // Closes the gap in place and keeps the order of the remaining tracks.
    for (u64 i = 0; i < root->tracks.n; i++)
        if (root->tracks.p[i] != t)
            root->tracks.p[k++] = root->tracks.p[i];
    root->tracks.n = k;
    track_free(t);
    // A reference to a track that is gone would point readers at nothing.
    for (u64 i = 0; i < root->tracks.n; i++) {
        QtVec<QtRef> *refs = &root->tracks.p[i]->refs;
        u64 kept = 0;
        for (u64 j = 0; j < refs->n; j++)
            if (refs->p[j].track_ID != track_ID)
                refs->p[kept++] = refs->p[j];
        refs->n = kept;
    }
    return 0;
}

void qtmux_track_params_init(QtmuxTrackParams *p)
{
    p->mode = QTMUX_TRACK_ENABLED | QTMUX_TRACK_IN_MOVIE;
    p->display_width_fx = 0;
    p->display_height_fx = 0;
}

int qtmux_set_track_params(QtmuxRoot *root, u32 track_ID, const QtmuxTrackParams *p)
{
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t || !p || root->finished)
        return QTMUX_ERR_PARAM;
    t->mode = p->mode;
    t->width_fx = p->display_width_fx;
    t->height_fx = p->display_height_fx;
    return 0;
}

void qtmux_media_params_init(QtmuxMediaParams *p)
{
    p->timescale = 0;
    p->handler_name = nullptr;
    p->language = 0x55C4;
}

int qtmux_set_media_params(QtmuxRoot *root, u32 track_ID, const QtmuxMediaParams *p)
{
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    // A parameter block fresh from its init call has time scale 0 and is refused, so the caller
    // has to set one.
    if (!t || !p || root->finished || p->timescale == 0)
        return QTMUX_ERR_PARAM;
    // The time scale decides every table entry: it cannot change under samples.
    if (t->n_samples && p->timescale != t->timescale)
        return QTMUX_ERR_STATE;
    size_t len = p->handler_name ? strlen(p->handler_name) : 0;
    if (len > 255)
        return QTMUX_ERR_LIMIT;
    t->timescale = p->timescale;
    t->language = p->language;
    t->handler_name_len = (u8)len;
    // Copied without a terminator; handler_name_len alone tells where the name ends.
    if (len)
        memcpy(t->handler_name, p->handler_name, len);
    return 0;
}

int qtmux_write_end(QtmuxRoot *root, const void *data, u64 n)
{
    u64 end;
    // File offsets are signed 64-bit values, so an end beyond INT64_MAX is reported as a file that
    // is too big, before a byte is written.
    if (!vx_add_u64(root->pos, n, &end) || end > (u64)INT64_MAX) {
        root->failed = 1;
        root->io_errno = EFBIG;
        errno = EFBIG;
        return QTMUX_ERR_IO;
    }
    if (vx_pwrite_all(root->fd, data, n, root->pos) != 0) {
        root->failed = 1;
        // EIO stands in when the write left errno at 0, so that qtmux_io_errno cannot report
        // "none" after a failure.
        root->io_errno = errno ? errno : EIO;
        errno = root->io_errno;
        return QTMUX_ERR_IO;
    }
    // Moves on only after the whole write succeeded, so pos stays the end of the complete data.
    root->pos = end;
    return 0;
}

static int write_head(QtmuxRoot *root)
{
    if (root->head_written)
        return 0;
    u8 b[16 + 4 * 8];
    // The box size counts its own 8-byte header: two compatible brands give 16 + 8 = 24 bytes,
    // eight fill the 48-byte buffer.
    u32 n = 16 + 4 * root->n_compatible;
    vx_put_be32(b, n);
    vx_put_be32(b + 4, qtmux_fourcc("ftyp"));
    vx_put_be32(b + 8, root->major_brand);
    vx_put_be32(b + 12, root->minor_version);
    for (u32 i = 0; i < root->n_compatible; i++)
        vx_put_be32(b + 16 + 4 * i, root->compatible[i]);
    int rc = qtmux_write_end(root, b, n);
    if (rc == 0)
        root->head_written = 1;
    return rc;
}

int qtmux_open_mdat(QtmuxRoot *root)
{
    int rc = write_head(root);
    if (rc || root->mdat_open)
        return rc;
    // Size 0 ("up to the end of the file") until finish sets it, so that an
    // unfinished file still shows where its media data is.
    u8 h[QTMUX_MDAT_HEAD_BYTES] = {0, 0, 0, 8, 'w', 'i', 'd', 'e', 0, 0, 0, 0, 'm', 'd', 'a', 't'};
    // The start of the 'wide' box, not of 'mdat'. Those 8 bytes are spare room that
    // qtmux_finish_movie overwrites when the media size needs 64 bits.
    u64 at = root->pos;
    rc = qtmux_write_end(root, h, sizeof h);
    if (rc)
        return rc;
    root->mdat_start = at;
    root->mdat_open = 1;
    // Skips the hole by moving the end position without writing. Sample offsets then start after
    // it, and the hole counts as media payload when the size is worked out.
    if (!vx_add_u64(root->pos, root->mdat_hole_bytes, &root->pos))
        return QTMUX_ERR_LIMIT;
    return 0;
}

// Ends the track's open chunk: one more chunk run unless the last run has the
// same samples per chunk and description.
int qtmux_end_chunk(QtmuxTrack *t)
{
    if (!t->chunk_open)
        return 0;
    const QtStscRun *last = t->stsc.n ? &t->stsc.p[t->stsc.n - 1] : nullptr;
    if (!last || last->samples_per_chunk != t->chunk_samples || last->index != t->chunk_index) {
        if (qtvec_reserve(&t->stsc, 1))
            return QTMUX_ERR_MEMORY;
        // The chunk's offset was pushed when it opened, so chunks.n is its own 1-based number.
        // Chunks of 30, 30 and 12 samples with one description give two runs, starting at chunks 1
        // and 3.
        qtvec_push(&t->stsc, QtStscRun{(u32)t->chunks.n, t->chunk_samples, t->chunk_index});
    }
    t->chunk_open = 0;
    t->chunk_samples = 0;
    t->chunk_bytes = 0;
    return 0;
}

int qtmux_end_chunks(QtmuxRoot *root)
{
    for (u64 i = 0; i < root->tracks.n; i++) {
        int rc = qtmux_end_chunk(root->tracks.p[i]);
        if (rc)
            return rc;
    }
    return 0;
}

// Adds to the run-length table of durations: 1001, 1001, 1000 become {2, 1001} and {1, 1000}. The
// caller must have reserved one entry, since no failure is reported from here. A run whose 32-bit
// count would overflow is left as it is and a new one begins.
void qtmux_add_delta(QtmuxTrack *t, u32 delta, u32 count)
{
    QtSttsRun *last = t->stts.n ? &t->stts.p[t->stts.n - 1] : nullptr;
    if (last && last->delta == delta && UINT32_MAX - last->count >= count)
        last->count += count;
    else
        qtvec_push(&t->stts, QtSttsRun{count, delta});
}

// Works like qtmux_add_delta, with the same need for a reserved entry. Zero offsets are recorded
// too, so the table already covers the earlier samples when the first nonzero one sets has_ctts.
void qtmux_add_offset(QtmuxTrack *t, i32 offset, u32 count)
{
    QtCttsRun *last = t->ctts.n ? &t->ctts.p[t->ctts.n - 1] : nullptr;
    if (last && last->offset == offset && UINT32_MAX - last->count >= count)
        last->count += count;
    else
        qtvec_push(&t->ctts, QtCttsRun{count, offset});
    if (offset)
        t->has_ctts = 1;
}

// Works in stages whose order matters: check the arguments, end chunks that cannot go on, reserve
// table space, write the bytes, then commit to the tables. A step that can fail must stay above
// the commit, or a failure would leave tables that disagree with each other.
int qtmux_append_sample(QtmuxRoot *root, u32 track_ID, const QtmuxSample *s)
{
    if (!root || !s)
        return QTMUX_ERR_PARAM;
    if (root->fd < 0 || !root->file_set || root->finished)
        return QTMUX_ERR_STATE;
    if (root->failed) {
        errno = root->io_errno;
        return QTMUX_ERR_FAILED;
    }
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t || !t->timescale || !s->data || s->size == 0 || s->index == 0 || s->index > t->entries.n)
        return QTMUX_ERR_PARAM;
    // stsz holds 32-bit sizes; the sample count is 32 bits as well.
    if (s->size > UINT32_MAX || t->n_samples == UINT32_MAX)
        return QTMUX_ERR_LIMIT;

    // Decode times rise strictly: a zero or negative duration would corrupt
    // the time table. The first sample starts the media at 0.
    u64 delta = 0;
    if (t->n_samples == 0) {
        if (s->dts != 0)
            return QTMUX_ERR_PARAM;
    } else if (t->pending) {
        // Pending means that the last sample's duration is still unknown; this sample's decode
        // time settles it. With last_dts 1000 and dts 1500, the previous sample gets 500.
        if (s->dts <= t->last_dts)
            return QTMUX_ERR_PARAM;
        delta = s->dts - t->last_dts;
        if (delta > UINT32_MAX)
            return QTMUX_ERR_LIMIT;
    } else if (s->dts != t->end_time) {
        // After a flush the last duration is already in the table, so the next sample must start
        // exactly where that one ended.
        return QTMUX_ERR_PARAM;
    }
    if (s->cts < s->dts)
        return QTMUX_ERR_PARAM;
    if (s->cts - s->dts > (u64)INT32_MAX)
        return QTMUX_ERR_LIMIT;

    // Another track's sample ends that track's chunk.
    for (u64 i = 0; i < root->tracks.n; i++)
        if (root->tracks.p[i] != t && qtmux_end_chunk(root->tracks.p[i]))
            return QTMUX_ERR_MEMORY;
    // A chunk holds one description, spans less than a second of decode starts and stays within
    // the byte limit. At time scale 600, a chunk begun at 0 still takes a sample at 599, but one
    // at 600 opens a new chunk. A single sample above the byte limit still gets a chunk of its
    // own.
    int new_chunk = !t->chunk_open || s->index != t->chunk_index ||
                    s->dts - t->chunk_first_dts >= t->timescale ||
                    t->chunk_bytes + s->size > QTMUX_CHUNK_MAX_BYTES;
    // Must come before the new offset is pushed, because the ending chunk takes chunks.n as its
    // number.
    if (new_chunk && qtmux_end_chunk(t))
        return QTMUX_ERR_MEMORY;

    u64 n = t->n_samples;
    // While all samples share one size, only const_size is kept. The first different size forces a
    // full list, which needs room for the n earlier samples and this one.
    int list_sizes = !t->sizes_listed && n && s->size != t->const_size;
    // Likewise, stss stays empty until the first non-sync sample, when the n earlier samples have
    // to be listed.
    int list_sync = t->all_sync && !s->sync;
    if ((delta && qtvec_reserve(&t->stts, 1)) || qtvec_reserve(&t->ctts, 1) ||
        (list_sync && qtvec_reserve(&t->stss, n)) ||
        (!t->all_sync && s->sync && qtvec_reserve(&t->stss, 1)) ||
        (list_sizes && qtvec_reserve(&t->sizes, n + 1)) ||
        (t->sizes_listed && qtvec_reserve(&t->sizes, 1)) ||
        (new_chunk && qtvec_reserve(&t->chunks, 1)))
        return QTMUX_ERR_MEMORY;

    int rc = qtmux_open_mdat(root);
    // Read after qtmux_open_mdat, which may have moved the position past the file type box, the
    // media header and the hole.
    u64 at = root->pos;
    if (rc == 0)
        rc = qtmux_write_end(root, s->data, s->size);
    if (rc)
        return rc;

    // Commit: nothing below can fail.
    if (delta)
        qtmux_add_delta(t, (u32)delta, 1);
    qtmux_add_offset(t, (i32)(s->cts - s->dts), 1);
    if (list_sync) {
        // Sample numbers are 1-based: if the third sample is the first non-sync one, 1 and 2 are
        // listed and 3 is not.
        for (u64 i = 0; i < n; i++)
            qtvec_push(&t->stss, (u32)(i + 1));
        t->all_sync = 0;
    } else if (!t->all_sync && s->sync) {
        qtvec_push(&t->stss, (u32)(n + 1));
    }
    if (n == 0) {
        t->const_size = (u32)s->size;
    } else if (list_sizes) {
        for (u64 i = 0; i < n; i++)
            qtvec_push(&t->sizes, t->const_size);
        t->sizes_listed = 1;
    }
    if (t->sizes_listed)
        qtvec_push(&t->sizes, (u32)s->size);
    if (new_chunk) {
        qtvec_push(&t->chunks, at);
        t->chunk_open = 1;
        t->chunk_index = s->index;
        t->chunk_first_dts = s->dts;
    }
    t->chunk_samples++;
    t->chunk_bytes += s->size;
    t->n_samples++;
    t->last_dts = s->dts;
    // The new sample's own duration is not known yet, so the media ends at its start for now.
    t->end_time = s->dts;
    t->pending = 1;
    return 0;
}

int qtmux_flush_samples(QtmuxRoot *root, u32 track_ID, u32 last_delta)
{
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t)
        return QTMUX_ERR_PARAM;
    if (root->finished)
        return QTMUX_ERR_STATE;
    // A zero duration is refused only when one is owed; otherwise last_delta is ignored and the
    // call just ends the chunk.
    if (t->pending && last_delta == 0)
        return QTMUX_ERR_PARAM;
    int rc = qtmux_end_chunk(t);
    if (rc)
        return rc;
    if (t->pending) {
        if (qtvec_reserve(&t->stts, 1))
            return QTMUX_ERR_MEMORY;
        qtmux_add_delta(t, last_delta, 1);
        // With last_dts 3000 and last_delta 1000 the media ends at 4000, the only decode time the
        // next append accepts.
        t->end_time = t->last_dts + last_delta;
        t->pending = 0;
    }
    return 0;
}

int qtmux_add_edit(QtmuxRoot *root, u32 track_ID, u64 duration, u64 media_time, u32 rate_fx)
{
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t || root->finished || media_time > (u64)INT64_MAX)
        return QTMUX_ERR_PARAM;
    if (qtvec_reserve(&t->edits, 1))
        return QTMUX_ERR_MEMORY;
    qtvec_push(&t->edits, QtEdit{duration, media_time, rate_fx});
    return 0;
}

u64 qtmux_get_media_duration(QtmuxRoot *root, u32 track_ID)
{
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    return t ? t->end_time : 0;
}

// Leaves the file open; qtmux_close_file or qtmux_root_destroy closes it.
int qtmux_finish_movie(QtmuxRoot *root)
{
    if (!root || root->fd < 0 || !root->file_set || root->finished)
        return QTMUX_ERR_STATE;
    if (root->failed) {
        errno = root->io_errno;
        return QTMUX_ERR_FAILED;
    }
    int rc = qtmux_end_chunks(root);
    if (rc)
        return rc;
    // A track whose last duration was never given keeps the one before it.
    for (u64 i = 0; i < root->tracks.n; i++) {
        QtmuxTrack *t = root->tracks.p[i];
        if (!t->pending)
            continue;
        // A track with a single sample has no earlier duration to repeat and gets 1 tick.
        u32 d = t->stts.n ? t->stts.p[t->stts.n - 1].delta : 1;
        rc = qtmux_flush_samples(root, t->track_ID, d);
        if (rc)
            return rc;
    }
    // Does nothing once media data has been written; a movie without samples gets its file type
    // box here.
    rc = write_head(root);
    if (rc)
        return rc;
    // Taken before the movie box goes out, so that box is not counted as media data.
    u64 mdat_end = root->pos;
    u8 *moov = nullptr;
    u64 moov_bytes = 0;
    rc = qtmux_build_moov(root, &moov, &moov_bytes);
    if (rc)
        return rc;
    rc = qtmux_write_end(root, moov, moov_bytes);
    free(moov);
    if (rc)
        return rc;
    if (root->mdat_open) {
        u64 payload = mdat_end - root->mdat_start - QTMUX_MDAT_HEAD_BYTES;
        u8 h[16];
        // The box size includes its 8-byte header: a payload of 100 bytes is stored as 108. Only
        // the size field of 'mdat' is rewritten, 8 bytes after the start of 'wide'.
        if (payload + 8 <= UINT32_MAX) {
            vx_put_be32(h, (u32)(payload + 8));
            if (vx_pwrite_all(root->fd, h, 4, root->mdat_start + 8) != 0)
                rc = QTMUX_ERR_IO;
        } else {
            // Size 1 announces a 64-bit size after the type. This 16-byte header covers both
            // 'wide' and the old 'mdat' header, so the payload and every recorded chunk offset
            // stay put.
            vx_put_be32(h, 1);
            vx_put_be32(h + 4, qtmux_fourcc("mdat"));
            vx_put_be64(h + 8, payload + 16);
            if (vx_pwrite_all(root->fd, h, 16, root->mdat_start) != 0)
                rc = QTMUX_ERR_IO;
        }
        // These writes go back into the file instead of through qtmux_write_end, which would move
        // the end position, so the failure has to be recorded here.
        if (rc) {
            root->failed = 1;
            root->io_errno = errno ? errno : EIO;
            return rc;
        }
    }
    root->finished = 1;
    return 0;
}
