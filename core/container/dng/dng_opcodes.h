// DNG opcode lists: the one-line summary text, the GainMap opcodes of
// OpcodeList2 as a GainMapSet, the first WarpRectilinear of OpcodeList3 as
// WarpParams (native numbers) or as a DngWarp (the stored bytes, for exact
// comparison between frames). Lists are untrusted and always big-endian: a u32
// opcode count, then per opcode a 16-byte header (ID, DNG version, flags,
// parameter bytes) and its parameters. A GainMapSet owns its gains (freed by
// dng_gainmaps_free). Everything here is reentrant.
#pragma once
#include "core/base/vx_base.h"

constexpr int DNG_MAX_GAIN_MAPS = 4;
constexpr int DNG_WARP_MAX_PLANES = 4;
constexpr int DNG_OPCODE_TEXT_BYTES = 160;

// One GainMap opcode.
struct GainMap {
    u32 top, left, bottom, right;
    u32 plane, planes;
    u32 row_pitch, col_pitch;
    u32 map_points_v, map_points_h, map_planes;
    double map_spacing_v, map_spacing_h;
    double map_origin_v, map_origin_h;
    // map_points_v x map_points_h x map_planes gains in the opcode's order.
    float *gains;
};

// The GainMap opcodes of one list (at most four) and a hash of the whole list.
struct GainMapSet {
    u32 n_maps;
    GainMap maps[DNG_MAX_GAIN_MAPS];
    // Opcodes of the list not taken as gain maps.
    u32 n_other;
    // 32-bit FNV-1a of every byte of every opcode (headers and parameters):
    // equal stamps mean equal gain maps.
    u32 stamp;
};

// A WarpRectilinear opcode in native numbers.
struct WarpParams {
    // 1 when planes were read, cx and cy lie in [0, 1] and every coefficient
    // lies strictly inside (-1e6, 1e6).
    i32 valid;
    u32 planes;
    u32 flags;
    double kr[DNG_WARP_MAX_PLANES][4];  // kr0..kr3 per plane
    double kt[DNG_WARP_MAX_PLANES][2];  // kt0, kt1 per plane
    double cx, cy;                      // optical centre, fractions of width and height
    // 1 when valid and plane 0's kr3, kt0 and kt1 are all 0.
    i32 radial_only;
    i32 source_frame;     // frame whose warp this is, -1 when not set
    i32 frames_examined;  // frames read to find it
};

// A WarpRectilinear as stored: per plane kr0..kr3, kt0, kt1 and once cx, cy,
// each the opcode's big-endian f64 bytes. Unused planes are zero.
struct DngWarp {
    u32 planes;  // 0 = none
    u8 plane[DNG_WARP_MAX_PLANES][48];
    u8 centre[16];
};

// Summary text: "Name(N bytes), Name(N bytes)" cut to size (size >= 1). Empty
// for a null list, one shorter than 20 bytes or one with count 0.
void dng_opcodes_text(const u8 *list, u64 bytes, char *out, int size);

// Zeroes the set and fills it from the list: 0, or -1 when an opcode's
// parameters run past the list or memory runs out (what was complete stays).
// The caller frees the set with dng_gainmaps_free, also after -1.
int dng_gainmaps_parse(const u8 *list, u64 bytes, GainMapSet *set);
// Frees the gains and zeroes the set; null allowed.
void dng_gainmaps_free(GainMapSet *set);

// Zeroes the record (source frame -1) and fills it from the first
// WarpRectilinear of the list: 0, or -1 when the list is truncated (a warp
// read before the cut stays).
int dng_warp_parse(const u8 *list, u64 bytes, WarpParams *warp);

// The first WarpRectilinear with 1..4 planes and all its parameters: 1 with
// the offset of its parameters within the list and its plane count, else 0.
int dng_opcodes_find_warp(const u8 *list, u64 bytes, u32 *param_offset_out, u32 *planes_out);
// The same warp copied as stored: 1, or 0 (warp zeroed) when there is none.
int dng_warp_from_opcodes(const u8 *list, u64 bytes, DngWarp *warp);
// 1 when the warp has planes and plane 0's kr3, kt0 and kt1 are +0 or -0.
int dng_warp_is_radial(const DngWarp *warp);
// Copies kr3, kt0 and kt1 of every plane present in both warps.
void dng_warp_copy_tail(DngWarp *dst, const DngWarp *src);
// Builds a one-opcode list from the warp and parses it with dng_warp_parse;
// a warp without (or with too many) planes gives an empty record.
void dng_warp_to_opcodes(const DngWarp *warp, u32 flags, WarpParams *out);
