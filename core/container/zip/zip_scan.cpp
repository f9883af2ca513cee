// The local-header scan: the entry list of an archive whose directory is
// missing or unusable, rebuilt by walking the records from the start of the
// file. Records whose end cannot be found are passed over to the next local
// header that validates and listed as damaged.
#include <cstdlib>

#include "core/container/zip/zip_archive_internal.h"
#include "platform/vx_file.h"

namespace zip_internal {

namespace {

// State of one local-header scan.
struct Scan {
    ZipArchive *a;
    u8 *names;  // name and extra field of the current header
    u64 names_cap;
    u8 *piece;  // descriptor-search buffer
    u64 piece_cap;
    u64 hint_zstd;   // size found for the last open ZSTD record
    u64 hint_other;  // the same for any other method
};

bool is_next_signature(u32 s)
{
    return s == SIG_CENTRAL || s == SIG_LOCAL || s == SIG_END || s == SIG_END64;
}

// Tests for the data descriptor of a record of csize / usize bytes at p (avail
// bytes of it in memory, file_left bytes of file from p). When the file goes on
// past the descriptor, a known record signature must follow it.
bool descriptor_matches(const u8 *p, u64 avail, u64 file_left, u64 width, u64 csize, u64 usize,
                        u32 *crc_out)
{
    if (avail < width || file_left < width || vx_le32(p) != SIG_DESCRIPTOR)
        return false;
    if (width == DESCRIPTOR64_BYTES) {
        if (vx_le64(p + 8) != csize || vx_le64(p + 16) != usize)
            return false;
    } else {
        if ((u64)vx_le32(p + 8) != csize || vx_le32(p + 12) != (u32)usize)
            return false;
    }
    if (file_left >= width + 4 && (avail < width + 4 || !is_next_signature(vx_le32(p + width))))
        return false;
    *crc_out = vx_le32(p + 4);
    return true;
}

// Reads n bytes at offset into the scan's piece buffer (grown as needed, up
// to one search piece and its tail) and counts the read. The bytes that came,
// or -1 when out of memory.
i64 read_piece(Scan *s, u64 offset, u64 n)
{
    if (n > s->piece_cap) {
        u64 want = min_u64(sat_add(n, n / 2), SEARCH_PIECE_BYTES + DESCRIPTOR_TAIL_BYTES);
        if (want < n)
            want = n;
        free(s->piece);
        s->piece = (u8 *)malloc(want);
        s->piece_cap = s->piece ? want : 0;
        if (!s->piece)
            return -1;
    }
    i64 got = vx_pread(s->a->fd, s->piece, n, offset);
    s->a->scan_reads++;
    if (got < 0)
        got = 0;
    s->a->scan_bytes += (u64)got;
    return got;
}

// Tests the positions [start, stop) for the descriptor of the record at data
// offset d, reading in pieces and stopping at the first hit. 1 hit, 0 none,
// -1 out of memory.
int search_span(Scan *s, u64 start, u64 stop, u64 d, u64 usize, u64 width, u64 *size_out,
                u32 *crc_out)
{
    const u64 fsize = s->a->file_size;
    for (u64 ps = start; ps < stop;) {
        u64 pe = min_u64(stop, sat_add(ps, SEARCH_PIECE_BYTES));
        u64 n = min_u64(sat_add(pe, DESCRIPTOR_TAIL_BYTES), fsize) - ps;
        const i64 got = read_piece(s, ps, n);
        if (got < 0)
            return -1;
        const u8 *b = s->piece;
        const u64 test_end = pe - ps;
        u64 i = 0;
        while (i < test_end) {
            const u8 *q = (const u8 *)memchr(b + i, 0x50, test_end - i);
            if (!q)
                break;
            u64 k = (u64)(q - b);
            u64 avail = (u64)got > k ? (u64)got - k : 0;
            if (descriptor_matches(q, avail, fsize - (ps + k), width, ps + k - d, usize, crc_out)) {
                *size_out = ps + k - d;
                return 1;
            }
            i = k + 1;
        }
        ps = pe;
    }
    return 0;
}

// Whether a local header at offset p (its first 30 bytes at h) can start a
// record: a name of 1..RESYNC_NAME_BYTES bytes without a NUL, and the name and
// extra field inside the file. Used where the scan lost a record's end and
// looks for the next one, so that a signature inside data is not taken.
bool local_header_validates(Scan *s, const u8 *h, u64 p)
{
    const u64 fsize = s->a->file_size;
    const u64 name_len = vx_le16(h + 26);
    const u64 extra_len = vx_le16(h + 28);
    if (vx_le32(h) != SIG_LOCAL || name_len < 1 || name_len > RESYNC_NAME_BYTES ||
        fsize - p - LOCAL_HEAD_BYTES < name_len + extra_len)
        return false;
    u8 name[RESYNC_NAME_BYTES];
    s->a->scan_reads++;
    if (!read_exact(s->a->fd, name, name_len, p + LOCAL_HEAD_BYTES))
        return false;
    return memchr(name, 0, name_len) == nullptr;
}

// The next local header at or after `from` that validates, read in pieces.
// 1 found (*at), 0 none before the end of the file, -1 out of memory.
int find_next_local(Scan *s, u64 from, u64 *at)
{
    const u64 fsize = s->a->file_size;
    if (fsize < LOCAL_HEAD_BYTES)
        return 0;
    const u64 last = fsize - LOCAL_HEAD_BYTES;  // the last position with a whole header
    for (u64 ps = from; ps <= last;) {
        // A piece and the rest of a header at its last position: no read is
        // larger than those of the descriptor search.
        const u64 pe = min_u64(last + 1, sat_add(ps, SEARCH_PIECE_BYTES + DESCRIPTOR_TAIL_BYTES - LOCAL_HEAD_BYTES + 1));
        const i64 got = read_piece(s, ps, pe - ps + LOCAL_HEAD_BYTES - 1);
        if (got < 0)
            return -1;
        const u8 *b = s->piece;
        const u64 test_end = min_u64(pe - ps, (u64)got >= LOCAL_HEAD_BYTES ? (u64)got - LOCAL_HEAD_BYTES + 1 : 0);
        for (u64 i = 0; i < test_end;) {
            const u8 *q = (const u8 *)memchr(b + i, 0x50, test_end - i);
            if (!q)
                break;
            const u64 k = (u64)(q - b);
            // The header is copied out: the name check reads the file again.
            u8 h[LOCAL_HEAD_BYTES];
            memcpy(h, q, sizeof h);
            if (local_header_validates(s, h, ps + k)) {
                *at = ps + k;
                return 1;
            }
            i = k + 1;
        }
        ps = pe;
    }
    return 0;
}

// Finds the descriptor of a record of unknown compressed size by reading
// windows around a guessed size: the last size of its kind when there is one,
// else half the uncompressed size. Each miss widens the window four-fold until
// one pass has covered everything from the data up to the search limit.
// 1 found, 0 not found, -1 out of memory.
int find_descriptor(Scan *s, u64 d, u64 usize, u64 width, u64 hint, u64 *size_out, u32 *crc_out)
{
    const u64 fsize = s->a->file_size;
    if (d > fsize)
        return 0;
    const u64 slack = sat_add(usize, usize / 128);
    const u64 limit = min_u64(sat_add(d, sat_add(slack, 65536)), fsize);
    u64 guess, window;
    if (hint && hint <= slack) {
        guess = hint;
        window = hint / 64 > SEARCH_MIN_WINDOW ? hint / 64 : SEARCH_MIN_WINDOW;
    } else {
        guess = usize / 2;
        window = guess + 1;
    }
    for (;;) {
        u64 start = sat_add(d, guess > window ? guess - window : 0);
        u64 stop = min_u64(sat_add(d, sat_add(guess, window)), limit);
        if (start < stop) {
            int r = search_span(s, start, stop, d, usize, width, size_out, crc_out);
            if (r)
                return r;
        }
        if (start <= d && stop >= limit)
            return 0;
        u64 grown;
        window = vx_mul_u64(window, 4, &grown) ? grown : UINT64_MAX;
    }
}

// Walks the zstd frames from the data offset to find where the record ends,
// then checks for its descriptor there. 1 found, 0 not.
int walk_zstd_frames(Scan *s, u64 d, u64 usize, u64 width, u64 *size_out, u32 *crc_out)
{
    ZipArchive *a = s->a;
    const u64 fsize = a->file_size;
    u64 pos = d;
    int frames = 0;
    for (;;) {
        if (pos > fsize || fsize - pos < 6)
            break;
        u8 h[ZSTD_HEAD_READ_BYTES];
        u64 n = min_u64(sizeof h, fsize - pos);
        a->scan_reads++;
        if (!read_exact(a->fd, h, n, pos) || vx_le32(h) != ZSTD_FRAME_MAGIC)
            break;
        const u8 desc = h[4];
        if (desc & 0x08)  // reserved bit
            return 0;
        static const u8 dict_bytes[4] = {0, 1, 2, 4};
        static const u8 fcs_bytes[4] = {0, 2, 4, 8};
        const bool single = desc & 0x20;
        u64 head = 5 + (single ? 0 : 1) + dict_bytes[desc & 3] + fcs_bytes[desc >> 6];
        if ((desc >> 6) == 0 && single)
            head += 1;
        const u64 frame_start = pos;
        pos += head;
        for (;;) {
            if (pos > fsize || fsize - pos < 3)
                return 0;
            u8 bh_bytes[3];
            const u8 *bh = bh_bytes;
            if (pos + 3 <= frame_start + n) {
                bh = h + (pos - frame_start);
            } else {
                a->scan_reads++;
                if (!read_exact(a->fd, bh_bytes, 3, pos))
                    return 0;
            }
            u32 v = (u32)bh[0] | ((u32)bh[1] << 8) | ((u32)bh[2] << 16);
            u32 type = (v >> 1) & 3, bsize = v >> 3;
            if (type == 3 || bsize > ZSTD_MAX_BLOCK_BYTES)
                return 0;
            pos += 3 + (type == 1 ? 1 : bsize);
            if (v & 1)
                break;
        }
        if (desc & 0x04)  // content checksum
            pos += 4;
        frames++;
    }
    if (!frames || pos > fsize)
        return 0;
    u8 b[DESCRIPTOR_TAIL_BYTES];
    u64 n = min_u64(sizeof b, fsize - pos);
    if (n < DESCRIPTOR_BYTES)
        return 0;
    a->scan_reads++;
    if (!read_exact(a->fd, b, n, pos))
        return 0;
    if (!descriptor_matches(b, n, fsize - pos, width, pos - d, usize, crc_out))
        return 0;
    *size_out = pos - d;
    return 1;
}

// Size of a record whose local header left it open (descriptor follows the
// data). 1 found, 0 not, -1 out of memory.
int find_open_size(Scan *s, u16 method, u64 d, u64 usize, u64 width, u64 *size_out, u32 *crc_out)
{
    const bool zstd = method == ZIP_METHOD_ZSTD;
    u64 *hint = zstd ? &s->hint_zstd : &s->hint_other;
    int r = 0;
    if (zstd && !*hint)
        r = walk_zstd_frames(s, d, usize, width, size_out, crc_out);
    if (!r)
        r = find_descriptor(s, d, usize, width, *hint, size_out, crc_out);
    if (r == 1)
        *hint = *size_out;
    return r;
}

}  // namespace

// Rebuilds the entry list from the local headers, from the start of the file
// up to the first record that is not whole. A record whose size the local
// header left open and whose end cannot be found is passed over to the next
// local header that validates and listed in the damage list. 0 with entries,
// -1 otherwise.
int scan_local_headers(ZipArchive *a, char *err, int errlen)
{
    drop_entries(a);
    Scan s{};
    s.a = a;
    int rc = -1;
    const u64 fsize = a->file_size;
    u64 off = 0;
    while (off <= fsize && fsize - off >= LOCAL_HEAD_BYTES) {
        u8 h[LOCAL_HEAD_BYTES];
        if (!read_exact(a->fd, h, LOCAL_HEAD_BYTES, off) || vx_le32(h) != SIG_LOCAL)
            break;
        ZipEntry e{};
        e.flags = vx_le16(h + 6);
        e.method = vx_le16(h + 8);
        e.crc32 = vx_le32(h + 14);
        u64 csize = vx_le32(h + 18);
        u64 usize = vx_le32(h + 22);
        const u64 name_len = vx_le16(h + 26);
        const u64 extra_len = vx_le16(h + 28);
        if (fsize - off - LOCAL_HEAD_BYTES < name_len + extra_len)
            break;
        // The name buffer grows with the headers met (at most the longest
        // name and extra field a header can give).
        if (!s.names || name_len + extra_len > s.names_cap) {
            free(s.names);
            s.names_cap = name_len + extra_len > 4096 ? NAME_EXTRA_BYTES : 4096;
            s.names = (u8 *)malloc(s.names_cap);
            if (!s.names) {
                vx_err(err, errlen, "out of memory");
                goto done;
            }
        }
        if (!read_exact(a->fd, s.names, name_len + extra_len, off + LOCAL_HEAD_BYTES))
            break;
        VxReader z;
        const bool has64 = find_zip64_field(s.names + name_len, extra_len, &z);
        if (has64)
            apply_zip64(&z, &usize, &csize, nullptr);
        const u64 d = off + LOCAL_HEAD_BYTES + name_len + extra_len;
        const u64 width = has64 ? DESCRIPTOR64_BYTES : DESCRIPTOR_BYTES;
        const bool has_desc = e.flags & FLAG_DESCRIPTOR;
        u64 size = csize;
        if (e.method == ZIP_METHOD_STORE && csize == 0)
            size = usize;
        // A compressed record always has data, also for an empty file (a
        // DEFLATE or zstd stream of nothing takes a few bytes): its size 0
        // before a descriptor is open whatever size it declares.
        const bool open = has_desc && size == 0 && (usize != 0 || e.method != ZIP_METHOD_STORE);
        if (open) {
            int r = find_open_size(&s, e.method, d, usize, width, &size, &e.crc32);
            if (r == 0) {
                // The record's end is lost: go on at the next local header
                // that validates, and list this record as damaged. Without
                // one (a cut archive) the scan ends here.
                u64 next = 0;
                r = find_next_local(&s, d, &next);
                if (r > 0) {
                    ZipDamage damage{};
                    damage.local_header_offset = off;
                    damage.next_offset = next;
                    damage.reason = ZIP_DAMAGE_NO_SIZE;
                    if (append_damage(a, s.names, name_len, damage) < 0)
                        r = -1;
                    off = next;
                }
                if (r > 0)
                    continue;
            }
            if (r < 0) {
                vx_err(err, errlen, "out of memory");
                goto done;
            }
            if (r == 0)
                break;
        } else if (e.method != ZIP_METHOD_STORE && size == 0 && usize != 0) {
            break;
        }
        u64 rec_end;
        if (!vx_add_u64(d, size, &rec_end) || rec_end > fsize)
            break;
        e.compressed_size = size;
        e.uncompressed_size = usize;
        if (name_len > 0 && s.names[name_len - 1] == '/')
            e.kind = ZIP_KIND_DIRECTORY;
        e.local_header_offset = off;
        e.data_offset = d;
        off = rec_end;
        if (has_desc) {
            u8 db[8];
            u64 n = min_u64(sizeof db, fsize - rec_end);
            u64 desc_len = width - 4;  // taken to carry no signature
            if (n >= 4 && read_exact(a->fd, db, n, rec_end) && vx_le32(db) == SIG_DESCRIPTOR) {
                desc_len = width;
                if (!open && n >= 8)
                    e.crc32 = vx_le32(db + 4);
            } else if (!open && e.crc32 == 0) {
                // Neither the local header nor the descriptor gives the
                // CRC-32: the record cannot be checked.
                e.crc_unknown = 1;
            }
            off = rec_end + desc_len;
        }
        if (append_entry(a, s.names, name_len, e) < 0) {
            vx_err(err, errlen, "out of memory");
            goto done;
        }
    }
    a->rebuilt = 1;
    a->data_end = off;
    if (a->n_entries > 0)
        rc = 0;
    else
        vx_err(err, errlen, "not ZIP or no whole record");
done:
    free(s.names);
    free(s.piece);
    return rc;
}


}  // namespace zip_internal
