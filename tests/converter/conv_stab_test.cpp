// The stabilisation step of the movie runs on RAW-ZIP clips made by mkrawzip
// with the gyro log and lens profile of tools/imu_sidecars.py: the stab event
// against the solved state, the developed picture before and after, the
// callback's index limits, stab_done and its silence for a zeroed state, and
// the refusals (stabilisation off, the processor, a clip without gyro data).
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "converter/conv_options.h"
#include "converter/conv_setup.h"
#include "core/container/source/frame_source.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/stab.h"
#include "tests/converter/conv_test_clip.h"
#include "tests/support/gl_fixture.h"

using convtest::jq;
using convtest::lines_of;
using convtest::q;

namespace {

constexpr int FRAMES = 12;

// A 160x120 RAW-ZIP of FRAMES frames at 30 fps; with_gyro adds the scenario's
// .gcsv log and .lensprofile.json. Empty when a tool fails.
std::string make_clip(const vxtest::TempDir &dir, const char *name, bool with_gyro)
{
    const std::string zip = dir.file(std::string(name) + ".zip");
    std::string cmd = q(vxtest::bin("mkrawzip")) + " " + q(zip) + " --frames " + std::to_string(FRAMES) +
                      " --first 0 --size 160x120 --fps-tag 30/1 --index-gen --index-fps 30";
    if (with_gyro) {
        const std::string side = dir.file(std::string(name) + "_imu");
        if (vxtest::run("/usr/bin/python3 " + q(vxtest::source("tools/imu_sidecars.py")) + " " + q(side) +
                        " --set name='\"" + name + "\"' --set frames=" + std::to_string(FRAMES) +
                        " >/dev/null 2>&1") != 0)
            return "";
        for (const char *ext : {".gcsv", ".lensprofile.json"}) {
            const std::string entry = std::string(name) + ext;
            cmd += " --extra-method store --extra " + q(entry + "=" + side + "/" + entry);
        }
    }
    if (vxtest::run(cmd + " >/dev/null 2>&1") != 0)
        return "";
    return zip;
}

// The clip with its timeline, its frame source and a developer on the test
// program's context (or on the processor).
struct Rig {
    convtest::OpenClip clip;
    int fd = -1;
    FrameSource *src = nullptr;
    Developer *dev = nullptr;
    SourceFrame frame{};
    std::string err;

    Rig(const std::string &path, bool gpu) : clip(path, TIMELINE_SHOT)
    {
        char text[512] = "";
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (!clip.ok || fd < 0 || fsrc_open(&src, fd, text, sizeof text) != 0) {
            err = std::string("open: ") + text;
            return;
        }
        DevSettings s = {};
        s.gpu = gpu ? 1 : 0;
        s.use_current_context = 1;
        s.curve = CURVE_REC709;
        dev = dev_create(src->ops->first_dng(src), &s, text, sizeof text);
        if (!dev)
            err = std::string("dev_create: ") + text;
    }
    ~Rig()
    {
        dev_free(dev);
        fsrc_frame_release(&frame);
        if (src)
            src->ops->destroy(src);
        if (fd >= 0)
            close(fd);
    }
    const DngInfo *first() { return src->ops->first_dng(src); }
    // Frame `index` developed into slot `slot`, as RGB48.
    std::vector<uint16_t> develop(int index, int slot)
    {
        std::vector<uint16_t> px;
        int w = 0, h = 0;
        dev_output_size(dev, &w, &h, nullptr, nullptr);
        if (src->ops->read_frame(src, index, &frame, 0) != 0 || dev_develop(dev, &frame, slot) != 0 ||
            dev_read_output(dev, slot) != 0)
            return px;
        px.resize((size_t)w * h * 3);
        if (dev_output_rows_rgb48(dev, slot, px.data(), 0, h) != 0)
            px.clear();
        return px;
    }
    Rig(const Rig &) = delete;
    Rig &operator=(const Rig &) = delete;
};

ConvOptions stab_options(int stab, int use_gpu)
{
    ConvOptions o;
    conv_options_init(&o);
    o.stab = stab;
    o.use_gpu = use_gpu;
    return o;
}

// conv_prepare_stab with its printed lines, each read by jq.
int prepare(Rig &r, const ConvOptions &o, StabState *st, std::vector<std::string> *lines)
{
    testing::internal::CaptureStdout();
    const int rc = conv_prepare_stab(&o, r.clip.ctx, &r.clip.tl, r.first(), r.dev, st);
    *lines = lines_of(testing::internal::GetCapturedStdout());
    for (const std::string &l : *lines)
        EXPECT_NE(jq(l, "."), "") << "not JSON: " << l;
    return rc;
}

std::vector<std::string> stab_done(StabState *st)
{
    testing::internal::CaptureStdout();
    conv_stab_done(st);
    return lines_of(testing::internal::GetCapturedStdout());
}

double num(const std::string &line, const char *key)
{
    const std::string v = jq(line, std::string(".") + key);
    return v.empty() ? NAN : strtod(v.c_str(), nullptr);
}

}  // namespace

