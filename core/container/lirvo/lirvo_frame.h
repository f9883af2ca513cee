// LirvoFrame: one loaded .lirvo frame in the caller's storage: the chunk and
// frame-head fields, the slice table, the outcome of the decodability checks
// and what decoding needs of the frame's decode table, kept by value (the
// table cache may evict the table itself). lirvo_frame_head_read fills the
// head part; lirvo_frame_load does the whole load. Owned arrays are freed by
// lirvo_frame_free. One thread at a time; one load at a time per clip.
#pragma once
#include "core/base/vx_base.h"
#include "core/container/dng/dng_info.h"

struct LirvoReader;
struct RawTableSet;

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

    // Set by lirvo_frame_load
    i32 frame_index;  // index in the reader's frame list
    i64 slot_pos;     // place in capture-rate frame periods from the first frame
    i32 decodable;    // every check passed and the decode table (if any) is present
    i32 tags_built;   // the DNG description was built and parsed
    char error[200];  // the latest failure, empty when none
    // The decode table, by value: kind 0 no table (values are shifted by
    // `shift`), 1 conditional means (codes stay for the DNG linearization),
    // 2 bit depth (codes map through bitdepth_map).
    i32 table_kind;
    i32 table_shift;  // kind 1: bits the means are scaled up by
    i32 table_bits;   // kind 2: target bit depth
    u16 *bitdepth_map;  // kind 2: code-to-value map; owned
    i32 bitdepth_count;
    // Camera data resolved for the DNG description; -1 when unknown.
    i32 cfa_code;
    i32 module_id;  // blob id of the camera module named by the metadata
    char module_name[64];

    // What the DNG description needs of the decode table (kinds 1 and 2),
    // copied at the load like the bit-depth map.
    i32 table_codes;             // code count
    i32 table_white;             // kind 2: white level of the table
    i32 table_log;               // kind 2: logarithmic coding
    u16 *table_linearization;    // the table's linearization; owned
    i32 n_table_linearization;
    // The DNG description (lirvo_frame_tags): levels as written, geometry,
    // the opcode lists written, the tag template and its parse.
    float black_level[4];  // frame CFA order
    double white_level;
    i32 bit_shift;         // per-frame blacks on a finer scale than the header's
    i32 bits_per_sample;
    i32 crop_mode;         // header field 4208 byte 0
    i32 aspect_crop_w, aspect_crop_h;
    i32 crop_differs;      // the aspect crop is smaller than the frame
    i32 has_gain_maps;     // OpcodeList2 written
    i32 has_warp;          // OpcodeList3 written
    u8 *tiff;              // the tag template: a little-endian TIFF; owned
    u64 tiff_bytes;
    u64 tiff_cap;
    // Parsed from the template when tags_built; freed by lirvo_frame_free.
    DngInfo dng;
    // The decoded 16-bit samples' description (one strip of width x height
    // x 2 bytes at offset 0): shares dng's arrays and points at dng16_strip,
    // so it is valid only inside this record and is never freed itself.
    DngInfo dng16;
    u64 dng16_strip[2];
};

