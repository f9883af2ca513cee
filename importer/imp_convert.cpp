// The importer's pixel layouts: row sizes, lookup tables, the scalar row
// kernels and the strip jobs.
#include "importer/imp_convert.h"

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "importer/imp_convert_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

// Turns rows of 16-bit R, G, B samples into the output layouts, one strip of rows per call, so
// that strips can run in parallel. imp_convert_rows checks the job, takes the row kernel for its
// kind from a table that starts out scalar and is overlaid with vector kernels by CPU flag, and
// runs it once per output row; quarter jobs first average 2x2 blocks into a scratch row. The
// kernels share lookup tables that are filled once and then only read. imp_copy_rows splits rows
// the same way but copies them unchanged.
int imp_row_bytes(int kind, int width)
{
    if (width < 0)
        return -1;
    // 64-bit, so the product cannot wrap before the INT_MAX test: 600000000 BGRA8 pixels give
    // 2400000000 and return -1.
    int64_t n;
    switch (kind) {
    case IMP_PIXEL_BGRA16: n = 8 * (int64_t)width; break;
    case IMP_PIXEL_BGRA8: n = 4 * (int64_t)width; break;
    case IMP_PIXEL_BGRAF:
    case IMP_PIXEL_VUYA: n = 16 * (int64_t)width; break;
    case IMP_PIXEL_UYVY: n = 2 * (int64_t)width; break;
    // Rows are padded to whole blocks of 48 pixels in 128 bytes: width 50 gives 97 / 48 = 2
    // blocks, 256 bytes.
    case IMP_PIXEL_V210: n = ((int64_t)width + 47) / 48 * 128; break;
    default: n = 6 * (int64_t)width; break;  // RGB48 and unknown kinds
    }
    return n > INT_MAX ? -1 : (int)n;
}

int imp_kind_bottom_up(int kind)
{
    return kind == IMP_PIXEL_BGRA16 || kind == IMP_PIXEL_BGRA8 || kind == IMP_PIXEL_BGRAF || kind == IMP_PIXEL_VUYA;
}

int imp_gpu_format_code(int kind)
{
    switch (kind) {
    case IMP_PIXEL_BGRA16: return 2;
    case IMP_PIXEL_BGRA8: return 1;
    case IMP_PIXEL_BGRAF:
    case IMP_PIXEL_UYVY:
    case IMP_PIXEL_V210:
    case IMP_PIXEL_VUYA: return kind;
    default: return 0;
    }
}

// ---- lookup tables

static ImpConvTables g_tables;
static std::atomic<int> g_tables_ready{0};

const ImpConvTables *imp_conv_tables()
{
    // The acquire load pairs with the release store below: a thread that reads 1 also sees the
    // filled tables. A thread that reads 0 waits in call_once until the filling is done.
    if (!g_tables_ready.load(std::memory_order_acquire)) {
        static std::once_flag once;
        std::call_once(once, [] {
            for (uint32_t v = 0; v < 65536; v++) {
                // Rounds to nearest: 128 gives 65407 / 65535 = 0 and 129 gives 65662 / 65535 = 1.
                g_tables.t8[v] = (uint8_t)((v * 255u + 32767u) / 65535u);
                // The largest numerator, for v = 65535, is 2^31 - 1, so 32 bits suffice; the
                // result there is 32768.
                g_tables.t16[v] = (uint16_t)((v * 32768u + 32767u) / 65535u);
                g_tables.tf[v] = (float)v / 65535.0f;
            }
            g_tables_ready.store(1, std::memory_order_release);
        });
    }
    return &g_tables;
}

// ---- scalar kernels

static inline void put16(uint8_t *p, uint32_t v)
{
    // Written byte by byte, so the output is little-endian on any host and p needs no alignment.
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
}

static inline void put32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)v;
    p[1] = (uint8_t)(v >> 8);
    p[2] = (uint8_t)(v >> 16);
    p[3] = (uint8_t)(v >> 24);
}

static inline void putf(uint8_t *p, float f) { memcpy(p, &f, 4); }

static void row_bgra16_ref(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    for (int x = 0; x < width; x++, s += 3, out += 8) {
        // The source order is R, G, B, so sample 2 goes out first.
        put16(out, t->t16[s[2]]);
        put16(out + 2, t->t16[s[1]]);
        put16(out + 4, t->t16[s[0]]);
        put16(out + 6, 32768);
    }
}

