// Clip sessions: opening a clip (files, clip context, timeline, frame source,
// the three level sizes, the description), the development template from
// the clip settings, the noise-model thread, the stabilisation set-up,
// settings changes on a live session, and closing.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/vx_base.h"
#include "core/develop/dev_geometry.h"
#include "core/develop/dng_color.h"
#include "importer/imp_internal.h"
#include "importer/imp_seams.h"
#include "importer/imp_utf.h"

namespace {

// Development curve ids of the curve choices 0..6.
constexpr int32_t CURVE_IDS[IMP_CURVE_COUNT] = {2, 1, 3, 4, 10, 12, 13};
// Curve id a LUT develops with when the curve choice has none.
constexpr int32_t LUT_CURVE_ID = 2;
constexpr int LEVEL_FIT_W = 1920, LEVEL_FIT_H = 1080;
constexpr int WIDTH_MULTIPLE = 8;
// Longest path taken, in UTF-16 units.
constexpr size_t PATH_MAX_UNITS = 32768;

void set_err(char *err, int errlen, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void set_err(char *err, int errlen, const char *fmt, ...)
{
    if (!err || errlen <= 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(err, (size_t)errlen, fmt, ap);
    va_end(ap);
}

size_t path_units(const char16_t *p)
{
    return imp_u16_len(p, PATH_MAX_UNITS);
}

// A size of a mode, its width cut to a multiple of 8 by a centre crop.
void level_size(const DngInfo *first, float ev, int mode, int *w, int *h)
{
    DevParams p = {};
    dng_color_compute(first, ev, 1.0f, nullptr, &p);
    dev_size_for_mode(&p, mode, w, h);
    if (*w % WIDTH_MULTIPLE && dev_set_center_crop(&p, *w, *h, *w - *w % WIDTH_MULTIPLE, *h) == 0)
        *w -= *w % WIDTH_MULTIPLE;
}

int lut_load16(const char16_t *path, CubeLut *lut, char *err, int errlen)
{
    char utf8[4 * IMP_LUT_PATH_UNITS];
    imp_utf16_to_utf8(path, imp_u16_len(path, IMP_LUT_PATH_UNITS), utf8, sizeof utf8);
    char sha[65], msg[512];
    if (conv_load_lut(utf8, lut, sha, msg) != 0) {
        set_err(err, errlen, "%s", msg);
        return -1;
    }
    return 0;
}

bool lut_path_equal(const char16_t *a, const char16_t *b)
{
    size_t n = imp_u16_len(a, IMP_LUT_PATH_UNITS);
    return n == imp_u16_len(b, IMP_LUT_PATH_UNITS) && memcmp(a, b, n * sizeof(char16_t)) == 0;
}

void *noise_model_main(void *arg)
{
    auto *c = (ImportClip *)arg;
    const double t0 = vx_clock_ms();
    char err[256] = "";
    NoiseModel *model = nullptr;
    NmodelStats stats = {};
    FrameSource *src = nullptr;
    const int fd = imp_open_session_file(c);
    if (fd < 0) {
        snprintf(err, sizeof err, "cannot open the file");
    } else if (fsrc_open(&src, fd, err, sizeof err) == 0) {
        NmodelOptions opt = {};
        opt.cancel = reinterpret_cast<const volatile int *>(&c->nm_cancel);
        model = nmodel_estimate(src, &opt, &stats, err, sizeof err);
        src->ops->destroy(src);
    }
    if (fd >= 0)
        close(fd);
    int hot = 0;
    for (int i = 0; i < stats.modules && i < NMODEL_MAX_MODULES; i++)
        hot += stats.module[i].hot_count;
    imp_log("noise model: %s, modules %d, hot pixels %d, %.0f ms%s%s", model ? "ready" : "none", stats.modules, hot,
            vx_clock_ms() - t0, model ? "" : ": ", model ? "" : err);
    std::lock_guard<std::mutex> lk(c->lock);
    c->noise_model = model;
    c->nm_done = 1;
    c->cond.notify_all();
    return nullptr;
}

void free_cpu_developers(ImportClip *c)
{
    dev_free(c->cpu_full);
    dev_free(c->cpu_reduced);
    c->cpu_full = c->cpu_reduced = nullptr;
}

// A new descriptor of the file fd has open, read-only with an offset of its
// own. The name may by now name another file (a recording moved over it):
// opening the descriptor's own link gives the opened file; where that link
// cannot be opened, the name is opened and taken only while it still names
// the same file.
int open_same_file_as(int have_fd, const char16_t *path)
{
    int fd = vx_reopen_fd(have_fd);
    if (fd < 0 && have_fd >= 0) {
        fd = imp_open_path(path);
        if (fd >= 0 && !vx_same_file(fd, have_fd)) {
            close(fd);
            fd = -1;
        }
    }
    return fd;
}

}  // namespace

int imp_open_path(const char16_t *path)
{
    if (!path)
        return -1;
    const size_t n = path_units(path);
    // A name that is no UTF-8 reaches us with lone surrogates; written with
    // U+FFFD in their place it would open another clip.
    if (imp_u16_has_lone_surrogate(path, n))
        return -1;
    const size_t need = imp_utf16_to_utf8(path, n, nullptr, 0);
    char *utf8 = (char *)malloc(need + 1);
    if (!utf8)
        return -1;
    imp_utf16_to_utf8(path, n, utf8, need + 1);
    // Opened without waiting, and only a regular file is taken: a named pipe
    // (or a device) under a clip's name would otherwise hold the editor's
    // thread until some writer turns up.
    const int fd = open(utf8, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    free(utf8);
    if (fd < 0)
        return -1;
    struct stat st;
    const int flags = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

int imp_open_session_file(const ImportClip *c)
{
    return c ? open_same_file_as(c->source_fd, c->path) : -1;
}

int imp_dev_settings(ImportClip *c, char *err, int errlen)
{
    const ImportSettings &s = c->settings;
    int32_t id;
    if (s.curve >= 0 && s.curve < IMP_CURVE_COUNT) {
        id = CURVE_IDS[s.curve];
    } else if (c->lut_loaded) {
        id = LUT_CURVE_ID;
    } else {
        set_err(err, errlen, "output curve %d is not supported yet", s.curve);
        return -1;
    }
    if (s.debayer < 0 || s.debayer > 3) {
        set_err(err, errlen, "bad demosaic %d", s.debayer);
        return -1;
    }
    DevSettings d = {};
    d.demosaic = s.debayer;
    d.warp = (float)(s.warp < 0 ? 0 : s.warp > 100 ? 100 : s.warp) / 100.0f;
    d.vignette = (float)(s.vignette < 0 ? 0 : s.vignette > 100 ? 100 : s.vignette) / 100.0f;
    d.ev = s.ev;
    if (s.wbKelvin && s.temperature > 0) {
        double xy[2];
        dng_temp_tint_to_xy(s.temperature, s.tint, xy);
        d.wb_manual = 1;
        d.wb_x = xy[0];
        d.wb_y = xy[1];
    }
    d.lut = c->lut_loaded ? &c->lut : nullptr;
    d.curve = id;
    d.width_multiple = WIDTH_MULTIPLE;
    d.nr_strength = (float)(s.nr < 0 ? 0 : s.nr > 150 ? 150 : s.nr) / 100.0f;
    d.hot_pixels = s.hotPixels ? 1 : 0;
    c->dev = d;
    c->info.curveId = c->lut_loaded ? 0 : id;
    c->info.narrowRange = s.narrowRange ? 1 : 0;
    if ((s.nr > 0 || s.hotPixels) && !c->nm_thread.started && !c->nm_start_failed && !c->nm_done) {
        if (vx_thread_start(&c->nm_thread, 0, noise_model_main, c) != 0) {
            imp_log("noise model: no thread");
            c->nm_start_failed = 1;
            c->nm_done = 1;
        }
    }
    return 0;
}

void imp_stab_setup(ImportClip *c)
{
    if (!c->settings.stabilize || c->stab_done)
        return;
    c->stab_done = 1;
    const double t0 = vx_clock_ms();
    char err[512] = "";
    ClipContext clip = {};
    Timeline tl = {};
    bool opened = false, built = false;
    const int fd = imp_open_session_file(c);
    if (fd < 0) {
        snprintf(err, sizeof err, "cannot open the file");
    } else if (clip_open_nocache(&clip, fd, CLIP_OPEN_LIRVO) != 0) {
        snprintf(err, sizeof err, "%s", clip.error);
        opened = true;
    } else {
        opened = built = true;
        if (timeline_build(&tl, &clip, TIMELINE_GRID) != 0) {
            snprintf(err, sizeof err, "%s", tl.error);
        } else {
            StabOptions opt = {};
            if (stab_setup(&c->stab, &clip, &tl, &opt, err, sizeof err) == 0)
                c->stab_ok = 1;
            else
                stab_free(&c->stab);
        }
    }
    if (built)
        timeline_free(&tl);
    if (opened)
        clip_close(&clip);
    if (fd >= 0)
        close(fd);
    if (c->stab_ok)
        imp_log("stabilization: %s, %.0f ms", c->stab.note, vx_clock_ms() - t0);
    else
        imp_log("stabilization: off for this clip: %s", err);
}

int imp_stab_callback(void *session, uint32_t frame_index, const DevParams *params, int32_t active_width,
                      int32_t active_height, float h[16][9])
{
    auto *c = (ImportClip *)session;
    // A state that was never set up (or freed after a failed set-up) is
    // zeroed and gives identities.
    return stab_frame_callback(&c->stab, frame_index, params, active_width, active_height, h);
}

namespace {

// The session on path whose file `held` (when given) is: the descriptors
// are then opened from that session's file instead of from the path.
ImportClip *clip_open_from(const char16_t *path, const ImportClip *held, const ImportSettings *settings,
                           ImportClipInfo *info, char *err, int errlen)
{
    set_err(err, errlen, "%s", "");
    if (!path || !info) {
        set_err(err, errlen, "cannot open the file");
        return nullptr;
    }
    ImportClip *c = imp_session_alloc();
    if (!c) {
        set_err(err, errlen, "out of memory");
        return nullptr;
    }
    const size_t n = path_units(path);
    c->path = (char16_t *)malloc((n + 1) * sizeof(char16_t));
    const DngInfo *first = nullptr;
    int w = 0, h = 0, hw = 0, hh = 0;
    if (!c->path) {
        set_err(err, errlen, "out of memory");
        goto fail;
    }
    memcpy(c->path, path, n * sizeof(char16_t));
    c->path[n] = 0;
    // The frame source reads the file the clip was opened from, not whatever
    // the name gives by the second open.
    c->clip_fd = held ? imp_open_session_file(held) : imp_open_path(c->path);
    if (ImpOpenHook hook = imp_seams.between_opens.load(); hook && !held)
        hook(c->path);
    c->source_fd = open_same_file_as(c->clip_fd, c->path);
    if (c->clip_fd < 0 || c->source_fd < 0) {
        set_err(err, errlen, "cannot open the file");
        goto fail;
    }
    c->clip_opened = 1;
    if (clip_open_nocache(&c->clip, c->clip_fd, CLIP_OPEN_LIRVO) != 0) {
        set_err(err, errlen, "%s", c->clip.error);
        goto fail;
    }
    c->timeline_built = 1;
    if (timeline_build(&c->timeline, &c->clip, TIMELINE_GRID) != 0) {
        set_err(err, errlen, "%s", c->timeline.error);
        goto fail;
    }
    if (fsrc_open(&c->source, c->source_fd, err, errlen) != 0)
        goto fail;
    first = c->source->ops->first_dng(c->source);
    if (!first) {
        set_err(err, errlen, "no first frame");
        goto fail;
    }
    // The description gives a linear DNG the default pattern too: only a
    // colour filter array frame has one.
    if (!dng_cfa_is_bayer(first) || first->photometric != DNG_PHOTOMETRIC_CFA || first->samples_per_pixel != 1) {
        set_err(err, errlen, "CFA is not Bayer");
        goto fail;
    }
    if (settings) {
        c->settings = *settings;
        c->settings.lutPath[IMP_LUT_PATH_UNITS - 1] = 0;
        if (c->settings.lutPath[0]) {
            if (lut_load16(c->settings.lutPath, &c->lut, err, errlen) != 0)
                goto fail;
            c->lut_loaded = 1;
        }
    }
    if (imp_dev_settings(c, err, errlen) != 0)
        goto fail;
    imp_stab_setup(c);

    level_size(first, c->settings.ev, 0, &w, &h);
    level_size(first, c->settings.ev, 2, &hw, &hh);
    c->info.isLirvo = c->clip.container == CLIP_CONTAINER_LIRVO;
    c->info.width = w;
    c->info.height = h;
    if (h > LEVEL_FIT_H && w == 2 * hw && h == 2 * hh) {
        c->info.halfWidth = hw;
        c->info.halfHeight = hh;
        if (hw % 2 == 0 && hh % 2 == 0) {
            c->info.quarterWidth = hw / 2;
            c->info.quarterHeight = hh / 2;
        }
    }
    {
        u32 aw = 0, ah = 0;
        dng_active_size(first, &aw, &ah);
        c->active_width = (int32_t)aw;
        c->active_height = (int32_t)ah;
        const Timeline &t = c->timeline;
        c->info.frames = t.slots;
        c->info.fpsNum = t.fps_num;
        c->info.fpsDen = t.fps_den;
        const TimelineAudio &a = t.audio;
        if (a.offer && a.out > 0 && a.channels > 0 && a.rate > 0 && a.block_align > 0 &&
            (a.format == 1 || a.format == 3)) {
            c->info.hasAudio = 1;
            c->info.sampleRate = a.rate;
            c->info.channels = a.channels;
            c->info.audioFrames = a.out_frames;
        }
        // The start is a time of day, as in the movies and DNGs made from the
        // clip: hours past 23 start again at 0.
        snprintf(c->info.timecode, sizeof c->info.timecode, "%02d:%02d:%02d:%02d", t.tc_hh % 24, t.tc_mm % 100,
                 t.tc_ss % 100, t.tc_ff % 100);
        const char *level = clip_level_name(&c->clip);
        if (!c->info.isLirvo)
            snprintf(c->info.formatName, sizeof c->info.formatName, "CinemaDNG RAW-ZIP");
        else if (level && *level)
            snprintf(c->info.formatName, sizeof c->info.formatName, ".lirvo RAW %s", level);
        else
            snprintf(c->info.formatName, sizeof c->info.formatName, ".lirvo RAW");
    }
    (void)LEVEL_FIT_W;
    if (c->info.frames <= 0 || c->info.fpsNum <= 0 || c->info.fpsDen <= 0) {
        set_err(err, errlen, "empty clip");
        goto fail;
    }
    *info = c->info;
    return c;
fail:
    imp_clip_close(c);
    return nullptr;
}

}  // namespace

ImportClip *imp_clip_open(const char16_t *path, const ImportSettings *settings, ImportClipInfo *info, char *err,
                          int errlen)
{
    return clip_open_from(path, nullptr, settings, info, err, errlen);
}

ImportClip *imp_clip_reopen(const ImportClip *open, const ImportSettings *settings, ImportClipInfo *info, char *err,
                            int errlen)
{
    if (!open) {
        set_err(err, errlen, "cannot open the file");
        return nullptr;
    }
    return clip_open_from(open->path, open, settings, info, err, errlen);
}

void imp_settings_get(const ImportClip *c, ImportSettings *out)
{
    if (!out)
        return;
    if (!c) {
        imp_settings_reset(out);
        return;
    }
    auto *m = const_cast<ImportClip *>(c);
    std::lock_guard<std::mutex> lk(m->lock);
    *out = c->settings;
}

int imp_settings_apply(ImportClip *c, const ImportSettings *next, char *err, int errlen)
{
    if (!c || !next) {
        set_err(err, errlen, "no session");
        return -1;
    }
    ImportSettings cur;
    {
        std::lock_guard<std::mutex> lk(c->lock);
        cur = c->settings;
    }
    if (next->curve != cur.curve || !next->narrowRange != !cur.narrowRange || !next->cpuOnly != !cur.cpuOnly ||
        !next->lutPath[0] != !cur.lutPath[0] || next->autoMode != cur.autoMode)
        return 1;
    ImportSettings s = *next;
    s.lutPath[IMP_LUT_PATH_UNITS - 1] = 0;
    CubeLut lut = {};
    const bool new_lut = s.lutPath[0] && !lut_path_equal(s.lutPath, cur.lutPath);
    if (new_lut && lut_load16(s.lutPath, &lut, err, errlen) != 0)
        return -1;
    imp_cancel(c);
    if (ImpApplyHook hook = imp_seams.apply_cancelled.load())
        hook(c);
    int rc;
    {
        std::lock_guard<std::mutex> lk(c->lock);
        // Frames other host threads queued while the readers finished: out
        // of the read-job queue before their nodes go, and their waiters
        // woken.
        imp_cancel_queued(c);
        c->cond.notify_all();
        {
            std::lock_guard<std::mutex> dl(c->dev_lock);
            free_cpu_developers(c);
            for (ImportFrameNode *n = c->nodes, *next_n; n; n = next_n) {
                next_n = n->nextInSession;
                if (!n->users && n->state != IMP_NODE_READING)
                    imp_free_node(c, n);
            }
            const ImportSettings old = c->settings;
            const CubeLut old_lut = c->lut;
            const int32_t old_lut_loaded = c->lut_loaded;
            c->settings = s;
            if (new_lut) {
                c->lut = lut;
                c->lut_loaded = 1;
            }
            rc = imp_dev_settings(c, err, errlen);
            if (rc != 0) {
                // Refused: the session keeps its LUT along with the rest of
                // its settings.
                if (new_lut) {
                    lut_clear(&c->lut);
                    c->lut = old_lut;
                    c->lut_loaded = old_lut_loaded;
                }
                c->settings = old;
                imp_dev_settings(c, nullptr, 0);
            } else {
                CubeLut replaced = old_lut;
                if (new_lut && old_lut_loaded)
                    lut_clear(&replaced);
                // Frames read meanwhile, and those still held by requests,
                // are not found again.
                c->settings_gen.fetch_add(1);
            }
        }
        imp_stab_setup(c);
    }
    // The GPU developers were made with the old settings: freed once the
    // frames in flight are done, made again at the next frame.
    if (rc == 0)
        imp_gpu_release(c);
    const ImportSettings &n = *next;
    imp_log("options: ev %.2f, wb %s %.0f/%.1f, demosaic %d, warp %d, vignette %d, nr %d, hot %d, stab %d, lut %s -> %s",
            n.ev, n.wbKelvin ? "on" : "as shot", n.temperature, n.tint, n.debayer, n.warp, n.vignette, n.nr,
            n.hotPixels, n.stabilize, n.lutPath[0] ? "on" : "off", rc == 0 ? "applied" : "rejected");
    return rc == 0 ? 0 : -1;
}

void imp_clip_close(ImportClip *c)
{
    if (!c)
        return;
    c->closing.store(1);
    __atomic_store_n(&c->nm_cancel, 1, __ATOMIC_RELAXED);
    imp_session_unregister(c);
    if (imp_pipe().started.load())
        imp_cancel(c);
    vx_thread_join(&c->nm_thread);
    // After the session's frames in flight: no reader works for it now.
    imp_gpu_release(c);
    {
        std::lock_guard<std::mutex> dl(c->dev_lock);
        free_cpu_developers(c);
    }
    {
        std::lock_guard<std::mutex> lk(c->lock);
        while (c->nodes)
            imp_free_node(c, c->nodes);
    }
    for (ImportReaderSlot &s : c->slots) {
        fsrc_frame_release(&s.frame);
        if (s.source)
            s.source->ops->destroy(s.source);
        if (s.fd >= 0)
            close(s.fd);
    }
    if (c->source)
        c->source->ops->destroy(c->source);
    if (c->timeline_built)
        timeline_free(&c->timeline);
    if (c->clip_opened)
        clip_close(&c->clip);
    if (c->clip_fd >= 0)
        close(c->clip_fd);
    if (c->source_fd >= 0)
        close(c->source_fd);
    free(c->audio_buf);
    free(c->path);
    if (c->lut_loaded)
        lut_clear(&c->lut);
    nmodel_free(c->noise_model);
    stab_free(&c->stab);
    imp_pool_clear(c);
    delete c;
}
