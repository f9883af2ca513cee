// The frame index of a RAW-ZIP clip (.frames.csv: a name, sensor timestamp
// and slot per frame), its check against the TimeCodes, the frame times it
// gives, and the numbering check of the DngNumbering mark.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdlib>

#include "core/clip/clip_internal.h"

void clip_index_text(ClipContext *ctx, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vx_verr(ctx->index_text, sizeof ctx->index_text, fmt, ap);
    va_end(ap);
    vx_utf8_trim_tail(ctx->index_text);
}

namespace {

constexpr int MAX_COLUMNS = 16;
constexpr size_t MAX_NAME_BYTES = 255;   // names of 256 bytes or more are bad rows
constexpr size_t MAX_NUMBER_BYTES = 31;  // as are numbers of 32 bytes or more

struct Span {
    const char *p;
    size_t n;
};

// The bytes a field may end in that are not part of it.
inline bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

inline Span trim_tail(const char *p, const char *end)
{
    while (end > p && blank(end[-1]))
        end--;
    return {p, (size_t)(end - p)};
}

// The delimiters (',' and '\n') of the text, 64 bytes at a time, handed out
// in order: each one found clears its bit, so finding the end of a field
// does not wait on the search for the field before it.
struct DelimiterScan {
    const char *end;    // of the text
    const char *block;  // start of the block the mask describes
    size_t block_n;     // its bytes (64, fewer at the end of the text)
    u64 rest;           // bit k: block[k] is ',' or '\n' and not handed out yet
};

inline void delimiter_scan_init(DelimiterScan *s, const char *p, const char *end)
{
    s->end = end;
    s->block = p;
    s->block_n = 0;
    s->rest = 0;
}

// The block at p (p < end), loaded at each row's start: a row of up to 64
// bytes finds all its delimiters in one mask, and the loads do not depend on
// where the rows before it ended.
inline void delimiter_scan_at(DelimiterScan *s, const char *p)
{
    const size_t left = (size_t)(s->end - p);
    s->block = p;
    s->block_n = left < 64 ? left : 64;
    s->rest = left < 64 ? clip_delimiter_mask_c(p, left) : clip_delimiter_mask64(p);
}

// The first ',' or '\n' in [p, end), or end. The caller goes on after the
// delimiter it gets: p never goes back before it.
inline const char *next_delimiter(DelimiterScan *s, const char *p)
{
    for (;;) {
        while (s->rest) {
            const char *d = s->block + __builtin_ctzll(s->rest);
            s->rest &= s->rest - 1;
            // One before p was passed over (the end of an empty line).
            if (d >= p)
                return d;
        }
        const char *next = s->block + s->block_n;
        if (next < p)
            next = p;
        if (next >= s->end)
            return s->end;
        const size_t left = (size_t)(s->end - next);
        s->block = next;
        s->block_n = left < 64 ? left : 64;
        s->rest = left < 64 ? clip_delimiter_mask_c(next, left) : clip_delimiter_mask64(next);
    }
}

inline bool span_is(Span s, const char *t) { return strlen(t) == s.n && memcmp(s.p, t, s.n) == 0; }

// Byte order of a field against a NUL-terminated name, like strcmp.
inline int span_cmp(Span s, const char *name)
{
    const size_t k = strlen(name);
    const int c = memcmp(s.p, name, s.n < k ? s.n : k);
    if (c)
        return c;
    return s.n < k ? -1 : s.n > k ? 1 : 0;
}

// A whole base-10 integer with an optional minus sign (as from_chars takes
// it); a value outside int64 is no number. The bytes from text to the field
// may be read: up to 16 digits are taken from the 16 bytes that end the
// field, the bytes before the digits read as '0'.
__attribute__((always_inline)) inline bool parse_i64(Span s, const char *text, i64 *out)
{
    if (s.n == 0 || s.n > MAX_NUMBER_BYTES)
        return false;
    const char *p = s.p, *end = s.p + s.n;
    const bool neg = *p == '-';
    if (neg && ++p == end)
        return false;
    const i64 digits = end - p;
    u64 v = 0;
    if (digits <= 16 && end - text >= 16) {
        // Below 10^16: no overflow, and a sign cannot push it past int64.
        if (digits <= 8) {
            const u64 lo = clip_keep_last_digits(vx_le64(end - 8), digits);
            if (clip_has_non_digit(lo))
                return false;
            v = clip_eight_digits_value(lo);
        } else if (!clip_digits16(end, digits, &v)) {
            return false;
        }
        *out = neg ? -(i64)v : (i64)v;
        return true;
    }
    if (digits <= 19) {
        // Below 10^19: no overflow in 64 bits. Eight digits per step while
        // eight are left.
        for (; end - p >= 8; p += 8) {
            const u64 x = vx_le64(p);
            if (clip_non_digit_bytes(x))
                return false;
            v = v * 100000000 + clip_eight_digits_value(x);
        }
        for (; p < end; p++) {
            const unsigned d = (unsigned)(*p - '0');
            if (d > 9)
                return false;
            v = v * 10 + d;
        }
    } else {
        for (; p < end; p++) {
            const unsigned d = (unsigned)(*p - '0');
            if (d > 9 || __builtin_mul_overflow(v, 10, &v) || __builtin_add_overflow(v, d, &v))
                return false;
        }
    }
    if (v > (u64)INT64_MAX + (neg ? 1 : 0))
        return false;
    *out = neg ? (i64)(0 - v) : (i64)v;
    return true;
}

}  // namespace