static void row_bgra8_ref(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    for (int x = 0; x < width; x++, s += 3, out += 4) {
        out[0] = t->t8[s[2]];
        out[1] = t->t8[s[1]];
        out[2] = t->t8[s[0]];
        out[3] = 255;
    }
}

static void row_bgraf_ref(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    for (int x = 0; x < width; x++, s += 3, out += 16) {
        putf(out, t->tf[s[2]]);
        putf(out + 4, t->tf[s[1]]);
        putf(out + 8, t->tf[s[0]]);
        putf(out + 12, 1.0f);
    }
}

static void row_rgb48_ref(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *)
{
    for (int i = 0; i < 3 * width; i++)
        put16(out + 2 * i, s[i]);
}

static inline int clampi(int64_t v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : (int)v; }

// Pairs of pixels from their 12-bit values; a last odd pixel is not written.
static void row_uyvy_ref(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *)
{
    // With width 5 this writes two pairs, 8 of the row's 10 bytes; the last 2 keep their old
    // contents.
    for (int x = 0; x + 1 < width; x += 2, s += 6, out += 4) {
        const uint32_t ar = s[0] >> 4, ag = s[1] >> 4, ab = s[2] >> 4;
        const uint32_t br = s[3] >> 4, bg = s[4] >> 4, bb = s[5] >> 4;
        const uint32_t mr = (ar + br + 1) >> 1, mg = (ag + bg + 1) >> 1, mb = (ab + bb + 1) >> 1;
        // 16 + 219 x luma / 4095, rounded.
        const uint32_t y0 = (imp_luma(ar, ag, ab) * 219u + 65520u + 2047u) / 4095u;
        // 65520 is 16 x 4095 and 2047 rounds: luma 0 gives 16, luma 4095 gives 964372 / 4095 =
        // 235.
        const uint32_t y1 = (imp_luma(br, bg, bb) * 219u + 65520u + 2047u) / 4095u;
        // The luma of the averaged colour, not the average of y0 and y1. A grey pair leaves both
        // differences at 0, and 128.5 shifts down to 128.
        const int64_t ym = imp_luma(mr, mg, mb);
        // 134742016 = 128.5 x 2^20: the offset and the rounding.
        out[0] = (uint8_t)clampi((((int64_t)mb - ym) * 30911 + 134742016) >> 20, 0, 255);
        out[1] = (uint8_t)y0;
        out[2] = (uint8_t)clampi((((int64_t)mr - ym) * 36423 + 134742016) >> 20, 0, 255);
        out[3] = (uint8_t)y1;
    }
}

// 64 + 876 x luma / 65535, rounded, within the legal 10-bit codes.
static inline uint32_t v210_y(const uint16_t *p)
{
    // 4194240 is 64 x 65535, so luma 0 gives 64 and luma 65535 gives 940.
    return (uint32_t)clampi(((int64_t)imp_luma(p[0], p[1], p[2]) * 876 + 4194240 + 32767) / 65535, 4, 1019);
}

// Cb and Cr of a pixel pair from the mean of their 16-bit samples
// (537395200 = 512.5 x 2^20: the offset and the rounding).
static inline void v210_c(const uint16_t *a, const uint16_t *b, uint32_t *cb, uint32_t *cr)
{
    const int64_t mr = (a[0] + b[0] + 1) >> 1, mg = (a[1] + b[1] + 1) >> 1, mb = (a[2] + b[2] + 1) >> 1;
    const int64_t ym = imp_luma((uint32_t)mr, (uint32_t)mg, (uint32_t)mb);
    *cb = (uint32_t)clampi(((mb - ym) * 7726 + 537395200) >> 20, 4, 1019);
    *cr = (uint32_t)clampi(((mr - ym) * 9104 + 537395200) >> 20, 4, 1019);
}

