// dngbuild: writes a preset DNG (optionally big-endian, with the size, depth,
// strips, CFA, levels or colour profile changed) and, on request, the samples
// it holds as a 16-bit PGM for comparison with other readers.
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "tools/dngbuild/bayer_scene.h"
#include "tools/dngbuild/dngbuild.h"
#include "tools/toolopt/tool_options.h"

// Comma-separated numbers; false unless exactly n (n = 0: any count).
static bool parse_list(const char *text, size_t n, std::vector<double> *out)
{
    // Earlier contents are dropped first, so callers may reuse the vector. After a failure it can
    // still hold the numbers read so far.
    out->clear();
    const char *p = text;
    for (;;) {
        char *end = nullptr;
        double v = strtod(p, &end);
        // strtod leaves end at p when it finds no number, which catches empty text, a doubled
        // comma and a comma at the end.
        if (end == p)
            return false;
        out->push_back(v);
        if (*end == 0)
            break;
        if (*end != ',')
            return false;
        p = end + 1;
    }
    // The count is checked only once the whole text has been read, so "1,2" fails for n = 3 just
    // as "1,2,3,4" does.
    return n == 0 || out->size() == n;
}

// Applies one change option (name and value) to the spec; false when the
// option or its value is not understood.
static bool apply_change(const std::string &opt, const char *value, DngbSpec *spec)
{
    std::vector<double> v;
    if (opt == "--size") {
        unsigned w = 0, h = 0;
        if (sscanf(value, "%ux%u", &w, &h) != 2 || !w || !h)
            return false;
        spec->width = w;
        spec->height = h;
        // Samples that came with the preset no longer fit the new frame. Once they are cleared,
        // dngb_samples makes a pattern of the new size; a change of depth below does the same.
        spec->samples.clear();
    } else if (opt == "--bits") {
        int b = atoi(value);
        // atoi gives 0 for text that is not a number, so the range test turns that away too.
        if (b < 1 || b > 16)
            return false;
        spec->bits = (uint16_t)b;
        spec->samples.clear();
    } else if (opt == "--rows-per-strip") {
        spec->rows_per_strip = (uint32_t)strtoul(value, nullptr, 10);
    } else if (opt == "--cfa") {
        static const char *names[4] = {"RGGB", "BGGR", "GRBG", "GBRG"};
        // Rows run parallel to names, with 0 for red, 1 for green and 2 for blue in reading order
        // of the 2x2 cell: BGGR is 2, 1, 1, 0.
        static const uint8_t pats[4][4] = {{0, 1, 1, 2}, {2, 1, 1, 0}, {1, 0, 2, 1}, {1, 2, 0, 1}};
        int k = 0;
        while (k < 4 && strcmp(value, names[k]) != 0)
            k++;
        if (k == 4)
            return false;
        spec->cfa_pattern.assign(pats[k], pats[k] + 4);
    } else if (opt == "--black" && parse_list(value, 1, &v)) {
        spec->black_level = v;
        // One level now serves the whole frame. Repeat dimensions left over from the preset would
        // call for more values than that, and with zeros dngb_tree leaves their tag out.
        spec->black_rows = spec->black_cols = 0;
    } else if (opt == "--white" && parse_list(value, 1, &v)) {
        spec->white_level = v[0];
    } else if (opt == "--cm1" && parse_list(value, 9, &v)) {
        spec->color_matrix[0] = v;
    } else if (opt == "--neutral" && parse_list(value, 3, &v)) {
        spec->as_shot_neutral = v;
    } else if (opt == "--strip-gap") {
        spec->strip_gap = (uint32_t)strtoul(value, nullptr, 10);
    } else {
        // Besides unknown names, an option whose list did not parse ends here, because parsing is
        // part of its condition above.
        return false;
    }
    return true;
}

