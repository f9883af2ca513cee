// DNG level of the test builder: samples, packing, the tag set of a spec,
// opcode lists and timecode helpers.
#include <cmath>
#include <cstdio>
#include <cstring>

#include <libdeflate.h>

#include "tools/dngbuild/dngbuild.h"

// ------------------------------------------------------------ opcode lists

static void be32(std::vector<uint8_t> &d, uint32_t v)
{
    // The shift runs from 24 down to 0, so the most significant byte goes first whatever the byte
    // order of the machine or of the DNG around the list: 0x01020304 becomes 01 02 03 04.
    for (int i = 3; i >= 0; i--)
        d.push_back((uint8_t)(v >> (8 * i)));
}

// The value's bit pattern is copied into an integer with memcpy, because reading a double through
// an integer pointer would break the aliasing rules. 1.0 comes out as 3F F0 and six zero bytes.
static void be64f(std::vector<uint8_t> &d, double v)
{
    uint64_t bits;
    memcpy(&bits, &v, 8);
    for (int i = 7; i >= 0; i--)
        d.push_back((uint8_t)(bits >> (8 * i)));
}

static void be32f(std::vector<uint8_t> &d, float v)
{
    uint32_t bits;
    memcpy(&bits, &v, 4);
    be32(d, bits);
}

// Writes the 16 bytes that open an opcode and counts it. The caller must append the parameters
// straight afterwards, since a reader uses param_bytes to find the next opcode.
static void op_head(DngbOpcodes &ops, uint32_t id, uint32_t flags, uint32_t param_bytes)
{
    be32(ops.body, id);
    ops.body.push_back(1);  // DNG version 1.3.0.0
    ops.body.push_back(3);
    ops.body.push_back(0);
    ops.body.push_back(0);
    be32(ops.body, flags);
    be32(ops.body, param_bytes);
    ops.count++;
}

void dngb_op_gain_map(DngbOpcodes &ops, const DngbGainMap &m, uint32_t flags)
{
    // The cast comes first so that the whole product is computed in 64 bits.
    const uint64_t n = (uint64_t)m.points_v * m.points_h * m.map_planes;
    // The fixed part is ten 32-bit fields (40), four doubles (32) and map_planes (4), which makes
    // 76. Each gain adds 4, so a 2x2 map with one plane announces 92 bytes.
    op_head(ops, 9, flags, (uint32_t)(76 + 4 * n));
    for (uint32_t v : {m.top, m.left, m.bottom, m.right, m.plane, m.planes, m.row_pitch, m.col_pitch,
                       m.points_v, m.points_h})
        be32(ops.body, v);
    for (double v : {m.spacing_v, m.spacing_h, m.origin_v, m.origin_h})
        be64f(ops.body, v);
    be32(ops.body, m.map_planes);
    // The loop runs to the n used for the size field, not to the length of gains: a short list is
    // filled up with 1.0, which leaves the image unchanged, and surplus gains are dropped.
    for (uint64_t i = 0; i < n; i++)
        be32f(ops.body, i < m.gains.size() ? m.gains[i] : 1.0f);
}

void dngb_op_warp(DngbOpcodes &ops, uint32_t planes, const double (*coef)[6], double cx, double cy,
                  uint32_t flags)
{
    // Six doubles per plane make 48 bytes; the plane count (4) and the centre (two doubles, 16)
    // make the other 20. Three planes give 164. coef must hold one row for each plane.
    op_head(ops, 1, flags, planes * 48 + 20);
    be32(ops.body, planes);
    for (uint32_t k = 0; k < planes; k++)
        for (int j = 0; j < 6; j++)
            be64f(ops.body, coef[k][j]);
    be64f(ops.body, cx);
    be64f(ops.body, cy);
}

void dngb_op_raw(DngbOpcodes &ops, uint32_t id, const std::vector<uint8_t> &params, uint32_t flags,
                 uint32_t param_bytes)
{
    // An override changes only the size field; the bytes appended below are still exactly params,
    // so an opcode can announce more or less than it carries.
    op_head(ops, id, flags, param_bytes != ~0u ? param_bytes : (uint32_t)params.size());
    ops.body.insert(ops.body.end(), params.begin(), params.end());
}

std::vector<uint8_t> dngb_op_list(const DngbOpcodes &ops, int64_t count_override)
{
    std::vector<uint8_t> list;
    // Zero is a valid override and gives a list that claims to be empty while the body still
    // follows. The 64-bit signed type leaves room for every 32-bit count besides the negative "not
    // set".
    be32(list, count_override >= 0 ? (uint32_t)count_override : ops.count);
    list.insert(list.end(), ops.body.begin(), ops.body.end());
    return list;
}

