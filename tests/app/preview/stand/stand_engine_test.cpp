// The playback engine's record: the thread and memory budget, seeks and
// scrubs, default DNG names and frames saved as DNG (read back by exiftool
// and dcraw, compared with lirvo_dump's decode of the same frame).
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/preview/stand/stand_test_util.h"
#include "tools/mklirvo/lirvo_frames.h"

using standtest::Engine;

namespace {

struct PlanRow {
    const char *name;
    StandPlanOptions o;
    bool tiny_memory;  // a budget in which fewer than 3 slots fit
    int maxThreads;
    const char *label;
    int workers, ring, slotCount;  // slotCount -1: not checked
};

}  // namespace

// The budget: thread limits by cores, by memory and by explicit slots, the
// workers started and the ring they get.
TEST(stand_engine, PlanTable)
{
    const PlanRow rows[] = {
        {"default", {}, false, 2, "cores", 2, 4, 64},
        {"cores 2", {0, 0, 2, 0}, false, 1, "", 1, 4, 64},
        {"cores 8", {0, 0, 8, 0}, false, 6, "cores", 2, 4, 64},
        {"cores 19", {0, 0, 19, 0}, false, 16, "RP_THREADS_MAX", 2, 4, 64},
        {"memory", {}, true, 1, "memory", 1, 2, 2},
        {"slots 3", {0, 3, 0, 0}, false, 1, "slots", 1, 3, 3},
        {"slots 2", {0, 2, 0, 0}, false, 1, "slots", 1, 2, 2},
        {"threads 3", {3, 0, 8, 0}, false, 6, "cores", 3, 5, 64},
    };
    for (const PlanRow &r : rows) {
        SCOPED_TRACE(r.name);
        Engine en(srctest::coded_spec(20));
        ASSERT_NE(en.e, nullptr);
        StandPlanOptions o = r.o;
        if (r.tiny_memory) {
            const int64_t slot = (int64_t)en.e->clip.first_frame->width * en.e->clip.first_frame->height * 2;
            const int64_t read = (int64_t)en.e->clip.max_chunk_bytes + (64 << 10) + (1 << 20);
            o.memoryBudget = 8 * (read * 2 + slot * 2 + slot / 2);  // room for 2.5 slots at 2 threads
        }
        ASSERT_EQ(stand_plan_threads(en.e, &o), 0);
        {
            std::lock_guard<std::mutex> lock(en.e->stateLock);
            EXPECT_EQ(en.e->maxThreads, r.maxThreads);
            EXPECT_STREQ(en.e->limitLabel, r.label);
            EXPECT_EQ(en.e->workerCount, r.workers);
            EXPECT_EQ(en.e->ringSize, r.ring);
            if (r.slotCount >= 0) {
                EXPECT_EQ(en.e->slotCount, r.slotCount);
            }
            EXPECT_EQ(en.e->autoThreads, r.o.threads <= 0 ? 1 : 0);
            EXPECT_EQ(en.e->desiredThreads, r.workers);
            EXPECT_EQ(en.e->running, 1);
            if (r.o.threads > 0) {
                EXPECT_STREQ(en.e->pacingLine, "threads set to 3");
            }
        }
        // A second plan while running changes nothing.
        StandPlanOptions other{1, 9, 4, 0};
        EXPECT_EQ(stand_plan_threads(en.e, &other), 0);
        EXPECT_EQ(en.e->workerCount, r.workers);
        stand_stop_workers(en.e);
        EXPECT_EQ(en.e->workerCount, 0);
        for (const StandSlot &s : en.e->slots)
            EXPECT_NE(s.state, STAND_SLOT_FILLING);
    }
}

