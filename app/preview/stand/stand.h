// The desktop application's playback engine behind one C interface: a Stand
// opens one .lirvo clip, decodes its frames ahead of the play head on worker
// threads and offers the clip's sound to the audio output. Paths and texts
// are UTF-8. Every operation is called on the GUI thread except
// stand_read_audio, which the audio output calls from its own thread.
#pragma once
#include <cstdint>

#include "app/preview/stand/stand_engine.h"

// The sound format offered to the audio output (all zero when the clip has
// no playable sound).
struct StandAudioFormat {
    int32_t present;        // 1 when the clip has playable sound
    int32_t sampleRate;     // Hz
    int32_t channels;
    int32_t bitsPerSample;
    int32_t format;         // WAVE format tag: 1 integer PCM, 3 IEEE float
    int32_t blockAlign;     // bytes per sample frame
    int64_t frames;         // sample frames in the clip
    double startOffset;     // seconds: the clip's audio start time negated, else 0
};

struct StandGpu;

// One open clip (zero-filled on creation; stand_open / stand_close).
struct Stand {
    int32_t fd;             // -1 after opening: the engine keeps its own descriptor
    StandEngine *engine;    // owned
    int32_t gpuReady;       // the engine's GL programs exist
    StandGpu *gpu;          // the GPU side, owned; null until it is set up
    StandAudioFormat audio;
    int32_t closing;
    char *clipPath;         // copy of the path given to stand_open
    char lastError[512];
};

extern "C" {

// Opens the clip at path and starts its decoder workers (automatic count).
// Null on failure with the text in err: "out of memory", "cannot open the
// file" (also for anything that is not a regular file), the engine's text,
// "not .lirvo", "reader threads not started".
Stand *stand_open(const char *path, char *err, int errlen);
// Stops the workers and frees everything; null allowed.
void stand_close(Stand *stand);
// The clip's sound format, inside the Stand.
const StandAudioFormat *stand_audio_format(Stand *stand);
// Reads count sample frames from firstSampleFrame into out (room for count x
// blockAlign bytes; gaps read as zeros, a range past the end is cut): the
// sample frames read, or -1 when a read fails. Takes no engine lock.
int64_t stand_read_audio(Stand *stand, int64_t firstSampleFrame, int64_t count, void *out);

}  // extern "C"
