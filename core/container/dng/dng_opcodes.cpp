// DNG opcode lists: summary text, gain maps and the WarpRectilinear record.
#include "core/container/dng/dng_opcodes.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

// Walks opcode lists by byte position and turns them into summary text, gain maps or a warp. Gain
// maps and both warp readers share one bounds-checked walker, which skips the leading count and
// stops where the bytes end; the text routine has its own loop, limited by the count as well. A
// warp exists in two forms: native numbers with validity flags, and the stored bytes. The stored
// form becomes numbers by being written out as a one-opcode list and parsed again, so both routes
// apply the same checks. Only the gain maps allocate memory.
static const u32 OPCODE_HEAD_BYTES = 16;
static const u32 OPCODE_WARP = 1;
static const u32 OPCODE_GAIN_MAP = 9;
// GainMap parameters before the gains: 10 u32, 4 f64, MapPlanes.
static const u64 GAIN_MAP_FIXED_BYTES = 76;
// WarpRectilinear parameters: plane count, 6 f64 per plane, then cx, cy.
static const u64 WARP_PLANE_BYTES = 48;
// The 4-byte plane count plus 16 bytes for cx and cy: a 3-plane warp needs 3 x 48 + 20 = 164
// parameter bytes.
static const u64 WARP_FIXED_BYTES = 20;

namespace {

struct Opcode {
    u32 id, version, flags, param_bytes;
    u64 head;    // offset of the header in the list
    u64 params;  // offset of the parameters
};

// Steps through the opcodes of a list from byte 4.
struct OpcodeWalk {
    const u8 *list;
    u64 bytes;
    // Offset of the next header; it moves only past an opcode that fits whole, so it never passes
    // the end of a list of at least 4 bytes.
    u64 pos;
};

}  // namespace

static void walk_init(OpcodeWalk *w, const u8 *list, u64 bytes)
{
    w->list = list;
    // A null list counts as empty, so the first walk_next returns 0 without touching the pointer.
    w->bytes = list ? bytes : 0;
    w->pos = 4;
}

// 1 with the next opcode whose parameters lie in the list, 0 when no further
// header fits, -1 when the header fits but its parameters run past the list.
static int walk_next(OpcodeWalk *w, Opcode *op)
{
    // The first test keeps the subtraction from wrapping when the list is shorter than 4 bytes.
    // One to 15 left-over bytes end the walk as 0, not as truncation.
    if (w->bytes < w->pos || w->bytes - w->pos < OPCODE_HEAD_BYTES)
        return 0;
    const u8 *h = w->list + w->pos;
    op->id = vx_be32(h);
    op->version = vx_be32(h + 4);
    op->flags = vx_be32(h + 8);
    op->param_bytes = vx_be32(h + 12);
    op->head = w->pos;
    op->params = w->pos + OPCODE_HEAD_BYTES;
    // Compares against the bytes left rather than adding to the offset. In an 88-byte list, a
    // first opcode with 68 parameter bytes has its parameters at 20 and just fits (88 - 20 = 68);
    // with 69 it gives -1. By then op is already filled in, but its parameters must not be read.
    if (w->bytes - op->params < op->param_bytes)
        return -1;
    w->pos = op->params + op->param_bytes;
    return 1;
}

static double be_f64(const u8 *p)
{
    u64 bits = vx_be64(p);
    double d;
    memcpy(&d, &bits, 8);
    return d;
}

