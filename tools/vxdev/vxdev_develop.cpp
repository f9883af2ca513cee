// vxdev develop F.dng --demosaic mhc|ahd|bil|ahdm --stage cam|rgb [--ev E]
// OUT.ppm: the frame developed on the processor as a 16-bit PPM of the active
// area: the demosaiced camera RGB (linearised, white-balanced), or after the
// camera colour matrix and the exposure gain (offset 1.0, as the developer).
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/container/dng_color.h"
#include "core/container/dng_unpack.h"
#include "core/develop/cpudev.h"
#include "core/develop/curves.h"
#include "tools/vxdev/vxdev.h"

namespace {

const char k_usage[] = "usage: vxdev develop F.dng --demosaic mhc|ahd|bil|ahdm --stage cam|rgb [--ev E] OUT.ppm";

int mode_by_name(const std::string &name)
{
    if (name == "mhc")
        return CPUDEV_MHC;
    if (name == "ahd")
        return CPUDEV_AHD;
    if (name == "bil")
        return CPUDEV_BILINEAR;
    if (name == "ahdm")
        return CPUDEV_AHD_REFINE;
    return -1;
}

// Every buffer of one run, freed together.
struct Buffers {
    u16 *raw = nullptr, *lin = nullptr, *rgb = nullptr;
    float *frgb = nullptr;
    int32_t *lab = nullptr;
    ~Buffers()
    {
        free(raw);
        free(lin);
        free(rgb);
        free(frgb);
        free(lab);
    }
};

}  // namespace

int vxdev_cmd_develop(int argc, char **argv)
{
    const char *in_path = nullptr, *out_path = nullptr;
    int mode = -1, stage = -1;
    double ev = 0;
    for (int i = 0; i < argc; i++) {
        if (!strcmp(argv[i], "--demosaic") && i + 1 < argc) {
            mode = mode_by_name(argv[++i]);
        } else if (!strcmp(argv[i], "--stage") && i + 1 < argc) {
            ++i;
            stage = !strcmp(argv[i], "cam") ? 0 : !strcmp(argv[i], "rgb") ? 1 : -2;
        } else if (!strcmp(argv[i], "--ev") && i + 1 < argc) {
            if (!vxdev_parse_double(argv[++i], &ev)) {
                vxdev_fail("not a number: '%s'", argv[i]);
                return 2;
            }
        } else if (argv[i][0] == '-' || (in_path && out_path)) {
            vxdev_fail("%s", k_usage);
            return 2;
        } else if (!in_path) {
            in_path = argv[i];
        } else {
            out_path = argv[i];
        }
    }
    if (!in_path || !out_path || mode < 0 || stage < 0) {
        vxdev_fail("%s", k_usage);
        return 2;
    }
    std::vector<uint8_t> file;
    if (!vxdev_read_file(in_path, &file))
        return 1;
    DngInfo info;
    char err[256];
    if (dng_parse(file.data(), file.size(), &info, err, sizeof err) != 0) {
        vxdev_fail("%s: %s", in_path, err);
        return 1;
    }
    Buffers b;
    int rc = 1;
    u32 w = 0, h = 0;
    dng_active_size(&info, &w, &h);
    const u64 n_raw = (u64)info.width * info.height, n = (u64)w * h;
    DevParams p;
    dng_color_compute(&info, (float)ev, 1.0f, nullptr, &p);
    AhdParams ahd;
    memset(&ahd, 0, sizeof ahd);
    if (n_raw == 0 || n_raw > (1ull << 30) || n > n_raw) {
        vxdev_fail("%s: unusable size %ux%u", in_path, info.width, info.height);
        goto done;
    }
    b.raw = (u16 *)malloc(n_raw * sizeof(u16));
    b.lin = (u16 *)malloc(n * sizeof(u16));
    b.rgb = (u16 *)malloc(n * 3 * sizeof(u16));
    if (!b.raw || !b.lin || !b.rgb) {
        vxdev_fail("out of memory");
        goto done;
    }
    if (dng_unpack16(&info, file.data(), b.raw) != 0) {
        vxdev_fail("%s: cannot unpack (compression %d, %d bits)", in_path, info.compression, info.bits_per_sample);
        goto done;
    }
    if (cpudev_linearize(&info, b.raw, &p, b.lin) != 0) {
        vxdev_fail("%s: the frame cannot be linearised", in_path);
        goto done;
    }
    if (mode == CPUDEV_AHD || mode == CPUDEV_AHD_REFINE) {
        b.lab = cpudev_lab_table();
        ahd.lab = b.lab;
        cpudev_lab_matrix(&p, &ahd);
    }
    if (cpudev_demosaic(info.cfa_pattern, mode, b.lin, (int)w, (int)h, &ahd, b.rgb) != 0) {
        vxdev_fail("%s: demosaic failed", in_path);
        goto done;
    }
    if (stage == 1) {
        b.frgb = (float *)malloc(n * 3 * sizeof(float));
        if (!b.frgb) {
            vxdev_fail("out of memory");
            goto done;
        }
        cpudev_color_matrix(&p, b.rgb, n, b.frgb);
        curve_quantise_rows(b.frgb, 3, (int)w, (int)h, b.rgb);
    }
    {
        char head[64];
        const int hn = snprintf(head, sizeof head, "P6\n%u %u\n65535\n", w, h);
        std::vector<uint8_t> out(head, head + hn);
        out.resize((size_t)hn + n * 6);
        for (u64 i = 0; i < n * 3; i++)
            vx_put_be16(&out[(size_t)hn + i * 2], b.rgb[i]);
        rc = vxdev_write_file(out_path, out.data(), out.size()) ? 0 : 1;
    }
done:
    dng_info_free(&info);
    return rc;
}
