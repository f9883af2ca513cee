// vxdev color F.dng [--ev E] [--white x,y]: the DevParams the colour model
// computes for the frame, as one JSON object (the developer's exposure offset
// of 1.0). vxdev unpack F.dng OUT.pgm: the frame's samples as dng_unpack16
// gives them, as a 16-bit binary PGM (big-endian samples). Also the DNG
// loading and PGM writing the other subcommands share.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/container/dng/dng_unpack.h"
#include "core/develop/dng_color.h"
#include "tools/vxdev/vxdev.h"

namespace {

// "x,y" as two numbers.
bool parse_pair(const char *text, double out[2])
{
    const char *comma = strchr(text, ',');
    if (!comma)
        return false;
    std::string a(text, comma);
    return vxdev_parse_double(a.c_str(), &out[0]) && vxdev_parse_double(comma + 1, &out[1]);
}

// Writes one "key":[...] member without a comma on either side; the caller places the separators.
// Nine significant digits let a float be read back to the same value.
void print_floats(const char *key, const float *v, int n)
{
    vxdev_print("\"%s\":[", key);
    for (int i = 0; i < n; i++)
        vxdev_print("%s%.9g", i ? "," : "", (double)v[i]);
    vxdev_print("]");
}

// As print_floats, but with 17 significant digits, which a double needs to survive the trip
// through text.
void print_doubles(const char *key, const double *v, int n)
{
    vxdev_print("\"%s\":[", key);
    for (int i = 0; i < n; i++)
        vxdev_print("%s%.17g", i ? "," : "", v[i]);
    vxdev_print("]");
}

}  // namespace

// Returns 2 for bad arguments and 1 when the DNG cannot be loaded. An option that lacks its value,
// such as a final --ev, falls through to the '-' test and gets the usage text.
int vxdev_cmd_color(int argc, char **argv)
{
    const char *path = nullptr;
    double ev = 0, white[2] = {0, 0};
    // Kept apart from the values because without --white the colour model must be given a null
    // pointer, not the pair 0,0.
    bool has_white = false;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--ev") && i + 1 < argc) {
            if (!vxdev_parse_double(argv[++i], &ev)) {
                vxdev_fail("not a number: '%s'", argv[i]);
                return 2;
            }
        } else if (!strcmp(argv[i], "--white") && i + 1 < argc) {
            if (!parse_pair(argv[++i], white)) {
                vxdev_fail("not x,y: '%s'", argv[i]);
                return 2;
            }
            has_white = true;
        } else if (argv[i][0] == '-' || path) {
            vxdev_fail("usage: vxdev color F.dng [--ev E] [--white x,y]");
            return 2;
        } else {
            path = argv[i];
        }
    }
    if (!path) {
        vxdev_fail("usage: vxdev color F.dng [--ev E] [--white x,y]");
        return 2;
    }
    std::vector<uint8_t> file;
    DngInfo info;
    if (!vxdev_load_dng(path, &file, &info))
        return 1;
    DevParams p;
    dng_color_compute(&info, (float)ev, 1.0f, has_white ? white : nullptr, &p);
    // The parameters were computed into p, so the description can go before printing starts.
    dng_info_free(&info);

    // The object is assembled by hand from here to the final brace: every comma between members is
    // written explicitly, so a member added or removed needs its separator adjusted too.
    vxdev_print("{");
    print_floats("wb_mul", p.wb_mul, 3);
    vxdev_print(",");
    print_floats("matrix", p.matrix, 9);
    vxdev_print(",\"exposure_gain\":%.9g,\"highlight_knee\":%d,\"gain_maps_on\":%d,", (double)p.exposure_gain,
                p.highlight_knee, p.gain_maps_on);
    vxdev_print("\"crop_origin\":[%d,%d],\"source_size\":[%d,%d],\"active_origin\":[%d,%d],", p.crop_origin[0],
                p.crop_origin[1], p.source_size[0], p.source_size[1], p.active_origin[0], p.active_origin[1]);
    print_doubles("white_xy", p.white_xy, 2);
    vxdev_print(",\"profile_status\":%d,\"warp\":{\"active\":%.17g,", p.profile_status, p.warp.active);
    print_doubles("kr", p.warp.kr, 4);
    vxdev_print(",");
    print_doubles("kt", p.warp.kt, 2);
    vxdev_print(",\"cx_px\":%.17g,\"cy_px\":%.17g,\"radius_px\":%.17g,\"inv_radius\":%.17g},", p.warp.cx_px,
                p.warp.cy_px, p.warp.radius_px, p.warp.inv_radius);
    vxdev_print("\"warp_on\":%d,\"crop_full_width\":%d,\"crop_full_height\":%d,\"crop_offset_x\":%d,"
                "\"crop_offset_y\":%d}\n",
                p.warp_on, p.crop_full_width, p.crop_full_height, p.crop_offset_x, p.crop_offset_y);
    return 0;
}

