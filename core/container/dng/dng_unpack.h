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

// The rows of uncompressed strips as stored, for readers that fetch them
// from the file themselves. The bytes of one stored row.
u64 dng_row_bytes(const DngInfo *info);
// Where the stored rows from row on lie: the file offset of row's bytes in
// *offset and in *run how many rows (1 or more, up to end and the height)
// follow it without a gap inside its strip's byte count. 0, or -1 for a
// layout dng_unpack16_rows cannot read, a row not below end and the height,
// or a row its strip's bytes do not hold.
int dng_row_run(const DngInfo *info, u32 row, u32 end, u64 *offset, u32 *run);
// n stored rows, dng_row_bytes each and back to back in rows, into out
// (width samples a row): 0, or -1 as dng_row_run.
int dng_unpack16_stored(const DngInfo *info, const u8 *rows, u32 n, u16 *out);
