// Packing of 16-bit raw samples into rows of L-bit samples for the upload.
#include "importer/imp_pack.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "importer/imp_pack_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

namespace {

constexpr int GROUP = 8;  // samples packed at once: 8 x L bits are L bytes

inline uint32_t sample_at(const uint8_t *p, int big_endian)
{
    uint16_t v;
    memcpy(&v, p, 2);
    if (big_endian)
        v = __builtin_bswap16(v);
    return v;
}

// The count samples (up to 8) as one bit string, first sample in the top
// bits, stored most significant byte first into 16 bytes at dst.
inline void put_group(const uint8_t *src, int big_endian, int count, int bits, uint32_t n, uint8_t *dst)
{
    unsigned __int128 acc = 0;
    for (int j = 0; j < count; j++) {
        uint32_t s = sample_at(src + 2 * j, big_endian);
        s = s < n ? s : n;
        acc = acc << bits | s;
    }
    acc <<= 128 - count * bits;
    const uint64_t hi = __builtin_bswap64((uint64_t)(acc >> 64)), lo = __builtin_bswap64((uint64_t)acc);
    memcpy(dst, &hi, 8);
    memcpy(dst + 8, &lo, 8);
}

// The whole groups of a row at a width known to the compiler: 8 samples
// make L bytes, written as 16 (the rest is overwritten by the next group or
// lies in the 8 scratch bytes).
template <int L, bool BE> void put_groups(const uint8_t *src, uint32_t groups, uint32_t n, uint8_t *dst)
{
    for (uint32_t g = 0; g < groups; g++, src += 2 * GROUP, dst += L) {
        uint16_t v[GROUP];
        memcpy(v, src, sizeof v);
        uint64_t a = 0, b = 0;
        for (int j = 0; j < 4; j++) {
            uint32_t s0 = BE ? __builtin_bswap16(v[j]) : v[j], s1 = BE ? __builtin_bswap16(v[j + 4]) : v[j + 4];
            s0 = s0 < n ? s0 : n;
            s1 = s1 < n ? s1 : n;
            a = a << L | s0;
            b = b << L | s1;
        }
        // 8L bits: a in the top 4L, b below, the first bit at bit 127.
        const uint64_t hi = a << (64 - 4 * L) | (4 * L > 32 ? b >> (8 * L - 64) : b << (64 - 8 * L));
        const uint64_t lo = 4 * L > 32 ? b << (128 - 8 * L) : 0;
        const uint64_t hs = __builtin_bswap64(hi), ls = __builtin_bswap64(lo);
        memcpy(dst, &hs, 8);
        memcpy(dst + 8, &ls, 8);
    }
}

template <bool BE> void put_groups_at(int bits, const uint8_t *src, uint32_t groups, uint32_t n, uint8_t *dst)
{
    switch (bits) {
    case 8: put_groups<8, BE>(src, groups, n, dst); break;
    case 9: put_groups<9, BE>(src, groups, n, dst); break;
    case 10: put_groups<10, BE>(src, groups, n, dst); break;
    case 11: put_groups<11, BE>(src, groups, n, dst); break;
    case 12: put_groups<12, BE>(src, groups, n, dst); break;
    case 13: put_groups<13, BE>(src, groups, n, dst); break;
    case 14: put_groups<14, BE>(src, groups, n, dst); break;
    default: put_groups<15, BE>(src, groups, n, dst); break;
    }
}

bool same_table(const DngInfo *a, const DngInfo *b)
{
    return a->linearization == b->linearization && a->n_linearization == b->n_linearization;
}

}  // namespace

int imp_pack_qualifies(const SourceFrame *f)
{
    const DngInfo *s = f ? f->samples_dng : nullptr;
    if (!s || !f->raw_data)
        return 0;
    // A source that decodes its frames delivers 16-bit samples of another
    // depth and layout than the frame's own tags say: only the picture's
    // size and table must agree.
    const DngInfo *d = &f->dng;
    if (s->width != d->width || s->height != d->height || s->samples_per_pixel != d->samples_per_pixel ||
        !same_table(s, d))
        return 0;
    u64 rows_bytes = 0;
    if (s->bits_per_sample != 16 || s->samples_per_pixel != 1 || !s->contiguous || s->compression != 1 ||
        s->strip_count < 1 || !s->strip_offsets || s->width < 1 || s->height < 1 ||
        (u64)s->row_bytes < 2 * (u64)s->width || !vx_mul_u64(s->row_bytes, s->height, &rows_bytes) ||
        rows_bytes > s->data_bytes)
        return 0;
    return 1;
}

uint32_t imp_pack_max_code(const DngInfo *d, int is_lirvo)
{
    if (d->linearization && d->n_linearization > 0)
        return d->n_linearization - 1 < 65535 ? d->n_linearization - 1 : 65535;
    if (!is_lirvo)
        return 65535;
    // Samples above 14 bits are kept when the white level says they are used.
    const float w = d->white_level;
    if (!(w > 16383.0f))
        return 16383;
    return w >= 65535.0f ? 65535 : (uint32_t)w;
}

