// The clip's sound in the movie: set-up, plain copy and the conformed copy
// through the resampler.
#include "converter/conv_audio.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/conv_events.h"
#include "converter/conv_options.h"
#include "converter/conv_setup.h"
#include "converter/mov/vx_mov.h"
#include "core/clip/audio_read.h"
#include "core/clip/resampler.h"
#include "core/clip/timeline.h"
#include "platform/vx_file.h"

int conv_audio_copy_mode = 0;

namespace {

// Channels the resampler takes.
constexpr int RESAMPLER_CHANNELS_MAX = 8;

// Whether the plan's format can go into the track: 16-, 24- and 32-bit
// integers and 32-bit floats (64-bit floats too when nothing is converted).
// 8-bit WAV sound is unsigned, which the signed little-endian track cannot
// carry, so it gives no sound.
bool format_fits(const TimelineAudio *p, int conformed)
{
    if (p->format == 1)
        return p->bits == 16 || p->bits == 24 || p->bits == 32;
    if (p->format == 3)
        return p->bits == 32 || (!conformed && p->bits == 64);
    return false;
}

// a * b / c for non-negative values, truncated, in 128 bits.
i64 mul_div(i64 a, i64 b, i64 c)
{
    return (i64)((unsigned __int128)(u64)a * (u64)b / (u64)c);
}

// Sample frames of the sound that go with the first `slots` of the
// timeline's slots. The pictures of such a cut end one frame period after
// its last slot (the runs give the last sample that duration), and so does
// its sound. On the grid, and with ignore timing, the slots are evenly spaced
// and the cut's share of the slots is that time; under shot timing the slots
// follow the sensor's times, and a gap inside the cut or after it would move
// the sound's end away from the pictures'.
i64 cut_frames(const TimelineAudio *p, const Timeline *t, i64 slots, i64 timeline_slots)
{
    if (t->timing != TIMELINE_SHOT || slots < 1)
        return mul_div(p->out_frames, slots, timeline_slots);
    const double period_sec = t->fps_num > 0 ? (double)(t->fps_den > 1 ? t->fps_den : 1) / t->fps_num : 1.0 / 24;
    const double frames = (double)p->rate * ((double)timeline_slot_us(t, slots - 1) / 1e6 + period_sec);
    if (!(frames > 0))
        return 0;
    return frames < (double)p->out_frames ? (i64)llround(frames) : p->out_frames;
}

// Prints the sound failure as a note and ends the sound.
void fail(AudioCopy *a, const char *message)
{
    char text[512];
    vx_mov_error_text(a->writer, message, text, sizeof text);
    conv_ev_note_sound(stdout, text);
    a->active = 0;
}

void fail_read(AudioCopy *a)
{
    char msg[128];
    snprintf(msg, sizeof msg, "audio read failed at sample %lld", (long long)a->written);
    fail(a, msg);
}

void fail_write(AudioCopy *a, i64 n, int rc)
{
    char msg[160];
    snprintf(msg, sizeof msg, "audio write failed at sample %lld (%lld samples, vx_mov %d)", (long long)a->written,
             (long long)n, rc);
    fail(a, msg);
}

// Appends n frames of the buffer (unless --null); false after a failure note.
bool append(AudioCopy *a, i64 n)
{
    if (n <= 0 || a->null_output)
        return true;
    const int rc = vx_mov_append_audio(a->writer, a->buffer, (u32)n);
    if (rc < 0) {
        fail_write(a, n, rc);
        return false;
    }
    return true;
}

// Plan samples to floats of full scale 1. Non-finite floats become 0 so that
// they cannot spread through the filter.
void to_float(const TimelineAudio *p, const u8 *raw, float *out, i64 samples)
{
    if (p->format == 3) {
        memcpy(out, raw, (size_t)samples * sizeof(float));
        for (i64 i = 0; i < samples; i++)
            if (!std::isfinite(out[i]))
                out[i] = 0.0f;
        return;
    }
    switch (p->bits) {
    case 16:
        for (i64 i = 0; i < samples; i++)
            out[i] = (float)(i16)(raw[2 * i] | raw[2 * i + 1] << 8) * (1.0f / 32768.0f);
        break;
    case 24:
        for (i64 i = 0; i < samples; i++) {
            const u8 *s = raw + 3 * i;
            const i32 v = (i32)((u32)s[0] << 8 | (u32)s[1] << 16 | (u32)s[2] << 24) >> 8;
            out[i] = (float)v * (1.0f / 8388608.0f); // exact: 24 bits fit a float
        }
        break;
    default:
        for (i64 i = 0; i < samples; i++) {
            const u8 *s = raw + 4 * i;
            i32 v = (i32)((u32)s[0] | (u32)s[1] << 8 | (u32)s[2] << 16 | (u32)s[3] << 24);
            out[i] = (float)((double)v * (1.0 / 2147483648.0));
        }
        break;
    }
}

// One float to an integer of `bits` bits: NaN is 0, the value is clamped to
// full scale, rounded half away from zero in 64 bits and kept below the top.
// The scaled value of a float is exact in a double, and so is adding one
// half, so truncating after that rounds exactly.
template <int BITS> inline i64 to_int(float v)
{
    constexpr double scale = (double)(1ll << (BITS - 1));
    constexpr i64 top = (1ll << (BITS - 1)) - 1;
    double x = v == v ? (double)v : 0.0;
    x = x < -1.0 ? -1.0 : x > 1.0 ? 1.0 : x;
    x *= scale;
    const i64 n = (i64)(x >= 0 ? x + 0.5 : x - 0.5);
    return n > top ? top : n;
}

// Floats as little-endian integers of BITS bits.
template <int BITS> void put_ints(const float *in, u8 *d, i64 samples)
{
    for (i64 i = 0; i < samples; i++, d += BITS / 8) {
        const u32 v = (u32)to_int<BITS>(in[i]);
        for (int b = 0; b < BITS / 8; b++)
            d[b] = (u8)(v >> (8 * b));
    }
}

// Output floats to the track format in the buffer.
void to_track(AudioCopy *a, i64 frames)
{
    const i64 samples = frames * a->channels;
    if (a->is_float) {
        memcpy(a->buffer, a->output, (size_t)samples * sizeof(float));
    } else if (a->bits == 16) {
        // The dither follows the absolute sample index, so any split of the
        // copy gives the same bytes.
        audio_f32_to_s16(a->output, (int16_t *)a->buffer, (u64)a->written * (u64)a->channels, (size_t)samples);
    } else if (a->bits == 24) {
        put_ints<24>(a->output, a->buffer, samples);
    } else {
        put_ints<32>(a->output, a->buffer, samples);
    }
}

// Frames per call: one second, or the whole sound when that is shorter, so
// that the buffers follow what the plan holds.
i64 step_frames(const AudioCopy *a, i64 length)
{
    const i64 n = length < a->rate ? length : a->rate;
    return n > 0 ? n : 1;
}

// Pieces one step of the plain copy may take: a few sound chunks of the
// clip. A step of more pieces is read through the buffer instead.
constexpr int STEP_PIECES_MAX = 64;

struct StepPieces {
    AudioCopy *a;
    AudioPiece p[STEP_PIECES_MAX];
    int n;
};

// The pieces of `want` frames from a->written; the frames they cover (fewer
// at the end of the output), -1 where audio_read would fail, -2 when the step
// has no byte map or too many pieces (audio_read it). A piece that lies
// beyond its file's end counts as a failed read, as audio_read's would.
i64 step_pieces(StepPieces *s, i64 want)
{
    const AudioCopy *a = s->a;
    s->n = 0;
    i64 done = 0;
    int stat_fd = -1;
    u64 file_size = 0;
    while (done < want) {
        if (s->n == STEP_PIECES_MAX)
            return -2;
        AudioPiece &p = s->p[s->n];
        const int rc = audio_piece(a->fd, a->plan, a->written + done, want - done, &p);
        if (rc != 0)
            return rc > 0 ? -2 : -1;
        if (p.frames == 0)
            break;
        if (p.fd >= 0) {
            if (p.fd != stat_fd) {
                struct stat st;
                if (fstat(p.fd, &st) != 0)
                    return -1;
                stat_fd = p.fd;
                file_size = (u64)st.st_size;
            }
            const u64 bytes = (u64)p.frames * (u64)a->out_align;
            if (p.offset > file_size || bytes > file_size - p.offset)
                return -1;
        }
        s->n++;
        done += p.frames;
    }
    return done;
}

bool kernel_refused(int e)
{
    return e == EXDEV || e == EINVAL || e == ENOSYS || e == EOPNOTSUPP || e == EPERM || e == EBADF ||
           e == ETXTBSY;
}

// Writes the step's pieces at `at` of the movie's descriptor: zeros and
// stored bytes from the buffer, stored bytes by the kernel where it copies
// between these files.
int fill_pieces(void *ctx, int out_fd, u64 at, u64 bytes)
{
    StepPieces *s = (StepPieces *)ctx;
    AudioCopy *a = s->a;
    const u64 cap = (u64)step_frames(a, a->total) * (u64)a->out_align;
    u64 filled = 0;
    for (int i = 0; i < s->n; i++) {
        const AudioPiece &p = s->p[i];
        u64 left = (u64)p.frames * (u64)a->out_align, from = p.offset;
        while (p.fd >= 0 && left > 0 && a->kernel_copy) {
            loff_t in_off = (loff_t)from, out_off = (loff_t)at;
            const ssize_t r = copy_file_range(p.fd, &in_off, out_fd, &out_off, (size_t)left, 0);
            if (r <= 0) {
                // Refused: not again for these files. Any other failure, or
                // the source's end, is left to the plain reads and writes,
                // which tell a failed read from a failed write.
                if (r < 0 && kernel_refused(errno))
                    a->kernel_copy = 0;
                break;
            }
            a->kernel_bytes += r;
            from += (u64)r;
            at += (u64)r;
            left -= (u64)r;
        }
        if (p.fd < 0)
            memset(a->buffer, 0, (size_t)(left < cap ? left : cap));
        while (left > 0) {
            const u64 n = left < cap ? left : cap;
            if (p.fd >= 0 && vx_pread(p.fd, a->buffer, n, from) != (i64)n)
                return VX_MOV_FILL_SOURCE;
            if (vx_pwrite_all(out_fd, a->buffer, n, at) != 0)
                return VX_MOV_FILL_OUTPUT;
            from += n;
            at += n;
            left -= n;
        }
        filled += (u64)p.frames * (u64)a->out_align;
    }
    return filled == bytes ? 0 : VX_MOV_FILL_SOURCE;
}

// One step of the plain copy by its byte map: frames written, -1 after a
// failure note, -2 when the step has no map.
i64 copy_step_mapped(AudioCopy *a, i64 want)
{
    StepPieces s;
    s.a = a;
    const i64 n = step_pieces(&s, want);
    if (n == -1) {
        fail_read(a);
        return -1;
    }
    if (n < 0 || n == 0 || a->null_output)
        return n;
    const int rc = vx_mov_append_audio_fill(a->writer, (u32)n, fill_pieces, &s);
    if (rc == -3) {
        fail_read(a);
        return -1;
    }
    if (rc < 0) {
        fail_write(a, n, rc);
        return -1;
    }
    return n;
}

void copy_plain(AudioCopy *a, i64 target)
{
    const i64 step = step_frames(a, a->total);
    while (a->active && a->written < target) {
        const i64 want = target - a->written < step ? target - a->written : step;
        i64 n = conv_audio_copy_mode == 2 ? -2 : copy_step_mapped(a, want);
        if (n == -1)
            return;
        if (n == -2) {
            n = audio_read(a->fd, a->plan, a->written, want, a->buffer);
            if (n < 0) {
                fail_read(a);
                return;
            }
            if (!append(a, n))
                return;
        }
        a->written += n;
        if (n < want) {
            a->total = a->written;
            return;
        }
    }
}

void copy_resampled(AudioCopy *a, i64 target)
{
    const int ch = a->channels;
    const i64 step_out = step_frames(a, a->total);
    const i64 step_in = step_frames(a, a->input_total);
    while (a->active && a->written < target) {
        const i64 want = target - a->written < step_out ? target - a->written : step_out;
        i64 got = resamp_pull(a->resampler, a->output, (int)want, a->flushed);
        while (got < want && !a->flushed) {
            const i64 left = a->input_total - a->input_position;
            const i64 m = left < step_in ? left : step_in;
            i64 r = 0;
            if (m > 0) {
                r = audio_read(a->fd, a->plan, a->input_position, m, a->raw);
                if (r < 0) {
                    fail_read(a);
                    return;
                }
            }
            if (r == 0) {
                a->flushed = 1;
            } else {
                to_float(a->plan, a->raw, a->input, r * ch);
                if (resamp_push(a->resampler, a->input, (int)r) != 0) {
                    fail_read(a);
                    return;
                }
                a->input_position += r;
            }
            got += resamp_pull(a->resampler, a->output + got * ch, (int)(want - got), a->flushed);
        }
        to_track(a, got);
        if (!append(a, got))
            return;
        a->written += got;
        if (got < want) {
            a->total = a->written;
            return;
        }
    }
}

} // namespace

