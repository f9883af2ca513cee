// Clip sessions on real clips made by the test-data writers: the description
// and its level sizes, processor frames against a developer of the test's
// own, unreadable frames, settings changes, sound, the noise model and the
// stabilisation set-up, frames read across a settings change, closing
// while work runs, and a clip renamed over while its session is open or
// while it opens.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "core/clip/audio_read.h"
#include "core/develop/imu/json_reader.h"
#include "imp_fake.h"
#include "importer/imp_convert.h"
#include "importer/imp_utf.h"
#include "tests/support/test_util.h"
#include "tools/mkrawzip/rawzip_build.h"
#include "tools/wavgen/wav_gen.h"

using namespace impfake;

namespace {

std::vector<char16_t> clip_u16(const std::string &s)
{
    std::vector<char16_t> u(s.size() + 1);
    size_t n = 0;
    EXPECT_EQ(imp_utf8_to_utf16(s.c_str(), s.size(), u.data(), u.size(), &n), 0);
    return u;
}

void set_lut(ImportSettings *s, const std::string &path)
{
    std::vector<char16_t> u = clip_u16(path);
    ASSERT_LE(u.size(), IMP_LUT_PATH_UNITS);
    memcpy(s->lutPath, u.data(), u.size() * sizeof(char16_t));
}

// A .lirvo clip of the writer's options: coded frames that decode, or
// (coded false) frames of random slices that no decoder accepts.
std::string lirvo(const vxtest::TempDir &d, const std::string &name, const std::string &opts, bool coded = true)
{
    const std::string path = d.file(name);
    const std::string cmd = vxtest::bin("mklirvo") + " --full-area --no-manifest " + (coded ? "--coder rice " : "") +
                            opts + " " + path + " >/dev/null 2>&1";
    EXPECT_EQ(vxtest::run(cmd), 0) << cmd;
    return path;
}

std::string rawzip(const vxtest::TempDir &d, const std::string &name, const std::string &opts)
{
    const std::string path = d.file(name);
    const std::string cmd = vxtest::bin("mkrawzip") + " " + path + " " + opts + " >/dev/null 2>&1";
    EXPECT_EQ(vxtest::run(cmd), 0) << cmd;
    return path;
}

ImportClip *open_clip(const std::string &path, const ImportSettings *s, ImportClipInfo *info, std::string *err = nullptr)
{
    char e[512] = "x";
    ImportClip *c = imp_clip_open(clip_u16(path).data(), s, info, e, sizeof e);
    if (err)
        *err = e;
    return c;
}

void real_reader()
{
    imp_set_reader_work(imp_reader_work);
    imp_set_cpu_only(1);
}

std::vector<uint8_t> frame(ImportClip *c, const ImportClipInfo &info, int64_t f, int level, int kind, int *rc)
{
    int w = info.width, h = info.height;
    if (level == 2 && info.quarterWidth) {
        w = info.quarterWidth;
        h = info.quarterHeight;
    } else if (level >= 1 && info.halfWidth) {
        w = info.halfWidth;
        h = info.halfHeight;
    }
    const int rb = imp_row_bytes(kind, w);
    std::vector<uint8_t> buf((size_t)rb * h);
    *rc = imp_get_frame(c, f, f, level, kind, buf.data(), rb, nullptr, nullptr);
    return buf;
}

TEST(imp_clip, DescriptionAndLevels)
{
    real_reader();
    vxtest::TempDir d;
    const struct {
        const char *name;
        std::string size;
        int w, h, hw, hh, qw, qh;
    } cases[] = {
        {"3840x2160: half and quarter", "3840x2160", 3840, 2160, 1920, 1080, 960, 540},
        {"1920x1080: neither", "1920x1080", 1920, 1080, 0, 0, 0, 0},
        {"4000x3000: the fit is not half", "4000x3000", 4000, 3000, 0, 0, 0, 0},
        {"4004 wide: cut to 4000", "4004x3000", 4000, 3000, 0, 0, 0, 0},
        {"320x2160: half 160x1080", "320x2160", 320, 2160, 160, 1080, 80, 540},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        // Only the first frame's description counts: frames that do not decode will do.
        const std::string p = lirvo(d, "s.lirvo", "--frames 2 --size " + k.size, false);
        ImportClipInfo info;
        std::string err;
        ImportClip *c = open_clip(p, nullptr, &info, &err);
        ASSERT_TRUE(c) << err;
        EXPECT_EQ(info.width, k.w);
        EXPECT_EQ(info.height, k.h);
        EXPECT_EQ(info.halfWidth, k.hw);
        EXPECT_EQ(info.halfHeight, k.hh);
        EXPECT_EQ(info.quarterWidth, k.qw);
        EXPECT_EQ(info.quarterHeight, k.qh);
        EXPECT_EQ(info.isLirvo, 1u);
        EXPECT_EQ(info.frames, 2);
        EXPECT_EQ(strncmp(info.formatName, ".lirvo RAW", 10), 0) << info.formatName;
        EXPECT_EQ(info.curveId, 2);  // the default curve choice 0
        imp_clip_close(c);
    }
    const std::string z = rawzip(d, "z.zip", "--frames 3 --size 64x48");
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(z, nullptr, &info, &err);
    ASSERT_TRUE(c) << err;
    EXPECT_STREQ(info.formatName, "CinemaDNG RAW-ZIP");
    EXPECT_EQ(info.isLirvo, 0u);
    EXPECT_EQ(info.frames, 3);
    imp_clip_close(c);
}

// The start timecode the editor gets is a time of day, as in the movie's
// timecode track and the DNGs' TimeCodes: a recording that starts at or past
// midnight (header timecode counted on from the day before) starts again at
// hour 0. Before, the hours ran on: 24:00:01:00 for 00:00:01:00.
TEST(imp_clip, StartTimecodeIsATimeOfDay)
{
    real_reader();
    vxtest::TempDir d;
    const struct {
        const char *name;
        bool lirvo;
        std::string opts;
        const char *want;
    } cases[] = {
        {"last frame of the day", true, "--header-field 4176:IBBH:2591999,30,1,0", "23:59:59:29"},
        {"midnight", true, "--header-field 4176:IBBH:2592000,30,1,0", "00:00:00:00"},
        {"one second past midnight", true, "--header-field 4176:IBBH:2592030,30,1,0", "00:00:01:00"},
        {"two days on", true, "--header-field 4176:IBBH:5401837,30,1,0", "02:01:01:07"},
        {"no start: hour 1", true, "--header-field 4176:B:0", "01:00:00:00"},
        {"archive mark past midnight", false, "--fps-tag 30/1 --timecode 10:00:00:00 --tc-mark 1:2592030",
         "00:00:01:00"},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string p = k.lirvo ? lirvo(d, "t.lirvo", "--frames 2 --fps 30 --size 64x32 " + k.opts, false)
                                      : rawzip(d, "t.zip", "--frames 2 --size 64x48 " + k.opts);
        ImportClipInfo info;
        std::string err;
        ImportClip *c = open_clip(p, nullptr, &info, &err);
        ASSERT_TRUE(c) << err;
        EXPECT_STREQ(info.timecode, k.want);
        imp_clip_close(c);
    }
}

TEST(imp_clip, OpenFailuresAndTheirTexts)
{
    real_reader();
    vxtest::TempDir d;
    const std::string good = lirvo(d, "g.lirvo", "--frames 2 --size 64x32");
    ASSERT_TRUE(vxtest::write_file(d.file("text.lirvo"), "not a clip at all\n", 18));
    ASSERT_TRUE(vxtest::write_file(d.file("broken.cube"), "LUT_3D_SIZE 2\n0 0 0\n", 20));
    ASSERT_TRUE(vxtest::write_file(d.file("ok.cube"),
                                   "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n", 62));
    ASSERT_TRUE(vxtest::write_file(d.file("empty.lirvo"), "", 0));
    const std::string pipe = d.file("pipe.lirvo");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    ImportSettings curve9, bad_demosaic, lut_dir, lut_broken, lut_missing, curve9_lut;
    for (ImportSettings *s : {&curve9, &bad_demosaic, &lut_dir, &lut_broken, &lut_missing, &curve9_lut})
        imp_settings_reset(s);
    curve9.curve = 9;
    bad_demosaic.debayer = 7;
    set_lut(&lut_dir, d.path());
    set_lut(&lut_broken, d.file("broken.cube"));
    set_lut(&lut_missing, d.file("none.cube"));
    curve9_lut.curve = 9;
    set_lut(&curve9_lut, d.file("ok.cube"));
    const struct {
        const char *name;
        std::string path;
        const ImportSettings *s;
        const char *err;  // null: opens
    } cases[] = {
        {"missing file", d.file("none.lirvo"), nullptr, "cannot open the file"},
        {"a folder", d.path(), nullptr, ""},
        {"foreign bytes", d.file("text.lirvo"), nullptr, ""},
        {"empty file", d.file("empty.lirvo"), nullptr, ""},
        {"a named pipe", pipe, nullptr, "cannot open the file"},
        {"curve 9 without a LUT", good, &curve9, "output curve 9 is not supported yet"},
        {"demosaic 7", good, &bad_demosaic, "bad demosaic 7"},
        {"LUT path is a folder", good, &lut_dir, ""},
        {"broken LUT", good, &lut_broken, ""},
        {"missing LUT", good, &lut_missing, ""},
        {"linear DNG frames", rawzip(d, "lin.zip", "--frames 2 --dng-preset linear"), nullptr, "CFA is not Bayer"},
    };
    // An open that waits on the named pipe would hold the caller for good:
    // after a while a writer comes and goes to let it fail, and the row's
    // text shows it.
    std::atomic<bool> table_done{false};
    std::thread release_pipe([&] {
        for (int waited = 0; !table_done.load(); waited++) {
            if (waited >= 200) {
                const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    close(fd);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ImportClipInfo info;
        std::string err;
        ImportClip *c = open_clip(k.path, k.s, &info, &err);
        EXPECT_FALSE(c);
        imp_clip_close(c);
        EXPECT_FALSE(err.empty());
        if (*k.err) {
            EXPECT_EQ(err, k.err);
        }
    }
    table_done.store(true);
    release_pipe.join();
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(good, &curve9_lut, &info, &err);
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(info.curveId, 0);
    EXPECT_EQ(c->dev.curve, 2);
    imp_clip_close(c);
    EXPECT_FALSE(imp_clip_open(nullptr, nullptr, &info, nullptr, 0));
}

// The pipeline's processor frames equal a developer made by the test from
// the same template.
TEST(imp_clip, ProcessorFramesEqualTheDeveloper)
{
    real_reader();
    vxtest::TempDir d;
    const std::string clips[] = {lirvo(d, "f.lirvo", "--frames 4 --size 96x64"),
                                 rawzip(d, "f.zip", "--frames 4 --size 96x64"),
                                 rawzip(d, "p.zip", "--frames 4 --dng-preset cfa12"),
                                 rawzip(d, "j.zip", "--frames 4 --dng-preset lj92-strips")};
    for (const std::string &p : clips) {
        SCOPED_TRACE(p);
        ImportClipInfo info;
        std::string err;
        ImportClip *c = open_clip(p, nullptr, &info, &err);
        ASSERT_TRUE(c) << err;
        int fd = open(p.c_str(), O_RDONLY);
        FrameSource *src = nullptr;
        char e[256];
        ASSERT_EQ(fsrc_open(&src, fd, e, sizeof e), 0) << e;
        DevSettings s = {};
        s.warp = s.vignette = 1.0f;
        s.curve = 2;
        s.width_multiple = 8;
        char de[512];
        Developer *dev = dev_create(src->ops->first_dng(src), &s, de, sizeof de);
        ASSERT_TRUE(dev) << de;
        SourceFrame sf = {};
        for (int f = 0; f < 4; f++) {
            SCOPED_TRACE(f);
            int rc;
            std::vector<uint8_t> got = frame(c, info, f, 0, IMP_PIXEL_RGB48, &rc);
            ASSERT_EQ(rc, 0);
            ASSERT_EQ(src->ops->read_frame(src, c->timeline.slot_map[f].frame, &sf, FSRC_READ_UNPACK16), 0);
            std::vector<uint8_t> want(got.size());
            ASSERT_EQ(dev_develop_read(dev, &sf, (uint16_t *)want.data()), 0);
            EXPECT_TRUE(got == want);
        }
        fsrc_frame_release(&sf);
        dev_free(dev);
        src->ops->destroy(src);
        close(fd);
        imp_clip_close(c);
    }
}

TEST(imp_clip, QuarterLevelAndLinearFloat)
{
    real_reader();
    vxtest::TempDir d;
    const std::string p = lirvo(d, "q.lirvo", "--frames 2 --size 320x2160");
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(p, nullptr, &info, &err);
    ASSERT_TRUE(c) << err;
    int rc;
    std::vector<uint8_t> half = frame(c, info, 0, 1, IMP_PIXEL_RGB48, &rc);
    ASSERT_EQ(rc, 0);
    std::vector<uint8_t> q6 = frame(c, info, 0, 2, IMP_PIXEL_V210, &rc);
    ASSERT_EQ(rc, 0);
    // The quarter of the half level, converted by the test.
    const int qrb = imp_row_bytes(IMP_PIXEL_V210, info.quarterWidth);
    std::vector<uint8_t> want((size_t)qrb * info.quarterHeight);
    ImpConvertJob job = {(const uint16_t *)half.data(), info.quarterWidth, info.quarterHeight, IMP_PIXEL_V210,
                         (size_t)qrb, 1, want.data(), 1};
    ASSERT_EQ(imp_convert_rows(&job, 0), 0);
    EXPECT_TRUE(q6 == want);
    imp_clip_close(c);

    // Linear output of an overexposed frame keeps values above 1.0.
    ImportSettings s;
    imp_settings_reset(&s);
    s.curve = IMP_CURVE_LINEAR;
    s.ev = 3;
    const std::string small = lirvo(d, "l.lirvo", "--frames 2 --size 64x32");
    c = open_clip(small, &s, &info, &err);
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(info.curveId, 4);
    std::vector<uint8_t> f3 = frame(c, info, 0, 0, IMP_PIXEL_BGRAF, &rc);
    ASSERT_EQ(rc, 0);
    const float *v = (const float *)f3.data();
    float top = 0;
    for (size_t i = 0; i < f3.size() / 4; i++)
        if (i % 4 != 3)
            top = std::max(top, v[i]);
    EXPECT_GT(top, 1.0f);
    imp_clip_close(c);
}

TEST(imp_clip, UnreadableFramesAreRepairedOrFail)
{
    real_reader();
    capture_log();
    vxtest::TempDir d;
    const std::string z = rawzip(d, "d.zip", "--frames 8 --size 64x48 --damage-at 5");
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(z, nullptr, &info, &err);
    ASSERT_TRUE(c) << err;
    int rc;
    frame(c, info, 5, 0, IMP_PIXEL_RGB48, &rc);
    EXPECT_EQ(rc, 0);
    bool line = false;
    for (const std::string &l : log_lines())
        line |= l.rfind("frame 5 unreadable: ", 0) == 0;
    EXPECT_TRUE(line);
    imp_clip_close(c);

    // Every frame unreadable: failures after four attempts each, no hang.
    const std::string bad = lirvo(d, "bad.lirvo", "--frames 3 --size 64x32", false);
    c = open_clip(bad, nullptr, &info, &err);
    if (c) {
        clear_log();
        for (int f = 0; f < 3; f++) {
            frame(c, info, f, 0, IMP_PIXEL_RGB48, &rc);
            EXPECT_EQ(rc, -1);
        }
        imp_clip_close(c);
        EXPECT_GE(count_lines("frame 0 unreadable"), 1);
    }
    imp_set_log_sink(nullptr);
}

TEST(imp_clip, SettingsApply)
{
    real_reader();
    capture_log();
    vxtest::TempDir d;
    const std::string p = lirvo(d, "a.lirvo", "--frames 3 --size 64x32");
    ASSERT_TRUE(vxtest::write_file(d.file("broken.cube"), "LUT_3D_SIZE 2\n0 0 0\n", 20));
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(p, nullptr, &info, &err);
    ASSERT_TRUE(c) << err;
    int rc;
    std::vector<uint8_t> before = frame(c, info, 1, 0, IMP_PIXEL_RGB48, &rc);
    ASSERT_EQ(rc, 0);
    ImportSettings cur;
    imp_settings_get(c, &cur);
    const struct {
        const char *name;
        void (*change)(ImportSettings *, const std::string &);
        int result;
    } cases[] = {
        {"processor choice", [](ImportSettings *s, const std::string &) { s->cpuOnly = 1; }, 1},
        {"curve", [](ImportSettings *s, const std::string &) { s->curve = 2; }, 1},
        {"narrow range", [](ImportSettings *s, const std::string &) { s->narrowRange = 1; }, 1},
        {"LUT presence", [](ImportSettings *s, const std::string &dir) { set_lut(s, dir + "/broken.cube"); }, 1},
        {"mode word", [](ImportSettings *s, const std::string &) { s->autoMode = 0; }, 1},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ImportSettings n = cur;
        k.change(&n, d.path());
        char e[256] = "";
        EXPECT_EQ(imp_settings_apply(c, &n, e, sizeof e), k.result);
        ImportSettings now;
        imp_settings_get(c, &now);
        EXPECT_EQ(memcmp(&now, &cur, sizeof now), 0);
    }
    // An unreadable LUT on a session that has one: refused, old settings kept.
    ImportSettings with_lut;
    imp_settings_reset(&with_lut);
    ASSERT_TRUE(vxtest::write_file(d.file("ok.cube"),
                                   "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n", 62));
    set_lut(&with_lut, d.file("ok.cube"));
    ImportClipInfo li;
    ImportClip *cl = open_clip(p, &with_lut, &li, &err);
    ASSERT_TRUE(cl) << err;
    ImportSettings broken = with_lut;
    memset(broken.lutPath, 0, sizeof broken.lutPath);
    set_lut(&broken, d.file("broken.cube"));
    broken.ev = 1;
    char e[256] = "";
    EXPECT_EQ(imp_settings_apply(cl, &broken, e, sizeof e), -1);
    EXPECT_STRNE(e, "");
    ImportSettings now;
    imp_settings_get(cl, &now);
    EXPECT_EQ(memcmp(&now, &with_lut, sizeof now), 0);
    // A readable new LUT with a setting that is refused: the session keeps
    // developing through its own LUT, not the new one.
    std::vector<uint8_t> lut_before = frame(cl, li, 1, 0, IMP_PIXEL_RGB48, &rc);
    ASSERT_EQ(rc, 0);
    ASSERT_TRUE(vxtest::write_file(d.file("grey.cube"),
                                   "LUT_3D_SIZE 2\n.5 .5 .5\n.5 .5 .5\n.5 .5 .5\n.5 .5 .5\n.5 .5 .5\n.5 .5 .5\n"
                                   ".5 .5 .5\n.5 .5 .5\n",
                                   86));
    ImportSettings grey = with_lut;
    memset(grey.lutPath, 0, sizeof grey.lutPath);
    set_lut(&grey, d.file("grey.cube"));
    grey.debayer = 9;
    EXPECT_EQ(imp_settings_apply(cl, &grey, e, sizeof e), -1);
    EXPECT_STREQ(e, "bad demosaic 9");
    imp_settings_get(cl, &now);
    EXPECT_EQ(memcmp(&now, &with_lut, sizeof now), 0);
    EXPECT_TRUE(frame(cl, li, 1, 0, IMP_PIXEL_RGB48, &rc) == lut_before);
    EXPECT_EQ(rc, 0);
    imp_clip_close(cl);

    // Exposure alone: applied, the next frame develops again.
    ImportSettings n = cur;
    n.ev = 2;
    EXPECT_EQ(imp_settings_apply(c, &n, e, sizeof e), 0);
    std::vector<uint8_t> after = frame(c, info, 1, 0, IMP_PIXEL_RGB48, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_FALSE(before == after);
    EXPECT_EQ(count_lines("options: ev 2.00, wb as shot 0/0.0, demosaic 0, warp 100, vignette 100, nr 0, hot 0, "
                          "stab 0, lut off -> applied"),
              1);
    // A bad demosaic choice is rejected and the old settings stay.
    n.debayer = 9;
    EXPECT_EQ(imp_settings_apply(c, &n, e, sizeof e), -1);
    EXPECT_STREQ(e, "bad demosaic 9");
    imp_settings_get(c, &now);
    EXPECT_EQ(now.debayer, 0);
    EXPECT_EQ(now.ev, 2.0f);
    // Stabilisation asked for twice sets up once.
    clear_log();
    n.debayer = 0;
    n.stabilize = 1;
    imp_settings_apply(c, &n, e, sizeof e);
    n.ev = 1;
    imp_settings_apply(c, &n, e, sizeof e);
    EXPECT_EQ(count_lines("stabilization: "), 1);
    EXPECT_EQ(imp_settings_apply(nullptr, &n, e, sizeof e), -1);
    EXPECT_EQ(imp_settings_apply(c, nullptr, e, sizeof e), -1);
    imp_clip_close(c);
    imp_set_log_sink(nullptr);
}

// New settings while other host threads keep asking for frames: frames
// queued while the apply waits for the session's readers leave the read-job
// queue with the nodes the apply drops, so no reader takes a freed node.
TEST(imp_clip, SettingsApplyWhileFramesAreQueued)
{
    install();
    vxtest::TempDir d;
    const std::string p = lirvo(d, "a.lirvo", "--frames 12 --size 64x32");
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(p, nullptr, &info, &err);
    ASSERT_TRUE(c) << err;
    Fake &f = fake();
    {
        std::lock_guard<std::mutex> lk(f.m);
        f.gate.insert(0);
    }
    // A reader holds frame 0 inside its work.
    int rc0 = 1;
    std::thread host([&] { frame(c, info, 0, 0, IMP_PIXEL_RGB48, &rc0); });
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(f.m);
        return f.working == 1;
    }));
    imp_test_hold_readers(1);
    imp_prefetch(c, 3, 0);
    ImportSettings n;
    imp_settings_get(c, &n);
    n.ev = 1;
    int applied = 2;
    std::thread apply([&] {
        char e[256] = "";
        applied = imp_settings_apply(c, &n, e, sizeof e);
    });
    // Frame 3 cancelled: the apply now waits for the reader of frame 0.
    ASSERT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(c->lock);
        const ImportFrameNode *m = find_node(c, 3);
        return m && m->state == IMP_NODE_CANCELLED;
    }));
    // Another host thread queues a frame meanwhile.
    imp_prefetch(c, 5, 0);
    open_gate(0);
    apply.join();
    host.join();
    EXPECT_EQ(applied, 0);
    EXPECT_EQ(rc0, 0);
    {
        // Every node in the queue is a live node of the session (pointers
        // compared before any is followed).
        std::lock_guard<std::mutex> lk(c->lock);
        ImpPipeline &pipe = imp_pipe();
        std::lock_guard<std::mutex> q(pipe.queue_lock);
        std::set<const ImportFrameNode *> live;
        for (const ImportFrameNode *m = c->nodes; m; m = m->nextInSession)
            live.insert(m);
        bool stale = false;
        for (const ImportFrameNode *m = pipe.queue_head; m && !stale; m = m->nextInQueue)
            stale = !live.count(m);
        EXPECT_FALSE(stale) << "a freed node is still in the read-job queue";
        if (stale) {
            pipe.queue_head = pipe.queue_tail = nullptr;
            for (ImportFrameNode *m = c->nodes; m; m = m->nextInSession)
                if (m->state == IMP_NODE_QUEUED)
                    m->state = IMP_NODE_CANCELLED;
        }
    }
    imp_test_hold_readers(0);
    int rc5 = 1;
    std::vector<uint8_t> f5 = frame(c, info, 5, 0, IMP_PIXEL_RGB48, &rc5);
    EXPECT_EQ(rc5, 0);
    ASSERT_GE(f5.size(), 2u);
    EXPECT_EQ(f5[0] | f5[1] << 8, pattern_r(5));
    imp_clip_close(c);
}

