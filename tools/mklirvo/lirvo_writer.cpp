// .lirvo test-clip writer: field lists, the chunk emitter and the typed
// chunks. The clip builder with its damage, the presets and the manifest are
// in lirvo_clip.cpp, lirvo_presets.cpp and lirvo_manifest.cpp.
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tools/mklirvo/lirvo_writer_internal.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "platform/vx_file.h"

// ---------------------------------------------------------------------------
// Small helpers

namespace {

// These helpers write into a buffer that already has its final size: they neither grow it nor
// check the offset, so callers allocate first.
void put16(std::vector<u8> &b, size_t at, u16 v) { vx_put_le16(&b[at], v); }
void put32(std::vector<u8> &b, size_t at, u32 v) { vx_put_le32(&b[at], v); }
void put64(std::vector<u8> &b, size_t at, u64 v) { vx_put_le64(&b[at], v); }
// The float goes out as its 32-bit pattern in little-endian order. The memcpy reads that pattern
// without breaking the aliasing rules.
void putf(std::vector<u8> &b, size_t at, float f)
{
    u32 v;
    memcpy(&v, &f, 4);
    vx_put_le32(&b[at], v);
}

// The fixed part of a chunk whose head would be `head_bytes` long: `full`
// bytes of fields (offsets from the chunk start) cut to the head.
std::vector<u8> cut_fixed(const std::vector<u8> &full40, int head_length)
{
    // full40 holds bytes 40.. of the chunk
    size_t room = head_length > 40 ? (size_t)(head_length - 40) : 0;
    // With a head length of 64 the room is 24, so the first 24 bytes are kept. A head longer than
    // the known fields is filled up with zeros by the resize, and one of 40 or less gives an empty
    // result.
    std::vector<u8> f(full40.begin(), full40.begin() + std::min(room, full40.size()));
    f.resize(room, 0);
    return f;
}

// CRC of n zero bytes, for slices that are left as holes. Results are kept by length for the life
// of the process, so the equal slices of a big clip are computed once. The cache has no lock, so
// calls have to come from one thread.
u32 zero_crc(u64 n)
{
    static std::vector<std::pair<u64, u32>> cache;
    for (auto &e : cache)
        if (e.first == n)
            return e.second;
    static const std::vector<u8> zeros(1 << 20, 0);
    u32 crc = 0;
    for (u64 done = 0; done < n;) {
        // Long runs are fed through in blocks of at most 1 MiB; a 16 MiB slice takes 16 rounds
        // over the same zero buffer.
        u64 piece = std::min<u64>(n - done, zeros.size());
        crc = crc32c_update(crc, zeros.data(), (size_t)piece);
        done += piece;
    }
    cache.emplace_back(n, crc);
    return crc;
}

}  // namespace