// A synthetic Bayer scene with the change options applied; false when an
// option or value is not understood.
static bool scene_spec(int scene, const std::vector<std::pair<std::string, std::string>> &changes, DngbSpec *out)
{
    BayerRaw r;
    int w = 640, h = 480;
    uint32_t rows_per_strip = 0, lin_entries = 0, strip_gap = 0;
    bool d65 = false;
    // The options are gathered first and the spec is built once after the loop, as bayer_dng needs
    // the size, pattern and levels together.
    for (const auto &c : changes) {
        const std::string &opt = c.first;
        const char *value = c.second.c_str();
        std::vector<double> v;
        // A throwaway spec lets apply_change check and parse the options both modes share; only
        // the changed field is read back from it.
        DngbSpec probe;
        if (opt == "--size" || opt == "--cfa" || opt == "--bits") {
            if (!apply_change(opt, value, &probe))
                return false;
            if (opt == "--size") {
                w = (int)probe.width;
                h = (int)probe.height;
            } else if (opt == "--cfa") {
                // An accepted --cfa has assigned exactly four entries, so four bytes can be
                // copied.
                memcpy(r.cfa, probe.cfa_pattern.data(), 4);
            } else {
                r.bits = probe.bits;
            }
        } else if (opt == "--rows-per-strip") {
            rows_per_strip = (uint32_t)strtoul(value, nullptr, 10);
        } else if (opt == "--strip-gap") {
            strip_gap = (uint32_t)strtoul(value, nullptr, 10);
        } else if (opt == "--black" && parse_list(value, 0, &v) && (v.size() == 1 || v.size() == 4)) {
            // A single number is repeated for all four black levels; four numbers are taken in the
            // order given.
            for (int k = 0; k < 4; k++)
                r.black[k] = v[v.size() == 1 ? 0 : k];
        } else if (opt == "--white" && parse_list(value, 1, &v)) {
            r.white = v[0];
        } else if (opt == "--cm1" && parse_list(value, 9, &v)) {
            r.color_matrix = v;
        } else if (opt == "--neutral" && c.second == "d65") {
            // Only noted here, because --cm1 may come later on the command line. The word must be
            // tested before the numeric form, which would reject it.
            d65 = true;
        } else if (opt == "--neutral" && parse_list(value, 3, &v)) {
            // Scales the neutral so that its largest component is 1: 2,4,3 becomes 0.5, 1, 0.75.
            const double mx = std::max(v[0], std::max(v[1], v[2]));
            for (int k = 0; k < 3; k++)
                r.neutral[k] = v[k] / mx;
        } else if (opt == "--level" && parse_list(value, 1, &v)) {
            r.level = v[0];
        } else if (opt == "--gain-maps") {
            r.gain_maps = atoi(value);
            if (r.gain_maps < BAYER_GAIN_NONE || r.gain_maps > BAYER_GAIN_SINGLE)
                return false;
        } else if (opt == "--linearization") {
            lin_entries = (uint32_t)strtoul(value, nullptr, 10);
            if (lin_entries < 2)
                return false;
        } else {
            return false;
        }
    }
    if (d65) {
        // The D65 neutral is derived from the colour matrix, so without one the request fails. It
        // is worked out after the loop and therefore takes the place of a numeric --neutral,
        // whichever came first.
        if (r.color_matrix.empty())
            return false;
        bayer_d65_neutral(r.color_matrix, r.neutral);
    }
    // The table depends on the white level, so it is made after every --white has been seen.
    if (lin_entries)
        r.linearization = bayer_linearization(lin_entries, r.white);
    *out = bayer_dng(scene, w, h, r);
    // Strip layout is set after the assignment above, which replaces the whole spec.
    out->rows_per_strip = rows_per_strip;
    out->strip_gap = strip_gap;
    return true;
}

// CFA samples of a frame whose quarters are red, green, blue (top) and grey
// (bottom right): the pixels of the quarter's colour at 60 % of the range,
// the others at 3 %; grey at 35 % everywhere.
static void quadrant_samples(DngbSpec *spec)
{
    const double black = spec->black_level.empty() ? 0 : spec->black_level[0];
    // Without a positive white level the full range of the depth is used, 4095 at 12 bits.
    const double white =
        spec->white_level > 0 ? spec->white_level : (double)((1u << spec->bits) - 1);
    spec->samples.assign((size_t)spec->width * spec->height, 0);
    for (uint32_t y = 0; y < spec->height; y++) {
        for (uint32_t x = 0; x < spec->width; x++) {
            // Quarters are numbered 0 and 1 on top, 2 and 3 below. The first three match the red,
            // green and blue codes of the CFA pattern, so colour == q below finds the pixels to
            // light up.
            const int q = (y >= spec->height / 2) * 2 + (x >= spec->width / 2);
            const int colour = spec->cfa_pattern[(y % 2) * 2 + x % 2];
            const double level = q == 3 ? 0.35 : colour == q ? 0.6 : 0.03;
            // Levels are taken between black and white and rounded: with black 0 and white 4095,
            // 60 % gives 2457, 35 % gives 1433 and 3 % gives 123.
            spec->samples[(size_t)y * spec->width + x] =
                (uint16_t)(black + level * (white - black) + 0.5);
        }
    }
}

