// Timelines of clip files: a mkrawzip archive with a two-frame drop read
// through clipdump --timeline, a .lirvo clip with drops against the writer's
// manifest, and the bad-frame scan against unzip -t on an archive with a
// wrong CRC-32, and the scan of a .lirvo clip with an undecodable frame.
#include <algorithm>
#include <cmath>
#include <map>
#include <sstream>
#include <unistd.h>

#include "core/clip/export/timeline_scan.h"
#include "core/clip/timeline.h"
#include "tests/clip/clip_test_util.h"
#include "tests/clip/timeline_test_util.h"
#include "tests/container/source/lirvo_source_clips.h"
#include "tools/mklirvo/lirvo_writer.h"

using cliptest::Clip;
using tltest::Tl;

namespace {

// The name=value pairs of one output line.
std::map<std::string, std::string> fields(const std::string &line)
{
    std::map<std::string, std::string> m;
    std::istringstream in(line);
    std::string w;
    while (in >> w) {
        const size_t eq = w.find('=');
        if (eq != std::string::npos)
            m[w.substr(0, eq)] = w.substr(eq + 1);
    }
    return m;
}

struct Dump {
    std::map<std::string, std::string> scalars;  // lines of one pair
    std::vector<std::map<std::string, std::string>> frames, tframes, slots;
};

Dump clipdump(const std::string &path, const std::string &args)
{
    std::string out;
    EXPECT_EQ(vxtest::run(vxtest::bin("clipdump") + " " + path + " " + args, &out), 0) << out;
    Dump d;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("frame=", 0) == 0) {
            d.frames.push_back(fields(line));
        } else if (line.rfind("tframe=", 0) == 0) {
            d.tframes.push_back(fields(line));
        } else if (line.rfind("slot=", 0) == 0) {
            d.slots.push_back(fields(line));
        } else {
            const size_t eq = line.find('=');
            if (eq != std::string::npos)
                d.scalars[line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return d;
}

i64 num(const std::string &s) { return std::stoll(s); }

}  // namespace

// 62 numbers at 30 fps with 20 and 21 dropped: the index's timestamps skip two
// frame periods after frame 19.
TEST(TimelineClip, DropUnderGridAndShot)
{
    vxtest::TempDir dir;
    const std::string zip = dir.file("drop.orvistudio.zip");
    ASSERT_EQ(vxtest::run(vxtest::bin("mkrawzip") + " " + zip +
                          " --frames 62 --drop 20,21 --fps-tag 30/1 --index-gen --index-fps 30 --wav 48000"),
              0);
    const Dump grid = clipdump(zip, "--timeline grid");
    EXPECT_EQ(grid.scalars.at("frame_count"), "60");
    EXPECT_EQ(grid.scalars.at("index_state"), "1");
    EXPECT_EQ(grid.scalars.at("timeline.timing"), "1");
    EXPECT_EQ(grid.scalars.at("timeline.slots"), "62");
    EXPECT_EQ(grid.scalars.at("timeline.repeats"), "2");
    EXPECT_EQ(grid.scalars.at("timeline.source"), "2");
    EXPECT_EQ(grid.scalars.at("timeline.fps_num"), "30");
    EXPECT_EQ(grid.scalars.at("timeline.tc_frames"), "108000");
    EXPECT_EQ(grid.scalars.at("audio.reason"), "0");
    EXPECT_EQ(grid.scalars.at("audio.srcFrames"), "48000");
    ASSERT_EQ(grid.slots.size(), 62u);
    for (size_t s = 0; s < 62; s++) {
        SCOPED_TRACE(s);
        const bool repeat = s == 20 || s == 21;
        const i64 frame = s < 20 ? (i64)s : repeat ? 19 : (i64)s - 2;
        EXPECT_EQ(num(grid.slots[s].at("frame")), frame);
        EXPECT_EQ(num(grid.slots[s].at("kind")), repeat ? 1 : 0);
        EXPECT_EQ(num(grid.slots[s].at("first")), repeat ? 0 : 1);
    }

    const Dump shot = clipdump(zip, "--frames --timeline shot");
    EXPECT_EQ(shot.scalars.at("timeline.slots"), "60");
    EXPECT_EQ(shot.scalars.at("timeline.gaps"), "1");
    ASSERT_EQ(shot.frames.size(), 60u);
    ASSERT_EQ(shot.tframes.size(), 60u);
    // The generator's timestamps: ts0 + slot x 1e9 / 30, rounded.
    const i64 ts0 = 1000000000;
    for (int i = 0; i < 60; i++) {
        SCOPED_TRACE(i);
        const i64 slot = i < 20 ? i : i + 2;
        const i64 ts = num(shot.frames[(size_t)i].at("sensor_ts"));
        EXPECT_EQ(ts, ts0 + llround((double)slot * 1e9 / 30));
        EXPECT_EQ(num(shot.tframes[(size_t)i].at("us")), llround((double)(ts - ts0) / 1000));
        EXPECT_EQ(num(shot.tframes[(size_t)i].at("slot")), slot);
    }

    std::string out;
    EXPECT_EQ(vxtest::run(vxtest::bin("clipdump") + " " + zip + " --timeline sideways 2>&1", &out), 2);
}

// A .lirvo clip with dropped frames, a written-twice frame and jittered
// stamps: under grid timing every frame sits on the slot of its sequence in
// the writer's manifest, and the holes repeat the frame before them.
TEST(TimelineClip, LirvoDropsUnderGrid)
{
    LwClipSpec spec;
    ASSERT_EQ(lw_preset("clean", &spec), 0);
    spec.frames = 40;
    spec.audio = false;
    spec.gyro_every = 0;
    spec.jitter_ns = 3000000;
    spec.drop_frames = {5, 11, 12, 30, 31, 32};
    spec.dup_frames = {20};
    vxtest::TempDir dir;
    const std::string path = dir.file("drops.lirvo");
    LwManifest m;
    char err[256] = "";
    ASSERT_EQ(lw_write_clip(path.c_str(), spec, &m, err, sizeof err), 0) << err;
    std::vector<LwFrameRec> frames;
    for (const LwFrameRec &f : m.frames)
        if (!f.duplicate)
            frames.push_back(f);
    std::sort(frames.begin(), frames.end(),
              [](const LwFrameRec &a, const LwFrameRec &b) { return a.sequence < b.sequence; });
    ASSERT_EQ(frames.size(), 34u);

    const int fd = vxtest::open_read(path);
    ASSERT_GE(fd, 0);
    static ClipContext clip;
    ASSERT_EQ(clip_open(&clip, fd, CLIP_OPEN_LIRVO, nullptr), 0) << clip.error;
    ASSERT_EQ(clip.container, CLIP_CONTAINER_LIRVO);
    ASSERT_EQ(clip.frame_count, 34);
    Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &clip, TIMELINE_GRID), 0) << tl.t.error;
    EXPECT_EQ(tl.t.source, 2u);
    EXPECT_EQ(tl.t.grid_slots, 40);
    EXPECT_EQ(tl.t.slots, 40);
    EXPECT_EQ(tl.t.repeats, 6);
    std::vector<int> shown(40, -1);
    for (size_t i = 0; i < frames.size(); i++) {
        SCOPED_TRACE(i);
        const i64 slot = frames[i].sequence - frames[0].sequence;
        EXPECT_EQ((u64)clip.frames[i].sensor_ts, frames[i].timestamp);
        EXPECT_EQ(tl.t.frame_slot[i], slot);
        EXPECT_EQ(tl.t.frame_out[i], slot);
        ASSERT_LT(slot, 40);
        shown[(size_t)slot] = (int)i;
    }
    int last = -1;
    for (size_t s = 0; s < 40; s++) {
        SCOPED_TRACE(s);
        const bool hole = shown[s] < 0;
        if (!hole)
            last = shown[s];
        EXPECT_EQ(tl.t.slot_map[s].frame, last);
        EXPECT_EQ(tl.t.slot_map[s].kind, hole ? TIMELINE_SLOT_REPEAT : TIMELINE_SLOT_FRAME);
    }
    // Shot timing: the frames at their stamps.
    Tl shot;
    ASSERT_EQ(timeline_build(&shot.t, &clip, TIMELINE_SHOT), 0);
    for (size_t i = 0; i < frames.size(); i++)
        EXPECT_EQ(shot.t.frame_us[i], llround((double)(frames[i].timestamp - frames[0].timestamp) / 1000)) << i;
    // The scan decodes the frames: random slice bytes leave none whole.
    EXPECT_EQ(timeline_scan_bad_frames(&tl.t, &clip, nullptr, nullptr), -2);
    EXPECT_STREQ(tl.t.error, "no whole frame");
    clip_close(&clip);
    close(fd);
}

