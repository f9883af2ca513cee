// The DNG description of a .lirvo frame: levels, bit depth, crop, CFA,
// colour, opcode lists, noise profile, timecode, dates, EXIF and GPS decided
// from the header, the camera module, the frame's metadata and its head,
// written as a tag template and parsed back. The date, timecode and GPS
// values are worked out in lirvo_tags_dates.cpp.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "core/container/dng/dng_info.h"
#include "core/container/dng/tiff.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/lirvo/lirvo_tags_internal.h"
#include "core/container/lirvo/raw_table.h"

static const u16 BLOB_KIND_SHADING = 1;
int lirvo_tags_entry_limit;

// Bayer base patterns: colour (0 red, 1 green, 2 blue) at positions (0,0),
// (1,0), (0,1), (1,1) as (x, y), index y x 2 + x.
static const u8 BASE_PATTERNS[4][4] = {{0, 1, 1, 2}, {1, 0, 2, 1}, {1, 2, 0, 1}, {2, 1, 1, 0}};

// ---------------------------------------------------------------------------
// Frame tags

int lirvo_dng_min_bits()
{
    // Read once; the initialisation of a local static is thread-safe.
    static const int bits = [] {
        const char *s = getenv("LIRVO_DNG_MIN_BITS");
        if (!s)
            return 0;
        int v = 0;
        const char *end = s + strlen(s);
        auto r = std::from_chars(s, end, v);
        if (r.ec != std::errc() || r.ptr != end || v < 8 || v > 16)
            return 0;
        return v;
    }();
    return bits;
}

namespace {

// Everything one build reads, and the template it writes.
struct Build {
    LirvoReader *r;
    LirvoFrame *f;
    const LirvoHeaderFields *h;
    LirvoMeta meta;
    const LirvoModule *module;
    TagTemplate t;
    u8 pattern[4];  // the frame's CFA, index y x 2 + x
    int perm[4];    // frame position -> sensor position
    // Geometry
    int active_w, active_h;  // group A size (or the sensor's)
    int aw, ah;              // rounded down to multiples of 4
    int crop_w, crop_h;      // group B size
    int acw, ach;            // aspect crop
    int identity_bits;       // kind 0 with fewer significant bits: 2^b identity entries
    bool oom;                // a buffer of the build could not be had
};

}  // namespace

static float le_f32(const u8 *p)
{
    float v;
    memcpy(&v, p, 4);
    return v;
}
static double le_f64(const u8 *p)
{
    double v;
    memcpy(&v, p, 8);
    return v;
}

// A per-frame item of at least `min` bytes, or null.
static const LirvoMetaEntry *item(const Build &b, u16 key, u32 min)
{
    const LirvoMetaEntry *e = lirvo_meta_find(&b.meta, key);
    return e && e->length >= min ? e : nullptr;
}

// A header or module field (module first) of at least `min` bytes, or null.
static const u8 *field(const Build &b, u16 key, int min)
{
    int len = 0;
    const u8 *v = lirvo_field_find(b.r, b.module, key, &len);
    return v && len >= min ? v : nullptr;
}

// A header text without its trailing NULs; false when the field is absent.
static bool header_text(const Build &b, u16 key, const char **text, u32 *length)
{
    u32 len = 0;
    const u8 *v = lirvo_header_field(b.r, key, &len);
    if (!v)
        return false;
    while (len > 0 && v[len - 1] == 0)
        len--;
    *text = (const char *)v;
    *length = len;
    return true;
}

static void add_header_text(Build &b, int ifd, u16 tag, u16 key)
{
    const char *text;
    u32 len;
    if (header_text(b, key, &text, &len))
        tag_add_ascii(&b.t, ifd, tag, text, len);
}

static void add_short1(Build &b, int ifd, u16 tag, u32 v) { tag_add_short(&b.t, ifd, tag, &v, 1); }
static void add_rational1(Build &b, int ifd, u16 tag, u16 type, double v) { tag_add_rational(&b.t, ifd, tag, type, &v, 1); }

static double round_half_away(double x) { return std::round(x); }

