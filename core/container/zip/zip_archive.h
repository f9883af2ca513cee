// ZIP archives read straight from a file descriptor: the directory (also ZIP64),
// or a list rebuilt from the local headers when the directory is missing, and
// single records (STORE, DEFLATE, ZSTD) read into caller buffers. The archive
// owns its entries; the descriptor stays the caller's. After zip_read_directory
// any number of threads may read records at once, each with its own ZipDecoder.
#pragma once
#include "core/base/vx_base.h"

struct ZSTD_DCtx_s;
struct libdeflate_decompressor;

constexpr u16 ZIP_METHOD_STORE = 0;
constexpr u16 ZIP_METHOD_DEFLATE = 8;
constexpr u16 ZIP_METHOD_ZSTD = 93;

// Result codes of zip_read_record (a size >= 0 is success).
constexpr int ZIP_ERR_READ = -1;     // bad index, no data offset, short read
constexpr int ZIP_ERR_METHOD = -2;   // method other than STORE, DEFLATE, ZSTD
constexpr int ZIP_ERR_CORRUPT = -3;  // compressed data corrupt
constexpr int ZIP_ERR_SIZE = -4;     // sizes do not fit
constexpr int ZIP_ERR_MEMORY = -5;   // out of memory
constexpr int ZIP_ERR_STOPPED = -6;  // zip_stream_record: the callback stopped it

// One record of the archive.
struct ZipEntry {
    char *name;  // NUL-terminated, as stored (no conversion, no path checks); held by the archive
    u16 method;
    u16 flags;
    u32 crc32;  // of the uncompressed data
    u64 compressed_size;
    u64 uncompressed_size;
    u64 local_header_offset;
    // File offset of the record data; 0 until resolved. Resolved lazily while
    // records are read, possibly by several threads: read it through
    // zip_entry_data_offset.
    u64 data_offset;
    // 1 when the archive holds no CRC-32 for this record: a streamed record
    // (flag bit 3) whose local header has none and whose data descriptor
    // carries no signature. crc32 is then 0 and says nothing.
    i32 crc_unknown;
    // What the record is, by its external attributes (directory entries) or
    // a name ending in '/': ZIP_KIND_*. Only regular files hold clip data.
    i32 kind;
};

enum {
    ZIP_KIND_FILE = 0,
    ZIP_KIND_DIRECTORY = 1,
    ZIP_KIND_LINK = 2,   // a symbolic link: its data is the target's name
    ZIP_KIND_OTHER = 3,  // a device, pipe or socket, or a volume label
};

// Why the local-header scan passed over a record.
enum {
    // The local header left the size open and no signed data descriptor
    // closes the record.
    ZIP_DAMAGE_NO_SIZE = 1,
    // The record's data would overlap that of a record before it in the file
    // (a directory naming one record many times, or a record inside another).
    ZIP_DAMAGE_OVERLAP = 2,
};

// A record that is not listed: the local-header scan could not find its end
// and went on at the next local header that validates, or its data would
// overlap another record's.
struct ZipDamage {
    char *name;  // copy of the local header's name, held by the archive
    u64 local_header_offset;
    u64 next_offset;  // the local header where the scan went on (0: refused from the directory)
    i32 reason;       // ZIP_DAMAGE_*
};

// Blocks that hold the names of an archive's entries and damaged records.
struct ZipNameBlock;

// The directory of one archive.
struct ZipArchive {
    int fd;         // the caller's descriptor; -1 after zip_archive_close
    u64 file_size;  // when the directory was read (0 when the size query failed)
    ZipEntry *entries;
    int n_entries;
    int entries_cap;
    char *comment;       // owned copy of the archive comment; null when empty
    int rebuilt;         // 1: entries come from the local-header scan
    int zip64;           // 1: the ZIP64 end record gave the directory's place
    u64 data_end;        // offset of the directory; after a scan, past the last record
    int n_compressed;    // entries whose method is not STORE
    u64 scan_bytes;      // bytes read by the scan's descriptor searches
    int scan_reads;      // reads of the scan's searches and zstd frame walks
    ZipDamage *damaged;  // records the scan passed over, in file order
    int n_damaged;
    int damaged_cap;
    int n_crc_unknown;  // entries with crc_unknown set
    ZipNameBlock *names;  // every name above, freed together
};