// ------------------------------------------------------------ samples

std::vector<uint16_t> dngb_pattern(uint32_t width, uint32_t height, uint32_t spp, uint16_t bits,
                                   uint32_t seed)
{
    std::vector<uint16_t> v((size_t)width * height * spp);
    // The largest value of the depth, 4095 at 12 bits. The shift is done in 32 bits, so 16 bits
    // still works.
    const double maxv = (double)((1u << bits) - 1);
    // Both choices are one less than a power of two, so the remainder by noise + 1 below takes the
    // low bits of the hash: 64 noise steps for deep samples, 8 for shallow ones.
    const uint32_t noise = bits > 8 ? 63 : 7;
    size_t i = 0;
    for (uint32_t y = 0; y < height; y++) {
        for (uint32_t x = 0; x < width; x++) {
            for (uint32_t c = 0; c < spp; c++) {
                // A smooth ramp per CFA cell with a little noise, so that
                // every value range and neighbouring differences occur.
                uint32_t h = (x * 0x9E3779B1u) ^ (y * 0x85EBCA77u) ^ (c * 0xC2B2AE3Du) ^ (seed * 0x27D4EB2Fu);
                // The shifts fold high bits into the low ones that the noise uses. The hash
                // depends only on position, component and seed, so a second call with the same
                // arguments gives the same samples.
                h ^= h >> 15;
                h *= 0x2C1B3C6Du;
                h ^= h >> 12;
                // The ramp climbs by 0.6 of the range across and 0.3 down. A width or height of 1
                // divides by 1 instead of 0, which would yield NaN at the first pixel.
                double base = maxv * (0.6 * x / (width > 1 ? width - 1 : 1) + 0.3 * y / (height > 1 ? height - 1 : 1));
                // The four positions of a 2x2 cell are lifted by 0, 5, 10 or 15 % of the range, so
                // neighbours differ even where the ramp is nearly flat.
                base += maxv * 0.05 * (((x & 1) + 2 * (y & 1) + c) % 4);
                // Subtracting half the noise span centres it on the ramp: -31.5 to 31.5 for the
                // 64-step case.
                double s = base + (double)(h % (noise + 1)) - noise / 2.0;
                if (s < 0)
                    s = 0;
                // Ramp and cell offset can add up to 1.05 of the range at the far corner, so the
                // cut at maxv is needed to keep the samples within the bits.
                if (s > maxv)
                    s = maxv;
                v[i++] = (uint16_t)s;
            }
        }
    }
    return v;
}

std::vector<uint16_t> dngb_samples(const DngbSpec &s)
{
    if (!s.samples.empty())
        return s.samples;
    // The default seed is used, so every call for the same spec returns the same pattern. The tool
    // relies on this when it writes the PGM after the DNG.
    return dngb_pattern(s.width, s.height, s.samples_per_pixel, s.bits);
}

std::vector<uint8_t> dngb_pack(const uint16_t *samples, uint32_t width, uint32_t rows, uint32_t spp,
                               uint16_t bits, bool big_endian)
{
    std::vector<uint8_t> out;
    const uint64_t per_row = (uint64_t)width * spp;
    // A row is rounded up to whole bytes before multiplying by the rows: 64 samples of 12 bits
    // take 96 bytes, 3 samples take 5.
    out.reserve((size_t)((per_row * bits + 7) / 8 * rows));
    for (uint32_t r = 0; r < rows; r++) {
        const uint16_t *row = samples + r * per_row;
        // Only whole 16-bit samples follow the file's byte order; shallower ones are a bit stream
        // that is the same in both orders.
        if (bits == 16) {
            for (uint64_t i = 0; i < per_row; i++) {
                out.push_back((uint8_t)(big_endian ? row[i] >> 8 : row[i]));
                out.push_back((uint8_t)(big_endian ? row[i] : row[i] >> 8));
            }
            continue;
        }
        // MSB first; the row ends on a byte boundary.
        uint32_t acc = 0;
        // n counts the bits waiting in acc. At most 7 are left over from one sample to the next,
        // and depths here stay below 16, so acc never holds more than 22 bits.
        int n = 0;
        for (uint64_t i = 0; i < per_row; i++) {
            // Bits above the sample depth are masked off; otherwise an oversized sample would
            // spill into the bits of the one before it.
            acc = (acc << bits) | (row[i] & ((1u << bits) - 1));
            n += bits;
            // At 12 bits, 0xABC and 0xDEF become AB CD EF: the first sample emits AB and leaves C,
            // the second makes CDEF and emits CD and EF.
            while (n >= 8) {
                out.push_back((uint8_t)(acc >> (n - 8)));
                n -= 8;
            }
            acc &= (1u << n) - 1;
        }
        // The leftover bits move to the top of the last byte and zeros fill the rest. Three 12-bit
        // samples leave 4 bits, so their fifth byte ends in four zero bits.
        if (n > 0)
            out.push_back((uint8_t)(acc << (8 - n)));
    }
    return out;
}

