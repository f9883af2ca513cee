// Fuzz target: the input as the frame index (clip.frames.csv) of a small
// RAW-ZIP clip, which is then opened as a clip (the index's header, rows,
// names, timestamps and slots checked against the frames) with its timeline
// and frames. Seeds: indexes as mkrawzip generates them, with their faults.
#include "tests/fuzz/fuzz_clip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vxfuzz::clip_around(nullptr, data, size);
    return 0;
}
