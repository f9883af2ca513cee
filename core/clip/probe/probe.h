// Clip probe: one call that opens a clip file on a private context, describes
// it as one fixed JSON object and optionally makes an upright thumbnail (the
// recording's embedded preview picture, or a frame developed at half size on
// the calling thread). The ProbeResult is the caller's; its buffers are freed
// by probe_result_free. Probes of different files may run at once.
#pragma once
#include "core/base/vx_base.h"

// Room of ProbeResult::json, NUL included.
constexpr int PROBE_JSON_BYTES = 4096;

// Flags of probe_clip.
constexpr unsigned PROBE_WARP = 1;        // a developed thumbnail goes through the lens warp
constexpr unsigned PROBE_CLIP_READER = 2; // .lirvo: develop through the clip's own reader first
constexpr unsigned PROBE_EMBEDDED = 4; // .lirvo: the embedded preview picture (not with PROBE_WARP)

struct ProbeResult {
    u32 *pixels;       // 0xFFRRGGBB, rows top to bottom, upright; owned (malloc); null when none
    u32 width, height; // of the pixels, or of the embedded picture when that was taken
    i32 thumb_frame;   // frame the thumbnail shows, -1 none
    i32 rotation;      // 0, 90, 180, 270 applied
    i32 warp_applied;  // 0 / 1
    i64 picture_ts;    // the embedded picture's timestamp (sensor clock)
    u8 *picture;       // the embedded picture as stored; owned (malloc); null when none
    u32 picture_bytes;
    double open_ms;
    double thumb_ms;
    char json[PROBE_JSON_BYTES];
};

// Probes the clip on fd (which stays the caller's) into out (zeroed first).
// A thumbnail is made only when both sizes are positive. 0 when the clip
// opened, with or without a thumbnail; -1 when it did not ({"ok":0,"err":...}).
int probe_clip(int fd, int thumb_width, int thumb_height, unsigned flags, ProbeResult *out);
// Frees the pixels and the picture and zeroes the picture's size; the JSON
// text stays. Null allowed.
void probe_result_free(ProbeResult *r);
