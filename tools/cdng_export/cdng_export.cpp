// cdng_export CLIP OUTDIR [--pipe]: exports a clip as a CinemaDNG file set
// into OUTDIR (made when missing) through a folder sink, and prints the
// export report as JSON on stdout. Every written file gives one line on
// stderr (name, kind, source, slot, copy kind, bytes, TimeCodes offset), and
// progress every 20 files and at the last. With --pipe the export writes
// each file into a pipe that a second thread drains into the file, as a sink
// that hashes what arrives would see it. The clip name is the file name
// after its last '/' or '\', without a final ".lirvo". Exit status 0, 1
// when the clip does not open, 2 for a usage error, 3 when the export fails.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/clip/export/export.h"
#include "platform/vx_thread.h"

namespace {

struct Drain {
    VxThread thread;
    int in = -1;   // read end of the pipe
    int out = -1;  // the real file
    int failed = 0;
};

struct FolderSink {
    std::string dir;
    bool pipe_mode = false;
    std::string path;  // of the file being written (files never overlap)
    int file_fd = -1;
    Drain drain;
};

void *drain_run(void *arg)
{
    Drain *d = (Drain *)arg;
    static char buf[1 << 16];
    for (;;) {
        const ssize_t n = read(d->in, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            d->failed = 1;
            break;
        }
        // After a failed write the pipe is still drained to its end, so
        // that the export's writes never wait on a reader that left.
        for (ssize_t done = 0; !d->failed && done < n;) {
            const ssize_t w = write(d->out, buf + done, (size_t)(n - done));
            if (w <= 0) {
                if (w < 0 && errno == EINTR)
                    continue;
                d->failed = 1;
                break;
            }
            done += w;
        }
    }
    return nullptr;
}

int sink_open(void *user, const char *name, const char *)
{
    FolderSink *s = (FolderSink *)user;
    // The export never hands out a name with a folder in it; a sink that
    // writes into a folder checks all the same.
    if (!name[0] || strchr(name, '/') || strchr(name, '\\') || !strcmp(name, ".") || !strcmp(name, ".."))
        return -1;
    s->path = s->dir + "/" + name;
    const int fd = open(s->path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || !s->pipe_mode)
        return fd;
    int p[2];
    if (pipe(p) != 0) {
        close(fd);
        return -1;
    }
    s->drain = Drain{};
    s->drain.in = p[0];
    s->drain.out = fd;
    if (vx_thread_start(&s->drain.thread, 0, drain_run, &s->drain) != 0) {
        close(p[0]);
        close(p[1]);
        close(fd);
        return -1;
    }
    return p[1];
}

int sink_close(void *user, int fd, int ok)
{
    FolderSink *s = (FolderSink *)user;
    int rc = close(fd);
    if (s->pipe_mode) {
        vx_thread_join(&s->drain.thread);
        close(s->drain.in);
        if (close(s->drain.out) != 0 || s->drain.failed)
            rc = -1;
    }
    if (!ok || rc != 0)
        unlink(s->path.c_str());
    return rc;
}

void sink_file_written(void *, const ExportFileInfo *f)
{
    fprintf(stderr, "file name=%s kind=%d source=%d slot=%lld copy=%d bytes=%llu tc=%d\n", f->name, f->kind,
            f->source_index, (long long)f->slot, f->copy_kind, (unsigned long long)f->bytes, f->timecode_offset);
}

int sink_progress(void *, const ExportProgress *p)
{
    if (p->files_written % 20 == 0 || p->files_written >= p->files_expected)
        fprintf(stderr, "progress files=%d/%d bytes=%llu\n", p->files_written, p->files_expected,
                (unsigned long long)p->bytes_written);
    return 0;
}

std::string clip_name_of(const char *path)
{
    std::string n = path;
    const size_t cut = n.find_last_of("/\\");
    if (cut != std::string::npos)
        n = n.substr(cut + 1);
    if (n.size() >= 7 && strcasecmp(n.c_str() + n.size() - 6, ".lirvo") == 0)
        n.resize(n.size() - 6);
    return n;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc < 3 || argc > 4 || (argc == 4 && strcmp(argv[3], "--pipe") != 0)) {
        fputs("usage: cdng_export CLIP OUTDIR [--pipe]\n", stderr);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY);
    if (fd < 0) {
        fprintf(stderr, "cdng_export: cannot open %s\n", argv[1]);
        return 1;
    }
    ClipContext clip;
    if (clip_open_nocache(&clip, fd, CLIP_OPEN_LIRVO) != 0) {
        fprintf(stderr, "cdng_export: %s\n", clip.error);
        clip_close(&clip);
        close(fd);
        return 1;
    }
    if (mkdir(argv[2], 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "cdng_export: cannot make %s\n", argv[2]);
        clip_close(&clip);
        close(fd);
        return 1;
    }
    FolderSink folder;
    folder.dir = argv[2];
    folder.pipe_mode = argc == 4;
    ExportSink sink{};
    sink.user = &folder;
    sink.open = sink_open;
    sink.close = sink_close;
    sink.progress = sink_progress;
    sink.file_written = sink_file_written;
    ExportReport report;
    const std::string name = clip_name_of(argv[1]);
    const int rc = export_clip(&clip, name.c_str(), &sink, &report);
    static char json[65536];
    export_report_json(&report, json, sizeof json);
    puts(json);
    clip_close(&clip);
    close(fd);
    return rc == 0 ? 0 : 3;
}
