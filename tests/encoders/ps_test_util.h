// Helpers of the parameter-set tests: test streams from annexb_gen, the
// comparison with ffmpeg's header trace, and hex text for messages.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "encoders/bits/emulation.h"
#include "tests/support/test_util.h"

namespace vxtest {

inline std::string hex(const std::vector<uint8_t> &b)
{
    std::string s;
    char t[4];
    for (uint8_t x : b) {
        snprintf(t, sizeof t, "%02X ", x);
        s += t;
    }
    return s;
}

// Writes one preset's stream into dir as NAME.EXT; false with *skip set when
// the installed library cannot do it (the reason is logged).
inline bool generate_stream(const TempDir &dir, const std::string &preset, const std::string &ext, std::string *path,
                            bool *skip)
{
    *path = dir.file(preset + "." + ext);
    *skip = false;
    std::string err;
    int rc = run(bin("annexb_gen") + " --preset " + preset + " " + *path + " 2>&1", &err);
    if (rc == 3 << 8 || rc == 3) {
        printf("[ skipped ] annexb_gen preset %s: %s", preset.c_str(), err.c_str());
        *skip = true;
        return false;
    }
    EXPECT_EQ(rc, 0) << preset << ": " << err;
    return rc == 0;
}

// The preset names annexb_gen --list gives for one codec, in its order.
inline std::vector<std::string> listed_presets(const std::string &codec)
{
    std::string list;
    EXPECT_EQ(run(bin("annexb_gen") + " --list", &list), 0);
    std::istringstream in(list);
    std::string c, name, rest;
    std::vector<std::string> names;
    while (in >> c >> name && std::getline(in, rest))
        if (c == codec)
            names.push_back(name);
    return names;
}

// The RBSP of every HEVC unit of one type in an Annex-B file.
inline std::vector<std::vector<uint8_t>> hevc_units_of(const std::string &path, int type)
{
    std::vector<uint8_t> data = read_file(path);
    std::vector<std::vector<uint8_t>> out;
    uint64_t pos = 0;
    NalUnit nal;
    while (annexb_next_nal(data.data(), data.size(), &pos, &nal)) {
        if (nal.length < 2 || annexb_nal_type(1, &nal) != type)
            continue;
        size_t n = 0;
        uint8_t *r = annexb_unescape_rbsp(nal.data + 2, (size_t)nal.length - 2, &n);
        out.push_back(std::vector<uint8_t>(r, r + n));
        free(r);
    }
    return out;
}

inline bool have_ffmpeg()
{
    return run("ffmpeg -version >/dev/null 2>&1") == 0;
}

// trace_compare.py CODEC FILE: 0 when ps_dump and ffmpeg's tracer agree.
inline int trace_compare(const std::string &codec, const std::string &path, std::string *out)
{
    std::string dir = bin("");
    return run("VX_BIN=" + dir.substr(0, dir.size() - 1) + " /usr/bin/python3 " +
                   source("tests/encoders/trace_compare.py") + " " + codec + " " + path + " 2>&1",
               out);
}

}  // namespace vxtest