// Step 3: the CFA pattern of the frame's origin. 0, or 1 with the message
// written when the arrangement is not Bayer.
static int cfa_pattern(Build &b)
{
    LirvoFrame *f = b.f;
    const LirvoModule *mod = b.module;
    const unsigned a = mod && mod->has_cfa ? mod->cfa : b.h->cfa;
    if (a >= 4) {
        vx_err(f->error, sizeof f->error, "CFA %u is not Bayer (RGB/MONO/NIR): tags are not built", a);
        return 1;
    }
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++) {
            b.perm[y * 2 + x] = ((y + f->origin_y) & 1) * 2 + ((x + f->origin_x) & 1);
            b.pattern[y * 2 + x] = BASE_PATTERNS[a][b.perm[y * 2 + x]];
        }
    for (int i = 0; i < 4; i++)
        if (memcmp(BASE_PATTERNS[i], b.pattern, 4) == 0)
            f->cfa_code = i;
    return 0;
}

// Steps 4-5: the black levels in pattern order, per frame where the
// metadata gives them (sensor order first), and the bit shift of per-frame
// blacks on a finer scale than the sensor's.
static void black_levels(Build &b, float black[4], int *shift_out)
{
    LirvoFrame *f = b.f;
    const LirvoHeaderFields &h = *b.h;
    const LirvoModule *mod = b.module;
    float sensor[4], dynamic[4];
    for (int i = 0; i < 4; i++)
        sensor[i] = (float)(mod && mod->has_levels ? mod->levels[1 + i] : h.black[i]);
    const LirvoMetaEntry *e5 = item(b, K_BLACK, 16);
    bool has_dynamic = e5 != nullptr;
    for (int i = 0; has_dynamic && i < 4; i++) {
        dynamic[i] = le_f32(e5->value + 4 * i);
        has_dynamic = std::isfinite(dynamic[i]);  // a non-finite level: the item counts as absent
    }
    const float *src = has_dynamic ? dynamic : sensor;
    for (int i = 0; i < 4; i++)
        black[i] = src[b.perm[i]];
    int shift = 0;
    if (has_dynamic) {
        const double ms = ((double)sensor[0] + sensor[1] + sensor[2] + sensor[3]) / 4;
        const double md = ((double)dynamic[0] + dynamic[1] + dynamic[2] + dynamic[3]) / 4;
        if (ms > 0 && md > 0) {
            const double ratio = md / ms;
            static const int shifts[4] = {4, 3, 2, 1};
            for (int s : shifts)
                if (std::fabs(ratio - (1 << s)) <= 0.05 * (1 << s)) {
                    shift = s;
                    break;
                }
        }
    }
    f->bit_shift = shift;
    *shift_out = shift;
}

// Step 6: the white level, per frame where the metadata gives it, on the
// shifted scale and at most 65535.
static u64 white_level(Build &b, int shift)
{
    const LirvoHeaderFields &h = *b.h;
    const LirvoModule *mod = b.module;
    const LirvoMetaEntry *e6 = item(b, K_WHITE, 4);
    const i32 dyn_white = e6 ? (i32)vx_le32(e6->value) : 0;
    const u32 sensor_white = mod && mod->has_levels ? mod->levels[0] : h.white;
    u64 w0 = dyn_white > 0 ? (u64)dyn_white : sensor_white > 0 ? sensor_white : 1023;
    w0 <<= shift;
    if (w0 > 65535)
        w0 = 65535;
    return w0;
}

// Step 7: levels and bits by the frame's table kind.
static void levels_by_table(Build &b, float black[4], u64 w0, double *white_out, int *bits_out)
{
    LirvoFrame *f = b.f;
    double white = (double)w0;
    int bits = 16;
    if (f->table_kind == 0) {
        u32 len = 0;
        const u8 *rt = lirvo_header_field(b.r, H_RAW_TYPE, &len);
        const int sig = rt && len >= 1 ? rt[0] : 0;
        if (sig >= 8 && sig <= 15 && (w0 >> sig) == 0) {
            bits = sig;
            b.identity_bits = sig;
        }
    } else if (f->table_kind == RAWTAB_KIND_CONDMEAN) {
        const float scale = (float)(1 << (f->table_shift & 15));
        for (int i = 0; i < 4; i++)
            black[i] = black[i] * scale;
        white = (double)(f->white_point ? f->white_point : w0) * scale;
        const int n = f->table_codes;
        bits = n <= 256 ? 8 : n <= 1024 ? 10 : n <= 4096 ? 12 : n <= 16384 ? 14 : 16;
    } else {
        const int bb = f->table_bits;
        const int m_codes = (int)((1u << (bb & 31)) - 1);
        const int w = f->table_white;
        bool any = false;
        for (int i = 0; i < 4; i++)
            any |= black[i] > 0;
        if (w > m_codes && any)
            for (int i = 0; i < 4; i++)
                if (black[i] > 0)
                    black[i] = lirvo_tags_bitdepth_black(black[i], f->table_log, m_codes, w, nullptr);
        white = w > m_codes ? m_codes : w;
        bits = bb;
    }
    *white_out = white;
    *bits_out = bits;
}

