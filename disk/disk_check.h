// The two self-tests of the command line. --check runs the converter's real
// export through capturing pipes and compares every file it writes, by name,
// size and SHA-256, with the bytes the disk would serve; --fastcheck
// compares the fast plan and the checked plan with a full plan built apart
// in "<cache>/full". Each prints one JSON line to stdout and details to
// stderr. Both run on the calling thread (the capture adds one reader thread
// per open file, joined before it returns) and leave no thread or
// descriptor behind.
#pragma once
#include "core/base/vx_base.h"

struct ClipPlan;

// 0 every file the same, 1 the clip could not be opened or planned, 3
// differences, 4 the export's and the plan's export codes differ (a clip
// that fails the same way on both sides gives 0).
int disk_check(const char16_t *clip, const char16_t *cache_dir);
// 0 (also when the fast way was refused), 1 a plan failed, 3 differences.
int disk_fastcheck(const char16_t *clip, const char16_t *cache_dir);

// 1 when both plans have the same extras: count, names, sizes and the
// files' bytes in each plan's cache folder; else 0, printing "extra NAME
// differs" for the first mismatch.
int plan_extras_same(const ClipPlan *a, const ClipPlan *b);
// Prints up to five slots in which plan differs from full, labelled; when
// the slot counts differ only the first slot.
void plan_print_slot_diffs(const char *label, const ClipPlan *plan, const ClipPlan *full);

// Test seam: the capture buffer of one file cannot grow past this many
// bytes (0: no limit but memory).
void disk_check_set_capture_limit(u64 bytes);
