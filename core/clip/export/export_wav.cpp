// WAV output shared by both writers (bext chunk, sample positions, data
// sizes, the file write) and the archive's WAV entry copied with its chunks
// and a bext TimeReference on the frames' timecode.
#include <cmath>
#include <cstdlib>

#include "core/clip/export/export_internal.h"
#include "core/clip/timeline.h"
#include "platform/vx_file.h"

// The largest RIFF payload a 32-bit size can describe with room for the pad.
constexpr u64 WAV_RIFF_LIMIT = 0xFFFFFFF6ull;
// Offsets inside a bext chunk, counted from its id.
constexpr u64 BEXT_TIME_REFERENCE = 346;
constexpr u64 BEXT_VERSION = 354;
constexpr u64 BEXT_RESERVED = 430;
constexpr u64 BEXT_RESERVED_BYTES = 180;
static_assert(BEXT_RESERVED + BEXT_RESERVED_BYTES <= (u64)WAV_BEXT_BYTES, "reserved area inside the chunk");

void wav_bext_build(u8 out[WAV_BEXT_BYTES], u64 time_reference)
{
    memset(out, 0, WAV_BEXT_BYTES);
    memcpy(out, "bext", 4);
    vx_put_le32(out + 4, WAV_BEXT_BYTES - 8);
    vx_put_le64(out + BEXT_TIME_REFERENCE, time_reference);
    vx_put_le16(out + BEXT_VERSION, 1);
}

u64 audio_samples_at(double a, double b, int rate)
{
    const double v = round((a + b) * rate);
    // 2^64: the first value a u64 cannot hold.
    if (!std::isfinite(v) || !(v > 0) || v >= 18446744073709551616.0)
        return 0;
    return (u64)v;
}

u64 wav_data_bytes(i64 frames, int block_align, u64 data_head, int *cut)
{
    *cut = 0;
    if (frames <= 0 || block_align <= 0)
        return 0;
    u64 bytes;
    if (!vx_mul_u64((u64)frames, (u64)block_align, &bytes))
        bytes = UINT64_MAX;
    const u64 limit = data_head < WAV_RIFF_LIMIT ? WAV_RIFF_LIMIT - data_head : 0;
    if (bytes > limit) {
        bytes = limit;
        *cut = 1;
    }
    return bytes - bytes % (u64)block_align;
}

double export_sound_start(ExportState *st, int source, double video_seconds, double sound_seconds)
{
    ClipContext *c = st->clip;
    int src = 0;
    const double start = audio_start_estimate(source, c->sound_offset, video_seconds, sound_seconds,
                                              c->audio_stretch, &src);
    st->rep->audio_start_src = src;
    st->rep->audio_start = start;
    return start;
}

int export_wav_write(ExportState *st, const char *name, const u8 *header, u64 header_bytes, u64 data_bytes,
                          int block_align, WavReadFn read_fn, void *user, int source_index,
                          const char *read_message)
{
    const u64 piece_frames_u = EXPORT_COPY_PIECE_BYTES / (u64)block_align;
    const i64 piece_frames = piece_frames_u ? (i64)piece_frames_u : 1;
    // One spare byte: the pad of an odd data size.
    u8 *buf = (u8 *)malloc((u64)piece_frames * (u64)block_align + 1);
    if (!buf)
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
    int fd;
    int rc = export_open(st, name, EXPORT_MIME_WAV, &fd);
    if (rc != 0) {
        free(buf);
        return rc;
    }
    int failed = 0;  // 1 read, 2 write
    if (export_write(fd, header, header_bytes) != 0)
        failed = 2;
    const i64 frames = (i64)(data_bytes / (u64)block_align);
    for (i64 done = 0; !failed && done < frames;) {
        const i64 n = frames - done < piece_frames ? frames - done : piece_frames;
        if (read_fn(st, user, done, n, buf) != 0)
            failed = 1;
        else if (export_write(fd, buf, (u64)n * (u64)block_align) != 0)
            failed = 2;
        done += n;
    }
    if (!failed && (data_bytes & 1)) {
        buf[0] = 0;
        if (export_write(fd, buf, 1) != 0)
            failed = 2;
    }
    free(buf);
    if (failed) {
        export_discard(st, fd);
        if (failed == 1)
            return export_fail(st, EXPORT_ERR_DATA, "%s", read_message);
        return export_fail(st, EXPORT_ERR_WRITE, "writing %s", name);
    }
    ExportFileInfo info{};
    info.name = name;
    info.kind = EXPORT_FILE_WAV;
    info.source_index = source_index;
    info.slot = -1;
    info.bytes = header_bytes + data_bytes + (data_bytes & 1);
    info.warp_source_frame = -1;
    rc = export_finish(st, fd, &info);
    if (rc == 0)
        st->rep->audio_written = 1;
    return rc;
}

// ---- The archive's WAV entry.

struct ZipSound {
    int fd;
    u64 offset;  // file offset of the sample data
    int block_align;
};

