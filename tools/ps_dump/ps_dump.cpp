// ps_dump [--codec h264|hevc] FILE: the parameter sets of an Annex-B file as our
// codecs read them (see ps_dump.h for the format); H.264 by default. Exit
// codes: 0, 1 when a set was refused or the file cannot be read, 2 usage.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "tools/ps_dump/ps_dump.h"

int main(int argc, char **argv)
{
    std::string codec, path;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--codec") && i + 1 < argc)
            codec = argv[++i];
        else if (argv[i][0] != '-' && path.empty())
            path = argv[i];
        else
            path.clear(), i = argc;
    }
    if (path.empty()) {
        fprintf(stderr, "usage: ps_dump [--codec h264|hevc] FILE\n");
        return 2;
    }
    if (codec.empty())
        codec = "h264";
    if (codec != "h264" && codec != "hevc") {
        fprintf(stderr, "ps_dump: codec %s is not supported\n", codec.c_str());
        return 2;
    }
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) {
        fprintf(stderr, "ps_dump: cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> data;
    uint8_t buf[65536];
    size_t got;
    while ((got = fread(buf, 1, sizeof buf, f)) > 0)
        data.insert(data.end(), buf, buf + got);
    fclose(f);
    DumpOut o{stdout};
    bool hevc = codec == "hevc";
    int bad = 0;
    uint64_t pos = 0;
    NalUnit nal;
    while (annexb_next_nal(data.data(), data.size(), &pos, &nal))
        if (nal.length && (hevc ? ps_dump_hevc_unit(&o, nal.data, nal.length)
                                : ps_dump_h264_unit(&o, nal.data, nal.length)) < 0)
            bad++;
    return bad ? 1 : 0;
}
