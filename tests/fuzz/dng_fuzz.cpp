// Fuzz target: the input as one DNG/TIFF frame in a buffer of exactly its
// size. The TIFF walk visits every IFD with a callback that converts the
// values of each entry; the DNG parser describes the frame; its opcode lists
// go through the summary, gain-map and warp readers, its private data
// through the positional reader, and a frame of bounded size is unpacked to
// 16-bit samples (uncompressed strips or lossless-JPEG strips and tiles).
// Seeds: dngbuild presets and scenes, frames of mkrawzip clips, and the
// small real frames of the test data.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/container/dng/dng_info.h"
#include "core/container/dng/dng_unpack.h"
#include "core/container/dng/lj92.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

struct Span {
    const uint8_t *data;
    u64 size;
};

void visit(void *user, int, const char *name, u32, u16, u16 type, u32 count, const void *value, int big_endian)
{
    if (strlen(name) > TIFF_NAME_CHARS)
        abort();
    if (!value)
        return;
    double sum = 0;
    for (u32 i = 0; i < count && i < 16; i++)
        sum += tiff_value(value, type, i, big_endian);
    *(double *)user += sum;
}

i64 read_at(void *user, void *buffer, u64 length, u64 offset)
{
    const Span *s = (const Span *)user;
    if (offset >= s->size)
        return 0;
    const u64 n = length < s->size - offset ? length : s->size - offset;
    memcpy(buffer, s->data + offset, n);
    return (i64)n;
}

void opcode_list(const uint8_t *data, u64 size, u32 offset, u32 bytes)
{
    if (!offset || offset > size || bytes > size - offset)
        return;
    const u8 *list = data + offset;
    char text[DNG_OPCODE_TEXT_BYTES];
    dng_opcodes_text(list, bytes, text, sizeof text);
    GainMapSet set;
    dng_gainmaps_parse(list, bytes, &set);
    dng_gainmaps_free(&set);
    WarpParams warp;
    dng_warp_parse(list, bytes, &warp);
    DngWarp stored;
    if (dng_warp_from_opcodes(list, bytes, &stored)) {
        dng_warp_is_radial(&stored);
        dng_warp_to_opcodes(&stored, 0, &warp);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    uint8_t *data = vxfuzz::exact_copy(input, size);
    if (!data)
        return 0;
    double sum = 0;
    tiff_walk(data, size, visit, &sum);

    DngInfo info;
    char err[256];
    if (dng_parse(data, size, &info, err, sizeof err) == 0) {
        for (int l = 0; l < 3; l++)
            opcode_list(data, size, info.opcode_list_offset[l], info.opcode_list_bytes[l]);
        Span span = {data, size};
        DngInfo priv;
        memset(&priv, 0, sizeof priv);
        dng_read_private_data(read_at, &span, size, &priv);
        dng_cfa_is_bayer(&info);
        u32 w, h;
        dng_active_size(&info, &w, &h);
        lj92_dng_job_count(&info);
        // Every sample takes at least one bit of the input (packed or coded),
        // so a frame larger than that cannot be whole; the cap keeps one run
        // short.
        const u64 samples = (u64)info.width * info.height;
        if (samples && samples <= 8 * (u64)size + 4096 && samples <= (4u << 20)) {
            u16 *out = (u16 *)malloc(samples * sizeof(u16));
            if (out) {
                dng_unpack16(&info, data, out);
                free(out);
            }
        }
        DngInfo unpacked;
        u64 strip[2];
        dng_info_unpacked16(&info, &unpacked, strip);
    }
    dng_info_free(&info);
    free(data);
    return 0;
}
