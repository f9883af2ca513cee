// The input of the slice_diff fuzz target: a 6-byte head with the geometry
// and coding, then the bytes of one slice. Shared by the target and its
// seed writer.
#pragma once
#include "tests/container/lirvo/slice/slice_diff.h"

namespace vxfuzz {

constexpr size_t SLICE_DIFF_HEAD = 6;
constexpr int SLICE_DIFF_MAX_WIDTH = 4096;
constexpr int SLICE_DIFF_MAX_ROWS = 16;
constexpr u64 SLICE_DIFF_MAX_SAMPLES = 4096;  // keeps each run quick

// Head: u16 width - 1 (modulo 4096), u8 rows - 1 (modulo 16), u8 coder
// (bit 0), type (bits 1-2, any of 0..3) and predictor (bit 3), u16
// threshold. False when the input is shorter than the head or the slice
// larger than the cap.
inline bool slice_diff_parse(const u8 *data, size_t size, vxtest::DiffGroup *g)
{
    if (size < SLICE_DIFF_HEAD)
        return false;
    g->width = 1 + (int)(vx_le16(data) % SLICE_DIFF_MAX_WIDTH);
    const int rows = 1 + data[2] % SLICE_DIFF_MAX_ROWS;
    if ((u64)g->width * (u64)rows > SLICE_DIFF_MAX_SAMPLES)
        return false;
    g->coder = data[3] & 1;
    g->predictor = (data[3] >> 3) & 1;
    g->threshold = vx_le16(data + 4);
    vxtest::DiffSlice s;
    s.rows = rows;
    s.type = (data[3] >> 1) & 3;
    s.bytes.assign(data + SLICE_DIFF_HEAD, data + size);
    g->name = "input";
    g->slices = {s};
    return true;
}

// The head of a slice of a group.
inline void slice_diff_head(const vxtest::DiffGroup &g, const vxtest::DiffSlice &s, u8 head[SLICE_DIFF_HEAD])
{
    vx_put_le16(head, (u16)(g.width - 1));
    head[2] = (u8)(s.rows - 1);
    head[3] = (u8)(g.coder | s.type << 1 | g.predictor << 3);
    vx_put_le16(head + 4, (u16)g.threshold);
}

}  // namespace vxfuzz
