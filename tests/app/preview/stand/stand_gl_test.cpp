// The Stand on an OpenGL context (the test program's hidden context, small
// frames): the entry-point table, the GPU side and rendering, the look with
// its LUT files, the noise model and stabilisation, saving and dumping
// frames, and the upload thread against developments from memory.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/preview/stand/stand.h"
#include "app/preview/stand/stand_gl.h"
#include "app/preview/stand/stand_gpu.h"
#include "core/base/vx_base.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "core/develop/gpu/gl_functions.h"
#include "platform/vx_egl.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tests/app/preview/stand/stand_test_util.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/test_util.h"

namespace {

// A folder whose file system is made to answer as exFAT and FAT do: no
// renameat2 flags (EINVAL) and no second names (EPERM), as exfat-fuse
// answers; empty: every call goes through.
std::string g_plain_fs;

bool on_plain_fs(const char *path)
{
    return !g_plain_fs.empty() && path && strncmp(path, g_plain_fs.c_str(), g_plain_fs.size()) == 0;
}

}  // namespace

extern "C" int renameat2(int from_fd, const char *from, int to_fd, const char *to, unsigned flags) noexcept
{
    using Fn = int (*)(int, const char *, int, const char *, unsigned);
    static const Fn real = (Fn)dlsym(RTLD_NEXT, "renameat2");
    if (flags && on_plain_fs(to)) {
        errno = EINVAL;
        return -1;
    }
    return real(from_fd, from, to_fd, to, flags);
}

extern "C" int link(const char *from, const char *to) noexcept
{
    using Fn = int (*)(const char *, const char *);
    static const Fn real = (Fn)dlsym(RTLD_NEXT, "link");
    if (on_plain_fs(to)) {
        errno = EPERM;
        return -1;
    }
    return real(from, to);
}

