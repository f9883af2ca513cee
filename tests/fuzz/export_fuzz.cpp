// Fuzz target: the input as a clip file (.lirvo or RAW-ZIP) in a memory file,
// opened as the CinemaDNG export opens it and exported whole into a sink that
// throws the bytes away: the timeline and naming, every frame's DNG (the
// archive's records patched, or a .lirvo frame decoded and written), repeats
// and lead fill, the sound as a Broadcast WAV or a copy, and the archive's
// sidecars; then the report as JSON. The sink cancels after a few dozen
// files, since an input may claim many tiny frames. Each file goes into a
// memory file whose length is measured when it closes; as the disk plans
// its files from what the export reports, a file must have the size handed
// to file_written, and a DNG file a slot below the count handed to begin,
// which comes once before any file. A break of it aborts. Seeds: the clip
// target's.
#include <cstdio>
#include <cstdlib>
#include <sys/mman.h>
#include <unistd.h>

#include "core/clip/clip.h"
#include "core/clip/export/export.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

constexpr int kMaxFiles = 48;

struct Discard {
    int open_files;
    int begun;
    i64 slots;
    i64 closed_bytes;  // length of the file closed last, -1 unknown
};

void fail(const char *what, const char *name)
{
    fprintf(stderr, "export_fuzz: %s (%s)\n", what, name ? name : "");
    abort();
}

int sink_open(void *user, const char *name, const char *)
{
    Discard *d = (Discard *)user;
    if (!d->begun)
        fail("a file opened before begin", name);
    const int fd = memfd_create("fuzz-export", 0);
    if (fd >= 0)
        d->open_files++;
    return fd;
}

int sink_close(void *user, int fd, int ok)
{
    Discard *d = (Discard *)user;
    d->open_files--;
    d->closed_bytes = ok ? (i64)lseek(fd, 0, SEEK_END) : -1;
    return close(fd);
}

void sink_begin(void *user, const ExportNaming *, i64, i64 slot_count, const char *, i64)
{
    Discard *d = (Discard *)user;
    if (d->begun++)
        fail("begin called twice", nullptr);
    d->slots = slot_count;
}

void sink_written(void *user, const ExportFileInfo *info)
{
    Discard *d = (Discard *)user;
    if (!info->name)
        fail("a file without a name", nullptr);
    if (d->closed_bytes < 0 || (u64)d->closed_bytes != info->bytes) {
        fprintf(stderr, "export_fuzz: %lld bytes written, %llu reported\n", (long long)d->closed_bytes,
                (unsigned long long)info->bytes);
        fail("a file is not the size the export reports", info->name);
    }
    if (info->kind == EXPORT_FILE_DNG && (info->slot < 0 || info->slot >= d->slots))
        fail("a DNG file outside the slots handed to begin", info->name);
}

int sink_progress(void *, const ExportProgress *p) { return p->files_written >= kMaxFiles; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const int fd = vxfuzz::memfile(data, size);
    if (fd < 0)
        return 0;
    ClipContext clip;
    if (clip_open_nocache(&clip, fd, CLIP_OPEN_LIRVO) == 0) {
        Discard d = {0, 0, 0, -1};
        ExportSink sink = {};
        sink.user = &d;
        sink.open = sink_open;
        sink.close = sink_close;
        sink.progress = sink_progress;
        sink.begin = sink_begin;
        sink.file_written = sink_written;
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
