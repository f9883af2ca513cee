// Lossless JPEG decoder: marker segments, Huffman tables with an 11-bit
// lookup, the scan with its row decoders, restarts and the category-16 rule.
#include "core/container/dng/lj92.h"

#include <cstdlib>

#include "core/container/dng/dng_info.h"

namespace {

constexpr int LUT_BITS = 11;
// The unstuffed entropy data is staged in pieces of this size.
constexpr u32 STAGE_BYTES = 4096;
// One sample position decodes at most 4 differences of at most 32 bits (a
// 16-bit code and 16 extra bits) and each refill loads 8 bytes: with this
// many staged bytes left a whole position runs without a staging check.
constexpr u32 POSITION_MARGIN = 4 * 4 + 8;
static_assert(POSITION_MARGIN < STAGE_BYTES / 2, "the staging buffer must hold many positions");

// One 11-bit lookup entry: a code of `len` bits followed by `total - len`
// extra bits; total 0 sends the decoder to the slow path.
struct LutEntry {
    u8 total;
    u8 len;
    u16 mask;  // extra-bit mask, (1 << category) - 1
    u16 half;  // values below this are negative: value - mask
    u16 unused;
};

struct HuffTable {
    int built;
    int duplicate;  // a category occurs twice in HUFFVAL
    int n_values;
    u8 values[256];
    i32 maxcode[17];  // largest code of each length, -1 for none
    i32 valoff[17];   // HUFFVAL index = code + valoff
    LutEntry lut[1 << LUT_BITS];
};

// The bit reader over the entropy-coded data of one scan.
struct Reader {
    const u8 *in;
    u64 in_len;
    u64 in_pos;
    u8 *stage;
    u32 spos, send;
    u64 staged_before;  // staged bytes moved out in front of stage[0]
    u64 real_bytes;     // bytes of the data staged since the scan or restart began
    int at_end;         // a marker or the end of the data was reached
    u64 bits;           // MSB first; bits below nbits are zero or the next data
    int nbits;
};

struct Decoder {
    HuffTable tables[4];
    u8 stage[STAGE_BYTES + 16];
    // Frame and scan.
    int have_frame;
    int precision, lines, samples, n_comp;
    u8 comp_id[4];
    int restart;
    int predictor, point_transform;
    const HuffTable *scan_table[4];
    u64 scan_start;
    // Per pass.
    Reader r;
    int extra_mode;  // category 16 carries 16 extra bits
    u32 cat16;       // category-16 differences met
    int corrupt;
};

}  // namespace

// ------------------------------------------------------------------ tables

// Canonical codes from the 16 counts; -1 for a table whose codes do not fit
// their lengths (over-subscribed) or a category above 16.
static int huff_build(HuffTable *t, const u8 counts[16], const u8 *values, int n)
{
    memset(t, 0, sizeof *t);
    int seen[17] = {0};
    for (int i = 0; i < n; i++) {
        if (values[i] > 16)
            return -1;
        if (seen[values[i]]++)
            t->duplicate = 1;
        t->values[i] = values[i];
    }
    t->n_values = n;
    u32 code = 0;
    int k = 0;
    for (int len = 1; len <= 16; len++) {
        const int count = counts[len - 1];
        t->maxcode[len] = -1;
        if (count) {
            t->valoff[len] = k - (i32)code;
            for (int j = 0; j < count; j++, k++, code++) {
                if (code >= (1u << len))
                    return -1;
                if (len > LUT_BITS)
                    continue;
                const int cat = values[k];
                if (cat > 15 || len + cat > 18 || (len > LUT_BITS - 1 && cat > 0))
                    continue;  // slow path
                LutEntry e;
                e.total = (u8)(len + cat);
                e.len = (u8)len;
                e.mask = (u16)((1u << cat) - 1);
                e.half = (u16)(cat ? 1u << (cat - 1) : 0);
                e.unused = 0;
                const u32 first = code << (LUT_BITS - len), span = 1u << (LUT_BITS - len);
                for (u32 s = 0; s < span; s++)
                    t->lut[first + s] = e;
            }
            t->maxcode[len] = (i32)code - 1;
        }
        code <<= 1;
    }
    t->built = 1;
    return 0;
}

