// Slice encoder of the .lirvo test-clip writer: turns rows of coded values
// into slice bytes of each code form (packed, lanes, Rice, split) with the
// horizontal or gradient predictor. Written from the bitstream rules alone
// and sharing no code with the core's decoder, so that a misreading of the
// rules cannot cancel itself out. Test tooling: std containers; reentrant.
#pragma once
#include <string>
#include <vector>

#include "core/base/vx_base.h"

struct LwSliceCoding {
    int coder = 1;       // 0 packed (type 0) or lanes (type 1); 1 Rice (type 0) or split (type 2)
    int predictor = 0;   // 0 horizontal, 1 gradient
    int threshold = 0;   // activity threshold of the gradient predictor
    int force_k = -1;    // k of every block (-1: the cheapest; coder 1 uses 15 for all-zero blocks)
    std::vector<int> block_k;  // when not empty: k of block n is block_k[n % size] (over force_k)
    // Rice (coder 1, type 0): 0 keeps the stream whole; 1 drops the last
    // byte when the last code only partly uses it and the used bits are
    // zeros (the slice stays good); 2 drops it even when the last code uses
    // all 8 of its bits, all zero (the slice turns bad).
    int tail = 0;
    u64 pad_seed = 1;    // values of the padding samples past the width (0: zeros)
};

// Encodes one slice: rows x width coded values (row stride `width`) with
// the slice type (0, or 1 for coder 0 / 2 for coder 1). 0, or -1 with a
// message (a coder-0 value that needs 16 bits, a forced k too small, a
// bad type).
int lw_encode_slice(const u16 *values, int width, int rows, int type, const LwSliceCoding &c, std::vector<u8> *out,
                    char *err, int errlen);

// The type of slice `index` for a frame's coder, layout, parts and
// boundary; -1 when the layout does not allow it.
int lw_slice_type_of(int coder, int layout, int parts, int boundary, int slices, int index);
