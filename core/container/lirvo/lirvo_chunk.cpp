// .lirvo chunk heads: validation, the head searches (and the choice of the
// byte-wise search's kernel set), the read window and the cheap recognisers.
#include "core/container/lirvo/lirvo_chunk.h"

#include <bit>
#include <cstdlib>
#if defined(__SSE2__)
#include <emmintrin.h>
#include <xmmintrin.h>
#endif

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_crc_marks.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "core/container/lirvo/lirvo_tag_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"
#include "platform/vx_file.h"

const u8 LIRVO_SIGNATURE[8] = {0x89, 'L', 'I', 'R', 'V', 'O', 0x0D, 0x0A};

static const u32 tag_codes[10] = {
    LIRVO_TAG_VXPH, LIRVO_TAG_VXRL, LIRVO_TAG_VXRF, LIRVO_TAG_VXPM, LIRVO_TAG_VXPB,
    LIRVO_TAG_VXPA, LIRVO_TAG_VXPG, LIRVO_TAG_VXPI, LIRVO_TAG_VXPX, LIRVO_TAG_VXPE,
};

// Searches read windows of about this size.
static const u64 SEARCH_WINDOW_BYTES = 1u << 20;
// The read window reads at least this much, so consecutive small head reads
// hit the same window.
static const u64 READ_MIN_BYTES = 16u << 10;
static const u64 BUFFER_START_BYTES = 64u << 10;

int lirvo_tag_code(u32 tag)
{
    for (int i = 0; i < 10; i++)
        if (tag_codes[i] == tag)
            return i;
    return -1;
}

int lirvo_tag_known(u32 tag) { return lirvo_tag_code(tag) >= 0; }

u32 lirvo_tag_of_code(int code) { return code >= 0 && code < 10 ? tag_codes[code] : 0; }

static int tag_letters(const u8 *p)
{
    for (int i = 0; i < 4; i++)
        if (p[i] < 'A' || p[i] > 'Z')
            return 0;
    return 1;
}

u32 lirvo_tag_mask8(const u8 *p)
{
#if defined(__SSE2__)
    // Gather the tag word (bytes 0-3) of each candidate: dwords 0 and 2 of
    // each 16-byte load.
    const __m128 l0 = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)p));
    const __m128 l1 = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)(p + 16)));
    const __m128 l2 = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)(p + 32)));
    const __m128 l3 = _mm_castsi128_ps(_mm_loadu_si128((const __m128i *)(p + 48)));
    const __m128i t0 = _mm_castps_si128(_mm_shuffle_ps(l0, l1, _MM_SHUFFLE(2, 0, 2, 0)));
    const __m128i t1 = _mm_castps_si128(_mm_shuffle_ps(l2, l3, _MM_SHUFFLE(2, 0, 2, 0)));
    // A byte is a letter when (b - 'A') as unsigned is at most 25; a tag when
    // all four are.
    const __m128i a = _mm_set1_epi8('A'), z = _mm_set1_epi8(25), ones = _mm_set1_epi32(-1);
    const __m128i u0 = _mm_sub_epi8(t0, a), u1 = _mm_sub_epi8(t1, a);
    const __m128i k0 = _mm_cmpeq_epi32(_mm_cmpeq_epi8(_mm_max_epu8(u0, z), z), ones);
    const __m128i k1 = _mm_cmpeq_epi32(_mm_cmpeq_epi8(_mm_max_epu8(u1, z), z), ones);
    return (u32)_mm_movemask_ps(_mm_castsi128_ps(k0)) | ((u32)_mm_movemask_ps(_mm_castsi128_ps(k1)) << 4);
#else
    u32 out = 0;
    for (int j = 0; j < 8; j++)
        out |= (u32)tag_letters(p + 8 * j) << j;
    return out;
#endif
}

u64 lirvo_tag_mask64(const u8 *p)
{
#if defined(__SSE2__)
    // A letter mask of bytes 0-79, then the positions whose next three bytes
    // are letters too.
    const __m128i a = _mm_set1_epi8('A'), z = _mm_set1_epi8(25);
    u64 m[5];
    for (int i = 0; i < 5; i++) {
        const __m128i u = _mm_sub_epi8(_mm_loadu_si128((const __m128i *)(p + 16 * i)), a);
        m[i] = (u32)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_max_epu8(u, z), z));
    }
    const u64 lo = m[0] | m[1] << 16 | m[2] << 32 | m[3] << 48, hi = m[4];
    return lo & (lo >> 1 | hi << 63) & (lo >> 2 | hi << 62) & (lo >> 3 | hi << 61);
