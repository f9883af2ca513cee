// Inside the QuickTime muxing layer: the root, track and table records, the
// growable arrays behind the tables, and the file-writing helpers shared by
// the layer's files. Same thread rule as qtmux.h.
#pragma once
#include <cstdlib>

#include "converter/mov/qtmux.h"

// A growable array of plain records; grows by doubling with checked sizes.
template <class T> struct QtVec {
    T *p = nullptr;
    u64 n = 0;
    u64 cap = 0;
};

// Room for `extra` more records. 0, or -1 when the size overflows or memory
// runs out (the array is then unchanged).
template <class T> int qtvec_reserve(QtVec<T> *v, u64 extra)
{
    u64 need;
    if (!vx_add_u64(v->n, extra, &need))
        return -1;
    if (need <= v->cap)
        return 0;
    u64 cap = v->cap ? v->cap : 16;
    while (cap < need) {
        if (cap > UINT64_MAX / 2)
            return -1;
        cap *= 2;
    }
    u64 bytes;
    if (!vx_mul_u64(cap, sizeof(T), &bytes) || bytes > (u64)SIZE_MAX)
        return -1;
    T *np = (T *)realloc(v->p, (size_t)bytes);
    if (!np)
        return -1;
    v->p = np;
    v->cap = cap;
    return 0;
}

// Appends one record into reserved room.
template <class T> void qtvec_push(QtVec<T> *v, const T &x)
{
    v->p[v->n++] = x;
}

template <class T> void qtvec_free(QtVec<T> *v)
{
    free(v->p);
    v->p = nullptr;
    v->n = v->cap = 0;
}

struct QtSttsRun {
    u32 count;
    u32 delta;
};
struct QtCttsRun {
    u32 count;
    i32 offset;
};
struct QtStscRun {
    u32 first_chunk; // 1-based
    u32 samples_per_chunk;
    u32 index; // sample description index
};
// One track reference: type and referenced track.
struct QtRef {
    u32 type;
    u32 track_ID;
};
// A custom text item of the movie's user data.
struct QtItem {
    char *mean;
    char *name;
    char *value;
};
// One sample entry: the whole box, header included, and the HDR colour
// boxes written after its own children.
struct QtEntry {
    u8 *bytes;
    u32 size;
    int has_mdcv;
    int has_clli;
    u8 mdcv[24]; // body: primaries G, B, R and white (x, y), max, min luminance
    u8 clli[4];  // body: MaxCLL, MaxFALL
};
// One explicit edit: media ticks (0: the rest of the media), start, rate.
struct QtEdit {
    u64 duration;
    u64 media_time;
    u32 rate_fx;
};

// A chunk ends before a sample that would take it past one second of decode
// time or past this many bytes; another track's sample ends it too.
constexpr u64 QTMUX_CHUNK_MAX_BYTES = 16ull << 20;

struct QtmuxTrack {
    u32 track_ID;
    u32 handler;
    u32 mode;
    u32 width_fx, height_fx;
    u32 timescale;
    u16 language;
    u8 handler_name_len;
    char handler_name[256];
    QtVec<QtEntry> entries;
    QtVec<QtRef> refs;
    QtVec<QtEdit> edits;

    // Samples and time.
    u32 n_samples;
    u64 last_dts;
    u64 end_time; // sum of the durations known so far
    int pending;  // the last sample's duration is still open

    // Tables. stss is kept only once a sample is not sync; stsz lists sizes
    // only once they differ; ctts is written only when an offset is not 0.
    QtVec<QtSttsRun> stts;
    QtVec<QtCttsRun> ctts;
    int has_ctts;
    QtVec<u32> stss;
    int all_sync;
    u32 const_size;
    int sizes_listed;
    QtVec<u32> sizes;
    QtVec<QtStscRun> stsc;
    QtVec<u64> chunks;

    // The open chunk (its offset is already in `chunks`).
    int chunk_open;
    u32 chunk_samples;
    u32 chunk_index;
    u64 chunk_bytes;
    u64 chunk_first_dts;
};

struct QtmuxRoot {
    int fd;
    int failed;   // a write failed: the file misses bytes
    int io_errno; // errno of that write
    int finished;

    int file_set;
    u32 major_brand, minor_version;
    u32 compatible[8];
    u32 n_compatible;
    u32 movie_timescale;