// What a settings change finds in flight: a frame a reader took after the
// change had waited for the session's readers (queued meanwhile by another
// host thread, or asked for by a request that then waits for it). Once read
// it is not served again: it was read for the settings before the change.
struct InFlight {
    ImportClipInfo info;
    int64_t frame;
    bool request;
    std::thread waiter;
    int waiter_rc;
};
InFlight g_in_flight;

void read_during_apply(ImportClip *c)
{
    InFlight &k = g_in_flight;
    if (k.request)
        k.waiter = std::thread([c, &k] { frame(c, k.info, k.frame, 0, IMP_PIXEL_RGB48, &k.waiter_rc); });
    else
        imp_prefetch(c, k.frame, 0);
    Fake &f = fake();
    EXPECT_TRUE(wait_until([&] {
        std::lock_guard<std::mutex> lk(f.m);
        return f.working == 1 && f.reads[k.frame] == 1;
    }));
}

TEST(imp_clip, FramesReadAcrossASettingsChangeAreReadAgain)
{
    install();
    vxtest::TempDir d;
    const std::string p = lirvo(d, "a.lirvo", "--frames 12 --size 64x32");
    const struct {
        const char *name;
        bool request;
    } cases[] = {
        {"queued by another thread", false},
        {"asked for by a waiting request", true},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        install();
        InFlight &in = g_in_flight;
        ImportClip *c = open_clip(p, nullptr, &in.info);
        ASSERT_TRUE(c);
        in.frame = 4;
        in.request = k.request;
        in.waiter_rc = 1;
        Fake &f = fake();
        {
            std::lock_guard<std::mutex> lk(f.m);
            f.gate.insert(in.frame);
        }
        imp_test_on_apply_cancelled(read_during_apply);
        ImportSettings n;
        imp_settings_get(c, &n);
        n.ev = 1;
        char e[256] = "";
        EXPECT_EQ(imp_settings_apply(c, &n, e, sizeof e), 0) << e;
        imp_test_on_apply_cancelled(nullptr);
        open_gate(in.frame);
        if (in.waiter.joinable()) {
            in.waiter.join();
            EXPECT_EQ(in.waiter_rc, 0);
        }
        ASSERT_TRUE(wait_until([&] {
            std::lock_guard<std::mutex> lk(f.m);
            return f.done[in.frame] == 1;
        }));
        // Read again for the new settings, then served from the cache.
        for (int i = 0; i < 2; i++) {
            int rc = 1;
            frame(c, in.info, in.frame, 0, IMP_PIXEL_RGB48, &rc);
            EXPECT_EQ(rc, 0);
            std::lock_guard<std::mutex> lk(f.m);
            EXPECT_EQ(f.reads[in.frame], 2) << "request " << i;
        }
        imp_clip_close(c);
    }
}

