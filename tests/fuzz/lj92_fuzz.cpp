// Fuzz target: the input as one lossless-JPEG stream. A first decode into a
// single sample reads the frame and scan headers; a frame whose size the
// input can hold (every sample takes at least one bit) is then decoded whole
// into a buffer of exactly its size. Seeds: streams of the test encoder
// (precisions, components, predictors, restarts, category 16).
#include <cstdio>
#include <cstdlib>

#include "core/container/dng/lj92.h"
#include "tests/fuzz/fuzz_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    uint8_t *data = vxfuzz::exact_copy(input, size);
    if (!data)
        return 0;
    Lj92Info info;
    u16 one[4];
    int rc = lj92_decode(data, size, one, 1, 1, 1, &info);
    lj92_result_text(rc);
    const u64 row = (u64)info.width * (u64)(info.components > 0 ? info.components : 1);
    const u64 samples = row * (u64)info.height;
    if (rc != LJ92_CORRUPT && samples && samples <= 8 * (u64)size + 4096 && samples <= (4u << 20)) {
        u16 *out = (u16 *)malloc(samples * sizeof(u16));
        if (out) {
            lj92_decode(data, size, out, row, (int)row, info.height, &info);
            free(out);
        }
    }
    free(data);
    return 0;
}
