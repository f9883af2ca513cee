// mp4build [options] OUT.mp4: writes a sound-only MP4 test file with the MP4
// sound test writer. Run without arguments for the options.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tools/mp4build/mp4_build.h"
#include "tools/toolopt/tool_options.h"

// Takes a number only when it fills the whole text: from_chars skips no blanks and accepts no plus
// sign, an overflow sets ec, and leftover characters leave r.ptr short of the end. "0x1F" gives
// 31, while a bare "0x" is read as decimal and fails at the x.
static bool num(const std::string &t, long long *out)
{
    const bool hex = t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X');
    const char *b = t.data() + (hex ? 2 : 0), *e = t.data() + t.size();
    auto r = std::from_chars(b, e, *out, hex ? 16 : 10);
    return b != e && r.ec == std::errc() && r.ptr == e;
}

// Splits at the first colon, so a second colon ends up in the right half, where num refuses it.
// "10:200" gives 10 and 200; an empty half fails.
static bool pair(const std::string &t, long long *a, long long *b)
{
    const size_t c = t.find(':');
    return c != std::string::npos && num(t.substr(0, c), a) && num(t.substr(c + 1), b);
}

// Two digits make one byte, so "1190" becomes 0x11, 0x90. Empty text succeeds and leaves an empty
// vector; after a failure out holds the bytes read so far.
static bool hex_bytes(const std::string &t, std::vector<uint8_t> *out)
{
    if (t.size() % 2)
        return false;
    out->clear();
    for (size_t i = 0; i < t.size(); i += 2) {
        unsigned v;
        auto r = std::from_chars(t.data() + i, t.data() + i + 2, v, 16);
        // The end check refuses a pair such as "1g", where from_chars succeeds after a single
        // digit.
        if (r.ec != std::errc() || r.ptr != t.data() + i + 2)
            return false;
        out->push_back((uint8_t)v);
    }
    return true;
}

// The file asked for.
struct Mp4Args {
    Mp4bSpec s;
    bool units_given = false;
};

// A number into a field of type T, when check(n) holds.
template <class T> static bool num_into(const char *v, T *out, bool (*check)(long long) = nullptr)
{
    long long n;
    // The check sees the full long long, before the cast below narrows it to T. The field keeps
    // its old value when either test fails.
    if (!num(v, &n) || (check && !check(n)))
        return false;
    *out = (T)n;
    return true;
}

// A four-character box or entry type.
static bool fourcc_into(const char *v, std::string *out)
{
    // Counts bytes and does not pad: a shorter type must be given with its spaces.
    if (strlen(v) != 4)
        return false;
    *out = v;
    return true;
}

// The spec starts with ten default units, so the first --units drops them and later ones append.
// "--units 3:100 --units 1:50" gives sizes 100, 100, 100, 50, and "--units 0:0" alone gives a file
// without units.
static bool add_units(Mp4Args &a, const char *v)
{
    long long n, m;
    if (!pair(v, &n, &m) || n < 0 || m < 0 || m > 0xFFFFFFFF)
        return false;
    if (!a.units_given)
        a.s.au_sizes.clear();
    a.units_given = true;
    a.s.au_sizes.insert(a.s.au_sizes.end(), (size_t)n, (uint32_t)m);
    return true;
}

// Needs no flag like units_given, because the spec's stts list starts empty and an empty list
// already means the default.
static bool add_stts(Mp4Args &a, const char *v)
{
    long long n, m;
    if (!pair(v, &n, &m) || n < 0 || m < 0 || n > 0xFFFFFFFF || m > 0xFFFFFFFF)
        return false;
    a.s.stts.push_back({(uint32_t)n, (uint32_t)m});
    return true;
}

// Only the duration must not be negative; the media time keeps its sign, since -1 marks an empty
// edit. Giving an edit also switches the edit list on, so no separate option is needed.
static bool add_edit(Mp4Args &a, const char *v)
{
    long long n, m;
    if (!pair(v, &n, &m) || n < 0)
        return false;
    a.s.edit_list = true;
    a.s.edits.push_back({(uint64_t)n, m});
    return true;
}

