// .lirvo header fields, metadata records (key and delta), blobs, camera
// modules, the preview picture and its append.
#include "core/container/lirvo/lirvo_meta.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/container/lirvo/lirvo_reader_internal.h"
#include "platform/vx_file.h"

// ---------------------------------------------------------------------------
// Field table and field lists

namespace {
// One row of the key table. The type string is handed to callers as it stands; the parsing code
// below relies on byte lengths instead.
struct FieldInfo {
    u16 key;
    const char *name;
    const char *type;
};
// Keys are unique but names are not: INTRINSICS, DISTORTION, POSE_ROT and POSE_TRANS stand both
// under a low key and under one above 4096, so a name alone does not identify a field.
const FieldInfo field_table[] = {
    {1, "EXPOSURE_NS", "q"},
    {2, "FRAME_DURATION_NS", "q"},
    {3, "ISO", "i"},
    {4, "POST_RAW_BOOST", "i"},
    {5, "DYN_BLACK", "4f"},
    {6, "DYN_WHITE", "i"},
    {7, "NEUTRAL", "6i"},
    {8, "WB_GAINS", "4f"},
    {9, "CCM", "18i"},
    {10, "NOISE_PROFILE", "d*"},
    {11, "GREEN_SPLIT", "f"},
    {12, "RS_SKEW_NS", "q"},
    {13, "FOCUS_DIST", "f"},
    {14, "FOCAL_LEN", "f"},
    {15, "APERTURE", "f"},
    {16, "ND", "f"},
    {17, "INTRINSICS", "5f"},
    {18, "DISTORTION", "5f"},
    {19, "POSE_ROT", "4f"},
    {20, "POSE_TRANS", "3f"},
    {21, "MODES", "8B"},
    {22, "SHADING_SEQ", "I"},
    {23, "HOTPIX_SEQ", "I"},
    {24, "DEVICE_ROT", "H"},
    {25, "ZOOM", "f"},
    {26, "CROP_REGION", "4i"},
    {27, "PHYS_ID", "s"},
    {28, "EV_COMP", "f"},
    {29, "OIS_SAMPLES", "qff*"},
    {30, "CAPTURE_FRAME_NUMBER", "q"},
    {31, "GPS", "dddqf"},
    {32, "PIXEL_MODE", "B"},
    {33, "RADIAL_DISTORTION", "6f"},
    {4097, "MAKE", "s"},
    {4098, "MODEL", "s"},
    {4099, "DEVICE", "s"},
    {4100, "FINGERPRINT", "s"},
    {4101, "SOFTWARE", "s"},
    {4102, "CAMERA_ID", "s"},
    {4103, "PHYS_CAMERA_ID", "s"},
    {4104, "UNIQUE_MODEL", "s"},
    {4105, "REEL", "s"},
    {4106, "COMMENT", "s"},
    {4107, "CAMERA_NAME", "s"},
    {4108, "DISTORTION_CORR", "4B"},
    {4109, "RAW_TYPE", "BBH"},
    {4112, "COLOR_MATRIX1", "18i"},
    {4113, "COLOR_MATRIX2", "18i"},
    {4114, "FORWARD_MATRIX1", "18i"},
    {4115, "FORWARD_MATRIX2", "18i"},
    {4116, "CALIBRATION1", "18i"},
    {4117, "CALIBRATION2", "18i"},
    {4118, "ILLUMINANTS", "2H"},
    {4128, "FOCAL_LENGTHS", "f*"},
    {4129, "APERTURES", "f*"},
    {4130, "MIN_FOCUS", "f"},
    {4131, "HYPERFOCAL", "f"},
    {4132, "FOCUS_CALIB", "B"},
    {4133, "INTRINSICS", "5f"},
    {4134, "DISTORTION", "5f"},
    {4135, "POSE_ROT", "4f"},
    {4136, "POSE_TRANS", "3f"},
    {4137, "POSE_REF", "B"},
    {4138, "PHYS_SIZE", "2f"},
    {4139, "SHADING_SIZE", "2H"},
    {4144, "AUDIO", "IHBBIBBH"},
    {4145, "AUDIO_PLAY", "II"},
    {4160, "IMU", "fBBH"},
    {4161, "GCSV_ORIENTATION", "s"},
    {4162, "IMU_NAME", "s"},
    {4176, "TIMECODE", "IBBH"},
    {4192, "GPS_START", "dddqf"},
    {4208, "RESIZE", "BBH12H"},
    {4224, "MODULE_CFA", "4B"},
    {4225, "MODULE_ARRAYS", "10H"},
    {4226, "MODULE_LEVELS", "I4i"},
};
}  // namespace

