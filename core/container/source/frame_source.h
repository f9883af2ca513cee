// Frame sources: frames of a clip one by one, whatever its container, through
// a table of six operations. A source owns its clip context (opened on the
// caller's descriptor, which stays the caller's) and is used by one thread at
// a time; threads that read one clip in parallel open a source each. Frames
// go into a caller-owned SourceFrame that is reused from read to read and
// returned with fsrc_frame_release.
#pragma once
#include "core/base/vx_base.h"
#include "core/container/dng/dng_info.h"

struct FrameSourceOps;
struct WorkerPool;
struct SourceFrame;

// Every source begins with this record; the implementation's state follows
// it, starting with its ClipContext.
struct FrameSource {
    const FrameSourceOps *ops;
    void *self; // the record itself: the operations reach the state through it
};

// The six operations, in this order; each takes the source first.
struct FrameSourceOps {
    int (*frame_count)(FrameSource *src);
    double (*frame_rate)(FrameSource *src);
    // Description of the clip's first whole frame, or null.
    const DngInfo *(*first_dng)(FrameSource *src);
    // 0, or -1 with the last-error text set.
    int (*read_frame)(FrameSource *src, int index, SourceFrame *out, int flags);
    // The error text (256 bytes), empty after a successful read.
    const char *(*last_error)(FrameSource *src);
    // Frees the source and everything it owns; null allowed.
    void (*destroy)(FrameSource *src);
};

// Read flags (the RAW-ZIP source's; the .lirvo source ignores them).
enum {
    FSRC_READ_UNPACK16 = 1,  // 16-bit samples also for uncompressed records
    FSRC_READ_CHECK_CRC = 2, // check the record's CRC-32 against the archive
};

// CRC status of a SourceFrame.
enum {
    FSRC_CRC_MISMATCH = -1,
    FSRC_CRC_UNTESTED = 0,
    FSRC_CRC_EQUAL = 1,
    FSRC_CRC_NONE = 2, // no checksum to test against
};

constexpr int FSRC_ERROR_BYTES = 256;

// One delivered frame, in the caller's storage: zero it before its first use,
// pass it to any number of reads (each replaces what the previous left) and
// release it with fsrc_frame_release. Nothing here refers to the source, so
// it may be released before or after the source is destroyed.
struct SourceFrame {
    i32 index;                  // the frame index that was read
    double time;                // seconds from the clip's first frame
    i64 slot;                   // position on the clip's time axis
    DngInfo dng;                // the frame's description
    i32 warp_source;            // frame whose lens-warp record applies, -1 none
    i32 warp_known;             // 1 when warp_source is settled
    const DngInfo *samples_dng; // description of the delivered data
    const void *raw_data;       // the delivered data: packed payload or 16-bit samples
    u16 *samples;               // 16-bit samples, or null
    i32 crc_status;             // FSRC_CRC_*
    double crc_ms;              // time spent on the test
    i32 owns_dng;               // 1: dng's arrays belong to this record
    u8 *payload;                // RAW-ZIP: the record bytes; owned
    u64 payload_cap;
    u16 *sample_buf;                   // RAW-ZIP: 16-bit samples; owned
    u64 sample_cap;                    // bytes
    DngInfo dng16;                     // RAW-ZIP: description of decoded lossless-JPEG samples
    u64 dng16_strip[2];                // the one strip dng16's tables point to (offset, bytes)
    void *attachment;                  // what the source attached
    void (*release)(void *attachment); // called with the attachment on release, or null
};

// Frees what the record owns (an owned description, the payload and sample
// buffers), hands the attachment to its release callback and zeroes the
// record. Null and zeroed records are fine; releasing twice equals once.
void fsrc_frame_release(SourceFrame *frame);

// Opens the source that fits the file: the .lirvo source when the header
// signature is there, else the RAW-ZIP source, else (for a .lirvo whose start
// is damaged) the .lirvo source after all. 0 with *out set, or -1 with *out
// null and the message in err (the archive reader's for a file that is
// neither).
int fsrc_open(FrameSource **out, int fd, char *err, int errlen);
// 1 when src is not null and not a RAW-ZIP source.
int fsrc_is_lirvo(const FrameSource *src);
// The worker pool a .lirvo source decodes its frames on (see
// clip_share_pool); null for any other source.
WorkerPool *fsrc_decode_pool(const FrameSource *src);

// The RAW-ZIP source over fd: 0 with *out set, or -1 with *out null and the
// message in err. Frames come as stored, as 16-bit samples (flag
// FSRC_READ_UNPACK16, and always for lossless JPEG), CRC-checked on request
// (FSRC_READ_CHECK_CRC), with each frame's lens warp completed from the
// nearest earlier frame that carries the full model.
int fsrc_zip_create(FrameSource **out, int fd, char *err, int errlen);

// The .lirvo source over fd: 0 with *out set, or -1 with *out null and the
// message in err. Frames come as 16-bit samples; slices that fail their
// checks are filled from the latest frame read without any bad slice.
int fsrc_lirvo_create(FrameSource **out, int fd, char *err, int errlen);

// Bad slices of the frame last read into this record by a .lirvo source, or
// -1 when the record carries no .lirvo attachment.
int fsrc_frame_bad_slices(const SourceFrame *frame);
