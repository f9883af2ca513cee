// imu_load: the record started from the timeline, the source chosen (the
// clip's own gyro, else the archive's .jsonl sidecars, else its .gcsv logs
// with the chosen lens profile) and read, and what no source gives warned.
#include "core/develop/imu_load.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu_load_internal.h"

namespace {

// Timeline output rate: the exact fraction, or the rate value when the
// numerator is not positive.
double output_fps(const Timeline *tl)
{
    if (tl->fps_num >= 1)
        return (double)tl->fps_num / (double)(tl->fps_den < 2 ? 1 : tl->fps_den);
    return tl->fps;
}

int start(ImuData *imu, const Timeline *tl, unsigned flags)
{
    memset(imu, 0, sizeof *imu);
    imu->clock = (flags & IMU_LOAD_CLOCK) ? 1 : 0;
    if (flags & IMU_LOAD_RATE_REAL)
        imu->rate_real = 1;
    else if ((flags & IMU_LOAD_CLOCK) && !(flags & IMU_LOAD_NO_RATE_REAL) &&
             (tl->speed_changed || tl->timing == TIMELINE_IGNORE))
        imu->rate_real = 1;
    imu->frames = tl->frames > 0 ? tl->frames : 0;
    imu->fps_out = output_fps(tl);
    imu->capture_fps = tl->capture_fps > 0 ? tl->capture_fps : imu->fps_out;
    imu->slots = tl->slots;
    imu->frame_recs = (ImuFrameRecord *)imu_calloc((size_t)(imu->frames > 0 ? imu->frames : 1), sizeof(ImuFrameRecord));
    return imu->frame_recs ? 0 : -1;
}

// Reads archive entry idx whole into a new buffer: 0 with *text (the
// caller frees it) and *n; 1 when the entry is too large, its sizes cannot
// hold or it does not read in full ("%s не прочитан"); -1 when memory runs
// out.
int read_entry(ImuData *imu, const ClipContext *clip, ZipDecoder *dec, int idx, char **text, size_t *n)
{
    // Reading resolves the entry's data offset on first use; nothing else
    // of the archive changes.
    ZipArchive *z = const_cast<ZipArchive *>(&clip->zip);
    const ZipEntry *e = &z->entries[idx];
    const u64 size = e->uncompressed_size;
    u64 end = 0;
    bool ok = size <= IMU_ENTRY_MAX_BYTES;
    // A stored entry's bytes must lie in the file; a compressed entry is
    // refused by its decompression when its size lies.
    if (ok && e->method == ZIP_METHOD_STORE)
        ok = e->compressed_size == size && vx_add_u64(e->local_header_offset, size, &end) && end <= z->file_size;
    if (!ok) {
        imu_warn(imu, "%s не прочитан", e->name);
        return 1;
    }
    char *buf = (char *)imu_malloc((size_t)size);
    if (!buf)
        return -1;
    const i64 got = zip_read_record(z, idx, buf, size, dec);
    if (got == ZIP_ERR_MEMORY) {
        free(buf);
        return -1;
    }
    if (got != (i64)size) {
        free(buf);
        imu_warn(imu, "%s не прочитан", e->name);
        return 1;
    }
    *text = buf;
    *n = (size_t)size;
    return 0;
}

bool entry_is(const ClipContext *clip, int i, const char *suffix)
{
    const char *name = clip->zip.entries[i].name;
    return clip_name_ends_with(name, strlen(name), suffix);
}

// Step 4: every .jsonl entry in archive order. 0, or -1 when memory runs out.
int read_jsonl(ImuData *imu, ImuGather *g, const ClipContext *clip, ZipDecoder *dec)
{
    for (int i = 0; i < clip->zip.n_entries; i++) {
        if (!entry_is(clip, i, ".jsonl"))
            continue;
        char *text = nullptr;
        size_t n = 0;
        const int rc = read_entry(imu, clip, dec, i, &text, &n);
        if (rc < 0)
            return -1;
        if (rc > 0)
            continue;
        const int r = imu_jsonl_read(imu, g, text, n);
        free(text);
        if (r < 0)
            return -1;
    }
    if (g->lines_failed > 0)
        imu_warn(imu, "jsonl: строк не разобрано %d", g->lines_failed);
    if (g->n_frames > 0 && imu->sample_count > 0)
        imu->src = IMU_SRC_JSONL;
    else
        imu_warn(imu, "jsonl без кадров или IMU (кадров %d, сэмплов %d)", g->n_frames, imu->sample_count);
    return 0;
}

// The clip's frames by file-name number with their presentation times,
// sorted by number (equal numbers in frame order). Frames without a number
// are left out. Null when memory runs out.
ImuFrameNumber *frame_numbers(const ClipContext *clip, const Timeline *tl, int32_t *count, int64_t *smallest)
{
    const int n = std::min(clip->frame_count, tl->frames);
    ImuFrameNumber *t = (ImuFrameNumber *)imu_malloc((size_t)(n > 0 ? n : 1) * sizeof(ImuFrameNumber));
    if (!t)
        return nullptr;
    int32_t k = 0;
    for (int i = 0; i < n && tl->frame_us; i++)
        if (clip->frames[i].number >= 0)
            t[k++] = {clip->frames[i].number, tl->frame_us[i]};
    // Presentation times increase with the frame index, so they order the
    // frames of one number.
    std::sort(t, t + k, [](const ImuFrameNumber &a, const ImuFrameNumber &b) {
        return a.number != b.number ? a.number < b.number : a.time_us < b.time_us;
    });
    *count = k;
    *smallest = k > 0 ? t[0].number : 0;
    return t;
}

// The frame number in a per-frame log name: the first clip frame's entry
// name up to its last dash, a dash, eight digits and ".gcsv"; -1 for any
// other name.
int64_t log_name_number(const ClipContext *clip, const char *name)
{
    if (clip->frame_count <= 0 || clip->frames[0].record < 0 || clip->frames[0].record >= clip->zip.n_entries)
        return -1;
    const char *first = clip->zip.entries[clip->frames[0].record].name;
    const char *dash = strrchr(first, '-');
    if (!dash)
        return -1;
    const size_t p = (size_t)(dash - first), n = strlen(name);
    if (n != p + 1 + 8 + 5 || memcmp(name, first, p + 1) != 0 || !clip_name_ends_with(name, n, ".gcsv"))
        return -1;
    int64_t v = 0;
    for (size_t i = p + 1; i < p + 9; i++) {
        if (name[i] < '0' || name[i] > '9')
            return -1;
        v = v * 10 + (name[i] - '0');
    }
    return v;
}

// Step 5: the chosen lens profile, then every .gcsv entry in archive order
// against the clip's frame-number table. 0, or -1 when memory runs out.
int read_gcsv(ImuData *imu, ImuGather *g, const ClipContext *clip, const Timeline *tl, ZipDecoder *dec)
{
    imu->sample_count = 0;
    imu->pseudo = 1;
    imu->lens_ok = 0;
    if (clip->lens_entry >= 0 && clip->lens_entry < clip->zip.n_entries) {
        char *text = nullptr;
        size_t n = 0;
        const int rc = read_entry(imu, clip, dec, clip->lens_entry, &text, &n);
        if (rc < 0)
            return -1;
        if (rc == 0) {
            lens_profile_parse(imu, text, (int)n);  // n <= 512 MiB
            free(text);
        }
    }
    ImuFrameTable table = {};
    int64_t smallest = 0;
    ImuFrameNumber *numbers = frame_numbers(clip, tl, &table.count, &smallest);
    if (!numbers)
        return -1;
    table.entries = numbers;
    table.fps = imu->fps_out;
    table.step_us = imu->fps_out > 0 ? 1e6 / imu->fps_out : 0;
    int rc = 0;
    for (int i = 0; i < clip->zip.n_entries && rc == 0; i++) {
        if (!entry_is(clip, i, ".gcsv"))
            continue;
        char *text = nullptr;
        size_t n = 0;
        rc = read_entry(imu, clip, dec, i, &text, &n);
        if (rc != 0) {
            rc = rc < 0 ? -1 : 0;
            continue;
        }
        const int64_t named = log_name_number(clip, clip->zip.entries[i].name);
        table.base = named >= 0 ? named : smallest;
        rc = imu_gcsv_read(imu, g, &table, text, n);
        free(text);
    }
    free(numbers);
    if (rc < 0)
        return -1;
    if (g->rows_no_frame > 0)
        imu_warn(imu, "gcsv: строк без кадра шкалы %d", g->rows_no_frame);
    if (imu->time_stretch > 0)
        imu_warn(imu, "gcsv: time_stretch %.6g — угловая скорость приведена к настоящему времени", imu->time_stretch);
    if (imu->sample_count > 0) {
        imu->src = IMU_SRC_GCSV;
        if (imu->record_fps == 0)
            imu->record_fps = imu->sensor_fps = imu->capture_fps;
    }
    return 0;
}

int archive_sources(ImuData *imu, ImuGather *g, const ClipContext *clip, const Timeline *tl)
{
    int jsonl = 0, gcsv = 0;
    for (int i = 0; i < clip->zip.n_entries; i++) {
        jsonl += entry_is(clip, i, ".jsonl");
        gcsv += entry_is(clip, i, ".gcsv");
    }
    ZipDecoder dec;
    zip_decoder_init(&dec);
    int rc = 0;
    if (jsonl > 0)
        rc = read_jsonl(imu, g, clip, &dec);
    if (rc == 0 && imu->src == IMU_SRC_NONE && gcsv > 0)
        rc = read_gcsv(imu, g, clip, tl, &dec);
    zip_decoder_free(&dec);
    if (rc == 0 && jsonl == 0 && gcsv == 0)
        imu_warn(imu, "в архиве нет гироданных (.jsonl/.gcsv)");
    return rc;
}

}  // namespace

int imu_load_sources(ImuData *imu, ImuGather *g, const ClipContext *clip, const Timeline *tl, unsigned flags)
{
    memset(g, 0, sizeof *g);
    const unsigned failed = imu_alloc_failures();
    int rc = start(imu, tl, flags);
    if (rc == 0)
        rc = clip->container == CLIP_CONTAINER_LIRVO ? imu_load_lirvo(imu, g, clip) : archive_sources(imu, g, clip, tl);
    // The JSON reader reports tokens that could not grow as a text that
    // does not parse: that is running out of memory all the same.
    if (rc < 0 || imu_alloc_failures() != failed) {
        imu_free(imu);
        imu_gather_free(g);
        return -1;
    }
    return 0;
}

int imu_load(ImuData *imu, const ClipContext *clip, const Timeline *tl, unsigned flags)
{
    ImuGather g;
    int rc = imu_load_sources(imu, &g, clip, tl, flags);
    if (rc == 0) {
        const unsigned failed = imu_alloc_failures();
        rc = imu_load_clock(imu, &g, clip, tl, flags);
        if (rc < 0 || imu_alloc_failures() != failed) {
            imu_free(imu);
            rc = -1;
        }
    }
    imu_gather_free(&g);
    return rc;
}
