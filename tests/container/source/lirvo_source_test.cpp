// The .lirvo frame source: repair of damaged slices from the last clean
// frame, the reference's moves, failures and their texts, SourceFrame reuse
// and release, CRC status, and two sources reading one clip in different
// orders on two threads, and four that share a decode pool and a reader-cache
// folder.
#include <atomic>
#include <thread>

#include "core/base/worker_pool.h"
#include "core/container/lirvo/lirvo_reader.h"

#include "core/container/lirvo/slice/slice_decoder.h"
#include "core/container/source/frame_source_internal.h"
#include "tests/container/source/lirvo_source_clips.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace
{

using srctest::Clip;
using srctest::coded_spec;
using srctest::flip_slice;
using srctest::rows_of;

constexpr int SOURCE_W = 256, SOURCE_ROWS = 16;
constexpr const char *SOURCE_DASH = "\xE2\x80\x94";

// A source on a descriptor of its own, and one SourceFrame.
struct Source {
    FrameSource *src = nullptr;
    SourceFrame f{};
    int fd = -1;
    int rc = -99;
    char err[256] = "";

    explicit Source(const std::string &path)
    {
        fd = vxtest::open_read(path);
        rc = fsrc_lirvo_create(&src, fd, err, sizeof err);
    }
    ~Source()
    {
        fsrc_frame_release(&f);
        if (src)
            src->ops->destroy(src);
        if (fd >= 0)
            close(fd);
    }
    LirvoSource *state() const { return (LirvoSource *)src->self; }
    int read(int i, SourceFrame *out = nullptr)
    {
        return src->ops->read_frame(src, i, out ? out : &f, 0);
    }
    std::string error() const { return src->ops->last_error(src); }
    std::vector<u16> samples() const
    {
        return std::vector<u16>(f.samples,
                                f.samples + (size_t)f.samples_dng->width * f.samples_dng->height);
    }
    const DecodedFrame *decoded() const { return (const DecodedFrame *)f.attachment; }
};

// Frame 1 has three bad slices (1, 3, 5); every slice of frame 4 is bad.
LwClipSpec damaged_spec()
{
    LwClipSpec s = coded_spec(6);
    s.damage = {flip_slice(1, 1), flip_slice(1, 3), flip_slice(1, 5)};
    for (int sl = 0; sl < 8; sl++)
        s.damage.push_back(flip_slice(4, sl));
    return s;
}

// Rows of the three bad slices come from `from`, the others from `own`.
void expect_repaired(const std::vector<u16> &got, const std::vector<u16> &own,
                     const std::vector<u16> &from)
{
    for (int sl = 0; sl < 8; sl++) {
        const bool bad = sl == 1 || sl == 3 || sl == 5;
        EXPECT_EQ(rows_of(got.data(), SOURCE_W, sl * SOURCE_ROWS, SOURCE_ROWS),
                  rows_of((bad ? from : own).data(), SOURCE_W, sl * SOURCE_ROWS, SOURCE_ROWS))
            << "slice " << sl;
    }
}

TEST(lirvo_source, RepairFromTheLastCleanFrame)
{
    Clip c(damaged_spec());
    Source s(c.path);
    ASSERT_EQ(s.rc, 0) << s.err;
    EXPECT_EQ(s.src->ops->frame_count(s.src), 6);
    EXPECT_DOUBLE_EQ(s.src->ops->frame_rate(s.src), 30.0);
    const DngInfo *first = s.src->ops->first_dng(s.src);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, 256u);
    EXPECT_EQ(s.state()->ref_index, -1);

    ASSERT_EQ(s.read(0), 0) << s.error();
    EXPECT_EQ(s.error(), "");
    EXPECT_EQ(s.samples(), c.truth(0));
    EXPECT_EQ(fsrc_frame_bad_slices(&s.f), 0);
    EXPECT_EQ(s.state()->ref_index, 0);
    EXPECT_EQ(s.state()->ref_held, -1); // decoded only when needed

    ASSERT_EQ(s.read(1), 0) << s.error();
    EXPECT_EQ(fsrc_frame_bad_slices(&s.f), 3);
    EXPECT_EQ(s.decoded()->substituted_slices, 3u);
    expect_repaired(s.samples(), c.truth(1), c.truth(0));
    EXPECT_EQ(s.state()->ref_index, 0);
    EXPECT_EQ(s.state()->ref_held, 0);
    // Again, with the reference held: repaired the same in one pass, which
    // reads the frame's bytes once.
    int payload_reads = 0;
    {
        vxtest::CountingFileOps count;
        ASSERT_EQ(s.read(1), 0) << s.error();
        for (const auto &r : count.log())
            payload_reads += r.first == c.m.frames[1].slice_offsets[0];
    }
    EXPECT_EQ(payload_reads, 1);
    EXPECT_EQ(s.decoded()->substituted_slices, 3u);
    expect_repaired(s.samples(), c.truth(1), c.truth(0));

    ASSERT_EQ(s.read(2), 0) << s.error();
    EXPECT_EQ(s.samples(), c.truth(2));
    EXPECT_EQ(s.state()->ref_index, 2);
    // Frame 1 again: the reference moved on to frame 2.
    ASSERT_EQ(s.read(1), 0) << s.error();
    expect_repaired(s.samples(), c.truth(1), c.truth(2));
    EXPECT_EQ(s.state()->ref_held, 2);

    // What the read delivers.
    const SourceFrame &f = s.f;
    EXPECT_EQ(f.index, 1);
    EXPECT_NEAR(f.time, 1.0 / 30, 1e-6);
    EXPECT_EQ(f.slot, 1);
    EXPECT_EQ(f.warp_source, -1);
    EXPECT_EQ(f.warp_known, 1);
    EXPECT_EQ(f.crc_status, FSRC_CRC_EQUAL);
    EXPECT_EQ(f.crc_ms, 0);
    EXPECT_EQ(f.owns_dng, 0);
    EXPECT_EQ(f.samples_dng, &s.decoded()->frame.dng16);
    EXPECT_EQ(f.samples_dng->bits_per_sample, 16);
    EXPECT_EQ(f.samples_dng->strip_count, 1u);
    EXPECT_EQ(f.raw_data, (const void *)f.samples);
    EXPECT_EQ(memcmp(&f.dng, &s.decoded()->frame.dng, sizeof f.dng), 0);

    struct Bad {
        int index;
        std::string error;
    } bad[] = {
        {4, "frame 4: all slices bad (8)"},
        {6, "frame 6 missing"},
        {-1, "frame -1 missing"},
    };
    for (const Bad &b : bad) {
        EXPECT_EQ(s.read(b.index), -1) << b.index;
        EXPECT_EQ(s.error(), b.error);
    }
    EXPECT_EQ(s.state()->ref_index, 2);
    // A failed read spoils nothing.
    ASSERT_EQ(s.read(3), 0);
    EXPECT_EQ(s.error(), "");
    EXPECT_EQ(s.samples(), c.truth(3));
}

