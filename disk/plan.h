// Clip plans: the exact list of files the CinemaDNG export writes for a
// .lirvo clip (one DNG per slot with its name, byte size, shown frame and
// timecode-text flag, plus the sound, gyro log and lens profile), made from
// the frames' headers alone (fast plan) or by a dry run of the export (full
// plan), and kept in plan.bin in a per-clip cache folder. A ClipPlan is its
// filler's until plan_free; every function here is reentrant and may run on
// several threads at once for different clips (plans of one clip share its
// cache folder: one writer at a time).
#pragma once
#include "core/base/vx_base.h"

struct ClipContext;

constexpr int PLAN_DIR_UNITS = 600;        // a clip's cache folder (UTF-16 units)
constexpr int PLAN_FILE_UNITS = 640;       // the plan.bin path
constexpr int PLAN_CLIP_PATH_UNITS = 1024; // longest clip path taken
constexpr int PLAN_ERROR_BYTES = 256;
constexpr int PLAN_SLOT_NAME_BYTES = 96;
constexpr int PLAN_EXTRA_NAME_BYTES = 160;
// The text of the DNGPrivateData timecode is never longer.
constexpr int PLAN_TIMECODE_TEXT_BYTES = 96;

// A clip file's size and last-write time (st_mtim in 100 ns units).
struct ClipIdentity {
    i64 size;
    u64 mtime;
};

// One DNG file of the plan; stored in plan.bin as it is.
struct PlanSlot {
    char name[PLAN_SLOT_NAME_BYTES];  // UTF-8, NUL-terminated
    u64 size;                         // exact bytes of the DNG
    i32 frame;                        // the clip frame the DNG shows
    i32 timecode;                     // 1: the DNG carries the timecode text
};
static_assert(sizeof(PlanSlot) == 112, "plan.bin slot record");

// One file other than a DNG (sound, gyro log, lens profile); its bytes are
// the file of that name in the clip's cache folder. Stored as it is.
struct PlanExtra {
    char name[PLAN_EXTRA_NAME_BYTES];  // UTF-8, NUL-terminated
    u64 size;
};
static_assert(sizeof(PlanExtra) == 168, "plan.bin extra record");

struct ClipPlan {
    i64 slot_count;
    PlanSlot *slots;       // owned
    i32 frame_count;
    i32 *frame_map;        // owned; per frame the donor frame that repairs its bad slices, -1 none
    i32 extra_count;
    PlanExtra *extras;     // owned
    char16_t cache_dir[PLAN_DIR_UNITS];  // the clip's cache folder
    i32 export_code;       // the export's result: non-zero, the clip does not export
    char err[PLAN_ERROR_BYTES];
    double export_ms;      // the dry run (a fast plan: the whole fast build)
    i32 fast;              // 1: made from frame headers and not yet checked
    i32 bad_frames;        // frames with a bad or unreadable slice (check pass)
    i32 crc_checked;       // 1: the check pass tested every frame by CRC
    double crc_ms;
    i64 crc_bytes;         // bytes the check pass read
    // Room of the arrays while a build fills them.
    i64 slot_cap;
    i32 extra_cap;
};

// The clip's size and last-write time (UTF-16 path). 0 / -1.
int clip_identity(const char16_t *path, ClipIdentity *out);

// The clip's cache folder "<cache dir>/<key>" into plan->cache_dir and its
// plan.bin path into plan_bin (PLAN_FILE_UNITS units, or null). The key is
// 16 lower-case hex digits of a 64-bit FNV-1a over the clip path's UTF-16
// units as they are, '/' counted as '\\' and a '\\' within a name as 0: one
// folder for each path the file system tells apart (names compare exactly,
// in case too). 0, or -1 when a path does not fit (both outputs are then
// empty).
int plan_paths(const char16_t *clip, const char16_t *cache_dir, ClipPlan *plan, char16_t *plan_bin);
// The key of the cache folder of a clip path.
u64 plan_cache_key(const char16_t *clip);

// Makes the plan's cache folder with every missing level (mode 0700). 0, or
// -1 with "cannot create the cache folder".
int plan_make_cache_folder(ClipPlan *plan);

