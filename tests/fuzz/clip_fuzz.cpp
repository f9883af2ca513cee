// Fuzz target, end to end: the input as a clip file (.lirvo or RAW-ZIP) in a
// memory file, opened as the converter opens it: the clip and its timeline
// (frame index, timecodes, sound plan), the start of its sound, and every
// frame (up to a cap) through a frame source, decoded to 16-bit samples with
// the CRC checked. Seeds: mklirvo presets and mkrawzip variants at small
// sizes.
#include "tests/fuzz/fuzz_clip.h"
#include "tests/fuzz/fuzz_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    vxfuzz::exercise_clip(fd);
    close(fd);
    return 0;
}