// ------------------------------------------------------------ text helpers

std::vector<uint8_t> dngb_private_data(const std::string &text)
{
    static const char brand[] = "orvistudio";  // with its NUL: 11 bytes
    std::vector<uint8_t> v(sizeof brand + text.size());
    memcpy(v.data(), brand, sizeof brand);
    // The vector has no room beyond the brand when the text is empty, so the copy is skipped.
    if (!text.empty())
        memcpy(v.data() + sizeof brand, text.data(), text.size());
    return v;
}

std::vector<uint8_t> dngb_private_timecode(int source, long long start)
{
    // The fixed words, an int and a 64-bit number at their longest stay well below 96 characters,
    // so the text is not cut.
    char text[96];
    snprintf(text, sizeof text, "TimecodeSource:%d\nTimecodeStart:%lld\n", source, start);
    return dngb_private_data(text);
}

std::vector<uint8_t> dngb_timecode(int hours, int minutes, int seconds, int frames)
{
    // Tens go into the high four bits and units into the low four, so 59 becomes 0x59. The
    // arguments must lie in 0..99.
    auto bcd = [](int v) { return (uint8_t)(((v / 10) << 4) | (v % 10)); };
    return {bcd(frames), bcd(seconds), bcd(minutes), bcd(hours), 0, 0, 0, 0};
}

// ------------------------------------------------------------ DNG tree

// Strip or tile data of the raw image (compression 1: packed samples).
static void raw_data(const DngbSpec &s, const std::vector<uint16_t> &px, TbIfd &ifd);

