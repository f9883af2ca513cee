// The CineForm run's sample placement on a real movie writer: repeats of the
// previous sample for unmarked slots (the first sample for slots before
// any), the kept copy, a sample without a marked slot, the writer's refusals
// in the sink's message, --null counting without writing; the output slot
// times (stretched, each above the previous), the worker count, the movie
// file the runs write (a temporary sibling under --null), and the whole run
// when the GPU encoder cannot give a frame back.
#include <GL/glcorearb.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "converter/cfgpu/cfgpu.h"
#include "converter/conv_cineform.h"
#include "converter/conv_movie.h"
#include "converter/conv_options.h"
#include "converter/conv_roads.h"
#include "converter/mov/vx_mov.h"
#include "core/clip/timeline.h"
#include "core/develop/gpu/gl_functions.h"
#include "tests/converter/conv_test_clip.h"
#include "tests/support/test_util.h"

namespace {

// A sink over a new movie with a CineForm track at 30000 ticks a second;
// slot i at 1001 x i, marks as given.
struct SinkRig {
    vxtest::TempDir dir;
    std::string path = dir.file("s.mov");
    std::vector<u8> marks;
    std::vector<u64> dts;
    CfhdSink s{};
    explicit SinkRig(const std::vector<u8> &m, bool null_output = false) : marks(m), dts(m.size())
    {
        for (size_t i = 0; i < dts.size(); i++)
            dts[i] = 1001 * i;
        if (!null_output) {
            EXPECT_EQ(vx_mov_create(&s.writer, path.c_str()), 0);
            EXPECT_EQ(vx_mov_add_cfhd_track(s.writer, 320, 180, 30000, 1, 1, 1), 0);
        }
        s.null_output = null_output;
        s.marks = marks.data();
        s.dts = dts.data();
        s.total = (i64)marks.size();
        s.timescale = 30000;
    }
    ~SinkRig()
    {
        vx_mov_discard(s.writer);
        conv_cf_sink_free(&s);
    }
    // Finishes the movie and lists its video packet sizes (ffprobe).
    std::vector<int> packet_sizes()
    {
        EXPECT_EQ(vx_mov_finish_simple(s.writer, 1001), 0);
        s.writer = nullptr;
        std::string out;
        vxtest::run("ffprobe -v error -select_streams v -show_entries packet=size -of csv=p=0 " + convtest::q(path) + " 2>/dev/null",
                    &out);
        std::vector<int> v;
        for (const std::string &l : convtest::lines_of(out))
            if (!l.empty())
                v.push_back(atoi(l.c_str()));
        return v;
    }
    SinkRig(const SinkRig &) = delete;
    SinkRig &operator=(const SinkRig &) = delete;
};

std::vector<u8> bytes(size_t n, u8 v)
{
    return std::vector<u8>(n, v);
}

}  // namespace

// Slots 1, 2 and 4 of six bring frames: slot 0 takes the first sample, slot
// 3 repeats slot 2's, slot 5 is filled at the end from the kept copy.
TEST(conv_cf_sink, RepeatsAndOrder)
{
    SinkRig r({0, 1, 1, 0, 1, 0});
    const std::vector<u8> a = bytes(100, 1), b = bytes(200, 2), c = bytes(300, 3);
    ASSERT_EQ(conv_cf_put_sample(&r.s, a.data(), a.size(), 2), 0) << r.s.message;
    EXPECT_EQ(r.s.next, 2);
    ASSERT_EQ(conv_cf_put_sample(&r.s, b.data(), b.size(), 3), 0) << r.s.message;
    ASSERT_EQ(conv_cf_put_sample(&r.s, c.data(), c.size(), 6), 0) << r.s.message;
    EXPECT_EQ(r.s.next, 5);
    EXPECT_EQ(r.s.last_size, 300u);
    EXPECT_GE(r.s.last_cap, 300u);
    ASSERT_EQ(conv_cf_append(&r.s, r.s.last, r.s.last_size, r.s.next), 0) << r.s.message;
    r.s.next++;
    EXPECT_EQ(r.s.bytes, 1200u);
    EXPECT_EQ(r.packet_sizes(), (std::vector<int>{100, 100, 200, 200, 300, 300}));
}

