// The reference kernel set: plain scalar code, the arithmetic every other set
// must reproduce bit for bit.
#include "converter/cfenc/cfenc_internal.h"

int cfenc_code_row_ref(CfencBitWriter *w, const i16 *row, int n, const CfencTables *t)
{
    CfencBits b = cfenc_bits_load(w);
    i32 z = w->pending_run;
    int i = 0;
    while (i < n) {
        // Four zero coefficients at once: one 64-bit load and test.
        if (n - i >= 4) {
            u64 four;
            memcpy(&four, row + i, sizeof(four));
            if (four == 0) {
                z += 4;
                i += 4;
                continue;
            }
        }
        int v = row[i++];
        if (v == 0) {
            z++;
            continue;
        }
        cfenc_bits_put_coef(&b, z, v, t);
        z = 0;
    }
    z += cfenc_row_padding(n);
    cfenc_bits_store(w, &b);
    w->pending_run = z;
    return z;
}

static const CfencKernels ref_kernels = {
    nullptr, nullptr, nullptr, nullptr, cfenc_code_row_ref,
};

const CfencKernels *cfenc_kernels_ref() { return &ref_kernels; }
