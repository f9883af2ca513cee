// RAW-ZIP frame index: index states and texts over .frames.csv texts, the
// order by sensor time and the frame times, the check against the TimeCodes
// with the fall back to the order by number, the time-of-day start, and the
// numbering check.
#include <cmath>
#include <functional>

#include "core/clip/clip_internal.h"
#include "tests/clip/clip_test_util.h"

using cliptest::Clip;
using cliptest::extra;

namespace {

constexpr int N = 20;
constexpr i64 TS0 = 5000000000;
// Not a whole number of nanoseconds (33333333.33...), which is why it stays a double and rounding
// is left to the place where a timestamp is made.
constexpr double PERIOD = 1e9 / 30;

std::string name(int i)
{
    char b[32];
    snprintf(b, sizeof b, "frame_%08d.dng", i);
    return b;
}

// Rounds the product of slot and period instead of adding a rounded period repeatedly, so the
// error never builds up: slot 2 gives 5066666667 and slot 3 gives exactly 5100000000.
i64 ts_of(i64 slot) { return TS0 + llround((double)slot * PERIOD); }

// Rows for frames 0..19 at slots 0..19, as `row` formats them.
std::string rows(const std::function<std::string(int, i64, i64)> &row, int skip = -1)
{
    // The callback takes the timestamp before the slot. A skipped frame leaves a hole and does not
    // shift the others: with skip = 4, frame 5 still has slot 5 and its own time. The default of
    // -1 matches no frame.
    std::string t;
    for (int i = 0; i < N; i++)
        if (i != skip)
            t += row(i, ts_of(i), i);
    return t;
}

// The column order must match HEAD; callers put the header in front themselves.
std::string plain(int i, i64 ts, i64 slot)
{
    return name(i) + "," + std::to_string(ts) + "," + std::to_string(slot) + "\n";
}

// Builds a spec whose index text is taken as given. The tests that want the index generated from
// the other index fields leave raw unset, so an empty text is replaced by a lone newline to keep
// raw non-empty.
RzSpec with_index(const std::string &text)
{
    RzSpec s;
    s.count = N;
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.index.enabled = true;
    s.index.raw = text.empty() ? std::string("\n") : text;
    return s;
}

const std::string HEAD = "name,sensor_timestamp_ns,slot\n";

}  // namespace

