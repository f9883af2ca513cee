// 16-bit samples of a whole DNG frame: uncompressed strips of 1..16 bits
// (packed most significant bit first, 16 bits in the file's byte order) and
// lossless-JPEG strips or tiles. Reentrant; the record and output belong to
// the caller.
#pragma once
#include "core/container/dng/dng_info.h"

// Unpacks the frame that info describes from record (the buffer dng_parse
// validated the strips against) into out, width x height samples in row
// order. 0 when every row was unpacked; -1 for a layout that is not one
// sample per pixel in strips of 1..16 bits or lossless JPEG, for a missing
// strip or one too short for its rows (rows done before stay written), and
// for a lossless-JPEG stream that does not decode.
int dng_unpack16(const DngInfo *info, const u8 *record, u16 *out);
// The rows first..end - 1 of a frame of uncompressed strips (end limited to
// the height) into their places in out, as dng_unpack16 does: 0, -1 as
// there, or 1 for a compressed frame (whose rows come only as a whole).
// Bands of rows may be unpacked on several threads at once.
int dng_unpack16_rows(const DngInfo *info, const u8 *record, u16 *out, u32 first, u32 end);