static bool write_all(const std::string &path, const void *data, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    // fclose comes first in the condition so that the file is closed even after a short write. Its
    // result counts too, since buffered data may fail to reach the disk only at that point.
    return fclose(f) == 0 && ok;
}

// The file asked for: a preset or a scene, and the changes in the order
// given (judged once it is known which of the two they change).
struct DbArgs {
    std::string preset, scene, out, pgm;
    bool be = false, quadrants = false;
    // -1 means the option was not given; 0 is a real request that leaves the Orientation tag out.
    int orientation = -1;
    // Kept as name and text in command-line order, because the same option is read differently for
    // a preset and for a scene: --black takes four numbers only for a scene.
    std::vector<std::pair<std::string, std::string>> changes;
};

// Prints one tab-separated line per preset and ends the program from within option parsing, so
// --list needs neither a preset nor an output path.
static bool list_presets(DbArgs &, char **)
{
    for (const DngbPreset &p : dngb_presets())
        printf("%s\t%s\t%s\t%s\n", p.name, p.cfa ? "cfa" : "-", p.libraw_samples ? "samples" : "-", p.what);
    exit(0);
}

using Row = ToolOption<DbArgs>;
// Wraps one statement as an option handler that reports success. Handlers for options without a
// value never touch v, hence the maybe_unused.
#define ON(body) [](DbArgs &a, [[maybe_unused]] char **v) { body; return true; }
// Only records the change. A bad value therefore passes the parser and is reported later by
// apply_change or scene_spec.
#define CHANGE(name, values, help) {name, 1, values, help, ON(a.changes.push_back({name, v[0]}))}
// --orientation and --quadrants store straight into DbArgs instead of the change list, which is
// why main can apply them alike to presets and scenes.
static const Row OPTIONS[] = {
    {"--preset", 1, "NAME", "the preset written", ON(a.preset = v[0])},
    {"--scene", 1, "NAME", "a synthetic Bayer scene: flat ramps bars zone edges smooth", ON(a.scene = v[0])},
    {"--list", 0, nullptr, "the presets, one a line", list_presets},
    {"--be", 0, nullptr, "big-endian", ON(a.be = true)},
    {"--pgm", 1, "PATH", "the samples as a 16-bit PGM", ON(a.pgm = v[0])},
    {"changes:", 0, nullptr, nullptr, nullptr},
    CHANGE("--size", "WxH", "frame size"),
    CHANGE("--bits", "N", "sample bits"),
    CHANGE("--rows-per-strip", "N", "rows per strip"),
    CHANGE("--cfa", "RGGB|BGGR|GRBG|GBRG", "CFA pattern"),
    CHANGE("--black", "N", "black level (or 4 comma-separated numbers for a scene)"),
    CHANGE("--white", "N", "white level"),
    CHANGE("--cm1", "A,...", "ColorMatrix1: 9 comma-separated numbers"),
    CHANGE("--neutral", "R,G,B", "AsShotNeutral (\"d65\" for a scene: the ColorMatrix1 response)"),
    CHANGE("--strip-gap", "N", "bytes between strips"),
    {"scene only:", 0, nullptr, nullptr, nullptr},
    CHANGE("--level", "F", "brightness"),
    CHANGE("--gain-maps", "0|1|2", "gain maps: none, four per CFA position, or one over the frame"),
    CHANGE("--linearization", "N", "a linearization table of N entries"),
    {"--orientation", 1, "N", "Orientation", ON(a.orientation = atoi(v[0]))},
    {"--quadrants", 0, nullptr, "red, green, blue and grey quarters", ON(a.quadrants = true)},
};
#undef CHANGE
#undef ON