TEST(FrameIndex, States)
{
    // The full valid index that many cases extend. Appending to it keeps the 20 good rows
    // countable, so a case shows the effect of its extra rows alone.
    const std::string all = HEAD + rows(plain);
    // The NUL is added as a one-character std::string because a plain literal would end there when
    // converted. The row therefore really contains the byte inside its timestamp.
    const std::string nul_row = name(3) + ",12" + std::string(1, '\0') + "34,3\n";
    // States here: 1 is accepted, -1 unreadable header, size or rows, -2 rows that do not match
    // the archive's frames, -3 repeated timestamps. The row count takes in well-formed rows even
    // when the index is refused. In "bad rows" the short row and the zero timestamp are bad,
    // leaving 20 good ones; frame 0 is also listed twice and frame 1 has no usable row, yet the
    // result is -1, so bad rows are reported ahead of a mismatch.
    struct Case {
        const char *what;
        std::string text;
        int state;
        int rows;
        std::string message;
    } cases[] = {
        {"accepted", all, 1, 20, "frame index: 20 rows, timeline by sensor timestamps"},
        {"columns in any order, extra columns",
         "slot,x,sensor_timestamp_ns,y,name\n" +
             rows([](int i, i64 ts, i64 slot) {
                 // Columns are found by their header names, not by place, and the
                 // unnamed-in-advance columns x and y are passed over.
                 return std::to_string(slot) + ",a," + std::to_string(ts) + ",b," + name(i) + "\n";
             }),
         1, 20, "frame index: 20 rows, timeline by sensor timestamps"},
        {"CRLF, trailing blanks, empty lines",
         "name \t,sensor_timestamp_ns\r,slot\r\n\r\n" +
             rows([](int i, i64 ts, i64 slot) {
                 // Puts blanks after the fields and an empty line after the row. The empty lines
                 // must count neither as rows nor as bad rows, or the total would not be 20.
                 return name(i) + "  ," + std::to_string(ts) + "\t," + std::to_string(slot) + " \r\n\n";
             }),
         1, 20, "frame index: 20 rows, timeline by sensor timestamps"},
        {"no header", rows(plain), -1, 0, "frame index: no header name,sensor_timestamp_ns,slot"},
        {"a required column past 16",
         "a,b,c,d,e,f,g,h,i,j,k,l,m,sensor_timestamp_ns,slot,p,name\n" + rows(plain), -1, 0,
         "frame index: no header name,sensor_timestamp_ns,slot"},
        {"a 300-byte column ends the header", std::string(300, 'c') + ",name,sensor_timestamp_ns,slot\n" + rows(plain),
         -1, 0, "frame index: no header name,sensor_timestamp_ns,slot"},
        {"bad rows",
         HEAD + plain(0, ts_of(0), 0) + "frame_00000001.dng,12\n" + rows(plain, 1) + "x.dng,0,5\n", -1, 20,
         "frame index: 2 bad rows (first \xE2\x80\x94 line 3)"},
        {"bad numbers",
         HEAD + rows(plain) + "a.dng,1234567890123456789012345,1\nb.dng,+5,1\nc.dng,5,\nd.dng,5,1x\n" +
             "e.dng,12345678901234567890123456789012,1\n" + std::string(300, 'n') + ",5,1\n" + nul_row,
         -1, 20, "frame index: 7 bad rows (first \xE2\x80\x94 line 22)"},
        {"bad characters among 19 digits",
         HEAD + rows(plain) + "a.dng,50000000:0000000000,1\nb.dng,5000000000000000/00,1\nc.dng,1234567\xB9" "0,1\n" +
             "d.dng,9223372036854775808,1\ne.dng,-9223372036854775809,1\n",
         -1, 20, "frame index: 5 bad rows (first \xE2\x80\x94 line 22)"},
        {"19-digit timestamps",
         HEAD + rows([](int i, i64 ts, i64 slot) { return plain(i, ts + 9200000000000000000, slot); }), 1, 20,
         "frame index: 20 rows, timeline by sensor timestamps"},
        {"unknown name",
         HEAD + rows(plain) + "caf\xC3\xA9_000001.dng," + std::to_string(ts_of(50)) + ",50\n", -2, 21,
         "frame index does not match the archive: rows 21, unknown names 1, first caf??_000001.dng, repeats 0, "
         "frames without a row 0 of 20"},
        {"two rows for one frame", HEAD + rows(plain) + plain(7, ts_of(30), 30), -2, 21,
         "frame index does not match the archive: rows 21, unknown names 0, repeats 1, frames without a row 0 "
         "of 20"},
        {"a frame without a row", HEAD + rows(plain, 4), -2, 19,
         "frame index does not match the archive: rows 19, unknown names 0, repeats 0, frames without a row 1 "
         "of 20"},
        {"one timestamp for two frames",
         HEAD + rows([](int i, i64 ts, i64 slot) { return plain(i, i == 9 ? ts_of(8) : ts, slot); }), -3, 20,
         "frame index: 1 repeated sensor timestamps"},
        {"7-byte entry", "name,a\n", -1, 0, "frame index: record of 7 bytes"},
        {"negative slots",
         HEAD + rows([](int i, i64 ts, i64 slot) { return plain(i, ts, slot - 100); }), 1, 20,
         "frame index: 20 rows, timeline by sensor timestamps"},
        {"a long unknown name is cut",
         HEAD + rows(plain) + std::string(100, 'u') + ",99,99\n", -2, 21,
         "frame index does not match the archive: rows 21, unknown names 1, first " + std::string(63, 'u') +
             ", repeats 0, frames without a row 0 of 20"},
        {"commas", HEAD + rows(plain) + std::string(1 << 20, ',') + "\n", -1, 20,
         "frame index: 1 bad rows (first \xE2\x80\x94 line 22)"},
    };
    // The archive has to open in all of these cases: a refused index only changes how the frames
    // are timed and is reported through index_state and index_text, never through rc.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        Clip c(with_index(k.text));
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        // The frames take entries 0 to 19, so the index comes right after them as entry 20. It is
        // recorded even when its contents are refused.
        EXPECT_EQ(c.ctx.index_entry, N);
        EXPECT_EQ(c.ctx.index_state, k.state);
        EXPECT_EQ(c.ctx.index_rows, k.rows);
        EXPECT_EQ(std::string(c.ctx.index_text), k.message);
        // The table of frame times exists only for an accepted index; code reading it must test
        // for null first.
        EXPECT_EQ(c.ctx.frame_times != nullptr, k.state == 1);
        // Accepted or not, the frames come in the same order here.
        for (int i = 0; i < N; i++)
            EXPECT_EQ(c.ctx.frames[i].record, i);
        if (k.state != 1) {
            // Timing by numbers.
            EXPECT_EQ(c.ctx.frames[5].position, 5);
            // Zero stands for "no sensor time". A refused index must not leave behind times that
            // had already been read from its good rows.
            EXPECT_EQ(c.ctx.frames[5].sensor_ts, 0);
            EXPECT_EQ(c.ctx.first_ts, 0);
        }
    }
}

