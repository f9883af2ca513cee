// The render step: the books on frames the play clock passed without their
// being shown, the thread controller, the choice of the slot to show, its
// development through the display hook, the give-back and the centred draw.
// And the engine's log line, which carries the controller's decisions.
#include "app/preview/stand/stand_pace.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstring>

#include "app/preview/stand/stand_gl.h"
#include "app/preview/stand/stand_internal.h"
#include "core/base/vx_base.h"

StandGlTable stand_gl;

namespace {

// The process-wide display hook (installed and read under the stateLock of
// the engine at hand; every engine's render step runs on the GUI thread).
StandDisplayHook g_hook;
int g_hook_set;

// The pool aims at 1.25 times the frame rate the clip needs.
constexpr double kAim = 1.25;
// A new worker must raise the pool's frame rate by 8 % to count as a gain.
constexpr double kGain = 1.08;
// Below 1.15 times the needed rate the pool has too little headroom.
constexpr double kHeadroom = 1.15;
// A settled controller judges windows of at least this length.
constexpr double kWindowMs = 1000;
constexpr int kMaxWantedJump = 64;

// a / b, and 0 where b is 0 (every figure printed must stay finite).
double ratio(double a, double b)
{
    const double r = b != 0 ? a / b : 0;
    return std::isfinite(r) ? r : 0;
}

void restart_window(StandEngine *e, double now)
{
    e->window = StandCtlWindow{};
    e->window.start = now;
}

// The frame rate the pool must deliver: the clip's (30 without one), lowered
// to frames / duration where gaps make the clip's real rate lower.
double needed_fps(StandEngine *e)
{
    std::lock_guard<std::mutex> lock(e->clipLock);
    double p = e->clip.fps > 0 && std::isfinite(e->clip.fps) ? e->clip.fps : 30;
    const double d = clip_duration(&e->clip);
    const int n = e->clip.frame_count;
    if (d > 0 && n > 1)
        p = std::min(p, n / d);
    return p;
}

// Workers needed for p frames a second at ms each, with the aim's margin.
int need_of(double p, double ms)
{
    const double need = std::ceil(p * ms / 1000 * kAim);
    return std::isfinite(need) ? (int)std::max(0.0, std::min(need, 1000.0)) : 0;
}

// A read-bound pool (read share at least a half) grows by one at a time:
// more readers do not help.
int target_of(int threads, int need, double read_share)
{
    return read_share >= 0.5 && threads + 1 < need ? threads + 1 : need;
}

void control_cold(StandEngine *e, double now, int threads)
{
    const StandCtlWindow &w = e->window;
    if (w.frames <= 0 || w.frames < std::min(std::max(threads, 2), e->ringSize))
        return;
    const double p = needed_fps(e);
    const double ms = ratio(w.frameMs, (double)w.frames);
    const double read_share = ratio(w.readMs, w.frameMs);
    const int target = std::min(target_of(threads, need_of(p, ms), read_share), (int)e->maxThreads);
    e->estimate = target;
    if (threads < target) {
        stand_spawn_workers_locked(e, threads + 1);
        e->ctlState = 2;
        e->warmCount = 0;
        e->warmReadMs = 0;
        stand_log(e,
                  "cold estimate from %ld frames: %.1f ms/frame (read %.0f%%) \u00d7 %.2f fps -> %d; threads for now "
                  "%d (slots %d), refining on warm frames",
                  (long)w.frames, ms, read_share * 100, p, target, e->workerCount, e->ringSize);
    } else {
        e->ctlState = 1;
        stand_log(e, "estimate from %ld frames: %.1f ms/frame (read %.0f%%) \u00d7 %.2f fps -> %d is enough, slots %d",
                  (long)w.frames, ms, read_share * 100, p, target, e->ringSize);
    }
    restart_window(e, now);
}

void control_warm(StandEngine *e, double now, int threads)
{
    const int count = std::min(e->warmCount, STAND_WARM_SAMPLES);
    if (count <= 0 || count < std::max(threads, 3) - 1)
        return;
    double s[STAND_WARM_SAMPLES];
    std::copy(e->warm, e->warm + count, s);
    std::sort(s, s + count);
    double sum = 0;
    for (int i = 0; i < count; i++)
        sum += s[i];
    const double median = s[(count - 1) / 2];
    const double read_share = ratio(e->warmReadMs, sum);
    const double p = needed_fps(e);
    const int target = std::min({target_of(threads, need_of(p, median), read_share), (int)e->maxThreads,
                                 (int)e->estimate});
    if (threads < target) {
        stand_spawn_workers_locked(e, target);
        stand_log(e, "refined on %d warm frames: %.1f ms/frame (median; read %.0f%%; cold estimate %d) -> threads %d, "
                  "slots %d", count, median, read_share * 100, e->estimate, e->workerCount, e->ringSize);
    } else {
        stand_log(e, "refined on %d warm frames: %.1f ms/frame (median; read %.0f%%; cold estimate %d) -> %d is "
                  "enough, slots %d", count, median, read_share * 100, e->estimate, target, e->ringSize);
    }
    e->ctlState = 1;
    restart_window(e, now);
}

void control_settled(StandEngine *e, double now, int threads)
{
    StandCtlWindow &w = e->window;
    if (now - w.start < kWindowMs)
        return;
    if (e->resetPending) {
        // The first window after a new worker is not judged.
        e->resetPending = 0;
        restart_window(e, now);
        return;
    }
    if (w.frames < std::max(threads, 3)) {
        restart_window(e, now);
        return;
    }
    double busy = w.busyMs;
    for (int i = 0; i < e->workerCount; i++)
        if (e->workers[i].workStart > 0)
            busy += now - std::max(e->workers[i].workStart, w.start);
    const double ms = ratio(w.frameMs, (double)w.frames);
    const double fps = ratio(1000.0 * threads, ms);  // what the pool delivers
    const double read_share = ratio(w.readMs, w.frameMs);
    bool judged = false;
    if (e->justGrew) {
        e->justGrew = 0;
        if (fps < kGain * e->prevFps) {
            e->growthStopped = 1;
            stand_log(e,
                      "thread %d gave no gain (%.1f -> %.1f fps; read %.0f%% of the work) \u2014 limited by %s; "
                      "growth stopped",
                      threads, e->prevFps, fps, read_share * 100, read_share >= 0.5 ? "read" : "CPU");
            judged = true;
        }
    }
    if (!judged) {
        const double p = needed_fps(e);
        const double load = ratio(busy, (now - w.start) * threads);
        const bool low_headroom = fps < kHeadroom * p;
        const bool missing = w.misses >= 2 && w.misses * 20 >= w.advances && load >= 0.8;
        if ((low_headroom || missing) && !e->growthStopped) {
            if (threads < e->maxThreads) {
                stand_spawn_workers_locked(e, threads + 1);
                if (e->workerCount > threads) {
                    e->prevFps = fps;
                    e->justGrew = e->resetPending = 1;
                    stand_log(e,
                              "+1 thread -> %d (slots %d): %s; threads give %.1f fps of the needed %.2f (%.1f "
                              "ms/frame, read %.0f%%), misses %ld of %ld, load %.0f%%",
                              e->workerCount, e->ringSize, low_headroom ? "low headroom" : "misses", fps, p, ms,
                              read_share * 100, (long)w.misses, (long)w.advances, load * 100);
                    w.start = now;
                    return;
                }
            } else if (!e->limitLogged) {
                e->limitLogged = 1;
                stand_log(e, "limit of %d threads (%s): threads give %.1f fps of the needed %.2f", e->maxThreads,
                          e->limitLabel, fps, p);
            }
        }
    }
    restart_window(e, now);
}

// The thread controller (only while the workers run with an automatic count,
// at least one of them, and not scrubbing).
void control(StandEngine *e, double now)
{
    const int threads = e->workerCount;
    if (e->ctlState == 0)
        control_cold(e, now, threads);
    else if (e->ctlState == 2)
        control_warm(e, now, threads);
    else
        control_settled(e, now, threads);
}

// Books on the frames the play clock passed without their being shown.
void count_missed(StandEngine *e, int n, double now)
{
    if (n == e->lastCounted || e->scrubOn)
        return;
    if (e->lastCounted >= 0) {
        const int64_t k = (int64_t)n - e->lastCounted;
        if (k >= 1 && k <= kMaxWantedJump) {
            const int64_t missed = e->lastCountedShown ? k - 1 : k;
            e->stats.missed += missed;
            if (now >= e->graceEnd) {
                e->window.advances += k;
                e->window.misses += missed;
            }
        }
    }
    e->lastCounted = n;
    e->lastCountedShown = e->shownFrame == n;
}

// Scrubbing: the ready slot nearest n, the lower index on a tie; -1 when
// there is none or it holds the shown frame.
int choose_scrub(StandEngine *e, int n)
{
    int best = -1;
    int64_t best_d = 0;
    for (int i = 0; i < e->ringSize; i++) {
        const StandSlot &s = e->slots[i];
        if (s.state != STAND_SLOT_READY)
            continue;
        const int64_t d = std::llabs((int64_t)s.frame - n);
        if (best < 0 || d < best_d) {
            best = i;
            best_d = d;
        }
    }
    return best >= 0 && e->slots[best].frame == e->shownFrame ? -1 : best;
}

// Playing: the highest ready frame <= n that is n itself or belongs to the
// current seek and is newer than what is shown; counts "late" when that is
// not n, and sends the workers to n when nothing is there and n lies outside
// their window.
int choose_playing(StandEngine *e, int n)
{
    const bool shown_of_seek = e->shownGeneration == e->generation;
    int best = -1;
    for (int i = 0; i < e->ringSize; i++) {
        const StandSlot &s = e->slots[i];
        if (s.state != STAND_SLOT_READY || s.frame > n)
            continue;
        const bool eligible = s.frame == n || (s.frame >= e->seekPos && (!shown_of_seek || s.frame > e->shownFrame));
        if (eligible && (best < 0 || s.frame > e->slots[best].frame))
            best = i;
    }
    if (best >= 0) {
        if (e->slots[best].frame != n)
            e->stats.late++;
        return best;
    }
    e->stats.late++;
    if (!(n >= e->readPos && (int64_t)n < (int64_t)e->readPos + e->ringSize)) {
        const int frames = e->clip.frame_count;
        e->readPos = frames <= 0 ? 0 : std::max(0, std::min(n, frames - 1));
        e->ringCond.notify_all();
    }
    return -1;
}

// Returns slot si after its development; stateLock held.
void give_back(StandEngine *e, int si, int generation, bool developed)
{
    StandSlot *s = &e->slots[si];
    const int f = s->frame;
    if (stand_frame_record(e, f) == s->record) {
        s->state = STAND_SLOT_READY;
    } else {
        stand_release_slot(s, 0);
        s->state = STAND_SLOT_FREE;
        s->frame = -1;
    }
    e->shownFrame = f;
    e->shownGeneration = generation;
    if (f == e->lastCounted)
        e->lastCountedShown = 1;
    if (developed)
        e->stats.shown++;
    if (!e->scrubOn && generation == e->generation && f >= e->readPos)
        e->readPos = f + 1 < e->clip.frame_count ? f + 1 : f;
    if (si >= e->ringSize) {
        stand_release_slot(s, 1);
        s->state = STAND_SLOT_FREE;
        s->frame = -1;
    }
    e->ringCond.notify_all();
}

// Clears the target to opaque black and draws the developed picture centred,
// rotated and never enlarged.
void draw(const StandDisplayHook *hook, int width, int height, int rotation)
{
    if (stand_gl.BindFramebuffer)
        stand_gl.BindFramebuffer(GL_FRAMEBUFFER, hook ? (GLuint)hook->fbo : 0);
    if (stand_gl.Viewport)
        stand_gl.Viewport(0, 0, std::max(width, 0), std::max(height, 0));
    if (stand_gl.ClearColor)
        stand_gl.ClearColor(0, 0, 0, 1);
    if (stand_gl.Clear)
        stand_gl.Clear(GL_COLOR_BUFFER_BIT);
    if (!hook || !hook->outputSize || !hook->draw)
        return;
    int out_w = 0, out_h = 0;
    hook->outputSize(hook->user, &out_w, &out_h);
    if (width <= 0 || height <= 0 || out_w <= 0 || out_h <= 0)
        return;
    if (rotation == 90 || rotation == 270)
        std::swap(out_w, out_h);
    const double scale = std::min({(double)width / out_w, (double)height / out_h, 1.0});
    const int w = (int)(out_w * scale), h = (int)(out_h * scale);
    hook->draw(hook->user, (width - w) / 2, (height - h) / 2, w, h);
}

}  // namespace