namespace {

using Clock = std::chrono::steady_clock;
// Generous: a loaded machine decodes and develops slowly; nothing is timed.
constexpr auto kPatience = std::chrono::seconds(120);

std::string make_clip(const vxtest::TempDir &dir, const std::string &name, const std::string &options)
{
    const std::string path = dir.file(name);
    EXPECT_EQ(vxtest::run(vxtest::bin("mklirvo") + " --preset frames --no-manifest --full-area " + options + " '" + path +
                          "' >/dev/null"),
              0);
    return path;
}

// A colour target the Stand draws into.
struct Target {
    GLuint tex = 0, fbo = 0;
    int w, h;
    Target(int width, int height) : w(width), h(height)
    {
        vxgl.GenTextures(1, &tex);
        vxgl.BindTexture(GL_TEXTURE_2D, tex);
        vxgl.TexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, w, h);
        vxgl.GenFramebuffers(1, &fbo);
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        EXPECT_EQ(vxgl.CheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~Target()
    {
        vxgl.DeleteFramebuffers(1, &fbo);
        vxgl.DeleteTextures(1, &tex);
    }
    std::vector<uint8_t> pixels() const
    {
        std::vector<uint8_t> p((size_t)w * h * 4);
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
        vxgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
        vxgl.ReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        return p;
    }
};

// A Stand with its GPU side, optionally without the upload thread.
struct GpuStand {
    Stand *s = nullptr;
    explicit GpuStand(const std::string &path, bool noUpload = false)
    {
        char err[256] = "";
        s = stand_open(path.c_str(), err, sizeof err);
        EXPECT_NE(s, nullptr) << err;
        if (!s)
            return;
        if (noUpload)
            setenv("VXCONV_STAND_NOUPLOAD", "1", 1);
        EXPECT_EQ(stand_gpu_init(s), 0) << stand_last_error(s);
        unsetenv("VXCONV_STAND_NOUPLOAD");
    }
    ~GpuStand() { stand_close(s); }
    GpuStand(const GpuStand &) = delete;
};

// Renders frame until a step gives something other than 0 (the frame not
// decoded yet): that result, or 0 when patience ran out.
int render_new(Stand *s, int frame, const Target &t)
{
    const auto end = Clock::now() + kPatience;
    while (Clock::now() < end) {
        const int r = stand_render(s, frame, t.w, t.h, t.fbo);
        if (r != 0)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

// While scrubbing a paint may show a neighbour of the wanted frame first:
// renders frame until it is the one shown. false on a failed development or
// when patience ran out.
bool render_shown(Stand *s, int frame, const Target &t)
{
    const auto end = Clock::now() + kPatience;
    while (Clock::now() < end) {
        if (stand_render(s, frame, t.w, t.h, t.fbo) < 0)
            return false;
        if (stand_shown_frame(s) == frame)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Bytes above black in a picture's colour channels.
size_t lit(const std::vector<uint8_t> &p)
{
    size_t n = 0;
    for (size_t i = 0; i < p.size(); i += 4)
        n += p[i] > 8 || p[i + 1] > 8 || p[i + 2] > 8;
    return n;
}

StandLook plain_look()
{
    StandLook l{};
    l.warp = 100;
    l.vignette = 100;
    l.curve = 1;
    return l;
}

const char kCube[] =
    "TITLE \"invert\"\nLUT_3D_SIZE 2\n"
    "1 1 1\n0 1 1\n1 0 1\n0 0 1\n1 1 0\n0 1 0\n1 0 0\n0 0 0\n";

}  // namespace

// The table's 75 entries from the context; a lookup that lacks one names it;
// a thread without a current context is refused before any lookup.
TEST(stand_gl, LoaderFillsTheTable)
{
    VX_REQUIRE_GL();
    char err[256] = "";
    ASSERT_EQ(stand_gl_load(err, sizeof err), 0) << err;
    for (int i = 0; i < STAND_GL_ENTRY_COUNT; i++)
        EXPECT_NE(stand_gl_entry(i), nullptr) << stand_gl_entry_name(i);
    EXPECT_STREQ(stand_gl_entry_name(STAND_GL_ENTRY_COUNT - 1), "glWaitSync");
    EXPECT_EQ(stand_gl_entry_name(STAND_GL_ENTRY_COUNT), nullptr);

    static GlLookup real = nullptr;
    real = (GlLookup)vx_egl_proc_address;
    const GlLookup without = [](const char *name) -> GlProc {
        return strcmp(name, "glDispatchCompute") ? real(name) : nullptr;
    };
    EXPECT_EQ(stand_gl_load_from(without, nullptr, err, sizeof err), -1);
    EXPECT_STREQ(err, "missing function glDispatchCompute");

    std::thread([] {
        char text[256] = "";
        EXPECT_EQ(stand_gl_load(text, sizeof text), -1);
        EXPECT_STREQ(text, "no current OpenGL context");
    }).join();
    ASSERT_EQ(stand_gl_load(err, sizeof err), 0) << err;
}

// Refusals before any graphics, and rendering without the GPU side.
TEST(stand_api, RefusalsAndRenderBeforeTheGpu)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string zip = dir.file("a.zip");
    ASSERT_EQ(vxtest::run(vxtest::bin("mkrawzip") + " '" + zip + "' --frames 3 >/dev/null"), 0);
    const struct {
        std::string path, text;
    } cases[] = {{zip, "not .lirvo"}, {dir.file("missing.lirvo"), "cannot open the file"}};
    for (const auto &c : cases) {
        char err[256] = "";
        EXPECT_EQ(stand_open(c.path.c_str(), err, sizeof err), nullptr);
        EXPECT_EQ(c.text, err);
    }
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 4 --size 128x64");
    char err[256] = "";
    Stand *s = stand_open(clip.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    Target t(64, 32);
    EXPECT_EQ(stand_render(s, 0, t.w, t.h, t.fbo), -1);
    StandLook l = plain_look();
    EXPECT_EQ(stand_set_look(s, &l), -1);
    int w = 1, h = 1, serial = 1;
    EXPECT_EQ(stand_hdr_frame(s, &w, &h, &serial), nullptr);
    EXPECT_EQ(w + h + serial, 0);
    EXPECT_EQ(stand_nr_state(s), 0);
    stand_close(s);
}

// A 640x360 clip into a 320x180 target: a new frame once, the same frame
// redrawn, the picture drawn, and the statistics as JSON.
TEST(stand_api, RenderAFrame)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 6 --size 640x360");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    EXPECT_EQ(stand_gpu_init(g.s), 0);  // already there
    Target t(320, 180);
    EXPECT_EQ(render_new(g.s, 0, t), 1);
    EXPECT_EQ(stand_shown_frame(g.s), 0);
    EXPECT_EQ(stand_render(g.s, 0, t.w, t.h, t.fbo), 0);
    // The whole target shows the picture (the clip's active area is the frame).
    EXPECT_GT(lit(t.pixels()), (size_t)t.w * t.h * 9 / 10);
    EXPECT_EQ(stand_frame_count(g.s), 6);
    EXPECT_GT(stand_duration(g.s), 0);
    EXPECT_EQ(stand_frame_at(g.s, stand_frame_time(g.s, 3)), 3);

    char json[4096];
    const int n = stand_stats_json(g.s, json, sizeof json);
    ASSERT_GT(n, 0);
    ASSERT_LT(n, (int)sizeof json);
    const std::string file = dir.file("stats.json");
    ASSERT_TRUE(vxtest::write_file(file, json, (size_t)n));
    EXPECT_EQ(vxtest::run("jq -e . '" + file + "' >/dev/null"), 0) << json;
}

// LUT files: sizes, kinds of file and parser faults refuse the look and keep
// the picture; the same path is not read again; a FIFO does not block.
TEST(stand_api, LutFiles)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 4 --size 128x64");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    Target t(128, 64);
    StandLook l = plain_look();
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    ASSERT_EQ(render_new(g.s, 0, t), 1);
    const std::vector<uint8_t> plain = t.pixels();

    const std::string cube = dir.file("invert.cube");
    ASSERT_TRUE(vxtest::write_file(cube, kCube, sizeof kCube - 1));
    l.lutPath = cube.c_str();
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    ASSERT_EQ(render_new(g.s, 0, t), 1);
    const std::vector<uint8_t> inverted = t.pixels();
    EXPECT_NE(inverted, plain);

    // The same path again keeps the loaded LUT: the file's new bytes are not read.
    ASSERT_TRUE(vxtest::write_file(cube, "junk\n", 5));
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    ASSERT_EQ(render_new(g.s, 0, t), 1);
    EXPECT_EQ(t.pixels(), inverted);

    const std::string empty = dir.file("empty.cube"), sparse = dir.file("sparse.cube"), bad = dir.file("bad.cube"),
                      fifo = dir.file("fifo.cube"), folder = dir.file("folder.cube");
    ASSERT_TRUE(vxtest::write_file(empty, "", 0));
    ASSERT_EQ(vxtest::run("truncate -s 65M '" + sparse + "'"), 0);
    ASSERT_TRUE(vxtest::write_file(bad, "LUT_3D_SIZE 2\n0 0 0\nx y z\n", 26));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string longName = dir.path() + "/" + std::string(1100, 'a');
    const std::string notUtf8 = dir.file("\xff\xfe.cube");
    const struct {
        std::string path, text;
    } cases[] = {
        {empty, "LUT: size"},
        {sparse, "LUT: size"},
        {bad, "line 3: "},
        {fifo, "cannot open the LUT"},
        {folder, "cannot open the LUT"},
        {"/dev/zero", "cannot open the LUT"},
        {longName, "cannot open the LUT"},
        {notUtf8, "cannot open the LUT"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        l.lutPath = c.path.c_str();
        EXPECT_EQ(stand_set_look(g.s, &l), -1);
        EXPECT_EQ(std::string(stand_last_error(g.s)).rfind(c.text, 0), 0u) << stand_last_error(g.s);
        // The picture is still the inverted one.
        EXPECT_EQ(stand_render(g.s, 0, t.w, t.h, t.fbo), 0);
        EXPECT_EQ(t.pixels(), inverted);
    }
    l.lutPath = "";
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    ASSERT_EQ(render_new(g.s, 0, t), 1);
    EXPECT_EQ(t.pixels(), plain);
}

// The noise-model estimate: never asked for, then asked for once.
TEST(stand_api, NoiseModel)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 8 --size 128x64");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    StandLook l = plain_look();
    ASSERT_EQ(stand_set_look(g.s, &l), 0);
    double ms = 5;
    EXPECT_EQ(stand_apply_noise_model(g.s, &ms), 0);
    EXPECT_EQ(ms, -1.0);

    l.nr = 100;
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    int r = 0;
    const auto end = Clock::now() + kPatience;
    while ((r = stand_apply_noise_model(g.s, &ms)) == 0 && Clock::now() < end) {
        EXPECT_EQ(ms, 0.0);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_EQ(r, 1);
    EXPECT_GT(ms, 0.0);
    EXPECT_EQ(stand_apply_noise_model(g.s, &ms), 0);
    EXPECT_GE(stand_nr_state(g.s), 0);
    Target t(128, 64);
    EXPECT_EQ(render_new(g.s, 0, t), 1);
}

// Closing while the estimate runs returns (the estimate is cancelled).
TEST(stand_api, CloseDuringTheEstimate)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 16 --size 256x128");
    for (int i = 0; i < 3; i++) {
        GpuStand g(clip);
        ASSERT_NE(g.s, nullptr);
        StandLook l = plain_look();
        l.hot = 1;
        ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    }
}

// Stabilisation on a clip without gyro data: the stabiliser's reason.
TEST(stand_api, StabilisationWithoutGyro)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 4 --size 128x64");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    double crop = 5;
    const char *why = "x";
    EXPECT_EQ(stand_stab_state(g.s, &crop, &why), 0);
    EXPECT_EQ(why, nullptr);
    StandLook l = plain_look();
    l.stab = 1;
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    EXPECT_EQ(stand_stab_state(g.s, &crop, &why), -1);
    ASSERT_NE(why, nullptr);
    EXPECT_NE(why[0], 0);
    EXPECT_EQ(crop, 0);
    Target t(128, 64);
    EXPECT_EQ(render_new(g.s, 0, t), 1);
}

// Saving frames as DNG: outside the clip, over an existing file, and a good
// frame that exiftool validates.
TEST(stand_api, SaveDng)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 4 --size 128x64");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    const std::string out = dir.file("f.dng");
    for (int i : {-1, 4, 1 << 30}) {
        EXPECT_EQ(stand_save_dng(g.s, i, out.c_str()), -2) << i;
        EXPECT_NE(access(out.c_str(), F_OK), 0);
    }
    const std::string kept = dir.file("kept.dng");
    ASSERT_TRUE(vxtest::write_file(kept, "mine", 4));
    EXPECT_EQ(stand_save_dng(g.s, 1, kept.c_str()), -11);
    EXPECT_EQ(vxtest::read_file(kept), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
    const std::string tooLong = dir.path() + "/" + std::string(1030, 'b');
    EXPECT_EQ(stand_save_dng(g.s, 1, tooLong.c_str()), -10);

    const int64_t n = stand_save_dng(g.s, 1, out.c_str());
    ASSERT_GT(n, 0);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, n);
    char name[256];
    stand_dng_name(g.s, 1, name, sizeof name);
    EXPECT_NE(name[0], 0);
    stand_dng_name(g.s, 9, name, sizeof name);
    EXPECT_EQ(name[0], 0);
    std::string report;
    ASSERT_EQ(vxtest::run("exiftool -validate -warning -a '" + out + "'", &report), 0);
    EXPECT_NE(report.find("Validate"), std::string::npos) << report;
    EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
}

// A folder on a file system with neither the exclusive rename nor hard
// links (an exFAT card, a FAT stick) still takes a saved frame under its
// name, whole and alone, and still never has an existing file replaced.
TEST(stand_api, SaveDngWithoutExclusiveRenameOrLinks)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 4 --size 128x64");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    const std::string card = dir.file("card");
    ASSERT_EQ(mkdir(card.c_str(), 0755), 0);
    g_plain_fs = card + "/";
    const std::string out = card + "/f.dng", kept = card + "/kept.dng";
    ASSERT_TRUE(vxtest::write_file(kept, "mine", 4));
    const int64_t n = stand_save_dng(g.s, 1, out.c_str());
    const int64_t over = stand_save_dng(g.s, 1, kept.c_str());
    g_plain_fs.clear();
    ASSERT_GT(n, 0) << stand_last_error(g.s);
    struct stat st;
    ASSERT_EQ(stat(out.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, n);
    EXPECT_EQ(over, -11);
    EXPECT_EQ(vxtest::read_file(kept), std::vector<uint8_t>({'m', 'i', 'n', 'e'}));
    std::string names;
    ASSERT_EQ(vxtest::run("ls -A '" + card + "'", &names), 0);
    EXPECT_EQ(names, "f.dng\nkept.dng\n") << "a temporary file left behind";
    std::string report;
    ASSERT_EQ(vxtest::run("exiftool -validate -warning -a '" + out + "'", &report), 0);
    EXPECT_NE(report.find("Validate"), std::string::npos) << report;
    EXPECT_EQ(report.find("Warning"), std::string::npos) << report;
}

// The shown frame written as 16-bit RGB rows of the developer's size.
TEST(stand_api, DumpShownFrame)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 4 --size 128x64");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    const std::string out = dir.file("shown.rgb");
    EXPECT_EQ(stand_dump_shown_frame(g.s, out.c_str()), -1);
    EXPECT_STREQ(stand_last_error(g.s), "the shown frame is not in the ring");
    StandLook l = plain_look();
    l.curve = 3;  // Rec.709
    l.ev = 0.5;
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    Target t(128, 64);
    ASSERT_EQ(render_new(g.s, 2, t), 1);
    ASSERT_EQ(stand_dump_shown_frame(g.s, out.c_str()), 0) << stand_last_error(g.s);
    int w = 0, h = 0;
    dev_output_size(g.s->gpu->developer, &w, &h, nullptr, nullptr);
    const std::vector<uint8_t> rgb = vxtest::read_file(out);
    EXPECT_EQ(rgb.size(), (size_t)w * h * 6);

