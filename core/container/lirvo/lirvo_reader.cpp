// .lirvo reader: the open (trailer and end index, index chain, walk,
// election) and the chunk table with its offset hash; lirvo_finish.cpp
// builds what the open found into the reader's lists.
#include "core/container/lirvo/lirvo_reader.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

static std::atomic<int> trust_index_mode{0};

static const u64 NONE = ~(u64)0;
static const u64 TAIL_BYTES = 64u << 10;        // the trailer is searched in the last 64 KiB
static const u64 WINDOW_BYTES = 1u << 20;       // election windows
static const u64 ELECTION_CHECK_BYTES = 16u << 20;
static const u64 ELECTION_ENOUGH_HEADS = 999;
static const int ELECTION_MAX_IDS = 64;
static const u64 CHAIN_MAX = 0x4000000;

int lirvo_set_trust_index(int on)
{
    trust_index_mode.store(on ? 1 : 0, std::memory_order_relaxed);
    return on ? 1 : 0;
}

int lirvo_trust_index() { return trust_index_mode.load(std::memory_order_relaxed); }

int lirvo_first_frame_tries(int n) { return n < 64 && lirvo_trust_index() ? 64 : n; }

// ---------------------------------------------------------------------------
// Growing arrays and offset sets

template <class T> static int grow(T **arr, i32 *cap, i64 need, i32 first)
{
    if (need <= *cap)
        return 0;
    i64 n = *cap ? *cap : first;
    while (n < need)
        n *= 2;
    if (n > INT32_MAX || (u64)n > SIZE_MAX / sizeof(T))
        return -1;
    T *p = (T *)realloc(*arr, (size_t)n * sizeof(T));
    if (!p)
        return -1;
    *arr = p;
    *cap = (i32)n;
    return 0;
}

// Slot of an offset in a table of cap (a power of two, at least 2) slots:
// the top bits of the product. Its low bits would depend only on the low
// bits of the offset, so that chunks with power-of-two strides would all
// land in one slot and every lookup would turn into a linear search.
static inline u64 slot_of(u64 offset, u64 cap)
{
    return ((offset / 8) * 0x9E3779B97F4A7C15ull) >> (64 - __builtin_ctzll(cap));
}

int lirvo_set_has(const u64 *slots, u64 cap, u64 offset)
{
    if (!slots)
        return 0;
    for (u64 s = slot_of(offset, cap);; s = (s + 1) & (cap - 1)) {
        if (slots[s] == 0)
            return 0;
        if (slots[s] == offset + 1)
            return 1;
    }
}

static void set_put(u64 *slots, u64 cap, u64 offset)
{
    u64 s = slot_of(offset, cap);
    while (slots[s] != 0)
        s = (s + 1) & (cap - 1);
    slots[s] = offset + 1;
}

int lirvo_set_add(u64 **slots, u64 *cap, u64 *n, u64 offset)
{
    if (lirvo_set_has(*slots, *cap, offset))
        return 0;
    if (*cap < 2 * (*n + 1) + 2) {
        u64 nc = *cap ? *cap * 2 : 1024;
        while (nc < 2 * (*n + 1) + 2)
            nc *= 2;
        u64 *ns = (u64 *)calloc((size_t)nc, sizeof(u64));
        if (!ns)
            return -1;
        for (u64 i = 0; i < *cap; i++)
            if ((*slots)[i])
                set_put(ns, nc, (*slots)[i] - 1);
        free(*slots);
        *slots = ns;
        *cap = nc;
    }
    set_put(*slots, *cap, offset);
    (*n)++;
    return 1;
}

// ---------------------------------------------------------------------------
// Chunk table and offset hash

i64 lirvo_table_find(const LirvoReader *r, u64 offset)
{
    if (!r->hash_slots)
        return -1;
    const u64 cap = r->hash_cap;
    for (u64 s = slot_of(offset, cap);; s = (s + 1) & (cap - 1)) {
        if (r->hash_slots[s] == 0)
            return -1;
        if (r->hash_slots[s] == offset + 1)
            return r->hash_values[s];
    }
}

static void hash_put(u64 *slots, i32 *values, u64 cap, u64 offset, i32 v)
{
    u64 s = slot_of(offset, cap);
    while (slots[s] != 0)
        s = (s + 1) & (cap - 1);
    slots[s] = offset + 1;
    values[s] = v;
}

