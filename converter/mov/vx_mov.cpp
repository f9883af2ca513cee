// The movie writer over the muxing layer: file and brands, the CineForm track
// and its 96-byte sample entry, the H.264/HEVC track with its codec
// configuration and HDR boxes, the PCM sound track, sample appends with the
// failure state saved for messages, the start timecode, text items and the
// finish steps.
#include "converter/mov/vx_mov.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "converter/mov/qtmux.h"

static const char VIDEO_HANDLER[] = "L-SMASH Video Handler";
static const char AUDIO_HANDLER[] = "L-SMASH Audio Handler";
static const char TIMECODE_HANDLER[] = "L-SMASH Timecode Handler";

// Keeps what a failed layer call left: its result and errno (Linux has no
// Windows error).
static void save_state(vx_mov *m, int result)
{
    m->last_result = result;
    m->saved_errno = errno;
    m->windows_error = 0;
}

int vx_mov_create(vx_mov **out, const char *path)
{
    if (!out)
        return -1;
    *out = nullptr;
    vx_mov *m = (vx_mov *)calloc(1, sizeof(vx_mov));
    if (!m)
        return -1;
    m->root = qtmux_root_create();
    if (!m->root) {
        free(m);
        return -1;
    }
    m->major_brand = qtmux_fourcc("qt  ");
    m->minor_version = 0;
    m->compatible_brand = qtmux_fourcc("qt  ");
    QtmuxMovieParams mp;
    int rc = 0;
    if (qtmux_open_file(m->root, path) != 0)
        rc = -2;
    else if (qtmux_set_file(m->root, m->major_brand, m->minor_version, &m->compatible_brand, 1) !=
             0)
        rc = -3;
    else if (qtmux_movie_params_init(&mp), qtmux_set_movie_params(m->root, &mp) != 0)
        rc = -4;
    if (rc) {
        vx_mov_discard(m);
        return rc;
    }
    *out = m;
    return 0;
}

// Releases the root (closing the file) and the items; the record itself stays.
static void empty_writer(vx_mov *m)
{
    qtmux_root_destroy(m->root);
    m->root = nullptr;
    for (u32 i = 0; i < m->item_count; i++) {
        free(m->items[i].key);
        free(m->items[i].value);
    }
    free(m->items);
    m->items = nullptr;
    m->item_count = m->item_capacity = 0;
}

void vx_mov_discard(vx_mov *m)
{
    if (!m)
        return;
    qtmux_close_file(m->root);
    empty_writer(m);
    free(m);
}

// A track with its mode, display size (pixels) and media: 0 with its ID, -1 no
// track, -2 track parameters or -3 media parameters refused (the track is
// then removed).
static int make_track(vx_mov *m, u32 handler, u32 mode, u32 width, u32 height, u32 timescale,
                      const char *handler_name, u32 *id_out)
{
    errno = 0;
    u32 id = qtmux_create_track(m->root, handler);
    if (!id) {
        save_state(m, QTMUX_ERR_MEMORY);
        return -1;
    }
    QtmuxTrackParams tp;
    qtmux_track_params_init(&tp);
    tp.mode = mode;
    tp.display_width_fx = width << 16;
    tp.display_height_fx = height << 16;
    QtmuxMediaParams mp;
    qtmux_media_params_init(&mp);
    mp.timescale = timescale;
    mp.handler_name = handler_name;
    int rc = 0, r = qtmux_set_track_params(m->root, id, &tp);
    if (r)
        rc = -2;
    else if ((r = qtmux_set_media_params(m->root, id, &mp)) != 0)
        rc = -3;
    if (rc) {
        save_state(m, r);
        qtmux_delete_track(m->root, id);
    }
    else
        *id_out = id;
    return rc;
}

static const u32 MODE_SHOWN = QTMUX_TRACK_ENABLED | QTMUX_TRACK_IN_MOVIE | QTMUX_TRACK_IN_PREVIEW;

