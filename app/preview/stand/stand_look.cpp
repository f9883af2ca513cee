// The Stand's look: the LUT file, the development settings, the noise-model
// estimate on the Stand's own thread, gyro stabilisation and the HDR display.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/preview/clip_file.h"
#include "app/preview/stand/stand.h"
#include "app/preview/stand/stand_gpu.h"
#include "app/preview/stand/stand_look.h"
#include "core/base/vx_base.h"
#include "core/clip/timeline.h"
#include "core/container/source/frame_source.h"
#include "core/develop/cube_lut.h"
#include "core/develop/dng_color.h"
#include "core/develop/nmodel.h"

namespace {

// Turns a requested look into developer settings and keeps what those settings point to: the
// parsed LUT and the noise model. A look is committed to the Stand only once the developer has
// accepted it. The noise model is estimated on a separate thread that hands its result over
// through the atomic nmDone, and a later call installs it. Stabilisation is set up inside the call
// that first asks for it. A changed look resets the engine's shown frame under stateLock.
constexpr size_t kThreadStack = 1 << 20;

void set_error(Stand *s, const char *text)
{
    vx_err(s->lastError, sizeof s->lastError, "%s", text);
}

// Reads and parses a .cube file into a new LUT; null with the text in
// lastError. The file is opened without waiting (a FIFO never blocks) and
// must be a regular file of 1 byte to 64 MiB.
CubeLut *load_lut(Stand *s, const char *path)
{
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        set_error(s, "cannot open the LUT");
        return nullptr;
    }
    // An empty file is caught first, since 0 - 1 would wrap as unsigned. Subtracting 1 lets a file
    // of exactly the maximum size pass and refuses one byte more.
    if (st.st_size < 1 || (uint64_t)st.st_size - 1 >= LUT_FILE_BYTES_MAX) {
        close(fd);
        set_error(s, "LUT: size");
        return nullptr;
    }
    const size_t size = (size_t)st.st_size;
    char *text = (char *)malloc(size + 1);
    size_t got = 0;
    // Short reads add up. An early end of file or a read error leaves got below size, and the
    // partial text is rejected below.
    while (text && got < size) {
        const ssize_t n = read(fd, text + got, size - got);
        if (n <= 0)
            break;
        got += (size_t)n;
    }
    close(fd);
    if (!text || got != size) {
        free(text);
        set_error(s, "cannot read the LUT");
        return nullptr;
    }
    text[size] = 0;
    CubeLut *lut = (CubeLut *)calloc(1, sizeof *lut);
    char err[256] = "";
    if (!lut) {
        set_error(s, "out of memory");
    } else if (lut_parse_cube(text, size, lut, err, sizeof err) != 0) {
        set_error(s, err);
        free(lut);
        lut = nullptr;
    }
    free(text);
    return lut;
}

void free_lut(CubeLut *lut)
{
    if (lut) {
        lut_clear(lut);
        free(lut);
    }
}

// Works on its own descriptor and frame source, both closed here. Any failure on the way leaves no
// model but still ends in nmDone, so waiting callers see the estimate as finished.
void *noise_model_thread(void *arg)
{
    Stand *s = (Stand *)arg;
    const double t0 = vx_clock_ms();
    const int fd = preview_open_clip_file(s->clipPath);
    if (fd >= 0) {
        FrameSource *src = nullptr;
        char err[256] = "";
        if (fsrc_open(&src, fd, err, sizeof err) == 0) {
            NmodelOptions o{};
            // Closing the Stand doubles as the estimator's cancel flag.
            o.cancel = &s->closing;
            s->noiseModel = nmodel_estimate(src, &o, nullptr, err, sizeof err);
            src->ops->destroy(src);
        }
        close(fd);
    }
    s->noiseModelMs = vx_clock_ms() - t0;
    // Must stay the last write: whoever reads 1 with acquire also sees noiseModel and noiseModelMs
    // complete.
    s->nmDone.store(1, std::memory_order_release);
    return nullptr;
}

// Starts the estimate once; without a path or a thread it ends at once with
// no model.
void start_noise_model(Stand *s)
{
    if (s->nmStarted)
        return;
    s->nmStarted = 1;
    if (s->clipPath && vx_thread_start(&s->nmThread, kThreadStack, noise_model_thread, s) == 0) {
        s->nmThreadCreated = 1;
        return;
    }
    s->nmDone.store(1, std::memory_order_release);
}