// The cached plan when it is valid, else a full plan (written to plan.bin).
// 0 (also for a clip that does not export: export_code then says so), -1
// with plan->err. cancel (or null) is read during the dry run.
int plan_get(const char16_t *clip, const char16_t *cache_dir, int *cancel, ClipPlan *plan);
// The cached plan only; never builds and never creates the folder. 0 / -1.
int plan_load_cached(const char16_t *clip, const char16_t *cache_dir, ClipPlan *plan);
// The fast plan from the frame headers; its extras are written into the
// cache folder. 0, 1 when the clip is not an intact recording (the fast way
// is not possible), -1 with plan->err.
int plan_build_fast(const char16_t *clip, const char16_t *cache_dir, ClipPlan *plan);
// The engine of the above: a dry run of the export. headers_only measures
// the DNGs from the frame headers (bad_slices, one entry per frame, gives
// each frame's bad slices; -1 a header that does not load); previous is the
// fast plan a check pass verifies (its extras must come out the same, and
// nothing is written). Extras are written into out->cache_dir, which the
// caller fills first (plan_paths); everything else of out is zeroed. 0 (with
// a non-zero export_code when the clip does not export), 1 (fast way refused
// for a clip that is not an intact recording), -1 with out->err.
int plan_build(const char16_t *clip, int headers_only, const i16 *bad_slices, const ClipPlan *previous, int *cancel,
               ClipPlan *out);

// The check pass: CRC32C of every slice of the clip in file order, at
// background priority, turning a fast plan into a verified one: a copy of
// it when no frame is bad, a header-only rebuild with the bad slices when
// some are, a full dry run (crc_checked 0) when a frame carries no CRCs.
// Writes plan.bin under the identity read before the pass, and only when
// the clip is unchanged after it. 0, or -1 with out->err ("the clip changed
// during the check", "cancelled", or a build's text).
int plan_check(const char16_t *clip, const char16_t *cache_dir, const ClipPlan *fast, int *cancel, ClipPlan *out);
// Test seam: called after each frame of a check pass's CRC loop (null removes it).
void plan_check_set_frame_hook(void (*hook)(void *user, int frame), void *user);
// A copy of a plan with arrays of its own (out is overwritten). 0 / -1.
int plan_copy(const ClipPlan *in, ClipPlan *out);

// Writes plan.bin through "<path>.tmp" and a rename; the build identity of
// this process goes in. 0, or -1 (nothing replaced).
int plan_write(const char16_t *path, const ClipIdentity *id, const ClipPlan *plan);
// Reads plan.bin into plan (its counts, arrays and codes; cache_dir is left
// as it is). Only a file of this build and of this clip identity whose size
// matches its counts exactly, whose names are plain file names ending in a
// NUL, and whose frame numbers lie inside the clip is taken. 0 / -1.
int plan_read(const char16_t *path, const ClipIdentity *id, ClipPlan *plan);

// Slots that differ in name, size, frame or timecode flag; when the counts
// differ, the larger count.
i64 plan_slots_differ(const ClipPlan *a, const ClipPlan *b);
// Frees the three arrays and zeroes the counts; null allowed.
void plan_free(ClipPlan *plan);

// The clip's export name: the last component of the path in UTF-8 without a
// final ".lirvo" (any case), cut at a whole character.
void plan_clip_name(const char16_t *path, char *out, int size);
// The file of extra `index` in the cache folder, UTF-8. 0, or -1 for an
// index out of range or a path that does not fit.
int plan_extra_path(const ClipPlan *plan, int index, char *out, int size);
// Opens the clip for reading and into ctx (flags for .lirvo clips, no reader
// cache), with the core's per-clip pool sized by the calling thread's core
// value. The descriptor goes to *fd_out and is the caller's to close after
// clip_close. 0, or -1 with "cannot open the clip" or the context's text.
int plan_open_clip(const char16_t *path, ClipContext *ctx, int *fd_out, char *err, int errlen);

// The identity of this build of the program and its LIRVO_DNG_MIN_BITS,
// computed once per process: plan.bin files of another build are stale.
u64 plan_build_identity();