// The gyro clip stabilised: the stab event is the solved state (the zoom
// applied, its crop), a frame developed afterwards differs from the same
// frame before, the callback refuses indices outside the clip, and stab_done
// reports the state once and frees it.
TEST(conv_prepare_stab, GyroClip)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string path = make_clip(dir, "g", true);
    ASSERT_FALSE(path.empty());
    Rig r(path, true);
    ASSERT_TRUE(r.err.empty()) << r.err;
    const std::vector<uint16_t> before = r.develop(3, 0);
    ASSERT_FALSE(before.empty()) << dev_last_error(r.dev);

    ConvOptions o = stab_options(1, 1);
    o.stab_smooth = 0.4;
    o.stab_zoom = 1.15;
    StabState st;
    std::vector<std::string> lines;
    ASSERT_EQ(prepare(r, o, &st, &lines), 0);
    ASSERT_EQ(lines.size(), 1u);
    const std::string &e = lines[0];
    EXPECT_EQ(jq(e, ".ev"), "stab");
    ASSERT_EQ(st.frames, FRAMES);
    ASSERT_GE(st.zoom_used, 1.0);
    EXPECT_NEAR(st.smooth_sec, 0.4, 1e-12) << "--stab-smooth reaches the set-up";
    EXPECT_NEAR(num(e, "smooth"), st.smooth_sec, 5e-4);
    EXPECT_NEAR(num(e, "zoom"), st.zoom_used, 5e-4);
    EXPECT_EQ(jq(e, ".zoomMode"), "fixed");
    EXPECT_NEAR(num(e, "cropPct"), (1.0 - 1.0 / st.zoom_used) * 100.0, 0.05);
    EXPECT_EQ(num(e, "zoomCappedFrames"), st.capped_frames);
    EXPECT_NEAR(num(e, "meanDeg"), st.mean_deg, 5e-4);
    EXPECT_NEAR(num(e, "maxDeg"), st.max_deg, 5e-4);
    EXPECT_GT(st.max_deg, 0.0) << "the scenario turns the camera";
    EXPECT_EQ(jq(e, ".note"), st.note);

    const std::vector<uint16_t> after = r.develop(3, 1);
    ASSERT_EQ(after.size(), before.size()) << dev_last_error(r.dev);
    EXPECT_NE(after, before) << "the stabilised frame is warped";

    float h[16][9];
    int w = 0, hh = 0;
    unsigned aw = 0, ah = 0;
    dev_output_size(r.dev, &w, &hh, nullptr, nullptr);
    dev_active_size(r.dev, &aw, &ah);
    EXPECT_EQ(conv_stab_callback(&st, 3, dev_params(r.dev), (int)aw, (int)ah, h), 0);
    for (uint32_t bad : {(uint32_t)FRAMES, 0x80000000u, 0xffffffffu}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(conv_stab_callback(&st, bad, dev_params(r.dev), (int)aw, (int)ah, h), -1);
    }

    const int limited = st.limited_frames;
    const double zoom = st.zoom_used, smooth_min = st.smooth_min;
    std::vector<std::string> done = stab_done(&st);
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(jq(done[0], ".ev"), "stab_done");
    EXPECT_EQ(num(done[0], "limitedFrames"), limited);
    EXPECT_NEAR(num(done[0], "zoomMax"), zoom, 5e-4);
    EXPECT_NEAR(num(done[0], "smoothMin"), smooth_min, 5e-4);
    EXPECT_EQ(st.corrections, nullptr) << "freed";
    EXPECT_TRUE(stab_done(&st).empty()) << "a freed state prints nothing";
    ASSERT_EQ(dev_set_frame_callback(r.dev, nullptr, nullptr), 0);
}