// Scans the table for the key. An unknown key gives nullptr and also clears *type, so a caller
// cannot keep a type from an earlier lookup; type itself may be null.
const char *lirvo_field_info(u16 key, const char **type)
{
    for (const FieldInfo &f : field_table)
        if (f.key == key) {
            if (type)
                *type = f.type;
            return f.name;
        }
    if (type)
        *type = nullptr;
    return nullptr;
}

// Walks a field list: calls fn(key, length, value) for every whole entry.
template <class F> static void field_walk(const u8 *list, u32 n, F fn)
{
    if (!list || n < 4)
        return;
    // A 64-bit position keeps pos + 4 + len from wrapping when the list length is near the 32-bit
    // limit.
    u64 pos = 0;
    while (pos + 4 <= n) {
        const u16 key = vx_le16(list + pos), len = vx_le16(list + pos + 2);
        if (pos + 4 + len > n)
            return;  // the value would run past the list: the walk ends
        fn(key, len, list + pos + 4);
        // The next entry starts at a multiple of 4 from the list start: a 5-byte value at pos 0
        // ends at 9 and the walk goes on at 12. The last entry may lack its padding, since the
        // bounds test above counts the value alone.
        pos = (pos + 4 + len + 3) & ~(u64)3;
    }
}

// Goes through the whole list and lets a later match overwrite an earlier one, so a repeated key
// yields its last value, as in parse_sorted. The result points into list. A zero-length field that
// is present gives a non-null pointer with length 0, which tells it apart from a missing one.
const u8 *lirvo_field_list_find(const u8 *list, u32 list_length, u16 key, u32 *length)
{
    const u8 *found = nullptr;
    u32 flen = 0;
    field_walk(list, list_length, [&](u16 k, u16 len, const u8 *v) {
        if (k == key) {
            found = v;
            flen = len;
        }
    });
    if (length)
        *length = found ? flen : 0;
    return found;
}

const u8 *lirvo_header_field(const LirvoReader *r, u16 key, u32 *length)
{
    if (!r->header_present) {
        if (length)
            *length = 0;
        return nullptr;
    }
    return lirvo_field_list_find(r->header_field_list, r->header_field_list_length, key, length);
}

// The module's own field wins over the header's, and a null m means the header alone. A
// zero-length field in the module still counts as found and hides the header's value.
const u8 *lirvo_field_find(const LirvoReader *r, const LirvoModule *m, u16 key, int *length)
{
    u32 n = 0;
    const u8 *v = m ? lirvo_field_list_find(m->fields, m->fields_length, key, &n) : nullptr;
    if (!v)
        v = lirvo_header_field(r, key, &n);
    if (length)
        *length = v ? (int)n : 0;
    return v;
}

// ---------------------------------------------------------------------------
// Metadata records

// A record named by an index without its head is checked on first use.
static bool meta_valid(LirvoReader *r, u32 ci)
{
    // A length of 0 marks a chunk whose head has not been read. The reference matters: a
    // successful check overwrites the entry in r->chunks, so flags, b and head_length become
    // usable and later calls return at once.
    LirvoChunk &c = r->chunks[ci];
    if (c.length != 0)
        return true;
    LirvoChunk v;
    // The head found at that offset must agree with the index on sequence and c, otherwise the
    // entry stays unread and the record counts as missing.
    if (!lirvo_validate(r, c.offset, LIRVO_TAG_VXPM, &v) || v.sequence != c.sequence || v.c != c.c)
        return false;
    c = v;
    return true;
}

// std::sort does not keep equal elements in order, so the value address stands in for the position
// in the list. That holds as long as both entries point into the same payload.
static bool entry_order(const LirvoMetaEntry &a, const LirvoMetaEntry &b)
{
    // Within one key, the later entry (higher address in the same list) last.
    return a.key != b.key ? a.key < b.key : a.value < b.value;
}

// Parses a field list into out (room for n / 4 + 1 entries), sorted by key,
// a repeated key keeping its last value. Returns the count.
static i32 parse_sorted(const u8 *list, u32 n, LirvoMetaEntry *out)
{
    // An entry takes at least 4 bytes, so the walk yields at most n / 4 entries and k stays within
    // the room the caller gave.
    i32 k = 0;
    field_walk(list, n, [&](u16 key, u16 len, const u8 *v) { out[k++] = {key, len, v}; });
    std::sort(out, out + k, entry_order);
    i32 kept = 0;
    // Equal keys are neighbours after the sort, so overwriting the last kept entry leaves the
    // latest one: keys 3 (old), 3 (new), 5 become 3 (new), 5.
    for (i32 i = 0; i < k; i++) {
        if (kept > 0 && out[kept - 1].key == out[i].key)
            out[kept - 1] = out[i];
        else
            out[kept++] = out[i];
    }
    return kept;
}

