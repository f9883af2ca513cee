// dng_parse: walks the TIFF, notes the image tags of every IFD, picks the RAW
// image IFD and fills the DngInfo from it, from IFD0 (profile and clip tags),
// from the EXIF IFDs and from IFD0's GPS IFD.
#include "core/container/dng/dng_info.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace {

// A noted tag: its value lies inside the data (a tag whose value does not is
// never noted, so it counts as absent).
struct TagRef {
    // Points into the parsed data, so a note is valid while those bytes stay in place.
    const u8 *value;
    u16 type;
    u32 count;
};

// The image tags of one visited IFD.
struct IfdNotes {
    TagRef new_subfile_type, width, height, bits, compression, photometric, fill_order;
    TagRef samples_per_pixel, rows_per_strip, planar_config, tile_width, tile_length;
    TagRef strip_offsets, strip_byte_counts, tile_offsets, tile_byte_counts;
    TagRef cfa_dim, cfa_pattern, cfa_plane_color, linearization, black_dim, black_level;
    TagRef white_level, default_scale, crop_origin, crop_size, active_area;
    TagRef opcode_list[3];
    // Set when either delta tag is present; the delta values themselves are not kept.
    int black_deltas;
};

// Carried through the TIFF walk as the callback's user pointer. It must start zeroed: a null value
// in a note is what marks a tag as absent.
struct ParseWork {
    const u8 *data;
    u64 size;
    DngInfo *info;
    IfdNotes ifd[TIFF_MAX_IFDS];
    // The GPS values and their reference tags can arrive in either order, so the signs are kept
    // here and applied after the walk.
    int lat_read, lon_read, alt_ref;
    char lat_ref, lon_ref;
};

}  // namespace

static inline int has(const TagRef &t) { return t.value && t.count > 0; }

static double val(const TagRef &t, u32 i, int be) { return tiff_value(t.value, t.type, i, be); }

static u32 val_u32(const TagRef &t, u32 i, int be) { return vx_sat_u32(val(t, i, be)); }

// Values above 65535 saturate instead of wrapping, so 65536 becomes 65535 and not 0.
static u16 val_u16(const TagRef &t, u32 i, int be)
{
    u32 v = vx_sat_u32(val(t, i, be));
    return v > 0xFFFF ? 0xFFFF : (u16)v;
}

static u8 val_u8(const TagRef &t, u32 i, int be)
{
    u32 v = vx_sat_u32(val(t, i, be));
    return v > 0xFF ? 0xFF : (u8)v;
}

// Copies a value byte for byte into a text field, NUL-terminated.
static void copy_text(char *out, size_t cap, const u8 *value, u16 type, u32 count)
{
    // The length comes from the file, so it is cut to leave room for the terminator. A count of
    // bytes, not elements: two SHORTs copy four bytes.
    u64 n = (u64)count * tiff_type_size(type);
    if (n > cap - 1)
        n = cap - 1;
    memcpy(out, value, (size_t)n);
    out[n] = 0;
}

static void read_doubles(double *out, u32 n, const u8 *value, u16 type, int be)
{
    for (u32 i = 0; i < n; i++)
        out[i] = tiff_value(value, type, i, be);
}

// Stores the reference undecoded, since the RAW IFD is known only once the walk is over. A tag met
// twice in one IFD keeps the later value.
static void note_image_tag(IfdNotes *n, u16 tag, const TagRef &t)
{
    switch (tag) {
    case 254: n->new_subfile_type = t; break;
    case 256: n->width = t; break;
    case 257: n->height = t; break;
    case 258: n->bits = t; break;
    case 259: n->compression = t; break;
    case 262: n->photometric = t; break;
    case 266: n->fill_order = t; break;
    case 273: n->strip_offsets = t; break;
    case 277: n->samples_per_pixel = t; break;
    case 278: n->rows_per_strip = t; break;
    case 279: n->strip_byte_counts = t; break;
    case 284: n->planar_config = t; break;
    case 322: n->tile_width = t; break;
    case 323: n->tile_length = t; break;
    case 324: n->tile_offsets = t; break;
    case 325: n->tile_byte_counts = t; break;
    case 33421: n->cfa_dim = t; break;
    case 33422: n->cfa_pattern = t; break;
    case 50710: n->cfa_plane_color = t; break;
    case 50712: n->linearization = t; break;
    case 50713: n->black_dim = t; break;
    case 50714: n->black_level = t; break;
    case 50715:
    case 50716: n->black_deltas = 1; break;
    case 50717: n->white_level = t; break;
    case 50718: n->default_scale = t; break;
    case 50719: n->crop_origin = t; break;
    case 50720: n->crop_size = t; break;
    case 50829: n->active_area = t; break;
    case 51008: n->opcode_list[0] = t; break;
    case 51009: n->opcode_list[1] = t; break;
    case 51022: n->opcode_list[2] = t; break;
    default: break;
    }
}

