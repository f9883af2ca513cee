// clip_open for .lirvo files: reader, pool, rates, frames on the reader's
// slots with their times, the first whole frame, level, lost frames, sound
// and its offset; the .lirvo half of clip_close; sound reads; the per-thread
// pool size.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "core/base/worker_pool.h"
#include "core/clip/clip_internal.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "platform/vx_thread.h"

// Leading frames tried for the first whole frame (trust-index mode tries more).
constexpr int CLIP_LIRVO_FIRST_TRIES = 8;

// Set per thread: a service that opens clips on several threads gives each
// its own allowance.
static thread_local int pool_threads_set;

void clip_set_pool_threads(int n) { pool_threads_set = n > 0 ? n : 0; }

static thread_local WorkerPool *pool_shared;

void clip_share_pool(WorkerPool *pool) { pool_shared = pool; }

// Unless the calling thread set its own: one thread less than the processors
// the process may use (the thread that posts a run works on it too), at
// least one.
int clip_pool_threads()
{
    if (pool_threads_set > 0)
        return pool_threads_set;
    const int n = vx_cpu_count() - 1;
    return n < 1 ? 1 : n > POOL_MAX_THREADS ? POOL_MAX_THREADS : n;
}

// Header fields.
constexpr u16 FIELD_RAW_TYPE = 4109;
constexpr u16 FIELD_TIMECODE = 4176;

// A header rate: both parts non-zero and the value a plausible frame rate. A
// rate beyond that would feed integer slot and timecode counts, so it counts
// as absent.
static int rate_taken(u32 num, u32 den) { return num && den && clip_rate_ok((double)num / (double)den); }

// b - a in seconds for two timestamps in ns, without losing the small
// difference of two large stamps.
static double ts_seconds(u64 a, u64 b)
{
    return b >= a ? (double)(b - a) / 1e9 : -((double)(a - b) / 1e9);
}

// Step 4.
static void take_rates(ClipContext *ctx, const LirvoReader *r)
{
    u64 fn = 30, fd = 1, cn, cd;
    ctx->fps_source = 0;
    if (r->header_present && rate_taken(r->header.nominal_num, r->header.nominal_den)) {
        fn = r->header.nominal_num;
        fd = r->header.nominal_den;
        ctx->fps_source = 3;
    }
    if (r->header_present && rate_taken(r->header.capture_num, r->header.capture_den)) {
        cn = r->header.capture_num;
        cd = r->header.capture_den;
    } else {
        cn = fn;
        cd = fd;
    }
    ctx->fps = (double)fn / (double)fd;
    ctx->capture_fps = (double)cn / (double)cd;
    // Each product of two 32-bit values fits in 64 bits.
    ctx->speed_changed = cn * fd != fn * cd;
}

// Step 5: one frame per entry of the reader's frame list, on its slot. 0, or
// -1 when out of memory.
static int take_frames(ClipContext *ctx, const LirvoReader *r, u64 *max_stride)
{
    const int n = r->n_frames;
    ctx->frames = (ClipFrame *)malloc((size_t)n * sizeof(ClipFrame));
    ctx->frame_times = (double *)malloc((size_t)n * sizeof(double));
    if (!ctx->frames || !ctx->frame_times)
        return -1;
    ctx->frame_count = n;
    const u64 t0 = r->chunks[r->frames[0].chunk].timestamp;
    const double ratio = ctx->capture_fps / ctx->fps;
    u64 prev = t0;
    *max_stride = 0;
    for (int i = 0; i < n; i++) {
        const LirvoChunk &c = r->chunks[r->frames[i].chunk];
        ClipFrame *f = &ctx->frames[i];
        f->record = i;
        f->position = f->number = r->slot_pos[i];
        f->sensor_ts = (i64)std::min<u64>(c.timestamp, (u64)INT64_MAX);
        u64 end;
        if (!vx_add_u64(c.offset, c.stride, &end) || end > r->file_size)
            ctx->frames_past_end++;
        *max_stride = std::max<u64>(*max_stride, c.stride);
        if (i == 0) {
            ctx->frame_times[0] = 0;
        } else if (c.timestamp > prev) {
            const double t = ts_seconds(t0, c.timestamp) * ratio;
            ctx->frame_times[i] = std::max(ctx->frame_times[i - 1], t);
        } else {
            // A stamp that did not advance still takes one frame period.
            ctx->frame_times[i] = ctx->frame_times[i - 1] + 1.0 / ctx->fps;
        }
        prev = c.timestamp;
    }
    ctx->first_ts = ctx->frames[0].sensor_ts;
    ctx->first_pos = ctx->frames[0].position;
    ctx->last_pos = ctx->frames[n - 1].position;
    const i64 span = clip_sat_add(clip_sat_sub(ctx->last_pos, ctx->first_pos), 1);
    ctx->missing_slots = std::max<i64>(0, clip_sat_sub(span, n));
    ctx->repeats = r->n_dup_frames;
    return 0;
}