// Timestamps and slots of every length from 2 to 19 digits (the slots
// negative at odd lengths) are read whole; a character that is no digit at
// any place of a number of 2 to 19 digits makes the row bad.
TEST(FrameIndex, NumbersOfEveryLength)
{
    // Starts at 2 because single-digit slots are covered by the other tests, and ends at 19, the
    // longest length a signed 64-bit value can have.
    for (int len = 2; len <= 19; len++) {
        SCOPED_TRACE("digits " + std::to_string(len));
        // Becomes the smallest number with len digits, 10^(len-1). Adding up to 19 never changes
        // the length: at len 2 the values run from 10 to 29.
        i64 base = 1;
        for (int k = 1; k < len; k++)
            base *= 10;
        // At odd lengths the slots fall while the timestamps rise: at len 3 they go from -100 to
        // -119. The checks below still expect row i at place i, which shows that the order comes
        // from the timestamp and not from the slot.
        auto slot_of = [&](int i) { return len % 2 ? -(base + i) : base + i; };
        std::string text = HEAD;
        for (int i = 0; i < N; i++)
            text += name(i) + "," + std::to_string(base + i) + "," + std::to_string(slot_of(i)) + "\n";
        Clip c(with_index(text));
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        ASSERT_EQ(c.ctx.index_state, 1) << c.ctx.index_text;
        for (int i = 0; i < N; i++) {
            EXPECT_EQ(c.ctx.frames[i].sensor_ts, base + i);
            EXPECT_EQ(c.ctx.frames[i].position, slot_of(i));
        }
    }
    // Gathers all the broken rows into one index, so a single open checks them together. The
    // lengths 2 to 19 add up to 189 places; with 4 characters and 2 fields that makes 1512 bad
    // rows.
    std::string bad;
    int n_bad = 0;
    for (int len = 2; len <= 19; len++)
        for (int at = 0; at < len; at++)
            for (const char c : {'/', ':', 'x', '\xB0'}) {
                // Nineteen sevens still fit in a signed 64-bit value, so the replaced character is
                // the only thing wrong with the number and overflow cannot hide a missed check.
                std::string num(len, '7');
                num[(size_t)at] = c;
                // The timestamp, then the slot.
                bad += "a.dng," + num + ",1\n" + "b.dng,5," + num + "\n";
                n_bad += 2;
            }
    Clip c(with_index(HEAD + rows(plain) + bad));
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.index_state, -1);
    // The bad rows do not take away from the 20 good ones in front of them.
    EXPECT_EQ(c.ctx.index_rows, N);
    EXPECT_EQ(std::string(c.ctx.index_text),
              "frame index: " + std::to_string(n_bad) + " bad rows (first \xE2\x80\x94 line 22)");
}

