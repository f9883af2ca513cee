// The clip side shared by the fuzz targets: a clip opened on a descriptor as
// the converter opens it (a frame source, its clip's timeline, its IMU data
// and a stretch of its sound, every frame through the source), and a small
// RAW-ZIP clip in a memory file around one entry under test (a sound file or
// the frame index) for the targets whose format lives inside a clip.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/clip/audio_read.h"
#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "core/clip/zip_frame_warp.h"
#include "core/container/source/frame_source.h"
#include "core/container/source/frame_source_internal.h"
#include "core/container/zip/zip_archive.h"
#include "core/develop/imu_load.h"
#include "tests/fuzz/fuzz_memfile.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace vxfuzz {

// Frames read per input at most (inputs may claim many tiny frames).
constexpr int kMaxFrames = 64;

// The clip's timeline, the start of its sound through the plan, its IMU
// data as stabilisation and the gyro-log export gather it (the clip's gyro
// chunks and frame metadata, or its archive's sidecars and lens profile,
// mapped onto the timeline) and its frames' timecodes.
inline void exercise_timeline(ClipContext *ctx, int fd)
{
    Timeline t;
    const int built = timeline_build(&t, ctx, 0);
    if (built == 0) {
        ImuData imu;
        if (imu_load(&imu, ctx, &t, IMU_LOAD_CLOCK) == 0)
            imu_free(&imu);
    }
    if (built == 0 && t.audio.out == 1 && t.audio.block_align > 0) {
        const i64 count = kSoundBytes / t.audio.block_align;
        void *buf = malloc((size_t)(count * t.audio.block_align));
        if (buf) {
            audio_read(fd, &t.audio, 0, count, buf);
            if (t.audio.format == 3)
                audio_read_s16(fd, &t.audio, 0, 256, (i16 *)buf);
            free(buf);
        }
    }
    timeline_free(&t);
    for (int i = 0; i < ctx->frame_count && i < kMaxFrames; i++)
        clip_frame_timecode(ctx, i);
}

// The clip a frame source opened (each source's state starts with it).
inline ClipContext *source_clip(FrameSource *src)
{
    if (fsrc_is_lirvo(src))
        return &((LirvoSource *)src->self)->clip;
    return &((ZipSource *)src->self)->clip;
}

// Opens fd as the converter opens a clip, once: a frame source, whose clip
// gives the timeline and the start of its sound, then every frame (up to a
// cap) through the source, and, for an archive, the scan of later frames'
// lens warps that a full open makes. A file the source refuses is opened as
// a clip alone (an archive whose frames cannot be described still has a
// timeline).
inline void exercise_clip(int fd)
{
    // One pool with one worker for every input, shared as the converter
    // shares one among its clips: a pool started and joined per input costs
    // more than the small clips take to read.
    static WorkerPool *pool = pool_create(1);
    clip_share_pool(pool);
    FrameSource *src = nullptr;
    char err[256];
    if (fsrc_open(&src, fd, err, sizeof err) == 0 && src) {
        ClipContext *ctx = source_clip(src);
        exercise_timeline(ctx, fd);
        const int n = src->ops->frame_count(src);
        src->ops->frame_rate(src);
        const DngInfo *first = src->ops->first_dng(src);
        // An archive's description has a picture its records could hold:
        // editors size their frames by it.
        if (!fsrc_is_lirvo(src) &&
            (!first || !first->width || !first->height || !dng_fits_record(first, ctx->max_record_bytes)))
            abort();
        SourceFrame f = {};
        for (int i = 0; i < n && i < kMaxFrames; i++) {
            if (src->ops->read_frame(src, i, &f, FSRC_READ_UNPACK16 | FSRC_READ_CHECK_CRC) != 0)
                src->ops->last_error(src);
        }
        fsrc_frame_release(&f);
        if (!fsrc_is_lirvo(src))
            zip_scan_frame_meta(ctx);
        src->ops->destroy(src);
    } else {
        ClipContext ctx;
        LirvoOpenOptions o = {};
        o.cache_folder = "";
        if (clip_open(&ctx, fd, CLIP_OPEN_LIRVO, &o) == 0)
            exercise_timeline(&ctx, fd);
        clip_close(&ctx);
    }
    clip_share_pool(nullptr);
}