TEST(imp_clip, SoundAsFloatSamples)
{
    real_reader();
    vxtest::TempDir d;
    const struct {
        const char *name;
        int gen, bytes;  // the writer's format code
    } cases[] = {{"16-bit", 1, 2}, {"24-bit", 2, 3}, {"32-bit", 3, 4}, {"float", 4, 4}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string p =
            lirvo(d, "s.lirvo", "--frames 4 --size 64x32 --audio-gen 48000:2:" + std::to_string(k.gen));
        ImportClipInfo info;
        std::string err;
        ImportClip *c = open_clip(p, nullptr, &info, &err);
        ASSERT_TRUE(c) << err;
        ASSERT_EQ(info.hasAudio, 1);
        ASSERT_EQ(info.channels, 2);
        // The reference: the same sample frames through the core's reader.
        const TimelineAudio &a = c->timeline.audio;
        ASSERT_EQ(a.block_align, 2 * k.bytes);
        std::vector<uint8_t> raw(100 * (size_t)a.block_align);
        ASSERT_EQ(audio_read(c->clip_fd, &a, 0, 100, raw.data()), 100);
        std::vector<float> l(200, 9), r(200, 9);
        float *ch[2] = {l.data(), r.data()};
        ASSERT_EQ(imp_read_audio(c, -100, 200, ch), 0);
        for (int i = 0; i < 100; i++)
            ASSERT_EQ(l[i], 0.0f);
        for (int i = 0; i < 100; i++) {
            const uint8_t *s = raw.data() + (size_t)i * a.block_align;
            float want;
            if (a.format == 3) {
                memcpy(&want, s, 4);
            } else if (a.bits == 16) {
                want = (float)(int16_t)(s[0] | s[1] << 8) / 32768.0f;
            } else if (a.bits == 24) {
                want = (float)(int32_t)((uint32_t)s[0] << 8 | (uint32_t)s[1] << 16 | (uint32_t)s[2] << 24) /
                       2147483648.0f;
            } else {
                int32_t v;
                memcpy(&v, s, 4);
                want = (float)v / 2147483648.0f;
            }
            ASSERT_EQ(l[100 + i], want) << i;
        }
        // Wholly before the sound, past its end, bad counts.
        EXPECT_EQ(imp_read_audio(c, -300, 200, ch), 0);
        EXPECT_EQ(l[199], 0.0f);
        EXPECT_EQ(imp_read_audio(c, 1LL << 62, 10, ch), 0);
        EXPECT_EQ(imp_read_audio(c, -(1LL << 62), 10, ch), 0);
        EXPECT_EQ(imp_read_audio(c, info.audioFrames - 5, 10, ch), 0);
        EXPECT_EQ(l[9], 0.0f);
        EXPECT_EQ(imp_read_audio(c, 0, 0, ch), -1);
        EXPECT_EQ(imp_read_audio(c, 0, -4, ch), -1);
        EXPECT_EQ(imp_read_audio(nullptr, 0, 4, ch), -1);
        imp_clip_close(c);
    }
}

