// .lirvo reader: the open (trailer and end index, index chain, walk,
// election), the chunk table with its offset hash, and the finish that
// builds the kind lists, the header, the slot positions and the notes.
#include "core/container/lirvo_reader.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>

#include "core/container/crc32c.h"
#include "core/container/lirvo_reader_internal.h"
#include "platform/vx_file.h"
#include "platform/vx_thread.h"

// Process-wide switch, not a reader field. Relaxed ordering is enough because the flag publishes
// no other data. lirvo_index_read samples it once per index, so a change during an open can't
// split one index between two modes.
static std::atomic<int> trust_index_mode{0};

// Stands for "no offset". Zero can't serve here, since a chunk may begin at offset 0, as the
// header normally does.
static const u64 NONE = ~(u64)0;
static const u64 TAIL_BYTES = 64u << 10;        // the trailer is searched in the last 64 KiB
// Must stay a multiple of 8 and a divisor of ELECTION_CHECK_BYTES: elect tests for an early stop
// only when a window ends on an exact multiple of that size, here after every 16 full windows.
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

// Raises small try counts to 64 in trust mode, where table entries may come from the end index
// without their chunks having been read: 10 becomes 64, while 100 stays 100. With the mode off n
// is returned as given.
int lirvo_first_frame_tries(int n) { return n < 64 && lirvo_trust_index() ? 64 : n; }

// ---------------------------------------------------------------------------
// Growing arrays and offset sets

template <class T> static int grow(T **arr, i32 *cap, i64 need, i32 first)
{
    // Returns 0 when there is room for `need` elements, -1 otherwise. On failure the old block and
    // its capacity stay as they were, so the array remains usable and still has its owner.
    if (need <= *cap)
        return 0;
    i64 n = *cap ? *cap : first;
    // Doubling from `first` keeps appends cheap: an empty array with first 64 and need 100 gets
    // 128. All callers start from 16 or 64, so capacities are powers of two and the largest
    // accepted one is 2^30; the next doubling exceeds INT32_MAX and is refused below.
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
    // With cap 1024 the shift is 64 - 10 = 54, which leaves ten bits, slots 0 to 1023. A cap of 1
    // would shift by 64, which is undefined, hence the minimum of 2.
    return ((offset / 8) * 0x9E3779B97F4A7C15ull) >> (64 - __builtin_ctzll(cap));
}

// Slots hold offset + 1, so a zeroed table is empty and offset 0 can still be stored, as 1. The
// probe runs linearly and wraps with the mask; it ends because lirvo_set_add keeps more than half
// of the slots free.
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

// Neither looks for a duplicate nor grows the table: the caller must know that the offset is
// absent and that a free slot exists, or the loop would not end.
static void set_put(u64 *slots, u64 cap, u64 offset)
{
    u64 s = slot_of(offset, cap);
    while (slots[s] != 0)
        s = (s + 1) & (cap - 1);
    slots[s] = offset + 1;
}