// ------------------------------------------------------------------ bits

static inline u64 be64_at(const u8 *p) { return vx_be64(p); }

static void reader_init(Reader *r, const u8 *in, u64 in_len, u64 pos, u8 *stage)
{
    r->in = in;
    r->in_len = in_len;
    r->in_pos = pos;
    r->stage = stage;
    r->spos = r->send = 0;
    r->staged_before = 0;
    r->real_bytes = 0;
    r->at_end = 0;
    r->bits = 0;
    r->nbits = 0;
}

// Moves the unread staged bytes to the front and stages more: data with
// FF 00 turned into FF up to the next marker, then zero bytes.
static __attribute__((noinline)) void stage_more(Reader *r)
{
    const u32 left = r->send - r->spos;
    memmove(r->stage, r->stage + r->spos, left);
    r->staged_before += r->spos;
    r->spos = 0;
    r->send = left;
    u8 *st = r->stage;
    u32 n = left;
    while (n < STAGE_BYTES && !r->at_end) {
        if (r->in_pos >= r->in_len) {
            r->at_end = 1;
            break;
        }
        const u8 *p = r->in + r->in_pos;
        u64 avail = r->in_len - r->in_pos;
        if (avail > STAGE_BYTES - n)
            avail = STAGE_BYTES - n;
        const u8 *ff = (const u8 *)memchr(p, 0xFF, (size_t)avail);
        const u64 run = ff ? (u64)(ff - p) : avail;
        memcpy(st + n, p, (size_t)run);
        n += (u32)run;
        r->in_pos += run;
        r->real_bytes += run;
        if (!ff || n >= STAGE_BYTES)
            continue;
        // At an FF: stuffed data byte, or the start of a marker.
        if (r->in_pos + 1 < r->in_len && r->in[r->in_pos + 1] == 0x00) {
            st[n++] = 0xFF;
            r->in_pos += 2;
            r->real_bytes++;
        } else {
            r->at_end = 1;
        }
    }
    if (r->at_end) {
        // Beyond the data the reader sees zeros; they are not counted as data.
        memset(st + n, 0, STAGE_BYTES + 16 - n);
        n = STAGE_BYTES;
    }
    r->send = n;
}

static inline void refill(Reader &r)
{
    r.bits |= be64_at(r.stage + r.spos) >> r.nbits;
    r.spos += (u32)((63 - r.nbits) >> 3);
    r.nbits |= 56;
}

static inline u64 bits_used(const Reader &r) { return (r.staged_before + r.spos) * 8 - (u64)r.nbits; }
static inline int overrun(const Reader &r) { return bits_used(r) > r.real_bytes * 8; }

// Realigns at a restart: the next marker must be RST0..RST7.
static int reader_restart(Reader *r)
{
    if (overrun(*r))
        return LJ92_TRUNCATED;
    u64 p = r->in_pos;
    if (!r->at_end) {
        // Skip the rest of this interval's data (stuffed FF 00 pairs included).
        while (p < r->in_len) {
            if (r->in[p] == 0xFF) {
                if (p + 1 < r->in_len && r->in[p + 1] == 0x00) {
                    p += 2;
                    continue;
                }
                break;
            }
            p++;
        }
    }
    while (p < r->in_len && r->in[p] == 0xFF)
        p++;  // fill bytes
    if (p >= r->in_len)
        return LJ92_TRUNCATED;
    const u8 m = r->in[p];
    if (m < 0xD0 || m > 0xD7)
        return LJ92_CORRUPT;
    reader_init(r, r->in, r->in_len, p + 1, r->stage);
    return 0;
}

// ------------------------------------------------------------------ differences

static inline int take_bits(Reader &r, int n)
{
    const int v = (int)(r.bits >> (64 - n));
    r.bits <<= n;
    r.nbits -= n;
    return v;
}

