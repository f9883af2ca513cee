// The Stand: opening a clip with its engine and workers, its sound format and
// sound reads, the GPU side, the clip's frames and times, rendering, saving
// frames, closing.
#include "app/preview/stand/stand.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/preview/clip_file.h"
#include "app/preview/stand/stand_gl.h"
#include "app/preview/stand/stand_gpu.h"
#include "app/preview/stand/stand_internal.h"
#include "app/preview/stand/stand_look.h"
#include "app/preview/stand/stand_pace.h"
#include "app/preview/stand/stand_programs.h"
#include "core/base/vx_base.h"
#include "core/develop/cube_lut.h"
#include "core/develop/curves.h"
#include "platform/vx_file.h"

namespace {

// The sound format, when the clip's own sound is PCM with a rate and a block
// size (and, for a clip played at another speed than it was captured, a
// stretch factor).
void fill_audio(StandAudioFormat *a, const ClipContext *c)
{
    *a = StandAudioFormat{};
    if (c->sound_kind != CLIP_SOUND_LIRVO || c->sound_rate <= 0 || c->sound_block_align <= 0)
        return;
    if (c->speed_changed && !(c->audio_stretch > 0))
        return;
    a->present = 1;
    a->sampleRate = c->sound_rate;
    a->channels = c->sound_channels;
    a->bitsPerSample = c->sound_bits;
    a->format = c->sound_format;
    a->blockAlign = c->sound_block_align;
    a->frames = c->sound_frames;
    a->startOffset = c->sync_source != CLIP_SYNC_NONE ? -c->sound_offset : 0;
}

}  // namespace

Stand *stand_open(const char *path, char *err, int errlen)
{
    vx_err(err, errlen, "%s", "");
    char text[512] = "";
    Stand *s = (Stand *)calloc(1, sizeof *s);
    if (!s) {
        vx_err(err, errlen, "out of memory");
        return nullptr;
    }
    s->savedShownFrame = -1;
    s->fd = preview_open_clip_file(path);
    if (s->fd < 0) {
        vx_err(text, sizeof text, "cannot open the file");
        goto fail;
    }
    s->clipPath = strdup(path);
    if (!s->clipPath) {
        vx_err(text, sizeof text, "out of memory");
        goto fail;
    }
    s->engine = stand_engine_open(s->fd, nullptr, text, sizeof text);
    close(s->fd);
    s->fd = -1;
    if (!s->engine) {
        if (!text[0])
            vx_err(text, sizeof text, "out of memory");
        goto fail;
    }
    if (!s->engine->isLirvo) {
        vx_err(text, sizeof text, "not .lirvo");
        goto fail;
    }
    if (stand_plan_threads(s->engine, nullptr) != 0) {
        vx_err(text, sizeof text, "reader threads not started");
        goto fail;
    }
    {
        std::lock_guard<std::mutex> lock(s->engine->clipLock);
        fill_audio(&s->audio, &s->engine->clip);
    }
    return s;
fail:
    vx_err(err, errlen, "%s", text);
    stand_close(s);
    return nullptr;
}

void stand_close(Stand *s)
{
    if (!s)
        return;
    __atomic_store_n(&s->closing, 1, __ATOMIC_RELAXED);  // read by the estimate's thread
    stand_look_join_noise_model(s);
    if (s->engine) {
        // The GPU side's hook goes with it (none is installed before it exists).
        if (s->gpu)
            stand_display_hook_remove(s->engine, s->gpu);
        // The workers stop before the GPU side goes: a worker that has just
        // made a slot ready may still be calling its wake-up.
        stand_stop_workers(s->engine);
    }
    stand_gpu_free(s->gpu);
    if (s->engine && s->gpuReady)
        stand_gl_free(s->engine);
    if (s->engine)
        stand_engine_free(s->engine);
    if (s->fd >= 0)
        close(s->fd);
    stand_look_free(s);
    free(s->clipPath);
    free(s);
}

const StandAudioFormat *stand_audio_format(Stand *s)
{
    return &s->audio;
}

int64_t stand_read_audio(Stand *s, int64_t firstSampleFrame, int64_t count, void *out)
{
    return clip_read_audio(&s->engine->clip, firstSampleFrame, count, out);
}

