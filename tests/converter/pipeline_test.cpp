// The pipeline threads of the movie runs: the reader ring over mklirvo clips
// with damaged slices, dropped frames and a wrapper source that delays and
// fails reads, against a one-reader ring and the writer's truth; the row pool
// against one call of the developer; the frame dump against ffmpeg; the trace
// hook in the trace file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "converter/conv_cpu_pool.h"
#include "converter/conv_reader_ring.h"
#include "converter/conv_threads.h"
#include "core/clip/clip.h"
#include "core/clip/timeline.h"
#include "core/develop/gldev/developer.h"
#include "tests/converter/conv_test_clip.h"
#include "tests/develop/gldev/developer_test_util.h"

using convtest::q;

namespace {

// A frame source over a real one that waits 0-5 ms before every read and
// fails the reads of the frames in the failing set.
std::set<int> g_failing;
std::atomic<int> g_reads{0};
std::atomic<unsigned> g_seed{1};
bool g_delays = true;

struct Wrapped {
    FrameSource base;
    FrameSource *inner;
    std::mt19937 rng;
};

int w_count(FrameSource *s)
{
    FrameSource *in = ((Wrapped *)s->self)->inner;
    return in->ops->frame_count(in);
}
double w_rate(FrameSource *s)
{
    FrameSource *in = ((Wrapped *)s->self)->inner;
    return in->ops->frame_rate(in);
}
const DngInfo *w_first(FrameSource *s)
{
    FrameSource *in = ((Wrapped *)s->self)->inner;
    return in->ops->first_dng(in);
}
int w_read(FrameSource *s, int index, SourceFrame *out, int flags)
{
    Wrapped *w = (Wrapped *)s->self;
    g_reads++;
    if (g_delays)
        std::this_thread::sleep_for(std::chrono::microseconds(w->rng() % 5001));
    if (g_failing.count(index)) {
        fsrc_frame_release(out);
        return -1;
    }
    return w->inner->ops->read_frame(w->inner, index, out, flags);
}
const char *w_error(FrameSource *s)
{
    FrameSource *in = ((Wrapped *)s->self)->inner;
    return in->ops->last_error(in);
}
void w_destroy(FrameSource *s)
{
    if (!s)
        return;
    Wrapped *w = (Wrapped *)s->self;
    w->inner->ops->destroy(w->inner);
    delete w;
}
const FrameSourceOps k_wrapped = {w_count, w_rate, w_first, w_read, w_error, w_destroy};

// The slice-pool size each open saw (opens run on the test's thread).
std::vector<int> g_open_pools;

int wrap_open(FrameSource **out, int fd, char *err, int errlen)
{
    g_open_pools.push_back(clip_pool_threads());
    FrameSource *inner = nullptr;
    if (fsrc_open(&inner, fd, err, errlen) != 0)
        return -1;
    Wrapped *w = new Wrapped;
    w->base.ops = &k_wrapped;
    w->base.self = w;
    w->inner = inner;
    w->rng.seed(g_seed++);
    *out = &w->base;
    return 0;
}

// Opens fail from the n-th on (counted from 0).
std::atomic<int> g_opens{0};
int g_fail_open_from = 1 << 30;
int failing_open(FrameSource **out, int fd, char *err, int errlen)
{
    if (g_opens++ >= g_fail_open_from) {
        *out = nullptr;
        return -1;
    }
    return wrap_open(out, fd, err, errlen);
}

// The run's own source (reader 0) through the wrapper.
struct Src {
    int fd = -1;
    FrameSource *s = nullptr;
    explicit Src(const std::string &path)
    {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        char err[256];
        if (fd >= 0)
            wrap_open(&s, fd, err, sizeof err);
    }
    ~Src()
    {
        if (s)
            s->ops->destroy(s);
        if (fd >= 0)
            close(fd);
    }
};

// What a ring delivered for each list entry.
struct Got {
    int index;
    int ok;
    std::vector<uint16_t> samples;
};

std::vector<Got> run_ring(const std::string &path, const Timeline &t, int readers, i64 total, i64 *rereads,
                          std::vector<int> *list = nullptr)
{
    Src src(path);
    EXPECT_NE(src.s, nullptr);
    ReaderRing r;
    EXPECT_EQ(reader_ring_start(&r, src.s, path.c_str(), -1, readers, &t, total, t.slots, 0, 0), 0);
    if (list)
        list->assign(r.list, r.list + r.list_length);
    std::vector<Got> out;
    int ok = 0;
    while (SourceFrame *f = reader_ring_take(&r, &ok)) {
        Got g{f->index, ok, {}};
        if (ok && f->samples && f->samples_dng)
            g.samples.assign(f->samples, f->samples + (size_t)f->samples_dng->width * f->samples_dng->height);
        out.push_back(std::move(g));
        reader_ring_release(&r);
    }
    EXPECT_EQ(ok, 0);
    reader_ring_stop(&r);
    *rereads = r.rereads;
    return out;
}

// A 16-bit PGM of the writer's truth; empty when it cannot be read.
std::vector<uint16_t> read_pgm16(const std::string &path, int *w, int *h)
{
    std::vector<uint8_t> b = vxtest::read_file(path);
    int maxval = 0, n = 0;
    if (b.empty() || sscanf((const char *)b.data(), "P5 %d %d %d%n", w, h, &maxval, &n) != 3 || maxval != 65535)
        return {};
    const size_t at = (size_t)n + 1, count = (size_t)*w * (size_t)*h;
    if (b.size() < at + 2 * count)
        return {};
    std::vector<uint16_t> v(count);
    for (size_t i = 0; i < count; i++)
        v[i] = (uint16_t)(b[at + 2 * i] << 8 | b[at + 2 * i + 1]);
    return v;
}

struct OpenerScope {
    explicit OpenerScope(ReaderOpenFn f) { reader_ring_set_opener(f); }
    ~OpenerScope()
    {
        reader_ring_set_opener(nullptr);
        g_failing.clear();
        g_delays = true;
        g_fail_open_from = 1 << 30;
        conv_thread_test_fail_after(-1);
    }
};

// The clip of the ring tests: 16 frames, frames 3-5 and 9 with a damaged
// slice, frame 8 with every slice damaged, frame 12 dropped (a grid repeat).
bool ring_clip(const vxtest::TempDir &dir, std::string *path)
{
    *path = dir.file("ring.lirvo");
    std::string opts = "--frames 16 --fps 30 --size 160x96 --rows 16 --drop 12 --truth " + q(dir.path());
    for (int f : {3, 4, 5, 9})
        opts += " --flip slice:" + std::to_string(f) + ":" + std::to_string(f % 3);
    for (int s = 0; s < 6; s++)
        opts += " --flip slice:8:" + std::to_string(s);
    return convtest::make_lirvo(*path, opts);
}

// A clean coded clip of `frames` frames, opened with its shot timeline.
std::unique_ptr<convtest::OpenClip> plain_clip(const vxtest::TempDir &dir, int frames, std::string *path)
{
    *path = dir.file("plain.lirvo");
    if (!convtest::make_lirvo(*path, "--frames " + std::to_string(frames) +
                                         " --fps 30 --size 160x96 --rows 16 --content texture"))
        return nullptr;
    auto c = std::make_unique<convtest::OpenClip>(*path);
    return c->ok ? std::move(c) : nullptr;
}

} // namespace