// Codes the lookup does not resolve: long codes, category 16, codes without
// a table entry. Needs at least 32 bits in the buffer.
static __attribute__((noinline)) int diff_slow(Decoder *d, Reader &r, const HuffTable *t)
{
    int len = 1;
    i32 code = 0;
    for (; len <= 16; len++) {
        code = (i32)(r.bits >> (64 - len));
        if (code <= t->maxcode[len])
            break;
    }
    const i32 index = len <= 16 ? code + t->valoff[len] : -1;
    if (len > 16 || index < 0 || index >= t->n_values) {
        d->corrupt = 1;  // not in the table: the row ends in -1
        return 0;
    }
    r.bits <<= len;
    r.nbits -= len;
    const int cat = t->values[index];
    if (cat == 0)
        return 0;
    if (cat == 16) {
        d->cat16++;
        if (!d->extra_mode)
            return 32768;
    }
    const int v = take_bits(r, cat);
    return v < (1 << (cat - 1)) ? v - ((1 << cat) - 1) : v;
}

static inline int diff(Decoder *d, Reader &r, const HuffTable *t)
{
    refill(r);
    const LutEntry e = t->lut[r.bits >> (64 - LUT_BITS)];
    if (__builtin_expect(e.total != 0, 1)) {
        const int v = (int)(r.bits >> (64 - e.total)) & e.mask;
        r.bits <<= e.total;
        r.nbits -= e.total;
        return v < e.half ? v - e.mask : v;
    }
    return diff_slow(d, r, t);
}

// ------------------------------------------------------------------ rows

typedef void (*RowFn)(Decoder *d, u16 *cur, const u16 *prev, int X);

// The samples of a row after its first position, interleaved by component;
// Ra left (same component), Rb above, Rc above-left.
template <int NC, int PRED> static void row_rest(Decoder *d, u16 *cur, const u16 *prev, int X)
{
    Reader r = d->r;
    const HuffTable *tab[NC];
    for (int c = 0; c < NC; c++)
        tab[c] = d->scan_table[c];
    for (int x = 1; x < X; x++) {
        if (r.send - r.spos < POSITION_MARGIN)
            stage_more(&r);
        for (int c = 0; c < NC; c++) {
            const int i = x * NC + c;
            const int ra = cur[i - NC];
            int pred;
            if constexpr (PRED == 1) {
                pred = ra;
            } else {
                const int rb = prev[i], rc = prev[i - NC];
                if constexpr (PRED == 2)
                    pred = rb;
                else if constexpr (PRED == 3)
                    pred = rc;
                else if constexpr (PRED == 4)
                    pred = ra + rb - rc;
                else if constexpr (PRED == 5)
                    pred = ra + ((rb - rc) >> 1);
                else if constexpr (PRED == 6)
                    pred = rb + ((ra - rc) >> 1);
                else
                    pred = (ra + rb) >> 1;
            }
            cur[i] = (u16)(pred + diff(d, r, tab[c]));
        }
    }
    d->r = r;
}

template <int NC> struct RowTable {
    static constexpr RowFn fns[8] = {nullptr,          row_rest<NC, 1>, row_rest<NC, 2>, row_rest<NC, 3>,
                                     row_rest<NC, 4>, row_rest<NC, 5>, row_rest<NC, 6>, row_rest<NC, 7>};
};

static RowFn row_fn(int nc, int predictor)
{
    switch (nc) {
    case 1: return RowTable<1>::fns[predictor];
    case 2: return RowTable<2>::fns[predictor];
    case 3: return RowTable<3>::fns[predictor];
    default: return RowTable<4>::fns[predictor];
    }
}

// ------------------------------------------------------------------ scan

struct ScanEnd {
    int clean;  // fewer than 8 unread bits before the end of the data
    u32 cat16;
};