// Makes room for `more` further chunks in the table and the hash.
static int table_reserve(LirvoReader *r, u64 more)
{
    const u64 n = (u64)r->n_chunks + more;
    if (n > INT32_MAX || grow(&r->chunks, &r->chunks_cap, (i64)n, 64) != 0)
        return -1;
    const u64 need = 2 * n + 2;
    if (r->hash_cap < need) {
        u64 nc = r->hash_cap ? r->hash_cap * 2 : 1024;
        while (nc < need)
            nc *= 2;
        u64 *slots = (u64 *)calloc((size_t)nc, sizeof(u64));
        i32 *values = (i32 *)malloc((size_t)nc * sizeof(i32));
        if (!slots || !values) {
            free(slots);
            free(values);
            return -1;
        }
        for (u64 i = 0; i < r->hash_cap; i++)
            if (r->hash_slots[i])
                hash_put(slots, values, nc, r->hash_slots[i] - 1, r->hash_values[i]);
        free(r->hash_slots);
        free(r->hash_values);
        r->hash_slots = slots;
        r->hash_values = values;
        r->hash_cap = nc;
    }
    return 0;
}

int lirvo_table_add(LirvoReader *r, const LirvoChunk *c)
{
    i64 found = lirvo_table_find(r, c->offset);
    if (found >= 0)
        return (int)found;
    if (table_reserve(r, 1) != 0)
        return -1;
    r->chunks[r->n_chunks] = *c;
    hash_put(r->hash_slots, r->hash_values, r->hash_cap, c->offset, r->n_chunks);
    return r->n_chunks++;
}

static int validate(LirvoReader *r, u64 offset, u32 tag, LirvoChunk *out, bool shifted)
{
    // An index may name one damaged chunk any number of times: check its CRC
    // once and refuse it afterwards without reading it again.
    if (lirvo_set_has(r->bad_set, r->bad_cap, offset))
        return 0;
    const u64 before = r->n_crc_mismatch;
    int ok = shifted ? lirvo_chunk_read_head_shifted(r, offset, tag, out) : lirvo_chunk_read_head(r, offset, tag, out);
    if (!ok && r->n_crc_mismatch != before)
        lirvo_set_add(&r->bad_set, &r->bad_cap, &r->n_bad, offset);  // out of memory: checked again later
    return ok;
}

int lirvo_validate(LirvoReader *r, u64 offset, u32 tag, LirvoChunk *out)
{
    return validate(r, offset, tag, out, false);
}

int lirvo_validate_shifted(LirvoReader *r, u64 offset, u32 tag, LirvoChunk *out)
{
    return validate(r, offset, tag, out, true);
}

static int mark_index_read(LirvoReader *r, u64 offset)
{
    if (lirvo_set_add(&r->followed_set, &r->followed_cap, &r->n_followed, offset) < 0)
        return -1;
    if (grow(&r->index_read, &r->index_read_cap, (i64)r->n_index_read + 1, 16) != 0)
        return -1;
    r->index_read[r->n_index_read++] = offset;
    return 0;
}

// ---------------------------------------------------------------------------
// Progress

int lirvo_progress(LirvoReader *r, double fraction)
{
    if (r->cancelled)
        return 1;
    const LirvoOpenOptions *o = r->options;
    if (!o || !o->progress)
        return 0;
    const double now = vx_clock_ms();
    if (!r->progress_started) {
        double delay = o->first_progress_delay_ms > 0 ? o->first_progress_delay_ms : 500.0;
        if (now - r->open_start_ms < delay)
            return 0;
        r->progress_started = 1;
    } else if (now - r->last_progress_ms < 50.0) {
        return 0;
    }
    r->last_progress_ms = now;
    if (!(fraction >= 0))
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    r->n_progress_calls++;
    if (o->progress(o->user, fraction) != 0) {
        r->cancelled = 1;
        return 1;
    }
    return 0;
}

static double ratio(u64 a, u64 b) { return b ? (double)a / (double)b : 0.0; }

// ---------------------------------------------------------------------------
// Index entries