// Doubles from 64 KiB until need fits, so 100000 bytes give a capacity of 131072. On failure it
// returns -1 and leaves buffer and capacity as they were, still owned by the caller.
static int grow_bytes(u8 **buf, u64 *cap, u64 need)
{
    if (need <= *cap)
        return 0;
    u64 n = *cap ? *cap : 64u << 10;
    while (n < need)
        n *= 2;
    u8 *p = (u8 *)realloc(*buf, (size_t)n);
    if (!p)
        return -1;
    *buf = p;
    *cap = n;
    return 0;
}

// Same scheme as grow_bytes, counted in entries and starting at 64: a need of 200 gives 256. The
// capacity is kept in 32 bits, so a doubled count above INT32_MAX is refused.
static int grow_entries(LirvoMetaEntry **e, i32 *cap, i64 need)
{
    if (need <= *cap)
        return 0;
    i64 n = *cap ? *cap : 64;
    while (n < need)
        n *= 2;
    if (n > INT32_MAX)
        return -1;
    LirvoMetaEntry *p = (LirvoMetaEntry *)realloc(*e, (size_t)n * sizeof(LirvoMetaEntry));
    if (!p)
        return -1;
    *e = p;
    *cap = (i32)n;
    return 0;
}

// meta_key_below[j]: the largest i <= j of meta_by_seq whose record is a key
// record or not yet read (its flags unknown), -1 none. Lets the search for
// the nearest earlier key record skip plain deltas in constant time.
static int build_key_below(LirvoReader *r)
{
    // The table is built once and kept in the reader. An entry that was unread at that time stays
    // listed even if it later proves to be a plain delta, so users of the table must test the key
    // flag themselves.
    if (r->meta_key_below || r->n_meta_by_seq == 0)
        return 0;
    r->meta_key_below = (i32 *)malloc((size_t)r->n_meta_by_seq * sizeof(i32));
    if (!r->meta_key_below)
        return -1;
    i32 last = -1;
    for (i32 j = 0; j < r->n_meta_by_seq; j++) {
        const LirvoChunk &c = r->chunks[r->meta_by_seq[j].chunk];
        if ((c.flags & 2) || c.length == 0)
            last = j;
        r->meta_key_below[j] = last;
    }
    return 0;
}

// Returns the chunk index of the closest key record with a sequence below seq, or -1 when there is
// none or the table cannot be allocated.
static i32 nearest_key_below(LirvoReader *r, u32 seq)
{
    if (build_key_below(r) != 0)
        return -1;
    // entries whose own sequence is below seq
    const i32 lo = lirvo_kind_lower(r->meta_by_seq, r->n_meta_by_seq, 0, seq);
    for (i32 j = lo - 1; j >= 0; j--) {
        // Jumps over known deltas. With positions key, delta, unread, delta the table holds 0, 0,
        // 2, 2: from 3 the search goes to 2 and reads that record; if it is a delta, it steps to 1
        // and jumps to 0.
        j = r->meta_key_below[j];
        if (j < 0)
            break;
        const u32 ci = r->meta_by_seq[j].chunk;
        if (meta_valid(r, ci) && (r->chunks[ci].flags & 2))
            return (i32)ci;
    }
    return -1;
}