int vx_mov_add_cfhd_track(vx_mov *m, u32 width, u32 height, u32 timescale, int primaries,
                          int transfer, int matrix)
{
    if (!m)
        return -1;
    // Sample entries hold 16-bit sizes; the display size is 16.16 fixed point.
    if (width == 0 || height == 0 || width > 0xFFFF || height > 0xFFFF)
        return -2;
    u32 id = 0;
    int rc = make_track(m, QTMUX_HANDLER_VIDEO, MODE_SHOWN, width, height, timescale, VIDEO_HANDLER,
                        &id);
    if (rc)
        return rc;

    // The QuickTime video sample description after its 8-byte box header.
    u8 e[96] = {};
    static_assert(QTMUX_VISUAL_HEAD_BYTES == 78, "the colour box follows the visual head");
    qtmux_visual_head(e, (u16)width, (u16)height, "CineForm HD");
    vx_put_be32(e + 78, 18); // 'colr' child, 'nclc' form
    vx_put_be32(e + 82, qtmux_fourcc("colr"));
    vx_put_be32(e + 86, qtmux_fourcc("nclc"));
    vx_put_be16(e + 90, (u16)primaries);
    vx_put_be16(e + 92, (u16)transfer);
    vx_put_be16(e + 94, (u16)matrix);
    u32 entry = add_raw_sample_entry(m->root, id, qtmux_fourcc("CFHD"), e, sizeof e);
    if (!entry) {
        qtmux_delete_track(m->root, id);
        return -4;
    }
    m->video_track = id;
    m->video_entry = entry;
    m->video_timescale = timescale;
    return 0;
}

// Compressor names of the H.264 and HEVC entries.
static const char AVC_NAME[] = "AVC Coding";
static const char HEVC_NAME[] = "HEVC Coding";

// The codec configuration record of the description's parameter sets: 0, or
// the writer's code (-5 object, -6 a set refused, -7 record refused) with the
// layer's result saved.
static int codec_record(vx_mov *m, const VideoTrackDesc *d, u8 **rec, u32 *rec_bytes)
{
    errno = 0;
    QtmuxCodecConfig *cfg = qtmux_codec_config_create(d->hevc);
    if (!cfg) {
        save_state(m, QTMUX_ERR_MEMORY);
        return -5;
    }
    struct Set {
        const u8 *nal;
        i32 length;
    } sets[3] = {{d->vps, d->vps_length}, {d->sps, d->sps_length}, {d->pps, d->pps_length}};
    int rc = 0;
    // A missing set is refused like an unreadable one.
    for (int i = d->hevc ? 0 : 1; i < 3 && !rc; i++) {
        int r = sets[i].nal && sets[i].length > 0
                    ? qtmux_codec_config_append(cfg, sets[i].nal, (u64)sets[i].length)
                    : QTMUX_ERR_PARAM;
        if (r) {
            save_state(m, r);
            rc = -6;
        }
    }
    if (!rc) {
        int r = qtmux_codec_config_record(cfg, rec, rec_bytes);
        if (r) {
            save_state(m, r);
            rc = -7;
        }
    }
    qtmux_codec_config_free(cfg);
    return rc;
}

int vx_mov_add_video_track(vx_mov *m, const VideoTrackDesc *d)
{
    if (!m || !d)
        return -1;
    u32 id = 0;
    int rc = make_track(m, QTMUX_HANDLER_VIDEO, MODE_SHOWN, d->width, d->height, d->timescale,
                        VIDEO_HANDLER, &id);
    if (rc)
        return rc;
    u8 *rec = nullptr;
    u32 rec_bytes = 0;
    u32 entry = 0;
    const StreamColour &c = d->colour;
    // Sample entries hold 16-bit sizes.
    if (d->width == 0 || d->height == 0 || d->width > 0xFFFF || d->height > 0xFFFF) {
        save_state(m, QTMUX_ERR_LIMIT);
        rc = -4;
    } else {
        rc = codec_record(m, d, &rec, &rec_bytes);
    }
    if (!rc) {
        QtmuxVideoDesc vd = {qtmux_fourcc(d->hevc ? "hvc1" : "avc1"),
                             d->width,
                             d->height,
                             d->hevc ? HEVC_NAME : AVC_NAME,
                             (u16)c.primaries,
                             (u16)c.transfer,
                             (u16)c.matrix,
                             c.full_range != 0,
                             qtmux_fourcc(d->hevc ? "hvcC" : "avcC"),
                             rec,
                             rec_bytes};
        entry = qtmux_add_video_entry(m->root, id, &vd);
        if (!entry) {
            save_state(m, QTMUX_ERR_MEMORY);
            rc = -10;
        }
    }
    free(rec);
    if (!rc && (c.has_mastering || c.has_light_level)) {
        // Primaries as the stream's SEI orders them: green, blue, red, white.
        u16 p[8] = {c.display_x[0], c.display_y[0], c.display_x[1], c.display_y[1],
                    c.display_x[2], c.display_y[2], c.white_x,      c.white_y};
        if (set_hdr_boxes(m->root, id, c.has_mastering != 0, p, c.max_luminance, c.min_luminance,
                          c.has_light_level != 0, c.max_cll, c.max_fall) != 0) {
            save_state(m, QTMUX_ERR_PARAM);
            rc = -8;
        }
    }
    if (rc) {
        qtmux_delete_track(m->root, id);
        return rc;
    }
    m->video_track = id;
    m->video_entry = entry;
    m->video_timescale = d->timescale;
    return 0;
}