// A damaged frame read before any clean one is delivered as decoded and does
// not become the reference; here the clip's first frame is the damaged one.
TEST(lirvo_source, DamagedFrameReadFirst)
{
    LwClipSpec sp = coded_spec(3);
    sp.damage = {flip_slice(0, 1), flip_slice(0, 3), flip_slice(0, 5)};
    Clip c(sp);
    Source s(c.path);
    ASSERT_EQ(s.rc, 0) << s.err;
    ASSERT_EQ(s.read(0), 0) << s.error();
    EXPECT_EQ(fsrc_frame_bad_slices(&s.f), 3);
    EXPECT_EQ(s.decoded()->substituted_slices, 0u);
    expect_repaired(s.samples(), c.truth(0), std::vector<u16>(SOURCE_W * 128, 0));
    EXPECT_EQ(s.state()->ref_index, -1);
    ASSERT_EQ(s.read(2), 0);
    EXPECT_EQ(s.state()->ref_index, 2);
    ASSERT_EQ(s.read(0), 0);
    EXPECT_EQ(s.decoded()->substituted_slices, 3u);
    expect_repaired(s.samples(), c.truth(0), c.truth(2));
    EXPECT_EQ(s.state()->ref_index, 2);
}

TEST(lirvo_source, SourceFrameReuseAndRelease)
{
    Clip c(coded_spec(3));
    Source s(c.path);
    ASSERT_EQ(s.rc, 0) << s.err;
    ASSERT_EQ(s.read(0), 0);
    void *attachment = s.f.attachment;
    ASSERT_NE(attachment, nullptr);
    EXPECT_EQ(s.f.release, fsrc_lirvo_frame_release);
    ASSERT_EQ(s.read(2), 0);
    EXPECT_EQ(s.f.attachment, attachment);
    EXPECT_EQ(s.f.index, 2);
    EXPECT_EQ(memcmp(&s.f.dng, &s.decoded()->frame.dng, sizeof s.f.dng), 0);
    EXPECT_EQ(s.samples(), c.truth(2));

    // The record outlives its source.
    SourceFrame keep{};
    ASSERT_EQ(s.read(1, &keep), 0);
    s.src->ops->destroy(s.src);
    s.src = nullptr;
    EXPECT_EQ(std::vector<u16>(keep.samples, keep.samples + SOURCE_W * 128), c.truth(1));
    EXPECT_EQ(keep.dng.width, 256u);
    fsrc_frame_release(&keep);
    const std::vector<u8> zero(sizeof(SourceFrame), 0);
    EXPECT_EQ(memcmp(&keep, zero.data(), zero.size()), 0);
    fsrc_frame_release(&keep);
    EXPECT_EQ(memcmp(&keep, zero.data(), zero.size()), 0);
    fsrc_frame_release(nullptr);
    EXPECT_EQ(fsrc_frame_bad_slices(&keep), -1);
    EXPECT_EQ(fsrc_frame_bad_slices(nullptr), -1);
    // Another kind of attachment is not a .lirvo one.
    static int released = 0;
    SourceFrame other{};
    other.attachment = &released;
    other.release = [](void *p) { ++*(int *)p; };
    EXPECT_EQ(fsrc_frame_bad_slices(&other), -1);
    fsrc_frame_release(&other);
    EXPECT_EQ(released, 1);
}

