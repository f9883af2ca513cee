// mp4build [options] OUT.mp4: writes a sound-only MP4 test file with the MP4
// sound test writer. Run without arguments for the options.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mp4build/mp4_build.h"

static const char USAGE[] =
    "usage: mp4build [options] OUT.mp4\n"
    "  --no-ftyp, --moov-first, --large-sizes\n"
    "  --mvhd-v1, --mdhd-v1, --movie-scale N, --media-scale N\n"
    "  --other-track-first, --handler TYPE, --entry-type TYPE\n"
    "  --entry-version 0|1|2, --channels N, --rate N   sample entry fields\n"
    "  --no-esds, --wave (esds inside wave), --object-type N, --es-flags N, --length-bytes 1..4\n"
    "  --asc HEX                 AudioSpecificConfig bytes (default 1190)\n"
    "  --units N:SIZE            N access units of SIZE bytes (repeatable, in order)\n"
    "  --frame-len N             delta of the default stts\n"
    "  --stts COUNT:DELTA        an stts entry (repeatable; replaces the default)\n"
    "  --per-chunk N, --chunk-gap N\n"
    "  --size-bits 32|0|4|8|16   stsz per unit, stsz constant, stz2\n"
    "  --co64\n"
    "  --edit DURATION:MEDIATIME (repeatable; -1 an empty edit), --elst-v1\n"
    "  --itunsmpb TEXT, --meta-in-moov, --meta-no-version\n"
    "  --moov-free N             a free box of N bytes at the end of moov\n";

static bool num(const std::string &t, long long *out)
{
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    const char *b = t.data() + (hex ? 2 : 0), *e = t.data() + t.size();
    auto r = std::from_chars(b, e, *out, hex ? 16 : 10);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

static bool pair(const std::string &t, long long *a, long long *b)
{
    const size_t c = t.find(':');
    return c != std::string::npos && num(t.substr(0, c), a) && num(t.substr(c + 1), b);
}

static bool hex_bytes(const std::string &t, std::vector<uint8_t> *out)
{
    if (t.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < t.size(); i += 2) {
        unsigned v;
        auto r = std::from_chars(t.data() + i, t.data() + i + 2, v, 16);
        if (r.ec != std::errc() || r.ptr != t.data() + i + 2)
            return false;
        out->push_back((uint8_t)v);
    }
    return true;
}

int main(int argc, char **argv)
{
    Mp4bSpec s;
    std::string out;
    bool units_given = false;
    for (int i = 1; i < argc; i++) {
        const std::string a = argv[i];
        const bool has = i + 1 < argc;
        const std::string v = has ? argv[i + 1] : "";
        long long n = 0, m = 0;
        auto bad = [&]() {
            fprintf(stderr, "mp4build: bad value for %s\n", a.c_str());
            return 2;
        };
        if (a == "--no-ftyp") {
            s.ftyp = false;
        } else if (a == "--moov-first") {
            s.moov_first = true;
        } else if (a == "--large-sizes") {
            s.large_sizes = true;
        } else if (a == "--mvhd-v1") {
            s.mvhd_version = 1;
        } else if (a == "--mdhd-v1") {
            s.mdhd_version = 1;
        } else if (a == "--other-track-first") {
            s.other_track_first = true;
        } else if (a == "--no-esds") {
            s.esds = false;
        } else if (a == "--wave") {
            s.esds_in_wave = true;
        } else if (a == "--co64") {
            s.co64 = true;
        } else if (a == "--elst-v1") {
            s.elst_version = 1;
        } else if (a == "--meta-in-moov") {
            s.meta_in_udta = false;
        } else if (a == "--meta-no-version") {
            s.meta_full_box = false;
        } else if (!has && a.size() > 2 && a[0] == '-') {
            fputs(USAGE, stderr);
            return 2;
        } else if (a == "--handler" || a == "--entry-type") {
            if (v.size() != 4)
                return bad();
            (a == "--handler" ? s.handler : s.entry_type) = v;
            i++;
        } else if (a == "--asc") {
            if (!hex_bytes(v, &s.asc))
                return bad();
            i++;
        } else if (a == "--itunsmpb") {
            s.itunsmpb = v;
            i++;
        } else if (a == "--units") {
            if (!pair(v, &n, &m) || n < 0 || m < 0 || m > 0xFFFFFFFF)
                return bad();
            if (!units_given)
                s.au_sizes.clear();
            units_given = true;
            s.au_sizes.insert(s.au_sizes.end(), (size_t)n, (uint32_t)m);
            i++;
        } else if (a == "--stts") {
            if (!pair(v, &n, &m) || n < 0 || m < 0 || n > 0xFFFFFFFF || m > 0xFFFFFFFF)
                return bad();
            s.stts.push_back({(uint32_t)n, (uint32_t)m});
            i++;
        } else if (a == "--edit") {
            if (!pair(v, &n, &m) || n < 0)
                return bad();
            s.edit_list = true;
            s.edits.push_back({(uint64_t)n, m});
            i++;
        } else if (a.rfind("--", 0) == 0 && has && num(v, &n)) {
            i++;
            if (a == "--movie-scale")
                s.movie_scale = (uint32_t)n;
            else if (a == "--media-scale")
                s.media_scale = (uint32_t)n;
            else if (a == "--entry-version")
                s.entry_version = (int)n;
            else if (a == "--channels")
                s.channels = (uint16_t)n;
            else if (a == "--rate")
                s.rate = (uint16_t)n;
            else if (a == "--object-type")
                s.object_type = (uint8_t)n;
            else if (a == "--es-flags")
                s.es_flags = (uint8_t)n;
            else if (a == "--length-bytes" && n >= 1 && n <= 4)
                s.length_bytes = (int)n;
            else if (a == "--frame-len")
                s.frame_len = (uint32_t)n;
            else if (a == "--per-chunk")
                s.per_chunk = (uint32_t)n;
            else if (a == "--chunk-gap")
                s.chunk_gap = (uint32_t)n;
            else if (a == "--size-bits" && (n == 32 || n == 0 || n == 4 || n == 8 || n == 16))
                s.size_bits = (int)n;
            else if (a == "--moov-free" && n >= 0)
                s.moov_free_bytes = (uint64_t)n;
            else
                return bad();
        } else if (a[0] == '-' || !out.empty()) {
            fputs(USAGE, stderr);
            return 2;
        } else {
            out = a;
        }
    }
    if (out.empty()) {
        fputs(USAGE, stderr);
        return 2;
    }
    const std::vector<uint8_t> bytes = mp4b_build(s);
    FILE *f = fopen(out.c_str(), "wb");
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "mp4build: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
