// Sound delivery by plan: lead silence and source frames from a WAV entry
// (one positional read) or the .lirvo sound chunks, the 16-bit conversion
// through a fixed scratch, and the AAC access units a plan needs.
#include "core/clip/audio_read.h"

#include <algorithm>
#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "core/clip/resampler.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "platform/vx_file.h"

// The plans audio_read serves: PCM in the archive, or .lirvo sound whose
// reader delivers frames of the plan's size.
static int plan_served(const TimelineAudio *a)
{
    if (!a || a->block_align <= 0 || a->pad < 0 || a->skip < 0 || a->play < 0)
        return 0;
    if (a->kind == CLIP_SOUND_WAV)
        return 1;
    return a->kind == CLIP_SOUND_LIRVO && a->lirvo && a->lirvo->audio_frame_bytes == a->block_align;
}

i64 audio_read(int fd, const TimelineAudio *a, i64 first, i64 count, void *out)
{
    if (!plan_served(a) || first < 0 || count < 0)
        return -1;
    const i64 end = clip_sat_add(a->pad, a->play);
    if (first >= end)
        return 0;
    const i64 n = std::min(count, end - first);
    if (n == 0)
        return 0;
    const u64 frame_bytes = (u64)a->block_align;
    u64 n_bytes;
    if (!out || !vx_mul_u64((u64)n, frame_bytes, &n_bytes) || n_bytes > SIZE_MAX)
        return -1;
    u8 *dst = (u8 *)out;
    const i64 zeros = first < a->pad ? std::min(n, a->pad - first) : 0;
    memset(dst, 0, (size_t)zeros * frame_bytes);
    const i64 rest = n - zeros;
    if (rest == 0)
        return n;
    // first + zeros is at or past pad here.
    i64 src;
    if (__builtin_add_overflow(first + zeros - a->pad, a->skip, &src))
        return -1;
    dst += (size_t)zeros * frame_bytes;
    if (a->kind == CLIP_SOUND_WAV) {
        u64 at;
        const u64 bytes = (u64)rest * frame_bytes;
        if (!vx_mul_u64((u64)src, frame_bytes, &at) || !vx_add_u64(a->data_offset, at, &at) ||
            vx_pread(fd, dst, bytes, at) != (i64)bytes)
            return -1;
    } else if (lirvo_audio_read(a->lirvo, src, rest, dst) != rest) {
        return -1;
    }
    return n;
}

int audio_piece(int fd, const TimelineAudio *a, i64 first, i64 count, AudioPiece *out)
{
    out->frames = 0;
    out->fd = -1;
    out->offset = 0;
    if (!plan_served(a) || first < 0 || count < 0)
        return -1;
    const i64 end = clip_sat_add(a->pad, a->play);
    if (first >= end || count == 0)
        return 0;
    const i64 n = std::min(count, end - first);
    const u64 frame_bytes = (u64)a->block_align;
    u64 n_bytes;
    if (!vx_mul_u64((u64)n, frame_bytes, &n_bytes) || n_bytes > SIZE_MAX)
        return -1;
    if (first < a->pad) {
        out->frames = std::min(n, a->pad - first);
        return 0;
    }
    i64 src;
    if (__builtin_add_overflow(first - a->pad, a->skip, &src))
        return -1;
    if (a->kind == CLIP_SOUND_WAV) {
        u64 at;
        if (!vx_mul_u64((u64)src, frame_bytes, &at) || !vx_add_u64(a->data_offset, at, &at) ||
            !vx_add_u64(at, n_bytes, &n_bytes) || at > (u64)INT64_MAX || n_bytes > (u64)INT64_MAX)
            return -1;
        out->frames = n;
        out->fd = fd;
        out->offset = at;
        return 0;
    }
    LirvoAudioPiece p;
    const int rc = lirvo_audio_piece(a->lirvo, src, n, &p);
    if (rc != 0)
        return rc;
    out->frames = p.frames;
    if (p.offset != UINT64_MAX) {
        out->fd = a->lirvo->fd;
        out->offset = p.offset;
    }
    return 0;
}

// Float samples converted per pass from the stack: a few thousand stereo
// frames.
constexpr size_t S16_STACK_SAMPLES = 16384;
// A request the stack scratch cannot take in one pass goes through a heap
// scratch of this fixed size, whatever the request: every read is a system
// call, and larger reads cost less per byte, while 512 KiB still stays in
// the second-level cache between the read and the conversion.
constexpr size_t S16_HEAP_SAMPLES = 131072;

i64 audio_read_s16(int fd, const TimelineAudio *a, i64 first, u64 count, i16 *out)
{
    if (!plan_served(a) || a->format != 3 || a->bits != 32 || a->channels <= 0 ||
        a->block_align != a->channels * 4 || first < 0)
        return -1;
    if (count == 0)
        return 0;
    if (!out)
        return -1;
    const u64 channels = (u64)a->channels;
    // Past the end of the output nothing is read, so the scratch is chosen
    // by what there is.
    const i64 left = clip_sat_add(a->pad, a->play) - first;
    if (left <= 0)
        return 0;
    const i64 want_total = count > (u64)left ? left : (i64)count;
    float stack[S16_STACK_SAMPLES];
    float *scratch = stack, *heap = nullptr;
    i64 per_pass = (i64)(S16_STACK_SAMPLES / channels);
    if (want_total > per_pass) {
        // More than one pass from the stack, or more channels than it holds
        // in one frame: at least one frame a pass from the heap. Without the
        // heap scratch the stack does, more slowly.
        const size_t heap_samples = std::max(S16_HEAP_SAMPLES, (size_t)channels);
        heap = (float *)malloc(heap_samples * sizeof(float));
        if (heap) {
            scratch = heap;
            per_pass = (i64)(heap_samples / channels);
        } else if (per_pass == 0) {
            return -1;
        }
    }
    i64 done = 0;
    while (done < want_total) {
        const i64 pos = first + done;
        const i64 want = std::min(want_total - done, per_pass);
        const i64 got = audio_read(fd, a, pos, want, scratch);
        if (got < 0) {
            done = -1;
            break;
        }
        // The lead stays silent: dithered zeros would not be.
        const i64 zeros = pos < a->pad ? std::min(got, a->pad - pos) : 0;
        i16 *dst = out + (size_t)done * channels;
        memset(dst, 0, (size_t)zeros * channels * sizeof(i16));
        audio_f32_to_s16(scratch + (size_t)zeros * channels, dst + (size_t)zeros * channels,
                         channels * (u64)(pos + zeros), (size_t)(got - zeros) * channels);
        done += got;
        if (got < want)
            break;
    }
    free(heap);
    return done;
}

i64 audio_aac_units_needed(const TimelineAudio *a)
{
    if (!a || a->out != 2 || a->frame_len <= 0 || a->au_count <= 0 || a->play <= 0)
        return 0;
    // The units that hold the delay, the skipped and the played samples, and
    // one more for the decoder's overlap with the next unit.
    const __int128 samples = (__int128)a->play + a->delay + a->skip;
    const __int128 units = (samples - 1) / a->frame_len + 2;
    if (units <= 0)
        return 0;
    return units < a->au_count ? (i64)units : a->au_count;
}