// Row 5 in shapes near the usual one (name, timestamp and slot, then the
// newline), with more rows after it: blanks, an empty field, a column more or
// less, and a newline just inside and just outside the row's first 64 bytes.
// Every row reads as the general row split reads it.
TEST(FrameIndex, RowShapesNearTheUsualRow)
{
    const std::string n5 = name(5), t5 = std::to_string(ts_of(5));
    // Numbers padded with leading zeros to put the newline at byte `at` of
    // the row (31 digits of timestamp, the slot's digits the rest).
    auto newline_at = [&](int at) {
        // The name has 18 bytes, then come two commas and 31 timestamp digits, 51 bytes in all.
        // For at = 62 that leaves 11 slot digits: ten zeros and the 5. Bytes count from 0, so 63
        // is the last place inside the first 64 bytes and 64 the first outside.
        const int slot_digits = at - (int)n5.size() - 2 - 31;
        return n5 + "," + std::string(31 - t5.size(), '0') + t5 + "," + std::string((size_t)slot_digits - 1, '0') +
               "5\n";
    };
    const std::string ok = "frame index: 20 rows, timeline by sensor timestamps";
    const std::string bad = "frame index: 1 bad rows (first \xE2\x80\x94 line 7)";
    // Surplus columns are ignored, while a missing or blank number makes the row bad. An empty
    // name is different: the row is well formed and counted, but its name matches no frame, so the
    // result is -2 with both an unknown name and a frame without a row.
    struct Case {
        const char *what;
        std::string row;
        int state;
        std::string message;
    } cases[] = {
        {"usual", n5 + "," + t5 + ",5\n", 1, ok},
        {"blank after the name", n5 + " ," + t5 + ",5\n", 1, ok},
        {"tab after the timestamp", n5 + "," + t5 + "\t,5\n", 1, ok},
        {"CR after the slot", n5 + "," + t5 + ",5\r\n", 1, ok},
        {"a column more", n5 + "," + t5 + ",5,x\n", 1, ok},
        {"two commas more", n5 + "," + t5 + ",5,,\n", 1, ok},
        {"newline at byte 62", newline_at(62), 1, ok},
        {"newline at byte 63", newline_at(63), 1, ok},
        {"newline at byte 64", newline_at(64), 1, ok},
        {"newline at byte 65", newline_at(65), 1, ok},
        {"empty name", "," + t5 + ",5\n", -2,
         "frame index does not match the archive: rows 20, unknown names 1, first , repeats 0, frames without a "
         "row 1 of 20"},
        {"empty timestamp", n5 + ",,5\n", -1, bad},
        {"empty slot", n5 + "," + t5 + ",\n", -1, bad},
        {"no slot", n5 + "," + t5 + "\n", -1, bad},
        {"name only", n5 + "\n", -1, bad},
        {"blank timestamp", n5 + ", ,5\n", -1, bad},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string text = HEAD;
        // The rows after row 5 matter as much as the row itself: if its end were found at the
        // wrong byte, the following row would be misread and the total of 20 would not hold.
        for (int i = 0; i < N; i++)
            text += i == 5 ? k.row : plain(i, ts_of(i), i);
        Clip c(with_index(text));
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.index_state, k.state);
        EXPECT_EQ(std::string(c.ctx.index_text), k.message);
        // Acceptance alone would not show a wrongly read number, so the values are compared as
        // well. The padded rows must give the same timestamp and slot as the usual one, whatever
        // the count of leading zeros.
        if (k.state == 1) {
            EXPECT_EQ(c.ctx.frames[5].sensor_ts, ts_of(5));
            EXPECT_EQ(c.ctx.frames[5].position, 5);
        }
    }
}

TEST(FrameIndex, LargeEntryIsRefused)
{
    RzSpec s;
    s.count = 3;
    RzExtra x = extra("big.frames.csv", "");
    // 64 MiB is 67108864 bytes, so this is the first size above it and the message must show
    // 67108865. The size alone gets the entry refused, and the archive still opens.
    x.hole_bytes = (64ull << 20) + 1;
    s.extras = {x};
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.index_state, -1);
    EXPECT_STREQ(c.ctx.index_text, "frame index: record of 67108865 bytes");
}

