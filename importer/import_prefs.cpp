// The "VXPS" preferences block and the default for new clips (see
// import_prefs.h).
//
// Layout (little-endian byte offsets):
//   0 magic "VXPS"   4 version   8 block length   12 generation
//   16 curve   20 cpuOnly   24 narrowRange   28 debayer   32 warp
//   36 vignette   40 marker (1)   44 wbKelvin   48 ev (float)
//   52 bits 0-15 nr, bit 16 hotPixels, bit 17 stabilize
//   56 temperature (double)   64 tint (double)
//   version 3 on: 72 LUT path length in bytes, 76 the path in UTF-8
//   version 2:    72 the path in UTF-16, NUL-terminated, at most 259 units
// The rest of the block is zero.
#include "importer/import_prefs.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "core/base/vx_base.h"
#include "importer/imp_utf.h"
#include "platform/vx_regval.h"

namespace {

constexpr size_t k_off_generation = 12;
constexpr size_t k_off_curve = 16;
constexpr size_t k_off_path = 72;
constexpr size_t k_path_units_max = IMP_LUT_PATH_UNITS - 1;
// A version 2 path field: 260 UTF-16 units from byte 72.
constexpr size_t k_v2_path_end = k_off_path + IMP_LUT_PATH_UNITS * 2;
static_assert(k_v2_path_end == 592, "version 2 paths are read from blocks of 592 bytes on");
// The longest UTF-8 form of a path: 259 units of at most 3 bytes each (a
// surrogate pair is 2 units and 4 bytes). It always fits a full block, so
// the default for new clips never loses its LUT.
constexpr size_t k_path_utf8_max = k_path_units_max * 3;
static_assert(IMP_PREFS_MIN_BYTES + k_path_utf8_max <= IMP_PREFS_BLOCK_BYTES,
              "a full block holds every LUT path");

constexpr uint32_t k_max_nr = 150;
constexpr uint32_t k_bit_hot = 1u << 16;
constexpr uint32_t k_bit_stab = 1u << 17;

const char k_magic[4] = {'V', 'X', 'P', 'S'};

const char k_default_key[] = "orvistudio/Premiere";
const char k_default_value[] = "Defaults";

int32_t clamp_i32(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : v > hi ? hi : v; }

// A finite double as stored, anything else 0.
double finite_or_zero(double v) { return std::isfinite(v) ? v : 0.0; }

bool has_magic(const void *buf) { return memcmp(buf, k_magic, 4) == 0; }

void read_v2_path(VxReader *r, ImportSettings *out)
{
    size_t n = 0;
    for (; n < IMP_LUT_PATH_UNITS; n++) {
        const uint16_t u = vx_read_u16(r);
        if (!u)
            break;
        if (n < k_path_units_max)
            out->lutPath[n] = (char16_t)u;
    }
    if (n > k_path_units_max) {
        // No NUL within the field: the path is cut to 259 units, and a high
        // surrogate left at the end lost its partner.
        n = k_path_units_max;
        if (out->lutPath[n - 1] >= 0xD800 && out->lutPath[n - 1] <= 0xDBFF)
            n--;
    }
    out->lutPath[n] = 0;
}

}  // namespace

int imp_prefs_write(const ImportSettings *s, uint32_t generation, void *buf, size_t buf_bytes)
{
    // Every field up to the path length lies below byte 76: a smaller buffer
    // cannot hold a block at all.
    if (!s || !buf || buf_bytes < IMP_PREFS_MIN_BYTES)
        return -1;
    const size_t n = buf_bytes < IMP_PREFS_BLOCK_BYTES ? buf_bytes : IMP_PREFS_BLOCK_BYTES;
    u8 *b = (u8 *)buf;
    memset(b, 0, n);
    memcpy(b, k_magic, 4);
    vx_put_le32(b + 4, IMP_PREFS_VERSION);
    vx_put_le32(b + 8, (u32)n);
    vx_put_le32(b + k_off_generation, generation);
    vx_put_le32(b + k_off_curve, (u32)s->curve);
    vx_put_le32(b + 20, (u32)s->cpuOnly);
    vx_put_le32(b + 24, (u32)s->narrowRange);
    vx_put_le32(b + 28, (u32)s->debayer);
    vx_put_le32(b + 32, (u32)s->warp);
    vx_put_le32(b + 36, (u32)s->vignette);
    vx_put_le32(b + 40, 1);
    vx_put_le32(b + 44, (u32)s->wbKelvin);
    u32 ev_bits;
    memcpy(&ev_bits, &s->ev, 4);
    vx_put_le32(b + 48, ev_bits);
    const u32 nr = s->nr < 1 ? 0 : s->nr > (int32_t)k_max_nr ? k_max_nr : (u32)s->nr;
    vx_put_le32(b + 52, nr | (s->hotPixels ? k_bit_hot : 0) | (s->stabilize ? k_bit_stab : 0));
    u64 bits;
    memcpy(&bits, &s->temperature, 8);
    vx_put_le64(b + 56, bits);
    memcpy(&bits, &s->tint, 8);
    vx_put_le64(b + 64, bits);

    char path[k_path_utf8_max + 1];
    size_t units = imp_u16_len(s->lutPath, k_path_units_max);
    // A record without a NUL in its last unit is cut to 259 units, never
    // inside a surrogate pair.
    if (units == k_path_units_max && s->lutPath[units - 1] >= 0xD800 &&
        s->lutPath[units - 1] <= 0xDBFF)
        units--;
    const size_t path_bytes = imp_utf16_to_utf8(s->lutPath, units, path, sizeof path);
    if (path_bytes > n - IMP_PREFS_MIN_BYTES)
        return -1;  // complete, without a path
    vx_put_le32(b + k_off_path, (u32)path_bytes);
    memcpy(b + IMP_PREFS_MIN_BYTES, path, path_bytes);
    return 0;
}

