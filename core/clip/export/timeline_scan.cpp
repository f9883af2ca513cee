// The bad-frame scan: every frame of a clip is read (a .lirvo frame
// decoded) and checked, the unreadable ones are marked in the timeline, and
// the slot map is rebuilt.
#include "core/clip/export/timeline_scan.h"

#include <cstdlib>

#include "core/clip/clip_internal.h"
#include "core/clip/timeline_internal.h"
#include "core/container/source/lirvo_decode.h"

// Frame check results.
enum { FRAME_GOOD = 0, FRAME_BAD = 1, FRAME_CRC = 2, FRAME_NO_MEMORY = -3 };

// A RAW-ZIP frame is bad when its record cannot be read whole or its bytes
// do not match a CRC-32 the archive holds (known and not 0); FRAME_CRC when
// only that check failed and the record parses as a DNG.
static int check_zip_frame(ClipContext *clip, int frame, u8 *buf, u64 cap)
{
    const i64 n = clip_read_frame_record(clip, frame, buf, cap);
    if (n == ZIP_ERR_MEMORY)
        return FRAME_NO_MEMORY;
    if (n <= 0)
        return FRAME_BAD;
    const ZipEntry *e = &clip->zip.entries[clip->frames[frame].record];
    if (zip_entry_has_crc(e) && e->crc32 != zip_crc32(0, buf, (size_t)n)) {
        DngInfo info;
        const bool parses = dng_parse(buf, (u64)n, &info, nullptr, 0) == 0;
        dng_info_free(&info);
        return parses ? FRAME_CRC : FRAME_BAD;
    }
    return FRAME_GOOD;
}

// A .lirvo frame is bad when it does not decode or every slice of it is bad.
// One record is reused from frame to frame.
static int check_lirvo_frame(ClipContext *clip, int frame, DecodedFrame *d)
{
    const int rc = lirvo_decode_frame(clip, frame, nullptr, nullptr, nullptr, nullptr, d);
    if (rc == -2)
        return FRAME_NO_MEMORY;
    if (rc != 0 || d->bad_slices >= (i32)d->frame.slices)
        return FRAME_BAD;
    return FRAME_GOOD;
}

int timeline_scan_bad_frames(Timeline *t, ClipContext *clip, TimelineScanProgress progress, void *user)
{
    if (!t)
        return -2;
    if (!clip || !t->frame_bad || t->frames != clip->frame_count || t->frames <= 0) {
        vx_err(t->error, sizeof t->error, "no whole frame");
        return -2;
    }
    const int lirvo = clip->container == CLIP_CONTAINER_LIRVO;
    // Records are read whole into one buffer of the largest plausible record;
    // a record that does not fit cannot be read and counts as bad.
    u64 cap = clip->max_record_bytes > 0 ? clip->max_record_bytes : 1;
    if (cap > CLIP_MAX_RECORD_BYTES)
        cap = CLIP_MAX_RECORD_BYTES;
    u8 *buf = lirvo ? nullptr : (u8 *)malloc((size_t)cap);
    if (!lirvo && !buf) {
        vx_err(t->error, sizeof t->error, "out of memory for a frame");
        return -3;
    }
    DecodedFrame decoded;
    memset(&decoded, 0, sizeof decoded);
    int marked = 0, rc = 0, good = 0, crc_marked = 0;
    for (int i = 0; i < t->frames; i++) {
        const int r = lirvo ? check_lirvo_frame(clip, i, &decoded) : check_zip_frame(clip, i, buf, cap);
        if (r == FRAME_NO_MEMORY) {
            vx_err(t->error, sizeof t->error, "out of memory for a frame");
            rc = -3;
            break;
        }
        good += r == FRAME_GOOD && !t->frame_bad[i];
        if (r != FRAME_GOOD && !t->frame_bad[i]) {
            // A frame failing only its CRC-32 is marked 2 until the scan
            // knows whether any frame passed.
            t->frame_bad[i] = r == FRAME_CRC ? 2 : 1;
            crc_marked += r == FRAME_CRC;
            marked++;
        }
        if (progress && progress(user, i + 1, t->frames) != 0) {
            rc = -1;
            break;
        }
    }
    free(buf);
    lirvo_decoded_free(&decoded);
    // Not one frame passed its CRC-32 (one flipped bit in every frame): the
    // frames that failed only that check and parse as DNGs serve, as the
    // export lets them. Otherwise they are bad like any other.
    const bool serve_mismatched = rc == 0 && good == 0 && crc_marked > 0;
    for (int i = 0; i < t->frames; i++) {
        if (t->frame_bad[i] != 2)
            continue;
        t->frame_bad[i] = serve_mismatched ? 0 : 1;
        marked -= serve_mismatched;
    }
    // The marks found so far stay; the slot map follows them in every case.
    if (timeline_build_slot_map(t) != 0 && rc == 0) {
        vx_err(t->error, sizeof t->error, "no whole frame");
        rc = -2;
    }
    if (rc == -1)
        vx_err(t->error, sizeof t->error, "cancelled");
    return rc == 0 ? marked : rc;
}
