// Fuzz target: the input as a .lirvo file in a memory file, opened by the
// full reader (chunk heads, header fields, index chain, end index and
// trailer, the walk and its resynchronisation) and then read as the clip
// layer reads it: every frame's head and slice table, its metadata (key and
// delta records), the camera modules, the preview, the sound records (format
// summary and a stretch of samples) and the motion-sensor samples. The
// bounded opens of probes and thumbnails run on it too. Seeds: mklirvo
// presets at small sizes.
#include "core/container/lirvo/lirvo_quick.h"
#include "tests/fuzz/fuzz_lirvo.h"
#include "tests/fuzz/fuzz_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    LirvoOpenOptions o = {};
    o.cache_folder = "";
    LirvoReader r{};
    if (lirvo_open_cached(&r, fd, &o) == 0)
        vxfuzz::read_lirvo(&r);
    lirvo_reader_close(&r);

    LirvoReader q{};
    if (lirvo_open_quick(&q, fd, 2) >= 0)
        vxfuzz::read_lirvo(&q);
    lirvo_reader_close(&q);

    u8 *p = nullptr;
    u32 n = 0;
    if (lirvo_read_preview(fd, &p, &n, nullptr) == 0)
        free(p);
    close(fd);
    return 0;
}