int vx_mov_append_video(vx_mov *m, const void *data, size_t size, u64 dts, u64 cts, int key)
{
    if (!m)
        return -2;
    if (size == 0)
        return -3;
    if (m->video_samples == INT32_MAX)
        return -2;
    QtmuxSample s = {data, (u64)size, dts, cts, m->video_entry, key != 0};
    errno = 0;
    int r = qtmux_append_sample(m->root, m->video_track, &s);
    if (r < 0) {
        save_state(m, r);
        return r == QTMUX_ERR_MEMORY ? -1 : -2;
    }
    m->video_samples++;
    return 0;
}

int vx_mov_append_cfhd(vx_mov *m, const void *data, size_t size, u64 time)
{
    return vx_mov_append_video(m, data, size, time, time, 1);
}

void vx_mov_set_shift(vx_mov *m, u64 ticks)
{
    if (m)
        m->shift = ticks > (u64)INT64_MAX ? INT64_MAX : (i64)ticks;
}

void vx_mov_set_light_level(vx_mov *m, u16 max_cll, u16 max_fall)
{
    if (!m)
        return;
    m->light_level_on = 1;
    m->max_cll = max_cll;
    m->max_fall = max_fall;
}

int vx_mov_add_audio_track(vx_mov *m, int rate, int channels, int bits, int is_float)
{
    if (!m)
        return -1;
    u32 id = 0;
    if (make_track(m, QTMUX_HANDLER_SOUND, MODE_SHOWN, 0, 0, rate > 0 ? (u32)rate : 1,
                   AUDIO_HANDLER, &id))
        return -1;
    int bits_ok =
        is_float ? bits == 32 || bits == 64 : bits == 8 || bits == 16 || bits == 24 || bits == 32;
    u64 bytes_per_frame = rate > 0 && channels > 0 && bits_ok ? (u64)channels * (u32)bits / 8 : 0;
    if (!bytes_per_frame || bytes_per_frame > UINT32_MAX) {
        qtmux_delete_track(m->root, id);
        return -2;
    }
    // QuickTime PCM format flags: 1 float, 4 signed integer, 8 packed. The
    // version-2 description is always 'lpcm': readers take the bytes per packet
    // of a 'sowt' entry as the size of one channel's sample, so stereo 16-bit
    // sound read as 32-bit samples and 24-bit stereo as 48-bit ones.
    QtmuxPcmDesc d = {qtmux_fourcc("lpcm"),
                      (double)rate,
                      (u32)channels,
                      (u32)bits,
                      is_float ? 5u : 12u,
                      (u32)bytes_per_frame};
    u32 entry = qtmux_add_pcm_entry(m->root, id, &d);
    if (!entry) {
        qtmux_delete_track(m->root, id);
        return -3;
    }
    m->audio_track = id;
    m->audio_entry = entry;
    m->audio_rate = (u32)rate;
    m->bytes_per_frame = (u32)bytes_per_frame;
    return 0;
}

static_assert(VX_MOV_FILL_SOURCE == QTMUX_FILL_SOURCE && VX_MOV_FILL_OUTPUT == QTMUX_FILL_OUTPUT);

// One chunk of `count` sound frames from memory (frames) or by fill.
static int append_audio(vx_mov *m, const void *frames, u32 count, QtmuxFill fill, void *ctx)
{
    if (!m || !m->audio_track)
        return -1;
    if (count == 0)
        return 0;
    QtmuxSample s = {frames,
                     (u64)count * m->bytes_per_frame,
                     (u64)m->audio_frames,
                     (u64)m->audio_frames,
                     m->audio_entry,
                     1};
    errno = 0;
    int r = fill ? append_sample_block_fill(m->root, m->audio_track, &s, m->bytes_per_frame, count, fill, ctx)
                 : append_sample_block(m->root, m->audio_track, &s, m->bytes_per_frame, count);
    if (r == -5)
        return -3;
    if (r < 0) {
        save_state(m, r);
        return -2;
    }
    m->audio_frames += count;
    return 0;
}

