// The set-up steps of the movie runs: the output rate of --fps with its
// stretch and the start timecode's frame field, on clips made by mklirvo; the
// noise-reduction and hot-pixel checks and the noise model on clips of known
// noise, with every printed line read by jq.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/conv_options.h"
#include "converter/conv_setup.h"
#include "converter/mov/vx_mov.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/nmodel.h"
#include "tests/converter/conv_test_clip.h"
#include "tests/support/noise_clip.h"

using convtest::jq;
using convtest::lines_of;

// Rates: a 30000/1001 clip and a 60 fps clip made by mklirvo, then --fps
// values; the timecode rows put frame field 29 on the 30000/1001 timeline.
TEST(conv_rate, Table)
{
    vxtest::TempDir dir;
    const std::string ntsc = dir.file("ntsc.lirvo"), sixty = dir.file("sixty.lirvo");
    const std::string hourly = dir.file("hourly.lirvo");
    ASSERT_TRUE(convtest::make_lirvo(ntsc, "--frames 6 --fps 30000/1001 --size 320x240"));
    ASSERT_TRUE(convtest::make_lirvo(sixty, "--frames 6 --fps 60 --size 320x240"));
    ASSERT_TRUE(convtest::make_lirvo(hourly, "--frames 3 --fps 1/3600 --size 320x240"));
    convtest::OpenClip a(ntsc), b(sixty), h(hourly);
    ASSERT_TRUE(a.ok && b.ok && h.ok);
    ASSERT_EQ(a.tl.fps_num, 30000);
    ASSERT_EQ(a.tl.fps_den, 1001);
    ASSERT_EQ(a.tl.fpsi, 30);
    // One frame an hour: the rate in thousandths is 0/1000.
    ASSERT_EQ(h.tl.fps_num, 0);

    struct Case {
        const char *name;
        const Timeline *t;
        int fps_num, fps_den;
        int rc, num, den, conformed, up, down;
        double stretch;
        int tc; // frame field of timecode frame 29 (30000/1001 clip only), -1 not checked
    } cases[] = {
        {"30000/1001 at 24", &a.tl, 24, 1, 0, 24, 1, 1, 1250, 1001, 1.248751, 23},
        {"30000/1001 at 30000/1001", &a.tl, 30000, 1001, 0, 30000, 1001, 0, 1, 1, 1.0, 29},
        {"30000/1001 without --fps", &a.tl, 0, 0, 0, 30000, 1001, 0, 1, 1, 1.0, 29},
        {"30000/1001 at 60", &a.tl, 60, 1, 0, 60, 1, 1, 500, 1001, 500.0 / 1001, 58},
        {"30000/1001 at 59/997", &a.tl, 59, 997, -1, 30000, 1001, 0, 1, 1, 1.0, 29},
        {"60 at 30", &b.tl, 30, 1, 0, 30, 1, 1, 2, 1, 2.0, -1},
        {"60 at 60/1", &b.tl, 60, 1, 0, 60, 1, 0, 1, 1, 1.0, -1},
        {"0/1000 without --fps", &h.tl, 0, 0, -1, 0, 1000, 0, 1, 1, 1.0, -1},
        {"0/1000 at 24", &h.tl, 24, 1, -1, 0, 1000, 0, 1, 1, 1.0, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ConvOptions o;
        conv_options_init(&o);
        o.fps_num = c.fps_num;
        o.fps_den = c.fps_den;
        OutputRate r;
        EXPECT_EQ(conv_output_rate(&r, c.t, &o), c.rc);
        EXPECT_EQ(r.num, c.num);
        EXPECT_EQ(r.den, c.den);
        EXPECT_EQ(r.conformed, c.conformed);
        EXPECT_EQ(r.up, c.up);
        EXPECT_EQ(r.down, c.down);
        EXPECT_NEAR(r.stretch, c.stretch, 5e-7);
        if (c.tc >= 0) {
            Timeline t = *c.t;
            t.tc_ff = 29;
            EXPECT_EQ(conv_start_timecode_frames(&t, &r), c.tc);
        }
    }
}

// The frame field stays inside 0 .. rate - 1 whatever the timeline holds.
TEST(conv_rate, TimecodeFieldClamped)
{
    struct Case {
        const char *name;
        int tc_ff, fpsi, conformed, num, den;
        int want;
    } cases[] = {
        {"negative", -5, 30, 0, 30, 1, 0},
        {"beyond the rate", 45, 30, 0, 30, 1, 29},
        {"conformed beyond", 45, 30, 1, 24, 1, 23},
        {"conformed at 25", 29, 30, 1, 25, 1, 24},
        {"no timecode rate", 7, 0, 1, 24, 1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Timeline t{};
        t.tc_ff = c.tc_ff;
        t.fpsi = c.fpsi;
        OutputRate r{c.num, c.den, c.conformed, 1, 1, 1.0};
        EXPECT_EQ(conv_start_timecode_frames(&t, &r), c.want);
    }
}

// The movie's start timecode of clips whose recorded start lies before, at
// and past midnight (header timecode 4176, time of day, 30 fps): the hours
// start again at 0 (24:00:01:00 before).
TEST(conv_rate, StartTimecodeIsATimeOfDay)
{
    vxtest::TempDir dir;
    struct Case {
        u32 start;
        int hh, mm, ss, ff;
    } cases[] = {
        {2591999, 23, 59, 59, 29},
        {2592000, 0, 0, 0, 0},
        {2592030, 0, 0, 1, 0},
        {(50 * 3600 + 61) * 30 + 7, 2, 1, 1, 7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        const std::string path = dir.file("tc" + std::to_string(c.start) + ".lirvo");
        ASSERT_TRUE(convtest::make_lirvo(path, "--frames 3 --fps 30 --size 320x240 --header-field 4176:IBBH:" +
                                                   std::to_string(c.start) + ",30,1,0"));
        convtest::OpenClip clip(path);
        ASSERT_TRUE(clip.ok);
        vx_mov *m = nullptr;
        ASSERT_EQ(vx_mov_create(&m, dir.file("tc.mov").c_str()), 0);
        OutputRate r{30, 1, 0, 1, 1, 1.0};
        conv_set_start_timecode(m, &clip.tl, &r);
        EXPECT_EQ(m->tc_hours, c.hh);
        EXPECT_EQ(m->tc_minutes, c.mm);
        EXPECT_EQ(m->tc_seconds, c.ss);
        EXPECT_EQ(m->tc_frames, c.ff);
        EXPECT_EQ(m->tc_fps, 30);
        vx_mov_discard(m);
    }
}

namespace {

using vxtest::Clip;
using vxtest::Gen;

// Flat, clean frames (no colour edge beside a hot photosite) with `hot`
// photosites planted in every frame.
void noise_clip(Clip &c, int width, int height, int frames, int hot)
{
    for (int f = 0; f < frames; f++) {
        Gen g;
        g.width = width;
        g.height = height;
        g.lo = g.hi = 0.05;
        g.noise_scale = 0.1;
        g.seed = 300 + (uint32_t)f;
        for (int i = 0; i < hot; i++)
            g.hot.push_back({40 + 36 * i + (i & 1), 40 + 24 * (i % 8)});
        c.add(g);
    }
}

struct NrRun {
    int rc = -9;
    NoiseModel *model = nullptr;
    char text[CONV_MODEL_TEXT_BYTES] = "x";
    int strength = -9, hot = -9;
    DevSettings settings{};
    std::vector<std::string> lines;
    ~NrRun() { nmodel_free(model); }
};

void run_nr(const ConvOptions &o, FrameSource *src, NrRun *r)
{
    testing::internal::CaptureStdout();
    r->rc = conv_prepare_nr(&o, src, &r->settings, &r->model, r->text, &r->strength, &r->hot);
    r->lines = lines_of(testing::internal::GetCapturedStdout());
    for (const std::string &l : r->lines)
        EXPECT_NE(jq(l, "."), "") << "not JSON: " << l;
}

ConvOptions nr_options(int nr, int hot, int use_gpu = 1, int demosaic = 0)
{
    ConvOptions o;
    conv_options_init(&o);
    o.nr = nr;
    o.hot = hot;
    o.use_gpu = use_gpu;
    o.demosaic = demosaic;
    return o;
}

} // namespace

// Options refused before anything is estimated, and nothing to do.
TEST(conv_prepare_nr, Options)
{
    struct Case {
        const char *name;
        int nr, hot, use_gpu, demosaic;
        int rc;
        const char *detail; // null: nothing printed
    } cases[] = {
        {"nr -1", -1, 0, 1, 0, 1, "--nr must be 0..150"},
        {"nr 50 on the processor", 50, 0, 0, 0, 1, "--nr needs GPU development (no --cpu)"},
        {"nr 50 bilinear", 50, 0, 1, 2, 1, "--nr needs the MHC or AHD debayer"},
        {"nr 50 AHD refined", 50, 1, 1, 3, 1, "--nr needs the MHC or AHD debayer"},
        {"nr 0 hot off", 0, 0, 1, 2, 0, nullptr},
    };
    Clip c;
    noise_clip(c, 64, 64, 1, 0);
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        NrRun r;
        run_nr(nr_options(k.nr, k.hot, k.use_gpu, k.demosaic), c.fs(), &r);
        EXPECT_EQ(r.rc, k.rc);
        EXPECT_EQ(r.model, nullptr);
        EXPECT_STREQ(r.text, "");
        EXPECT_EQ(r.strength, 0);
        EXPECT_EQ(r.hot, -1);
        EXPECT_TRUE(c.src.read.empty()) << "nothing is read";
        if (!k.detail) {
            EXPECT_TRUE(r.lines.empty());
            continue;
        }
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(jq(r.lines[0], ".ev"), "error");
        EXPECT_EQ(jq(r.lines[0], ".code"), "arg");
        EXPECT_EQ(jq(r.lines[0], ".detail"), k.detail);
    }
}

// The model of a 640x480 noise clip with planted hot photosites: the
// prepare event with the text built from the estimate's own statistics, the
// planted count, the settings; noise reduction on a 480-line frame gives the
// no-nr note, on a 512-line frame the strength.
TEST(conv_prepare_nr, Model)
{
    const int planted = 9;
    Clip c480, c512;
    noise_clip(c480, 640, 480, 8, planted);
    noise_clip(c512, 640, 512, 8, planted);

    // What the text must say, from an estimate of our own.
    NmodelStats st{};
    char err[256] = "";
    NoiseModel *m = nmodel_estimate(c480.fs(), nullptr, &st, err, sizeof err);
    ASSERT_NE(m, nullptr) << err;
    nmodel_free(m);
    ASSERT_GE(st.modules, 1);
    const char *axis = st.module[0].iso_axis ? "ISO" : "frame";
    const char *fit = st.module[0].fit_kind == NMODEL_DARK    ? "DARK"
                      : st.module[0].fit_kind == NMODEL_BLACK ? "BLACK"
                                                              : "FIT";
    const char *floor = st.module[0].black_kind == NMODEL_KEEP ? "KEEP" : "FLOOR";
    auto text = [&](const char *debayer) {
        return std::string(debayer) + ", " + axis + " table, " + fit + ", " + floor;
    };

    struct Case {
        const char *name;
        Clip *clip;
        int nr, hot, demosaic;
        std::string model;
        int want_hot;     // -1: any (no hot scan asked)
        int strength;
        float nr_strength;
        bool no_nr_note;
    } cases[] = {
        {"hot on", &c480, 0, 1, 0, text("MHC"), planted, 0, 0.0f, false},
        {"hot on, AHD", &c480, 0, 1, 1, text("AHD"), planted, 0, 0.0f, false},
        {"nr 50 on 480 lines", &c480, 50, 1, 0, text("MHC"), planted, 0, 0.0f, true},
        {"nr 50 on 512 lines", &c512, 50, 1, 0, "", planted, 50, 0.5f, false},
        {"nr 120 hot off on 512 lines", &c512, 120, 0, 1, "", 0, 120, 1.2f, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        NrRun r;
        run_nr(nr_options(k.nr, k.hot, 1, k.demosaic), k.clip->fs(), &r);
        EXPECT_EQ(r.rc, 0);
        ASSERT_NE(r.model, nullptr);
        if (!k.model.empty()) {
            EXPECT_EQ(r.text, k.model);
        }
        EXPECT_EQ(r.hot, k.want_hot);
        EXPECT_EQ(r.strength, k.strength);
        EXPECT_EQ(r.settings.noise_model, r.model);
        EXPECT_EQ(r.settings.hot_pixels, k.hot);
        EXPECT_FLOAT_EQ(r.settings.nr_strength, k.nr_strength);
        ASSERT_EQ(r.lines.size(), k.no_nr_note ? 2u : 1u);
        EXPECT_EQ(jq(r.lines[0], ".ev"), "prepare");
        EXPECT_EQ(jq(r.lines[0], ".model"), r.text);
        EXPECT_EQ(jq(r.lines[0], ".modules"), "1");
        EXPECT_EQ(jq(r.lines[0], ".hot"), std::to_string(k.want_hot));
        EXPECT_NE(jq(r.lines[0], ".ms >= 0"), "");
        if (k.no_nr_note) {
            EXPECT_EQ(jq(r.lines[1], ".ev"), "note");
            EXPECT_EQ(jq(r.lines[1], ".fallback"), "no-nr");
            EXPECT_EQ(jq(r.lines[1], ".msg"), "the frame is too small for noise reduction");
        }
    }
}

// No model: every frame damaged gives the no-model note with the
// estimator's text, and the run goes on without one. A source without a
// first-frame description counts as too small for noise reduction.
TEST(conv_prepare_nr, NoModelAndNoFirstFrame)
{
    Clip damaged;
    noise_clip(damaged, 640, 512, 4, 0);
    for (auto &f : damaged.src.frames)
        f.samples.clear();
    NmodelStats st{};
    char err[256] = "";
    ASSERT_EQ(nmodel_estimate(damaged.fs(), nullptr, &st, err, sizeof err), nullptr);
    ASSERT_NE(err[0], 0);
    {
        NrRun r;
        run_nr(nr_options(50, 1), damaged.fs(), &r);
        EXPECT_EQ(r.rc, 0);
        EXPECT_EQ(r.model, nullptr);
        EXPECT_EQ(r.hot, -1);
        EXPECT_EQ(r.strength, 0);
        EXPECT_EQ(r.settings.noise_model, nullptr);
        EXPECT_EQ(r.settings.hot_pixels, 0);
        ASSERT_EQ(r.lines.size(), 1u);
        EXPECT_EQ(jq(r.lines[0], ".ev"), "note");
        EXPECT_EQ(jq(r.lines[0], ".fallback"), "no-model");
        EXPECT_EQ(jq(r.lines[0], ".msg"), err);
    }
    Clip headless;
    noise_clip(headless, 640, 512, 4, 0);
    headless.src.no_first = true;
    NrRun r;
    run_nr(nr_options(50, 0), headless.fs(), &r);
    EXPECT_EQ(r.rc, 0);
    ASSERT_NE(r.model, nullptr);
    EXPECT_EQ(r.strength, 0);
    EXPECT_EQ(r.settings.nr_strength, 0.0f);
    ASSERT_EQ(r.lines.size(), 2u);
    EXPECT_EQ(jq(r.lines[1], ".fallback"), "no-nr");
}
