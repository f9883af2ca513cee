// The sound plan of a timeline: what sound the clip has, where it starts
// against the first slot, how much silence leads and which source samples
// play; the sound-start rule shared with the WAV export; and the edit-list
// entries of a sound track.
#include <cmath>

#include "core/clip/clip_internal.h"
#include "core/clip/mp4_sound.h"
#include "core/clip/timeline_internal.h"

double audio_start_estimate(int source, double clip_start, double video_seconds, double sound_seconds,
                            double stretch, int *out_source)
{
    int src;
    double start;
    if (source == AUDIO_START_OFFSET || source == AUDIO_START_BEXT) {
        src = source;
        start = clip_start;
    } else {
        // The sound is taken to end with the pictures; a stretched sound runs
        // longer by its stretch.
        const double g = stretch > 1 ? stretch : 1;
        start = (stretch > 0 ? stretch : 1) * 0.11 + video_seconds - sound_seconds;
        if (start >= -2 * g && start <= 4 * g && sound_seconds > 0) {
            src = AUDIO_START_ESTIMATE;
        } else {
            src = AUDIO_START_NONE;
            start = 0;
        }
    }
    if (out_source)
        *out_source = src;
    return start;
}

static i64 round_sat(double v) { return vx_sat_i64(round(v)); }

static u64 mul_sat_u64(i64 a, i64 b)
{
    u64 r;
    if (a <= 0 || b <= 0)
        return 0;
    return vx_mul_u64((u64)a, (u64)b, &r) ? r : UINT64_MAX;
}

// The MP4/M4A track (AAC access units, delay and padding), read in place:
// only a stored entry with a known data offset qualifies. 0 when the track
// is usable.
static int plan_mp4(TimelineAudio *a, const ClipContext *clip)
{
    const ZipEntry *e = &clip->zip.entries[a->entry];
    if (e->method != ZIP_METHOD_STORE || a->entry_offset == 0 || a->entry_size < 8)
        return -1;
    return mp4_read_sound(clip->zip.fd, a->entry_offset, a->entry_size, a);
}

// PCM sound (a WAV entry or the .lirvo chunks): the clip's format fields.
static void plan_pcm(TimelineAudio *a, const ClipContext *clip)
{
    a->out = 1;
    a->rate = clip->sound_rate;
    a->channels = clip->sound_channels;
    a->format = clip->sound_format;
    a->bits = clip->sound_bits;
    a->block_align = clip->sound_block_align;
    a->src_frames = clip->sound_frames;
    a->data_bytes = mul_sat_u64(a->src_frames, a->block_align);
}

