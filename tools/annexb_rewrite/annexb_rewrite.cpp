// annexb_rewrite --codec h264|hevc --colour sdr709|hlg|pq [--peak CD_M2] IN OUT:
// splits an Annex-B file into access units and passes each through the
// packet rewriter, as the converter does with its encoder's packets (the
// colour of each kind as the converter fills it). Exit 0, 1 on a failure
// (the rewriter's message on stderr), 2 usage.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_rewrite.h"

static int usage()
{
    fprintf(stderr, "usage: annexb_rewrite --codec h264|hevc --colour sdr709|hlg|pq [--peak CD_M2] IN OUT\n");
    return 2;
}

// The colour the converter gives the rewriter for each output kind.
static bool colour_of(const std::string &kind, long peak, StreamColour *c)
{
    memset(c, 0, sizeof(*c));
    if (kind == "sdr709") {
        c->primaries = c->transfer = c->matrix = 1;
    } else if (kind == "hlg") {
        c->primaries = 9, c->transfer = 18, c->matrix = 9;
    } else if (kind == "pq") {
        c->primaries = 9, c->transfer = 16, c->matrix = 9;
        c->has_mastering = 1;
        const uint16_t x[3] = {13250, 7500, 34000}, y[3] = {34500, 3000, 16000};  // Display P3: G, B, R
        memcpy(c->display_x, x, sizeof x);
        memcpy(c->display_y, y, sizeof y);
        c->white_x = 15635, c->white_y = 16450;  // D65
        c->max_luminance = (uint32_t)peak * 10000;
        c->min_luminance = 1;
        c->has_light_level = 1;
        c->max_cll = c->max_fall = 257;  // placeholders the finished file gets its real values in
    } else {
        return false;
    }
    return true;
}

// Whether the unit begins a new access unit once the current one holds
// picture data: parameter sets, delimiters and prefix SEI, or the first
// slice of a picture.
static bool starts_access_unit(int hevc, const NalUnit *u)
{
    int type = annexb_nal_type(hevc, u);
    if (hevc) {
        if (type >= 0 && type < 32)  // first_slice_segment_in_pic_flag
            return u->length > 2 && (u->data[2] & 0x80);
        return (type >= 32 && type <= 35) || type == 39 || (type >= 41 && type <= 44) || (type >= 48 && type <= 55);
    }
    if (type >= 1 && type <= 5)  // first_mb_in_slice 0: ue(v) code "1"
        return u->length > 1 && (u->data[1] & 0x80);
    return (type >= 6 && type <= 9) || (type >= 14 && type <= 18);
}

static bool is_picture_data(int hevc, const NalUnit *u)
{
    int type = annexb_nal_type(hevc, u);
    return hevc ? type >= 0 && type < 32 : type >= 1 && type <= 5;
}

static bool read_all(const char *path, std::vector<uint8_t> *data)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return false;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        data->insert(data->end(), buf, buf + n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

int main(int argc, char **argv)
{
    std::string codec, kind;
    long peak = 1000;
    std::vector<const char *> paths;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if ((a == "--codec" || a == "--colour" || a == "--peak") && i + 1 < argc) {
            const char *v = argv[++i];
            if (a == "--codec") {
                codec = v;
            } else if (a == "--colour") {
                kind = v;
            } else {
                char *end = nullptr;
                errno = 0;
                peak = strtol(v, &end, 10);
                if (errno || !end || *end || peak < 1 || peak > 10000)
                    return usage();
            }
        } else if (a.size() > 1 && a[0] == '-') {
            return usage();
        } else {
            paths.push_back(argv[i]);
        }
    }
    StreamColour colour;
    if ((codec != "h264" && codec != "hevc") || paths.size() != 2 || !colour_of(kind, peak, &colour))
        return usage();
    int hevc = codec == "hevc";
    std::vector<uint8_t> in;
    if (!read_all(paths[0], &in)) {
        fprintf(stderr, "annexb_rewrite: cannot read %s\n", paths[0]);
        return 1;
    }
    FILE *out = fopen(paths[1], "wb");
    AnnexbRewriter *rw = out ? annexb_rewriter_create(hevc, &colour) : nullptr;
    if (!rw) {
        fprintf(stderr, "annexb_rewrite: %s\n", out ? "out of memory" : "cannot create the output");
        if (out)
            fclose(out);
        return 1;
    }
    // One access unit at a time: its units behind 4-byte start codes.
    std::vector<uint8_t> au;
    bool au_has_picture = false;
    int rc = 0;
    uint64_t pos = 0;
    NalUnit u;
    auto flush = [&]() {
        const uint8_t *data = nullptr;
        uint64_t n = 0;
        if (annexb_rewrite_packet(rw, au.data(), au.size(), &data, &n) < 0) {
            fprintf(stderr, "annexb_rewrite: %s\n", annexb_rewriter_message(rw));
            return false;
        }
        au.clear();
        au_has_picture = false;
        return fwrite(data, 1, (size_t)n, out) == n;
    };
    while (rc == 0 && annexb_next_nal(in.data(), in.size(), &pos, &u)) {
        if (u.length == 0)
            continue;
        if (au_has_picture && starts_access_unit(hevc, &u) && !flush())
            rc = 1;
        au.insert(au.end(), {0, 0, 0, 1});
        au.insert(au.end(), u.data, u.data + u.length);
        au_has_picture = au_has_picture || is_picture_data(hevc, &u);
    }
    if (rc == 0 && !au.empty() && !flush())
        rc = 1;
    annexb_rewriter_free(rw);
    if (fclose(out) != 0)
        rc = 1;
    return rc;
}
