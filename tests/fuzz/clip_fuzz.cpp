// Fuzz target, end to end: the input as a clip file (.lirvo or RAW-ZIP) in a
// memory file, opened as the converter opens it: the clip and its timeline
// (frame index, timecodes, sound plan), the start of its sound, and every
// frame (up to a cap) through a frame source, decoded to 16-bit samples with
// the CRC checked. Seeds: mklirvo presets and mkrawzip variants at small
// sizes.
//
// VXFUZZ_LIRVO_CRC_BUDGET=BYTES sets the bytes of long chunks a .lirvo
// reader checks by whole reads before it turns to its CRC checkpoints, which
// a small input never reaches otherwise (0: every long chunk after the
// first goes through them).
#include <cstdlib>

#include "core/container/lirvo/lirvo_reader_internal.h"
#include "tests/fuzz/fuzz_clip.h"
#include "tests/fuzz/fuzz_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const bool budget_set = [] {
        const char *v = getenv("VXFUZZ_LIRVO_CRC_BUDGET");
        if (v && *v)
            lirvo_test_crc_whole_budget(strtoll(v, nullptr, 10));
        return true;
    }();
    (void)budget_set;
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    vxfuzz::exercise_clip(fd);
    close(fd);
    return 0;
}