// Opens the clip once more, builds its timeline and sets the stabiliser up.
void setup_stab(Stand *s)
{
    // Set before anything can fail, so a failed setup is not repeated with each look; stabReason
    // keeps the cause.
    s->stabTried = 1;
    const int fd = s->clipPath ? preview_open_clip_file(s->clipPath) : -1;
    if (fd < 0) {
        vx_err(s->stabReason, sizeof s->stabReason, "cannot open the file");
        return;
    }
    ClipContext clip{};
    Timeline tl{};
    if (clip_open(&clip, fd, CLIP_OPEN_LIRVO, nullptr) != 0) {
        vx_err(s->stabReason, sizeof s->stabReason, "%s", clip.error);
    } else {
        if (timeline_build(&tl, &clip, TIMELINE_SHOT) != 0) {
            vx_err(s->stabReason, sizeof s->stabReason, "%s", tl.error);
        } else {
            StabOptions o{};
            if (stab_setup(&s->stab, &clip, &tl, &o, s->stabReason, sizeof s->stabReason) == 0)
                s->stabReady = 1;
            else
                stab_free(&s->stab);
        }
        timeline_free(&tl);
    }
    clip_close(&clip);
    close(fd);
}

}  // namespace

// Joins at most once, and only a thread that was really started, so repeated calls do no harm.
void stand_look_join_noise_model(Stand *s)
{
    if (s->nmThreadCreated && !s->nmJoined) {
        vx_thread_join(&s->nmThread);
        s->nmJoined = 1;
    }
}

// The noise-model thread must have been joined before this, because it writes noiseModel. A
// stabiliser whose setup failed was already freed by setup_stab, hence the stabReady test.
void stand_look_free(Stand *s)
{
    free_lut(s->lut);
    s->lut = nullptr;
    nmodel_free(s->noiseModel);
    s->noiseModel = nullptr;
    if (s->stabReady)
        stab_free(&s->stab);
}

int stand_set_look(Stand *s, const StandLook *look)
{
    if (!s->gpu || !look)
        return -1;
    Developer *dev = s->gpu->developer;

    // 1. The LUT: loaded again only for another path.
    const char *path = look->lutPath ? look->lutPath : "";
    // loaded is set only when this call parsed a new file, so the failure path can free it without
    // touching the LUT in use.
    CubeLut *lut = s->lut, *loaded = nullptr;
    if (!path[0]) {
        lut = nullptr;
    } else if (!s->lut || strcmp(path, s->lutPath) != 0) {
        if (strlen(path) >= sizeof s->lutPath) {
            set_error(s, "cannot open the LUT");
            return -1;
        }
        loaded = load_lut(s, path);
        if (!loaded)
            return -1;
        lut = loaded;
    }

    // 2. The settings.
    DevSettings d = s->settings;
    d.ev = (float)look->ev;
    // Without a positive temperature the white balance stays automatic, even with wbKelvin set.
    d.wb_manual = look->wbKelvin && look->temp > 0;
    if (d.wb_manual) {
        double xy[2];
        dng_temp_tint_to_xy(look->temp, look->tint, xy);
        d.wb_x = xy[0];
        d.wb_y = xy[1];
    }
    // Percentages become factors: a warp of 50 gives 0.5.
    d.warp = (float)(look->warp / 100.0);
    d.vignette = (float)(look->vignette / 100.0);
    d.demosaic = look->nr > 0 && look->ahdNr ? 1 : 0;
    d.curve = look->curve;
    d.lut = lut;
    d.nr_strength = (float)(look->nr / 100.0);
    d.hot_pixels = look->hot;
    // noiseModel may be read only after nmDone. The call that starts the estimate therefore
    // normally passes null here, and stand_apply_noise_model supplies the model later.
    d.noise_model = s->nmDone.load(std::memory_order_acquire) ? s->noiseModel : nullptr;

    // 3. The noise model, estimated once when first needed.
    if (look->nr > 0 || look->hot)
        start_noise_model(s);

    // 4. The developer.
    char err[256] = "";
    if (dev_set_look(dev, &d, err, sizeof err) != 0) {
        set_error(s, err);
        // The last accepted settings go back to the developer before the rejected LUT is freed, so
        // it is not left working with freed memory.
        dev_set_look(dev, &s->settings, err, sizeof err);
        free_lut(loaded);
        return -1;
    }
    // The old LUT is freed only now that the developer has accepted settings without it. Moving
    // from one path to another swaps it; an empty path leaves null and an empty lutPath.
    if (lut != s->lut) {
        free_lut(s->lut);
        s->lut = lut;
        snprintf(s->lutPath, sizeof s->lutPath, "%s", lut ? path : "");
    }
    s->settings = d;

    // 5. Stabilisation, set up once when first asked for.
    if (look->stab && !s->stabTried)
        setup_stab(s);
    const int active = look->stab && s->stabReady;
    // The callback is changed only when stabilisation switches on or off.
    if (active != s->stabActive) {
        dev_set_frame_callback(dev, active ? stab_frame_callback : nullptr, &s->stab);
        s->stabActive = active;
    }
    // Solved again for every look while active, after dev_set_look, so that it uses the
    // developer's current parameters and size.
    if (active) {
        unsigned w = 0, h = 0;
        dev_active_size(dev, &w, &h);
        stab_solve(&s->stab, dev_params(dev), (int)w, (int)h);
    }

    // 6. The HDR display, and a new development at the next render.
    dev_set_hdr_display(dev, look->displayMode, look->peak);
    std::lock_guard<std::mutex> lock(s->engine->stateLock);
    s->engine->shownFrame = -1;
    return 0;
}

