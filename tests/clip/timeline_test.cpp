// Timeline: slot maps under the three timings on contexts filled by hand
// (repeats, lead fill, bad frames), the exact rate, the slot limit, the start
// timecode, frame times, refusals, and the slot and time queries.
#include <cmath>
#include <random>

#include "core/clip/timeline.h"
#include "tests/clip/timeline_test_util.h"

using tltest::Hand;
using tltest::Tl;

namespace {

// For tests whose rules must hold whichever timing is chosen.
const int TIMINGS[] = {TIMELINE_SHOT, TIMELINE_GRID, TIMELINE_IGNORE};

// In kind, 0 is a frame in its own slot, 1 a repeat and 2 a lead fill, where a later frame covers
// the start. first is 1 on the earliest slot that shows the frame, even if that is a lead slot.
struct SlotWant {
    int frame, kind, first;
};

// An ASSERT here leaves only this helper, so the calling test goes on after a failure.
void expect_slots(const Timeline &t, const std::vector<SlotWant> &want)
{
    // Must come before the loop, which would otherwise index past the end of a shorter slot map.
    ASSERT_EQ(t.slots, (i64)want.size());
    for (size_t s = 0; s < want.size(); s++) {
        SCOPED_TRACE("slot " + std::to_string(s));
        EXPECT_EQ(t.slot_map[s].frame, want[s].frame);
        EXPECT_EQ(t.slot_map[s].kind, want[s].kind);
        EXPECT_EQ(t.slot_map[s].first, want[s].first);
    }
}

}  // namespace

// A lone frame must land in slot 0 whatever its number or timestamp, since slots count from the
// first frame. It still needs a length, so the end lies after its start.
TEST(TimelineBuild, OneFrameUnderEveryTiming)
{
    Hand by_number({7});
    Hand by_sensor({0});
    by_sensor.sensor({123456789});
    for (Hand *h : {&by_number, &by_sensor}) {
        for (int timing : TIMINGS) {
            SCOPED_TRACE(timeline_timing_name(timing));
            Tl tl;
            ASSERT_EQ(timeline_build(&tl.t, &h->c, timing), 0) << tl.t.error;
            EXPECT_EQ(tl.t.slots, 1);
            EXPECT_EQ(tl.t.grid_slots, 1);
            EXPECT_GT(tl.t.end_us, tl.t.frame_us[0]);
            EXPECT_EQ(tl.t.timing, (u32)timing);
            expect_slots(tl.t, {{0, 0, 1}});
        }
    }
}

// Positions 0, 1 and 4 span five grid slots; slots 2 and 3 have no frame of their own and repeat
// frame 1.
TEST(TimelineBuild, GridRepeatsFillHoles)
{
    Hand h({0, 1, 4});
    Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &h.c, TIMELINE_GRID), 0) << tl.t.error;
    expect_slots(tl.t, {{0, 0, 1}, {1, 0, 1}, {1, 1, 0}, {1, 1, 0}, {2, 0, 1}});
    EXPECT_EQ(tl.t.repeats, 2);
    EXPECT_EQ(tl.t.lead_fill, 0);
    EXPECT_EQ(tl.t.good_frames, 3);
    EXPECT_EQ(tl.t.gaps, 0);
    // On the grid the holes are filled, so the longest step is one period, 1000000 / 30 = 33333
    // us.
    EXPECT_EQ(tl.t.max_gap_us, 33333);
    EXPECT_EQ(tl.t.frame_out[2], 4);
    // The other timings give one slot per frame; shot keeps the hole as a gap.
    Tl shot;
    ASSERT_EQ(timeline_build(&shot.t, &h.c, TIMELINE_SHOT), 0);
    expect_slots(shot.t, {{0, 0, 1}, {1, 0, 1}, {2, 0, 1}});
    // Frame 2 starts at 4 / 30 s = 133333 us, 100000 after frame 1. That single long step is the
    // one gap.
    EXPECT_EQ(shot.t.gaps, 1);
    EXPECT_EQ(shot.t.max_gap_us, 133333 - 33333);
    EXPECT_EQ(shot.t.frame_us[2], 133333);
    Tl ignore;
    ASSERT_EQ(timeline_build(&ignore.t, &h.c, TIMELINE_IGNORE), 0);
    // Ignore timing spaces frames by index, so frame 2 starts at 2 / 30 s despite its position 4.
    EXPECT_EQ(ignore.t.frame_us[2], 66667);
    EXPECT_EQ(ignore.t.end_us, 100000);
    EXPECT_EQ(ignore.t.gaps, 0);
}

