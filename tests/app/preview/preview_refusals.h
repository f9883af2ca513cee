// Files the preview's clip openers must refuse, each with the text it gives:
// a RAW-ZIP archive, a missing path, a FIFO and a folder named like a clip
// (refused at once, without blocking), and random bytes (any text).
#pragma once
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/test_util.h"

namespace previewtest {

struct RefusedFile {
    std::string path;
    std::string text;  // empty: any text but none
};

inline std::vector<RefusedFile> refused_files(const vxtest::TempDir &dir)
{
    const std::string zip = dir.file("a.zip");
    EXPECT_EQ(vxtest::run(vxtest::bin("mkrawzip") + " '" + zip + "' --frames 3 >/dev/null"), 0);
    const std::string fifo = dir.file("x.lirvo");
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("d.lirvo");
    EXPECT_EQ(mkdir(folder.c_str(), 0700), 0);
    std::vector<uint8_t> junk(70000);
    uint32_t x = 12345;
    for (uint8_t &b : junk)
        b = (uint8_t)((x = x * 1103515245u + 12345u) >> 24);
    const std::string rnd = dir.file("r.lirvo");
    EXPECT_TRUE(vxtest::write_file(rnd, junk));
    return {
        {zip, "not .lirvo"},
        {dir.file("missing.lirvo"), "cannot open the file"},
        {fifo, "cannot open the file"},
        {folder, "cannot open the file"},
        {rnd, ""},
    };
}

}  // namespace previewtest
