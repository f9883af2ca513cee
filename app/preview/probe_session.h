// Clip facts for the queue and the damage scan. Plain C++ on the core, no
// Qt: the probe opens a .lirvo clip with its timeline and frame source and
// keeps the clip summary the converter prints for --info; the scan reads
// every frame record's slices and checks their CRC32C values. Both work on
// descriptors of their own and share nothing with the playback engine.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "core/container/source/frame_source.h"

// The clip summary (the converter's ClipSummary) with its texts copied.
struct ProbeInfo {
    uint32_t source_width, source_height;
    int32_t bits;
    double fps;
    double capture_fps;
    double duration;        // seconds
    int64_t slots;
    int32_t frames;
    char timing_name[16];   // empty when the summary has none
    char level[32];
    int32_t sound_offered;
    int32_t sound_rate, sound_channels;
    int32_t sound_bits;
    uint32_t out_size[3][2];  // width, height of size modes 0, 1, 2
};

// One probed clip (zero-filled on creation; probe_open / probe_close).
struct ProbeSession {
    int32_t sourceFd;     // the clip is opened on this descriptor
    int32_t readerFd;     // a second descriptor, the frame source's
    ClipContext clip;
    int32_t clipOpen;
    Timeline timeline;
    int32_t timelineBuilt;
    FrameSource *source;
    ProbeInfo info;
    char error[512];
};

// Opens a .lirvo clip (UTF-8 path): its timeline with shot timing, its frame
// source and summary. Null with the reason in err: "out of memory", "cannot
// open the file" (also for anything but a regular file), "not .lirvo", or
// the text of the clip, timeline or frame-source opener.
ProbeSession *probe_open(const char *path, char *err, int errlen);
// The summary; a pointer into the session.
const ProbeInfo *probe_info(const ProbeSession *probe);
// Releases the frame source, timeline, clip, descriptors and the record.
// Null allowed.
void probe_close(ProbeSession *probe);

// bad(user, frame, code, slices): code is the number of slices that failed
// their CRC32C or lie past the file end, or -1 as unsigned (slices 0) when
// the record's slice table cannot be read.
typedef void (*ProbeBadFn)(void *user, uint64_t frame, uint64_t code, uint64_t slices);
// progress(user, records scanned): every 32 records and once at the end.
typedef void (*ProbeProgressFn)(void *user, uint64_t scanned);

// The damage scan of a clip (UTF-8 path). *cancel is read before each record
// (another thread may set it; null for none). total and scanned are cleared
// first. Result: 0 done or cancelled; 1 not a .lirvo (no callback); 2 every
// record scanned but none carries slice checksums; -1 with err ("cannot open
// the file", "out of memory", ".lirvo: ...").
int32_t probe_scan(const char *path, const int *cancel, ProbeBadFn bad, ProbeProgressFn progress, void *user,
                   int *total, int *scanned, char *err, int errlen);

// The scan's n-th growth of its status buffer and every later one fail (-1,
// always outside the tests: none fails).
extern std::atomic<int> probe_scan_fail_after;
#ifdef VX_TESTING
inline void probe_scan_test_fail_after(int n)
{
    probe_scan_fail_after.store(n, std::memory_order_relaxed);
}
#endif