static int add_unconfirmed(LirvoReader *r, const LirvoIndexEntry &e)
{
    if (grow(&r->unconfirmed, &r->unconfirmed_cap, (i64)r->n_unconfirmed + 1, 64) != 0)
        return -1;
    r->unconfirmed[r->n_unconfirmed++] = e;
    return 0;
}

int lirvo_index_read(LirvoReader *r, const LirvoChunk *c)
{
    const bool is_end = c->tag == LIRVO_TAG_VXPX;
    if (c->head_length < (is_end ? 46 : 70) || c->length < c->head_length)
        return 0;
    const u8 *p = lirvo_read_at(r, c->offset, c->length);
    if (!p)
        return 0;
    u64 count = is_end ? vx_le32(p + 40) : vx_le32(p + 64);
    const u32 esize = is_end ? vx_le16(p + 44) : vx_le16(p + 68);
    if (esize < 24)
        return 0;
    const u64 room = (c->length - c->head_length) / esize;
    if (count > room)
        count = room;
    if (count == 0)
        return 0;
    // Room for every entry at once (bounded by the chunk's length); without it
    // the table is simply grown as entries are added.
    table_reserve(r, count);
    // Copy the entries out: validating them moves the read window.
    LirvoIndexEntry *e = (LirvoIndexEntry *)malloc((size_t)count * sizeof(LirvoIndexEntry));
    if (!e)
        return -1;
    for (u64 i = 0; i < count; i++) {
        const u8 *q = p + c->head_length + i * esize;
        e[i].offset = vx_le64(q);
        e[i].tag = vx_le32(q + 8);
        e[i].sequence = vx_le32(q + 12);
        e[i].timestamp = vx_le64(q + 16);
    }
    const bool trust = lirvo_trust_index() && is_end;
    i64 first_sound = -1, last_sound = -1;
    if (trust)
        for (u64 i = 0; i < count; i++)
            if (e[i].tag == LIRVO_TAG_VXPA) {
                if (first_sound < 0)
                    first_sound = (i64)i;
                last_sound = (i64)i;
            }
    int rc = 0;
    for (u64 i = 0; i < count; i++) {
        if (i % 64 == 0 && lirvo_progress(r, is_end ? ratio(i, count) : ratio(e[i].offset, r->file_size)))
            break;
        if (lirvo_table_find(r, e[i].offset) >= 0)
            continue;
        const u32 t = e[i].tag;
        if (trust && (t == LIRVO_TAG_VXPA || t == LIRVO_TAG_VXRF || t == LIRVO_TAG_VXPG || t == LIRVO_TAG_VXPM) &&
            (i64)i != first_sound && (i64)i != last_sound && (e[i].offset & 7) == 0 && e[i].offset < r->file_size) {
            LirvoChunk u;
            memset(&u, 0, sizeof u);
            u.offset = e[i].offset;
            u.tag = t;
            u.sequence = e[i].sequence;
            u.timestamp = e[i].timestamp;
            u.recording_id = r->filter_id;
            if (lirvo_table_add(r, &u) < 0) {
                rc = -1;
                break;
            }
            continue;
        }
        LirvoChunk v;
        const bool valid = lirvo_validate(r, e[i].offset, t, &v);
        // A valid chunk of the kind named is taken even when it holds another
        // sequence than the entry says (chunks moved within the file): it is
        // placed by what it holds. The entry itself stays unconfirmed.
        if (valid && lirvo_table_add(r, &v) < 0) {
            rc = -1;
            break;
        }
        if ((!valid || v.sequence != e[i].sequence) && add_unconfirmed(r, e[i]) != 0) {
            rc = -1;
            break;
        }
    }
    free(e);
    return rc;
}

// ---------------------------------------------------------------------------
// Walk

int lirvo_damage_add(LirvoReader *r, u64 start, u64 end)
{
    if (grow(&r->damaged, &r->damaged_cap, (i64)r->n_damaged + 1, 16) != 0)
        return -1;
    r->damaged[r->n_damaged].start = start;
    r->damaged[r->n_damaged].end = end;
    r->n_damaged++;
    return 0;
}

