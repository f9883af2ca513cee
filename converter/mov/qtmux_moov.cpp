// The movie box, built in memory when the movie is finished: movie header,
// then per track the track header, media header, handler, media information
// and sample table.
#include <ctime>

#include "converter/mov/qtmux_internal.h"

namespace
{

u64 box_begin(QtBuf *b, const char type[5])
{
    u64 at = b->n;
    put32(b, 0);
    put32(b, qtmux_fourcc(type));
    return at;
}
u64 full_begin(QtBuf *b, const char type[5], u8 version, u32 flags)
{
    u64 at = box_begin(b, type);
    put32(b, (u32)version << 24 | (flags & 0xFFFFFF));
    return at;
}
void box_end(QtBuf *b, u64 at)
{
    if (b->err)
        return;
    u64 size = b->n - at;
    if (size > UINT32_MAX) {
        b->err = QTMUX_ERR_LIMIT;
        return;
    }
    vx_put_be32(b->p + at, (u32)size);
}

// Unity matrix in the 16.16 / 2.30 layout of the movie and track headers.
void put_matrix(QtBuf *b)
{
    static const u32 m[9] = {0x00010000, 0, 0, 0, 0x00010000, 0, 0, 0, 0x40000000};
    for (u32 v : m)
        put32(b, v);
}

// d ticks of scale `from` in scale `to`, rounded to the nearest tick.
u64 rescale(u64 d, u32 from, u32 to)
{
    if (from == to || from == 0)
        return d;
    unsigned __int128 v = ((unsigned __int128)d * to + from / 2) / from;
    return v > UINT64_MAX ? UINT64_MAX : (u64)v;
}

// Creation and modification times: seconds since 1904-01-01.
constexpr u64 SECONDS_1904_TO_1970 = 2082844800;

void put_times(QtBuf *b, int v1, u64 now)
{
    if (v1) {
        put64(b, now);
        put64(b, now);
    } else {
        put32(b, (u32)now);
        put32(b, (u32)now);
    }
}

void put_mvhd(QtBuf *b, u64 now, u32 timescale, u64 duration, u32 next_track_ID)
{
    int v1 = now > UINT32_MAX || duration > UINT32_MAX;
    u64 at = full_begin(b, "mvhd", v1, 0);
    put_times(b, v1, now);
    put32(b, timescale);
    if (v1)
        put64(b, duration);
    else
        put32(b, (u32)duration);
    put32(b, 0x00010000); // preferred rate 1.0
    put16(b, 0x0100);     // preferred volume 1.0
    put_zeros(b, 10);
    put_matrix(b);
    put_zeros(b, 24); // preview, poster, selection and current times
    put32(b, next_track_ID);
    box_end(b, at);
}

void put_tkhd(QtBuf *b, const QtmuxTrack *t, u64 now, u64 duration)
{
    int v1 = now > UINT32_MAX || duration > UINT32_MAX;
    u64 at = full_begin(b, "tkhd", v1, t->mode);
    put_times(b, v1, now);
    put32(b, t->track_ID);
    put32(b, 0);
    if (v1)
        put64(b, duration);
    else
        put32(b, (u32)duration);
    put_zeros(b, 8);
    put16(b, 0); // layer
    put16(b, 0); // alternate group
    put16(b, t->handler == QTMUX_HANDLER_SOUND ? 0x0100 : 0);
    put16(b, 0);
    put_matrix(b);
    put32(b, t->width_fx);
    put32(b, t->height_fx);
    box_end(b, at);
}

void put_mdhd(QtBuf *b, const QtmuxTrack *t, u64 now)
{
    int v1 = now > UINT32_MAX || t->end_time > UINT32_MAX;
    u64 at = full_begin(b, "mdhd", v1, 0);
    put_times(b, v1, now);
    put32(b, t->timescale);
    if (v1)
        put64(b, t->end_time);
    else
        put32(b, (u32)t->end_time);
    put16(b, t->language);
    put16(b, 0); // quality
    box_end(b, at);
}

// QuickTime handler: component type, subtype, manufacturer, flags, mask, and
// the name as a Pascal string.
void put_hdlr(QtBuf *b, u32 component_type, u32 subtype, const char *name, u8 name_len)
{
    u64 at = full_begin(b, "hdlr", 0, 0);
    put32(b, component_type);
    put32(b, subtype);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put8(b, name_len);
    put_bytes(b, name, name_len);
    box_end(b, at);
}

// Graphics mode (dither copy) and opcolor of the video and base headers.
void put_graphics(QtBuf *b)
{
    put16(b, 0x0040);
    put16(b, 0x8000);
    put16(b, 0x8000);
    put16(b, 0x8000);
}

void put_media_header(QtBuf *b, const QtmuxTrack *t)
{
    if (t->handler == QTMUX_HANDLER_VIDEO) {
        u64 at = full_begin(b, "vmhd", 0, 1);
        put_graphics(b);
        box_end(b, at);
    } else if (t->handler == QTMUX_HANDLER_SOUND) {
        u64 at = full_begin(b, "smhd", 0, 0);
        put16(b, 0); // balance
        put16(b, 0);
        box_end(b, at);
    } else {
        // Base media header; a timecode track adds its text display settings.
        u64 gmhd = box_begin(b, "gmhd");
        u64 at = full_begin(b, "gmin", 0, 0);
        put_graphics(b);
        put16(b, 0); // balance
        put16(b, 0);
        box_end(b, at);
        if (t->handler == QTMUX_HANDLER_TIMECODE) {
            u64 tmcd = box_begin(b, "tmcd");
            at = full_begin(b, "tcmi", 0, 0);
            put16(b, 0);  // text font
            put16(b, 0);  // text face
            put16(b, 12); // text size
            put16(b, 0);
            put16(b, 0xFFFF); // text colour: white
            put16(b, 0xFFFF);
            put16(b, 0xFFFF);
            put16(b, 0); // background colour: black
            put16(b, 0);
            put16(b, 0);
            put8(b, 0); // font name: empty Pascal string
            box_end(b, at);
            box_end(b, tmcd);
        }
        box_end(b, gmhd);
    }
}

// Track references grouped by type, types in the order first added.
void put_tref(QtBuf *b, const QtmuxTrack *t)
{
    if (!t->refs.n)
        return;
    u64 tref = box_begin(b, "tref");
    for (u64 i = 0; i < t->refs.n; i++) {
        u32 type = t->refs.p[i].type;
        bool seen = false;
        for (u64 j = 0; j < i && !seen; j++)
            seen = t->refs.p[j].type == type;
        if (seen)
            continue;
        u64 at = b->n;
        put32(b, 0);
        put32(b, type);
        for (u64 j = i; j < t->refs.n; j++)
            if (t->refs.p[j].type == type)
                put32(b, t->refs.p[j].track_ID);
        box_end(b, at);
    }
    box_end(b, tref);
}

// Custom items in the movie's user data: meta (handler 'mdir') / ilst /
// '----' {mean, name, data of type 1, UTF-8 text}.
void put_udta(QtBuf *b, const QtmuxRoot *root)
{
    if (!root->items.n)
        return;
    u64 udta = box_begin(b, "udta");
    u64 meta = full_begin(b, "meta", 0, 0);
    u64 at = full_begin(b, "hdlr", 0, 0);
    put32(b, 0);
    put32(b, qtmux_fourcc("mdir"));
    put32(b, qtmux_fourcc("appl"));
    put32(b, 0);
    put32(b, 0);
    put8(b, 0); // empty name
    box_end(b, at);
    u64 ilst = box_begin(b, "ilst");
    for (u64 i = 0; i < root->items.n; i++) {
        const QtItem &it = root->items.p[i];
        u64 item = box_begin(b, "----");
        at = full_begin(b, "mean", 0, 0);
        put_bytes(b, it.mean, strlen(it.mean));
        box_end(b, at);
        at = full_begin(b, "name", 0, 0);
        put_bytes(b, it.name, strlen(it.name));
        box_end(b, at);
        at = full_begin(b, "data", 0, 1); // well-known type 1: UTF-8
        put32(b, 0);                      // locale
        put_bytes(b, it.value, strlen(it.value));
        box_end(b, at);
        box_end(b, item);
    }
    box_end(b, ilst);
    box_end(b, meta);
    box_end(b, udta);
}

void put_dinf(QtBuf *b)
{
    u64 dinf = box_begin(b, "dinf");
    u64 dref = full_begin(b, "dref", 0, 0);
    put32(b, 1);
    u64 url = full_begin(b, "url ", 0, 1); // flag 1: the media data is in this file
    box_end(b, url);
    box_end(b, dref);
    box_end(b, dinf);
}

// A sample entry as it was given, then its HDR colour boxes.
void put_entry(QtBuf *b, const QtEntry *e)
{
    u64 at = b->n;
    put_bytes(b, e->bytes, e->size);
    if (e->has_mdcv) {
        u64 box = box_begin(b, "mdcv");
        put_bytes(b, e->mdcv, sizeof e->mdcv);
        box_end(b, box);
    }
    if (e->has_clli) {
        u64 box = box_begin(b, "clli");
        put_bytes(b, e->clli, sizeof e->clli);
        box_end(b, box);
    }
    box_end(b, at);
}

void put_stbl(QtBuf *b, const QtmuxTrack *t)
{
    u64 stbl = box_begin(b, "stbl");

    u64 at = full_begin(b, "stsd", 0, 0);
    put32(b, (u32)t->entries.n);
    for (u64 i = 0; i < t->entries.n; i++)
        put_entry(b, &t->entries.p[i]);
    box_end(b, at);

    at = full_begin(b, "stts", 0, 0);
    put32(b, (u32)t->stts.n);
    for (u64 i = 0; i < t->stts.n; i++) {
        put32(b, t->stts.p[i].count);
        put32(b, t->stts.p[i].delta);
    }
    box_end(b, at);

    if (t->has_ctts) {
        at = full_begin(b, "ctts", 0, 0);
        put32(b, (u32)t->ctts.n);
        for (u64 i = 0; i < t->ctts.n; i++) {
            put32(b, t->ctts.p[i].count);
            put32(b, (u32)t->ctts.p[i].offset);
        }
        box_end(b, at);
    }

    if (!t->all_sync) {
        at = full_begin(b, "stss", 0, 0);
        put32(b, (u32)t->stss.n);
        for (u64 i = 0; i < t->stss.n; i++)
            put32(b, t->stss.p[i]);
        box_end(b, at);
    }

    at = full_begin(b, "stsc", 0, 0);
    put32(b, (u32)t->stsc.n);
    for (u64 i = 0; i < t->stsc.n; i++) {
        put32(b, t->stsc.p[i].first_chunk);
        put32(b, t->stsc.p[i].samples_per_chunk);
        put32(b, t->stsc.p[i].index);
    }
    box_end(b, at);

    at = full_begin(b, "stsz", 0, 0);
    if (t->sizes_listed) {
        put32(b, 0);
        put32(b, t->n_samples);
        for (u64 i = 0; i < t->sizes.n; i++)
            put32(b, t->sizes.p[i]);
    } else {
        put32(b, t->n_samples ? t->const_size : 0);
        put32(b, t->n_samples);
    }
    box_end(b, at);

    // Chunk offsets rise with the file, so the last one decides the width.
    int wide = t->chunks.n && t->chunks.p[t->chunks.n - 1] > UINT32_MAX;
    at = full_begin(b, wide ? "co64" : "stco", 0, 0);
    put32(b, (u32)t->chunks.n);
    for (u64 i = 0; i < t->chunks.n; i++) {
        if (wide)
            put64(b, t->chunks.p[i]);
        else
            put32(b, (u32)t->chunks.p[i]);
    }
    box_end(b, at);

    box_end(b, stbl);
}

// An edit's length in the movie's time scale: the rest of the media after
// its start when none is given, and at least one tick either way.
u64 edit_duration(const QtmuxTrack *t, const QtEdit *e, u32 movie_timescale)
{
    u64 d = e->duration;
    if (!d)
        d = t->end_time > e->media_time ? t->end_time - e->media_time : 1;
    u64 m = rescale(d, t->timescale, movie_timescale);
    return m ? m : 1;
}

// The track's length in the movie: its edits, or its media.
u64 track_duration(const QtmuxTrack *t, u32 movie_timescale)
{
    if (!t->edits.n)
        return rescale(t->end_time, t->timescale, movie_timescale);
    u64 sum = 0;
    for (u64 i = 0; i < t->edits.n; i++) {
        u64 d = edit_duration(t, &t->edits.p[i], movie_timescale);
        sum = UINT64_MAX - sum < d ? UINT64_MAX : sum + d;
    }
    return sum;
}

// The edit list: version 1 only when a length or start needs 64 bits.
void put_edts(QtBuf *b, const QtmuxTrack *t, u32 movie_timescale)
{
    if (!t->edits.n)
        return;
    int v1 = 0;
    for (u64 i = 0; i < t->edits.n; i++)
        v1 |= edit_duration(t, &t->edits.p[i], movie_timescale) > UINT32_MAX ||
              t->edits.p[i].media_time > (u64)INT32_MAX;
    u64 edts = box_begin(b, "edts");
    u64 at = full_begin(b, "elst", v1, 0);
    put32(b, (u32)t->edits.n);
    for (u64 i = 0; i < t->edits.n; i++) {
        const QtEdit *e = &t->edits.p[i];
        u64 d = edit_duration(t, e, movie_timescale);
        if (v1) {
            put64(b, d);
            put64(b, e->media_time);
        } else {
            put32(b, (u32)d);
            put32(b, (u32)e->media_time);
        }
        put32(b, e->rate_fx);
    }
    box_end(b, at);
    box_end(b, edts);
}

void put_trak(QtBuf *b, const QtmuxTrack *t, u64 now, u32 movie_timescale)
{
    u64 trak = box_begin(b, "trak");
    put_tkhd(b, t, now, track_duration(t, movie_timescale));
    put_edts(b, t, movie_timescale);
    put_tref(b, t);
    u64 mdia = box_begin(b, "mdia");
    put_mdhd(b, t, now);
    put_hdlr(b, qtmux_fourcc("mhlr"), t->handler, t->handler_name, t->handler_name_len);
    u64 minf = box_begin(b, "minf");
    put_media_header(b, t);
    put_dinf(b);
    put_stbl(b, t);
    box_end(b, minf);
    box_end(b, mdia);
    box_end(b, trak);
}

} // namespace

