// Fuzz target: the input as a WAV file (RIFF or RF64, ds64, fmt in every
// length, bext, padding and odd chunks). The header walk reads it alone as a
// head of its whole length and of a shorter length; then it is the sound
// entry of a small RAW-ZIP clip, whose timeline plans its sound and reads
// samples through the plan, and which is exported as CinemaDNG: the WAV is
// rewritten with its chunks before the data, a bext chunk carrying the
// frames' TimeReference and corrected sizes. A rewritten WAV must be whole:
// its RIFF size is the file's, its chunks lead to a data chunk that ends the
// file, and a bext chunk it carries holds the reported TimeReference; a
// break of it aborts. Seeds: wavgen variants.
#include <cstdio>
#include <fcntl.h>
#include <vector>

#include "core/clip/clip_internal.h"
#include "core/clip/export/export.h"
#include "tests/fuzz/fuzz_clip.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

// The export's files: a WAV into a memory file whose bytes are kept when it
// closes whole, every other file into the null device. The bytes of the file
// the export says it rewrote as a WAV (not an entry copied unchanged) stay.
struct WavSink {
    int null_fd;
    int wav_fd;
    int open_files;
    int wavs;
    std::vector<uint8_t> closed;
    std::vector<uint8_t> wav;
};

int sink_open(void *user, const char *, const char *mime)
{
    WavSink *s = (WavSink *)user;
    int fd;
    if (strcmp(mime, EXPORT_MIME_WAV) == 0) {
        fd = s->wav_fd = memfd_create("fuzz-wav", 0);
    } else {
        fd = dup(s->null_fd);
    }
    if (fd >= 0)
        s->open_files++;
    return fd;
}

int sink_close(void *user, int fd, int ok)
{
    WavSink *s = (WavSink *)user;
    s->open_files--;
    if (fd == s->wav_fd) {
        s->wav_fd = -1;
        const off_t n = ok ? lseek(fd, 0, SEEK_END) : -1;
        s->closed.clear();
        if (n >= 0) {
            s->closed.resize((size_t)n);
            if (n && pread(fd, s->closed.data(), (size_t)n, 0) != n)
                s->closed.clear();
        }
    }
    return close(fd);
}

void fail(const char *what);

void sink_written(void *user, const ExportFileInfo *info)
{
    WavSink *s = (WavSink *)user;
    if (info->kind != EXPORT_FILE_WAV)
        return;
    s->wavs++;
    if (info->bytes != s->closed.size())
        fail("is not the size the export reports");
    s->wav.swap(s->closed);
}

void fail(const char *what)
{
    fprintf(stderr, "wav_fuzz: the exported WAV %s\n", what);
    abort();
}

// The rewritten WAV's structure against the report.
void check_wav(const std::vector<uint8_t> &w, const ExportReport &r)
{
    const u64 n = w.size();
    if (n < 12 || memcmp(w.data(), "RIFF", 4) || memcmp(w.data() + 8, "WAVE", 4))
        fail("has no RIFF/WAVE head");
    if (vx_le32(w.data() + 4) != n - 8)
        fail("has a RIFF size that is not its length");
    u64 pos = 12;
    bool bext_checked = false;
    while (pos + 8 <= n) {
        const u8 *c = w.data() + pos;
        const u64 size = vx_le32(c + 4);
        if (!memcmp(c, "data", 4)) {
            if (pos + 8 + size + (size & 1) != n)
                fail("has a data chunk that does not end the file");
            return;
        }
        if (!memcmp(c, "bext", 4) && size >= 346 && pos + 8 + size <= n && !bext_checked) {
            bext_checked = true;
            if (vx_le64(c + 346) != r.time_ref)
                fail("has a bext TimeReference that is not the reported one");
        }
        pos += 8 + size + (size & 1);
    }
    fail("has no data chunk its chunks lead to");
}

// The clip around the WAV exported whole.
void export_around(const uint8_t *data, size_t size)
{
    static const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd < 0)
        return;
    const int fd = vxfuzz::clip_around_file("audio.wav", data, size);
    if (fd < 0)
        return;
    ClipContext clip;
    if (clip_open_nocache(&clip, fd, 0) == 0) {
        WavSink s{null_fd, -1, 0, 0, {}, {}};
        ExportSink sink = {};
        sink.user = &s;
        sink.open = sink_open;
        sink.close = sink_close;
        sink.file_written = sink_written;
        static ExportReport report;
        export_clip(&clip, "clip", &sink, &report);
        if (s.open_files != 0)
            abort();
        if (s.wavs > 1)
            fail("was written twice");
        if (!s.wav.empty())
            check_wav(s.wav, report);
    }
    clip_close(&clip);
    close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *head = vxfuzz::exact_copy(data, size);
    if (!head)
        return 0;
    ClipWavHeader h;
    if (clip_wav_parse(head, size, size, &h) && h.has_data && (h.data_start > size || h.data_bytes > size))
        abort();
    clip_wav_parse(head, size / 2, size, &h);
    free(head);
    vxfuzz::clip_around("audio.wav", data, size);
    export_around(data, size);
    return 0;
}