// One step at p; when no valid chunk lies there, the search for the next one
// starts at search_from (p + 1, or the end of the previous chunk's head when
// its stride led here: bytes cut out of its payload moved the chunks after it
// into the room it claims).
static int walk_step_from(LirvoReader *r, u64 p, u64 search_from, u64 to, LirvoChunk *out)
{
    // A chunk the table already holds (an index confirmed it) is not read
    // again: a walk over a file whose index checked out but for a few
    // entries costs the damaged areas only.
    // An entry the trust-index mode took from the index unread has no
    // stride yet: the walk reads the chunk there like any other, as going on
    // from it would not move.
    const i64 known = lirvo_table_find(r, p);
    if (known >= 0 && r->chunks[known].stride > 0) {
        *out = r->chunks[known];
        return 1;
    }
    // p lies off the multiples of 8 only after a resynchronisation found a
    // chunk there: the chunks after it moved with it.
    LirvoChunk c;
    if (!lirvo_validate_shifted(r, p, 0, &c)) {
        LirvoChunk next;
        // p itself was just refused: the search passes over it.
        const bool found = (search_from < p && lirvo_chunk_find_shifted(r, search_from, std::min(p, to), &next)) ||
                           lirvo_chunk_find_shifted(r, p + 1, to, &next);
        r->n_resync++;
        // A chunk found before p lies in the room the previous chunk claimed:
        // the damage is that chunk's payload, up to the one found.
        const u64 start = found && next.offset < p ? search_from : p;
        if (lirvo_damage_add(r, start, found ? next.offset : std::min(r->file_size, to)) != 0)
            return -1;
        if (!found)
            return 0;
        c = next;
    }
    if (lirvo_table_add(r, &c) < 0)
        return -1;
    *out = c;
    return 1;
}

int lirvo_walk_step(LirvoReader *r, u64 p, u64 search_from, u64 to, LirvoChunk *out)
{
    if (p == UINT64_MAX)
        return 0;
    return walk_step_from(r, p, search_from, to, out);
}

u64 lirvo_walk_search_from(const LirvoChunk &c)
{
    return c.offset + std::max<u64>(std::min(c.length, c.stride), 1);
}

void lirvo_walk(LirvoReader *r, u64 from, u64 to)
{
    u64 p = from;
    u64 search_from = from < UINT64_MAX ? from + 1 : from;
    u64 step = 0;
    while (p < to) {
        if (p > r->file_size || r->file_size - p < 40)
            break;
        if (step++ % 64 == 0 && lirvo_progress(r, ratio(p, r->file_size)))
            break;
        LirvoChunk c;
        if (walk_step_from(r, p, search_from, to, &c) != 1)
            break;
        // Offsets only grow: the next search starts after this chunk's head.
        p = c.offset + c.stride;
        search_from = lirvo_walk_search_from(c);
    }
}

// ---------------------------------------------------------------------------
// Open

// The u64 at byte `at` of a valid chunk when its head reaches `need`, else
// `fallback`.
static u64 chunk_u64(LirvoReader *r, const LirvoChunk &c, u32 at, u32 need, u64 fallback)
{
    if (c.head_length < need)
        return fallback;
    const u8 *p = lirvo_read_at(r, c.offset + at, 8);
    return p ? vx_le64(p) : fallback;
}

static int header_at(LirvoReader *r, u64 offset)
{
    LirvoChunk h;
    return offset != NONE && lirvo_validate(r, offset, LIRVO_TAG_VXPH, &h);
}

static void record_trailer(LirvoReader *r, const LirvoChunk &t)
{
    r->trailer_found = 1;
    r->trailer_offset = t.offset;
    const u8 *p = lirvo_read_at(r, t.offset, t.head_length);
    const u32 hl = t.head_length;
    r->trailer_end_index = NONE;
    if (!p)
        return;
    if (hl >= 48) r->trailer_end_index = vx_le64(p + 40);
    if (hl >= 56) r->trailer_stored = vx_le64(p + 48);
    if (hl >= 64) r->trailer_header_offset = vx_le64(p + 56);
    if (hl >= 68) r->trailer_frames_part = vx_le32(p + 64);
    if (hl >= 72) r->trailer_flags = vx_le32(p + 68);
    if (hl >= 76) r->trailer_frames_total = vx_le32(p + 72);
    if (hl >= 88) r->trailer_part_bytes = vx_le64(p + 80);
}

