// The DNG description of a .lirvo frame: the tag template (a little-endian
// TIFF of every DNG tag the frame has, built from the header, the camera
// module, the frame's metadata and its head), the opcode lists for lens
// shading and lens warp, the SMPTE timecode and the private timecode text.
// A TagTemplate lives in the caller's storage and owns its data buffer.
// lirvo_frame_tags changes the frame and reads through the reader (one load
// at a time per clip); everything else here is reentrant.
#pragma once
#include "core/base/vx_base.h"

struct LirvoReader;
struct LirvoFrame;

// ---------------------------------------------------------------------------
// Tag template

constexpr int TAG_TEMPLATE_MAX_ENTRIES = 128;
// Directories of a template entry.
enum { TAG_IFD_MAIN = 0, TAG_IFD_EXIF = 1, TAG_IFD_GPS = 2 };
// Most values one rational adder takes.
constexpr int TAG_MAX_RATIONALS = 16;

struct TagEntry {
    u16 tag;
    u16 type;         // TIFF field type
    u32 count;
    u32 data_offset;  // into the template's data buffer
    u32 data_bytes;   // count x type size
    u32 ifd;          // TAG_IFD_*
};

// Zero it before use; tag_template_free empties it.
struct TagTemplate {
    TagEntry entries[TAG_TEMPLATE_MAX_ENTRIES];
    i32 n_entries;
    u8 *data;  // the values of all entries, one after the other; owned
    u64 data_bytes;
    u64 data_cap;
    // Set when an entry beyond the limit was added or memory ran out; the
    // template is then unusable.
    i32 overflow;
    // Entries accepted before overflow: 0 means TAG_TEMPLATE_MAX_ENTRIES
    // (tests lower it).
    i32 max_entries;
};

void tag_template_free(TagTemplate *t);

// Adders. Each appends one entry to directory `ifd`; a failure sets the
// overflow flag and adds nothing.
// ASCII: the text's `length` bytes plus a NUL (count = length + 1).
void tag_add_ascii(TagTemplate *t, int ifd, u16 tag, const char *text, u32 length);
// SHORT values (each cut to 16 bits) and LONG values.
void tag_add_short(TagTemplate *t, int ifd, u16 tag, const u32 *values, int n);
void tag_add_long(TagTemplate *t, int ifd, u16 tag, const u32 *values, int n);
// RATIONAL or SRATIONAL from n numerator/denominator pairs (at most 16
// values; numbers saturate to the type's range).
void tag_add_rational_pairs(TagTemplate *t, int ifd, u16 tag, u16 type, const i64 *pairs, int n);
// RATIONAL or SRATIONAL from doubles (at most 16), by tag_double_to_rational.
void tag_add_rational(TagTemplate *t, int ifd, u16 tag, u16 type, const double *values, int n);
// `count` values of `type` given as their little-endian bytes.
void tag_add_bytes(TagTemplate *t, int ifd, u16 tag, u16 type, const void *bytes, u32 count);
// DOUBLE values (NoiseProfile) and a SHORT table (LinearizationTable).
void tag_add_doubles(TagTemplate *t, int ifd, u16 tag, const double *values, int n);
void tag_add_short_table(TagTemplate *t, int ifd, u16 tag, const u16 *values, u32 n);

// The fraction for v: 0, infinities, NaN and (unsigned) negative values give
// 0/1; else the smallest power of two 2^i (i < 32) that makes v x 2^i an
// integer within the limit (2,147,483,647 signed, 4,294,967,295 unsigned),
// reduced while both are even; else the largest of 10^6 .. 10 (or 1) that
// keeps |v| x power within the limit, rounded and reduced by the greatest
// common divisor. Values beyond the limit saturate.
void tag_double_to_rational(double v, int is_signed, i64 *num_out, i64 *den_out);

// Order of template entries: directory, then tag, then type. For qsort.
int lirvo_tag_compare(const void *a, const void *b);

// Serialises the template as a little-endian TIFF into *out (grown with
// realloc; *cap is its capacity): ExifIFD and GPSInfo pointers join the main
// directory when those directories have entries, entries are sorted by
// directory and tag, the directories follow each other from offset 8, the
// values longer than 4 bytes follow them, each padded to an even length.
// Changes the template (pointer entries, order). 0, or -1 when the template
// overflowed or memory ran out.
int tag_template_write(TagTemplate *t, u8 **out, u64 *bytes_out, u64 *cap);

