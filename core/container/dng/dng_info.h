// DngInfo: the description of one RAW frame (geometry and storage of the
// samples, CFA, levels, colour profile, opcode lists, EXIF/GPS items and
// timecodes) parsed from a DNG or TIFF held whole in memory. The DngInfo lives
// in the caller's storage and owns its strip tables, linearization table and
// gains (freed by dng_info_free); strip data stays in the caller's buffer and
// is addressed by offset. All routines are reentrant.
#pragma once
#include "core/base/vx_base.h"
#include "core/container/dng/dng_opcodes.h"
#include "core/container/dng/tiff.h"

// Photometric interpretations of RAW image IFDs.
constexpr u16 DNG_PHOTOMETRIC_CFA = 32803;
constexpr u16 DNG_PHOTOMETRIC_LINEAR_RAW = 34892;

// Indices of DngInfo::opcode_list_*.
enum { DNG_OPCODE_LIST1 = 0, DNG_OPCODE_LIST2 = 1, DNG_OPCODE_LIST3 = 2 };

struct DngInfo {
    i32 big_endian;  // 1 for an "MM" TIFF
    // Geometry and storage of the RAW image IFD.
    u32 width, height;
    u16 bits_per_sample;    // at least 1
    u16 samples_per_pixel;  // at least 1
    u16 compression;        // 1 uncompressed, 7 lossless JPEG (0 becomes 1)
    u16 photometric;        // 32803 CFA or 34892 LinearRaw
    u16 planar_config;      // at least 1
    u16 fill_order;         // at least 1
    u32 rows_per_strip;     // 0 in the file becomes the height
    u32 strip_count;        // values of StripOffsets or TileOffsets
    u64 *strip_offsets;     // owned, max(strip_count, 1) entries
    u64 *strip_byte_counts; // owned, 0 where the tag has fewer values
    u32 tile_width, tile_length;  // 0 for strips
    i32 contiguous;         // strips that follow each other without a gap
    u64 data_bytes;         // sum of the byte counts
    u32 row_bytes;          // (bits x width x samples per pixel + 7) / 8
    // CFA: repeat size and the colours of the 2x2 cell in row order
    // (0 red, 1 green, 2 blue).
    u32 cfa_cols, cfa_rows;
    u8 cfa_pattern[4];
    // Levels for the cell positions (0,0), (0,1), (1,0), (1,1).
    float black_level[4];
    i32 black_deltas;       // BlackLevelDeltaH or -V present (not read)
    float white_level;
    u16 *linearization;     // owned, null when absent
    u32 n_linearization;
    i32 active_area[4];     // top, left, bottom, right
    float crop_origin[2];   // x, y
    float crop_size[2];     // width, height
    float default_scale[2]; // h, v
    u32 color_count;        // always 3
    // Colour profile, from IFD0.
    i32 has_color_matrix[2];
    i32 has_forward_matrix[2];
    i32 has_camera_calibration[2];
    i32 has_analog_balance;
    i32 has_as_shot_neutral;
    i32 has_as_shot_white_xy;
    double color_matrix[2][9];  // row-major 3x3
    double forward_matrix[2][9];
    double camera_calibration[2][9];
    double analog_balance[3];
    double as_shot_neutral[3];
    double as_shot_white_xy[2];
    i32 illuminant[2];          // 0 when absent
    double baseline_exposure;
    // Clip items, from IFD0.
    i32 has_frame_rate;         // FrameRate with a non-zero denominator
    i32 frame_rate_num, frame_rate_den;
    i32 has_timecode;           // TimeCodes of at least 8 bytes
    u8 timecode[8];             // the first SMPTE timecode as stored
    u32 timecode_offset;        // offset of the TimeCodes value
    i32 has_private_timecode;   // DNGPrivateData carried a valid timecode
    i32 timecode_source;        // 0..2
    i64 timecode_start;         // frame count, at least 0
    u32 private_data_offset, private_data_bytes;
    i32 orientation;
    // EXIF.
    double exposure_time;       // seconds
    double f_number;
    i32 iso;
    // Opcode lists of the RAW IFD (DNG_OPCODE_LIST1..3).
    u32 opcode_list_bytes[3];
    char opcode_list_text[3][DNG_OPCODE_TEXT_BYTES];
    u32 opcode_list_offset[3];  // 0 when absent
    GainMapSet gain_maps;       // from OpcodeList2
    WarpParams warp;            // first WarpRectilinear of OpcodeList3
    // Texts and identification, from IFD0 (LensModel from EXIF).
    u8 dng_version[4];
    char make[64];
    char model[64];
    char unique_camera_model[128];
    char software[96];
    char lens_model[256];
    char reel_name[128];
    double focal_length;        // mm (EXIF)
    // GPS, from IFD0.GPS.
    i32 has_gps_position;       // latitude and longitude both read
    i32 has_gps_altitude;
    double latitude, longitude; // degrees, negative for "S" and "W"
    double altitude;            // metres, negative below sea level
};

