// vxdev COMMAND ARGS...: dumps what the development engine computes, for
// tests and for checks against outside tools. One row a subcommand below.
#include "tools/vxdev/vxdev.h"

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"

static const VxdevCommand k_commands[] = {
    {"curve", "ID X...          exact value, exact code and fast-table code of each X",
     vxdev_cmd_curve},
    {"lut", "F.cube             sizes, domains, title, identity and SHA-256, or the error",
     vxdev_cmd_lut},
    {"lutapply", "F.cube IN.rgb48 OUT.rgb48   raw rgb48le pixels through the LUT",
     vxdev_cmd_lutapply},
    {"color", "F.dng [--ev E] [--white x,y]   development parameters of the frame as JSON",
     vxdev_cmd_color},
    {"unpack", "F.dng OUT.pgm   the frame's samples as a 16-bit PGM", vxdev_cmd_unpack},
    {"linearize", "F.dng OUT.pgm [--gpu]   the active area linearised and white-balanced, as a 16-bit PGM",
     vxdev_cmd_linearize},
    {"develop",
     "F.dng --demosaic mhc|ahd|bil|ahdm [--stage cam|rgb] [--ev E] [--size W H] [--filter box|catrom] [--warp]\n"
     "        [--out linear|sdr|hlg|pq] [--lut F.cube] OUT.ppm   CPU development\n"
     "  vxdev develop F.dng --gpu --demosaic mhc|ahd|bil|ahdm --stage cam|rgb [--ev E] OUT.ppm   GPU demosaic",
     vxdev_cmd_develop},
    {"resample",
     "IN.rgb48 W H OUTW OUTH OUT.rgb48 [--filter box|catrom] [--gpu] [--out linear|sdr|hlg|pq|log:ID]\n"
     "        [--white W] [--lut F.cube] [--warp kr0,kr1,kr2,kr3,kt0,kt1]   rgb48le through the output stage",
     vxdev_cmd_resample},
    {"thumb", "F.dng COLS ROWS OUT.ppm [--warp] [--threads N]   quick 8-bit picture", vxdev_cmd_thumb},
    {"clip",
     "CLIP OUTDIR [--cpu] [--frames A-B] [--slots N] [--handover pack|texture|rows] [--upload-thread]\n"
     "        [--shift DX,DY] [--multiple W,H] [--trace F] [--demosaic mhc|ahd|bil|ahdm] [--ev E]\n"
     "        [--size 3840|1920 2160|1080] [--filter box|catrom] [--warp] [--lut F.cube] [--curve NAME]\n"
     "        [--stab on|off] [--stab-smooth S] [--stab-zoom Z] [--stab-zoom-max M]\n"
     "        [--stab-zoom-mode fixed|dynamic] [--stab-ois auto|full] [--hot on|off] [--nr 0..150]\n"
     "        every frame through one developer (--hot, --nr: with the clip's noise model;\n"
     "        --stab on: with its gyro stabilisation)",
     vxdev_cmd_clip},
    {"display", "F.dng OUT [--hdr hlg|pq|sdr] [--peak N] [--target W H] [--lut F.cube] [--ev E]\n"
                "        the frame as a preview shows it: HDR pixels as a float PFM, SDR as a 16-bit PPM",
     vxdev_cmd_display},
    {"nmodel", "CLIP [--samples N] [--hot-fraction F] [--position P] [--ignore-iso] [--params FRAME]\n"
               "        the clip's noise model as JSON (with --params, that frame's noise parameters)",
     vxdev_cmd_nmodel},
    {"nrtables", "SR,SG,SB INTERCEPT WR,WG,WB GAIN STRENGTH   the noise reduction's host tables as JSON",
     vxdev_cmd_nrtables},
    {"stab", "CLIP [--stab-smooth S] [--stab-zoom Z] [--stab-zoom-max M] [--stab-zoom-mode fixed|dynamic]\n"
             "        [--stab-ois auto|full] [--per-frame]   the stabilisation set-up as JSON (with --per-frame,\n"
             "        each frame's time, orientation and correction)",
     vxdev_cmd_stab},
};

