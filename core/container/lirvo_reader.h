// LirvoReader: the opened form of one .lirvo file. This header holds the
// fields the chunk-head routines use; the open adds the chunk table, the kind
// lists, the header and the records. A reader belongs to one thread at a time.
#pragma once
#include "core/container/lirvo_chunk.h"

struct LirvoReader {
    // 1. the caller's descriptor (never closed here) and the file size after
    //    the size limit
    int fd;
    u64 file_size;
    // 2. recording filter
    u32 filter_id;
    i32 filter_on;

    // 6. counters
    u64 n_quick;          // heads that passed the quick test
    u64 n_foreign_bad;    // heads of another recording that were not valid
    u64 n_crc_mismatch;   // heads whose CRC did not match
    u64 n_foreign_valid;  // valid heads of another recording
    u64 n_resync;         // resynchronisations of the walk

    // 19. read window, scan buffer, slice-data buffer
    u8 *win;
    u64 win_cap;
    u64 win_start;
    u64 win_len;
    u8 *scan;
    u64 scan_cap;
    u8 *slice_buf;
    u64 slice_cap;
};

// Frees the read buffers of a reader (window, scan and slice buffers).
void lirvo_reader_free_buffers(LirvoReader *r);