TEST(FrameIndex, OrderAndFrameTimes)
{
    // Slots 0..19 with frames 5 and 6 dropped by the sensor (their timestamps
    // jump), 3 ms of jitter, frames listed in another order and the first two
    // directory entries swapped.
    RzSpec s;
    // With the two drops below, 18 frames remain, numbered 0 to 4 and 7 to 19.
    s.count = N;
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.swaps = {{0, 1}};
    s.index.enabled = true;
    s.index.ts0 = TS0;
    // Small against the period of about 33 ms, so neighbouring frames cannot change places and the
    // order by time stays the order by number.
    s.index.jitter_ns = 3000000;
    s.index.reverse = true;
    // Makes slots differ from frame numbers, so a position taken from the number by mistake would
    // be off by 7.
    s.index.slot_base = 7;
    s.frame_dng = [](const RzFrameInfo &, DngbSpec &) {};
    // Timestamps from slots with a gap of two frames after slot 4.
    s.first = 0;
    s.drops = {5, 6};
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    ASSERT_EQ(c.ctx.index_state, 1) << c.ctx.index_text;
    const ClipContext &x = c.ctx;
    EXPECT_EQ(x.frame_count, N - 2);
    EXPECT_EQ(x.out_of_order, 1);  // the swapped entries
    // Strictly less, not merely sorted: two equal timestamps would have refused the index.
    for (int i = 1; i < x.frame_count; i++)
        EXPECT_LT(x.frames[i - 1].sensor_ts, x.frames[i].sensor_ts);
    EXPECT_EQ(x.first_ts, x.frames[0].sensor_ts);
    for (int i = 0; i < x.frame_count; i++) {
        // The record field leads back to the entry as it was built, so the expected time is looked
        // up through it. Using i directly would compare the wrong frames because of the swapped
        // entries.
        const i64 want_ts = c.built.sensor_ts[(size_t)x.frames[i].record];
        EXPECT_EQ(x.frames[i].sensor_ts, want_ts);
        EXPECT_EQ(x.frames[i].position, x.frames[i].number + 7);
        EXPECT_DOUBLE_EQ(x.frame_times[i], (double)(want_ts - x.first_ts) / 1e9);
        EXPECT_DOUBLE_EQ(clip_frame_time(&x, i), x.frame_times[i]);
    }
    // The slots run from 7 to 26, which is 20 places for 18 frames.
    EXPECT_EQ(x.missing_slots, 2);
    EXPECT_EQ(x.repeats, 0);
    EXPECT_EQ(x.first_pos, 7);
    EXPECT_EQ(x.last_pos, 19 + 7);
    // The step is measured from the frame before: place 5 holds number 7 and place 4 holds number
    // 4, giving 3. Place 4 follows number 3, giving 1, so the gap is charged to the frame after
    // it.
    EXPECT_EQ(clip_frame_step(&x, 5), 3);
    EXPECT_EQ(clip_frame_step(&x, 4), 1);
    // The last frame has no successor to measure against, so it counts for one nominal period of
    // 1/30 s.
    EXPECT_NEAR(clip_duration(&x), x.frame_times[x.frame_count - 1] + 1.0 / 30, 1e-12);

    // A speed-changed clip: frame times run at capture / playback.
    s.dng.reel_name = "A-120t30fps";
    s.index.jitter_ns = 0;
    // The sensor now steps at 1/120 s. Played at 30 that is stretched by 120 / 30 = 4, so the
    // second frame is expected at 4/120 s. Rounding to whole nanoseconds is stretched by the same
    // factor, hence the 1e-8 tolerance.
    s.index.fps = 120;
    Clip d(s);
    ASSERT_EQ(d.ctx.index_state, 1) << d.ctx.index_text;
    EXPECT_EQ(d.ctx.capture_fps, 120);
    EXPECT_NEAR(d.ctx.frame_times[1], 4.0 / 120, 1e-8);  // whole nanoseconds
    EXPECT_EQ(d.ctx.missing_slots, 2);
}

