// Checkpoint CRCs over one stretch of a .lirvo file.
//
// The stretch holds P(j * MARK) for the blocks j in [lo, lo + n), in a ring.
// P is the CRC32C from wherever the stretch was last started, extended below
// that point by splitting; either way P(b) = combine(P(a), crc[a, b), b - a)
// for any two points of the stretch, which is all a range needs: crc
// continued over [a, b) is combine(crc ^ P(a), P(b), b - a), and P at a point
// between checkpoints is the checkpoint below continued over under one block.
//
// Why the cost stays linear in the bytes a search passes over: a range that
// does not meet the stretch starts it afresh, which reads no more than the
// range itself; one that meets it only adds the blocks between the stretch
// and the range's far end, which lie in the range. So a run of heads that
// all claim the rest of the file reads it once, then costs each head its two
// partial blocks. The ring holds twice the longest range, so that a search
// moving one way only drops checkpoints it has passed for good.
#include "core/container/lirvo/lirvo_crc_marks.h"

#include <cstdlib>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "platform/vx_file.h"

static const u64 MARK = LIRVO_CRC_MARK_BYTES;
static const u32 FIRST_MARKS = 256;
static const u32 MAX_MARKS = 1u << 17;
static_assert(MAX_MARKS >= LIRVO_MAX_CHUNK_BYTES / LIRVO_CRC_MARK_BYTES + 2, "a range and its end blocks fit");
static_assert((u64)MAX_MARKS * LIRVO_CRC_MARK_BYTES >= 2ull * LIRVO_MAX_CHUNK_BYTES, "twice the longest range");
static const u64 PIECE_BLOCKS = 64;  // stretches grow by reads of up to 64 KiB
static const int CACHED_BLOCKS = 4;  // blocks kept for the partial CRCs at range ends

struct LirvoCrcMarks {
    u32 *vals;  // ring of checkpoint values
    u32 cap;    // a power of two
    u32 head;   // ring slot of block lo
    u32 n;      // checkpoints held
    u64 lo;     // block of the lowest checkpoint
    u8 *piece;  // read buffer of PIECE_BLOCKS blocks
    // Whole blocks (shorter at the end of the file) for the range ends.
    u8 *blocks;
    u64 block_id[CACHED_BLOCKS];  // block + 1, 0 empty
    u32 block_len[CACHED_BLOCKS];
    u64 block_used[CACHED_BLOCKS];
    u64 clock;
};

void lirvo_crc_marks_free(LirvoCrcMarks *m)
{
    if (!m)
        return;
    free(m->vals);
    free(m->piece);
    free(m->blocks);
    free(m);
}

static LirvoCrcMarks *marks_create()
{
    LirvoCrcMarks *m = (LirvoCrcMarks *)calloc(1, sizeof *m);
    if (!m)
        return nullptr;
    m->vals = (u32 *)malloc(FIRST_MARKS * sizeof(u32));
    m->piece = (u8 *)malloc(PIECE_BLOCKS * MARK);
    m->blocks = (u8 *)malloc(CACHED_BLOCKS * MARK);
    if (!m->vals || !m->piece || !m->blocks) {
        lirvo_crc_marks_free(m);
        return nullptr;
    }
    m->cap = FIRST_MARKS;
    return m;
}

static inline u32 &mark_at(LirvoCrcMarks *m, u64 j) { return m->vals[(m->head + (u32)(j - m->lo)) & (m->cap - 1)]; }

// Makes room for one more checkpoint: a larger ring, or at the largest the
// checkpoint at the other end goes (drop_front: the lowest). 0 or -1.
static int make_room(LirvoCrcMarks *m, bool drop_front)
{
    if (m->n < m->cap)
        return 0;
    if (m->cap >= MAX_MARKS) {
        if (drop_front) {
            m->head = (m->head + 1) & (m->cap - 1);
            m->lo++;
        }
        m->n--;
        return 0;
    }
    u32 *v = (u32 *)malloc((size_t)m->cap * 2 * sizeof(u32));
    if (!v)
        return -1;
    for (u32 i = 0; i < m->n; i++)
        v[i] = m->vals[(m->head + i) & (m->cap - 1)];
    free(m->vals);
    m->vals = v;
    m->cap *= 2;
    m->head = 0;
    return 0;
}

