// dng_info FILE: prints the DngInfo of a DNG/TIFF as one JSON object.
// --walk: prints every entry the TIFF walker meets, with its IFD name, instead.
// --pgm OUT: also decodes a lossless JPEG (compression 7) frame and writes its
// samples as a 16-bit PGM (P5, width height, 65535, big-endian samples).
// Exit status 0, 1 when the file cannot be read or parsed (the JSON object
// then holds "error"), 2 for a usage error.
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "core/container/dng/dng_info.h"
#include "core/container/dng/lj92.h"
#include "platform/vx_file.h"

namespace {

// JSON text built in a std::string; numbers in the C locale.
struct Json {
    // The text so far is the only state. Its last character decides whether a comma is due, so
    // there is no nesting stack and the caller must pair each open with the matching close. A
    // string value ends in its closing quote, so its content can't be mistaken for a bracket or
    // colon.
    std::string s;
    void raw(const char *t) { s += t; }
    // Writes the comma, the quoted name and the colon; a value call must follow. The name is
    // copied without escaping, so it must hold no quote, backslash or control character.
    void key(const char *k)
    {
        if (!s.empty() && s.back() != '{' && s.back() != '[')
            s += ',';
        s += '"';
        s += k;
        s += "\":";
    }
    // Puts a comma before a value unless it is the first in its container or follows a key. After
    // "[1" the next number gives "[1,2", while after "\"iso\":" nothing is added.
    void sep()
    {
        if (!s.empty() && s.back() != '{' && s.back() != '[' && s.back() != ':')
            s += ',';
    }
    void num(double v)
    {
        sep();
        // JSON has no text for infinity or NaN, so both become null.
        if (!std::isfinite(v)) {
            s += "null";
            return;
        }
        // Shortest text that reads back to the same double; C locale.
        char b[40];
        // to_chars does not end the text with a NUL, so the append goes by r.ptr. The shortest
        // form of a double fits well within 40 characters.
        auto r = std::to_chars(b, b + sizeof b, v);
        s.append(b, r.ptr);
    }
    void integer(long long v)
    {
        sep();
        char b[32];
        vx_snprintf_c(b, sizeof b, "%lld", v);
        s += b;
    }
    void uinteger(unsigned long long v)
    {
        sep();
        char b[32];
        vx_snprintf_c(b, sizeof b, "%llu", v);
        s += b;
    }
    // Text of n bytes: valid UTF-8 passes, other bytes become \u00XX.
    void str(const char *t, size_t n)
    {
        sep();
        s += '"';
        const unsigned char *p = (const unsigned char *)t;
        for (size_t i = 0; i < n; i++) {
            unsigned c = p[i];
            // The lead byte gives the sequence length: 1 for ASCII, 2 to 4 for a multi-byte lead,
            // 0 for a byte that can't start a character.
            size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
            bool ok = len > 1 && i + len <= n;
            for (size_t k = 1; ok && k < len; k++)
                ok = (p[i + k] & 0xC0) == 0x80;
            if (c >= 0x80 && ok) {
                s.append(t + i, len);
                // The loop's own i++ takes the last step, so only len - 1 is added here.
                i += len - 1;
            } else if (c == '"' || c == '\\') {
                // Quote and backslash would end or alter the string, so they get a backslash in
                // front.
                s += '\\';
                s += (char)c;
            } else if (c < 0x20 || c >= 0x80) {
                char b[8];
                snprintf(b, sizeof b, "\\u%04x", c);
                s += b;
            } else {
                s += (char)c;
            }
        }
        s += '"';
    }
    void str(const char *t) { str(t, strlen(t)); }
    void open(char c)
    {
        sep();
        s += c;
    }
    void close(char c) { s += c; }
    // Writes n values as an array, or [] when n is 0. Each value goes through double, so a float
    // shows its widened value: 1.1f prints as 1.100000023841858.
    template <class T> void nums(const T *v, size_t n)
    {
        open('[');
        for (size_t i = 0; i < n; i++)
            num((double)v[i]);
        close(']');
    }
    void null()
    {
        sep();
        s += "null";
    }
};

// Writes the whole object in a fixed key order. A field with a presence flag keeps its key and
// gets null when absent, so a reader finds the same keys for each file.
void print_info(Json &j, const DngInfo &d)
{
    j.open('{');
    j.key("big_endian"); j.integer(d.big_endian);
    j.key("width"); j.uinteger(d.width);
    j.key("height"); j.uinteger(d.height);
    j.key("bits_per_sample"); j.uinteger(d.bits_per_sample);
    j.key("samples_per_pixel"); j.uinteger(d.samples_per_pixel);
    j.key("compression"); j.uinteger(d.compression);
    j.key("photometric"); j.uinteger(d.photometric);
    j.key("planar_config"); j.uinteger(d.planar_config);
    j.key("fill_order"); j.uinteger(d.fill_order);
    j.key("rows_per_strip"); j.uinteger(d.rows_per_strip);
    j.key("strip_count"); j.uinteger(d.strip_count);
    j.key("strip_offsets"); j.open('[');
    // Strip offsets and sizes go out as integers rather than through nums, which would convert
    // them to double.
    for (u32 i = 0; i < d.strip_count; i++)
        j.uinteger(d.strip_offsets[i]);
    j.close(']');
    j.key("strip_byte_counts"); j.open('[');
    for (u32 i = 0; i < d.strip_count; i++)
        j.uinteger(d.strip_byte_counts[i]);
    j.close(']');
    j.key("tile_width"); j.uinteger(d.tile_width);
    j.key("tile_length"); j.uinteger(d.tile_length);
    j.key("contiguous"); j.integer(d.contiguous);
    j.key("data_bytes"); j.uinteger(d.data_bytes);
    j.key("row_bytes"); j.uinteger(d.row_bytes);
    j.key("cfa_cols"); j.uinteger(d.cfa_cols);
    j.key("cfa_rows"); j.uinteger(d.cfa_rows);
    j.key("cfa_pattern"); j.nums(d.cfa_pattern, 4);
    // Worked out from the parsed info by the call, unlike the fields around it.
    j.key("cfa_is_bayer"); j.integer(dng_cfa_is_bayer(&d));
    j.key("black_level"); j.nums(d.black_level, 4);
    j.key("black_deltas"); j.integer(d.black_deltas);
    j.key("white_level"); j.num(d.white_level);
    j.key("linearization");
    // The pointer doubles as the presence flag: a null table prints null, not an empty array.
    if (d.linearization)
        j.nums(d.linearization, d.n_linearization);
    else
        j.null();
    j.key("active_area"); j.nums(d.active_area, 4);
    u32 aw, ah;
    dng_active_size(&d, &aw, &ah);
    j.key("active_size"); j.open('['); j.uinteger(aw); j.uinteger(ah); j.close(']');
    j.key("crop_origin"); j.nums(d.crop_origin, 2);
    j.key("crop_size"); j.nums(d.crop_size, 2);
    j.key("default_scale"); j.nums(d.default_scale, 2);
    j.key("color_count"); j.uinteger(d.color_count);
    // Writes a pair of 3 x 3 matrices as two arrays of 9. A missing one becomes null instead of
    // being left out, so the second matrix stays at index 1 even when the first is absent.
    auto pair = [&](const char *k, const i32 *has, const double (*m)[9]) {
        j.key(k);
        j.open('[');
        for (int i = 0; i < 2; i++) {
            if (has[i])
                j.nums(m[i], 9);
            else
                j.null();
        }
        j.close(']');
    };
    pair("color_matrix", d.has_color_matrix, d.color_matrix);
    pair("forward_matrix", d.has_forward_matrix, d.forward_matrix);
    pair("camera_calibration", d.has_camera_calibration, d.camera_calibration);
    // The same rule for a single optional vector: n numbers, or null when its flag is 0.
    auto vec = [&](const char *k, i32 has, const double *v, size_t n) {
        j.key(k);
        if (has)
            j.nums(v, n);
        else
            j.null();
    };
    vec("analog_balance", d.has_analog_balance, d.analog_balance, 3);
    vec("as_shot_neutral", d.has_as_shot_neutral, d.as_shot_neutral, 3);
    vec("as_shot_white_xy", d.has_as_shot_white_xy, d.as_shot_white_xy, 2);
    j.key("illuminant"); j.nums(d.illuminant, 2);
    j.key("baseline_exposure"); j.num(d.baseline_exposure);
    j.key("frame_rate");
    if (d.has_frame_rate) {
        // Numerator and denominator stay apart, so a rate such as 24000/1001 is kept exactly.
        j.open('['); j.integer(d.frame_rate_num); j.integer(d.frame_rate_den); j.close(']');
    } else {
        j.null();
    }
    j.key("timecode");
    if (d.has_timecode)
        j.nums(d.timecode, 8);
    else
        j.null();
    j.key("timecode_offset"); j.uinteger(d.timecode_offset);
    j.key("private_timecode");
    if (d.has_private_timecode) {
        j.open('{');
        j.key("source"); j.integer(d.timecode_source);
        j.key("start"); j.integer(d.timecode_start);
        j.key("offset"); j.uinteger(d.private_data_offset);
        j.key("bytes"); j.uinteger(d.private_data_bytes);
        j.close('}');
    } else {
        j.null();
    }
    j.key("orientation"); j.integer(d.orientation);
    j.key("exposure_time"); j.num(d.exposure_time);
    j.key("f_number"); j.num(d.f_number);
    j.key("iso"); j.integer(d.iso);
    j.key("focal_length"); j.num(d.focal_length);
    j.key("opcode_lists"); j.open('[');
    for (int k = 0; k < 3; k++) {
        j.open('{');
        j.key("bytes"); j.uinteger(d.opcode_list_bytes[k]);
        j.key("offset"); j.uinteger(d.opcode_list_offset[k]);
        j.key("text"); j.str(d.opcode_list_text[k]);
        j.close('}');
    }
    j.close(']');
    j.key("gain_maps"); j.open('{');
    j.key("n_maps"); j.uinteger(d.gain_maps.n_maps);
    j.key("n_other"); j.uinteger(d.gain_maps.n_other);
    j.key("stamp"); j.uinteger(d.gain_maps.stamp);
    j.key("maps"); j.open('[');
    for (u32 i = 0; i < d.gain_maps.n_maps; i++) {
        const GainMap &m = d.gain_maps.maps[i];
        j.open('{');
        j.key("area"); j.open('['); j.uinteger(m.top); j.uinteger(m.left); j.uinteger(m.bottom); j.uinteger(m.right); j.close(']');
        j.key("plane"); j.uinteger(m.plane);
        j.key("planes"); j.uinteger(m.planes);
        j.key("pitch"); j.open('['); j.uinteger(m.row_pitch); j.uinteger(m.col_pitch); j.close(']');
        j.key("points"); j.open('['); j.uinteger(m.map_points_v); j.uinteger(m.map_points_h); j.close(']');
        j.key("map_planes"); j.uinteger(m.map_planes);
        j.key("spacing"); j.open('['); j.num(m.map_spacing_v); j.num(m.map_spacing_h); j.close(']');
        j.key("origin"); j.open('['); j.num(m.map_origin_v); j.num(m.map_origin_h); j.close(']');
        // The gains come out as one flat list of points_v x points_h x map_planes values; 5 x 5
        // points with one plane give 25. The cast comes first so that the product is formed in
        // size_t, not in 32 bits.
        j.key("gains"); j.nums(m.gains, (size_t)m.map_points_v * m.map_points_h * m.map_planes);
        j.close('}');
    }
    j.close(']');
    j.close('}');
    const WarpParams &w = d.warp;
    j.key("warp"); j.open('{');
    j.key("valid"); j.integer(w.valid);
    j.key("planes"); j.uinteger(w.planes);
    j.key("flags"); j.uinteger(w.flags);
    j.key("kr"); j.open('[');
    // Stops at the smaller of the plane count and DNG_WARP_MAX_PLANES, so a larger count in planes
    // does not make the loop run past the limit. The kt loop below does the same.
    for (u32 k = 0; k < w.planes && k < DNG_WARP_MAX_PLANES; k++)
        j.nums(w.kr[k], 4);
    j.close(']');
    j.key("kt"); j.open('[');
    for (u32 k = 0; k < w.planes && k < DNG_WARP_MAX_PLANES; k++)
        j.nums(w.kt[k], 2);
    j.close(']');
    j.key("centre"); j.open('['); j.num(w.cx); j.num(w.cy); j.close(']');
    j.key("radial_only"); j.integer(w.radial_only);
    j.close('}');
    j.key("dng_version"); j.nums(d.dng_version, 4);
    j.key("make"); j.str(d.make);
    j.key("model"); j.str(d.model);
    j.key("unique_camera_model"); j.str(d.unique_camera_model);
    j.key("software"); j.str(d.software);
    j.key("lens_model"); j.str(d.lens_model);
    j.key("reel_name"); j.str(d.reel_name);
    j.key("gps_position");
    // Latitude and longitude share one flag and are printed together, in that order.
    if (d.has_gps_position) {
        j.open('['); j.num(d.latitude); j.num(d.longitude); j.close(']');
    } else {
        j.null();
    }
    j.key("gps_altitude");
    if (d.has_gps_altitude)
        j.num(d.altitude);
    else
        j.null();
    j.close('}');
}

// Carries the JSON writer through the walker's void pointer to walk_entry.
struct WalkOut {
    Json *j;
};

// Called back by tiff_walk for an entry it meets. It appends one object to the array main has
// opened; open puts the comma between entries.
void walk_entry(void *user, int ifd_index, const char *ifd_name, u32 ifd_offset, u16 tag, u16 type,
                u32 count, const void *value, int be)
{
    Json &j = *((WalkOut *)user)->j;
    j.open('{');
    j.key("ifd"); j.str(ifd_name);
    j.key("index"); j.integer(ifd_index);
    j.key("ifd_offset"); j.uinteger(ifd_offset);
    j.key("tag"); j.uinteger(tag);
    j.key("type"); j.uinteger(type);
    j.key("count"); j.uinteger(count);
    j.key("value");
    if (!value) {
        j.null();
    } else if (type == TIFF_ASCII) {
        const char *t = (const char *)value;
        // The text ends at the first NUL or after count bytes, whichever comes first, so the value
        // need not be NUL-terminated.
        j.str(t, strnlen(t, count));
    } else {
        // The first values only: a strip table or a gain map can be long.
        const u32 shown = count < 64 ? count : 64;
        j.open('[');
        for (u32 i = 0; i < shown; i++)
            j.num(tiff_value(value, type, i, be));
        j.close(']');
    }
    j.close('}');
}

// Reads the whole file into one malloc block, which the caller must free. The outputs are set only
// on success; on failure err gets a text and data_out keeps its old value.
bool read_file(const char *path, u8 **data_out, u64 *size_out, std::string *err)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = "cannot open the file";
        return false;
    }
    int64_t size = vx_file_size(fd);
    // An empty file still asks for 1 byte, because malloc(0) may return null and would look like a
    // failed allocation. A negative size skips the allocation.
    u8 *data = size >= 0 ? (u8 *)malloc(size ? (size_t)size : 1) : nullptr;
    // A short read counts as a failure, so the caller does not see a partly filled buffer.
    bool ok = data && vx_pread(fd, data, (u64)size, 0) == size;
    close(fd);
    if (!ok) {
        free(data);
        *err = data || size < 0 ? "cannot read the file" : "out of memory";
        return false;
    }
    *data_out = data;
    *size_out = (u64)size;
    return true;
}

