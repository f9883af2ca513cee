// Bounded .lirvo opens: the quick open's frame choice and failures, the scan,
// the preview check, the thumbnail frame, and the reads they make.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_quick.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "tests/container/lirvo/lirvo_test_clips.h"
#include "tests/support/test_util.h"

using vxtest::Clip;

namespace {

// A reader of the caller's, closed at the end of the scope.
struct Reader {
    LirvoReader r{};
    ~Reader() { lirvo_reader_close(&r); }
};

int fd_of(Clip &c)
{
    if (c.fd < 0)
        c.fd = vxtest::open_read(c.path);
    return c.fd;
}

LwClipSpec spec(u32 frames)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = frames;
    return s;
}

// Flips one byte of the file in place.
void flip_byte(const std::string &path, u64 offset)
{
    std::vector<u8> b = vxtest::read_file(path);
    ASSERT_LT(offset, b.size());
    b[offset] ^= 0x40;
    ASSERT_TRUE(vxtest::write_file(path, b));
}

// The first frame whose timestamp is at least t, from the manifest.
int first_frame_at(const LwManifest &m, u64 t)
{
    for (size_t i = 0; i < m.frames.size(); i++)
        if (m.frames[i].timestamp >= t)
            return (int)i;
    return -1;
}

}  // namespace

