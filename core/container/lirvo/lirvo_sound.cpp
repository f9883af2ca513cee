// Sound and gyro records of a .lirvo reader, built at the end of the open
// from the VXPA and VXPG kind lists; the sound summary; PCM reads by
// sample-frame range; the format summary; the IMU samples.
#include "core/container/lirvo/lirvo_sound.h"

#include <algorithm>
#include <cstdlib>

#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "platform/vx_file.h"

// Positions and counts come from the file: a record whose last sample frame
// lies beyond the signed 64-bit range cannot be placed on the sample axis and
// is treated as unusable.
static bool span_usable(const LirvoSoundRecord &s) { return s.first <= (u64)INT64_MAX - s.frames; }

static bool same_format(const LirvoSoundRecord &a, const LirvoSoundRecord &b)
{
    return a.rate == b.rate && a.channels == b.channels && a.format == b.format;
}

// Payload bytes of a chunk (0 for one added from an index without its head).
static u64 payload_bytes(const LirvoChunk &c) { return c.length > c.head_length ? c.length - c.head_length : 0; }

int lirvo_audio_sample_bytes(int format)
{
    switch (format) {
    case 1: return 2;
    case 2: return 3;
    case 3:
    case 4: return 4;
    default: return 0;
    }
}

static void summarise(LirvoReader *r)
{
    r->audio_first = 0;
    r->audio_total = 0;
    r->audio_frame_bytes = 0;
    r->audio_monotonic = 1;
    r->audio_disjoint = 0;
    if (r->n_sound == 0)
        return;
    const LirvoSoundRecord &f = r->sound[0];
    const int bps = lirvo_audio_sample_bytes(f.format);
    if (bps == 0 || f.channels == 0 || !span_usable(f))
        return;
    r->audio_frame_bytes = bps * f.channels;
    r->audio_first = (i64)f.first;
    r->audio_total = (i64)f.frames;
    for (i32 i = 1; i < r->n_sound; i++) {
        const LirvoSoundRecord &s = r->sound[i];
        if (s.first < r->sound[i - 1].first)
            r->audio_monotonic = 0;
        if (same_format(s, f) && span_usable(s))
            r->audio_total = std::max(r->audio_total, (i64)(s.first + s.frames) - r->audio_first);
    }
    // Disjoint records: each sample frame comes from at most one record, so
    // the frames map onto byte ranges of the file whatever the read's split.
    r->audio_disjoint = r->audio_monotonic;
    u64 end = 0;
    for (i32 i = 0; i < r->n_sound && r->audio_disjoint; i++) {
        const LirvoSoundRecord &s = r->sound[i];
        if (!same_format(s, f) || !span_usable(s) || (i64)s.chunk >= (i64)r->n_chunks || s.first < end) {
            r->audio_disjoint = 0;
            break;
        }
        const u64 held = std::min<u64>(s.frames, payload_bytes(r->chunks[s.chunk]) / (u64)r->audio_frame_bytes);
        end = std::max(end, s.first + held);
    }
}

int lirvo_records_build(LirvoReader *r)
{
    lirvo_records_free(r);
    if (r->n_sound_list > 0) {
        r->sound = (LirvoSoundRecord *)malloc((size_t)r->n_sound_list * sizeof(LirvoSoundRecord));
        if (!r->sound)
            return -1;
        for (i32 i = 0; i < r->n_sound_list; i++) {
            const LirvoChunk &c = r->chunks[r->sound_list[i].chunk];
            LirvoSoundRecord &s = r->sound[i];
            s.sequence = c.sequence;
            s.chunk = r->sound_list[i].chunk;
            s.timestamp = c.timestamp;
            s.first = c.a;
            s.frames = c.b;
            s.rate = c.c;
            s.channels = (u16)(c.d & 0xFFFF);
            s.format = (u8)(c.d >> 16);
        }
        r->n_sound = r->n_sound_list;
    }
    if (r->n_gyro_list > 0) {
        r->gyro = (LirvoGyroRecord *)malloc((size_t)r->n_gyro_list * sizeof(LirvoGyroRecord));
        if (!r->gyro)
            return -1;
        for (i32 i = 0; i < r->n_gyro_list; i++) {
            const LirvoChunk &c = r->chunks[r->gyro_list[i].chunk];
            LirvoGyroRecord &g = r->gyro[i];
            g.sequence = c.sequence;
            g.chunk = r->gyro_list[i].chunk;
            g.timestamp = c.timestamp;
            g.count = c.b;
            g.type = (u8)c.c;
            g.size = (u8)c.d;
        }
        r->n_gyro = r->n_gyro_list;
    }
    summarise(r);
    return 0;
}

void lirvo_records_free(LirvoReader *r)
{
    free(r->sound);
    free(r->gyro);
    r->sound = nullptr;
    r->gyro = nullptr;
    r->n_sound = r->n_gyro = 0;
}

// ---------------------------------------------------------------------------
// PCM reads