// Profile and clip tags, taken from IFD0 only.
static void note_ifd0_tag(ParseWork *w, u16 tag, const TagRef &t, int be)
{
    DngInfo *d = w->info;
    const u32 n = t.count;
    const u64 bytes = (u64)n * tiff_type_size(t.type);
    // The matrix cases pick a destination and its flag; the shared tail after the switch does the
    // reading, so a matrix with fewer than nine values leaves both untouched.
    double *matrix = nullptr;
    i32 *flag = nullptr;
    switch (tag) {
    case 271: copy_text(d->make, sizeof d->make, t.value, t.type, n); break;
    case 272: copy_text(d->model, sizeof d->model, t.value, t.type, n); break;
    case 305: copy_text(d->software, sizeof d->software, t.value, t.type, n); break;
    case 50708:
        copy_text(d->unique_camera_model, sizeof d->unique_camera_model, t.value, t.type, n);
        break;
    case 51081: copy_text(d->reel_name, sizeof d->reel_name, t.value, t.type, n); break;
    case 274: d->orientation = vx_sat_i32(val(t, 0, be)); break;
    case 50706:
        for (u32 i = 0; i < 4 && i < n; i++)
            d->dng_version[i] = val_u8(t, i, be);
        break;
    case 50721: matrix = d->color_matrix[0]; flag = &d->has_color_matrix[0]; break;
    case 50722: matrix = d->color_matrix[1]; flag = &d->has_color_matrix[1]; break;
    case 50723: matrix = d->camera_calibration[0]; flag = &d->has_camera_calibration[0]; break;
    case 50724: matrix = d->camera_calibration[1]; flag = &d->has_camera_calibration[1]; break;
    case 50964: matrix = d->forward_matrix[0]; flag = &d->has_forward_matrix[0]; break;
    case 50965: matrix = d->forward_matrix[1]; flag = &d->has_forward_matrix[1]; break;
    case 50727:
        if (n >= 3) {
            read_doubles(d->analog_balance, 3, t.value, t.type, be);
            d->has_analog_balance = 1;
        }
        break;
    case 50728:
        if (n >= 3) {
            read_doubles(d->as_shot_neutral, 3, t.value, t.type, be);
            d->has_as_shot_neutral = 1;
        }
        break;
    case 50729:
        if (n >= 2) {
            read_doubles(d->as_shot_white_xy, 2, t.value, t.type, be);
            d->has_as_shot_white_xy = 1;
        }
        break;
    case 50730: d->baseline_exposure = val(t, 0, be); break;
    case 50778: d->illuminant[0] = vx_sat_i32(val(t, 0, be)); break;
    case 50779: d->illuminant[1] = vx_sat_i32(val(t, 0, be)); break;
    case 51043:
        if (bytes >= 8) {
            memcpy(d->timecode, t.value, 8);
            // An offset from the start of the data, which lets a caller find the eight bytes again
            // in the record.
            d->timecode_offset = (u32)(t.value - w->data);
            d->has_timecode = 1;
        }
        break;
    case 51044:
        // The two 32-bit halves are read raw, so 24000/1001 stays exact where val would give the
        // rounded quotient. Another type has no such halves, and the rate is then left unset.
        if (t.type == TIFF_RATIONAL || t.type == TIFF_SRATIONAL) {
            u32 num = be ? vx_be32(t.value) : vx_le32(t.value);
            u32 den = be ? vx_be32(t.value + 4) : vx_le32(t.value + 4);
            if (t.type == TIFF_SRATIONAL) {
                d->frame_rate_num = (i32)num;
                d->frame_rate_den = (i32)den;
            } else {
                // An unsigned half can exceed the signed field; it is clamped, as a plain cast
                // would turn it negative.
                d->frame_rate_num = num > 0x7FFFFFFF ? 0x7FFFFFFF : (i32)num;
                d->frame_rate_den = den > 0x7FFFFFFF ? 0x7FFFFFFF : (i32)den;
            }
            // A zero denominator is stored but reported as no frame rate, which keeps callers that
            // check the flag from dividing by it.
            d->has_frame_rate = den != 0;
        }
        break;
    case 50740:
        // The location is recorded only for text that dng_private_text_parse accepts; private data
        // of another maker leaves these fields at zero.
        if (dng_private_text_parse(t.value, bytes, d)) {
            d->private_data_offset = (u32)(t.value - w->data);
            d->private_data_bytes = (u32)bytes;
        }
        break;
    default:
        break;
    }
    // Runs for the matrix cases alone, as matrix is null in the others. Values past the ninth are
    // ignored.
    if (matrix && n >= 9) {
        read_doubles(matrix, 9, t.value, t.type, be);
        *flag = 1;
    }
}