static void usage()
{
    fprintf(stderr, "usage: vxdev COMMAND ARGS...\n");
    for (const VxdevCommand &c : k_commands)
        fprintf(stderr, "  vxdev %s %s\n", c.name, c.usage);
}

void vxdev_print(const char *fmt, ...)
{
    char small[1024];
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    int n = vx_vsnprintf_c(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0) {
        va_end(ap2);
        return;
    }
    if ((size_t)n < sizeof small) {
        fwrite(small, 1, (size_t)n, stdout);
    } else {
        std::vector<char> big((size_t)n + 1);
        vx_vsnprintf_c(big.data(), big.size(), fmt, ap2);
        fwrite(big.data(), 1, (size_t)n, stdout);
    }
    va_end(ap2);
}

void vxdev_fail(const char *fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    vx_vsnprintf_c(msg, sizeof msg, fmt, ap);
    va_end(ap);
    fprintf(stderr, "vxdev: %s\n", msg);
}

bool vxdev_read_file(const char *path, std::vector<uint8_t> *out)
{
    FILE *f = fopen(path, "rb");
    if (!f) {
        vxdev_fail("%s: %s", path, strerror(errno));
        return false;
    }
    out->clear();
    // The size as a hint, so that large pictures are not copied as they grow.
    if (fseek(f, 0, SEEK_END) == 0) {
        const long size = ftell(f);
        if (size > 0)
            out->reserve((size_t)size);
        rewind(f);
    }
    uint8_t buf[1 << 16];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        out->insert(out->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    if (!ok)
        vxdev_fail("%s: read error", path);
    return ok;
}

bool vxdev_write_file(const char *path, const void *data, size_t n)
{
    FILE *f = fopen(path, "wb");
    if (!f) {
        vxdev_fail("%s: %s", path, strerror(errno));
        return false;
    }
    bool ok = fwrite(data, 1, n, f) == n;
    ok = fclose(f) == 0 && ok;
    if (!ok)
        vxdev_fail("%s: write error", path);
    return ok;
}

bool vxdev_write_ppm16(const char *path, int width, int height, const uint16_t *px)
{
    char head[64];
    const int hn = snprintf(head, sizeof head, "P6\n%d %d\n65535\n", width, height);
    std::vector<uint8_t> out(head, head + hn);
    const size_t n = (size_t)width * height * 3;
    out.resize((size_t)hn + n * 2);
    for (size_t i = 0; i < n; i++)
        vx_put_be16(&out[(size_t)hn + i * 2], px[i]);
    return vxdev_write_file(path, out.data(), out.size());
}

bool vxdev_parse_double(const char *text, double *out)
{
    size_t n = strlen(text);
    return n && vx_strtod_c(text, text + n, out) == n;
}

// Whether the number format the environment names is the C locale's own:
// none named, C or POSIX, or C.UTF-8, whose decimal point, thousands
// separator and grouping are C's (only the name of its character set
// differs, and numbers are plain ASCII either way).
static bool numbers_are_c()
{
    const char *name = nullptr;
    for (const char *var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char *v = getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    return !name || !strcmp(name, "C") || !strcmp(name, "POSIX") || !strcmp(name, "C.UTF-8") ||
           !strcmp(name, "C.utf8");
}

int main(int argc, char **argv)
{
    // The user's number format, so that a locale-dependent number slipping
    // into the output or the parsers shows in the tests that run under one;
    // the other categories would only cost each start their files. A format
    // that is C's stays the one the process starts with: loading it would
    // take most of a millisecond of a start and change nothing.
    if (!numbers_are_c())
        setlocale(LC_NUMERIC, "");
    if (argc < 2) {
        usage();
        return 2;
    }
    for (const VxdevCommand &c : k_commands)
        if (strcmp(argv[1], c.name) == 0)
            return c.run(argc - 2, argv + 2);
    vxdev_fail("unknown command '%s'", argv[1]);
    usage();
    return 2;
}