// Step 9: the active area, the crop and the aspect crop.
static void frame_geometry(Build &b)
{
    LirvoFrame *f = b.f;
    const LirvoHeaderFields &h = *b.h;
    const LirvoModule *mod = b.module;
    const i16 *ga = mod && mod->has_arrays ? mod->arrays : h.active;
    const i16 *gb = mod && mod->has_arrays ? mod->arrays + 4 : h.crop;
    b.active_w = ga[2] - ga[0];
    b.active_h = ga[3] - ga[1];
    if (b.active_w < 1 || b.active_h < 1) {
        b.active_w = h.sensor_w;
        b.active_h = h.sensor_h;
        if (b.active_w < 1 || b.active_h < 1) {
            // No sensor size either: the frame is the whole sensor.
            b.active_w = f->width;
            b.active_h = f->height;
        }
    }
    b.aw = b.active_w & ~3;
    b.ah = b.active_h & ~3;
    b.crop_w = gb[2] - gb[0];
    b.crop_h = gb[3] - gb[1];
    if (b.crop_w < 1 || b.crop_h < 1) {
        b.crop_w = b.active_w - 1;
        b.crop_h = b.active_h - 1;
    }
    u32 len = 0;
    const u8 *rz = lirvo_header_field(b.r, H_RESIZE, &len);
    f->crop_mode = rz && len >= 1 ? rz[0] : 0;
    b.acw = b.aw;
    b.ach = b.ah;
    if (f->crop_mode != 0 && b.aw && b.ah && f->height) {
        const double ratio = (double)b.aw / b.ah;
        if (ratio > (double)f->width / f->height) {
            // In this order: through the ratio a tie can fall below the half.
            b.acw = (int)round_half_away((double)f->height * b.aw / b.ah / 4) * 4;
            b.ach = f->height;
        } else {
            b.acw = f->width;
            b.ach = (int)round_half_away((double)f->width * b.ah / b.aw / 4) * 4;
        }
    }
    f->aspect_crop_w = b.acw;
    f->aspect_crop_h = b.ach;
    f->crop_differs = b.acw < f->width || b.ach < f->height;
}

// Steps 3-9: CFA, levels, bits and geometry into the frame. 0, or 1 with
// the message written when the arrangement is not Bayer.
static int decide_levels(Build &b)
{
    LirvoFrame *f = b.f;
    if (cfa_pattern(b) != 0)
        return 1;
    float black[4];
    int shift = 0;
    black_levels(b, black, &shift);
    const u64 w0 = white_level(b, shift);
    double white = 0;
    int bits = 16; // set by the table kind, raised to the environment's floor
    levels_by_table(b, black, w0, &white, &bits);
    // 8. The environment's floor
    const int min_bits = lirvo_dng_min_bits();
    if (min_bits && bits < min_bits)
        bits = min_bits;
    memcpy(f->black_level, black, sizeof black);
    f->white_level = white;
    f->bits_per_sample = bits;
    frame_geometry(b);
    return 0;
}

// Step 11: OpcodeList2 from the shading map the metadata names.
static void add_gain_maps(Build &b)
{
    LirvoFrame *f = b.f;
    const LirvoMetaEntry *e = item(b, K_SHADING, 4);
    if (!e || f->cfa_code < 0 || b.acw < 2 || b.ach < 2)
        return;
    u32 len = 0;
    const u8 *blob = lirvo_blob_get(b.r, BLOB_KIND_SHADING, vx_le32(e->value), &len);
    if (!blob || len < 8)
        return;
    const int cols = vx_le16(blob), rows = vx_le16(blob + 2);
    const u64 points = (u64)cols * (u64)rows;
    if (cols < 2 || rows < 2 || len < 16 * points + 8)
        return;
    const u64 list_bytes = dng_opcodes_gain_maps_bytes(cols, rows);
    if (list_bytes > 0x7FFFFFFF)
        return;
    // The blob lives in the reader's window: copy the gains out before
    // anything else reads.
    float *gains = (float *)malloc(16 * points);
    u8 *list = (u8 *)malloc(list_bytes);
    if (gains && list) {
        memcpy(gains, blob + 8, 16 * points);
        const u64 n = dng_opcodes_gain_maps(list, cols, rows, b.acw, b.ach, f->width, f->height, f->cfa_code, gains);
        tag_add_bytes(&b.t, TAG_IFD_MAIN, T_OPCODE_LIST2, TIFF_UNDEFINED, list, (u32)n);
        f->has_gain_maps = !b.t.overflow;
    } else {
        b.oom = true;
    }
    free(gains);
    free(list);
}