// The clip first maps to frames 0, 1, 1, 2, 3. With frames 0 and 1 bad nothing good precedes slot
// 3, so frame 2 is pulled forward over slots 0 to 2. The former repeat in slot 2 is now lead fill,
// which brings repeats to 0.
TEST(TimelineBuild, GridLeadFillAfterBadFrames)
{
    Hand h({0, 1, 3, 4});
    Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &h.c, TIMELINE_GRID), 0) << tl.t.error;
    ASSERT_EQ(timeline_mark_bad_frame(&tl.t, 0), 0);
    ASSERT_EQ(timeline_mark_bad_frame(&tl.t, 1), 0);
    expect_slots(tl.t, {{2, 2, 1}, {2, 2, 0}, {2, 2, 0}, {2, 0, 0}, {3, 0, 1}});
    EXPECT_EQ(tl.t.lead_fill, 3);
    EXPECT_EQ(tl.t.repeats, 0);
    EXPECT_EQ(tl.t.bad_frames, 2);
    EXPECT_EQ(tl.t.good_frames, 2);
}

// Without a grid, a bad frame loses its slot instead of being covered, so four slots become three
// and later frames move up: frame 3 goes out at 2. Frame 1 now opens the clip, and its only slot
// is marked as lead.
TEST(TimelineBuild, ShotAndIgnoreLeadWithFrameZeroBad)
{
    Hand h({0, 1, 2, 5});
    for (int timing : {TIMELINE_SHOT, TIMELINE_IGNORE}) {
        SCOPED_TRACE(timeline_timing_name(timing));
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &h.c, timing), 0);
        ASSERT_EQ(timeline_mark_bad_frame(&tl.t, 0), 0);
        expect_slots(tl.t, {{1, 2, 1}, {2, 0, 1}, {3, 0, 1}});
        EXPECT_EQ(tl.t.lead_fill, 1);
        EXPECT_EQ(tl.t.bad_frames, 1);
        EXPECT_EQ(tl.t.frame_out[0], -1);
        EXPECT_EQ(tl.t.frame_out[3], 2);
        EXPECT_EQ(timeline_frame_slot(&tl.t, 0), -1);
    }
}

// Rates near an NTSC value become n / 1001, near-whole rates become n / 1, and others are given in
// thousandths without reducing, as 12500 / 1000. fpsi is the rate rounded to a whole number, so
// 12.5 gives 13.
TEST(TimelineBuild, RateFraction)
{
    struct Case {
        double fps;
        double fps_out;
        int num, den, fpsi;
    } cases[] = {
        {29.97, 29.97, 30000, 1001, 30},
        {23.976, 23.976, 24000, 1001, 24},
        {59.94, 59.94, 60000, 1001, 60},
        {25, 25, 25, 1, 25},
        {12.5, 12.5, 12500, 1000, 13},
        {30000.0 / 1001, 30000.0 / 1001, 30000, 1001, 30},
        {120.0000001, 120.0000001, 120, 1, 120},
        // Not a usable rate: 24.
        {0, 24, 24, 1, 24},
        {-30, 24, 24, 1, 24},
        {NAN, 24, 24, 1, 24},
        {INFINITY, 24, 24, 1, 24},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fps);
        Hand h({0, 1});
        h.c.fps = c.fps;
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &h.c, TIMELINE_GRID), 0);
        // The rate itself is kept exactly as given, even where the fraction is rounded, as with
        // 120.0000001; only an unusable one is replaced.
        EXPECT_EQ(tl.t.fps, c.fps_out);
        EXPECT_EQ(tl.t.fps_num, c.num);
        EXPECT_EQ(tl.t.fps_den, c.den);
        EXPECT_EQ(tl.t.fpsi, c.fpsi);
        // Adding half the divisor rounds to the nearest microsecond: at 30000 / 1001 this is
        // 1001015000 / 30000, so 33367.
        EXPECT_EQ(tl.t.frame_us[1], (1000000LL * c.den + c.num / 2) / c.num);
    }
}