// Records come in list order (twice the slots: the grid's repeat is not
// read), every frame equal to a one-reader ring's, damaged frames included
// (a frame with every slice damaged fails as it does with one reader),
// clean frames equal to the writer's truth; failed reads come with ok 0 and
// the ring goes on; frames are read again only with several readers.
TEST(reader_ring, OrderRepairAndFailures)
{
    vxtest::TempDir dir;
    std::string path;
    ASSERT_TRUE(ring_clip(dir, &path));
    convtest::OpenClip c(path, TIMELINE_GRID);
    ASSERT_TRUE(c.ok);
    ASSERT_EQ(c.tl.repeats, 1) << "frame 12 dropped";
    OpenerScope scope(wrap_open);
    g_failing = {6};
    const i64 total = 2 * c.tl.slots;
    std::vector<int> want_list;
    for (i64 j = 0; j < total; j++)
        if (conv_slot_brings_frame(&c.tl, c.tl.slots, j))
            want_list.push_back(c.tl.slot_map[j % c.tl.slots].frame);
    ASSERT_EQ((i64)want_list.size(), total - 2);

    i64 rereads = -1;
    std::vector<int> list;
    const std::vector<Got> one = run_ring(path, c.tl, 1, total, &rereads, &list);
    EXPECT_EQ(list, want_list);
    EXPECT_EQ(rereads, 0);
    ASSERT_EQ(one.size(), want_list.size());
    for (size_t n = 0; n < one.size(); n++) {
        SCOPED_TRACE("entry " + std::to_string(n));
        const int frame = want_list[n];
        // Frame 6 fails in the wrapper; frame 8, every slice damaged, fails
        // in the source.
        EXPECT_EQ(one[n].ok, frame != 6 && frame != 8);
        if (!one[n].ok)
            continue;
        EXPECT_EQ(one[n].index, frame);
        if (frame == 3 || frame == 4 || frame == 5 || frame == 8 || frame == 9)
            continue;
        int w = 0, h = 0;
        // The writer numbers its frames with the dropped one counted.
        const int written = frame < 12 ? frame : frame + 1;
        const std::vector<uint16_t> truth = read_pgm16(dir.file("frame-" + std::to_string(written) + ".pgm"), &w, &h);
        ASSERT_FALSE(truth.empty());
        EXPECT_TRUE(one[n].samples == truth);
    }

    struct Case {
        int requested, readers;
    } cases[] = {{2, 2}, {3, 3}, {8, 8}, {20, 8}};
    for (const Case &k : cases) {
        SCOPED_TRACE("readers " + std::to_string(k.requested));
        const std::vector<Got> got = run_ring(path, c.tl, k.requested, total, &rereads);
        EXPECT_GT(rereads, 0);
        ASSERT_EQ(got.size(), one.size());
        for (size_t n = 0; n < got.size(); n++) {
            SCOPED_TRACE("entry " + std::to_string(n));
            EXPECT_EQ(got[n].ok, one[n].ok);
            if (got[n].ok) {
                EXPECT_EQ(got[n].index, want_list[n]);
                EXPECT_TRUE(got[n].samples == one[n].samples);
            }
        }
    }
}