int imp_pack_bits(uint32_t n)
{
    for (int l = 8; l < 16; l++)
        if ((n >> l) == 0)
            return l;
    return 16;
}

uint64_t imp_pack_row_bytes(uint32_t width, int bits)
{
    return ((uint64_t)width * (uint64_t)bits + 7) / 8;
}

void imp_pack_row_ref(const uint8_t *src, int big_endian, uint32_t width, int bits, uint32_t n, uint8_t *dst)
{
    const uint32_t groups = width / GROUP, rest = width % GROUP;
    if (big_endian)
        put_groups_at<true>(bits, src, groups, n, dst);
    else
        put_groups_at<false>(bits, src, groups, n, dst);
    if (rest) {
        // Only the row's own last bytes are written.
        uint8_t tail[16];
        put_group(src + (size_t)groups * GROUP * 2, big_endian, (int)rest, bits, n, tail);
        memcpy(dst + (size_t)groups * bits, tail, (rest * bits + 7) / 8);
    }
}

void imp_pack_dsp_init(ImpPackDsp *dsp, uint32_t cpu_flags)
{
    dsp->name = "ref";
    dsp->row = imp_pack_row_ref;
    if (cpu_flags & VX_CPU_AVX2)
        if (ImpPackRowFn f = imp_pack_row_avx2()) {
            dsp->name = "avx2";
            dsp->row = f;
        }
}

static VxDspTables<ImpPackDsp> g_dsp(imp_pack_dsp_init);

// The largest code kept at bits: n, or the largest bits can hold.
static uint32_t code_limit(int bits, uint32_t n)
{
    const uint32_t top = bits >= 8 && bits <= 15 ? (1u << bits) - 1 : 32767;
    return n < top ? n : top;
}

void imp_pack_row(const uint8_t *src, int big_endian, uint32_t width, int bits, uint32_t n, uint8_t *dst)
{
    g_dsp.get().row(src, big_endian, width, bits, code_limit(bits, n), dst);
}

int imp_pack_copy(const SourceFrame *f, int bits, ImpPackedFrame *out)
{
    const DngInfo *s = f->samples_dng;
    const uint64_t row = imp_pack_row_bytes(s->width, bits);
    u64 bytes = 0;
    if (bits < 8 || bits > 15 || row > 0xFFFFFFFFu || !vx_mul_u64(row, s->height, &bytes))
        return -1;
    out->frame = *f;
    out->dng = *s;
    out->strip[0] = 0;
    out->strip[1] = bytes;
    DngInfo &d = out->dng;
    d.big_endian = 1;
    d.bits_per_sample = (u16)bits;
    d.row_bytes = (u32)row;
    d.data_bytes = bytes;
    d.strip_count = 1;
    d.strip_offsets = &out->strip[0];
    d.strip_byte_counts = &out->strip[1];
    d.rows_per_strip = s->height;
    d.contiguous = 1;
    out->frame.samples_dng = &out->dng;
    return 0;
}

std::atomic<int> imp_pack_scratch_fails{0};

int imp_pack_scratch(uint8_t **scratch, size_t *cap, uint64_t row_bytes)
{
    if (row_bytes > SIZE_MAX - 8 || imp_pack_scratch_fails.load(std::memory_order_relaxed))
        return -1;
    if (*cap >= row_bytes + 8)
        return 0;
    auto *grown = (uint8_t *)realloc(*scratch, (size_t)row_bytes + 8);
    if (!grown)
        return -1;
    *scratch = grown;
    *cap = (size_t)row_bytes + 8;
    return 0;
}

int imp_pack_frame(const SourceFrame *f, int bits, uint32_t n, uint8_t *scratch, size_t cap, uint8_t *dst,
                   uint64_t dst_bytes)
{
    const DngInfo *s = f->samples_dng;
    const uint64_t row = imp_pack_row_bytes(s->width, bits);
    u64 bytes = 0;
    if (!vx_mul_u64(row, s->height, &bytes) || bytes > dst_bytes || (uint64_t)cap < row + 8)
        return -1;
    const uint8_t *base = (const uint8_t *)f->raw_data + s->strip_offsets[0];
    const ImpPackRowFn pack = g_dsp.get().row;
    n = code_limit(bits, n);
    // A row's 8 bytes of scratch fall on the rows after it, which are
    // packed later: only the rows whose scratch would pass the packed rows'
    // end go through the scratch row.
    for (uint32_t r = 0; r < s->height; r++) {
        const uint8_t *in = base + (size_t)r * s->row_bytes;
        uint8_t *out = dst + (size_t)r * row;
        if ((uint64_t)r * row + row + 8 <= bytes) {
            pack(in, s->big_endian, s->width, bits, n, out);
        } else {
            pack(in, s->big_endian, s->width, bits, n, scratch);
            memcpy(out, scratch, (size_t)row);
        }
    }
    return 0;
}
