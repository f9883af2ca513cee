// The importer's GPU thread in-process: a software renderer and a shader
// that does not compile, a frame read back as RGB48 against the GPU
// developer's own read, a development that fails mid-clip, the three GPU
// developers shared by four sessions (the least recently used freed), GL
// objects made only for a session's first frames and all deleted at shutdown, frames in flight when settings
// change or a session closes; direct frames: a reader waiting for a free
// direct slot, eight readers on three sessions leaving every slot free, GPU
// timing, shutdown with frames pending, a mapping that fails, a scratch row
// that cannot grow; a clip renamed over while its session is open. Each
// case skips without an OpenGL 4.3 context.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <thread>
#include <unistd.h>

#include "core/container/source/frame_source.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gldev/gl_shader.h"
#include "imp_fake.h"
#include "importer/imp_convert.h"
#include "importer/imp_pack.h"
#include "importer/imp_utf.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/test_util.h"

using namespace impfake;

namespace {

std::vector<char16_t> gpu_u16(const std::string &s)
{
    std::vector<char16_t> u(s.size() + 1);
    size_t n = 0;
    EXPECT_EQ(imp_utf8_to_utf16(s.c_str(), s.size(), u.data(), u.size(), &n), 0);
    return u;
}

std::string gpu_lirvo(const vxtest::TempDir &d, const std::string &name, int frames)
{
    const std::string path = d.file(name);
    const std::string cmd = vxtest::bin("mklirvo") + " --full-area --no-manifest --coder rice --content texture " +
                            "--size 160x96 --frames " + std::to_string(frames) + " " + path + " >/dev/null 2>&1";
    EXPECT_EQ(vxtest::run(cmd), 0) << cmd;
    return path;
}

ImportClip *gpu_open_clip(const std::string &path, ImportClipInfo *info)
{
    char e[512] = "";
    ImportClip *c = imp_clip_open(gpu_u16(path).data(), nullptr, info, e, sizeof e);
    EXPECT_NE(c, nullptr) << e;
    return c;
}

// Frame f of the session in kind 4 at full level; developed_on_gpu in *gpu.
int get(ImportClip *c, const ImportClipInfo &info, int64_t f, int *gpu, int kind = IMP_PIXEL_RGB48)
{
    const int rb = imp_row_bytes(kind, info.width);
    std::vector<uint8_t> buf((size_t)rb * info.height);
    return imp_get_frame(c, f, f, 0, kind, buf.data(), rb, gpu, nullptr);
}

int lines_with(const std::string &part)
{
    int n = 0;
    for (const std::string &l : log_lines())
        n += l.find(part) != std::string::npos;
    return n;
}

void gpu_reader()
{
    imp_set_reader_work(imp_reader_work);
    imp_set_cpu_only(0);
    capture_log();
}

// A new clip of `frames` frames in d, opened with the card's reader.
ImportClip *open_gpu_clip(const vxtest::TempDir &d, int frames, ImportClipInfo *info)
{
    gpu_reader();
    return gpu_open_clip(gpu_lirvo(d, "a.lirvo", frames), info);
}

// The same, its first frame read on the card.
ImportClip *open_on_card(const vxtest::TempDir &d, int frames, ImportClipInfo *info)
{
    ImportClip *c = open_gpu_clip(d, frames, info);
    int gpu = 0;
    if (c) {
        EXPECT_EQ(get(c, *info, 0, &gpu), 0);
        EXPECT_EQ(gpu, 1);
    }
    return c;
}

struct DirectCounts {
    int busy, pending, mapped;
    int64_t busy_answers;
};

DirectCounts direct_counts()
{
    DirectCounts d;
    imp_test_direct_counts(&d.busy, &d.pending, &d.mapped, &d.busy_answers);
    return d;
}

// Waits (up to 5 minutes, for loaded machines) until done() holds.
bool wait_long(const std::function<bool()> &done)
{
    for (int i = 0; i < 300000; i++) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

}  // namespace

TEST(imp_gpu, SoftwareRendererGivesProcessorFrames)
{
    VX_REQUIRE_GL();
    gpu_reader();
    imp_test_gl_renderer("Mesa Software Rasterizer");
    vxtest::TempDir d;
    ImportClipInfo ia, ib;
    ImportClip *a = gpu_open_clip(gpu_lirvo(d, "a.lirvo", 3), &ia);
    ImportClip *b = gpu_open_clip(gpu_lirvo(d, "b.lirvo", 3), &ib);
    ASSERT_TRUE(a && b);
    for (int f = 0; f < 3; f++) {
        int gpu = -1;
        EXPECT_EQ(get(a, ia, f, &gpu), 0);
        EXPECT_EQ(gpu, 0);
        EXPECT_EQ(get(b, ib, f, &gpu), 0);
        EXPECT_EQ(gpu, 0);
    }
    EXPECT_EQ(count_lines("GL at (0,0): legacy Mesa Software Rasterizer | "), 1);
    EXPECT_EQ(count_lines("GL: no hardware OpenGL context (no GPU, CPU path)"), 1);
    // Each session is switched once, at its first frame.
    EXPECT_EQ(lines_with(": GPU failed, CPU from now on"), 2);
    imp_clip_close(a);
    imp_clip_close(b);
    imp_shutdown();
}

TEST(imp_gpu, ShaderThatDoesNotCompileReadsBackRgb48)
{
    VX_REQUIRE_GL();
    gpu_reader();
    gldev_shader_substitute("importer/output_pass.comp", "#version 430\nlayout(local_size_x = 64) in;\nvoid main() { x }\n");
    vxtest::TempDir d;
    ImportClipInfo info;
    ImportClip *c = gpu_open_clip(gpu_lirvo(d, "a.lirvo", 2), &info);
    ASSERT_TRUE(c);
    int gpu = 0;
    EXPECT_EQ(get(c, info, 0, &gpu, IMP_PIXEL_BGRA8), 0);
    EXPECT_EQ(gpu, 1);
    EXPECT_EQ(count_lines("output pass: not built ("), 1);
    EXPECT_EQ(lines_with("), readback of RG48"), 1);
    EXPECT_EQ(count_lines("output: readback of RG48 (no output pass)"), 1);
    imp_clip_close(c);
    imp_shutdown();
    gldev_shader_substitute(nullptr, nullptr);
}

TEST(imp_gpu, Rgb48IsTheDevelopersOwnRead)
{
    VX_REQUIRE_GL();
    vxtest::TempDir d;
    ImportClipInfo info;
    ImportClip *c = open_gpu_clip(d, 3, &info);
    ASSERT_TRUE(c);
    const int rb = imp_row_bytes(IMP_PIXEL_RGB48, info.width);
    std::vector<uint8_t> got((size_t)rb * info.height), want(got.size());
    int gpu = 0;
    ASSERT_EQ(imp_get_frame(c, 1, 1, 0, IMP_PIXEL_RGB48, got.data(), rb, &gpu, nullptr), 0);
    EXPECT_EQ(gpu, 1);
    imp_shutdown();
    // The same frame through a GPU developer of the session's settings on
    // this thread's context, read with its own call.
    ASSERT_EQ(vxtest::gl_unavailable(), nullptr);
    DevSettings s;
    {
        std::lock_guard<std::mutex> dl(c->dev_lock);
        s = c->dev;
    }
    s.gpu = 1;
    s.use_current_context = 1;
    char err[512] = "";
    Developer *dev = dev_create(c->source->ops->first_dng(c->source), &s, err, sizeof err);
    ASSERT_NE(dev, nullptr) << err;
    SourceFrame frame = {};
    ASSERT_EQ(c->source->ops->read_frame(c->source, 1, &frame, 0), 0);
    EXPECT_EQ(dev_develop_read(dev, &frame, (uint16_t *)want.data()), 0) << dev_last_error(dev);
    EXPECT_TRUE(got == want);
    fsrc_frame_release(&frame);
    dev_free(dev);
    imp_clip_close(c);
}

TEST(imp_gpu, DevelopmentFailureMidClipGoesOnOnTheProcessor)
{
    VX_REQUIRE_GL();
    vxtest::TempDir d;
    ImportClipInfo info;
    ImportClip *c = open_on_card(d, 24, &info);
    ASSERT_TRUE(c);
    int gpu = 0;
    // A development on the card fails while frames are read ahead: every
    // frame is still delivered, the session goes on on the processor.
    imp_test_gpu_fail_develop(1);
    int from_gpu = 0;
    for (int f = 1; f < 8; f++) {
        EXPECT_EQ(get(c, info, f, &gpu), 0) << f;
        from_gpu += gpu;
    }
    EXPECT_LT(from_gpu, 7);
    EXPECT_EQ(get(c, info, 20, &gpu), 0);
    EXPECT_EQ(gpu, 0);
    EXPECT_EQ(c->gpu_failed.load(), 1);
    EXPECT_EQ(count_lines("GPU frame failed: test failure"), 1);
    EXPECT_EQ(lines_with(": GPU failed, CPU from now on"), 1);
    imp_clip_close(c);
    imp_shutdown();
}

TEST(imp_gpu, FourSessionsShareThreeDevelopers)
{
    VX_REQUIRE_GL();
    // Frames in flight on the GPU thread: the queued road.
    setenv("LIRVO_IMPORT_NOFAST", "1", 1);
    gpu_reader();
    imp_test_gl_count(1);
    vxtest::TempDir d;
    ImportClipInfo info[4];
    ImportClip *s[4];
    for (int i = 0; i < 4; i++) {
        s[i] = gpu_open_clip(gpu_lirvo(d, "c" + std::to_string(i) + ".lirvo", 48), &info[i]);
        ASSERT_TRUE(s[i]);
    }
    // One frame of a session, its reads ahead dropped or done afterwards, so
    // that the sessions use the card one after the other.
    auto one = [&](int i, int64_t f) {
        int gpu = 0;
        EXPECT_EQ(get(s[i], info[i], f, &gpu), 0);
        EXPECT_EQ(gpu, 1);
        imp_cancel(s[i]);
    };
    for (int i = 0; i < 3; i++)
        one(i, 0);
    EXPECT_EQ(imp_test_gpu_developers(), 3);
    // D's developer frees A's, the one used least recently.
    one(3, 0);
    EXPECT_EQ(imp_test_gpu_developers(), 3);
    EXPECT_EQ(count_lines("GPU session full: "), 4);
    EXPECT_EQ(s[0]->gpu_full, nullptr);
    EXPECT_NE(s[1]->gpu_full, nullptr);
    // A's next frame makes it again (B's goes now).
    one(0, 47);
    EXPECT_EQ(count_lines("GPU session full: "), 5);
    EXPECT_EQ(imp_test_gpu_developers(), 3);
    EXPECT_EQ(s[1]->gpu_full, nullptr);

    // Once a session's frames have filled the developer slots they reach
    // (the most frames in flight), nothing new is made on the card.
    imp_test_gpu_most_in_flight(1);
    int64_t made = 0, deleted = 0, made_before = -1;
    int reached = 1;
    for (int batch = 0; batch < 4; batch++) {
        for (int f = 1 + 10 * batch; f < 11 + 10 * batch; f++)
            one(0, f);
        imp_test_gl_objects(&made, &deleted);
        const int most = imp_test_gpu_most_in_flight(1);
        EXPECT_GE(most, 1);
        EXPECT_LE(most, 3);
        if (batch > 0 && most <= reached) {
            EXPECT_EQ(made, made_before) << "batch " << batch;
        }
        reached = std::max(reached, most);
        made_before = made;
    }

    // Closing a session frees its developer.
    imp_clip_close(s[2]);
    EXPECT_EQ(imp_test_gpu_developers(), 2);
    // The GPU thread ends and deletes every GL object it made.
    imp_shutdown();
    imp_test_gl_objects(&made, &deleted);
    EXPECT_GT(made, 0);
    EXPECT_EQ(made, deleted);
    EXPECT_EQ(imp_test_gpu_developers(), 0);
    for (int i : {0, 1, 3})
        imp_clip_close(s[i]);
    unsetenv("LIRVO_IMPORT_NOFAST");
}

TEST(imp_gpu, SettingsChangeAndCloseWithFramesInFlight)
{
    VX_REQUIRE_GL();
    vxtest::TempDir d;
    ImportClipInfo info;
    ImportClip *c = open_gpu_clip(d, 20, &info);
    ASSERT_TRUE(c);
    int gpu = 0;
    const int rb = imp_row_bytes(IMP_PIXEL_RGB48, info.width);
    std::vector<uint8_t> before((size_t)rb * info.height), after(before.size());
    ASSERT_EQ(imp_get_frame(c, 0, 0, 0, IMP_PIXEL_RGB48, before.data(), rb, &gpu, nullptr), 0);
    EXPECT_EQ(gpu, 1);
    for (int f = 1; f < 10; f++)
        imp_prefetch(c, f, 0);
    // The release waits for the frames in flight; later frames use the new
    // settings on a new developer.
    ImportSettings s;
    imp_settings_get(c, &s);
    s.ev += 1.0f;
    char err[256] = "";
    ASSERT_EQ(imp_settings_apply(c, &s, err, sizeof err), 0) << err;
    ASSERT_EQ(imp_get_frame(c, 0, 0, 0, IMP_PIXEL_RGB48, after.data(), rb, &gpu, nullptr), 0);
    EXPECT_EQ(gpu, 1);
    EXPECT_NE(before, after);
    EXPECT_EQ(count_lines("GPU session full: "), 2);
    // Closed with reads queued and in flight.
    for (int f = 10; f < 20; f++)
        imp_prefetch(c, f, 0);
    imp_clip_close(c);
    EXPECT_EQ(imp_test_gpu_developers(), 0);
    imp_shutdown();
}

TEST(imp_gpu, DirectReaderWaitsForAFreeSlot)
{
    VX_REQUIRE_GL();
    vxtest::TempDir d;
    ImportClipInfo info;
    ImportClip *c = open_on_card(d, 48, &info);
    ASSERT_TRUE(c);
    ASSERT_EQ(imp_gpu_direct(), 1) << "no persistently mapped buffers here";
    imp_cancel(c);
    // Every slot busy: the reader asks again and again and gets no frame.
    imp_test_hold_direct_slots(1);
    const int64_t before = direct_counts().busy_answers;
    std::atomic<int> done{0};
    int rc = -1, gpu40 = 0;
    std::thread host([&] {
        rc = get(c, info, 40, &gpu40);
        done.store(1);
    });
    EXPECT_TRUE(wait_long([&] { return direct_counts().busy_answers >= before + 5; }));
    EXPECT_EQ(done.load(), 0);
    // A slot frees: the frame comes, from the card.
    imp_test_hold_direct_slots(0);
    host.join();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(gpu40, 1);
    EXPECT_EQ(count_lines("  GPU frame 40: issue "), 1);
    imp_cancel(c);
    EXPECT_EQ(direct_counts().busy, 0);
    imp_clip_close(c);
    imp_shutdown();
}

// A reader whose scratch row cannot grow sends the frame's samples as
// stored: the same bytes as the packed frames of another session of the
// clip, from the card.
TEST(imp_gpu, ScratchRowThatCannotGrowSendsFramesAsStored)
{
    VX_REQUIRE_GL();
    gpu_reader();
    vxtest::TempDir d;
    const std::string path = gpu_lirvo(d, "a.lirvo", 6);
    ImportClipInfo info;
    const int kind = IMP_PIXEL_BGRA16;
    auto frames = [&](std::vector<std::vector<uint8_t>> *out) {
        ImportClip *c = gpu_open_clip(path, &info);
        ASSERT_TRUE(c);
        const int row = imp_row_bytes(kind, info.width);
        for (int f = 0; f < 3; f++) {
            std::vector<uint8_t> buf((size_t)row * info.height);
            int gpu = 0;
            EXPECT_EQ(imp_get_frame(c, f, f, 0, kind, buf.data(), row, &gpu, nullptr), 0) << f;
            EXPECT_EQ(gpu, 1) << f;
            out->push_back(buf);
        }
        imp_clip_close(c);
    };
    std::vector<std::vector<uint8_t>> packed, stored;
    frames(&packed);
    ASSERT_EQ(imp_gpu_direct(), 1) << "no persistently mapped buffers here";
    int64_t p0 = 0, s0 = 0;
    imp_test_direct_uploads(&p0, &s0);
    EXPECT_GE(p0, 3);
    imp_pack_fail_scratch(1);
    frames(&stored);
    imp_pack_fail_scratch(0);
    int64_t p1 = 0, s1 = 0;
    imp_test_direct_uploads(&p1, &s1);
    EXPECT_EQ(p1, p0);
    EXPECT_GE(s1, s0 + 3);
    EXPECT_EQ(lines_with("-bit samples for the clip (packed)"), 2);
    EXPECT_TRUE(packed == stored);
    imp_shutdown();
}

// Eight readers on three sessions, with GPU timing: every slot free and no
// fence pending at the end, the timing lines every 30 frames, every query
// name back; shutdown with frames still pending unmaps and deletes every
// buffer.
TEST(imp_gpu, EightReadersThreeSessionsLeaveEverySlotFree)
{
    VX_REQUIRE_GL();
    setenv("LIRVO_IMPORT_GPUTIME", "1", 1);
    imp_test_set_processors(16);
    gpu_reader();
    imp_test_gl_count(1);
    vxtest::TempDir d;
    constexpr int SESSIONS = 3, FRAMES = 200;
    ImportClipInfo info[SESSIONS];
    ImportClip *s[SESSIONS];
    for (int i = 0; i < SESSIONS; i++) {
        s[i] = gpu_open_clip(gpu_lirvo(d, "m" + std::to_string(i) + ".lirvo", FRAMES), &info[i]);
        ASSERT_TRUE(s[i]);
    }
    imp_set_export_mode(1);
    ASSERT_EQ(imp_gpu_start(), 1);
    ASSERT_EQ(imp_gpu_direct(), 1) << "no persistently mapped buffers here";
    std::vector<std::thread> hosts;
    std::atomic<int> failed{0}, cpu{0};
    for (int i = 0; i < SESSIONS; i++)
        hosts.emplace_back([&, i] {
            for (int f = 0; f < FRAMES; f++) {
                int gpu = 0;
                if (get(s[i], info[i], f, &gpu) != 0)
                    failed++;
                cpu += gpu == 0;
            }
        });
    for (std::thread &t : hosts)
        t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(cpu.load(), 0);
    for (ImportClip *c : s)
        imp_cancel(c);
    EXPECT_TRUE(wait_long([] { return direct_counts().pending == 0; }));
    const DirectCounts end = direct_counts();
    EXPECT_EQ(end.busy, 0);
    EXPECT_EQ(end.pending, 0);
    EXPECT_GT(end.mapped, 0);
    EXPECT_GE(lines_with("(direct)"), FRAMES);
    const int timed = lines_with("gpu time: ") - lines_with("gpu time: frame ");
    EXPECT_GE(timed, 1);
    EXPECT_EQ(lines_with("gpu time: 30 frames, mean "), 1);
    int free_names = 0, made_names = 0;
    imp_test_gpu_queries(&free_names, &made_names);
    EXPECT_EQ(made_names, 20);
    EXPECT_EQ(free_names, made_names);

    // Shutdown with frames on their way.
    for (int i = 0; i < SESSIONS; i++)
        for (int f = 0; f < 16; f++)
            imp_prefetch(s[i], f, 0);
    imp_shutdown();
    const DirectCounts after = direct_counts();
    EXPECT_EQ(after.pending, 0);
    EXPECT_EQ(after.busy, 0);
    EXPECT_EQ(after.mapped, 0);
    int64_t made = 0, deleted = 0;
    imp_test_gl_objects(&made, &deleted);
    EXPECT_GT(made, 0);
    EXPECT_EQ(made, deleted);
    for (ImportClip *c : s)
        imp_clip_close(c);
    unsetenv("LIRVO_IMPORT_GPUTIME");
}

TEST(imp_gpu, FailedMappingSendsTheSessionToTheProcessor)
{
    VX_REQUIRE_GL();
    gpu_reader();
    vxtest::TempDir d;
    ImportClipInfo ia, ib;
    ImportClip *a = gpu_open_clip(gpu_lirvo(d, "a.lirvo", 2), &ia);
    ImportClip *b = gpu_open_clip(gpu_lirvo(d, "b.lirvo", 2), &ib);
    ASSERT_TRUE(a && b);
    ASSERT_EQ(imp_gpu_start(), 1);
    ASSERT_EQ(imp_gpu_direct(), 1) << "no persistently mapped buffers here";
    imp_test_fail_maps(1);
    int gpu = -1;
    EXPECT_EQ(get(a, ia, 0, &gpu), 0);
    EXPECT_EQ(gpu, 0);
    EXPECT_EQ(count_lines("GPU direct buffers failed"), 1);
    EXPECT_EQ(lines_with(": GPU failed, CPU from now on"), 1);
    imp_cancel(a);
    // The next mapping works: another session stays on the card.
    EXPECT_EQ(get(b, ib, 0, &gpu), 0);
    EXPECT_EQ(gpu, 1);
    imp_cancel(b);
    EXPECT_EQ(direct_counts().busy, 0);
    imp_clip_close(a);
    imp_clip_close(b);
    imp_shutdown();
}

// A clip renamed over by a larger recording while its session is open: the
// card develops the opened clip's own frames, as a session of a second link
// to that file gives them, and not the replacement's cut to the opened size.
TEST(imp_gpu, ClipReplacedWhileOpenDevelopsTheOpenedFile)
{
    VX_REQUIRE_GL();
    gpu_reader();
    vxtest::TempDir d;
    const std::string clip = gpu_lirvo(d, "a.lirvo", 4), kept = d.file("kept.lirvo"), other = d.file("b.lirvo");
    const std::string mk = vxtest::bin("mklirvo") + " --full-area --no-manifest --coder rice --content noise " +
                           "--size 400x240 --frames 4 " + other + " >/dev/null 2>&1";
    ASSERT_EQ(vxtest::run(mk), 0) << mk;
    ASSERT_EQ(link(clip.c_str(), kept.c_str()), 0);
    ImportClipInfo info, kinfo;
    ImportClip *c = gpu_open_clip(clip, &info);
    ASSERT_TRUE(c);
    ASSERT_EQ(rename(other.c_str(), clip.c_str()), 0);
    ImportClip *ref = gpu_open_clip(kept, &kinfo);
    ASSERT_TRUE(ref);
    const int rb = imp_row_bytes(IMP_PIXEL_RGB48, info.width);
    for (int f = 0; f < 4; f++) {
        SCOPED_TRACE(f);
        std::vector<uint8_t> got((size_t)rb * info.height, 1), want(got.size(), 2);
        int gpu = -1, kgpu = -1;
        EXPECT_EQ(imp_get_frame(c, f, f, 0, IMP_PIXEL_RGB48, got.data(), rb, &gpu, nullptr), 0);
        ASSERT_EQ(imp_get_frame(ref, f, f, 0, IMP_PIXEL_RGB48, want.data(), rb, &kgpu, nullptr), 0);
        EXPECT_EQ(gpu, 1);
        EXPECT_EQ(kgpu, 1);
        EXPECT_TRUE(got == want);
    }
    imp_clip_close(ref);
    imp_clip_close(c);
    imp_shutdown();
}
