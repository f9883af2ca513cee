// Fuzz target: the input as a .lirvo file in a memory file, opened by the
// full reader (chunk heads, header fields, index chain, end index and
// trailer, the walk and its resynchronisation) and then read as the clip
// layer reads it: every frame's head and slice table, its metadata (key and
// delta records), the camera modules, the preview, the sound records (format
// summary and a stretch of samples) and the motion-sensor samples. The
// bounded opens of probes and thumbnails run on it too. Seeds: mklirvo
// presets at small sizes.
//
// Every open and its reads run twice: once as a reader runs on a real
// recording (long chunks checked by whole reads, since a small input never
// spends their budget), once with that budget at nothing, so that every long
// chunk after the first goes through the CRC checkpoints. The two must find
// the same; any difference aborts.
#include <cstdio>

#include "core/container/lirvo/lirvo_quick.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "tests/fuzz/fuzz_lirvo.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

struct Outcome {
    u64 full, full_reads, quick, quick_reads;
};

Outcome run(int fd)
{
    Outcome out{};
    LirvoOpenOptions o = {};
    o.cache_folder = "";
    LirvoReader r{};
    const int rc = lirvo_open_cached(&r, fd, &o);
    out.full = vxfuzz::lirvo_open_digest(rc, &r);
    if (rc == 0)
        out.full_reads = vxfuzz::read_lirvo(&r);
    lirvo_reader_close(&r);

    LirvoReader q{};
    const int qrc = lirvo_open_quick(&q, fd, 2);
    out.quick = vxfuzz::lirvo_open_digest(qrc, &q);
    if (qrc >= 0)
        out.quick_reads = vxfuzz::read_lirvo(&q);
    lirvo_reader_close(&q);
    return out;
}

void check(bool same, const char *what)
{
    if (same)
        return;
    fprintf(stderr, "lirvo_fuzz: %s differs with and without the CRC checkpoints\n", what);
    abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    lirvo_test_crc_whole_budget(-1);
    const Outcome whole = run(fd);
    lirvo_test_crc_whole_budget(0);
    const Outcome marks = run(fd);
    lirvo_test_crc_whole_budget(-1);
    check(whole.full == marks.full, "the full open");
    check(whole.full_reads == marks.full_reads, "a read of the full open");
    check(whole.quick == marks.quick, "the quick open");
    check(whole.quick_reads == marks.quick_reads, "a read of the quick open");

    u8 *p = nullptr;
    u32 n = 0;
    if (lirvo_read_preview(fd, &p, &n, nullptr) == 0)
        free(p);
    close(fd);
    return 0;
}