static void note_exif_tag(DngInfo *d, u16 tag, const TagRef &t, int be)
{
    switch (tag) {
    case 33434: d->exposure_time = val(t, 0, be); break;
    case 33437: d->f_number = val(t, 0, be); break;
    case 34855: d->iso = vx_sat_i32(val(t, 0, be)); break;
    case 37386: d->focal_length = val(t, 0, be); break;
    case 42036: copy_text(d->lens_model, sizeof d->lens_model, t.value, t.type, t.count); break;
    default: break;
    }
}

// Degrees + minutes / 60 + seconds / 3600.
static double gps_degrees(const TagRef &t, int be)
{
    return val(t, 0, be) + val(t, 1, be) / 60.0 + val(t, 2, be) / 3600.0;
}

// Needs a count above zero, which parse_tag ensures, because the reference tags read their first
// byte directly. Latitude and longitude need three rationals: 48, 30 and 36 give 48 + 0.5 + 0.01 =
// 48.51 degrees.
static void note_gps_tag(ParseWork *w, u16 tag, const TagRef &t, int be)
{
    DngInfo *d = w->info;
    const int rational = t.type == TIFF_RATIONAL || t.type == TIFF_SRATIONAL;
    switch (tag) {
    case 1: w->lat_ref = (char)t.value[0]; break;
    case 3: w->lon_ref = (char)t.value[0]; break;
    case 2:
        if (rational && t.count >= 3) {
            d->latitude = gps_degrees(t, be);
            w->lat_read = 1;
        }
        break;
    case 4:
        if (rational && t.count >= 3) {
            d->longitude = gps_degrees(t, be);
            w->lon_read = 1;
        }
        break;
    case 5: w->alt_ref = t.value[0]; break;
    case 6:
        d->altitude = val(t, 0, be);
        d->has_gps_altitude = 1;
        break;
    default: break;
    }
}

// Called by the walk for one tag at a time, and routes it by the IFD's name. EXIF and GPS tags go
// straight into the info; the others are noted under their IFD's index, and those of IFD0 are also
// read as profile tags.
static void parse_tag(void *user, int ifd_index, const char *ifd_name, u32 ifd_offset, u16 tag,
                      u16 type, u32 count, const void *value, int be)
{
    ParseWork *w = (ParseWork *)user;
    if (!value || count == 0)
        return;  // no value inside the data: the tag counts as absent
    const TagRef t = {(const u8 *)value, type, count};
    // A substring match, so an EXIF IFD below any parent is accepted and a later one overwrites an
    // earlier one. GPS below needs the exact name.
    if (strstr(ifd_name, "EXIF")) {
        note_exif_tag(w->info, tag, t, be);
        return;
    }
    if (strcmp(ifd_name, "IFD0.GPS") == 0) {
        note_gps_tag(w, tag, t, be);
        return;
    }
    // The index addresses the fixed array of notes, so an IFD beyond its end is dropped.
    if (ifd_index < 0 || ifd_index >= TIFF_MAX_IFDS)
        return;
    note_image_tag(&w->ifd[ifd_index], tag, t);
    if (strcmp(ifd_name, "IFD0") == 0)
        note_ifd0_tag(w, tag, t, be);
}

// The largest full-resolution CFA or LinearRaw IFD with strips or tiles; the
// first visited wins a tie. -1 when there is none.
static int choose_raw_ifd(const ParseWork *w, int n_ifds, int be)
{
    int best = -1;
    u64 best_area = 0;
    for (int i = 0; i < n_ifds; i++) {
        const IfdNotes &n = w->ifd[i];
        if (!has(n.strip_offsets) && !has(n.tile_offsets))
            continue;
        // A missing tag reads as 0, which is neither accepted kind. The chosen IFD therefore has
        // this tag, and fill_geometry relies on that when it reads it without a check.
        u32 photometric = has(n.photometric) ? val_u32(n.photometric, 0, be) : 0;
        if (photometric != DNG_PHOTOMETRIC_CFA && photometric != DNG_PHOTOMETRIC_LINEAR_RAW)
            continue;
        // Bit 0 of NewSubfileType marks a reduced-resolution image, such as a preview.
        if (has(n.new_subfile_type) && (val_u32(n.new_subfile_type, 0, be) & 1))
            continue;
        // 64 bits: a 32-bit product would wrap for huge sizes and let a
        // thumbnail win over the image.
        u64 area = (u64)(has(n.width) ? val_u32(n.width, 0, be) : 0) *
                   (has(n.height) ? val_u32(n.height, 0, be) : 0);
        // The strict comparison keeps the first of equal areas. The test on best lets an IFD of
        // zero area be chosen when nothing larger is found.
        if (best < 0 || area > best_area) {
            best = i;
            best_area = area;
        }
    }
    return best;
}

