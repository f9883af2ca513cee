// The additions the movie writer needs beside the layer's basic calls: sample
// entries given as bytes (and the PCM sound description built on them), the
// HDR colour boxes of a video entry, track references, PCM blocks written as
// one chunk (from memory or by the caller's fill), custom text items, and the file offset of every sample once the
// movie is finished.
#include <cerrno>
#include <cmath>
#include <unistd.h>

#include "converter/mov/qtmux_internal.h"
#include "platform/vx_file.h"

u32 qtmux_take_entry(QtmuxTrack *t, u8 *bytes, u32 size)
{
    if (t->entries.n >= UINT32_MAX || qtvec_reserve(&t->entries, 1)) {
        free(bytes);
        return 0;
    }
    QtEntry e = {};
    e.bytes = bytes;
    e.size = size;
    qtvec_push(&t->entries, e);
    return (u32)t->entries.n;
}

u32 add_raw_sample_entry(QtmuxRoot *root, u32 track_ID, u32 box_type, const u8 *payload, u32 length)
{
    if (!root || root->finished || length < 8 || !payload || length > UINT32_MAX - 8)
        return 0;
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t)
        return 0;
    u8 *bytes = (u8 *)malloc((size_t)length + 8);
    if (!bytes)
        return 0;
    vx_put_be32(bytes, length + 8);
    vx_put_be32(bytes + 4, box_type);
    memcpy(bytes + 8, payload, length);
    return qtmux_take_entry(t, bytes, length + 8);
}

int set_hdr_boxes(QtmuxRoot *root, u32 track_ID, int has_mastering, const u16 primaries[8],
                  u32 max_luminance, u32 min_luminance, int has_light_level, u16 max_cll,
                  u16 max_fall)
{
    if (!root || root->finished || (has_mastering && !primaries))
        return -1;
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t || t->handler != QTMUX_HANDLER_VIDEO || !t->entries.n)
        return -1;
    QtEntry *e = &t->entries.p[0];
    // The boxes go out after the entry's own children; their 44 bytes must
    // still fit the entry's 32-bit size.
    if (e->size > UINT32_MAX - 44)
        return -1;
    if (has_mastering) {
        for (int i = 0; i < 8; i++)
            vx_put_be16(e->mdcv + 2 * i, primaries[i]);
        vx_put_be32(e->mdcv + 16, max_luminance);
        vx_put_be32(e->mdcv + 20, min_luminance);
        e->has_mdcv = 1;
    }
    if (has_light_level) {
        vx_put_be16(e->clli, max_cll);
        vx_put_be16(e->clli + 2, max_fall);
        e->has_clli = 1;
    }
    return 0;
}

u32 qtmux_add_pcm_entry(QtmuxRoot *root, u32 track_ID, const QtmuxPcmDesc *d)
{
    if (!d || !d->channels || !d->bits || !d->bytes_per_frame || !(d->rate > 0) ||
        !std::isfinite(d->rate))
        return 0;
    // The version-2 sound description after its 8-byte box header.
    u8 e[64] = {};
    vx_put_be16(e + 6, 1);  // data reference index
    vx_put_be16(e + 8, 2);  // version
    vx_put_be16(e + 16, 3); // fixed values of the version-2 form
    vx_put_be16(e + 18, 16);
    vx_put_be16(e + 20, 0xFFFE);
    vx_put_be16(e + 22, 0);
    vx_put_be32(e + 24, 0x00010000);
    vx_put_be32(e + 28, 72); // size of the description, header included
    u64 rate_bits;
    memcpy(&rate_bits, &d->rate, 8);
    vx_put_be64(e + 32, rate_bits);
    vx_put_be32(e + 40, d->channels);
    vx_put_be32(e + 44, 0x7F000000);
    vx_put_be32(e + 48, d->bits);
    vx_put_be32(e + 52, d->flags);
    vx_put_be32(e + 56, d->bytes_per_frame); // bytes per packet
    vx_put_be32(e + 60, 1);                  // frames per packet
    return add_raw_sample_entry(root, track_ID, d->format, e, sizeof e);
}

int add_track_reference(QtmuxRoot *root, u32 track_ID, u32 reference_type, u32 referenced_track_ID)
{
    if (!root || !root->file_set || root->finished)
        return -4;
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t)
        return -1;
    if (qtvec_reserve(&t->refs, 1))
        return -2;
    qtvec_push(&t->refs, QtRef{reference_type, referenced_track_ID});
    return 0;
}

// The block's bytes from the caller's memory.
static int fill_from_memory(void *ctx, int fd, u64 at, u64 bytes)
{
    return vx_pwrite_all(fd, ctx, bytes, at) == 0 ? 0 : QTMUX_FILL_OUTPUT;
}

int append_sample_block(QtmuxRoot *root, u32 track_ID, const QtmuxSample *s, u32 sample_size,
                        u32 count)
{
    if (!s || !s->data)
        return -4;
    return append_sample_block_fill(root, track_ID, s, sample_size, count, fill_from_memory, (void *)s->data);
}