// Groups of six pixels in four words; pixels past the row repeat the last
// one, and the groups that pad the row to a multiple of 48 pixels are zero.
void imp_conv_v210_tail(const uint16_t *s, int width, int first_group, uint8_t *row, const ImpConvTables *)
{
    // Counts the padding groups too, so the whole row is written: width 50 has 16 groups, of which
    // 0-8 hold pixels and 9-15 are zeroed.
    const int64_t groups = ((int64_t)width + 47) / 48 * 8;
    // s and row point at the start of the row, not at first_group, so a vector kernel that stopped
    // at pixel 48 passes them unchanged with first_group 8.
    uint8_t *out = row + 16 * (size_t)first_group;
    for (int64_t k = first_group; k < groups; k++, out += 16) {
        const int64_t x0 = 6 * k;
        if (x0 > (int64_t)width - 1) {
            memset(out, 0, 16);
            continue;
        }
        // At width 50, group 8 starts at pixel 48: p[0] is pixel 48 and p[1] to p[5] are all pixel
        // 49.
        const uint16_t *p[6];
        for (int i = 0; i < 6; i++)
            p[i] = s + 3 * (x0 + i < width ? x0 + i : (int64_t)width - 1);
        uint32_t cb[3], cr[3];
        for (int i = 0; i < 3; i++)
            v210_c(p[2 * i], p[2 * i + 1], &cb[i], &cr[i]);
        // Three 10-bit fields a word, at bits 0, 10 and 20. The clamps keep every value below
        // 1024, so no field spills into the next and no masks are needed.
        put32(out, cb[0] | v210_y(p[0]) << 10 | cr[0] << 20);
        put32(out + 4, v210_y(p[1]) | cb[1] << 10 | v210_y(p[2]) << 20);
        put32(out + 8, cr[1] | v210_y(p[3]) << 10 | cb[2] << 20);
        put32(out + 12, v210_y(p[4]) | cr[2] << 10 | v210_y(p[5]) << 20);
    }
}

static void row_v210_ref(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *t)
{
    imp_conv_v210_tail(s, width, 0, out, t);
}

static void row_vuya_ref(const uint16_t *s, int width, uint8_t *out, const ImpConvTables *)
{
    const float k = 1.0f / 65535.0f;
    for (int x = 0; x < width; x++, s += 3, out += 16) {
        const float r = (float)s[0] * k, g = (float)s[1] * k, b = (float)s[2] * k;
        // Each product rounded on its own, summed left to right.
        const float p0 = 0.2126f * r, p1 = 0.7152f * g, p2 = 0.0722f * b;
        const float y = (p0 + p1) + p2;
        const float dr = r - y, db = b - y;
        // Scales the difference to -0.5..0.5: pure red has r - y = 0.7874, which becomes 0.5. No
        // offset is added, so V and U are signed.
        putf(out, dr * 0.63500124f);
        putf(out + 4, db * 0.53890926f);
        putf(out + 8, y);
        putf(out + 12, 1.0f);
    }
}

static void box_ref(const uint16_t *a, const uint16_t *b, int width, uint16_t *out)
{
    // a and b are neighbouring source rows of 2 x width pixels. Samples 1, 2, 2, 2 sum to 7, and
    // (7 + 2) >> 2 = 2.
    for (int x = 0; x < width; x++, a += 6, b += 6, out += 3)
        for (int c = 0; c < 3; c++)
            out[c] = (uint16_t)(((uint32_t)a[c] + a[c + 3] + b[c] + b[c + 3] + 2) >> 2);
}

static const ImpConvDsp k_ref = {"ref",
                                 {nullptr, row_bgra16_ref, row_bgra8_ref, row_bgraf_ref, row_rgb48_ref, row_uyvy_ref,
                                  row_v210_ref, row_vuya_ref},
                                 box_ref};

const ImpConvDsp *imp_conv_ref() { return &k_ref; }

// Lays the non-null kernels of v over dsp.
static void dsp_overlay(ImpConvDsp *dsp, const ImpConvDsp *v)
{
    // A variant's getter returns null where its kernels are not built, as the AVX2 one does off
    // x86-64.
    if (!v)
        return;
    // The name is that of the last variant laid on, even if some rows still come from an earlier
    // one.
    dsp->name = v->name;
    for (int k = 0; k < 8; k++)
        if (v->row[k])
            dsp->row[k] = v->row[k];
    if (v->box)
        dsp->box = v->box;
}

void imp_conv_dsp_init(ImpConvDsp *dsp, uint32_t cpu_flags)
{
    *dsp = k_ref;
    if (cpu_flags & VX_CPU_SSE41)
        dsp_overlay(dsp, imp_conv_dsp_sse41());
    // Later overlays win, so the order runs from the narrowest set to the widest. AVX2 has no
    // BGRAF kernel, for instance, so that slot keeps what was there before.
    if ((cpu_flags & VX_CPU_SSE41) && (cpu_flags & VX_CPU_AVX2))
        dsp_overlay(dsp, imp_conv_dsp_avx2());
    const uint32_t avx512 = VX_CPU_SSE41 | VX_CPU_AVX2 | VX_CPU_AVX512BW;
    if ((cpu_flags & avx512) == avx512)
        dsp_overlay(dsp, imp_conv_dsp_avx512());
    const uint32_t vnni = avx512 | VX_CPU_AVX512_VNNI | VX_CPU_AVX512_VBMI | VX_CPU_AVX512_VBMI2;
    if ((cpu_flags & vnni) == vnni)
        dsp_overlay(dsp, imp_conv_dsp_avx512_vnni());
}