// Counts valid heads per recording over the file (stopping once enough were
// seen) and takes the most frequent recording as the filter. 1 elected.
static int elect(LirvoReader *r)
{
    u32 ids[ELECTION_MAX_IDS];
    u64 counts[ELECTION_MAX_IDS];
    int n_ids = 0;
    u64 total = 0;
    bool early = false;
    r->filter_on = 0;
    u64 pos = 0;
    while (r->file_size >= 40 && pos <= r->file_size - 40) {
        if (lirvo_progress(r, ratio(pos, r->file_size))) {
            early = true;
            break;
        }
        const u64 stop = r->file_size - 39;  // candidates below this hold a whole head
        const u64 wend = stop - pos > WINDOW_BYTES ? pos + WINDOW_BYTES : stop;
        const u8 *buf = lirvo_read_range(r, pos, wend);
        if (!buf) {
            early = true;
            break;
        }
        for (u64 c = pos; c < wend; c += 8) {
            if (wend - c >= 64 && lirvo_tag_mask8(buf + (c - pos)) == 0) {
                c += 56;  // none of the next eight candidates has a letter tag
                continue;
            }
            if (!lirvo_head_quick_test(buf + (c - pos)))
                continue;
            r->n_quick++;
            LirvoChunk h;
            if (!lirvo_validate(r, c, 0, &h))
                continue;
            int k = 0;
            while (k < n_ids && ids[k] != h.recording_id)
                k++;
            if (k == n_ids) {
                if (n_ids == ELECTION_MAX_IDS)
                    continue;
                ids[n_ids] = h.recording_id;
                counts[n_ids++] = 0;
            }
            counts[k]++;
            total++;
        }
        pos = wend;
        if (pos % ELECTION_CHECK_BYTES == 0 && total > ELECTION_ENOUGH_HEADS)
            break;
    }
    if (total == 0 || early)
        return 0;
    int best = 0;
    for (int k = 1; k < n_ids; k++)
        if (counts[k] > counts[best])
            best = k;
    r->filter_id = ids[best];
    r->filter_on = 1;
    r->elected = 1;
    return 1;
}

static int cmp_area(const void *a, const void *b)
{
    const LirvoArea *x = (const LirvoArea *)a, *y = (const LirvoArea *)b;
    if (x->start != y->start)
        return x->start < y->start ? -1 : 1;
    if (x->end != y->end)
        return x->end < y->end ? -1 : 1;
    return 0;
}

// Follows the index chain from `first`, then walks what no index covers.
static void follow_chain(LirvoReader *r, LirvoChunk c)
{
    LirvoArea *ranges = nullptr;
    i32 n_ranges = 0, ranges_cap = 0;
    u64 followed = 0;
    for (;;) {
        if (mark_index_read(r, c.offset) != 0 || lirvo_table_add(r, &c) < 0)
            break;
        u64 start = chunk_u64(r, c, 48, 56, 0);
        if (start > c.offset)
            start = c.offset;  // a covered start beyond its own chunk covers nothing before it
        if (grow(&ranges, &ranges_cap, (i64)n_ranges + 1, 16) != 0)
            break;
        ranges[n_ranges].start = start;
        ranges[n_ranges].end = c.offset + c.stride;
        n_ranges++;
        if (lirvo_index_read(r, &c) != 0)
            break;
        followed++;
        const u64 prev = chunk_u64(r, c, 40, 48, NONE);
        if (prev == NONE || r->cancelled || followed >= CHAIN_MAX)
            break;
        // A chain that points back into itself ends here.
        if (lirvo_set_has(r->followed_set, r->followed_cap, prev))
            break;
        if (!lirvo_validate(r, prev, LIRVO_TAG_VXPI, &c))
            break;
    }
    if (n_ranges > 1)
        qsort(ranges, (size_t)n_ranges, sizeof(LirvoArea), cmp_area);
    u64 cur = 0;
    for (i32 i = 0; i < n_ranges && !r->cancelled; i++) {
        if (ranges[i].start > cur)
            lirvo_walk(r, cur, ranges[i].start);
        if (ranges[i].end > cur)
            cur = ranges[i].end;
    }
    free(ranges);
    if (!r->cancelled && cur < r->file_size)
        lirvo_walk(r, cur, r->file_size);
}