static void floats(const u8 *p, float *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = le_f32(p + 4 * i);
}

// Step 12: OpcodeList3 from the lens data.
static void add_warp(Build &b)
{
    LirvoFrame *f = b.f;
    u32 len = 0;
    const u8 *corr = lirvo_header_field(b.r, H_DISTORTION_CORR, &len);
    if (corr && len >= 1 && corr[0] == 0)
        return;
    const int w = f->width, h = f->height;
    double coef[6];
    float cx = 0, cy = 0, intr[5], dist[5];
    int rc = -1;
    const LirvoMetaEntry *e17 = item(b, K_INTRINSICS, 20), *e18 = item(b, K_DISTORTION, 20);
    const LirvoMetaEntry *e33 = item(b, K_RADIAL, 24);
    const u8 *h33 = field(b, H_INTRINSICS, 20), *h34 = field(b, H_DISTORTION, 20);
    if (e17 && e18) {
        floats(e17->value, intr, 5);
        floats(e18->value, dist, 5);
        rc = warp_from_lens(intr, dist, w, h, b.acw, b.ach, b.aw, coef, &cx, &cy);
    } else if (e33 && w >= 2 && h >= 2) {
        float a[6];
        floats(e33->value, a, 6);
        rc = warp_from_coefficients(a, w, h, b.acw, b.ach, coef, &cx, &cy);
    } else if (h33 && h34 && b.aw > 0 && w >= 2 && h >= 2) {
        floats(h33, intr, 5);
        floats(h34, dist, 5);
        rc = warp_from_lens(intr, dist, w, h, b.acw, b.ach, b.aw, coef, &cx, &cy);
    }
    if (rc != 0)
        return;
    u8 list[88];
    const int n = dng_opcode_warp(list, coef, cx, cy, w, h);
    tag_add_bytes(&b.t, TAG_IFD_MAIN, T_OPCODE_LIST3, TIFF_UNDEFINED, list, (u32)n);
    f->has_warp = !b.t.overflow;
}

// Step 13: NoiseProfile as red, green, blue pairs.
static void add_noise_profile(Build &b)
{
    const LirvoMetaEntry *e = item(b, K_NOISE, 16);
    if (!e)
        return;
    const u32 n = e->length / 8;
    double v[8];
    if (n == 2) {
        v[0] = le_f64(e->value);
        v[1] = le_f64(e->value + 8);
        tag_add_doubles(&b.t, TAG_IFD_MAIN, T_NOISE_PROFILE, v, 2);
        return;
    }
    if (n != 8 || b.f->cfa_code < 0)
        return;
    for (int i = 0; i < 8; i++)
        v[i] = le_f64(e->value + 8 * i);
    int pick[3] = {-1, -1, -1};
    for (int p = 0; p < 4; p++) {
        const int c = b.pattern[p];
        if (pick[c] < 0 || (c == 1 && v[2 * p] > v[2 * pick[c]]))
            pick[c] = p;
    }
    double out[6];
    for (int c = 0; c < 3; c++) {
        out[2 * c] = v[2 * pick[c]];
        out[2 * c + 1] = v[2 * pick[c] + 1];
    }
    tag_add_doubles(&b.t, TAG_IFD_MAIN, T_NOISE_PROFILE, out, 6);
}

