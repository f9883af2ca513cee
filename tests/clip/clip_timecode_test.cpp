// Frame TimeCodes: positions rebuilt from them when file numbers disagree,
// the fill over every record (8-byte reads at the learnt offset, the header
// and IFD read otherwise, compressed records), interpolation, commit,
// timecodes learnt elsewhere, and takes whose TimeCodes run past midnight.
#include <algorithm>
#include <functional>

#include "core/clip/clip_internal.h"
#include "core/clip/timeline.h"
#include "tests/clip/clip_test_util.h"

using cliptest::Clip;

namespace {

constexpr i64 HOUR = 30 * 3600;

// Frames 0..n-1 at 30 fps whose TimeCodes count on from 01:00:00:00 and jump
// by `jump` frames from frame entry `jump_at` on.
RzSpec jumping(int n, int jump_at, int jump)
{
    RzSpec s;
    s.count = n;
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.frame_dng = [=](const RzFrameInfo &f, DngbSpec &d) {
        const i64 tc = f.number + (f.entry >= jump_at ? jump : 0);
        d.timecodes = dngb_timecode(1, (int)(tc / 1800), (int)(tc / 30 % 60), (int)(tc % 30));
    };
    return s;
}

i64 jumped(int number, int jump_at, int jump) { return HOUR + number + (number >= jump_at ? jump : 0); }

// Frames at num/den fps whose TimeCodes count on from `first_tc` (a frame
// count at round(fps)) by number, `jump` more from frame entry `jump_at` on,
// and start again at 00:00:00:00 after midnight as a recorder's do.
RzSpec time_of_day(int n, int num, int den, i64 first_tc, int jump_at = -1, i64 jump = 0)
{
    RzSpec s;
    s.count = n;
    s.dng.frame_rate_num = num;
    s.dng.frame_rate_den = den;
    const i64 rate = (2 * (i64)num + den) / (2 * (i64)den);
    s.frame_dng = [=](const RzFrameInfo &f, DngbSpec &d) {
        const i64 day = rate * 86400;
        const i64 tc = ((first_tc + f.number + (jump_at >= 0 && f.entry >= jump_at ? jump : 0)) % day + day) % day;
        d.timecodes = dngb_timecode((int)(tc / (rate * 3600)), (int)(tc / (rate * 60) % 60), (int)(tc / rate % 60),
                                    (int)(tc % rate));
    };
    return s;
}

// hh:mm:ss:ff as a frame count at `rate` frames a second.
constexpr i64 tc_at(i64 rate, int hh, int mm, int ss, int ff) { return ((hh * 60 + mm) * 60 + ss) * rate + ff; }

// A context over hand-made frames and TimeCodes (no archive).
struct Synthetic {
    std::vector<ClipFrame> frames;
    std::vector<i64> tcs;
    ClipContext ctx{};
    Synthetic(const std::vector<i64> &positions, const std::vector<i64> &known)
    {
        for (size_t i = 0; i < positions.size(); i++)
            frames.push_back({(i32)i, positions[i], (i64)i, 0});
        tcs = known;
        ctx.frames = frames.data();
        ctx.frame_count = (i32)frames.size();
        ctx.frame_tcs = tcs.data();
        ctx.fps = 30;
        for (i64 t : tcs)
            ctx.tcs_known += t >= 0;
    }
    std::vector<i64> positions() const
    {
        std::vector<i64> v;
        for (const ClipFrame &f : frames)
            v.push_back(f.position);
        return v;
    }
};

}  // namespace