int append_sample_block_fill(QtmuxRoot *root, u32 track_ID, const QtmuxSample *s, u32 sample_size, u32 count,
                             QtmuxFill fill, void *ctx)
{
    // 1. Arguments, then the file and the track. The block's bytes are counted
    // in 64 bits: a block of 4 GiB or more is refused, never wrapped.
    if (!root || !track_ID || !s || !fill || !count || !sample_size)
        return -4;
    u64 bytes = (u64)sample_size * count;
    if (bytes > UINT32_MAX)
        return -4;
    if (root->fd < 0 || !root->file_set || root->finished)
        return -1;
    if (root->failed) {
        errno = root->io_errno;
        return -1;
    }
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t || !t->timescale || s->index == 0 || s->index > t->entries.n)
        return -1;
    u64 n = t->n_samples;
    if (n + count > UINT32_MAX)
        return -4;
    // 4. One constant sample size per track.
    if (n && (t->sizes_listed || t->const_size != sample_size))
        return -3;
    // A sample appended one by one before the block lasts until the block.
    u64 delta = 0;
    if (t->pending) {
        if (s->dts <= t->last_dts || s->dts - t->last_dts > UINT32_MAX)
            return -1;
        delta = s->dts - t->last_dts;
    }

    // 2. Samples are written as they come, so only open chunks need ending;
    // the block is a chunk of its own.
    if (qtmux_end_chunks(root))
        return -2;
    int list_sync = t->all_sync && !s->sync;
    int add_sync = !t->all_sync && s->sync;
    if (qtvec_reserve(&t->stts, 2) || qtvec_reserve(&t->ctts, 1) ||
        (list_sync && qtvec_reserve(&t->stss, n)) || (add_sync && qtvec_reserve(&t->stss, count)) ||
        qtvec_reserve(&t->chunks, 1) || qtvec_reserve(&t->stsc, 1))
        return -2;

    // 3. and 7.: the media data is opened when needed and the block goes to
    // its end. 8.: a failed write has marked the file failed.
    if (qtmux_open_mdat(root))
        return -1;
    u64 at = root->pos, end;
    if (!vx_add_u64(at, bytes, &end) || end > (u64)INT64_MAX) {
        root->failed = 1;
        root->io_errno = EFBIG;
        errno = EFBIG;
        return -1;
    }
    errno = 0;
    const int filled = fill(ctx, root->fd, at, bytes);
    if (filled == QTMUX_FILL_SOURCE) {
        // Nothing is recorded: the bytes written so far are cut off again
        // and the next block goes where this one would have gone.
        if (ftruncate(root->fd, (off_t)at) != 0) {
            root->failed = 1;
            root->io_errno = errno ? errno : EIO;
            return -1;
        }
        return -5;
    }
    if (filled != 0) {
        root->failed = 1;
        root->io_errno = errno ? errno : EIO;
        errno = root->io_errno;
        return -1;
    }
    root->pos = end;

    // 5. and 6.: every sample of the block lasts one tick.
    if (delta) {
        qtmux_add_delta(t, (u32)delta, 1);
        t->end_time = s->dts;
    }
    qtmux_add_delta(t, 1, count);
    qtmux_add_offset(t, 0, count);
    if (list_sync) {
        for (u64 i = 0; i < n; i++)
            qtvec_push(&t->stss, (u32)(i + 1));
        t->all_sync = 0;
    } else if (add_sync) {
        for (u64 i = 0; i < count; i++)
            qtvec_push(&t->stss, (u32)(n + 1 + i));
    }
    if (n == 0)
        t->const_size = sample_size;
    qtvec_push(&t->chunks, at);
    const QtStscRun *last = t->stsc.n ? &t->stsc.p[t->stsc.n - 1] : nullptr;
    if (!last || last->samples_per_chunk != count || last->index != s->index)
        qtvec_push(&t->stsc, QtStscRun{(u32)t->chunks.n, count, s->index});
    t->n_samples = (u32)(n + count);
    t->end_time += count;
    t->last_dts = t->end_time - 1;
    t->pending = 0;
    return 0;
}

i64 get_sample_offsets(QtmuxRoot *root, u32 track_ID, u64 *offsets, u32 count)
{
    QtmuxTrack *t = qtmux_find_track(root, track_ID);
    if (!t || (count && !offsets))
        return -1;
    u64 k = 0, sample = 0, run = 0;
    for (u64 c = 0; c < t->chunks.n && k < count; c++) {
        // The last run whose first chunk is not beyond this one; a chunk still
        // open has no run yet.
        while (run + 1 < t->stsc.n && t->stsc.p[run + 1].first_chunk <= c + 1)
            run++;
        u64 spc = t->chunk_open && c + 1 == t->chunks.n ? t->chunk_samples
                  : t->stsc.n                           ? t->stsc.p[run].samples_per_chunk
                                                        : 0;
        u64 off = t->chunks.p[c];
        for (u64 i = 0; i < spc && k < count && sample < t->n_samples; i++, sample++) {
            offsets[k++] = off;
            off += t->sizes_listed ? t->sizes.p[sample] : t->const_size;
        }
    }
    return (i64)k;
}

// Item texts go into boxes with 32-bit sizes.
constexpr size_t QTMUX_MAX_ITEM_TEXT = 1u << 30;

static char *copy_text(const char *s)
{
    size_t n = strlen(s);
    if (n > QTMUX_MAX_ITEM_TEXT)
        return nullptr;
    char *c = (char *)malloc(n + 1);
    if (c)
        memcpy(c, s, n + 1);
    return c;
}

int qtmux_add_custom_item(QtmuxRoot *root, const char *mean, const char *name, const char *value)
{
    if (!root || !mean || !name || !value || strlen(mean) > QTMUX_MAX_ITEM_TEXT ||
        strlen(name) > QTMUX_MAX_ITEM_TEXT || strlen(value) > QTMUX_MAX_ITEM_TEXT)
        return QTMUX_ERR_PARAM;
    if (root->finished)
        return QTMUX_ERR_STATE;
    if (qtvec_reserve(&root->items, 1))
        return QTMUX_ERR_MEMORY;
    QtItem item = {copy_text(mean), copy_text(name), copy_text(value)};
    if (!item.mean || !item.name || !item.value) {
        free(item.mean);
        free(item.name);
        free(item.value);
        return QTMUX_ERR_MEMORY;
    }
    qtvec_push(&root->items, item);
    return 0;
}
