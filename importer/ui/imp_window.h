// The clip settings window the editor opens from a clip's source settings:
// a modal dark window in the host's interface language in which the user
// edits one clip's ImportSettings while a preview of the clip, developed with
// the edited settings, follows every change. Also the plug-in's other window,
// the warning box of a failed graphics card.
//
// The window runs on the thread of the host's QApplication: a caller on
// another thread waits for it. A host without a QApplication gets one of
// the plug-in's own, made on the calling thread and kept, when a display
// can be reached. This header has no Qt in it: the plug-in's selectors call
// it as plain functions.
#pragma once
#include <cstdint>

#include "importer/import_settings.h"

// Renders frame `frame` of the preview with the settings: 0 with a
// malloc'd buffer of *width x *height 8-bit BGRA pixels, bottom row first
// (the window then owns it), or -1. Called on the preview thread only.
typedef int (*ImpRenderFn)(void *preview, const ImportSettings *settings, int64_t frame, uint8_t **pixels,
                           int32_t *width, int32_t *height);
// The preview session's noise-reduction state (imp_nr_state).
typedef int (*ImpNrStateFn)(void *preview);

// What the window shows the clip with; borrowed for the window's lifetime.
struct ImpPreviewSource {
    void *preview;
    int64_t frames;
    int32_t rateNum, rateDen;
    ImpRenderFn render;
    ImpNrStateFn nrState;
};

extern "C" {

// Makes sure windows can be shown (a QApplication with a display) and finds
// the owner of the next window: the host's active window, else its largest
// visible top-level window, else none. 0 with *owner set (null: none), or -1
// when there is no display or no thread to show windows on.
int imp_window_owner(void **owner);

// Runs the settings window for the clip at path (UTF-16, NUL-terminated)
// over the owner from imp_window_owner (checked again; one that is gone
// counts as none), in language row lang, on a copy of *settings; preview
// may be null (no preview column). 1 when OK was pressed (*settings and
// *use_default written back), 0 when cancelled, -1 when no window could be
// shown.
int imp_window_run(void *owner, const char16_t *path, ImportSettings *settings, int32_t *use_default,
                   const ImpPreviewSource *preview, int lang);

// The warning box of a failed graphics card (caption and text given),
// shown without owner on the QApplication's thread when the host has one;
// the caller never waits for it. False when the host has no QApplication
// (the plug-in's own, made for the settings window, runs no event loop
// between its windows).
bool imp_window_warning(const char16_t *caption, const char16_t *text);

}  // extern "C"
