// DNG/TIFF test builder: a TIFF tree (IFD chain, SubIFDs, EXIF and GPS IFDs,
// entries of any field type, strips or tiles) written in either byte order
// with a record of where everything landed, a DNG description on top of it
// (every tag DngInfo reads, samples packed MSB-first), a big-endian opcode
// list writer and named presets. Test-only code: it trusts its caller.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "tools/lj92enc/lj92enc.h"

// ---------------------------------------------------------------- TIFF tree

// One entry. `data` holds the count values, each in little-endian order
// (RATIONALs as two little-endian 32-bit halves); they are swapped per value
// for a big-endian file. For types outside 1..13 `data` is written as it is.
struct TbEntry {
    uint16_t tag = 0;
    uint16_t type = 0;
    uint32_t count = 0;
    std::vector<uint8_t> data;
};

struct TbIfd {
    std::vector<TbEntry> entries;
    // Strip or tile data in order; offsets and byte counts entries are added
    // when the file is written.
    std::vector<std::vector<uint8_t>> strips;
    bool tiles = false;             // TileOffsets/TileByteCounts instead of strips
    uint16_t offsets_type = 4;      // type of the offsets entry (3 SHORT, 4 LONG)
    bool omit_byte_counts = false;  // leave the byte-counts entry out
    bool strips_before = false;     // place the data right after the header
    uint32_t strip_gap = 0;         // bytes left between one strip and the next
    bool values_before = false;     // place the out-of-line values before IFD0
    std::vector<int> subs;          // SubIFD ids
    int exif = -1, gps = -1;        // EXIF and GPS IFD ids
    int next = -1;                  // next IFD of the chain; TB_NEXT_SELF points at itself
    bool unsorted = false;          // keep entries in insertion order
};

constexpr int TB_NEXT_SELF = -2;

struct TiffBuild {
    bool big_endian = false;
    uint16_t magic = 42;
    std::vector<TbIfd> ifds;  // ifds[0] is IFD0 (made by tb_add_ifd)
};

// Where one entry landed in the written file.
struct TbEntryPos {
    int ifd;
    uint16_t tag;
    uint64_t entry_pos;  // the 12-byte entry
    uint64_t value_pos;  // its value (inside the entry when inline)
    uint64_t value_bytes;
    bool inline_value;
};

struct TbLayout {
    std::vector<uint64_t> ifd_pos;
    std::vector<TbEntryPos> entries;
    std::vector<std::vector<uint64_t>> strip_pos;  // per IFD
    // Entry of (ifd, tag), null when absent.
    const TbEntryPos *find(int ifd, uint16_t tag) const;
};

// Adds an empty IFD; returns its id.
int tb_add_ifd(TiffBuild &b);
// Sets (replaces) an entry with numbers converted to the type: integers are
// rounded, RATIONAL/SRATIONAL values become fractions, FLOAT/DOUBLE are
// stored as such.
void tb_set(TiffBuild &b, int ifd, uint16_t tag, uint16_t type, const std::vector<double> &values);
// Rational values given as numerator/denominator pairs.
void tb_set_rational(TiffBuild &b, int ifd, uint16_t tag, uint16_t type,
                     const std::vector<std::pair<int64_t, int64_t>> &values);
// ASCII text plus its NUL.
void tb_set_ascii(TiffBuild &b, int ifd, uint16_t tag, const std::string &text);
// Raw element bytes (little-endian per value) with an explicit count.
void tb_set_bytes(TiffBuild &b, int ifd, uint16_t tag, uint16_t type, const std::vector<uint8_t> &data,
                  uint32_t count);
void tb_remove(TiffBuild &b, int ifd, uint16_t tag);
TbEntry *tb_find(TiffBuild &b, int ifd, uint16_t tag);

// Writes the file: header, data placed before IFD0, the out-of-line values of
// IFDs that ask for it, every IFD in id order followed by its other
// out-of-line values (each padded to an even length), then the remaining
// strip data.
std::vector<uint8_t> tb_write(const TiffBuild &b, TbLayout *layout = nullptr);

// Stores a number in the file's byte order (for breaking files on purpose).
void tb_put16(std::vector<uint8_t> &file, uint64_t pos, uint16_t v, bool big_endian);
void tb_put32(std::vector<uint8_t> &file, uint64_t pos, uint32_t v, bool big_endian);

// -------------------------------------------------------------- opcode lists

struct DngbGainMap {
    uint32_t top = 0, left = 0, bottom = 0, right = 0;
    uint32_t plane = 0, planes = 1, row_pitch = 2, col_pitch = 2;
    uint32_t points_v = 2, points_h = 2, map_planes = 1;
    double spacing_v = 1, spacing_h = 1, origin_v = 0, origin_h = 0;
    std::vector<float> gains;  // points_v x points_h x map_planes (missing ones are 1)
};

// A big-endian opcode list under construction.
struct DngbOpcodes {
    std::vector<uint8_t> body;  // the opcodes after the count
    uint32_t count = 0;
};

void dngb_op_gain_map(DngbOpcodes &ops, const DngbGainMap &m, uint32_t flags = 1);
// WarpRectilinear: coef[k] = kr0, kr1, kr2, kr3, kt0, kt1 of plane k.
void dngb_op_warp(DngbOpcodes &ops, uint32_t planes, const double (*coef)[6], double cx, double cy,
                  uint32_t flags = 1);