// Strip or tile tables; 0, or -1 with the message (or none when out of memory).
static int fill_strips(const ParseWork *w, const IfdNotes &n, char *err, int errlen)
{
    DngInfo *d = w->info;
    const int be = d->big_endian;
    // Tiles win when an IFD has both tables. The offsets and the byte counts must come from the
    // same kind, as they are paired by index below.
    const int tiles = has(n.tile_offsets);
    const TagRef &offs = tiles ? n.tile_offsets : n.strip_offsets;
    const TagRef &counts = tiles ? n.tile_byte_counts : n.strip_byte_counts;
    d->strip_count = offs.count;
    const u64 slots = offs.count ? offs.count : 1;
    // The count comes from a value that lies inside the data, so the tables
    // stay within a small multiple of the record.
    d->strip_offsets = (u64 *)calloc(slots, sizeof(u64));
    d->strip_byte_counts = (u64 *)calloc(slots, sizeof(u64));
    // No freeing here: the tables already belong to the info, and dng_parse_fetch releases them on
    // any failure.
    if (!d->strip_offsets || !d->strip_byte_counts)
        return -1;
    // Starts true for strips alone; the loop clears it at the first gap, overlap or step back. It
    // reads d->tile_width, so fill_geometry must have run.
    d->contiguous = !(tiles || d->tile_width);
    u64 sum = 0;
    for (u32 i = 0; i < offs.count; i++) {
        const u64 off = vx_sat_u64(val(offs, i, be));
        // An entry without a byte count gets 0 rather than failing the parse.
        const u64 bc = has(counts) && i < counts.count ? vx_sat_u64(val(counts, i, be)) : 0;
        // Written as a subtraction so that a huge count cannot wrap the sum: with size 1000 and
        // offset 900, a count of 100 passes and 101 fails.
        if (off > w->size || bc > w->size - off) {
            vx_err(err, errlen, "strip %u outside the record (%llu+%llu > %zu)", i,
                   (unsigned long long)off, (unsigned long long)bc, (size_t)w->size);
            return -1;
        }
        // With strips of 500 bytes at 1000 and 1500 the data stays contiguous; a second strip at
        // 1504 clears the flag.
        if (i > 0 && off != d->strip_offsets[i - 1] + d->strip_byte_counts[i - 1])
            d->contiguous = 0;
        d->strip_offsets[i] = off;
        d->strip_byte_counts[i] = bc;
        // Strips may overlap, so their sum can exceed the record even though each lies inside it.
        // On overflow it sticks at the maximum, which dng_strips_fit_record then refuses for any
        // real record size.
        if (!vx_add_u64(sum, bc, &sum))
            sum = ~(u64)0;
    }
    d->data_bytes = sum;
    return 0;
}

// Turns the file's pattern, whose entries index the plane colours, into colour codes. With plane
// colours 2, 1, 0 the pattern 0 1 1 2 becomes 2 1 1 0.
static void fill_cfa(DngInfo *d, const IfdNotes &n)
{
    const int be = d->big_endian;
    u8 plane_color[3] = {0, 1, 2};
    if (has(n.cfa_plane_color) && n.cfa_plane_color.count >= 3)
        for (u32 i = 0; i < 3; i++)
            plane_color[i] = val_u8(n.cfa_plane_color, i, be);
    d->cfa_rows = 2;
    d->cfa_cols = 2;
    if (has(n.cfa_dim) && n.cfa_dim.count >= 2) {
        d->cfa_rows = val_u32(n.cfa_dim, 0, be);
        d->cfa_cols = val_u32(n.cfa_dim, 1, be);
    }
    static const u8 rggb[4] = {0, 1, 1, 2};
    memcpy(d->cfa_pattern, rggb, 4);
    // For another repeat size the pattern keeps the RGGB default while cfa_rows and cfa_cols keep
    // the file's values, so dng_cfa_is_bayer still answers no.
    if (has(n.cfa_pattern) && n.cfa_pattern.count >= 4 && d->cfa_rows == 2 && d->cfa_cols == 2) {
        for (u32 i = 0; i < 4; i++) {
            u8 v = val_u8(n.cfa_pattern, i, be);
            // The bound protects the three-entry table; codes from 3 up are stored unmapped.
            d->cfa_pattern[i] = v < 3 ? plane_color[v] : v;
        }
    }
}

