// Frames for the editor in this process: clip records around stand-in
// sessions, a host of the test's own that makes frames with padded rows and
// counts what it creates, disposes of and reports. Format and level choice,
// tagged and untagged frames, every failure leaving the output empty, the
// refusal of export frames after a graphics-card failure and its notices,
// the statistics lines, the async importer's callback, and many threads.
#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "imp_fake.h"
#include "importer/host/imp_deliver.h"
#include "importer/host/imp_host.h"
#include "importer/imp_convert.h"
#include "importer/ui_text.h"
#include "tests/support/test_util.h"

using namespace impfake;

namespace {

constexpr int DELIVER_W = 1024, DELIVER_H = 576;  // half 512x288, quarter 256x144

struct HostFrame {
    uint32_t format;
    int32_t w, h, row_bytes;
    std::vector<uint8_t> px;
};

// What the host saw.
struct Host {
    std::mutex m;
    int created = 0, created2 = 0, disposed = 0, live = 0;
    int events1026 = 0, events1027 = 0;
    std::string last_event;
    uint8_t last_csid[16] = {};
    int fault = 0;  // 1 creator fails, 2 creator gives null, 3 no pixel address
};
Host g_host;

HostFrame *make(uint32_t format, int32_t w, int32_t h)
{
    auto *f = new HostFrame;
    f->format = format;
    f->w = w;
    f->h = h;
    // Rows padded beyond what the layout needs, as a host's frames are.
    f->row_bytes = imp_row_bytes(imp_format_kind(format), w) + 96;
    f->px.assign((size_t)f->row_bytes * h, 0xA5);
    std::lock_guard<std::mutex> lk(g_host.m);
    g_host.live++;
    return f;
}

int32_t create(ImpPPixHand *out, int32_t, uint32_t format, const ImpRect *r)
{
    {
        std::lock_guard<std::mutex> lk(g_host.m);
        g_host.created++;
    }
    if (g_host.fault == 1)
        return -1;
    *out = g_host.fault == 2 ? nullptr : (ImpPPixHand)make(format, r->right - r->left, r->bottom - r->top);
    return 0;
}
int32_t create2(ImpPPixHand *out, int32_t, uint32_t format, int32_t w, int32_t h, int32_t, int32_t, int32_t, int32_t,
                const uint8_t csid[16])
{
    {
        std::lock_guard<std::mutex> lk(g_host.m);
        g_host.created2++;
        memcpy(g_host.last_csid, csid, 16);
    }
    *out = (ImpPPixHand)make(format, w, h);
    return 0;
}
int32_t dispose(ImpPPixHand p)
{
    delete (HostFrame *)p;
    std::lock_guard<std::mutex> lk(g_host.m);
    g_host.disposed++;
    g_host.live--;
    return 0;
}
int32_t pixels(ImpPPixHand p, int32_t, char **out)
{
    *out = g_host.fault == 3 ? nullptr : (char *)((HostFrame *)p)->px.data();
    return 0;
}
int32_t row_bytes(ImpPPixHand p, int32_t *out)
{
    *out = ((HostFrame *)p)->row_bytes;
    return 0;
}
int32_t event(uint32_t type, const char16_t *, const char16_t *text)
{
    std::lock_guard<std::mutex> lk(g_host.m);
    (type == 1027 ? g_host.events1027 : g_host.events1026)++;
    g_host.last_event.clear();
    for (; *text; text++)
        g_host.last_event += *text < 0x80 ? (char)*text : '?';
    return 0;
}
ImpPPixCreatorSuite g_creator = {create};
ImpPPixCreator2Suite g_creator2 = {{}, create2};
ImpPPixSuite g_ppix = {dispose, pixels, nullptr, row_bytes};
ImpErrorSuite g_errors = {event};
int32_t deliver_acquire(const char *name, int32_t, const void **out)
{
    *out = !strcmp(name, IMP_ERROR_SUITE) ? &g_errors : nullptr;
    return *out ? 0 : -1;
}
int32_t deliver_release(const char *, int32_t)
{
    return 0;
}
ImpBasicSuite g_deliver_basic = {deliver_acquire, deliver_release};

std::u16string deliver_u16(const std::string &s)
{
    return std::u16string(s.begin(), s.end());
}

// A clip record around a stand-in session (2 references: the host's and
// an async importer's, so that async release never frees it).
struct Clip {
    ImportClipRecord rec;
    explicit Clip(const std::string &path, bool creator2 = true, int curve = 2)
    {
        rec.refs = 2;
        ImportClip *clip = session(DELIVER_W, DELIVER_H, 400, true);
        rec.session = imp_session_create(clip, &clip->info);
        rec.session->info.curveId = curve;
        rec.basic = &g_deliver_basic;
        rec.creator = &g_creator;
        rec.creator2 = creator2 ? &g_creator2 : nullptr;
        rec.ppix = &g_ppix;
        rec.time = nullptr;
        rec.ticks_per_frame = 1000;
        rec.file = IMP_NO_FILE;
        rec.level = 0;
        const std::u16string p = deliver_u16(path);
        rec.path = (char16_t *)calloc(p.size() + 1, sizeof(char16_t));
        memcpy(rec.path, p.data(), p.size() * sizeof(char16_t));
        rec.applied_generation = 0;
    }
    ~Clip()
    {
        imp_session_release(rec.session);
        free(rec.path);
    }
};

struct Request {
    std::vector<uint8_t> rec = std::vector<uint8_t>(imp_frame_rec::BYTES, 0);
    std::vector<int32_t> list;
    ImpPPixHand out = (ImpPPixHand)0x1;  // stale: delivery must set or clear it
    Request(int64_t frame, int32_t intent, int32_t w, int32_t h, std::vector<std::string> formats,
            const void *clip = nullptr)
    {
        for (const std::string &f : formats) {
            uint32_t v = 0;
            memcpy(&v, f.data(), 4);
            list.insert(list.end(), {w, h, (int32_t)v});
        }
        imp_rec_set<const void *>(rec.data(), imp_frame_rec::CLIP, clip);
        imp_rec_set<int64_t>(rec.data(), imp_frame_rec::TIME, frame * 1000);
        imp_rec_set<const int32_t *>(rec.data(), imp_frame_rec::FORMATS, list.empty() ? nullptr : list.data());
        imp_rec_set<int32_t>(rec.data(), imp_frame_rec::FORMAT_COUNT, (int32_t)formats.size());
        imp_rec_set<ImpPPixHand *>(rec.data(), imp_frame_rec::OUTPUT, &out);
        imp_rec_set<int32_t>(rec.data(), imp_frame_rec::INTENT, intent);
    }
    HostFrame *frame() const { return (HostFrame *)out; }
    void csid(uint8_t first) { rec[imp_frame_rec::COLOR_SPACE_ID] = first; }
};

// The log file of one test; logging is off again afterwards.
struct Log {
    vxtest::TempDir dir;
    std::string path = dir.file("import.log");
    Log() { imp_log_set_path(path.c_str()); }
    ~Log() { imp_log_set_path(nullptr); }
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::ifstream in(path);
        for (std::string l; std::getline(in, l);)
            out.push_back(l.size() > 0 && l.find("] ") != std::string::npos ? l.substr(l.find("] ") + 2) : l);
        return out;
    }
    int count(const std::string &prefix) const
    {
        int n = 0;
        for (const std::string &l : lines())
            n += l.compare(0, prefix.size(), prefix) == 0;
        return n;
    }
    std::string find(const std::string &prefix) const
    {
        for (const std::string &l : lines())
            if (l.compare(0, prefix.size(), prefix) == 0)
                return l;
        return "";
    }
};