    // The processor's development of the same frame with the same look.
    const std::string cpu = dir.file("cpu");
    ASSERT_EQ(mkdir(cpu.c_str(), 0700), 0);
    ASSERT_EQ(vxtest::run(vxtest::bin("vxdev") + " clip '" + clip + "' '" + cpu +
                          "' --cpu --warp --curve rec709 --ev 0.5 --frames 2-2 >/dev/null"),
              0);
    std::string report;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    ASSERT_EQ(vxtest::run("ffmpeg -v info -nostdin -f rawvideo -pix_fmt rgb48le -s " + size + " -i '" + out +
                              "' -i '" + cpu + "/frame-000002.ppm' -lavfi psnr -f null - 2>&1",
                          &report),
              0)
        << report;
    const size_t at = report.find("average:");
    ASSERT_NE(at, std::string::npos) << report;
    const std::string value = report.substr(at + 8, report.find(' ', at + 8) - at - 8);
    const double psnr = value == "inf" ? INFINITY : strtod(value.c_str(), nullptr);
    EXPECT_GE(psnr, 45.0) << report;
}

// A 90-frame render loop gives the same pictures with and without the upload
// thread; only the thread's developments start from uploaded buffers.
TEST(stand_upload, SamePicturesWithAndWithoutUploads)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 90 --size 128x64");
    std::vector<std::vector<uint8_t>> pictures[2];
    int uploaded[2] = {-1, -1};
    for (int mode = 0; mode < 2; mode++) {
        GpuStand g(clip, mode == 1);
        ASSERT_NE(g.s, nullptr);
        Target t(128, 64);
        for (int f = 0; f < 90; f++) {
            ASSERT_EQ(render_new(g.s, f, t), 1) << f;
            pictures[mode].push_back(t.pixels());
        }
        uploaded[mode] = g.s->gpu->uploadedDevelops;
    }
    EXPECT_GT(uploaded[0], 0);
    EXPECT_EQ(uploaded[1], 0);
    for (int f = 0; f < 90; f++)
        EXPECT_EQ(pictures[0][f], pictures[1][f]) << f;
}