// Builds the tree in memory only; positions are settled later by tb_write. IFDs are referred to by
// id throughout, because adding one to the vector can move the others and would leave a held
// reference dangling.
void dngb_tree(const DngbSpec &s, TiffBuild *out, int *raw_ifd_out)
{
    TiffBuild &b = *out;
    // Starting from a fresh tree drops whatever the caller's object held, so one TiffBuild can be
    // used for several specs.
    b = TiffBuild();
    b.big_endian = s.big_endian;
    const int ifd0 = tb_add_ifd(b);
    // Raw tags go to this id and profile tags to ifd0. They are the same IFD unless the thumbnail
    // branch below creates a second one.
    int raw = ifd0;
    if (s.raw_in_subifd) {
        // IFD0: a small 8-bit RGB thumbnail.
        const uint32_t tw = s.width / 8 ? s.width / 8 : 1, th = s.height / 8 ? s.height / 8 : 1;
        tb_set(b, ifd0, 254, 4, {1});
        tb_set(b, ifd0, 256, 4, {(double)tw});
        tb_set(b, ifd0, 257, 4, {(double)th});
        tb_set(b, ifd0, 258, 3, {8, 8, 8});
        tb_set(b, ifd0, 259, 3, {1});
        tb_set(b, ifd0, 262, 3, {2});
        tb_set(b, ifd0, 277, 3, {3});
        tb_set(b, ifd0, 278, 4, {(double)th});
        tb_set(b, ifd0, 284, 3, {1});
        std::vector<uint8_t> thumb((size_t)tw * th * 3);
        for (size_t i = 0; i < thumb.size(); i++)
            thumb[i] = (uint8_t)(i * 7);
        b.ifds[ifd0].strips.push_back(thumb);
        raw = tb_add_ifd(b);
        // The raw IFD is linked as a SubIFD of IFD0, not through the next field of the chain.
        b.ifds[ifd0].subs.push_back(raw);
    }
    if (raw_ifd_out)
        *raw_ifd_out = raw;

    // Raw image tags.
    tb_set(b, raw, 254, 4, {0});
    tb_set(b, raw, 256, 4, {(double)s.width});
    tb_set(b, raw, 257, 4, {(double)s.height});
    // One depth is stored per sample: three samples at 12 bits give 12, 12, 12.
    tb_set(b, raw, 258, 3, std::vector<double>(s.samples_per_pixel, s.bits));
    tb_set(b, raw, 259, 3, {(double)s.compression});
    tb_set(b, raw, 262, 3, {(double)s.photometric});
    tb_set(b, raw, 277, 3, {(double)s.samples_per_pixel});
    tb_set(b, raw, 284, 3, {1});
    // tile_width alone decides between tiles and strips, and raw_data makes the same test; the two
    // must agree or the tags would not describe the data. tile_length must then be non-zero, as
    // raw_data divides by it.
    if (s.tile_width) {
        tb_set(b, raw, 322, 4, {(double)s.tile_width});
        tb_set(b, raw, 323, 4, {(double)s.tile_length});
    } else {
        // Zero stands for the whole height here, the same substitution raw_data makes when it cuts
        // the strips.
        tb_set(b, raw, 278, 4, {(double)(s.rows_per_strip ? s.rows_per_strip : s.height)});
    }
    if (s.photometric == 32803) {
        tb_set(b, raw, 33421, 3, {(double)s.cfa_rows, (double)s.cfa_cols});
        std::vector<double> pat(s.cfa_pattern.begin(), s.cfa_pattern.end());
        tb_set(b, raw, 33422, 1, pat);
        if (!s.cfa_plane_color.empty())
            tb_set(b, raw, 50710, 1, std::vector<double>(s.cfa_plane_color.begin(), s.cfa_plane_color.end()));
        tb_set(b, raw, 50711, 3, {1});  // CFALayout: rectangular
    }
    if (!s.linearization.empty())
        tb_set(b, raw, 50712, 3, std::vector<double>(s.linearization.begin(), s.linearization.end()));
    if (s.black_rows && s.black_cols)
        tb_set(b, raw, 50713, 3, {(double)s.black_rows, (double)s.black_cols});
    if (!s.black_level.empty())
        tb_set(b, raw, 50714, 5, s.black_level);
    // Zero is written as a real level; only a negative value leaves the tag out.
    if (s.white_level >= 0)
        tb_set(b, raw, 50717, 4, {s.white_level});
    if (s.default_scale.size() >= 2)
        tb_set(b, raw, 50718, 5, s.default_scale);
    if (s.crop_origin.size() >= 2)
        tb_set(b, raw, 50719, 5, s.crop_origin);
    if (s.crop_size.size() >= 2)
        tb_set(b, raw, 50720, 5, s.crop_size);
    if (s.active_area.size() >= 4)
        tb_set(b, raw, 50829, 4, std::vector<double>(s.active_area.begin(), s.active_area.end()));
    // The order matches opcode_list[0..2]. The third tag does not follow on from the second, so
    // the numbers cannot be computed from k.
    static const uint16_t list_tags[3] = {51008, 51009, 51022};
    for (int k = 0; k < 3; k++)
        if (!s.opcode_list[k].empty())
            tb_set_bytes(b, raw, list_tags[k], 7, s.opcode_list[k], (uint32_t)s.opcode_list[k].size());
    // raw_data fills the IFD through a reference. That holds because no IFD is added while it
    // runs; the EXIF and GPS ones come later.
    raw_data(s, dngb_samples(s), b.ifds[raw]);
    // Data placement belongs to the raw IFD, which owns the strips, while the placement of values
    // is asked of IFD0. With a thumbnail these are two different IFDs.
    b.ifds[raw].strips_before = s.data_before_ifd0;
    b.ifds[raw].strip_gap = s.strip_gap;
    b.ifds[ifd0].values_before = s.values_before_ifd0;

    // Profile and clip tags of IFD0.
    if (!s.make.empty())
        tb_set_ascii(b, ifd0, 271, s.make);
    if (!s.model.empty())
        tb_set_ascii(b, ifd0, 272, s.model);
    if (s.orientation)
        tb_set(b, ifd0, 274, 3, {(double)s.orientation});
    if (!s.software.empty())
        tb_set_ascii(b, ifd0, 305, s.software);
    tb_set(b, ifd0, 50706, 1,
           {(double)s.dng_version[0], (double)s.dng_version[1], (double)s.dng_version[2], (double)s.dng_version[3]});
    if (!s.unique_camera_model.empty())
        tb_set_ascii(b, ifd0, 50708, s.unique_camera_model);
    // Pointers to the spec's vectors spare copies. All six use type 10, the signed rational, as
    // matrix coefficients can be negative.
    const std::pair<uint16_t, const std::vector<double> *> matrices[] = {
        {50721, &s.color_matrix[0]},       {50722, &s.color_matrix[1]},
        {50723, &s.camera_calibration[0]}, {50724, &s.camera_calibration[1]},
        {50964, &s.forward_matrix[0]},     {50965, &s.forward_matrix[1]},
    };
    for (auto &m : matrices)
        if (!m.second->empty())
            tb_set(b, ifd0, m.first, 10, *m.second);
    if (!s.analog_balance.empty())
        tb_set(b, ifd0, 50727, 5, s.analog_balance);
    if (!s.as_shot_neutral.empty())
        tb_set(b, ifd0, 50728, 5, s.as_shot_neutral);
    if (!s.as_shot_white_xy.empty())
        tb_set(b, ifd0, 50729, 5, s.as_shot_white_xy);
    // Zero is a meaningful exposure offset, so a separate flag tells whether the tag is wanted.
    if (s.has_baseline_exposure)
        tb_set(b, ifd0, 50730, 10, {s.baseline_exposure});
    if (!s.private_data.empty())
        tb_set_bytes(b, ifd0, 50740, 1, s.private_data, (uint32_t)s.private_data.size());
    if (s.illuminant[0])
        tb_set(b, ifd0, 50778, 3, {(double)s.illuminant[0]});
    if (s.illuminant[1])
        tb_set(b, ifd0, 50779, 3, {(double)s.illuminant[1]});
    if (!s.timecodes.empty())
        tb_set_bytes(b, ifd0, 51043, 1, s.timecodes, (uint32_t)s.timecodes.size());
    // The pair is stored as given, so a rate such as 24000/1001 stays exact instead of passing
    // through a double.
    if (s.frame_rate_den)
        tb_set_rational(b, ifd0, 51044, s.frame_rate_type, {{s.frame_rate_num, s.frame_rate_den}});
    if (!s.reel_name.empty())
        tb_set_ascii(b, ifd0, 51081, s.reel_name);

    // The EXIF IFD is made only when it would hold something besides its version; zero or negative
    // numbers count as not set.
    if (s.exposure_time > 0 || s.f_number > 0 || s.focal_length > 0 || s.iso > 0 || !s.lens_model.empty()) {
        const int exif = tb_add_ifd(b);
        b.ifds[ifd0].exif = exif;
        tb_set(b, exif, 36864, 7, {'0', '2', '3', '1'});  // ExifVersion
        if (s.exposure_time > 0)
            tb_set(b, exif, 33434, 5, {s.exposure_time});
        if (s.f_number > 0)
            tb_set(b, exif, 33437, 5, {s.f_number});
        if (s.iso > 0)
            tb_set(b, exif, 34855, 3, {(double)s.iso});
        if (s.focal_length > 0)
            tb_set(b, exif, 37386, 5, {s.focal_length});
        if (!s.lens_model.empty())
            tb_set_ascii(b, exif, 42036, s.lens_model);
    }
    if (s.gps) {
        const int gps = tb_add_ifd(b);
        b.ifds[ifd0].gps = gps;
        // Splits degrees into degrees, minutes and seconds: 48.8125 leaves 0.8125 x 60 = 48.75, so
        // 48 minutes and 45 seconds. The sign is dropped here and carried by the N/S and E/W
        // letters below.
        auto dms = [](double v) {
            v = std::fabs(v);
            double d = std::floor(v), m = std::floor((v - d) * 60);
            double sec = ((v - d) * 60 - m) * 60;
            return std::vector<double>{d, m, std::round(sec * 1000) / 1000};
        };
        tb_set(b, gps, 0, 1, {2, 3, 0, 0});
        tb_set_ascii(b, gps, 1, s.latitude < 0 ? "S" : "N");
        tb_set(b, gps, 2, 5, dms(s.latitude));
        tb_set_ascii(b, gps, 3, s.longitude < 0 ? "W" : "E");
        tb_set(b, gps, 4, 5, dms(s.longitude));
        if (s.gps_altitude) {
            tb_set(b, gps, 5, 1, {s.altitude < 0 ? 1.0 : 0.0});
            // Type 5 is unsigned, so the magnitude is stored and the entry before it tells whether
            // the altitude is below zero.
            tb_set(b, gps, 6, 5, {std::fabs(s.altitude)});
        }
    }
}