// Any opcode with the given parameter bytes; param_bytes overrides the size
// field when not ~0.
void dngb_op_raw(DngbOpcodes &ops, uint32_t id, const std::vector<uint8_t> &params, uint32_t flags = 0,
                 uint32_t param_bytes = ~0u);
// The list: count (or count_override when >= 0), then the opcodes.
std::vector<uint8_t> dngb_op_list(const DngbOpcodes &ops, int64_t count_override = -1);

// -------------------------------------------------------------- DNG level

struct DngbSpec {
    bool big_endian = false;
    uint32_t width = 64, height = 64;
    uint16_t bits = 12;
    uint16_t compression = 1;
    uint16_t photometric = 32803;
    uint16_t samples_per_pixel = 1;
    std::vector<uint16_t> samples;  // width x height x spp; empty: dngb_pattern
    uint32_t rows_per_strip = 0;    // 0: one strip
    uint32_t tile_width = 0, tile_length = 0;  // non-zero: tiles
    uint32_t strip_gap = 0;         // bytes left between strips (they no longer follow each other)
    bool data_before_ifd0 = false;
    bool values_before_ifd0 = false;  // IFD0's out-of-line values right after the header
    bool raw_in_subifd = false;     // IFD0 is an RGB thumbnail, the raw image a SubIFD
    // CFA (left out for LinearRaw).
    uint16_t cfa_rows = 2, cfa_cols = 2;
    std::vector<uint8_t> cfa_pattern = {0, 1, 1, 2};
    std::vector<uint8_t> cfa_plane_color;  // empty: left out
    // Levels (empty or negative: left out).
    uint16_t black_rows = 0, black_cols = 0;  // BlackLevelRepeatDim
    std::vector<double> black_level;
    double white_level = -1;
    std::vector<uint16_t> linearization;
    std::vector<uint32_t> active_area;  // top, left, bottom, right
    std::vector<double> crop_origin, crop_size, default_scale;
    // Profile and clip tags of IFD0 (empty: left out).
    std::vector<double> color_matrix[2], forward_matrix[2], camera_calibration[2];
    std::vector<double> analog_balance, as_shot_neutral, as_shot_white_xy;
    int illuminant[2] = {0, 0};
    bool has_baseline_exposure = false;
    double baseline_exposure = 0;
    std::string make, model, unique_camera_model, software, reel_name;
    uint8_t dng_version[4] = {1, 4, 0, 0};
    int orientation = 1;  // 0: left out
    int32_t frame_rate_num = 0, frame_rate_den = 0;  // den 0: left out
    uint16_t frame_rate_type = 10;                    // 10 SRATIONAL or 5 RATIONAL
    std::vector<uint8_t> timecodes;                   // TimeCodes bytes
    std::vector<uint8_t> private_data;                // DNGPrivateData bytes
    // EXIF IFD, written when any item is set.
    double exposure_time = 0, f_number = 0, focal_length = 0;
    int iso = 0;
    std::string lens_model;
    // GPS IFD of IFD0.
    bool gps = false, gps_altitude = false;
    double latitude = 0, longitude = 0, altitude = 0;
    // OpcodeList1..3 of the raw IFD (empty: left out).
    std::vector<uint8_t> opcode_list[3];
    // Compression 8: every strip or tile is its packed samples as one zlib
    // stream. Compression 7: every strip or tile is one lossless JPEG stream
    // of the piece's rows (precision = bits; with 2 components each JPEG row
    // holds the piece's row as two interleaved components of half the width).
    Lj92EncOptions lj92;
    std::vector<int> lj92_predictors;  // per piece, cycled; empty: lj92.predictor
};

// The samples of a spec: its own, or a deterministic pattern within the bits.
std::vector<uint16_t> dngb_samples(const DngbSpec &s);
std::vector<uint16_t> dngb_pattern(uint32_t width, uint32_t height, uint32_t spp, uint16_t bits,
                                   uint32_t seed = 1);
// Packs rows of samples MSB-first at 1..16 bits, each row to a whole byte;
// 16-bit samples in the file's byte order.
std::vector<uint8_t> dngb_pack(const uint16_t *samples, uint32_t width, uint32_t rows, uint32_t spp,
                               uint16_t bits, bool big_endian);
// The TIFF tree of a spec; raw_ifd receives the id of the raw image IFD.
// Compression 7 strips or tiles are encoded as lossless JPEG.
void dngb_tree(const DngbSpec &s, TiffBuild *out, int *raw_ifd = nullptr);
std::vector<uint8_t> dngb_build(const DngbSpec &s, TbLayout *layout = nullptr);

// DNGPrivateData bytes: the brand, a NUL, then the text.
std::vector<uint8_t> dngb_private_data(const std::string &text);
std::vector<uint8_t> dngb_private_timecode(int source, long long start);
// TimeCodes bytes of one SMPTE timecode (BCD frames, seconds, minutes, hours,
// then four zero bytes).
std::vector<uint8_t> dngb_timecode(int hours, int minutes, int seconds, int frames);

// Presets: small named files used by the command-line tool and the checks.
struct DngbPreset {
    const char *name;
    const char *what;
    bool cfa;             // an uncompressed CFA image (size and pattern for LibRaw)
    bool libraw_samples;  // LibRaw and dcraw read its samples (they take
                          // uncompressed tiles for one strip and read only the
                          // first of several lossless JPEG strips)
};
const std::vector<DngbPreset> &dngb_presets();
// Fills the spec of a preset; false for an unknown name.
bool dngb_preset(const std::string &name, DngbSpec *out);