// A sample with no marked slot left below the limit, and the writer's
// refusals, each in the message; --null counts without a writer.
TEST(conv_cf_sink, Failures)
{
    {
        SinkRig r({1, 0});
        const std::vector<u8> a = bytes(10, 1);
        ASSERT_EQ(conv_cf_put_sample(&r.s, a.data(), a.size(), 2), 0);
        EXPECT_EQ(conv_cf_put_sample(&r.s, a.data(), a.size(), 2), -1);
        EXPECT_STREQ(r.s.message, "encoder sample without an output frame: next output frame 2, frames marked 2");
    }
    {
        SinkRig r({1, 1, 1});
        const std::vector<u8> a = bytes(10, 1);
        ASSERT_EQ(conv_cf_append(&r.s, a.data(), a.size(), 0), 0);
        r.dts[1] = 0; // not after the previous sample
        EXPECT_EQ(conv_cf_append(&r.s, a.data(), a.size(), 1), -1);
        EXPECT_EQ(std::string(r.s.message).rfind("video frame 1: sample not appended (10 bytes, dts 0, written 10 bytes)",
                                                 0),
                  0u)
            << r.s.message;
        EXPECT_EQ(conv_cf_append(&r.s, a.data(), 0, 2), -1);
        EXPECT_EQ(std::string(r.s.message).rfind("video frame 2: empty encoder sample (0 bytes", 0), 0u)
            << r.s.message;
        EXPECT_EQ(r.s.bytes, 10u);
    }
    {
        SinkRig r({1, 0, 1}, true);
        const std::vector<u8> a = bytes(10, 1), b = bytes(20, 2);
        ASSERT_EQ(conv_cf_put_sample(&r.s, a.data(), a.size(), 1), 0);
        ASSERT_EQ(conv_cf_put_sample(&r.s, b.data(), b.size(), 3), 0);
        EXPECT_EQ(r.s.bytes, 40u);
        EXPECT_EQ(r.s.next, 3);
    }
}

// Slot times: a regular grid, shot times stretched and scaled, and frames
// under a tick apart moved to one tick after the previous.
TEST(conv_cf_sink, SlotTimes)
{
    const i64 frame_us[] = {0, 33367, 33368, 33369, 100100};
    const TimelineSlot slots[] = {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}, {3, 0, 1}, {4, 0, 1}};
    Timeline t{};
    t.timing = TIMELINE_SHOT;
    t.slots = 5;
    t.frame_us = const_cast<i64 *>(frame_us);
    t.slot_map = const_cast<TimelineSlot *>(slots);
    t.end_us = 133467;
    struct Case {
        const char *name;
        int regular;
        double stretch;
        u32 timescale, ticks;
        std::vector<u64> want;
    } cases[] = {
        {"grid", 1, 1.0, 30000, 1001, {0, 1001, 2002, 3003, 4004}},
        {"shot", 0, 1.0, 30000, 1001, {0, 1001, 1002, 1003, 3003}},
        {"shot stretched", 0, 2.0, 30000, 1001, {0, 2002, 2003, 2004, 6006}},
        {"shot at 1 tick a second", 0, 1.0, 1, 1, {0, 1, 2, 3, 4}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<u64> dts(5, 99);
        conv_cf_slot_times(dts.data(), 5, &t, c.regular, c.stretch, c.timescale, c.ticks);
        EXPECT_EQ(dts, c.want);
    }
}