TEST(lirvo_quick, PicksTheMiddleOfAShortRecordingAndOneSecondInOtherwise)
{
    struct Case {
        u32 frames;
        u64 jitter_ns;
    } cases[] = {{45, 0}, {300, 0}, {300, 4000000}, {59, 0}, {61, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames, jitter " << c.jitter_ns);
        LwClipSpec s = spec(c.frames);
        s.jitter_ns = c.jitter_ns;
        Clip clip(s);
        const u64 start = s.t0_ns;
        const bool is_short = clip.m.frames.back().timestamp - start < 2000000000ull;
        const int want = is_short ? (int)c.frames / 2 : first_frame_at(clip.m, start + 1000000000ull);
        Reader q;
        EXPECT_EQ(lirvo_open_quick(&q.r, fd_of(clip), 8), want) << q.r.error;
        EXPECT_EQ(q.r.bounded, 1);
        EXPECT_EQ(q.r.cache_status, 4);
        EXPECT_STREQ(q.r.error, "");
        // The thumbnail frame of a full open is the same frame.
        ASSERT_EQ(clip.open(), 0);
        EXPECT_EQ(lirvo_pick_thumb_frame(&clip.r), want);
        if (c.frames == 45) {
            EXPECT_EQ(want, 22);
        }
        if (c.frames == 300 && !c.jitter_ns) {
            EXPECT_EQ(want, 30);
        }
    }
}

TEST(lirvo_quick, QuickOpenFailures)
{
    const char *cut_off = "no VXPH header or no VXPE trailer (the recording was cut off)";
    struct Case {
        const char *name;
        bool trailer;
        bool header;
        bool break_frames;
        const char *message;
    } cases[] = {
        {"no trailer", false, true, false, cut_off},
        {"no header", true, false, false, cut_off},
        {"no whole frame", true, true, true, "no whole frames at the start of the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = spec(30);
        s.trailer = c.trailer;
        s.header = c.header;
        Clip clip(s);
        if (c.break_frames)
            for (const LwFrameRec &f : clip.m.frames)
                flip_byte(clip.path, clip.m.chunks[f.chunk].offset + clip.m.chunks[f.chunk].head_length);
        Reader q;
        memset(&q.r, 0x5A, sizeof q.r);  // caller storage need not be zeroed
        EXPECT_EQ(lirvo_open_quick(&q.r, fd_of(clip), 8), -1);
        EXPECT_STREQ(q.r.error, c.message);
        EXPECT_EQ(q.r.n_frames, 0);
    }
}

TEST(lirvo_quick, AbsurdTrailerFrameCountAndExtraOffsetsOutsideTheFile)
{
    // A short recording whose trailer claims 0xFFFFFFFF frames: the walk
    // never meets its target, ends at the end of the file and the last frame
    // is taken.
    Clip clip(spec(20));
    std::vector<u8> b = vxtest::read_file(clip.path);
    const u64 t = clip.m.trailer_offset;
    vx_put_le32(&b[t + 64], 0xFFFFFFFFu);
    vx_put_le32(&b[t + 12], lirvo_chunk_bytes_crc(&b[t], vx_le32(&b[t + 8])));
    ASSERT_TRUE(vxtest::write_file(clip.path, b));
    Reader q;
    EXPECT_EQ(lirvo_open_quick(&q.r, fd_of(clip), 8), 19) << q.r.error;
    EXPECT_EQ(q.r.n_frames, 20);

    // Extra offsets past the end, unaligned or at the last bytes add nothing.
    const u64 extra[] = {b.size(), b.size() + 8, b.size() - 8, ~0ull - 7, 3};
    Reader e;
    ASSERT_EQ(lirvo_open_bounded(&e.r, fd_of(clip), 1, 0, 0, 1u << 30, extra, 5), 0);
    EXPECT_EQ(e.r.n_frames, 1);
    EXPECT_EQ(e.r.n_damaged, 0);
}

TEST(lirvo_quick, EveryBoundedOpenNeedsAWholeHeaderAtZero)
{
    const char *msg = "no whole VXPH header at the start of the file";
    LwClipSpec broken = spec(10);
    LwDamage d;
    d.kind = LW_DAMAGE_FLIP_HEAD;
    d.chunk = 0;
    d.byte = 24;
    broken.damage.push_back(d);
    LwClipSpec foreign;
    lw_preset("foreign", &foreign);
    for (const LwClipSpec &s : {broken, foreign}) {
        Clip clip(s);
        const int fd = fd_of(clip);
        Reader a, b, c;
        EXPECT_EQ(lirvo_open_bounded(&a.r, fd, 1, 0, 2, 1u << 30, nullptr, 0), -1);
        EXPECT_STREQ(a.r.error, msg);
        EXPECT_EQ(lirvo_open_scan(&b.r, fd, 8), -1);
        EXPECT_STREQ(b.r.error, msg);
        EXPECT_EQ(lirvo_check_preview(&c.r, fd, clip.m.chunks[clip.m.frames[2].chunk].offset, 0, 0), -1);
        EXPECT_STREQ(c.r.error, msg);
        EXPECT_EQ(c.r.n_chunks, 0);
    }
}

TEST(lirvo_quick, ScanStopsAfterItsFramesAndRecordsDamage)
{
    // Target 8 on a 5-frame clip: the walk goes to the end and keeps all 5.
    Clip five(spec(5));
    Reader a;
    ASSERT_EQ(lirvo_open_scan(&a.r, fd_of(five), 8), 0);
    EXPECT_EQ(a.r.n_frames, 5);
    EXPECT_EQ(a.r.n_chunks, (i32)five.m.chunks.size());
    EXPECT_EQ(a.r.cache_status, 4);
    EXPECT_EQ(a.r.bounded, 1);
    EXPECT_EQ(a.r.open_mode, 2);
    EXPECT_TRUE(a.r.header_present);

    // Target 1 ("mode 1"): that frame and two more.
    LwClipSpec s = spec(40);
    s.index_every = 0;
    Clip many(s);
    Reader b;
    ASSERT_EQ(lirvo_open_scan(&b.r, fd_of(many), 1), 0);
    EXPECT_EQ(b.r.n_frames, 3);
    EXPECT_EQ(b.r.chunks[b.r.n_chunks - 1].tag, LIRVO_TAG_VXRF);

    // With index chunks, the first one after the target ends the walk.
    s.index_every = 4;
    Clip indexed(s);
    Reader c;
    ASSERT_EQ(lirvo_open_scan(&c.r, fd_of(indexed), 1), 0);
    EXPECT_LE(c.r.n_frames, 3);
    EXPECT_EQ(c.r.chunks[c.r.n_chunks - 1].tag, LIRVO_TAG_VXPI);

    // Junk before frame 3: one damaged area over exactly the junk, one
    // resynchronisation, and the frames after it still found.
    LwClipSpec j = spec(20);
    j.index_every = 0;
    Clip plain(j);
    LwDamage d;
    d.kind = LW_DAMAGE_JUNK;
    d.chunk = plain.m.frames[3].chunk;
    d.len = 1000;  // a multiple of 8: the chunks after it stay in place
    j.damage.push_back(d);
    Clip junk(j);
    Reader e;
    ASSERT_EQ(lirvo_open_scan(&e.r, fd_of(junk), 8), 0);
    ASSERT_EQ(e.r.n_damaged, 1);
    ASSERT_EQ(junk.m.damage.size(), 1u);
    EXPECT_EQ(e.r.damaged[0].start, junk.m.damage[0].offset);
    EXPECT_EQ(e.r.damaged[0].end, junk.m.damage[0].offset + 1000);
    EXPECT_EQ(e.r.n_resync, 1u);
    EXPECT_EQ(e.r.n_frames, 10);
    EXPECT_EQ(e.r.cache_status, 4);
}

// Bytes cut out of a frame's slice data leave its head valid, and the chunks
// after it then lie in the room its stride still claims: the scan finds them
// there, as the full open does, and records the same damaged area (it used to
// search only from the end of that room and lose the frames inside it).
TEST(lirvo_quick, ScanFindsTheChunksInTheRoomOfAFrameCutShort)
{
    LwClipSpec s;
    ASSERT_EQ(lw_preset("frames", &s), 0);
    s.frames = 8;
    s.index_every = 0;
    s.coding.content = LW_CONTENT_GRADIENT;
    Clip clip(s);
    const std::vector<u8> good = vxtest::read_file(clip.path);
    const LwChunkRec &f1 = clip.m.chunks[(size_t)clip.m.frames[1].chunk];
    vxtest::TempDir dir;
    const std::string path = dir.file("cut.lirvo");
    for (const u64 n : {7u, 600u, 4000u}) {
        SCOPED_TRACE(n);
        std::vector<u8> b = good;
        const u64 at = f1.offset + f1.length + 100;
        ASSERT_LT(at + n, f1.offset + f1.stride);
        b.erase(b.begin() + (long)at, b.begin() + (long)(at + n));
        ASSERT_TRUE(vxtest::write_file(path, b));
        const int fd = vxtest::open_read(path);
        Reader full, scan;
        ASSERT_EQ(lirvo_open_cached(&full.r, fd, nullptr), 0);
        ASSERT_EQ(lirvo_open_scan(&scan.r, fd, 100), 0);
        EXPECT_EQ(full.r.n_frames, 8);
        ASSERT_EQ(scan.r.n_frames, full.r.n_frames);
        for (i32 i = 0; i < full.r.n_frames; i++)
            EXPECT_EQ(scan.r.chunks[scan.r.frames[i].chunk].offset,
                      full.r.chunks[full.r.frames[i].chunk].offset);
        ASSERT_EQ(scan.r.n_damaged, full.r.n_damaged);
        for (i32 i = 0; i < full.r.n_damaged; i++) {
            EXPECT_EQ(scan.r.damaged[i].start, full.r.damaged[i].start);
            EXPECT_EQ(scan.r.damaged[i].end, full.r.damaged[i].end);
        }
        close(fd);
    }
}

TEST(lirvo_quick, CheckPreviewComparesWithTheFirstFrame)
{
    // A frame planted after frame 20 (never walked: it comes through the
    // extra offsets), with its own key metadata record.
    struct Case {
        const char *name;
        u32 table_id;
        bool meta;
        const char *module;
        int shading_bytes;  // -1 absent
        int hot_bytes;
        int rc;
        const char *message;
    } cases[] = {
        {"equal", 0, true, "cam0", -1, -1, 0, ""},
        {"empty shading map counts as absent", 0, true, "cam0", 0, -1, 0, ""},
        {"table", 3, true, "cam1", 8, 8, -2, "preview frame differs from the start: k table"},
        {"no metadata", 0, false, "cam0", -1, -1, -2, "preview frame differs from the start: metadata status"},
        {"module", 0, true, "cam1", 8, -1, -2, "preview frame differs from the start: camera module"},
        {"shading", 0, true, "cam0", 8, 8, -2, "preview frame differs from the start: shading map"},
        {"hot pixels", 0, true, "cam0", -1, 4, -2, "preview frame differs from the start: hot pixels"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = spec(24);
        LwFrameHead head = s.frame;
        head.table_id = c.table_id;
        LwSlices sl;
        sl.sizes.assign(head.slices, 256);
        LwExtraChunk f, m;
        f.before_frame = m.before_frame = 20;
        m.chunk = [&] {
            LwFieldList fl;
            fl.add_text(27, c.module);
            std::vector<u8> bytes(16, 0x33);
            if (c.shading_bytes >= 0)
                fl.add(22, bytes.data(), (u16)c.shading_bytes);
            if (c.hot_bytes >= 0)
                fl.add(23, bytes.data(), (u16)c.hot_bytes);
            return lw_meta_chunk(200, 100, 200, true, fl.bytes, s.t0_ns + 5000000000ull);
        }();
        f.chunk = lw_frame_chunk(head, sl, 100, s.t0_ns + 5000000000ull);
        if (c.meta)
            s.extras.push_back(m);
        s.extras.push_back(f);
        Clip clip(s);
        // The planted chunks are the ones with sequences 200 (VXPM) and 100.
        u64 frame_at = 0, meta_at = 0;
        for (const LwChunkRec &k : clip.m.chunks) {
            if (k.tag == LIRVO_TAG_VXRF && k.sequence == 100)
                frame_at = k.offset;
            if (k.tag == LIRVO_TAG_VXPM && k.sequence == 200)
                meta_at = k.offset;
        }
        ASSERT_NE(frame_at, 0u);
        Reader p;
        const int rc = lirvo_check_preview(&p.r, fd_of(clip), frame_at, c.meta ? meta_at : ~0ull, ~0ull);
        if (c.rc == 0) {
            EXPECT_EQ(rc, p.r.n_frames - 1) << p.r.error;
            EXPECT_EQ(p.r.frames[rc].key, 100u);
            EXPECT_EQ(p.r.n_frames, 4);  // frames 0-2 and the planted one
        } else {
            EXPECT_EQ(rc, c.rc);
        }
        EXPECT_STREQ(p.r.error, c.message);
    }

    // The first frame itself, and an offset where no frame starts.
    Clip clip(spec(24));
    const u64 first = clip.m.chunks[clip.m.frames[0].chunk].offset;
    for (u64 off : {first, (u64)12345, ~(u64)0}) {
        Reader p;
        EXPECT_EQ(lirvo_check_preview(&p.r, fd_of(clip), off, 0, 0), -1);
        EXPECT_EQ(std::string(p.r.error), "preview frame at " + std::to_string(off) + " not found");
    }
    // A later frame inside the walked range matches.
    Reader p;
    EXPECT_EQ(lirvo_check_preview(&p.r, fd_of(clip), clip.m.chunks[clip.m.frames[2].chunk].offset, 0, 0), 2);
}

TEST(lirvo_quick, ThumbFrameOfShortLongAndEmptyReaders)
{
    LirvoReader none{};
    EXPECT_EQ(lirvo_pick_thumb_frame(&none), -1);
    struct Case {
        u32 frames;
        bool header;
        int want;
    } cases[] = {{1, true, 0}, {2, true, 1}, {45, true, 22}, {60, true, 30}, {61, true, 30}, {90, true, 30},
                 // Without a header the first frame's time is the start.
                 {90, false, 30}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frames);
        LwClipSpec s = spec(c.frames);
        s.header = c.header;
        Clip clip(s);
        ASSERT_EQ(clip.open(), 0);
        EXPECT_EQ(lirvo_pick_thumb_frame(&clip.r), c.want);
    }
}

TEST(lirvo_quick, ReadsStayWithinTheirBounds)
{
    // A 10-second recording of 300 MiB (hole slices): the quick open reads
    // the start, the chunks up to its frame plus eight, and the tail.
    LwClipSpec s = spec(300);
    s.slice_fill = LW_SLICES_HOLE;
    s.slice_bytes = 256u << 10;
    s.frame.crc_flag = 0;
    s.preview = false;
    Clip big(s);
    const u64 size = big.m.file_size;
    ASSERT_GT(size, 300ull << 20);
    {
        vxtest::CountingFileOps count;
        Reader q;
        ASSERT_EQ(lirvo_open_quick(&q.r, fd_of(big), 8), 30);
        // The walk ends eight frames after frame 30 at the latest (earlier
        // at an index chunk).
        const LirvoChunk &last = q.r.chunks[q.r.n_chunks - 1];
        EXPECT_LE(last.offset, big.m.chunks[big.m.frames[38].chunk].offset);
        EXPECT_GE(q.r.n_frames, 31);
        EXPECT_LE(q.r.n_frames, 39);
        // Heads are read through a window of at least 16 KiB, which may
        // reach that far past the last chunk walked.
        const u64 walked_end = last.offset + last.stride + (16u << 10);
        u64 bytes = 0;
        for (auto [off, n] : count.log()) {
            bytes += n;
            EXPECT_TRUE(off + n <= walked_end || off >= size - 0x120000) << off << " +" << n;
        }
        EXPECT_LT(bytes, 4u << 20);
    }

    // The scan and the preview check never read past 256 MiB.
    for (auto fn : {0, 1}) {
        vxtest::CountingFileOps count;
        Reader q;
        if (fn == 0) {
            ASSERT_EQ(lirvo_open_scan(&q.r, fd_of(big), 1 << 20), 0);
        } else {
            // Frames 0-2 are walked, frame 5 and its metadata come by offset.
            ASSERT_EQ(lirvo_check_preview(&q.r, fd_of(big), big.m.chunks[big.m.frames[5].chunk].offset,
                                          big.m.chunks[big.m.metas[5].chunk].offset, 0),
                      3)
                << q.r.error;
        }
        for (auto [off, n] : count.log())
            ASSERT_LE(off + n, 256ull << 20) << off << " +" << n;
        if (fn == 0) {
            EXPECT_GT(q.r.n_frames, 200);
        }
    }

    // A limit that cuts a chunk: a head that fits below it is not read
    // beyond it, even when its chunk would reach past it.
    Clip small(spec(24));
    for (const LwChunkRec &c : small.m.chunks) {
        if (c.tag != LIRVO_TAG_VXRF || c.offset < 4096)
            continue;
        const u64 limit = c.offset + 48;
        vxtest::CountingFileOps count;
        Reader q;
        ASSERT_EQ(lirvo_open_bounded(&q.r, fd_of(small), 1 << 20, 0, 2, limit, nullptr, 0), 0);
        for (auto [off, n] : count.log())
            ASSERT_LE(off + n, limit) << off << " +" << n;
        for (i32 i = 0; i < q.r.n_chunks; i++)
            EXPECT_LE(q.r.chunks[i].offset + q.r.chunks[i].length, limit);
        break;
    }
}