// Loads the metadata of frame n into meta, which must be zeroed before its first use and may be
// reused afterwards. Returns 1 for a key record or a delta with its named base, 2 for a delta
// whose named base could not be used, and 0 if nothing was loaded. The entries point into
// meta->buf, so the next load or lirvo_meta_free makes earlier pointers from it invalid.
int lirvo_meta_load(LirvoReader *r, u32 n, LirvoMeta *meta)
{
    // Cleared first, so that every early return below leaves meta marked as not loaded and empty.
    meta->status = 0;
    meta->count = 0;
    // 1-2.
    const int ci = lirvo_kind_find(r->meta_by_frame, r->n_meta_by_frame, 0, n);
    if (ci < 0 || !meta_valid(r, (u32)ci))
        return 0;
    const LirvoChunk rec = r->chunks[ci];
    // The base: the key record the delta names, else the nearest key record below.
    int status = 1;
    i32 base = -1;
    // Flag bit 2 marks a key record, which is complete by itself and keeps base at -1. A delta
    // names its base by sequence in b.
    if (!(rec.flags & 2)) {
        const int bi = lirvo_kind_find(r->meta_by_seq, r->n_meta_by_seq, 0, rec.b);
        if (bi >= 0 && meta_valid(r, (u32)bi)) {
            base = bi;
        } else {
            // A substitute base may hold other values than the one the delta was made against,
            // hence the separate status. If no key record is found either, base stays -1 and the
            // delta's own fields are all that is returned.
            status = 2;
            base = nearest_key_below(r, rec.sequence);
        }
    }
    // 4. copy this record's payload, then the base's
    const u32 a = rec.length - rec.head_length;
    const LirvoChunk *bc = base >= 0 ? &r->chunks[base] : nullptr;
    const u32 b = bc ? bc->length - bc->head_length : 0;
    const u64 total = (u64)a + b;
    // Both payloads get their room before anything is parsed, because a later realloc could move
    // the buffer and leave the entries' value pointers dangling.
    if (grow_bytes(&meta->buf, &meta->buf_cap, total ? total : 1) != 0)
        return 0;
    // The record is copied out before the base is read, so nothing depends on p staying valid
    // across a second lirvo_read_at.
    const u8 *p = lirvo_read_at(r, rec.offset, rec.length);
    if (!p)
        return 0;
    if (a)
        memcpy(meta->buf, p + rec.head_length, a);
    if (bc) {
        const u8 *q = lirvo_read_at(r, bc->offset, bc->length);
        if (!q)
            return 0;
        if (b)
            memcpy(meta->buf + a, q + bc->head_length, b);
    }
    // Enough for both lists together and for the n / 4 + 1 that parse_sorted asks for: payloads of
    // 40 and 100 bytes hold at most 10 + 25 entries, and room is 37. The scratch takes twice that,
    // the record's fields in the first half and the merge result in the second.
    const i64 room = (i64)(total / 4) + 2;
    if (grow_entries(&meta->entries, &meta->cap, room) != 0 ||
        grow_entries(&meta->scratch, &meta->scratch_cap, 2 * room) != 0)
        return 0;
    // Each payload parsed into fields sorted by key.
    const i32 nb = bc ? parse_sorted(meta->buf + a, b, meta->entries) : 0;
    const i32 nr = parse_sorted(meta->buf, a, meta->scratch);
    // The record's fields over the base's.
    i32 out = 0;
    if (!bc) {
        const bool key = (rec.flags & 2) != 0;
        // Without a base there is nothing to delete, so the empty fields of a delta are dropped,
        // while a key record keeps its empty fields as real values.
        for (i32 i = 0; i < nr; i++)
            if (key || meta->scratch[i].length != 0)
                meta->entries[out++] = meta->scratch[i];
    } else {
        // Merge in key order into the scratch's second half: a zero-length
        // field of the record deletes the base's, a present one replaces it.
        LirvoMetaEntry *m = meta->scratch + room;
        i32 i = 0, j = 0;
        // Both lists are sorted with unique keys, so one pass suffices. Base keys 1, 3, 5 with a
        // record holding an empty 3 and a filled 4 give 1, 4, 5.
        while (i < nb || j < nr) {
            if (j >= nr || (i < nb && meta->entries[i].key < meta->scratch[j].key)) {
                m[out++] = meta->entries[i++];
            } else if (i >= nb || meta->scratch[j].key < meta->entries[i].key) {
                if (meta->scratch[j].length != 0)
                    m[out++] = meta->scratch[j];
                // Moves on even when the field is empty: deleting a key the base does not have
                // leaves no trace.
                j++;
            } else {
                if (meta->scratch[j].length != 0)
                    m[out++] = meta->scratch[j];
                i++;
                j++;
            }
        }
        // The merge cannot write straight into entries, since a record that adds low keys would
        // overwrite base fields not yet read.
        memcpy(meta->entries, m, (size_t)out * sizeof(LirvoMetaEntry));
    }
    meta->count = out;
    meta->status = status;
    return status;
}

// Returns a pointer into meta->entries, or nullptr if the key is absent. A failed load leaves
// count at 0, so a lookup after it finds nothing.
const LirvoMetaEntry *lirvo_meta_find(const LirvoMeta *meta, u16 key)
{
    for (i32 i = 0; i < meta->count; i++)
        if (meta->entries[i].key == key)
            return &meta->entries[i];
    return nullptr;
}

void lirvo_meta_free(LirvoMeta *meta)
{
    if (!meta)
        return;
    free(meta->entries);
    free(meta->buf);
    free(meta->scratch);
    // Zeroed pointers and capacities allow meta to be loaded again or freed a second time.
    memset(meta, 0, sizeof *meta);
}

// ---------------------------------------------------------------------------
// Blobs and camera modules

static const u8 *blob_payload(LirvoReader *r, const LirvoChunk &c, u32 *length)
{
    const u8 *p = lirvo_read_at(r, c.offset, c.length);
    if (!p)
        return nullptr;
    // The payload size comes from the chunk's c field and is compared with the covered length in
    // 64 bits, so the sum with the head length cannot wrap.
    const u32 hl = c.head_length, plen = c.c;
    if ((u64)c.length >= (u64)hl + plen) {
        *length = plen;
        return p + hl;
    }
    // Taken when the covered length has no room for the payload behind the head. With a payload of
    // 100 bytes and head and length both 148, the payload starts at byte 48, right after the fixed
    // part.
    if ((u64)hl >= (u64)plen + 48) {
        *length = plen;  // the payload sits inside the head
        return p + 48;
    }
    *length = c.length - hl;
    // Neither layout fits, so the covered bytes after the head are returned and the length tells
    // the caller how many there are, not the size the head states.
    return p + hl;
}