// Opening and closing with the GPU side and its upload thread leaves no
// thread behind.
TEST(stand_upload, OpenCloseCyclesLeaveNoThread)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 8 --size 128x64");
    Target t(128, 64);
    {
        // The driver's own threads start with the first shared context.
        GpuStand g(clip);
        ASSERT_NE(g.s, nullptr);
        EXPECT_EQ(render_new(g.s, 0, t), 1);
    }
    // Read right after the close joined its threads, some of which may not
    // have left the count yet: the end is held to at most this many.
    const int before = vxtest::thread_count();
    for (int i = 0; i < 50; i++) {
        GpuStand g(clip);
        ASSERT_NE(g.s, nullptr);
        if (i % 10 == 0) {
            EXPECT_EQ(render_new(g.s, i % 8, t), 1);
        }
    }
    EXPECT_LE(vxtest::thread_count_settled(before), before);
}

// Closing returns while the workers fill the ring for a scrub and while the
// upload thread copies the frames after a seek (each Stand closed right
// after the request, its threads at work).
TEST(stand_upload, CloseWhileScrubbingOrUploading)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 40 --size 128x64");
    Target t(128, 64);
    const struct {
        const char *what;
        bool scrub;
        int frame;
    } cases[] = {{"scrub", true, 20}, {"seek", false, 30}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        GpuStand g(clip);
        ASSERT_NE(g.s, nullptr);
        ASSERT_EQ(render_new(g.s, 0, t), 1);
        if (c.scrub)
            stand_set_scrub(g.s, 1, c.frame);
        else
            stand_seek(g.s, c.frame);
    }
}