// Dynamic zoom: the event names the mode and reports the zoom applied, not
// the one asked for.
TEST(conv_prepare_stab, DynamicZoom)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string path = make_clip(dir, "d", true);
    ASSERT_FALSE(path.empty());
    Rig r(path, true);
    ASSERT_TRUE(r.err.empty()) << r.err;
    ConvOptions o = stab_options(1, 1);
    o.stab_zoom_dynamic = 1;
    o.stab_zoom = 1.05;
    o.stab_zoom_max = 1.3;
    StabState st;
    std::vector<std::string> lines;
    ASSERT_EQ(prepare(r, o, &st, &lines), 0);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(jq(lines[0], ".zoomMode"), "dynamic");
    EXPECT_NEAR(num(lines[0], "zoom"), st.zoom_used, 5e-4);
    EXPECT_NEAR(num(lines[0], "cropPct"), (1.0 - 1.0 / st.zoom_used) * 100.0, 0.05);
    dev_set_frame_callback(r.dev, nullptr, nullptr);
    EXPECT_EQ(stab_done(&st).size(), 1u);
}

// Refusals: off does nothing (and zeroes the state), the processor and a
// clip without gyro data give one stab error each and leave no state.
TEST(conv_prepare_stab, Refusals)
{
    vxtest::TempDir dir;
    const std::string gyro = make_clip(dir, "g", true), bare = make_clip(dir, "b", false);
    ASSERT_FALSE(gyro.empty());
    ASSERT_FALSE(bare.empty());
    struct Case {
        const char *name;
        const std::string *clip;
        bool gpu_dev;
        int stab, use_gpu;
        int rc;
        const char *detail; // prefix; null: nothing printed
    } cases[] = {
        {"off", &gyro, false, 0, 1, 0, nullptr},
        {"processor (--cpu)", &gyro, false, 1, 0, 1, "stabilization needs the GPU"},
        {"processor developer", &gyro, false, 1, 1, 1, "stabilization needs the GPU"},
        {"no gyro", &bare, true, 1, 1, 1, "the clip has no gyro data ("},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.gpu_dev && vxtest::gl_unavailable()) {
            printf("skipping \"%s\": %s\n", c.name, vxtest::gl_unavailable());
            continue;
        }
        Rig r(*c.clip, c.gpu_dev);
        ASSERT_TRUE(r.err.empty()) << r.err;
        StabState st = {};
        st.frames = 7;
        st.zoom_used = 3;
        std::vector<std::string> lines;
        EXPECT_EQ(prepare(r, stab_options(c.stab, c.use_gpu), &st, &lines), c.rc);
        EXPECT_EQ(st.frames, 0);
        EXPECT_EQ(st.zoom_used, 0.0);
        EXPECT_EQ(st.corrections, nullptr);
        if (!c.detail) {
            EXPECT_TRUE(lines.empty());
        } else {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(jq(lines[0], ".ev"), "error");
            EXPECT_EQ(jq(lines[0], ".code"), "stab");
            EXPECT_EQ(jq(lines[0], ".detail").rfind(c.detail, 0), 0u) << lines[0];
        }
        EXPECT_TRUE(stab_done(&st).empty()) << "nothing ran";
        if (c.gpu_dev) {
            // No callback was left behind: the frame develops as before.
            EXPECT_FALSE(r.develop(0, 0).empty()) << dev_last_error(r.dev);
        }
    }
}