    QtVec<QtmuxTrack *> tracks;
    u32 next_track_ID;
    QtVec<QtItem> items;

    u64 pos;          // end of what is written
    int head_written; // file type box
    int mdat_open;
    u64 mdat_start; // offset of the media data's 16-byte header
    u64 mdat_hole_bytes; // left unwritten at the media data's start; 0 outside tests
};

// Bytes of the media data's header as it is written first: an 8-byte 'wide'
// box and an 8-byte 'mdat' header whose size finish fills in; when the media
// data reaches 4 GiB, finish turns both into one 16-byte 'mdat' header with a
// 64-bit size. The samples start at the same offset either way.
constexpr u64 QTMUX_MDAT_HEAD_BYTES = 16;

QtmuxTrack *qtmux_find_track(QtmuxRoot *root, u32 track_ID);
// Writes the file type box and opens the media data when that has not been
// done yet. 0 or QTMUX_ERR_IO (the file is marked failed).
int qtmux_open_mdat(QtmuxRoot *root);
// Writes n bytes at the end of the file. 0 or QTMUX_ERR_IO (marked failed).
int qtmux_write_end(QtmuxRoot *root, const void *data, u64 n);
// Ends the track's open chunk. 0 or QTMUX_ERR_MEMORY.
int qtmux_end_chunk(QtmuxTrack *t);
// Ends every open chunk. 0 or QTMUX_ERR_MEMORY.
int qtmux_end_chunks(QtmuxRoot *root);
// Records one more duration (run-length) in reserved room.
void qtmux_add_delta(QtmuxTrack *t, u32 delta, u32 count);
// Records composition offsets (run-length) in reserved room.
void qtmux_add_offset(QtmuxTrack *t, i32 offset, u32 count);
// Takes a new entry box (allocated with malloc, header included) into the
// track: its 1-based index, or 0 (the bytes are then freed).
u32 qtmux_take_entry(QtmuxTrack *t, u8 *bytes, u32 size);
// Box bodies are built in memory before they go out.
// A growable byte buffer with a sticky error (QTMUX_ERR_MEMORY or _LIMIT).
struct QtBuf {
    u8 *p = nullptr;
    u64 n = 0;
    u64 cap = 0;
    int err = 0;
};

inline u8 *qtbuf_room(QtBuf *b, u64 k)
{
    if (b->err)
        return nullptr;
    u64 need;
    if (!vx_add_u64(b->n, k, &need)) {
        b->err = QTMUX_ERR_LIMIT;
        return nullptr;
    }
    if (need > b->cap) {
        u64 cap = b->cap ? b->cap : 4096;
        while (cap < need && cap <= UINT64_MAX / 2)
            cap *= 2;
        u8 *np = cap >= need && cap <= (u64)SIZE_MAX ? (u8 *)realloc(b->p, (size_t)cap) : nullptr;
        if (!np) {
            b->err = QTMUX_ERR_MEMORY;
            return nullptr;
        }
        b->p = np;
        b->cap = cap;
    }
    u8 *at = b->p + b->n;
    b->n = need;
    return at;
}

inline void put8(QtBuf *b, u8 v)
{
    if (u8 *p = qtbuf_room(b, 1))
        *p = v;
}
inline void put16(QtBuf *b, u16 v)
{
    if (u8 *p = qtbuf_room(b, 2))
        vx_put_be16(p, v);
}
inline void put32(QtBuf *b, u32 v)
{
    if (u8 *p = qtbuf_room(b, 4))
        vx_put_be32(p, v);
}
inline void put64(QtBuf *b, u64 v)
{
    if (u8 *p = qtbuf_room(b, 8))
        vx_put_be64(p, v);
}
inline void put_bytes(QtBuf *b, const void *data, u64 n)
{
    if (u8 *p = qtbuf_room(b, n))
        if (n)
            memcpy(p, data, n);
}
inline void put_zeros(QtBuf *b, u64 n)
{
    if (u8 *p = qtbuf_room(b, n))
        memset(p, 0, n);
}

// Builds the movie box into a new buffer (*out, *n_out; the caller frees it).
// 0, QTMUX_ERR_MEMORY or QTMUX_ERR_LIMIT.
int qtmux_build_moov(QtmuxRoot *root, u8 **out, u64 *n_out);
