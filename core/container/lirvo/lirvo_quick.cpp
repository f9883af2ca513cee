// Bounded .lirvo opens: the walk from the start of the file with its stop
// rule, the quick open that picks a thumbnail frame from the header and the
// trailer, the preview check and the thumbnail frame choice.
#include "core/container/lirvo/lirvo_quick.h"

#include <algorithm>
#include <cstdlib>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

static const int MAX_STEPS = 200000;
static const u64 SCAN_LIMIT_BYTES = 0x10000000;          // 256 MiB
static const u64 QUICK_LIMIT_BYTES = 0x10000000000ull;   // 1 TiB: in effect none
static const u64 QUICK_TAIL_BYTES = 0x120000;            // the trailer is searched here
static const u64 SHORT_NS = 2000000000ull;               // a recording shorter is "short"
static const u64 ONE_S_NS = 1000000000ull;
static const int NEVER_REACHED = 0x40000000;

static u64 add_sat(u64 a, u64 b)
{
    u64 s;
    return vx_add_u64(a, b, &s) ? s : UINT64_MAX;
}

// Empties the reader and leaves the message in it.
static int fail(LirvoReader *r, const char *msg)
{
    const int fd = r->fd;
    lirvo_reader_close(r);
    r->fd = fd;
    r->header_chunk = -1;
    r->bounded = 1;
    r->cache_status = 4;
    vx_err(r->error, sizeof r->error, "%s", msg);
    return -1;
}

static void free_hash(LirvoReader *r)
{
    free(r->hash_slots);
    free(r->hash_values);
    r->hash_slots = nullptr;
    r->hash_values = nullptr;
    r->hash_cap = 0;
}

int lirvo_open_bounded(LirvoReader *r, int fd, int target_frame, u64 target_time_ns, int frames_after,
                       u64 byte_limit, const u64 *extra_offsets, int extra_count)
{
    // An empty bounded reader.
    memset(r, 0, sizeof *r);
    r->fd = fd;
    r->header_chunk = -1;
    r->bounded = 1;
    r->cache_status = 4;
    r->open_mode = 2;
    r->open_start_ms = vx_clock_ms();
    crc32c_init();
    const i64 size = vx_file_size(fd);
    const u64 file_size = size > 0 ? (u64)size : 0;
    // 2. The walk reads nothing at or beyond the limit: the reader sees the
    // file as ending there until the walk is done.
    const u64 limit = std::min(byte_limit, file_size);
    r->file_size = limit;
    LirvoChunk h;
    if (!lirvo_validate(r, 0, LIRVO_TAG_VXPH, &h))
        return fail(r, "no whole VXPH header at the start of the file");
    r->filter_id = h.recording_id;
    r->filter_on = 1;

    // The walk up to the target frame and the frames after it.
    // The search over damage at p starts past the previous chunk's head, as
    // in the full open's walk: bytes cut out of its payload moved the chunks
    // after it into the room its stride claims.
    u64 p = 0, search_from = 1;
    i64 seen = 0, after = 0;
    bool met = false;
    for (int step = 0; step < MAX_STEPS && limit >= 40 && p <= limit - 40; step++) {
        LirvoChunk c;
        const int k = lirvo_walk_step(r, p, search_from, limit, &c);
        if (k < 0)
            return fail(r, "out of memory");
        if (k == 0)
            break;
        if (c.tag == LIRVO_TAG_VXRF) {
            if (!met) {
                seen++;
                met = seen >= target_frame || (target_time_ns != 0 && c.timestamp >= target_time_ns);
                if (met && after >= frames_after)
                    break;
            } else if (++after >= frames_after) {
                break;
            }
        } else if (met && c.tag == LIRVO_TAG_VXPI) {
            break;
        }
        p = c.offset + c.stride;
        search_from = lirvo_walk_search_from(c);
    }
    r->file_size = file_size;

    // The chunks at the extra offsets.
    for (int i = 0; i < extra_count; i++) {
        LirvoChunk c;
        if (lirvo_validate(r, extra_offsets[i], 0, &c) && lirvo_table_add(r, &c) < 0)
            return fail(r, "out of memory");
    }
    // The lists, the slots and the notes.
    if (lirvo_reader_finish(r) != 0)
        return fail(r, "out of memory");
    free_hash(r);
    r->scan_ms = r->open_ms = vx_clock_ms() - r->open_start_ms;
    return 0;
}

int lirvo_open_scan(LirvoReader *r, int fd, int target_frame)
{
    return lirvo_open_bounded(r, fd, target_frame, 0, 2, SCAN_LIMIT_BYTES, nullptr, 0);
}

static u64 frame_time(const LirvoReader *r, i32 i) { return r->chunks[r->frames[i].chunk].timestamp; }

