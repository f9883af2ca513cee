// Decoded .lirvo frames: samples against the writer's record, buffer reuse,
// the reference's format rule, damaged, cut and over-claimed payloads, the
// lock callback, memory failures, and four threads on one clip.
#include <mutex>
#include <thread>

#include "core/clip/clip.h"
#include "core/container/lirvo/slice/slice_decoder.h"
#include "core/container/source/frame_source_internal.h"
#include "tests/container/source/lirvo_source_clips.h"

namespace {

using srctest::Clip;
using srctest::coded_spec;
using srctest::flip_slice;
using srctest::rows_of;

constexpr int FRAME_W = 256, FRAME_ROWS = 16;

// A clip context opened on a writer clip as the .lirvo source opens it.
struct OpenedClip {
    ClipContext ctx{};
    explicit OpenedClip(const Clip &c) { EXPECT_EQ(clip_open_nocache(&ctx, c.fd, 17), 0) << ctx.error; }
    ~OpenedClip() { clip_close(&ctx); }
};

struct Decoded {
    DecodedFrame d{};
    ~Decoded() { lirvo_decoded_free(&d); }
    std::vector<u16> samples() const { return std::vector<u16>(d.samples, d.samples + (size_t)d.frame.width * d.frame.height); }
};

// Records the lock calls; the mutex makes it usable from several threads.
struct LockLog {
    std::mutex m;
    std::vector<int> calls;
    static void fn(void *user, int enter)
    {
        LockLog *l = (LockLog *)user;
        if (enter) {
            l->m.lock();
            l->calls.push_back(1);
        } else {
            l->calls.push_back(0);
            l->m.unlock();
        }
    }
};

TEST(decoded_frame, SameFrameTwiceReusesTheBuffers)
{
    LwClipSpec s = coded_spec(3);
    s.damage = {flip_slice(1, 2), flip_slice(1, 6)};
    Clip c(s);
    OpenedClip o(c);
    Decoded a;
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 0, nullptr, nullptr, nullptr, nullptr, &a.d), 0);
    EXPECT_EQ(a.samples(), c.truth(0));
    EXPECT_EQ(a.d.bad_slices, 0);
    EXPECT_EQ(a.d.frame_loaded, 1u);
    EXPECT_GE(a.d.read_ms, 0);
    EXPECT_GE(a.d.decode_ms, 0);

    Decoded b;
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 1, nullptr, nullptr, nullptr, nullptr, &b.d), 0);
    const std::vector<u16> first = b.samples();
    const std::vector<u8> map(b.d.slice_map, b.d.slice_map + 8);
    EXPECT_EQ(b.d.bad_slices, 2);
    EXPECT_EQ(b.d.substituted_slices, 0u);
    EXPECT_EQ(map, (std::vector<u8>{0, 0, 1, 0, 0, 0, 1, 0}));
    const u16 *samples = b.d.samples;
    const u8 *slice_map = b.d.slice_map;
    const u64 caps[2] = {b.d.samples_cap, (u64)b.d.slice_map_cap};
    for (int round = 0; round < 2; round++) {
        ASSERT_EQ(lirvo_decode_frame(&o.ctx, 1, nullptr, nullptr, nullptr, nullptr, &b.d), 0);
        EXPECT_EQ(b.samples(), first);
        EXPECT_EQ(b.d.bad_slices, 2);
        EXPECT_EQ(b.d.missing_slices, 0u);
        EXPECT_EQ(b.d.samples, samples);
        EXPECT_EQ(b.d.slice_map, slice_map);
        EXPECT_EQ(b.d.samples_cap, caps[0]);
        EXPECT_EQ((u64)b.d.slice_map_cap, caps[1]);
    }
    // Bad slices are zeroed without a reference and taken from it with one.
    const std::vector<u16> truth1 = c.truth(1);
    for (int sl = 0; sl < 8; sl++) {
        const bool bad = sl == 2 || sl == 6;
        EXPECT_EQ(rows_of(first.data(), FRAME_W, sl * FRAME_ROWS, FRAME_ROWS),
                  bad ? std::vector<u16>(FRAME_W * FRAME_ROWS, 0) : rows_of(truth1.data(), FRAME_W, sl * FRAME_ROWS, FRAME_ROWS))
            << sl;
    }
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 1, nullptr, nullptr, &a.d, a.d.samples, &b.d), 0);
    EXPECT_EQ(b.d.bad_slices, 2);
    EXPECT_EQ(b.d.substituted_slices, 2u);
    EXPECT_EQ(b.d.slice_map[2], VXDEC_SLICE_CRC_MISMATCH | VXDEC_SLICE_SUBSTITUTED);
    const std::vector<u16> truth0 = c.truth(0), got = b.samples();
    for (int sl = 0; sl < 8; sl++) {
        const bool bad = sl == 2 || sl == 6;
        EXPECT_EQ(rows_of(got.data(), FRAME_W, sl * FRAME_ROWS, FRAME_ROWS), rows_of((bad ? truth0 : truth1).data(), FRAME_W, sl * FRAME_ROWS, FRAME_ROWS))
            << sl;
    }
    lirvo_decoded_free(&b.d);
    const std::vector<u8> zero(sizeof(DecodedFrame), 0);
    EXPECT_EQ(memcmp(&b.d, zero.data(), zero.size()), 0);
    lirvo_decoded_free(&b.d);
    lirvo_decoded_free(nullptr);
}

