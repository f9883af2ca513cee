// Fuzz target: every input, in a buffer of exactly its size, through the
// JSON tokenizer and the three IMU sidecar readers (.jsonl, .gcsv against a
// small frame grid, lens profile). Seeds: the files tools/imu_sidecars.py
// writes. Memory stays bounded by the input; any stray read aborts under
// the sanitizers.
#include <cstdlib>
#include <cstring>

#include "core/develop/imu/imu_text.h"
#include "core/develop/imu/json_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = (char *)malloc(size ? size : 1);
    if (!text)
        return 0;
    memcpy(text, data, size);
    JsonParser p = {};
    if (json_parse_text(&p, text, size) == 0 && (size_t)p.count > size + 1)
        abort();
    json_parser_free(&p);

    ImuFrameNumber grid[64];
    for (int i = 0; i < 64; i++)
        grid[i] = {i, (int64_t)i * 33333};
    const ImuFrameTable table = {grid, 64, 0, 33333.3, 30};
    ImuData d = {};
    ImuGather g = {};
    imu_jsonl_read(&d, &g, text, size);
    imu_gcsv_read(&d, &g, &table, text, size);
    if (size < (size_t)INT32_MAX)
        lens_profile_parse(&d, text, (int)size);
    if ((size_t)d.sample_count > size || (size_t)g.n_frames > size)
        abort();
    imu_free(&d);
    imu_gather_free(&g);
    free(text);
    return 0;
}
