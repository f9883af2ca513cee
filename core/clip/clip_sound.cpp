// The sound of a RAW-ZIP clip: the sound entry described (a WAV's header is
// walked in its first 64 KiB) and the sound's offset against the pictures,
// from the archive comment or the WAV's bext TimeReference.
#include <strings.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "platform/vx_file.h"

static int is_id(const u8 *p, const char *id) { return memcmp(p, id, 4) == 0; }

int clip_wav_parse(const u8 *head, u64 n, u64 entry_bytes, ClipWavHeader *out)
{
    memset(out, 0, sizeof *out);
    if (n > entry_bytes)
        n = entry_bytes;
    if (n < 12 || !(is_id(head, "RIFF") || is_id(head, "RF64")) || !is_id(head + 8, "WAVE"))
        return 0;
    const int rf64 = is_id(head, "RF64");
    u64 ds64_data_bytes = 0;
    int has_ds64 = 0;
    u64 pos = 12;
    // Every field is read only where the chunk holds it and the bytes read do.
    while (pos <= n && n - pos >= 8) {
        const u8 *c = head + pos;
        const u64 size = vx_le32(c + 4);
        const u64 payload = pos + 8;
        const u64 avail = n - payload;
        const u8 *b = c + 8;
        if (is_id(c, "ds64")) {
            if (size >= 16 && avail >= 16) {
                ds64_data_bytes = vx_le64(b + 8);
                has_ds64 = 1;
            }
        } else if (is_id(c, "fmt ")) {
            if (size >= 16 && avail >= 16) {
                out->has_fmt = 1;
                out->format = vx_le16(b);
                out->channels = vx_le16(b + 2);
                out->rate = (i32)std::min<u32>(vx_le32(b + 4), INT32_MAX);
                out->block_align = vx_le16(b + 12);
                out->bits = vx_le16(b + 14);
                if (out->format == 0xFFFE && size >= 40 && avail >= 26)
                    out->format = vx_le16(b + 24);
            }
        } else if (is_id(c, "bext")) {
            if (size >= 346 && avail >= 346) {
                out->bext_present = 1;
                out->time_reference = vx_le64(b + 338);
            }
        } else if (is_id(c, "data")) {
            u64 bytes = size;
            if (rf64 && size == 0xFFFFFFFFu && has_ds64)
                bytes = ds64_data_bytes;
            const u64 room = entry_bytes - payload;
            if (bytes == 0 || bytes > room) {
                bytes = room;
                out->truncated = 1;
            }
            out->has_data = 1;
            out->data_start = payload;
            out->data_bytes = bytes;
            break;
        }
        pos = payload + size + (size & 1);
    }
    return 1;
}

// The header walk of a stored WAV entry of entry_bytes at offset, as over
// its first CLIP_WAV_HEAD_BYTES: over its first CLIP_WAV_PEEK_BYTES when the
// data chunk's header is among them, else over the whole window. The walk
// stops at the data chunk, and a field is read only from a chunk whose size
// holds it, so every field before the data chunk lies in the bytes before
// its header: more bytes would give the same.
static int read_wav_header(int fd, u64 offset, u64 entry_bytes, ClipWavHeader *h)
{
    const u64 n = std::min(entry_bytes, CLIP_WAV_HEAD_BYTES);
    const u64 k = std::min(n, CLIP_WAV_PEEK_BYTES);
    u8 peek[CLIP_WAV_PEEK_BYTES];
    if (vx_pread(fd, peek, k, offset) == (i64)k) {
        const int wav = clip_wav_parse(peek, k, entry_bytes, h);
        if (k == n || (wav && h->has_data))
            return wav;
    }
    u8 *head = (u8 *)malloc(n);
    const int wav = head && vx_pread(fd, head, n, offset) == (i64)n && clip_wav_parse(head, n, entry_bytes, h);
    free(head);
    return wav;
}

static int name_ends_ci(const char *name, const char *suffix)
{
    const size_t n = strlen(name), k = strlen(suffix);
    return n >= k && strcasecmp(name + n - k, suffix) == 0;
}