// Reads n bytes or fails, looping because pread may return fewer than asked. End of file counts as
// a failure, and on failure buf may be partly filled. An interrupted call is repeated.
int lw_read_exact(int fd, void *buf, u64 n, u64 off)
{
    u64 done = 0;
    while (done < n) {
        ssize_t r = pread(fd, (u8 *)buf + done, (size_t)std::min<u64>(n - done, 1u << 30), (off_t)(off + done));
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return -1;
        done += (u64)r;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Field lists

void LwFieldList::add(u16 key, const void *value, u16 length)
{
    size_t at = bytes.size();
    // A record is a 4-byte head, the value, and zeros up to a multiple of 4. A value of 5 bytes
    // gets 3 bytes of padding and takes 12 in all; the outer & 3 turns the 4 that a length of 8
    // would give into 0. The stored length leaves the padding out, so readers have to round up
    // themselves.
    bytes.resize(at + 4 + length + ((4 - (length & 3)) & 3), 0);
    vx_put_le16(&bytes[at], key);
    vx_put_le16(&bytes[at + 2], length);
    // With no value there may be nothing behind the new head to index, and the pointer may be
    // null, so the copy is skipped.
    if (length)
        memcpy(&bytes[at + 4], value, length);
}

// Overwrites the first record whose key and length both match, so no later record moves. A record
// with the same key but another length is passed over. Returns false, with the list unchanged, if
// nothing matches.
bool LwFieldList::set(u16 key, const void *value, u16 length)
{
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const u16 k = vx_le16(&bytes[at]), n = vx_le16(&bytes[at + 2]);
        // A value that would run past the end means the bytes are not a well-formed list, so the
        // walk stops before reading outside them.
        if (at + 4 + n > bytes.size())
            return false;
        if (k == key && n == length) {
            memcpy(&bytes[at + 4], value, length);
            return true;
        }
        // The same rounding as in add; if the two differed, the walk would land in the middle of a
        // record.
        at += 4 + n + ((4 - (n & 3)) & 3);
    }
    return false;
}

void LwFieldList::add_u32(u16 key, u32 v)
{
    u8 b[4];
    vx_put_le32(b, v);
    add(key, b, 4);
}

// Reads the characters from s up to e, which need not end in a zero, and tries hexadecimal, then a
// decimal integer, then a floating-point number. Each attempt has to use up the whole range.
// is_int tells the caller whether iv holds the value or only d does.
static int parse_num(const char *s, const char *e, double *d, i64 *iv, bool *is_int)
{
    while (s < e && *s == ' ')
        s++;
    bool neg = false;
    const char *p = s;
    // The sign is taken off by hand because from_chars accepts neither a plus sign nor a 0x
    // prefix.
    if (p < e && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        p++;
    }
    if (e - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        u64 v = 0;
        // Parsed as unsigned, so that all 64 bits can be given: 0xFFFFFFFFFFFFFFFF ends up as -1
        // with the same bit pattern.
        auto r = std::from_chars(p + 2, e, v, 16);
        if (r.ptr != e || r.ec != std::errc())
            return -1;
        *iv = neg ? -(i64)v : (i64)v;
        *d = (double)*iv;
        *is_int = true;
        return 0;
    }
    i64 v = 0;
    auto r = std::from_chars(p, e, v, 10);
    // For "1.5" the parse stops at the point, so ptr is not e and the text goes on to the
    // floating-point attempt. Decimal digits too large for an i64 take the same path and are then
    // no longer integers.
    if (r.ptr == e && r.ec == std::errc()) {
        *iv = neg ? -v : v;
        *d = (double)*iv;
        *is_int = true;
        return 0;
    }
    // Starts again from s, not p, so that the sign is part of what is converted.
    if (vx_strtod_c(s, e, d) != (size_t)(e - s))
        return -1;
    *iv = (i64)0;
    *is_int = false;
    return 0;
}

// Parses one field and appends it to out only once everything has been accepted, so a failure
// leaves the list as it was. For example, "4176:I4B:90000,30,0,0,0" expands to the codes I, B, B,
// B, B and gives key 4176 with 8 bytes. The lone code "s" takes the rest of the text as it is,
// commas and colons included, without a terminating zero.
int lw_field_parse(const char *spec, LwFieldList *out, char *err, int errlen)
{
    const char *c1 = strchr(spec, ':');
    const char *c2 = c1 ? strchr(c1 + 1, ':') : nullptr;
    if (!c1 || !c2) {
        vx_err(err, errlen, "field \"%s\": expected KEY:TYPECODES:VALUES", spec);
        return -1;
    }
    u32 key = 0;
    auto kr = std::from_chars(spec, c1, key, 10);
    if (kr.ptr != c1 || kr.ec != std::errc() || key > 0xFFFF) {
        vx_err(err, errlen, "field \"%s\": key must be 0..65535", spec);
        return -1;
    }
    std::string types(c1 + 1, c2);
    const char *vals = c2 + 1;
    std::vector<u8> value;
    if (types == "s") {
        value.assign(vals, vals + strlen(vals));
    } else {
        // Expand the codes; a trailing '*' repeats the codes before it.
        std::vector<char> codes;
        bool star = false;
        for (size_t i = 0; i < types.size();) {
            // The star is only a flag: it makes the whole code list repeat over the values, so
            // "H*" with 1,2,3 gives 6 bytes.
            if (types[i] == '*') {
                star = true;
                i++;
                continue;
            }
            u32 n = 1;
            if (types[i] >= '0' && types[i] <= '9') {
                auto r = std::from_chars(types.data() + i, types.data() + types.size(), n, 10);
                i = (size_t)(r.ptr - types.data());
                // A count needs a code after it, and the limit of 4096 keeps a single count from
                // expanding into a huge list.
                if (i >= types.size() || n == 0 || n > 4096) {
                    vx_err(err, errlen, "field \"%s\": bad type codes", spec);
                    return -1;
                }
            }
            if (!strchr("qiIHBfd", types[i])) {
                vx_err(err, errlen, "field \"%s\": type code '%c' not one of qiIHBfds", spec, types[i]);
                return -1;
            }
            codes.insert(codes.end(), n, types[i]);
            i++;
        }
        std::vector<std::pair<const char *, const char *>> items;
        // Empty text means no values at all, not one empty value. That is allowed only with a
        // star, where it gives a field of length zero.
        if (*vals) {
            const char *p = vals;
            for (;;) {
                const char *q = strchr(p, ',');
                items.emplace_back(p, q ? q : p + strlen(p));
                if (!q)
                    break;
                p = q + 1;
            }
        }
        // The test for an empty code list comes first because the later ones divide by its size.
        // Without a star the numbers have to match exactly; with one, the values have to fill
        // whole rounds of the codes.
        if (codes.empty() || (!star && items.size() != codes.size()) ||
            (star && items.size() % codes.size() != 0)) {
            vx_err(err, errlen, "field \"%s\": %zu values for %zu type codes", spec, items.size(), codes.size());
            return -1;
        }
        for (size_t i = 0; i < items.size(); i++) {
            char code = codes[i % codes.size()];
            double d;
            i64 iv;
            bool is_int;
            // Whole numbers are accepted for f and d too, since parse_num sets d in both cases. A
            // fraction for an integer code is refused, not rounded.
            if (parse_num(items[i].first, items[i].second, &d, &iv, &is_int) != 0 ||
                (!is_int && code != 'f' && code != 'd')) {
                vx_err(err, errlen, "field \"%s\": value %zu is not a number of type %c", spec, i + 1, code);
                return -1;
            }
            u8 b[8];
            size_t n = 0;
            // The casts keep the low bits, so -1 as H is stored as FF FF, and the signed and
            // unsigned 32-bit codes can share a case. The f and d cases copy the value in host
            // byte order.
            switch (code) {
            case 'q': vx_put_le64(b, (u64)iv); n = 8; break;
            case 'i': case 'I': vx_put_le32(b, (u32)iv); n = 4; break;
            case 'H': vx_put_le16(b, (u16)iv); n = 2; break;
            case 'B': b[0] = (u8)iv; n = 1; break;
            case 'f': { float f = (float)d; memcpy(b, &f, 4); n = 4; break; }
            case 'd': memcpy(b, &d, 8); n = 8; break;
            }
            value.insert(value.end(), b, b + n);
        }
    }
    // The length field of a record has 16 bits, so a longer value could not be described.
    if (value.size() > 0xFFFF) {
        vx_err(err, errlen, "field \"%s\": value of %zu bytes (at most 65535)", spec, value.size());
        return -1;
    }
    out->add((u16)key, value.data(), (u16)value.size());
    return 0;
}

// ---------------------------------------------------------------------------
// Chunk emitter

LwWriter *lw_create(const char *path, u32 recording_id, char *err, int errlen)
{
    // Opened for reading as well because lw_patch reads chunks back. Truncating matters too: holes
    // and padding are never written, and over an old file they would show its former bytes.
    int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        vx_err(err, errlen, "cannot create %s: %s", path, strerror(errno));
        return nullptr;
    }
    LwWriter *w = new LwWriter;
    w->fd = fd;
    w->recording_id = recording_id;
    return w;
}