#else
    u64 out = 0;
    for (int j = 0; j < 64; j++)
        out |= (u64)tag_letters(p + j) << j;
    return out;
#endif
}

static u64 find_tag_ref(const u8 *p, u64 n_blocks, u64 *mask_out)
{
    for (u64 i = 0; i < n_blocks; i++)
        if (const u64 m = lirvo_tag_mask64(p + 64 * i)) {
            *mask_out = m;
            return i;
        }
    *mask_out = 0;
    return n_blocks;
}

void lirvo_tag_dsp_init(LirvoTagDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->find = find_tag_ref;
    if (!(cpu_flags & VX_CPU_AVX2))
        return;
    if (LirvoTagFindFn f = lirvo_tag_get_avx2()) {
        dsp->name = "avx2";
        dsp->find = f;
    }
    if (!(cpu_flags & VX_CPU_AVX512BW))
        return;
    if (LirvoTagFindFn f = lirvo_tag_get_avx512()) {
        dsp->name = "avx512";
        dsp->find = f;
    }
}

static VxDspTables<LirvoTagDsp> g_tag_dsp(lirvo_tag_dsp_init);

const LirvoTagDsp *lirvo_tag_dsp() { return &g_tag_dsp.get(); }

int lirvo_head_quick_test(const u8 *h)
{
    if (!tag_letters(h))
        return 0;
    u32 stride = vx_le32(h + 4), length = vx_le32(h + 8);
    u16 head_length = vx_le16(h + 30);
    return (stride % 8) == 0 && length >= 40 && length <= stride && head_length >= 40 &&
           head_length <= length;
}

u32 lirvo_chunk_bytes_crc(const u8 *chunk, u32 length)
{
    u32 crc = crc32c_update(0, chunk, 12);
    if (length > 16)
        crc = crc32c_update(crc, chunk + 16, length - 16);
    return crc;
}

void lirvo_chunk_kind_fields(LirvoChunk *c, const u8 *p)
{
    const u32 hl = c->head_length;
    c->a = 0;
    c->b = c->c = c->d = 0;
    switch (c->tag) {
    case LIRVO_TAG_VXPH:
        if (hl >= 78) c->b = vx_le16(p + 76);
        if (hl >= 84) c->c = vx_le32(p + 80);
        break;
    case LIRVO_TAG_VXRF:
        if (hl >= 72) c->b = vx_le32(p + 68);
        if (hl >= 55) c->c = p[54];
        if (hl >= 62) c->d = vx_le16(p + 60);
        break;
    case LIRVO_TAG_VXRL:
        if (hl >= 44) c->b = vx_le16(p + 42);
        if (hl >= 64) c->c = vx_le16(p + 62);
        break;
    case LIRVO_TAG_VXPM:
        if (hl >= 44) c->b = vx_le32(p + 40);
        if (hl >= 48) c->c = vx_le32(p + 44);
        break;
    case LIRVO_TAG_VXPB:
        if (hl >= 42) c->b = vx_le16(p + 40);
        if (hl >= 48) c->c = vx_le32(p + 44);
        break;
    case LIRVO_TAG_VXPA:
        if (hl >= 48) c->a = vx_le64(p + 40);
        if (hl >= 52) c->b = vx_le32(p + 48);
        if (hl >= 56) c->c = vx_le32(p + 52);
        if (hl >= 58) c->d = vx_le16(p + 56);
        if (hl > 58) c->d |= (u32)p[58] << 16;
        break;
    case LIRVO_TAG_VXPG:
        if (hl >= 44) c->b = vx_le32(p + 40);
        if (hl > 44) c->c = p[44];
        if (hl >= 46) c->d = p[45];
        break;
    case LIRVO_TAG_VXPI:
        if (hl >= 76) c->b = vx_le32(p + 72);
        if (hl >= 68) c->c = vx_le32(p + 64);
        break;
    case LIRVO_TAG_VXPX:
        if (hl >= 44) c->b = vx_le32(p + 40);
        break;
    default:
        break;
    }
}