static VxDspTables<ImpConvDsp> g_dsp(imp_conv_dsp_init);

// ---- strip jobs

std::atomic<int> imp_conv_scratch_fails{0};

// The row range [first, end) of strip index out of strips.
static void strip_rows(int rows, int strips, int index, int *first, int *end)
{
    *first = (int)((int64_t)index * rows / strips);
    *end = (int)(((int64_t)index + 1) * rows / strips);
}

int imp_convert_rows(void *user, int index)
{
    const ImpConvertJob *j = (const ImpConvertJob *)user;
    if (!j || j->width < 0 || j->rows < 0 || j->strips < 1 || index < 0 || index >= j->strips)
        return -1;
    // imp_row_bytes accepts unknown kinds, so they must be refused here, before kind indexes the
    // eight kernel slots.
    if (j->kind < IMP_PIXEL_BGRA16 || j->kind > IMP_PIXEL_VUYA)
        return -1;
    const int row_bytes = imp_row_bytes(j->kind, j->width);
    // The source row of a quarter job holds 2 x width pixels.
    if (row_bytes < 0 || (size_t)row_bytes > j->stride || (j->quarter && j->width > INT_MAX / 12))
        return -1;
    int first, end;
    // Each strip ends where the next begins: 10 rows in 4 strips start at 0, 2, 5 and 7. With more
    // strips than rows some are empty, and those succeed even with null pointers.
    strip_rows(j->rows, j->strips, index, &first, &end);
    if (first >= end || j->width == 0)
        return 0;
    if (!j->src || !j->dst)
        return -1;
    const ImpConvDsp &dsp = g_dsp.get();
    const ImpConvTables *t = imp_conv_tables();
    const ImpRowFn row = dsp.row[j->kind];
    const size_t src_px = (size_t)j->width * (j->quarter ? 2 : 1);
    uint16_t *scratch = nullptr;
    if (j->quarter) {
        // A nonzero imp_conv_scratch_fails forces the allocation failure path. Each call owns its
        // scratch row, so parallel strips do not share one.
        scratch = imp_conv_scratch_fails.load(std::memory_order_relaxed)
                      ? nullptr
                      : (uint16_t *)malloc(6 * (size_t)j->width);
        if (!scratch)
            return -1;
    }
    const bool flip = imp_kind_bottom_up(j->kind);
    for (int l = first; l < end; l++) {
        const uint16_t *s;
        if (j->quarter) {
            // Offsets count samples, not bytes, and the cast keeps the product in size_t. For
            // width 4 and l = 3, src_px is 8, so a starts at sample 144 and the row below it at
            // 168.
            const uint16_t *a = j->src + (size_t)2 * l * 3 * src_px;
            dsp.box(a, a + 3 * src_px, j->width, scratch);
            s = scratch;
        } else {
            s = j->src + (size_t)l * 3 * src_px;
        }
        // Flipping maps each image row to a different buffer row, so strips still never write the
        // same one.
        const size_t drow = flip ? (size_t)(j->rows - 1 - l) : (size_t)l;
        row(s, j->width, j->dst + drow * j->stride, t);
    }
    // scratch is null unless this is a quarter job, and free accepts null.
    free(scratch);
    return 0;
}

int imp_copy_rows(void *user, int index)
{
    const ImpCopyJob *j = (const ImpCopyJob *)user;
    // row_bytes above stride is refused because a copied row would run into the next, which may
    // belong to another strip.
    if (!j || j->rows < 0 || j->strips < 1 || index < 0 || index >= j->strips || j->row_bytes > j->stride)
        return -1;
    int first, end;
    strip_rows(j->rows, j->strips, index, &first, &end);
    if (first >= end || j->row_bytes == 0)
        return 0;
    if (!j->src || !j->dst)
        return -1;
    // Only row_bytes of each destination row are written; the padding up to stride is left as it
    // was. Source and destination must not overlap, as memcpy requires.
    for (int l = first; l < end; l++)
        memcpy(j->dst + (size_t)l * j->stride, j->src + (size_t)l * j->row_bytes, j->row_bytes);
    return 0;
}