// Step 8: the first of the leading frames that loads decodable with its
// description. 0, or -1 when out of memory.
static int find_first_frame(ClipContext *ctx, LirvoReader *r, u64 max_stride)
{
    ctx->first_frame = (LirvoFrame *)calloc(1, sizeof(LirvoFrame));
    if (!ctx->first_frame)
        return -1;
    LirvoFrame *f = ctx->first_frame;
    const int tries = std::min(ctx->frame_count, lirvo_first_frame_tries(CLIP_LIRVO_FIRST_TRIES));
    int found = 0;
    for (int i = 0; i < tries && !found; i++) {
        const int rc = lirvo_frame_load(r, i, &ctx->raw_tables, f);
        if (rc == 0 && f->decodable && f->tags_built) {
            found = 1;
            break;
        }
        // The first failure explains best why the clip starts where it does.
        if (i == 0 || !ctx->error[0])
            vx_err(ctx->error, sizeof ctx->error, "frame %d: %s", i, f->error);
        lirvo_frame_free(f);
    }
    ctx->max_chunk_bytes = max_stride;
    if (!found) {
        free(ctx->first_frame);
        ctx->first_frame = nullptr;
        return 0;
    }
    // A shallow copy: the frame owns the arrays (see clip_lirvo_release).
    ctx->first_dng = f->dng;
    ctx->first_dng_ok = 1;
    ctx->lirvo_kind = f->table_kind;
    ctx->lirvo_bits = f->bits_per_sample;
    ctx->lirvo_log = f->table_kind == RAWTAB_KIND_BITDEPTH ? f->table_log : 0;
    ctx->error[0] = 0;
    ctx->max_record_bytes = (u64)f->width * f->height * 2;
    // Reads of a payload stop at the end of the file, so a head that claims
    // slices beyond it does not raise the bound past the file.
    ctx->max_chunk_bytes = std::max(lirvo_frame_payload_in_file(r, f), max_stride);
    return 0;
}

// The header's raw bits and log flag stand in for a frame without table.
static void header_raw_type(ClipContext *ctx, const LirvoReader *r)
{
    if (ctx->lirvo_kind != 0)
        return;
    u32 n = 0;
    const u8 *v = lirvo_header_field(r, FIELD_RAW_TYPE, &n);
    if (v && n >= 2 && v[0] >= 8 && v[0] <= 15) {
        ctx->lirvo_bits = v[0];
        ctx->lirvo_log = v[1] != 0;
    }
}

// Step 9.
static void take_level(ClipContext *ctx, const LirvoReader *r)
{
    const float k = r->header_present ? r->header.k : 0.0f;
    ctx->lirvo_k = k > 0 ? k : 0.0f;  // NaN is not positive
    const float v = ctx->lirvo_k;
    ctx->lirvo_level = v <= 0 ? 0 : v == 0.5f ? 1 : v == 1.0f ? 2 : v == 2.0f ? 3 : -1;
    ctx->expected_frames = lirvo_expected_frames(r, nullptr);
    const i64 lost = ctx->expected_frames - ctx->frame_count;
    ctx->lost_frames = lost > 0 ? (i32)std::min<i64>(lost, INT32_MAX) : 0;
}

