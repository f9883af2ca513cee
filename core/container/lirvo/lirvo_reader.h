// LirvoReader: the opened form of one .lirvo file: the table of every valid
// chunk of one recording, sorted lists per kind, the chosen header, and what
// was found damaged. The caller owns the record (zeroed by the open, emptied
// by lirvo_reader_close); the descriptor stays the caller's. A reader belongs
// to one thread at a time.
#pragma once
#include "core/container/lirvo/lirvo_chunk.h"

struct LirvoFrame;
struct LirvoSoundRecord;  // one per VXPA (filled by the sound and gyro records)
struct LirvoGyroRecord;   // one per VXPG
struct LirvoCrcMarks;     // checkpoint CRCs of long ranges (lirvo_crc_marks.h)

// Longest reader-cache folder text, and the room for a cache file's path
// (folder, '/', "vx_" 16 "_" 16 "_" 8 "_" letter ".rpvx", NUL).
constexpr int LIRVO_CACHE_DIR_MAX = 511;
constexpr int LIRVO_CACHE_PATH_BYTES = LIRVO_CACHE_DIR_MAX + 1 + 52 + 1;

// The caller's open options; all zero means no limit, no cache, no progress.
struct LirvoOpenOptions {
    u64 size_limit;              // non-zero and below the file size: the file ends there
    const char *cache_folder;    // reader-cache folder; null: the process default; "": none
    int (*progress)(void *user, double fraction);  // non-zero result cancels the open
    void *user;
    double first_progress_delay_ms;  // 0 means 500
};

// An index entry (the first 24 bytes of each entry of a VXPI or VXPX).
struct LirvoIndexEntry {
    u64 offset;
    u32 tag;
    u32 sequence;
    u64 timestamp;
};

struct LirvoArea {
    u64 start;
    u64 end;
};

// One entry of a kind list: key, secondary key, index into the chunk table.
struct LirvoKindEntry {
    u32 key;
    u32 secondary;
    u32 chunk;
};

// The VXPH fixed fields (each read only when the head length reaches past
// it; otherwise 0).
struct LirvoHeaderFields {
    u8 signature[8];       // 40
    u16 version;           // 48
    i16 v50;
    u32 incompat;          // 52: any bit set means a newer reader is needed
    u32 v56;
    u8 v60[16];
    u16 part;              // 76: part number of this file within the recording
    u32 v80;
    u64 start_ns;          // 88: recording start, chunk-timestamp clock
    u64 wall_ns;           // 96: wall-clock start, ns since 1970 UTC; 0 none
    i16 tz_minutes;        // 104
    u8 b106;
    u8 cfa;                // 107: default CFA arrangement index
    u16 sensor_w, sensor_h;  // 108, 110
    i16 v112[4];           // 112-118 (118: recorded row count)
    i16 active[4];         // 120: group A, active rectangle x0 y0 x1 y1
    i16 crop[4];           // 128: group B, crop rectangle
    u8 b136, b137;
    i16 v138;
    u32 white;             // 140
    u32 black[4];          // 144-156
    u32 capture_num, capture_den;  // 160, 164
    u32 nominal_num, nominal_den;  // 168, 172
    u8 v176[4];
    float k;               // 180
    u16 v184;
    u16 rotation;          // 186
    u16 v188;
    u8 b190;
    u32 v192;
};

// A camera-module description parsed from a kind-6 blob.
struct LirvoModule {
    char name[64];   // NUL-padded
    u32 name_length;
    u32 blob_id;
    u8 *fields;      // copy of the blob's field list (owned)
    u32 fields_length;
    i32 has_cfa;
    u8 cfa;          // field 4224 byte 0
    i32 has_arrays;
    i16 arrays[10];  // field 4225: group A (4), group B (4), two more
    i32 has_levels;
    u32 levels[5];   // field 4226: white level, four black levels
};

struct LirvoReader {
    // 1. the caller's descriptor (never closed here) and the file size after
    //    the size limit
    int fd;
    u64 file_size;
    // 2. recording filter, open mode (1 trailer and end index, 2 index chain
    //    or walk), elected flag (the recording was chosen by counting heads)
    u32 filter_id;
    i32 filter_on;
    i32 open_mode;
    i32 elected;

    // 3. chunk table (sorted by offset after the open)
    LirvoChunk *chunks;
    i32 n_chunks;
    i32 chunks_cap;
    // 4. index entries whose chunk could not be confirmed
    LirvoIndexEntry *unconfirmed;
    i32 n_unconfirmed;
    i32 unconfirmed_cap;
    // 5. damaged areas
    LirvoArea *damaged;
    i32 n_damaged;
    i32 damaged_cap;

    // 6. counters
    u64 n_quick;          // heads that passed the quick test
    u64 n_foreign_bad;    // heads of another recording that were not valid
    u64 n_crc_mismatch;   // heads whose CRC did not match
    u64 n_foreign_valid;  // valid heads of another recording
    u64 n_resync;         // resynchronisations of the walk

    // 7. trailer (the last VXPE) and its fields
    i32 trailer_found;
    u64 trailer_offset;
    u64 trailer_end_index;      // 40: VXPX offset (-1 none)
    u64 trailer_stored;         // 48: stored, not interpreted
    u64 trailer_header_offset;  // 56
    u64 trailer_part_bytes;     // 80: end offset of this part
    u32 trailer_frames_part;    // 64
    u32 trailer_flags;          // 68: kept whole; bit 0 = last part
    u32 trailer_frames_total;   // 72
    i32 end_index_used;

    // 8. index chunks whose entries were read
    u64 *index_read;
    i32 n_index_read;
    i32 index_read_cap;

