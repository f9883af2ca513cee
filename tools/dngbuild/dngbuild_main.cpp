// dngbuild: writes a preset DNG (optionally big-endian) and, on request, the
// samples it holds as a 16-bit PGM for comparison with other readers.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/dngbuild/dngbuild.h"

static void usage()
{
    fprintf(stderr,
            "usage: dngbuild --preset NAME [--be] [--pgm samples.pgm] out.dng\n"
            "       dngbuild --list\n");
}

static bool write_all(const std::string &path, const void *data, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv)
{
    std::string preset, out, pgm;
    bool be = false;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--list")) {
            for (const DngbPreset &p : dngb_presets())
                printf("%s\t%s\t%s\t%s\n", p.name, p.cfa ? "cfa" : "-", p.libraw_samples ? "samples" : "-", p.what);
            return 0;
        } else if (!strcmp(argv[i], "--preset") && i + 1 < argc) {
            preset = argv[++i];
        } else if (!strcmp(argv[i], "--pgm") && i + 1 < argc) {
            pgm = argv[++i];
        } else if (!strcmp(argv[i], "--be")) {
            be = true;
        } else if (argv[i][0] == '-' || !out.empty()) {
            usage();
            return 2;
        } else {
            out = argv[i];
        }
    }
    DngbSpec spec;
    if (preset.empty() || out.empty()) {
        usage();
        return 2;
    }
    if (!dngb_preset(preset, &spec)) {
        fprintf(stderr, "dngbuild: unknown preset %s\n", preset.c_str());
        return 2;
    }
    if (be)
        spec.big_endian = true;
    std::vector<uint8_t> file = dngb_build(spec);
    if (!write_all(out, file.data(), file.size())) {
        fprintf(stderr, "dngbuild: cannot write %s\n", out.c_str());
        return 1;
    }
    if (!pgm.empty()) {
        // The header LibRaw's unprocessed_raw writes: P5, size, 65535, then
        // big-endian samples.
        std::vector<uint16_t> px = dngb_samples(spec);
        char head[64];
        int n = snprintf(head, sizeof head, "P5\n%u %u\n65535\n", spec.width * spec.samples_per_pixel,
                         spec.height);
        std::vector<uint8_t> bytes(head, head + n);
        for (uint16_t v : px) {
            bytes.push_back((uint8_t)(v >> 8));
            bytes.push_back((uint8_t)v);
        }
        if (!write_all(pgm, bytes.data(), bytes.size())) {
            fprintf(stderr, "dngbuild: cannot write %s\n", pgm.c_str());
            return 1;
        }
    }
    return 0;
}
