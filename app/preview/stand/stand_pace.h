// The render step of the playback engine and what it reports: the frame to
// show at each paint with the books on frames the play clock passed, the
// thread controller that sizes the decoder pool from measured decode times,
// the centred draw through the display hook, the engine's log line and the
// one-line statistics. Everything here runs on the GUI thread.
#pragma once
#include <cstdint>

#include "app/preview/stand/stand_engine.h"

// The operations by which the render step develops and draws through the GPU
// side. One hook is installed process-wide at a time.
struct StandDisplayHook {
    void *user;  // the GPU side
    int32_t fbo;  // target framebuffer of the current render
    // Makes the slot's frame the developer's current picture: 0 when done.
    int32_t (*developSlot)(void *user, int slot);
    // The size of the developed picture (0 x 0 when there is none).
    void (*outputSize)(void *user, int *w, int *h);
    // Draws the developed picture at x, y with size w x h into fbo.
    int32_t (*draw)(void *user, int x, int y, int w, int h);
    // Wakes the upload thread; null until one runs.
    void (*wakeUpload)(void *user);
};

extern "C" {

// Installs a copy of hook (with its fbo) as the process-wide display hook,
// under e's stateLock.
void stand_display_hook_install(StandEngine *e, const StandDisplayHook *hook);
// Removes the process-wide display hook when its user is `user` (any hook
// for null), under e's stateLock.
void stand_display_hook_remove(StandEngine *e, void *user);

// One paint: wantedFrame is the frame the play clock wants now, width x
// height the target's size in pixels, rotation 0, 90, 180 or 270. 1 when a
// newly developed frame was drawn, 0 when the picture was drawn again, -1
// when the development of the chosen frame failed (the previous picture
// stays), and -1 at once when there is neither a display hook nor the
// engine's GL programs. Takes stateLock; develops and draws without it.
int32_t stand_pace(StandEngine *e, int32_t wantedFrame, int32_t width, int32_t height, int32_t rotation);

// Formats one line into the engine's pacingLine (C locale; at most 399 bytes,
// a cut line shortened further to a whole UTF-8 character) and counts it in
// logCount. stateLock held.
void stand_log(StandEngine *e, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The statistics of the interval since the previous report as one line of
// JSON into buf (at most len bytes with the NUL, as snprintf); starts a new
// interval. The length of the full report.
int32_t stand_engine_stats_json(StandEngine *e, char *buf, int32_t len);

}  // extern "C"
