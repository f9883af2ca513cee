// The pixel layouts the importer hands to a video editor, and the CPU
// conversions that make them from developed RGB48 rows: strip jobs for a
// worker pool (pool_run) that each write only their own destination rows.
// The lookup tables are built once, on first use, by any thread.
#pragma once
#include <cstddef>
#include <cstdint>

// Output pixel kinds; every value outside 1..7 counts as unknown.
enum ImportPixelKind : int {
    IMP_PIXEL_UNKNOWN = 0,
    IMP_PIXEL_BGRA16 = 1,  // uint16 B, G, R, A; colour 0..32768, A 32768; bottom-up
    IMP_PIXEL_BGRA8 = 2,   // bytes B, G, R, A; A 255; bottom-up
    IMP_PIXEL_BGRAF = 3,   // float B, G, R, A; A 1.0; bottom-up
    IMP_PIXEL_RGB48 = 4,   // uint16 R, G, B, the source itself; top-down
    IMP_PIXEL_UYVY = 5,    // 8-bit 4:2:2 Rec.709 video range, U Y0 V Y1; top-down
    IMP_PIXEL_V210 = 6,    // 10-bit 4:2:2 Rec.709 video range, 6 pixels in 4 words; top-down
    IMP_PIXEL_VUYA = 7,    // float 4:4:4 Rec.709, V U Y A; bottom-up
};

// Bytes of one row of width pixels in the kind's layout (an unknown kind
// counts 6 a pixel); -1 for a negative width or a size beyond INT_MAX.
int imp_row_bytes(int kind, int width);

// 1 when the kind stores image row r at buffer row rows - 1 - r.
int imp_kind_bottom_up(int kind);

// The output pass's format code of a kind: kind 1 uses code 2, kind 2 code 1,
// kinds 3, 5, 6 and 7 their own number, every other kind 0 (RGB48).
int imp_gpu_format_code(int kind);

// For each 16-bit value v: t8 = (v x 255 + 32767) / 65535,
// t16 = (v x 32768 + 32767) / 65535, tf = v / 65535 (single precision).
struct ImpConvTables {
    uint8_t t8[65536];
    uint16_t t16[65536];
    float tf[65536];
};
// The tables, built on the first call; never null.
const ImpConvTables *imp_conv_tables();

// One conversion, split into strips: job i writes output rows
// [i x rows / strips, (i + 1) x rows / strips). With quarter set the source is
// 2 x width by 2 x rows pixels and each output pixel is the rounded mean of a
// 2x2 block; otherwise it is width x rows pixels. Source rows are tight
// (6 x source width bytes); destination rows are stride bytes apart.
struct ImpConvertJob {
    const uint16_t *src;
    int width;
    int rows;
    int kind;
    size_t stride;
    int strips;
    uint8_t *dst;
    int quarter;
};
// PoolJobFn over an ImpConvertJob. 0, or -1 (before any write) for a bad
// record: no source or destination, a negative size, strips < 1, an index
// outside 0..strips-1, a width whose row bytes overflow, a stride below the
// row bytes; -1 also when quarter is set and the one-row scratch
// (6 x width bytes) cannot be allocated.
int imp_convert_rows(void *job, int index);

// Copy of tight rows into a strided destination, in strips like the above.
struct ImpCopyJob {
    const uint8_t *src;
    uint8_t *dst;
    int rows;
    size_t row_bytes;
    size_t stride;
    int strips;
};
// PoolJobFn over an ImpCopyJob: job i copies its rows unchanged. 0, or -1
// for a bad record (as above; a stride below row_bytes is refused).
int imp_copy_rows(void *job, int index);