// Seeks clamp to the clip; scrubbing on grows the ring to at most
// min(slots, frames, 61) buffers; off moves both positions, counts a seek
// and gives the ring back.
TEST(stand_engine, SeekAndScrub)
{
    for (const int frames : {120, 10}) {
        SCOPED_TRACE(frames);
        Engine en(srctest::coded_spec((u32)frames));
        StandEngine *e = en.e;
        ASSERT_EQ(stand_plan_threads(e, nullptr), 0);
        stand_engine_seek(e, -5);
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            EXPECT_EQ(e->readPos, 0);
            EXPECT_EQ(e->seekPos, 0);
            EXPECT_EQ(e->dropMark, 0);
        }
        stand_engine_seek(e, frames + 1000);
        const int g0 = e->generation;
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            EXPECT_EQ(e->readPos, frames - 1);
            EXPECT_EQ(e->seekPos, frames - 1);
        }
        stand_engine_scrub(e, 1, frames / 2);
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            const int want = std::min({e->slotCount, frames, STAND_SCRUB_SLOTS_MAX});
            EXPECT_EQ(e->ringSize, want);
            int buffers = 0;
            for (const StandSlot &s : e->slots)
                buffers += s.samples != nullptr;
            EXPECT_EQ(buffers, want);
            EXPECT_EQ(e->scrubFrame, frames / 2);
            EXPECT_EQ(e->readPos, frames / 2);
            EXPECT_EQ(e->scrubDir, 1);
        }
        stand_engine_seek(e, frames / 2 - 3);  // a seek while scrubbing moves the scrub backwards
        EXPECT_EQ(e->scrubDir, -1);
        EXPECT_EQ(e->generation, g0);
        const int off_at = std::min(100, frames - 1);
        stand_engine_scrub(e, 0, off_at);
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            EXPECT_EQ(e->scrubOn, 0);
            EXPECT_EQ(e->readPos, off_at);
            EXPECT_EQ(e->seekPos, off_at);
            EXPECT_EQ(e->generation, g0 + 1);
            EXPECT_EQ(e->ringSize, std::max(4, e->workerCount + 2));
            int buffers = 0;
            for (int i = e->ringSize; i < STAND_SLOTS_MAX; i++)
                buffers += e->slots[i].samples != nullptr && e->slots[i].state != STAND_SLOT_IN_USE &&
                           e->slots[i].state != STAND_SLOT_FILLING;
            EXPECT_EQ(buffers, 0);
        }
        stand_engine_scrub(e, 0, 3);  // off when not scrubbing: nothing moves
        EXPECT_EQ(e->generation, g0 + 1);
    }
}

// When sample buffers cannot be had, turning scrubbing off never leaves the
// ring larger than the slots that hold a buffer: a worker would otherwise
// take a slot without one and hand its frame over as unreadable.
TEST(stand_engine, ScrubOffKeepsTheRingWithinItsBuffers)
{
    struct Case {
        int workers, explicitSlots, buffered;
    };
    for (const Case c : {Case{2, 0, 3}, Case{4, 0, 5}, Case{2, 6, 4}}) {
        SCOPED_TRACE(testing::Message() << c.workers << " workers, slots " << c.explicitSlots);
        Engine en(srctest::coded_spec(40));
        StandEngine *e = en.e;
        en.ring_without_threads(c.buffered);
        {
            std::lock_guard<std::mutex> lock(e->stateLock);
            e->workerCount = c.workers;  // counted only: no threads run
            e->explicitSlots = c.explicitSlots;
            e->slotBytes = 0;  // no further buffer can be had
        }
        stand_engine_scrub(e, 1, 20);
        stand_engine_scrub(e, 0, 20);
        std::lock_guard<std::mutex> lock(e->stateLock);
        EXPECT_LE(e->ringSize, c.buffered);
        EXPECT_GT(e->ringSize, 0);
        for (int i = 0; i < e->ringSize; i++)
            EXPECT_NE(e->slots[i].samples, nullptr) << "slot " << i;
        e->workerCount = 0;
    }
}

namespace {

// Renames the preset's field 4105 (the reel) to an unused key.
void drop_reel(LwFieldList *f)
{
    for (size_t at = 0; at + 4 <= f->bytes.size();) {
        const u16 k = vx_le16(&f->bytes[at]), n = vx_le16(&f->bytes[at + 2]);
        if (k == 4105)
            vx_put_le16(&f->bytes[at], 4999);
        at += 4 + n + ((4 - (n & 3)) & 3);
    }
}

}  // namespace