int stand_gpu_init(Stand *s)
{
    if (s->gpu)
        return 0;
    char err[512] = "";
    if (stand_gl_load(err, sizeof err) != 0 || stand_gl_init(s->engine, err, sizeof err) != 0) {
        vx_err(s->lastError, sizeof s->lastError, "%s", err);
        return -1;
    }
    s->gpuReady = 1;
    DevSettings d{};
    d.gpu = 1;
    d.slots = 1;
    d.warp = 1;
    d.vignette = 1;
    d.curve = 1;
    d.width_multiple = 8;
    d.use_current_context = 1;
    const DngInfo *first = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->engine->clipLock);
        if (s->engine->clip.first_dng_ok)
            first = &s->engine->clip.first_dng;
    }
    if (!first) {
        vx_err(s->lastError, sizeof s->lastError, "the first frame cannot be read");
        return -1;
    }
    StandGpu *g = stand_gpu_new(first, &d, err, sizeof err);
    if (!g) {
        vx_err(s->lastError, sizeof s->lastError, "%s", err);
        return -1;
    }
    s->settings = d;
    g->engine = s->engine;
    s->gpu = g;
    if (!getenv("VXCONV_STAND_NOUPLOAD"))
        stand_gpu_start_upload(g, s->engine);  // without it developments upload by themselves
    return 0;
}

const char *stand_last_error(Stand *s)
{
    return s->lastError;
}

int32_t stand_frame_count(Stand *s)
{
    return stand_engine_frame_count(s->engine);
}

double stand_duration(Stand *s)
{
    return stand_engine_duration(s->engine);
}

double stand_frame_time(Stand *s, int32_t i)
{
    return stand_engine_frame_time(s->engine, i);
}

int32_t stand_frame_at(Stand *s, double t)
{
    return stand_engine_frame_at_time(s->engine, t);
}

int64_t stand_frame_info(Stand *s, int32_t i)
{
    return stand_engine_frame_pos(s->engine, i);
}

int32_t stand_shown_frame(Stand *s)
{
    std::lock_guard<std::mutex> lock(s->engine->stateLock);
    return s->engine->shownFrame;
}

void stand_seek(Stand *s, int32_t i)
{
    stand_engine_seek(s->engine, i);
}

void stand_set_scrub(Stand *s, int32_t on, int32_t i)
{
    stand_engine_scrub(s->engine, on, i);
}

int32_t stand_stats_json(Stand *s, char *buf, int32_t len)
{
    return stand_engine_stats_json(s->engine, buf, len);
}

int32_t stand_render(Stand *s, int32_t frame, int32_t width, int32_t height, uint32_t fbo)
{
    if (!s->gpu)
        return -1;
    s->gpu->hook.fbo = (int32_t)fbo;
    stand_display_hook_install(s->engine, &s->gpu->hook);
    return stand_pace(s->engine, frame, width, height, 0);
}

const void *stand_hdr_frame(Stand *s, int *width, int *height, int *serial)
{
    int w = 0, h = 0, n = 0;
    const void *p = s->gpu ? dev_hdr_display_pixels(s->gpu->developer, &w, &h, &n) : nullptr;
    if (width)
        *width = p ? w : 0;
    if (height)
        *height = p ? h : 0;
    if (serial)
        *serial = p ? n : 0;
    return p;
}

namespace {

// "DIR/.NAME.XXXXXX" beside path into tmp (PATH_MAX bytes), NAME cut between
// whole characters where the name would pass one file name. 0 / -1.
int hidden_sibling(const char *path, char *tmp)
{
    const char *slash = strrchr(path, '/');
    const size_t dir = slash ? (size_t)(slash - path) + 1 : 0;
    size_t name = strlen(path + dir);
    const size_t room = NAME_MAX - (sizeof ".." - 1) - (sizeof "XXXXXX" - 1);
    if (name > room) {
        name = room;
        while (name > 0 && ((unsigned char)path[dir + name] & 0xC0) == 0x80)
            name--;
    }
    const int n = snprintf(tmp, PATH_MAX, "%.*s.%.*s.XXXXXX", (int)dir, path, (int)name, path + dir);
    return n > 0 && n < PATH_MAX ? 0 : -1;
}

// Gives the finished file at tmp the name path unless a file of that name
// exists by then. 0, or -1 with errno (EEXIST: the name is taken).
int take_name(const char *tmp, const char *path)
{
    if (renameat2(AT_FDCWD, tmp, AT_FDCWD, path, RENAME_NOREPLACE) == 0)
        return 0;
    if (errno != EINVAL && errno != ENOSYS)
        return -1;
    // A file system without that kind of rename: a second name, then the
    // temporary one goes.
    if (link(tmp, path) == 0) {
        unlink(tmp);
        return 0;
    }
    if (errno != EPERM && errno != ENOSYS && errno != EOPNOTSUPP)
        return -1;
    // Nor with a second name (exFAT, FAT): the name is looked at just before
    // a plain rename, the closest these file systems come to not replacing.
    struct stat st;
    if (lstat(path, &st) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT)
        return -1;
    return rename(tmp, path);
}

// UTF-16 units of a UTF-8 text: -1 when it is not UTF-8.
int64_t utf16_units(const char *p)
{
    int64_t n = 0;
    const unsigned char *u = (const unsigned char *)p;
    while (*u) {
        const unsigned c = *u;
        int len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (!len || (len == 2 && c < 0xC2) || (len == 4 && c > 0xF4))
            return -1;
        uint32_t cp = len == 1 ? c : c & (0x3F >> (len - 1));
        for (int k = 1; k < len; k++) {
            if ((u[k] & 0xC0) != 0x80)
                return -1;
            cp = cp << 6 | (u[k] & 0x3F);
        }
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            return -1;
        n += len == 4 ? 2 : 1;
        u += len;
    }
    return n;
}

}  // namespace