// A record-reading context; one per thread that reads records.
struct ZipDecoder {
    u8 *buf;  // compressed bytes of the last record; only grows
    u64 buf_cap;
    ZSTD_DCtx_s *zstd;                 // made on the first ZSTD record
    libdeflate_decompressor *deflate;  // made on the first DEFLATE record
    double read_ms;                    // last record: time reading
    double decompress_ms;              // last record: time decompressing
    i64 bytes_read;                    // last record: bytes read from the file
};

// Fills the archive from fd (zeroing it first). 0 with at least one entry;
// -1 with a message in err otherwise. A damaged or missing directory is no
// failure while the local-header scan finds a whole record (rebuilt = 1); a
// message written on the way stays in err even when the result is 0. After a
// failure nothing stays allocated; zip_archive_close is allowed either way.
int zip_read_directory(ZipArchive *a, int fd, char *err, int errlen);
// Frees the entries and the comment and zeroes the archive (fd -1). The
// descriptor stays open. Null allowed.
void zip_archive_close(ZipArchive *a);

// File offset of entry index's data, resolved from its local header on first
// use; 0 for a bad index or an unusable local header.
u64 zip_entry_data_offset(ZipArchive *a, int index);

// 0 when the entry's compressed data can give its declared size (STORE: the
// two sizes equal; DEFLATE gives at most about 1032 bytes a byte, zstd at most
// 65,536), else what a record read gives for it: ZIP_ERR_SIZE, or
// ZIP_ERR_METHOD for a method the reader does not know. A damaged directory
// must not make a caller allocate for a size the read would refuse anyway.
int zip_entry_size_check(const ZipEntry *e);

void zip_decoder_init(ZipDecoder *d);
// Frees the buffer and both decompressors and zeroes the decoder. Null allowed.
void zip_decoder_free(ZipDecoder *d);

// Reads entry index uncompressed into buf (cap bytes). Returns the record's
// size, or ZIP_ERR_*. The CRC-32 is not checked (see zip_crc32). The archive
// and the decoder stay usable after any failure.
i64 zip_read_record(ZipArchive *a, int index, void *buf, u64 cap, ZipDecoder *d);

// 1 when the archive holds a CRC-32 to test the record against: one that is
// known and not 0 (0 is taken as "none", as writers leave it).
inline int zip_entry_has_crc(const ZipEntry *e) { return e->crc32 != 0 && !e->crc_unknown; }

// Pieces of a streamed record, and the most a stream holds of each kind.
constexpr u64 ZIP_STREAM_PIECE_BYTES = 1u << 20;
// Called with each piece of a record's uncompressed bytes, in order; a
// non-zero result stops the stream.
typedef int (*ZipStreamFn)(void *user, const void *data, size_t n);

// Hands entry index's uncompressed bytes to fn in pieces of at most
// ZIP_STREAM_PIECE_BYTES, reading the compressed data in pieces of the same
// size: memory stays the same whatever size the record declares (a zstd
// frame may ask for a window of at most 16 MiB). The result is the record's
// size once every byte came, or ZIP_ERR_*: -3 for data that is corrupt or
// ends inside its stream, -4 for data that gives more or fewer bytes than
// declared (pieces already handed on stay handed on), -6 when fn stopped it.
// Any number of threads may stream records of one archive at once.
i64 zip_stream_record(ZipArchive *a, int index, ZipStreamFn fn, void *user);

// Text of a ZIP_DAMAGE_* reason; "?" for any other value.
const char *zip_damage_text(int reason);

// Text of a result code 0..-5; "?" for any other value.
const char *zip_result_text(int code);
// "STORE", "DEFLATE", "BZIP2", "LZMA", "ZSTD" or "?".
const char *zip_method_name(int method);
// ZIP CRC-32 of len bytes continuing crc (0 to start).
u32 zip_crc32(u32 crc, const void *data, size_t len);
