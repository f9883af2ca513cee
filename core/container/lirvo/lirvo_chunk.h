// .lirvo chunk heads: tags, the validated head record, head validation and the
// searches that find valid heads in damaged files, plus the positional read
// routines every .lirvo reader reads through. A reader is used by one thread
// at a time.
#pragma once
#include "core/base/vx_base.h"

struct LirvoReader;

// Tags are four ASCII bytes in file order, read as a little-endian u32.
constexpr u32 lirvo_tag(const char s[5])
{
    return (u32)(u8)s[0] | ((u32)(u8)s[1] << 8) | ((u32)(u8)s[2] << 16) | ((u32)(u8)s[3] << 24);
}

constexpr u32 LIRVO_TAG_VXPH = lirvo_tag("VXPH");  // header (code 0)
constexpr u32 LIRVO_TAG_VXRL = lirvo_tag("VXRL");  // raw decode table (1)
constexpr u32 LIRVO_TAG_VXRF = lirvo_tag("VXRF");  // raw frame (2)
constexpr u32 LIRVO_TAG_VXPM = lirvo_tag("VXPM");  // per-frame metadata (3)
constexpr u32 LIRVO_TAG_VXPB = lirvo_tag("VXPB");  // blob (4)
constexpr u32 LIRVO_TAG_VXPA = lirvo_tag("VXPA");  // sound (5)
constexpr u32 LIRVO_TAG_VXPG = lirvo_tag("VXPG");  // gyro/IMU (6)
constexpr u32 LIRVO_TAG_VXPI = lirvo_tag("VXPI");  // index (7)
constexpr u32 LIRVO_TAG_VXPX = lirvo_tag("VXPX");  // end index (8)
constexpr u32 LIRVO_TAG_VXPE = lirvo_tag("VXPE");  // trailer (9)

constexpr int LIRVO_HEAD_BYTES = 40;
constexpr u32 LIRVO_MAX_CHUNK_BYTES = 0x4000000;  // 64 MiB covered by one CRC

// The header signature at bytes 40-47 of a VXPH chunk.
extern const u8 LIRVO_SIGNATURE[8];

// One validated chunk head.
struct LirvoChunk {
    u64 offset;
    u64 timestamp;
    u32 tag;
    u32 stride;
    u32 length;
    u32 sequence;
    u32 prev_stride;
    u32 recording_id;
    u16 flags;
    u16 head_length;
    // Kind fields (see lirvo_chunk_kind_fields), 0 when the head is too short.
    u64 a;
    u32 b;
    u32 c;
    u32 d;
};

// CRC32C of a chunk: bytes 0-11, then 16..length-1.
u32 lirvo_chunk_bytes_crc(const u8 *chunk, u32 length);

// 1 when the tag is one of the ten kinds.
int lirvo_tag_known(u32 tag);
// The kind code 0-9 of a tag, -1 for an unknown tag.
int lirvo_tag_code(u32 tag);
// The tag of kind code 0-9, 0 otherwise.
u32 lirvo_tag_of_code(int code);

// Bit j set when the four tag bytes of the candidate at p + 8j are upper-case
// letters (reads 64 bytes at p). A zero mask rules out all eight candidates.
u32 lirvo_tag_mask8(const u8 *p);
// Bit j set when bytes p[j..j+3] are upper-case letters, the tag of a head
// at p + j (reads up to 80 bytes at p). A zero mask rules out 64 candidates
// of a search at every byte offset.
u64 lirvo_tag_mask64(const u8 *p);
// The quick test both searches apply before a full validation.
int lirvo_head_quick_test(const u8 *head);

// Fills a, b, c, d from the kind-specific part of the chunk bytes (at least
// head_length bytes of the chunk).
void lirvo_chunk_kind_fields(LirvoChunk *c, const u8 *chunk);

// Validates the head at offset (wanted tag or 0) in the rule order; 1 valid
// (out filled), 0 not taken. Raises the reader's counters as it goes.
int lirvo_chunk_read_head(LirvoReader *r, u64 offset, u32 wanted_tag, LirvoChunk *out);
// The same rules but for the placement: the head may sit at any byte offset.
// Only for the resynchronising walk, which follows chunks that inserted or cut
// bytes moved off the multiples of 8.
int lirvo_chunk_read_head_shifted(LirvoReader *r, u64 offset, u32 wanted_tag, LirvoChunk *out);
// The valid head of that tag with the highest offset at or after from.
int lirvo_chunk_find_last(LirvoReader *r, u32 tag, u64 from, LirvoChunk *out);
// The valid head of any tag with the lowest offset in [from, limit), at a
// multiple of 8.
int lirvo_chunk_find_next(LirvoReader *r, u64 from, u64 limit, LirvoChunk *out);
// The same at any byte offset (a damaged recording's later chunks may have
// moved off the multiples of 8); a chunk the reader's table holds is taken
// from it. The walk's resynchronisation.
int lirvo_chunk_find_shifted(LirvoReader *r, u64 from, u64 limit, LirvoChunk *out);
// CRC32C of the chunk at offset (length bytes), or -1 when unreadable.
i64 lirvo_chunk_crc(LirvoReader *r, u64 offset, u32 length);

// Pointer to the n bytes at offset through the reader's window, valid until the
// next read through the window; null when they cannot be read.
const u8 *lirvo_read_at(LirvoReader *r, u64 offset, u64 n);
// Pointer to bytes [from, min(to + 39, file size)) in the scan buffer, or null.
const u8 *lirvo_read_range(LirvoReader *r, u64 from, u64 to);

// 1 when the first 48 bytes carry the header signature at 40-47.
int lirvo_probe_signature(int fd);
// 1 when the file looks like a .lirvo even with a damaged start. Leaves the
// file position where it was.
int lirvo_probe_deep(int fd);