static int read_exact(LirvoReader *r, u8 *dst, u64 offset, u64 n)
{
    const int64_t got = vx_pread(r->fd, dst, n, offset);
    return got >= 0 && (u64)got == n;
}

// The first `need` bytes of block j (from the cache or the file), or null.
static const u8 *block_bytes(LirvoReader *r, LirvoCrcMarks *m, u64 j, u64 need)
{
    int slot = 0;
    for (int i = 0; i < CACHED_BLOCKS; i++) {
        if (m->block_id[i] == j + 1 && m->block_len[i] >= need) {
            m->block_used[i] = ++m->clock;
            return m->blocks + i * MARK;
        }
        if (m->block_used[i] < m->block_used[slot])
            slot = i;
    }
    const u64 start = j * MARK;
    const u64 len = r->file_size - start < MARK ? r->file_size - start : MARK;
    u8 *b = m->blocks + slot * MARK;
    m->block_id[slot] = 0;
    if (len < need || !read_exact(r, b, start, len))
        return nullptr;
    m->block_id[slot] = j + 1;
    m->block_len[slot] = (u32)len;
    m->block_used[slot] = ++m->clock;
    return b;
}

// Checkpoints down to block ja. 1, 0 unreadable, -1 out of memory.
static int extend_down(LirvoReader *r, LirvoCrcMarks *m, u64 ja)
{
    while (m->lo > ja) {
        const u64 nb = m->lo - ja < PIECE_BLOCKS ? m->lo - ja : PIECE_BLOCKS;
        const u64 first = m->lo - nb;
        if (!read_exact(r, m->piece, first * MARK, nb * MARK))
            return 0;
        for (u64 k = nb; k-- > 0;) {
            const u32 v = crc32c_split(mark_at(m, m->lo), crc32c_update(0, m->piece + k * MARK, MARK), MARK);
            if (make_room(m, false) != 0)
                return -1;
            m->head = (m->head - 1) & (m->cap - 1);
            m->lo--;
            m->vals[m->head] = v;
            m->n++;
        }
    }
    return 1;
}

// Checkpoints up to block jb. 1, 0 unreadable, -1 out of memory.
static int extend_up(LirvoReader *r, LirvoCrcMarks *m, u64 jb)
{
    while (m->lo + m->n - 1 < jb) {
        const u64 hi = m->lo + m->n - 1;
        const u64 nb = jb - hi < PIECE_BLOCKS ? jb - hi : PIECE_BLOCKS;
        if (!read_exact(r, m->piece, hi * MARK, nb * MARK))
            return 0;
        for (u64 k = 0; k < nb; k++) {
            const u32 v = crc32c_update(mark_at(m, m->lo + m->n - 1), m->piece + k * MARK, MARK);
            if (make_room(m, true) != 0)
                return -1;
            m->vals[(m->head + m->n) & (m->cap - 1)] = v;
            m->n++;
        }
    }
    return 1;
}

// P at pos, whose block the stretch holds. 1, or 0 unreadable.
static int point(LirvoReader *r, LirvoCrcMarks *m, u64 pos, u32 *out)
{
    const u64 j = pos / MARK, part = pos - j * MARK;
    u32 v = mark_at(m, j);
    if (part) {
        const u8 *b = block_bytes(r, m, j, part);
        if (!b)
            return 0;
        v = crc32c_update(v, b, (size_t)part);
    }
    *out = v;
    return 1;
}

int lirvo_crc_marks_continue(LirvoReader *r, u32 crc, u64 from, u64 to, u32 *crc_out)
{
    if (!r->crc_marks && !(r->crc_marks = marks_create()))
        return -1;
    LirvoCrcMarks *m = r->crc_marks;
    const u64 ja = from / MARK, jb = to / MARK;
    // A range that does not meet the stretch starts a new one.
    if (m->n == 0 || from > (m->lo + m->n - 1) * MARK || to < m->lo * MARK) {
        m->lo = ja;
        m->head = 0;
        m->vals[0] = 0;
        m->n = 1;
    }
    int rc = extend_down(r, m, ja);
    if (rc == 1)
        rc = extend_up(r, m, jb);
    if (rc != 1)
        return rc;  // the checkpoints made so far stay good
    u32 pa, pb;
    if (!point(r, m, from, &pa) || !point(r, m, to, &pb))
        return 0;
    *crc_out = crc32c_combine(crc ^ pa, pb, to - from);
    return 1;
}
