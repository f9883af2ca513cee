// vxdev nrtables SR,SG,SB INTERCEPT WR,WG,WB GAIN STRENGTH: the noise
// reduction's host tables for those noise parameters (slopes, the green
// intercept; red and blue get it times 1.3), white-balance multipliers,
// exposure gain and strength (mix switch on), as JSON: the constants, the
// seven levels' uniforms, the visibility and unclip tables.
#include <cstdio>
#include <cstring>

#include "core/develop/gldev/developer_internal.h"
#include "core/develop/gldev/nr_internal.h"
#include "tools/vxdev/vxdev.h"

namespace {

// Turns five text arguments into the noise reduction's input structs, calls nr_host_tables once
// and prints its result as one JSON object. parse3 splits the comma triples and leaves judging
// each number to vxdev_parse_double. Bad arguments return 2 and a refused table build returns 1,
// both before any JSON goes out. print_array also writes the separator or brace that follows its
// array, so the order of the calls keeps the JSON well formed.
bool parse3(const char *text, double out[3])
{
    char a[64], b[64], c[64];
    const char *p = strchr(text, ','), *q = p ? strchr(p + 1, ',') : nullptr;
    // Each piece must leave room for its terminator, so 63 characters is the longest; longer ones
    // are refused here instead of being cut short below.
    if (!p || !q || p - text >= 64 || q - p - 1 >= 64 || strlen(q + 1) >= 64)
        return false;
    snprintf(a, sizeof a, "%.*s", (int)(p - text), text);
    snprintf(b, sizeof b, "%.*s", (int)(q - p - 1), p + 1);
    snprintf(c, sizeof c, "%s", q + 1);
    return vxdev_parse_double(a, &out[0]) && vxdev_parse_double(b, &out[1]) && vxdev_parse_double(c, &out[2]);
}

// Takes n values that lie stride floats apart; nine significant digits are enough to read a float
// back exactly.
void print_array(const char *name, const float *v, int n, int stride, const char *end)
{
    vxdev_print("\"%s\": [", name);
    for (int i = 0; i < n; i++)
        vxdev_print("%s%.9g", i ? ", " : "", (double)v[i * stride]);
    vxdev_print("]%s", end);
}

}  // namespace

int vxdev_cmd_nrtables(int argc, char **argv)
{
    double slope[3], wb[3], icpt = 0, gain = 0, strength = 0;
    if (argc != 5 || !parse3(argv[0], slope) || !vxdev_parse_double(argv[1], &icpt) || !parse3(argv[2], wb) ||
        !vxdev_parse_double(argv[3], &gain) || !vxdev_parse_double(argv[4], &strength)) {
        vxdev_fail("usage: vxdev nrtables SR,SG,SB INTERCEPT WR,WG,WB GAIN STRENGTH");
        return 2;
    }
    NrFrameParams fp;
    memset(&fp, 0, sizeof fp);
    fp.valid = 1;
    fp.slope_r = (float)slope[0];
    fp.slope_g = (float)slope[1];
    fp.slope_b = (float)slope[2];
    fp.intercept = (float)icpt;
    fp.intercept_r = fp.intercept_b = (float)(icpt * 1.3);
    fp.strength = (float)strength;
    fp.mix = 1;
    DevParams dp;
    memset(&dp, 0, sizeof dp);
    for (int c = 0; c < 3; c++)
        dp.wb_mul[c] = (float)wb[c];
    dp.exposure_gain = (float)gain;
    NrTables t;
    if (nr_host_tables(&fp, &dp, dev_srgb_encode, &t) != 0) {
        vxdev_fail("noise reduction: bad frame or model");
        return 1;
    }
    vxdev_print("{");
    print_array("vst", t.c.vst, 4, 1, ", ");
    print_array("vst2", t.c.vst2, 4, 1, ", ");
    print_array("w", t.c.w, 3, 1, ", ");
    vxdev_print("\"cs\": %.9g, \"k\": %.9g, \"mix\": %.9g, \"mixc\": %.9g, \"levels\": [", (double)t.c.cs,
                (double)t.mix.k, (double)t.mix.mix, (double)t.mix.mixc);
    for (int n = 0; n < NR_LEVELS; n++) {
        vxdev_print("%s{", n ? ", " : "");
        print_array("k", t.level[n].k, 4, 1, ", ");
        print_array("sy", t.level[n].sy, 4, 1, ", ");
        print_array("sc", t.level[n].sc, 4, 1, ", ");
        // The end text closes the level's object, so the comma before the next level comes from
        // the loop's head.
        print_array("vis", t.level[n].vis, 3, 1, "}");
    }
    vxdev_print("], ");
    // Both tables share t.tab in entries of four floats: visibility is read from 0, 4, 8 and
    // unclip from 1, 5, 9.
    print_array("visibility", t.tab, NR_VIS_ENTRIES, 4, ", ");
    print_array("unclip", t.tab + 1, NR_UNCLIP_ENTRIES, 4, "}\n");
    return 0;
}