// The count is last - first + 1, so position 49999999 is the last that passes. The limit holds for
// shot timing too, although that would need just two slots. For the extreme positions the
// difference itself does not fit a signed 64-bit value, and this has to end in a refusal rather
// than a small wrapped count.
TEST(TimelineBuild, SlotLimitAndRefusals)
{
    struct Case {
        const char *what;
        std::vector<i64> positions;
        int timing;
        int rc;
        const char *message;
    } cases[] = {
        {"50,000,000 slots", {0, 49999999}, TIMELINE_SHOT, 0, ""},
        {"50,000,001 slots", {0, 50000000}, TIMELINE_SHOT, -1,
         "more than 50 million slots — the timeline is corrupt"},
        {"50,000,001 slots, grid", {0, 50000000}, TIMELINE_GRID, -1,
         "more than 50 million slots — the timeline is corrupt"},
        {"positions 2^62 apart", {-(1LL << 62), 1LL << 62}, TIMELINE_GRID, -1,
         "more than 50 million slots — the timeline is corrupt"},
        {"positions at the int64 ends", {INT64_MIN, INT64_MAX}, TIMELINE_SHOT, -1,
         "more than 50 million slots — the timeline is corrupt"},
        {"no frames", {}, TIMELINE_SHOT, -1, "no frames in the clip"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Hand h(c.positions);
        Tl tl;
        EXPECT_EQ(timeline_build(&tl.t, &h.c, c.timing), c.rc);
        EXPECT_STREQ(tl.t.error, c.message);
        if (c.rc == 0) {
            // grid_slots is the span of the positions under shot timing as well, while slots
            // counts the map.
            EXPECT_EQ(tl.t.grid_slots, 50000000);
            EXPECT_EQ(tl.t.slots, 2);
        } else {
            // A refused build leaves no map behind.
            EXPECT_EQ(tl.t.slot_map, nullptr);
        }
    }
    Tl tl;
    // A null context is refused with the same message as an empty clip.
    EXPECT_EQ(timeline_build(&tl.t, nullptr, 0), -1);
    EXPECT_STREQ(tl.t.error, "no frames in the clip");
}

// A negative start_tc is replaced by one hour, 3600 * 25 = 90000 frames at 25 fps. The first
// frame's number is added only if numbering is 1 and the number is not negative: 108000 + 45 =
// 108045, which at 30 fps reads 01:00:01:15. Hours run on past 24. tc_tmcd_ok holds up to 255
// frames per second and is 0 at 256.
TEST(TimelineBuild, StartTimecode)
{
    struct Case {
        const char *what;
        double fps;
        i64 start_tc;
        int numbering;
        i64 first_number;
        u64 tc_frames;
        int hh, mm, ss, ff, tmcd_ok;
    } cases[] = {
        {"90,000 at 25", 25, 90000, 0, 5, 90000, 1, 0, 0, 0, 1},
        {"negative start: one hour", 25, -1, 0, 5, 90000, 1, 0, 0, 0, 1},
        {"base from the numbering", 30, 108000, 1, 45, 108045, 1, 0, 1, 15, 1},
        {"negative number: no base", 30, 108000, 1, -1, 108000, 1, 0, 0, 0, 1},
        {"numbering failed: no base", 30, 108000, -1, 45, 108000, 1, 0, 0, 0, 1},
        {"hours past 24", 30, (25 * 3600 + 61) * 30LL + 29, 0, 0, (25 * 3600 + 61) * 30ULL + 29, 25, 1, 1, 29, 1},
        {"NTSC rounds to 30", 29.97, 0, 0, 0, 0, 0, 0, 0, 0, 1},
        {"255 fps", 255, 255 * 3600, 0, 0, 255 * 3600, 1, 0, 0, 0, 1},
        {"256 fps", 256, 256 * 3600, 0, 0, 256 * 3600, 1, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The position given to Hand is kept at 0 or above; the next line then makes only the
        // frame's number negative.
        Hand h({c.first_number < 0 ? 0 : c.first_number, 100});
        h.frames[0].number = c.first_number;
        h.c.fps = c.fps;
        h.c.start_tc = c.start_tc;
        h.c.numbering_check = c.numbering;
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &h.c, TIMELINE_SHOT), 0);
        EXPECT_EQ(tl.t.tc_frames, c.tc_frames);
        EXPECT_EQ(tl.t.tc_hh, c.hh);
        EXPECT_EQ(tl.t.tc_mm, c.mm);
        EXPECT_EQ(tl.t.tc_ss, c.ss);
        EXPECT_EQ(tl.t.tc_ff, c.ff);
        EXPECT_EQ(tl.t.tc_tmcd_ok, c.tmcd_ok);
        EXPECT_EQ(tl.t.numbering, c.numbering);
    }
}