// Frames 1-3 are damaged in slice 3; frame 0 is the reference. Frame 1 has
// another decode table, frame 2 slices of 32 rows, frame 3 the format of
// frame 0; a changed record shows the same for size and shift.
TEST(decoded_frame, ReferenceOfAnotherFormatIsIgnored)
{
    LwClipSpec s = coded_spec(4);
    s.damage = {flip_slice(1, 3), flip_slice(2, 3), flip_slice(3, 3)};
    srctest::FrameCodings v;
    v.base = s.coding;
    v.base.kind = 2;
    v.base.bits = 12;
    v.table_id[1] = 777;
    v.rows[2] = 32;
    Clip c(s, &v);
    OpenedClip o(c);
    Decoded ref;
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 0, nullptr, nullptr, nullptr, nullptr, &ref.d), 0);
    ASSERT_EQ(ref.d.frame.table_kind, RAWTAB_KIND_BITDEPTH);
    ASSERT_EQ(ref.d.bad_slices, 0);
    const int reference_rows[4] = {0, 0, 0, 1};
    for (int i = 1; i < 4; i++) {
        SCOPED_TRACE(i);
        Decoded d;
        ASSERT_EQ(lirvo_decode_frame(&o.ctx, i, nullptr, nullptr, &ref.d, ref.d.samples, &d.d), 0);
        EXPECT_EQ(d.d.bad_slices, 1);
        EXPECT_EQ(d.d.substituted_slices, (u32)reference_rows[i]);
        EXPECT_EQ(lirvo_decoded_same_format(&d.d, &ref.d), reference_rows[i]);
        const int rows = d.d.frame.rows;
        const std::vector<u16> bad = rows_of(d.d.samples, FRAME_W, 3 * rows, rows);
        EXPECT_EQ(bad, reference_rows[i] ? rows_of(ref.d.samples, FRAME_W, 3 * rows, rows) : std::vector<u16>(bad.size(), 0));
    }

    // The rule field by field, on copies of frame 3's record.
    Decoded d3;
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 3, nullptr, nullptr, nullptr, nullptr, &d3.d), 0);
    struct Case {
        const char *name;
        void (*change)(LirvoFrame *a, LirvoFrame *b);
        int same;
    } cases[] = {
        {"unchanged", [](LirvoFrame *, LirvoFrame *) {}, 1},
        {"width", [](LirvoFrame *, LirvoFrame *b) { b->width += 2; }, 0},
        {"height", [](LirvoFrame *, LirvoFrame *b) { b->height -= 2; }, 0},
        {"rows", [](LirvoFrame *, LirvoFrame *b) { b->rows = 15; }, 0},
        {"slices", [](LirvoFrame *, LirvoFrame *b) { b->slices = 9; }, 0},
        {"table id", [](LirvoFrame *, LirvoFrame *b) { b->table_id = 5; }, 0},
        {"kind", [](LirvoFrame *, LirvoFrame *b) { b->table_kind = 1; }, 0},
        {"shift of a kind-2 frame", [](LirvoFrame *, LirvoFrame *b) { b->shift = 2; }, 1},
        {"kind 1, other id", [](LirvoFrame *a, LirvoFrame *b) { a->table_kind = b->table_kind = 1; b->table_id++; }, 0},
        {"kind 0, other table id",
         [](LirvoFrame *a, LirvoFrame *b) { a->table_kind = b->table_kind = 0; b->table_id = 9; }, 1},
        {"kind 0, other shift", [](LirvoFrame *a, LirvoFrame *b) { a->table_kind = b->table_kind = 0; b->shift = 2; }, 0},
        {"not decodable", [](LirvoFrame *, LirvoFrame *b) { b->decodable = 0; }, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        DecodedFrame a{}, b{};
        a.frame = d3.d.frame;
        b.frame = d3.d.frame;
        k.change(&a.frame, &b.frame);
        EXPECT_EQ(lirvo_decoded_same_format(&a, &b), k.same);
        EXPECT_EQ(lirvo_decoded_same_format(&b, &a), k.same);
    }
    EXPECT_EQ(lirvo_decoded_same_format(&d3.d, nullptr), 0);
    EXPECT_EQ(lirvo_decoded_same_format(nullptr, &d3.d), 0);
    // A reference without samples is no reference.
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 3, nullptr, nullptr, &ref.d, nullptr, &d3.d), 0);
    EXPECT_EQ(d3.d.substituted_slices, 0u);
}