// An archive's WAV that the timeline leads with silence (it is taken to end
// with the pictures, 0.11 s late): the lead reads as 0.0 in every sample
// format. 8-bit PCM is unsigned, its silence the byte 128; the lead's zero
// bytes read as -1.0 there before (a full-scale step at the start), while
// 16-bit, whose silence they are, is the control.
TEST(imp_clip, ArchiveSoundLeadIsSilentInEveryFormat)
{
    real_reader();
    vxtest::TempDir d;
    const struct {
        const char *name;
        int rate, channels, bits;
    } cases[] = {{"8-bit mono", 8000, 1, 8}, {"8-bit stereo", 8000, 2, 8}, {"16-bit stereo", 48000, 2, 16}};
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        WavgSpec w;
        w.rate = k.rate;
        w.channels = k.channels;
        w.bits = k.bits;
        w.frames = (uint64_t)k.rate * 2;  // as long as the 48 frames at 24 fps
        const std::string wav = d.file("s.wav");
        ASSERT_TRUE(vxtest::write_file(wav, wavg_build(w)));
        const std::string z = rawzip(d, "s.zip", "--frames 48 --size 64x48 --sound " + wav);
        ImportClipInfo info;
        std::string err;
        ImportClip *c = open_clip(z, nullptr, &info, &err);
        ASSERT_TRUE(c) << err;
        ASSERT_EQ(info.hasAudio, 1);
        const TimelineAudio &a = c->timeline.audio;
        ASSERT_EQ(a.pad, (i64)llround(0.11 * k.rate));
        const int n = (int)a.pad + 50;
        std::vector<std::vector<float>> out(k.channels, std::vector<float>(n, 9));
        std::vector<float *> ch;
        for (auto &v : out)
            ch.push_back(v.data());
        ASSERT_EQ(imp_read_audio(c, 0, n, ch.data()), 0);
        // The first source frames, as the core delivers them after the lead.
        std::vector<uint8_t> raw(50 * (size_t)a.block_align);
        ASSERT_EQ(audio_read(c->clip_fd, &a, a.pad, 50, raw.data()), 50);
        for (int j = 0; j < k.channels; j++) {
            for (int i = 0; i < (int)a.pad; i++)
                ASSERT_EQ(out[j][i], 0.0f) << "channel " << j << ", frame " << i;
            for (int i = 0; i < 50; i++) {
                const uint8_t *s = raw.data() + (size_t)i * a.block_align + (size_t)j * (k.bits / 8);
                const float want = k.bits == 8 ? ((float)s[0] - 128.0f) / 128.0f
                                               : (float)(int16_t)(s[0] | s[1] << 8) / 32768.0f;
                ASSERT_EQ(out[j][a.pad + i], want) << "channel " << j << ", frame " << i;
            }
        }
        // A read that starts inside the lead and one wholly in it.
        ASSERT_EQ(imp_read_audio(c, a.pad - 3, 6, ch.data()), 0);
        EXPECT_EQ(out[0][2], 0.0f);
        ASSERT_EQ(imp_read_audio(c, 10, 20, ch.data()), 0);
        EXPECT_EQ(out[0][19], 0.0f);
        imp_clip_close(c);
    }
}