static int scan(Decoder *d, const u8 *data, u64 length, u16 *out, u64 stride, int width, int height, u16 *work,
                int extra_mode, ScanEnd *end)
{
    const int X = d->samples, Y = d->lines, nc = d->n_comp, pt = d->point_transform;
    const int xn = X * nc;
    const bool in_place = !work;
    const RowFn first_row = row_fn(nc, 1), other_rows = row_fn(nc, d->predictor);
    const int restart_rows = d->restart ? d->restart / X : 0;
    const int initial = 1 << (d->precision - pt - 1);
    d->extra_mode = extra_mode;
    d->cat16 = 0;
    d->corrupt = 0;
    reader_init(&d->r, data, length, d->scan_start, d->stage);
    Reader &r = d->r;
    bool fresh = true;  // the first row of the image or of a restart interval
    u16 *prev = nullptr;
    for (int y = 0; y < Y; y++) {
        if (restart_rows && y > 0 && y % restart_rows == 0) {
            const int rc = reader_restart(&r);
            if (rc)
                return rc;
            fresh = true;
        }
        u16 *cur = in_place ? out + (u64)y * stride : work + (u64)(y & 1) * xn;
        if (r.send - r.spos < POSITION_MARGIN)
            stage_more(&r);
        for (int c = 0; c < nc; c++) {
            const int pred = fresh ? initial : prev[c];
            cur[c] = (u16)(pred + diff(d, r, d->scan_table[c]));
        }
        (fresh ? first_row : other_rows)(d, cur, prev, X);
        fresh = false;
        if (overrun(r))
            return LJ92_TRUNCATED;
        if (d->corrupt)
            return LJ92_CORRUPT;
        if (!in_place && y < height) {
            u16 *o = out + (u64)y * stride;
            for (int i = 0; i < width; i++)
                o[i] = (u16)(cur[i] << pt);
        }
        prev = cur;
    }
    const u64 used = bits_used(r), real = r.real_bytes * 8;
    end->clean = used <= real && real - used < 8;
    end->cat16 = d->cat16;
    return 0;
}

// ------------------------------------------------------------------ markers

static inline u16 be16_at(const u8 *p) { return vx_be16(p); }

// SOF3: precision, lines, samples per line, components with 1x1 sampling.
static int read_sof3(Decoder *d, const u8 *s, u32 len)
{
    if (len < 8)
        return LJ92_CORRUPT;
    const int p = s[2], y = be16_at(s + 3), x = be16_at(s + 5), nc = s[7];
    if (p < 2 || p > 16 || x == 0 || nc < 1 || nc > 4 || len < 8 + 3u * nc)
        return LJ92_CORRUPT;
    for (int c = 0; c < nc; c++) {
        if (s[8 + 3 * c + 1] != 0x11)
            return LJ92_UNSUPPORTED;
        d->comp_id[c] = s[8 + 3 * c];
    }
    if (y == 0)
        return LJ92_UNSUPPORTED;  // the line count would follow in a DNL segment
    d->precision = p;
    d->lines = y;
    d->samples = x;
    d->n_comp = nc;
    d->have_frame = 1;
    return 0;
}

static int read_dht(Decoder *d, const u8 *s, u32 len)
{
    u32 pos = 2;
    while (pos < len) {
        if (len - pos < 17)
            return LJ92_CORRUPT;
        const int tc = s[pos] >> 4, th = s[pos] & 15;
        if (tc != 0 || th > 3)
            return LJ92_CORRUPT;
        const u8 *counts = s + pos + 1;
        int n = 0;
        for (int i = 0; i < 16; i++)
            n += counts[i];
        if (n > 256 || len - pos - 17 < (u32)n)
            return LJ92_CORRUPT;
        if (huff_build(&d->tables[th], counts, s + pos + 17, n))
            return LJ92_CORRUPT;
        pos += 17 + (u32)n;
    }
    return 0;
}

static int read_sos(Decoder *d, const u8 *s, u32 len)
{
    if (!d->have_frame || len <= 2)
        return LJ92_CORRUPT;
    const int ns = s[2];
    if (ns != d->n_comp)
        return LJ92_UNSUPPORTED;
    if (len < 6 + 2u * ns)
        return LJ92_CORRUPT;
    for (int c = 0; c < ns; c++) {
        if (s[3 + 2 * c] != d->comp_id[c])
            return LJ92_UNSUPPORTED;
        const int td = s[4 + 2 * c] >> 4;
        if (td > 3 || !d->tables[td].built)
            return LJ92_CORRUPT;
        d->scan_table[c] = &d->tables[td];
    }
    const u8 *tail = s + 3 + 2 * ns;
    d->predictor = tail[0];
    d->point_transform = tail[2] & 15;
    if (d->predictor < 1 || d->predictor > 7)
        return LJ92_UNSUPPORTED;
    if (d->restart % d->samples)
        return LJ92_UNSUPPORTED;
    if (d->point_transform >= d->precision)
        return LJ92_CORRUPT;
    return 0;
}

