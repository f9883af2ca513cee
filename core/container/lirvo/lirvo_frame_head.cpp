// The VXRF frame head and slice table of one frame of an opened reader.
#include <cstdlib>

#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader_internal.h"

// Reads one frame's head and slice table into a LirvoFrame and releases the table's arrays. The
// read resolves the list index to a chunk, confirms a chunk known only from the index, copies the
// fields the head covers, then builds sizes, file offsets and optional CRCs. The release clears
// pointers and the valid flag but leaves the other fields alone, so it can also serve as cleanup
// inside the read.
void lirvo_frame_head_free(LirvoFrame *f)
{
    if (!f)
        return;
    free(f->slice_sizes);
    free(f->slice_crcs);
    free(f->slice_offsets);
    f->slice_sizes = f->slice_crcs = nullptr;
    f->slice_offsets = nullptr;
    f->slice_table_valid = 0;
}

int lirvo_frame_head_read(LirvoReader *r, int index, LirvoFrame *out)
{
    if (index < 0 || index >= r->n_frames)
        return -1;
    LirvoChunk &c = r->chunks[r->frames[index].chunk];
    if (c.length == 0) {
        // Named by the end index without being read: check it now.
        LirvoChunk v;
        if (!lirvo_validate(r, c.offset, LIRVO_TAG_VXRF, &v) || v.sequence != c.sequence)
            return -1;
        // c refers to the reader's chunk table, so the checked head is stored there and later
        // loads skip this step.
        c = v;
    }
    const u8 *p = lirvo_read_at(r, c.offset, c.length);
    if (!p)
        return -1;
    // Frees arrays of an earlier read, so out must be zeroed or already filled by this function,
    // never uninitialised.
    lirvo_frame_head_free(out);
    out->sequence = c.sequence;
    out->chunk_offset = c.offset;
    out->timestamp = c.timestamp;
    out->stride = c.stride;
    out->length = c.length;
    const u32 h = c.head_length;
    out->head_length = (u16)h;
    auto has = [&](u32 off, u32 w) { return h >= off + w; };
    out->v40 = has(40, 4) ? vx_le32(p + 40) : 0;
    out->width = has(44, 2) ? vx_le16(p + 44) : 0;
    out->height = has(46, 2) ? vx_le16(p + 46) : 0;
    out->origin_x = has(48, 2) ? vx_le16(p + 48) : 0;
    out->origin_y = has(50, 2) ? vx_le16(p + 50) : 0;
    out->v52 = has(52, 1) ? p[52] : 0;
    out->shift = has(53, 1) ? p[53] : 0;
    out->mode = has(54, 1) ? p[54] : 0;
    out->coder = has(55, 1) ? p[55] : 0;
    out->predictor = has(56, 1) ? p[56] : 0;
    out->layout = has(57, 1) ? p[57] : 0;
    out->pred_threshold = has(58, 2) ? vx_le16(p + 58) : 0;
    out->slices = has(60, 2) ? vx_le16(p + 60) : 0;
    out->rows = has(62, 2) ? vx_le16(p + 62) : 0;
    out->v64 = has(64, 4) ? vx_le32(p + 64) : 0;
    out->table_id = has(68, 4) ? vx_le32(p + 68) : 0xFFFFFFFFu;
    auto f32 = [&](u32 off) {
        float v = 0;
        if (has(off, 4))
            memcpy(&v, p + off, 4);
        return v;
    };
    out->table_a = f32(72);
    out->table_b = f32(76);
    out->table_c = f32(80);
    out->table_d = f32(84);
    out->white_point = has(88, 2) ? vx_le16(p + 88) : 0;
    out->table_top = has(90, 2) ? vx_le16(p + 90) : 0;
    out->crc_flag = has(92, 1) ? p[92] : 0;
    out->parts = has(93, 1) ? p[93] : 0;
    out->boundary = has(94, 2) ? vx_le16(p + 94) : 0;

    const u32 s = out->slices;
    const u64 table_bytes = 4ull * s * (out->crc_flag ? 2 : 1);
    // A table that does not fit still returns 0; slice_table_valid tells the difference. Four
    // slices with CRCs need 32 bytes after the head.
    if (s == 0 || (u64)c.length < h + table_bytes)
        return 0;
    out->slice_sizes = (u32 *)malloc(s * sizeof(u32));
    out->slice_offsets = (u64 *)malloc(s * sizeof(u64));
    out->slice_crcs = out->crc_flag ? (u32 *)malloc(s * sizeof(u32)) : nullptr;
    if (!out->slice_sizes || !out->slice_offsets || (out->crc_flag && !out->slice_crcs)) {
        lirvo_frame_head_free(out);
        return -1;
    }
    // Slice data follows the covered bytes without gaps. A chunk at 1000 of length 200 with sizes
    // 50 and 70 gives offsets 1200 and 1250.
    u64 at = c.offset + c.length;
    for (u32 i = 0; i < s; i++) {
        out->slice_sizes[i] = vx_le32(p + h + 4 * i);
        // All sizes come first, then all CRCs.
        if (out->crc_flag)
            out->slice_crcs[i] = vx_le32(p + h + 4 * (s + i));
        out->slice_offsets[i] = at;
        at += out->slice_sizes[i];
    }
    out->slice_table_valid = 1;
    return 0;
}