static void fill_levels(DngInfo *d, const IfdNotes &n)
{
    const int be = d->big_endian;
    u32 rows = 1, cols = 1;
    if (has(n.black_dim) && n.black_dim.count >= 2) {
        rows = val_u32(n.black_dim, 0, be);
        cols = val_u32(n.black_dim, 1, be);
        if (rows < 1)
            rows = 1;
        if (cols < 1)
            cols = 1;
    }
    for (u32 r = 0; r < 2; r++) {
        for (u32 c = 0; c < 2; c++) {
            // Expands the repeat pattern to 2x2; a dimension of 1 repeats its single row or
            // column, and of a larger pattern the top left 2x2 is taken.
            const u64 rr = rows > 1 ? r : 0, cc = cols > 1 ? c : 0;
            // Levels are stored by row, column, then sample, and the first sample's is used. For a
            // 2x2 pattern with one sample, row 1 column 0 is index 1 * (1 * 2 + 0) = 2. The 64-bit
            // type keeps large dimensions from wrapping past the count check.
            const u64 index = (u64)d->samples_per_pixel * (rr * cols + cc);
            float level = 0;
            if (has(n.black_level) && index < n.black_level.count)
                level = (float)val(n.black_level, (u32)index, be);
            d->black_level[r * 2 + c] = level;
        }
    }
    d->black_deltas = n.black_deltas;
    if (has(n.white_level))
        d->white_level = (float)val(n.white_level, 0, be);
    else
        d->white_level = (float)(ldexp(1.0, d->bits_per_sample < 64 ? d->bits_per_sample : 64) - 1.0);
    // The table becomes the info's and is released by dng_info_free. Entries above 65535 saturate.
    if (has(n.linearization)) {
        // Out of memory leaves the table out; the frame still parses.
        u16 *t = (u16 *)malloc((size_t)n.linearization.count * sizeof(u16));
        if (t) {
            for (u32 i = 0; i < n.linearization.count; i++)
                t[i] = val_u16(n.linearization, i, be);
            d->linearization = t;
            d->n_linearization = n.linearization.count;
        }
    }
}

// Areas are top, left, bottom, right. The defaults cover the full image, so width and height must
// already be filled in.
static void fill_areas(DngInfo *d, const IfdNotes &n)
{
    const int be = d->big_endian;
    d->active_area[0] = 0;
    d->active_area[1] = 0;
    d->active_area[2] = d->height > 0x7FFFFFFF ? 0x7FFFFFFF : (i32)d->height;
    d->active_area[3] = d->width > 0x7FFFFFFF ? 0x7FFFFFFF : (i32)d->width;
    if (has(n.active_area) && n.active_area.count >= 4)
        for (u32 i = 0; i < 4; i++)
            d->active_area[i] = vx_sat_i32(val(n.active_area, i, be));
    if (has(n.crop_origin) && n.crop_origin.count >= 2) {
        d->crop_origin[0] = (float)val(n.crop_origin, 0, be);
        d->crop_origin[1] = (float)val(n.crop_origin, 1, be);
    }
    if (has(n.crop_size) && n.crop_size.count >= 2) {
        d->crop_size[0] = (float)val(n.crop_size, 0, be);
        d->crop_size[1] = (float)val(n.crop_size, 1, be);
    } else {
        // Without a crop size the active area's extent is used. Widening before the subtraction
        // keeps extreme signed edges from overflowing.
        d->crop_size[0] = (float)((i64)d->active_area[3] - d->active_area[1]);
        d->crop_size[1] = (float)((i64)d->active_area[2] - d->active_area[0]);
    }
    d->default_scale[0] = 1;
    d->default_scale[1] = 1;
    if (has(n.default_scale) && n.default_scale.count >= 2) {
        d->default_scale[0] = (float)val(n.default_scale, 0, be);
        d->default_scale[1] = (float)val(n.default_scale, 1, be);
    }
}

static void fill_opcodes(const ParseWork *w, const IfdNotes &n)
{
    DngInfo *d = w->info;
    const u8 *lists[3] = {nullptr, nullptr, nullptr};
    u64 sizes[3] = {0, 0, 0};
    // Records each list's place, size and text summary. Only the second list is parsed for gain
    // maps and only the third for the warp.
    for (int k = 0; k < 3; k++) {
        const TagRef &t = n.opcode_list[k];
        if (!has(t))
            continue;
        const u64 bytes = (u64)t.count * tiff_type_size(t.type);
        const u64 at = (u64)(t.value - w->data);
        // The info stores sizes and offsets in 32 bits; a list beyond that is treated as absent
        // rather than stored truncated.
        if (bytes > 0xFFFFFFFFu || at > 0xFFFFFFFFu)
            continue;
        lists[k] = t.value;
        sizes[k] = bytes;
        d->opcode_list_bytes[k] = (u32)bytes;
        d->opcode_list_offset[k] = (u32)at;
        dng_opcodes_text(t.value, bytes, d->opcode_list_text[k], DNG_OPCODE_TEXT_BYTES);
    }
    // A truncated list keeps what was parsed before the cut.
    dng_gainmaps_parse(lists[1], sizes[1], &d->gain_maps);
    dng_warp_parse(lists[2], sizes[2], &d->warp);
}