// Grows a buffer by doubling from 64 KiB until it holds need bytes.
static int grow_buffer(u8 **buf, u64 *cap, u64 need)
{
    if (*cap >= need)
        return 0;
    u64 n = *cap ? *cap : BUFFER_START_BYTES;
    while (n < need) {
        if (n > (UINT64_MAX >> 1))
            return -1;
        n *= 2;
    }
    if (n > (u64)SIZE_MAX)
        return -1;
    u8 *p = (u8 *)realloc(*buf, (size_t)n);
    if (!p)
        return -1;
    *buf = p;
    *cap = n;
    return 0;
}

const u8 *lirvo_read_at(LirvoReader *r, u64 offset, u64 n)
{
    u64 end;
    if (!vx_add_u64(offset, n, &end) || end > r->file_size)
        return nullptr;
    if (r->win && offset >= r->win_start && end <= r->win_start + r->win_len)
        return r->win + (offset - r->win_start);
    u64 want = n > READ_MIN_BYTES ? n : READ_MIN_BYTES;
    if (want > r->file_size - offset)
        want = r->file_size - offset;
    if (grow_buffer(&r->win, &r->win_cap, want) != 0) {
        r->win_len = 0;
        return nullptr;
    }
    int64_t got = vx_pread(r->fd, r->win, want, offset);
    if (got < 0 || (u64)got < n) {
        r->win_len = 0;
        r->win_start = 0;
        return nullptr;
    }
    r->win_start = offset;
    r->win_len = (u64)got;
    return r->win;
}

const u8 *lirvo_read_range(LirvoReader *r, u64 from, u64 to)
{
    u64 end = to > UINT64_MAX - 39 ? UINT64_MAX : to + 39;
    if (end > r->file_size)
        end = r->file_size;
    if (from >= end)
        return nullptr;
    u64 n = end - from;
    if (grow_buffer(&r->scan, &r->scan_cap, n) != 0)
        return nullptr;
    int64_t got = vx_pread(r->fd, r->scan, n, from);
    if (got < 0 || (u64)got < n)
        return nullptr;
    return r->scan;
}

i64 lirvo_chunk_crc(LirvoReader *r, u64 offset, u32 length)
{
    if (length < 16)
        return -1;
    const u8 *p = lirvo_read_at(r, offset, length);
    if (!p)
        return -1;
    return (i64)lirvo_chunk_bytes_crc(p, length);
}

// Chunks above this size are checked in pieces, so that a false candidate
// found in damaged data does not grow the read window to 64 MiB.
static const u32 CRC_PIECE_BYTES = 1u << 20;

// Chunks longer than this are checked through the reader's CRC checkpoints
// once whole reads have spent their budget: damaged data can hold a false
// head every few bytes, each claiming the rest of the file, and reading each
// one's claim would cost the square of the file's size. Shorter ones cost no
// more than a checkpoint's partial blocks.
static const u32 CRC_MARKS_FROM_BYTES = 2 * LIRVO_CRC_MARK_BYTES;

i64 lirvo_crc_whole_budget = -1;

// CRC32C of the chunk at offset (bytes 0-11, then 16..length-1), read through
// the window. 1 with *crc_out, 0 when the bytes cannot be read.
static int chunk_crc_read(LirvoReader *r, u64 offset, u32 length, u32 *crc_out)
{
    // A real recording's chunks are checked about once each, by reading them
    // whole through the window, which reads nothing outside the chunk. Once
    // the whole reads of long chunks pass a few times the file, the heads
    // are claiming the same bytes over and over, and the checkpoints take
    // over.
    const u64 whole_budget =
        lirvo_crc_whole_budget >= 0 ? (u64)lirvo_crc_whole_budget : 4 * r->file_size + (64ull << 20);
    if (length > CRC_MARKS_FROM_BYTES && r->crc_whole_bytes > whole_budget) {
        const u8 *h = lirvo_read_at(r, offset, 12);
        if (!h)
            return 0;
        const int rc = lirvo_crc_marks_continue(r, crc32c_update(0, h, 12), offset + 16, offset + length, crc_out);
        if (rc >= 0)
            return rc;
        // Out of memory for the checkpoints: the chunk is read whole below.
    } else if (length > CRC_MARKS_FROM_BYTES) {
        r->crc_whole_bytes += length;
    }
    u32 crc = 0;
    for (u32 at = 0; at < length;) {
        const u32 n = length - at > CRC_PIECE_BYTES ? CRC_PIECE_BYTES : length - at;
        const u8 *p = lirvo_read_at(r, offset + at, n);
        if (!p)
            return 0;
        if (at == 0)
            crc = lirvo_chunk_bytes_crc(p, n);  // n >= 40: the head is whole
        else
            crc = crc32c_update(crc, p, n);
        at += n;
    }
    *crc_out = crc;
    return 1;
}

