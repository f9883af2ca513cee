// .lirvo test-clip writer: chunk emitter, typed chunks, the clip builder,
// damage and the manifest.
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/mklirvo/lirvo_frames.h"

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

struct Rng {
    u64 s;
    explicit Rng(u64 seed) : s(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    u64 next()
    {
        // splitmix64: good enough for test bytes, identical everywhere
        u64 z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    void fill(u8 *p, size_t n)
    {
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            u64 v = next();
            memcpy(p + i, &v, 8);
        }
        if (i < n) {
            u64 v = next();
            memcpy(p + i, &v, n - i);
        }
    }
};

void put16(std::vector<u8> &b, size_t at, u16 v) { vx_put_le16(&b[at], v); }
void put32(std::vector<u8> &b, size_t at, u32 v) { vx_put_le32(&b[at], v); }
void put64(std::vector<u8> &b, size_t at, u64 v) { vx_put_le64(&b[at], v); }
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
    std::vector<u8> f(full40.begin(), full40.begin() + std::min(room, full40.size()));
    f.resize(room, 0);
    return f;
}

u32 zero_crc(u64 n)
{
    static std::vector<std::pair<u64, u32>> cache;
    for (auto &e : cache)
        if (e.first == n)
            return e.second;
    static const std::vector<u8> zeros(1 << 20, 0);
    u32 crc = 0;
    for (u64 done = 0; done < n;) {
        u64 piece = std::min<u64>(n - done, zeros.size());
        crc = crc32c_update(crc, zeros.data(), (size_t)piece);
        done += piece;
    }
    cache.emplace_back(n, crc);
    return crc;
}

void tag_text(u32 tag, char out[5])
{
    for (int i = 0; i < 4; i++) {
        u8 c = (u8)(tag >> (8 * i));
        out[i] = c >= 32 && c < 127 && c != '"' && c != '\\' ? (char)c : '?';
    }
    out[4] = 0;
}

int read_exact(int fd, void *buf, u64 n, u64 off)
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

}  // namespace

// ---------------------------------------------------------------------------
// Field lists

void LwFieldList::add(u16 key, const void *value, u16 length)
{
    size_t at = bytes.size();
    bytes.resize(at + 4 + length + ((4 - (length & 3)) & 3), 0);
    vx_put_le16(&bytes[at], key);
    vx_put_le16(&bytes[at + 2], length);
    if (length)
        memcpy(&bytes[at + 4], value, length);
}