// Timestamps that repeat or go back, positions that repeat: frame times
// still rise under every timing, and the slot map stays consistent.
TEST(TimelineBuild, FrameTimesStrictlyIncreasing)
{
    Hand sensor({0, 1, 2, 3, 4, 5});
    // Holds two repeated stamps and a step back from 1033333333 to 1020000000.
    sensor.sensor({1000000000, 1000000000, 1033333333, 1020000000, 1020000000, 1100000000});
    Hand numbers({3, 3, 3, 4, 4, 9});
    Hand ntsc({0, 1, 2, 3, 4, 5});
    ntsc.c.fps = 29.97;
    for (Hand *h : {&sensor, &numbers, &ntsc}) {
        for (int timing : TIMINGS) {
            SCOPED_TRACE(timeline_timing_name(timing));
            Tl tl;
            ASSERT_EQ(timeline_build(&tl.t, &h->c, timing), 0) << tl.t.error;
            for (int j = 1; j < tl.t.frames; j++)
                EXPECT_GT(tl.t.frame_us[j], tl.t.frame_us[j - 1]) << j;
            EXPECT_GT(tl.t.end_us, tl.t.frame_us[tl.t.frames - 1]);
            // Slots only must not go back. Unlike times they may be equal, since frames can share
            // a slot.
            for (int j = 1; j < tl.t.frames; j++)
                EXPECT_GE(tl.t.frame_slot[j], tl.t.frame_slot[j - 1]);
            // Checks that the map never refers past the last frame.
            for (i64 s = 0; s < tl.t.slots; s++)
                ASSERT_LT(tl.t.slot_map[s].frame, tl.t.frames);
        }
    }
    // Repeated numbers are raised one above their predecessor.
    Tl grid;
    // The numbers 3, 3, 3, 4, 4, 9 are raised to 3, 4, 5, 6, 7, 9. Counted from the first they
    // take slots 0, 1, 2, 3, 4 and 6, hence seven grid slots.
    ASSERT_EQ(timeline_build(&grid.t, &numbers.c, TIMELINE_GRID), 0);
    EXPECT_EQ(grid.t.grid_slots, 7);
    EXPECT_EQ(grid.t.frame_slot[1], 1);
    EXPECT_EQ(grid.t.frame_slot[4], 4);
}