int vx_mov_append_audio(vx_mov *m, const void *frames, u32 count)
{
    return append_audio(m, frames, count, nullptr, nullptr);
}

int vx_mov_append_audio_fill(vx_mov *m, u32 count, int (*fill)(void *ctx, int fd, u64 at, u64 bytes), void *ctx)
{
    if (!fill)
        return -2;
    return append_audio(m, nullptr, count, fill, ctx);
}

void vx_mov_set_timecode(vx_mov *m, int hours, int minutes, int seconds, int frames, int fps)
{
    if (!m)
        return;
    m->tc_hours = hours;
    m->tc_minutes = minutes;
    m->tc_seconds = seconds;
    m->tc_frames = frames;
    m->tc_fps = fps;
    m->timecode_on = fps > 0;
}

void vx_mov_add_meta(vx_mov *m, const char *key, const char *value)
{
    if (!m || !key || !*key || !value || !*value)
        return;
    if (m->item_count == m->item_capacity) {
        u32 cap = m->item_capacity ? m->item_capacity * 2 : 32;
        if (cap <= m->item_capacity)
            return;
        vx_mov_item *items = (vx_mov_item *)realloc(m->items, (size_t)cap * sizeof *items);
        if (!items)
            return;
        m->items = items;
        m->item_capacity = cap;
    }
    char *k = strdup(key), *v = strdup(value);
    if (!k || !v) {
        free(k);
        free(v);
        return;
    }
    m->items[m->item_count++] = {k, v};
}

// The frame number of the start timecode, or -1 when no timecode track can
// hold it: the entry keeps fps in one byte and the sample in 32 bits.
static i64 timecode_frame_number(const vx_mov *m)
{
    if (m->tc_fps < 1 || m->tc_fps > 255 || m->tc_hours < 0 || m->tc_minutes < 0 ||
        m->tc_seconds < 0 || m->tc_frames < 0)
        return -1;
    i64 n =
        (((i64)m->tc_hours * 60 + m->tc_minutes) * 60 + m->tc_seconds) * m->tc_fps + m->tc_frames;
    return n > (i64)UINT32_MAX ? -1 : n;
}

// Finish step 2: a timecode track (mode 3, time scale fps x 1000) referenced
// by the video track, with its 26-byte entry and one 4-byte sample that lasts
// the video's duration.
static void write_timecode_track(vx_mov *m, u64 video_duration)
{
    i64 number = timecode_frame_number(m);
    if (number < 0)
        return;
    u32 fps = (u32)m->tc_fps;
    u32 id = 0;
    if (make_track(m, QTMUX_HANDLER_TIMECODE, QTMUX_TRACK_ENABLED | QTMUX_TRACK_IN_MOVIE, 0, 0,
                   fps * 1000, TIMECODE_HANDLER, &id))
        return;
    add_track_reference(m->root, m->video_track, qtmux_fourcc("tmcd"), id);
    u8 e[26] = {};
    vx_put_be16(e + 6, 1);           // data reference index
    vx_put_be32(e + 16, fps * 1000); // time scale (after reserved and flags)
    vx_put_be32(e + 20, 1000);       // frame duration
    e[24] = (u8)fps;                 // number of frames
    e[25] = 0xCF;
    u32 entry = add_raw_sample_entry(m->root, id, qtmux_fourcc("tmcd"), e, sizeof e);
    if (!entry) {
        qtmux_delete_track(m->root, id);
        return;
    }
    u8 sample[4];
    vx_put_be32(sample, (u32)number);
    QtmuxSample s = {sample, 4, 0, 0, entry, 1};
    errno = 0;
    int r = qtmux_append_sample(m->root, id, &s);
    if (r < 0) {
        save_state(m, r);
        return;
    }
    // video duration x fps x 1000 / video time scale, rounded.
    unsigned __int128 d =
        m->video_timescale
            ? ((unsigned __int128)video_duration * fps * 1000 + m->video_timescale / 2) /
                  m->video_timescale
            : 0;
    u32 duration = d == 0 ? 1000 : d > UINT32_MAX ? UINT32_MAX : (u32)d;
    r = qtmux_flush_samples(m->root, id, duration);
    if (r < 0)
        save_state(m, r);
}

