// The facts of a clip the shell shows as properties, read from the core's
// probe (without a picture) through a stream descriptor, and for a .lirvo
// the recording's wall-clock time from its header. Every function may run
// on several threads at once (each with its own descriptor and record).
#pragma once
#include <cstdint>

#include "shellext/shell_picture.h"

// Longest texts kept from the probe (bytes, the terminator not counted).
constexpr int CLIP_PROPS_CONTAINER_MAX = 15;
constexpr int CLIP_PROPS_AUDIO_MAX = 31;
constexpr int CLIP_PROPS_CAMERA_MAX = 63;
constexpr int CLIP_PROPS_LEVEL_MAX = 15;

struct ClipProps {
    int ok;
    char container[CLIP_PROPS_CONTAINER_MAX + 1];
    int width, height;
    double fps;
    double duration;  // seconds
    int64_t bitrate;  // bit/s
    int hasAudio;
    int audioRate, audioChannels, audioBits;
    char make[CLIP_PROPS_CAMERA_MAX + 1];
    char model[CLIP_PROPS_CAMERA_MAX + 1];
    char level[CLIP_PROPS_LEVEL_MAX + 1];
    int hasDate;
    int64_t recordingTime;  // ns since 1970-01-01 UTC
};

// Probes the clip on fd and fills out (zeroed first): 0, or -1 when the
// probe fails or does not say "ok":1. A .lirvo whose header holds a
// wall-clock time above 0 gets it as recordingTime with hasDate.
int shell_parse_probe(int fd, ClipProps *out);

// shell_parse_probe inside a guard: a C++ exception out of the core gives
// -1 with a zeroed record.
int shell_probe_props(int fd, ClipProps *out);

// Reads the record's fields from a probe's JSON text (NUL-terminated): 0,
// or -1 when "ok" is missing, a string or not exactly 1. Numbers follow the
// C locale whatever the process's locale is; values outside a field's range
// are clamped to it (sizes, rates and counts never below 0), NaN reads as
// 0. Strings are cut to the field (at a whole UTF-8 sequence).
int shell_props_from_json(const char *json, ClipProps *out);

// The core's probe as shell_parse_probe calls it. Tests replace it (null
// puts the core's own back); returns the one in use before. Set it while no
// clip is being read.
ShellProbeFn shell_props_set_probe(ShellProbeFn fn);
