// Lossless JPEG (SOF3) test encoder: precision 2-16, 1-4 components,
// predictors 1-7, point transform, restart intervals with RSTn, Huffman tables
// from the sample statistics (code lengths limited) or given outright, both
// ways of coding category 16, and switches that write broken streams on
// purpose. Test-only code: it trusts its caller.
#pragma once
#include <cstdint>
#include <vector>

struct Lj92EncOptions {
    int precision = 16;
    int components = 1;
    int predictor = 1;
    int point_transform = 0;  // samples are shifted right by this before coding
    int restart_rows = 0;     // restart interval in lines, 0: none
    // Huffman tables: built from the differences with code lengths up to
    // max_code_bits, or the given 16 counts and values (used for every
    // component).
    int max_code_bits = 16;
    std::vector<uint8_t> counts, values;
    bool table_per_component = false;  // one built table per component (ids 0..)
    // Category 16: by default only a difference of 32768 (modulo 2^16), coded
    // without extra bits. With extra bits, differences are not taken modulo
    // 2^16 and every one of magnitude 32768 or more is coded in category 16
    // followed by 16 bits.
    bool cat16_extra_bits = false;
    // List one category twice in each built table (the duplicate gets the
    // spare code of the longest length).
    bool duplicate_category = false;
    // Broken forms.
    int sof_marker = 0xC3;
    bool omit_dht = false;
    bool wrong_restart_marker = false;  // the second restart marker is not RSTn
    int frame_lines_short = 0;          // the frame announces and holds this many lines fewer
    int restart_interval_override = -1; // DRI value in samples instead of restart_rows x X
    int fill_bytes = 0;                 // FF fill bytes in front of every marker after SOI
};

// Encodes Y rows of X x components interleaved samples (each below
// 2^precision). Returns the stream from SOI to EOI.
std::vector<uint8_t> lj92_encode(const uint16_t *samples, int X, int Y, const Lj92EncOptions &o);

// The table a stream would use for these differences' categories: 16 counts
// then the values (for building given tables in tests).
void lj92_enc_table(const uint32_t freq[17], int max_code_bits, std::vector<uint8_t> *counts,
                    std::vector<uint8_t> *values);