void dispose_output(Request &r)
{
    if (r.out && r.out != (ImpPPixHand)0x1)
        dispose(r.out);
    r.out = nullptr;
}

struct DeliverFixture : ::testing::Test {
    void SetUp() override
    {
        install();
        imp_set_cpu_only(0);
        std::lock_guard<std::mutex> lk(g_host.m);
        g_host.fault = 0;
    }
};

using imp_deliver_choice = DeliverFixture;
using imp_deliver_fail = DeliverFixture;
using imp_deliver_async = DeliverFixture;
using imp_deliver_mt = DeliverFixture;

// Format and level choice; the frame equals the pipeline's own frame of
// that kind, row by row within the host's padded rows.
TEST_F(imp_deliver_choice, FormatLevelAndPixels)
{
    struct Case {
        const char *name;
        int32_t intent, w, h;
        std::vector<std::string> formats;
        int curve;
        const char *want_format;
        int want_w, want_h;
    } cases[] = {
        {"playing asks quarter", 4, 256, 144, {"bgra"}, 2, "bgra", 256, 144},
        {"playing asks a little more: half", 4, 300, 200, {"uyv7"}, 2, "uyv7", 512, 288},
        {"export asks quarter: full", 0, 256, 144, {"v211"}, 2, "v211", 1024, 576},
        {"analysis is full", 7, 256, 144, {"Bgra"}, 2, "Bgra", 1024, 576},
        {"distant prefetch", 10, 256, 144, {"BGra"}, 2, "BGra", 256, 144},
        {"unknown intent is full", 11, 256, 144, {"bgra"}, 2, "bgra", 1024, 576},
        {"no supported format", 4, 256, 144, {"abcd", "efgh"}, 2, "Bgra", 1024, 576},
        {"no list", 4, 0, 0, {}, 2, "Bgra", 1024, 576},
        {"first supported wins", 4, 256, 144, {"abcd", "vUYa", "bgra"}, 2, "vUYa", 256, 144},
        {"linear asked v211 only", 4, 512, 288, {"v211"}, 4, "BGaL", 512, 288},
        {"linear takes the offered RGB", 4, 512, 288, {"uyv7", "Bgra", "bgra"}, 4, "Bgra", 512, 288},
        {"linear keeps an RGB first", 4, 512, 288, {"bgra"}, 4, "bgra", 512, 288},
        {"negative size", 4, -256, -144, {"bgra"}, 2, "bgra", 1024, 576},
        {"huge size", 4, INT32_MAX, INT32_MAX, {"bgra"}, 2, "bgra", 1024, 576},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip("/clips/choice.lirvo", true, c.curve);
        Request r(7, c.intent, c.w, c.h, c.formats);
        ASSERT_EQ(imp_deliver(&clip.rec, r.rec.data(), false), IMP_OK);
        HostFrame *f = r.frame();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(std::string((const char *)&f->format, 4), c.want_format);
        EXPECT_EQ(f->w, c.want_w);
        EXPECT_EQ(f->h, c.want_h);
        const int level = c.want_w == DELIVER_W ? 0 : c.want_w == DELIVER_W / 2 ? 1 : 2;
        EXPECT_EQ(clip.rec.level.load(), level);
        const int kind = imp_format_kind(f->format);
        const int row = imp_row_bytes(kind, f->w);
        std::vector<uint8_t> want((size_t)row * f->h);
        ASSERT_EQ(imp_get_frame(clip.rec.session->clip, 7, 7, level, kind, want.data(), row, nullptr, nullptr), 0);
        for (int y = 0; y < f->h; y++) {
            ASSERT_EQ(memcmp(f->px.data() + (size_t)y * f->row_bytes, want.data() + (size_t)y * row, row), 0)
                << "row " << y;
            // The padding beyond the row is the host's.
            ASSERT_EQ(f->px[(size_t)y * f->row_bytes + row], 0xA5);
        }
        dispose_output(r);
    }
}

