// Packing of raw samples for the upload: 16-bit samples whose codes fit in
// fewer bits travel as rows of L-bit samples (L = 8..15), most significant
// bit first, each row ending on a byte boundary with zero fill bits. The
// developer's unpack reads such rows as they are.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/container/source/frame_source.h"

// A packed copy of a frame: the SourceFrame with its delivered samples
// described as big-endian L-bit samples in one strip of rows of N bytes,
// N x height data bytes at offset 0 of the upload. The copy shares every
// array of the frame it was made from and is never released.
struct ImpPackedFrame {
    SourceFrame frame;
    DngInfo dng;
    uint64_t strip[2];  // offset 0, N x height bytes
};

// 1 when the frame's delivered samples can be packed: their description
// agrees with the frame's own in width, height, samples per pixel and
// linearisation table, and describes uncompressed, contiguous 16-bit
// samples, one a pixel, rows of at least 2 x width bytes that the data
// holds; else 0.
int imp_pack_qualifies(const SourceFrame *f);

// The largest sample code worth keeping: the linearisation table's last
// index (at most 65535), else for a .lirvo clip 16383 or the white level
// when that is higher (at most 65535), else 65535.
uint32_t imp_pack_max_code(const DngInfo *d, int is_lirvo);

// The smallest L of 8..15 that holds every code up to n; 16 when none does.
int imp_pack_bits(uint32_t n);

// Bytes of a packed row: (width x bits + 7) / 8.
uint64_t imp_pack_row_bytes(uint32_t width, int bits);

// Packs one row of width 16-bit samples (little-endian unless big_endian)
// from src into dst as bits-bit samples (8..15), each limited to n. dst
// must hold imp_pack_row_bytes + 8 bytes; the 8 past the row are scratch.
void imp_pack_row(const uint8_t *src, int big_endian, uint32_t width, int bits, uint32_t n, uint8_t *dst);

// Describes the frame's samples packed at bits (8..15) in *out: 0, or -1
// when the packed size does not fit.
int imp_pack_copy(const SourceFrame *f, int bits, ImpPackedFrame *out);

// Grows the scratch row (*scratch of *cap bytes) to the N + 8 bytes that
// packing rows of N bytes needs: 0, or -1 when it cannot grow.
int imp_pack_scratch(uint8_t **scratch, size_t *cap, uint64_t row_bytes);
// While set (never outside the tests), the scratch row cannot grow: every
// call of imp_pack_scratch answers -1, whatever the row already holds.
extern std::atomic<int> imp_pack_scratch_fails;
#ifdef VX_TESTING
inline void imp_pack_fail_scratch(int on) { imp_pack_scratch_fails.store(on, std::memory_order_relaxed); }
#endif

// Packs every row of the frame f (qualified) into dst at row r x N; the
// last rows, whose 8 bytes of scratch would pass the packed rows' end, go
// through the scratch row of cap bytes. Nothing is written past the packed
// rows: 0, or -1 when the scratch row is shorter than N + 8 or the packed
// rows would pass dst_bytes.
int imp_pack_frame(const SourceFrame *f, int bits, uint32_t n, uint8_t *scratch, size_t cap, uint8_t *dst,
                   uint64_t dst_bytes);