// Reports through ms -1 before a start, 0 while estimating, then the duration. Returns 1 once,
// when the finished estimate is taken over, even if it brought no model; otherwise 0.
int32_t stand_apply_noise_model(Stand *s, double *ms)
{
    const bool done = s->nmDone.load(std::memory_order_acquire);
    if (ms)
        *ms = !s->nmStarted ? -1.0 : done ? s->noiseModelMs : 0.0;
    if (!done || s->nmApplied || !s->gpu)
        return 0;
    // The wait is short, since setting nmDone is the thread's last action.
    stand_look_join_noise_model(s);
    // Marked before the developer is asked, so a refused model is reported once and not tried
    // again.
    s->nmApplied = 1;
    if (!s->noiseModel)
        return 1;
    DevSettings d = s->settings;
    d.noise_model = s->noiseModel;
    char err[256] = "";
    if (dev_set_look(s->gpu->developer, &d, err, sizeof err) != 0) {
        set_error(s, err);
        return 0;
    }
    s->settings = d;
    std::lock_guard<std::mutex> lock(s->engine->stateLock);
    // Keeps the frame number that the reset on the next line would lose.
    s->savedShownFrame = s->engine->shownFrame;
    s->engine->shownFrame = -1;
    return 1;
}

// 0 covers both an unfinished estimate and no obstacle; 2 means the developer's reason contains
// "small", 1 any other reason.
int32_t stand_nr_state(Stand *s)
{
    if (!s->gpu || !s->nmDone.load(std::memory_order_acquire))
        return 0;
    const char *why = dev_nr_unavailable_reason(s->gpu->developer);
    if (!why)
        return 0;
    return strstr(why, "small") ? 2 : 1;
}

// 0 means never tried or switched off, -1 a failed setup with its reason, 1 active. The reason
// points into the Stand's own buffer and must not be freed.
int32_t stand_stab_state(Stand *s, double *cropPct, const char **reason)
{
    if (cropPct)
        *cropPct = 0;
    if (reason)
        *reason = nullptr;
    if (!s->stabTried)
        return 0;
    if (!s->stabReady) {
        if (reason)
            *reason = s->stabReason;
        return -1;
    }
    if (!s->stabActive)
        return 0;
    const double zoom = s->stab.zoom_used;
    // A zoom of 1.25 shows 1 / 1.25 = 0.8 of the width, so the crop is 20 percent; a zoom of 0
    // gives 0 instead of dividing.
    if (cropPct)
        *cropPct = zoom > 0 ? (1 - 1 / zoom) * 100 : 0;
    return 1;
}
