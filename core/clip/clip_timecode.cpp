// SMPTE TimeCodes of DNG frames as frame counts, read from the frames'
// records, and the frame positions rebuilt from them.
#include <algorithm>
#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "platform/vx_file.h"

// One BCD byte: units in the low nibble (0..9), tens in the next tens_bits
// bits. -1 when the units digit is not a digit.
static int bcd_value(u8 b, int tens_bits)
{
    const int units = b & 0x0F;
    if (units > 9)
        return -1;
    const int tens = (b >> 4) & ((1 << tens_bits) - 1);
    return tens * 10 + units;
}

i64 timecode_bcd_frames(const u8 bcd[4], double fps)
{
    const double rate = clip_round_half_up(fps);
    if (!(rate >= 0) || rate > CLIP_MAX_RATE)
        return -1;
    const i64 r = (i64)rate;
    // Above 30 fps the frame tens take all four high bits; up to 30 the top
    // two bits are the drop-frame and colour-frame flags.
    const int frame_tens_bits = r > 30 ? 4 : 2;
    const int frames = bcd_value(bcd[0], frame_tens_bits);
    const int seconds = bcd_value(bcd[1], 3);
    const int minutes = bcd_value(bcd[2], 3);
    const int hours = bcd_value(bcd[3], 2);
    if (frames < 0 || seconds < 0 || minutes < 0 || hours < 0)
        return -1;
    if ((bcd[0] >> 4 & ((1 << frame_tens_bits) - 1)) > 9 || seconds >= 60 || minutes >= 60)
        return -1;
    return frames + ((i64)(hours * 60 + minutes) * 60 + seconds) * r;
}

i64 clip_timecode_frames(const ClipContext *ctx, const DngInfo *info)
{
    if (!ctx || !info || !info->has_timecode)
        return -1;
    return timecode_bcd_frames(info->timecode, ctx->fps);
}

i64 clip_timecode_in_days(const ClipContext *ctx, i64 tc, i64 first)
{
    if (tc < 0 || first < 0)
        return tc;
    const double rate = clip_round_half_up(ctx->fps);
    if (!(rate >= 1) || rate > CLIP_MAX_RATE)
        return tc;
    // TimeCodes count the time of day and start again at midnight; a take
    // runs for less than half a day, so a value that far below the first
    // frame's was stamped the day after it.
    const i64 day = (i64)rate * 86400;
    return tc < clip_sat_sub(first, day / 2) ? clip_sat_add(tc, day) : tc;
}

i64 clip_first_frame_tc(const ClipContext *ctx, i64 a, int *wrapped_out)
{
    const ClipFrame *f = ctx->frames;
    const i64 own = ctx->first_dng_ok ? clip_timecode_frames(ctx, &ctx->first_dng) : -1;
    // The first frame's own TimeCodes count when they sit where its number
    // says against frame 1 (taken on the first frame's day); otherwise it is
    // placed just before frame 1.
    if (own >= 0) {
        const __int128 gap = (__int128)own + f[1].number - clip_timecode_in_days(ctx, a, own) - f[0].number;
        if ((gap < 0 ? -gap : gap) <= (__int128)clip_round_half_up(ctx->fps)) {
            *wrapped_out = 0;
            return own;
        }
    }
    *wrapped_out = 1;
    return clip_sat_sub(a, 1);
}

// ------------------------------------------------------------ frame records

namespace {

struct TimecodeFind {
    const u8 *data;
    u64 min_offset;
    int found;
    u8 bcd[8];
};

}  // namespace

static void find_timecode_cb(void *user, int, const char *ifd_name, u32, u16 tag, u16 type, u32 count,
                             const void *value, int)
{
    TimecodeFind *t = (TimecodeFind *)user;
    if (t->found || tag != 51043 || !value || strcmp(ifd_name, "IFD0") != 0)
        return;
    if ((u64)count * tiff_type_size(type) < 8 || (u64)((const u8 *)value - t->data) < t->min_offset)
        return;
    memcpy(t->bcd, value, 8);
    t->found = 1;
}

// IFD0's TimeCodes in a TIFF held in memory, counted only when the value
// lies at or after min_offset (the bytes before it may not have been read).
static i64 timecode_in_tiff(const ClipContext *ctx, const u8 *data, u64 size, u64 min_offset)
{
    TimecodeFind t = {data, min_offset, 0, {0}};
    if (tiff_walk(data, size, find_timecode_cb, &t) <= 0 || !t.found)
        return -1;
    return timecode_bcd_frames(t.bcd, ctx->fps);
}

