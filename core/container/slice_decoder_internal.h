// Declarations shared by the slice decoder's files: the form of one slice's
// code data, row reconstruction, and the interface of a decoding path. A
// path decodes a run of slices that passed their CRC check; every path gives
// exactly the samples and verdicts of vxdec_decode_slice (a faster path
// plugs in through vxdec_path_run). Not for callers outside core/container.
#pragma once
#include <algorithm>

#include "core/container/slice_decoder.h"

constexpr int VXDEC_BLOCK = 32;  // samples per block
constexpr int VXDEC_K_ZERO = 15;  // coder 1: a block of 32 zeros that takes no bits
constexpr int VXDEC_ESCAPE_ONES = 16;  // one-bits in a row that make an escape

// The code-data form of a slice from its coder and type.
enum VxdecForm {
    VXDEC_PACKED = 0,  // coder 0, type 0
    VXDEC_LANES = 1,   // coder 0, type 1
    VXDEC_RICE = 2,    // coder 1, type 0
    VXDEC_SPLIT = 3,   // coder 1, type 2
};
// The form, or -1 when the coder and type do not make one.
static inline int vxdec_form(int coder, int type)
{
    if (coder == 0)
        return type == 0 ? VXDEC_PACKED : type == 1 ? VXDEC_LANES : -1;
    if (coder == 1)
        return type == 0 ? VXDEC_RICE : type == 2 ? VXDEC_SPLIT : -1;
    return -1;
}

static inline u16 vxdec_unzigzag(u16 v) { return (u16)((v >> 1) ^ (u16)(0u - (v & 1u))); }

// The k-bit low parts of one block stored in lane order (4k bytes at p) into
// v. Lane j holds samples j, j + 8, j + 16 and j + 24, k bits each from its
// bit 0 up; its bits are stored as k / 4 groups of one u16 per lane, then
// (k & 2) one byte per lane, then (k & 1) one nibble per lane.
static inline void vxdec_unpack_lanes(const u8 *p, int k, u16 *v)
{
    u64 lane[8] = {};
    const int groups = k / 4;
    for (int g = 0; g < groups; g++)
        for (int j = 0; j < 8; j++, p += 2)
            lane[j] |= (u64)(p[0] | (p[1] << 8)) << (16 * g);
    if (k & 2) {
        for (int j = 0; j < 8; j++)
            lane[j] |= (u64)p[j] << (16 * groups);
        p += 8;
    }
    if (k & 1) {
        for (int m = 0; m < 4; m++) {
            lane[2 * m] |= (u64)(p[m] & 15) << (4 * k - 4);
            lane[2 * m + 1] |= (u64)(p[m] >> 4) << (4 * k - 4);
        }
    }
    const u64 mask = (1u << k) - 1;
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 4; i++)
            v[j + 8 * i] = (u16)((lane[j] >> (k * i)) & mask);
}

// Rebuilds one output row from its decoded values v (width values). up is
// the output row two rows above in the same slice for the gradient
// predictor, null for the horizontal rule (the slice's first two rows, and
// every row with predictor 0). Arithmetic is modulo 2^16.
static inline void vxdec_reconstruct_row(const u16 *v, u16 *out, const u16 *up, int width, int threshold)
{
    if (!up) {
        out[0] = v[0];
        if (width > 1)
            out[1] = v[1];
        for (int i = 2; i < width; i++)
            out[i] = (u16)(out[i - 2] + vxdec_unzigzag(v[i]));
        return;
    }
    out[0] = (u16)(up[0] + vxdec_unzigzag(v[0]));
    if (width > 1)
        out[1] = (u16)(up[1] + vxdec_unzigzag(v[1]));
    for (int i = 2; i < width; i++) {
        const int n = up[i], w = out[i - 2], nw = up[i - 2], ne = i + 2 < width ? up[i + 2] : up[i];
        const int hi4 = std::max(std::max(n, w), std::max(nw, ne));
        const int lo4 = std::min(std::min(n, w), std::min(nw, ne));
        int p;
        if (hi4 - lo4 > threshold) {
            const int hi = std::max(n, w), lo = std::min(n, w);
            p = nw >= hi ? lo : nw <= lo ? hi : n + w - nw;
        } else {
            // The sum is clamped before rounding, so p never passes 16,384.
            const int sum = n + w + nw + ne;
            p = ((sum < 65535 ? sum : 65535) + 2) >> 2;
        }
        out[i] = (u16)(p + vxdec_unzigzag(v[i]));
    }
}

// One slice of a run.
struct VxdecSlice {
    const u8 *data;
    u64 size;
    int rows;
    int type;
    u16 *out;  // the slice's first output row
};

// What every slice of a run shares.
struct VxdecRun {
    int width;
    int coder;
    int predictor;
    int threshold;
    u64 stride;       // output row stride in samples
    u16 *scratch;     // the job's scratch (vxdec_scratch_bytes of the width)
    u64 scratch_bytes;
};

// Scratch of one job: (width rounded up to 32) x 48 + 64 bytes (residual
// rows of four slices and more).
static inline u64 vxdec_scratch_bytes(int width) { return (u64)((width + 31) / 32 * 32) * 48 + 64; }

// Decodes n slices, good[i] = 1 when slice i decoded exactly, 0 when not.
typedef void (*VxdecRunFn)(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good);
// The generic path: four slices side by side.
void vxdec_decode_run_generic(const VxdecRun *run, const VxdecSlice *slices, int n, u8 *good);
// The path the process-wide choice selects.
VxdecRunFn vxdec_path_run();