int vxdev_cmd_unpack(int argc, char **argv)
{
    if (argc != 2) {
        vxdev_fail("usage: vxdev unpack F.dng OUT.pgm");
        return 2;
    }
    std::vector<uint8_t> file;
    DngInfo info;
    if (!vxdev_load_dng(argv[0], &file, &info))
        return 1;
    // Widened before multiplying: 65536 x 65536 would wrap to 0 in 32 bits and pass the upper
    // limit below.
    const u64 n = (u64)info.width * info.height;
    // A frame above 2^30 samples is not a camera frame.
    if (n > (1ull << 30) || info.width == 0 || info.height == 0) {
        vxdev_fail("%s: unusable size %ux%u", argv[0], info.width, info.height);
        dng_info_free(&info);
        return 1;
    }
    u16 *px = (u16 *)malloc(n * sizeof(u16));
    if (!px) {
        vxdev_fail("out of memory");
        dng_info_free(&info);
        return 1;
    }
    // Reads the frame out of the file's bytes, so file has to stay alive up to here.
    const int rc = dng_unpack16(&info, file.data(), px);
    // Copied out first, since both the error message and the PGM header need them after the
    // description is freed.
    const u32 w = info.width, h = info.height;
    const int compression = info.compression, bits = info.bits_per_sample;
    dng_info_free(&info);
    if (rc != 0) {
        free(px);
        vxdev_fail("%s: cannot unpack (compression %d, %d bits)", argv[0], compression, bits);
        return 1;
    }
    const bool ok = vxdev_write_pgm16(argv[1], w, h, px);
    free(px);
    return ok ? 0 : 1;
}

// Fills file with the whole DNG and info with its description, and reports a failure itself, so
// callers just return. They call dng_info_free only after true, and keep file because the samples
// are later read from it.
bool vxdev_load_dng(const char *path, std::vector<uint8_t> *file, DngInfo *info)
{
    if (!vxdev_read_file(path, file))
        return false;
    char err[256];
    if (dng_parse(file->data(), file->size(), info, err, sizeof err) != 0) {
        vxdev_fail("%s: %s", path, err);
        return false;
    }
    return true;
}

// Builds header and samples in one buffer and writes it in a single call. For 4000 x 3000 the
// header takes 19 bytes, so the first sample starts at byte 19 and 24,000,000 sample bytes follow.
// A sample 0x1234 is stored as 0x12, 0x34.
bool vxdev_write_pgm16(const char *path, uint32_t width, uint32_t height, const uint16_t *px)
{
    char head[64];
    const int hn = snprintf(head, sizeof head, "P5\n%u %u\n65535\n", width, height);
    const size_t n = (size_t)width * height;
    std::vector<uint8_t> out(head, head + hn);
    out.resize((size_t)hn + n * 2);
    for (size_t i = 0; i < n; i++)
        vx_put_be16(&out[(size_t)hn + i * 2], px[i]);
    return vxdev_write_file(path, out.data(), out.size());
}