// Step 15: the dates of the frame, when the recording has a wall clock.
static void add_dates(Build &b, int ifd)
{
    const LirvoHeaderFields &h = *b.h;
    if (h.wall_ns == 0)
        return;
    // Wide arithmetic: the three clock values are file numbers.
    const __int128 t = (__int128)h.wall_ns + b.f->timestamp - h.start_ns;
    const __int128 local = t + (__int128)h.tz_minutes * 60 * NS_PER_S;
    auto sat = [](__int128 v) { return v > INT64_MAX ? INT64_MAX : v < INT64_MIN ? INT64_MIN : (i64)v; };
    char date[24], offset[16], sub[16];
    lirvo_exif_date(sat(local), date);
    const int tz = h.tz_minutes;
    if (tz == 0)
        memcpy(offset, "Z", 2);
    else
        vx_snprintf_c(offset, sizeof offset, "%c%02d:%02d", tz < 0 ? '-' : '+', (std::abs(tz) / 60) % 100,
                      std::abs(tz) % 60);
    i64 frac = (i64)(t % NS_PER_S);
    if (frac < 0)
        frac += NS_PER_S;
    vx_snprintf_c(sub, sizeof sub, "%09lld", (long long)frac);
    const u32 nd = (u32)strlen(date), no = (u32)strlen(offset), ns = (u32)strlen(sub);
    if (ifd == TAG_IFD_MAIN) {
        tag_add_ascii(&b.t, ifd, T_DATE_TIME, date, nd);
        return;
    }
    tag_add_ascii(&b.t, ifd, T_DATE_TIME_ORIGINAL, date, nd);
    tag_add_ascii(&b.t, ifd, T_DATE_TIME_DIGITIZED, date, nd);
    tag_add_ascii(&b.t, ifd, T_OFFSET_TIME, offset, no);
    tag_add_ascii(&b.t, ifd, T_OFFSET_TIME_ORIGINAL, offset, no);
    tag_add_ascii(&b.t, ifd, T_OFFSET_TIME_DIGITIZED, offset, no);
    tag_add_ascii(&b.t, ifd, T_SUB_SEC_TIME, sub, ns);
    tag_add_ascii(&b.t, ifd, T_SUB_SEC_TIME_ORIGINAL, sub, ns);
    tag_add_ascii(&b.t, ifd, T_SUB_SEC_TIME_DIGITIZED, sub, ns);
}

// 0, 1, 2 ... 32767.
static const u16 *identity_table()
{
    static const struct Table {
        u16 v[1 << 15];
        Table()
        {
            for (int i = 0; i < (1 << 15); i++)
                v[i] = (u16)i;
        }
    } table;
    return table.v;
}

// Step 10, the image: size, layout, names, CFA and versions.
static void add_image_tags(Build &b)
{
    LirvoFrame *f = b.f;
    TagTemplate *t = &b.t;
    const int M = TAG_IFD_MAIN;
    const LirvoHeaderFields &h = *b.h;
    const u32 zero = 0;
    tag_add_long(t, M, T_NEW_SUBFILE_TYPE, &zero, 1);
    add_short1(b, M, T_IMAGE_WIDTH, f->width);
    add_short1(b, M, T_IMAGE_LENGTH, f->height);
    add_short1(b, M, T_BITS_PER_SAMPLE, (u32)f->bits_per_sample);
    add_short1(b, M, T_COMPRESSION, 1);
    add_short1(b, M, T_PHOTOMETRIC, DNG_PHOTOMETRIC_CFA);
    add_short1(b, M, T_FILL_ORDER, 1);
    tag_add_ascii(t, M, T_IMAGE_DESCRIPTION, "", 0);
    add_header_text(b, M, T_MAKE, H_MAKE);
    add_header_text(b, M, T_MODEL, H_MODEL);
    tag_add_long(t, M, T_STRIP_OFFSETS, &zero, 1);
    add_short1(b, M, T_ORIENTATION, h.rotation == 90 ? 6 : h.rotation == 180 ? 3 : h.rotation == 270 ? 8 : 1);
    add_short1(b, M, T_SAMPLES_PER_PIXEL, 1);
    add_short1(b, M, T_ROWS_PER_STRIP, f->height);
    tag_add_long(t, M, T_STRIP_BYTE_COUNTS, &zero, 1);
    const i64 dpi[2] = {72, 1};
    tag_add_rational_pairs(t, M, T_X_RESOLUTION, TIFF_RATIONAL, dpi, 1);
    tag_add_rational_pairs(t, M, T_Y_RESOLUTION, TIFF_RATIONAL, dpi, 1);
    add_short1(b, M, T_PLANAR_CONFIGURATION, 1);
    add_short1(b, M, T_RESOLUTION_UNIT, 2);
    add_header_text(b, M, T_SOFTWARE, H_SOFTWARE);
    add_short1(b, M, T_SAMPLE_FORMAT, 1);
    const u32 dim[2] = {2, 2};
    tag_add_short(t, M, T_CFA_REPEAT_PATTERN_DIM, dim, 2);
    tag_add_bytes(t, M, T_CFA_PATTERN, TIFF_BYTE, b.pattern, 4);
    tag_add_ascii(t, M, T_COPYRIGHT, "", 0);
    static const u8 version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0}, planes[3] = {0, 1, 2};
    tag_add_bytes(t, M, T_DNG_VERSION, TIFF_BYTE, version, 4);
    tag_add_bytes(t, M, T_DNG_BACKWARD_VERSION, TIFF_BYTE, backward, 4);
    add_header_text(b, M, T_UNIQUE_CAMERA_MODEL, H_UNIQUE_MODEL);
    tag_add_bytes(t, M, T_CFA_PLANE_COLOR, TIFF_BYTE, planes, 3);
    add_short1(b, M, T_CFA_LAYOUT, 1);
}

