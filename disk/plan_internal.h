// What the plan module's files share: UTF-16 paths for the system, the
// header records of a fast build and their threads, the profile switch.
#pragma once
#include "disk/plan.h"

// Room for a UTF-8 form of a UTF-16 path (each unit gives at most 3 bytes).
constexpr int PLAN_UTF8_PATH_BYTES = PLAN_CLIP_PATH_UNITS * 3 + 1;

// One frame's header measure (24 bytes as the fast build keeps it).
struct PlanHeaderRecord {
    i32 ok;        // the header loaded, is decodable and both sizes are known
    i32 slices;
    i64 size;      // DNG bytes without the timecode text
    i64 size_tc;   // with the timecode text
};
static_assert(sizeof(PlanHeaderRecord) == 24, "header record");

// A UTF-16 path as UTF-8 for the system. 0, or -1 when it is empty or does
// not fit.
int plan_path_utf8(const char16_t *path, char *out, int size);
// Makes the folder and every missing level above it (mode 0700). 0 / -1.
int plan_mkdirs(const char *path);
// 1 when DNGDISK_PROF is set (read once).
int plan_prof();

// Measures every frame of the clip into records (frame_count entries) on
// the header threads (DNGDISK_FI_THREADS, else min(processors, frames /
// 256 + 1, 4); a value outside 1..16 means 1); a thread that cannot start
// runs inline. 0, or -1 when a thread could not open the clip. *threads_out
// (or null) receives the threads used.
int plan_measure_headers(const char16_t *clip, int frame_count, PlanHeaderRecord *records, int *threads_out);
// The thread count for a frame count.
int plan_header_threads(int frame_count);

// The DNG size of a frame measured with a 2 x 2 placeholder of its header,
// corrected to its real size. -1 when it cannot be written.
i64 plan_dng_measure(const struct LirvoFrame *frame, const char *text, int text_bytes);

// 1 when the clip's reader saw an intact recording: the trailer with its
// finished flag, the end index it points at, no damaged area, no index entry
// that could not be confirmed and no chunk whose CRC failed.
int plan_clip_intact(const ClipContext *ctx);
