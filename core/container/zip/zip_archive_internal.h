// Internals of the ZIP reader shared by the directory code and the
// local-header scan: record layouts, limits and the entry-list helpers.
#pragma once
#include "core/container/zip/zip_archive.h"

namespace zip_internal {

constexpr u32 SIG_LOCAL = 0x04034b50;
constexpr u32 SIG_CENTRAL = 0x02014b50;
constexpr u32 SIG_END = 0x06054b50;
constexpr u32 SIG_END64 = 0x06064b50;
constexpr u32 SIG_LOCATOR64 = 0x07064b50;
constexpr u32 SIG_DESCRIPTOR = 0x08074b50;
constexpr u32 ZSTD_FRAME_MAGIC = 0xFD2FB528;

constexpr u64 LOCAL_HEAD_BYTES = 30;
constexpr u64 CENTRAL_HEAD_BYTES = 46;
constexpr u64 END_BYTES = 22;
constexpr u64 LOCATOR64_BYTES = 20;
constexpr u64 END64_BYTES = 56;
constexpr u64 MAX_COMMENT_BYTES = 65535;
// The end record with the longest comment, and the ZIP64 locator before it.
constexpr u64 TAIL_BYTES = END_BYTES + MAX_COMMENT_BYTES + LOCATOR64_BYTES;
static_assert(TAIL_BYTES == 65577);
constexpr u64 MAX_DIRECTORY_BYTES = 0x80000000ull;
constexpr u64 MAX_COMPRESSED_BYTES = 0x10000000000ull;  // 1 TiB
constexpr u64 ZIP64_MARK = 0xFFFFFFFFull;
constexpr u16 FLAG_DESCRIPTOR = 0x0008;
constexpr int FIRST_ENTRIES_CAP = 1024;
// A local header's name and extra field: two 16-bit lengths at most.
constexpr size_t NAME_EXTRA_BYTES = 128 * 1024;
static_assert(NAME_EXTRA_BYTES >= 2 * 65535);
// Data descriptors: signature, CRC-32, two sizes of 4 or 8 bytes.
constexpr u64 DESCRIPTOR_BYTES = 16;
constexpr u64 DESCRIPTOR64_BYTES = 24;
// A search position needs the widest descriptor plus the signature after it.
constexpr u64 DESCRIPTOR_TAIL_BYTES = DESCRIPTOR64_BYTES + 4;
static_assert(DESCRIPTOR_TAIL_BYTES == 28);
// The descriptor search reads its span in pieces of this size (plus the tail
// above), so a search over a huge claimed size never needs one huge buffer.
constexpr u64 SEARCH_PIECE_BYTES = 4ull << 20;
constexpr u64 SEARCH_MIN_WINDOW = 65536;
// Longest name a local header found by a resynchronising search may have; a
// signature inside compressed data rarely passes this and the NUL test.
constexpr u64 RESYNC_NAME_BYTES = 4096;
constexpr u32 ZSTD_MAX_BLOCK_BYTES = 131072;
// A zstd frame header is at most 4 + 1 + 1 + 4 + 8 bytes; one read also takes
// the first block header after it.
constexpr u64 ZSTD_HEAD_READ_BYTES = 18 + 3;

inline u64 min_u64(u64 a, u64 b) { return a < b ? a : b; }
inline u64 sat_add(u64 a, u64 b)
{
    u64 r;
    return vx_add_u64(a, b, &r) ? r : UINT64_MAX;
}

// Reads exactly n bytes at offset (n 0 always succeeds).
bool read_exact(int fd, void *buf, u64 n, u64 offset);
// The first ZIP64 field (id 1) of an extra field, as a reader over its data;
// false when there is none.
bool find_zip64_field(const u8 *extra, size_t len, VxReader *field_out);
// Replaces each value marked 0xFFFFFFFF by the next 64-bit value of the ZIP64
// field, in the standard order (a null pointer skips that value).
void apply_zip64(VxReader *field, u64 *usize, u64 *csize, u64 *local_offset);
// Frees the entry names and the damage list; the arrays stay for reuse.
void drop_entries(ZipArchive *a);
// Appends a copy of the fields with a copy of the name; -1 when out of memory.
int append_entry(ZipArchive *a, const u8 *name, size_t name_len, const ZipEntry &fields);
// Appends a damaged record (a copy of its name); -1 when out of memory.
int append_damage(ZipArchive *a, const u8 *name, size_t name_len, const ZipDamage &fields);
// Rebuilds the entry list from the local headers. 0 with entries, -1 with a
// message otherwise.
int scan_local_headers(ZipArchive *a, char *err, int errlen);

}  // namespace zip_internal