// The first frame's TimeCodes minus the start must equal its slot, and the last frame is then
// compared from the first. At 30 fps 1:00:00:00 is 108000 frames, which is also the start when
// there are no TimeCodes at all. tc_checked and tc_agree report a separate comparison with the
// frame numbers, so an index can be dropped (-4) while tc_agree is 1.
TEST(FrameIndex, TimecodesAgainstTheIndex)
{
    struct Case {
        const char *what;
        std::function<void(RzSpec &)> make;
        int state;
        std::string text;
        i64 start_tc;
        int tc_checked, tc_agree;
    } cases[] = {
        {"agreeing TimeCodes",
         [](RzSpec &s) {
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) { d.timecodes = dngb_timecode(1, 0, 0, (int)f.number); };
         },
         1, "frame index: 20 rows, timeline by sensor timestamps", 108000, 1, 1},
        {"first frame contradicts its slot",
         [](RzSpec &s) {
             // The slots start at 3 but the TimeCodes start at 108000, an offset of 0. The numbers
             // also start at 0, so they agree once the index is gone.
             s.index.slot_base = 3;
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) { d.timecodes = dngb_timecode(1, 0, 0, (int)f.number); };
         },
         -4, "frame index: first frame slot 3, but TimeCodes 0", 108000, 1, 1},
        {"first frame against a mark",
         [](RzSpec &s) {
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
                 // 2:00:00:00 is 216000; less the start of 108000 this leaves the 108000 in the
                 // message, against slot 0.
                 d.timecodes = dngb_timecode(2, 0, 0, (int)f.number);
                 d.private_data = dngb_private_timecode(0, 5);
             };
         },
         -4, "frame index: first frame slot 0, but TimeCodes 108000 (start from the timecode mark)", 108000, 1, 1},
        {"last frame contradicts its slot",
         [](RzSpec &s) {
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
                 // Only frame 19 is moved, to offset 21. The first frame passes, and the distance
                 // from first to last is 21 instead of 19, which contradicts the numbers as well,
                 // so tc_agree is 0.
                 d.timecodes = dngb_timecode(1, 0, 0, (int)f.number + (f.number == 19 ? 2 : 0));
             };
         },
         -4, "frame index: last frame slot 19, but TimeCodes 21 (start from the first 108000)", 108000, 1, 0},
        {"time-of-day name: TimeCodes within 30 s become the start",
         [](RzSpec &s) {
             s.pattern = "V001234-121500_%06lld.dng";
             // The name says 12:15:00 and the TimeCodes 12:15:20. The 20 s difference is inside
             // the limit, so the start is taken from the TimeCodes: 44120 s * 30 = 1323600.
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) { d.timecodes = dngb_timecode(12, 15, 20, (int)f.number); };
         },
         1, "frame index: 20 rows, timeline by sensor timestamps", (12 * 3600 + 15 * 60 + 20) * 30, 1, 1},
        {"time-of-day name: a minute off",
         [](RzSpec &s) {
             s.pattern = "V001234-121500_%06lld.dng";
             // At 60 s apart the TimeCodes do not become the start, which stays 108000: 44160 s *
             // 30 = 1324800, less 108000, is the 1216800 in the message.
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) { d.timecodes = dngb_timecode(12, 16, 0, (int)f.number); };
         },
         -4, "frame index: first frame slot 0, but TimeCodes 1216800", 108000, 1, 1},
        {"UTC mark",
         [](RzSpec &s) {
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
                 d.timecodes = dngb_timecode(9, 0, 0, (int)f.number);
                 // The mark holds 972000, the same frame count as the 9:00:00:00 of frame 0, so
                 // the offset is 0 and the index stays.
                 d.private_data = dngb_private_timecode(2, 9 * 3600 * 30);
             };
         },
         1, "frame index: 20 rows, timeline by sensor timestamps; time-of-day timecode (UTC) \xE2\x80\x94 from the mark",
         9 * 3600 * 30, 1, 1},
        {"no TimeCodes", [](RzSpec &) {}, 1, "frame index: 20 rows, timeline by sensor timestamps", 108000, 0, 0},
        {"invalid first TimeCodes, good last",
         [](RzSpec &s) {
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
                 d.timecodes = dngb_timecode(1, 0, 0, (int)f.number);
                 // One unreadable value does not cost the index: it stays accepted, and the
                 // comparison with the numbers still takes place.
                 if (f.number == 0)
                     d.timecodes[0] = 0x0B;
             };
         },
         1, "frame index: 20 rows, timeline by sensor timestamps", 108000, 1, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RzSpec s;
        s.count = N;
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        s.index.enabled = true;
        // Runs after the common settings so that a case can override them.
        k.make(s);
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.index_state, k.state);
        EXPECT_EQ(std::string(c.ctx.index_text), k.text);
        EXPECT_EQ(c.ctx.start_tc, k.start_tc);
        EXPECT_EQ(c.ctx.tc_checked, k.tc_checked);
        EXPECT_EQ(c.ctx.tc_agree, k.tc_agree);
        // Step 12 rebuilds positions only after a dropped index whose
        // TimeCodes disagree with the numbers.
        EXPECT_EQ(c.ctx.positions_from_tc, k.state != 1 && !k.tc_agree ? 1 : 0);
        EXPECT_EQ(c.ctx.frame_times != nullptr, k.state == 1);
        EXPECT_EQ(c.ctx.first_ts != 0, k.state == 1);
        // When the TimeCodes agree with the numbers, positions come from the numbers. In the case
        // with slot_base 3 this frame had slot 6 in the index, so a 3 here shows that the slot was
        // thrown away.
        if (k.state != 1 && k.tc_agree) {
            EXPECT_EQ(c.ctx.frames[3].sensor_ts, 0);
            EXPECT_EQ(c.ctx.frames[3].position, 3);
        }
    }
}

