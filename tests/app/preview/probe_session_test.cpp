// The clip probe: the facts it gathers equal the converter's --info line of
// the same clip; what is not a .lirvo clip is refused with a reason.
#include <sys/stat.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/preview/probe_session.h"
#include "tests/app/preview/preview_refusals.h"
#include "tests/support/test_util.h"

namespace {

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char *f, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    return buf;
}

// The --info line's fields as the probe's summary must give them.
std::vector<std::string> expected_fields(const ProbeInfo &i)
{
    return {
        fmt("\"w\":%u,\"h\":%u,\"bps\":%d,", i.source_width, i.source_height, i.bits),
        fmt("\"fps\":%.4f,\"captureFps\":%.4f,", i.fps, i.capture_fps),
        fmt("\"frames\":%lld,\"clipFrames\":%d,", (long long)i.slots, i.frames),
        fmt("\"duration\":%.3f,\"timing\":\"%s\"", i.duration, i.timing_name),
        fmt("\"level\":\"%s\"", i.level),
        fmt("\"audio\":%d,\"rate\":%d,\"channels\":%d,\"bits\":%d", i.sound_offered, i.sound_rate, i.sound_channels,
            i.sound_bits),
        fmt("\"sizes\":[[%u,%u],[%u,%u],[%u,%u]]", i.out_size[0][0], i.out_size[0][1], i.out_size[1][0],
            i.out_size[1][1], i.out_size[2][0], i.out_size[2][1]),
    };
}

std::string open_error(const std::string &path)
{
    char err[256] = "x";
    ProbeSession *p = probe_open(path.c_str(), err, sizeof err);
    EXPECT_EQ(p, nullptr) << path;
    probe_close(p);
    return err;
}

}  // namespace

// Clips of several kinds (sound or none, sizes, rates): every field of the
// summary equals the converter's --info line.
TEST(probe_session, FieldsEqualTheConverterInfo)
{
    const char *cases[] = {
        "--preset sound",
        "--preset frames --frames 12 --size 96x64",
        "--preset clean --frames 20 --fps 24000/1001",
        "--preset frames --frames 3 --fps 50 --size 2560x1440 --no-slice-crc",
    };
    vxtest::TempDir dir;
    for (const char *c : cases) {
        SCOPED_TRACE(c);
        const std::string clip = dir.file("c.lirvo");
        ASSERT_EQ(vxtest::run(vxtest::bin("mklirvo") + " " + c + " --no-manifest '" + clip + "' >/dev/null"), 0);
        std::string line;
        ASSERT_EQ(vxtest::run(vxtest::bin("vxconv") + " '" + clip + "' --info", &line), 0);
        char err[256] = "";
        ProbeSession *p = probe_open(clip.c_str(), err, sizeof err);
        ASSERT_NE(p, nullptr) << err;
        const ProbeInfo *i = probe_info(p);
        EXPECT_GT(i->frames, 0);
        EXPECT_GT(i->source_width, 0u);
        for (const std::string &f : expected_fields(*i))
            EXPECT_NE(line.find(f), std::string::npos) << f << "\n" << line;
        EXPECT_EQ(p->clipOpen, 1);
        EXPECT_EQ(p->timelineBuilt, 1);
        EXPECT_NE(p->source, nullptr);
        probe_close(p);
    }
    probe_close(nullptr);
}

// What is not a readable .lirvo clip: a RAW-ZIP archive, a missing path, a
// FIFO and a folder named like a clip (refused at once, without blocking),
// random bytes and a cut clip.
TEST(probe_session, Refusals)
{
    vxtest::TempDir dir;
    for (const previewtest::RefusedFile &f : previewtest::refused_files(dir)) {
        SCOPED_TRACE(f.path);
        const std::string text = open_error(f.path);
        if (f.text.empty())
            EXPECT_FALSE(text.empty());
        else
            EXPECT_EQ(text, f.text);
    }

    const std::string clip = dir.file("c.lirvo");
    ASSERT_EQ(vxtest::run(vxtest::bin("mklirvo") + " --preset frames --frames 4 --no-manifest '" + clip + "' >/dev/null"), 0);
    std::vector<uint8_t> b = vxtest::read_file(clip);
    for (size_t cut : {(size_t)10, (size_t)47, (size_t)200}) {
        SCOPED_TRACE(cut);
        const std::string t = dir.file("t.lirvo");
        ASSERT_TRUE(vxtest::write_file(t, b.data(), cut));
        EXPECT_FALSE(open_error(t).empty());
    }
}