int lirvo_open_quick(LirvoReader *r, int fd, int frames_after)
{
    // 1. Header and trailer on a scratch reader.
    LirvoReader s;
    memset(&s, 0, sizeof s);
    s.fd = fd;
    crc32c_init();
    const i64 size = vx_file_size(fd);
    s.file_size = size > 0 ? (u64)size : 0;
    LirvoChunk h, t;
    const bool have_header = lirvo_chunk_read_head(&s, 0, LIRVO_TAG_VXPH, &h);
    if (have_header) {
        s.filter_id = h.recording_id;
        s.filter_on = 1;
    }
    const u64 tail_from = s.file_size > QUICK_TAIL_BYTES ? s.file_size - QUICK_TAIL_BYTES : 0;
    const bool have_trailer = lirvo_chunk_find_last(&s, LIRVO_TAG_VXPE, tail_from, &t);
    u64 start = 0, end = 0;
    u32 frames = 0;
    if (have_header && h.head_length >= 96) {
        const u8 *q = lirvo_read_at(&s, h.offset + 88, 8);
        start = q ? vx_le64(q) : 0;
    }
    if (have_trailer) {
        end = t.timestamp;
        const u8 *q = t.head_length >= 68 ? lirvo_read_at(&s, t.offset + 64, 4) : nullptr;
        frames = q ? vx_le32(q) : 0;
    }
    lirvo_reader_free_buffers(&s);
    // Without header, trailer or frame count there is nothing to aim at.
    if (!have_header || !have_trailer || frames == 0) {
        memset(r, 0, sizeof *r);
        r->fd = fd;
        return fail(r, "no VXPH header or no VXPE trailer (the recording was cut off)");
    }
    // The target: the middle frame of a short clip, else the frame one second in.
    const bool is_short = !(end > start && end - start >= SHORT_NS);
    const u64 target_time = is_short ? 0 : add_sat(start, ONE_S_NS);
    const int target = is_short ? (int)std::min<u64>(frames / 2 + 1, INT32_MAX) : NEVER_REACHED;
    if (lirvo_open_bounded(r, fd, target, target_time, frames_after, QUICK_LIMIT_BYTES, nullptr, 0) != 0)
        return -1;
    // A clip without whole frames fails.
    if (r->n_frames == 0)
        return fail(r, "no whole frames at the start of the file");
    // The frame at the target.
    if (is_short)
        return (int)std::min<i64>(frames / 2, r->n_frames - 1);
    for (i32 i = 0; i < r->n_frames; i++)
        if (frame_time(r, i) >= target_time)
            return i;
    return r->n_frames - 1;
}

// Two metadata fields are equal when both are absent or empty, or when they
// have the same bytes.
static bool field_equal(const LirvoMeta &a, const LirvoMeta &b, u16 key)
{
    const LirvoMetaEntry *x = lirvo_meta_find(&a, key), *y = lirvo_meta_find(&b, key);
    const u16 nx = x ? x->length : 0, ny = y ? y->length : 0;
    return nx == ny && (nx == 0 || memcmp(x->value, y->value, nx) == 0);
}

int lirvo_check_preview(LirvoReader *r, int fd, u64 frame_offset, u64 offset2, u64 offset3)
{
    const u64 extra[3] = {frame_offset, offset2, offset3};
    if (lirvo_open_bounded(r, fd, 1, 0, 2, SCAN_LIMIT_BYTES, extra, 3) != 0)
        return -1;
    i32 idx = -1;
    for (i32 i = 1; i < r->n_frames && idx < 0; i++)
        if (r->chunks[r->frames[i].chunk].offset == frame_offset)
            idx = i;
    if (idx < 0) {
        vx_err(r->error, sizeof r->error, "preview frame at %llu not found", (unsigned long long)frame_offset);
        return -1;
    }
    const char *diff = nullptr;
    if (r->chunks[r->frames[0].chunk].b != r->chunks[r->frames[idx].chunk].b) {
        diff = "k table";
    } else {
        LirvoMeta m0, m1;
        memset(&m0, 0, sizeof m0);
        memset(&m1, 0, sizeof m1);
        const int s0 = lirvo_meta_load(r, r->frames[0].key, &m0);
        const int s1 = lirvo_meta_load(r, r->frames[idx].key, &m1);
        if (s0 != s1)
            diff = "metadata status";
        else if (!field_equal(m0, m1, 27))
            diff = "camera module";
        else if (!field_equal(m0, m1, 22))
            diff = "shading map";
        else if (!field_equal(m0, m1, 23))
            diff = "hot pixels";
        lirvo_meta_free(&m0);
        lirvo_meta_free(&m1);
    }
    if (diff) {
        vx_err(r->error, sizeof r->error, "preview frame differs from the start: %s", diff);
        return -2;
    }
    return idx;
}

int lirvo_pick_thumb_frame(const LirvoReader *r)
{
    if (r->n_frames <= 0)
        return -1;
    const u64 start = r->header_present && r->header.start_ns ? r->header.start_ns : frame_time(r, 0);
    const u64 last = frame_time(r, r->n_frames - 1);
    if (!(last > start && last - start >= SHORT_NS))
        return r->n_frames / 2;
    const u64 target = add_sat(start, ONE_S_NS);
    for (i32 i = 0; i < r->n_frames; i++)
        if (frame_time(r, i) >= target)
            return i;
    return r->n_frames / 2;
}