TEST(lirvo_source, CrcStatus)
{
    for (bool crcs : {true, false}) {
        SCOPED_TRACE(crcs);
        Clip c(coded_spec(2, crcs));
        Source s(c.path);
        ASSERT_EQ(s.rc, 0) << s.err;
        ASSERT_EQ(s.read(1), 0) << s.error();
        EXPECT_EQ(s.f.crc_status, crcs ? FSRC_CRC_EQUAL : FSRC_CRC_NONE);
        EXPECT_EQ(s.samples(), c.truth(1));
    }
}

int source_coder_two(void *, u32 i, LwFrameHead *head, std::vector<std::vector<u8>> *slices, char *, int)
{
    head->coder = 2;
    slices->assign(head->slices, std::vector<u8>(64, (u8)i));
    return 0;
}

TEST(lirvo_source, CreateFailures)
{
    vxtest::TempDir dir;
    // Bytes that are no clip.
    const std::string junk = dir.file("junk.bin");
    ASSERT_TRUE(vxtest::write_file(junk, std::vector<u8>(3000, 0x41)));
    // A RAW-ZIP archive.
    const std::string zip = dir.file("clip.orvistudio.zip");
    RzSpec rz;
    rz.count = 2;
    RzResult built;
    std::string why;
    ASSERT_EQ(rz_write(zip, rz, &built, &why), 0) << why;
    // A recording without any frame this reader decodes.
    LwClipSpec sp = coded_spec(2);
    sp.coded = false;
    sp.encoder = source_coder_two;
    Clip undecodable(sp);

    struct Case {
        std::string path;
        std::string error; // empty: the clip open's own message
    } cases[] = {
        {junk, ""},
        {zip, "not .lirvo"},
        {undecodable.path,
         std::string("frame 0: coder 2, predictor 0, mode 0 ") + SOURCE_DASH + " not for this reader"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        std::string expect = k.error;
        const int fd = vxtest::open_read(k.path);
        if (expect.empty()) {
            ClipContext ctx{};
            EXPECT_NE(clip_open_nocache(&ctx, fd, 17), 0);
            expect = ctx.error;
            clip_close(&ctx);
            EXPECT_FALSE(expect.empty());
        }
        FrameSource *src = (FrameSource *)&cases; // must be cleared
        char err[256] = "";
        EXPECT_EQ(fsrc_lirvo_create(&src, fd, err, sizeof err), -1);
        EXPECT_EQ(src, nullptr);
        EXPECT_EQ(std::string(err), expect);
        close(fd);
    }
}

// Reads that fail the head reads of one chunk from its n-th read on.
struct FailingReads {
    static std::atomic<u64> offset;
    static std::atomic<int> seen, fail_from;
    static int64_t read_at(int fd, void *buf, size_t n, uint64_t off)
    {
        if (off == offset.load() && ++seen >= fail_from.load())
            return -1;
        return vx_file_posix_ops()->read_at(fd, buf, n, off);
    }
};
std::atomic<u64> FailingReads::offset{~0ull};
std::atomic<int> FailingReads::seen{0};
std::atomic<int> FailingReads::fail_from{1 << 30};

TEST(lirvo_source, FailedReadsLeaveTheSourceUsable)
{
    LwClipSpec sp = coded_spec(4);
    sp.coding.content = LW_CONTENT_NOISE; // large slices: chunks do not share a read window
    sp.damage = {flip_slice(1, 1), flip_slice(1, 3), flip_slice(1, 5)};
    srctest::FrameCodings v;
    v.base = sp.coding;
    Clip c(sp, &v);
    {
        // A frame failing the head checks: "frame %d: %s".
        LwClipSpec bad = coded_spec(3);
        bad.coded = false;
        bad.encoder = [](void *, u32 i, LwFrameHead *head, std::vector<std::vector<u8>> *slices,
                         char *e, int n) {
            static LwFrameCoding plain;
            const int rc = lw_coded_frame_encoder(&plain, i, head, slices, e, n);
            if (i == 1)
                head->predictor = 3;
            return rc;
        };
        Clip cb(bad);
        Source s(cb.path);
        ASSERT_EQ(s.rc, 0) << s.err;
        EXPECT_EQ(s.read(1), -1);
        EXPECT_EQ(s.error(), std::string("frame 1: coder 1, predictor 3, mode 0 ") + SOURCE_DASH +
                                 " not for this reader");
        EXPECT_EQ(s.read(2), 0) << s.error();
    }

    Source s(c.path);
    ASSERT_EQ(s.rc, 0) << s.err;
    // Memory for a first read.
    lirvo_decode_test_fail_alloc(1);
    EXPECT_EQ(s.read(0), -1);
    lirvo_decode_test_fail_alloc(0);
    EXPECT_EQ(s.error(), "out of memory for frame 0");
    ASSERT_EQ(s.read(0), 0) << s.error();
    // Memory for the reference: frame 1 is delivered unrepaired (its own
    // decode reuses the buffers of frame 0, of the same size).
    lirvo_decode_test_fail_alloc(1);
    ASSERT_EQ(s.read(1), 0) << s.error();
    lirvo_decode_test_fail_alloc(0);
    EXPECT_EQ(s.decoded()->substituted_slices, 0u);
    EXPECT_EQ(s.state()->ref_held, -1);

    // The second decode of frame 1 fails to load its head: the read fails
    // rather than deliver a half-loaded frame.
    SourceFrame other{};
    ASSERT_EQ(s.read(2, &other), 0); // the reference moves to frame 2, not held
    fsrc_frame_release(&other);
    FailingReads::offset = c.m.chunks[c.m.frames[1].chunk].offset;
    FailingReads::seen = 0;
    FailingReads::fail_from = 2;
    static const VxFileOps ops = {FailingReads::read_at, vx_file_posix_ops()->size,
                                  vx_file_posix_ops()->mtime_ns};
    const VxFileOps *prev = vx_file_set_ops(&ops);
    const int rc = s.read(1);
    vx_file_set_ops(prev);
    EXPECT_EQ(FailingReads::seen.load(), 2);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(s.error(), "frame 1: frame head cannot be read");
    ASSERT_EQ(s.read(1), 0) << s.error();
    EXPECT_EQ(s.decoded()->substituted_slices, 3u);
    expect_repaired(s.samples(), c.truth(1), c.truth(2));
}

// A frame whose head claims 65535x65535 in a clip of kilobytes fails its
// read as a frame that cannot be decoded, before any buffer is asked for
// (the first growth is made to fail: a read that still sized the record by
// the claim, 8 GiB, would say it ran out of memory); the frames around it,
// the first frame among them, are read as before.
TEST(lirvo_source, FrameNoFileOfItsSizeCouldHold)
{
    for (int big : {2, 0}) {
        SCOPED_TRACE("65535x65535 frame " + std::to_string(big));
        Clip c(coded_spec(4));
        c.set_frame_size(big, 65535, 65535, 8192);
        const std::string file_size = std::to_string(vxtest::read_file(c.path).size());
        Source s(c.path);
        ASSERT_EQ(s.rc, 0) << s.err;
        for (int i = 0; i < 4; i++) {
            lirvo_decode_test_fail_alloc(i == big ? 1 : 0);
            const int rc = s.read(i);
            const int armed = lirvo_decode_fail_alloc_at.load();
            lirvo_decode_test_fail_alloc(0);
            if (i != big) {
                ASSERT_EQ(rc, 0) << i << ": " << s.error();
                EXPECT_EQ(s.decoded()->bad_slices, 0) << i;
                EXPECT_EQ(s.samples(), c.truth((u32)i)) << i;
                continue;
            }
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(armed, 1) << "buffer growths left to fail";
            EXPECT_EQ(s.error(),
                      "frame " + std::to_string(big) +
                          ": a 65535x65535 frame takes at least 67107840 bytes, the file holds " +
                          file_size);
        }
    }
}

// Leading frames whose heads claim 65535x65535 in a clip of kilobytes do not
// describe the clip: the description is the first leading frame a file of
// the clip's size could hold, so an editor is never asked for frames of
// gigabytes (before, the importer reported such a clip as 65528x65532 and its
// host ended on bad_alloc sizing the frames). A clip whose leading frames
// are all such frames opens no source.
TEST(lirvo_source, DescriptionPassesOverFramesNoFileCouldHold)
{
    struct Row {
        const char *name;
        std::vector<int> big;  // frames claiming 65535x65535
        int described;         // the frame describing the clip, -1: no source
    };
    const Row rows[] = {
        {"frame 2", {2}, 0},
        {"frame 0", {0}, 1},
        {"frames 0 and 1", {0, 1}, 2},
        {"every frame", {0, 1, 2, 3}, -1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Clip c(coded_spec(4));
        for (int i : row.big)
            c.set_frame_size(i, 65535, 65535, 8192);
        Source s(c.path);
        if (row.described < 0) {
            EXPECT_EQ(s.rc, -1);
            EXPECT_EQ(std::string(s.err),
                      "frame 0: a 65535x65535 frame takes at least 67107840 bytes, the file holds " +
                          std::to_string(vxtest::read_file(c.path).size()));
            continue;
        }
        ASSERT_EQ(s.rc, 0) << s.err;
        const DngInfo *first = s.src->ops->first_dng(s.src);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, 256u);
        EXPECT_EQ(first->height, 128u);
        EXPECT_EQ(s.state()->described_ok, row.described > 0);
        if (row.described > 0) {
            EXPECT_EQ(s.state()->described.frame_index, row.described);
        }
        ASSERT_EQ(s.read(3), 0) << s.error();
        EXPECT_EQ(s.samples(), c.truth(3));
    }
}

// Twelve 128x64 frames, frames 4 and 9 with a flipped slice: the clip the
// tests of sources reading side by side share.
LwClipSpec twelve_with_two_damaged()
{
    LwClipSpec sp = coded_spec(12);
    sp.frame.width = 128;
    sp.frame.height = 64;
    sp.damage = {flip_slice(4, 0), flip_slice(9, 2)};
    return sp;
}

// Two sources on two descriptors read one clip at once, in opposite orders:
// undamaged frames come out the same; each source repairs from its own
// reference.
TEST(lirvo_source, TwoSourcesInDifferentOrders)
{
    Clip c(twelve_with_two_damaged());
    const int n = 12;
    std::vector<std::vector<u16>> got[2];
    std::vector<int> bad[2];
    std::thread threads[2];
    for (int k = 0; k < 2; k++) {
        got[k].resize(n);
        bad[k].assign(n, -2);
        threads[k] = std::thread([&, k] {
            Source s(c.path);
            if (s.rc != 0)
                return;
            for (int j = 0; j < n; j++) {
                const int i = k == 0 ? j : n - 1 - j;
                if (s.read(i) == 0) {
                    got[k][i] = s.samples();
                    bad[k][i] = fsrc_frame_bad_slices(&s.f);
                }
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        const bool damaged = i == 4 || i == 9;
        EXPECT_EQ(bad[0][i], damaged ? 1 : 0);
        EXPECT_EQ(bad[1][i], damaged ? 1 : 0);
        if (!damaged) {
            EXPECT_EQ(got[0][i], got[1][i]);
            EXPECT_EQ(got[0][i], c.truth(i));
        }
    }
    // Forwards frame 4 is repaired from frame 3, backwards from frame 5.
    EXPECT_EQ(rows_of(got[0][4].data(), 128, 0, SOURCE_ROWS), rows_of(c.truth(3).data(), 128, 0, SOURCE_ROWS));
    EXPECT_EQ(rows_of(got[1][4].data(), 128, 0, SOURCE_ROWS), rows_of(c.truth(5).data(), 128, 0, SOURCE_ROWS));
}

// Four sources opened on four threads at once read one damaged clip on one
// shared decode pool, as the converter's readers do, while their opens read
// and write one reader-cache folder; each thread reads every frame from its
// own starting point, twice round. Undamaged frames come out as written and
// damaged ones with their bad slices counted, whatever the others do.
TEST(lirvo_source, FourSourcesShareOnePoolAndACacheFolder)
{
    Clip c(twelve_with_two_damaged());
    vxtest::TempDir cache;
    lirvo_set_cache_dir(cache.path().c_str());
    WorkerPool *pool = pool_create(3);
    ASSERT_NE(pool, nullptr);
    const int n = 12, readers = 4;
    std::vector<u16> truth[n];
    for (int i = 0; i < n; i++)
        truth[i] = c.truth(i);
    std::atomic<int> wrong{0}, failed{0};
    std::thread threads[readers];
    for (int k = 0; k < readers; k++) {
        threads[k] = std::thread([&, k] {
            clip_share_pool(pool);
            Source s(c.path);
            clip_share_pool(nullptr);
            if (s.rc != 0) {
                failed++;
                return;
            }
            for (int j = 0; j < 2 * n; j++) {
                const int i = (k * 5 + j) % n;
                if (s.read(i) != 0) {
                    failed++;
                    continue;
                }
                const bool damaged = i == 4 || i == 9;
                if (fsrc_frame_bad_slices(&s.f) != (damaged ? 1 : 0) || (!damaged && s.samples() != truth[i]))
                    wrong++;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    pool_destroy(pool);
    lirvo_set_cache_dir(nullptr);
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(wrong.load(), 0);
}

} // namespace
