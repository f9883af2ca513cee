// Fuzz target: the processor's linearisation kept from one frame for the
// next against one made afresh for each frame. The input holds a DNG frame
// and a few byte changes that make a second frame of it (so that the two
// mostly share a description and differ in a level, a table entry, a gain
// or a field of a gain map's placement); both frames are linearised through
// one kept linearisation, the first frame's description freed before the
// second is linearised, and each result must be the bits, and the result
// code, of a fresh linearisation of that frame. Any difference aborts.
//
// Input: a flags byte (bit 0: the first frame's gain-map switch, bit 1: the
// second's, bit 2: the second frame has other white-balance multipliers),
// a count of changes (at most kMaxChanges are used), the changes (offset,
// 16-bit little-endian, taken modulo the frame's size, and the new byte),
// then the frame. Seeds: the DNG frames of dng_fuzz's seeds with no change,
// and with a change inside the frame's data (make_seeds.sh).
#include <cstdlib>
#include <cstring>

#include "core/container/dng/dng_info.h"
#include "core/container/dng/dng_unpack.h"
#include "core/develop/cpudev.h"
#include "tests/fuzz/fuzz_memfile.h"

namespace {

constexpr int kMaxChanges = 16;
// The largest frame developed (as dng_fuzz unpacks: a frame larger than the
// input's bits cannot be whole, and the cap keeps one run short).
constexpr u64 kMaxSamples = 1u << 20;

struct Frame {
    DngInfo info;
    int rc = -1;         // of dng_parse
    u16 *samples = nullptr;
    u16 *kept_out = nullptr;
    u16 *fresh_out = nullptr;
    size_t n_out = 0;
};

// Parses data as a frame and unpacks its samples (zeros where the unpack
// fails); false when the frame is not worth a linearisation.
bool frame_load(Frame *f, const u8 *data, size_t size)
{
    char err[256];
    memset(&f->info, 0, sizeof f->info);
    f->rc = dng_parse(data, size, &f->info, err, sizeof err);
    if (f->rc != 0)
        return false;
    const u64 samples = (u64)f->info.width * f->info.height;
    if (!samples || samples > 8 * (u64)size + 4096 || samples > kMaxSamples)
        return false;
    u32 w = 0, h = 0;
    dng_active_size(&f->info, &w, &h);
    f->n_out = (size_t)w * h;
    if (f->n_out > samples)
        return false;
    f->samples = (u16 *)calloc((size_t)samples, sizeof(u16));
    f->kept_out = (u16 *)malloc((f->n_out ? f->n_out : 1) * sizeof(u16));
    f->fresh_out = (u16 *)malloc((f->n_out ? f->n_out : 1) * sizeof(u16));
    if (!f->samples || !f->kept_out || !f->fresh_out)
        return false;
    if (dng_unpack16(&f->info, data, f->samples) != 0)
        memset(f->samples, 0, (size_t)samples * sizeof(u16));
    return true;
}

void frame_free(Frame *f)
{
    if (f->rc == 0)
        dng_info_free(&f->info);
    f->rc = -1;
    free(f->samples);
    free(f->kept_out);
    free(f->fresh_out);
    f->samples = f->kept_out = f->fresh_out = nullptr;
}

// Linearises f through the kept linearisation and afresh; aborts when the
// two differ.
void check(CpudevLinear **kept, Frame *f, const DevParams *p)
{
    const int rc_kept = cpudev_linearize_kept(kept, &f->info, f->samples, p, f->kept_out);
    const int rc_fresh = cpudev_linearize(&f->info, f->samples, p, f->fresh_out);
    if (rc_kept != rc_fresh)
        abort();
    if (rc_kept == 0 && memcmp(f->kept_out, f->fresh_out, f->n_out * sizeof(u16)) != 0)
        abort();
}

DevParams params(int gain_maps_on, int other_wb)
{
    DevParams p;
    memset(&p, 0, sizeof p);
    p.wb_mul[0] = other_wb ? 1.5f : 2.0f;
    p.wb_mul[1] = 1.0f;
    p.wb_mul[2] = other_wb ? 2.25f : 1.5f;
    p.exposure_gain = 1.0f;
    p.gain_maps_on = gain_maps_on;
    return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    if (size < 2)
        return 0;
    const u8 flags = input[0];
    const int n_changes = input[1];
    const size_t head = 2 + 3 * (size_t)n_changes;
    if (size <= head)
        return 0;
    const u8 *changes = input + 2;
    const size_t frame_bytes = size - head;
    uint8_t *first = vxfuzz::exact_copy(input + head, frame_bytes);
    uint8_t *second = vxfuzz::exact_copy(input + head, frame_bytes);
    if (!first || !second) {
        free(first);
        free(second);
        return 0;
    }
    for (int i = 0; i < n_changes && i < kMaxChanges; i++) {
        const u8 *c = changes + 3 * i;
        second[(c[0] | (size_t)c[1] << 8) % frame_bytes] = c[2];
    }
    CpudevLinear *kept = nullptr;
    Frame a, b;
    const DevParams pa = params(flags & 1, 0), pb = params((flags >> 1) & 1, (flags >> 2) & 1);
    if (frame_load(&a, first, frame_bytes))
        check(&kept, &a, &pa);
    // The second frame's linearisation may not lean on the first's
    // description or buffers.
    frame_free(&a);
    free(first);
    if (frame_load(&b, second, frame_bytes))
        check(&kept, &b, &pb);
    frame_free(&b);
    free(second);
    cpudev_linear_free(kept);
    return 0;
}