// Finds the blob by kind and id. A missing or unreadable blob gives nullptr and a length of 0.
const u8 *lirvo_blob_get(LirvoReader *r, u16 kind, u32 id, u32 *length)
{
    const int ci = lirvo_kind_find(r->blobs, r->n_blobs, kind, id);
    u32 n = 0;
    const u8 *p = ci >= 0 ? blob_payload(r, r->chunks[ci], &n) : nullptr;
    if (length)
        *length = p ? n : 0;
    return p;
}

// First position of kind in the blob list.
static i32 blob_kind_start(const LirvoReader *r, u16 kind) { return lirvo_kind_lower(r->blobs, r->n_blobs, kind, 0); }

// Counts, per thread, the blobs and search probes visited by the time lookups below. It has no
// influence on their results.
thread_local u64 lirvo_blob_steps;

// Finds the newest blob of a kind that is not later than time. The list is ordered by id and not
// by timestamp, so the whole kind is scanned. Ties go to the larger id: with ids 1, 2, 3 at times
// 100, 300, 100, a time of 200 gives id 3. *id is written on success alone.
int lirvo_blob_latest(const LirvoReader *r, u16 kind, i64 time, int *id)
{
    // A negative time would turn into a huge unsigned value in the comparison below and match
    // every blob.
    if (time < 0)
        return 0;
    bool found = false;
    u64 best_ts = 0;
    u32 best_id = 0;
    for (i32 i = blob_kind_start(r, kind); i < r->n_blobs && r->blobs[i].secondary == kind; i++) {
        lirvo_blob_steps++;
        const u64 ts = r->chunks[r->blobs[i].chunk].timestamp;
        const u32 bid = r->blobs[i].key;
        if (ts > (u64)time)
            continue;
        if (!found || ts > best_ts || (ts == best_ts && bid > best_id)) {
            found = true;
            best_ts = ts;
            best_id = bid;
        }
    }
    if (found && id)
        *id = (int)best_id;
    return found ? 1 : 0;
}

// Builds a copy of one kind's blobs sorted by time, so that repeated lookups cost a binary search
// instead of a scan. It is a snapshot: blobs indexed later are not in it. Release it with
// lirvo_blob_timeline_clear.
void lirvo_blob_timeline_init(LirvoBlobTimeline *t, const LirvoReader *r, u16 kind)
{
    memset(t, 0, sizeof *t);
    t->r = r;
    t->kind = kind;
    const i32 first = blob_kind_start(r, kind);
    i32 end = first;
    while (end < r->n_blobs && r->blobs[end].secondary == kind)
        end++;
    const i32 n = end - first;
    if (n <= 0)
        return;
    LirvoBlobTime *order = (LirvoBlobTime *)malloc((size_t)n * sizeof *order);
    // Not an error for the caller: with order still null, lirvo_blob_timeline_latest falls back to
    // the plain scan. The reader must therefore outlive the timeline.
    if (!order)
        return;
    for (i32 i = 0; i < n; i++) {
        lirvo_blob_steps++;
        order[i] = {r->chunks[r->blobs[first + i].chunk].timestamp, r->blobs[first + i].key};
    }
    std::sort(order, order + n, [](const LirvoBlobTime &a, const LirvoBlobTime &b) {
        return a.time != b.time ? a.time < b.time : a.id < b.id;
    });
    t->n = n;
    t->order = order;
}

// Gives the same answer as lirvo_blob_latest for the blobs present at init, with or without the
// sorted copy.
int lirvo_blob_timeline_latest(const LirvoBlobTimeline *t, i64 time, int *id)
{
    if (!t->order)
        return t->r ? lirvo_blob_latest(t->r, t->kind, time, id) : 0;
    if (time < 0)
        return 0;
    // The last blob not after time: in the order by (timestamp, id) that is
    // the latest timestamp and, among equal ones, the largest id.
    i32 lo = 0, hi = t->n;
    // Ends with lo as the number of blobs not after time. For times 100, 100, 300 and a time of
    // 200, lo goes 0, 2 and stops there, so the answer is entry 1; lo of 0 means that all blobs
    // are later.
    while (lo < hi) {
        lirvo_blob_steps++;
        const i32 mid = lo + (hi - lo) / 2;
        if (t->order[mid].time <= (u64)time)
            lo = mid + 1;
        else
            hi = mid;
    }
    if (lo == 0)
        return 0;
    if (id)
        *id = (int)t->order[lo - 1].id;
    return 1;
}

void lirvo_blob_timeline_clear(LirvoBlobTimeline *t)
{
    if (!t)
        return;
    free(t->order);
    memset(t, 0, sizeof *t);
}

