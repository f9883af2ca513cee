// Damaged recordings: bytes inserted into or cut out of a file move every
// later chunk (off the multiples of 8, too); the open walks the file once its
// index no longer checks out and resynchronises on the next valid head at any
// byte offset, so that only the frames the damage touches are lost. Chunks
// moved within the file are placed by the frame they hold.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/container/lirvo/lirvo_frame.h"
#include "tests/container/lirvo/lirvo_test_clips.h"

using vxtest::Clip;

namespace {

// Sequences of the frames the reader lists.
std::set<u32> frames_of(const LirvoReader &r)
{
    std::set<u32> s;
    for (i32 i = 0; i < r.n_frames; i++)
        s.insert(r.frames[i].key);
    return s;
}

struct Opened {
    LirvoReader r{};
    int fd = -1;
    explicit Opened(const std::string &path)
    {
        fd = vxtest::open_read(path);
        EXPECT_EQ(lirvo_open_cached(&r, fd, nullptr), 0);
    }
    ~Opened()
    {
        lirvo_reader_close(&r);
        if (fd >= 0)
            close(fd);
    }
};

// Each damaged area is recorded once, however many walks pass over it, and
// each counts one resynchronisation.
void expect_areas_once(const LirvoReader &r)
{
    std::set<u64> starts;
    for (i32 i = 0; i < r.n_damaged; i++)
        EXPECT_TRUE(starts.insert(r.damaged[i].start).second)
            << "area at " << r.damaged[i].start << " twice";
    EXPECT_EQ(r.n_resync, (u64)r.n_damaged);
}

LwClipSpec ten_frames()
{
    LwClipSpec s;
    EXPECT_EQ(lw_preset("frames", &s), 0);
    s.frames = 10;
    s.coding.content = LW_CONTENT_GRADIENT;  // every frame chunk the same size
    return s;
}

}  // namespace

// A table of insert and delete sizes at places in frame 3's head, in its
// slice data, and on the border before its chunk: every frame whose chunk the
// damage does not touch is found (it used to lose every frame after it), the
// damaged area is recorded, and each frame found reads its head.
TEST(LirvoResync, InsertedAndDeletedBlocksLoseOnlyTheFramesTheyTouch)
{
    Clip clip(ten_frames());
    const std::vector<u8> good = vxtest::read_file(clip.path);
    const LwChunkRec &f3 = clip.m.chunks[(size_t)clip.m.frames[3].chunk];
    struct Place {
        const char *name;
        u64 at;
    };
    const Place places[] = {
        {"frame head", f3.offset + 12},
        {"slice data", f3.offset + f3.length + 100},
        {"between chunks", f3.offset},
    };
    vxtest::TempDir dir;
    const std::string path = dir.file("d.lirvo");
    for (const Place &p : places)
        for (const u64 n : {1u, 7u, 64u, 4096u})
            for (const bool insert : {true, false}) {
                SCOPED_TRACE(std::string(p.name) + (insert ? " insert " : " delete ") + std::to_string(n));
                std::vector<u8> b = good;
                if (insert) {
                    std::vector<u8> junk(n);
                    for (u64 i = 0; i < n; i++)
                        junk[i] = (u8)(i * 37 + 11);
                    b.insert(b.begin() + (long)p.at, junk.begin(), junk.end());
                } else {
                    b.erase(b.begin() + (long)p.at, b.begin() + (long)(p.at + n));
                }
                ASSERT_TRUE(vxtest::write_file(path, b));
                // Frames whose chunk the damage lies in (an insert on a
                // border lies in none; a delete takes what it covers).
                std::set<u32> touched;
                for (const LwFrameRec &fr : clip.m.frames) {
                    const LwChunkRec &c = clip.m.chunks[(size_t)fr.chunk];
                    const u64 lo = c.offset, hi = c.offset + c.stride;
                    const bool hit = insert ? p.at > lo && p.at < hi : p.at < hi && p.at + n > lo;
                    if (hit)
                        touched.insert(fr.sequence);
                }
                Opened o(path);
                const std::set<u32> found = frames_of(o.r);
                for (u32 seq = 0; seq < 10; seq++) {
                    if (!touched.count(seq)) {
                        EXPECT_TRUE(found.count(seq)) << "frame " << seq << " lost";
                    }
                }
                EXPECT_GE(o.r.n_damaged, 1);
                expect_areas_once(o.r);
                for (i32 i = 0; i < o.r.n_frames; i++) {
                    LirvoFrame f{};
                    EXPECT_EQ(lirvo_frame_head_read(&o.r, i, &f), 0);
                    lirvo_frame_head_free(&f);
                }
            }
}

// Two frame chunks of one size swapped in place: the index names each at the
// other's offset. Both are taken and placed by the sequence they hold, so
// the frame list stays in time order with every frame in it.
TEST(LirvoResync, SwappedChunksArePlacedByTheFrameTheyHold)
{
    Clip clip(ten_frames());
    std::vector<u8> b = vxtest::read_file(clip.path);
    const LwChunkRec &a = clip.m.chunks[(size_t)clip.m.frames[2].chunk];
    const LwChunkRec &c = clip.m.chunks[(size_t)clip.m.frames[8].chunk];
    ASSERT_EQ(a.stride, c.stride);
    std::vector<u8> tmp(b.begin() + (long)a.offset, b.begin() + (long)(a.offset + a.stride));
    std::copy(b.begin() + (long)c.offset, b.begin() + (long)(c.offset + c.stride), b.begin() + (long)a.offset);
    std::copy(tmp.begin(), tmp.end(), b.begin() + (long)c.offset);
    vxtest::TempDir dir;
    const std::string path = dir.file("s.lirvo");
    ASSERT_TRUE(vxtest::write_file(path, b));
    Opened o(path);
    ASSERT_EQ(o.r.n_frames, 10);
    for (i32 i = 0; i < 10; i++) {
        SCOPED_TRACE(i);
        const LirvoChunk &ch = o.r.chunks[o.r.frames[i].chunk];
        EXPECT_EQ(ch.sequence, (u32)i);
        EXPECT_EQ(ch.timestamp, clip.m.frames[(size_t)i].timestamp);
        EXPECT_EQ(ch.offset, i == 2 ? c.offset : i == 8 ? a.offset : clip.m.chunks[(size_t)clip.m.frames[(size_t)i].chunk].offset);
        EXPECT_EQ(o.r.slot_pos[i], (i64)i);
    }
}