void stand_display_hook_install(StandEngine *e, const StandDisplayHook *hook)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    if (hook) {
        g_hook = *hook;
        g_hook_set = 1;
    }
}

void stand_display_hook_remove(StandEngine *e, void *user)
{
    std::lock_guard<std::mutex> lock(e->stateLock);
    if (g_hook_set && (!user || g_hook.user == user)) {
        g_hook = StandDisplayHook{};
        g_hook_set = 0;
    }
}

void stand_log(StandEngine *e, const char *format, ...)
{
    char line[sizeof e->pacingLine];
    va_list ap;
    va_start(ap, format);
    const int r = vx_vsnprintf_c(line, sizeof line, format, ap);
    va_end(ap);
    if (r < 0) {
        line[0] = 0;
    } else if (r >= (int)sizeof line) {
        // Cut at the limit: drop a character whose bytes did not all fit.
        size_t len = sizeof line - 1;
        size_t lead = len;
        while (lead > 0 && ((unsigned char)line[lead - 1] & 0xC0) == 0x80)
            lead--;
        if (lead > 0) {
            const unsigned char c = (unsigned char)line[lead - 1];
            const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
            if (lead - 1 + need > len)
                len = lead - 1;
        }
        line[len] = 0;
    }
    memcpy(e->pacingLine, line, sizeof line);
    e->logCount++;
}