// Sets the file length, closes and frees the writer, which is gone afterwards even if this returns
// -1. A null writer is accepted and gives 0.
int lw_close(LwWriter *w, char *err, int errlen)
{
    if (!w)
        return 0;
    int rc = 0;
    // The last chunk may end in a hole or padding that was never written, so the file can be
    // shorter than offset. Setting its size makes those bytes exist as zeros.
    if (vx_ftruncate(w->fd, w->offset) != 0) {
        vx_err(err, errlen, "cannot extend the file to %llu bytes", (unsigned long long)w->offset);
        rc = -1;
    }
    // close is called whether or not the resize worked; the check of rc only keeps a first error
    // message from being replaced.
    if (close(w->fd) != 0 && rc == 0) {
        vx_err(err, errlen, "close failed: %s", strerror(errno));
        rc = -1;
    }
    delete w;
    return rc;
}

u64 lw_offset(const LwWriter *w) { return w->offset; }
const std::vector<LwChunkRec> &lw_chunks(const LwWriter *w) { return w->recs; }
// Leaves a gap without a record, rounded up so that the next chunk still starts on a multiple of
// 8: 5 bytes become 8. last_stride is not changed, so the next chunk still names the stride of the
// chunk before the gap.
void lw_skip(LwWriter *w, u64 n) { w->offset += (n + 7) & ~(u64)7; }