// Stabilisation on a clip with gyro chunks and a lens profile: active, with
// the crop of the solver's zoom; off again without a new set-up.
TEST(stand_api, StabilisationWithGyro)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    ASSERT_EQ(vxtest::run(vxtest::bin("mkshaky") + " '" + dir.path() +
                          "' --name s --format lirvo --frames 12 --size 160x96 >/dev/null"),
              0);
    GpuStand g(dir.file("s.lirvo"));
    ASSERT_NE(g.s, nullptr);
    StandLook l = plain_look();
    l.stab = 1;
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    double crop = -1;
    const char *why = "x";
    ASSERT_EQ(stand_stab_state(g.s, &crop, &why), 1) << g.s->stabReason;
    EXPECT_EQ(why, nullptr);
    const double zoom = g.s->stab.zoom_used;
    EXPECT_GT(zoom, 1.0);
    EXPECT_NEAR(crop, (1 - 1 / zoom) * 100, 1e-9);
    Target t(160, 96);
    EXPECT_EQ(render_new(g.s, 3, t), 1);
    l.stab = 0;
    ASSERT_EQ(stand_set_look(g.s, &l), 0) << stand_last_error(g.s);
    EXPECT_EQ(stand_stab_state(g.s, &crop, &why), 0);
    EXPECT_EQ(crop, 0);
}