static int zip_sound_read(ExportState *, void *user, i64 first, i64 frames, u8 *buf)
{
    const ZipSound *s = (const ZipSound *)user;
    const u64 n = (u64)frames * (u64)s->block_align;
    return vx_pread(s->fd, buf, n, s->offset + (u64)first * (u64)s->block_align) == (i64)n ? 0 : -1;
}

static int is_id(const u8 *p, const char *id) { return memcmp(p, id, 4) == 0; }

int export_wav_copy(ExportState *st, const char *name, double video_seconds)
{
    ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    const int entry = c->sound_entry;
    const char *entry_name = entry >= 0 && entry < c->zip.n_entries ? c->zip.entries[entry].name : "";
    const u64 entry_offset = entry >= 0 ? zip_entry_data_offset(&c->zip, entry) : 0;
    // Header length: from the entry's first byte to the data payload.
    const u64 h = entry_offset && c->sound_data_offset > entry_offset ? c->sound_data_offset - entry_offset : 0;
    if (h < 20 || h - 8 > 65536 || c->sound_block_align <= 0 || c->sound_rate <= 0)
        return export_fail(st, EXPORT_ERR_DATA, "WAV header %s not parsed", entry_name);
    u8 *in = (u8 *)malloc(h);
    // The copied chunks, a bext that may be added and the data head.
    u8 *out = (u8 *)malloc(h + WAV_BEXT_BYTES);
    if (!in || !out) {
        free(in);
        free(out);
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
    }
    if (vx_pread(c->zip.fd, in, h, entry_offset) != (i64)h || !is_id(in, "RIFF") || !is_id(in + 8, "WAVE")) {
        free(in);
        free(out);
        return export_fail(st, EXPORT_ERR_DATA, "WAV header %s not read (RF64 is not supported)", entry_name);
    }

    const double sound_seconds = (double)c->sound_frames / c->sound_rate;
    const double start = export_sound_start(st, c->sync_source, video_seconds, sound_seconds);
    const double fps = r->fps > 0 ? r->fps : 24;
    r->time_ref = audio_samples_at(r->tc_start_sec + (double)st->slot_base / fps, start, c->sound_rate);

    // The chunks before the data chunk, in order, each with its pad byte.
    const u64 data_head_in = h - 8;
    memcpy(out, in, 12);
    u64 o = 12;
    int bext_found = 0;
    u64 fact_at = 0;  // output offset of a fact payload to fill, 0 none
    if (data_head_in >= 20) {
        u64 pos = 12;
        while (pos + 8 <= data_head_in) {
            const u8 *ch = in + pos;
            const u64 size = vx_le32(ch + 4);
            const u64 whole = 8 + size + (size & 1);
            const u64 copied = whole < data_head_in - pos ? whole : data_head_in - pos;
            u8 *dst = out + o;
            memcpy(dst, ch, copied);
            if (is_id(ch, "fact") && size >= 4 && copied >= 12) {
                fact_at = o + 8;
            } else if (is_id(ch, "bext") && size >= 346 && copied >= BEXT_VERSION) {
                bext_found = 1;
                vx_put_le64(dst + BEXT_TIME_REFERENCE, r->time_ref);
                if (copied > BEXT_RESERVED) {
                    const u64 end = copied < BEXT_RESERVED + BEXT_RESERVED_BYTES ? copied
                                                                                 : BEXT_RESERVED + BEXT_RESERVED_BYTES;
                    for (u64 k = BEXT_RESERVED; k < end; k++) {
                        r->bext_reserved += dst[k] != 0;
                        dst[k] = 0;
                    }
                }
            }
            o += copied;
            pos += whole;
        }
    }
    if (!bext_found) {
        wav_bext_build(out + o, r->time_ref);
        o += WAV_BEXT_BYTES;
        r->bext_added = 1;
    }

    const u64 data_head = o;
    int cut = 0;
    const u64 data_bytes = wav_data_bytes(c->sound_frames, c->sound_block_align, data_head, &cut);
    const u64 riff = data_head + data_bytes + (data_bytes & 1);
    if (fact_at) {
        // The frames actually written (the RIFF limit may have cut some).
        const u32 frames = (u32)(data_bytes / (u64)c->sound_block_align);
        r->wav_fixed += vx_le32(out + fact_at) != frames;
        vx_put_le32(out + fact_at, frames);
    }
    r->wav_fixed += cut;
    r->wav_fixed += vx_le32(in + data_head_in + 4) != (u32)data_bytes;
    r->wav_fixed += vx_le32(in + 4) != (u32)riff;
    vx_put_le32(out + 4, (u32)riff);
    memcpy(out + o, "data", 4);
    vx_put_le32(out + o + 4, (u32)data_bytes);
    o += 8;
    free(in);

    ZipSound s{c->zip.fd, c->sound_data_offset, c->sound_block_align};
    const int rc = export_wav_write(st, name, out, o, data_bytes, c->sound_block_align, zip_sound_read, &s, entry,
                                  "WAV data cannot be read");
    free(out);
    // Sample data that cannot be read (cut short, or claimed beyond the
    // archive) skips the sound only; a refused header above fails the export.
    return export_skip_file(st, rc);
}

