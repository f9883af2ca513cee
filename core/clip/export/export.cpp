// export_clip: the name checks, the report set-up shared by both containers,
// and the RAW-ZIP export: every output slot becomes the DNG record of its
// frame (or of the frame it repeats) written straight from the read buffer,
// with the TimeCodes of its slot; then the sound.
#include <cmath>
#include <cstdlib>

#include "core/clip/export/export_internal.h"
#include "core/clip/timeline.h"
#include "core/clip/zip_warp_table.h"
#include "core/container/dng/dng_info.h"

namespace {

// One good frame's record in one of the two buffers, with what the writes
// patch in it.
struct ZipRecord {
    u8 *buf;
    u64 bytes;
    int frame;            // index in the clip's frame list
    int entry;            // its archive record
    u32 tc_offset;        // TimeCodes value, 0 none
    u32 private_offset;   // the recorder's DNGPrivateData value, 0 none
    u32 private_bytes;
    u32 warp_offset;      // warp parameters completed from another frame, 0 none
    u32 warp_bytes;
    int warp_source;      // the frame they came from, -1 none
};

// The lens warps of the frames read so far.
struct WarpState {
    FrameWarpTable table;
    int last_full;  // index of the last full warp seen in the table's list, -1 none
};

void report_setup(ExportState *st)
{
    const ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    r->frames = c->frame_count;
    r->fps = c->fps;
    r->fpsi = vx_sat_i32(c->fps + 0.5);
    r->capture_fps = c->capture_fps;
    r->speed_changed = c->speed_changed;
    r->audio_stretch = c->audio_stretch;
    r->tc_start = c->start_tc >= 0 ? c->start_tc : (i64)(r->fpsi > 1 ? r->fpsi : 1) * 3600;
    r->tc_start_sec = clip_start_seconds(c);
    r->audio = c->sound_kind;
    r->audio_rate = c->sound_rate;
    r->audio_channels = c->sound_channels;
}

// Four SMPTE bytes (BCD frames, seconds, minutes, hours) of frame count n at
// fps frames per second. Frames wrap at 100 (two BCD digits hold no more);
// hours count the time of day and start again at midnight.
void timecode_bcd(u64 n, u64 fps, u8 out[4])
{
    const u64 seconds = n / fps;
    const u64 v[4] = {n % fps % 100, seconds % 60, seconds / 60 % 60, seconds / 3600 % 24};
    for (int k = 0; k < 4; k++)
        out[k] = (u8)((v[k] / 10) << 4 | (v[k] % 10));
}

// Records the frame's lens warp and completes a radial-only one in the
// record from the full warp of the nearest earlier frame with the same
// radial part.
void zip_record_warp(ExportState *st, WarpState *w, ZipRecord *rec, const DngInfo *info)
{
    ExportReport *r = st->rep;
    const u64 at = info->opcode_list_offset[DNG_OPCODE_LIST3];
    const u64 n = info->opcode_list_bytes[DNG_OPCODE_LIST3];
    u32 param_offset = 0, planes = 0;
    DngWarp warp;
    if (at == 0 || n == 0 || at > rec->bytes || rec->bytes - at < n ||
        !dng_opcodes_find_warp(rec->buf + at, n, &param_offset, &planes) ||
        !dng_warp_from_opcodes(rec->buf + at, n, &warp)) {
        zip_warp_table_set(&w->table, rec->frame, nullptr);
        return;
    }
    r->warp_frames++;
    if (zip_warp_table_set(&w->table, rec->frame, &warp) != 0)
        return;
    if (!dng_warp_is_radial(&warp)) {
        r->warp_full++;
        w->last_full = w->table.full[rec->frame];
        return;
    }
    FrameWarpRef ref;
    zip_warp_table_lookup(&w->table, rec->frame, &ref);
    if (ref.full_index < 0 || ref.full_index >= w->table.full_count) {
        r->warp_no_match++;
        return;
    }
    DngWarp done = warp;
    dng_warp_copy_tail(&done, &w->table.fulls[ref.full_index]);
    // The parameters: plane count, 48 bytes per plane, the centre; the
    // opcode was found whole inside the list.
    u8 *params = rec->buf + at + param_offset;
    for (u32 k = 0; k < planes && k < (u32)DNG_WARP_MAX_PLANES; k++)
        memcpy(params + 4 + 48 * k, done.plane[k], 48);
    r->warp_changed++;
    if (ref.full_index != w->last_full)
        r->warp_prev_differs++;
    rec->warp_offset = (u32)(at + param_offset);
    rec->warp_bytes = planes * 48 + 20;
    rec->warp_source = ref.source;
}

// Parses the record for the places the writes patch and completes its lens
// warp. A record that is no DNG is still written, unpatched.
void zip_record_prepare(ExportState *st, WarpState *w, ZipRecord *rec)
{
    rec->tc_offset = 0;
    rec->private_offset = 0;
    rec->private_bytes = 0;
    rec->warp_offset = 0;
    rec->warp_bytes = 0;
    rec->warp_source = -1;
    DngInfo info;
    if (dng_parse(rec->buf, rec->bytes, &info, nullptr, 0) != 0) {
        st->rep->dng_unparsed++;
        zip_warp_table_set(&w->table, rec->frame, nullptr);
        dng_info_free(&info);
        return;
    }
    if (info.has_timecode && info.timecode_offset > 0 && (u64)info.timecode_offset + 8 <= rec->bytes)
        rec->tc_offset = info.timecode_offset;
    if (info.has_private_timecode && info.private_data_offset > 0 && info.private_data_bytes > 0 &&
        (u64)info.private_data_offset + info.private_data_bytes <= rec->bytes) {
        rec->private_offset = info.private_data_offset;
        rec->private_bytes = info.private_data_bytes;
    }
    zip_record_warp(st, w, rec, &info);
    dng_info_free(&info);
}

// Writes one DNG file of the record at slot.
int zip_frame_write(ExportState *st, ZipRecord *rec, i64 slot, int copy_kind)
{
    ExportReport *r = st->rep;
    char name[EXPORT_NAME_BYTES];
    int rc = export_frame_name(st, slot, name);
    if (rc != 0)
        return rc;
    if (rec->tc_offset) {
        u64 n = r->tc_start > 0 ? (u64)r->tc_start : 0;
        const i64 number = export_slot_number(st, slot);
        if (!vx_add_u64(n, number > 0 ? (u64)number : 0, &n))
            n = UINT64_MAX;
        timecode_bcd(n, (u64)(r->fpsi > 1 ? r->fpsi : 1), rec->buf + rec->tc_offset);
        r->tc_patched++;
    } else {
        r->tc_absent++;
    }
    // Repeats and lead fills after the first file do not carry the
    // recorder's private block, so that a reader sees one start per run.
    u8 saved[EXPORT_PRIVATE_BLANK_MAX];
    const int blank = copy_kind != EXPORT_COPY_FRAME && st->progress.dng_written > 0 && rec->private_bytes > 0 &&
                      rec->private_bytes <= EXPORT_PRIVATE_BLANK_MAX;
    if (blank) {
        memcpy(saved, rec->buf + rec->private_offset, rec->private_bytes);
        memset(rec->buf + rec->private_offset, 0, rec->private_bytes);
    }
    int fd;
    rc = export_open(st, name, EXPORT_MIME_DNG, &fd);
    const int written = rc == 0 && export_write(fd, rec->buf, rec->bytes) == 0;
    if (blank)
        memcpy(rec->buf + rec->private_offset, saved, rec->private_bytes);
    if (rc != 0)
        return rc;
    if (!written) {
        export_discard(st, fd);
        return export_fail(st, EXPORT_ERR_WRITE, "writing %s", name);
    }
    ExportFileInfo info{};
    info.name = name;
    info.kind = EXPORT_FILE_DNG;
    info.source_index = rec->entry;
    info.slot = export_slot_number(st, slot);
    info.copy_kind = copy_kind;
    info.bytes = rec->bytes;
    info.timecode_offset = (i32)rec->tc_offset;
    info.warp_offset = (i32)rec->warp_offset;
    info.warp_bytes = (i32)rec->warp_bytes;
    info.warp_source_frame = rec->warp_source;
    return export_finish(st, fd, &info);
}

// 1 when the record parses as a DNG.
static bool parses_as_dng(const u8 *buf, u64 bytes)
{
    DngInfo info;
    const bool ok = dng_parse(buf, bytes, &info, nullptr, 0) == 0;
    dng_info_free(&info);
    return ok;
}

// One pass over the frames in order: each good frame at its slot, repeats of
// the previous good frame over the gaps, lead fills before the first good
// frame, repeats of the last one to the end. A frame whose bytes do not match
// the archive's CRC-32 is bad; with accept_mismatch it still serves when it
// parses as a DNG (and stays counted as bad). *mismatches_out counts the
// frames that were read whole but failed only their CRC-32.
static int zip_frames_pass(ExportState *st, WarpState *w, u8 *bufs[2], u64 cap, bool accept_mismatch,
                           int *mismatches_out)
{
    ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    ZipRecord recs[2] = {};
    recs[0].buf = bufs[0];
    recs[1].buf = bufs[1];
    ZipRecord *prev = nullptr;
    int cur = 0;
    i64 k = 0;  // the next slot to write
    *mismatches_out = 0;
    for (int i = 0; i < c->frame_count; i++) {
        if (export_cancel_requested(st))
            return export_fail(st, EXPORT_ERR_CANCELLED, "cancelled");
        ZipRecord *rec = &recs[cur];
        const int entry = c->frames[i].record;
        const i64 got = clip_read_frame_record(c, i, rec->buf, cap);
        const ZipEntry *e = &c->zip.entries[entry];
        const bool mismatch = got > 0 && zip_entry_has_crc(e) && zip_crc32(0, rec->buf, (size_t)got) != e->crc32;
        *mismatches_out += mismatch;
        // Any failed read counts as a bad frame, not only one of 0 bytes.
        if (got <= 0 || mismatch) {
            r->bad_frames++;
            if (got <= 0 || !accept_mismatch || !parses_as_dng(rec->buf, (u64)got)) {
                zip_warp_table_set(&w->table, i, nullptr);
                continue;
            }
        }
        rec->bytes = (u64)got;
        rec->frame = i;
        rec->entry = entry;
        zip_record_prepare(st, w, rec);
        const i64 slot = st->frame_slots[i];
        for (; k < slot; k++) {
            const int rc = prev ? zip_frame_write(st, prev, k, EXPORT_COPY_REPEAT)
                                : zip_frame_write(st, rec, k, EXPORT_COPY_LEAD);
            if (rc != 0)
                return rc;
        }
        // Slots rise strictly; a frame on a slot already written would
        // write its name twice.
        if (slot >= k) {
            const int rc = zip_frame_write(st, rec, slot, EXPORT_COPY_FRAME);
            if (rc != 0)
                return rc;
            k = slot + 1;
        }
        prev = rec;
        cur ^= 1;
    }
    if (!prev)
        return 1;
    for (; k < st->slots; k++) {
        const int rc = zip_frame_write(st, prev, k, EXPORT_COPY_REPEAT);
        if (rc != 0)
            return rc;
    }
    return 0;
}

// The frames. When not one frame passes its CRC-32 but some were read whole
// (one flipped bit in every frame), nothing has been written yet: a second
// pass lets the mismatched frames that parse as DNGs serve, each still
// counted as bad, rather than export nothing.
int zip_frames(ExportState *st, WarpState *w, u8 *bufs[2], u64 cap)
{
    int mismatches = 0;
    int rc = zip_frames_pass(st, w, bufs, cap, false, &mismatches);
    if (rc == 1 && mismatches > 0) {
        st->rep->bad_frames = 0;
        st->rep->crc_fallback = 1;
        zip_warp_table_reset(&w->table);
        w->last_full = -1;
        rc = zip_frames_pass(st, w, bufs, cap, true, &mismatches);
    }
    if (rc == 1)
        return export_fail(st, EXPORT_ERR_DATA, "no whole frame");
    return rc;
}

// The sound entry: copied unchanged (kind 3), described in the report (kind
// 2) or rewritten as a Broadcast WAV (kind 1).
int zip_sound(ExportState *st)
{
    ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    const double fps = r->fps > 0 ? r->fps : 24;
    const double video_seconds = (double)st->slots / fps;
    if (c->sound_entry < 0 || c->sound_entry >= c->zip.n_entries)
        return 0;
    if (c->sound_kind == CLIP_SOUND_OTHER) {
        char name[EXPORT_NAME_BYTES];
        int rc = export_sound_copy_name(st, c->sound_entry, name);
        if (rc != 0)
            return rc;
        rc = export_zip_entry_copy(st, c->sound_entry, name, EXPORT_FILE_SOUND_COPY, -1);
        if (rc == 0)
            r->audio_written = 1;
        return export_skip_file(st, rc);
    }
    if (c->sound_kind == CLIP_SOUND_MP4) {
        r->audio_offset = zip_entry_data_offset(&c->zip, c->sound_entry);
        r->audio_size = c->zip.entries[c->sound_entry].uncompressed_size;
        // The track's length is not known here: only a start the clip gives is kept.
        const double sound_seconds = c->sound_rate > 0 ? (double)c->sound_frames / c->sound_rate : 0;
        export_sound_start(st, c->sync_source, video_seconds, sound_seconds);
        return 0;
    }
    if (c->sound_kind == CLIP_SOUND_WAV) {
        char name[EXPORT_NAME_BYTES];
        const int len = vx_snprintf_c(name, sizeof name, "%s.wav", st->naming.base);
        if (len < 0 || len >= (int)sizeof name)
            return export_fail(st, EXPORT_ERR_NAME, "clip name too long");
        return export_wav_copy(st, name, video_seconds);
    }
    return 0;
}

// Mean uncompressed size of the frames' records; -1 without frames.
i64 mean_record_bytes(const ClipContext *c)
{
    if (c->frame_count <= 0)
        return -1;
    u64 sum = 0;
    for (int i = 0; i < c->frame_count; i++) {
        const int rec = c->frames[i].record;
        const u64 n = rec >= 0 && rec < c->zip.n_entries ? c->zip.entries[rec].uncompressed_size : 0;
        if (!vx_add_u64(sum, n, &sum))
            sum = UINT64_MAX;
    }
    const u64 mean = sum / (u64)c->frame_count;
    return mean > (u64)INT64_MAX ? INT64_MAX : (i64)mean;
}

int zip_export(ExportState *st, WarpState *w, u8 *bufs[2])
{
    ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    const ExportSink *s = st->sink;

    // 1. The slot map and the two record buffers.
    st->frame_slots = (i64 *)malloc(sizeof(i64) * (size_t)(c->frame_count > 0 ? c->frame_count : 1));
    if (!st->frame_slots)
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory");
    st->slots = export_slot_map(c, st->frame_slots);
    r->slots = st->slots;
    if (st->slots < 1)
        return export_fail(st, EXPORT_ERR_DATA, "the frame timeline is empty");
    // One far-off frame number would ask for a file per slot up to it.
    if (st->slots > TIMELINE_MAX_SLOTS)
        return export_fail(st, EXPORT_ERR_DATA, "more than 50 million slots — the timeline is corrupt");
    const u64 cap = c->max_record_bytes ? c->max_record_bytes : 1;
    bufs[0] = (u8 *)malloc(cap);
    bufs[1] = (u8 *)malloc(cap);
    if (!bufs[0] || !bufs[1] || zip_warp_table_init(&w->table, c->frame_count) != 0)
        return export_fail(st, EXPORT_ERR_MEMORY, "out of memory for a frame");

    // 2. Slot base: frame files numbered like the archive's frames when the
    // numbers follow the sensor-timestamp steps; the timeline's start
    // timecode uses the same base.
    r->numbering = c->numbering_check;
    st->slot_base = c->numbering_check == 1 && c->frames[0].number > 0 ? c->frames[0].number : 0;
    r->slot_base = st->slot_base;
    i64 numbers;
    if (__builtin_add_overflow(st->slots, st->slot_base, &numbers))
        numbers = INT64_MAX;
    int rc = export_naming_init(st, numbers);
    if (rc != 0)
        return rc;
    r->names_from_zip = st->naming.from_archive;
    memcpy(r->seq_base, st->naming.base, sizeof r->seq_base);

    // 3. Where the positions came from.
    r->timeline = c->index_state == 1 ? 2 : c->positions_from_tc ? 1 : 0;
    r->index = c->index_state;
    // Frames the archive scan lost, and frames that cannot be checked.
    r->damaged_records = c->damaged_records;
    r->crc_none = c->crc_none_records;
    r->special_records = c->special_records;
    memcpy(r->damage, c->damage_text, sizeof r->damage);

    // 4. Files expected.
    int sidecars = 0;
    for (int e = 0; e < c->zip.n_entries; e++)
        sidecars += export_entry_is_sidecar(&c->zip.entries[e]);
    const int sound_file = c->sound_kind == CLIP_SOUND_WAV || c->sound_kind == CLIP_SOUND_OTHER;
    st->progress.slots_expected = (i32)st->slots;
    st->progress.files_expected = (i32)st->slots + sidecars + sound_file;

    // 5. begin.
    if (s->begin)
        s->begin(s->user, &st->naming, st->slot_base, st->slots, EXPORT_MIME_DNG, mean_record_bytes(c));

    // 6. Sidecar numbering.
    rc = export_rename_gcsv(st);
    if (rc != 0)
        return rc;
    // 7. The files planned besides the frames.
    export_zip_file_list(st);

    // 8-9. The frames.
    rc = zip_frames(st, w, bufs, cap);
    r->warp_sets = w->table.full_count;
    if (rc != 0)
        return rc;

    // 10. The sound.
    rc = zip_sound(st);
    if (rc != 0)
        return rc;

    // 11. The sidecars.
    return export_zip_sidecars(st);
}

}  // namespace

int export_clip(ClipContext *clip, const char *clip_name, const ExportSink *sink, ExportReport *out)
{
    ExportReport local;
    ExportReport *r = out ? out : &local;
    memset(r, 0, sizeof *r);
    ExportState st{};
    st.clip = clip;
    st.sink = sink;
    st.rep = r;
    st.clip_name = clip_name;
    if (!clip || !clip_name || !clip_name[0] || !sink || !sink->open)
        return export_fail(&st, EXPORT_ERR_NAME, "no clip or sink");
    if (strchr(clip_name, '/') || strchr(clip_name, '\\'))
        return export_fail(&st, EXPORT_ERR_NAME, "clip name with a folder: %s", clip_name);

    report_setup(&st);
    int rc;
    if (clip->container == CLIP_CONTAINER_LIRVO) {
        rc = export_lirvo(&st);
    } else {
        u8 *bufs[2] = {nullptr, nullptr};
        WarpState warps{};
        warps.last_full = -1;
        rc = zip_export(&st, &warps, bufs);
        zip_warp_table_free(&warps.table);
        free(bufs[0]);
        free(bufs[1]);
    }
    free(st.frame_slots);
    export_sidecars_free(&st);
    r->code = rc;
    return rc;
}