// Loads frame `index` of the reader's frame list: head, slice table, the
// decodability checks and the decode table (from `tables`, the clip's cache;
// null builds the table for this load only). -1 with the message in
// frame->error when the index is outside the frame list ("frame %d
// missing") or the head or slice table cannot be read ("frame head cannot be
// read"); -2 with the message when memory for the decode table or the tags
// runs out; otherwise 0, also when a check failed: frame->decodable and
// frame->error tell. The frame is zeroed first; lirvo_frame_free must be
// called in every case.
int lirvo_frame_load(LirvoReader *reader, int index, RawTableSet *tables, LirvoFrame *frame);
// Frees the frame's arrays and zeroes it. Null allowed.
void lirvo_frame_free(LirvoFrame *frame);
// Bytes from the first slice's offset to the end of the last slice; 0
// without a valid slice table.
u64 lirvo_frame_payload_size(const LirvoFrame *frame);
// The part of the payload that lies inside the file: min(payload size,
// file size - first slice offset). Payload buffers are sized by it (a head
// can claim far more bytes than the file holds).
u64 lirvo_frame_payload_in_file(const LirvoReader *reader, const LirvoFrame *frame);
// Bytes the slices of a whole frame take at the least: each slice opens with
// one parameter nibble per 32-sample block of its rows, so a frame's samples
// are at most 128 times these bytes. 0 without slices or rows.
u64 lirvo_frame_least_payload(const LirvoFrame *frame);
// 1 when a file of the reader's size could hold the frame whole (its least
// payload is not more than the file's bytes), else 0: a head may claim a
// frame of gigabytes in a file of kilobytes, and no decode of such a frame
// may make its samples.
int lirvo_frame_fits_file(const LirvoReader *reader, const LirvoFrame *frame);
// Slices of a frame loaded through the reader that no decode can make good
// whatever their bytes hold: those not wholly inside the payload the file
// holds (lirvo_frame_payload_in_file) and those shorter than their block
// parameters. 0 without a slice table.
u32 lirvo_frame_slices_lost(const LirvoReader *reader, const LirvoFrame *frame);
// Reads the payload into buffer, cut at the end of the file and at
// capacity, in reads of at most 1 GiB, stopping at the first failed or
// empty read. The bytes read (0 without a slice table or when the payload
// starts at or past the end of the file).
u64 lirvo_frame_read_payload(LirvoReader *reader, const LirvoFrame *frame, void *buffer, u64 capacity);
// 1 when rows predict only from the left (the predictor is not 1).
int lirvo_frame_horizontal_only(const LirvoFrame *frame);
// Slice type of slice `index` from the frame's coder, layout, parts and
// boundary: 0, 1 (lanes, coder 0) or 2 (split, coder 1); -1 when invalid.
int lirvo_slice_type(int coder, int layout, int parts, int boundary, int slice_count, int index);

// A frame's slice table on its own, for scans of a whole recording.
struct LirvoSliceTable {
    i32 slice_count;
    i32 has_crcs;  // the head carries a CRC32C per slice
    i32 fits;      // the slice table fits the frame head's covered part
    u32 *sizes;    // slice_count entries when fits and slice_count > 0; owned
    u64 *offsets;  // file offsets; owned
    u32 *crcs;     // null without CRCs; owned
};
// Clears out and fills it for frame `index` of the reader's frame list. -1
// for an index outside the list, a head that cannot be read, or memory; a
// frame without slices or whose table does not fit gives 0 without arrays.
int lirvo_frame_slice_table(LirvoReader *reader, int index, LirvoSliceTable *out);
// Frees the arrays and clears their pointers. Null allowed.
void lirvo_frame_slice_table_free(LirvoSliceTable *table);

// Per-slice states of lirvo_slice_status (not the decoder's slice map).
enum {
    LIRVO_SLICE_CRC_OK = 0,
    LIRVO_SLICE_CRC_MISMATCH = 1,
    LIRVO_SLICE_MISSING = 2,  // beyond the end of the file, or unreadable
    LIRVO_SLICE_NO_CRC = 3,   // no CRC stored
};
// One state byte per slice into status (slice_count bytes), reading each
// slice in bounded pieces through the reader's slice-data buffer. Returns the
// number of slices with state 1 or 2; 0 at once when the table did not fit.
int lirvo_slice_status(LirvoReader *reader, const LirvoSliceTable *table, u8 *status);
// Slices are checked in pieces of at most this many bytes.
constexpr u64 LIRVO_CRC_PIECE_BYTES = 1u << 20;
// The state of slice i (0 <= i < slice_count) of a table with arrays, as
// lirvo_slice_status gives it, the slice read in pieces of at most
// min(cap, LIRVO_CRC_PIECE_BYTES) bytes into buf (cap 0 with a CRC to check:
// the slice counts as unreadable). It only reads the reader's descriptor with
// positioned reads: several threads may check slices of one reader at once,
// each with a buffer of its own.
int lirvo_slice_state(const LirvoReader *reader, const LirvoSliceTable *table, int i, u8 *buf, u64 cap);