TEST(imp_clip, NoiseModelAndStabilisation)
{
    real_reader();
    capture_log();
    vxtest::TempDir d;
    const std::string p = lirvo(d, "n.lirvo", "--frames 4 --size 64x32");
    ImportSettings s;
    imp_settings_reset(&s);
    s.nr = 50;
    const struct {
        const char *name;
        int cpu, debayer, state;
    } cases[] = {{"processor", 1, 0, 4}, {"bilinear", 0, 2, 3}, {"no model for so small a clip", 0, 0, 1}};
    imp_set_cpu_only(0);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        s.cpuOnly = k.cpu;
        s.debayer = k.debayer;
        ImportClipInfo info;
        std::string err;
        ImportClip *c = open_clip(p, &s, &info, &err);
        ASSERT_TRUE(c) << err;
        int rc;
        frame(c, info, 0, 0, IMP_PIXEL_RGB48, &rc);  // waits for the model
        EXPECT_EQ(rc, 0);
        {
            std::lock_guard<std::mutex> lk(c->lock);
            EXPECT_EQ(c->nm_done, 1);
        }
        EXPECT_EQ(imp_nr_state(c), k.state);
        imp_clip_close(c);
    }
    EXPECT_GE(count_lines("noise model: "), 3);

    clear_log();
    ImportSettings st;
    imp_settings_reset(&st);
    st.stabilize = 1;
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(p, &st, &info, &err);
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(count_lines("stabilization: off for this clip: "), 1);
    imp_clip_close(c);
    const std::string g = lirvo(d, "g.lirvo", "--frames 8 --size 64x32 --preset gyro");
    c = open_clip(g, &st, &info, &err);
    if (c) {
        const std::vector<std::string> lines = log_lines();
        int on = 0;
        for (const std::string &l : lines)
            on += l.rfind("stabilization: ", 0) == 0 && l.rfind("stabilization: off", 0) != 0;
        EXPECT_EQ(on + count_lines("stabilization: off for this clip: "), 2);
        imp_clip_close(c);
    }
    imp_set_log_sink(nullptr);
}

TEST(imp_clip, CloseWhileRequestsAndTheEstimateRun)
{
    real_reader();
    vxtest::TempDir d;
    const std::string p = lirvo(d, "c.lirvo", "--frames 12 --size 64x32");
    ImportSettings s;
    imp_settings_reset(&s);
    s.nr = 50;
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(p, &s, &info, &err);
    ASSERT_TRUE(c) << err;
    std::vector<std::thread> host;
    for (int t = 0; t < 8; t++)
        host.emplace_back([&, t] {
            int rc;
            for (int f = t; f < 12; f += 4)
                frame(c, info, f, 0, IMP_PIXEL_BGRA8, &rc);
        });
    for (std::thread &t : host)
        t.join();
    imp_clip_close(c);  // requests done; read-ahead and perhaps the estimate still run

    // Closing at once: the estimate is cancelled, nothing waits.
    c = open_clip(p, &s, &info, &err);
    ASSERT_TRUE(c) << err;
    for (int f = 0; f < 12; f++)
        imp_prefetch(c, f, 0);
    imp_clip_close(c);
}

}  // namespace

