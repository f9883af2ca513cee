// LirvoFrame: one loaded .lirvo frame in the caller's storage: the chunk and
// frame-head fields and the slice table (owned arrays). The head part is
// filled by lirvo_frame_head_read; the frame load adds the decode table and
// the DNG description. One thread at a time.
#pragma once
#include "core/container/vx_base.h"

struct LirvoFrame {
    // From the chunk head
    u32 sequence;
    u64 chunk_offset;
    u64 timestamp;
    u32 stride;
    u32 length;  // covered length
    u16 head_length;
    // Frame head (a field is read only when the head covers it whole)
    u32 v40;  // carried
    u16 width;
    u16 height;
    u16 origin_x;
    u16 origin_y;
    u8 v52;  // carried
    u8 shift;
    u8 mode;
    u8 coder;
    u8 predictor;
    u8 layout;
    u16 pred_threshold;
    u16 slices;
    u16 rows;
    u32 v64;       // carried
    u32 table_id;  // 0xFFFFFFFF (-1) when the head is shorter than 72 bytes
    float table_a;
    float table_b;
    float table_c;
    float table_d;
    u16 white_point;
    u16 table_top;
    u8 crc_flag;
    u8 parts;
    u16 boundary;
    // Slice table
    i32 slice_table_valid;
    u32 *slice_sizes;    // `slices` entries; owned
    u32 *slice_crcs;     // `slices` entries, or null without the CRC flag; owned
    u64 *slice_offsets;  // file offsets; owned
};