// Step 10, the levels and the crop: linearization, black and white, default scale and crop.
static void add_level_tags(Build &b)
{
    LirvoFrame *f = b.f;
    TagTemplate *t = &b.t;
    const int M = TAG_IFD_MAIN;
    const u32 dim[2] = {2, 2};
    if (f->table_kind != 0 && f->table_linearization) {
        tag_add_short_table(t, M, T_LINEARIZATION_TABLE, f->table_linearization, (u32)f->n_table_linearization);
    } else if (b.identity_bits) {
        // The header's significant bits, also when the floor raised bits.
        tag_add_short_table(t, M, T_LINEARIZATION_TABLE, identity_table(), 1u << b.identity_bits);
    }
    tag_add_short(t, M, T_BLACK_LEVEL_REPEAT_DIM, dim, 2);
    const double blacks[4] = {f->black_level[0], f->black_level[1], f->black_level[2], f->black_level[3]};
    tag_add_rational(t, M, T_BLACK_LEVEL, TIFF_RATIONAL, blacks, 4);
    const u32 white = (u32)vx_sat_u32(std::round(f->white_level));
    tag_add_long(t, M, T_WHITE_LEVEL, &white, 1);
    const i64 scale[4] = {1, 1, 1, 1};
    tag_add_rational_pairs(t, M, T_DEFAULT_SCALE, TIFF_RATIONAL, scale, 2);
    // DefaultCropOrigin counts from the active area's corner, and the crop
    // must lie inside that area: centred in it, or the whole area when the
    // crop is larger in either direction. An empty area (a header whose
    // active size is under 4 pixels) leaves the frame as the area.
    i64 area_w = std::min<int>(b.aw, f->width), area_h = std::min<int>(b.ah, f->height);
    if (area_w < 1 || area_h < 1) {
        area_w = f->width;
        area_h = f->height;
    }
    i64 origin[4] = {0, 1, 0, 1}, size[4] = {area_w, 1, area_h, 1};
    if (b.crop_w <= area_w && b.crop_h <= area_h) {
        origin[0] = (area_w - b.crop_w) / 2;
        origin[2] = (area_h - b.crop_h) / 2;
        size[0] = b.crop_w;
        size[2] = b.crop_h;
    }
    tag_add_rational_pairs(t, M, T_DEFAULT_CROP_ORIGIN, TIFF_RATIONAL, origin, 2);
    tag_add_rational_pairs(t, M, T_DEFAULT_CROP_SIZE, TIFF_RATIONAL, size, 2);
}