// The number of records, in order of their first frames, that start at or
// before frame a.
static i32 records_starting_by(const LirvoSoundRecord *rec, i32 n, u64 a)
{
    i32 lo = 0, hi = n;
    while (lo < hi) {
        const i32 mid = lo + (hi - lo) / 2;
        if (rec[mid].first <= a)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

i64 lirvo_audio_read(LirvoReader *r, i64 first, i64 count, void *out)
{
    if (count <= 0 || first < 0 || r->audio_frame_bytes <= 0 || first >= r->audio_total || r->n_sound == 0)
        return 0;
    const u64 bpf = (u64)r->audio_frame_bytes;
    const u64 n = (u64)std::min(count, r->audio_total - first);
    u64 n_bytes;
    if (!vx_mul_u64(n, bpf, &n_bytes) || n_bytes > SIZE_MAX)
        return -1;
    u8 *dst = (u8 *)out;
    memset(dst, 0, (size_t)n_bytes);
    // first < total and the summary keeps first + total within the signed
    // range, so neither sum wraps.
    const u64 a = (u64)first + (u64)r->audio_first;
    const u64 end = a + n;
    const LirvoSoundRecord *rec = r->sound;
    const i32 n_rec = r->n_sound;
    const bool monotonic = r->audio_monotonic != 0;
    i32 k = 0;
    if (monotonic && n_rec >= 2) {
        // The last record that starts at or before a.
        const i32 lo = records_starting_by(rec, n_rec, a);
        k = lo > 0 ? lo - 1 : 0;
        // Records that start at the same frame all cover a (or none does):
        // begin with the first of them. Chunks taken from the end index
        // unread all claim frame 0, and the last of them delivers nothing.
        while (k > 0 && rec[k - 1].first == rec[k].first)
            k--;
    }
    const LirvoSoundRecord &f = rec[0];
    for (; k < n_rec; k++) {
        const LirvoSoundRecord &s = rec[k];
        if (monotonic && s.first >= end)
            break;
        if (!same_format(s, f) || !span_usable(s))
            continue;
        const LirvoChunk &c = r->chunks[s.chunk];
        // A payload shorter than its frame count delivers what it holds.
        const u64 held = std::min<u64>(s.frames, payload_bytes(c) / bpf);
        const u64 lo = std::max(s.first, a), hi = std::min(s.first + held, end);
        if (lo >= hi)
            continue;
        const u64 len = (hi - lo) * bpf;
        const u64 src = c.offset + c.head_length + (lo - s.first) * bpf;
        if (vx_pread(r->fd, dst + (lo - a) * bpf, len, src) != (i64)len)
            return -1;
    }
    return (i64)n;
}

int lirvo_audio_piece(const LirvoReader *r, i64 first, i64 count, LirvoAudioPiece *out)
{
    out->frames = 0;
    out->offset = UINT64_MAX;
    if (!r->audio_disjoint || r->audio_frame_bytes <= 0)
        return 1;
    // What lirvo_audio_read would not deliver in full.
    if (count <= 0 || first < 0 || first >= r->audio_total || count > r->audio_total - first)
        return -1;
    const u64 a = (u64)first + (u64)r->audio_first, end = a + (u64)count;
    const LirvoSoundRecord *rec = r->sound;
    // The last record that starts at or before a: with disjoint records no
    // other can hold a, and the next one starts after this one's frames.
    const i32 lo = records_starting_by(rec, r->n_sound, a);
    const u64 next = lo < r->n_sound ? std::min<u64>(rec[lo].first, end) : end;
    if (lo == 0) {
        out->frames = (i64)(next - a);
        return 0;
    }
    const LirvoSoundRecord &s = rec[lo - 1];
    const LirvoChunk &c = r->chunks[s.chunk];
    const u64 bpf = (u64)r->audio_frame_bytes;
    const u64 held_end = s.first + std::min<u64>(s.frames, payload_bytes(c) / bpf);
    if (a >= held_end) {
        out->frames = (i64)(next - a);
        return 0;
    }
    out->frames = (i64)(std::min(held_end, end) - a);
    out->offset = c.offset + c.head_length + (a - s.first) * bpf;
    return 0;
}

// ---------------------------------------------------------------------------
// Format summary

static bool triple_less(const LirvoAudioTriple &x, const LirvoAudioTriple &y)
{
    if (x.rate != y.rate)
        return x.rate < y.rate;
    if (x.channels != y.channels)
        return x.channels < y.channels;
    return x.format < y.format;
}

// Nanoseconds from `from` to `to` (either order) in milliseconds.
static double span_ms(u64 from, u64 to)
{
    return to >= from ? (double)(to - from) / 1e6 : -(double)(from - to) / 1e6;
}

void lirvo_audio_formats(const LirvoReader *r, LirvoAudioFormats *out)
{
    memset(out, 0, sizeof *out);
    if (r->n_sound > 0) {
        const LirvoSoundRecord &f = r->sound[0];
        out->present = 1;
        out->format = f.format;
        out->rate = (i32)std::min<u32>(f.rate, INT32_MAX);
        out->channels = f.channels;
        out->records = r->n_sound;
        for (i32 i = 0; i < r->n_sound; i++) {
            const LirvoSoundRecord &s = r->sound[i];
            out->total_frames += s.frames;
            const LirvoAudioTriple t = {s.rate, s.channels, s.format};
            bool seen = false;
            for (i32 k = 0; k < out->n_formats && !seen; k++)
                seen = out->formats[k].rate == t.rate && out->formats[k].channels == t.channels &&
                       out->formats[k].format == t.format;
            if (!seen && out->n_formats < 8)
                out->formats[out->n_formats++] = t;
            const int bps = lirvo_audio_sample_bytes(s.format);
            if (bps && payload_bytes(r->chunks[s.chunk]) != (u64)bps * s.frames * s.channels) {
                if (out->mismatched < 16)
                    out->mismatched_seq[out->mismatched] = s.sequence;
                out->mismatched++;
            }
        }
        std::sort(out->formats, out->formats + out->n_formats, triple_less);
        out->duration_s = (double)out->total_frames / (double)(f.rate < 2 ? 1 : f.rate);
        const u64 start = r->header_present ? r->header.start_ns : 0;
        const LirvoSoundRecord &l = r->sound[r->n_sound - 1];
        out->first_ms = span_ms(start, f.timestamp);
        out->last_ms = span_ms(start, l.timestamp) + (double)l.frames * 1e9 / (double)(l.rate ? l.rate : 1) / 1e6;
    }
    u32 n = 0;
    const u8 *src = lirvo_header_field(r, 4144, &n);
    if (src && n >= 16) {
        out->has_source = 1;
        out->source[0] = vx_le32(src);
        out->source[1] = vx_le16(src + 4);
        out->source[2] = src[6];
        out->source[3] = src[7];
        out->source[4] = vx_le32(src + 8);
        out->source[5] = src[12];
        out->source[6] = src[13];
        out->source[7] = vx_le16(src + 14);
    }
    const u8 *rates = r->header_present ? lirvo_header_field(r, 4145, &n) : nullptr;
    if (rates && n >= 8) {
        out->has_rates = 1;
        out->rates[0] = vx_le32(rates);
        out->rates[1] = vx_le32(rates + 4);
    }
    const u32 first_rate = r->n_sound > 0 ? r->sound[0].rate : 0;
    out->effective_rate = out->has_rates && out->rates[0] == first_rate ? out->rates[1] : first_rate;
}

// ---------------------------------------------------------------------------
// IMU samples

static const u32 IMU_RECORD_MIN_BYTES = 32;

// A gyro record whose chunk holds all the IMU samples it claims. Counting
// only these bounds the sample array by the file: each sample takes at
// least 32 bytes of it.
static bool imu_record(const LirvoReader *r, const LirvoGyroRecord &g)
{
    if (g.type != 1 || g.size < IMU_RECORD_MIN_BYTES || g.count == 0)
        return false;
    const LirvoChunk &c = r->chunks[g.chunk];
    return (u64)g.count * g.size + c.head_length <= c.length;
}

LirvoImuSample *lirvo_imu_samples(LirvoReader *r, i64 *count)
{
    *count = 0;
    u64 total = 0;
    for (i32 i = 0; i < r->n_gyro; i++)
        if (imu_record(r, r->gyro[i]))
            total += r->gyro[i].count;
    u64 array_bytes;
    if (total == 0 || !vx_mul_u64(total, sizeof(LirvoImuSample), &array_bytes) || array_bytes > SIZE_MAX)
        return nullptr;
    LirvoImuSample *s = (LirvoImuSample *)malloc((size_t)array_bytes);
    if (!s)
        return nullptr;
    u8 *buf = nullptr;
    u64 buf_cap = 0;
    i64 n = 0;
    for (i32 i = 0; i < r->n_gyro; i++) {
        const LirvoGyroRecord &g = r->gyro[i];
        if (!imu_record(r, g))
            continue;
        const LirvoChunk &c = r->chunks[g.chunk];
        const u64 bytes = (u64)g.count * g.size;  // within the chunk: at most 64 MiB
        if (bytes > buf_cap) {
            u8 *nb = (u8 *)realloc(buf, (size_t)bytes);
            if (!nb)
                break;
            buf = nb;
            buf_cap = bytes;
        }
        if (vx_pread(r->fd, buf, bytes, c.offset + c.head_length) != (i64)bytes)
            continue;
        for (u32 k = 0; k < g.count; k++) {
            const u8 *p = buf + (u64)k * g.size;
            LirvoImuSample &o = s[n];
            o.time_ns = vx_le64(p);
            memcpy(o.gyro, p + 8, 12);
            memcpy(o.accel, p + 20, 12);
            o.ordinal = n;
            n++;
        }
    }
    free(buf);
    if (n == 0) {
        free(s);
        return nullptr;
    }
    std::sort(s, s + n, [](const LirvoImuSample &x, const LirvoImuSample &y) {
        return x.time_ns != y.time_ns ? x.time_ns < y.time_ns : x.ordinal < y.ordinal;
    });
    *count = n;
    return s;
}
