// The clip side shared by the fuzz targets: a clip opened on a descriptor as
// the converter opens it (clip, timeline, a stretch of its sound, every frame
// through a frame source), and a small RAW-ZIP clip written around one
// entry under test (a sound file or the frame index) for the targets whose
// format lives inside a clip.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/clip/audio_read.h"
#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "core/container/source/frame_source.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace vxfuzz {

// Frames read per input at most (inputs may claim many tiny frames).
constexpr int kMaxFrames = 64;

// Opens fd as a clip, builds its timeline and reads the start of its sound
// through the plan, then reads its frames through a frame source.
inline void exercise_clip(int fd)
{
    // One worker: a pool of seven started for every input costs more than
    // the small clips take to read.
    clip_set_pool_threads(1);
    ClipContext ctx;
    LirvoOpenOptions o = {};
    o.cache_folder = "";
    if (clip_open(&ctx, fd, 0, &o) == 0) {
        Timeline t;
        if (timeline_build(&t, &ctx, 0) == 0 && t.audio.out == 1 && t.audio.block_align > 0) {
            const i64 count = (1 << 20) / t.audio.block_align;
            void *buf = malloc((size_t)(count * t.audio.block_align));
            if (buf) {
                audio_read(fd, &t.audio, 0, count, buf);
                if (t.audio.format == 3)
                    audio_read_s16(fd, &t.audio, 0, 256, (i16 *)buf);
                free(buf);
            }
        }
        timeline_free(&t);
        for (int i = 0; i < ctx.frame_count && i < kMaxFrames; i++)
            clip_frame_timecode(&ctx, i);
    }
    clip_close(&ctx);

    FrameSource *src = nullptr;
    char err[256];
    if (fsrc_open(&src, fd, err, sizeof err) == 0 && src) {
        const int n = src->ops->frame_count(src);
        src->ops->frame_rate(src);
        src->ops->first_dng(src);
        SourceFrame f = {};
        for (int i = 0; i < n && i < kMaxFrames; i++) {
            if (src->ops->read_frame(src, i, &f, FSRC_READ_UNPACK16 | FSRC_READ_CHECK_CRC) != 0)
                src->ops->last_error(src);
        }
        fsrc_frame_release(&f);
        src->ops->destroy(src);
    }
}

// A temporary file of this process, removed at exit.
inline const char *scratch_path()
{
    static std::string path;
    if (path.empty()) {
        char tmpl[] = "/tmp/vxfuzz-XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0)
            return nullptr;
        close(fd);
        path = tmpl;
        atexit([] { unlink(path.c_str()); });
    }
    return path.c_str();
}

// Writes a three-frame RAW-ZIP clip (16x16 frames) whose extra entry `name`
// holds the input, or (name null) whose frame index holds it, and
// exercises it as a clip.
inline void clip_around(const char *name, const uint8_t *data, size_t size)
{
    const char *path = scratch_path();
    if (!path)
        return;
    RzSpec s;
    s.count = 3;
    if (name) {
        RzExtra e;
        e.name = name;
        e.data.assign(data, data + size);
        s.extras.push_back(e);
    } else {
        s.index.enabled = true;
        s.index.raw.assign((const char *)data, size);
    }
    std::string err;
    if (rz_write(path, s, nullptr, &err) != 0)
        return;
    const int fd = open(path, O_RDONLY);
    if (fd < 0)
        return;
    exercise_clip(fd);
    close(fd);
}

}  // namespace vxfuzz