// The chunk's bytes up to the end of its uncovered data (holes and padding
// excluded), its stride and its record. 0 or -1 with a message.
int lw_chunk_serialise(const LwChunk &c, u32 rec_id, u32 prev_stride, std::vector<u8> *bytes, LwChunkRec *rec,
                       char *err, int errlen)
{
    // A negative head length means just long enough for the fixed part. An explicit one may be
    // longer, and the bytes between the fixed part and the payload then stay zero.
    int hl = c.head_length < 0 ? 40 + (int)c.fixed.size() : c.head_length;
    if (hl < 40 || hl > 0xFFFF) {
        vx_err(err, errlen, "head length %d outside 40..65535", hl);
        return -1;
    }
    if (c.fixed.size() > (size_t)(hl - 40)) {
        vx_err(err, errlen, "fixed part of %zu bytes runs past head length %d", c.fixed.size(), hl);
        return -1;
    }
    u64 length = (u64)hl + c.payload.size();
    if (length > LIRVO_MAX_CHUNK_BYTES) {
        vx_err(err, errlen, "chunk length %llu over 64 MiB", (unsigned long long)length);
        return -1;
    }
    // All that the chunk occupies, including the hole and padding that are never written. Without
    // an explicit stride this is rounded up to a multiple of 8, so 61 bytes give 64.
    u64 used = length + c.uncovered.size() + c.uncovered_hole + c.padding;
    u64 stride = c.stride ? c.stride : (used + 7) & ~(u64)7;
    if (c.stride) {
        if (c.stride < length) {
            vx_err(err, errlen, "stride %u below length %llu", c.stride, (unsigned long long)length);
            return -1;
        }
        if (c.stride % 8) {
            vx_err(err, errlen, "stride %u not a multiple of 8", c.stride);
            return -1;
        }
        if (c.stride < used) {
            vx_err(err, errlen, "stride %u below the %llu bytes the chunk holds", c.stride,
                   (unsigned long long)used);
            return -1;
        }
    }
    // The largest multiple of 8 that a 32-bit field can hold.
    if (stride > 0xFFFFFFF8ull) {
        vx_err(err, errlen, "stride %llu does not fit 32 bits", (unsigned long long)stride);
        return -1;
    }
    // Allocates only what gets written. The hole and padding appear in the stride alone, so a
    // slice hole of many megabytes costs no memory.
    bytes->assign(length + c.uncovered.size(), 0);
    std::vector<u8> &b = *bytes;
    memcpy(&b[0], &c.tag, 4);
    put32(b, 4, (u32)stride);
    put32(b, 8, (u32)length);
    put32(b, 16, rec_id);
    put32(b, 20, c.prev_stride >= 0 ? (u32)c.prev_stride : prev_stride);
    put32(b, 24, c.sequence);
    put16(b, 28, c.flags);
    put16(b, 30, (u16)hl);
    put64(b, 32, c.timestamp);
    if (!c.fixed.empty())
        memcpy(&b[40], c.fixed.data(), c.fixed.size());
    if (!c.payload.empty())
        memcpy(&b[hl], c.payload.data(), c.payload.size());
    if (!c.uncovered.empty())
        memcpy(&b[length], c.uncovered.data(), c.uncovered.size());
    // Covers the head and payload but not the data after length, so it has to follow the last
    // write to the covered part, the stride and previous stride included.
    u32 crc = lirvo_chunk_bytes_crc(b.data(), (u32)length);
    // XOR with a non-zero constant always gives a different value, so the stored CRC is sure to
    // mismatch. The record remembers this in crc_ok, and lw_patch uses the same constant to keep
    // the chunk damaged.
    if (c.bad_crc)
        crc ^= 0x5A5A5A5Au;
    put32(b, 12, crc);
    rec->tag = c.tag;
    rec->sequence = c.sequence;
    rec->stride = (u32)stride;
    rec->length = (u32)length;
    rec->flags = c.flags;
    rec->head_length = (u16)hl;
    rec->timestamp = c.timestamp;
    rec->recording_id = rec_id;
    rec->crc = crc;
    rec->crc_ok = !c.bad_crc;
    return 0;
}