    // 9. header
    i32 header_present;
    i32 header_flag0;
    u64 header_offset;
    u16 header_head_length;
    LirvoHeaderFields header;
    u8 *header_field_list;
    u32 header_field_list_length;
    // 10. chosen header chunk (-1 none); part numbers seen
    i32 header_chunk;
    u32 parts[8];
    i32 n_parts;

    // 11. frames (VXRF by sequence), duplicates dropped, slot positions
    LirvoKindEntry *frames;
    i32 n_frames;
    i32 n_dup_frames;
    i64 *slot_pos;
    // 12. kind lists
    LirvoKindEntry *tables;  // VXRL by sequence (the table id)
    i32 n_tables;
    LirvoKindEntry *blobs;  // VXPB by kind (secondary), then id
    i32 n_blobs;
    LirvoKindEntry *meta_by_frame;  // VXPM by described frame
    i32 n_meta_by_frame;
    LirvoKindEntry *meta_by_seq;  // VXPM by own sequence
    i32 n_meta_by_seq;
    LirvoKindEntry *sound_list;  // VXPA by sequence
    i32 n_sound_list;
    LirvoKindEntry *gyro_list;  // VXPG by sequence
    i32 n_gyro_list;
    // 13. sound and gyro records
    LirvoSoundRecord *sound;
    i32 n_sound;
    LirvoGyroRecord *gyro;
    i32 n_gyro;

    // 14. camera modules (parsed on first use)
    LirvoModule *modules;
    i32 n_modules;
    i32 modules_parsed;

    // 15. times and texts
    double open_ms;
    char error[256];
    char notes[256];
    // 16. reader cache: 0 not used, 1 loaded, 2 written, 3 not written,
    //     4 not applicable (bounded or cancelled open)
    i32 cache_status;
    char cache_note[256];
    // 17. progress and the bounded open
    i32 n_progress_calls;
    i32 bounded;
    double scan_ms;
    // 18. sound summary
    i64 audio_first;
    i64 audio_total;
    i32 audio_frame_bytes;
    i32 audio_monotonic;
    i32 audio_disjoint;  // every record usable, of the first's format, none overlapping an earlier one

    // 19. read window, scan buffer, slice-data buffer, and the checkpoint
    //     CRCs that heads claiming long ranges share
    u8 *win;
    u64 win_cap;
    u64 win_start;
    u64 win_len;
    u8 *scan;
    u64 scan_cap;
    u8 *slice_buf;
    u64 slice_cap;
    LirvoCrcMarks *crc_marks;
    u64 crc_whole_bytes;  // bytes of long chunks checksummed by whole reads

    // 20. offset hash (during the open): slots hold offset + 1 (0 empty)
    u64 *hash_slots;
    i32 *hash_values;
    u64 hash_cap;

    // 21. during the open only
    const LirvoOpenOptions *options;
    double open_start_ms;
    double last_progress_ms;
    i32 progress_started;
    i32 cancelled;
    // Offsets refused once (CRC mismatch) and index chunks followed: sets of
    // offsets, so that no chunk is checked or followed twice.
    u64 *bad_set;
    u64 bad_cap;
    u64 n_bad;
    u64 *followed_set;
    u64 followed_cap;
    u64 n_followed;
    // Nearest key record at or below each position of meta_by_seq (built on
    // first use by the metadata load), -1 none.
    i32 *meta_key_below;
    // The reader-cache file of this open (folder, '/', name; "" none) and
    // what its name holds: modification time, key and key letter.
    char cache_path[LIRVO_CACHE_PATH_BYTES];
    u64 cache_mtime;
    u32 cache_key;
    char cache_letter;
};

// Opens fd into the zeroed reader. 0 (also when no chunk was found), -1
// "out of memory", -2 "opening cancelled (head check)" (the text in
// reader->error). All reads are positional; the descriptor's position is
// left as found.
int lirvo_open_cached(LirvoReader *r, int fd, const LirvoOpenOptions *options);
// Frees everything the reader owns and zeroes it; the descriptor stays open.
// Null allowed.
void lirvo_reader_close(LirvoReader *r);
// Frees the read buffers of a reader (window, scan and slice buffers, CRC
// checkpoints).
void lirvo_reader_free_buffers(LirvoReader *r);

// The number of frames the recording should have; source 0 from the last
// part's trailer, 1 from frames and index chunks with a trailer present, 2
// the same without a trailer.
int lirvo_expected_frames(const LirvoReader *r, int *source);
// The process-wide default reader-cache folder, used when the open options
// name none (null): up to 511 characters, stored without trailing '/' or
// '\\' (one character always stays); null or "" turns the default off. Set
// it before any open.
void lirvo_set_cache_dir(const char *folder);
const char *lirvo_cache_dir();

// Trust-index mode (process-wide, off by default; set before any open): end
// index entries of frames, metadata, sound and gyro chunks are taken unread.
int lirvo_set_trust_index(int on);
int lirvo_trust_index();
// n, or 64 when n < 64 and trust-index mode is on.
int lirvo_first_frame_tries(int n);

// Reads the VXRF head of frame `index` of the frame list into the head part
// of a LirvoFrame and builds its slice table. 0 / -1.
int lirvo_frame_head_read(LirvoReader *r, int index, LirvoFrame *out);
// Frees the slice-table arrays of a frame.
void lirvo_frame_head_free(LirvoFrame *f);

// Position of the first kind-list entry at or after (secondary, key).
int lirvo_kind_lower(const LirvoKindEntry *list, int n, u32 secondary, u32 key);
// Chunk index of the kind-list entry with that key (and secondary), or -1.
int lirvo_kind_find(const LirvoKindEntry *list, int n, u32 secondary, u32 key);