namespace {

// Entries that unzip -t does not find OK.
std::vector<std::string> unzip_failures(const std::string &path)
{
    std::string out;
    vxtest::run("unzip -t " + path, &out);
    std::vector<std::string> bad;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream l(line);
        std::string word, name, status;
        if (!(l >> word) || word != "testing:" || !(l >> name >> status))
            continue;
        if (status != "OK")
            bad.push_back(name);
    }
    return bad;
}

struct Progress {
    int calls = 0;
    int last_done = 0;
    int total = 0;
    int cancel_at = -1;
};

int on_progress(void *user, int done, int total)
{
    Progress *p = (Progress *)user;
    p->calls++;
    p->last_done = done;
    p->total = total;
    return done == p->cancel_at;
}

}  // namespace

TEST(TimelineBadFrames, ScanMarksWhatUnzipReports)
{
    RzSpec s;
    s.count = 12;
    s.method_at = {{5, ZIP_METHOD_DEFLATE}};
    // Directory order differs from frame order, so the marked frame is found
    // by its entry.
    s.swaps = {{2, 9}};
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &, ZipwEntryOptions &o) {
        if (f.entry == 7)
            o.crc_xor = 0x00100000;
    };
    Clip clip(s);
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    const std::vector<std::string> bad = unzip_failures(clip.path);
    ASSERT_EQ(bad.size(), 1u);

    Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &clip.ctx, TIMELINE_GRID), 0);
    Progress p;
    EXPECT_EQ(timeline_scan_bad_frames(&tl.t, &clip.ctx, on_progress, &p), 1);
    EXPECT_EQ(p.calls, 12);
    EXPECT_EQ(p.total, 12);
    for (int i = 0; i < clip.ctx.frame_count; i++) {
        const std::string name = clip.ctx.zip.entries[clip.ctx.frames[i].record].name;
        EXPECT_EQ(tl.t.frame_bad[i], name == bad[0] ? 1 : 0) << name;
        if (name == bad[0]) {
            // The slot map was rebuilt: the bad frame's slot repeats its predecessor.
            EXPECT_EQ(tl.t.slot_map[i].kind, TIMELINE_SLOT_REPEAT);
            EXPECT_EQ(tl.t.slot_map[i].frame, i - 1);
        }
    }
    EXPECT_EQ(tl.t.bad_frames, 1);
    EXPECT_EQ(tl.t.repeats, 1);
    // A second scan finds nothing new.
    EXPECT_EQ(timeline_scan_bad_frames(&tl.t, &clip.ctx, nullptr, nullptr), 0);
    EXPECT_EQ(tl.t.bad_frames, 1);

    // Cancelled after 3 frames: -1, the scan stops there.
    Tl shot;
    ASSERT_EQ(timeline_build(&shot.t, &clip.ctx, TIMELINE_SHOT), 0);
    Progress c;
    c.cancel_at = 3;
    EXPECT_EQ(timeline_scan_bad_frames(&shot.t, &clip.ctx, on_progress, &c), -1);
    EXPECT_EQ(c.calls, 3);
    EXPECT_EQ(shot.t.slots, 12);
}