int64_t stand_save_dng(Stand *s, int32_t i, const char *path)
{
    if (!path) {
        vx_err(s->lastError, sizeof s->lastError, "cannot create the file");
        return -11;
    }
    const int64_t units = utf16_units(path);
    if (units < 0 || units > 1024) {
        vx_err(s->lastError, sizeof s->lastError, "the path is too long or not UTF-8");
        return -10;
    }
    // Never over an existing file: the caller picks another name. The frame
    // is written under a hidden name beside it and takes the name only when
    // it is whole, so that a save cut short (a program killed while it
    // writes) never leaves part of a DNG under a frame's name.
    struct stat st;
    char tmp[PATH_MAX];
    const int fd = lstat(path, &st) != 0 && errno == ENOENT && hidden_sibling(path, tmp) == 0
                       ? mkostemp(tmp, O_CLOEXEC)
                       : -1;
    if (fd < 0) {
        vx_err(s->lastError, sizeof s->lastError, "cannot create the file");
        return -11;
    }
    // The permissions a new file of that name would get (mkstemp's are the
    // owner's alone).
    fchmod(fd, 0644 & ~vx_file_mask());
    const int64_t r = stand_engine_save_dng(s->engine, i, fd);
    const bool closed = close(fd) == 0;
    if (r <= 0 || !closed) {
        unlink(tmp);
        return r <= 0 ? r : -5;
    }
    if (take_name(tmp, path) != 0) {
        unlink(tmp);
        vx_err(s->lastError, sizeof s->lastError, "cannot create the file");
        return -11;
    }
    return r;
}

void stand_dng_name(Stand *s, int32_t i, char *buf, int32_t len)
{
    stand_engine_dng_name(s->engine, i, buf, len);
}

int stand_dump_shown_frame(Stand *s, const char *path)
{
    if (!s->gpu) {
        vx_err(s->lastError, sizeof s->lastError, "the shown frame is not in the ring");
        return -1;
    }
    stand_look_join_noise_model(s);
    stand_apply_noise_model(s, nullptr);
    StandEngine *e = s->engine;
    int frame;
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        frame = e->shownFrame >= 0 ? e->shownFrame : s->savedShownFrame;
    }
    int si = -1;
    for (int attempt = 0; frame >= 0 && attempt < 500 && si < 0; attempt++) {
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            for (int i = 0; i < e->ringSize && i < STAND_SLOTS_MAX; i++) {
                StandSlot *slot = &e->slots[i];
                if (slot->state == STAND_SLOT_READY && slot->decoded && slot->samples && slot->frame == frame) {
                    slot->state = STAND_SLOT_IN_USE;
                    si = i;
                    break;
                }
            }
        }
        if (si >= 0)
            break;
        if (attempt == 0)
            stand_engine_seek(e, frame);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (si < 0) {
        vx_err(s->lastError, sizeof s->lastError, "the shown frame is not in the ring");
        return -1;
    }
    const int r = stand_gpu_dump_slot(s->gpu, &e->slots[si], path);
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        StandSlot *slot = &e->slots[si];
        if (si >= e->ringSize) {
            stand_release_slot(slot, 1);
            slot->state = STAND_SLOT_FREE;
            slot->frame = -1;
        } else {
            slot->state = STAND_SLOT_READY;
        }
        e->shownFrame = -1;
        e->ringCond.notify_all();
    }
    if (r != 0) {
        vx_err(s->lastError, sizeof s->lastError, "frame export failed");
        return -1;
    }
    return 0;
}