static int decode_stream(Decoder *d, const u8 *data, u64 length, u16 *out, u64 stride, int width, int height,
                         Lj92Info *info)
{
    u64 pos = 2;
    for (;;) {
        while (pos < length && data[pos] != 0xFF)
            pos++;
        while (pos < length && data[pos] == 0xFF)
            pos++;
        if (pos >= length)
            return LJ92_TRUNCATED;  // no scan before the end
        const u8 m = data[pos++];
        if (m == 0x01 || m == 0xD8 || (m >= 0xD0 && m <= 0xD7))
            continue;
        if (m == 0xD9)
            return LJ92_CORRUPT;
        if (length - pos < 2)
            return LJ92_TRUNCATED;
        const u32 len = be16_at(data + pos);
        if (len > length - pos)
            return LJ92_TRUNCATED;
        if (len < 2)
            return LJ92_CORRUPT;
        const u8 *s = data + pos;
        int rc = 0;
        if (m == 0xC3) {
            rc = read_sof3(d, s, len);
        } else if (m == 0xC4) {
            rc = read_dht(d, s, len);
        } else if (m == 0xDD) {
            if (len < 4)
                return LJ92_CORRUPT;
            d->restart = be16_at(s + 2);
        } else if (m == 0xDC || (m >= 0xC0 && m <= 0xCF)) {
            return LJ92_UNSUPPORTED;  // DNL, other frame kinds, DAC
        } else if (m == 0xDA) {
            rc = read_sos(d, s, len);
            if (rc)
                return rc;
            if (info) {
                info->width = d->samples;
                info->height = d->lines;
                info->components = d->n_comp;
                info->precision = d->precision;
                info->predictor = d->predictor;
                info->point_transform = d->point_transform;
                info->restart_interval = d->restart;
            }
            if (width < 0 || height < 0 || (i64)d->samples * d->n_comp < width || d->lines < height)
                return LJ92_TOO_SMALL;
            d->scan_start = pos + len;
            break;
        }
        if (rc)
            return rc;
        pos += len;
    }

    // Rows go straight into the caller's image when nothing is cut or shifted;
    // otherwise through two work rows.
    const int xn = d->samples * d->n_comp;
    u16 *work = nullptr;
    if (!(d->point_transform == 0 && width == xn && height == d->lines && stride >= (u64)width)) {
        work = (u16 *)calloc(2 * (size_t)xn, sizeof(u16));
        if (!work)
            return LJ92_NO_MEMORY;
    }
    // Category 16: the first pass reads extra bits when a table lists a
    // category twice (the mark of encoders that write them); a pass that
    // fails or ends unclean after meeting category 16 is tried the other way.
    int first_mode = 0;
    for (int c = 0; c < d->n_comp; c++)
        first_mode |= d->scan_table[c]->duplicate;
    ScanEnd e1 = {0, 0}, e2 = {0, 0};
    int rc = scan(d, data, length, out, stride, width, height, work, first_mode, &e1);
    int mode = first_mode;
    u32 cat16 = e1.cat16;
    if ((rc != 0 || !e1.clean) && d->cat16 > 0) {
        const int rc2 = scan(d, data, length, out, stride, width, height, work, !first_mode, &e2);
        if (rc2 == 0 && (rc != 0 || e2.clean)) {
            rc = 0;
            mode = !first_mode;
            cat16 = e2.cat16;
        } else if (rc == 0) {
            rc = scan(d, data, length, out, stride, width, height, work, first_mode, &e1);
        }
    }
    if (rc == 0 && info)
        info->cat16_extra_bits = mode && cat16 > 0;
    free(work);
    return rc;
}

int lj92_decode(const u8 *data, u64 length, u16 *out, u64 stride, int width, int height, Lj92Info *info)
{
    if (info)
        memset(info, 0, sizeof *info);
    if (!data || length < 4 || data[0] != 0xFF || data[1] != 0xD8)
        return LJ92_CORRUPT;
    Decoder *d = (Decoder *)calloc(1, sizeof(Decoder));
    if (!d)
        return LJ92_NO_MEMORY;
    const int rc = decode_stream(d, data, length, out, stride, width, height, info);
    free(d);
    return rc;
}

