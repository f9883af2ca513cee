// ZIP test writer: builds archives entry by entry into a file, well-formed or
// deliberately damaged (recorder-style local headers, data descriptors with or
// without signature, ZIP64 extras and end records, missing or partial
// directories, lying comment lengths, wrong CRCs or sizes, a cut at byte N).
// Used by the tests, the benchmarks and the archive-building tools. One
// ZipWriter belongs to one thread.
#pragma once
#include <cstdint>
#include <string>

enum ZipwLocalSizes {
    ZIPW_LOCAL_FULL,      // both sizes (and the CRC-32) in the local header
    ZIPW_LOCAL_ZERO,      // sizes and CRC-32 0, as a streaming writer leaves them
    ZIPW_LOCAL_RECORDER,  // uncompressed size only; compressed size and CRC-32 0
};

enum ZipwDescriptor {
    ZIPW_DESC_NONE,   // no flag bit 3, no descriptor
    ZIPW_DESC_SIG,    // flag bit 3, descriptor with its signature
    ZIPW_DESC_NOSIG,  // flag bit 3, descriptor without signature
};

struct ZipwEntryOptions {
    int method = 0;           // 0 STORE, 8 DEFLATE, 93 ZSTD; any number with raw
    bool raw = false;         // data goes in as given; method only labels it
    uint64_t raw_usize = 0;   // uncompressed size declared for raw data
    int level = 6;            // DEFLATE 1-12, ZSTD 1-19
    int zstd_frames = 1;      // the data split into this many frames
    bool zstd_content_size = true;
    bool zstd_checksum = false;
    ZipwLocalSizes local_sizes = ZIPW_LOCAL_FULL;
    int local_crc = -1;  // CRC-32 in the local header: -1 with full sizes only, 0 never, 1 always
    ZipwDescriptor descriptor = ZIPW_DESC_NONE;
    int descriptor64 = -1;       // 64-bit descriptor sizes: -1 when the local header has ZIP64
    bool local_zip64 = false;    // ZIP64 extra with both sizes in the local header
    bool central_zip64 = false;  // ZIP64 extra with sizes and offset in the directory
    uint16_t local_pad_bytes = 0;  // an unknown extra field of this size, local header only
    uint16_t extra_flags = 0;      // more general-purpose flag bits
    uint32_t crc_xor = 0;          // every stored CRC-32 is the real one XOR this
    int64_t declared_usize = -1;   // uncompressed size written everywhere (-1: the real one)
    int64_t declared_csize = -1;   // compressed size written everywhere (-1: the real one)
    uint64_t data_cut_bytes = 0;   // the data's last bytes left out (sizes stay the real ones)
};

struct ZipwArchiveOptions {
    bool directory = true;        // false: neither directory nor end record
    int dir_records = -1;         // directory records written (-1: all)
    int64_t declared_count = -1;  // count in the end records (-1: entries added)
    bool zip64_end = false;       // ZIP64 end record and locator; 32-bit fields marked
    std::string comment;
    int comment_len_delta = 0;  // added to the stored comment length
    uint64_t cut_at = 0;        // the file is cut to this many bytes (0: not cut)
};

// What was written for one entry.
struct ZipwEntryInfo {
    std::string name;
    int method;
    uint32_t crc32;  // real CRC-32 of the uncompressed data (raw: of the bytes given)
    uint64_t compressed_size;
    uint64_t uncompressed_size;
    uint64_t local_header_offset;
    uint64_t data_offset;
    uint64_t end_offset;  // past the data and the descriptor
};

struct ZipWriter;

// Creates (or replaces) the file at path. Null with a message on failure.
ZipWriter *zipw_create(const char *path, char *err, int errlen);
// Adds an entry from a buffer. 0, or -1 with the message in zipw_error.
int zipw_add(ZipWriter *w, const char *name, const void *data, uint64_t n,
             const ZipwEntryOptions *o);
// Adds an entry from a file's bytes.
int zipw_add_file(ZipWriter *w, const char *name, const char *src_path, const ZipwEntryOptions *o);
// Adds a raw entry of n zero bytes left as a hole in the file (sparse), for
// archives far larger than the disk space they take.
int zipw_add_hole(ZipWriter *w, const char *name, uint64_t n, const ZipwEntryOptions *o);
// Writes the directory and end records as asked, closes and cuts the file.
// 0 or -1. The entry list stays readable until zipw_free.
int zipw_finish(ZipWriter *w, const ZipwArchiveOptions *o);
// Closes (without finishing) and frees; null allowed.
void zipw_free(ZipWriter *w);

int zipw_entry_count(const ZipWriter *w);
const ZipwEntryInfo *zipw_entry(const ZipWriter *w, int index);
// Bytes written so far (after zipw_finish: the file size before any cut).
uint64_t zipw_size(const ZipWriter *w);
const char *zipw_error(const ZipWriter *w);
