// Writes small lossless-JPEG streams for the lj92 fuzz target into a folder:
// every predictor, precisions 8 to 16, two and four components, restart
// intervals, a point transform and both ways of coding category 16.
//   lj92_seeds OUTDIR
#include <cstdio>
#include <string>
#include <vector>

#include "tools/lj92enc/lj92enc.h"

// Returns true only if the whole stream reached the file. fclose comes first in the return so that
// the file is closed even after a short write, and because buffered bytes may fail only then. The
// folder must already exist, since fopen does not create it.
static bool put(const std::string &path, const std::vector<uint8_t> &b)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    const bool ok = fwrite(b.data(), 1, b.size(), f) == b.size();
    return fclose(f) == 0 && ok;
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: lj92_seeds OUTDIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    struct Case {
        const char *name;
        int x, y;
        Lj92EncOptions o;
    };
    std::vector<Case> cases;
    for (int p = 1; p <= 7; p++) {
        Lj92EncOptions o;
        o.predictor = p;
        o.precision = 12;
        cases.push_back({"pred", 16, 8, o});
    }
    {
        Lj92EncOptions o;
        o.precision = 8;
        cases.push_back({"p8", 16, 8, o});
        // The options carry over from case to case until o is reset: c2 and c4_restart both keep
        // precision 16.
        o.precision = 16;
        o.components = 2;
        cases.push_back({"c2", 8, 8, o});
        o.components = 4;
        o.restart_rows = 2;
        cases.push_back({"c4_restart", 4, 8, o});
        o = Lj92EncOptions();
        o.point_transform = 2;
        cases.push_back({"pt2", 16, 4, o});
        o = Lj92EncOptions();
        o.cat16_extra_bits = true;
        cases.push_back({"cat16x", 16, 4, o});
        o = Lj92EncOptions();
        o.duplicate_category = true;
        o.max_code_bits = 8;
        cases.push_back({"dupcat", 16, 4, o});
    }
    int k = 0;
    for (const Case &c : cases) {
        // x counts pixels, not samples, so c2 holds 8 * 8 * 2 = 128 values.
        std::vector<uint16_t> s((size_t)c.x * c.y * c.o.components);
        // Restarting from a constant for each case makes every run write the same samples.
        uint32_t v = 12345;
        for (size_t i = 0; i < s.size(); i++) {
            v = v * 1103515245u + 12345u;
            // Masks samples to the precision: 12 bits give 0xFFF.
            const uint32_t top = c.o.precision >= 16 ? 0xFFFFu : (1u << c.o.precision) - 1;
            s[i] = (uint16_t)((i * 37 + (v >> 20)) & top);
        }
        // Even positions alternate between the extremes (0 at i = 0, 0xFFFF at i = 2, 0 at i = 4),
        // while odd ones keep their noise.
        if (c.o.cat16_extra_bits)
            for (size_t i = 0; i < s.size(); i += 2)
                s[i] = (uint16_t)(i % 4 ? 0 : 0xFFFF);
        char name[64];
        // The running number keeps the seven "pred" cases apart, from /00_pred.ljpg to
        // /06_pred.ljpg.
        snprintf(name, sizeof name, "/%02d_%s.ljpg", k++, c.name);
        if (!put(dir + name, lj92_encode(s.data(), c.x, c.y, c.o))) {
            fprintf(stderr, "lj92_seeds: cannot write %s%s\n", dir.c_str(), name);
            return 1;
        }
    }
    return 0;
}