i64 clip_frame_timecode_at(ClipContext *ctx, int record)
{
    if (!ctx || ctx->container != CLIP_CONTAINER_ZIP || record < 0 || record >= ctx->zip.n_entries)
        return -1;
    const ZipEntry *e = &ctx->zip.entries[record];
    const u64 size = e->uncompressed_size;
    if (size < 8 || size > ctx->max_record_bytes || !clip_record_plausible(ctx, e))
        return -1;
    // Records of the first record's size are laid out like it: its TimeCodes
    // offset holds theirs. Not for LJ92 frames, whose sizes vary by content.
    const DngInfo *d = &ctx->first_dng;
    const int shortcut = ctx->first_dng_ok && d->has_timecode && d->compression != 7 &&
                         size == ctx->first_record_bytes && (u64)d->timecode_offset + 8 <= size;
    if (e->method != ZIP_METHOD_STORE) {
        if (ctx->open_flags & CLIP_OPEN_NO_TC_DECOMPRESS)
            return -1;
        u8 *scratch = clip_scratch(ctx);
        if (!scratch || zip_read_record(&ctx->zip, record, scratch, ctx->max_record_bytes, &ctx->decoder) !=
                            (i64)size)
            return -1;
        if (shortcut)
            return timecode_bcd_frames(scratch + d->timecode_offset, ctx->fps);
        return timecode_in_tiff(ctx, scratch, size, 0);
    }
    const int fd = ctx->zip.fd;
    const u64 at = zip_entry_data_offset(&ctx->zip, record);
    if (!at)
        return -1;
    if (shortcut) {
        u8 bcd[8];
        if (vx_pread(fd, bcd, 8, at + d->timecode_offset) != 8)
            return -1;
        return timecode_bcd_frames(bcd, ctx->fps);
    }
    u8 *scratch = clip_scratch(ctx);
    if (!scratch || vx_pread(fd, scratch, 8, at) != 8)
        return -1;
    const int be = scratch[0] == 'M';
    const u64 ifd = be ? vx_be32(scratch + 4) : vx_le32(scratch + 4);
    if (ifd > 8 && ifd < size && vx_pread(fd, scratch + ifd, size - ifd, at + ifd) == (i64)(size - ifd)) {
        // The bytes between the header and the IFD were not read: values
        // there do not count.
        const i64 tc = timecode_in_tiff(ctx, scratch, size, ifd);
        if (tc >= 0)
            return tc;
    }
    if (vx_pread(fd, scratch, size, at) != (i64)size)
        return -1;
    return timecode_in_tiff(ctx, scratch, size, 0);
}

i64 clip_frame_timecode(ClipContext *ctx, int frame)
{
    if (!ctx || frame < 0 || frame >= ctx->frame_count)
        return -1;
    return clip_frame_timecode_at(ctx, ctx->frames[frame].record);
}

// ------------------------------------------------------------ positions

// Positions from frame_tcs, starting at known frame `from` (whose position
// is its value, raised above the known frame before it when needed). With
// stop_when_unchanged the walk ends at the first later known frame whose
// position stays as it was.
static void interpolate_from(ClipContext *ctx, int from, int stop_when_unchanged)
{
    ClipFrame *f = ctx->frames;
    const i64 *tc = ctx->frame_tcs;
    const int n = ctx->frame_count;
    int prev = from;
    for (int j = from + 1; j <= n; j++) {
        if (j < n && tc[j] < 0)
            continue;
        if (j == n) {
            // After the last known one: one slot per frame.
            for (int m = prev + 1; m < n; m++)
                f[m].position = clip_sat_add(f[m - 1].position, 1);
            return;
        }
        const i64 old = f[j].position;
        const i64 lowest = clip_sat_add(f[prev].position, j - prev);
        i64 pos = tc[j];
        if (pos < lowest) {
            pos = lowest;
            ctx->positions_forced = 1;
        }
        f[j].position = pos;
        const double a = (double)f[prev].position, span = (double)pos - a;
        if (span == (double)(j - prev) && std::fabs(a) < 0x1p52 && std::fabs((double)pos) < 0x1p52) {
            // One slot per frame, all values exact in double: the formula
            // below gives the same positions; the common case, so no division.
            for (int m = prev + 1; m < j; m++)
                f[m].position = f[prev].position + (m - prev);
        } else {
            for (int m = prev + 1; m < j; m++) {
                const double x = a + span * (double)(m - prev) / (double)(j - prev);
                f[m].position = vx_sat_i64(clip_round_half_up(x));
            }
        }
        if (stop_when_unchanged && pos == old)
            return;
        prev = j;
    }
}

