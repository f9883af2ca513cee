// The finish of a .lirvo open: the kind lists, the header, the sound and
// gyro records, the slot positions and the notes built from the chunk table;
// and the close.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_reader_internal.h"

// Turns the chunk table of an opened file into what the rest of the reader looks things up in, and
// later releases it all. lirvo_reader_finish runs the steps in a fixed order: chunks are sorted by
// file offset first, because strides come from neighbouring offsets and the header index and kind
// lists store positions in that array, so it must not be reordered afterwards. Metadata of
// index-only chunks is paired with frames before the lists are built, since one list is keyed by
// that pairing. Slot positions need the header's rate and the finished frame list. Lookups then go
// by binary search over the sorted lists.
static int cmp_chunk_offset(const void *a, const void *b)
{
    u64 x = ((const LirvoChunk *)a)->offset, y = ((const LirvoChunk *)b)->offset;
    // Compared rather than subtracted: a difference of two u64 offsets does not fit the int that
    // qsort expects.
    return x < y ? -1 : x > y;
}

static u32 key_value(const LirvoChunk &c, LirvoKey k)
{
    switch (k) {
    case LIRVO_KEY_SEQUENCE: return c.sequence;
    case LIRVO_KEY_B: return c.b;
    case LIRVO_KEY_C: return c.c;
    // LIRVO_KEY_NONE ends up here, so a list without a secondary key has 0 in every entry and is
    // ordered by its key alone.
    default: return 0;
    }
}

// The secondary value is the major sort key. The chunk index comes last, so that equal keys stay
// in file order although std::sort is not stable; the removal of duplicates relies on this to keep
// the earliest copy.
static bool entry_less(const LirvoKindEntry &a, const LirvoKindEntry &b)
{
    if (a.secondary != b.secondary)
        return a.secondary < b.secondary;
    if (a.key != b.key)
        return a.key < b.key;
    return a.chunk < b.chunk;
}

// Counts the chunks of the tag, fills an array of exactly that size, sorts it and squeezes out
// repeated key pairs. The caller owns *out. No matching chunk gives 0 with a null list, so null
// alone does not mean failure; -1 means out of memory. Sequences 5, 7, 5 give the entries 5, 7 and
// one dropped.
int lirvo_kind_list(LirvoReader *r, u32 tag, LirvoKey key, LirvoKey secondary, LirvoKindEntry **out, i32 *n_out,
                    i32 *dropped)
{
    *out = nullptr;
    *n_out = 0;
    if (dropped)
        *dropped = 0;
    i32 n = 0;
    for (i32 i = 0; i < r->n_chunks; i++)
        n += r->chunks[i].tag == tag;
    if (n == 0)
        return 0;
    LirvoKindEntry *e = (LirvoKindEntry *)malloc((size_t)n * sizeof(LirvoKindEntry));
    if (!e)
        return -1;
    i32 k = 0;
    for (i32 i = 0; i < r->n_chunks; i++)
        if (r->chunks[i].tag == tag)
            e[k++] = {key_value(r->chunks[i], key), key_value(r->chunks[i], secondary), (u32)i};
    std::sort(e, e + n, entry_less);
    i32 kept = 0, drop = 0;
    for (i32 i = 0; i < n; i++) {
        // Sorting has put equal pairs side by side, so comparing with the last kept entry finds
        // every duplicate. The array is compacted in place: kept never exceeds i, so no entry is
        // overwritten before it is read.
        if (kept > 0 && e[kept - 1].key == e[i].key && e[kept - 1].secondary == e[i].secondary) {
            drop++;
            // Among copies of one decode table, one without flag bit 0 is
            // preferred.
            if (tag == LIRVO_TAG_VXRL && (r->chunks[e[kept - 1].chunk].flags & 1) &&
                !(r->chunks[e[i].chunk].flags & 1))
                e[kept - 1] = e[i];
            continue;
        }
        e[kept++] = e[i];
    }
    *out = e;
    *n_out = kept;
    if (dropped)
        *dropped = drop;
    return 0;
}