static inline const char *frame_name(const ClipContext *ctx, int frame)
{
    return ctx->zip.entries[ctx->frames[frame].record].name;
}

// Frame lookup by entry name. Rows usually list the frames in directory
// order, so the frame after the previous match is tried first; only a miss
// sorts the names (once) for a binary search.
struct NameLookup {
    const ClipContext *ctx;
    int *sorted;  // frame indexes by name, made on the first miss
    int hint;     // the frame after the previous match
    bool failed;  // out of memory
};

// The search when the frame after the previous match is not the one: the
// names sorted on the first call.
__attribute__((noinline)) static int find_frame_sorted(NameLookup *l, Span name)
{
    const ClipContext *ctx = l->ctx;
    const int n = ctx->frame_count;
    if (!l->sorted) {
        l->sorted = (int *)malloc((size_t)n * sizeof(int));
        if (!l->sorted) {
            l->failed = true;
            return -1;
        }
        for (int i = 0; i < n; i++)
            l->sorted[i] = i;
        auto name_less = [ctx](int a, int b) { return strcmp(frame_name(ctx, a), frame_name(ctx, b)) < 0; };
        if (!std::is_sorted(l->sorted, l->sorted + n, name_less))
            std::sort(l->sorted, l->sorted + n, name_less);
    }
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        const int mid = lo + (hi - lo) / 2;
        const int c = span_cmp(name, frame_name(ctx, l->sorted[mid]));
        if (c == 0) {
            l->hint = l->sorted[mid] + 1;
            return l->sorted[mid];
        }
        if (c < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// span_cmp(s, name) == 0, reading name only up to its NUL: the lengths
// first, then eight bytes per compare (the last eight overlapping the ones
// before them).
static inline bool span_equals(Span s, const char *name)
{
    const size_t n = strlen(name);
    if (n != s.n)
        return false;
    if (n < 8)
        return memcmp(s.p, name, n) == 0;
    for (size_t k = 0; k + 8 < n; k += 8)
        if (vx_le64(s.p + k) != vx_le64(name + k))
            return false;
    return vx_le64(s.p + n - 8) == vx_le64(name + n - 8);
}

static inline int find_frame(NameLookup *l, Span name)
{
    if (l->hint < l->ctx->frame_count && span_equals(name, frame_name(l->ctx, l->hint)))
        return l->hint++;
    return find_frame_sorted(l, name);
}

static void index_failed(ClipContext *ctx, int state)
{
    ctx->index_state = state;
}

// The index record read whole into a new buffer (the caller frees it), or
// null with the text set.
static char *read_index_record(ClipContext *ctx, int idx, u64 *size_out)
{
    const ZipEntry *e = &ctx->zip.entries[idx];
    const u64 size = e->uncompressed_size;
    if (size < 8 || size > CLIP_INDEX_MAX_BYTES) {
        clip_index_text(ctx, "frame index: record of %llu bytes", (unsigned long long)size);
        return nullptr;
    }
    // A size the data cannot give, a method without a reader and data beyond
    // the file are refused before a buffer is made, as the read would.
    int refused = zip_entry_size_check(e);
    if (!refused && !clip_record_plausible(ctx, e))
        refused = ZIP_ERR_READ;
    if (refused) {
        clip_index_text(ctx, "frame index: not read (%s)", zip_result_text(refused));
        return nullptr;
    }
    char *data = (char *)malloc(size);
    if (!data) {
        clip_index_text(ctx, "frame index: out of memory");
        return nullptr;
    }
    const i64 got = zip_read_record(&ctx->zip, idx, data, size, &ctx->decoder);
    if (got != (i64)size) {
        clip_index_text(ctx, "frame index: not read (%s)",
                        got < 0 ? zip_result_text((int)got) : "shorter than the record");
        free(data);
        return nullptr;
    }
    *size_out = size;
    return data;
}

// The columns a row needs, by their header names.
struct IndexColumns {
    int name = -1, ts = -1, slot = -1;
    int need = 0; // the last of them
};

// The header line: the three required columns in any order among the first
// 16. Returns the text after the line.
static const char *read_header(const char *p, const char *end, IndexColumns *cols)
{
    const char *eol = (const char *)memchr(p, '\n', (size_t)(end - p));
    const char *line_end = eol ? eol : end;
    const char *c = p;
    for (int k = 0; k < MAX_COLUMNS && c <= line_end; k++) {
        const char *comma = (const char *)memchr(c, ',', (size_t)(line_end - c));
        const char *col_end = comma ? comma : line_end;
        const Span s = trim_tail(c, col_end);
        if (s.n > MAX_NAME_BYTES)
            break;
        if (span_is(s, "name"))
            cols->name = k;
        else if (span_is(s, "sensor_timestamp_ns"))
            cols->ts = k;
        else if (span_is(s, "slot"))
            cols->slot = k;
        if (!comma)
            break;
        c = comma + 1;
    }
    cols->need = std::max(cols->name, std::max(cols->ts, cols->slot));
    return eol ? eol + 1 : end;
}

// What the rows said.
struct IndexRows {
    int good = 0, bad = 0, unknown = 0, repeats = 0;
    int first_bad_line = 0;
    char first_unknown[64] = "";
    // While the rows named frames 0, 1, 2, ... in turn: how many, whether a
    // timestamp went back, and how many equalled the one before (-1: the
    // rows left that order).
    int in_order = 0, order_broken = 0, same = 0;
};

// Where the needed columns are: as the header says, or name,
// sensor_timestamp_ns,slot first (the usual header, for which the row loop
// is made with the columns as constants and takes the usual row's shortcut).
struct RuntimeColumns {
    static constexpr bool usual = false;
    const IndexColumns &cols;
    int name() const { return cols.name; }
    int ts() const { return cols.ts; }
    int slot() const { return cols.slot; }
    int need() const { return cols.need; }
};
struct UsualColumns {
    static constexpr bool usual = true;
    static constexpr int name() { return 0; }
    static constexpr int ts() { return 1; }
    static constexpr int slot() { return 2; }
    static constexpr int need() { return 2; }
};

// One row's fields up to the last one needed, in one pass that stops at the
// line's end (a row may carry more). Returns the text after the line; *found
// counts the needed fields met.
template <class Columns>
static inline const char *split_row(DelimiterScan *scan, const char *line, const char *end, const Columns &cols,
                                    Span *name, Span *ts_field, Span *slot_field, int *found)
{
    *found = 0;
    const char *c = line;
    const char *line_end = nullptr;
    for (int k = 0; k <= cols.need(); k++) {
        const char *d = next_delimiter(scan, c);
        const Span s = trim_tail(c, d);
        if (k == cols.name())
            *name = s, (*found)++;
        if (k == cols.ts())
            *ts_field = s, (*found)++;
        if (k == cols.slot())
            *slot_field = s, (*found)++;
        if (d == end || *d == '\n') {
            line_end = d;
            break;
        }
        c = d + 1;
    }
    // Columns after the last needed one: on to the line's end.
    while (!line_end) {
        const char *d = next_delimiter(scan, c);
        if (d == end || *d == '\n')
            line_end = d;
        else
            c = d + 1;
    }
    return line_end < end ? line_end + 1 : end;
}

// The usual row of the usual columns: a name, a timestamp and a slot, none
// empty or ending in a blank, then the newline, within the 64 bytes at line
// (which may be read). Its fields are then split_row's, taken from one
// delimiter mask: the text after the line, or null for any other row.
static inline const char *usual_row(const char *line, Span *name, Span *ts_field, Span *slot_field)
{
    u64 m = clip_delimiter_mask64(line);
    if (!m)
        return nullptr;
    const unsigned c0 = (unsigned)__builtin_ctzll(m);
    m &= m - 1;
    if (!m)
        return nullptr;
    const unsigned c1 = (unsigned)__builtin_ctzll(m);
    m &= m - 1;
    if (!m)
        return nullptr;
    const unsigned nl = (unsigned)__builtin_ctzll(m);
    if (line[c0] != ',' || line[c1] != ',' || line[nl] != '\n' || c0 == 0 || c1 == c0 + 1 || nl == c1 + 1 ||
        blank(line[c0 - 1]) || blank(line[c1 - 1]) || blank(line[nl - 1]))
        return nullptr;
    *name = {line, c0};
    *ts_field = {line + c0 + 1, c1 - c0 - 1};
    *slot_field = {line + c1 + 1, nl - c1 - 1};
    return line + nl + 1;
}

// A name fit for a message: at most 63 bytes, bytes outside printable ASCII
// as '?'.
static void printable_name(Span name, char out[64])
{
    size_t n = name.n < 63 ? name.n : 63;
    for (size_t k = 0; k < n; k++) {
        const unsigned char ch = (unsigned char)name.p[k];
        out[k] = ch >= 0x20 && ch < 0x7F ? (char)ch : '?';
    }
    out[n] = 0;
}

// Gives each frame its row's time and slot. The frames come as classified,
// every sensor_ts 0: a frame whose time is still 0 after the rows has no
// row.
template <class Columns>
static void apply_rows(ClipContext *ctx, const char *text, const char *p, const char *end, const Columns &cols,
                       NameLookup *lookup, IndexRows *rows)
{
    DelimiterScan scan;
    delimiter_scan_init(&scan, p, end);
    i64 last_ts = 0;
    while (p < end) {
        const char *line = p;
        // An empty line, or one of a lone CR.
        if (*line == '\n' || (*line == '\r' && (end - line == 1 || line[1] == '\n'))) {
            p = *line == '\n' || end - line == 1 ? line + 1 : line + 2;
            continue;
        }
        Span name = {nullptr, 0}, ts_field = {nullptr, 0}, slot_field = {nullptr, 0};
        int found = 0;
        const char *next = nullptr;
        if constexpr (Columns::usual)
            if (end - line >= 64 && (next = usual_row(line, &name, &ts_field, &slot_field)) != nullptr)
                found = 3;
        if (next) {
            p = next;
        } else {
            delimiter_scan_at(&scan, line);
            p = split_row(&scan, line, end, cols, &name, &ts_field, &slot_field, &found);
        }
        i64 ts, slot;
        if (found < 3 || name.n > MAX_NAME_BYTES || !parse_i64(ts_field, text, &ts) ||
            !parse_i64(slot_field, text, &slot) || ts < 1) {
            if (rows->bad++ == 0)
                rows->first_bad_line = rows->good + 2;
            continue;
        }
        rows->good++;
        const int f = find_frame(lookup, name);
        if (f < 0) {
            if (rows->unknown++ == 0)
                printable_name(name, rows->first_unknown);
            continue;
        }
        ClipFrame *fr = &ctx->frames[f];
        if (fr->sensor_ts != 0) {
            rows->repeats++;
            continue;
        }
        fr->sensor_ts = ts;
        fr->position = slot;
        // While the rows give the frames in their order, the verdict's
        // counts come along.
        if (f == rows->in_order) {
            rows->in_order++;
            if (ts < last_ts)
                rows->order_broken = 1;
            else if (ts == last_ts)
                rows->same++;
            last_ts = ts;
        } else {
            rows->in_order = -1;
        }
    }
}

// The verdict on the rows and the frames' times: the frames sorted by time
// when they are out of order; the index state and its text.
static void judge_index(ClipContext *ctx, const IndexRows &rows)
{
    // One pass for the frames without a row, the order and repeated times
    // (counted again below only when the frames have to be sorted). Rows
    // that gave every frame in its order counted them already.
    int without = 0, out_of_order = 0, same = 0;
    if (rows.in_order == ctx->frame_count) {
        out_of_order = rows.order_broken;
        same = rows.same;
    } else {
        for (int i = 0; i < ctx->frame_count; i++) {
            const i64 ts = ctx->frames[i].sensor_ts;
            if (ts == 0)
                without++;
            if (i > 0 && ts < ctx->frames[i - 1].sensor_ts)
                out_of_order = 1;
            else if (i > 0 && ts == ctx->frames[i - 1].sensor_ts)
                same++;
        }
    }
    ctx->index_rows = rows.good;
    if (rows.bad) {
        char where[32];
        vx_snprintf_c(where, sizeof where, "line %d", rows.first_bad_line);
        clip_index_text(ctx, "frame index: %d bad rows (first \xE2\x80\x94 %s)", rows.bad, where);
        return index_failed(ctx, -1);
    }
    if (rows.unknown || rows.repeats || without) {
        clip_index_text(ctx,
                        "frame index does not match the archive: rows %d, unknown names %d%s%s, repeats %d, "
                        "frames without a row %d of %d",
                        rows.good, rows.unknown, rows.unknown ? ", first " : "",
                        rows.unknown ? rows.first_unknown : "", rows.repeats, without, ctx->frame_count);
        return index_failed(ctx, -2);
    }
    auto ts_less = [](const ClipFrame &a, const ClipFrame &b) {
        return a.sensor_ts != b.sensor_ts ? a.sensor_ts < b.sensor_ts : a.record < b.record;
    };
    if (out_of_order) {
        std::sort(ctx->frames, ctx->frames + ctx->frame_count, ts_less);
        same = 0;
        for (int i = 1; i < ctx->frame_count; i++)
            if (ctx->frames[i].sensor_ts == ctx->frames[i - 1].sensor_ts)
                same++;
    }
    if (same) {
        clip_index_text(ctx, "frame index: %d repeated sensor timestamps", same);
        return index_failed(ctx, -3);
    }
    ctx->out_of_order = out_of_order;
    ctx->index_state = 1;
    clip_index_text(ctx, "frame index: %d rows, timeline by sensor timestamps", rows.good);
}

void clip_read_frame_index(ClipContext *ctx)
{
    const int idx = ctx->index_entry;
    if (idx < 0)
        return;
    u64 size = 0;
    char *data = read_index_record(ctx, idx, &size);
    if (!data)
        return index_failed(ctx, -1);
    const char *end = data + size;
    IndexColumns cols;
    const char *p = read_header(data, end, &cols);
    if (cols.name < 0 || cols.ts < 0 || cols.slot < 0) {
        clip_index_text(ctx, "frame index: no header name,sensor_timestamp_ns,slot");
        free(data);
        return index_failed(ctx, -1);
    }
    NameLookup lookup = {ctx, nullptr, 0, false};
    IndexRows rows;
    if (cols.name == 0 && cols.ts == 1 && cols.slot == 2)
        apply_rows(ctx, data, p, end, UsualColumns(), &lookup, &rows);
    else
        apply_rows(ctx, data, p, end, RuntimeColumns{cols}, &lookup, &rows);
    free(data);
    free(lookup.sorted);
    if (lookup.failed) {
        clip_index_text(ctx, "frame index: out of memory");
        return index_failed(ctx, -1);
    }
    judge_index(ctx, rows);
}

// ------------------------------------------------------------ TimeCodes

// A camera that names its files V<6 digits>-HHMMSS_... and stamps its
// TimeCodes with the time of day: the name's time and the TimeCodes agree to
// within 30 seconds modulo 15 minutes.
static int time_of_day_start(const ClipContext *ctx, i64 t)
{
    if (ctx->tc_source >= 0 || !(ctx->fps > 0) || t < 0)
        return 0;
    const char *name = ctx->zip.entries[ctx->frames[0].record].name;
    const char *dash = strchr(name, '-');
    if (name[0] != 'V' || !dash || dash - name != 7)
        return 0;
    int hms[3];
    for (int k = 0; k < 3; k++) {
        const char a = dash[1 + 2 * k], b = a ? dash[2 + 2 * k] : 0;
        if (a < '0' || a > '9' || b < '0' || b > '9')
            return 0;
        hms[k] = (a - '0') * 10 + (b - '0');
    }
    if (hms[0] >= 24 || hms[1] >= 60 || hms[2] >= 60)
        return 0;
    const double s = (double)t / ctx->fps;
    if (s > 172800)
        return 0;
    const double d = fmod(s - (hms[0] * 3600 + hms[1] * 60 + hms[2]) + 259200, 900);
    return d < 30 || d > 870;
}

int clip_check_index_timecodes(ClipContext *ctx)
{
    if (!ctx->first_dng_ok || !ctx->first_dng.has_timecode || !(ctx->fps < 99.5))
        return 0;
    const int n = ctx->frame_count;
    const i64 pos0 = ctx->frames[0].position;
    // Measured against the start, which a timecode mark may put before
    // midnight.
    const i64 tc = clip_timecode_in_days(ctx, clip_timecode_frames(ctx, &ctx->first_dng), ctx->start_tc);
    if (tc >= 0) {
        ctx->tc_checked = 1;
        const i64 t = clip_sat_sub(tc, pos0);
        if (tc != clip_sat_add(ctx->start_tc, pos0) && !time_of_day_start(ctx, t)) {
            clip_index_text(ctx, "frame index: first frame slot %lld, but TimeCodes %lld%s", (long long)pos0,
                            (long long)clip_sat_sub(tc, ctx->start_tc),
                            ctx->tc_source >= 0 ? " (start from the timecode mark)" : "");
            ctx->index_state = -4;
            return -1;
        }
        ctx->start_tc = t;
    }
    if (n >= 2) {
        // On the first frame's day, or on the start's when the first
        // frame's TimeCodes could not be read.
        const i64 last = clip_timecode_in_days(ctx, clip_frame_timecode(ctx, n - 1), tc >= 0 ? tc : ctx->start_tc);
        const i64 pos = ctx->frames[n - 1].position;
        if (last >= 0) {
            ctx->tc_checked = 1;
            if (clip_sat_add(ctx->start_tc, pos) != last) {
                clip_index_text(ctx, "frame index: last frame slot %lld, but TimeCodes %lld (start from the first %lld)",
                                (long long)pos, (long long)clip_sat_sub(last, ctx->start_tc),
                                (long long)ctx->start_tc);
                ctx->index_state = -4;
                return -1;
            }
        }
    }
    ctx->tc_agree = 1;
    if (ctx->tc_source >= 1) {
        const size_t used = strlen(ctx->index_text);
        vx_err(ctx->index_text + used, (int)(sizeof ctx->index_text - used),
               "; time-of-day timecode (%s) \xE2\x80\x94 from the mark", ctx->tc_source == 1 ? "local" : "UTC");
        vx_utf8_trim_tail(ctx->index_text);
    }
    return 0;
}

// Slots spanned by the step from frame i - 1 to frame i at rate, rounded
// half away from zero.
static inline i64 slot_step_of(double ns_x_rate)
{
    const double x = ns_x_rate / 1e9;
    if (x >= 0 && x < 9e18)
        return (i64)(x + 0.5);  // timestamps ascend: the usual case
    return vx_sat_i64(round(x));
}

static inline double step_ns_x_rate(const ClipFrame *f, int i, double rate)
{
    return ((double)f[i].sensor_ts - (double)f[i - 1].sensor_ts) * rate;
}

static inline i64 slot_step(const ClipFrame *f, int i, double rate)
{
    return slot_step_of(step_ns_x_rate(f, i, rate));
}

int clip_build_frame_times(ClipContext *ctx)
{
    const int n = ctx->frame_count;
    double *t = (double *)malloc((size_t)n * sizeof(double));
    if (!t) {
        clip_index_text(ctx, "frame index: out of memory");
        ctx->index_state = -1;
        return -1;
    }
    const ClipFrame *f = ctx->frames;
    ctx->first_ts = f[0].sensor_ts;
    const double ratio = ctx->capture_fps > 0 && ctx->fps > 0 ? ctx->capture_fps / ctx->fps : 1;
    i64 missing = 0;
    t[0] = 0;
    for (int i = 1; i < n; i++) {
        t[i] = ratio * ((double)(f[i].sensor_ts - ctx->first_ts) / 1e9);
        // A step below 1.4e9 ns x fps rounds to 0 or 1 slot and misses
        // none: the division is left for the other steps.
        const double y = step_ns_x_rate(f, i, ctx->capture_fps);
        if (y >= 0 && y < 1.4e9)
            continue;
        const i64 step = slot_step_of(y);
        if (step >= 2)
            missing = clip_sat_add(missing, step - 1);
    }
    free(ctx->frame_times);
    ctx->frame_times = t;
    ctx->missing_slots = missing;
    ctx->repeats = 0;
    ctx->first_pos = f[0].position;
    ctx->last_pos = f[n - 1].position;
    return 0;
}

void clip_check_numbering(ClipContext *ctx)
{
    if (ctx->numbering_mark == 0)
        return;
    ctx->numbering_check = -1;
    if (ctx->numbering_mark < 0) {
        vx_err(ctx->numbering_text, sizeof ctx->numbering_text, "mark value is not \xC2\xABsensor\xC2\xBB");
        return;
    }
    if (ctx->index_state != 1 || !ctx->frame_times) {
        vx_err(ctx->numbering_text, sizeof ctx->numbering_text, "frame index not accepted (state %d)",
               ctx->index_state);
        return;
    }
    const ClipFrame *f = ctx->frames;
    const double rate = ctx->capture_fps > 0 ? ctx->capture_fps : ctx->fps;
    i64 expect = f[0].number;
    for (int i = 1; i < ctx->frame_count; i++) {
        expect = clip_sat_add(expect, std::max<i64>(1, slot_step(f, i, rate)));
        if (f[i].number != expect) {
            vx_err(ctx->numbering_text, sizeof ctx->numbering_text, "frame %d: number %lld, by timestamp step %lld",
                   i, (long long)f[i].number, (long long)expect);
            return;
        }
    }
    ctx->numbering_check = 1;
    vx_err(ctx->numbering_text, sizeof ctx->numbering_text, "numbers = timestamp step for %d frames, first %lld",
           ctx->frame_count, (long long)f[0].number);
}

void clip_check_timecodes(ClipContext *ctx)
{
    const int n = ctx->frame_count;
    if (ctx->index_state == 1 || n < 3 || !(ctx->fps < 99.5))
        return;
    // A recorder that left TimeCodes out of the first frame left them out of
    // the others: looking would cost two whole records per open.
    if (ctx->first_dng_ok && !ctx->first_dng.has_timecode)
        return;
    i64 a = clip_frame_timecode(ctx, 1);
    i64 b = clip_frame_timecode(ctx, n - 1);
    if (a < 0 || b < 0)
        return;
    // Both on the first frame's day: a take that runs past midnight starts
    // its TimeCodes again at 0.
    int wrapped = 0;
    const i64 first = clip_first_frame_tc(ctx, a, &wrapped);
    a = clip_timecode_in_days(ctx, a, first);
    b = clip_timecode_in_days(ctx, b, first);
    ctx->tc_checked = 1;
    ctx->tc_agree = clip_sat_add(a, ctx->frames[n - 1].position) == clip_sat_add(b, ctx->frames[1].position);
    if (!ctx->tc_agree)
        clip_positions_from_timecodes(ctx, a, b);
}