// Parses a TIFF/DNG held in memory into info (zeroed first): 0, or -1 with a
// message in err (nothing written when err is null or errlen <= 0). On
// failure info owns nothing; other fields may hold partial values. The data
// must stay available while strips are read through the offsets.
int dng_parse(const void *data, u64 size, DngInfo *info, char *err, int errlen);
// dng_parse over an image of the file (size bytes) that fetch fills in as
// the walk reads it (see tiff_walk_fetch): the same result for the same
// bytes, reading only the header, the IFDs and their values; "read error"
// when a fetch fails.
int dng_parse_fetch(const void *data, u64 size, TiffFetchFn fetch, void *fetch_user, DngInfo *info, char *err,
                    int errlen);
// Frees the strip tables, the linearization table and the gains, and nulls
// those pointers. Safe on a zeroed DngInfo; null allowed.
void dng_info_free(DngInfo *info);

// Reads `length` bytes at `offset` into buffer; returns the bytes read.
typedef i64 (*DngReadFn)(void *user, void *buffer, u64 length, u64 offset);
// Finds DNGPrivateData in IFD0 through read() and stores its timecode as
// dng_parse does: 1 when a valid timecode was found, else 0 (the present flag
// is cleared first).
int dng_read_private_data(DngReadFn read, void *user, u64 file_size, DngInfo *out);
// Parses a DNGPrivateData value into out's private timecode fields: 1 when
// it carries a valid source and start (fields set), else 0 (fields untouched).
int dng_private_text_parse(const u8 *value, u64 bytes, DngInfo *out);

// 1 when the CFA repeats every 2x2 and is RGGB, BGGR, GRBG or GBRG.
int dng_cfa_is_bayer(const DngInfo *info);
// Width (right - left) and height (bottom - top) of the active area; 0 for
// an inverted area.
void dng_active_size(const DngInfo *info, u32 *width, u32 *height);
// 1 when the active area lies inside the image (no edge before its origin
// or past its sides), else 0; an empty or inverted area is not refused here.
int dng_active_inside(const DngInfo *info);

// 1 when a record of record_bytes could hold the frame's pixels, else 0.
// Both codings the frame sources decode spend at least one bit a pixel
// (uncompressed samples of 1 bit or more, lossless JPEG codes of 1 bit or
// more), so a head claiming more pixels than 8 x the record's bytes is
// damaged. A frame of another coding is held to the floor of the codings a
// DNG names: Deflate packs at best 1032 bytes into one (a 258-byte match in
// two bits) and a frame holds at least a bit a pixel before it, and lossy
// JPEG spends a code on every 8x8 block, so a head claiming more pixels than
// 8 x 1032 x the record's bytes is damaged. No source gives such a frame's
// samples, so its sizes are only a claim that readers and editors would size
// their frames by, but a flat or dark frame of those codings, far below a
// bit a pixel, still describes itself.
int dng_fits_record(const DngInfo *info, u64 record_bytes);

// 1 when the byte counts of the frame's strips or tiles sum to no more than
// record_bytes, else 0. Each strip lies inside the record, so a larger sum
// means strips that share bytes (one range listed again and again): decoding
// them costs the work of a frame far larger than the record, and a sample
// count checked against their sum lets through frames of gigabytes.
int dng_strips_fit_record(const DngInfo *info, u64 record_bytes);

// dst becomes a copy of src that describes the decoded 16-bit samples:
// little-endian, one sample per pixel, uncompressed, one strip at offset 0 of
// width x height x 2 bytes held in the caller's strip[2] (offset, bytes), no
// tiles. The copy shares the linearization table and gains with src and is
// never passed to dng_info_free.
void dng_info_unpacked16(const DngInfo *src, DngInfo *dst, u64 strip[2]);