// Geometry and storage fields of the RAW IFD.
static void fill_geometry(DngInfo *d, const IfdNotes &n)
{
    // Runs first among the fill steps: the strips use the tile width, the levels the sample count
    // and depth, and the areas the width and height. Absent or zero counts become 1, so later
    // arithmetic has no zero sample size.
    const int be = d->big_endian;
    d->width = has(n.width) ? val_u32(n.width, 0, be) : 0;
    d->height = has(n.height) ? val_u32(n.height, 0, be) : 0;
    d->bits_per_sample = has(n.bits) ? val_u16(n.bits, 0, be) : 1;
    if (d->bits_per_sample < 1)
        d->bits_per_sample = 1;
    d->samples_per_pixel = has(n.samples_per_pixel) ? val_u16(n.samples_per_pixel, 0, be) : 1;
    if (d->samples_per_pixel < 1)
        d->samples_per_pixel = 1;
    d->compression = has(n.compression) ? val_u16(n.compression, 0, be) : 1;
    if (d->compression == 0)
        d->compression = 1;
    d->photometric = val_u16(n.photometric, 0, be);
    d->planar_config = has(n.planar_config) ? val_u16(n.planar_config, 0, be) : 1;
    if (d->planar_config < 1)
        d->planar_config = 1;
    d->fill_order = has(n.fill_order) ? val_u16(n.fill_order, 0, be) : 1;
    if (d->fill_order < 1)
        d->fill_order = 1;
    d->rows_per_strip = has(n.rows_per_strip) ? val_u32(n.rows_per_strip, 0, be) : 0;
    // No rows per strip means that the whole image is one strip.
    if (d->rows_per_strip == 0)
        d->rows_per_strip = d->height;
    d->tile_width = has(n.tile_width) ? val_u32(n.tile_width, 0, be) : 0;
    d->tile_length = has(n.tile_length) ? val_u32(n.tile_length, 0, be) : 0;
    u64 bits = 0;
    // Rows are padded to whole bytes: 4001 samples of 14 bits are 56014 bits, stored in 7002
    // bytes. A length that does not fit 32 bits becomes the maximum instead of a small wrapped
    // number.
    if (!vx_mul_u64((u64)d->bits_per_sample * d->samples_per_pixel, d->width, &bits) ||
        bits / 8 + 1 > 0xFFFFFFFFu)
        d->row_bytes = 0xFFFFFFFFu;
    else
        d->row_bytes = (u32)((bits + 7) / 8);
}

// For data wholly in memory: without a fetch callback the walk has nothing to load first.
int dng_parse(const void *data, u64 size, DngInfo *info, char *err, int errlen)
{
    return dng_parse_fetch(data, size, nullptr, nullptr, info, err, errlen);
}

int dng_parse_fetch(const void *data, u64 size, TiffFetchFn fetch, void *fetch_user, DngInfo *info, char *err,
                    int errlen)
{
    // Whatever the info held is overwritten without being freed, so a reused one must go through
    // dng_info_free first.
    memset(info, 0, sizeof *info);
    ParseWork *w = (ParseWork *)calloc(1, sizeof(ParseWork));
    if (!w)
        return -1;
    w->data = (const u8 *)data;
    w->size = size;
    w->info = info;
    int rc = -1;
    // Fills the notes and the IFD0, EXIF and GPS fields through parse_tag. A positive result is
    // the number of IFDs; -3 and -2 are told apart for their messages, and anything else means
    // that the data is no TIFF.
    const int visited = tiff_walk_fetch(data, size, fetch, fetch_user, parse_tag, w);
    if (visited == -3) {
        vx_err(err, errlen, "read error");
    } else if (visited == -2) {
        vx_err(err, errlen, "BigTIFF is not supported");
    } else if (visited <= 0) {
        vx_err(err, errlen, "not TIFF");
    } else {
        info->big_endian = w->data[0] == 'M';
        const int raw = choose_raw_ifd(w, visited, info->big_endian);
        if (raw < 0) {
            vx_err(err, errlen, "no IFD with RAW (Photometric CFA/LinearRaw)");
        } else {
            // Both coordinates are needed for a position. South and west become negative; a
            // missing reference leaves the value positive.
            if (w->lat_read && w->lon_read) {
                if (w->lat_ref == 'S')
                    info->latitude = -info->latitude;
                if (w->lon_ref == 'W')
                    info->longitude = -info->longitude;
                info->has_gps_position = 1;
            }
            // Altitude reference 1 means below sea level.
            if (info->has_gps_altitude && w->alt_ref == 1)
                info->altitude = -info->altitude;
            const IfdNotes &n = w->ifd[raw];
            fill_geometry(info, n);
            // The one fill step that can fail; the later ones fall back to defaults and return
            // nothing.
            if (fill_strips(w, n, err, errlen) == 0) {
                fill_cfa(info, n);
                fill_levels(info, n);
                fill_areas(info, n);
                fill_opcodes(w, n);
                info->color_count = 3;
                rc = 0;
            }
        }
    }
    // After a failure the info owns no arrays, but plain fields read before it, such as the camera
    // model, may remain set.
    if (rc != 0)
        dng_info_free(info);
    free(w);
    return rc;
}