void clip_read_sound_entry(ClipContext *ctx)
{
    if (ctx->sound_entry < 0)
        return;
    const int idx = ctx->sound_entry;
    const ZipEntry *e = &ctx->zip.entries[idx];
    const u64 data_offset = zip_entry_data_offset(&ctx->zip, idx);
    // Only a stored WAV is read in place; a compressed one is passed on whole.
    if (name_ends_ci(e->name, ".wav") && e->method == ZIP_METHOD_STORE && data_offset &&
        e->uncompressed_size >= 12 && e->compressed_size == e->uncompressed_size) {
        ClipWavHeader h;
        if (read_wav_header(ctx->zip.fd, data_offset, e->uncompressed_size, &h) && h.has_data && h.has_fmt &&
            h.block_align >= 1) {
            ctx->sound_kind = CLIP_SOUND_WAV;
            ctx->sound_data_offset = data_offset + h.data_start;
            ctx->sound_data_bytes = h.data_bytes;
            ctx->sound_format = h.format;
            ctx->sound_channels = h.channels;
            ctx->sound_rate = h.rate;
            ctx->sound_bits = h.bits;
            ctx->sound_block_align = h.block_align;
            ctx->sound_frames = (i64)(h.data_bytes / (u64)h.block_align);
            ctx->sound_truncated = h.truncated;
            ctx->bext_present = h.bext_present;
            ctx->bext_time_reference = h.time_reference;
            return;
        }
    }
    const int mp4 = name_ends_ci(e->name, ".m4a") || name_ends_ci(e->name, ".mp4");
    ctx->sound_kind = mp4 && e->method == ZIP_METHOD_STORE ? CLIP_SOUND_MP4 : CLIP_SOUND_OTHER;
    ctx->sound_data_offset = data_offset;
    ctx->sound_data_bytes = e->uncompressed_size;
}

void clip_find_sound_offset(ClipContext *ctx)
{
    const double s = ctx->audio_stretch > 1 ? ctx->audio_stretch : 1;
    const double lo = -2 * s, hi = 10 * s;
    ctx->sync_source = CLIP_SYNC_NONE;
    ctx->sound_offset = 0;
    if (ctx->audio_offset_given) {
        const double offset = (double)ctx->audio_offset_us / 1e6;
        if (offset >= lo && offset <= hi) {
            ctx->sync_source = CLIP_SYNC_AUDIO_OFFSET;
            ctx->sound_offset = offset;
            vx_err(ctx->sync_text, sizeof ctx->sync_text, "AudioOffsetUs %lld",
                   (long long)ctx->audio_offset_us);
            return;
        }
        vx_err(ctx->sync_text, sizeof ctx->sync_text,
               "AudioOffsetUs %lld outside %.0f\xE2\x80\xA6%.0f s \xE2\x80\x94 not trusted",
               (long long)ctx->audio_offset_us, lo, hi);
    }
    const u64 tr = ctx->bext_time_reference;
    const double fps = ctx->fps;
    if (ctx->sound_kind != CLIP_SOUND_WAV || !ctx->bext_present || ctx->sound_rate < 1 || !(fps > 0) ||
        tr == (u64)ctx->sound_rate * 3600 || ctx->frame_count <= 0)
        return;
    // The picture that the TimeReference is measured against.
    double frame_time = 0;
    double position;
    if (ctx->frame_times) {
        int ref = 0;
        for (int i = 1; i < ctx->frame_count; i++)
            if (ctx->frames[i].position < ctx->frames[ref].position)
                ref = i;
        frame_time = ctx->frame_times[ref];
        position = (double)ctx->frames[ref].position;
    } else {
        // A wrapped first frame has no trustworthy place on the time axis.
        if (ctx->first_wrapped)
            return;
        const i64 tc = ctx->first_dng_ok ? clip_timecode_frames(ctx, &ctx->first_dng) : -1;
        position = tc >= 0 ? (double)tc - (double)ctx->start_tc : (double)ctx->frames[0].position;
    }
    const double default_start = std::max(1.0, clip_round_half_up(fps)) * 3600;
    const double start_s = ctx->start_tc < 0 || (double)ctx->start_tc == default_start
                               ? 3600.0
                               : (double)ctx->start_tc / fps;
    const double offset = frame_time + (double)tr / ctx->sound_rate - start_s - position / fps;
    // The TimeReference and the TimeCodes both count from a midnight, not
    // necessarily the same one: a sound or a first frame stamped just after
    // midnight lies a day away from the other. Offsets meet within half a day.
    double near = offset;
    if (near > 43200)
        near -= 86400;
    else if (near < -43200)
        near += 86400;
    if (near >= lo && near <= hi) {
        ctx->sync_source = CLIP_SYNC_BEXT;
        ctx->sound_offset = near;
        vx_err(ctx->sync_text, sizeof ctx->sync_text, "bext.TimeReference %llu", (unsigned long long)tr);
    } else if (!ctx->sync_text[0]) {
        vx_err(ctx->sync_text, sizeof ctx->sync_text,
               "bext.TimeReference %llu -> %.3f s \xE2\x80\x94 not trusted", (unsigned long long)tr,
               offset);
    }
}
