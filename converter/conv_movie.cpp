// The pieces both movie runs share around their frame loops.
#include "converter/conv_movie.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "converter/cfenc/cfenc.h"
#include "converter/conv_audio.h"
#include "converter/conv_events.h"
#include "converter/conv_output_dir.h"
#include "converter/conv_roads.h"
#include "converter/mov/vx_mov.h"
#include "converter/movmeta/movmeta.h"
#include "core/clip/clip.h"
#include "core/clip/export/clip_report.h"
#include "core/container/source/frame_source.h"
#include "core/develop/dng_color.h"
#include "core/develop/gldev/developer.h"
#include "platform/vx_file.h"

namespace {

// The file the movie is written into until it is finished (the --null run's
// for good), removed when the run fails.
char g_temp_path[CONV_MOV_PATH_MAX + 32];

// A descriptor of the temporary file that holds a lock on it until the movie
// is finished or dropped: others that clean up after killed runs (the app)
// see by the lock that a run still writes it.
int g_temp_lock = -1;

// The file the writer fills, removed when a signal stops the run: a movie
// whose end was never written cannot be played.
char g_movie_file[CONV_MOV_PATH_MAX + 32];

// Set by SIGINT, SIGTERM, SIGHUP and SIGPIPE once the movie file is about to
// be made; the frame loops look at it before every output slot
// (conv_check_stop). The handler runs on whichever thread took the signal (a
// reader, an encoder's own thread), not only the one whose loop reads the
// flag, so the flag is an atomic; being lock-free it is safe to store from a handler.
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the stop flag is stored from a signal handler");

void on_stop_signal(int)
{
    g_stop.store(1, std::memory_order_relaxed);
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

void release_temp_lock()
{
    if (g_temp_lock >= 0)
        close(g_temp_lock);
    g_temp_lock = -1;
}

const char *after_slash(const char *path)
{
    const char *p = path;
    for (const char *c = path; *c; c++)
        if (*c == '/' || *c == '\\')
            p = c + 1;
    return p;
}

} // namespace

void conv_die()
{
    fflush(stdout);
    if (g_temp_path[0])
        unlink(g_temp_path);
    _exit(1);
}

void conv_fail(const char *code, const char *detail)
{
    conv_error_event(code, detail);
    conv_die();
}

void conv_check_stop()
{
    if (!g_stop.load(std::memory_order_relaxed))
        return;
    conv_error_event("cancel", "stopped by a signal");
    if (g_movie_file[0])
        unlink(g_movie_file);
    conv_die();
}

void conv_open_input(const ConvOptions *o, ConvInput *in)
{
    conv_clip_name(o->input, in->clip_name, sizeof in->clip_name);
    if (conv_open_clip(o->input, &in->fd1, &in->ctx) != 0)
        conv_die();
    in->fd2 = conv_open_same_file(in->fd1, o->input);
    if (in->fd2 < 0)
        conv_fail("open", "cannot open the file");
    if (in->ctx->container != CLIP_CONTAINER_LIRVO)
        conv_fail("not_lirvo", "the input is not .lirvo");
    if (timeline_build(&in->tl, in->ctx, o->timing) != 0)
        conv_fail("open", in->tl.error);
    char err[512] = "";
    if (fsrc_open(&in->src, in->fd2, err, sizeof err) != 0)
        conv_fail("open", err);
    if (o->lut_path && conv_load_lut(o->lut_path, &in->lut, in->lut_sha, err) != 0)
        conv_fail("lut", err);
}

void conv_close_input(const ConvOptions *o, ConvInput *in)
{
    if (in->src)
        in->src->ops->destroy(in->src);
    in->src = nullptr;
    timeline_free(&in->tl);
    if (in->ctx) {
        clip_close(in->ctx);
        free(in->ctx);
        in->ctx = nullptr;
    }
    if (o->lut_path)
        lut_clear(&in->lut);
    if (in->fd1 >= 0)
        close(in->fd1);
    if (in->fd2 >= 0)
        close(in->fd2);
    in->fd1 = in->fd2 = -1;
}

void conv_dev_settings(const ConvOptions *o, DevSettings *s)
{
    *s = DevSettings{};
    s->gpu = o->use_gpu;
    s->demosaic = o->demosaic;
    s->size_mode = o->size_mode;
    s->filter = o->filter;
    s->warp = (float)o->warp / 100.0f;
    s->vignette = (float)o->vignette / 100.0f;
    s->ev = (float)o->ev;
    s->wb_manual = o->wb_custom;
    if (o->wb_custom) {
        double xy[2];
        dng_temp_tint_to_xy(o->wb_temp, o->wb_tint, xy);
        s->wb_x = xy[0];
        s->wb_y = xy[1];
    }
}

vx_mov *conv_create_movie(const ConvOptions *o, const ConvInput *in, ConvMoviePath *p)
{
    const char *dir = o->output_dir ? o->output_dir : ".";
    const char *name = o->name ? o->name : in->clip_name;
    const int n = snprintf(p->path, sizeof p->path, "%s/%s.mov", dir, name);
    if (n < 0 || (size_t)n > CONV_MOV_PATH_MAX)
        conv_fail("output", "output path too long");
    // A movie name that reaches the clip or the LUT (the same name, a link
    // or another name of the file) would be written over what the run
    // reads.
    struct stat out_st, in_st;
    if (stat(p->path, &out_st) == 0) {
        if (in->fd1 >= 0 && fstat(in->fd1, &in_st) == 0 && same_file(out_st, in_st))
            conv_fail("output", "the output file is the input clip");
        if (o->lut_path && stat(o->lut_path, &in_st) == 0 && same_file(out_st, in_st))
            conv_fail("output", "the output file is the LUT");
    }
    conv_mkdirs(dir);
    // A file-size limit (ulimit -f) makes a write fail with EFBIG, which the
    // runs report as a write error, instead of ending the process by
    // SIGXFSZ before it could say why.
    signal(SIGXFSZ, SIG_IGN);
    // From here on a stop signal ends the run at its next output slot with
    // a "cancel" event and no file left, instead of ending the process
    // with a movie that has no end (or a --null temporary file) behind it.
    conv_catch_stop_signals(on_stop_signal);
    // The movie is written into a new file beside its name and takes the
    // name only when it is finished: an earlier movie under that name stays
    // whole until then (a run that fails or is stopped leaves it as it was),
    // and runs side by side writing one name each write a file of their own.
    // A name that is a folder, or a file this process may not write, fails
    // here as opening it for writing did; so does a name longer than the
    // folder's file system takes, which only the rename at the end would
    // otherwise meet (the temporary file's name is cut to fit, and --null,
    // which never takes the name, keeps running with it).
    const int found = stat(p->path, &out_st) == 0;
    const int too_long = !found && errno == ENAMETOOLONG && !o->null_output;
    if ((found && (S_ISDIR(out_st.st_mode) || access(p->path, W_OK) != 0)) || too_long)
        conv_fail("output", "cannot create the MOV file");
    // The rename replaces the name itself: a device, a FIFO or a socket
    // there would be removed, not written (a link is replaced, not what it
    // points to). In a folder with the sticky bit (as /tmp) only the owner
    // of the file or of the folder may replace it, which the rename would
    // learn only once every frame is converted.
    struct stat entry_st, dir_st;
    if (!o->null_output && lstat(p->path, &entry_st) == 0) {
        if (!S_ISREG(entry_st.st_mode) && !S_ISLNK(entry_st.st_mode))
            conv_fail("output", "cannot create the MOV file");
        const uid_t me = geteuid();
        if (me != 0 && entry_st.st_uid != me && stat(dir, &dir_st) == 0 && (dir_st.st_mode & S_ISVTX) &&
            dir_st.st_uid != me)
            conv_fail("output", "cannot create the MOV file");
    }
    // The temporary file is one name of the file system: a movie name that
    // fits with ".mov" but not with the added ending is cut there, between
    // whole characters.
    char short_name[NAME_MAX + 1];
    conv_name_fit(short_name, name, sizeof ".mov.XXXXXX" - 1);
    // A clean-up after killed runs (the app's) removes a temporary movie
    // that no one holds a lock on, holding a lock of its own while it does:
    // the run waits for the lock and then finds its file still under the
    // name, or makes another one.
    int fd = -1;
    for (int tries = 0; fd < 0 && tries < 100; tries++) {
        snprintf(p->file, sizeof p->file, "%s/%s.mov.XXXXXX", dir, short_name);
        fd = mkostemp(p->file, O_CLOEXEC);
        if (fd < 0)
            conv_fail("output", "cannot create the MOV file");
        struct stat mine, named;
        if (flock(fd, LOCK_EX) != 0 && errno == EINTR)
            flock(fd, LOCK_EX);
        if (fstat(fd, &mine) != 0 || stat(p->file, &named) != 0 || !same_file(mine, named)) {
            close(fd);
            fd = -1;
        }
    }
    if (fd < 0)
        conv_fail("output", "cannot create the MOV file");
    // The movie gets the permissions a new file gets (mkstemp's are the
    // owner's alone).
    fchmod(fd, 0666 & ~vx_file_mask());
    g_temp_lock = fd;
    snprintf(g_temp_path, sizeof g_temp_path, "%s", p->file);
    vx_mov *writer = nullptr;
    if (vx_mov_create(&writer, p->file) != 0)
        conv_fail("output", "cannot create the MOV file");
    snprintf(g_movie_file, sizeof g_movie_file, "%s", p->file);
    return writer;
}

void conv_drop_movie(vx_mov *writer, const ConvMoviePath *p)
{
    vx_mov_discard(writer);
    unlink(p->file);
    g_temp_path[0] = 0;
    g_movie_file[0] = 0;
    release_temp_lock();
}

void conv_commit_movie(const ConvMoviePath *p)
{
    // A movie that replaces an earlier one keeps that file's permissions
    // and, where this user may give them, its owner and group, as writing
    // over it in place did: a re-run does not open a private movie to all.
    struct stat earlier;
    if (g_temp_lock >= 0 && lstat(p->path, &earlier) == 0 && S_ISREG(earlier.st_mode)) {
        if (fchown(g_temp_lock, earlier.st_uid, earlier.st_gid) != 0 &&
            fchown(g_temp_lock, (uid_t)-1, earlier.st_gid) != 0) {
            // Neither is this user's to give: the movie stays this user's.
        }
        fchmod(g_temp_lock, earlier.st_mode & 0777);
    }
    if (rename(p->file, p->path) != 0) {
        char text[CONV_MOV_PATH_MAX + 96];
        snprintf(text, sizeof text, "cannot put the finished movie at %s: %s", p->path, strerror(errno));
        conv_fail("write", text);
    }
    g_temp_path[0] = 0;
    g_movie_file[0] = 0;
    release_temp_lock();
}

void conv_slot_plan(const ConvOptions *o, const Timeline *t, ConvSlotPlan *out)
{
    if (conv_output_rate(&out->rate, t, o) != 0)
        conv_fail("arg", "unsupported output frame rate for this clip");
    if (out->rate.den >= 2) {
        out->timescale = (u32)out->rate.num;
        out->frame_ticks = (u32)out->rate.den;
    } else {
        out->timescale = (u32)out->rate.num * 1000u;
        out->frame_ticks = 1000;
    }
    out->n_slots = t->slots;
    if (o->frames > 0 && o->frames < out->n_slots)
        out->n_slots = o->frames;
    out->repeat = o->repeat > 1 ? o->repeat : 1;
}

u32 conv_last_duration(const Timeline *t, int repeat, i64 total, u64 last_time, double stretch, u32 timescale,
                       u32 frame_ticks)
{
    if (total <= 0 || t->timing != TIMELINE_SHOT || repeat != 1 || total != t->slots)
        return frame_ticks;
    // The clip's end in ticks, rounded, must lie after the last slot's time:
    // an end less than half a tick after it would leave a sample of no
    // duration.
    const double end = (double)timeline_end_us(t) * stretch * timescale / 1e6;
    if (!(end > 0 && end < 9.0e18))
        return frame_ticks;
    const u64 end_ticks = (u64)llround(end);
    if (end_ticks > last_time && end_ticks - last_time < UINT32_MAX)
        return (u32)(end_ticks - last_time);
    return frame_ticks;
}

void conv_meta_development(MovMeta *m, const ConvOptions *o, const ConvInput *in, const Developer *dev,
                           const ConvDevFacts *facts)
{
    // The items are UTF-8 text; a file name need not be.
    static char source_name[1024], lut_name[1024];
    conv_utf8_copy(source_name, sizeof source_name, after_slash(o->input));
    m->source_name = source_name;
    m->debayer = o->demosaic == 1   ? "AHD"
                 : o->demosaic == 2 ? "bilinear"
                 : o->demosaic == 3 ? "AHD + chroma denoise"
                                    : "MHC";
    m->filter = o->filter == 1 ? "Catmull-Rom" : "box";
    dev_source_size(dev, &m->source_width, &m->source_height);
    dev_output_size(dev, &m->output_width, &m->output_height, &m->crop_width, &m->crop_height);
    m->wb_manual = o->wb_custom;
    m->wb_temp = o->wb_temp;
    m->wb_tint = o->wb_tint;
    m->ev = o->ev;
    if (o->lut_path)
        conv_utf8_copy(lut_name, sizeof lut_name, after_slash(o->lut_path));
    m->lut_name = o->lut_path ? lut_name : nullptr;
    m->lut_sha256 = o->lut_path ? in->lut_sha : nullptr;
    m->warp = o->warp;
    m->vignette = o->vignette;
    const DngInfo *first = in->src->ops->first_dng(in->src);
    m->gain_map = first && first->gain_maps.n_maps > 0 ? 1 : 0;
    m->nr_strength = facts->nr_strength;
    m->nr_model = facts->model_text;
    m->hot = o->hot;
    m->hot_count = facts->hot_count;
}

void conv_meta_write(vx_mov *writer, const ConvInput *in, MovMeta *m, u64 video_bytes, double movie_sec,
                     const AudioCopy *audio)
{
    m->bitrate = movie_sec > 0 ? (double)video_bytes * 8.0 / movie_sec : 0.0;
    const int sound = audio && audio->plan != nullptr;
    m->audio_codec = sound ? "pcm" : "none";
    m->audio_rate = sound ? audio->rate : 0;
    char software[32], device[64];
    snprintf(software, sizeof software, "vxconv %s", VXCONV_VERSION);
    snprintf(device, sizeof device, "Linux, %s", cfenc_isa_name());
    m->software = software;
    m->device = device;
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    m->time_ms = (i64)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
    MovClipFacts clip;
    MovTimelineFacts timeline;
    movmeta_clip_facts(in->ctx, &clip);
    movmeta_timeline_facts(&in->tl, &timeline);
    movmeta_write(writer, &clip, &timeline, m);
    m->software = m->device = nullptr;
}