TEST(FrameIndex, DroppedIndexReloadsTheFirstFrame)
{
    // By sensor time frame 5 comes first; its TimeCodes contradict its slot,
    // so the clip falls back to the numbers, whose first frame is frame 0.
    for (u32 flags : {0u, CLIP_OPEN_KEEP_RECORD, CLIP_OPEN_HEAD_ONLY}) {
        SCOPED_TRACE(flags);
        RzSpec s;
        s.count = 8;
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        s.index.enabled = true;
        s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
            // Frame n gets 1:00:01 plus n + 10 frames, which is 30 + 10 + n after 108000. Frame 5
            // therefore stands at 45 while its slot is 5.
            d.timecodes = dngb_timecode(1, 0, 1, (int)f.number + 10);
            // Frame 0 is 16 wide and frame 5 is 26, so the width tells which of them was loaded.
            d.width = 16 + 2 * (uint32_t)f.number;  // each frame its own size
        };
        std::string text = HEAD;
        // Timestamp 100 lies below all the others (1000 to 1007), which puts frame 5 in front
        // although it is listed sixth.
        for (int i = 0; i < 8; i++)
            text += name(i) + "," + std::to_string(i == 5 ? 100 : 1000 + i) + "," + std::to_string(i) + "\n";
        s.index.raw = text;
        Clip c(s, flags);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.index_state, -4);
        EXPECT_EQ(std::string(c.ctx.index_text),
                  "frame index: first frame slot 5, but TimeCodes 45");
        EXPECT_EQ(c.ctx.frames[0].record, 0);
        ASSERT_EQ(c.ctx.first_dng_ok, 1);
        // Everything kept about the first frame must be replaced together after the fall back: the
        // parsed DNG, its size and, when asked for, its bytes. A width of 26 here would mean frame
        // 5's data was left in place.
        EXPECT_EQ(c.ctx.first_dng.width, 16u);
        EXPECT_EQ(c.ctx.first_record_bytes, c.built.dngs[0].size());
        EXPECT_EQ(c.ctx.first_head_only, flags == CLIP_OPEN_HEAD_ONLY ? 1 : 0);
        if (flags == CLIP_OPEN_KEEP_RECORD) {
            ASSERT_EQ(c.ctx.first_record_len, c.built.dngs[0].size());
            EXPECT_EQ(0, memcmp(c.ctx.first_record, c.built.dngs[0].data(), c.built.dngs[0].size()));
        }
        // The directory already lists the frames by number, so the earlier move of frame 5 must
        // not leave the flag set.
        EXPECT_EQ(c.ctx.out_of_order, 0);
        EXPECT_EQ(c.ctx.tc_checked, 1);  // step 12 ran against the numbers
    }
}

TEST(FrameIndex, Numbering)
{
    // A null mark means no comment line at all. The mark is compared exactly, so "Sensor" with a
    // capital is refused. A mark without an accepted index cannot be checked and gives -1 as well.
    struct Case {
        const char *what;
        const char *mark;
        std::function<void(RzSpec &)> make;
        int check;
        std::string text;
    } cases[] = {
        {"no mark", nullptr, [](RzSpec &) {}, 0, ""},
        {"numbers follow the steps", "DngNumbering:sensor", [](RzSpec &s) { s.first = 100; s.drops = {103, 110}; }, 1,
         "numbers = timestamp step for 18 frames, first 100"},
        {"a number off the steps", "DngNumbering:sensor",
         [](RzSpec &s) {
             // Frame 106 stamped as if it were slot 8: two frames dropped before it.
             s.first = 100;
             std::string t = HEAD;
             // Frame 6 gets the time of slot 8, so counting periods from the first frame gives 100
             // + 8 = 108 against its number 106. The slot column still says 6, which shows that
             // the check goes by the timestamps.
             for (int i = 0; i < N; i++)
                 t += name(100 + i) + "," + std::to_string(ts_of(i >= 6 ? i + 2 : i)) + "," + std::to_string(i) + "\n";
             s.index.raw = t;
         },
         -1, "frame 6: number 106, by timestamp step 108"},
        {"another mark value", "DngNumbering:Sensor", [](RzSpec &) {}, -1, "mark value is not \xC2\xABsensor\xC2\xBB"},
        {"index not accepted", "DngNumbering:sensor", [](RzSpec &s) { s.index.missing = {3}; }, -1,
         "frame index not accepted (state -2)"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RzSpec s;
        s.count = N;
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        s.index.enabled = true;
        s.index.ts0 = TS0;
        if (k.mark)
            s.comment_lines = {k.mark};
        k.make(s);
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        // Tells the mark itself apart from the result of the check: a correct mark stays 1 even
        // when the numbers fail.
        EXPECT_EQ(c.ctx.numbering_mark, k.mark ? (strcmp(k.mark, "DngNumbering:sensor") ? -1 : 1) : 0);
        EXPECT_EQ(c.ctx.numbering_check, k.check);
        EXPECT_EQ(std::string(c.ctx.numbering_text), k.text);
    }
}

TEST(FrameIndex, RejectedIndexLeavesTheOrderByNumber)
{
    RzSpec s;
    s.count = N;
    // Shuffles the directory, so a correct order by number can only come from sorting.
    s.shuffle_seed = 99;
    s.index.enabled = true;
    s.index.missing = {7};
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.index_state, -2);
    // Set because the directory order differs from the order by number; with the full index below
    // it is set too, since the sensor order is the same sequence.
    EXPECT_EQ(c.ctx.out_of_order, 1);
    for (int i = 0; i < N; i++) {
        EXPECT_EQ(c.ctx.frames[i].number, i);
        EXPECT_EQ(c.ctx.frames[i].position, i);
        EXPECT_EQ(c.ctx.frames[i].sensor_ts, 0);
    }
    EXPECT_EQ(c.ctx.frame_times, nullptr);
    EXPECT_EQ(std::string(c.ctx.first_dng.model), "RawZip");

    // The same archive with the whole index: sensor-time order.
    s.index.missing.clear();
    Clip d(s);
    EXPECT_EQ(d.ctx.index_state, 1);
    EXPECT_EQ(d.ctx.out_of_order, 1);
    for (int i = 0; i < N; i++)
        EXPECT_EQ(d.ctx.frames[i].number, i);
}