// When no frame passes its CRC-32, the frames that parse as DNGs serve (as
// in the export); when none parses either, there is no whole frame.
TEST(TimelineBadFrames, ScanWithoutGoodFrames)
{
    RzSpec s;
    s.count = 3;
    s.frame_entry = [](const RzFrameInfo &, std::vector<uint8_t> &, ZipwEntryOptions &o) { o.crc_xor = 1; };
    {
        Clip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(unzip_failures(clip.path).size(), 3u);
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &clip.ctx, TIMELINE_SHOT), 0);
        EXPECT_EQ(timeline_scan_bad_frames(&tl.t, &clip.ctx, nullptr, nullptr), 0);
        EXPECT_STREQ(tl.t.error, "");
        EXPECT_EQ(tl.t.slots, 3);
        EXPECT_EQ(tl.t.bad_frames, 0);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(tl.t.frame_bad[i], 0);
    }
    s.frame_entry = [](const RzFrameInfo &, std::vector<uint8_t> &data, ZipwEntryOptions &o) {
        data.assign(100, 'x');
        o.crc_xor = 1;
    };
    Clip clip(s);
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &clip.ctx, TIMELINE_SHOT), 0);
    EXPECT_EQ(timeline_scan_bad_frames(&tl.t, &clip.ctx, nullptr, nullptr), -2);
    EXPECT_STREQ(tl.t.error, "no whole frame");
    EXPECT_EQ(tl.t.slots, 0);
    EXPECT_EQ(tl.t.bad_frames, 3);

    // A timeline of another clip is refused.
    Tl other;
    tltest::Hand h({0, 1});
    ASSERT_EQ(timeline_build(&other.t, &h.c, TIMELINE_SHOT), 0);
    EXPECT_EQ(timeline_scan_bad_frames(&other.t, &clip.ctx, nullptr, nullptr), -2);
}

// A .lirvo clip is decoded frame by frame: a frame whose slices are all bad
// is marked, one with a single bad slice is not.
TEST(TimelineBadFrames, LirvoScanDecodes)
{
    LwClipSpec s = srctest::coded_spec(8);
    for (int sl = 0; sl < 8; sl++)
        s.damage.push_back(srctest::flip_slice(5, sl));
    s.damage.push_back(srctest::flip_slice(3, 2));
    srctest::Clip c(s);
    ClipContext clip{};
    ASSERT_EQ(clip_open_nocache(&clip, c.fd, CLIP_OPEN_LIRVO), 0) << clip.error;
    ASSERT_EQ(clip.frame_count, 8);
    Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &clip, TIMELINE_GRID), 0) << tl.t.error;
    Progress p;
    EXPECT_EQ(timeline_scan_bad_frames(&tl.t, &clip, on_progress, &p), 1);
    EXPECT_EQ(p.calls, 8);
    for (int i = 0; i < 8; i++)
        EXPECT_EQ(tl.t.frame_bad[i], i == 5 ? 1 : 0) << i;
    EXPECT_EQ(tl.t.bad_frames, 1);
    clip_close(&clip);
}