// .lirvo slots step by the reader's slot difference, which may be 0 (or, in a
// damaged file, negative: the frame then shares the slot). A frame sharing
// its predecessor's grid slot takes it over.
TEST(TimelineBuild, LirvoSlotSteps)
{
    Hand h({0, 2, 2, 1, 4});
    // The container decides the rule: here a repeated position shares the slot, where a numbered
    // clip would have it raised by one.
    h.c.container = CLIP_CONTAINER_LIRVO;
    h.sensor({1000, 2000, 3000, 4000, 5000});
    Tl grid;
    ASSERT_EQ(timeline_build(&grid.t, &h.c, TIMELINE_GRID), 0) << grid.t.error;
    EXPECT_EQ(grid.t.grid_slots, 6);
    EXPECT_EQ(grid.t.frame_slot[3], 2);
    EXPECT_EQ(grid.t.frame_slot[4], 5);
    expect_slots(grid.t, {{0, 0, 1}, {0, 1, 0}, {3, 0, 1}, {3, 1, 0}, {3, 1, 0}, {4, 0, 1}});
    // Frames 1 and 2 are hidden behind frame 3 in slot 2, yet they still count as good.
    EXPECT_EQ(grid.t.good_frames, 5);
    EXPECT_EQ(grid.t.repeats, 3);
    // Frames that share a slot still need distinct, rising times.
    for (int j = 1; j < 5; j++)
        EXPECT_GT(grid.t.frame_us[j], grid.t.frame_us[j - 1]);
}

TEST(TimelineBuild, SensorTiming)
{
    // Drops of one and two periods at 30 fps, captured at 30.
    Hand h({0, 1, 2, 3});
    // One period at 30 fps in nanoseconds, rounded down.
    const i64 p = 33333333;
    // Positions run without a hole, so the drops show only in the stamps: steps of 1, 2 and 3
    // periods put the frames in slots 0, 1, 3 and 6, which leaves three slots to repeat.
    h.sensor({5000000000, 5000000000 + p, 5000000000 + 3 * p, 5000000000 + 6 * p});
    Tl grid, shot;
    ASSERT_EQ(timeline_build(&grid.t, &h.c, TIMELINE_GRID), 0);
    ASSERT_EQ(timeline_build(&shot.t, &h.c, TIMELINE_SHOT), 0);
    EXPECT_EQ(grid.t.source, 2u);
    EXPECT_EQ(grid.t.grid_slots, 7);
    EXPECT_EQ(grid.t.repeats, 3);
    EXPECT_EQ(grid.t.frame_slot[3], 6);
    EXPECT_EQ(shot.t.frame_us[3], llround(6 * p / 1000.0));
    // The end is the last frame's time plus one period, about 200000 + 33333 us.
    EXPECT_EQ(shot.t.end_us, llround((6 * p / 1e9 + 1 / 30.0) * 1e6));
    EXPECT_EQ(shot.t.gaps, 2);
    // Each time is rounded before subtracting, as the frame times are, which gives 200000 -
    // 100000.
    EXPECT_EQ(shot.t.max_gap_us, llround(6 * p / 1000.0) - llround(3 * p / 1000.0));
    EXPECT_DOUBLE_EQ(shot.t.duration, 6 * p / 1e9 + 1 / 30.0);
    EXPECT_DOUBLE_EQ(grid.t.duration, 7 / 30.0);
    // Without the accepted index the same clip runs by its positions.
    h.c.index_state = -2;
    Tl by_pos;
    ASSERT_EQ(timeline_build(&by_pos.t, &h.c, TIMELINE_GRID), 0);
    EXPECT_EQ(by_pos.t.source, 0u);
    EXPECT_EQ(by_pos.t.grid_slots, 4);
    h.c.positions_from_tc = 1;
    // by_pos already holds a built timeline, so it is freed before the next build fills it.
    timeline_free(&by_pos.t);
    ASSERT_EQ(timeline_build(&by_pos.t, &h.c, TIMELINE_GRID), 0);
    EXPECT_EQ(by_pos.t.source, 1u);
}

