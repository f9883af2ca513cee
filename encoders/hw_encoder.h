// Hardware H.264/HEVC encoders: the list of the encoders this machine offers.
// Rows are the caller's storage; enc_list may be called from any thread.
#pragma once
#include "core/base/vx_base.h"

// One encoder of the list; the field names are the keys vxconv prints.
struct EncoderInfo {
    char id[16];     // "NVENC", "Intel" or "AMD": the --encoder name of this row
    char gpu[128];   // the adapter's description (UTF-8), or the id
    const char *api; // static: "NVENC", "oneVPL" or "Media Foundation"
    i32 h264;        // 1: H.264 can be encoded
    i32 hevc8;       // 1: 8-bit HEVC
    i32 hevc10;      // 1: 10-bit HEVC
    i32 lossless_h264;
    i32 lossless_hevc;
};

// Fills up to max_rows rows (zeroed first) and returns how many were filled.
// No backend is built yet, so the list is empty: the true answer on a
// machine without hardware encoders.
int enc_list(EncoderInfo *rows, int max_rows);
