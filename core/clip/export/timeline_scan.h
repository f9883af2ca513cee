// The bad-frame scan of a timeline: every frame of its clip read and
// checked, built on the frame decoding above the clip layer. One thread at a
// time per timeline and clip.
#pragma once
#include "core/clip/timeline.h"

// Progress of the bad-frame scan: frames done of total; non-zero cancels.
typedef int (*TimelineScanProgress)(void *user, int done, int total);
// Reads every frame of clip (the one t was built from) and marks those that
// cannot be read or whose CRC-32 is wrong (a .lirvo frame: that does not
// decode, or whose slices are all bad), then rebuilds the slot map. The
// number of frames newly marked; -1 when cancelled (the marks found so far
// stay); -2 with "no whole frame" when no good frame is left; -3 with "out
// of memory for a frame".
int timeline_scan_bad_frames(Timeline *t, ClipContext *clip, TimelineScanProgress progress, void *user);