// Packed samples as one zlib stream (Deflate, compression 8); empty when the
// compressor cannot be had.
static std::vector<uint8_t> zlib_bytes(const std::vector<uint8_t> &packed)
{
    libdeflate_compressor *c = libdeflate_alloc_compressor(9);
    if (!c)
        return {};
    // The buffer is sized for the worst case, so compression cannot run out of room. The resize on
    // the next line happens after the call has returned the true length and cuts the buffer to it.
    std::vector<uint8_t> out(libdeflate_zlib_compress_bound(c, packed.size()));
    out.resize(libdeflate_zlib_compress(c, packed.data(), packed.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// One strip or tile: packed samples, as they are or deflated, or a lossless
// JPEG stream.
static std::vector<uint8_t> piece_bytes(const DngbSpec &s, const uint16_t *px, uint32_t w, uint32_t h, size_t n)
{
    // Packing comes before deflating, so the stream inflates to exactly the bytes an uncompressed
    // piece would have.
    if (s.compression == 8)
        return zlib_bytes(dngb_pack(px, w, h, s.samples_per_pixel, s.bits, s.big_endian));
    if (s.compression != 7)
        return dngb_pack(px, w, h, s.samples_per_pixel, s.bits, s.big_endian);
    // The options are copied because the spec is const and the precision must follow its bits,
    // whatever spec.lj92 says.
    Lj92EncOptions o = s.lj92;
    o.precision = s.bits;
    // n is the piece's index within the IFD. With predictors 1 and 6, pieces 0, 2, 4 use 1 and
    // pieces 1, 3, 5 use 6.
    if (!s.lj92_predictors.empty())
        o.predictor = s.lj92_predictors[n % s.lj92_predictors.size()];
    // The JPEG width counts columns of components: 64 samples a row with 2 components give 32
    // columns. The row's sample count must be a multiple of components for the whole row to be
    // covered.
    return lj92_encode(px, (int)(w * s.samples_per_pixel / o.components), (int)h, o);
}

static void raw_data(const DngbSpec &s, const std::vector<uint16_t> &px, TbIfd &ifd)
{
    const uint32_t spp = s.samples_per_pixel;
    if (s.tile_width) {
        ifd.tiles = true;
        // Rounds up so that a partly filled tile still counts: 100 pixels with tiles of 48 need 3
        // across.
        const uint32_t across = (s.width + s.tile_width - 1) / s.tile_width;
        const uint32_t down = (s.height + s.tile_length - 1) / s.tile_length;
        std::vector<uint16_t> tile((size_t)s.tile_width * s.tile_length * spp);
        for (uint32_t ty = 0; ty < down; ty++) {
            for (uint32_t tx = 0; tx < across; tx++) {
                // Edge tiles are padded with zeros beyond the image.
                std::fill(tile.begin(), tile.end(), 0);
                for (uint32_t y = 0; y < s.tile_length; y++) {
                    const uint32_t iy = ty * s.tile_length + y;
                    // Rows only go further down from here, so the rest of the tile keeps its
                    // zeros.
                    if (iy >= s.height)
                        break;
                    for (uint32_t x = 0; x < s.tile_width; x++) {
                        const uint32_t ix = tx * s.tile_width + x;
                        if (ix >= s.width)
                            break;
                        for (uint32_t c = 0; c < spp; c++)
                            tile[((size_t)y * s.tile_width + x) * spp + c] =
                                px[((size_t)iy * s.width + ix) * spp + c];
                    }
                }
                // Edge tiles are stored at full tile size, with no shortened rows. The current
                // length of strips is the index of the piece about to be added, and it picks the
                // predictor.
                ifd.strips.push_back(piece_bytes(s, tile.data(), s.tile_width, s.tile_length, ifd.strips.size()));
            }
        }
        return;
    }
    const uint32_t rps = s.rows_per_strip ? s.rows_per_strip : s.height;
    for (uint32_t y = 0; y < s.height; y += rps) {
        // The last strip takes what remains: 100 rows in strips of 32 give 32, 32, 32 and 4.
        const uint32_t rows = s.height - y < rps ? s.height - y : rps;
        ifd.strips.push_back(piece_bytes(s, px.data() + (size_t)y * s.width * spp, s.width, rows, ifd.strips.size()));
    }
}

std::vector<uint8_t> dngb_build(const DngbSpec &s, TbLayout *layout)
{
    TiffBuild b;
    dngb_tree(s, &b);
    return tb_write(b, layout);
}