// The last sample lasts to the clip's end, rounded to ticks, under shot
// timing with every slot written once, when that end comes after the last
// slot's time; otherwise (another timing, repeats, a cut, an end that does
// not round past the last time) one frame.
TEST(conv_cf_sink, LastDuration)
{
    Timeline t{};
    t.timing = TIMELINE_SHOT;
    t.slots = 5;
    struct Case {
        const char *name;
        int timing, repeat;
        i64 total, end_us;
        u64 last;
        double stretch;
        u32 want;
    } cases[] = {
        {"to the end", TIMELINE_SHOT, 1, 5, 133467, 3003, 1.0, 1001},
        {"to the end, stretched", TIMELINE_SHOT, 1, 5, 133467, 6006, 2.0, 2002},
        {"end rounds up to one tick", TIMELINE_SHOT, 1, 5, 100117, 3003, 1.0, 1},
        {"end rounds to the last time", TIMELINE_SHOT, 1, 5, 100110, 3003, 1.0, 1001},
        {"end before the last time", TIMELINE_SHOT, 1, 5, 90000, 3003, 1.0, 1001},
        {"grid", TIMELINE_GRID, 1, 5, 133467, 3003, 1.0, 1001},
        {"repeated", TIMELINE_SHOT, 2, 10, 133467, 3003, 1.0, 1001},
        {"cut", TIMELINE_SHOT, 1, 4, 133467, 3003, 1.0, 1001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        t.timing = (u32)c.timing;
        t.end_us = c.end_us;
        EXPECT_EQ(conv_last_duration(&t, c.repeat, c.total, c.last, c.stretch, 30000, 1001), c.want);
    }
}

TEST(conv_cf_sink, Workers)
{
    struct Case {
        int threads, processors, want;
    } cases[] = {{0, 1, 1}, {0, 2, 1}, {0, 3, 2}, {0, 8, 7}, {0, 65, 64}, {0, 200, 64}, {5, 2, 5}, {100, 8, 64}};
    for (const Case &c : cases)
        EXPECT_EQ(conv_cf_workers(c.threads, c.processors), c.want) << c.threads << " " << c.processors;
}

namespace {

// The collect with this number (1 = the first frame's) cannot map its
// read-back, as when the card loses the buffer: the mapping fails once, on
// the main thread, right after the collect's wait.
int g_failing_collect;
int g_collects;
PFNGLMAPBUFFERRANGEPROC g_real_map;

void *APIENTRY map_fails_once(GLenum, GLintptr, GLsizeiptr, GLbitfield)
{
    vxgl.MapBufferRange = g_real_map;
    return nullptr;
}

void fail_one_collect(int stage)
{
    if (stage == 10 && ++g_collects == g_failing_collect) {
        g_real_map = vxgl.MapBufferRange;
        vxgl.MapBufferRange = map_fails_once;
    }
}

// Runs the CineForm road with these arguments in a child process (a failed
// run ends its process), its standard output going to out_path; the exit
// code, or -1.
int run_cineform_child(const std::vector<std::string> &args, const std::string &out_path, int failing_collect)
{
    fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(99);
        g_failing_collect = failing_collect;
        cfgpu_set_stage_hook(fail_one_collect);
        std::vector<std::string> a = args;
        std::vector<char *> argv{(char *)"vxconv"};
        for (std::string &s : a)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        ConvOptions o;
        if (conv_parse_args((int)argv.size() - 1, argv.data(), &o) != CONV_ARGS_RUN)
            _exit(98);
        const int rc = conv_run_cineform(&o);
        fflush(stdout);
        _exit(rc);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

}  // namespace

// A frame that the GPU encoder cannot give back (its read-back cannot be
// mapped) ends the run with the encoder's error, also when --dump asks for
// that frame: the dump is written first, and no empty sample reaches the
// movie.
TEST(conv_cf_gpu_run, CollectFailure)
{
    vxtest::TempDir dir;
    const std::string clip = dir.file("c.lirvo");
    ASSERT_TRUE(convtest::make_lirvo(
        clip, "--preset frames --rows 24 --full-area --header-field 4109:I:12 --frames 5 --size 256x116 --fps 30"));
    const struct {
        const char *name;
        const char *dump_frame;
    } cases[] = {
        {"the failing frame is dumped", "2"},
        {"an earlier frame is dumped", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir.file("out.txt"), dump = dir.file("f.rgb48");
        unlink(dump.c_str());
        const int rc = run_cineform_child({clip, "-o", dir.file("o"), "--enc", "gpu", "--upload", "sync",
                                           "--readers", "1", "--dump", c.dump_frame, dump},
                                          out, 3);
        const std::vector<uint8_t> text = vxtest::read_file(out);
        const std::vector<std::string> lines = convtest::lines_of(std::string(text.begin(), text.end()));
        int w = 0, h = 0;
        bool gpu = false;
        for (const std::string &l : lines)
            if (l.find("\"ev\":\"start\"") != std::string::npos) {
                gpu = l.find("\"enc\":\"gpu\"") != std::string::npos;
                for (auto [key, v] : {std::pair<const char *, int *>{"\"w\":", &w}, {"\"h\":", &h}})
                    if (const char *at = strstr(l.c_str(), key))
                        *v = atoi(at + strlen(key));
            }
        // Without a graphics card the run cannot start on it; a refusal by
        // the GPU encoder itself is a failure here.
        ASSERT_TRUE(gpu || lines.empty() || lines.back().find("cfgpu") == std::string::npos) << lines.back();
        if (!gpu)
            GTEST_SKIP() << "no GPU encoder run: " << (lines.empty() ? std::string("no output") : lines.back());
        EXPECT_EQ(rc, 1);
        ASSERT_FALSE(lines.empty());
        int errors = 0;
        for (const std::string &l : lines)
            errors += l.find("\"ev\":\"error\"") != std::string::npos;
        EXPECT_EQ(errors, 1);
        EXPECT_NE(lines.back().find("\"code\":\"encoder\""), std::string::npos) << lines.back();
        EXPECT_NE(lines.back().find("\"detail\":\"GPU encoder: frame output\""), std::string::npos) << lines.back();
        EXPECT_EQ(vxtest::read_file(dump).size(), (size_t)w * (size_t)h * 6);
    }
}

// The movie file of a run with and without --null, for names up to the
// longest that takes ".mov" (251 bytes), in ASCII and in characters of two,
// three and four bytes. Both write a temporary sibling (the movie takes its
// name when it is finished) whose name fits one file name: the movie name's
// start, whole characters only, ".mov." and six more; dropping the writer
// removes it and leaves the folder empty.
TEST(conv_movie, TemporaryFileFitsEveryName)
{
    vxtest::TempDir dir;
    auto repeat = [](const char *ch, size_t bytes) {
        std::string s;
        while (s.size() + strlen(ch) <= bytes)
            s += ch;
        return s;
    };
    const std::string ends = ".mov.XXXXXX";
    const size_t room = NAME_MAX - ends.size(); // 244 bytes
    const struct {
        std::string name;
        int null_output;
        size_t kept; // bytes of the name in the temporary file's name
    } cases[] = {
        {std::string(room, 'a'), 1, room},
        {std::string(room + 1, 'b'), 1, room},
        {std::string(251, 'c'), 1, room},
        {std::string(251, 'd'), 0, room},
        {repeat("\xC3\xA9", 250) + "x", 1, room},           // 2-byte: cut between characters
        {"x" + repeat("\xC3\xA9", 250), 1, room - 1},       // 2-byte: cut inside one
        {repeat("\xE5\xBD\xB1", 249) + "xx", 1, 243},        // 3-byte: cut inside one
        {repeat("\xF0\x9F\x8E\xA5", 248) + "abc", 1, room},  // 4-byte: cut between characters
        {"a" + repeat("\xF0\x9F\x8E\xA5", 248), 1, 241},    // 4-byte: cut inside one
        {repeat("\xE5\xBD\xB1", 243), 1, 243},               // fits whole
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.name.size()) + " bytes, null " + std::to_string(c.null_output));
        ConvOptions o;
        conv_options_init(&o);
        o.output_dir = dir.path().c_str();
        o.name = c.name.c_str();
        o.null_output = c.null_output;
        ConvInput in;
        snprintf(in.clip_name, sizeof in.clip_name, "clip");
        ConvMoviePath p;
        vx_mov *writer = conv_create_movie(&o, &in, &p);
        ASSERT_NE(writer, nullptr);
        const std::string movie = dir.file(c.name + ".mov");
        EXPECT_EQ(std::string(p.path), movie);
        const std::string file = p.file;
        ASSERT_EQ(file.rfind(dir.path() + "/", 0), 0u) << file;
        const std::string base = file.substr(dir.path().size() + 1);
        EXPECT_LE(base.size(), (size_t)NAME_MAX);
        EXPECT_EQ(base.size(), c.kept + ends.size());
        EXPECT_EQ(base.substr(0, c.kept), c.name.substr(0, c.kept));
        EXPECT_EQ(base.substr(c.kept, 5), ".mov.");
        EXPECT_NE(base.substr(c.kept + 5), "XXXXXX");
        EXPECT_EQ(vxtest::names_in(dir.path()), std::vector<std::string>{base});
        conv_drop_movie(writer, &p);
        EXPECT_TRUE(vxtest::names_in(dir.path()).empty());
    }
}