// Counts, per thread, the module blobs looked at plus the records present at each growth of the
// array, as a measure of the work done.
thread_local u64 lirvo_module_steps;

static void parse_modules(LirvoReader *r)
{
    // Set before the work, so the pass runs once per reader. If an allocation fails midway, the
    // modules made up to then remain and the pass is not repeated.
    r->modules_parsed = 1;
    // The existing array is treated as full, so the first new record reallocates it.
    i64 cap = r->n_modules;
    for (i32 i = blob_kind_start(r, 6); i < r->n_blobs && r->blobs[i].secondary == 6; i++) {
        const u32 id = r->blobs[i].key;
        // The blob list holds each id of a kind once, in ascending order, so
        // a record of this id could only be the last one made: a file of
        // many module blobs costs one look each, not one per record.
        lirvo_module_steps++;
        if (r->n_modules > 0 && r->modules[r->n_modules - 1].blob_id == id)
            continue;
        u32 n = 0;
        const u8 *list = blob_payload(r, r->chunks[r->blobs[i].chunk], &n);
        if (!list)
            continue;
        u32 name_len = 0;
        const u8 *name = lirvo_field_list_find(list, n, 4103, &name_len);
        // Trailing zero bytes are cut here and in lirvo_module_find, so padded and unpadded
        // spellings of a name match. A blob whose name is then empty or longer than 63 bytes makes
        // no module.
        while (name && name_len > 0 && name[name_len - 1] == 0)
            name_len--;
        if (!name || name_len < 1 || name_len > 63)
            continue;
        if (r->n_modules == cap) {
            // Doubled, so that the records are moved a bounded number of times.
            const i64 want = cap > 0 ? 2 * cap : 8;
            if (want > INT32_MAX)
                return;
            LirvoModule *grown = (LirvoModule *)realloc(r->modules, (size_t)want * sizeof(LirvoModule));
            if (!grown)
                return;
            lirvo_module_steps += (u64)r->n_modules;
            r->modules = grown;
            cap = want;
        }
        LirvoModule &m = r->modules[r->n_modules];
        memset(&m, 0, sizeof m);
        // The module owns a copy of its field list, since list points at bytes obtained through
        // the reader. lirvo_field_find searches this copy later.
        m.fields = (u8 *)malloc(n ? n : 1);
        if (!m.fields)
            return;
        memcpy(m.fields, list, n);
        m.fields_length = n;
        memcpy(m.name, name, name_len);
        m.name_length = name_len;
        m.blob_id = id;
        u32 len = 0;
        const u8 *v = lirvo_field_list_find(m.fields, n, 4224, &len);
        if (v && len >= 1) {
            m.has_cfa = 1;
            m.cfa = v[0];
        }
        v = lirvo_field_list_find(m.fields, n, 4225, &len);
        // Ten 16-bit values need 20 bytes; a shorter field leaves has_arrays at 0. The cast makes
        // them signed, so 0xFFFF is stored as -1.
        if (v && len >= 20) {
            m.has_arrays = 1;
            for (int k = 0; k < 10; k++)
                m.arrays[k] = (i16)vx_le16(v + 2 * k);
        }
        v = lirvo_field_list_find(m.fields, n, 4226, &len);
        if (v && len >= 20) {
            m.has_levels = 1;
            for (int k = 0; k < 5; k++)
                m.levels[k] = vx_le32(v + 4 * k);
        }
        // Counted last, so a record whose field copy could not be allocated does not become
        // visible.
        r->n_modules++;
    }
}

// Parses the module blobs on the first lookup with a usable name, then compares length and bytes.
// If several modules share a name, the first in the array is returned.
const LirvoModule *lirvo_module_find(LirvoReader *r, const char *name, u32 length)
{
    while (name && length > 0 && name[length - 1] == 0)
        length--;
    if (!name || length == 0)
        return nullptr;
    if (!r->modules_parsed)
        parse_modules(r);
    for (i32 i = 0; i < r->n_modules; i++)
        if (r->modules[i].name_length == length && memcmp(r->modules[i].name, name, length) == 0)
            return &r->modules[i];
    return nullptr;
}

// ---------------------------------------------------------------------------
// Preview

// A usable preview blob at offset: a valid kind-3 VXPB of at most 1 MiB
// whose covered part holds the payload.
static bool preview_at(LirvoReader *r, u64 offset, LirvoChunk *b)
{
    if (offset == ~(u64)0 || !lirvo_validate(r, offset, LIRVO_TAG_VXPB, b))
        return false;
    if (b->b != 3 || b->c > LIRVO_PREVIEW_MAX_BYTES || b->head_length < 48 ||
        (u64)b->length < (u64)b->head_length + b->c)
        return false;
    // The two bytes after the kind must be zero. appendPreview meets this because its buffer comes
    // from calloc.
    const u8 *p = lirvo_read_at(r, offset + 42, 2);
    return p && vx_le16(p) == 0;
}