// While scrubbing the upload thread copies nothing (one copy may have been
// under way when scrubbing began); developments then upload by themselves.
TEST(stand_upload, NothingUploadsWhileScrubbing)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 40 --size 128x64");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    Target t(128, 64);
    ASSERT_EQ(render_new(g.s, 0, t), 1);
    const auto uploads = [&] {
        std::lock_guard<std::mutex> lock(g.s->gpu->lock);
        return g.s->gpu->uploadCount;
    };
    stand_set_scrub(g.s, 1, 20);
    const int before = uploads();
    for (int f = 20; f < 30; f++) {
        stand_set_scrub(g.s, 1, f);
        ASSERT_TRUE(render_shown(g.s, f, t)) << f;
    }
    EXPECT_LE(uploads() - before, 1);
    stand_set_scrub(g.s, 0, 30);
    EXPECT_TRUE(render_shown(g.s, 30, t));
}

// A development starts from the slot's uploaded buffer only while that buffer
// holds the slot's own frame from its own record: a slot reused for another
// frame develops from memory.
TEST(stand_upload, ReusedSlotDevelopsFromMemory)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 12 --size 128x64");
    GpuStand g(clip);
    ASSERT_NE(g.s, nullptr);
    Target t(128, 64);
    ASSERT_EQ(render_new(g.s, 0, t), 1);
    StandEngine *e = g.s->engine;
    StandGpu *gpu = g.s->gpu;
    // A ready slot whose buffer holds its frame, taken as the render step
    // takes one (the upload thread leaves slots in use alone).
    int si = -1;
    const auto end = Clock::now() + kPatience;
    while (si < 0 && Clock::now() < end) {
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            std::lock_guard<std::mutex> gpuLock(gpu->lock);
            for (int i = 0; i < e->ringSize && si < 0; i++) {
                const StandUpload &u = gpu->uploads[i];
                if (e->slots[i].state == STAND_SLOT_READY && e->slots[i].decoded && u.uploadFence &&
                    u.frame == e->slots[i].frame && u.record == e->slots[i].record) {
                    e->slots[i].state = STAND_SLOT_IN_USE;
                    si = i;
                }
            }
        }
        if (si < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(si, 0);
    const auto developsFromBuffers = [&] {
        std::lock_guard<std::mutex> lock(gpu->lock);
        return gpu->uploadedDevelops;
    };
    const int before = developsFromBuffers();
    int32_t held;
    {
        std::lock_guard<std::mutex> lock(gpu->lock);
        held = gpu->uploads[si].frame;
        gpu->uploads[si].frame = held + 1;  // the buffer holds another frame
    }
    EXPECT_EQ(gpu->hook.developSlot(gpu, si), 0);
    EXPECT_EQ(developsFromBuffers(), before);
    {
        std::lock_guard<std::mutex> lock(gpu->lock);
        gpu->uploads[si].frame = held;
        gpu->uploads[si].record++;  // the same frame number from another record
    }
    EXPECT_EQ(gpu->hook.developSlot(gpu, si), 0);
    EXPECT_EQ(developsFromBuffers(), before);
    {
        std::lock_guard<std::mutex> lock(gpu->lock);
        gpu->uploads[si].record--;
    }
    EXPECT_EQ(gpu->hook.developSlot(gpu, si), 0);
    EXPECT_EQ(developsFromBuffers(), before + 1);
    std::lock_guard<std::mutex> lock(e->stateLock);
    e->slots[si].state = STAND_SLOT_READY;
    e->ringCond.notify_all();
}

// Frames the render step cannot develop: one larger than the first frame and
// one whose head cannot be loaded (its slice table does not fit the head).
// Each gives -1 once (a second paint only redraws), and the next good frame
// draws.
TEST(stand_api, FramesThatCannotBeDeveloped)
{
    VX_REQUIRE_GL();
    vxtest::TempDir truth;
    LwFrameCoding coding;
    srctest::Clip clip(standtest::taller_frame_2_spec(7, &coding, truth));
    ASSERT_NO_FATAL_FAILURE(standtest::break_slice_count(clip, 4));
    GpuStand g(clip.path);
    ASSERT_NE(g.s, nullptr);
    Target t(128, 64);
    const struct {
        int frame, result;
    } steps[] = {{0, 1}, {1, 1}, {2, -1}, {3, 1}, {4, -1}, {5, 1}, {6, 1}};
    for (const auto &st : steps) {
        ASSERT_EQ(render_new(g.s, st.frame, t), st.result) << st.frame;
        EXPECT_EQ(stand_shown_frame(g.s), st.frame);
        EXPECT_EQ(stand_render(g.s, st.frame, t.w, t.h, t.fbo), 0) << st.frame;
    }
}