namespace {

// The stabilisation warp a graphics-card developer of the session gets: the
// same matrices as a state the test sets up itself on the same clip, and
// identities where the session has no stabilisation.
TEST(imp_clip, StabilisationCallback)
{
    real_reader();
    capture_log();
    vxtest::TempDir d;
    const std::string cmd = vxtest::bin("mkshaky") + " " + d.path() + " --frames 12 --size 160x96 >/dev/null 2>&1";
    ASSERT_EQ(vxtest::run(cmd), 0) << cmd;
    const std::string p = d.file("shaky.zip");
    ImportSettings s;
    imp_settings_reset(&s);
    s.stabilize = 1;
    ImportClipInfo info;
    std::string err;
    ImportClip *c = open_clip(p, &s, &info, &err);
    ASSERT_TRUE(c) << err;
    EXPECT_EQ(c->stab_ok, 1);
    EXPECT_EQ(count_lines("stabilization: off"), 0);
    EXPECT_EQ(count_lines("stabilization: "), 1);

    // The test's own state and developer parameters.
    const int fd = open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ClipContext clip = {};
    ASSERT_EQ(clip_open_nocache(&clip, fd, CLIP_OPEN_LIRVO), 0) << clip.error;
    Timeline tl = {};
    ASSERT_EQ(timeline_build(&tl, &clip, TIMELINE_GRID), 0) << tl.error;
    StabState own = {};
    StabOptions opt = {};
    char e[512];
    ASSERT_EQ(stab_setup(&own, &clip, &tl, &opt, e, sizeof e), 0) << e;
    Developer *dev = dev_create(c->source->ops->first_dng(c->source), &c->dev, e, sizeof e);
    ASSERT_TRUE(dev) << e;
    unsigned aw = 0, ah = 0;
    dev_active_size(dev, &aw, &ah);

    ImportSettings plain;
    imp_settings_reset(&plain);
    ImportClip *unstab = open_clip(p, &plain, &info, &err);
    ASSERT_TRUE(unstab) << err;
    float ident[16][9];
    for (auto &m : ident)
        for (int k = 0; k < 9; k++)
            m[k] = k % 4 == 0 ? 1.0f : 0.0f;
    int moved = 0;
    for (uint32_t f = 0; f < 12; f++) {
        SCOPED_TRACE(f);
        float got[16][9], want[16][9];
        ASSERT_EQ(imp_stab_callback(c, f, dev_params(dev), (int32_t)aw, (int32_t)ah, got), 0);
        ASSERT_EQ(stab_frame_warp(&own, (int)f, dev_params(dev), (int)aw, (int)ah, want), 0);
        EXPECT_EQ(memcmp(got, want, sizeof got), 0);
        moved += memcmp(got, ident, sizeof got) != 0;
        EXPECT_EQ(imp_stab_callback(unstab, f, dev_params(dev), (int32_t)aw, (int32_t)ah, got), -1);
        EXPECT_EQ(memcmp(got, ident, sizeof got), 0);
    }
    EXPECT_GT(moved, 0);  // the shake is corrected
    float h[16][9];
    const uint32_t outside[] = {12, 0x80000000u, 0xffffffffu};
    for (uint32_t f : outside) {
        EXPECT_EQ(imp_stab_callback(c, f, dev_params(dev), (int32_t)aw, (int32_t)ah, h), -1);
        EXPECT_EQ(memcmp(h, ident, sizeof h), 0);
    }
    imp_clip_close(unstab);
    dev_free(dev);
    stab_free(&own);
    timeline_free(&tl);
    clip_close(&clip);
    close(fd);
    imp_clip_close(c);
    imp_set_log_sink(nullptr);
}

}  // namespace