// Position of the first entry not less than (secondary, key), or n when all are less. The list
// must be in entry_less order. With keys 2, 4, 7 under one secondary, looking for 5 tests 4, then
// 7, and returns 2.
int lirvo_kind_lower(const LirvoKindEntry *list, int n, u32 secondary, u32 key)
{
    int lo = 0, hi = n;
    while (lo < hi) {
        int mid = lo + (hi - lo) / 2;
        const LirvoKindEntry &e = list[mid];
        if (e.secondary < secondary || (e.secondary == secondary && e.key < key))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Returns an index into the reader's chunk array, not a position in the list; -1 when the exact
// pair is absent.
int lirvo_kind_find(const LirvoKindEntry *list, int n, u32 secondary, u32 key)
{
    const int lo = lirvo_kind_lower(list, n, secondary, key);
    if (lo < n && list[lo].secondary == secondary && list[lo].key == key)
        return (int)list[lo].chunk;
    return -1;
}

static void read_header_fields(LirvoHeaderFields *h, const u8 *p, u32 hl)
{
    memset(h, 0, sizeof *h);
    // A field is taken only when the head covers it whole; otherwise it keeps the zero from the
    // memset. With a head of 110 bytes sensor_w (108 to 109) is read and sensor_h stays 0.
    auto has = [&](u32 off, u32 w) { return hl >= off + w; };
    if (has(40, 8)) memcpy(h->signature, p + 40, 8);
    if (has(48, 2)) h->version = vx_le16(p + 48);
    if (has(50, 2)) h->v50 = (i16)vx_le16(p + 50);
    if (has(52, 4)) h->incompat = vx_le32(p + 52);
    if (has(56, 4)) h->v56 = vx_le32(p + 56);
    if (has(60, 16)) memcpy(h->v60, p + 60, 16);
    if (has(76, 2)) h->part = vx_le16(p + 76);
    if (has(80, 4)) h->v80 = vx_le32(p + 80);
    if (has(88, 8)) h->start_ns = vx_le64(p + 88);
    if (has(96, 8)) h->wall_ns = vx_le64(p + 96);
    if (has(104, 2)) h->tz_minutes = (i16)vx_le16(p + 104);
    if (has(106, 1)) h->b106 = p[106];
    if (has(107, 1)) h->cfa = p[107];
    if (has(108, 2)) h->sensor_w = vx_le16(p + 108);
    if (has(110, 2)) h->sensor_h = vx_le16(p + 110);
    for (u32 i = 0; i < 4; i++) {
        if (has(112 + 2 * i, 2)) h->v112[i] = (i16)vx_le16(p + 112 + 2 * i);
        if (has(120 + 2 * i, 2)) h->active[i] = (i16)vx_le16(p + 120 + 2 * i);
        if (has(128 + 2 * i, 2)) h->crop[i] = (i16)vx_le16(p + 128 + 2 * i);
        if (has(144 + 4 * i, 4)) h->black[i] = vx_le32(p + 144 + 4 * i);
    }
    if (has(136, 1)) h->b136 = p[136];
    if (has(137, 1)) h->b137 = p[137];
    if (has(138, 2)) h->v138 = (i16)vx_le16(p + 138);
    if (has(140, 4)) h->white = vx_le32(p + 140);
    if (has(160, 4)) h->capture_num = vx_le32(p + 160);
    if (has(164, 4)) h->capture_den = vx_le32(p + 164);
    if (has(168, 4)) h->nominal_num = vx_le32(p + 168);
    if (has(172, 4)) h->nominal_den = vx_le32(p + 172);
    if (has(176, 4)) memcpy(h->v176, p + 176, 4);
    if (has(180, 4)) memcpy(&h->k, p + 180, 4);
    if (has(184, 2)) h->v184 = vx_le16(p + 184);
    if (has(186, 2)) h->rotation = vx_le16(p + 186);
    if (has(188, 2)) h->v188 = vx_le16(p + 188);
    if (has(190, 1)) h->b190 = p[190];
    if (has(192, 4)) h->v192 = vx_le32(p + 192);
}

static bool ts_less(const LirvoChunk *chunks, u32 a, u32 b)
{
    const LirvoChunk &x = chunks[a], &y = chunks[b];
    if (x.timestamp != y.timestamp)
        return x.timestamp < y.timestamp;
    // Frames sharing a timestamp are ordered by sequence, so the lower_bound in complete_unread
    // lands on the lowest sequence among them.
    return x.sequence < y.sequence;
}

// Gives index-only chunks a stride and pairs their metadata with frames.
static int complete_unread(LirvoReader *r)
{
    bool any = false;
    for (i32 i = 0; i < r->n_chunks; i++) {
        LirvoChunk &c = r->chunks[i];
        // A covered length of 0 marks a chunk known only from the index, whose own head has not
        // been read yet.
        if (c.length != 0)
            continue;
        any = true;
        const u64 next = i + 1 < r->n_chunks ? r->chunks[i + 1].offset : r->file_size;
        // The stride is taken as the distance to the next chunk, or to the end of the file for the
        // last one; this needs the chunks in offset order. Offsets 4096 and 10240 give 6144. A
        // distance of zero, or one too large for the field, gives 0.
        c.stride = next > c.offset && next - c.offset < 0xFFFFFFFFull ? (u32)(next - c.offset) : 0;
    }
    if (!any)
        return 0;
    i32 nf = 0;
    for (i32 i = 0; i < r->n_chunks; i++)
        nf += r->chunks[i].tag == LIRVO_TAG_VXRF;
    // At least one element is requested, so a null result means out of memory and not merely a
    // file without frames.
    u32 *f = (u32 *)malloc((size_t)(nf ? nf : 1) * sizeof(u32));
    if (!f)
        return -1;
    i32 k = 0;
    for (i32 i = 0; i < r->n_chunks; i++)
        if (r->chunks[i].tag == LIRVO_TAG_VXRF)
            f[k++] = (u32)i;
    const LirvoChunk *chunks = r->chunks;
    std::sort(f, f + nf, [chunks](u32 a, u32 b) { return ts_less(chunks, a, b); });
    for (i32 i = 0; i < r->n_chunks; i++) {
        LirvoChunk &c = r->chunks[i];
        if (c.length != 0 || c.tag != LIRVO_TAG_VXPM)
            continue;
        const u64 ts = c.timestamp;
        u32 *it = std::lower_bound(f, f + nf, ts, [chunks](u32 a, u64 t) { return chunks[a].timestamp < t; });
        // Only an exactly equal timestamp pairs metadata with a frame; 0xFFFFFFFF stands for no
        // frame. The value becomes the key of meta_by_frame.
        c.c = it != f + nf && chunks[*it].timestamp == ts ? chunks[*it].sequence : 0xFFFFFFFFu;
    }
    free(f);
    return 0;
}

static void write_notes(LirvoReader *r)
{
    const LirvoHeaderFields &h = r->header;
    // At most one of these notes is written, the most serious first: an unknown format outranks
    // incompatible bits, which outrank a part number.
    if (r->header_present) {
        if (h.version != 1 || memcmp(h.signature, LIRVO_SIGNATURE, 8) != 0)
            vx_err(r->notes, sizeof r->notes, "header: version %u \xE2\x80\x94 the reader knows 1", (unsigned)h.version);
        else if (h.incompat != 0)
            vx_err(r->notes, sizeof r->notes, "header: incompat bits 0x%X \xE2\x80\x94 a newer reader is needed",
                   (unsigned)h.incompat);
        else if (h.part != 0)
            vx_err(r->notes, sizeof r->notes, "part %u of the recording: parts are not joined, only this file is read",
                   (unsigned)h.part);
    }
    // Added only while notes is still empty, so it never replaces a header note. Trailer flag bit
    // 0 marks the last part.
    if (!r->notes[0] && r->trailer_found && !(r->trailer_flags & 1))
        vx_err(r->notes, sizeof r->notes, "part %u is not the last: the following parts are not read",
               r->header_present ? (unsigned)h.part : 0u);
}

static void slot_positions(LirvoReader *r)
{
    // Used when no header could be read.
    double rate = 30.0;
    if (r->header_present)
        rate = (double)r->header.capture_num / (double)(r->header.capture_den ? r->header.capture_den : 1);
    i64 pos = 0;
    u64 tmax = 0;
    for (i32 i = 0; i < r->n_frames; i++) {
        const u64 t = r->chunks[r->frames[i].chunk].timestamp;
        if (i > 0) {
            i64 step = 1;
            // The step is the time since the latest timestamp so far in frame periods, rounded to
            // nearest and at least 1. At rate 30 a gap of 100000000 ns gives 3, so two slots stay
            // empty. A timestamp that repeats or runs backwards moves on by one slot.
            if (t > tmax) {
                // The step comes from file values: convert with saturation.
                i64 s = vx_sat_i64(std::floor((double)(t - tmax) * rate / 1e9 + 0.5));
                if (s > 1)
                    step = s;
            }
            // On overflow the builtin stores the wrapped sum, so pos is set to the maximum
            // explicitly.
            if (__builtin_add_overflow(pos, step, &pos))
                pos = INT64_MAX;
        }
        r->slot_pos[i] = pos;
        // The reference time only grows; after a backwards timestamp the next gap is still
        // measured from the latest one.
        if (i == 0 || t > tmax)
            tmax = t;
    }
}

// Returns -1 when a step fails. Arrays built up to then stay in the reader, and lirvo_reader_close
// frees them.
int lirvo_reader_finish(LirvoReader *r)
{
    // Chunks in file order.
    if (r->n_chunks > 1)
        qsort(r->chunks, (size_t)r->n_chunks, sizeof(LirvoChunk), cmp_chunk_offset);
    // Index-only chunks given a stride and their metadata paired with frames.
    if (complete_unread(r) != 0)
        return -1;
    // 3. the header: without flag bit 0 and of part 0 preferred, then the first
    r->header_chunk = -1;
    // One above the worst possible rank of 3, so the first header chunk is always accepted.
    int best_rank = 4;
    for (i32 i = 0; i < r->n_chunks; i++) {
        const LirvoChunk &c = r->chunks[i];
        if (c.tag != LIRVO_TAG_VXPH)
            continue;
        int rank = (c.flags & 1) + 2 * (c.b != 0);
        // Strictly less: among headers of equal rank the first in the file wins.
        if (rank < best_rank) {
            best_rank = rank;
            r->header_chunk = i;
        }
        bool seen = false;
        for (i32 k = 0; k < r->n_parts; k++)
            seen |= r->parts[k] == c.b;
        // Distinct part numbers are collected from all header chunks; beyond eight, further ones
        // are ignored.
        if (!seen && r->n_parts < 8)
            r->parts[r->n_parts++] = c.b;
    }
    std::sort(r->parts, r->parts + r->n_parts);
    // The header fields and the field list.
    if (r->header_chunk >= 0) {
        const LirvoChunk &c = r->chunks[r->header_chunk];
        const u8 *p = lirvo_read_at(r, c.offset, c.length);
        // An unreadable header does not fail the open; the steps below work without its fields.
        if (p) {
            r->header_present = 1;
            r->header_flag0 = c.flags & 1;
            r->header_offset = c.offset;
            r->header_head_length = c.head_length;
            read_header_fields(&r->header, p, c.head_length);
            const u32 n = c.length - c.head_length;
            if (n) {
                r->header_field_list = (u8 *)malloc(n);
                if (!r->header_field_list)
                    return -1;
                memcpy(r->header_field_list, p + c.head_length, n);
                r->header_field_list_length = n;
            }
        }
    }
    // 5. kind lists
    if (lirvo_kind_list(r, LIRVO_TAG_VXRF, LIRVO_KEY_SEQUENCE, LIRVO_KEY_NONE, &r->frames, &r->n_frames,
                        &r->n_dup_frames) != 0 ||
        lirvo_kind_list(r, LIRVO_TAG_VXRL, LIRVO_KEY_SEQUENCE, LIRVO_KEY_NONE, &r->tables, &r->n_tables, nullptr) != 0 ||
        lirvo_kind_list(r, LIRVO_TAG_VXPB, LIRVO_KEY_SEQUENCE, LIRVO_KEY_B, &r->blobs, &r->n_blobs, nullptr) != 0 ||
        lirvo_kind_list(r, LIRVO_TAG_VXPM, LIRVO_KEY_C, LIRVO_KEY_NONE, &r->meta_by_frame, &r->n_meta_by_frame,
                        nullptr) != 0 ||
        lirvo_kind_list(r, LIRVO_TAG_VXPM, LIRVO_KEY_SEQUENCE, LIRVO_KEY_NONE, &r->meta_by_seq, &r->n_meta_by_seq,
                        nullptr) != 0 ||
        lirvo_kind_list(r, LIRVO_TAG_VXPA, LIRVO_KEY_SEQUENCE, LIRVO_KEY_NONE, &r->sound_list, &r->n_sound_list,
                        nullptr) != 0 ||
        lirvo_kind_list(r, LIRVO_TAG_VXPG, LIRVO_KEY_SEQUENCE, LIRVO_KEY_NONE, &r->gyro_list, &r->n_gyro_list,
                        nullptr) != 0)
        return -1;
    // 5-6. sound and gyro records, sound summary
    if (lirvo_records_build(r) != 0)
        return -1;
    // The slot of every frame.
    if (r->n_frames > 0) {
        // Parallel to r->frames: indexed by place in the frame list, not by chunk.
        r->slot_pos = (i64 *)malloc((size_t)r->n_frames * sizeof(i64));
        if (!r->slot_pos)
            return -1;
        slot_positions(r);
    }
    // Notes on what was found.
    write_notes(r);
    return 0;
}

int lirvo_expected_frames(const LirvoReader *r, int *source)
{
    // Only the trailer of the last part settles the total, reported as source 0. Otherwise the
    // result is the largest count any evidence supports, with source 1 when a trailer exists and 2
    // when none does.
    if (r->trailer_found && (r->trailer_flags & 1)) {
        if (source)
            *source = 0;
        return (int)std::min<u32>(r->trailer_frames_total, INT32_MAX);
    }
    u64 n = 0;
    if (r->n_frames > 0)
        n = (u64)r->frames[r->n_frames - 1].key + 1;
    for (i32 i = 0; i < r->n_chunks; i++)
        if (r->chunks[i].tag == LIRVO_TAG_VXPI)
            n = std::max<u64>(n, r->chunks[i].b);
    if (r->trailer_found)
        n = std::max<u64>(n, r->trailer_frames_total);
    if (source)
        *source = r->trailer_found ? 1 : 2;
    return (int)std::min<u64>(n, INT32_MAX);
}

void lirvo_reader_close(LirvoReader *r)
{
    if (!r)
        return;
    free(r->chunks);
    free(r->unconfirmed);
    free(r->damaged);
    free(r->index_read);
    free(r->header_field_list);
    free(r->frames);
    free(r->slot_pos);
    free(r->tables);
    free(r->blobs);
    free(r->meta_by_frame);
    free(r->meta_by_seq);
    free(r->sound_list);
    free(r->gyro_list);
    lirvo_records_free(r);
    // Each module owns its fields, so they go before the array that holds their pointers.
    for (i32 i = 0; i < r->n_modules; i++)
        free(r->modules[i].fields);
    free(r->modules);
    lirvo_reader_free_buffers(r);
    free(r->hash_slots);
    free(r->hash_values);
    free(r->bad_set);
    free(r->followed_set);
    free(r->meta_key_below);
    // The struct itself belongs to the caller; zeroing it leaves no stale pointers or counts
    // behind.
    memset(r, 0, sizeof *r);
}
