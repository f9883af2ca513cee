// Loading a .lirvo frame: head and slice table, the checks that decide
// whether it can be decoded, its decode table; reading its slice payload;
// and the per-slice CRC states of a frame's slice table.
#include <algorithm>
#include <cstdlib>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/lirvo/raw_table.h"
#include "platform/vx_file.h"

bool lirvo_fail_map_alloc;

// Positioned reads of the payload go in pieces of at most this.
static const u64 READ_PIECE_BYTES = 0x40000000;

static void frame_error(LirvoFrame *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
static void frame_error(LirvoFrame *f, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vx_verr(f->error, sizeof f->error, fmt, ap);
    va_end(ap);
}

int lirvo_slice_type(int coder, int layout, int parts, int boundary, int slice_count, int index)
{
    const int own = coder == 1 ? 2 : 1;
    switch (layout) {
    case 0:
        return 0;
    case 1:
    case 2:
        return layout == own ? layout : -1;
    case 3: {
        const int low = parts & 15, high = (parts >> 4) & 15;
        if (boundary <= 0 || boundary >= slice_count || (low != 0 && low != own) || (high != 0 && high != own))
            return -1;
        return index < boundary ? low : high;
    }
    default:
        return -1;
    }
}

// The checks, in order; the first that fails writes its message. 1 when all
// pass.
static int frame_checks(LirvoFrame *f)
{
    const unsigned s = f->slices, r = f->rows;
    if (!f->slice_table_valid || s == 0 || f->width == 0 || f->height == 0 || r == 0) {
        frame_error(f, "slice table not in the head or empty frame (%ux%u, slices %d of %u)", f->width, f->height,
                    (int)s, r);
        return 0;
    }
    const unsigned need = (f->height + r - 1) / r;
    if (need != s) {
        frame_error(f, "slices %d, but height %u with %u rows gives %u", (int)s, f->height, r, need);
        return 0;
    }
    if (f->coder > 1 || f->predictor > 1 || f->mode > 1) {
        frame_error(f, "coder %u, predictor %u, mode %u \u2014 not for this reader", f->coder, f->predictor, f->mode);
        return 0;
    }
    if (lirvo_slice_type(f->coder, f->layout, f->parts, f->boundary, (int)s, 0) < 0 ||
        lirvo_slice_type(f->coder, f->layout, f->parts, f->boundary, (int)s, (int)s - 1) < 0) {
        frame_error(f, "layout %u (parts 0x%02X, boundary %u) with coder %u \u2014 do not decode", f->layout, f->parts,
                    f->boundary, f->coder);
        return 0;
    }
    return 1;
}

// The table's linearization and levels for the DNG description. 0, or -1
// when memory runs out.
static int frame_table_levels(const RawTableEntry *e, LirvoFrame *f)
{
    f->table_codes = e->n_codes;
    f->table_white = e->white;
    f->table_log = e->log;
    if (e->n_linearization <= 0 || !e->linearization)
        return 0;
    f->table_linearization = (u16 *)malloc((size_t)e->n_linearization * sizeof(u16));
    if (!f->table_linearization)
        return -1;
    memcpy(f->table_linearization, e->linearization, (size_t)e->n_linearization * sizeof(u16));
    f->n_table_linearization = e->n_linearization;
    return 0;
}

// Takes what decoding and the DNG description need of the frame's decode
// table. The table entry is used only here: the cache may evict it at the
// next load. 0, -1 with the message written, or -2 when memory for the
// description's copy ran out ("out of memory (tags)").
static int frame_table(LirvoReader *reader, RawTableSet *tables, LirvoFrame *f)
{
    f->table_kind = 0;
    if (f->mode != 1)
        return 0;
    f->table_kind = f->table_d < 0 ? RAWTAB_KIND_BITDEPTH : RAWTAB_KIND_CONDMEAN;
    RawTableSet own;
    memset(&own, 0, sizeof own);
    RawTableSet *set = tables ? tables : &own;
    char msg[RAWTAB_MSG_BYTES] = "";
    int rc = 0;
    const RawTableEntry *e = rawtab_get(reader, f, set, msg, sizeof msg);
    if (!e) {
        frame_error(f, "%s", msg);
        rc = -1;
    } else if (frame_table_levels(e, f) != 0) {
        frame_error(f, "out of memory (tags)");
        rc = -2;
    } else if (e->kind == RAWTAB_KIND_BITDEPTH) {
        f->table_bits = e->bits;
        f->bitdepth_map = lirvo_fail_map_alloc ? nullptr : (u16 *)malloc((size_t)e->n_codes * sizeof(u16));
        lirvo_fail_map_alloc = false;
        if (!f->bitdepth_map) {
            frame_error(f, "out of memory (cell codes)");
            rc = -1;
        } else {
            memcpy(f->bitdepth_map, e->code_values, (size_t)e->n_codes * sizeof(u16));
            f->bitdepth_count = e->n_codes;
        }
    } else {
        f->table_shift = e->shift;
    }
    rawtab_set_free(&own);
    return rc;
}

int lirvo_frame_load(LirvoReader *reader, int index, RawTableSet *tables, LirvoFrame *frame)
{
    memset(frame, 0, sizeof *frame);
    frame->frame_index = index;
    if (index < 0 || index >= reader->n_frames) {
        frame_error(frame, "frame %d missing", index);
        return -1;
    }
    if (lirvo_frame_head_read(reader, index, frame) != 0) {
        frame_error(frame, "frame head cannot be read");
        return -1;
    }
    frame->slot_pos = reader->slot_pos ? reader->slot_pos[index] : 0;
    frame->cfa_code = -1;
    frame->module_id = -1;
    frame->decodable = frame_checks(frame);
    // The table is taken whatever the checks gave.
    const int table = frame_table(reader, tables, frame);
    // Memory that runs out is told from a frame that fails its checks: the
    // frame may well be sound.
    if (table == -2)
        return -2;
    if (table != 0)
        frame->decodable = 0;
    if (frame->decodable && lirvo_frame_tags(reader, frame) != 0)
        return -2;
    return 0;
}

void lirvo_frame_free(LirvoFrame *frame)
{
    if (!frame)
        return;
    lirvo_frame_head_free(frame);
    free(frame->bitdepth_map);
    free(frame->table_linearization);
    free(frame->tiff);
    dng_info_free(&frame->dng);
    memset(frame, 0, sizeof *frame);
}

u64 lirvo_frame_payload_size(const LirvoFrame *f)
{
    if (!f->slice_table_valid || f->slices == 0 || !f->slice_offsets || !f->slice_sizes)
        return 0;
    const u32 last = f->slices - 1u;
    return f->slice_offsets[last] + f->slice_sizes[last] - f->slice_offsets[0];
}

u64 lirvo_frame_payload_in_file(const LirvoReader *reader, const LirvoFrame *f)
{
    const u64 size = lirvo_frame_payload_size(f);
    if (size == 0 || f->slice_offsets[0] >= reader->file_size)
        return 0;
    const u64 room = reader->file_size - f->slice_offsets[0];
    return size < room ? size : room;
}

// The block parameters of slice i: one nibble per 32-sample block of the
// slice's rows (the last slice may hold fewer rows than the others).
static u64 slice_least_bytes(const LirvoFrame *f, u32 i)
{
    const u64 blocks = ((u64)f->width + 31) / 32;
    const u64 first_row = (u64)i * f->rows;
    const u64 rows = first_row >= f->height ? 0 : std::min<u64>(f->rows, f->height - first_row);
    return (rows * blocks + 1) / 2;
}

u64 lirvo_frame_least_payload(const LirvoFrame *f)
{
    if (!f || f->slices == 0 || f->rows == 0)
        return 0;
    // At most 65535 slices of under 2^26 bytes each: the sum cannot wrap.
    u64 sum = 0;
    for (u32 i = 0; i < f->slices; i++)
        sum += slice_least_bytes(f, i);
    return sum;
}

int lirvo_frame_fits_file(const LirvoReader *reader, const LirvoFrame *f)
{
    return reader && f && lirvo_frame_least_payload(f) <= reader->file_size;
}

u32 lirvo_frame_slices_lost(const LirvoReader *reader, const LirvoFrame *f)
{
    if (!reader || !f || !f->slice_table_valid || f->slices == 0 || !f->slice_sizes ||
        !f->slice_offsets || f->rows == 0)
        return 0;
    // As the decode's jobs see the slices: offsets from the first slice's,
    // against the payload bytes the file holds.
    const u64 payload_len = lirvo_frame_payload_in_file(reader, f);
    u32 lost = 0;
    for (u32 i = 0; i < f->slices; i++) {
        const u64 rel = f->slice_offsets[i] - f->slice_offsets[0];
        if (rel > payload_len || f->slice_sizes[i] > payload_len - rel ||
            f->slice_sizes[i] < slice_least_bytes(f, i))
            lost++;
    }
    return lost;
}

u64 lirvo_frame_read_payload(LirvoReader *reader, const LirvoFrame *f, void *buffer, u64 capacity)
{
    u64 want = lirvo_frame_payload_in_file(reader, f);
    if (want > capacity)
        want = capacity;
    u8 *dst = (u8 *)buffer;
    u64 done = 0;
    while (done < want) {
        const u64 piece = want - done < READ_PIECE_BYTES ? want - done : READ_PIECE_BYTES;
        const int64_t got = vx_pread(reader->fd, dst + done, piece, f->slice_offsets[0] + done);
        if (got <= 0)
            break;
        done += (u64)got;
        if ((u64)got < piece)
            break;
    }
    return done;
}

int lirvo_frame_horizontal_only(const LirvoFrame *f) { return f->predictor != 1; }

// ---------------------------------------------------------------------------
// Slice tables and per-slice CRC states

int lirvo_frame_slice_table(LirvoReader *reader, int index, LirvoSliceTable *out)
{
    memset(out, 0, sizeof *out);
    if (index < 0 || index >= reader->n_frames)
        return -1;
    LirvoFrame f;
    memset(&f, 0, sizeof f);
    if (lirvo_frame_head_read(reader, index, &f) != 0)
        return -1;
    out->slice_count = f.slices;
    out->has_crcs = f.crc_flag != 0;
    const u64 table_bytes = 4ull * f.slices * (f.crc_flag ? 2 : 1);
    out->fits = (u64)f.length >= (u64)f.head_length + table_bytes;
    if (f.slice_table_valid) {
        // The arrays move over from the head read.
        out->sizes = f.slice_sizes;
        out->offsets = f.slice_offsets;
        out->crcs = f.slice_crcs;
        f.slice_sizes = f.slice_crcs = nullptr;
        f.slice_offsets = nullptr;
    }
    lirvo_frame_head_free(&f);
    return 0;
}

void lirvo_frame_slice_table_free(LirvoSliceTable *t)
{
    if (!t)
        return;
    free(t->sizes);
    free(t->offsets);
    free(t->crcs);
    t->sizes = nullptr;
    t->offsets = nullptr;
    t->crcs = nullptr;
}

// CRC32C of size bytes at offset, read in pieces of at most cap bytes into
// buf; -1 when a piece cannot be read. Reads only: several threads may run
// it on one reader at once, each with a buffer of its own.
static i64 slice_crc(const LirvoReader *r, u64 offset, u64 size, u8 *buf, u64 cap)
{
    u32 crc = 0;
    for (u64 done = 0; done < size;) {
        if (cap == 0)
            return -1;
        const u64 piece = size - done < cap ? size - done : cap;
        if (vx_pread(r->fd, buf, piece, offset + done) != (int64_t)piece)
            return -1;
        crc = crc32c_update(crc, buf, piece);
        done += piece;
    }
    return crc;
}

// Grows the reader's slice-data buffer for a slice of size bytes (doubling,
// up to a piece): small slices need no megabyte. False when memory runs out.
static bool grow_slice_buf(LirvoReader *r, u64 size)
{
    u64 want = size < LIRVO_CRC_PIECE_BYTES ? size : LIRVO_CRC_PIECE_BYTES;
    if (r->slice_cap >= want)
        return true;
    if (want < 2 * r->slice_cap)
        want = 2 * r->slice_cap < LIRVO_CRC_PIECE_BYTES ? 2 * r->slice_cap : LIRVO_CRC_PIECE_BYTES;
    u8 *p = (u8 *)realloc(r->slice_buf, (size_t)want);
    if (!p)
        return false;
    r->slice_buf = p;
    r->slice_cap = want;
    return true;
}

static bool slice_in_file(const LirvoReader *r, const LirvoSliceTable *t, int i)
{
    u64 end;
    return vx_add_u64(t->offsets[i], t->sizes[i], &end) && end <= r->file_size;
}

int lirvo_slice_state(const LirvoReader *reader, const LirvoSliceTable *t, int i, u8 *buf, u64 cap)
{
    if (!slice_in_file(reader, t, i))
        return LIRVO_SLICE_MISSING;
    if (!t->crcs)
        return LIRVO_SLICE_NO_CRC;
    if (cap > LIRVO_CRC_PIECE_BYTES)
        cap = LIRVO_CRC_PIECE_BYTES;
    const i64 crc = slice_crc(reader, t->offsets[i], t->sizes[i], buf, cap);
    return crc < 0 ? LIRVO_SLICE_MISSING : (u32)crc == t->crcs[i] ? LIRVO_SLICE_CRC_OK : LIRVO_SLICE_CRC_MISMATCH;
}

int lirvo_slice_status(LirvoReader *reader, const LirvoSliceTable *t, u8 *status)
{
    if (!t->fits || t->slice_count <= 0 || !t->sizes || !t->offsets)
        return 0;
    int bad = 0;
    for (int i = 0; i < t->slice_count; i++) {
        // A slice whose CRC cannot be checked for want of memory counts as
        // unreadable.
        u8 st;
        if (t->crcs && slice_in_file(reader, t, i) && !grow_slice_buf(reader, t->sizes[i]))
            st = LIRVO_SLICE_MISSING;
        else
            st = (u8)lirvo_slice_state(reader, t, i, reader->slice_buf, reader->slice_cap);
        status[i] = st;
        bad += st == LIRVO_SLICE_CRC_MISMATCH || st == LIRVO_SLICE_MISSING;
    }
    return bad;
}