// Returns 1 when the offset was added, 0 when it was already there and -1 when out of memory, in
// which case the old table is still whole.
int lirvo_set_add(u64 **slots, u64 *cap, u64 *n, u64 offset)
{
    if (lirvo_set_has(*slots, *cap, offset))
        return 0;
    // Keeps the load below one half. With 1024 slots the 511th entry still fits (2 x 511 + 2 =
    // 1024); the 512th needs 1026 and doubles the table to 2048.
    if (*cap < 2 * (*n + 1) + 2) {
        u64 nc = *cap ? *cap * 2 : 1024;
        while (nc < 2 * (*n + 1) + 2)
            nc *= 2;
        u64 *ns = (u64 *)calloc((size_t)nc, sizeof(u64));
        if (!ns)
            return -1;
        // Entries must be placed anew, not copied across, because slot_of depends on the capacity.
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

static i64 table_find(const LirvoReader *r, u64 offset)
{
    // Gives the index in r->chunks, or -1. The stored indices follow the order in which chunks
    // were added, so they hold only until lirvo_reader_finish sorts the table.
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
    // The sum is taken in 64 bits so that it can't wrap before the limit test. If the array grows
    // but the hash can't, nothing is lost: n_chunks is unchanged and the spare capacity serves the
    // next call.
    const u64 n = (u64)r->n_chunks + more;
    if (n > INT32_MAX || grow(&r->chunks, &r->chunks_cap, (i64)n, 64) != 0)
        return -1;
    const u64 need = 2 * n + 2;
    if (r->hash_cap < need) {
        u64 nc = r->hash_cap ? r->hash_cap * 2 : 1024;
        while (nc < need)
            nc *= 2;
        // Both new arrays must exist before the old ones are released. The values need no
        // clearing, as a zero in `slots` already marks an entry unused.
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
    // The first chunk recorded at an offset stays: a second one gives back the existing index and
    // its fields are dropped. The result is -1 only when there is no room.
    i64 found = table_find(r, c->offset);
    if (found >= 0)
        return (int)found;
    // This may move r->chunks before *c is read, so c must not point into the table; callers pass
    // a local copy.
    if (table_reserve(r, 1) != 0)
        return -1;
    r->chunks[r->n_chunks] = *c;
    hash_put(r->hash_slots, r->hash_values, r->hash_cap, c->offset, r->n_chunks);
    return r->n_chunks++;
}

int lirvo_validate(LirvoReader *r, u64 offset, u32 tag, LirvoChunk *out)
{
    // An index may name one damaged chunk any number of times: check its CRC
    // once and refuse it afterwards without reading it again.
    if (lirvo_set_has(r->bad_set, r->bad_cap, offset))
        return 0;
    // The mismatch counter tells a failed CRC from other refusals. Only the former puts the offset
    // in bad_set; an offset refused for another reason can be tried again, for instance under
    // another tag.
    const u64 before = r->n_crc_mismatch;
    int ok = lirvo_chunk_read_head(r, offset, tag, out);
    if (!ok && r->n_crc_mismatch != before)
        lirvo_set_add(&r->bad_set, &r->bad_cap, &r->n_bad, offset);  // out of memory: checked again later
    return ok;
}

// Records the offset twice: in a set for quick lookups and in a list that keeps the order. The
// list gets it even if the set had it already, so callers that could meet a repeat test the set
// first.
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
    // Cancelling is sticky: once the callback has asked for it, every later call returns 1 at once
    // without calling it again, so nested loops all unwind.
    if (r->cancelled)
        return 1;
    const LirvoOpenOptions *o = r->options;
    if (!o || !o->progress)
        return 0;
    const double now = vx_clock_ms();
    // The first report waits until the open has lasted the given delay (500 ms when none is set),
    // so a quick open reports nothing. After that, calls less than 50 ms apart are swallowed,
    // which allows at most about 20 reports a second.
    if (!r->progress_started) {
        double delay = o->first_progress_delay_ms > 0 ? o->first_progress_delay_ms : 500.0;
        if (now - r->open_start_ms < delay)
            return 0;
        r->progress_started = 1;
    } else if (now - r->last_progress_ms < 50.0) {
        return 0;
    }
    r->last_progress_ms = now;
    // Written as a negated comparison so that NaN also becomes 0; `fraction < 0` would let it
    // through.
    if (!(fraction >= 0))
        fraction = 0;
    if (fraction > 1)
        fraction = 1;
    // lirvo_open_cached looks at this count to decide whether a closing 1.0 is due.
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
    // Takes index entries whose chunk failed validation or carried another sequence number.
    // Repeats are allowed here; reduce_unconfirmed removes them after the scan.
    if (grow(&r->unconfirmed, &r->unconfirmed_cap, (i64)r->n_unconfirmed + 1, 64) != 0)
        return -1;
    r->unconfirmed[r->n_unconfirmed++] = e;
    return 0;
}

// Adds the chunks named by one index to the table. An index that is too short or unreadable gives
// 0 and adds nothing; -1 means out of memory. Cancellation also ends with 0, so callers have to
// look at r->cancelled.
int lirvo_index_read(LirvoReader *r, const LirvoChunk *c)
{
    const bool is_end = c->tag == LIRVO_TAG_VXPX;
    // The minimum is where the last fixed field ends: the entry size is two bytes at 44 in the end
    // index (46) and two bytes at 68 in the other kind (70). The second test keeps the subtraction
    // for `room` from wrapping.
    if (c->head_length < (is_end ? 46 : 70) || c->length < c->head_length)
        return 0;
    const u8 *p = lirvo_read_at(r, c->offset, c->length);
    if (!p)
        return 0;
    u64 count = is_end ? vx_le32(p + 40) : vx_le32(p + 64);
    const u32 esize = is_end ? vx_le16(p + 44) : vx_le16(p + 68);
    // The fields read from an entry fill 24 bytes (8 + 4 + 4 + 8). Larger entries are accepted and
    // their extra bytes stepped over. The test also keeps a zero size out of the division below.
    if (esize < 24)
        return 0;
    // The stored count is cut to what the chunk can hold: with length 1070, head 70 and entries of
    // 24 bytes, 1000 / 24 gives 41, so a count of 50 becomes 41.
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
    // Trust covers the end index alone. The first and last sound entries are left out of it, so
    // those two chunks are still read and have their real head fields.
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
        // Progress is asked for on every 64th entry. For the end index the fraction is the share
        // of entries done; for other indexes it is the position of the entry's chunk in the file.
        if (i % 64 == 0 && lirvo_progress(r, is_end ? ratio(i, count) : ratio(e[i].offset, r->file_size)))
            break;
        if (table_find(r, e[i].offset) >= 0)
            continue;
        const u32 t = e[i].tag;
        // An entry that is misaligned or lies beyond the file is not taken on trust: it falls
        // through to validation like any other.
        if (trust && (t == LIRVO_TAG_VXPA || t == LIRVO_TAG_VXRF || t == LIRVO_TAG_VXPG || t == LIRVO_TAG_VXPM) &&
            (i64)i != first_sound && (i64)i != last_sound && (e[i].offset & 7) == 0 && e[i].offset < r->file_size) {
            LirvoChunk u;
            // The length stays 0, and that is the mark by which complete_unread later recognises a
            // chunk known only from its index entry and works out its stride.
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
        // A sound chunk is not enough: its sequence must match the entry too. Otherwise the entry
        // may describe something else that once stood at this offset, and it goes to the
        // unconfirmed list.
        if (lirvo_validate(r, e[i].offset, t, &v) && v.sequence == e[i].sequence) {
            if (lirvo_table_add(r, &v) < 0) {
                rc = -1;
                break;
            }
        } else if (add_unconfirmed(r, e[i]) != 0) {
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

// Reads one chunk at p or, if that fails, the next one found before `to`. Returns 1 with the chunk
// in *out, 0 when none is left and -1 when out of memory; *out is written only for 1.
int lirvo_walk_step(LirvoReader *r, u64 p, u64 to, LirvoChunk *out)
{
    LirvoChunk c;
    if (!lirvo_validate(r, p, 0, &c)) {
        LirvoChunk next;
        // The search resumes 8 bytes on, as p itself was just refused; the first test keeps p + 8
        // from wrapping.
        const bool found = p <= UINT64_MAX - 8 && lirvo_chunk_find_next(r, p + 8, to, &next);
        r->n_resync++;
        // The damaged range runs up to the chunk found, or to the end of the walked stretch. A
        // refusal at 4096 with the next chunk at 8192 records 4096 to 8192.
        if (lirvo_damage_add(r, p, found ? next.offset : std::min(r->file_size, to)) != 0)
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

void lirvo_walk(LirvoReader *r, u64 from, u64 to)
{
    // Reports no result: cancellation, a stretch without further chunks and lack of memory all
    // just end the walk, and what was found so far stays in the table.
    u64 p = from;
    u64 step = 0;
    while (p < to) {
        // Fewer than 40 bytes can't hold a chunk head. Testing p against the file size first keeps
        // the subtraction from wrapping.
        if (p > r->file_size || r->file_size - p < 40)
            break;
        if (step++ % 64 == 0 && lirvo_progress(r, ratio(p, r->file_size)))
            break;
        LirvoChunk c;
        if (lirvo_walk_step(r, p, to, &c) != 1)
            break;
        // Counted from the chunk actually found, not from p, because after damage the two differ.
        p = c.offset + c.stride;
    }
}

// ---------------------------------------------------------------------------
// Open

// The u64 at byte `at` of a valid chunk when its head reaches `need`, else
// `fallback`.
static u64 chunk_u64(LirvoReader *r, const LirvoChunk &c, u32 at, u32 need, u64 fallback)
{
    // Older or shorter heads may end before the field, so `need` is the field's end: the u64 at 48
    // needs 56 bytes. A failed read gives the fallback too.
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
    // Set before the early return, because the zero left by the reader's initial clearing would
    // pass for a real offset. The other trailer fields stay 0 when the head is too short for them.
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
    // The count needs heads of every recording, so no filter may be in force while it runs.
    r->filter_on = 0;
    u64 pos = 0;
    while (r->file_size >= 40 && pos <= r->file_size - 40) {
        if (lirvo_progress(r, ratio(pos, r->file_size))) {
            early = true;
            break;
        }
        // Example: in a file of 1000 bytes stop is 961, so the last candidate is 960, whose 40
        // bytes end exactly at 1000.
        const u64 stop = r->file_size - 39;  // candidates below this hold a whole head
        const u64 wend = stop - pos > WINDOW_BYTES ? pos + WINDOW_BYTES : stop;
        const u8 *buf = lirvo_read_range(r, pos, wend);
        if (!buf) {
            early = true;
            break;
        }
        for (u64 c = pos; c < wend; c += 8) {
            // Eight candidates at steps of 8 span 64 bytes: 56 are added here and the loop adds
            // the other 8.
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
                // With 64 recordings known, heads of a further one are ignored and don't count
                // towards the total either.
                if (n_ids == ELECTION_MAX_IDS)
                    continue;
                ids[n_ids] = h.recording_id;
                counts[n_ids++] = 0;
            }
            counts[k]++;
            total++;
        }
        pos = wend;
        // This stop leaves `early` false, so the count is used. It needs at least 1000 heads; with
        // fewer the scan goes on for another 16 MiB.
        if (pos % ELECTION_CHECK_BYTES == 0 && total > ELECTION_ENOUGH_HEADS)
            break;
    }
    // A count broken off by cancellation or a failed read covers an arbitrary part of the file, so
    // no recording is chosen from it.
    if (total == 0 || early)
        return 0;
    int best = 0;
    // The strict comparison gives a tie to the recording met first.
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
    // Each index followed adds the stretch of the file it answers for. Once the chain ends, for
    // whatever reason, the stretches are sorted and the gaps between them walked, so a broken
    // chain costs time but does not by itself hide chunks.
    LirvoArea *ranges = nullptr;
    i32 n_ranges = 0, ranges_cap = 0;
    u64 followed = 0;
    for (;;) {
        if (mark_index_read(r, c.offset) != 0 || lirvo_table_add(r, &c) < 0)
            break;
        // Byte 48 holds the start of the covered stretch. A head too short for it gives 0, which
        // makes the index answer for everything before it.
        u64 start = chunk_u64(r, c, 48, 56, 0);
        if (start > c.offset)
            start = c.offset;  // a covered start beyond its own chunk covers nothing before it
        if (grow(&ranges, &ranges_cap, (i64)n_ranges + 1, 16) != 0)
            break;
        ranges[n_ranges].start = start;
        // Includes the index chunk itself, which was added to the table above and needs no walk.
        ranges[n_ranges].end = c.offset + c.stride;
        n_ranges++;
        if (lirvo_index_read(r, &c) != 0)
            break;
        followed++;
        // Byte 40 holds the offset of the previous index; the chain runs from the end of the file
        // towards its start.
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
    // `cur` is the first byte not yet accounted for. With stretches 0 to 1000 and 1500 to 3000 in
    // a file of 4000 bytes, the walks are 1000 to 1500 and 3000 to 4000. It moves only forward, so
    // overlapping stretches do no harm.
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
    // Going backwards, the last entry for an offset is the first to enter the set. Offsets 8, 16,
    // 8 get the marks 0, 1, 1 and leave 16, 8.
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

// Returns 0, -1 when out of memory or -2 when cancelled. The reader is cleared first without
// freeing anything, so it must not hold an earlier open's arrays. After a failure it keeps what
// was allocated, and lirvo_reader_close has to release it.
int lirvo_open_cached(LirvoReader *r, int fd, const LirvoOpenOptions *options)
{
    // 1.
    memset(r, 0, sizeof *r);
    r->fd = fd;
    r->header_chunk = -1;
    r->open_start_ms = vx_clock_ms();
    crc32c_init();
    i64 size = vx_file_size(fd);
    r->file_size = size > 0 ? (u64)size : 0;
    if (options && options->size_limit && options->size_limit < r->file_size)
        r->file_size = options->size_limit;
    // Borrowed for the length of the open only; every way out resets it to null.
    r->options = options;

    // 2. reader cache
    int keyed = 0;
    // The loader currently returns 0 and leaves keyed at 0, so the scan below runs and the store
    // at the end is skipped.
    if (lirvo_cache_load(r, options, &keyed) == 1) {
        if (lirvo_reader_finish(r) != 0)
            goto oom;
        goto done;
    }

    {
        // 3. a header at offset 0 chooses the recording
        LirvoChunk c;
        if (lirvo_validate(r, 0, LIRVO_TAG_VXPH, &c)) {
            r->filter_id = c.recording_id;
            r->filter_on = 1;
        }
        // 4. trailer and end index
        LirvoChunk t;
        const u64 tail_from = r->file_size > TAIL_BYTES ? r->file_size - TAIL_BYTES : 0;
        bool mode1 = false;
        if (lirvo_chunk_find_last(r, LIRVO_TAG_VXPE, tail_from, &t)) {
            bool usable = true;
            // Without a header at offset 0 the trailer's recording is adopted on trial. It stays
            // only if the header that the trailer names validates; otherwise the filter is
            // withdrawn and the index chain or the election decides.
            if (!r->filter_on) {
                r->filter_id = t.recording_id;
                r->filter_on = 1;
                if (!header_at(r, chunk_u64(r, t, 56, 64, NONE))) {
                    r->filter_on = 0;
                    r->filter_id = 0;
                    usable = false;
                }
            }
            if (usable) {
                record_trailer(r, t);
                LirvoChunk x;
                if (r->trailer_end_index != NONE && lirvo_validate(r, r->trailer_end_index, LIRVO_TAG_VXPX, &x)) {
                    mode1 = true;
                    r->open_mode = 1;
                    r->end_index_used = 1;
                    if (lirvo_table_add(r, &t) < 0 || lirvo_table_add(r, &x) < 0 || lirvo_index_read(r, &x) != 0)
                        goto oom;
                    // The end index stands in for the index chunks it lists, so they are marked as
                    // read without being opened.
                    for (i32 i = 0; i < r->n_chunks; i++)
                        if (r->chunks[i].tag == LIRVO_TAG_VXPI && mark_index_read(r, r->chunks[i].offset) != 0)
                            goto oom;
                }
            }
        }
        if (!mode1) {
            // 5. index chain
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
            // 6. election
            if (!r->filter_on && !r->cancelled && elect(r))
                have_index = lirvo_chunk_find_last(r, LIRVO_TAG_VXPI, 0, &idx);
            // 7. chain, gaps, or the whole file
            if (!r->cancelled) {
                if (have_index)
                    follow_chain(r, idx);
                else
                    lirvo_walk(r, 0, r->file_size);
            }
            // Picks up index chunks that were found by a walk or named by another index but lie
            // outside the chain. n_chunks grows while the loop runs, so indexes added here get
            // their turn too; the followed set keeps any from being read twice.
            for (i32 i = 0; i < r->n_chunks && !r->cancelled; i++) {
                if (r->chunks[i].tag != LIRVO_TAG_VXPI ||
                    lirvo_set_has(r->followed_set, r->followed_cap, r->chunks[i].offset))
                    continue;
                LirvoChunk ic = r->chunks[i];  // the table may move while entries are added
                if (mark_index_read(r, ic.offset) != 0 || lirvo_index_read(r, &ic) != 0)
                    break;
            }
        }
    }

    // 8.
    r->scan_ms = vx_clock_ms() - r->open_start_ms;
    // Comes before the finish, so a cancelled reader has chunks but no kind lists, header or slot
    // positions.
    if (r->cancelled) {
        vx_err(r->error, sizeof r->error, "opening cancelled (head check)");
        r->cache_status = 4;
        r->options = nullptr;
        return -2;
    }
    // A closing 1.0 is sent only if something was reported before, so a quick open stays silent.
    // Its result is ignored: there is nothing left to cancel.
    if (r->n_progress_calls > 0 && options && options->progress) {
        r->n_progress_calls++;
        options->progress(options->user, 1.0);
    }
    // 9.
    reduce_unconfirmed(r);
    // 10.
    if (lirvo_reader_finish(r) != 0)
        goto oom;
    // 11.
    if (keyed && !lirvo_trust_index())
        lirvo_cache_store(r);
done:
    // The finish has sorted the chunks by offset, so the indices in the hash no longer match. With
    // the hash gone, table_find reports every offset as absent.
    free(r->hash_slots);
    free(r->hash_values);
    r->hash_slots = nullptr;
    r->hash_values = nullptr;
    r->hash_cap = 0;
    // 12.
    r->open_ms = vx_clock_ms() - r->open_start_ms;
    r->options = nullptr;
    return 0;
oom:
    vx_err(r->error, sizeof r->error, "out of memory");
    r->options = nullptr;
    return -1;
}

// ---------------------------------------------------------------------------
// Finish

static int cmp_chunk_offset(const void *a, const void *b)
{
    u64 x = ((const LirvoChunk *)a)->offset, y = ((const LirvoChunk *)b)->offset;
    return x < y ? -1 : x > y;
}

// LIRVO_KEY_NONE falls to the default and gives 0 for every chunk, so as the secondary key it
// leaves the order to the main key alone.
static u32 key_value(const LirvoChunk &c, LirvoKey k)
{
    switch (k) {
    case LIRVO_KEY_SEQUENCE: return c.sequence;
    case LIRVO_KEY_B: return c.b;
    case LIRVO_KEY_C: return c.c;
    default: return 0;
    }
}

// The secondary key ranks first, and lirvo_kind_lower searches by the same order, so the two must
// change together. The chunk index breaks ties, which puts copies in file order once the table is
// sorted.
static bool entry_less(const LirvoKindEntry &a, const LirvoKindEntry &b)
{
    if (a.secondary != b.secondary)
        return a.secondary < b.secondary;
    if (a.key != b.key)
        return a.key < b.key;
    return a.chunk < b.chunk;
}

// Builds the sorted list of one tag's chunks, one entry per pair of keys. Having no such chunk is
// a success with a null list; otherwise the caller owns the array. Entries hold chunk indices, so
// the table must already be in its final order.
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
        // Copies are neighbours after the sort, so comparing with the last kept entry is enough:
        // sequences 5, 5, 7 keep the first 5 and the 7, with one dropped.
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

// Gives the position of the first entry not below (secondary, key), or n if all are below. The
// list must come from lirvo_kind_list.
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

// The result is an index into the chunk table, not a position in the list; -1 means that no entry
// matches.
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
    // A field counts only if the head covers it whole; others stay 0. With a head of 100 bytes
    // start_ns (88 to 95) is read, but wall_ns (96 to 103) is not.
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
    return x.sequence < y.sequence;
}

// Gives index-only chunks a stride and pairs their metadata with frames.
static int complete_unread(LirvoReader *r)
{
    // Needs the chunks sorted by offset. If no chunk has length 0, as after an open without
    // trusted entries, it returns before building the frame order.
    bool any = false;
    for (i32 i = 0; i < r->n_chunks; i++) {
        LirvoChunk &c = r->chunks[i];
        if (c.length != 0)
            continue;
        any = true;
        // The distance to the next known chunk stands in for the stride: offsets 4096 and 10240
        // give 6144. The last chunk is measured to the end of the file, and a distance that does
        // not fit becomes 0.
        const u64 next = i + 1 < r->n_chunks ? r->chunks[i + 1].offset : r->file_size;
        c.stride = next > c.offset && next - c.offset < 0xFFFFFFFFull ? (u32)(next - c.offset) : 0;
    }
    if (!any)
        return 0;
    i32 nf = 0;
    for (i32 i = 0; i < r->n_chunks; i++)
        nf += r->chunks[i].tag == LIRVO_TAG_VXRF;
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
        // Finds the frame with exactly the metadata's timestamp; among several, the sort puts the
        // lowest sequence first. Without a match c.c becomes 0xFFFFFFFF. The kind list
        // meta_by_frame is keyed by this value, so it has to be set before the lists are built.
        u32 *it = std::lower_bound(f, f + nf, ts, [chunks](u32 a, u64 t) { return chunks[a].timestamp < t; });
        c.c = it != f + nf && chunks[*it].timestamp == ts ? chunks[*it].sequence : 0xFFFFFFFFu;
    }
    free(f);
    return 0;
}

static void write_notes(LirvoReader *r)
{
    // At most one of these notes is written, the gravest first; the note on a missing last part is
    // added only if the text is still empty.
    const LirvoHeaderFields &h = r->header;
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
    if (!r->notes[0] && r->trailer_found && !(r->trailer_flags & 1))
        vx_err(r->notes, sizeof r->notes, "part %u is not the last: the following parts are not read",
               r->header_present ? (unsigned)h.part : 0u);
}

static void slot_positions(LirvoReader *r)
{
    // Used when there is no header; a zero denominator in the header counts as 1.
    double rate = 30.0;
    if (r->header_present)
        rate = (double)r->header.capture_num / (double)(r->header.capture_den ? r->header.capture_den : 1);
    i64 pos = 0;
    u64 tmax = 0;
    for (i32 i = 0; i < r->n_frames; i++) {
        const u64 t = r->chunks[r->frames[i].chunk].timestamp;
        if (i > 0) {
            // Every frame moves on by at least one slot, even if its timestamp repeats or goes
            // back, so two frames don't share a position.
            i64 step = 1;
            if (t > tmax) {
                // The step comes from file values: convert with saturation.
                i64 s = vx_sat_i64(std::floor((double)(t - tmax) * rate / 1e9 + 0.5));
                if (s > 1)
                    step = s;
            }
            if (__builtin_add_overflow(pos, step, &pos))
                pos = INT64_MAX;
        }
        r->slot_pos[i] = pos;
        if (i == 0 || t > tmax)
            tmax = t;
    }
}

int lirvo_reader_finish(LirvoReader *r)
{
    // 1.
    if (r->n_chunks > 1)
        qsort(r->chunks, (size_t)r->n_chunks, sizeof(LirvoChunk), cmp_chunk_offset);
    // 2.
    if (complete_unread(r) != 0)
        return -1;
    // 3. the header: without flag bit 0 and of part 0 preferred, then the first
    r->header_chunk = -1;
    // One more than the worst rank (3), so any header chunk beats it.
    int best_rank = 4;
    for (i32 i = 0; i < r->n_chunks; i++) {
        const LirvoChunk &c = r->chunks[i];
        if (c.tag != LIRVO_TAG_VXPH)
            continue;
        // The part weighs more than the flag: a flagged header of part 0 ranks 1 and is preferred
        // to an unflagged one of another part, which ranks 2. Equal ranks keep the earlier chunk.
        int rank = (c.flags & 1) + 2 * (c.b != 0);
        if (rank < best_rank) {
            best_rank = rank;
            r->header_chunk = i;
        }
        bool seen = false;
        for (i32 k = 0; k < r->n_parts; k++)
            seen |= r->parts[k] == c.b;
        if (!seen && r->n_parts < 8)
            r->parts[r->n_parts++] = c.b;
    }
    std::sort(r->parts, r->parts + r->n_parts);
    // 4.
    if (r->header_chunk >= 0) {
        const LirvoChunk &c = r->chunks[r->header_chunk];
        const u8 *p = lirvo_read_at(r, c.offset, c.length);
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
                // Copied because p belongs to the read window, which later reads move.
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
    // 7.
    if (r->n_frames > 0) {
        r->slot_pos = (i64 *)malloc((size_t)r->n_frames * sizeof(i64));
        if (!r->slot_pos)
            return -1;
        slot_positions(r);
    }
    // 8.
    write_notes(r);
    return 0;
}

// A trailer with flag bit 0 set states the total, and it is taken as it stands (source 0).
// Otherwise the result is the largest count that frames, indexes and any trailer suggest; source
// is 1 with a trailer and 2 without.
int lirvo_expected_frames(const LirvoReader *r, int *source)
{
    if (r->trailer_found && (r->trailer_flags & 1)) {
        if (source)
            *source = 0;
        return (int)std::min<u32>(r->trailer_frames_total, INT32_MAX);
    }
    u64 n = 0;
    // The list is sorted by sequence, so the last key is the highest; numbering from 0 makes the
    // count one more. Widening first keeps 0xFFFFFFFF + 1 from wrapping to 0.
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
    // Each module owns its field array, so these go before the array of modules.
    for (i32 i = 0; i < r->n_modules; i++)
        free(r->modules[i].fields);
    free(r->modules);
    lirvo_reader_free_buffers(r);
    // Still set only if the open ended early; a completed open has freed the hash and left null
    // here.
    free(r->hash_slots);
    free(r->hash_values);
    free(r->bad_set);
    free(r->followed_set);
    free(r->meta_key_below);
    // Clears the freed pointers and the counts, so nothing in the reader refers to released
    // memory.
    memset(r, 0, sizeof *r);
}