// Reader counts (and the slice pools of the readers' own sources: the
// default's share per reader), a list shorter than the ring, a second ring
// while one runs, and a stop while every reader waits for room.
TEST(reader_ring, LimitsAndStop)
{
    vxtest::TempDir dir;
    std::string path;
    const auto clip = plain_clip(dir, 40, &path);
    ASSERT_TRUE(clip);
    const convtest::OpenClip &c = *clip;
    OpenerScope scope(wrap_open);
    // pool: the slice-pool threads of each reader's source after the first,
    // with a caller's pool of 7 whatever the processors here.
    struct Case {
        int requested, readers, extra, depth, pool;
    } cases[] = {{0, 1, 0, 3, 0}, {-4, 1, 3, 6, 0}, {2, 2, 0, 4, 4}, {3, 3, 0, 5, 3}, {20, 8, 3, 13, 1}};
    clip_set_pool_threads(7);
    const int pool = clip_pool_threads();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.requested);
        Src src(path);
        ReaderRing r;
        g_open_pools.clear();
        ASSERT_EQ(reader_ring_start(&r, src.s, path.c_str(), -1, k.requested, &c.tl, 2, c.tl.slots, 0, k.extra), 0);
        EXPECT_EQ(r.readers, k.readers);
        EXPECT_EQ(r.depth, k.depth);
        EXPECT_EQ(g_open_pools, std::vector<int>((size_t)k.readers - 1, k.pool));
        EXPECT_EQ(clip_pool_threads(), pool) << "the caller's pool size is back";
        ReaderRing second;
        EXPECT_EQ(reader_ring_start(&second, src.s, path.c_str(), -1, 1, &c.tl, 2, c.tl.slots, 0, 0), -1);
        reader_ring_stop(&second);
        // Two entries, fewer than the depth: both come, then nothing.
        int ok = 0;
        for (int n = 0; n < 2; n++) {
            SourceFrame *f = reader_ring_take(&r, &ok);
            ASSERT_NE(f, nullptr);
            EXPECT_EQ(ok, 1);
            EXPECT_EQ(f->index, n);
            reader_ring_release(&r);
        }
        EXPECT_EQ(reader_ring_take(&r, &ok), nullptr);
        EXPECT_EQ(ok, 0);
        reader_ring_stop(&r);
    }

    // Nothing taken: the readers fill the ring and wait for room; the stop
    // still returns.
    g_delays = false;
    Src src(path);
    ReaderRing r;
    g_reads = 0;
    ASSERT_EQ(reader_ring_start(&r, src.s, path.c_str(), -1, 4, &c.tl, c.tl.slots, c.tl.slots, 0, 0), 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (g_reads.load() < r.depth && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(g_reads.load(), r.depth);
    reader_ring_stop(&r);
    EXPECT_EQ(g_reads.load(), r.depth) << "no read beyond the ring";
    clip_set_pool_threads(0);
}

// Starts that fail part-way: a source that cannot be opened, a thread that
// cannot be made. The stop undoes exactly what was made (no descriptor left
// open, no thread left running), and a new ring can start afterwards.
// When reader 0's source decodes on a pool, the other readers' sources and
// the repair source decode on it too: starting three readers adds their
// three threads and no pool, the repairs still happen, the frames equal a
// one-reader ring's, and reader 0's pool outlives the ring.
TEST(reader_ring, ReadersShareTheFirstReadersPool)
{
    vxtest::TempDir dir;
    std::string path;
    ASSERT_TRUE(ring_clip(dir, &path));
    convtest::OpenClip c(path, TIMELINE_GRID);
    ASSERT_TRUE(c.ok);
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char err[256];
    FrameSource *src = nullptr;
    ASSERT_EQ(fsrc_open(&src, fd, err, sizeof err), 0) << err;
    WorkerPool *pool = fsrc_decode_pool(src);
    ASSERT_NE(pool, nullptr);
    std::vector<std::vector<uint16_t>> want, got;
    i64 rereads[2] = {-1, -1};
    for (int readers : {1, 3}) {
        SCOPED_TRACE("readers " + std::to_string(readers));
        std::vector<std::vector<uint16_t>> &out = readers == 1 ? want : got;
        const int before = vxtest::thread_count();
        ReaderRing r;
        ASSERT_EQ(reader_ring_start(&r, src, path.c_str(), -1, readers, &c.tl, c.tl.slots, c.tl.slots, 0, 0), 0);
        EXPECT_EQ(r.decode_pool, pool);
        EXPECT_EQ(vxtest::thread_count(), before + readers);
        int ok = 0, most = 0;
        while (SourceFrame *f = reader_ring_take(&r, &ok)) {
            most = std::max(most, vxtest::thread_count());
            out.push_back(ok ? std::vector<uint16_t>(f->samples, f->samples + (size_t)f->samples_dng->width *
                                                                             f->samples_dng->height)
                             : std::vector<uint16_t>());
            reader_ring_release(&r);
        }
        EXPECT_LE(most, before + readers) << "the repair source made no pool";
        reader_ring_stop(&r);
        rereads[readers == 1 ? 0 : 1] = r.rereads;
        EXPECT_EQ(vxtest::thread_count_settled(before), before);
    }
    EXPECT_EQ(rereads[0], 0);
    EXPECT_GT(rereads[1], 0);
    EXPECT_TRUE(got == want);
    SourceFrame f{};
    EXPECT_EQ(src->ops->read_frame(src, 0, &f, 0), 0) << "reader 0's pool is still there";
    fsrc_frame_release(&f);
    src->ops->destroy(src);
    close(fd);
}

TEST(reader_ring, StartFailsPartWay)
{
    vxtest::TempDir dir;
    std::string path;
    const auto clip = plain_clip(dir, 8, &path);
    ASSERT_TRUE(clip);
    const convtest::OpenClip &c = *clip;
    OpenerScope scope(failing_open);
    Src src(path);
    const int fds = vxtest::descriptor_count();
    struct Case {
        const char *name;
        int fail_open_from, fail_threads_after;
    } cases[] = {{"third source", 2, -1}, {"first source", 0, -1}, {"third thread", 1 << 30, 2},
                 {"first thread", 1 << 30, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        g_opens = 0;
        g_fail_open_from = k.fail_open_from;
        conv_thread_test_fail_after(k.fail_threads_after);
        ReaderRing r;
        EXPECT_EQ(reader_ring_start(&r, src.s, path.c_str(), -1, 5, &c.tl, c.tl.slots, c.tl.slots, 0, 0), -1);
        conv_thread_test_fail_after(-1);
        reader_ring_stop(&r);
        EXPECT_EQ(vxtest::descriptor_count(), fds);
    }
    g_fail_open_from = 1 << 30;
    ReaderRing r;
    ASSERT_EQ(reader_ring_start(&r, src.s, path.c_str(), -1, 3, &c.tl, c.tl.slots, c.tl.slots, 0, 0), 0);
    int ok = 0, n = 0;
    while (reader_ring_take(&r, &ok)) {
        EXPECT_EQ(ok, 1);
        reader_ring_release(&r);
        n++;
    }
    EXPECT_EQ(n, 8);
    reader_ring_stop(&r);
    EXPECT_EQ(vxtest::descriptor_count(), fds);
}

// A repair source that cannot be opened: that frame comes with ok 0, the
// next damaged frame is repaired again.
TEST(reader_ring, RepairSourceRefused)
{
    vxtest::TempDir dir;
    std::string path;
    ASSERT_TRUE(ring_clip(dir, &path));
    convtest::OpenClip c(path);
    ASSERT_TRUE(c.ok);
    OpenerScope scope(failing_open);
    g_delays = false;
    g_opens = 0;
    g_fail_open_from = 1; // reader 1's source opens, the repair source's first open fails
    Src src(path);
    ReaderRing r;
    ASSERT_EQ(reader_ring_start(&r, src.s, path.c_str(), -1, 2, &c.tl, c.tl.slots, c.tl.slots, 0, 0), 0);
    std::vector<int> oks;
    int ok = 0;
    while (SourceFrame *f = reader_ring_take(&r, &ok)) {
        (void)f;
        oks.push_back(ok);
        if (oks.size() == 4)
            g_fail_open_from = 1 << 30;
        reader_ring_release(&r);
    }
    reader_ring_stop(&r);
    ASSERT_EQ(oks.size(), (size_t)c.tl.slots);
    EXPECT_EQ(oks[3], 0) << "frame 3: no repair source";
    EXPECT_EQ(oks[4], 1) << "frame 4: repaired";
    EXPECT_EQ(r.rereads, 3); // frames 4, 5 and 9 (frame 8 fails its read)
}

namespace {

// A 1920x1080 frame developed on the processor into slot 0.
struct CpuFrame {
    std::unique_ptr<devtest::Frame> frame;
    devtest::DevPtr dev;
    int w = 0, h = 0;
    std::vector<uint16_t> want;
    bool make()
    {
        frame.reset(new devtest::Frame(devtest::spec(1920, 1080, 5), 0));
        dev = devtest::make(&frame->parsed.info, devtest::cpu_settings());
        if (!dev || dev_develop(dev.get(), &frame->f, 0) != 0 || dev_read_output(dev.get(), 0) != 0)
            return false;
        dev_output_size(dev.get(), &w, &h, nullptr, nullptr);
        want.assign((size_t)w * h * 3, 0);
        return dev_output_rows_rgb48(dev.get(), 0, want.data(), 0, h) == 0;
    }
};

} // namespace

// The rows of a 1920x1080 frame through 1, 2, 3 and 8 threads equal one call
// for all rows; 1,000 jobs with changing row counts; 0 to 40 rows on 8
// threads; a stop while idle.
TEST(cpu_pool, RowsLikeOneCall)
{
    CpuFrame f;
    ASSERT_TRUE(f.make());
    for (int threads : {1, 2, 3, 8}) {
        SCOPED_TRACE(threads);
        CpuPool *p = cpu_pool_create(threads);
        ASSERT_NE(p, nullptr);
        std::vector<uint16_t> got(f.want.size(), 0xABCD);
        cpu_pool_submit(p, f.dev.get(), 0, f.h, got.data());
        EXPECT_EQ(cpu_pool_wait(p), 0);
        EXPECT_TRUE(got == f.want);
        cpu_pool_stop(p);
    }
    CpuPool *p = cpu_pool_create(3);
    ASSERT_NE(p, nullptr);
    std::vector<uint16_t> got(f.want.size());
    const size_t row = (size_t)f.w * 3;
    int wrong = 0;
    for (int job = 0; job < 1000; job++) {
        const int rows = (job * 7919) % (f.h + 1);
        std::fill(got.begin(), got.begin() + (ptrdiff_t)(row * (size_t)(rows + (rows < f.h))), 0xABCD);
        cpu_pool_submit(p, f.dev.get(), 0, rows, got.data());
        EXPECT_EQ(cpu_pool_wait(p), 0);
        wrong += !std::equal(got.begin(), got.begin() + (ptrdiff_t)(row * (size_t)rows), f.want.begin());
        if (rows < f.h)
            wrong += got[row * (size_t)rows] != 0xABCD; // the row after the job is not written
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(cpu_pool_wait(p), 0) << "no job: at once";
    cpu_pool_stop(p);
    // Fewer rows than pieces: some pieces are empty.
    p = cpu_pool_create(8);
    ASSERT_NE(p, nullptr);
    for (int rows = 0; rows <= 40; rows++) {
        std::fill(got.begin(), got.begin() + (ptrdiff_t)(row * (size_t)(rows + 1)), 0xABCD);
        cpu_pool_submit(p, f.dev.get(), 0, rows, got.data());
        EXPECT_EQ(cpu_pool_wait(p), 0);
        wrong += !std::equal(got.begin(), got.begin() + (ptrdiff_t)(row * (size_t)rows), f.want.begin());
        wrong += got[row * (size_t)rows] != 0xABCD;
    }
    EXPECT_EQ(wrong, 0);
    cpu_pool_stop(p);
    cpu_pool_stop(nullptr);
}

// A job with rows past the picture's end: its pieces that end inside the
// picture are written, the wait is -1, and the next job's wait is 0 again (50
// jobs, every other one failing, on 8 threads). A stop right after a submit
// returns after the job is done.
TEST(cpu_pool, FailedPiecesAndStopDuringAJob)
{
    CpuFrame f;
    ASSERT_TRUE(f.make());
    const size_t row = (size_t)f.w * 3;
    std::vector<uint16_t> got(row * (size_t)(f.h + 64), 0xABCD);
    CpuPool *p = cpu_pool_create(8);
    ASSERT_NE(p, nullptr);
    // The rows of the pieces (4 x 8 of them) of the longer job that end
    // inside the picture.
    int inside = 0;
    for (int k = 0; k < 32; k++)
        if ((f.h + 64) * (k + 1) / 32 <= f.h)
            inside = (f.h + 64) * (k + 1) / 32;
    ASSERT_GT(inside, f.h - 64);
    int wrong = 0;
    for (int job = 0; job < 50; job++) {
        const bool past = job % 2 == 0;
        std::fill(got.begin(), got.end(), 0xABCD);
        cpu_pool_submit(p, f.dev.get(), 0, past ? f.h + 64 : f.h, got.data());
        wrong += cpu_pool_wait(p) != (past ? -1 : 0);
        const size_t written = row * (size_t)(past ? inside : f.h);
        wrong += !std::equal(got.begin(), got.begin() + (ptrdiff_t)written, f.want.begin());
    }
    EXPECT_EQ(wrong, 0);
    for (int k = 0; k < 10; k++) {
        std::fill(got.begin(), got.end(), 0xABCD);
        cpu_pool_submit(p, f.dev.get(), 0, f.h, got.data());
        cpu_pool_stop(p);
        wrong += !std::equal(f.want.begin(), f.want.end(), got.begin());
        p = cpu_pool_create(8);
        ASSERT_NE(p, nullptr);
    }
    EXPECT_EQ(wrong, 0);
    cpu_pool_stop(p);
}

// A thread that cannot be made: null, and the workers started before it are
// joined (nothing left running or allocated).
TEST(cpu_pool, ThreadCreationFails)
{
    for (int after : {0, 1, 5}) {
        SCOPED_TRACE(after);
        conv_thread_test_fail_after(after);
        EXPECT_EQ(cpu_pool_create(8), nullptr);
        conv_thread_test_fail_after(-1);
    }
    CpuPool *p = cpu_pool_create(2);
    EXPECT_NE(p, nullptr);
    cpu_pool_stop(p);
}

// The --dump file against ffmpeg's reading of it; a path in a missing folder
// writes nothing.
TEST(conv_dump, FrameAndMissingFolder)
{
    vxtest::TempDir dir;
    std::vector<uint16_t> px(64 * 48 * 3);
    for (size_t i = 0; i < px.size(); i++)
        px[i] = (uint16_t)(i * 2654435761u >> 7);
    const std::string path = dir.file("f.rgb48");
    conv_dump_frame(path.c_str(), px.data(), px.size() * 2);
    std::string md5, frame;
    ASSERT_EQ(vxtest::run("md5sum " + q(path), &md5), 0);
    ASSERT_EQ(vxtest::run("ffmpeg -v error -f rawvideo -pix_fmt rgb48le -s 64x48 -i " + q(path) +
                              " -f framemd5 - 2>/dev/null | grep -v '^#'",
                          &frame),
              0);
    ASSERT_GE(md5.size(), 32u);
    EXPECT_NE(frame.find(md5.substr(0, 32)), std::string::npos) << frame;
    conv_dump_frame(dir.file("missing/f.rgb48").c_str(), px.data(), px.size() * 2);
    EXPECT_EQ(vxtest::names_in(dir.path()), std::vector<std::string>{"f.rgb48"});
}

// The trace hook: a stage-12 entry without a GPU time stamp.
TEST(conv_trace, HookMarksAStage)
{
    vxtest::TempDir dir;
    ASSERT_EQ(dev_trace_begin(4), 0);
    dev_trace_mark(3, 0, 0);
    conv_trace_hook(12);
    const std::string path = dir.file("trace.txt");
    ASSERT_EQ(dev_trace_write(path.c_str()), 0);
    const std::vector<uint8_t> b = vxtest::read_file(path);
    const std::string text(b.begin(), b.end());
    int found = 0;
    for (const std::string &l : convtest::lines_of(text)) {
        long long frame = 0;
        int stage = 0;
        double wall = 0, gpu = 0;
        if (sscanf(l.c_str(), "%lld %d %lf %lf", &frame, &stage, &wall, &gpu) == 4 && stage == 12) {
            found++;
            EXPECT_EQ(frame, 3);
            EXPECT_EQ(gpu, -1);
        }
    }
    EXPECT_EQ(found, 1) << text;
}
