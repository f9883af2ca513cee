// Export test helpers: a sink that records every call in order and keeps the
// bytes of each file (or fails an open, a close or the writes on request),
// and a RAW-ZIP clip exported through it.
#pragma once
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/clip/export/export.h"
#include "core/container/source/lirvo_decode.h"
#include "tests/clip/clip_test_util.h"

namespace exptest {

struct RecFile {
    std::string name, mime;
    std::vector<u8> bytes;  // what arrived, read back at close
    int closed = 0;
    int ok = -1;            // close's ok
    bool written = false;   // the file-written member came
    ExportFileInfo info{};  // its record (name points into `name`)
};

struct RecordingSink {
    vxtest::TempDir dir;
    std::vector<std::string> events;  // "begin", "list", "open", "close", "written", "progress", "seen"
    std::vector<RecFile> files;
    std::vector<ExportProgress> progress;
    int open_now = -1;  // index of the file open now
    bool overlap = false;
    // Failures on request (file index in open order; -1 never).
    int fail_open_at = -1;
    int fail_close_at = -1;
    int full_at = -1;          // this file's descriptor refuses writes
    int stop_after_files = -1; // progress returns 1 once this many files are written
    bool with_close = true;
    int cancel = 0;
    int cancel_after_files = -1;  // sets the cancel flag once this many files are written
    // The file list, when the sink asks for it (with_list).
    bool with_list = false;
    int lists = 0;
    std::vector<std::string> list_names, list_mimes;
    std::vector<i64> list_sizes;
    // begin's arguments.
    int begins = 0;
    ExportNaming naming{};
    i64 slot_base = 0, slot_count = 0, frame_bytes = 0;
    std::string begin_mime;
    // The frames shown to frame_seen (with_seen): "frame rc bad_slices
    // reference-frame", the reference named by the frame last seen in its
    // record (-1 none).
    bool with_seen = false;
    std::vector<std::string> seen;
    std::map<const void *, int> seen_in;

    ExportSink sink()
    {
        ExportSink s{};
        s.user = this;
        s.open = [](void *u, const char *name, const char *mime) { return ((RecordingSink *)u)->on_open(name, mime); };
        if (with_close)
            s.close = [](void *u, int fd, int ok) { return ((RecordingSink *)u)->on_close(fd, ok); };
        s.progress = [](void *u, const ExportProgress *p) { return ((RecordingSink *)u)->on_progress(p); };
        s.file_written = [](void *u, const ExportFileInfo *f) { ((RecordingSink *)u)->on_written(f); };
        s.cancel = &cancel;
        s.begin = [](void *u, const ExportNaming *n, i64 base, i64 count, const char *mime, i64 bytes) {
            RecordingSink *r = (RecordingSink *)u;
            r->events.push_back("begin");
            r->begins++;
            r->naming = *n;
            r->slot_base = base;
            r->slot_count = count;
            r->begin_mime = mime;
            r->frame_bytes = bytes;
        };
        if (with_list)
            s.file_list = [](void *u, int count, char **names, const char **mimes, i64 *sizes) {
                RecordingSink *r = (RecordingSink *)u;
                r->events.push_back("list");
                r->lists++;
                for (int i = 0; i < count; i++) {
                    r->list_names.push_back(names[i]);
                    r->list_mimes.push_back(mimes[i]);
                    r->list_sizes.push_back(sizes[i]);
                }
            };
        if (with_seen)
            s.frame_seen = [](void *u, int frame, int rc, const DecodedFrame *rec, const DecodedFrame *ref) {
                ((RecordingSink *)u)->on_seen(frame, rc, rec, ref);
            };
        return s;
    }

    void on_seen(int frame, int rc, const DecodedFrame *rec, const DecodedFrame *ref)
    {
        events.push_back("seen");
        const auto r = seen_in.find(ref);
        seen.push_back(std::to_string(frame) + " " + std::to_string(rc) + " " + std::to_string(rec->bad_slices) +
                       " " + std::to_string(ref && r != seen_in.end() ? r->second : -1));
        seen_in[rec] = rc == 0 ? frame : -1;
    }

    std::string path(size_t i) const { return dir.file("f" + std::to_string(i)); }

    int on_open(const char *name, const char *mime)
    {
        events.push_back("open");
        if (open_now >= 0)
            overlap = true;
        const int index = (int)files.size();
        if (index == fail_open_at)
            return -1;
        RecFile f;
        f.name = name;
        f.mime = mime;
        files.push_back(f);
        const int fd = index == full_at ? ::open("/dev/full", O_WRONLY)
                                        : ::open(path((size_t)index).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        open_now = index;
        return fd;
    }

    int on_close(int fd, int ok)
    {
        events.push_back("close");
        ::close(fd);
        if (open_now < 0)
            return 1;
        RecFile &f = files[(size_t)open_now];
        f.closed++;
        f.ok = ok;
        if (open_now != full_at)
            f.bytes = vxtest::read_file(path((size_t)open_now));
        const int index = open_now;
        open_now = -1;
        return index == fail_close_at ? 1 : 0;
    }

    void on_written(const ExportFileInfo *info)
    {
        events.push_back("written");
        for (RecFile &f : files)
            if (f.name == info->name) {
                f.written = true;
                f.info = *info;
                f.info.name = f.name.c_str();
            }
    }

    int on_progress(const ExportProgress *p)
    {
        events.push_back("progress");
        progress.push_back(*p);
        if (cancel_after_files >= 0 && p->files_written >= cancel_after_files)
            cancel = 1;
        return stop_after_files >= 0 && p->files_written >= stop_after_files ? 1 : 0;
    }

    // Names of the files handed to open, in order.
    std::vector<std::string> names() const
    {
        std::vector<std::string> v;
        for (const RecFile &f : files)
            v.push_back(f.name);
        return v;
    }
    const RecFile *find(const std::string &name) const
    {
        for (const RecFile &f : files)
            if (f.name == name)
                return &f;
        return nullptr;
    }
};

// A clip built from spec and exported as `name` into a recording sink.
struct Export {
    cliptest::Clip clip;
    RecordingSink rec;
    ExportReport report{};
    int rc = -99;

    explicit Export(const RzSpec &spec, u32 flags = 0) : clip(spec, flags) {}
    int run(const char *name = "clip")
    {
        const ExportSink s = rec.sink();
        rc = export_clip(&clip.ctx, name, &s, &report);
        return rc;
    }
    std::string json() const
    {
        char buf[8192];
        export_report_json(&report, buf, sizeof buf);
        return buf;
    }
};

// Four BCD bytes of frame count n at fps (frames, seconds, minutes, hours of
// the day).
inline std::vector<u8> bcd(u64 n, u64 fps)
{
    const u64 s = n / fps;
    const u64 v[4] = {n % fps % 100, s % 60, s / 60 % 60, s / 3600 % 24};
    std::vector<u8> out;
    for (u64 x : v)
        out.push_back((u8)((x / 10) << 4 | (x % 10)));
    return out;
}

}  // namespace exptest