// Keeps, of unconfirmed entries with equal offsets, only the last one.
static void reduce_unconfirmed(LirvoReader *r)
{
    u64 *seen = nullptr, cap = 0, n = 0;
    i32 kept = 0;
    // Mark from the end, then compact in order.
    u8 *keep = (u8 *)calloc((size_t)r->n_unconfirmed + 1, 1);
    if (!keep)
        return;
    for (i32 i = r->n_unconfirmed - 1; i >= 0; i--) {
        int a = lirvo_set_add(&seen, &cap, &n, r->unconfirmed[i].offset);
        keep[i] = a != 0;  // added (or out of memory: keep)
    }
    for (i32 i = 0; i < r->n_unconfirmed; i++)
        if (keep[i])
            r->unconfirmed[kept++] = r->unconfirmed[i];
    r->n_unconfirmed = kept;
    free(keep);
    free(seen);
}

// Step 4: the trailer near the end and the end index it names. Sets *mode1
// when the end index was read; 0, or -1 when out of memory.
static int open_by_end_index(LirvoReader *r, bool *mode1)
{
    LirvoChunk t;
    const u64 tail_from = r->file_size > TAIL_BYTES ? r->file_size - TAIL_BYTES : 0;
    *mode1 = false;
    if (!lirvo_chunk_find_last(r, LIRVO_TAG_VXPE, tail_from, &t))
        return 0;
    if (!r->filter_on) {
        r->filter_id = t.recording_id;
        r->filter_on = 1;
        if (!header_at(r, chunk_u64(r, t, 56, 64, NONE))) {
            r->filter_on = 0;
            r->filter_id = 0;
            return 0;
        }
    }
    record_trailer(r, t);
    LirvoChunk x;
    if (r->trailer_end_index == NONE || !lirvo_validate(r, r->trailer_end_index, LIRVO_TAG_VXPX, &x))
        return 0;
    *mode1 = true;
    r->open_mode = 1;
    r->end_index_used = 1;
    if (lirvo_table_add(r, &t) < 0 || lirvo_table_add(r, &x) < 0 || lirvo_index_read(r, &x) != 0)
        return -1;
    for (i32 i = 0; i < r->n_chunks; i++)
        if (r->chunks[i].tag == LIRVO_TAG_VXPI && mark_index_read(r, r->chunks[i].offset) != 0)
            return -1;
    return 0;
}

// Steps 5-7: the index chain from the last index, an election of the
// recording when nothing chose one, then the chain or the whole file; the
// indexes met on the way are read too. Returns true when the whole file was
// walked.
static bool open_by_index_chain(LirvoReader *r)
{
    r->open_mode = 2;
    LirvoChunk idx;
    bool have_index = lirvo_chunk_find_last(r, LIRVO_TAG_VXPI, 0, &idx);
    if (have_index && !r->filter_on) {
        r->filter_id = idx.recording_id;
        r->filter_on = 1;
        if (!header_at(r, chunk_u64(r, idx, 56, 64, NONE))) {
            r->filter_on = 0;
            r->filter_id = 0;
            have_index = false;
        }
    }
    if (!r->filter_on && !r->cancelled && elect(r))
        have_index = lirvo_chunk_find_last(r, LIRVO_TAG_VXPI, 0, &idx);
    bool walked_all = false;
    if (!r->cancelled) {
        if (have_index)
            follow_chain(r, idx);
        else
            lirvo_walk(r, 0, r->file_size);
        walked_all = !have_index;
    }
    for (i32 i = 0; i < r->n_chunks && !r->cancelled; i++) {
        if (r->chunks[i].tag != LIRVO_TAG_VXPI ||
            lirvo_set_has(r->followed_set, r->followed_cap, r->chunks[i].offset))
            continue;
        LirvoChunk ic = r->chunks[i];  // the table may move while entries are added
        if (mark_index_read(r, ic.offset) != 0 || lirvo_index_read(r, &ic) != 0)
            break;
    }
    return walked_all;
}