namespace {

// An archive whose frames differ from the one that describes it (black
// levels alone, a gain map over the frame, a linearisation table, lossless
// JPEG, a smaller frame), read forwards, then backwards after a settings
// change: every frame equals the first frame of a fresh session with the new
// settings, so nothing the processor developer keeps between frames outlives
// a change of frame or of settings.
TEST(imp_clip, AppliedSettingsDevelopAsAFreshSession)
{
    real_reader();
    vxtest::TempDir d;
    RzSpec spec;
    spec.count = 6;
    spec.dng.width = 64;
    spec.dng.height = 48;
    spec.frame_dng = [](const RzFrameInfo &f, DngbSpec &g) {
        if (f.entry == 1) {
            g.black_level = {200, 210, 220, 230};
            g.black_rows = g.black_cols = 2;
        } else if (f.entry == 2) {
            DngbGainMap m;
            m.bottom = g.height;
            m.right = g.width;
            m.row_pitch = m.col_pitch = 1;
            m.points_v = m.points_h = 3;
            m.spacing_v = m.spacing_h = 0.5;
            m.gains = {1.5f, 1.25f, 1.5f, 1.25f, 1.0f, 1.25f, 1.5f, 1.25f, 1.5f};
            DngbOpcodes ops;
            dngb_op_gain_map(ops, m);
            g.opcode_list[1] = dngb_op_list(ops);
        } else if (f.entry == 3) {
            g.linearization.resize(4096);
            for (size_t v = 0; v < g.linearization.size(); v++)
                g.linearization[v] = (uint16_t)(v * v / 256);
        } else if (f.entry == 4) {
            g.compression = 7;
        } else if (f.entry == 5) {
            g.width = 48;
            g.height = 32;
        }
    };
    const std::string zip = d.file("mixed.zip");
    RzResult built;
    std::string werr;
    ASSERT_EQ(rz_write(zip, spec, &built, &werr), 0) << werr;
    const std::string lut_a = d.file("a.cube"), lut_b = d.file("b.cube");
    ASSERT_TRUE(vxtest::write_file(lut_a, "LUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n", 62));
    ASSERT_TRUE(vxtest::write_file(lut_b, "LUT_3D_SIZE 2\n0 0 .2\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n.8 .8 .8\n", 66));
    const struct {
        const char *name;
        std::function<void(ImportSettings *)> base, change;
    } cases[] = {
        {"exposure", [](ImportSettings *) {}, [](ImportSettings *s) { s->ev = 1.5f; }},
        {"white balance", [](ImportSettings *) {},
         [](ImportSettings *s) {
             s->wbKelvin = 1;
             s->temperature = 3200;
             s->tint = 20;
         }},
        {"demosaic", [](ImportSettings *) {}, [](ImportSettings *s) { s->debayer = IMP_DEBAYER_AHD; }},
        {"lens corrections", [](ImportSettings *) {},
         [](ImportSettings *s) {
             s->warp = 0;
             s->vignette = 40;
         }},
        {"another LUT", [&](ImportSettings *s) { set_lut(s, lut_a); },
         [&](ImportSettings *s) {
             memset(s->lutPath, 0, sizeof s->lutPath);
             set_lut(s, lut_b);
         }},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        ImportSettings before, after;
        imp_settings_reset(&before);
        k.base(&before);
        after = before;
        k.change(&after);
        ImportClipInfo info, fresh_info;
        std::string err;
        ImportClip *c = open_clip(zip, &before, &info, &err);
        ASSERT_TRUE(c) << err;
        EXPECT_EQ(info.width, 64);
        EXPECT_EQ(info.height, 48);
        EXPECT_EQ(info.frames, 6);
        int rc;
        for (int f = 0; f < 6; f++) {
            frame(c, info, f, 0, IMP_PIXEL_RGB48, &rc);
            ASSERT_EQ(rc, 0) << f;
        }
        char e[256] = "";
        ASSERT_EQ(imp_settings_apply(c, &after, e, sizeof e), 0) << e;
        for (int f = 5; f >= 0; f--) {
            SCOPED_TRACE(f);
            std::vector<uint8_t> got = frame(c, info, f, 0, IMP_PIXEL_RGB48, &rc);
            ASSERT_EQ(rc, 0);
            ImportClip *fresh = open_clip(zip, &after, &fresh_info, &err);
            ASSERT_TRUE(fresh) << err;
            int fresh_rc;
            std::vector<uint8_t> want = frame(fresh, fresh_info, f, 0, IMP_PIXEL_RGB48, &fresh_rc);
            imp_clip_close(fresh);
            ASSERT_EQ(fresh_rc, 0);
            EXPECT_TRUE(got == want);
        }
        imp_clip_close(c);
    }
}

// Every frame of a session as RGB48 at the full level; a failed frame is empty.
std::vector<std::vector<uint8_t>> all_frames(const std::string &path, ImportClipInfo *info)
{
    std::vector<std::vector<uint8_t>> out;
    std::string err;
    ImportClip *c = open_clip(path, nullptr, info, &err);
    EXPECT_TRUE(c) << path << ": " << err;
    if (!c)
        return out;
    for (int f = 0; f < info->frames; f++) {
        int rc;
        std::vector<uint8_t> b = frame(c, *info, f, 0, IMP_PIXEL_RGB48, &rc);
        out.push_back(rc == 0 ? b : std::vector<uint8_t>());
    }
    imp_clip_close(c);
    return out;
}

// A whole-number member of the JSON object at obj; -1 when absent.
long long json_number(const JsonParser &p, int obj, const char *key)
{
    const int v = json_find(&p, obj, key);
    return v < 0 || p.tokens[v].kind != JSON_NUMBER ? -1 : strtoll(p.text + p.tokens[v].start, nullptr, 10);
}

// The frame count the converter's description gives.
int vxconv_frames(const std::string &path)
{
    std::string out;
    EXPECT_EQ(vxtest::run(vxtest::bin("vxconv") + " --info " + path + " 2>/dev/null", &out), 0);
    out = out.substr(0, out.find('\n'));
    JsonParser p = {};
    const int top = json_parse_text(&p, out.data(), out.size());
    const long long n = top < 0 ? -1 : json_number(p, top, "frames");
    json_parser_free(&p);
    return (int)n;
}

// Offset and stride of the chunk of frame `index` (the index-th frame chunk)
// in the writer's manifest.
bool frame_chunk(const std::string &manifest, int index, size_t *offset, size_t *stride)
{
    JsonParser p = {};
    const int top = json_parse_text(&p, manifest.data(), manifest.size());
    const int chunks = top < 0 ? -1 : json_find(&p, top, "chunks");
    bool found = false;
    for (int i = 0, seen = 0; chunks >= 0 && !found; i++) {
        const int c = json_at(&p, chunks, i);
        if (c < 0)
            break;
        const int tag = json_find(&p, c, "tag");
        if (tag < 0 || std::string(p.text + p.tokens[tag].start, p.text + p.tokens[tag].end) != "VXRF")
            continue;
        if (seen++ == index) {
            *offset = (size_t)json_number(p, c, "offset");
            *stride = (size_t)json_number(p, c, "stride");
            found = true;
        }
    }
    json_parser_free(&p);
    return found;
}

// Damaged clips serve what the converter counts: bytes inserted into a
// frame lose only that frame, swapped frames come in time order, and a
// RAW-ZIP whose every CRC fails serves every frame.
TEST(imp_clip, DamagedClipsServeWhatTheConverterCounts)
{
    real_reader();
    vxtest::TempDir d;
    const std::string good = d.file("good.lirvo");
    const std::string mk = vxtest::bin("mklirvo") + " --full-area --coder rice --content noise --frames 10 --size 64x32 " +
                           "--manifest " + good + ".json " + good + " >/dev/null 2>&1";
    ASSERT_EQ(vxtest::run(mk), 0) << mk;
    ImportClipInfo info;
    const std::vector<std::vector<uint8_t>> want = all_frames(good, &info);
    ASSERT_EQ(want.size(), 10u);
    ASSERT_FALSE(want[2] == want[8]);
    const std::vector<uint8_t> bytes = vxtest::read_file(good);
    const std::vector<uint8_t> mf = vxtest::read_file(good + ".json");
    const std::string manifest(mf.begin(), mf.end());
    size_t o0, s0, o2, s2, o8, s8;
    ASSERT_TRUE(frame_chunk(manifest, 0, &o0, &s0) && frame_chunk(manifest, 2, &o2, &s2) &&
                frame_chunk(manifest, 8, &o8, &s8));
    ASSERT_LT(o8 + s8, bytes.size());

    // 64 bytes inserted into frame 0's head.
    std::vector<uint8_t> ins = bytes;
    ins.insert(ins.begin() + (long)(o0 + 12), 64, (uint8_t)0x5a);
    ASSERT_TRUE(vxtest::write_file(d.file("ins.lirvo"), ins));
    // Frames 2 and 8 change places in the file.
    std::vector<uint8_t> sw(bytes.begin(), bytes.begin() + (long)o2);
    sw.insert(sw.end(), bytes.begin() + (long)o8, bytes.begin() + (long)(o8 + s8));
    sw.insert(sw.end(), bytes.begin() + (long)(o2 + s2), bytes.begin() + (long)o8);
    sw.insert(sw.end(), bytes.begin() + (long)o2, bytes.begin() + (long)(o2 + s2));
    sw.insert(sw.end(), bytes.begin() + (long)(o8 + s8), bytes.end());
    ASSERT_TRUE(vxtest::write_file(d.file("swap.lirvo"), sw));

    const std::vector<std::vector<uint8_t>> got_ins = all_frames(d.file("ins.lirvo"), &info);
    EXPECT_EQ(info.frames, vxconv_frames(d.file("ins.lirvo")));
    // Frame 0 is lost; the clip starts with frame 1.
    ASSERT_EQ(got_ins.size(), 9u);
    for (int f = 1; f < 10; f++)
        EXPECT_TRUE(got_ins[(size_t)f - 1] == want[(size_t)f]) << "frame " << f;
    const std::vector<std::vector<uint8_t>> got_sw = all_frames(d.file("swap.lirvo"), &info);
    EXPECT_EQ(info.frames, vxconv_frames(d.file("swap.lirvo")));
    EXPECT_TRUE(got_sw == want);

    // A RAW-ZIP with every stored CRC wrong (local headers and directory).
    const std::string zip = rawzip(d, "z.zip", "--frames 6 --size 64x48");
    const std::vector<std::vector<uint8_t>> zwant = all_frames(zip, &info);
    std::vector<uint8_t> z = vxtest::read_file(zip);
    int crcs = 0;
    for (size_t i = 0; i + 20 < z.size(); i++) {
        const bool local = !memcmp(&z[i], "PK\3\4", 4), central = !memcmp(&z[i], "PK\1\2", 4);
        if (local || central) {
            z[i + (local ? 14 : 16)] ^= 0xff;
            crcs++;
        }
    }
    EXPECT_GE(crcs, 12);
    ASSERT_TRUE(vxtest::write_file(d.file("crc.zip"), z));
    const std::vector<std::vector<uint8_t>> zgot = all_frames(d.file("crc.zip"), &info);
    EXPECT_EQ(info.frames, 6);  // the converter describes .lirvo clips only
    EXPECT_TRUE(zgot == zwant);
}

// A clip renamed over by another recording while its session is open: the
// session goes on reading the file it opened, so every frame (read by
// readers that first need the clip after the rename) and the sound are the
// opened clip's own, as a session of a second link to that file gives them.
TEST(imp_clip, ClipReplacedWhileOpenServesTheOpenedFile)
{
    real_reader();
    vxtest::TempDir d;
    const struct {
        const char *name;
        std::string clip, other;
    } cases[] = {
        {"smaller .lirvo", lirvo(d, "a1.lirvo", "--frames 4 --size 96x64 --content texture --audio-gen 48000:2:1"),
         lirvo(d, "b1.lirvo", "--frames 4 --size 56x40 --content noise --audio-gen 48000:2:3")},
        {"same-size .lirvo", lirvo(d, "a2.lirvo", "--frames 4 --size 96x64 --content texture"),
         lirvo(d, "b2.lirvo", "--frames 4 --size 96x64 --content noise")},
        {"larger .lirvo", lirvo(d, "a3.lirvo", "--frames 4 --size 96x64 --content texture"),
         lirvo(d, "b3.lirvo", "--frames 4 --size 400x240 --content noise")},
        {"smaller RAW-ZIP", rawzip(d, "a4.zip", "--frames 4 --size 96x64"),
         rawzip(d, "b4.zip", "--frames 4 --size 64x48")},
    };
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string kept = k.clip + ".kept";
        ASSERT_EQ(link(k.clip.c_str(), kept.c_str()), 0);
        ImportClipInfo info, kinfo;
        std::string err;
        ImportClip *c = open_clip(k.clip, nullptr, &info, &err);
        ASSERT_TRUE(c) << err;
        ASSERT_EQ(rename(k.other.c_str(), k.clip.c_str()), 0);
        ImportClip *ref = open_clip(kept, nullptr, &kinfo, &err);
        ASSERT_TRUE(ref) << err;
        for (int f = 0; f < 4; f++) {
            SCOPED_TRACE(f);
            int rc = -9, rrc = -9;
            const std::vector<uint8_t> got = frame(c, info, f, 0, IMP_PIXEL_RGB48, &rc);
            const std::vector<uint8_t> want = frame(ref, kinfo, f, 0, IMP_PIXEL_RGB48, &rrc);
            ASSERT_EQ(rrc, 0);
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(got == want);
        }
        if (info.hasAudio) {
            std::vector<float> l(500, 9), r(500, 9), kl(500, 7), kr(500, 7);
            float *ch[2] = {l.data(), r.data()}, *kch[2] = {kl.data(), kr.data()};
            ASSERT_EQ(imp_read_audio(c, 0, 500, ch), 0);
            ASSERT_EQ(imp_read_audio(ref, 0, 500, kch), 0);
            EXPECT_TRUE(l == kl && r == kr);
        }
        imp_clip_close(ref);
        imp_clip_close(c);
    }
}