// The order of marks matters, as each check builds on the frames already lost. One good frame must
// remain until the final mark, which is the one that fails.
TEST(TimelineBuild, MarkBadFrame)
{
    Hand h({0, 2, 3});
    for (int timing : TIMINGS) {
        SCOPED_TRACE(timeline_timing_name(timing));
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &h.c, timing), 0);
        // An index outside the clip is ignored and reported as success.
        EXPECT_EQ(timeline_mark_bad_frame(&tl.t, -1), 0);
        EXPECT_EQ(timeline_mark_bad_frame(&tl.t, 3), 0);
        EXPECT_EQ(tl.t.bad_frames, 0);
        EXPECT_EQ(timeline_mark_bad_frame(&tl.t, 1), 0);
        EXPECT_EQ(tl.t.bad_frames, 1);
        EXPECT_EQ(tl.t.good_frames, 2);
        EXPECT_EQ(timeline_mark_bad_frame(&tl.t, 1), 0);  // already marked
        EXPECT_EQ(tl.t.bad_frames, 1);
        // On the grid, frame 0 takes over slot 2 from the bad frame, next to slot 1 that it
        // already repeated. The other timings drop the slot.
        if (timing == TIMELINE_GRID)
            expect_slots(tl.t, {{0, 0, 1}, {0, 1, 0}, {0, 1, 0}, {2, 0, 1}});
        else
            expect_slots(tl.t, {{0, 0, 1}, {2, 0, 1}});
        EXPECT_EQ(timeline_mark_bad_frame(&tl.t, 0), 0);
        EXPECT_EQ(tl.t.slot_map[0].frame, 2);
        EXPECT_EQ(tl.t.slot_map[0].kind, TIMELINE_SLOT_LEAD);
        // Losing the last good frame is an error that empties the map, so later queries find no
        // slot and return -1.
        EXPECT_EQ(timeline_mark_bad_frame(&tl.t, 2), -1);
        EXPECT_STREQ(tl.t.error, "no whole frame");
        EXPECT_EQ(tl.t.slots, 0);
        EXPECT_EQ(tl.t.bad_frames, 3);
        EXPECT_EQ(timeline_slot_at_us(&tl.t, 0), -1);
    }
    EXPECT_EQ(timeline_mark_bad_frame(nullptr, 0), 0);
}

// Checks that timeline_slot_at_us undoes timeline_slot_us on varied clips under all timings.
TEST(TimelineQueries, SlotAtSlotTime)
{
    // The fixed seed gives the same clips on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int round = 0; round < 6; round++) {
        // Clips with drops, by sensor timestamps (with jitter) or by numbers.
        const int n = 40 + (int)(rng() % 40);
        std::vector<i64> pos, ts;
        i64 p = 0;
        for (int i = 0; i < n; i++) {
            pos.push_back(p);
            // The jitter is at most 1000 ns either way, tiny against the period of about 33 ms.
            ts.push_back(2000000000 + llround(p * 1e9 / 29.97) + (i64)(rng() % 2001) - 1000);
            // About one step in five is drawn from 1 to 4 positions, which leaves a hole of up to
            // three frames; the others are 1.
            p += rng() % 5 == 0 ? 1 + rng() % 4 : 1;
        }
        Hand h(pos);
        h.c.fps = 29.97;
        // Odd rounds run by sensor stamps and even ones by positions.
        if (round % 2)
            h.sensor(ts);
        for (int timing : TIMINGS) {
            SCOPED_TRACE(std::string(timeline_timing_name(timing)) + " round " + std::to_string(round));
            Tl tl;
            ASSERT_EQ(timeline_build(&tl.t, &h.c, timing), 0);
            // Rounds 0 and 1 keep all frames; from round 2 a bad first frame and a bad middle one
            // bring in lead fill and lost slots.
            if (round >= 2) {
                timeline_mark_bad_frame(&tl.t, 0);
                timeline_mark_bad_frame(&tl.t, n / 2);
            }
            const Timeline *t = &tl.t;
            for (i64 s = 0; s < t->slots; s++)
                ASSERT_EQ(timeline_slot_at_us(t, timeline_slot_us(t, s)), s) << s;
            // Between slot times: the nearer one, the later on a tie.
            for (i64 s = 1; s < t->slots; s++) {
                const i64 a = timeline_slot_us(t, s - 1), b = timeline_slot_us(t, s);
                // This spacing keeps a + 1 and b - 1 clear of the middle, so the nearer slot is
                // never in doubt.
                ASSERT_GE(b - a, 4);
                EXPECT_EQ(timeline_slot_at_us(t, a + 1), s - 1);
                EXPECT_EQ(timeline_slot_at_us(t, b - 1), s);
                // Only an even distance has an exact middle in whole microseconds.
                if (timing != TIMELINE_GRID && (b - a) % 2 == 0) {
                    EXPECT_EQ(timeline_slot_at_us(t, a + (b - a) / 2), s);
                }
            }
            // With one slot per frame, times outside the clip are held to the first or last slot,
            // and the slot index one past the end gives the end time.
            if (timing != TIMELINE_GRID) {
                EXPECT_EQ(timeline_slot_at_us(t, -5), 0);
                EXPECT_EQ(timeline_slot_at_us(t, t->end_us + 1000000), t->slots - 1);
                EXPECT_EQ(timeline_slot_at_us(t, INT64_MAX), t->slots - 1);
                EXPECT_EQ(timeline_slot_at_us(t, INT64_MIN), 0);
                EXPECT_EQ(timeline_slot_us(t, t->slots), t->end_us);
            }
            // For a frame outside the clip the time query answers 0 and the slot query -1, so a
            // time of 0 alone does not prove that the frame exists.
            EXPECT_EQ(timeline_frame_us(t, -1), 0);
            EXPECT_EQ(timeline_frame_us(t, n), 0);
            EXPECT_EQ(timeline_frame_us(t, 1), t->frame_us[1]);
            EXPECT_EQ(timeline_frame_slot(t, n), -1);
            EXPECT_EQ(timeline_end_us(t), t->end_us);
        }
    }
    // A zeroed timeline has no slots, and it answers like a null one.
    Timeline empty{};
    EXPECT_EQ(timeline_slot_at_us(&empty, 0), -1);
    EXPECT_EQ(timeline_slot_at_us(nullptr, 0), -1);
}