// Tagged frames through Creator 2 with the identifier copied; untagged
// through Creator when there is no identifier or no Creator 2.
TEST_F(imp_deliver_choice, TaggedAndUntaggedFrames)
{
    struct Case {
        const char *name;
        bool creator2;
        uint8_t csid;
        bool want_tagged;
    } cases[] = {{"id given", true, 0x42, true}, {"no id", true, 0, false}, {"no Creator 2", false, 0x42, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip("/clips/tag.lirvo", c.creator2);
        Request r(1, 4, 0, 0, {"bgra"});
        r.csid(c.csid);
        const int before = g_host.created, before2 = g_host.created2;
        ASSERT_EQ(imp_deliver(&clip.rec, r.rec.data(), false), IMP_OK);
        EXPECT_EQ(g_host.created2 - before2, c.want_tagged ? 1 : 0);
        EXPECT_EQ(g_host.created - before, c.want_tagged ? 0 : 1);
        if (c.want_tagged) {
            EXPECT_EQ(g_host.last_csid[0], 0x42);
        }
        dispose_output(r);
    }
}

// Every failure: the result, nothing left with the host, the output empty.
TEST_F(imp_deliver_fail, ResultsAndEmptyOutputs)
{
    Log log;
    struct Case {
        const char *name;
        int fault;
        bool no_output;
        bool fail_frame;
        int32_t want;
    } cases[] = {
        {"no output pointer", 0, true, false, IMP_OTHER},
        {"creator fails", 1, false, false, IMP_MEMORY},
        {"creator gives null", 2, false, false, IMP_MEMORY},
        {"no pixel address", 3, false, false, IMP_DEV_FAILED},
        {"development fails", 0, false, true, IMP_DEV_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Clip clip("/clips/fail.lirvo");
        g_host.fault = c.fault;
        if (c.fail_frame) {
            std::lock_guard<std::mutex> lk(fake().m);
            fake().fail.insert(3);
        }
        Request r(3, 4, 0, 0, {"bgra"});
        if (c.no_output)
            imp_rec_set<ImpPPixHand *>(r.rec.data(), imp_frame_rec::OUTPUT, nullptr);
        EXPECT_EQ(imp_deliver(&clip.rec, r.rec.data(), false), c.want);
        EXPECT_EQ(g_host.live, 0);
        if (c.want == IMP_DEV_FAILED) {
            EXPECT_EQ(r.out, nullptr);
        }
        g_host.fault = 0;
        std::lock_guard<std::mutex> lk(fake().m);
        fake().fail.clear();
    }
    EXPECT_EQ(log.count("frame 3 (1024x576 bgra): FAIL"), 2);
    EXPECT_EQ(imp_frames_in_flight(), 0);
    EXPECT_EQ(imp_deliver(nullptr, nullptr, false), IMP_OTHER);
}

// Requests at the edges: frame times at both ends, no ticks per frame, a
// null list with a count, a count of 0, 10,000 formats (12 logged).
TEST_F(imp_deliver_fail, BadRequests)
{
    Log log;
    Clip clip("/clips/bad.lirvo");
    struct Case {
        const char *name;
        int64_t time;
        int64_t tpf;
        int formats;
        bool null_list;
        int32_t count;
    } cases[] = {
        {"time -2^63", INT64_MIN, 1000, 1, false, -1},
        {"time 2^63-1", INT64_MAX, 1000, 1, false, -1},
        {"no ticks per frame", 5, 0, 1, false, -1},
        {"negative ticks per frame", 5, -7, 1, false, -1},
        {"null list with a count", 5, 1000, 1, true, 3},
        {"count 0", 5, 1000, 1, false, 0},
        {"negative count", 5, 1000, 1, false, -5},
        {"10,000 formats", 5, 1000, 10000, false, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        clip.rec.ticks_per_frame = c.tpf;
        Request r(0, 4, 256, 144, std::vector<std::string>((size_t)c.formats, "bgra"));
        imp_rec_set<int64_t>(r.rec.data(), imp_frame_rec::TIME, c.time);
        if (c.null_list)
            imp_rec_set<const int32_t *>(r.rec.data(), imp_frame_rec::FORMATS, nullptr);
        if (c.count >= -5 && c.count != -1)
            imp_rec_set<int32_t>(r.rec.data(), imp_frame_rec::FORMAT_COUNT, c.count);
        ASSERT_EQ(imp_deliver(&clip.rec, r.rec.data(), false), IMP_OK);
        ASSERT_NE(r.frame(), nullptr);
        dispose_output(r);
    }
    std::string twelve = "request formats: bgra";
    for (int i = 1; i < 12; i++)
        twelve += " bgra";
    EXPECT_EQ(log.count(twelve), 1);
    EXPECT_EQ(log.count(twelve + " bgra"), 0);
    EXPECT_EQ(g_host.live, 0);
}

// A clip whose graphics card failed: export requests are refused before a
// frame is made (one event 1027, one line for two); playing requests get
// frames and one event 1026.
TEST_F(imp_deliver_fail, GraphicsCardFailureNotices)
{
    ASSERT_NE(imp_host_kind(), IMP_HOST_AME);
    ASSERT_NE(imp_host_kind(), IMP_HOST_HEADLESS);
    Log log;
    // A path of its own per run (the register lives as long as the process).
    static int run = 0;
    const std::string name = "/clips/Refused" + std::to_string(run++) + ".lirvo";
    Clip clip(name);
    {
        std::lock_guard<std::mutex> lk(clip.rec.session->clip->lock);
        clip.rec.session->clip->settings.nr = 50;
        clip.rec.session->clip->settings.debayer = 0;
        clip.rec.session->clip->settings.cpuOnly = 0;
    }
    clip.rec.session->clip->gpu_failed = 1;
    ASSERT_EQ(imp_nr_state(clip.rec.session->clip), 5);
    const int created = g_host.created + g_host.created2;
    const int e1026 = g_host.events1026, e1027 = g_host.events1027;
    for (int i = 0; i < 2; i++) {
        Request r(i, 0, 0, 0, {"bgra"});
        EXPECT_EQ(imp_deliver(&clip.rec, r.rec.data(), false), IMP_OTHER);
        EXPECT_EQ(g_host.created + g_host.created2, created);
    }
    EXPECT_EQ(g_host.events1027 - e1027, 1);
    std::string text;
    for (const char16_t *p = imp_text(imp_host_language(), ImpText::nrGpuFailedExport); *p; p++)
        text += *p < 0x80 ? (char)*p : '?';
    EXPECT_EQ(g_host.last_event, text + " \"" + name + "\"");
    EXPECT_EQ(log.count("noise reduction " + name + ": state 5, frames refused"), 1);
    for (int i = 0; i < 2; i++) {
        Request r(i, 4, 0, 0, {"bgra"});
        EXPECT_EQ(imp_deliver(&clip.rec, r.rec.data(), false), IMP_OK);
        dispose_output(r);
    }
    EXPECT_EQ(g_host.events1026 - e1026, 1);
    EXPECT_EQ(log.count("noise reduction " + name + ": state 5"), 2);
    // The same clip under a path in other case shares the register entry.
    free(clip.rec.path);
    std::string upper_name = name;
    for (char &ch : upper_name)
        ch = (char)toupper((unsigned char)ch);
    const std::u16string upper = deliver_u16(upper_name);
    clip.rec.path = (char16_t *)calloc(upper.size() + 1, sizeof(char16_t));
    memcpy(clip.rec.path, upper.data(), upper.size() * 2);
    Request r(0, 0, 0, 0, {"bgra"});
    EXPECT_EQ(imp_deliver(&clip.rec, r.rec.data(), false), IMP_OTHER);
    EXPECT_EQ(g_host.events1027 - e1027, 1);
    EXPECT_EQ(g_host.live, 0);
}

TEST(imp_deliver_stats, Percentiles)
{
    struct Case {
        std::vector<double> v;
        double p, want;
    } cases[] = {
        {{}, 0.5, 0}, {{3}, 0.95, 3}, {{4, 1, 3, 2}, 0.5, 3}, {{4, 1, 3, 2}, 0.95, 4},
        {{5, 1, 2, 3, 4}, 0.5, 3}, {{1, 2}, 1.0, 2}, {{9, 8}, 0.0, 8},
    };
    for (const Case &c : cases)
        EXPECT_EQ(imp_percentile(c.v, c.p), c.want);
}

// Windows of one second, runs of at least 5 frames, skipped frames, runs
// ending on a pause, a width change or the end; nothing while logging is off.
TEST(imp_deliver_stats, WindowsRunsAndSkippedFrames)
{
    {
        Log log;
        imp_stats_end();  // a run left by other tests
    }
    {
        Log log;
        double t = 10000.0;
        for (int64_t f : {10, 11, 15, 16, 17}) {
            imp_stats_update(nullptr, f, 640, t, 2.0, 40.0);
            t += 40;
        }
        imp_stats_update(nullptr, 18, 640, t + 1000, 2.0, 40.0);  // the window's second has passed
        const std::string sum = log.find("sum: 640x,");
        EXPECT_NE(sum.find("skipped 3,"), std::string::npos) << sum;
        EXPECT_NE(sum.find("audio "), std::string::npos) << sum;
        // A backward jump skips nothing; a width change ends the run.
        imp_stats_update(nullptr, 2, 640, t + 1040, 2.0, 40.0);
        imp_stats_update(nullptr, 3, 320, t + 1080, 2.0, 40.0);
        const std::string run = log.find("session: ");
        EXPECT_NE(run.find("640x, frames 7 ("), std::string::npos) << run;
        EXPECT_NE(run.find("Premiere skipped 3,"), std::string::npos) << run;
        // A pause of more than 1.5 s ends the 320 run (1 frame: no summary).
        imp_stats_update(nullptr, 4, 320, t + 3000, 2.0, 40.0);
        EXPECT_EQ(log.count("session: "), 1);
        for (int f = 5; f < 9; f++)
            imp_stats_update(nullptr, f, 320, t + 3000 + f * 10, 2.0, 10.0);
        imp_stats_end();
        EXPECT_EQ(log.count("session: "), 2);
        EXPECT_NE(log.lines().back().find("320x, frames 5 ("), std::string::npos) << log.lines().back();
    }
    Log off;
    imp_log_set_path(nullptr);
    for (int f = 0; f < 10; f++)
        imp_stats_update(nullptr, f, 640, 50000.0 + f * 2000, 2.0, 40.0);
    imp_stats_end();
    EXPECT_TRUE(off.lines().empty());
}

// The async importer's callback: initiate at the level of the last request,
// get frame (0, 2, 3), flush, release, unsupported numbers.
TEST_F(imp_deliver_async, Callback)
{
    Log log;
    Clip clip("/clips/async.lirvo");
    Request q(12, 4, 256, 144, {"bgra"}, &clip.rec);
    ASSERT_EQ(imp_async_callback(3, q.rec.data()), 0);
    ASSERT_NE(q.frame(), nullptr);
    EXPECT_EQ(q.frame()->w, 256);
    dispose_output(q);
    std::vector<uint8_t> init(imp_async_req::BYTES, 0);
    imp_rec_set<void *>(init.data(), imp_async_req::CLIP, &clip.rec);
    imp_rec_set<int64_t>(init.data(), imp_async_req::TIME, 12 * 1000);
    EXPECT_EQ(imp_async_callback(0, init.data()), 0);
    EXPECT_EQ(log.count("initiate 12 quarter"), 1);
    EXPECT_TRUE(wait_until([&] { return node_frames(clip.rec.session->clip, IMP_LEVEL_QUARTER).count(12) > 0; }));
    // Refused (no output) → 2; not made → 3.
    Request none(1, 4, 0, 0, {"bgra"}, &clip.rec);
    imp_rec_set<ImpPPixHand *>(none.rec.data(), imp_frame_rec::OUTPUT, nullptr);
    EXPECT_EQ(imp_async_callback(3, none.rec.data()), 2);
    g_host.fault = 1;
    Request failed(1, 4, 0, 0, {"bgra"}, &clip.rec);
    EXPECT_EQ(imp_async_callback(3, failed.rec.data()), 3);
    g_host.fault = 0;
    EXPECT_EQ(imp_async_callback(2, &clip.rec), 0);
    EXPECT_EQ(imp_async_callback(1, nullptr), 0);
    EXPECT_EQ(imp_async_callback(16, nullptr), 1);
    // Logged on the first call of the process only (another run of this
    // test in the process has made it).
    EXPECT_EQ(imp_async_callback(7, nullptr), 1);
    const int sevens = log.count("async selector 7 (unsupported) first call");
    EXPECT_LE(sevens, 1);
    EXPECT_EQ(imp_async_callback(7, nullptr), 1);
    EXPECT_EQ(log.count("async selector 7 (unsupported) first call"), sevens);
    EXPECT_EQ(log.count("async selector 16"), 0);
    // The async importer's reference goes back; the host's stays.
    EXPECT_EQ(imp_async_callback(4, &clip.rec), 0);
    EXPECT_EQ(clip.rec.refs.load(), 1);
    EXPECT_EQ(g_host.live, 0);
}

// Eight threads, 300 async requests each over the clip: all delivered, none
// left in flight, nothing left with the host.
TEST_F(imp_deliver_mt, ManyThreads)
{
    Clip clip("/clips/threads.lirvo");
    std::atomic<int> ok{0}, next{0};
    auto worker = [&] {
        for (int i; (i = next.fetch_add(1)) < 8 * 300;) {
            Request r(i % 300, i % 3 == 0 ? 4 : 2, i % 2 ? 256 : 512, i % 2 ? 144 : 288, {"bgra", "Bgra"},
                      &clip.rec);
            if (imp_async_callback(3, r.rec.data()) == 0 && r.frame())
                ok++;
            dispose_output(r);
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < 8; t++)
        pool.emplace_back(worker);
    for (auto &t : pool)
        t.join();
    EXPECT_EQ(ok.load(), 8 * 300);
    EXPECT_EQ(imp_frames_in_flight(), 0);
    EXPECT_EQ(g_host.live, 0);
}

}  // namespace