// Step 10, the colour: matrices, as-shot neutral, baseline exposure and
// illuminants.
static void add_colour_tags(Build &b)
{
    TagTemplate *t = &b.t;
    const int M = TAG_IFD_MAIN;
    // Colour matrices: header keys 4112.. in this tag order.
    static const struct {
        u16 key, tag;
    } matrices[6] = {{H_COLOR_MATRIX1, T_COLOR_MATRIX1},      {H_COLOR_MATRIX1 + 1, T_COLOR_MATRIX2},
                     {H_COLOR_MATRIX1 + 4, T_CAMERA_CALIBRATION1}, {H_COLOR_MATRIX1 + 5, T_CAMERA_CALIBRATION2},
                     {H_COLOR_MATRIX1 + 2, T_FORWARD_MATRIX1},     {H_COLOR_MATRIX1 + 3, T_FORWARD_MATRIX2}};
    for (const auto &mx : matrices) {
        const u8 *v = field(b, mx.key, 72);
        if (!v)
            continue;
        i64 pairs[18];
        for (int i = 0; i < 18; i++)
            pairs[i] = (i32)vx_le32(v + 4 * i);
        tag_add_rational_pairs(t, M, mx.tag, TIFF_SRATIONAL, pairs, 9);
    }
    // AsShotNeutral
    if (const LirvoMetaEntry *e7 = item(b, K_NEUTRAL, 24)) {
        i64 pairs[6];
        for (int i = 0; i < 6; i++)
            pairs[i] = (i32)vx_le32(e7->value + 4 * i);
        tag_add_rational_pairs(t, M, T_AS_SHOT_NEUTRAL, TIFF_RATIONAL, pairs, 3);
    } else {
        double neutral[3] = {0.5493230223655701, 1, 0.8021439909934998};
        if (const LirvoMetaEntry *e8 = item(b, K_WB_GAINS, 16)) {
            float g[4];
            floats(e8->value, g, 4);
            bool ok = true;
            for (float v : g)
                ok &= std::isfinite(v) && v > 0;
            if (ok) {
                const double m = (1.0 / g[1] + 1.0 / g[2]) / 2;
                neutral[0] = 1.0 / g[0] / m;
                neutral[2] = 1.0 / g[3] / m;
            }
        }
        tag_add_rational(t, M, T_AS_SHOT_NEUTRAL, TIFF_RATIONAL, neutral, 3);
    }
    // BaselineExposure from the gain boost
    double baseline = 0;
    if (const LirvoMetaEntry *e4 = item(b, K_BOOST, 4)) {
        const i32 boost = (i32)vx_le32(e4->value);
        if (boost >= 1 && boost != 100)
            baseline = std::log2(boost / 100.0);
    }
    add_rational1(b, M, T_BASELINE_EXPOSURE, TIFF_SRATIONAL, baseline);
    if (const u8 *il = field(b, H_ILLUMINANTS, 4)) {
        add_short1(b, M, T_CALIBRATION_ILLUMINANT1, vx_le16(il));
        add_short1(b, M, T_CALIBRATION_ILLUMINANT2, vx_le16(il + 2));
    }
}

// Step 10: the main directory.
static void add_main(Build &b)
{
    LirvoFrame *f = b.f;
    TagTemplate *t = &b.t;
    const int M = TAG_IFD_MAIN;
    add_image_tags(b);
    add_level_tags(b);
    add_colour_tags(b);
    const u32 area[4] = {0, 0, (u32)std::min<int>(b.ah, f->height), (u32)std::min<int>(b.aw, f->width)};
    tag_add_long(t, M, T_ACTIVE_AREA, area, 4);
    add_gain_maps(b);
    add_warp(b);
    add_noise_profile(b);
    u32 num, den;
    if (lirvo_tags_frame_rate(b.r, &num, &den)) {
        u8 tc[8];
        lirvo_timecode_bcd(b.r, f->slot_pos, tc);
        tag_add_bytes(t, M, T_TIME_CODES, TIFF_BYTE, tc, 8);
        const i64 rate[2] = {num, den};
        tag_add_rational_pairs(t, M, T_FRAME_RATE, TIFF_SRATIONAL, rate, 1);
    }
    add_header_text(b, M, T_REEL_NAME, H_REEL);
    add_dates(b, M);
}

