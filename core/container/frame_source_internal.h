// Frame-source internals shared by the sources' files and their tests: the
// .lirvo source's record and operations, and the decoded-frame test hook.
#pragma once
#include "core/clip/clip.h"
#include "core/container/frame_source.h"
#include "core/container/lirvo_decode.h"

// The .lirvo source (zeroed at creation).
struct LirvoSource {
    FrameSource base;
    ClipContext clip;
    i32 ref_index;     // the latest frame read with no bad slice; -1 none
    DecodedFrame ref;  // decoded lazily when a damaged frame needs it
    i32 ref_held;      // the frame ref holds, -1 none
    char error[FSRC_ERROR_BYTES];
};

int fsrc_lirvo_frame_count(FrameSource *src);
double fsrc_lirvo_frame_rate(FrameSource *src);
const DngInfo *fsrc_lirvo_first_dng(FrameSource *src);
int fsrc_lirvo_read_frame(FrameSource *src, int index, SourceFrame *out, int flags);
const char *fsrc_lirvo_last_error(FrameSource *src);
void fsrc_lirvo_destroy(FrameSource *src);
// Release callback of a .lirvo attachment (a heap DecodedFrame).
void fsrc_lirvo_frame_release(void *attachment);

// Test hook: the n-th buffer growth of lirvo_decode_frame from now on fails
// as out of memory (0 turns it off).
void lirvo_decode_test_fail_alloc(int n);