// Decodes the frame's strips or tiles and writes the PGM; an error text or
// empty.
std::string write_pgm(const char *path, const DngInfo &d, const u8 *record)
{
    // Returns before touching the output path. The file is opened only after a successful decode,
    // so a frame that can't be decoded leaves an existing PGM as it was.
    if (d.compression != 7)
        return "--pgm needs a lossless JPEG (compression 7) frame";
    u64 n = 0;
    // Caps the frame at 2^31 pixels, which is a 4 GiB sample buffer, and rejects a product that
    // does not fit 64 bits.
    if (!vx_mul_u64(d.width, d.height, &n) || n > ((u64)1 << 31))
        return "frame too large";
    // Zeroed memory gives defined samples even where the decoder writes none.
    u16 *px = (u16 *)calloc(n ? n : 1, sizeof(u16));
    if (!px)
        return "out of memory";
    // The record is the whole file as main read it. A result of 0 is success; another value is
    // turned into its text.
    int rc = lj92_dng_decode(&d, record, px);
    std::string err;
    if (rc != 0) {
        err = lj92_result_text(rc);
    } else {
        FILE *f = fopen(path, "wb");
        if (!f) {
            err = "cannot write the PGM";
        } else {
            char head[64];
            // The maximum is 65535 whatever the frame's bit depth. Samples are written as decoded,
            // not scaled up to it.
            int hn = vx_snprintf_c(head, sizeof head, "P5\n%u %u\n65535\n", d.width, d.height);
            bool ok = fwrite(head, 1, (size_t)hn, f) == (size_t)hn;
            // One row buffer is reused for the frame, two bytes a sample.
            std::string row((size_t)d.width * 2, 0);
            for (u32 y = 0; ok && y < d.height; y++) {
                for (u32 x = 0; x < d.width; x++) {
                    u16 v = px[(u64)y * d.width + x];
                    // High byte first, as PGM requires above 255, whatever the host's byte order:
                    // 0x1234 is written as 12 34.
                    row[2 * x] = (char)(v >> 8);
                    row[2 * x + 1] = (char)v;
                }
                ok = fwrite(row.data(), 1, row.size(), f) == row.size();
            }
            // fclose comes first in the test so the file is closed even after a failed write. Its
            // result matters because buffered data may reach the disk only here.
            if (fclose(f) != 0 || !ok)
                err = "cannot write the PGM";
        }
    }
    free(px);
    return err;
}

}  // namespace

