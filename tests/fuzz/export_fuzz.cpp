// Fuzz target: the input as a clip file (.lirvo or RAW-ZIP) in a memory file,
// opened as the CinemaDNG export opens it and exported whole into a sink that
// throws the bytes away: the timeline and naming, every frame's DNG (the
// archive's records patched, or a .lirvo frame decoded and written), repeats
// and lead fill, the sound as a Broadcast WAV or a copy, and the archive's
// sidecars; then the report as JSON. The sink cancels after a few dozen
// files, since an input may claim many tiny frames. Seeds: the clip target's.
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "core/clip/clip.h"
#include "core/clip/export/export.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

constexpr int kMaxFiles = 48;

struct Discard {
    int null_fd;
    int open_files;
};

int sink_open(void *user, const char *, const char *)
{
    Discard *d = (Discard *)user;
    const int fd = dup(d->null_fd);
    if (fd >= 0)
        d->open_files++;
    return fd;
}

int sink_close(void *user, int fd, int)
{
    Discard *d = (Discard *)user;
    d->open_files--;
    return close(fd);
}

int sink_progress(void *, const ExportProgress *p) { return p->files_written >= kMaxFiles; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return 0;
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    ClipContext clip;
    if (clip_open_nocache(&clip, fd, CLIP_OPEN_LIRVO) == 0) {
        Discard d = {null_fd, 0};
        ExportSink sink = {};
        sink.user = &d;
        sink.open = sink_open;
        sink.close = sink_close;
        sink.progress = sink_progress;
        ExportReport report;
        export_clip(&clip, "clip", &sink, &report);
        // Every file the export opened it also closed.
        if (d.open_files != 0)
            abort();
        static char json[1 << 16];
        export_report_json(&report, json, (int)sizeof json);
    }
    clip_close(&clip);
    close(fd);
    return 0;
}