// The clip around an entry under test: three 16x16 frames and the entry,
// stored, last. It is built once per process with the entry empty; each
// input goes in between the two halves, with its CRC-32 and sizes patched
// into the entry's local header and directory record and the directory's
// offset into the end record.
struct ClipWrapper {
    std::string name;           // the entry's name; empty until built
    std::vector<uint8_t> head;  // the frames and the entry's local header
    std::vector<uint8_t> dir;   // the directory, the entry's record last, and the end record
    size_t local_at = 0;        // the entry's local header in head
    size_t record_at = 0;       // the entry's record in dir
    size_t end_at = 0;          // the end record in dir
};

// Builds the wrapper of an entry called name with the clip writer, into a
// memory file. False when it cannot.
inline bool wrapper_build(ClipWrapper *w, const char *name)
{
    w->name.clear();
    RzSpec s;
    s.count = 3;
    RzExtra e;
    e.name = name;
    s.extras.push_back(e);
    const int fd = memfd_create("fuzz-wrapper", 0);
    if (fd < 0)
        return false;
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    RzResult r;
    std::string err;
    std::vector<uint8_t> all;
    const off_t size = rz_write(path, s, &r, &err) == 0 ? lseek(fd, 0, SEEK_END) : -1;
    if (size > 0) {
        all.resize((size_t)size);
        if (pread(fd, all.data(), all.size(), 0) != size)
            all.clear();
    }
    close(fd);
    if (all.empty() || r.entries.empty())
        return false;
    // The entry is the last one; its empty data ends where the directory
    // starts. The end record (22 bytes, no comment) closes the file.
    const ZipwEntryInfo &last = r.entries.back();
    if (last.end_offset != last.data_offset || all.size() < last.end_offset + 22)
        return false;
    w->head.assign(all.begin(), all.begin() + (long)last.data_offset);
    w->local_at = last.local_header_offset;
    if (w->local_at + 30 > w->head.size() || vx_le32(&w->head[w->local_at]) != 0x04034b50)
        return false;
    w->dir.assign(all.begin() + (long)last.data_offset, all.end());
    w->end_at = w->dir.size() - 22;
    size_t at = 0;
    for (size_t i = 0; i + 1 < r.entries.size(); i++) {
        if (at + 46 > w->end_at || vx_le32(&w->dir[at]) != 0x02014b50)
            return false;
        at += 46 + vx_le16(&w->dir[at + 28]) + vx_le16(&w->dir[at + 30]) + vx_le16(&w->dir[at + 32]);
    }
    if (at + 46 > w->end_at || vx_le32(&w->dir[at]) != 0x02014b50 || vx_le32(&w->dir[w->end_at]) != 0x06054b50)
        return false;
    w->record_at = at;
    w->name = name;
    return true;
}

// A memory file holding the clip whose entry `name` (or, name null, whose
// frame index) holds the input, positioned at 0; -1 when none could be made.
inline int clip_around_file(const char *name, const uint8_t *data, size_t size)
{
    static ClipWrapper w;
    if (!name)
        name = "clip.frames.csv";
    if (w.name != name && !wrapper_build(&w, name))
        return -1;
    const u64 dir_offset = w.head.size() + (u64)size;
    if (dir_offset > 0xffffff00u)
        return -1;
    // Each input overwrites every field it patches.
    const u32 crc = zip_crc32(0, data, size);
    u8 *local = &w.head[w.local_at];
    vx_put_le32(local + 14, crc);
    vx_put_le32(local + 18, (u32)size);
    vx_put_le32(local + 22, (u32)size);
    u8 *record = &w.dir[w.record_at];
    vx_put_le32(record + 16, crc);
    vx_put_le32(record + 20, (u32)size);
    vx_put_le32(record + 24, (u32)size);
    vx_put_le32(&w.dir[w.end_at + 16], (u32)dir_offset);
    const int fd = memfd_create("fuzz-clip", 0);
    if (fd < 0)
        return -1;
    const struct iovec parts[3] = {{w.head.data(), w.head.size()},
                                   {(void *)data, size},
                                   {w.dir.data(), w.dir.size()}};
    const size_t total = (size_t)dir_offset + w.dir.size();
    if (pwritev(fd, parts, 3, 0) != (ssize_t)total) {
        close(fd);
        return -1;
    }
    return fd;
}

// Exercises as a clip the clip around the input (see clip_around_file).
inline void clip_around(const char *name, const uint8_t *data, size_t size)
{
    const int fd = clip_around_file(name, data, size);
    if (fd < 0)
        return;
    exercise_clip(fd);
    close(fd);
}

}  // namespace vxfuzz