const char *lj92_result_text(int code)
{
    switch (code) {
    case LJ92_OK: return "no error";
    case LJ92_CORRUPT: return "LJ92: corrupt data";
    case LJ92_TRUNCATED: return "LJ92: data truncated";
    case LJ92_UNSUPPORTED: return "LJ92: variant not supported";
    case LJ92_NO_MEMORY: return "LJ92: out of memory";
    case LJ92_TOO_SMALL: return "LJ92: JPEG frame smaller than the DNG frame";
    default: return "LJ92: error";
    }
}

// ------------------------------------------------------------------ DNG pieces

namespace {

// Where one strip or tile lands in the image.
struct Piece {
    u64 x, y;
    u32 w, h;
};

}  // namespace

static u32 strip_rows(const DngInfo *info)
{
    return info->rows_per_strip && info->rows_per_strip < info->height ? info->rows_per_strip : info->height;
}

int lj92_dng_job_count(const DngInfo *info)
{
    if (info->compression != 7 || info->samples_per_pixel != 1 || !info->width || !info->height ||
        !info->strip_count || (info->tile_width && !info->tile_length))
        return LJ92_UNSUPPORTED;
    u64 count;
    if (info->tile_width) {
        const u64 across = ((u64)info->width + info->tile_width - 1) / info->tile_width;
        const u64 down = ((u64)info->height + info->tile_length - 1) / info->tile_length;
        // 64 bits: the product of two tile counts can pass 2^32.
        count = across * down;
    } else {
        const u32 rows = strip_rows(info);
        count = ((u64)info->height + rows - 1) / rows;
    }
    if (count > 0x7FFFFFFF || count > info->strip_count)
        return LJ92_CORRUPT;
    return (int)count;
}

static Piece piece_of(const DngInfo *info, int index)
{
    Piece p;
    if (info->tile_width) {
        const u64 across = ((u64)info->width + info->tile_width - 1) / info->tile_width;
        p.x = (u64)(index % across) * info->tile_width;
        p.y = (u64)(index / across) * info->tile_length;
        p.w = (u32)(info->width - p.x < info->tile_width ? info->width - p.x : info->tile_width);
        p.h = (u32)(info->height - p.y < info->tile_length ? info->height - p.y : info->tile_length);
    } else {
        const u32 rows = strip_rows(info);
        p.x = 0;
        p.y = (u64)index * rows;
        p.w = info->width;
        p.h = (u32)(info->height - p.y < rows ? info->height - p.y : rows);
    }
    return p;
}

int lj92_dng_decode_tile(const DngInfo *info, const u8 *record, u16 *image, int index)
{
    const int n = lj92_dng_job_count(info);
    if (n < 0)
        return n;
    if (index < 0 || index >= n)
        return LJ92_CORRUPT;
    const Piece p = piece_of(info, index);
    if (p.w > 0x7FFFFFFF || p.h > 0x7FFFFFFF)
        return LJ92_TOO_SMALL;
    return lj92_decode(record + info->strip_offsets[index], info->strip_byte_counts[index],
                       image + p.y * info->width + p.x, info->width, (int)p.w, (int)p.h, nullptr);
}

int lj92_dng_decode(const DngInfo *info, const u8 *record, u16 *image)
{
    const int n = lj92_dng_job_count(info);
    if (n < 0)
        return n;
    int first = 0;
    for (int i = 0; i < n; i++) {
        const int rc = lj92_dng_decode_tile(info, record, image, i);
        if (rc && !first)
            first = rc;
    }
    return first;
}

namespace {

struct PoolDecode {
    const DngInfo *info;
    const u8 *record;
    u16 *samples;
};

}  // namespace

static int pool_piece(void *user, int index)
{
    const PoolDecode *pd = (const PoolDecode *)user;
    return lj92_dng_decode_tile(pd->info, pd->record, pd->samples, index);
}

int pool_decode_lj92(WorkerPool *pool, const DngInfo *info, const u8 *record, u16 *samples, PoolTimingFn timing,
                     void *timing_data)
{
    const int n = lj92_dng_job_count(info);
    if (n < 0)
        return n;
    PoolDecode pd = {info, record, samples};
    return pool_run_timed(pool, n, pool_piece, &pd, timing, timing_data);
}