void clip_interpolate_positions(ClipContext *ctx)
{
    if (!ctx || !ctx->frame_tcs || ctx->frame_count <= 0)
        return;
    int first = 0;
    while (first < ctx->frame_count && ctx->frame_tcs[first] < 0)
        first++;
    if (first == ctx->frame_count)
        return;
    ctx->frames[first].position = ctx->frame_tcs[first];
    interpolate_from(ctx, first, 0);
    clip_refresh_span(ctx);
}

int clip_positions_commit(ClipContext *ctx)
{
    if (!ctx || !ctx->frame_tcs)
        return -1;
    const int n = ctx->frame_count;
    ClipFrame *f = ctx->frames;
    for (int i = 0; i < n; i++)
        if (ctx->frame_tcs[i] < 0)
            return -1;
    int not_increasing = 0;
    for (int i = 0; i < n; i++) {
        f[i].position = ctx->frame_tcs[i];
        if (i > 0 && f[i].position <= f[i - 1].position)
            not_increasing = 1;
    }
    std::sort(f, f + n, [](const ClipFrame &a, const ClipFrame &b) {
        return a.position != b.position ? a.position < b.position : a.record < b.record;
    });
    for (int i = 0; i < n; i++)
        ctx->frame_tcs[i] = f[i].position;
    clip_refresh_span(ctx);
    ctx->positions_forced = 0;
    return not_increasing;
}

int clip_positions_from_timecodes(ClipContext *ctx, i64 a, i64 b)
{
    const int n = ctx ? ctx->frame_count : 0;
    if (n < 2)
        return -1;
    if (!ctx->frame_tcs) {
        ctx->frame_tcs = (i64 *)malloc((size_t)n * sizeof(i64));
        if (!ctx->frame_tcs)
            return -1;
    }
    for (int i = 0; i < n; i++)
        ctx->frame_tcs[i] = -1;
    int wrapped = 0;
    const i64 first = clip_first_frame_tc(ctx, a, &wrapped);
    ctx->frame_tcs[0] = first;
    if (wrapped)
        ctx->first_wrapped = 1;
    ctx->frame_tcs[1] = clip_timecode_in_days(ctx, a, first);
    ctx->frame_tcs[n - 1] = clip_timecode_in_days(ctx, b, first);
    ctx->tcs_known = n > 2 ? 3 : 2;
    clip_interpolate_positions(ctx);
    if (ctx->tcs_known == n)
        clip_positions_commit(ctx);
    ctx->positions_from_tc = 1;
    return 0;
}

int clip_fill_timecodes(ClipContext *ctx)
{
    if (!ctx || !ctx->frame_tcs)
        return -1;
    int known = 0;
    i64 first = -1;  // the first known TimeCodes in frame order
    for (int i = 0; i < ctx->frame_count; i++) {
        if (ctx->frame_tcs[i] < 0 && (i > 0 || !ctx->first_wrapped))
            ctx->frame_tcs[i] = clip_timecode_in_days(ctx, clip_frame_timecode(ctx, i), first);
        if (ctx->frame_tcs[i] >= 0) {
            if (first < 0)
                first = ctx->frame_tcs[i];
            known++;
        }
    }
    ctx->tcs_known = known;
    clip_interpolate_positions(ctx);
    if (known < ctx->frame_count)
        return -1;
    clip_positions_commit(ctx);
    return 0;
}

int clip_add_frame_timecode(ClipContext *ctx, int frame, i64 tc, int reinterpolate)
{
    if (!ctx || !ctx->frame_tcs || frame < 0 || frame >= ctx->frame_count || tc < 0 ||
        ctx->frame_tcs[frame] >= 0 || (frame == 0 && ctx->first_wrapped))
        return -1;
    // Taken on the day of the first known frame before it.
    for (int i = 0; i < frame; i++)
        if (ctx->frame_tcs[i] >= 0) {
            tc = clip_timecode_in_days(ctx, tc, ctx->frame_tcs[i]);
            break;
        }
    ctx->frame_tcs[frame] = tc;
    ctx->tcs_known++;
    if (reinterpolate) {
        int prev = frame - 1;
        while (prev >= 0 && ctx->frame_tcs[prev] < 0)
            prev--;
        if (prev < 0) {
            ctx->frames[frame].position = tc;
            interpolate_from(ctx, frame, 1);
        } else {
            interpolate_from(ctx, prev, 1);
        }
        clip_refresh_span(ctx);
    }
    return 0;
}
