// Writes the differential corpus of the slice tests as seed inputs of the
// slice_diff fuzz target: one file per slice, its head and its bytes.
//   slice_diff_seeds FOLDER [CROP.pgm]
#include <cstdio>
#include <string>

#include "tests/fuzz/slice_diff_input.h"

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: slice_diff_seeds FOLDER [CROP.pgm]\n");
        return 2;
    }
    const std::string dir = argv[1];
    const std::vector<vxtest::DiffGroup> corpus = vxtest::diff_corpus(argc == 3 ? argv[2] : "", 6);
    int written = 0;
    for (const vxtest::DiffGroup &g : corpus)
        for (const vxtest::DiffSlice &s : g.slices) {
            if ((u64)g.width * (u64)s.rows > vxfuzz::SLICE_DIFF_MAX_SAMPLES)
                continue;
            u8 head[vxfuzz::SLICE_DIFF_HEAD];
            vxfuzz::slice_diff_head(g, s, head);
            char name[32];
            snprintf(name, sizeof name, "/seed-%05d", written);
            FILE *f = fopen((dir + name).c_str(), "wb");
            if (!f || fwrite(head, 1, sizeof head, f) != sizeof head ||
                (!s.bytes.empty() && fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size()) ||
                fclose(f) != 0) {
                fprintf(stderr, "slice_diff_seeds: cannot write %s%s\n", dir.c_str(), name);
                return 1;
            }
            written++;
        }
    printf("%d seeds\n", written);
    return 0;
}