TEST(ClipTimecodes, PositionsFollowTheRecords)
{
    for (int method : {0, 8, 93}) {
        SCOPED_TRACE(method);
        RzSpec s = jumping(60, 41, 3);
        s.method = method;
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.tc_checked, 1);
        EXPECT_EQ(c.ctx.tc_agree, 0);
        EXPECT_EQ(c.ctx.positions_from_tc, 1);
        EXPECT_EQ(c.ctx.first_wrapped, 0);
        ASSERT_NE(c.ctx.frame_tcs, nullptr);
        EXPECT_EQ(c.ctx.tcs_known, 3);
        EXPECT_EQ(c.ctx.frame_tcs[0], HOUR);
        EXPECT_EQ(c.ctx.frame_tcs[59], HOUR + 62);
        for (int i = 1; i < 60; i++)
            EXPECT_GT(c.ctx.frames[i].position, c.ctx.frames[i - 1].position);
        EXPECT_EQ(c.ctx.first_pos, HOUR);
        EXPECT_EQ(c.ctx.last_pos, HOUR + 62);
        ASSERT_EQ(clip_fill_timecodes(&c.ctx), 0);
        EXPECT_EQ(c.ctx.tcs_known, 60);
        for (int i = 0; i < 60; i++) {
            EXPECT_EQ(c.ctx.frames[i].position, jumped((int)c.ctx.frames[i].number, 41, 3)) << i;
            EXPECT_EQ(c.ctx.frame_tcs[i], c.ctx.frames[i].position);
        }
        EXPECT_EQ(c.ctx.missing_slots, 3);
        EXPECT_EQ(c.ctx.positions_forced, 0);
        // A second fill finds nothing to read.
        EXPECT_EQ(clip_fill_timecodes(&c.ctx), 0);
    }
}

TEST(ClipTimecodes, CompressedRecordsWithoutDecompression)
{
    // Frame 1 and the last frame stored (the open reads them), the others DEFLATE.
    RzSpec s = jumping(12, 6, 2);
    s.method = 8;
    s.method_at = {{1, 0}, {11, 0}};
    Clip c(s, CLIP_OPEN_NO_TC_DECOMPRESS);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.positions_from_tc, 1);
    EXPECT_EQ(clip_fill_timecodes(&c.ctx), -1);
    EXPECT_EQ(c.ctx.tcs_known, 3);
    for (int i = 2; i < 11; i++)
        EXPECT_EQ(c.ctx.frame_tcs[i], -1);
    EXPECT_EQ(clip_frame_timecode(&c.ctx, 5), -1);
    EXPECT_EQ(clip_frame_timecode(&c.ctx, 1), HOUR + 1);
    // Without the flag the same records are decompressed.
    c.open(0);
    EXPECT_EQ(clip_fill_timecodes(&c.ctx), 0);
    EXPECT_EQ(c.ctx.frames[7].position, HOUR + 9);
    // All compressed with the flag: nothing to compare, no TimeCodes table.
    s.method_at.clear();
    Clip d(s, CLIP_OPEN_NO_TC_DECOMPRESS);
    EXPECT_EQ(d.ctx.tc_checked, 0);
    EXPECT_EQ(d.ctx.frame_tcs, nullptr);
    EXPECT_EQ(clip_fill_timecodes(&d.ctx), -1);
}

TEST(ClipTimecodes, WrappedFirstFrame)
{
    // The first file keeps an old counter value and TimeCodes from another
    // take: it is placed just before frame 1.
    RzSpec s = jumping(6, 4, 5);
    s.names = {"f_9000.dng", "f_0001.dng", "f_0002.dng", "f_0003.dng", "f_0004.dng", "f_0005.dng"};
    s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
        static const int tc[6] = {500, 1, 2, 3, 9, 10};
        d.timecodes = dngb_timecode(1, 0, tc[f.entry] / 30, tc[f.entry] % 30);
    };
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.first_wrapped, 1);
    EXPECT_EQ(c.ctx.positions_from_tc, 1);
    EXPECT_EQ(c.ctx.frame_tcs[0], HOUR);  // frame 1's TimeCodes less one
    ASSERT_EQ(clip_fill_timecodes(&c.ctx), 0);
    const std::vector<i64> want = {HOUR, HOUR + 1, HOUR + 2, HOUR + 3, HOUR + 9, HOUR + 10};
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(c.ctx.frames[i].position, want[(size_t)i]);
    EXPECT_EQ(clip_add_frame_timecode(&c.ctx, 0, 5, 1), -1);
}