// Appends a chunk at the current offset and returns its index in the records, which lw_patch takes
// as k. Offset, last stride and records change only after the write has succeeded, so after a
// failure the next chunk goes to the same place.
int lw_put(LwWriter *w, const LwChunk &c, char *err, int errlen)
{
    std::vector<u8> bytes;
    LwChunkRec rec;
    u32 rid = c.recording_id >= 0 ? (u32)c.recording_id : w->recording_id;
    if (lw_chunk_serialise(c, rid, w->last_stride, &bytes, &rec, err, errlen) != 0)
        return -1;
    rec.offset = w->offset;
    if (vx_pwrite_all(w->fd, bytes.data(), bytes.size(), w->offset) != 0) {
        vx_err(err, errlen, "write of %zu bytes at %llu failed", bytes.size(), (unsigned long long)w->offset);
        return -1;
    }
    // Moves on by the stride, not by the bytes written; the difference is the hole and padding,
    // which read as zeros.
    w->offset += rec.stride;
    w->last_stride = rec.stride;
    w->recs.push_back(rec);
    return (int)w->recs.size() - 1;
}

// Changes covered bytes of a chunk already written, for values known only later, and renews its
// CRC. In the record only crc is updated, so patching the sequence or timestamp in the head leaves
// the old value there.
int lw_patch(LwWriter *w, int k, u32 at, const void *src, u32 n, char *err, int errlen)
{
    if (k < 0 || (size_t)k >= w->recs.size()) {
        vx_err(err, errlen, "no chunk %d", k);
        return -1;
    }
    LwChunkRec &r = w->recs[k];
    // The sum is made in 64 bits so that it cannot wrap. The first 16 bytes are refused because
    // they hold the tag, stride, length and CRC, on which the record and this function rely.
    if ((u64)at + n > r.length || at < 16) {
        vx_err(err, errlen, "patch of %u bytes at %u outside the covered part (16..%u)", n, at, r.length);
        return -1;
    }
    std::vector<u8> b(r.length);
    if (lw_read_exact(w->fd, b.data(), r.length, r.offset) != 0) {
        vx_err(err, errlen, "read back of chunk %d failed", k);
        return -1;
    }
    memcpy(&b[at], src, n);
    u32 crc = lirvo_chunk_bytes_crc(b.data(), r.length);
    if (!r.crc_ok)
        crc ^= 0x5A5A5A5Au;
    put32(b, 12, crc);
    r.crc = crc;
    if (vx_pwrite_all(w->fd, b.data(), b.size(), r.offset) != 0) {
        vx_err(err, errlen, "rewrite of chunk %d failed", k);
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Typed chunks

LwChunk lw_header_chunk(const LwHeader &h, const std::vector<u8> &fields, u16 flags, int head_length)
{
    int hl = head_length < 0 ? LW_HEADER_HEAD_BYTES : head_length;
    std::vector<u8> f(LW_HEADER_HEAD_BYTES - 40, 0);
    // Turns an offset from the chunk start, as used in all the calls below, into an index in f,
    // which begins at byte 40 of the chunk.
    auto at = [](int off) { return (size_t)(off - 40); };
    memcpy(&f[at(40)], h.signature, 8);
    put16(f, at(48), h.version);
    put16(f, at(50), (u16)h.v50);
    put32(f, at(52), h.incompat);
    put32(f, at(56), h.v56);
    memcpy(&f[at(60)], h.v60, 16);
    put16(f, at(76), h.part);
    put32(f, at(80), h.v80);
    put64(f, at(88), h.start_ns);
    put64(f, at(96), h.wall_ns);
    put16(f, at(104), (u16)h.tz_minutes);
    f[at(106)] = h.b106;
    f[at(107)] = h.cfa;
    put16(f, at(108), h.sensor_w);
    put16(f, at(110), h.sensor_h);
    // One loop fills four arrays: three of 16-bit values at 112, 120 and 128, and the 32-bit black
    // levels at 144 to 159. The bytes from 136 to 143 between them are written separately.
    for (int i = 0; i < 4; i++) {
        put16(f, at(112 + 2 * i), (u16)h.v112[i]);
        put16(f, at(120 + 2 * i), (u16)h.active[i]);
        put16(f, at(128 + 2 * i), (u16)h.crop[i]);
        put32(f, at(144 + 4 * i), h.black[i]);
    }
    f[at(136)] = h.b136;
    f[at(137)] = h.b137;
    put16(f, at(138), (u16)h.v138);
    put32(f, at(140), h.white);
    put32(f, at(160), h.capture_num);
    put32(f, at(164), h.capture_den);
    put32(f, at(168), h.nominal_num);
    put32(f, at(172), h.nominal_den);
    memcpy(&f[at(176)], h.v176, 4);
    putf(f, at(180), h.k);
    put16(f, at(184), h.v184);
    put16(f, at(186), h.rotation);
    put16(f, at(188), h.v188);
    f[at(190)] = h.b190;
    put32(f, at(192), h.v192);
    LwChunk c;
    c.tag = LIRVO_TAG_VXPH;
    c.flags = flags;
    c.timestamp = h.start_ns;
    c.head_length = hl;
    // The fields are laid out in full first and cut afterwards. A head length of 128 keeps
    // everything up to the active area and drops the crop, which begins at 128.
    c.fixed = cut_fixed(f, hl);
    c.payload = fields;
    return c;
}

// Describes the slices in the payload and puts their bytes in the uncovered part, so the chunk's
// own CRC protects the tables but not the slice data. The slice data is protected only by the
// per-slice CRCs, when crc_flag is set.
LwChunk lw_frame_chunk(const LwFrameHead &h, const LwSlices &s, u32 sequence, u64 ts, int head_length)
{
    int hl = head_length < 0 ? LW_FRAME_HEAD_BYTES : head_length;
    std::vector<u8> f(LW_FRAME_HEAD_BYTES - 40, 0);
    auto at = [](int off) { return (size_t)(off - 40); };
    put32(f, at(40), h.v40);
    put16(f, at(44), h.width);
    put16(f, at(46), h.height);
    put16(f, at(48), h.origin_x);
    put16(f, at(50), h.origin_y);
    f[at(52)] = h.v52;
    f[at(53)] = h.shift;
    f[at(54)] = h.mode;
    f[at(55)] = h.coder;
    f[at(56)] = h.predictor;
    f[at(57)] = h.layout;
    put16(f, at(58), h.pred_threshold);
    put16(f, at(60), h.slices);
    put16(f, at(62), h.rows);
    put32(f, at(64), h.v64);
    put32(f, at(68), h.table_id);
    putf(f, at(72), h.a);
    putf(f, at(76), h.b);
    putf(f, at(80), h.c);
    putf(f, at(84), h.d);
    put16(f, at(88), h.white_point);
    put16(f, at(90), h.table_top);
    f[at(92)] = h.crc_flag;
    f[at(93)] = h.parts;
    put16(f, at(94), h.boundary);
    LwChunk c;
    c.tag = LIRVO_TAG_VXRF;
    c.sequence = sequence;
    c.timestamp = ts;
    c.head_length = hl;
    c.fixed = cut_fixed(f, hl);
    const size_t n = s.sizes.size();
    // Two tables one after the other: all sizes, then all CRCs. Four slices with CRCs take 32
    // bytes, with the CRCs starting at byte 16.
    c.payload.assign(4 * n * (h.crc_flag ? 2 : 1), 0);
    u64 total = 0;
    for (size_t i = 0; i < n; i++)
        total += s.sizes[i];
    bool given = !s.data.empty();
    LwRng rng(s.seed);
    if (given || s.fill != LW_SLICES_HOLE) {
        c.uncovered.assign(total, 0);
        u64 at_b = 0;
        for (size_t i = 0; i < n; i++) {
            // Given data goes before the fill mode. It is cut to the slice's size, and if shorter
            // the rest stays zero. Slices beyond the end of s.data follow the fill mode.
            if (given && i < s.data.size())
                memcpy(c.uncovered.data() + at_b, s.data[i].data(), std::min<size_t>(s.data[i].size(), s.sizes[i]));
            else if (s.fill == LW_SLICES_RANDOM)
                rng.fill(c.uncovered.data() + at_b, s.sizes[i]);
            at_b += s.sizes[i];
        }
    } else {
        c.uncovered_hole = total;
    }
    u64 at_b = 0;
    for (size_t i = 0; i < n; i++) {
        put32(c.payload, 4 * i, s.sizes[i]);
        if (h.crc_flag) {
            // Without a buffer the slices are holes that read back as zeros, so their CRC is that
            // of as many zero bytes.
            u32 crc = c.uncovered.empty() ? zero_crc(s.sizes[i])
                                          : crc32c_update(0, c.uncovered.data() + at_b, s.sizes[i]);
            put32(c.payload, 4 * (n + i), crc);
        }
        at_b += s.sizes[i];
    }
    return c;
}

// A metadata chunk has its own sequence number, and the frame it describes is named separately at
// byte 44, after the base at byte 40. Flag value 2 marks a key chunk.
LwChunk lw_meta_chunk(u32 own_seq, u32 described, u32 base, bool key, const std::vector<u8> &fields, u64 ts)
{
    LwChunk c;
    c.tag = LIRVO_TAG_VXPM;
    c.sequence = own_seq;
    c.flags = key ? 2 : 0;
    c.timestamp = ts;
    c.fixed.assign(8, 0);
    vx_put_le32(&c.fixed[0], base);
    vx_put_le32(&c.fixed[4], described);
    c.payload = fields;
    return c;
}

LwChunk lw_blob_chunk(u16 kind, u32 id, const std::vector<u8> &payload, u64 ts, bool in_head, u16 word42)
{
    LwChunk c;
    c.tag = LIRVO_TAG_VXPB;
    c.sequence = id;
    c.timestamp = ts;
    c.fixed.assign(8, 0);
    vx_put_le16(&c.fixed[0], kind);
    vx_put_le16(&c.fixed[2], word42);
    vx_put_le32(&c.fixed[4], (u32)payload.size());
    if (in_head) {
        // The payload becomes part of the head, padded to a multiple of 8: 5 bytes after the 8
        // fixed ones make 13, then 16, for a head of 56. The size at byte 44 stays 5, which is how
        // the padding can be told apart. Since a head has at most 65535 bytes, lw_chunk_serialise
        // refuses payloads above 65480 here.
        c.fixed.insert(c.fixed.end(), payload.begin(), payload.end());
        c.fixed.resize((c.fixed.size() + 7) & ~(size_t)7, 0);
    } else {
        c.payload = payload;
    }
    return c;
}

LwChunk lw_table_chunk(u32 id, const std::vector<u16> &values, u16 top, u16 flags, int count)
{
    LwChunk c;
    c.tag = LIRVO_TAG_VXRL;
    c.sequence = id;
    c.flags = flags;
    c.fixed.assign(24, 0);
    // A negative count means the real number of values. Any other is written as given, so a table
    // can declare more or fewer values than it holds.
    vx_put_le16(&c.fixed[2], (u16)(count < 0 ? values.size() : (size_t)count));
    vx_put_le16(&c.fixed[22], top);
    c.payload.resize(values.size() * 2);
    for (size_t i = 0; i < values.size(); i++)
        vx_put_le16(&c.payload[2 * i], values[i]);
    return c;
}

// The frame count, rate and format are written as passed and not compared with the size of pcm, so
// a caller can make a chunk whose head and data disagree.
LwChunk lw_audio_chunk(u32 seq, u64 first, u32 frames, u32 rate, u16 channels, u8 format,
                       const std::vector<u8> &pcm, u64 ts)
{
    LwChunk c;
    c.tag = LIRVO_TAG_VXPA;
    c.sequence = seq;
    c.timestamp = ts;
    c.fixed.assign(24, 0);
    vx_put_le64(&c.fixed[0], first);
    vx_put_le32(&c.fixed[8], frames);
    vx_put_le32(&c.fixed[12], rate);
    vx_put_le16(&c.fixed[16], channels);
    c.fixed[18] = format;
    c.payload = pcm;
    return c;
}

// Like the audio chunk, this takes count and record size on trust from the caller; neither is
// derived from records.
LwChunk lw_gyro_chunk(u32 seq, u32 count, u8 type, u8 size, const std::vector<u8> &records, u64 ts)
{
    LwChunk c;
    c.tag = LIRVO_TAG_VXPG;
    c.sequence = seq;
    c.timestamp = ts;
    c.fixed.assign(8, 0);
    vx_put_le32(&c.fixed[0], count);
    c.fixed[4] = type;
    c.fixed[5] = size;
    c.payload = records;
    return c;
}

// Writes as many of the four fields as fit the entry size: 8 bytes hold the offset, 12 add the
// tag, 16 the sequence and 24 the timestamp. Bytes beyond the last field that fits stay zero, as
// in an entry of 32, and an entry below 8 is all zeros.
static void put_entries(std::vector<u8> *payload, const std::vector<LwIndexEntry> &e, u16 entry_size)
{
    payload->assign(e.size() * entry_size, 0);
    for (size_t i = 0; i < e.size(); i++) {
        u8 *p = payload->data() + i * entry_size;
        if (entry_size >= 8) vx_put_le64(p, e[i].offset);
        if (entry_size >= 12) vx_put_le32(p + 8, e[i].tag);
        if (entry_size >= 16) vx_put_le32(p + 12, e[i].sequence);
        if (entry_size >= 24) vx_put_le64(p + 16, e[i].timestamp);
    }
}

// One link of the periodic index: prev is stored at byte 40 of the chunk, ahead of the covered
// start and the header offset. The fixed part of 40 bytes puts the entries at byte 80, and their
// number always comes from the list itself.
LwChunk lw_index_chunk(u32 seq, u64 prev, u64 covered_start, u64 header_offset,
                       const std::vector<LwIndexEntry> &entries, u32 frame_bound, u16 entry_size, u64 ts)
{
    LwChunk c;
    c.tag = LIRVO_TAG_VXPI;
    c.sequence = seq;
    c.timestamp = ts;
    c.fixed.assign(40, 0);
    vx_put_le64(&c.fixed[0], prev);
    vx_put_le64(&c.fixed[8], covered_start);
    vx_put_le64(&c.fixed[16], header_offset);
    vx_put_le32(&c.fixed[24], (u32)entries.size());
    vx_put_le16(&c.fixed[28], entry_size);
    vx_put_le32(&c.fixed[32], frame_bound);
    put_entries(&c.payload, entries, entry_size);
    return c;
}

// Uses the same entry layout as the periodic index but has no links, so its head is only 48 bytes.
// The sequence keeps its default.
LwChunk lw_end_index_chunk(const std::vector<LwIndexEntry> &entries, u16 entry_size, u64 ts)
{
    LwChunk c;
    c.tag = LIRVO_TAG_VXPX;
    c.timestamp = ts;
    c.fixed.assign(8, 0);
    vx_put_le32(&c.fixed[0], (u32)entries.size());
    vx_put_le16(&c.fixed[4], entry_size);
    put_entries(&c.payload, entries, entry_size);
    return c;
}

LwChunk lw_trailer_chunk(const LwTrailer &t, u32 seq, u64 ts, int head_length)
{
    std::vector<u8> f(56, 0);
    put64(f, 0, t.end_index);
    put64(f, 8, t.stored48);
    put64(f, 16, t.header_offset);
    put32(f, 24, t.frames_part);
    put32(f, 28, t.flags);
    put32(f, 32, t.frames_total);
    put64(f, 40, t.part_bytes);
    put64(f, 48, t.preview);
    LwChunk c;
    c.tag = LIRVO_TAG_VXPE;
    c.sequence = seq;
    c.timestamp = ts;
    c.head_length = head_length;
    // No default head length is filled in here, unlike in the header and frame builders. All 56
    // bytes of fields need a head of 96; a shorter one drops fields from the end, so 88 loses the
    // preview offset.
    c.fixed = cut_fixed(f, head_length);
    return c;
}