// Default DNG names from header field 4105 and the frame's position.
TEST(stand_engine, DngNames)
{
    struct Row {
        const char *name;
        std::string field;  // "-": no field 4105
        int frame;
        const char *want;
    } rows[] = {
        {"no field", "-", 41, "frame-00000042.DNG"},
        {"reel", "A001C003", 41, "A001C003-00000042.DNG"},
        {"trailing zeros", std::string("A002\0\0\0", 7), 0, "A002-00000000.DNG"},
        {"odd bytes", std::string("A\x01 b\x7f\xc3\xa9", 7), 3, "A_ b___-00000003.DNG"},
        {"127 bytes", std::string(127, 'x'), 1, nullptr},
        {"128 bytes", std::string(128, 'x'), 1, "frame-00000001.DNG"},
        {"only zeros", std::string(4, '\0'), 2, "frame-00000002.DNG"},
        {"outside", "A001", 5, ""},
        {"outside far", "A001", 42, ""},
        {"negative", "A001", -1, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        // Frame positions past a dropped frame only where a row needs them.
        const bool far = r.frame >= 6;
        LwClipSpec s = srctest::coded_spec(far ? 43 : 5);
        if (far)
            s.drop_frames = {20};  // index 41 is position 42
        drop_reel(&s.header_fields);
        if (r.field != "-")
            s.header_fields.add(4105, r.field.data(), (u16)r.field.size());
        Engine en(s);
        ASSERT_EQ(en.e->clip.frame_count, far ? 42 : 5);
        char buf[200] = "x";
        stand_engine_dng_name(en.e, r.frame, buf, sizeof buf);
        const std::string want = r.want ? r.want : std::string(127, 'x') + "-00000001.DNG";
        EXPECT_EQ(std::string(buf), want);
    }
}

namespace {

std::string run_out(const std::string &cmd)
{
    std::string out;
    EXPECT_EQ(vxtest::run(cmd, &out), 0) << cmd << "\n" << out;
    return out;
}

std::vector<u16> read_pgm(const std::string &path, int *w, int *h)
{
    std::vector<u16> v;
    char err[256] = "";
    EXPECT_EQ(lw_read_pgm16(path, w, h, &v, err, sizeof err), 0) << path << ": " << err;
    return v;
}

}  // namespace

// Frames saved as DNG: exiftool finds no error, dcraw reads the samples
// lirvo_dump decodes (with the previous frame as reference for damaged
// slices, or as decoded when the eight frames before are damaged too).
TEST(stand_engine, SaveDng)
{
    vxtest::TempDir dir;
    const std::string clip = dir.file("c.lirvo");
    // Frame 5: two damaged slices, frame 4 intact. Frame 14: damaged, and
    // frames 6..13 all damaged too.
    std::string damage = " --flip-slice 5:1 --flip-slice 5:3";
    for (int f = 6; f <= 14; f++)
        damage += " --flip-slice " + std::to_string(f) + ":2";
    ASSERT_EQ(vxtest::run(vxtest::bin("mklirvo") + " --preset frames --full-area --bits 10 --frames 16" + damage +
                          " --no-manifest '" + clip + "' >/dev/null"),
              0);
    const int fd = vxtest::open_read(clip);
    char err[256] = "";
    StandEngine *e = stand_engine_open(fd, nullptr, err, sizeof err);
    close(fd);  // the engine keeps its own descriptor
    ASSERT_NE(e, nullptr) << err;
    struct Row {
        int frame;
        const char *ref;  // lirvo_dump's reference option
    } rows[] = {{0, ""}, {3, ""}, {5, " --ref 4"}, {14, ""}, {15, ""}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.frame);
        const std::string dng = dir.file("f" + std::to_string(r.frame) + ".dng");
        const int out = open(dng.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(out, 0);
        const int64_t n = stand_engine_save_dng(e, r.frame, out);
        close(out);
        ASSERT_GT(n, 0);
        EXPECT_EQ((int64_t)vxtest::read_file(dng).size(), n);
        const std::string v = run_out("exiftool -validate -warning -a '" + dng + "' 2>&1");
        EXPECT_EQ(v.find("Error"), std::string::npos) << v;
        EXPECT_NE(v.find("Validate"), std::string::npos) << v;
        run_out("dcraw -D -4 -c '" + dng + "' > '" + dng + ".pgm'");
        run_out(vxtest::bin("lirvo_dump") + " decode '" + clip + "' " + std::to_string(r.frame) + " '" + dng +
                ".want.pgm'" + r.ref + " >/dev/null");
        int w1 = 0, h1 = 0, w2 = 0, h2 = 0;
        const std::vector<u16> got = read_pgm(dng + ".pgm", &w1, &h1);
        const std::vector<u16> want = read_pgm(dng + ".want.pgm", &w2, &h2);
        EXPECT_EQ(w1, w2);
        EXPECT_EQ(h1, h2);
        EXPECT_TRUE(got == want) << "samples differ";
    }
    // Out of range; the DNG switch off.
    EXPECT_EQ(stand_engine_save_dng(e, 16, -1), -2);
    EXPECT_EQ(stand_engine_save_dng(e, -1, -1), -2);
    e->features &= ~STAND_FEATURE_DNG;
    EXPECT_EQ(stand_engine_save_dng(e, 0, -1), -1);
    stand_engine_free(e);
    stand_engine_free(nullptr);
}

// A frame head may claim 65535x65535 in a clip of kilobytes. When the
// first frame does, the ring's slots, each a frame of its size, are not
// sized by it: the engine gets no slot, as for a clip without a whole
// frame. A later frame claiming it leaves the slots at the first frame's
// size. The plan runs with 1 GiB of address space to spare: an engine that
// sized its slots by the claim had 8 GiB a slot and no buffer for any.
TEST(stand_engine, FrameNoFileOfItsSizeCouldHold)
{
    struct Row {
        const char *name;
        int big; // the frame claiming 65535x65535
        const char *result;
    };
    const Row rows[] = {
        {"the first frame", 0, "slot bytes 0, ring 0"},
        {"frame 2", 2, "slot bytes 65536, ring 4"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string got = vxtest::in_bounded_child([&row]() {
            srctest::Clip c(srctest::coded_spec(4));
            c.set_frame_size(row.big, 65535, 65535, 8192); // still 8 slices
            char err[256] = "";
            StandEngine *e = stand_engine_open(c.fd, nullptr, err, sizeof err);
            if (!e)
                return std::string("open: ") + err;
            std::string out = stand_plan_threads(e, nullptr) == 0 ? "" : "plan failed: ";
            {
                std::lock_guard<std::mutex> lock(e->stateLock);
                out += "slot bytes " + std::to_string(e->slotBytes) + ", ring " +
                       std::to_string(e->ringSize);
            }
            stand_stop_workers(e);
            stand_engine_free(e);
            return out;
        });
        EXPECT_EQ(got, row.result);
    }
}

// Open refusals: a descriptor that cannot be duplicated, a RAW-ZIP clip.
TEST(stand_engine, OpenRefusals)
{
    char err[256] = "";
    EXPECT_EQ(stand_engine_open(-1, nullptr, err, sizeof err), nullptr);
    EXPECT_STREQ(err, "dup");
    vxtest::TempDir dir;
    const std::string junk = dir.file("j.lirvo");
    ASSERT_TRUE(vxtest::write_file(junk, std::vector<uint8_t>(4096, 0x11)));
    const int fd = vxtest::open_read(junk);
    EXPECT_EQ(stand_engine_open(fd, nullptr, err, sizeof err), nullptr);
    EXPECT_GT(strlen(err), 0u);
    close(fd);
}
