// Per-frame warp reads of RAW-ZIP clips at the position learnt from the first
// frame, and the first-frame warp refresh of the clip open.
#include "core/clip/zip_frame_warp.h"

#include "core/clip/clip_internal.h"
#include "platform/vx_file.h"

// Reads a frame's lens warp without parsing its whole record, by assuming the opcode list lies
// where the first frame's did. The position found here serves the single-frame read, which fetches
// just the list from a stored record or unpacks a compressed one into the clip's scratch buffer.
// The scan at clip open repeats that read over later frames to replace a radial-only first warp.
// All of it needs the first frame's DNG parsed beforehand.
int zip_warp_list_position(const ClipContext *clip, int record, u64 *offset_out, u32 *bytes_out)
{
    if (!clip || !clip->first_dng_ok || record < 0 || record >= clip->zip.n_entries)
        return -1;
    const u32 bytes = clip->first_dng.opcode_list_bytes[DNG_OPCODE_LIST3];
    const u64 first_at = clip->first_dng.opcode_list_offset[DNG_OPCODE_LIST3];
    const u64 first_size = clip->first_record_bytes;
    const u64 size = clip->zip.entries[record].uncompressed_size;
    // An offset past the first record's end would make the subtraction below wrap.
    if (bytes < 1 || bytes > ZIP_WARP_LIST_MAX_BYTES || first_at == 0 || first_at > first_size)
        return -1;
    u64 at = first_at;
    if (size != first_size) {
        // The recorder varies what precedes the tags, not what follows them.
        const u64 from_end = first_size - first_at;
        if (size < from_end)
            return -1;
        // With a first record of 1000 bytes and its list at 900, the list starts 100 bytes before
        // the end, so in a record of 1040 bytes it is at 940.
        at = size - from_end;
    }
    // at > size is tested first so that size - at cannot wrap.
    if (at > size || size - at < bytes)
        return -1;
    *offset_out = at;
    *bytes_out = bytes;
    return 0;
}

int zip_frame_warp_params(ClipContext *clip, int frame, int allow_decompression, WarpParams *out)
{
    // Cleared before any check, so every failure leaves an empty warp with source_frame -1.
    memset(out, 0, sizeof *out);
    out->source_frame = -1;
    if (!clip || clip->container != CLIP_CONTAINER_ZIP || frame < 0 || frame >= clip->frame_count)
        return -1;
    const int rec = clip->frames[frame].record;
    u64 at;
    u32 bytes;
    if (zip_warp_list_position(clip, rec, &at, &bytes) != 0)
        return -1;
    const ZipEntry *e = &clip->zip.entries[rec];
    u8 local[ZIP_WARP_LIST_MAX_BYTES];
    const u8 *list;
    if (e->method == ZIP_METHOD_STORE) {
        const u64 d = zip_entry_data_offset(&clip->zip, rec);
        if (!d || e->compressed_size != e->uncompressed_size ||
            vx_pread(clip->zip.fd, local, bytes, d + at) != (i64)bytes)
            return -1;
        list = local;
    } else {
        // The unpacked record must fit the scratch buffer, whose limit is max_record_bytes.
        if (!allow_decompression || e->uncompressed_size > clip->max_record_bytes ||
            !clip_record_plausible(clip, e))
            return -1;
        u8 *scratch = clip_scratch(clip);
        if (!scratch)
            return -1;
        const i64 r = zip_read_record(&clip->zip, rec, scratch, clip->max_record_bytes, &clip->decoder);
        // A record that unpacks short of the list's end would leave old scratch bytes to be
        // parsed.
        if (r < 0 || (u64)r < at + bytes)
            return -1;
        list = scratch + at;
    }
    // A list that does not parse counts as read but not valid, so the scan below includes it in
    // its count.
    if (dng_warp_parse(list, bytes, out) != 0) {
        memset(out, 0, sizeof *out);
        out->source_frame = -1;
        return 0;
    }
    out->source_frame = frame;
    return out->valid ? 1 : 0;
}

void zip_scan_frame_meta(ClipContext *clip)
{
    if (!clip || clip->container != CLIP_CONTAINER_ZIP || !clip->first_dng_ok)
        return;
    WarpParams *first = &clip->first_dng.warp;
    if (!first->valid)
        return;
    first->source_frame = 0;
    first->frames_examined = 1;
    if (!first->radial_only)
        return;
    int examined = 1;
    for (int i = 1; i < clip->frame_count && i <= ZIP_WARP_SCAN_LAST_FRAME; i++) {
        // The first compressed frame ends the scan instead of being skipped.
        if (clip->zip.entries[clip->frames[i].record].method != ZIP_METHOD_STORE)
            break;
        WarpParams w;
        const int r = zip_frame_warp_params(clip, i, 0, &w);
        // Unreadable frames are not counted: if frame 1 fails, frame 2 is radial and frame 3 is
        // full, frames_examined is 3 and source_frame is 3.
        if (r < 0)
            continue;
        examined++;
        if (r == 1 && !w.radial_only) {
            w.frames_examined = examined;
            *first = w;
            return;
        }
    }
    // No full warp was found: the first frame keeps its own, with the number of frames looked at.
    first->frames_examined = examined;
}