int qtmux_build_moov(QtmuxRoot *root, u8 **out, u64 *n_out)
{
    *out = nullptr;
    *n_out = 0;
    for (u64 i = 0; i < root->tracks.n; i++)
        if (!root->tracks.p[i]->timescale)
            return QTMUX_ERR_PARAM;
    u32 mts = root->movie_timescale;
    if (!mts)
        mts = root->tracks.n ? root->tracks.p[0]->timescale : 1000;
    u64 movie_duration = 0;
    for (u64 i = 0; i < root->tracks.n; i++) {
        u64 d = track_duration(root->tracks.p[i], mts);
        if (d > movie_duration)
            movie_duration = d;
    }
    time_t unix_now = time(nullptr);
    u64 now = (unix_now > 0 ? (u64)unix_now : 0) + SECONDS_1904_TO_1970;

    QtBuf b;
    u64 moov = box_begin(&b, "moov");
    put_mvhd(&b, now, mts, movie_duration, root->next_track_ID);
    for (u64 i = 0; i < root->tracks.n; i++)
        put_trak(&b, root->tracks.p[i], now, mts);
    put_udta(&b, root);
    box_end(&b, moov);
    if (b.err) {
        free(b.p);
        return b.err;
    }
    *out = b.p;
    *n_out = b.n;
    return 0;
}
