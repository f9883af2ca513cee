// DNG writer: one loaded .lirvo frame and its 16-bit samples become a DNG
// file (one strip packed to the frame's bit depth, IFD0 from the frame's tag
// template with the strip and directory pointers, EXIF and GPS directories,
// optional TimeCodes and private data), streamed once through a write
// callback without seeking. All state is local: reentrant, several frames
// may be written at once on different threads.
#pragma once
#include "core/base/vx_base.h"

struct LirvoFrame;

// Receives the file's bytes in order: 0, or non-zero to stop the write.
typedef int (*DngWriteFn)(void *user, const void *data, u64 size);

// The DngWriteFn over a descriptor (user points at an int): writes in pieces
// of at most 16 MiB, continuing after short writes and retrying interrupted
// ones. 0, or -1 when a piece cannot be written.
int dng_write_fd(void *fd, const void *data, u64 size);

// Results of dng_write besides the file size.
enum {
    DNG_WRITE_BAD_INPUT = -1,  // no frame or tags, a template that cannot be copied, sizes out of range
    DNG_WRITE_NO_MEMORY = -2,
    DNG_WRITE_FAILED = -3,  // the callback reported a failure
};

// Writes the frame as a DNG: samples holds width x height values; timecode
// (8 bytes, or null) replaces the TimeCodes value; private data (or null)
// becomes DNGPrivateData. Returns the file size (= the bytes handed to the
// callback), or a DNG_WRITE_* code. *clamped (or null) receives the samples
// above the bit depth's largest value, written as that value. The size
// depends only on the tags, the frame size and bit depth, the timecode's
// presence and the private data's length.
i64 dng_write(const LirvoFrame *frame, const u16 *samples, const u8 *timecode, const void *private_data,
              int private_bytes, DngWriteFn write, void *user, u64 *clamped);

// dng_write packing the strip into the caller's buffer piece of piece_bytes
// (as many whole rows as fit) and writing each piece as soon as it is packed,
// while its bytes are still in the cache: the same file, and nothing
// allocated for the strip. A buffer that cannot hold a row is not used.
i64 dng_write_pieces(const LirvoFrame *frame, const u16 *samples, u8 *piece, u64 piece_bytes, const u8 *timecode,
                     const void *private_data, int private_bytes, DngWriteFn write, void *user, u64 *clamped);

// dng_write with the strip packed by the caller (dng_packed_size bytes of
// the frame's width, height and bit depth, rows as dng_pack_rows packs them;
// the caller counts the clamped samples): the same file.
i64 dng_write_strip(const LirvoFrame *frame, const u8 *strip, const u8 *timecode, const void *private_data,
                    int private_bytes, DngWriteFn write, void *user);

// The strip size: ((width x bits + 7) / 8) x height.
u64 dng_packed_size(u32 width, u32 height, u32 bits);
// Packs rows [first_row, end_row) of width-sample rows into out, each row to
// (width x bits + 7) / 8 bytes: 8 bits one byte a sample, 9..15 bits a bit
// stream most significant bit first with zero bits filling the row's last
// byte, 16 bits two little-endian bytes. Returns the samples clamped to
// 2^bits - 1.
u64 dng_pack_rows(const u16 *samples, int width, int first_row, int end_row, int bits, u8 *out);

// ---------------------------------------------------------------------------
// The writer's tag table

constexpr int DNG_TAG_TABLE_MAX = 192;
enum { DNG_TAG_IFD0 = 0, DNG_TAG_EXIF = 1, DNG_TAG_GPS = 2 };

struct DngTagEntry {
    i32 kind;  // DNG_TAG_*
    u16 tag;
    u16 type;
    u32 count;
    const u8 *value;  // the value bytes (in the template or the caller's data); null when inline
    u64 value_bytes;  // count x type size
    u8 inline_value[4];
    i32 is_inline;  // an entry of at most 4 bytes the writer added itself: its value is inline_value
};

// At most DNG_TAG_TABLE_MAX entries in the caller's array; failed is set
// when an entry could not be taken.
struct DngTagTable {
    DngTagEntry *entries;
    i32 count;
    i32 failed;
};

// TiffTagFn over a template (user: the DngTagTable): takes the entries of
// "IFD0" (less the strip, directory-pointer and private-data tags the writer
// sets itself), "IFD0.EXIF" and "IFD0.GPS"; a big-endian template, an entry
// without a value or one beyond the table's size sets the failure flag.
void dng_tag_collect(void *user, int ifd_index, const char *ifd_name, u32 ifd_offset, u16 tag, u16 type, u32 count,
                     const void *value, int big_endian);
// Appends an entry whose value is `count` values of `type` at value (copied
// inline when at most 4 bytes, else pointed at). 0, or -1 with the failure
// flag set when the table is full or the type is outside 1..13.
int dng_tag_add(DngTagTable *t, int kind, u16 tag, u16 type, u32 count, const void *value);
// Order of the table: kind, then tag. For qsort.
int dng_tag_compare(const void *a, const void *b);