static void usage()
{
    fputs("usage: dngbuild --preset NAME [options] [changes] out.dng\n"
          "       dngbuild --scene NAME [options] [changes] out.dng\n"
          "       dngbuild --list\n",
          stderr);
    tool_options_help(stderr, OPTIONS);
}

int main(int argc, char **argv)
{
    DbArgs args;
    const char *positional[1] = {nullptr};
    int n_positional = 0;
    if (tool_options_parse(argc, argv, OPTIONS, args, positional, 1, &n_positional) != TOOL_ARGS_OK) {
        usage();
        return 2;
    }
    // A missing output path leaves args.out empty, which the check below answers with the usage
    // text.
    if (n_positional)
        args.out = positional[0];
    const std::string &preset = args.preset, &scene = args.scene, &out = args.out, &pgm = args.pgm;
    const bool be = args.be, quadrants = args.quadrants;
    const int orientation = args.orientation;
    const std::vector<std::pair<std::string, std::string>> &changes = args.changes;
    DngbSpec spec;
    // The two emptiness tests are equal when both a preset and a scene are given or neither is, so
    // exactly one of them has to be present.
    if (preset.empty() == scene.empty() || out.empty()) {
        usage();
        return 2;
    }
    if (!scene.empty()) {
        const int id = bayer_scene_by_name(scene);
        // bayer_scene_by_name signals an unknown name with a negative id; testing it first keeps
        // that id away from scene_spec.
        if (id < 0 || !scene_spec(id, changes, &spec)) {
            fprintf(stderr, "dngbuild: unknown scene or bad option for scene %s\n", scene.c_str());
            return 2;
        }
    } else {
        if (!dngb_preset(preset, &spec)) {
            fprintf(stderr, "dngbuild: unknown preset %s\n", preset.c_str());
            return 2;
        }
        // The preset is filled in first and then altered step by step, so a later change wins over
        // an earlier one to the same field.
        for (const auto &c : changes) {
            if (!apply_change(c.first, c.second.c_str(), &spec)) {
                fprintf(stderr, "dngbuild: bad option %s %s\n", c.first.c_str(), c.second.c_str());
                return 2;
            }
        }
    }
    // Applied after both branches, because each of them fills in the whole spec. The flag only
    // switches big-endian on; a preset that is already big-endian stays so.
    if (be)
        spec.big_endian = true;
    if (orientation >= 0)
        spec.orientation = orientation;
    if (quadrants) {
        // quadrant_samples indexes the pattern as a 2x2 cell and stores one sample per pixel, so
        // other layouts are turned away before it runs.
        if (spec.samples_per_pixel != 1 || spec.cfa_pattern.size() != 4) {
            fprintf(stderr, "dngbuild: --quadrants needs a 2x2 CFA frame\n");
            return 2;
        }
        // Runs after all changes because it reads the final size, pattern, depth and levels, and
        // before the build so that both the DNG and the PGM get these samples.
        quadrant_samples(&spec);
    }
    std::vector<uint8_t> file = dngb_build(spec);
    // Failure to write gives exit code 1, while bad arguments give 2. The PGM comes second, so the
    // DNG is already on disk if that one fails.
    if (!write_all(out, file.data(), file.size())) {
        fprintf(stderr, "dngbuild: cannot write %s\n", out.c_str());
        return 1;
    }
    if (!pgm.empty()) {
        // The header LibRaw's unprocessed_raw writes: P5, size, 65535, then
        // big-endian samples.
        std::vector<uint16_t> px = dngb_samples(spec);
        char head[64];
        // Several samples per pixel are laid side by side as one wider grey row, so 64 pixels with
        // 3 samples give a width of 192.
        int n = snprintf(head, sizeof head, "P5\n%u %u\n65535\n", spec.width * spec.samples_per_pixel,
                         spec.height);
        // n leaves out the terminating NUL, so the samples start right after the last newline of
        // the header.
        std::vector<uint8_t> bytes(head, head + n);
        // Samples keep their own values and are not stretched to the 65535 of the header. The high
        // byte goes first even when the DNG is little-endian.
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