bool LwFieldList::set(u16 key, const void *value, u16 length)
{
    for (size_t at = 0; at + 4 <= bytes.size();) {
        const u16 k = vx_le16(&bytes[at]), n = vx_le16(&bytes[at + 2]);
        if (at + 4 + n > bytes.size())
            return false;
        if (k == key && n == length) {
            memcpy(&bytes[at + 4], value, length);
            return true;
        }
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

static int parse_num(const char *s, const char *e, double *d, i64 *iv, bool *is_int)
{
    while (s < e && *s == ' ')
        s++;
    bool neg = false;
    const char *p = s;
    if (p < e && (*p == '-' || *p == '+')) {
        neg = *p == '-';
        p++;
    }
    if (e - p > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        u64 v = 0;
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
    if (r.ptr == e && r.ec == std::errc()) {
        *iv = neg ? -v : v;
        *d = (double)*iv;
        *is_int = true;
        return 0;
    }
    if (vx_strtod_c(s, e, d) != (size_t)(e - s))
        return -1;
    *iv = (i64)0;
    *is_int = false;
    return 0;
}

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
            if (types[i] == '*') {
                star = true;
                i++;
                continue;
            }
            u32 n = 1;
            if (types[i] >= '0' && types[i] <= '9') {
                auto r = std::from_chars(types.data() + i, types.data() + types.size(), n, 10);
                i = (size_t)(r.ptr - types.data());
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
            if (parse_num(items[i].first, items[i].second, &d, &iv, &is_int) != 0 ||
                (!is_int && code != 'f' && code != 'd')) {
                vx_err(err, errlen, "field \"%s\": value %zu is not a number of type %c", spec, i + 1, code);
                return -1;
            }
            u8 b[8];
            size_t n = 0;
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
    if (value.size() > 0xFFFF) {
        vx_err(err, errlen, "field \"%s\": value of %zu bytes (at most 65535)", spec, value.size());
        return -1;
    }
    out->add((u16)key, value.data(), (u16)value.size());
    return 0;
}

// ---------------------------------------------------------------------------
// Chunk emitter

struct LwWriter {
    int fd = -1;
    u32 recording_id = 0;
    u64 offset = 0;
    u32 last_stride = 0;
    std::vector<LwChunkRec> recs;
};

LwWriter *lw_create(const char *path, u32 recording_id, char *err, int errlen)
{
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

int lw_close(LwWriter *w, char *err, int errlen)
{
    if (!w)
        return 0;
    int rc = 0;
    if (vx_ftruncate(w->fd, w->offset) != 0) {
        vx_err(err, errlen, "cannot extend the file to %llu bytes", (unsigned long long)w->offset);
        rc = -1;
    }
    if (close(w->fd) != 0 && rc == 0) {
        vx_err(err, errlen, "close failed: %s", strerror(errno));
        rc = -1;
    }
    delete w;
    return rc;
}

u64 lw_offset(const LwWriter *w) { return w->offset; }
const std::vector<LwChunkRec> &lw_chunks(const LwWriter *w) { return w->recs; }
void lw_skip(LwWriter *w, u64 n) { w->offset += (n + 7) & ~(u64)7; }

// The chunk's bytes up to the end of its uncovered data (holes and padding
// excluded), its stride and its record. 0 or -1 with a message.
static int chunk_serialise(const LwChunk &c, u32 rec_id, u32 prev_stride, std::vector<u8> *bytes,
                           LwChunkRec *rec, char *err, int errlen)
{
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
    if (stride > 0xFFFFFFF8ull) {
        vx_err(err, errlen, "stride %llu does not fit 32 bits", (unsigned long long)stride);
        return -1;
    }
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
    u32 crc = lirvo_chunk_bytes_crc(b.data(), (u32)length);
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

int lw_put(LwWriter *w, const LwChunk &c, char *err, int errlen)
{
    std::vector<u8> bytes;
    LwChunkRec rec;
    u32 rid = c.recording_id >= 0 ? (u32)c.recording_id : w->recording_id;
    if (chunk_serialise(c, rid, w->last_stride, &bytes, &rec, err, errlen) != 0)
        return -1;
    rec.offset = w->offset;
    if (vx_pwrite_all(w->fd, bytes.data(), bytes.size(), w->offset) != 0) {
        vx_err(err, errlen, "write of %zu bytes at %llu failed", bytes.size(), (unsigned long long)w->offset);
        return -1;
    }
    w->offset += rec.stride;
    w->last_stride = rec.stride;
    w->recs.push_back(rec);
    return (int)w->recs.size() - 1;
}

int lw_patch(LwWriter *w, int k, u32 at, const void *src, u32 n, char *err, int errlen)
{
    if (k < 0 || (size_t)k >= w->recs.size()) {
        vx_err(err, errlen, "no chunk %d", k);
        return -1;
    }
    LwChunkRec &r = w->recs[k];
    if ((u64)at + n > r.length || at < 16) {
        vx_err(err, errlen, "patch of %u bytes at %u outside the covered part (16..%u)", n, at, r.length);
        return -1;
    }
    std::vector<u8> b(r.length);
    if (read_exact(w->fd, b.data(), r.length, r.offset) != 0) {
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
    c.fixed = cut_fixed(f, hl);
    c.payload = fields;
    return c;
}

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
    c.payload.assign(4 * n * (h.crc_flag ? 2 : 1), 0);
    u64 total = 0;
    for (size_t i = 0; i < n; i++)
        total += s.sizes[i];
    bool given = !s.data.empty();
    Rng rng(s.seed);
    if (given || s.fill != LW_SLICES_HOLE) {
        c.uncovered.assign(total, 0);
        u64 at_b = 0;
        for (size_t i = 0; i < n; i++) {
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
            u32 crc = c.uncovered.empty() ? zero_crc(s.sizes[i])
                                          : crc32c_update(0, c.uncovered.data() + at_b, s.sizes[i]);
            put32(c.payload, 4 * (n + i), crc);
        }
        at_b += s.sizes[i];
    }
    return c;
}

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
    vx_put_le16(&c.fixed[2], (u16)(count < 0 ? values.size() : (size_t)count));
    vx_put_le16(&c.fixed[22], top);
    c.payload.resize(values.size() * 2);
    for (size_t i = 0; i < values.size(); i++)
        vx_put_le16(&c.payload[2 * i], values[i]);
    return c;
}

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
    c.fixed = cut_fixed(f, head_length);
    return c;
}

// ---------------------------------------------------------------------------
// Built-in preview: a 16x16 grey baseline JPEG.

static const u8 builtin_jpeg[] = {
#include "tools/mklirvo/tiny_jpeg.inc"
};

std::vector<u8> lw_builtin_preview() { return std::vector<u8>(builtin_jpeg, builtin_jpeg + sizeof builtin_jpeg); }

// ---------------------------------------------------------------------------
// Clip builder

namespace {

bool contains(const std::vector<u32> &v, u32 x) { return std::find(v.begin(), v.end(), x) != v.end(); }

struct Build {
    LwWriter *w = nullptr;
    const LwClipSpec &s;
    LwManifest *m;
    char *err;
    int errlen;
    std::vector<int> pending, prev_pending;
    u64 covered_start = 0, prev_covered_start = 0;
    u64 last_index = LW_NONE;
    std::vector<int> index_chunks;
    u32 index_seq = 0;
    u32 frame_bound = 0;
    u64 last_ts = 0;

    Build(const LwClipSpec &spec, LwManifest *man, char *e, int el) : s(spec), m(man), err(e), errlen(el) {}

    LwIndexEntry entry(int k) const
    {
        const LwChunkRec &r = lw_chunks(w)[k];
        return {r.offset, r.tag, r.sequence, r.timestamp};
    }

    int put_index()
    {
        std::vector<int> list = pending;
        u64 start = covered_start;
        if (s.index_overlap && !index_chunks.empty()) {
            list.insert(list.begin(), prev_pending.begin(), prev_pending.end());
            start = prev_covered_start;
        }
        std::vector<LwIndexEntry> e;
        for (int k : list)
            e.push_back(entry(k));
        LwChunk c = lw_index_chunk(index_seq++, last_index, start, m->header_offset, e, frame_bound,
                                   s.index_entry_size, last_ts);
        int k = lw_put(w, c, err, errlen);
        if (k < 0)
            return -1;
        const LwChunkRec &r = lw_chunks(w)[k];
        // The next overlapping index reaches back to where this one's own
        // range began.
        prev_covered_start = covered_start;
        covered_start = r.offset + r.stride;
        last_index = r.offset;
        index_chunks.push_back(k);
        prev_pending = pending;
        pending.clear();
        return k;
    }

    int emit(const LwChunk &c)
    {
        int k = lw_put(w, c, err, errlen);
        if (k < 0)
            return -1;
        if (c.bad_crc) {
            LwDamageRec d;
            d.kind = "bad_crc";
            d.chunk = k;
            d.offset = lw_chunks(w)[k].offset;
            m->damage.push_back(d);
        }
        pending.push_back(k);
        if (s.index_every && pending.size() >= s.index_every && put_index() < 0)
            return -1;
        return k;
    }
};

u32 bytes_per_sample(u8 format)
{
    switch (format) {
    case 1: return 2;
    case 2: return 3;
    case 3: case 4: return 4;
    default: return 2;
    }
}

std::vector<u8> meta_fields(u32 frame, bool key, bool drop_black)
{
    LwFieldList f;
    u8 b[32];
    vx_put_le64(b, 10000000ull + frame);
    f.add(1, b, 8);  // EXPOSURE_NS
    vx_put_le32(b, 100 + frame);
    f.add(3, b, 4);  // ISO
    if (key) {
        float black[4] = {64, 64, 64, 64};
        memcpy(b, black, 16);
        f.add(5, b, 16);  // DYN_BLACK
        vx_put_le32(b, 1023);
        f.add(6, b, 4);  // DYN_WHITE
        float wb[4] = {2.0f, 1.0f, 1.0f, 1.5f};
        memcpy(b, wb, 16);
        f.add(8, b, 16);  // WB_GAINS
        f.add_text(27, "cam0");  // PHYS_ID
    } else if (drop_black) {
        f.add(5, nullptr, 0);
    }
    return f.bytes;
}

}  // namespace

static LwFrameHead default_frame_head()
{
    LwFrameHead h;
    h.width = 64;
    h.height = 32;
    h.rows = 8;
    h.slices = 4;
    h.crc_flag = 1;
    return h;
}

static int foreign_chunks(u32 id, u32 count, u64 seed, std::vector<u8> *out, char *err, int errlen)
{
    u32 prev = 0;
    for (u32 i = 0; i < count; i++) {
        LwChunk c;
        if (i % 2 == 0) {
            LwFrameHead h = default_frame_head();
            LwSlices sl;
            sl.sizes.assign(h.slices, 64);
            sl.seed = seed + i;
            c = lw_frame_chunk(h, sl, i / 2, 500000000ull + i * 1000000ull);
        } else {
            c = lw_meta_chunk(i / 2, i / 2, i / 2, true, meta_fields(i, true, false), 500000000ull + i * 1000000ull);
        }
        std::vector<u8> b;
        LwChunkRec r;
        if (chunk_serialise(c, id, prev, &b, &r, err, errlen) != 0)
            return -1;
        b.resize(r.stride, 0);
        prev = r.stride;
        out->insert(out->end(), b.begin(), b.end());
    }
    return 0;
}

// Moves [pos, end) up by insert.size() and writes the bytes at pos.
static int insert_bytes(int fd, u64 file_size, u64 pos, const std::vector<u8> &insert, char *err, int errlen)
{
    const u64 n = insert.size();
    std::vector<u8> buf(8u << 20);
    u64 end = file_size;
    while (end > pos) {
        u64 piece = std::min<u64>(end - pos, buf.size());
        u64 from = end - piece;
        if (read_exact(fd, buf.data(), piece, from) != 0 || vx_pwrite_all(fd, buf.data(), piece, from + n) != 0) {
            vx_err(err, errlen, "moving bytes for an insertion at %llu failed", (unsigned long long)pos);
            return -1;
        }
        end = from;
    }
    if (vx_pwrite_all(fd, insert.data(), n, pos) != 0) {
        vx_err(err, errlen, "write of %llu inserted bytes failed", (unsigned long long)n);
        return -1;
    }
    return 0;
}

static void shift_manifest(LwManifest *m, u64 pos, u64 n)
{
    auto sh = [&](u64 &o) {
        if (o != LW_NONE && o >= pos)
            o += n;
    };
    for (auto &c : m->chunks)
        sh(c.offset);
    for (auto &f : m->frames)
        for (auto &o : f.slice_offsets)
            sh(o);
    for (auto &d : m->damage)
        if (d.kind != "junk" && d.kind != "foreign")
            sh(d.offset);
    sh(m->header_offset);
    sh(m->end_index_offset);
    sh(m->trailer_offset);
    sh(m->preview_offset);
    m->file_size += n;
}

static int apply_damage(const char *path, const LwDamage &d, LwManifest *m, char *err, int errlen)
{
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        vx_err(err, errlen, "cannot reopen %s", path);
        return -1;
    }
    int rc = -1;
    LwDamageRec rec;
    auto chunk_ok = [&](int k) {
        if (k < 0 || (size_t)k >= m->chunks.size()) {
            vx_err(err, errlen, "damage names chunk %d of %zu", k, m->chunks.size());
            return false;
        }
        return true;
    };
    auto flip = [&](u64 at, u32 bit) {
        u8 b;
        if (read_exact(fd, &b, 1, at) != 0)
            return -1;
        b ^= (u8)(1u << (bit & 7));
        return vx_pwrite_all(fd, &b, 1, at);
    };
    switch (d.kind) {
    case LW_DAMAGE_CUT: {
        u64 pos;
        int k = d.chunk;
        if (d.pos >= 0) {
            pos = (u64)d.pos;
            k = -1;
        } else {
            if (k < 0) {
                if (d.frame < 0 || (size_t)d.frame >= m->frames.size()) {
                    vx_err(err, errlen, "cut names frame %d of %zu", d.frame, m->frames.size());
                    goto out;
                }
                k = m->frames[d.frame].chunk;
            }
            if (!chunk_ok(k))
                goto out;
            const LwChunkRec &c = m->chunks[k];
            pos = c.length > 40 ? c.offset + 40 + (c.length - 40) / 2 : c.offset + 20;
        }
        if (pos > m->file_size) {
            vx_err(err, errlen, "cut at %llu beyond the file end %llu", (unsigned long long)pos,
                   (unsigned long long)m->file_size);
            goto out;
        }
        if (vx_ftruncate(fd, pos) != 0) {
            vx_err(err, errlen, "truncate failed");
            goto out;
        }
        for (size_t i = 0; i < m->chunks.size(); i++) {
            LwChunkRec &c = m->chunks[i];
            if (c.offset >= pos)
                c.state = 2;
            else if (c.offset + c.length > pos) {
                c.state = 1;
                k = (int)i;
            }
        }
        m->file_size = pos;
        rec.kind = "cut";
        rec.offset = k >= 0 ? m->chunks[k].offset : pos;
        rec.length = pos;
        rec.chunk = k;
        break;
    }
    case LW_DAMAGE_FLIP_HEAD:
    case LW_DAMAGE_FLIP_PAYLOAD: {
        if (!chunk_ok(d.chunk))
            goto out;
        const LwChunkRec &c = m->chunks[d.chunk];
        u64 at;
        if (d.kind == LW_DAMAGE_FLIP_HEAD) {
            if (d.byte >= 40) {
                vx_err(err, errlen, "head byte %u (0..39)", d.byte);
                goto out;
            }
            at = c.offset + d.byte;
            rec.kind = "flip_head";
        } else {
            if ((u64)c.head_length + d.byte >= c.length) {
                vx_err(err, errlen, "payload byte %u beyond the %u covered payload bytes of chunk %d", d.byte,
                       c.length - c.head_length, d.chunk);
                goto out;
            }
            at = c.offset + c.head_length + d.byte;
            rec.kind = "flip_payload";
        }
        if (flip(at, d.bit) != 0) {
            vx_err(err, errlen, "flip at %llu failed", (unsigned long long)at);
            goto out;
        }
        rec.offset = c.offset;
        rec.chunk = d.chunk;
        rec.length = at;
        break;
    }
    case LW_DAMAGE_FLIP_SLICE: {
        if (d.frame < 0 || (size_t)d.frame >= m->frames.size() || d.slice < 0 ||
            (size_t)d.slice >= m->frames[d.frame].slice_sizes.size()) {
            vx_err(err, errlen, "no slice %d of frame %d", d.slice, d.frame);
            goto out;
        }
        const LwFrameRec &f = m->frames[d.frame];
        if (d.byte >= f.slice_sizes[d.slice]) {
            vx_err(err, errlen, "slice byte %u beyond its %u bytes", d.byte, f.slice_sizes[d.slice]);
            goto out;
        }
        u64 at = f.slice_offsets[d.slice] + d.byte;
        if (flip(at, d.bit) != 0) {
            vx_err(err, errlen, "flip at %llu failed", (unsigned long long)at);
            goto out;
        }
        rec.kind = "flip_slice";
        rec.offset = m->chunks[f.chunk].offset;
        rec.chunk = f.chunk;
        rec.frame = d.frame;
        rec.slice = d.slice;
        rec.length = at;
        break;
    }
    case LW_DAMAGE_OVERWRITE: {
        u64 pos = d.pos >= 0 ? (u64)d.pos : (chunk_ok(d.chunk) ? m->chunks[d.chunk].offset : LW_NONE);
        if (pos == LW_NONE)
            goto out;
        if (pos > m->file_size || d.len > m->file_size - pos) {
            vx_err(err, errlen, "overwrite of %llu bytes at %llu beyond the file end", (unsigned long long)d.len,
                   (unsigned long long)pos);
            goto out;
        }
        std::vector<u8> b(d.len, d.value);
        if (vx_pwrite_all(fd, b.data(), b.size(), pos) != 0) {
            vx_err(err, errlen, "overwrite failed");
            goto out;
        }
        rec.kind = "overwrite";
        rec.offset = pos;
        rec.length = d.len;
        break;
    }
    case LW_DAMAGE_JUNK:
    case LW_DAMAGE_FOREIGN: {
        std::vector<u8> ins;
        u64 pos = 0;
        if (d.kind == LW_DAMAGE_JUNK) {
            pos = d.pos >= 0 ? (u64)d.pos : (chunk_ok(d.chunk) ? m->chunks[d.chunk].offset : LW_NONE);
            if (pos == LW_NONE)
                goto out;
            if (pos > m->file_size || d.len == 0 || d.len > (1ull << 30)) {
                vx_err(err, errlen, "junk of %llu bytes at %llu: outside the file or empty",
                       (unsigned long long)d.len, (unsigned long long)pos);
                goto out;
            }
            ins.resize(d.len);
            Rng(d.seed).fill(ins.data(), ins.size());
            rec.kind = "junk";
        } else {
            if (d.count == 0 || d.id == m->recording_id) {
                vx_err(err, errlen, "foreign prefix needs chunks of another recording id");
                goto out;
            }
            if (foreign_chunks(d.id, d.count, d.seed, &ins, err, errlen) != 0)
                goto out;
            rec.kind = "foreign";
            rec.id = d.id;
            rec.chunk = (int)d.count;
        }
        if (insert_bytes(fd, m->file_size, pos, ins, err, errlen) != 0)
            goto out;
        shift_manifest(m, pos, ins.size());
        rec.offset = pos;
        rec.length = ins.size();
        break;
    }
    }
    m->damage.push_back(rec);
    rc = 0;
out:
    close(fd);
    return rc;
}

int lw_write_clip(const char *path, const LwClipSpec &s, LwManifest *out, char *err, int errlen)
{
    LwManifest m;
    m.recording_id = s.recording_id;
    Build b(s, &m, err, errlen);
    b.w = lw_create(path, s.recording_id, err, errlen);
    if (!b.w)
        return -1;
    LwWriter *w = b.w;
    Rng rng(s.seed);
    const u64 period_ns = (u64)((1e9 * s.fps_den) / (s.fps_num ? s.fps_num : 1));
    int k;

    // Header(s)
    if (s.header) {
        std::vector<u8> fields = s.header_fields.bytes;
        fields.resize(fields.size() - std::min<size_t>(fields.size(), s.header_fields_cut));
        LwHeader h = s.hdr;
        if (!h.start_ns)
            h.start_ns = s.t0_ns;
        m.header_offset = 0;
        if ((k = b.emit(lw_header_chunk(h, fields, s.header_flags, s.header_head_length))) < 0)
            goto fail;
        for (const LwExtraHeader &x : s.more_headers) {
            LwHeader hx = x.fixed;
            if (!hx.start_ns)
                hx.start_ns = s.t0_ns;
            if (b.emit(lw_header_chunk(hx, x.fields, x.flags, x.head_length)) < 0)
                goto fail;
        }
    }
    for (const LwTableSpec &t : s.tables) {
        LwChunk tc = lw_table_chunk(t.id, t.values, t.top, t.flags, t.count);
        tc.timestamp = s.t0_ns;
        if (b.emit(tc) < 0)
            goto fail;
    }
    for (const LwBlobSpec &bl : s.blobs)
        if (b.emit(lw_blob_chunk(bl.kind, bl.id, bl.payload, bl.ts ? bl.ts : s.t0_ns, bl.in_head, bl.word42)) < 0)
            goto fail;

    {
        // Sound plan
        const u32 bps = bytes_per_sample(s.audio_format);
        const u32 bpf = bps * std::max<u32>(s.audio_channels, 1);
        std::vector<u8> pcm = s.audio_pcm;
        u64 audio_frames = 0;
        if (s.audio) {
            if (pcm.empty()) {
                audio_frames = (u64)s.frames * s.audio_rate * s.fps_den / std::max<u32>(s.fps_num, 1);
                pcm.resize(audio_frames * bpf);
                Rng(s.seed ^ 0xA0D10).fill(pcm.data(), pcm.size());
            } else {
                audio_frames = pcm.size() / bpf;
            }
        }
        const u32 chunk_frames = std::max<u32>(s.audio_chunk_frames, 1);
        const u64 n_audio = s.audio ? (audio_frames + chunk_frames - 1) / chunk_frames : 0;
        // Where each chunk's sound goes on the sample axis, in content order;
        // then the order the chunks are written in (sequence = write order).
        std::vector<u64> audio_at(n_audio);
        std::vector<u64> audio_order(n_audio);
        {
            u64 shift = 0, prev_first = 0;
            for (u64 j = 0; j < n_audio; j++) {
                if ((int)j == s.audio_gap_at)
                    shift += s.audio_gap_frames;
                u64 at = j * chunk_frames + shift;
                if ((int)j == s.audio_backstep_at)
                    at = prev_first;
                prev_first = at;
                audio_at[j] = at;
                audio_order[j] = j;
            }
            for (u32 j : s.audio_swap)
                if ((u64)j + 1 < n_audio)
                    std::swap(audio_order[j], audio_order[j + 1]);
        }
        u64 audio_next = 0;
        auto emit_audio = [&](u64 slot) -> int {
            const u64 j = audio_order[slot];
            u64 first = j * chunk_frames;
            u32 frames = (u32)std::min<u64>(chunk_frames, audio_frames - first);
            std::vector<u8> p(pcm.begin() + first * bpf, pcm.begin() + (first + frames) * bpf);
            const u64 at = audio_at[j];
            u32 rate = (int)j == s.audio_other_rate_at ? 44100 : s.audio_rate;
            if ((int)j == s.audio_short_at)
                p.resize((frames / 2) * bpf);
            u64 ts = s.t0_ns + (u64)((double)at * 1e9 / std::max<u32>(s.audio_rate, 1));
            if (s.audio_lead_ns < 0)
                ts = ts > (u64)-s.audio_lead_ns ? ts - (u64)-s.audio_lead_ns : 0;
            else
                ts += (u64)s.audio_lead_ns;
            int kk = b.emit(lw_audio_chunk((u32)slot, at, frames, rate, s.audio_channels, s.audio_format, p, ts));
            if (kk < 0)
                return -1;
            LwSoundRec r;
            r.chunk = kk;
            r.first = at;
            r.frames = frames;
            r.rate = rate;
            r.channels = s.audio_channels;
            r.format = s.audio_format;
            r.payload_bytes = (u32)p.size();
            m.sounds.push_back(r);
            return 0;
        };

        u32 meta_seq = 0;
        u32 last_key = 0;
        bool have_key = false;
        u32 gyro_seq = 0;
        u64 prev_ts = 0;
        std::vector<u32> seqs_written;
        LwFrameHead templ = s.frame;
        if (templ.width == 0 && templ.height == 0 && templ.slices == 0)
            templ = default_frame_head();

        auto emit_extras = [&](u32 before, bool last) -> int {
            for (const LwExtraChunk &x : s.extras)
                if (x.before_frame == before || (last && x.before_frame > before))
                    if (b.emit(x.chunk) < 0)
                        return -1;
            return 0;
        };

        for (u32 i = 0; i < s.frames; i++) {
            u64 ts = s.t0_ns + (u64)((unsigned __int128)i * 1000000000ull * s.fps_den / std::max<u32>(s.fps_num, 1));
            if (s.jitter_ns) {
                i64 j = (i64)(rng.next() % (2 * s.jitter_ns + 1)) - (i64)s.jitter_ns;
                ts = (u64)((i64)ts + j);
            }
            if (contains(s.backwards_frames, i) && i > 0)
                ts = prev_ts - std::min<u64>(prev_ts, period_ns / 2);
            if (emit_extras(i, false) < 0)
                goto fail;
            if (contains(s.drop_frames, i))
                continue;
            b.last_ts = ts;
            // Metadata record for this frame
            if (s.meta_every && i % s.meta_every == 0) {
                bool key;
                u32 base;
                if (meta_seq == 0 && s.meta_first_delta) {
                    key = false;
                    base = 0xFFFFFFF0u;
                } else {
                    key = !have_key || (s.meta_key_every && meta_seq % s.meta_key_every == 0);
                    base = key ? meta_seq : last_key;
                }
                if (!key && contains(s.meta_missing_base_at, i))
                    base = 0xFFFF0000u + i;
                if (key && contains(s.meta_missing_base_at, i)) {
                    key = false;
                    base = 0xFFFF0000u + i;
                }
                std::vector<u8> f;
                if (s.meta_builtin)
                    f = meta_fields(i, key, !key && contains(s.meta_delete_at, i));
                f.insert(f.end(), s.meta_fields.bytes.begin(), s.meta_fields.bytes.end());
                if (i < s.meta_frame_fields.size())
                    f.insert(f.end(), s.meta_frame_fields[i].bytes.begin(), s.meta_frame_fields[i].bytes.end());
                if ((k = b.emit(lw_meta_chunk(meta_seq, i, base, key, f, ts))) < 0)
                    goto fail;
                LwMetaRec mr;
                mr.chunk = k;
                mr.sequence = meta_seq;
                mr.described = i;
                mr.base = base;
                mr.key = key;
                m.metas.push_back(mr);
                if (key) {
                    last_key = meta_seq;
                    have_key = true;
                }
                meta_seq++;
            }
            // The frame (twice for a duplicate)
            LwFrameHead head = templ;
            if (!s.frame_tables.empty()) {
                const LwFrameTable &t = s.frame_tables[i % s.frame_tables.size()];
                head.table_id = t.table_id;
                head.a = t.a;
                head.b = t.b;
                head.c = t.c;
                head.d = t.d;
                head.white_point = t.white_point;
                head.table_top = t.table_top;
            }
            LwSlices sl;
            sl.seed = s.seed * 1000003ull + i;
            sl.fill = s.slice_fill;
            if (s.encoder || s.coded) {
                int rc = s.encoder ? s.encoder(s.encoder_user, i, &head, &sl.data, err, errlen)
                                   : lw_coded_frame_encoder((void *)&s.coding, i, &head, &sl.data, err, errlen);
                if (rc != 0)
                    goto fail;
                for (auto &d : sl.data)
                    sl.sizes.push_back((u32)d.size());
            } else {
                sl.sizes.assign(head.slices, s.slice_bytes);
            }
            LwChunk fc = lw_frame_chunk(head, sl, i, ts, s.frame_head_length);
            for (int rep = 0; rep < (contains(s.dup_frames, i) ? 2 : 1); rep++) {
                if ((k = b.emit(fc)) < 0)
                    goto fail;
                LwFrameRec fr;
                fr.sequence = i;
                fr.timestamp = ts;
                fr.chunk = k;
                fr.duplicate = rep > 0;
                u64 at = lw_chunks(w)[k].offset + lw_chunks(w)[k].length;
                for (size_t si = 0; si < sl.sizes.size(); si++) {
                    fr.slice_offsets.push_back(at);
                    fr.slice_sizes.push_back(sl.sizes[si]);
                    fr.slice_crcs.push_back(head.crc_flag ? vx_le32(&fc.payload[4 * (sl.sizes.size() + si)]) : 0);
                    at += sl.sizes[si];
                }
                m.frames.push_back(fr);
            }
            if (!contains(seqs_written, i))
                seqs_written.push_back(i);
            b.frame_bound = std::max(b.frame_bound, i + 1);
            prev_ts = ts;
            // Sound chunks due by the end of this frame
            while (audio_next < n_audio && audio_next * s.frames < (u64)(i + 1) * n_audio) {
                if (emit_audio(audio_next) < 0)
                    goto fail;
                audio_next++;
            }
            // Gyro
            if (s.gyro_every && (i + 1) % s.gyro_every == 0) {
                int j = (int)gyro_seq;
                u8 type = j == s.gyro_type2_at ? 2 : s.gyro_type;
                u8 size = j == s.gyro_size24_at ? 24 : j == s.gyro_size40_at ? 40 : s.gyro_size;
                std::vector<u8> recs((size_t)s.gyro_records * size, 0);
                for (u32 r = 0; r < s.gyro_records; r++) {
                    u8 *p = recs.data() + (size_t)r * size;
                    vx_put_le64(p, ts - std::min<u64>(ts, (u64)(s.gyro_records - r) * s.gyro_step_ns));
                    for (int a = 0; a < 6 && 8 + 4 * a + 4 <= size; a++) {
                        float v = (float)((double)(rng.next() % 2001) / 1000.0 - 1.0);
                        memcpy(p + 8 + 4 * a, &v, 4);
                    }
                    for (u32 x = 32; x < size; x++)
                        p[x] = 0xEE;  // bytes beyond the sample, to be ignored
                }
                u32 count = s.gyro_records + (j == s.gyro_overcount_at ? 10 : 0);
                if ((k = b.emit(lw_gyro_chunk(gyro_seq++, count, type, size, recs, ts))) < 0)
                    goto fail;
                LwGyroRec gr;
                gr.chunk = k;
                gr.count = count;
                gr.type = type;
                gr.size = size;
                gr.payload_bytes = (u32)recs.size();
                m.gyros.push_back(gr);
            }
        }
        if (emit_extras(s.frames, true) < 0)
            goto fail;
        while (audio_next < n_audio) {
            if (emit_audio(audio_next) < 0)
                goto fail;
            audio_next++;
        }
        m.frame_count = (u32)seqs_written.size();
    }

    // Preview, last index, end index, trailer
    if (s.preview) {
        std::vector<u8> p = s.preview_bytes.empty() ? lw_builtin_preview() : s.preview_bytes;
        u32 id = 0;
        for (const LwBlobSpec &bl : s.blobs)
            if (bl.kind == 3 && bl.id >= id)
                id = bl.id + 1;
        if ((k = b.emit(lw_blob_chunk(3, id, p, s.preview_ts ? s.preview_ts : s.t0_ns))) < 0)
            goto fail;
        m.preview_offset = lw_chunks(w)[k].offset;
    }
    if (s.index_every && !b.pending.empty() && b.put_index() < 0)
        goto fail;
    if (s.index_loop && !b.index_chunks.empty()) {
        int last = b.index_chunks.back();
        int target = last;
        u64 to = lw_chunks(w)[last].offset;
        if (s.index_loop == 2 && b.index_chunks.size() >= 2)
            target = b.index_chunks[b.index_chunks.size() - 2];
        u8 v[8];
        vx_put_le64(v, to);
        if (lw_patch(w, target, 40, v, 8, err, errlen) != 0)
            goto fail;
        LwDamageRec d;
        d.kind = "loop";
        d.chunk = target;
        d.offset = lw_chunks(w)[target].offset;
        m.damage.push_back(d);
    }
    if (s.index_overlap && b.index_chunks.size() >= 2) {
        LwDamageRec d;
        d.kind = "overlap";
        m.damage.push_back(d);
    }
    if (s.end_index) {
        std::vector<LwIndexEntry> e;
        std::vector<LwChunkRec> &recs = w->recs;
        for (size_t i = 0; i < recs.size(); i++) {
            bool omit = (s.end_index_omit_header && recs[i].tag == LIRVO_TAG_VXPH) ||
                        std::find(s.end_index_omit.begin(), s.end_index_omit.end(), (int)i) != s.end_index_omit.end();
            if (omit) {
                LwDamageRec d;
                d.kind = "end_index_omit";
                d.chunk = (int)i;
                d.offset = recs[i].offset;
                m.damage.push_back(d);
                continue;
            }
            recs[i].in_end_index = true;
            e.push_back(b.entry((int)i));
        }
        if ((k = lw_put(w, lw_end_index_chunk(e, s.index_entry_size, b.last_ts), err, errlen)) < 0)
            goto fail;
        m.end_index_offset = lw_chunks(w)[k].offset;
    }
    if (s.trailer) {
        LwTrailer t;
        t.end_index = m.end_index_offset;
        t.header_offset = s.header ? 0 : LW_NONE;
        t.frames_part = m.frame_count;
        t.frames_total = m.frame_count;
        t.flags = s.trailer_flags;
        t.stored48 = lw_chunks(w).size();
        t.preview = m.preview_offset;
        t.part_bytes = lw_offset(w) + 96;
        if ((k = lw_put(w, lw_trailer_chunk(t, 0, b.last_ts), err, errlen)) < 0)
            goto fail;
        m.trailer_offset = lw_chunks(w)[k].offset;
    }
    m.chunks = lw_chunks(w);
    m.file_size = lw_offset(w);
    if (lw_close(w, err, errlen) != 0)
        return -1;
    w = nullptr;
    for (const LwDamage &d : s.damage)
        if (apply_damage(path, d, &m, err, errlen) != 0)
            return -1;
    if (out)
        *out = std::move(m);
    return 0;
fail:
    lw_close(b.w, nullptr, 0);
    return -1;
}

// ---------------------------------------------------------------------------
// Presets

const char *const LW_PRESETS[] = {"clean",     "cut",     "noindex", "chainonly", "foreign",  "overlap",  "loopchain",
                                  "dupheader", "v2",      "incompat", "part1",    "notlast",  "dupframe", "backwards",
                                  "meta",      "blobs",   "sound",   "gyro",      "tables",   "big",      "frames",
                                  "tags",      nullptr};

std::vector<u8> lw_module_fields(const std::string &name, u8 cfa)
{
    LwFieldList f;
    f.add_text(4103, name);
    u8 c[4] = {cfa, 0, 0, 0};
    f.add(4224, c, 4);
    u8 arr[20];
    const i16 v[10] = {0, 0, 64, 32, 2, 2, 62, 30, 0, 0};
    for (int i = 0; i < 10; i++)
        vx_put_le16(arr + 2 * i, (u16)v[i]);
    f.add(4225, arr, 20);
    u8 lv[20];
    vx_put_le32(lv, 4000);
    for (int i = 0; i < 4; i++)
        vx_put_le32(lv + 4 + 4 * i, 256);
    f.add(4226, lv, 20);
    return f.bytes;
}

void lw_set_full_area(LwClipSpec *s)
{
    const i16 area[4] = {0, 0, (i16)s->frame.width, (i16)s->frame.height};
    memcpy(s->hdr.active, area, sizeof area);
    memcpy(s->hdr.crop, area, sizeof area);
    // A module's arrays: the active area, then the crop, then two zeros.
    u8 arrays[20] = {};
    for (int i = 0; i < 8; i++)
        vx_put_le16(arrays + 2 * i, (u16)area[i & 3]);
    for (LwBlobSpec &b : s->blobs) {
        if (b.kind != 6)
            continue;
        LwFieldList f;
        f.bytes = b.payload;
        if (f.set(4225, arrays, sizeof arrays))
            b.payload = f.bytes;
    }
}

static void clean_spec(LwClipSpec *s)
{
    *s = LwClipSpec();
    s->frame = default_frame_head();
    LwHeader &h = s->hdr;
    h.sensor_w = 64;
    h.sensor_h = 32;
    h.white = 1023;
    for (auto &b : h.black)
        b = 64;
    h.active[2] = 64;
    h.active[3] = 32;
    h.crop[2] = 64;
    h.crop[3] = 32;
    h.wall_ns = 1765000000000000000ull;
    h.tz_minutes = 60;
    LwFieldList &f = s->header_fields;
    f.add_text(4097, "vxtest");
    f.add_text(4098, "writer");
    f.add_text(4105, "A001");
    u8 tc[8] = {0};
    vx_put_le32(tc, 90000);
    tc[4] = 30;
    f.add(4176, tc, 8);
    u8 raw[4] = {10, 0, 0, 0};
    f.add(4109, raw, 4);
    LwTableSpec t;
    t.id = 5;
    for (int i = 0; i < 256; i++)
        t.values.push_back((u16)(i * 4));
    t.top = 1023;
    s->tables.push_back(t);
    LwBlobSpec mod;
    mod.kind = 6;
    mod.id = 1;
    mod.payload = lw_module_fields("cam0", 1);
    s->blobs.push_back(mod);
    s->audio = true;
    s->gyro_every = 4;
}

// Everything a frame's DNG description reads; the values are chosen so
// that the tags can be worked out by hand (the checks list them).
static void tags_spec(LwClipSpec *s)
{
    s->frames = 4;
    s->frame.width = 128;
    s->frame.height = 64;
    s->frame.rows = 16;
    s->frame.slices = 4;
    s->coded = true;
    s->coding.bits = 12;
    s->audio = false;
    s->gyro_every = 0;
    s->blobs.clear();  // no camera module: the header's data stand
    LwHeader &h = s->hdr;
    h.sensor_w = 128;
    h.sensor_h = 64;
    h.cfa = 0;
    const i16 active[4] = {0, 0, 128, 64}, crop[4] = {4, 2, 124, 62};
    memcpy(h.active, active, sizeof active);
    memcpy(h.crop, crop, sizeof crop);
    h.white = 4095;
    for (auto &b : h.black)
        b = 256;
    h.start_ns = s->t0_ns;
    h.wall_ns = 1700000000123456789ull;  // 2023-11-14 22:13:20.123456789 UTC
    h.tz_minutes = -330;
    h.rotation = 90;

    LwFieldList &f = s->header_fields;
    f = LwFieldList();
    f.add_text(4097, "VXMake");
    f.add_text(4098, "VX-1");
    f.add_text(4101, "vxrec 1.0");
    f.add_text(4104, "VX VX-1");
    f.add_text(4105, "A001");
    f.add_text(4107, "VX Lens 26mm");
    const u8 raw[4] = {12, 0, 0, 0};
    f.add(4109, raw, 4);
    // Matrices in ten-thousandths: colour matrices, forward matrices,
    // calibrations (identity).
    const i32 m[6][9] = {{7500, -2500, -625, -5000, 13750, 1250, -625, 2500, 5625},
                         {8125, -3125, -1250, -4375, 12500, 1875, -1250, 1875, 6250},
                         {6250, 2500, 1250, 2500, 7500, 0, 0, 625, 7500},
                         {5625, 3125, 1250, 1875, 8125, 0, 625, 0, 6875},
                         {10000, 0, 0, 0, 10000, 0, 0, 0, 10000},
                         {10000, 0, 0, 0, 10000, 0, 0, 0, 10000}};
    for (int k = 0; k < 6; k++) {
        u8 b[72];
        for (int i = 0; i < 9; i++) {
            vx_put_le32(b + 8 * i, (u32)m[k][i]);
            vx_put_le32(b + 8 * i + 4, 10000);
        }
        f.add((u16)(4112 + k), b, 72);
    }
    const u8 illum[4] = {21, 0, 17, 0};
    f.add(4118, illum, 4);
    u8 tc[8] = {0};
    vx_put_le32(tc, 108000);  // 01:00:00:00 at 30 frames per second
    tc[5] = 1;                // source: time of day
    f.add(4176, tc, 8);

    // Per-frame items.
    s->meta_builtin = false;
    s->meta_key_every = 1;
    LwFieldList &p = s->meta_fields;
    u8 b[40];
    vx_put_le64(b, 10000000);  // 1/100 s
    p.add(1, b, 8);
    vx_put_le32(b, 400);
    p.add(3, b, 4);
    vx_put_le32(b, 200);  // BaselineExposure 1
    p.add(4, b, 4);
    vx_put_le32(b, 4095);
    p.add(6, b, 4);
    const float wb[4] = {2.0f, 1.0f, 1.0f, 1.5f};
    p.add(8, wb, 16);
    const double noise[8] = {1e-5, 2e-6, 2e-5, 3e-6, 3e-5, 4e-6, 4e-5, 5e-6};
    p.add(10, noise, 64);
    const float focal = 4.5f, aperture = 1.8f, bias = 0.5f;
    p.add(14, &focal, 4);
    p.add(15, &aperture, 4);
    const float intr[5] = {100, 64, 32, 0, 0}, dist[5] = {0.05f, -0.01f, 0, 0.001f, -0.001f};
    p.add(17, intr, 20);
    p.add(18, dist, 20);
    const u8 modes[8] = {1, 1, 0, 0, 0, 0, 0, 0};
    p.add(21, modes, 8);
    vx_put_le32(b, 1);
    p.add(22, b, 4);
    p.add(28, &bias, 4);
    const double gps[3] = {48.8583, -2.2945, 35.5};
    memcpy(b, gps, 24);
    vx_put_le64(b + 24, 1700000000000ull);
    memset(b + 32, 0, 4);
    p.add(31, b, 36);

    // Shading map: 5 x 4 points of (red, green by red, green by blue, blue).
    LwBlobSpec sh;
    sh.kind = 1;
    sh.id = 1;
    sh.payload.assign(8 + 16 * 20, 0);
    vx_put_le16(sh.payload.data(), 5);
    vx_put_le16(sh.payload.data() + 2, 4);
    for (int k = 0; k < 20; k++)
        for (int c = 0; c < 4; c++) {
            const float g = 1.0f + 0.125f * (float)c + 0.0625f * (float)k;
            memcpy(sh.payload.data() + 8 + 16 * k + 4 * c, &g, 4);
        }
    s->blobs.push_back(sh);
}

int lw_preset(const char *name, LwClipSpec *s)
{
    std::string n = name ? name : "";
    clean_spec(s);
    if (n == "clean") {
    } else if (n == "cut") {
        s->frames = 40;
        LwDamage d;
        d.kind = LW_DAMAGE_CUT;
        d.frame = 24;
        s->damage.push_back(d);
    } else if (n == "noindex") {
        s->index_every = 0;
        s->end_index = false;
        s->trailer = false;
    } else if (n == "chainonly") {
        s->end_index = false;
        s->trailer = false;
    } else if (n == "foreign") {
        LwDamage d;
        d.kind = LW_DAMAGE_FOREIGN;
        d.count = 6;
        s->damage.push_back(d);
    } else if (n == "overlap") {
        s->end_index = false;
        s->trailer = false;
        s->index_every = 8;
        s->index_overlap = true;
    } else if (n == "loopchain") {
        s->end_index = false;
        s->trailer = false;
        s->index_every = 8;
        s->index_loop = 2;
    } else if (n == "dupheader") {
        s->header_flags = 1;
        LwExtraHeader x;
        x.fixed = s->hdr;
        LwFieldList f;
        f.add_text(4105, "B002");
        x.fields = f.bytes;
        s->more_headers.push_back(x);
    } else if (n == "v2") {
        s->hdr.version = 2;
    } else if (n == "incompat") {
        s->hdr.incompat = 0x4;
    } else if (n == "part1") {
        s->hdr.part = 1;
    } else if (n == "notlast") {
        s->trailer_flags = 2;
    } else if (n == "dupframe") {
        s->dup_frames = {5};
    } else if (n == "backwards") {
        s->backwards_frames = {6};
    } else if (n == "meta") {
        s->meta_key_every = 4;
        s->meta_first_delta = true;
        s->meta_delete_at = {2};
        s->meta_missing_base_at = {6};
    } else if (n == "blobs") {
        auto mod = [&](u32 id, const std::string &nm, u64 ts) {
            LwBlobSpec b;
            b.kind = 6;
            b.id = id;
            b.payload = lw_module_fields(nm, (u8)(id & 3));
            b.ts = ts;
            s->blobs.push_back(b);
        };
        mod(2, std::string(63, 'm'), 0);
        mod(3, std::string(64, 'n'), 0);
        mod(1, "dup-of-1", 0);  // a second blob of kind 6 with id 1
        LwBlobSpec e1;
        e1.kind = 7;
        e1.id = 10;
        e1.payload = {1, 2, 3};
        e1.ts = s->t0_ns + 1000;
        LwBlobSpec e2 = e1;
        e2.id = 11;
        e2.payload = {4, 5, 6};
        s->blobs.push_back(e1);
        s->blobs.push_back(e2);
        LwBlobSpec ih;
        ih.kind = 8;
        ih.id = 1;
        ih.payload = {9, 8, 7, 6, 5};
        ih.in_head = true;
        s->blobs.push_back(ih);
        s->preview_bytes.assign(0x100001, 0xAB);
    } else if (n == "sound") {
        s->frames = 30;
        s->audio_chunk_frames = 1024;
        s->audio_gap_at = 3;
        s->audio_other_rate_at = 5;
        s->audio_short_at = 7;
        s->audio_swap = {10};  // sequence 10 starts after sequence 11
    } else if (n == "gyro") {
        s->gyro_every = 2;
        s->gyro_type2_at = 1;
        s->gyro_size24_at = 2;
        s->gyro_overcount_at = 3;
        s->gyro_size40_at = 4;
    } else if (n == "tables") {
        s->tables.clear();
        LwTableSpec t0;
        t0.id = 0;
        for (int i = 0; i < 512; i++)
            t0.values.push_back((u16)(i * 2));
        t0.top = 1023;
        LwTableSpec t1 = t0;
        t1.id = 1;
        t1.flags = 1;
        LwTableSpec t1b = t0;
        t1b.id = 1;
        t1b.values.assign(t0.values.begin(), t0.values.begin() + 256);
        LwTableSpec t2;
        t2.id = 2;
        for (int i = 0; i < 100; i++)
            t2.values.push_back((u16)(i * 10));
        t2.count = 300;
        t2.top = 999;
        s->tables = {t0, t1, t1b, t2};
        s->frame.mode = 1;
        s->frame.table_id = 1;
        // Frames cycle through the tables: a bit-depth map over table 0,
        // conditional means over tables 1 and 2, and two ids without a VXRL
        // (synthesised: a variance-stabilising and a logarithmic quantiser).
        auto ft = [](u32 id, float a, float b, float c, float d, u16 white, u16 top) {
            LwFrameTable t;
            t.table_id = id;
            t.a = a;
            t.b = b;
            t.c = c;
            t.d = d;
            t.white_point = white;
            t.table_top = top;
            return t;
        };
        s->frame_tables = {ft(0, 0, 0, 1023, -8, 0, 0), ft(1, 16, 0.002f, 0.1f, 1, 500, 0),
                           ft(2, 8, 0.01f, 0.25f, 1, 0, 0), ft(7, 16, 0.02f, 0.5f, 1, 1000, 1023),
                           ft(8, 0, 1, 4095, -8, 0, 0)};
    } else if (n == "frames") {
        // Coded frames: Rice, gradient predictor, 12-bit mixed content.
        s->frames = 4;
        s->frame.width = 256;
        s->frame.height = 128;
        s->frame.rows = 16;
        s->frame.slices = 8;
        s->hdr.sensor_w = 256;
        s->hdr.sensor_h = 128;
        s->coded = true;
        s->audio = false;
        s->gyro_every = 0;
    } else if (n == "tags") {
        tags_spec(s);
    } else if (n == "big") {
        // More than 4 GiB of file, almost all of it holes: 72 frames of
        // four 16 MiB hole slices.
        s->frames = 72;
        s->slice_bytes = 16u << 20;
        s->slice_fill = LW_SLICES_HOLE;
        s->audio = false;
        s->gyro_every = 0;
    } else {
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Manifest JSON

std::string lw_manifest_json(const LwManifest &m)
{
    LwJson j;
    j.raw("{");
    j.kv("recordingId", m.recording_id);
    j.kv("fileSize", m.file_size);
    j.koff("headerOffset", m.header_offset);
    j.koff("endIndexOffset", m.end_index_offset);
    j.koff("trailerOffset", m.trailer_offset);
    j.koff("previewOffset", m.preview_offset);
    j.kv("frameCount", m.frame_count);
    j.key("chunks");
    j.raw("[");
    static const char *states[] = {"whole", "partial", "lost"};
    for (const LwChunkRec &c : m.chunks) {
        char tag[5];
        tag_text(c.tag, tag);
        j.item();
        j.raw("{");
        j.kv("offset", c.offset);
        j.ks("tag", tag);
        j.kv("sequence", c.sequence);
        j.kv("timestamp", c.timestamp);
        j.kv("stride", c.stride);
        j.kv("length", c.length);
        j.kv("headLength", c.head_length);
        j.kv("flags", c.flags);
        j.kv("recordingId", c.recording_id);
        j.kb("crcOk", c.crc_ok);
        j.kb("inEndIndex", c.in_end_index);
        j.ks("state", states[c.state]);
        j.raw("}");
    }
    j.raw("]");
    j.key("frames");
    j.raw("[");
    for (const LwFrameRec &f : m.frames) {
        j.item();
        j.raw("{");
        j.kv("sequence", f.sequence);
        j.kv("timestamp", f.timestamp);
        j.kvi("chunk", f.chunk);
        j.kb("duplicate", f.duplicate);
        j.key("slices");
        j.raw("[");
        for (size_t i = 0; i < f.slice_sizes.size(); i++) {
            j.item();
            j.raw("{");
            j.kv("offset", f.slice_offsets[i]);
            j.kv("size", f.slice_sizes[i]);
            j.kv("crc", f.slice_crcs[i]);
            j.raw("}");
        }
        j.raw("]}");
    }
    j.raw("]");
    j.key("sound");
    j.raw("[");
    for (const LwSoundRec &r : m.sounds) {
        j.item();
        j.raw("{");
        j.kvi("chunk", r.chunk);
        j.kv("first", r.first);
        j.kv("frames", r.frames);
        j.kv("rate", r.rate);
        j.kv("channels", r.channels);
        j.kv("format", r.format);
        j.kv("payloadBytes", r.payload_bytes);
        j.raw("}");
    }
    j.raw("]");
    j.key("gyro");
    j.raw("[");
    for (const LwGyroRec &r : m.gyros) {
        j.item();
        j.raw("{");
        j.kvi("chunk", r.chunk);
        j.kv("count", r.count);
        j.kv("type", r.type);
        j.kv("size", r.size);
        j.kv("payloadBytes", r.payload_bytes);
        j.raw("}");
    }
    j.raw("]");
    j.key("meta");
    j.raw("[");
    for (const LwMetaRec &r : m.metas) {
        j.item();
        j.raw("{");
        j.kvi("chunk", r.chunk);
        j.kv("sequence", r.sequence);
        j.kv("described", r.described);
        j.kv("base", r.base);
        j.kb("key", r.key);
        j.raw("}");
    }
    j.raw("]");
    j.key("damage");
    j.raw("[");
    for (const LwDamageRec &d : m.damage) {
        j.item();
        j.raw("{");
        j.ks("kind", d.kind);
        j.kv("offset", d.offset);
        j.kv("length", d.length);
        j.kvi("chunk", d.chunk);
        j.kvi("frame", d.frame);
        j.kvi("slice", d.slice);
        j.kv("recordingId", d.id);
        j.raw("}");
    }
    j.raw("]}");
    j.s += '\n';
    return j.s;
}

int lw_read_file(const char *path, std::vector<u8> *out, char *err, int errlen)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        vx_err(err, errlen, "cannot open %s: %s", path, strerror(errno));
        return -1;
    }
    out->clear();
    u8 buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    bool bad = ferror(f);
    fclose(f);
    if (bad) {
        vx_err(err, errlen, "read of %s failed", path);
        return -1;
    }
    return 0;
}

int lw_write_file(const char *path, const void *data, size_t n, char *err, int errlen)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        vx_err(err, errlen, "cannot create %s: %s", path, strerror(errno));
        return -1;
    }
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    if (fclose(f) != 0 || !ok) {
        vx_err(err, errlen, "write of %s failed", path);
        return -1;
    }
    return 0;
}

void LwJson::num(u64 v)
{
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

void LwJson::inum(i64 v)
{
    char b[24];
    auto r = std::to_chars(b, b + sizeof b, v);
    s.append(b, r.ptr);
}

void LwJson::str(const std::string &t)
{
    s += '"';
    for (char c : t) {
        if (c == '"' || c == '\\') {
            s += '\\';
            s += c;
        } else if ((u8)c < 0x20) {
            char b[8];
            vx_snprintf_c(b, sizeof b, "\\u%04x", (unsigned)(u8)c);
            s += b;
        } else {
            s += c;
        }
    }
    s += '"';
}

void LwJson::key(const char *k)
{
    if (!s.empty() && s.back() != '{' && s.back() != '[')
        s += ',';
    str(k);
    s += ':';
}

void LwJson::item()
{
    if (!s.empty() && s.back() != '[')
        s += ',';
}