TEST(decoded_frame, DamagedCutAndOverclaimedPayloads)
{
    LwClipSpec s = coded_spec(4);
    s.preview = false;
    s.trailer = false;
    s.end_index = false;
    s.index_every = 0;
    for (int sl = 0; sl < 8; sl++)
        s.damage.push_back(flip_slice(1, sl));
    Clip c(s);
    // Frame 2 claims 4 GiB in its last slice; the file ends inside frame 3's
    // slice 5.
    c.set_slice_size(2, 7, 0xFFFFFFF0u);
    const LwFrameRec &last = c.m.frames[3];
    ASSERT_EQ(truncate(c.path.c_str(), (off_t)(last.slice_offsets[5] + 10)), 0);
    OpenedClip o(c);
    ASSERT_EQ(o.ctx.frame_count, 4);
    const u64 file_size = c.m.frames[3].slice_offsets[5] + 10;
    Decoded ref, d;
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 0, nullptr, nullptr, nullptr, nullptr, &ref.d), 0);

    // Every slice fails its CRC: decoded, with bad slices = slice count.
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 1, nullptr, nullptr, nullptr, nullptr, &d.d), 0);
    EXPECT_EQ(d.d.bad_slices, 8);
    EXPECT_EQ(d.d.missing_slices, 0u);
    EXPECT_EQ(d.samples(), std::vector<u16>(256 * 128, 0));

    // The claimed slice lies outside the bytes in the file; nothing is sized
    // by the claim (the record holds the samples and the slice map only).
    Decoded big;
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 2, nullptr, nullptr, &ref.d, ref.d.samples, &big.d), 0);
    EXPECT_EQ(big.d.bad_slices, 1);
    EXPECT_EQ(big.d.missing_slices, 1u);
    EXPECT_EQ(big.d.substituted_slices, 1u);
    EXPECT_EQ(big.d.samples_cap, 256u * 128 * 2);
    EXPECT_LE((u64)big.d.slice_map_cap, 9u);
    EXPECT_LT(c.m.frames[2].slice_offsets[0], file_size);
    EXPECT_EQ(rows_of(big.samples().data(), FRAME_W, 0, 7 * FRAME_ROWS), rows_of(c.truth(2).data(), FRAME_W, 0, 7 * FRAME_ROWS));

    // The cut frame: slices 5-7 missing, filled from the reference.
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 3, nullptr, nullptr, nullptr, nullptr, &d.d), 0);
    EXPECT_EQ(d.d.missing_slices, 3u);
    EXPECT_EQ(d.d.bad_slices, 3);
    EXPECT_EQ(d.d.slice_map[5], VXDEC_SLICE_OUTSIDE);
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 3, nullptr, nullptr, &ref.d, ref.d.samples, &d.d), 0);
    EXPECT_EQ(d.d.missing_slices, 3u);
    EXPECT_EQ(d.d.substituted_slices, 3u);
    const std::vector<u16> got = d.samples(), truth3 = c.truth(3), truth0 = c.truth(0);
    EXPECT_EQ(rows_of(got.data(), FRAME_W, 0, 5 * FRAME_ROWS), rows_of(truth3.data(), FRAME_W, 0, 5 * FRAME_ROWS));
    EXPECT_EQ(rows_of(got.data(), FRAME_W, 5 * FRAME_ROWS, 3 * FRAME_ROWS), rows_of(truth0.data(), FRAME_W, 5 * FRAME_ROWS, 3 * FRAME_ROWS));
}