void timeline_plan_audio(Timeline *t, ClipContext *clip)
{
    TimelineAudio *a = &t->audio;
    memset(a, 0, sizeof *a);
    a->kind = clip->sound_kind < 0 ? 0 : (u32)clip->sound_kind;
    a->stretch = clip->audio_stretch;
    a->entry = -1;
    if (clip->sound_kind == CLIP_SOUND_NONE) {
        a->reason = TIMELINE_AUDIO_NONE;
        return;
    }
    int usable = 0;
    const int entry = clip->sound_entry;
    const int has_entry = entry >= 0 && entry < clip->zip.n_entries && clip->zip.entries;
    if (clip->sound_kind == CLIP_SOUND_LIRVO) {
        plan_pcm(a, clip);
        a->lirvo = clip->lirvo;
        usable = a->block_align > 0 && a->lirvo && a->rate > 0 && a->src_frames > 0;
    } else if (has_entry && (clip->sound_kind == CLIP_SOUND_WAV || clip->sound_kind == CLIP_SOUND_MP4)) {
        a->entry = entry;
        a->entry_offset = zip_entry_data_offset(&clip->zip, entry);
        a->entry_size = clip->zip.entries[entry].uncompressed_size;
        if (clip->sound_kind == CLIP_SOUND_WAV) {
            plan_pcm(a, clip);
            a->data_offset = clip->sound_data_offset;
            usable = a->rate > 0 && a->block_align > 0;
        } else {
            a->out = 2;
            // Usable: AAC LC with a rate, a media time scale and access units.
            usable = plan_mp4(a, clip) == 0;
            if (usable && a->src_frames < 0)
                a->src_frames = 0;
        }
    } else if (has_entry) {
        a->entry = entry;
    }
    if (!usable) {
        a->reason = TIMELINE_AUDIO_UNUSABLE;
        return;
    }

    a->src_dur = (double)a->src_frames / a->rate;
    const double ref = t->timing == TIMELINE_GRID ? t->duration : t->shot_duration;
    if (clip->sound_kind == CLIP_SOUND_LIRVO && clip->sync_source == CLIP_SYNC_LIRVO_CHUNK) {
        a->start = clip->sound_offset;
        a->start_src = AUDIO_START_LIRVO;
    } else {
        // A .lirvo sound without its own start counts as one without any.
        const int source = clip->sound_kind == CLIP_SOUND_LIRVO ? CLIP_SYNC_NONE : clip->sync_source;
        a->start = audio_start_estimate(source, clip->sound_offset, ref, a->src_dur, a->stretch, &a->start_src);
    }

    // Samples since midnight of the first delivered sample; 0 when not
    // positive or beyond 64 bits.
    const double ref_s = (clip_start_seconds(clip) + (double)t->tc_base / t->fps + a->start) * a->rate;
    a->time_ref = ref_s > 0 && ref_s < 18446744073709551616.0 ? (u64)round(ref_s) : 0;

    a->start_samples = round_sat((double)a->rate * a->start);
    if (a->start_samples == INT64_MIN)
        a->start_samples = -INT64_MAX;  // so that its negation fits
    a->out_frames = round_sat((double)a->rate * t->duration);
    a->pad = a->start_samples > 0 ? a->start_samples : 0;
    a->skip = a->start_samples < 0 ? -a->start_samples : 0;
    i64 play = clip_sat_sub(a->src_frames, a->skip);
    // Ignore timing changes the pictures' pace, so their length does not bound the sound.
    const i64 room = clip_sat_sub(a->out_frames, a->pad);
    if (t->timing != TIMELINE_IGNORE && play >= room)
        play = room;
    a->play = play > 0 ? play : 0;

    if (t->speed_changed && !(a->stretch > 0)) {
        a->reason = TIMELINE_AUDIO_NO_STRETCH;
        a->offer = 0;
    } else if (a->play > 0) {
        a->reason = TIMELINE_AUDIO_OFFERED;
        a->offer = 1;
    } else {
        a->reason = TIMELINE_AUDIO_NOTHING;
        a->offer = 0;
    }
}

// (x x scale + rate / 2) / rate in 128 bits; 0 when the result does not fit
// 64 bits.
static int edit_value(__int128 x, __int128 scale, __int128 rate, i64 *out)
{
    const __int128 v = (x * scale + rate / 2) / rate;
    if (v > (__int128)INT64_MAX || v < (__int128)INT64_MIN)
        return 0;
    *out = (i64)v;
    return 1;
}

int timeline_audio_edits(const Timeline *t, u32 movie_scale, i32 media_scale, i64 durations_out[2],
                         i64 media_times_out[2])
{
    if (!t || !durations_out || !media_times_out)
        return 0;
    const TimelineAudio *a = &t->audio;
    if (!a->offer || a->rate <= 0 || movie_scale == 0 || a->play <= 0)
        return 0;
    const int aac = a->out == 2;
    const i64 e = aac ? a->delay : 0;
    i64 b = media_scale;
    if (b <= 0)
        b = aac && a->media_ts > 0 ? (i64)a->media_ts : a->rate;
    i64 d[2], m[2];
    int n = 0;
    if (a->pad >= 1) {
        if (!edit_value(a->pad, movie_scale, a->rate, &d[n]))
            return 0;
        m[n++] = -1;  // an empty edit
    }
    if (!edit_value(a->play, movie_scale, a->rate, &d[n]) ||
        !edit_value((__int128)a->skip + e, b, a->rate, &m[n]))
        return 0;
    n++;
    for (int k = 0; k < n; k++) {
        durations_out[k] = d[k];
        media_times_out[k] = m[k];
    }
    return n;
}