static float be_f32(const u8 *p)
{
    u32 bits = vx_be32(p);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

static const char *opcode_name(u32 id)
{
    // Indexed by opcode ID, so the order of the entries matters.
    static const char *const names[] = {
        "?",           "WarpRectilinear",  "WarpFisheye",  "FixVignetteRadial", "FixBadPixelsConstant",
        "FixBadPixelsList", "TrimBounds",  "MapTable",     "MapPolynomial",     "GainMap",
        "DeltaPerRow", "DeltaPerColumn",   "ScalePerRow",  "ScalePerColumn",    "WarpRectilinear2",
    };
    return id >= 1 && id <= 14 ? names[id] : "?";
}

void dng_opcodes_text(const u8 *list, u64 bytes, char *out, int size)
{
    if (!out || size <= 0)
        return;
    out[0] = 0;
    if (!list || bytes < 20)
        return;
    const u32 count = vx_be32(list);
    size_t used = 0;
    u64 pos = 4;
    for (u32 written = 0; written < count && bytes - pos >= OPCODE_HEAD_BYTES; written++) {
        const u32 id = vx_be32(list + pos);
        const u32 param_bytes = vx_be32(list + pos + 12);
        // Keeps room for at least one character besides the terminator.
        if (used + 1 < (size_t)size) {
            int n = snprintf(out + used, (size_t)size - used, "%s%s(%u bytes)", written ? ", " : "",
                             opcode_name(id), param_bytes);
            // snprintf returns the full length even when it cuts the text, so used can pass size;
            // the check below then ends the loop before out + used is formed again.
            if (n > 0)
                used += (size_t)n;
        }
        if (used + 1 >= (size_t)size)
            break;  // the field is full
        // The next header must lie within the list; stop once it cannot.
        const u64 next = pos + OPCODE_HEAD_BYTES + param_bytes;
        // Checked after the name is written, so an opcode whose parameters are cut off still
        // appears in the text. It also keeps pos <= bytes, which the unsigned subtraction in the
        // loop condition relies on.
        if (next > bytes)
            break;
        pos = next;
    }
}

static u32 fnv1a(u32 h, const u8 *p, u64 n)
{
    // Takes the running hash in h, so chained calls give the same result as one pass over the
    // joined bytes.
    for (u64 i = 0; i < n; i++) {
        h ^= p[i];
        h *= 16777619u;
    }
    return h;
}

// Reads one GainMap opcode into map: 1 when it is usable, 0 when it is not a
// gain map we hold, -1 when its gains cannot be allocated.
static int gain_map_read(const u8 *p, u32 param_bytes, GainMap *map)
{
    if (param_bytes < GAIN_MAP_FIXED_BYTES)
        return 0;
    // Built in a local and copied out only on success, so a rejected opcode leaves the caller's
    // slot zeroed, with a null gains pointer.
    GainMap m;
    memset(&m, 0, sizeof m);
    m.top = vx_be32(p);
    m.left = vx_be32(p + 4);
    m.bottom = vx_be32(p + 8);
    m.right = vx_be32(p + 12);
    m.plane = vx_be32(p + 16);
    m.planes = vx_be32(p + 20);
    m.row_pitch = vx_be32(p + 24);
    m.col_pitch = vx_be32(p + 28);
    m.map_points_v = vx_be32(p + 32);
    m.map_points_h = vx_be32(p + 36);
    m.map_spacing_v = be_f64(p + 40);
    m.map_spacing_h = be_f64(p + 48);
    m.map_origin_v = be_f64(p + 56);
    m.map_origin_h = be_f64(p + 64);
    m.map_planes = vx_be32(p + 72);
    if (!m.map_points_v || !m.map_points_h || !m.map_planes || !m.row_pitch || !m.col_pitch)
        return 0;
    // The product of three u32 values is formed in 64 bits (checked) before
    // it is compared with the parameter bytes, so it cannot wrap into range.
    u64 n = 0, gain_bytes = 0;
    // The first product of two u32 values always fits in 64 bits; the next two steps are checked.
    // A 17 x 13 map with one plane has 221 gains, or 884 bytes, so param_bytes must be at least 76
    // + 884 = 960.
    if (!vx_mul_u64((u64)m.map_points_v * m.map_points_h, m.map_planes, &n) ||
        !vx_mul_u64(n, 4, &gain_bytes) || gain_bytes > param_bytes - GAIN_MAP_FIXED_BYTES)
        return 0;
    m.gains = (float *)malloc(gain_bytes ? gain_bytes : 1);
    if (!m.gains)
        return -1;
    const u8 *g = p + GAIN_MAP_FIXED_BYTES;
    for (u64 i = 0; i < n; i++)
        m.gains[i] = be_f32(g + 4 * i);
    *map = m;
    return 1;
}

int dng_gainmaps_parse(const u8 *list, u64 bytes, GainMapSet *set)
{
    // Overwrites the set without freeing it, so a set that already holds gains must go through
    // dng_gainmaps_free first.
    memset(set, 0, sizeof *set);
    u32 hash = 0x811c9dc5u;
    OpcodeWalk w;
    walk_init(&w, list, bytes);
    Opcode op;
    int r, rc = 0;
    while ((r = walk_next(&w, &op)) > 0) {
        // Hashed before the opcode is interpreted, so opcodes that are not kept, such as a fifth
        // gain map, still change the stamp.
        hash = fnv1a(hash, list + op.head, OPCODE_HEAD_BYTES + (u64)op.param_bytes);
        int taken = 0;
        if (op.id == OPCODE_GAIN_MAP && set->n_maps < DNG_MAX_GAIN_MAPS) {
            taken = gain_map_read(list + op.params, op.param_bytes, &set->maps[set->n_maps]);
            if (taken < 0) {
                rc = -1;
                break;
            }
        }
        if (taken)
            set->n_maps++;
        else
            set->n_other++;
    }
    if (r < 0)
        rc = -1;
    // Kept also after a failure: it then identifies the opcodes that were read.
    set->stamp = hash;
    return rc;
}

void dng_gainmaps_free(GainMapSet *set)
{
    if (!set)
        return;
    // Goes through all the slots, not just n_maps; unused ones hold null, which free accepts. The
    // set must therefore have been zeroed or parsed before.
    for (int i = 0; i < DNG_MAX_GAIN_MAPS; i++)
        free(set->maps[i].gains);
    memset(set, 0, sizeof *set);
}

// A NaN fails both comparisons, so it is refused along with infinities and large values.
static int coefficient_ok(double v) { return v > -1000000.0 && v < 1000000.0; }

// Fills the record from a WarpRectilinear's parameters (planes already
// checked against the parameter bytes).
static void warp_read(const u8 *p, u32 planes, u32 flags, WarpParams *warp)
{
    warp->planes = planes;
    warp->flags = flags;
    // The numbers are stored even when a check fails; only valid, and radial_only with it, tells
    // whether they may be used.
    int ok = 1;
    for (u32 k = 0; k < planes; k++) {
        const u8 *q = p + 4 + WARP_PLANE_BYTES * k;
        for (int j = 0; j < 4; j++) {
            warp->kr[k][j] = be_f64(q + 8 * j);
            ok &= coefficient_ok(warp->kr[k][j]);
        }
        for (int j = 0; j < 2; j++) {
            warp->kt[k][j] = be_f64(q + 32 + 8 * j);
            ok &= coefficient_ok(warp->kt[k][j]);
        }
    }
    const u8 *c = p + 4 + WARP_PLANE_BYTES * planes;
    warp->cx = be_f64(c);
    warp->cy = be_f64(c + 8);
    ok &= warp->cx >= 0.0 && warp->cx <= 1.0 && warp->cy >= 0.0 && warp->cy <= 1.0;
    warp->valid = ok;
    warp->radial_only = ok && warp->kr[0][3] == 0.0 && warp->kt[0][0] == 0.0 && warp->kt[0][1] == 0.0;
}

int dng_warp_parse(const u8 *list, u64 bytes, WarpParams *warp)
{
    memset(warp, 0, sizeof *warp);
    warp->source_frame = -1;
    OpcodeWalk w;
    walk_init(&w, list, bytes);
    Opcode op;
    int r, seen = 0;
    while ((r = walk_next(&w, &op)) > 0) {
        // After the first warp the walk still goes on to the end, so that a later truncated opcode
        // is reported as -1.
        if (seen || op.id != OPCODE_WARP || op.param_bytes < 4)
            continue;
        // Set before the plane count is checked: if the first warp is unusable the record stays
        // empty, and a later warp does not replace it.
        seen = 1;
        const u8 *p = list + op.params;
        const u32 planes = vx_be32(p);
        if (planes >= 1 && planes <= DNG_WARP_MAX_PLANES &&
            op.param_bytes >= planes * WARP_PLANE_BYTES + WARP_FIXED_BYTES)
            warp_read(p, planes, op.flags, warp);
    }
    return r < 0 ? -1 : 0;
}

int dng_opcodes_find_warp(const u8 *list, u64 bytes, u32 *param_offset_out, u32 *planes_out)
{
    if (!list || bytes < 20 || vx_be32(list) < 1)
        return 0;
    OpcodeWalk w;
    walk_init(&w, list, bytes);
    Opcode op;
    while (walk_next(&w, &op) > 0) {
        if (op.id != OPCODE_WARP || op.param_bytes <= 3)
            continue;
        const u32 planes = vx_be32(list + op.params);
        // An unusable first warp ends the search, matching dng_warp_parse, which does not fall
        // back to a later one either. Unlike there, truncation after a usable warp goes unnoticed,
        // because the walk stops at it.
        if (planes < 1 || planes > DNG_WARP_MAX_PLANES ||
            op.param_bytes < planes * WARP_PLANE_BYTES + WARP_FIXED_BYTES)
            return 0;
        // The offset is handed out as a u32, so one that would not fit is refused rather than cut.
        if (op.params > 0xFFFFFFFFu)
            return 0;
        if (param_offset_out)
            *param_offset_out = (u32)op.params;
        if (planes_out)
            *planes_out = planes;
        return 1;
    }
    return 0;
}

int dng_warp_from_opcodes(const u8 *list, u64 bytes, DngWarp *warp)
{
    memset(warp, 0, sizeof *warp);
    u32 at = 0, planes = 0;
    if (!dng_opcodes_find_warp(list, bytes, &at, &planes))
        return 0;
    // Skips the plane count. The copies below need no length check, since dng_opcodes_find_warp
    // has already matched the parameter bytes to the plane count.
    const u8 *p = list + at + 4;
    warp->planes = planes;
    for (u32 k = 0; k < planes; k++)
        memcpy(warp->plane[k], p + WARP_PLANE_BYTES * k, WARP_PLANE_BYTES);
    memcpy(warp->centre, p + WARP_PLANE_BYTES * planes, 16);
    return 1;
}

static int f64_bytes_zero(const u8 *p)
{
    // +0 or -0: every bit but the sign is clear (big-endian: sign in byte 0).
    if (p[0] & 0x7F)
        return 0;
    for (int i = 1; i < 8; i++)
        if (p[i])
            return 0;
    return 1;
}

int dng_warp_is_radial(const DngWarp *warp)
{
    if (!warp || warp->planes < 1 || warp->planes > DNG_WARP_MAX_PLANES)
        return 0;
    // Byte offsets 24, 32 and 40 of a plane are kr3, kt0 and kt1, the same three values warp_read
    // tests for radial_only.
    return f64_bytes_zero(warp->plane[0] + 24) && f64_bytes_zero(warp->plane[0] + 32) &&
           f64_bytes_zero(warp->plane[0] + 40);
}

void dng_warp_copy_tail(DngWarp *dst, const DngWarp *src)
{
    u32 n = dst->planes < src->planes ? dst->planes : src->planes;
    if (n > DNG_WARP_MAX_PLANES)
        n = DNG_WARP_MAX_PLANES;
    // kr3, kt0, kt1: bytes 24..47 of a plane.
    for (u32 k = 0; k < n; k++)
        memcpy(dst->plane[k] + 24, src->plane[k] + 24, 24);
}

void dng_warp_to_opcodes(const DngWarp *warp, u32 flags, WarpParams *out)
{
    const u32 planes = warp ? warp->planes : 0;
    if (planes < 1 || planes > DNG_WARP_MAX_PLANES) {
        memset(out, 0, sizeof *out);
        out->source_frame = -1;
        return;
    }
    // Sized for the largest case: 4 + 16 + 20 + 4 x 48 = 232 bytes.
    u8 list[4 + 16 + WARP_FIXED_BYTES + DNG_WARP_MAX_PLANES * WARP_PLANE_BYTES];
    const u32 param_bytes = planes * (u32)WARP_PLANE_BYTES + (u32)WARP_FIXED_BYTES;
    vx_put_be32(list, 1);
    vx_put_be32(list + 4, OPCODE_WARP);
    list[8] = 1;
    list[9] = 3;
    list[10] = 0;
    list[11] = 0;
    vx_put_be32(list + 12, flags);
    vx_put_be32(list + 16, param_bytes);
    vx_put_be32(list + 20, planes);
    u8 *p = list + 24;
    for (u32 k = 0; k < planes; k++)
        memcpy(p + WARP_PLANE_BYTES * k, warp->plane[k], WARP_PLANE_BYTES);
    memcpy(p + WARP_PLANE_BYTES * planes, warp->centre, 16);
    // The length is the 4-byte count, the 16-byte header and the parameters: 88 bytes for one
    // plane. The parser also zeroes out and sets source_frame to -1, so a caller that knows the
    // frame must set it afterwards.
    dng_warp_parse(list, 20 + (u64)param_bytes, out);
}
