// Fuzz target: the input as the text of a .cube LUT (1D, 3D or both, domain
// lines, comments, any line ends), in a buffer of exactly its size. A LUT
// that parses is applied to the corners and the middle of the cube.
#include <cstdio>
#include <cstdlib>

#include "core/develop/cube_lut.h"
#include "tests/fuzz/fuzz_memfile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    uint8_t *text = vxfuzz::exact_copy(data, size);
    if (!text)
        return 0;
    CubeLut lut = {};
    char err[256];
    if (lut_parse_cube((const char *)text, size, &lut, err, sizeof err) == 0) {
        static const float probes[][3] = {{0, 0, 0}, {1, 1, 1}, {0.5f, 0.25f, 0.75f}, {-1, 2, 0.5f}};
        for (const auto &p : probes) {
            float out[3];
            lut_apply(&lut, p, out);
        }
    }
    lut_clear(&lut);
    free(text);
    return 0;
}