// The preview offset named by the recorded trailer (head validated again),
// or -1.
static u64 trailer_preview_offset(LirvoReader *r, LirvoChunk *t)
{
    // The offset occupies bytes 88 to 95 of the trailer, so a head shorter than 96 cannot hold one
    // and counts as having no preview.
    if (!r->trailer_found || !lirvo_validate(r, r->trailer_offset, LIRVO_TAG_VXPE, t) || t->head_length < 96)
        return ~(u64)0;
    const u8 *p = lirvo_read_at(r, t->offset + 88, 8);
    return p ? vx_le64(p) : ~(u64)0;
}

// Returns 0 with a malloc'ed copy that the caller must free, 1 if there is no usable preview, and
// -1 if memory or the read fails. Unless it returns 0, *data stays null and *size 0.
int lirvo_read_preview(LirvoReader *r, u8 **data, u32 *size, u64 *timestamp)
{
    *data = nullptr;
    *size = 0;
    LirvoChunk t, b;
    const u64 off = trailer_preview_offset(r, &t);
    if (!preview_at(r, off, &b))
        return 1;
    u8 *copy = (u8 *)malloc(b.c ? b.c : 1);
    if (!copy)
        return -1;
    const u8 *p = b.c ? lirvo_read_at(r, b.offset + b.head_length, b.c) : copy;
    if (!p) {
        free(copy);
        return -1;
    }
    if (b.c)
        memcpy(copy, p, b.c);
    *data = copy;
    *size = b.c;
    if (timestamp)
        *timestamp = b.timestamp;
    return 0;
}

// Reads the preview from a bare descriptor. It fills a temporary reader with the few members the
// other overload needs, without building any index.
int lirvo_read_preview(int fd, u8 **data, u32 *size, u64 *timestamp)
{
    *data = nullptr;
    *size = 0;
    LirvoReader r;
    memset(&r, 0, sizeof r);
    r.fd = fd;
    const i64 fsize = vx_file_size(fd);
    r.file_size = fsize > 0 ? (u64)fsize : 0;
    LirvoChunk c;
    // The recording id has to be in place before the trailer search that uses this reader. Without
    // a valid header the filter stays off and the search still runs.
    if (lirvo_validate(&r, 0, LIRVO_TAG_VXPH, &c)) {
        r.filter_id = c.recording_id;
        r.filter_on = 1;
    }
    const u64 tail = 64u << 10;
    if (lirvo_chunk_find_last(&r, LIRVO_TAG_VXPE, r.file_size > tail ? r.file_size - tail : 0, &c)) {
        r.trailer_found = 1;
        r.trailer_offset = c.offset;
    }
    int rc = lirvo_read_preview(&r, data, size, timestamp);
    lirvo_reader_close(&r);
    return rc;
}