// The whole-file walk after the index walks passes again over the damage the
// walks of the gaps between index ranges met: an area it records at the start
// of one recorded before it (the first `before` areas) is that same damage,
// so it only widens that area (the gap walk stopped at the gap's end) and
// counts no further resynchronisation. Other areas stay, in walk order.
static void merge_walked_again(LirvoReader *r, i32 before)
{
    if (before == 0 || r->n_damaged == before)
        return;
    // The earlier areas' positions, by start.
    i32 *order = (i32 *)malloc((size_t)before * sizeof(i32));
    if (!order)
        return;  // out of memory: the areas stay as walked
    for (i32 i = 0; i < before; i++)
        order[i] = i;
    const LirvoArea *d = r->damaged;
    std::sort(order, order + before, [d](i32 a, i32 b) {
        return d[a].start < d[b].start || (d[a].start == d[b].start && a < b);
    });
    i32 kept = before;
    for (i32 i = before; i < r->n_damaged; i++) {
        const LirvoArea a = r->damaged[i];
        const i32 *at = std::lower_bound(order, order + before, a.start,
                                         [d](i32 k, u64 s) { return d[k].start < s; });
        if (at != order + before && d[*at].start == a.start) {
            LirvoArea &e = r->damaged[*at];
            e.end = std::max(e.end, a.end);
            if (r->n_resync > 0)
                r->n_resync--;
            continue;
        }
        r->damaged[kept++] = a;
    }
    r->n_damaged = kept;
    free(order);
}

// Steps 3-7: the chunks of the file found through its indexes, or by a walk.
// 0, or -1 when out of memory.
static int find_chunks(LirvoReader *r)
{
    // A header at offset 0 chooses the recording.
    LirvoChunk c;
    if (lirvo_validate(r, 0, LIRVO_TAG_VXPH, &c)) {
        r->filter_id = c.recording_id;
        r->filter_on = 1;
    }
    bool mode1 = false;
    if (open_by_end_index(r, &mode1) != 0)
        return -1;
    const bool walked_all = mode1 ? false : open_by_index_chain(r);
    // An index whose entries do not check out no longer tells where the
    // chunks are (bytes inserted or cut, chunks moved): the whole file is
    // walked, resynchronising after each damaged area, so that every
    // chunk is found where it lies. Chunks already taken are not added
    // twice.
    if (r->n_unconfirmed > 0 && !walked_all && !r->cancelled) {
        const i32 before = r->n_damaged;
        lirvo_walk(r, 0, r->file_size);
        merge_walked_again(r, before);
    }
    return 0;
}

int lirvo_open_cached(LirvoReader *r, int fd, const LirvoOpenOptions *options)
{
    // An empty reader over the file (or its size limit).
    memset(r, 0, sizeof *r);
    r->fd = fd;
    r->header_chunk = -1;
    r->open_start_ms = vx_clock_ms();
    crc32c_init();
    i64 size = vx_file_size(fd);
    r->file_size = size > 0 ? (u64)size : 0;
    if (options && options->size_limit && options->size_limit < r->file_size)
        r->file_size = options->size_limit;
    r->options = options;

    // 2. reader cache
    int keyed = 0;
    if (lirvo_cache_load(r, options, &keyed) == 1) {
        if (lirvo_reader_finish(r) != 0)
            goto oom;
        goto done;
    }

    if (find_chunks(r) != 0)
        goto oom;

    // Cancelled or finished walk: progress reported at its end.
    r->scan_ms = vx_clock_ms() - r->open_start_ms;
    if (r->cancelled) {
        vx_err(r->error, sizeof r->error, "opening cancelled (head check)");
        r->cache_status = 4;
        r->options = nullptr;
        return -2;
    }
    if (r->n_progress_calls > 0 && options && options->progress) {
        r->n_progress_calls++;
        options->progress(options->user, 1.0);
    }
    // Of unconfirmed entries at one offset, only the last kept.
    reduce_unconfirmed(r);
    // The lists, the slots and the notes.
    if (lirvo_reader_finish(r) != 0)
        goto oom;
    // The reader cache written when the file could be keyed.
    if (keyed && !lirvo_trust_index())
        lirvo_cache_store(r);
done:
    free(r->hash_slots);
    free(r->hash_values);
    r->hash_slots = nullptr;
    r->hash_values = nullptr;
    r->hash_cap = 0;
    // The open's time.
    r->open_ms = vx_clock_ms() - r->open_start_ms;
    r->options = nullptr;
    return 0;
oom:
    vx_err(r->error, sizeof r->error, "out of memory");
    r->options = nullptr;
    return -1;
}