void vx_mov_error_text(const vx_mov *m, const char *message, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    int err = m ? m->saved_errno : 0;
    const char *text = err ? strerrordesc_np(err) : nullptr;
    vx_snprintf_c(out, size,
                  "%s; L-SMASH %d, errno %d (%s), Windows %lu; video samples %d, audio frames %llu",
                  message ? message : "", m ? m->last_result : 0, err, text ? text : "-",
                  m ? m->windows_error : 0ul, m ? m->video_samples : 0,
                  m ? (unsigned long long)m->audio_frames : 0ull);
}

int vx_mov_finish(vx_mov *m, u32 last_duration, u64 **offsets, u64 *count)
{
    if (offsets)
        *offsets = nullptr;
    if (count)
        *count = 0;
    if (!m)
        return -3;
    int rc = 0;
    int flushed = 1;
    u64 *list = nullptr;
    u64 listed = 0;

    // 1. The video track's last sample lasts last_duration (one tick when
    // nothing is given), so the media lasts as long as its frames: readers
    // take the frame rate from the sample durations, and a last sample
    // lengthened by the shift made a 60 fps movie read as 58.06 fps and
    // editors cut its last frames. With a shift, one edit starts the
    // presentation at it and lasts as long as the media, stored as its real
    // length (a length of 0 reads as an empty edit to some players), never
    // below one tick; the timecode lasts as long. A shift that composition
    // offsets cannot hold (above 32 bits) is refused.
    u64 video_duration = 0;
    if (m->video_track) {
        u64 shift = (u64)(m->shift > 0 ? m->shift : 0);
        u64 last = (u64)last_duration + (last_duration == 0);
        errno = 0;
        int r = last > UINT32_MAX || shift > UINT32_MAX
                    ? QTMUX_ERR_LIMIT
                    : qtmux_flush_samples(m->root, m->video_track, (u32)last);
        if (r < 0) {
            save_state(m, r);
            flushed = 0;
        }
        video_duration = qtmux_get_media_duration(m->root, m->video_track);
        if (flushed && shift) {
            u64 shown = video_duration ? video_duration : 1;
            r = qtmux_add_edit(m->root, m->video_track, shown, shift, 0x00010000);
            if (r < 0) {
                save_state(m, r);
                flushed = 0;
            }
        }
    }

    // 2. The start timecode.
    if (m->timecode_on && m->video_track)
        write_timecode_track(m, video_duration);

    // 3. The text items, in queue order; one the layer cannot take is dropped.
    for (u32 i = 0; i < m->item_count; i++)
        qtmux_add_custom_item(m->root, "com.apple.quicktime", m->items[i].key, m->items[i].value);

    // 4. Write the movie, with the light level in the video entry.
    if (!flushed) {
        rc = -1;
    } else if (m->light_level_on && set_hdr_boxes(m->root, m->video_track, 0, nullptr, 0, 0, 1,
                                                  m->max_cll, m->max_fall) != 0) {
        save_state(m, QTMUX_ERR_PARAM);
        rc = -4;
    } else {
        errno = 0;
        int r = qtmux_finish_movie(m->root);
        if (r < 0) {
            save_state(m, r);
            rc = -3;
        } else if (offsets && m->video_samples > 0) {
            // The file offset of every video sample; without memory for the
            // list the movie is still finished and the list stays empty.
            u64 n = (u64)m->video_samples;
            list = (u64 *)malloc((size_t)n * sizeof *list);
            i64 got = list ? get_sample_offsets(m->root, m->video_track, list, (u32)n) : -1;
            if (got > 0)
                listed = (u64)got;
        }
    }

    // 5. Always: close the file and free the root and the items. A close that
    // reports a failure means the file may miss bytes. After a failure the
    // record stays for vx_mov_error_text; vx_mov_discard frees it.
    errno = 0;
    int r = qtmux_close_file(m->root);
    if (r < 0 && rc == 0) {
        save_state(m, r);
        rc = -3;
    }
    empty_writer(m);
    if (rc == 0 && listed) {
        *offsets = list;
        if (count)
            *count = listed;
    } else {
        free(list);
    }
    if (rc == 0)
        free(m);
    return rc;
}

int vx_mov_finish_simple(vx_mov *m, u32 last_duration)
{
    return vx_mov_finish(m, last_duration, nullptr, nullptr);
}