// The checks of a head's 40 bytes at offset that need nothing else: four
// letters, the sizes, the head length, the chunk inside the file. 1 when
// they pass.
static int head_bytes_ok(const u8 *h, u64 offset, u64 file_size)
{
    // letters
    if (!tag_letters(h))
        return 0;
    const u32 stride = vx_le32(h + 4), length = vx_le32(h + 8);
    const u16 head_length = vx_le16(h + 30);
    // sizes
    if (stride < 40 || (stride % 8) != 0 || length < 40 || length > stride || length > LIRVO_MAX_CHUNK_BYTES)
        return 0;
    // head length
    if (head_length < 40 || head_length > length)
        return 0;
    // inside the file
    return (u64)length <= file_size - offset;
}

// Head validation; `shifted` lifts the rule that a chunk starts at a multiple
// of 8 (for chunks that inserted or cut bytes moved off the grid).
static int read_head(LirvoReader *r, u64 offset, u32 wanted_tag, LirvoChunk *out, bool shifted)
{
    // 1. placement
    if ((!shifted && (offset & 7) != 0) || r->file_size < 40 || offset > r->file_size - 40)
        return 0;
    // 2. the 40 bytes
    const u8 *h = lirvo_read_at(r, offset, 40);
    if (!h)
        return 0;
    u32 tag = vx_le32(h);
    // 3. wanted tag
    if (wanted_tag && tag != wanted_tag)
        return 0;
    // 4. letters, 5. sizes, 6. head length, 7. inside the file
    if (!head_bytes_ok(h, offset, r->file_size))
        return 0;
    u32 stride = vx_le32(h + 4), length = vx_le32(h + 8), crc = vx_le32(h + 12);
    u32 rec = vx_le32(h + 16);
    u16 head_length = vx_le16(h + 30);
    LirvoChunk c;
    c.offset = offset;
    c.tag = tag;
    c.stride = stride;
    c.length = length;
    c.recording_id = rec;
    c.prev_stride = vx_le32(h + 20);
    c.sequence = vx_le32(h + 24);
    c.flags = vx_le16(h + 28);
    c.head_length = head_length;
    c.timestamp = vx_le64(h + 32);
    // The head pointer is not used past this point: the reads below move the
    // window.
    u32 got = 0;
    // 8. recording filter: only a known kind is worth its CRC here
    if (r->filter_on && rec != r->filter_id) {
        if (lirvo_tag_known(tag) && chunk_crc_read(r, offset, length, &got) && got == crc)
            r->n_foreign_valid++;
        else
            r->n_foreign_bad++;
        return 0;
    }
    // 9. CRC; 10. the whole chunk readable
    if (!chunk_crc_read(r, offset, length, &got))
        return 0;
    if (got != crc) {
        r->n_crc_mismatch++;
        return 0;
    }
    const u8 *p = lirvo_read_at(r, offset, head_length);
    if (!p)
        return 0;
    lirvo_chunk_kind_fields(&c, p);
    if (out)
        *out = c;
    return 1;
}

int lirvo_chunk_read_head(LirvoReader *r, u64 offset, u32 wanted_tag, LirvoChunk *out)
{
    return read_head(r, offset, wanted_tag, out, false);
}

int lirvo_chunk_read_head_shifted(LirvoReader *r, u64 offset, u32 wanted_tag, LirvoChunk *out)
{
    return read_head(r, offset, wanted_tag, out, true);
}

