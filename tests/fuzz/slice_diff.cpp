// Fuzz target: one slice (geometry and coding from the input's head) on the
// reference decoder, the generic and the fast path, alone and as four
// copies side by side; any difference in a verdict or in a good slice's
// samples aborts.
#include <cstdio>
#include <cstdlib>

#include "tests/fuzz/slice_diff_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    vxtest::DiffGroup g;
    if (!vxfuzz::slice_diff_parse(data, size, &g))
        return 0;
    std::string m = vxtest::diff_paths(g);
    if (m.empty()) {
        g.slices.assign(VXDEC_GROUP, g.slices[0]);
        m = vxtest::diff_paths(g, nullptr, false);
    }
    if (!m.empty()) {
        fprintf(stderr, "slice_diff: %s\n", m.c_str());
        abort();
    }
    return 0;
}