namespace {

// A display fence that never signals: each wait on it runs out its limit.
struct ExpiredWaits {
    static inline std::atomic<int> calls{0};
    static inline std::atomic<uint64_t> limit{0};
    static inline std::atomic<int> developsBefore{-1};
    static inline StandGpu *gpu = nullptr;
    static GLenum APIENTRY wait(GLsync, GLbitfield, GLuint64 timeout)
    {
        limit = timeout;
        if (calls++ == 0) {
            std::lock_guard<std::mutex> lock(gpu->lock);
            developsBefore = gpu->uploadedDevelops;
        }
        return GL_TIMEOUT_EXPIRED;
    }
};

}  // namespace

// Before overwriting a buffer a development read, the upload thread waits on
// that development's display fence for a bounded time; when the wait runs out
// it uploads all the same, and developments keep starting from its buffers.
TEST(stand_upload, DisplayFenceWaitEnds)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 40 --size 128x64");
    const StandGlTable saved = stand_gl;
    {
        // Without the thread at first, so the table entry is replaced before
        // the thread reads it.
        GpuStand g(clip, true);
        ASSERT_NE(g.s, nullptr);
        ExpiredWaits::gpu = g.s->gpu;
        stand_gl.ClientWaitSync = ExpiredWaits::wait;
        ASSERT_EQ(stand_gpu_start_upload(g.s->gpu, g.s->engine), 0);
        Target t(128, 64);
        for (int f = 0; f < 40; f++)
            ASSERT_EQ(render_new(g.s, f, t), 1) << f;
        EXPECT_GT(ExpiredWaits::calls.load(), 0);
        EXPECT_EQ(ExpiredWaits::limit.load(), 10ull * 1000 * 1000 * 1000);
        std::lock_guard<std::mutex> lock(g.s->gpu->lock);
        EXPECT_GE(ExpiredWaits::developsBefore.load(), 0);
        EXPECT_GT(g.s->gpu->uploadedDevelops, ExpiredWaits::developsBefore.load());
    }
    stand_gl = saved;
}

namespace {

// Copies into upload buffers, counted; the upload fence can be made or not.
struct CountedCopies {
    static inline std::atomic<int> copies{0};
    static inline std::atomic<bool> noFence{false};
    static inline PFNGLBUFFERSUBDATAPROC copy = nullptr;
    static inline PFNGLFENCESYNCPROC fence = nullptr;
    static void APIENTRY bufferSubData(GLenum target, GLintptr at, GLsizeiptr n, const void *data)
    {
        copies++;
        copy(target, at, n, data);
    }
    static GLsync APIENTRY fenceSync(GLenum condition, GLbitfield flags)
    {
        return noFence ? nullptr : fence(condition, flags);
    }
};

// A coded clip whose active area is too small for a development: its frames
// decode, but the card has no span of them to read.
LwClipSpec no_raw_span_spec(u32 frames)
{
    LwClipSpec s = srctest::coded_spec(frames);
    const u16 w = s.frame.width, h = s.frame.height;
    s.frame.width = 2;
    s.frame.height = 2;
    lw_set_full_area(&s);
    s.frame.width = w;
    s.frame.height = h;
    return s;
}

}  // namespace