int lirvo_chunk_find_last(LirvoReader *r, u32 tag, u64 from, LirvoChunk *out)
{
    if (r->file_size < 40)
        return 0;
    u64 lo_all = (from + 7) & ~(u64)7;
    if (from > UINT64_MAX - 7)
        return 0;
    u64 hi = (r->file_size - 40) & ~(u64)7;
    if (lo_all > hi)
        return 0;
    for (;;) {
        u64 lo = hi >= lo_all + SEARCH_WINDOW_BYTES ? hi - SEARCH_WINDOW_BYTES + 8 : lo_all;
        lo = (lo + 7) & ~(u64)7;
        const u8 *buf = lirvo_read_range(r, lo, hi + 1);
        if (!buf)
            return 0;
        for (u64 c = hi + 8; c > lo;) {
            // Eight candidates at a time while a whole block lies above lo.
            if (c - lo >= 64) {
                u32 m = lirvo_tag_mask8(buf + (c - 64 - lo));
                if (m == 0) {
                    c -= 64;
                    continue;
                }
            }
            c -= 8;
            const u8 *h = buf + (c - lo);
            if (!lirvo_head_quick_test(h))
                continue;
            r->n_quick++;
            if (lirvo_chunk_read_head(r, c, tag, out))
                return 1;
        }
        if (lo <= lo_all)
            return 0;
        hi = lo - 8;
    }
}

// The lowest valid head in [from, limit) at a multiple of 8.
static int find_first(LirvoReader *r, u64 from, u64 limit, LirvoChunk *out)
{
    if (r->file_size < 40 || from > UINT64_MAX - 7)
        return 0;
    u64 c = (from + 7) & ~(u64)7;
    u64 stop = r->file_size - 39;  // candidates below this hold a whole head
    if (limit < stop)
        stop = limit;
    while (c < stop) {
        u64 win_end = stop - c > SEARCH_WINDOW_BYTES ? c + SEARCH_WINDOW_BYTES : stop;
        const u8 *buf = lirvo_read_range(r, c, win_end);
        if (!buf)
            return 0;
        const u64 base = c;
        for (; c < win_end; c += 8) {
            const u8 *h = buf + (c - base);
            if (win_end - c >= 64 && lirvo_tag_mask8(h) == 0) {
                // Eight candidates at a time while a whole block lies below
                // the window end (the buffer holds 39 bytes beyond it).
                c += 56;
                continue;
            }
            if (!lirvo_head_quick_test(h))
                continue;
            r->n_quick++;
            if (lirvo_chunk_read_head(r, c, 0, out))
                return 1;
            // The validation used the read window; the scan buffer still holds
            // this search's bytes.
        }
    }
    return 0;
}

// One candidate of the byte-wise search: h, the head's 40 bytes in the scan
// buffer, at offset. 1 with *out when it is a valid head.
static int shifted_candidate(LirvoReader *r, const u8 *h, u64 offset, LirvoChunk *out)
{
    if (!lirvo_head_quick_test(h))
        return 0;
    r->n_quick++;
    // A chunk the table holds is valid; one found bad before is not read
    // again.
    const i64 known = lirvo_table_find(r, offset);
    if (known >= 0) {
        *out = r->chunks[known];
        return 1;
    }
    // The validation would refuse a head whose own bytes fail, before it
    // counts anything: those are refused here without reading them again.
    if (!head_bytes_ok(h, offset, r->file_size))
        return 0;
    return lirvo_validate_shifted(r, offset, 0, out);
}