int32_t stand_pace(StandEngine *e, int32_t n, int32_t width, int32_t height, int32_t rotation)
{
    std::unique_lock<std::mutex> lock(e->stateLock);
    if (!g_hook_set && !e->programs)
        return -1;
    const StandDisplayHook hook = g_hook;
    const bool has_hook = g_hook_set != 0;
    // The clock is read once, and only when a step needs it: a paint of the
    // frame already shown with the pool idle only redraws.
    const bool moved = n != e->wantedFrame || (n != e->lastCounted && !e->scrubOn);
    const bool controlled = e->running && e->autoThreads && e->workerCount >= 1 && !e->scrubOn;
    const double now = moved || controlled ? e->clock() : 0;

    // The wanted frame, for the workers' prediction: only a step forward of
    // at most 64 frames counts as the play head moving.
    if (n != e->wantedFrame) {
        if (e->wantedFrame >= 0 && (int64_t)n - e->wantedFrame >= 1 && (int64_t)n - e->wantedFrame <= kMaxWantedJump)
            e->wantedAdvanceTime = now;
        e->wantedFrame = n;
        e->wantedSetTime = now;
    }
    count_missed(e, n, now);
    if (controlled)
        control(e, now);

    int result = 0;
    const int si = n == e->shownFrame ? -1 : e->scrubOn ? choose_scrub(e, n) : choose_playing(e, n);
    if (si >= 0) {
        StandSlot *s = &e->slots[si];
        s->state = STAND_SLOT_IN_USE;
        const int generation = e->generation;
        const bool decoded = s->decoded && s->samples;
        lock.unlock();
        // Development, without the lock; a slot without decoded data fails.
        const double t0 = e->clock();
        const bool developed = decoded && has_hook && hook.developSlot && hook.developSlot(hook.user, si) == 0;
        const double t1 = e->clock();
        lock.lock();
        e->stats.uploadMs += t1 - t0;
        give_back(e, si, generation, developed);
        result = developed ? 1 : -1;
    }
    lock.unlock();
    draw(has_hook ? &hook : nullptr, width, height, rotation);
    return result;
}