// Step 16: the EXIF directory.
static void add_exif(Build &b)
{
    TagTemplate *t = &b.t;
    const int X = TAG_IFD_EXIF;
    if (const LirvoMetaEntry *e = item(b, K_FOCAL_LENGTH, 4)) {
        const float v = le_f32(e->value);
        if (v > 0 && std::isfinite(v))
            add_rational1(b, X, T_FOCAL_LENGTH, TIFF_RATIONAL, v);
    }
    if (const LirvoMetaEntry *e = item(b, K_EXPOSURE_NS, 8)) {
        const i64 n = (i64)vx_le64(e->value);
        if (n > 0) {
            const u64 g = [](u64 a, u64 c) {
                while (c) {
                    const u64 r = a % c;
                    a = c;
                    c = r;
                }
                return a;
            }((u64)n, (u64)NS_PER_S);
            u64 num = (u64)n / g, den = (u64)NS_PER_S / g;
            // Too long for 32 bits: drop decimal digits from both.
            if (num >= (1ull << 32) && den >= 2) {
                u64 pn, pd;
                do {
                    pn = num;
                    pd = den;
                    num /= 10;
                    den /= 10;
                } while (pn >= 10 * (1ull << 32) && pd > 19);
            }
            const i64 pair[2] = {(i64)std::min<u64>(num, INT64_MAX), (i64)den};
            tag_add_rational_pairs(t, X, T_EXPOSURE_TIME, TIFF_RATIONAL, pair, 1);
            add_rational1(b, X, T_SHUTTER_SPEED_VALUE, TIFF_SRATIONAL, -std::log2((double)n / 1e9));
        }
    }
    if (const LirvoMetaEntry *e = item(b, K_APERTURE, 4)) {
        const float v = le_f32(e->value);
        if (v > 0 && std::isfinite(v)) {
            add_rational1(b, X, T_F_NUMBER, TIFF_RATIONAL, v);
            add_rational1(b, X, T_APERTURE_VALUE, TIFF_RATIONAL, std::log2((double)v * v));
        }
    }
    if (const LirvoMetaEntry *e = item(b, K_ISO, 4)) {
        const i32 v = (i32)vx_le32(e->value);
        if (v > 0)
            add_short1(b, X, T_ISO_SPEED_RATINGS, (u32)std::min(v, 65535));
    }
    const LirvoMetaEntry *modes = item(b, K_MODES, 2);
    const int program = !modes || modes->value[0] != 0 ? 2 : 1;
    add_short1(b, X, T_EXPOSURE_PROGRAM, (u32)program);
    add_short1(b, X, T_COLOR_SPACE, 1);
    add_short1(b, X, T_EXPOSURE_MODE, program == 1 ? 1 : 0);
    add_short1(b, X, T_WHITE_BALANCE, modes && modes->value[1] == 0 ? 1 : 0);
    double bias = 0;
    const LirvoMetaEntry *ev = item(b, K_EV_COMP, 4);
    if (program == 2 && ev)
        bias = le_f32(ev->value);
    add_rational1(b, X, T_EXPOSURE_BIAS_VALUE, TIFF_SRATIONAL, bias);
    add_dates(b, X);
    const char *lens;
    u32 len;
    if (header_text(b, H_CAMERA_NAME, &lens, &len)) {
        bool any = false;
        for (u32 i = 0; i < len; i++)
            any |= lens[i] != 0;
        if (any)
            tag_add_ascii(t, X, T_LENS_MODEL, lens, len);
    }
}

// Step 17: GPS from the frame's item, else the header's start position.
static void add_gps(Build &b)
{
    const u8 *g = nullptr;
    if (const LirvoMetaEntry *e = item(b, K_GPS, 32)) {
        g = e->value;
    } else {
        u32 len = 0;
        const u8 *v = lirvo_header_field(b.r, H_GPS_START, &len);
        if (v && len >= 32)
            g = v;
    }
    if (g)
        lirvo_tags_gps(&b.t, le_f64(g), le_f64(g + 8), le_f64(g + 16), vx_le64(g + 24));
}

int lirvo_frame_tags(LirvoReader *r, LirvoFrame *f)
{
    f->tags_built = 0;
    f->has_gain_maps = 0;
    f->has_warp = 0;
    dng_info_free(&f->dng);
    memset(&f->dng16, 0, sizeof f->dng16);
    if (!r->header_present) {
        vx_err(f->error, sizeof f->error,
               "no header (neither original nor copy): camera static data unknown, tags cannot be built");
        return 0;
    }
    Build *b = (Build *)calloc(1, sizeof(Build));
    if (!b) {
        vx_err(f->error, sizeof f->error, "out of memory (tags)");
        return -1;
    }
    b->r = r;
    b->f = f;
    b->h = &r->header;
    b->t.max_entries = lirvo_tags_entry_limit;
    int rc = 0;
    lirvo_meta_load(r, f->sequence, &b->meta);
    f->module_id = -1;
    f->module_name[0] = 0;
    if (const LirvoMetaEntry *e = item(*b, K_MODULE, 1)) {
        b->module = lirvo_module_find(r, (const char *)e->value, e->length);
        if (b->module) {
            f->module_id = (i32)b->module->blob_id;
            vx_snprintf_c(f->module_name, sizeof f->module_name, "%s", b->module->name);
        }
    }
    if (decide_levels(*b) == 0) {
        add_main(*b);
        add_exif(*b);
        add_gps(*b);
        if (b->oom || tag_template_write(&b->t, &f->tiff, &f->tiff_bytes, &f->tiff_cap) != 0) {
            vx_err(f->error, sizeof f->error, "out of memory (tags)");
            rc = -1;
        } else {
            char err[160] = "";
            if (dng_parse(f->tiff, f->tiff_bytes, &f->dng, err, sizeof err) != 0) {
                vx_err(f->error, sizeof f->error, "tags not parsed: %s", err);
            } else {
                dng_info_unpacked16(&f->dng, &f->dng16, f->dng16_strip);
                f->tags_built = 1;
            }
        }
    }
    lirvo_meta_free(&b->meta);
    tag_template_free(&b->t);
    free(b);
    return rc;
}