// The lowest valid head in [from, limit) at any byte offset (bytes inserted
// into or cut out of a recording move every later chunk off the multiples
// of 8).
static int find_first_shifted(LirvoReader *r, u64 from, u64 limit, LirvoChunk *out)
{
    if (r->file_size < 40)
        return 0;
    u64 stop = r->file_size - 39;  // candidates below this hold a whole head
    if (limit < stop)
        stop = limit;
    const LirvoTagFindFn find = lirvo_tag_dsp()->find;
    for (u64 c = from; c < stop;) {
        const u64 win_end = stop - c > SEARCH_WINDOW_BYTES ? c + SEARCH_WINDOW_BYTES : stop;
        const u8 *buf = lirvo_read_range(r, c, win_end);
        if (!buf)
            return 0;
        // The buffer holds the n candidates and the 39 bytes past them: the
        // 80 bytes of a block's tag mask lie within it.
        const u64 base = c, n = win_end - c, n_blocks = n / 64;
        for (u64 b = 0; b < n_blocks; b++) {
            u64 mask;
            b += find(buf + 64 * b, n_blocks - b, &mask);
            // The block's positions whose tag is four letters, in turn.
            for (; mask; mask &= mask - 1) {
                const u64 at = 64 * b + (u64)std::countr_zero(mask);
                if (shifted_candidate(r, buf + at, base + at, out))
                    return 1;
                // The validation used the read window; the scan buffer still
                // holds this search's bytes.
            }
        }
        // The last candidates, fewer than a block: one at a time, most ruled
        // out by their first byte.
        for (u64 at = 64 * n_blocks; at < n; at++)
            if ((u8)(buf[at] - 'A') <= 25 && shifted_candidate(r, buf + at, base + at, out))
                return 1;
        c = win_end;
    }
    return 0;
}

int lirvo_chunk_find_next(LirvoReader *r, u64 from, u64 limit, LirvoChunk *out)
{
    return find_first(r, from, limit, out);
}

int lirvo_chunk_find_shifted(LirvoReader *r, u64 from, u64 limit, LirvoChunk *out)
{
    return find_first_shifted(r, from, limit, out);
}

void lirvo_reader_forget_bytes(LirvoReader *r)
{
    r->win_len = 0;
    lirvo_crc_marks_free(r->crc_marks);
    r->crc_marks = nullptr;
    free(r->bad_set);
    r->bad_set = nullptr;
    r->bad_cap = r->n_bad = 0;
}

void lirvo_reader_free_buffers(LirvoReader *r)
{
    if (!r)
        return;
    free(r->win);
    free(r->scan);
    free(r->slice_buf);
    lirvo_crc_marks_free(r->crc_marks);
    r->crc_marks = nullptr;
    r->win = r->scan = r->slice_buf = nullptr;
    r->win_cap = r->scan_cap = r->slice_cap = 0;
    r->win_start = r->win_len = 0;
}

int lirvo_probe_signature(int fd)
{
    u8 b[48];
    int64_t got = vx_pread(fd, b, 48, 0);
    if (got != 48)
        return 0;
    return memcmp(b + 40, LIRVO_SIGNATURE, 8) == 0;
}

// A valid VXPH head at the header offset stored at byte 56 of an index or
// trailer chunk (read only when its head is at least 64 bytes long).
static int header_named_by(LirvoReader *r, const LirvoChunk *c)
{
    if (c->head_length < 64)
        return 0;
    const u8 *p = lirvo_read_at(r, c->offset + 56, 8);
    if (!p)
        return 0;
    u64 hoff = vx_le64(p);
    LirvoChunk h;
    return lirvo_chunk_read_head(r, hoff, LIRVO_TAG_VXPH, &h);
}

int lirvo_probe_deep(int fd)
{
    LirvoReader r;
    memset(&r, 0, sizeof r);
    r.fd = fd;
    int64_t size = vx_file_size(fd);
    r.file_size = size > 0 ? (u64)size : 0;
    int found = 0;
    LirvoChunk c;
    const u64 tail = 64u << 10;
    if (lirvo_chunk_find_last(&r, LIRVO_TAG_VXPE, r.file_size > tail ? r.file_size - tail : 0, &c)) {
        r.filter_id = c.recording_id;
        r.filter_on = 1;
        found = header_named_by(&r, &c);
        r.filter_on = 0;
    }
    if (!found) {
        const u64 index_tail = 64ull << 20;
        u64 from = r.file_size > index_tail ? r.file_size - index_tail : 0;
        if (lirvo_chunk_find_last(&r, LIRVO_TAG_VXPI, from, &c)) {
            r.filter_id = c.recording_id;
            r.filter_on = 1;
            found = header_named_by(&r, &c);
            r.filter_on = 0;
        }
    }
    if (!found) {
        const u64 head_span = 16ull << 20;
        found = lirvo_chunk_find_next(&r, 0, r.file_size < head_span ? r.file_size : head_span, &c);
    }
    lirvo_reader_free_buffers(&r);
    return found;
}