using Row = ToolOption<Mp4Args>;
// ON is for plain switches and reports success whatever its body does. SET hands back the result
// of the parser it calls, so use it for an option whose text can be refused.
#define ON(body) [](Mp4Args &a, [[maybe_unused]] char **v) { body; return true; }
#define SET(call) [](Mp4Args &a, char **v) { return call; }
// The number after each name is how many values the option takes. Rows with 1 read their text from
// v[0]; rows with 0 must not touch v.
static const Row OPTIONS[] = {
    {"--no-ftyp", 0, nullptr, "no ftyp box", ON(a.s.ftyp = false)},
    {"--moov-first", 0, nullptr, "moov before mdat", ON(a.s.moov_first = true)},
    {"--large-sizes", 0, nullptr, "64-bit box sizes", ON(a.s.large_sizes = true)},
    {"--mvhd-v1", 0, nullptr, "mvhd version 1", ON(a.s.mvhd_version = 1)},
    {"--mdhd-v1", 0, nullptr, "mdhd version 1", ON(a.s.mdhd_version = 1)},
    {"--movie-scale", 1, "N", "movie time scale", SET(num_into(v[0], &a.s.movie_scale))},
    {"--media-scale", 1, "N", "media time scale", SET(num_into(v[0], &a.s.media_scale))},
    {"--other-track-first", 0, nullptr, "another track before the sound", ON(a.s.other_track_first = true)},
    {"--handler", 1, "TYPE", "handler type", SET(fourcc_into(v[0], &a.s.handler))},
    {"--entry-type", 1, "TYPE", "sample entry type", SET(fourcc_into(v[0], &a.s.entry_type))},
    {"--entry-version", 1, "0|1|2", "sample entry version", SET(num_into(v[0], &a.s.entry_version))},
    {"--channels", 1, "N", "sample entry channels", SET(num_into(v[0], &a.s.channels))},
    {"--rate", 1, "N", "sample entry rate", SET(num_into(v[0], &a.s.rate))},
    {"--no-esds", 0, nullptr, "no esds", ON(a.s.esds = false)},
    {"--wave", 0, nullptr, "esds inside wave", ON(a.s.esds_in_wave = true)},
    {"--object-type", 1, "N", "esds object type", SET(num_into(v[0], &a.s.object_type))},
    {"--es-flags", 1, "N", "esds flags", SET(num_into(v[0], &a.s.es_flags))},
    {"--length-bytes", 1, "1..4", "bytes of the esds lengths",
     SET(num_into(v[0], &a.s.length_bytes, [](long long n) { return n >= 1 && n <= 4; }))},
    {"--asc", 1, "HEX", "AudioSpecificConfig bytes (default 1190)", SET(hex_bytes(v[0], &a.s.asc))},
    {"--units", 1, "N:SIZE", "N access units of SIZE bytes (repeatable, in order)", SET(add_units(a, v[0]))},
    {"--frame-len", 1, "N", "delta of the default stts", SET(num_into(v[0], &a.s.frame_len))},
    {"--stts", 1, "COUNT:DELTA", "an stts entry (repeatable; replaces the default)", SET(add_stts(a, v[0]))},
    {"--per-chunk", 1, "N", "units per chunk", SET(num_into(v[0], &a.s.per_chunk))},
    {"--chunk-gap", 1, "N", "bytes between chunks", SET(num_into(v[0], &a.s.chunk_gap))},
    {"--size-bits", 1, "32|0|4|8|16", "stsz per unit, stsz constant, stz2",
     SET(num_into(v[0], &a.s.size_bits,
                  [](long long n) { return n == 32 || n == 0 || n == 4 || n == 8 || n == 16; }))},
    {"--co64", 0, nullptr, "co64 instead of stco", ON(a.s.co64 = true)},
    {"--edit", 1, "DURATION:MEDIATIME", "an edit (repeatable; -1 an empty edit)", SET(add_edit(a, v[0]))},
    {"--elst-v1", 0, nullptr, "elst version 1", ON(a.s.elst_version = 1)},
    {"--itunsmpb", 1, "TEXT", "an iTunSMPB item", ON(a.s.itunsmpb = v[0])},
    {"--meta-in-moov", 0, nullptr, "meta in moov, not udta", ON(a.s.meta_in_udta = false)},
    {"--meta-no-version", 0, nullptr, "meta without version and flags", ON(a.s.meta_full_box = false)},
    {"--moov-free", 1, "N", "a free box of N bytes at the end of moov",
     SET(num_into(v[0], &a.s.moov_free_bytes, [](long long n) { return n >= 0; }))},
};
#undef ON
#undef SET

static void usage()
{
    fputs("usage: mp4build [options] OUT.mp4\n", stderr);
    tool_options_help(stderr, OPTIONS);
}

int main(int argc, char **argv)
{
    Mp4Args args;
    const char *positional[1] = {nullptr};
    int n_positional = 0, at = 0;
    // There is room for one positional argument, the output path. On a bad value, at is the index
    // in argv of the option to name in the message.
    const int parsed = tool_options_parse(argc, argv, OPTIONS, args, positional, 1, &n_positional, &at);
    if (parsed == TOOL_ARGS_BAD_VALUE) {
        fprintf(stderr, "mp4build: bad value for %s\n", argv[at]);
        return 2;
    }
    // A run without arguments also ends here, as n_positional stays 0. Both command-line errors
    // exit with 2, a failed write with 1.
    if (parsed != TOOL_ARGS_OK || n_positional != 1) {
        usage();
        return 2;
    }
    const Mp4bSpec &s = args.s;
    const std::string out = positional[0];
    const std::vector<uint8_t> bytes = mp4b_build(s);
    FILE *f = fopen(out.c_str(), "wb");
    // The tests run in order, so nothing is written to a null file. fclose counts as part of the
    // write because buffered bytes may reach the disk only then, and a full disk may show up only
    // there.
    if (!f || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "mp4build: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