int main(int argc, char **argv)
{
    const char *path = nullptr, *pgm = nullptr;
    bool walk = false;
    const char *usage = "usage: dng_info [--walk] [--pgm OUT.pgm] FILE\n";
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--walk")) {
            walk = true;
        } else if (!strcmp(argv[i], "--pgm") && i + 1 < argc) {
            // Takes the next argument as the output path even if it starts with a dash. A trailing
            // --pgm with nothing after it falls to the branch below and gives the usage error.
            pgm = argv[++i];
        } else if (argv[i][0] == '-' || path) {
            // An unknown option and a second input path both end here.
            fputs(usage, stderr);
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        fputs(usage, stderr);
        return 2;
    }
    u8 *data = nullptr;
    u64 size = 0;
    std::string err;
    // Each path below leaves exactly one JSON object in j, printed once at the end, so an error is
    // also reported on standard output.
    Json j;
    int rc = 0;
    if (!read_file(path, &data, &size, &err)) {
        j.open('{'); j.key("error"); j.str(err.c_str()); j.close('}');
        rc = 1;
    } else if (walk) {
        WalkOut wo = {&j};
        j.open('{');
        j.key("entries");
        j.open('[');
        // walk_entry fills the array during this call. With a negative result the entries met so
        // far are still printed, "result" holds the negative number and the exit status is 1.
        // --pgm has no effect in this mode.
        int n = tiff_walk(data, size, walk_entry, &wo);
        j.close(']');
        j.key("result"); j.integer(n);
        j.close('}');
        rc = n < 0 ? 1 : 0;
    } else {
        DngInfo info;
        char msg[256];
        if (dng_parse(data, size, &info, msg, sizeof msg) != 0) {
            j.open('{'); j.key("error"); j.str(msg); j.close('}');
            rc = 1;
        } else {
            // The PGM is written before the info is printed, so that a failure can replace the
            // whole object with an error.
            std::string pgm_err = pgm ? write_pgm(pgm, info, data) : std::string();
            if (!pgm_err.empty()) {
                j.open('{'); j.key("error"); j.str(pgm_err.c_str()); j.close('}');
                rc = 1;
            } else {
                print_info(j, info);
            }
            // The info is released before the file buffer it was parsed from.
            dng_info_free(&info);
        }
    }
    free(data);
    printf("%s\n", j.s.c_str());
    return rc;
}