// A clip renamed over by another recording between the open's first look
// at the file and its frame source: the session is the first file's alone,
// its description and every frame those of a session of a second link to it.
std::string g_rename_from, g_rename_to;

void rename_between_opens(const char16_t *)
{
    if (!g_rename_from.empty())
        EXPECT_EQ(rename(g_rename_from.c_str(), g_rename_to.c_str()), 0);
    g_rename_from.clear();
}

TEST(imp_clip, ClipReplacedDuringTheOpenIsOneFile)
{
    real_reader();
    vxtest::TempDir d;
    const struct {
        const char *name;
        std::string clip, other;
    } cases[] = {
        {"larger .lirvo", lirvo(d, "a1.lirvo", "--frames 4 --size 96x64 --content texture"),
         lirvo(d, "b1.lirvo", "--frames 6 --size 400x240 --content noise")},
        {"same-size .lirvo", lirvo(d, "a2.lirvo", "--frames 4 --size 96x64 --content texture"),
         lirvo(d, "b2.lirvo", "--frames 4 --size 96x64 --content noise")},
        {"smaller RAW-ZIP", rawzip(d, "a3.zip", "--frames 4 --size 96x64"),
         rawzip(d, "b3.zip", "--frames 3 --size 64x48")},
    };
    imp_test_between_opens(rename_between_opens);
    for (const auto &k : cases) {
        SCOPED_TRACE(k.name);
        const std::string kept = k.clip + ".kept";
        ASSERT_EQ(link(k.clip.c_str(), kept.c_str()), 0);
        ImportClipInfo info, kinfo;
        std::string err;
        g_rename_from = k.other;
        g_rename_to = k.clip;
        ImportClip *c = open_clip(k.clip, nullptr, &info, &err);
        EXPECT_TRUE(g_rename_from.empty());
        ASSERT_TRUE(c) << err;
        ImportClip *ref = open_clip(kept, nullptr, &kinfo, &err);
        ASSERT_TRUE(ref) << err;
        EXPECT_EQ(info.width, kinfo.width);
        EXPECT_EQ(info.height, kinfo.height);
        EXPECT_EQ(info.frames, kinfo.frames);
        for (int f = 0; f < kinfo.frames && info.width == kinfo.width && info.height == kinfo.height; f++) {
            SCOPED_TRACE(f);
            int rc = -9, rrc = -9;
            const std::vector<uint8_t> got = frame(c, info, f, 0, IMP_PIXEL_RGB48, &rc);
            const std::vector<uint8_t> want = frame(ref, kinfo, f, 0, IMP_PIXEL_RGB48, &rrc);
            ASSERT_EQ(rrc, 0);
            EXPECT_EQ(rc, 0);
            EXPECT_TRUE(got == want);
        }
        imp_clip_close(ref);
        imp_clip_close(c);
    }
    imp_test_between_opens(nullptr);
}

// Noise reduction turned on for such a session after the rename starts the
// noise estimate, and it reads the opened file too: its line is that of a
// session of a second link to it (the replacement's gave "modules 0").
TEST(imp_clip, ClipReplacedWhileOpenEstimatesNoiseFromTheOpenedFile)
{
    // The lines without their ", N ms".
    const auto untimed = [](const std::string &l) {
        const size_t ms = l.find(" ms"), at = ms == std::string::npos ? ms : l.rfind(", ", ms);
        return at == std::string::npos ? l : l.substr(0, at) + l.substr(ms + 3);
    };
    real_reader();
    capture_log();
    vxtest::TempDir d;
    const std::string clip = lirvo(d, "g.lirvo", "--frames 8 --size 128x96 --content noise"),
                      other = lirvo(d, "p.lirvo", "--frames 8 --size 32x24 --content flat"),
                      kept = clip + ".kept";
    ASSERT_EQ(link(clip.c_str(), kept.c_str()), 0);
    ImportSettings s;
    imp_settings_reset(&s);
    s.nr = 50;
    ImportClipInfo info;
    std::string err;
    clear_log();
    ImportClip *ref = open_clip(kept, &s, &info, &err);
    ASSERT_TRUE(ref) << err;
    int rc;
    frame(ref, info, 0, 0, IMP_PIXEL_RGB48, &rc);  // waits for the estimate
    ASSERT_EQ(rc, 0);
    imp_clip_close(ref);
    std::vector<std::string> want;
    for (const std::string &l : log_lines())
        if (l.rfind("noise model: ", 0) == 0)
            want.push_back(untimed(l));
    ASSERT_EQ(want.size(), 1u);

    ImportClip *c = open_clip(clip, nullptr, &info, &err);
    ASSERT_TRUE(c) << err;
    ASSERT_EQ(rename(other.c_str(), clip.c_str()), 0);
    clear_log();
    char e[256] = "";
    ASSERT_EQ(imp_settings_apply(c, &s, e, sizeof e), 0) << e;
    frame(c, info, 0, 0, IMP_PIXEL_RGB48, &rc);
    EXPECT_EQ(rc, 0);
    imp_clip_close(c);
    std::vector<std::string> got;
    for (const std::string &l : log_lines())
        if (l.rfind("noise model: ", 0) == 0)
            got.push_back(untimed(l));
    EXPECT_EQ(got, want);
    imp_set_log_sink(nullptr);
}

}  // namespace
