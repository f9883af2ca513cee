// vxdev lut F.cube: loads the file as the converter does and prints the sizes,
// domains (minimum then maximum, red green blue), title, identity and the
// file's SHA-256, one "key value" line each; a failure prints the loader's
// message alone on standard error and exits with 1.
// vxdev lutapply F.cube IN.rgb48 OUT.rgb48: every rgb48le pixel of IN through
// lut_apply (value / 65535 in, result times 65535 plus 0.5 truncated out).
#include <cstdio>
#include <vector>

#include "core/develop/cube_lut.h"
#include "tools/vxdev/vxdev.h"

static void print_domain(const char *key, const float mn[3], const float mx[3])
{
    vxdev_print("%s %.9g %.9g %.9g %.9g %.9g %.9g\n", key, (double)mn[0], (double)mn[1],
                (double)mn[2], (double)mx[0], (double)mx[1], (double)mx[2]);
}

static bool load(const char *path, CubeLut *lut, char sha[65])
{
    char err[512];
    if (conv_load_lut(path, lut, sha, err) != 0) {
        fprintf(stderr, "%s\n", err);
        return false;
    }
    return true;
}

int vxdev_cmd_lut(int argc, char **argv)
{
    if (argc != 1) {
        vxdev_fail("usage: vxdev lut F.cube");
        return 2;
    }
    CubeLut lut;
    char sha[65];
    if (!load(argv[0], &lut, sha))
        return 1;
    vxdev_print("size_1d %d\n", (int)lut.size_1d);
    vxdev_print("size_3d %d\n", (int)lut.size_3d);
    print_domain("domain_1d", lut.domain_1d_min, lut.domain_1d_max);
    print_domain("domain_3d", lut.domain_3d_min, lut.domain_3d_max);
    vxdev_print("title %s\n", lut.title);
    vxdev_print("identity %08x\n", (unsigned)lut.identity);
    vxdev_print("sha256 %s\n", sha);
    lut_clear(&lut);
    return 0;
}

int vxdev_cmd_lutapply(int argc, char **argv)
{
    if (argc != 3) {
        vxdev_fail("usage: vxdev lutapply F.cube IN.rgb48 OUT.rgb48");
        return 2;
    }
    CubeLut lut;
    char sha[65];
    if (!load(argv[0], &lut, sha))
        return 1;
    std::vector<uint8_t> in;
    if (!vxdev_read_file(argv[1], &in)) {
        lut_clear(&lut);
        return 1;
    }
    if (in.size() % 6) {
        vxdev_fail("%s: not whole rgb48 pixels (%zu bytes)", argv[1], in.size());
        lut_clear(&lut);
        return 1;
    }
    std::vector<uint8_t> out(in.size());
    for (size_t i = 0; i < in.size(); i += 6) {
        float px[3];
        for (int c = 0; c < 3; c++)
            px[c] = (float)(in[i + 2 * c] | (in[i + 2 * c + 1] << 8)) / 65535.0f;
        lut_apply(&lut, px, px);
        for (int c = 0; c < 3; c++) {
            unsigned v = (unsigned)(px[c] * 65535.0f + 0.5f);
            out[i + 2 * c] = (uint8_t)v;
            out[i + 2 * c + 1] = (uint8_t)(v >> 8);
        }
    }
    lut_clear(&lut);
    return vxdev_write_file(argv[2], out.data(), out.size()) ? 0 : 1;
}