// Clearing the pointers makes a second call harmless. It is meant for an info filled by a parse,
// as it frees the strip tables as heap memory.
void dng_info_free(DngInfo *info)
{
    if (!info)
        return;
    free(info->strip_offsets);
    free(info->strip_byte_counts);
    free(info->linearization);
    info->strip_offsets = nullptr;
    info->strip_byte_counts = nullptr;
    info->linearization = nullptr;
    info->n_linearization = 0;
    dng_gainmaps_free(&info->gain_maps);
}

// Parses a whole base-10 integer (optional minus sign); 1 on success.
static int parse_integer(const char *s, const char *end, i64 *out)
{
    if (s == end)
        return 0;
    // Digits must reach the end: "12x" stops early and is refused, as are a leading plus or space
    // and a value beyond 64 bits.
    auto r = std::from_chars(s, end, *out, 10);
    return r.ec == std::errc() && r.ptr == end;
}

// Reads "key:integer" lines after the brand and needs both a source and a start.
// "TimecodeSource:1" and "TimecodeStart:86400" on two lines give source 1 and start 86400. The
// output is written only on success.
int dng_private_text_parse(const u8 *value, u64 bytes, DngInfo *out)
{
    static const char brand[] = "orvistudio";  // followed by a NUL: 11 bytes
    // The comparison includes the brand's NUL, so a longer word with the same beginning does not
    // match. Twelve bytes leave at least one for the text.
    if (!value || bytes < 12 || memcmp(value, brand, sizeof brand) != 0)
        return 0;
    i64 source = -1, start = -1;
    u64 pos = sizeof brand;
    while (pos < bytes) {
        u64 end = pos;
        // The last line may end with the data instead of a newline.
        while (end < bytes && value[end] != '\n')
            end++;
        char line[64];
        u64 len = end - pos;
        // A longer line is cut to fit the buffer; the rest is skipped, since pos moves on from the
        // real line end.
        if (len > 63)
            len = 63;
        memcpy(line, value + pos, (size_t)len);
        line[len] = 0;
        pos = end + 1;
        const char *colon = (const char *)memchr(line, ':', (size_t)len);
        if (!colon)
            continue;
        const size_t key_len = (size_t)(colon - line);
        i64 v;
        // Applies to the rest of the line, so a trailing carriage return, space or NUL makes the
        // line ignored.
        if (!parse_integer(colon + 1, line + len, &v))
            continue;
        if (key_len == 14 && memcmp(line, "TimecodeSource", 14) == 0)
            source = v >= 0 && v <= 2 ? v : -1;
        else if (key_len == 13 && memcmp(line, "TimecodeStart", 13) == 0)
            start = v;
    }
    if (source < 0 || source > 2 || start < 0)
        return 0;
    out->has_private_timecode = 1;
    out->timecode_source = (i32)source;
    out->timecode_start = start;
    return 1;
}

// Finds the private data by reading IFD0's entries through the callback, without walking the whole
// TIFF. Of the output, has_private_timecode is cleared at the start; the other fields change only
// when the text is accepted.
int dng_read_private_data(DngReadFn read, void *user, u64 file_size, DngInfo *out)
{
    out->has_private_timecode = 0;
    if (!read || file_size <= 15)
        return 0;
    u8 head[8];
    if (read(user, head, 8, 0) != 8)
        return 0;
    int be;
    if (head[0] == 'I' && head[1] == 'I')
        be = 0;
    else if (head[0] == 'M' && head[1] == 'M')
        be = 1;
    else
        return 0;
    const u64 ifd = be ? vx_be32(head + 4) : vx_le32(head + 4);
    // The entry count needs two bytes at the IFD's offset, and an offset below 8 would lie inside
    // the header.
    if (ifd < 8 || ifd > file_size || file_size - ifd < 2)
        return 0;
    u8 b[12];
    if (read(user, b, 2, ifd) != 2)
        return 0;
    u32 n = be ? vx_be16(b) : vx_le16(b);
    if (n > 4096)
        n = 4096;
    for (u32 i = 0; i < n; i++) {
        // Entries are 12 bytes after the two-byte count: with the IFD at 8, entry 2 is at 8 + 2 +
        // 24 = 34.
        const u64 at = ifd + 2 + 12 * (u64)i;
        if (at > file_size || file_size - at < 12 || read(user, b, 12, at) != 12)
            return 0;
        const u16 tag = be ? vx_be16(b) : vx_le16(b);
        if (tag > 50740)
            return 0;  // entries are sorted: it is not there
        if (tag != 50740)
            continue;
        const u16 type = be ? vx_be16(b + 2) : vx_le16(b + 2);
        const u32 count = be ? vx_be32(b + 4) : vx_le32(b + 4);
        // The count limit is the size of the buffer below, and the byte types make the count equal
        // the length.
        if ((type != TIFF_BYTE && type != TIFF_UNDEFINED) || count > 256)
            return 0;
        u8 value[256];
        u64 value_at = at + 8;
        // Up to four bytes sit in the entry itself; a longer value is reached through the offset
        // stored there. An inline value ends in a refusal, as dng_private_text_parse needs at
        // least 12 bytes.
        if (count > 4) {
            value_at = be ? vx_be32(b + 8) : vx_le32(b + 8);
            if (value_at > file_size || file_size - value_at < count)
                return 0;
            if (read(user, value, count, value_at) != (i64)count)
                return 0;
        } else {
            memcpy(value, b + 8, count);
        }
        if (!dng_private_text_parse(value, count, out))
            return 0;
        out->private_data_offset = (u32)value_at;
        out->private_data_bytes = count;
        return 1;
    }
    return 0;
}