TEST(ClipTimecodes, InterpolateAndCommit)
{
    struct Case {
        const char *what;
        std::vector<i64> tcs;
        std::vector<i64> positions;
        int forced;
    } cases[] = {
        {"linear between known", {100, -1, -1, 106, -1, -1}, {100, 102, 104, 106, 107, 108}, 0},
        {"rounded, halves up", {0, -1, -1, -1, 6}, {0, 2, 3, 5, 6}, 0},
        {"raised to keep increasing", {100, -1, 101, -1, 103}, {100, 101, 102, 103, 104}, 1},
        {"a decreasing value", {50, 40, -1}, {50, 51, 52}, 1},
        {"unknown first", {-1, 10, -1}, {0, 10, 11}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Synthetic x(std::vector<i64>(k.tcs.size(), 0), k.tcs);
        clip_interpolate_positions(&x.ctx);
        EXPECT_EQ(x.positions(), k.positions);
        EXPECT_EQ(x.ctx.positions_forced, k.forced);
        EXPECT_EQ(clip_positions_commit(&x.ctx), -1);
    }
    {
        Synthetic x({0, 0, 0, 0}, {7, 5, 5, 9});
        x.ctx.positions_forced = 1;
        EXPECT_EQ(clip_positions_commit(&x.ctx), 1);
        EXPECT_EQ(x.positions(), (std::vector<i64>{5, 5, 7, 9}));
        EXPECT_EQ(x.frames[0].record, 1);
        EXPECT_EQ(x.frames[1].record, 2);
        EXPECT_EQ(x.tcs, (std::vector<i64>{5, 5, 7, 9}));
        EXPECT_EQ(x.ctx.repeats, 1);
        EXPECT_EQ(x.ctx.missing_slots, 2);
        EXPECT_EQ(x.ctx.first_pos, 5);
        EXPECT_EQ(x.ctx.last_pos, 9);
        EXPECT_EQ(x.ctx.positions_forced, 0);
    }
    {
        Synthetic x({0, 0, 0}, {1, 2, 4});
        EXPECT_EQ(clip_positions_commit(&x.ctx), 0);
        EXPECT_EQ(x.ctx.missing_slots, 1);
    }
    ClipContext none{};
    EXPECT_EQ(clip_positions_commit(&none), -1);
    EXPECT_EQ(clip_fill_timecodes(&none), -1);
    clip_interpolate_positions(&none);
}

TEST(ClipTimecodes, AddFrameTimecode)
{
    struct Case {
        const char *what;
        std::vector<i64> tcs;
        int wrapped;
        int frame;
        i64 tc;
        int reinterpolate;
        int rc;
        std::vector<i64> positions;
        int forced;
    } cases[] = {
        {"stored without re-interpolation", {10, -1, -1, -1, 18}, 0, 2, 15, 0, 0, {10, 12, 14, 16, 18}, 0},
        {"re-interpolated up to an unchanged frame", {10, -1, -1, -1, 18, -1}, 0, 2, 15, 1, 0,
         {10, 13, 15, 17, 18, 19}, 0},
        {"after the last known one", {10, -1, -1, -1}, 0, 2, 20, 1, 0, {10, 15, 20, 21}, 0},
        {"a value that must be raised", {10, -1, -1, 18}, 0, 2, 10, 1, 0, {10, 11, 12, 18}, 1},
        {"known entry", {10, -1, 14, 18}, 0, 2, 15, 1, -1, {10, 12, 14, 18}, 0},
        {"frame 0 of a wrapped clip", {-1, 11, -1, 18}, 1, 0, 10, 1, -1, {10, 11, 15, 18}, 0},
        {"frame 0 otherwise", {-1, 11, -1, 18}, 0, 0, 9, 1, 0, {9, 11, 15, 18}, 0},
        {"negative value", {10, -1, 18}, 0, 1, -3, 1, -1, {10, 14, 18}, 0},
        {"out of range", {10, -1, 18}, 0, 3, 12, 1, -1, {10, 14, 18}, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Synthetic x(std::vector<i64>(k.tcs.size(), 0), k.tcs);
        x.ctx.first_wrapped = k.wrapped;
        clip_interpolate_positions(&x.ctx);
        if (k.tcs[0] < 0)
            x.frames[0].position = 10;  // as an earlier step left it
        const int known = x.ctx.tcs_known;
        EXPECT_EQ(clip_add_frame_timecode(&x.ctx, k.frame, k.tc, k.reinterpolate), k.rc);
        EXPECT_EQ(x.positions(), k.positions);
        EXPECT_EQ(x.ctx.positions_forced, k.forced);
        EXPECT_EQ(x.ctx.tcs_known, known + (k.rc == 0));
        if (k.rc == 0) {
            EXPECT_EQ(x.tcs[(size_t)k.frame], k.tc);
        }
    }
    ClipContext none{};
    EXPECT_EQ(clip_add_frame_timecode(&none, 0, 1, 1), -1);
    EXPECT_EQ(clip_add_frame_timecode(nullptr, 0, 1, 1), -1);
}

TEST(ClipTimecodes, FillReadsEightBytesPerRecord)
{
    RzSpec s = jumping(2000, 1500, 4);
    s.dng.data_before_ifd0 = true;  // the IFD lies past the header
    // Frame entry 700's record is longer (a longer Make ahead of its tags).
    auto inner = s.frame_dng;
    s.frame_dng = [inner](const RzFrameInfo &f, DngbSpec &d) {
        inner(f, d);
        if (f.entry == 700)
            d.make = std::string(41, 'M');
    };
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    ASSERT_EQ(c.ctx.positions_from_tc, 1);
    std::vector<std::pair<uint64_t, uint64_t>> log;
    {
        vxtest::CountingFileOps count;
        ASSERT_EQ(clip_fill_timecodes(&c.ctx), 0);
        log = count.log();
    }
    const ZipwEntryInfo &odd = c.built.entries[700];
    const u64 odd_size = c.built.dngs[700].size();
    const u64 ifd0 = vx_le32(&c.built.dngs[700][4]);
    int eight = 0, local = 0, other = 0;
    for (auto &r : log) {
        if (r.second == 8 && r.first == odd.data_offset) {
            other++;  // the longer record's TIFF header
        } else if (r.second == 8) {
            eight++;
        } else if (r.second == 30) {
            local++;
        } else {
            EXPECT_EQ(r.first, odd.data_offset + ifd0);
            EXPECT_EQ(r.second, odd_size - ifd0);
            other++;
        }
    }
    EXPECT_EQ(eight, 2000 - 3 - 1);  // frames 0, 1 and 1999 were known; 700 went the long way
    EXPECT_EQ(other, 2);
    EXPECT_LE(local, 2000);
    for (int i = 0; i < 2000; i++)
        ASSERT_EQ(c.ctx.frames[i].position, jumped((int)c.ctx.frames[i].number, 1500, 4)) << i;
}

TEST(ClipTimecodes, LosslessJpegFirstFrameHasNoShortcut)
{
    RzSpec s = jumping(6, 3, 2);
    auto inner = s.frame_dng;
    s.frame_dng = [inner](const RzFrameInfo &f, DngbSpec &d) {
        inner(f, d);
        d.compression = 7;
    };
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    ASSERT_EQ(c.ctx.first_dng.compression, 7);
    ASSERT_EQ(c.ctx.positions_from_tc, 1);
    std::vector<std::pair<uint64_t, uint64_t>> log;
    {
        vxtest::CountingFileOps count;
        ASSERT_EQ(clip_fill_timecodes(&c.ctx), 0);
        log = count.log();
    }
    // Every unknown frame (2, 3, 4) costs its TIFF header and more; no read
    // lands at a TimeCodes offset learnt from the first frame.
    int headers = 0;
    for (auto &r : log) {
        if (r.second == 30)
            continue;  // local headers
        bool at_data = false;
        for (int e = 2; e <= 4; e++)
            at_data |= r.first == c.built.entries[(size_t)e].data_offset;
        if (r.second == 8) {
            EXPECT_TRUE(at_data) << r.first;
            headers++;
        }
    }
    EXPECT_EQ(headers, 3);
    for (int i = 0; i < 6; i++)
        EXPECT_EQ(c.ctx.frames[i].position, jumped((int)c.ctx.frames[i].number, 3, 2));
}

TEST(ClipTimecodes, DamagedRecords)
{
    using Damage = std::function<void(std::vector<uint8_t> &, ZipwEntryOptions &)>;
    struct Case {
        const char *what;
        bool bad_digit;
        Damage damage;
        int method;
    } cases[] = {
        {"a digit above 9", true, [](std::vector<uint8_t> &, ZipwEntryOptions &) {}, 0},
        {"IFD offset outside the record", false,
         [](std::vector<uint8_t> &b, ZipwEntryOptions &) {
             b.push_back(0);  // another size: no shortcut
             b.push_back(0);
             vx_put_le32(&b[4], 0xFFFFFFF0u);
         },
         0},
        {"a record claiming 2 GiB", false,
         [](std::vector<uint8_t> &, ZipwEntryOptions &o) { o.declared_usize = 2ll << 30; }, 8},
        {"a corrupt compressed record", false,
         [](std::vector<uint8_t> &b, ZipwEntryOptions &o) {
             o.raw = true;
             o.raw_usize = b.size();
             std::fill(b.begin(), b.end(), 0xEE);
         },
         8},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RzSpec s = jumping(8, 5, 1);
        auto inner = s.frame_dng;
        const bool digit = k.bad_digit;
        s.frame_dng = [inner, digit](const RzFrameInfo &f, DngbSpec &d) {
            inner(f, d);
            if (digit && f.entry == 3)
                d.timecodes[1] = 0x1A;
        };
        const Damage damage = k.damage;
        const int method = k.method;
        s.frame_entry = [damage, method](const RzFrameInfo &f, std::vector<uint8_t> &b, ZipwEntryOptions &o) {
            if (f.entry == 3) {
                o.method = method;
                damage(b, o);
            }
        };
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        ASSERT_EQ(c.ctx.positions_from_tc, 1);
        int frame3 = -1;
        for (int i = 0; i < c.ctx.frame_count; i++)
            if (c.ctx.frames[i].record == 3)
                frame3 = i;
        ASSERT_GE(frame3, 0);
        EXPECT_EQ(clip_frame_timecode(&c.ctx, frame3), -1);
        EXPECT_EQ(clip_fill_timecodes(&c.ctx), -1);
        EXPECT_EQ(c.ctx.tcs_known, 7);
        // The unknown frame sits between its neighbours.
        EXPECT_EQ(c.ctx.frames[frame3].position, HOUR + 3);
        EXPECT_EQ(c.ctx.frames[frame3 + 1].position, HOUR + 4);
    }
    Clip c(jumping(4, 2, 1));
    // A learnt offset within 8 bytes of the end: no shortcut, the tags are
    // read instead.
    c.ctx.first_dng.timecode_offset = (u32)c.ctx.first_record_bytes - 4;
    EXPECT_EQ(clip_frame_timecode(&c.ctx, 3), HOUR + 4);
    EXPECT_EQ(clip_frame_timecode(&c.ctx, 4), -1);
    EXPECT_EQ(clip_frame_timecode(&c.ctx, -1), -1);
    EXPECT_EQ(clip_frame_timecode_at(&c.ctx, 99), -1);
    EXPECT_EQ(clip_frame_timecode_at(nullptr, 0), -1);
}

TEST(ClipTimecodes, AcrossMidnight)
{
    // The TimeCodes of a take that runs past midnight start again at 0. Seen
    // before: positions rebuilt from them over a whole day (2,592,000 slots
    // at 30 fps instead of 30), and a frame index rejected (state -4) for its
    // last frame.
    constexpr i64 EVE30 = tc_at(30, 23, 59, 59, 20), EVE60 = tc_at(60, 23, 59, 59, 30);
    constexpr i64 EVE24 = tc_at(24, 23, 59, 59, 0), EIGHTEEN = tc_at(30, 18, 0, 0, 0);
    constexpr i64 BACK = -tc_at(30, 11, 0, 0, 0);
    struct Case {
        const char *what;
        int num, den, frames;
        i64 first_tc;
        int jump_at;
        i64 jump;
        bool index;
        i64 mark_start;  // >= 0: a time-of-day mark with this start
        int slot_base;   // of the frame index
        int index_state, tc_agree, from_tc;
        i64 start_tc, slots;
        bool first_unreadable = false;  // the first frame's TimeCodes with a digit above 9
    } cases[] = {
        {"30 fps, 23:59:59:20 on", 30, 1, 30, EVE30, -1, 0, false, -1, 0, 0, 1, 0, HOUR, 30},
        {"midnight between frames 0 and 1", 30, 1, 30, tc_at(30, 23, 59, 59, 29), -1, 0, false, -1, 0, 0, 1, 0, HOUR,
         30},
        {"midnight before the last frame", 30, 1, 30, tc_at(30, 23, 59, 59, 1), -1, 0, false, -1, 0, 0, 1, 0, HOUR,
         30},
        {"60 fps", 60, 1, 120, EVE60, -1, 0, false, -1, 0, 0, 1, 0, 60 * 3600, 120},
        {"23.976 fps", 24000, 1001, 48, EVE24, -1, 0, false, -1, 0, 0, 1, 0, 24 * 3600, 48},
        {"3 frames skipped after midnight", 30, 1, 30, EVE30, 20, 3, false, -1, 0, 0, 0, 1, HOUR, 33},
        {"3 frames skipped, midnight between frames 0 and 1", 30, 1, 30, tc_at(30, 23, 59, 59, 29), 20, 3, false, -1,
         0, 0, 0, 1, HOUR, 33},
        {"a mark and a frame index", 30, 1, 30, EVE30, -1, 0, true, EVE30, 0, 1, 1, 0, EVE30, 30},
        {"60 fps, a mark and a frame index", 60, 1, 120, EVE60, -1, 0, true, EVE60, 0, 1, 1, 0, EVE60, 120},
        {"23.976 fps, a mark and a frame index", 24000, 1001, 48, EVE24, -1, 0, true, EVE24, 0, 1, 1, 0, EVE24, 48},
        {"a mark before midnight, the first frame after it", 30, 1, 30, tc_at(30, 0, 0, 0, 10), -1, 0, true,
         tc_at(30, 23, 59, 59, 0), 40, 1, 1, 0, tc_at(30, 23, 59, 59, 0), 30},
        {"a mark and a frame index, the first frame's TimeCodes unreadable", 30, 1, 30, EVE30, -1, 0, true, EVE30, 0,
         1, 1, 0, EVE30, 30, true},
        // As before the day was taken into account:
        {"not across midnight", 30, 1, 30, HOUR, -1, 0, false, -1, 0, 0, 1, 0, HOUR, 30},
        {"not across midnight, a frame index", 30, 1, 30, HOUR, -1, 0, true, -1, 0, 1, 1, 0, HOUR, 30},
        {"11 hours back", 30, 1, 30, EIGHTEEN, 15, BACK, false, -1, 0, 0, 0, 1, HOUR, -BACK},
        {"11 hours back, a mark and a frame index", 30, 1, 30, EIGHTEEN, 15, BACK, true, EIGHTEEN, 0, -4, 0, 1,
         EIGHTEEN, -BACK},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RzSpec s = time_of_day(k.frames, k.num, k.den, k.first_tc, k.jump_at, k.jump);
        s.index.enabled = k.index;
        s.index.fps = (double)k.num / k.den;
        s.index.slot_base = k.slot_base;
        if (k.mark_start >= 0) {
            auto inner = s.frame_dng;
            const i64 start = k.mark_start;
            s.frame_dng = [inner, start](const RzFrameInfo &f, DngbSpec &d) {
                inner(f, d);
                d.private_data = dngb_private_timecode(1, start);
            };
        }
        if (k.first_unreadable) {
            auto inner = s.frame_dng;
            s.frame_dng = [inner](const RzFrameInfo &f, DngbSpec &d) {
                inner(f, d);
                if (f.entry == 0)
                    d.timecodes[1] = 0x0C;  // seconds units 12
            };
        }
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.index_state, k.index_state) << c.ctx.index_text;
        EXPECT_EQ(c.ctx.tc_checked, 1);
        EXPECT_EQ(c.ctx.tc_agree, k.tc_agree);
        EXPECT_EQ(c.ctx.positions_from_tc, k.from_tc);
        EXPECT_EQ(c.ctx.first_wrapped, 0);
        EXPECT_EQ(c.ctx.start_tc, k.start_tc);
        // The slots of the frames, after every TimeCodes value was read.
        std::vector<i64> slots((size_t)k.frames);
        EXPECT_EQ(export_slot_map(&c.ctx, slots.data()), k.slots);
        EXPECT_EQ(c.ctx.positions_forced, 0);
        if (k.from_tc && k.jump < 0)
            continue;
        // Each frame at its number, or with positions from the TimeCodes, at
        // its own TimeCodes counted on past midnight.
        std::vector<i64> got, want;
        for (int i = 0; i < k.frames; i++) {
            const RzFrameInfo &f = c.built.frames[(size_t)c.ctx.frames[i].record];
            got.push_back(k.from_tc ? c.ctx.frames[i].position : slots[(size_t)i]);
            want.push_back(k.from_tc ? k.first_tc + f.number + (f.entry >= k.jump_at ? k.jump : 0) : f.number);
        }
        EXPECT_EQ(got, want);
    }
}

TEST(ClipTimecodes, LearntTimecodesAcrossMidnight)
{
    // Values read or learnt after midnight count on from the first known
    // frame's day: frames 0 and 4 known, 23:59:59:28 and 00:00:00:02 a day on.
    constexpr i64 DAY = 30 * 86400;
    {
        Synthetic x({0, 0, 0, 0, 0}, {DAY - 2, -1, -1, -1, DAY + 2});
        clip_interpolate_positions(&x.ctx);
        EXPECT_EQ(clip_add_frame_timecode(&x.ctx, 2, 0, 1), 0);
        EXPECT_EQ(x.tcs[2], DAY);
        EXPECT_EQ(x.positions(), (std::vector<i64>{DAY - 2, DAY - 1, DAY, DAY + 1, DAY + 2}));
        EXPECT_EQ(x.ctx.positions_forced, 0);
        // Eleven hours back stays where it is, and is raised.
        EXPECT_EQ(clip_add_frame_timecode(&x.ctx, 3, DAY - 2 - 11 * 108000, 1), 0);
        EXPECT_EQ(x.tcs[3], DAY - 2 - 11 * 108000);
        EXPECT_EQ(x.ctx.positions_forced, 1);
    }
    {
        // The first frame itself is never moved to the next day.
        Synthetic x({0, 0, 0}, {-1, 20, -1});
        EXPECT_EQ(clip_add_frame_timecode(&x.ctx, 0, DAY - 1, 0), 0);
        EXPECT_EQ(x.tcs[0], DAY - 1);
    }
}