// The clip has two slots, but the queries are asked far beyond them: grid times come from the rate
// alone and are not held to the clip's end.
TEST(TimelineQueries, GridTimesAtNtscRate)
{
    Hand h({0, 1});
    h.c.fps = 29.97;
    Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &h.c, TIMELINE_GRID), 0);
    ASSERT_EQ(tl.t.fps_num, 30000);
    ASSERT_EQ(tl.t.fps_den, 1001);
    for (i64 s : {0LL, 1LL, 2LL, 3LL, 29LL, 30LL, 1799LL, 107892LL, 2589408LL, 999999999LL}) {
        // The 15000 is half of 30000 and rounds to the nearest microsecond. Slot 30 gives
        // 30030015000 / 30000, so 1001000.
        EXPECT_EQ(timeline_grid_us(&tl.t, s), (s * 1001 * 1000000 + 15000) / 30000) << s;
        EXPECT_EQ(timeline_slot_us(&tl.t, s), timeline_grid_us(&tl.t, s));
        EXPECT_EQ(timeline_slot_at_us(&tl.t, timeline_grid_us(&tl.t, s)), s);
    }
    // The grid rule itself guards a rate that is not positive.
    Timeline raw{};
    // A numerator of 0 falls back to 24 fps, so slot 24 lies at one second.
    raw.fps_num = 0;
    EXPECT_EQ(timeline_grid_us(&raw, 24), 1000000);
    raw.fps_num = 30;
    // A negative denominator counts as 1, which leaves 30 fps and puts slot 30 at one second.
    raw.fps_den = -3;
    EXPECT_EQ(timeline_grid_us(&raw, 30), 1000000);
    // A time too large for 64 bits stops at INT64_MAX instead of wrapping.
    EXPECT_EQ(timeline_grid_us(&raw, INT64_MAX), INT64_MAX);
    EXPECT_STREQ(timeline_timing_name(1), "grid");
    EXPECT_STREQ(timeline_timing_name(2), "ignore");
    EXPECT_STREQ(timeline_timing_name(0), "shot");
    // An unknown timing value is named like shot.
    EXPECT_STREQ(timeline_timing_name(7), "shot");
}