// Accepts the four 2x2 layouts RGGB, BGGR, GRBG and GBRG, with 0 red, 1 green and 2 blue. Expects
// the pattern as fill_cfa left it, already mapped to colours.
int dng_cfa_is_bayer(const DngInfo *info)
{
    if (info->cfa_cols != 2 || info->cfa_rows != 2)
        return 0;
    static const u8 bayer[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};
    for (int i = 0; i < 4; i++)
        if (memcmp(info->cfa_pattern, bayer[i], 4) == 0)
            return 1;
    return 0;
}

// Either output may be null. An inverted area gives 0 rather than a huge unsigned number, and the
// 64-bit difference holds any pair of signed edges.
void dng_active_size(const DngInfo *info, u32 *width, u32 *height)
{
    const i64 w = (i64)info->active_area[3] - info->active_area[1];
    const i64 h = (i64)info->active_area[2] - info->active_area[0];
    if (width)
        *width = w > 0 ? (u32)w : 0;
    if (height)
        *height = h > 0 ? (u32)h : 0;
}

// Checks the edges against the image, not their order: an empty or inverted area can pass, and
// dng_active_size then reports 0 for it.
int dng_active_inside(const DngInfo *info)
{
    const i32 *a = info->active_area;
    return a[0] >= 0 && a[1] >= 0 && (i64)a[2] <= (i64)info->height && (i64)a[3] <= (i64)info->width;
}

// Pixels one byte of a record holds at most: in the codings the sources
// decode (a bit a pixel), and in any other coding (Deflate's 1032:1 of a bit
// a pixel, below lossy JPEG's bit per 8x8 block).
static const u64 DECODED_PX_PER_BYTE = 8;
static const u64 OTHER_PX_PER_BYTE = 8 * 1032;

// Bounds the declared dimensions by the bytes at hand. 4000x3000 needs 1500000 bytes when
// uncompressed or JPEG (codes 1 and 7), and 1453 in another coding. Dividing the pixels avoids the
// overflow that multiplying record_bytes could cause.
int dng_fits_record(const DngInfo *info, u64 record_bytes)
{
    const u64 per_byte =
        info->compression == 1 || info->compression == 7 ? DECODED_PX_PER_BYTE : OTHER_PX_PER_BYTE;
    return (u64)info->width * info->height / per_byte <= record_bytes;
}

// Catches strips that overlap, whose total can pass the record's size although each one fits.
int dng_strips_fit_record(const DngInfo *info, u64 record_bytes)
{
    return info->data_bytes <= record_bytes;
}

// Describes the same frame once unpacked to 16-bit little-endian samples in one strip. It is a
// shallow copy: the strip tables point into the caller's strip array, which must outlive dst, and
// the linearization and gain maps remain src's. So dst must not go to dng_info_free.
void dng_info_unpacked16(const DngInfo *src, DngInfo *dst, u64 strip[2])
{
    *dst = *src;
    const u64 bytes = (u64)src->width * src->height * 2;
    strip[0] = 0;
    strip[1] = bytes;
    dst->big_endian = 0;
    dst->bits_per_sample = 16;
    dst->samples_per_pixel = 1;
    dst->compression = 1;
    dst->fill_order = 1;
    dst->strip_count = 1;
    dst->strip_offsets = &strip[0];
    dst->strip_byte_counts = &strip[1];
    dst->tile_width = 0;
    dst->tile_length = 0;
    dst->rows_per_strip = src->height;
    dst->contiguous = 1;
    dst->data_bytes = bytes;
    // Doubling a width above 0x7FFFFFFF would wrap in 32 bits, so the row length saturates as in
    // fill_geometry.
    dst->row_bytes = src->width > 0x7FFFFFFFu ? 0xFFFFFFFFu : src->width * 2;
}