// Steps 10 and 11.
static void take_sound(ClipContext *ctx, const LirvoReader *r)
{
    LirvoAudioFormats *sum = &ctx->sound_summary;
    lirvo_audio_formats(r, sum);
    if (r->n_sound == 0 || r->audio_frame_bytes <= 0)
        return;
    const LirvoSoundRecord &first = r->sound[0];
    ctx->sound_kind = CLIP_SOUND_LIRVO;
    ctx->sound_channels = first.channels;
    ctx->sound_bits = first.format == 1 ? 16 : first.format == 2 ? 24 : 32;
    ctx->sound_format = first.format == 4 ? 3 : 1;
    ctx->sound_block_align = r->audio_frame_bytes;
    ctx->sound_frames = r->audio_total;
    u64 bytes;
    ctx->sound_data_bytes =
        vx_mul_u64((u64)r->audio_total, (u64)r->audio_frame_bytes, &bytes) ? bytes : UINT64_MAX;
    // A speed-changed recording may store the rate its sound plays at.
    const int play_rate =
        ctx->speed_changed && sum->has_rates && sum->rates[0] == first.rate && sum->rates[1] != 0;
    if (play_rate) {
        ctx->sound_rate = (i32)std::min<u32>(sum->rates[1], INT32_MAX);
        ctx->audio_stretch = ctx->capture_fps / ctx->fps;
    } else {
        ctx->sound_rate = (i32)std::min<u32>(first.rate, INT32_MAX);
        ctx->audio_stretch = 0;
    }

    if (sum->has_source && sum->source[5] == 0) {
        vx_err(ctx->sync_text, sizeof ctx->sync_text, "ts of .lirvo chunks: sound clock not synced (clockSync 0)");
        return;
    }
    double offset = ts_seconds(r->chunks[r->frames[0].chunk].timestamp, first.timestamp);
    if (play_rate)
        offset *= ctx->capture_fps / ctx->fps;
    const double s = std::max(ctx->audio_stretch, 1.0);
    if (offset >= -2 * s && offset <= 10 * s) {
        ctx->sync_source = CLIP_SYNC_LIRVO_CHUNK;
        ctx->sound_offset = offset;
        vx_err(ctx->sync_text, sizeof ctx->sync_text, "ts of the first .lirvo chunk (%+.3f s)", offset);
    } else {
        vx_err(ctx->sync_text, sizeof ctx->sync_text,
               "ts of the first .lirvo chunk -> %.3f s \xE2\x80\x94 not trusted", offset);
    }
}

// Frees what the open made and keeps its message.
static int lirvo_failed(ClipContext *ctx, int rc)
{
    char msg[CLIP_ERROR_BYTES];
    memcpy(msg, ctx->error, sizeof msg);
    clip_close(ctx);
    memcpy(ctx->error, msg, sizeof msg);
    return rc;
}

static int out_of_memory(ClipContext *ctx)
{
    vx_err(ctx->error, sizeof ctx->error, "out of memory");
    return lirvo_failed(ctx, -1);
}