// ---------------------------------------------------------------------------
// Frame tags

// Builds the frame's tag template from the recording's metadata and parses
// it into frame->dng, with frame->dng16 describing the decoded 16-bit
// samples; sets frame->tags_built. A missing header, a CFA that is not
// Bayer or a parse failure write frame->error and leave tags_built at 0
// (result 0). -1 only for "out of memory (tags)".
int lirvo_frame_tags(LirvoReader *reader, LirvoFrame *frame);

// The DNGPrivateData value: "orvistudio", a NUL, then
// "TimecodeSource:%d\nTimecodeStart:%lld\n". Needs header field 4176 of at
// least 6 bytes and a frame rate. 11 + the text length, or 0 when there is
// none or it does not fit in capacity (at least 12).
int lirvo_timecode_text(LirvoReader *reader, char *out, int capacity);
// The TimeCodes bytes of slot position `slot` (BCD frames, seconds,
// minutes, hours, then four zero bytes); all zero without a frame rate.
void lirvo_timecode_bcd(LirvoReader *reader, i64 slot, u8 out[8]);
// "YYYY:MM:DD hh:mm:ss" of ns since 1970 UTC (proleptic Gregorian; times
// before 1970 count backwards).
void lirvo_exif_date(i64 ns, char out[24]);
// The GPS directory for a position, altitude (m; 0: none) and time (ms since
// 1970 UTC; 0: none). Non-finite coordinates give no entries.
void lirvo_tags_gps(TagTemplate *t, double latitude, double longitude, double altitude, u64 time_ms);

// The LIRVO_DNG_MIN_BITS floor for bits per sample (8..16), read once per
// process; 0 when unset or outside that range.
int lirvo_dng_min_bits();

// ---------------------------------------------------------------------------
// Opcode lists written for .lirvo frames (big-endian)

// Bytes of dng_opcodes_gain_maps for a cols x rows map.
u64 dng_opcodes_gain_maps_bytes(int cols, int rows);
// OpcodeList2 with four GainMap opcodes (red, green beside red, green beside
// blue, blue of the Bayer pattern `cfa` 0..3) over the aspect crop
// crop_w x crop_h centred in the width x height frame; gains holds cols x
// rows points of four gains in that colour order. Returns the bytes written.
u64 dng_opcodes_gain_maps(u8 *out, int cols, int rows, int crop_w, int crop_h, int width, int height, int cfa,
                          const float *gains);
// OpcodeList3 with one WarpRectilinear: coefficients kr0..kr3, kt0, kt1 (kr0
// 0 becomes 1) and the centre in pixels (0 means the middle), written as
// fractions of size - 1 clamped to 0..1. Returns 88.
int dng_opcode_warp(u8 *out, const double coef[6], float cx, float cy, int width, int height);

// Warp coefficients from the recorder's six radial-distortion coefficients
// (rescaled to the aspect crop when it is smaller than the frame); the
// centre is the middle of the frame. 0, or -1 (nothing written) when a
// coefficient is not finite.
int warp_from_coefficients(const float a[6], int width, int height, int crop_w, int crop_h, double coef_out[6],
                            float *cx_out, float *cy_out);
// Warp coefficients from lens intrinsics (focal length in pixels, principal
// point x, y, two more) and distortion (k1, k2, k3, p1, p2) measured on an
// active area `active_w` wide, with the zoom that keeps the frame's edges
// inside the picture. 0, or -1 (nothing written) for values that give no
// warp (non-finite numbers, a focal length or active width not above 0).
int warp_from_lens(const float intrinsics[5], const float distortion[5], int width, int height, int crop_w,
                   int crop_h, int active_w, double coef_out[6], float *cx_out, float *cy_out);
// The zoom v (1, 0.998, 0.996 ... above 0.5) at which the frame's corners
// and edge midpoints, pulled toward the principal point (cx, cy) by v and
// distorted (coef: 1, k1, k2, k3, p1, p2 over focal length f), all land
// inside the frame; coef then becomes v, k1 v^3, k2 v^5, k3 v^7, p1 v^2,
// p2 v^2. Returns v, or 0 with coef unchanged when none fits.
double warp_fit_zoom(double coef[6], double f, double cx, double cy, int width, int height);