int imp_prefs_read(const void *buf, size_t buf_bytes, ImportSettings *out)
{
    if (!out)
        return -1;
    imp_settings_reset(out);
    if (!buf || buf_bytes < IMP_PREFS_MIN_BYTES || !has_magic(buf))
        return -1;
    const u32 version = vx_le32((const u8 *)buf + 4);
    const u32 block = vx_le32((const u8 *)buf + 8);
    if (version < 2 || block < IMP_PREFS_MIN_BYTES || block > buf_bytes)
        return -1;

    // From here on only the block's own bytes are read.
    VxReader r;
    vx_reader_init(&r, buf, block);
    vx_reader_seek(&r, k_off_curve);
    out->curve = clamp_i32((int32_t)vx_read_u32(&r), 0, IMP_CURVE_COUNT - 1);
    out->cpuOnly = vx_read_u32(&r) != 0;
    out->narrowRange = vx_read_u32(&r) != 0;
    out->debayer = clamp_i32((int32_t)vx_read_u32(&r), IMP_DEBAYER_MHC, IMP_DEBAYER_AHD_NR);
    out->warp = clamp_i32((int32_t)vx_read_u32(&r), 0, 100);
    out->vignette = clamp_i32((int32_t)vx_read_u32(&r), 0, 100);
    vx_reader_skip(&r, 4);  // marker
    out->wbKelvin = vx_read_u32(&r) != 0;
    const u32 ev_bits = vx_read_u32(&r);
    float ev;
    memcpy(&ev, &ev_bits, 4);
    // A NaN passes every comparison of a clamp and would reach development.
    out->ev = std::isnan(ev) ? 0.0f : ev < -4.0f ? -4.0f : ev > 4.0f ? 4.0f : ev;
    const u32 packed = vx_read_u32(&r);
    out->nr = (int32_t)((packed & 0xFFFF) < k_max_nr ? (packed & 0xFFFF) : k_max_nr);
    out->hotPixels = (packed & k_bit_hot) != 0;
    out->stabilize = (packed & k_bit_stab) != 0;
    u64 bits = vx_read_u64(&r);
    double d;
    memcpy(&d, &bits, 8);
    out->temperature = finite_or_zero(d);
    bits = vx_read_u64(&r);
    memcpy(&d, &bits, 8);
    out->tint = finite_or_zero(d);

    if (version == 2) {
        if (block >= k_v2_path_end)
            read_v2_path(&r, out);
    } else {
        const u32 path_bytes = vx_read_u32(&r);
        if (path_bytes >= 1 && path_bytes <= block - IMP_PREFS_MIN_BYTES) {
            const char *p = (const char *)buf + IMP_PREFS_MIN_BYTES;
            // Invalid UTF-8 leaves the path empty; the other fields stay.
            imp_utf8_to_utf16(p, path_bytes, out->lutPath, IMP_LUT_PATH_UNITS, nullptr);
            // A NUL inside ends the path: nothing is kept after it, so that
            // records read from equal paths compare equal as a whole.
            const size_t n = imp_u16_len(out->lutPath, IMP_LUT_PATH_UNITS);
            memset(out->lutPath + n, 0, (IMP_LUT_PATH_UNITS - n) * sizeof(char16_t));
        }
    }
    return 0;
}

uint32_t imp_prefs_valid_length(const void *buf)
{
    if (!buf || !has_magic(buf))
        return 0;
    const u32 block = vx_le32((const u8 *)buf + 8);
    return block >= IMP_PREFS_MIN_BYTES && block <= IMP_PREFS_BLOCK_BYTES ? block : 0;
}

uint32_t imp_prefs_generation(const void *buf, size_t buf_bytes)
{
    if (!buf || buf_bytes < IMP_PREFS_MIN_BYTES || !has_magic(buf))
        return 0;
    const u8 *b = (const u8 *)buf;
    const u32 block = vx_le32(b + 8);
    if (vx_le32(b + 4) < 2 || block < IMP_PREFS_MIN_BYTES || block > buf_bytes)
        return 0;
    return vx_le32(b + k_off_generation);
}

void imp_defaults_read(ImportSettings *out)
{
    u8 block[IMP_PREFS_BLOCK_BYTES];
    size_t n = 0;
    if (vx_regval_read(k_default_key, k_default_value, block, sizeof block, &n) != 0 ||
        imp_prefs_read(block, n, out) != 0)
        imp_settings_reset(out);
}

int imp_defaults_write(const ImportSettings *s)
{
    u8 block[IMP_PREFS_BLOCK_BYTES];
    // A full block holds every path (see k_path_utf8_max): this write keeps
    // the LUT.
    if (imp_prefs_write(s, 0, block, sizeof block) != 0)
        return -1;
    return vx_regval_write(k_default_key, k_default_value, block, sizeof block) == 0 ? 0 : -1;
}

int imp_defaults_path(char *buf, size_t cap)
{
    return vx_regval_path(k_default_key, k_default_value, buf, cap);
}