// Adds a preview behind a finished recording by writing a blob and a second trailer after the
// existing one, which stays in place. Returns 0 when written, 1 when a usable preview is already
// there, and -1 with a message in r->error. All checks come before the first change to the file.
int appendPreview(LirvoReader *r, const void *picture, u32 size, u64 timestamp)
{
    // The picture's size.
    if (size < 1 || size > LIRVO_PREVIEW_MAX_BYTES) {
        vx_err(r->error, sizeof r->error, "preview of %u bytes (1..%u)", size, LIRVO_PREVIEW_MAX_BYTES);
        return -1;
    }
    // A whole VXPH header at the start of the file.
    const i64 fsize = vx_file_size(r->fd);
    r->file_size = fsize > 0 ? (u64)fsize : 0;
    lirvo_reader_forget_bytes(r);  // the file may have changed since the open
    LirvoChunk h, t, b;
    if (!r->filter_on || !lirvo_validate(r, 0, LIRVO_TAG_VXPH, &h)) {
        vx_err(r->error, sizeof r->error, "no whole VXPH header at the start of the file");
        return -1;
    }
    // The VXPE trailer near the end.
    const u64 tail = 0x120000;
    if (!lirvo_chunk_find_last(r, LIRVO_TAG_VXPE, r->file_size > tail ? r->file_size - tail : 0, &t)) {
        vx_err(r->error, sizeof r->error, "no VXPE trailer (the recording was cut off) - no preview appended");
        return -1;
    }
    // A preview the trailer already points at.
    if (t.head_length >= 96) {
        // An offset that does not lead to a usable preview is no obstacle: the code goes on and
        // appends a new one.
        const u8 *p = lirvo_read_at(r, t.offset + 88, 8);
        if (p && preview_at(r, vx_le64(p), &b))
            return 1;
    }
    // The trailer's part end, checked against its partBytes (0 for a head too
    // short to hold it); then its first 88 bytes, the new trailer's source.
    const u64 part_end = t.offset + t.stride;
    const u8 *p = nullptr;
    if (t.head_length >= 88 && !(p = lirvo_read_at(r, t.offset + 80, 8))) {
        vx_err(r->error, sizeof r->error, "read error");
        return -1;
    }
    const u64 part_bytes = p ? vx_le64(p) : 0;
    // The bytes from part_end on are cut off or overwritten below, so that position must be
    // confirmed by the trailer's own record first. The 0 used for a short head fails this test.
    if (part_bytes != part_end) {
        vx_err(r->error, sizeof r->error, "VXPE partBytes != its end (%llu)", (unsigned long long)part_end);
        return -1;
    }
    p = lirvo_read_at(r, t.offset, 88);
    if (!p) {
        vx_err(r->error, sizeof r->error, "read error");
        return -1;
    }
    u8 old[88];
    memcpy(old, p, 88);
    // The preview blob and the trailer that points at it.
    u32 id = 0;
    // One above the highest preview id, or 0 if there is none: ids 0 and 4 give 5.
    for (i32 i = blob_kind_start(r, 3); i < r->n_blobs && r->blobs[i].secondary == 3; i++)
        id = std::max(id, r->blobs[i].key + 1);
    // The 48-byte head plus the picture, rounded up to a multiple of 8: 100 bytes give 148, then
    // 152. The size limit checked at the top keeps the sum far from overflowing.
    const u32 blob_stride = (size + 55) & ~7u;
    const u32 total = blob_stride + 96;
    u8 *buf = (u8 *)calloc(total, 1);
    if (!buf) {
        vx_err(r->error, sizeof r->error, "out of memory");
        return -1;
    }
    memcpy(buf, "VXPB", 4);
    // The stride includes the padding, while the length in the next field stops at the last
    // picture byte.
    vx_put_le32(buf + 4, blob_stride);
    vx_put_le32(buf + 8, size + 48);
    vx_put_le32(buf + 16, r->filter_id);
    // The stride of the chunk just before, here the old trailer. The new trailer stores
    // blob_stride in the same place.
    vx_put_le32(buf + 20, t.stride);
    vx_put_le32(buf + 24, id);
    vx_put_le16(buf + 30, 48);
    vx_put_le64(buf + 32, timestamp);
    vx_put_le16(buf + 40, 3);
    vx_put_le32(buf + 44, size);
    memcpy(buf + 48, picture, size);
    // Computed once head and picture are complete; a change to the covered bytes after this point
    // would make the checksum wrong.
    vx_put_le32(buf + 12, lirvo_chunk_bytes_crc(buf, size + 48));
    u8 *e = buf + blob_stride;
    memcpy(e, "VXPE", 4);
    vx_put_le32(e + 4, 96);
    vx_put_le32(e + 8, 96);
    vx_put_le32(e + 16, r->filter_id);
    vx_put_le32(e + 20, blob_stride);
    vx_put_le32(e + 24, t.sequence);
    vx_put_le16(e + 30, 96);
    vx_put_le64(e + 32, t.timestamp);
    // Bytes 40 to 79 are carried over from the old trailer unchanged, as are its sequence and
    // timestamp. The two fields after them are set anew.
    memcpy(e + 40, old + 40, 40);
    // The new trailer's own end, which keeps the partBytes rule tested above. With part_end 10000
    // and a 100-byte picture, total is 248, so this is 10248 and the preview offset below is
    // 10000.
    vx_put_le64(e + 80, part_end + total);
    vx_put_le64(e + 88, part_end);
    vx_put_le32(e + 12, lirvo_chunk_bytes_crc(e, 96));
    // The blob and trailer written at the part end, then synced.
    int rc = 0;
    // Leftover bytes behind the old trailer are cut first, so the file ends exactly with the new
    // trailer after the write.
    if (r->file_size > part_end && vx_ftruncate(r->fd, part_end) != 0) {
        vx_err(r->error, sizeof r->error, "truncate to %llu failed", (unsigned long long)part_end);
        rc = -1;
    } else if (vx_pwrite_all(r->fd, buf, total, part_end) != 0) {
        vx_err(r->error, sizeof r->error, "write of %u bytes at %llu failed", total, (unsigned long long)part_end);
        // Cuts a partial write off again, so that the old trailer ends the file as before.
        vx_ftruncate(r->fd, part_end);
        rc = -1;
    } else if (vx_fsync(r->fd) != 0) {
        vx_err(r->error, sizeof r->error, "fsync failed");
        rc = -1;
    }
    free(buf);
    // Bytes the reader holds may predate the write, so they are dropped on success and on failure
    // alike.
    lirvo_reader_forget_bytes(r);
    return rc;
}