int conv_audio_resampler_init(AudioCopy *a, const OutputRate *rate, i64 source_frames)
{
    if (!a->plan || a->channels <= 0 || source_frames < 0)
        return -1;
    a->resampler = resamp_create(rate->down, rate->up, a->channels);
    if (!a->resampler)
        return -1;
    a->input_total = source_frames;
    a->input_position = 0;
    a->flushed = 0;
    // llround(up x frames / down) for non-negative values, in 128 bits.
    a->total = (i64)(((unsigned __int128)(u64)rate->up * (u64)source_frames * 2 + (u64)rate->down) /
                     ((u64)rate->down * 2));
    const i64 in = step_frames(a, a->input_total), out = step_frames(a, a->total);
    a->raw = (u8 *)malloc((size_t)in * (size_t)a->plan->block_align);
    a->input = (float *)malloc((size_t)in * (size_t)a->channels * sizeof(float));
    a->output = (float *)malloc((size_t)out * (size_t)a->channels * sizeof(float));
    return a->raw && a->input && a->output ? 0 : -1;
}

int conv_audio_setup(AudioCopy *a, vx_mov *writer, const ConvOptions *o, const Timeline *t, const OutputRate *rate,
                     int fd, u32 timescale, i64 slots_encoded, i64 timeline_slots)
{
    memset(a, 0, sizeof *a);
    a->writer = writer;
    a->null_output = o->null_output;
    a->fd = fd;
    a->timescale = timescale;
    const TimelineAudio *p = &t->audio;
    if (!o->audio || o->repeat > 1 || o->null_output || !p->offer || p->out != 1 || p->rate <= 0 ||
        p->channels <= 0 || p->pad < 0 || p->play < 0 || (p->pad == 0 && p->play == 0) || p->out_frames <= 0)
        return 0;
    // A damaged rate or a frame size that differs from what the plan
    // delivers gives no sound rather than a huge buffer or garbled samples.
    if (p->rate > CONV_AUDIO_RATE_MAX || !format_fits(p, rate->conformed) ||
        (i64)p->block_align != (i64)p->channels * p->bits / 8)
        return 0;
    if (rate->conformed && p->channels > RESAMPLER_CHANNELS_MAX)
        return 0;
    const int is_float = p->format == 3;
    if (vx_mov_add_audio_track(writer, p->rate, p->channels, p->bits, is_float) != 0)
        return 0;
    a->plan = p;
    a->rate = p->rate;
    a->channels = p->channels;
    a->bits = p->bits;
    a->is_float = is_float;
    a->out_align = p->block_align;
    a->active = 1;
    a->kernel_copy = conv_audio_copy_mode == 0;
    a->total = p->out_frames;
    if (timeline_slots > 0 && slots_encoded >= 0 && slots_encoded < timeline_slots)
        a->total = cut_frames(p, t, slots_encoded, timeline_slots);
    if (rate->conformed && conv_audio_resampler_init(a, rate, a->total) != 0) {
        conv_error_event("nomem", "out of memory");
        return 1;
    }
    a->buffer = (u8 *)malloc((size_t)step_frames(a, a->total) * (size_t)a->out_align);
    if (!a->buffer) {
        conv_error_event("nomem", "out of memory");
        return 1;
    }
    return 0;
}

void conv_audio_free(AudioCopy *a)
{
    if (!a)
        return;
    resamp_free(a->resampler);
    free(a->buffer);
    free(a->raw);
    free(a->input);
    free(a->output);
    memset(a, 0, sizeof *a);
}

void conv_audio_copy(AudioCopy *a, i64 target)
{
    if (!a || !a->active)
        return;
    if (target > a->total)
        target = a->total;
    if (a->resampler)
        copy_resampled(a, target);
    else
        copy_plain(a, target);
}
