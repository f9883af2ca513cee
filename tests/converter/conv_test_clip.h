// Helpers of the converter's set-up tests: .lirvo clips made by mklirvo and
// opened into a context with their timeline, and the events a step prints
// on standard output, each read by jq.
#pragma once
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "tests/support/test_util.h"

namespace convtest {

inline std::string q(const std::string &s)
{
    return "'" + s + "'";
}

// Makes a .lirvo clip with mklirvo and the options; false when it fails.
inline bool make_lirvo(const std::string &path, const std::string &opts)
{
    return vxtest::run(q(vxtest::bin("mklirvo")) + " " + opts + " --no-manifest " + q(path) + " >/dev/null 2>&1") ==
           0;
}

// A clip opened with its shot timeline.
struct OpenClip {
    int fd = -1;
    ClipContext *ctx = nullptr;
    Timeline tl{};
    bool ok = false;
    explicit OpenClip(const std::string &path, int timing = TIMELINE_SHOT)
    {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ctx = (ClipContext *)calloc(1, sizeof *ctx);
        ok = fd >= 0 && ctx && clip_open(ctx, fd, CLIP_OPEN_LIRVO, nullptr) == 0 &&
             timeline_build(&tl, ctx, timing) == 0;
    }
    ~OpenClip()
    {
        timeline_free(&tl);
        if (ctx) {
            clip_close(ctx);
            free(ctx);
        }
        if (fd >= 0)
            close(fd);
    }
    OpenClip(const OpenClip &) = delete;
    OpenClip &operator=(const OpenClip &) = delete;
};

// The lines of captured output.
inline std::vector<std::string> lines_of(const std::string &out)
{
    std::vector<std::string> v;
    size_t at = 0;
    while (at < out.size()) {
        size_t e = out.find('\n', at);
        if (e == std::string::npos)
            e = out.size();
        v.push_back(out.substr(at, e - at));
        at = e + 1;
    }
    return v;
}

// jq's output for one event line and a filter ("" when jq fails: the line is
// not JSON or the filter finds nothing, with -e).
inline std::string jq(const std::string &line, const std::string &filter)
{
    vxtest::TempDir dir;
    const std::string f = dir.file("ev.json");
    if (!vxtest::write_file(f, line.data(), line.size()))
        return "";
    std::string out;
    if (vxtest::run("jq -e -r " + q(filter) + " " + q(f), &out) != 0)
        return "";
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

} // namespace convtest