// A frame head may claim a frame far larger than any file of the clip's
// size could hold (65535x65535 takes at least 64 MiB of block parameters):
// the decode refuses it as it refuses a frame failing its checks, before any
// buffer is asked for (the first growth is made to fail: a decode that
// still sized the record by the claim, 8 GiB, would say it ran out of
// memory). A frame the file could hold is decoded as before, however bad its
// slices are for the size its head gives.
TEST(decoded_frame, FrameNoFileOfItsSizeCouldHold)
{
    struct Row {
        const char *name;
        u16 width, height, rows;
        int rc;
        bool grows; // the decode asks for its buffers
        int bad_slices;
    };
    const Row rows[] = {
        {"65535x65535 in a file of kilobytes", 65535, 65535, 8192, -1, false, 0},
        {"4096 wide: slices made for 256", 4096, 128, 16, 0, true, 8},
        {"as written", 256, 128, 16, 0, true, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Clip c(coded_spec(3));
        c.set_frame_size(1, row.width, row.height, row.rows);
        OpenedClip o(c);
        ASSERT_EQ(o.ctx.frame_count, 3);
        const u64 file_size = vxtest::read_file(c.path).size();
        Decoded d;
        lirvo_decode_test_fail_alloc(row.grows ? 0 : 1);
        const int rc = lirvo_decode_frame(&o.ctx, 1, nullptr, nullptr, nullptr, nullptr, &d.d);
        const int armed = lirvo_decode_fail_alloc_at.load();
        lirvo_decode_test_fail_alloc(0);
        ASSERT_EQ(rc, row.rc) << d.d.frame.error;
        EXPECT_EQ(armed, row.grows ? 0 : 1) << "buffer growths left to fail";
        if (rc != 0) {
            EXPECT_EQ(std::string(d.d.frame.error),
                      "a 65535x65535 frame takes at least 67107840 bytes, the file holds " +
                          std::to_string(file_size));
            EXPECT_EQ(d.d.samples, nullptr);
            continue;
        }
        EXPECT_EQ(d.d.bad_slices, row.bad_slices);
        EXPECT_EQ(d.d.samples_cap, (u64)row.width * row.height * 2);
    }
}

int frame_coder_two(void *, u32 i, LwFrameHead *head, std::vector<std::vector<u8>> *slices, char *, int)
{
    head->coder = i == 1 ? 2 : 0;
    slices->assign(head->slices, std::vector<u8>(64, (u8)i));
    return 0;
}

TEST(decoded_frame, IndexLockAndFailures)
{
    LwClipSpec s = coded_spec(3);
    s.coded = false;
    s.encoder = frame_coder_two;
    s.frame.crc_flag = 0;
    Clip c(s);
    OpenedClip o(c);
    Decoded d;
    LockLog log;
    for (int index : {-1, 3, 1000}) {
        EXPECT_EQ(lirvo_decode_frame(&o.ctx, index, LockLog::fn, &log, nullptr, nullptr, &d.d), -1) << index;
        EXPECT_TRUE(log.calls.empty()) << index;
    }
    EXPECT_EQ(lirvo_decode_frame(nullptr, 0, LockLog::fn, &log, nullptr, nullptr, &d.d), -1);
    ClipContext zip{};
    EXPECT_EQ(lirvo_decode_frame(&zip, 0, LockLog::fn, &log, nullptr, nullptr, &d.d), -1);
    EXPECT_TRUE(log.calls.empty());

    // Frame 1 fails the head checks: the load ran (under the lock) and its
    // message stays with the record.
    EXPECT_EQ(lirvo_decode_frame(&o.ctx, 1, LockLog::fn, &log, nullptr, nullptr, &d.d), -1);
    EXPECT_EQ(log.calls, (std::vector<int>{1, 0}));
    EXPECT_EQ(d.d.frame_loaded, 1u);
    EXPECT_EQ(std::string(d.d.frame.error), "coder 2, predictor 0, mode 0 \xE2\x80\x94 not for this reader");
    EXPECT_EQ(lirvo_decode_frame(&o.ctx, 0, LockLog::fn, &log, nullptr, nullptr, &d.d), 0);
    EXPECT_EQ(log.calls, (std::vector<int>{1, 0, 1, 0}));
}

TEST(decoded_frame, OutOfMemoryKeepsWhatIsHeld)
{
    LwClipSpec s = coded_spec(2);
    srctest::FrameCodings v;
    v.base = s.coding;
    v.rows[1] = 8;  // 16 slices: a larger slice map
    Clip c(s, &v);
    OpenedClip o(c);
    Decoded d;
    // A fresh record grows twice: the samples, the slice map.
    for (int n = 1; n <= 2; n++) {
        Decoded fresh;
        lirvo_decode_test_fail_alloc(n);
        EXPECT_EQ(lirvo_decode_frame(&o.ctx, 0, nullptr, nullptr, nullptr, nullptr, &fresh.d), -2) << n;
        lirvo_decode_test_fail_alloc(0);
    }
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 0, nullptr, nullptr, nullptr, nullptr, &d.d), 0);
    const u16 *samples = d.d.samples;
    const std::vector<u16> truth0 = c.truth(0);
    // Only the slice map grows for frame 1, and that fails.
    lirvo_decode_test_fail_alloc(1);
    EXPECT_EQ(lirvo_decode_frame(&o.ctx, 1, nullptr, nullptr, nullptr, nullptr, &d.d), -2);
    lirvo_decode_test_fail_alloc(0);
    EXPECT_EQ(d.d.samples, samples);
    EXPECT_EQ(std::vector<u16>(samples, samples + truth0.size()), truth0);
    ASSERT_EQ(lirvo_decode_frame(&o.ctx, 1, nullptr, nullptr, nullptr, nullptr, &d.d), 0);
    EXPECT_EQ(d.samples(), c.truth(1));
    EXPECT_GE(d.d.slice_map_cap, 17);
}