// A ready frame is handed to the upload thread once: when its upload comes to
// no fence, or the frame has no span the card could read, its development
// uploads by itself, and while playback stands still the upload thread sleeps
// instead of taking the same frames again and again.
TEST(stand_upload, FramesThatDoNotUploadAreTakenOnce)
{
    VX_REQUIRE_GL();
    const struct {
        const char *what;
        bool noFence, noSpan;
    } cases[] = {{"uploads", false, false}, {"no upload fence", true, false}, {"no raw span", false, true}};
    const StandGlTable saved = stand_gl;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        srctest::Clip clip(c.noSpan ? no_raw_span_spec(40) : srctest::coded_spec(40));
        // Without the thread at first, so the table entries are replaced
        // before the thread reads them.
        GpuStand g(clip.path, true);
        ASSERT_NE(g.s, nullptr);
        CountedCopies::copies = 0;
        CountedCopies::noFence = c.noFence;
        CountedCopies::copy = stand_gl.BufferSubData;
        CountedCopies::fence = stand_gl.FenceSync;
        stand_gl.BufferSubData = CountedCopies::bufferSubData;
        stand_gl.FenceSync = CountedCopies::fenceSync;
        ASSERT_EQ(stand_gpu_start_upload(g.s->gpu, g.s->engine), 0);
        const LirvoFrame *first = g.s->engine->clip.first_frame;
        ASSERT_NE(first, nullptr);
        Target t(first->width, first->height);
        ASSERT_EQ(render_new(g.s, 0, t), c.noSpan ? -1 : 1);
        // Playback stands at frame 0: the workers fill the ring and wait.
        StandEngine *e = g.s->engine;
        StandGpu *gpu = g.s->gpu;
        const auto filled = [&] {
            std::lock_guard<std::mutex> lock(e->stateLock);
            for (int i = 0; i < e->ringSize; i++)
                if (e->slots[i].state == STAND_SLOT_FILLING)
                    return false;
            return e->ringSize > 0 && e->stats.decoded > e->ringSize;
        };
        const auto end = Clock::now() + kPatience;
        while (!filled() && Clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(filled());
        // Every ready frame ahead was taken once (the one shown is not
        // taken): the thread has nothing left to do and copies nothing more.
        int decoded = 0, waiting = -1;
        while (waiting != 0 && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            std::lock_guard<std::mutex> lock(e->stateLock);
            std::lock_guard<std::mutex> gpuLock(gpu->lock);
            decoded = (int)e->stats.decoded;
            waiting = 0;
            for (int i = 0; i < e->ringSize; i++) {
                const StandSlot &s = e->slots[i];
                waiting += s.state == STAND_SLOT_READY && s.decoded && s.frame > e->shownFrame &&
                           (gpu->uploads[i].frame != s.frame || gpu->uploads[i].record != s.record);
            }
        }
        EXPECT_EQ(waiting, 0);
        const int copies = CountedCopies::copies.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(CountedCopies::copies.load(), copies);
        EXPECT_LE(copies, decoded);
        EXPECT_EQ(copies > 0, !c.noSpan);
        // Developments start from the buffers only where a fence was made.
        ASSERT_EQ(render_new(g.s, 1, t), c.noSpan ? -1 : 1);
        std::lock_guard<std::mutex> lock(gpu->lock);
        EXPECT_EQ(gpu->uploadedDevelops > 0, !c.noFence && !c.noSpan);
    }
    stand_gl = saved;
}

namespace {

// The first glBufferData after it is put in place is refused as a driver
// without the memory refuses a store (here a size it rejects): that buffer
// stays empty.
struct RefusedStore {
    static inline std::atomic<int> calls{0};
    static inline PFNGLBUFFERDATAPROC real = nullptr;
    static void APIENTRY bufferData(GLenum target, GLsizeiptr size, const void *data, GLenum usage)
    {
        real(target, calls++ == 0 ? -1 : size, data, usage);
    }
};

}  // namespace

// An upload buffer whose store the driver refused gives its frame no fence
// (the development uploads by itself), and the next upload into it stores it
// again: every picture is that of a stand without uploads, and developments
// go on starting from the buffers. Before, the empty buffer kept its
// capacity and every later development of its slot read it.
TEST(stand_upload, RefusedStoreIsMadeAgain)
{
    VX_REQUIRE_GL();
    vxtest::TempDir dir;
    const std::string clip = make_clip(dir, "c.lirvo", "--frames 90 --size 128x64");
    std::vector<std::vector<uint8_t>> plain;
    {
        GpuStand g(clip, true);
        ASSERT_NE(g.s, nullptr);
        Target t(128, 64);
        for (int f = 0; f < 90; f++) {
            ASSERT_EQ(render_new(g.s, f, t), 1) << f;
            plain.push_back(t.pixels());
        }
    }
    const StandGlTable saved = stand_gl;
    {
        // Without the thread at first, so the table entry is replaced before
        // the thread reads it.
        GpuStand g(clip, true);
        ASSERT_NE(g.s, nullptr);
        RefusedStore::calls = 0;
        RefusedStore::real = stand_gl.BufferData;
        stand_gl.BufferData = RefusedStore::bufferData;
        ASSERT_EQ(stand_gpu_start_upload(g.s->gpu, g.s->engine), 0);
        Target t(128, 64);
        int differ = 0;
        for (int f = 0; f < 90; f++) {
            ASSERT_EQ(render_new(g.s, f, t), 1) << f;
            differ += t.pixels() != plain[f];
        }
        EXPECT_EQ(differ, 0) << "pictures developed from an empty upload buffer";
        EXPECT_GT(RefusedStore::calls.load(), 1) << "no upload after the refused one";
        std::lock_guard<std::mutex> lock(g.s->gpu->lock);
        EXPECT_GT(g.s->gpu->uploadedDevelops, 0);
    }
    stand_gl = saved;
}