// An index refused after it reordered the frames, or dropped after the
// TimeCodes check, leaves the frames exactly as an archive without an index
// gives them: directory order restored, positions by number (or by place for
// names without one), no sensor times.
TEST(FrameIndex, RefusedIndexGivesTheFramesOfNoIndex)
{
    // The three cases are refused at different stages: after the sort by time, after the TimeCodes
    // check, and while matching names to frames.
    struct Case {
        const char *what;
        std::function<void(RzSpec &)> make;
        int state;
    } cases[] = {
        {"repeated times after the sort", [](RzSpec &s) { s.index.same_ts = {{3, 9}}; }, -3},
        {"dropped by the TimeCodes",
         [](RzSpec &s) {
             s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
                 // Frame 5 sorts first by time, and its offset of 45 contradicts slot 5, so the
                 // index is dropped only after the frames were reordered.
                 d.timecodes = dngb_timecode(1, 0, 1, (int)f.number + 10);
             };
             std::string text = HEAD;
             for (int i = 0; i < N; i++)
                 text += name(i) + "," + std::to_string(i == 5 ? 100 : 1000 + i) + "," + std::to_string(i) + "\n";
             s.index.raw = text;
         },
         -4},
        {"names without numbers",
         [](RzSpec &s) {
             // The names a.dng to t.dng hold no digits, so positions have to come from the place
             // in the list.
             for (int i = 0; i < N; i++)
                 s.names.push_back(std::string(1, (char)('a' + i)) + ".dng");
             s.index.missing = {2};
         },
         -2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        RzSpec s;
        s.count = N;
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        s.shuffle_seed = 7;
        s.index.enabled = true;
        k.make(s);
        Clip with(s);
        // The index is the only difference between the two archives; the shuffle seed and the
        // TimeCodes stay the same, so unequal results can only be traces of the refused index.
        s.index.enabled = false;
        Clip without(s);
        ASSERT_EQ(with.rc, 0) << with.ctx.error;
        ASSERT_EQ(without.rc, 0) << without.ctx.error;
        const ClipContext &a = with.ctx, &b = without.ctx;
        EXPECT_EQ(a.index_state, k.state) << a.index_text;
        ASSERT_EQ(a.frame_count, b.frame_count);
        for (int i = 0; i < a.frame_count; i++) {
            // Comparing records, not just numbers, catches frames left in sensor order, even where
            // the names carry no number.
            EXPECT_EQ(a.frames[i].record, b.frames[i].record) << i;
            EXPECT_EQ(a.frames[i].number, b.frames[i].number) << i;
            EXPECT_EQ(a.frames[i].position, b.frames[i].position) << i;
            EXPECT_EQ(a.frames[i].sensor_ts, 0) << i;
        }
        EXPECT_EQ(a.out_of_order, b.out_of_order);
        EXPECT_EQ(a.first_wrapped, b.first_wrapped);
        EXPECT_EQ(a.missing_slots, b.missing_slots);
        EXPECT_EQ(a.repeats, b.repeats);
        EXPECT_EQ(a.tc_checked, b.tc_checked);
        EXPECT_EQ(a.tc_agree, b.tc_agree);
        EXPECT_EQ(a.first_ts, 0);
        EXPECT_EQ(a.frame_times, nullptr);
    }
}