int clip_open_lirvo(ClipContext *ctx, int fd, u32 flags, const LirvoOpenOptions *lirvo_options)
{
    // An empty clip record of the .lirvo kind.
    memset(ctx, 0, sizeof *ctx);
    ctx->open_flags = flags;
    ctx->container = CLIP_CONTAINER_LIRVO;
    ctx->index_entry = ctx->gyro_entry = ctx->lens_entry = ctx->sound_entry = -1;
    zip_decoder_init(&ctx->decoder);
    ctx->zip.fd = -1;

    // The reader, opened through its cache, with at least one whole frame.
    ctx->lirvo = (LirvoReader *)calloc(1, sizeof(LirvoReader));
    if (!ctx->lirvo)
        return out_of_memory(ctx);
    LirvoReader *r = ctx->lirvo;
    const int rc = lirvo_open_cached(r, fd, lirvo_options);
    if (rc != 0) {
        vx_err(ctx->error, sizeof ctx->error, ".lirvo: %s", r->error);
        return lirvo_failed(ctx, rc);
    }
    if (r->n_frames <= 0) {
        vx_err(ctx->error, sizeof ctx->error, ".lirvo: no whole frames (records %d, damaged areas %d)%s%s",
               r->n_chunks, r->n_damaged, r->notes[0] ? "; " : "", r->notes);
        return lirvo_failed(ctx, -1);
    }

    // The decode pool and its raw tables.
    ctx->pool_borrowed = pool_shared != nullptr;
    ctx->pool = pool_shared ? pool_shared : pool_create(clip_pool_threads());
    if (!ctx->pool)
        return out_of_memory(ctx);
    ctx->raw_tables.pool = ctx->pool;

    // 4.-5.
    take_rates(ctx, r);
    u64 max_stride = 0;
    if (take_frames(ctx, r, &max_stride) != 0)
        return out_of_memory(ctx);

    // The index and numbering texts: slots by sensor timestamp step.
    ctx->index_state = 1;
    ctx->index_rows = ctx->frame_count;
    clip_index_text(ctx, ".lirvo: %d frames, timeline by sensor timestamps, slots by timestamp step",
                    ctx->frame_count);
    ctx->numbering_mark = ctx->numbering_check = 1;
    vx_err(ctx->numbering_text, sizeof ctx->numbering_text, ".lirvo slots \xE2\x80\x94 sensor timestamp step, first %lld",
           (long long)ctx->first_pos);
    ctx->has_comment = 0;

    // The start timecode from the header, else one hour at the clip's rate.
    u32 n = 0;
    const u8 *tc = lirvo_header_field(r, FIELD_TIMECODE, &n);
    ctx->start_tc = tc && n >= 4 ? (i64)vx_le32(tc) : (i64)clip_round_half_up(ctx->fps) * 3600;
    ctx->tc_source = -1;

    // 8.-9.
    if (find_first_frame(ctx, r, max_stride) != 0)
        return out_of_memory(ctx);
    header_raw_type(ctx, r);
    take_level(ctx, r);

    // 10.-11.
    take_sound(ctx, r);
    return 0;
}

void clip_lirvo_release(ClipContext *ctx)
{
    // first_dng shares the first frame's arrays: the frame frees them.
    memset(&ctx->first_dng, 0, sizeof ctx->first_dng);
    if (ctx->first_frame) {
        lirvo_frame_free(ctx->first_frame);
        free(ctx->first_frame);
        ctx->first_frame = nullptr;
    }
    rawtab_set_free(&ctx->raw_tables);
    if (!ctx->pool_borrowed)
        pool_destroy(ctx->pool);
    ctx->pool = nullptr;
    ctx->pool_borrowed = 0;
    if (ctx->lirvo) {
        lirvo_reader_close(ctx->lirvo);
        free(ctx->lirvo);
        ctx->lirvo = nullptr;
    }
}

i64 clip_read_audio(ClipContext *ctx, i64 first, i64 count, void *out)
{
    if (!ctx || ctx->container != CLIP_CONTAINER_LIRVO || !ctx->lirvo)
        return -1;
    return lirvo_audio_read(ctx->lirvo, first, count, out);
}

const char *clip_level_name(const ClipContext *ctx)
{
    static const char *const names[] = {"Lossless", "HQ", "SQ", "LT"};
    if (!ctx || ctx->container != CLIP_CONTAINER_LIRVO || ctx->lirvo_level < 0 || ctx->lirvo_level > 3)
        return "";
    return names[ctx->lirvo_level];
}
