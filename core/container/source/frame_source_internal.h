// Frame-source internals shared by the sources' files and their tests: the
// sources' records and operations, and the decoded-frame test hook.
#pragma once
#include <atomic>

#include "core/clip/clip.h"
#include "core/clip/zip_warp_table.h"
#include "core/container/source/frame_source.h"
#include "core/container/source/lirvo_decode.h"

// The .lirvo source (zeroed at creation).
struct LirvoSource {
    FrameSource base;
    ClipContext clip;
    i32 ref_index;    // the latest frame read with no bad slice; -1 none
    DecodedFrame ref; // decoded lazily when a damaged frame needs it
    i32 ref_held;     // the frame ref holds, -1 none
    // The source's description when a file of the clip's size could not
    // hold the clip's first whole frame: a later leading frame that it could.
    LirvoFrame described;
    i32 described_ok;
    char error[FSRC_ERROR_BYTES];
};

int fsrc_lirvo_frame_count(FrameSource *src);
double fsrc_lirvo_frame_rate(FrameSource *src);
const DngInfo *fsrc_lirvo_first_dng(FrameSource *src);
int fsrc_lirvo_read_frame(FrameSource *src, int index, SourceFrame *out, int flags);
const char *fsrc_lirvo_last_error(FrameSource *src);
void fsrc_lirvo_destroy(FrameSource *src);
// Release callback of a .lirvo attachment (a heap DecodedFrame).
void fsrc_lirvo_frame_release(void *attachment);

// Makes *buf hold at least need bytes (at least 1): a new buffer replaces the
// old one only once it exists, so a failure leaves what was held valid.
// 0, or -1 when out of memory.
int fsrc_buffer_grow(void **buf, u64 *cap, u64 need);

// Counts down the buffer growths of lirvo_decode_frame; the one that brings
// it to 0 fails as out of memory (0, always outside tests: none).
extern std::atomic<int> lirvo_decode_fail_alloc_at;
#ifdef VX_TESTING
// The n-th buffer growth from now on fails (0 turns it off).
inline void lirvo_decode_test_fail_alloc(int n)
{
    lirvo_decode_fail_alloc_at.store(n > 0 ? n : 0, std::memory_order_relaxed);
}
#endif

// The RAW-ZIP source (zeroed at creation).
struct ZipSource {
    FrameSource base;
    ClipContext clip;
    FrameWarpTable warps;
    i32 warps_ready;  // 1 when the table was made
    u8 *head_buf;     // max_record_bytes, made on the first warp read of another frame
    DngInfo fallback; // the first later frame that parsed, when the first did not
    i32 fallback_valid;
    char error[FSRC_ERROR_BYTES];
};

extern const FrameSourceOps FSRC_ZIP_OPS;
extern const FrameSourceOps FSRC_LIRVO_OPS;

int fsrc_zip_frame_count(FrameSource *src);
double fsrc_zip_frame_rate(FrameSource *src);
const DngInfo *fsrc_zip_first_dng(FrameSource *src);
int fsrc_zip_read_frame(FrameSource *src, int index, SourceFrame *out, int flags);
const char *fsrc_zip_last_error(FrameSource *src);
void fsrc_zip_destroy(FrameSource *src);