// Four threads decode interleaved frames of one clip, each into its own
// record, through one lock: the loads (which build conditional-mean tables
// on the clip's pool and evict them from the cache of eight) are serialised,
// the rest runs in parallel.
TEST(decoded_frame, FourThreadsShareOneLock)
{
    LwClipSpec s = coded_spec(16);
    s.frame.width = 128;
    s.frame.height = 64;
    s.damage = {flip_slice(5, 1), flip_slice(11, 2)};
    srctest::FrameCodings v;
    v.base = s.coding;
    v.base.kind = 1;
    v.base.bits = 10;
    v.table_cycle = 10;
    Clip c(s, &v);
    OpenedClip o(c);
    const int n = o.ctx.frame_count;
    ASSERT_EQ(n, 16);
    std::vector<std::vector<u16>> one(n), four(n);
    std::vector<int> bad_one(n), bad_four(n);
    {
        Decoded d;
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(lirvo_decode_frame(&o.ctx, i, nullptr, nullptr, nullptr, nullptr, &d.d), 0) << i;
            one[i] = d.samples();
            bad_one[i] = d.d.bad_slices;
        }
    }
    EXPECT_EQ(one[0], c.truth(0));
    EXPECT_EQ(bad_one[5], 1);
    LockLog log;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            Decoded d;
            for (int round = 0; round < 2; round++)
                for (int i = t; i < n; i += 4) {
                    if (lirvo_decode_frame(&o.ctx, i, LockLog::fn, &log, nullptr, nullptr, &d.d) != 0)
                        continue;
                    four[i] = d.samples();
                    bad_four[i] = d.d.bad_slices;
                }
        });
    }
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(four, one);
    EXPECT_EQ(bad_four, bad_one);
    ASSERT_EQ(log.calls.size(), 4u * n);
    for (size_t k = 0; k < log.calls.size(); k++)
        EXPECT_EQ(log.calls[k], k % 2 == 0 ? 1 : 0);
}

}  // namespace
