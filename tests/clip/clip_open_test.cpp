// RAW-ZIP clip open: archive comment keys, entry roles, frame order (gaps,
// repeats, a wrapped first number), frame and capture rates, start timecode,
// accessors and the SMPTE timecode reader.
#include <cmath>
#include <functional>

#include "core/clip/clip_internal.h"
#include "tests/clip/clip_test_util.h"

using cliptest::Clip;
using cliptest::extra;

namespace {

// Sets just the frame count and leaves the other RzSpec fields at their defaults, so a test
// changes only what it is about.
RzSpec frames(int n)
{
    RzSpec s;
    s.count = n;
    return s;
}

}  // namespace

// Each case writes its lines as the archive comment of a three-frame clip, opens it and hands the
// resulting context to its own check, which looks at the fields those lines could touch.
TEST(ClipOpenZip, CommentKeys)
{
    // 8 bytes of key and 160 of text make 168, so this line passes both the 159-byte line cut and
    // the shorter limit of the field.
    const std::string long_key = "RawType:" + std::string(160, 'a');
    // "AudioStretch:" + 146 blanks puts the digit at byte 160, beyond the
    // 159-byte cut; with 145 blanks it is the last byte kept.
    const std::string cut_stretch = "AudioStretch:" + std::string(146, ' ') + "2";
    // The key with its colon takes 13 bytes and the blanks 145, so the digit is byte 159. One
    // blank more and it is lost.
    const std::string kept_stretch = "AudioStretch:" + std::string(145, ' ') + "2";
    // The whole line is 139 bytes, so the line cut plays no part here. The field's own limit falls
    // inside the two-byte character, which must then be dropped whole, leaving 126 bytes and no
    // half character.
    const std::string app = "AppVersion:" + std::string(126, 'v') + "\xC3\xA9";  // é at bytes 126..127
    struct Case {
        const char *name;
        std::vector<std::string> lines;
        std::function<void(const ClipContext &)> check;
    } cases[] = {
        {"plain keys",
         {"Width:4000", "Height:3000", "BitsPerSample:12", "RawDebayer:1", "FrameRate:29.97",
          "DurationMS:12345", "AvgBitrateBps:900000000000", "RawType:bayer", "RawQuantizationType:log",
          "DngNumbering:sensor", "AppVersion:2.1 (77)"},
         [](const ClipContext &c) {
             EXPECT_EQ(c.has_comment, 1);
             EXPECT_EQ(c.comment_width, 4000);
             EXPECT_EQ(c.comment_height, 3000);
             EXPECT_EQ(c.comment_bits, 12);
             EXPECT_EQ(c.raw_debayer, 1);
             EXPECT_DOUBLE_EQ(c.comment_fps, 29.97);
             EXPECT_EQ(c.duration_ms, 12345);
             // 900000000000 does not fit 32 bits, so this fails if the value passes through an int
             // on its way.
             EXPECT_EQ(c.avg_bitrate_bps, 900000000000LL);
             EXPECT_STREQ(c.raw_type, "bayer");
             EXPECT_STREQ(c.raw_quantization_type, "log");
             EXPECT_EQ(c.numbering_mark, 1);
             EXPECT_STREQ(c.app_version, "2.1 (77)");
             // Source 2 says that the clip rate came from the comment. The frames of this clip
             // carry no usable rate tag, which would have been taken first.
             EXPECT_EQ(c.fps_source, 2);
             EXPECT_DOUBLE_EQ(c.fps, 29.97);
         }},
        {"keys are exact",
         {"width:100", " Height:5", "DngNumbering:Sensor", "FrameRate :30"},
         [](const ClipContext &c) {
             // A key must match in case and without blanks around it: "width", " Height" and
             // "FrameRate " leave their fields at zero.
             EXPECT_EQ(c.comment_width, 0);
             EXPECT_EQ(c.comment_height, 0);
             // The value is matched exactly too. "Sensor" with a capital leaves the mark at -1, as
             // if the key were absent.
             EXPECT_EQ(c.numbering_mark, -1);
             EXPECT_EQ(c.comment_fps, 0);
             EXPECT_EQ(c.fps_source, 0);
             EXPECT_EQ(c.fps, 24);
         }},
        {"texts cut to their fields", {long_key, "RawQuantizationType:" + std::string(40, 'q')},
         [](const ClipContext &c) {
             // Both texts keep 31 characters, although the first lost some bytes to the line cut
             // before it reached its field.
             EXPECT_EQ(std::string(c.raw_type), std::string(31, 'a'));
             EXPECT_EQ(std::string(c.raw_quantization_type), std::string(31, 'q'));
         }},
        {"159-byte line cut", {cut_stretch},
         [](const ClipContext &c) { EXPECT_EQ(c.audio_stretch, 0); }},
        {"159th byte kept", {kept_stretch},
         [](const ClipContext &c) { EXPECT_EQ(c.audio_stretch, 2); }},
        {"AppVersion cut at a character", {app},
         [](const ClipContext &c) { EXPECT_EQ(std::string(c.app_version), std::string(126, 'v')); }},
        {"AudioStretch bounds", {"AudioStretch:0"},
         [](const ClipContext &c) { EXPECT_EQ(c.audio_stretch, 0); }},
        {"AudioStretch inside", {"AudioStretch:999999.5"},
         [](const ClipContext &c) { EXPECT_EQ(c.audio_stretch, 999999.5); }},
        {"AudioStretch at the limit", {"AudioStretch:1000000"},
         [](const ClipContext &c) { EXPECT_EQ(c.audio_stretch, 0); }},
        {"AudioStretch nan", {"AudioStretch:nan"},
         [](const ClipContext &c) { EXPECT_EQ(c.audio_stretch, 0); }},
        {"AudioOffsetUs without digits", {"AudioOffsetUs:soon"},
         [](const ClipContext &c) { EXPECT_EQ(c.audio_offset_given, 0); }},
        {"AudioOffsetUs negative", {"AudioOffsetUs:-1500000"},
         [](const ClipContext &c) {
             // The flag is separate from the value because negative offsets and zero are real
             // offsets. Text without digits must leave it at 0 instead of passing for an offset of
             // 0.
             EXPECT_EQ(c.audio_offset_given, 1);
             EXPECT_EQ(c.audio_offset_us, -1500000);
         }},
        {"30-digit numbers", {"Width:123456789012345678901234567890", "AudioOffsetUs:123456789012345678901234567890",
                              "DurationMS:999999999999999999999999999999"},
         [](const ClipContext &c) {
             // A number too long for 64 bits counts as not given. It is neither clamped to the
             // largest value nor wrapped to some other one.
             EXPECT_EQ(c.comment_width, 0);
             EXPECT_EQ(c.audio_offset_given, 0);
             EXPECT_EQ(c.duration_ms, 0);
         }},
        {"rates outside (0, 1000]", {"FrameRate:1e300"},
         [](const ClipContext &c) {
             // 1e300 is a finite double, so it is the upper limit of 1000 that drops it, and the
             // clip falls back to 24 fps.
             EXPECT_EQ(c.comment_fps, 0);
             EXPECT_EQ(c.fps, 24);
         }},
        {"negative rate", {"FrameRate:-25"}, [](const ClipContext &c) { EXPECT_EQ(c.fps, 24); }},
        {"nan rate", {"FrameRate:nan"}, [](const ClipContext &c) { EXPECT_EQ(c.fps, 24); }},
        {"rate of 0.5 is too low", {"FrameRate:0.5"}, [](const ClipContext &c) { EXPECT_EQ(c.fps_source, 0); }},
        {"CRLF lines", {"Width:640\r", "DngNumbering:sensor\r"},
         [](const ClipContext &c) {
             // The number is read up to the carriage return, which does no harm. A text value
             // keeps it, so "sensor\r" is not equal to "sensor" and the mark stays -1.
             EXPECT_EQ(c.comment_width, 640);
             EXPECT_EQ(c.numbering_mark, -1);
         }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RzSpec s = frames(3);
        s.comment_lines = k.lines;
        Clip c(s);
        // A failed open ends the whole test here, since the checks below would read a context that
        // was not filled. The clip's own error text is printed with the failure.
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        k.check(c.ctx);
    }
}

TEST(ClipOpenZip, CommentWithNulAndNoComment)
{
    {
        RzSpec s = frames(3);
        s.raw_comment = true;
        // The first literal is 16 bytes long: 7 for the width line, 1 for the newline and 8 for
        // the height line. The NUL is appended on its own, because a plain C string would end
        // there.
        s.comment = std::string("Width:7\nHeight:9", 16) + std::string(1, '\0') + "\nBitsPerSample:14";
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.comment_width, 7);
        EXPECT_EQ(c.ctx.comment_height, 9);
        EXPECT_EQ(c.ctx.comment_bits, 0);  // the comment ends at its NUL
    }
    Clip c(frames(3));
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.has_comment, 0);
}

// Frames and sidecars share one archive, and the open must give each record its role by name and
// size. The frame names also mix upper and lower case in their suffix.
TEST(ClipOpenZip, EntryRoles)
{
    RzSpec s = frames(4);
    s.names = {"a/clip_0001.dng", "a/clip_0002.DNG", "a/clip_0003.dng", "a/clip_0004.Dng"};
    s.extras = {
        extra("gyro.gcsv", "t,x\n", 0),
        extra("clip.lensprofile.json", "{}", 1),
        extra("clip-00000007.lensprofile.json", "{}", 2),  // a per-take copy: skipped
        extra("first.wav", "RIFF", 2),
        extra("x.frames.csv", "name\n", 3),
        extra("late.gcsv", "t,x\n"),
        extra("tiny.dng", "1234567"),  // 7 bytes: not a frame
        extra("music.flac", "fLaC"),  // the last sound wins
        extra("notes.txt", "hello"),
    };
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    // Looks the index up by name, so the expectations hold wherever the writer put the record. It
    // returns -2 for an unknown name, because -1 is what the context holds for a missing entry and
    // would match it.
    auto index_of = [&](const char *name) {
        for (int i = 0; i < c.ctx.zip.n_entries; i++)
            if (!strcmp(c.ctx.zip.entries[i].name, name))
                return i;
        return -2;
    };
    EXPECT_EQ(c.ctx.frame_count, 4);
    // tiny.dng has the right suffix but just 7 bytes, so it is counted here and not among the four
    // frames above.
    EXPECT_EQ(c.ctx.small_records, 1);
    // The later gyro file replaces gyro.gcsv, which stood before the first frame.
    EXPECT_EQ(c.ctx.gyro_entry, index_of("late.gcsv"));
    EXPECT_EQ(c.ctx.lens_entry, index_of("clip.lensprofile.json"));
    EXPECT_EQ(c.ctx.sound_entry, index_of("music.flac"));
    EXPECT_EQ(c.ctx.sound_kind, CLIP_SOUND_OTHER);
    EXPECT_EQ(c.ctx.index_entry, index_of("x.frames.csv"));
    // Sidecars between the frames make no gaps.
    EXPECT_EQ(c.ctx.missing_slots, 0);
    // Positions come from the numbers in the names, 0001 to 0004, and not from the places of the
    // records in the directory, which the sidecars shift.
    EXPECT_EQ(c.ctx.first_pos, 1);
    EXPECT_EQ(c.ctx.last_pos, 4);

    // A numbered lens profile is taken when none was chosen before it, and a
    // later plain one replaces it.
    RzSpec t = frames(2);
    t.extras = {extra("a-00000001.lensprofile.json", "{}"), extra("b-00000002.lensprofile.json", "{}")};
    Clip d(t);
    ASSERT_EQ(d.rc, 0) << d.ctx.error;
    // Records 0 and 1 are the frames, so 2 is the first numbered profile. The second numbered one
    // does not replace it.
    EXPECT_EQ(d.ctx.lens_entry, 2);
    t.extras.push_back(extra("c.lensprofile.json", "{}"));
    Clip e(t);
    // The plain profile is record 4 and wins over the numbered one already chosen.
    EXPECT_EQ(e.ctx.lens_entry, 4);
}

// Each case shapes an archive, then compares the order of the frames and the counters that
// describe how the directory differed from an unbroken run of numbers.
TEST(ClipOpenZip, FrameOrder)
{
    struct Case {
        const char *name;
        std::function<void(RzSpec &)> make;
        std::vector<std::string> order;
        // These are slots, not records. In the gaps case the numbers run from 10 to 17, which is 8
        // slots, and 5 frames fill them, so 3 are missing.
        i64 first_pos, last_pos, missing;
        int repeats, out_of_order, wrapped;
    } cases[] = {
        {"in order", [](RzSpec &s) { s.count = 4; },
         {"frame_00000000.dng", "frame_00000001.dng", "frame_00000002.dng", "frame_00000003.dng"}, 0, 3, 0, 0, 0, 0},
        {"gaps", [](RzSpec &s) { s.count = 8; s.first = 10; s.drops = {12, 13, 16}; },
         {"frame_00000010.dng", "frame_00000011.dng", "frame_00000014.dng", "frame_00000015.dng",
          "frame_00000017.dng"},
         10, 17, 3, 0, 0, 0},
        {"repeats", [](RzSpec &s) { s.count = 4; s.repeats = {1, 2}; },
         {"frame_00000000.dng", "frame_00000001.dng", "rframe_00000001.dng", "frame_00000002.dng",
          "rframe_00000002.dng", "frame_00000003.dng"},
         0, 3, 0, 2, 0, 0},
        {"out of order", [](RzSpec &s) { s.count = 4; s.swaps = {{1, 3}}; },
         {"frame_00000000.dng", "frame_00000001.dng", "frame_00000002.dng", "frame_00000003.dng"}, 0, 3, 0, 0, 1, 0},
        {"digit-less names keep directory order", [](RzSpec &s) { s.names = {"c.dng", "a.dng", "b.dng"}; },
         {"c.dng", "a.dng", "b.dng"}, 0, 2, 0, 0, 0, 0},
        {"one name without digits: directory order",
         [](RzSpec &s) { s.names = {"f_0009.dng", "f_0003.dng", "f.dng"}; },
         {"f_0009.dng", "f_0003.dng", "f.dng"}, 0, 2, 0, 0, 0, 0},
        {"wrapped first number",
         [](RzSpec &s) { s.names = {"f_9000.dng", "f_0001.dng", "f_0002.dng", "f_0003.dng", "f_0004.dng"}; },
         {"f_9000.dng", "f_0001.dng", "f_0002.dng", "f_0003.dng", "f_0004.dng"}, 0, 4, 0, 0, 0, 1},
        {"first number within the comment rate stays",
         [](RzSpec &s) {
             // A first number counts as wrapped when it lies above the frame rate. 30 is not above
             // the comment's 30, so the frame is sorted to the end instead: slots 1 to 30 less 4
             // frames leave 26 missing.
             s.names = {"f_0030.dng", "f_0001.dng", "f_0002.dng", "f_0003.dng"};
             s.comment_lines = {"FrameRate:30"};
         },
         {"f_0001.dng", "f_0002.dng", "f_0003.dng", "f_0030.dng"}, 1, 30, 26, 0, 1, 0},
        {"three frames never wrap", [](RzSpec &s) { s.names = {"f_9000.dng", "f_0001.dng", "f_0002.dng"}; },
         {"f_0001.dng", "f_0002.dng", "f_9000.dng"}, 1, 9000, 8997, 0, 1, 0},
        {"19-digit and 20-digit numbers",
         [](RzSpec &s) { s.names = {"f_9223372036854775807.dng", "f_0.dng", "f_99999999999999999999.dng"}; },
         {"f_9223372036854775807.dng", "f_0.dng", "f_99999999999999999999.dng"}, 0, 2, 0, 0, 0, 0},
        {"huge numbers without overflow",
         [](RzSpec &s) { s.names = {"f_0.dng", "f_9223372036854775807.dng", "f_1.dng"}; },
         {"f_0.dng", "f_1.dng", "f_9223372036854775807.dng"}, 0, INT64_MAX, INT64_MAX - 2, 0, 1, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RzSpec s;
        k.make(s);
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        // Repeats stand right after the frame whose number they share, so the order among equal
        // numbers is part of what is compared.
        EXPECT_EQ(c.order(), k.order);
        EXPECT_EQ(c.ctx.first_pos, k.first_pos);
        EXPECT_EQ(c.ctx.last_pos, k.last_pos);
        // In the last case the slots from 0 to INT64_MAX are one more than an i64 holds, while the
        // answer, less 3 frames, is INT64_MAX - 2 and does fit. The sum must therefore not pass
        // through the full slot count.
        EXPECT_EQ(c.ctx.missing_slots, k.missing);
        EXPECT_EQ(c.ctx.repeats, k.repeats);
        EXPECT_EQ(c.ctx.out_of_order, k.out_of_order);
        EXPECT_EQ(c.ctx.first_wrapped, k.wrapped);
        // Neighbours may be equal, since a repeat has the position of its original, but a position
        // never goes down along the frames.
        for (int i = 1; i < c.ctx.frame_count; i++)
            EXPECT_LE(c.ctx.frames[i - 1].position, c.ctx.frames[i].position);
    }
}

// The other frames start at 10, so the wrapped one gets position 9. Its number stays 5000 as in
// the name, which keeps number and position apart for this frame.
TEST(ClipOpenZip, WrappedFirstFrameTakesThePlaceBeforeTheOthers)
{
    RzSpec s;
    s.names = {"f_5000.dng", "f_0010.dng", "f_0011.dng", "f_0012.dng"};
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.first_wrapped, 1);
    EXPECT_EQ(c.ctx.frames[0].position, 9);
    EXPECT_EQ(c.ctx.frames[0].number, 5000);
    EXPECT_EQ(c.ctx.first_pos, 9);
}

// The rate is taken from the frame's tag if that is usable, else from the comment, else it is 24.
// Each case removes or spoils one source to see the next one step in.
TEST(ClipOpenZip, FpsSource)
{
    struct Case {
        const char *name;
        int32_t num, den;
        // TIFF field types: 10 is the signed rational and 5 the unsigned one. Both must be read.
        uint16_t type;
        const char *comment;
        // 1 is the tag, 2 the comment and 0 the default.
        int source;
        double fps;
    } cases[] = {
        {"SRATIONAL tag", 30000, 1001, 10, "FrameRate:25", 1, 30000.0 / 1001},
        {"RATIONAL tag", 50, 1, 5, nullptr, 1, 50},
        {"comment", 0, 0, 10, "FrameRate:25", 2, 25},
        {"default", 0, 0, 10, nullptr, 0, 24},
        {"negative tag", -30, 1, 10, "FrameRate:25", 2, 25},
        {"negative denominator", 30, -1, 10, nullptr, 0, 24},
        {"zero numerator", 0, 1, 10, nullptr, 0, 24},
        {"tag above 1000 fps", 2000000, 1, 10, "FrameRate:48", 2, 48},
        {"tag of 1000 fps", 1000, 1, 5, nullptr, 1, 1000},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RzSpec s = frames(3);
        s.dng.frame_rate_num = k.num;
        s.dng.frame_rate_den = k.den;
        s.dng.frame_rate_type = k.type;
        if (k.comment)
            s.comment_lines = {k.comment};
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.fps_source, k.source);
        // 30000/1001 is kept as the quotient in double precision and not rounded to 29.97.
        EXPECT_DOUBLE_EQ(c.ctx.fps, k.fps);
        // With no rates in a reel name the capture rate follows the clip rate, and no speed change
        // is reported.
        EXPECT_DOUBLE_EQ(c.ctx.capture_fps, k.fps);
        EXPECT_EQ(c.ctx.speed_changed, 0);
    }
}

// The reel name may hold a capture rate in the form dash, number, "t", number, "fps". A name that
// does not match, or gives a rate out of range, leaves the capture rate at the clip's.
TEST(ClipOpenZip, ReelNameRates)
{
    struct Case {
        const char *reel;
        double capture;
        int changed;
    } cases[] = {
        {"x-120t30fps", 120, 1},
        {"A001-C002-240t24fps", 240, 1},
        {"take-30t30fps", 30, 0},
        {"take- 60t 30 fps", 60, 1},  // blanks as %d and %3s skip them
        {"120t30fps", 30, 0},         // no dash
        {"x-0t30fps", 30, 0},
        {"x-120t0fps", 30, 0},
        {"x-120t30fp", 30, 0},
        {"x-5000t30fps", 30, 0},       // above 1000 fps: no rate
        {"x-99999999999t30fps", 30, 0},
        {"a-b-90t30fps-60t30fps", 90, 1},  // the first match ends the search
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.reel);
        RzSpec s = frames(2);
        // The tag fixes the clip rate at 30, so a different capture rate below can come from the
        // reel name alone.
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        s.dng.reel_name = k.reel;
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        // The second number in the name does not change the clip rate: "240t24fps" still plays at
        // 30.
        EXPECT_EQ(c.ctx.fps, 30);
        EXPECT_EQ(c.ctx.capture_fps, k.capture);
        // The change is judged against the clip rate, which is why "30t30fps" matches the form and
        // still reports none.
        EXPECT_EQ(c.ctx.speed_changed, k.changed);
    }
}

// The start comes from a private mark in a frame's record. Without a usable one it is 01:00:00:00,
// which at 30 fps is 30 * 3600 = 108000 frames.
TEST(ClipOpenZip, StartTimecode)
{
    struct Case {
        const char *name;
        int mark_source;
        long long mark_start;
        // Otherwise the one record, in the order of writing, that carries the mark.
        int mark_entry;  // -1 every frame
        std::vector<std::pair<int, int>> swaps;
        int tc_source;
        i64 start_tc;
    } cases[] = {
        {"no mark", -1, 0, -1, {}, -1, 30 * 3600},
        {"local time of day", 1, 1234567, -1, {}, 1, 1234567},
        {"UTC", 2, 99, -1, {}, 2, 99},
        {"source 0 keeps 01:00:00:00", 0, 555, -1, {}, 0, 30 * 3600},
        // The mark sits only on the first-written record, which sorts later:
        // the open finds it there.
        {"mark on the lowest record", 1, 4242, 0, {{0, 2}}, 1, 4242},
        {"mark on a later record only", 1, 4242, 2, {}, -1, 30 * 3600},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        // ZIP method 0 is stored and 8 is deflated, and the mark must be found in both kinds of
        // record.
        for (int method : {0, 8}) {
            RzSpec s = frames(4);
            s.method = method;
            s.dng.frame_rate_num = 30;
            s.dng.frame_rate_den = 1;
            s.swaps = k.swaps;
            // Copies for the callback, which runs later while the archive is built.
            const int source = k.mark_source, entry = k.mark_entry;
            const long long start = k.mark_start;
            s.frame_dng = [=](const RzFrameInfo &f, DngbSpec &d) {
                if (source >= 0 && (entry < 0 || entry == f.entry))
                    d.private_data = dngb_private_timecode(source, start);
            };
            Clip c(s);
            ASSERT_EQ(c.rc, 0) << c.ctx.error;
            EXPECT_EQ(c.ctx.tc_source, k.tc_source);
            // A mark with source 0 does not move the start: its 555 is ignored and 108000 stays,
            // though the source is still reported as 0.
            EXPECT_EQ(c.ctx.start_tc, k.start_tc);
        }
    }
}

// At 29.97 fps the default start counts with the rounded rate of 30, so it is 108000 frames and
// not 107892.
TEST(ClipOpenZip, StartTimecodeDefaultRounding)
{
    RzSpec s = frames(2);
    s.dng.frame_rate_num = 30000;
    s.dng.frame_rate_den = 1001;
    Clip c(s);
    EXPECT_EQ(c.ctx.start_tc, 30 * 3600);
    // Divided by the true rate, 108000 frames would be 3603.6 s. The default start is reported as
    // exactly one hour instead.
    EXPECT_EQ(clip_start_seconds(&c.ctx), 3600);
    c.ctx.start_tc = 30 * 3601;
    // Any other start is divided by the true rate: 108030 frames give 3604.601 s.
    EXPECT_DOUBLE_EQ(clip_start_seconds(&c.ctx), 30.0 * 3601 / (30000.0 / 1001));
    c.ctx.start_tc = -5;
    // A negative start is no timecode and reads as the default hour.
    EXPECT_EQ(clip_start_seconds(&c.ctx), 3600);
}

TEST(ClipOpenZip, Failures)
{
    vxtest::TempDir dir;
    const std::string junk = dir.file("junk.zip");
    ASSERT_TRUE(vxtest::write_file(junk, std::string(100, 'j').data(), 100));
    const int fd = vxtest::open_read(junk);
    ClipContext ctx;
    // Fills the context with a non-zero pattern, so the checks below show that a failed open
    // itself leaves an error text and a null frame list, whatever was in the memory before.
    memset(&ctx, 0x5A, sizeof ctx);
    EXPECT_LT(clip_open_plain(&ctx, fd), 0);
    EXPECT_NE(ctx.error[0], 0);
    EXPECT_EQ(ctx.frames, nullptr);
    // Closing after a failed open has to work, which needs the pointers left by that open to be
    // null or valid.
    clip_close(&ctx);
    close(fd);

    // No frames, one text file and a .dng of 4 bytes, which is too small for a frame. The message
    // still counts both records.
    RzSpec s = frames(0);
    s.extras = {extra("a.txt", "x"), extra("b.dng", "1234")};
    Clip c(s);
    EXPECT_EQ(c.rc, -1);
    EXPECT_STREQ(c.ctx.error, "no .dng frames in the archive (2 records)");
    clip_close(nullptr);
}

// 40 numbers less 6 drops plus 1 repeat give 35 records over 40 slots, so an index and a position
// differ nearly everywhere.
TEST(ClipOpenZip, FrameAtTimeOnAGappedClip)
{
    RzSpec s = frames(40);
    s.drops = {3, 4, 5, 17, 30, 31};
    s.repeats = {10};
    s.dng.frame_rate_num = 25;
    s.dng.frame_rate_den = 1;
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    const ClipContext *x = &c.ctx;
    for (int i = 0; i < x->frame_count; i++) {
        // When two frames share a position the lookup gives the last of them. There is one repeat
        // in this clip, so looking one frame ahead is enough.
        const int expect = i + 1 < x->frame_count && x->frames[i + 1].position == x->frames[i].position ? i + 1 : i;
        // Going from an index to its time and back must land on the same frame. Position / 25 is
        // often inexact in binary, and plain truncation could fall one slot short.
        EXPECT_EQ(clip_frame_at_time(x, clip_frame_time(x, i)), expect) << i;
        EXPECT_EQ(clip_frame_pos(x, i), x->frames[i].position);
    }
    EXPECT_EQ(clip_frame_at_time(x, -1), 0);
    EXPECT_EQ(clip_frame_at_time(x, NAN), 0);
    // Inside a gap the frame before it holds.
    EXPECT_EQ(x->frames[2].position, 2);
    // 4.5 slots lie between positions 2 and 6, as 3, 4 and 5 were dropped.
    EXPECT_EQ(clip_frame_at_time(x, 4.5 / 25), 2);
    EXPECT_EQ(clip_frame_at_time(x, 1e9), x->frame_count - 1);
    // The duration counts the slots, gaps included: 40 / 25 is 1.6 s, while 35 records would give
    // 1.4 s.
    EXPECT_DOUBLE_EQ(clip_duration(x), 40.0 / 25);
    EXPECT_EQ(clip_frame_time(x, -3), 0);
    // An index past the end is clamped to the last frame, at position 39, just as a negative one
    // is clamped to the first.
    EXPECT_DOUBLE_EQ(clip_frame_time(x, 9999), 39.0 / 25);
    EXPECT_EQ(clip_frame_step(x, 5), 1);  // no frame times: one slot

    // With frame times (as the frame index gives them).
    double times[4] = {0, 0.04, 0.12, 0.12};
    // A context built by hand that borrows the local arrays, so it must not be handed to
    // clip_close.
    ClipContext t{};
    // The last number of each frame is in nanoseconds and runs with the times above: 1040000000 is
    // 0.04 s after the first. The last two frames are at the same time.
    ClipFrame f[4] = {{0, 0, 0, 1000000000}, {1, 1, 1, 1040000000}, {2, 3, 3, 1120000000}, {3, 3, 3, 1120000000}};
    t.frames = f;
    t.frame_count = 4;
    t.frame_times = times;
    t.fps = t.capture_fps = 25;
    // A time a tenth of a microsecond short of the frame at 0.04 s still picks it, so small
    // rounding errors do not show the frame before.
    EXPECT_EQ(clip_frame_at_time(&t, 0.0399999), 1);
    EXPECT_EQ(clip_frame_at_time(&t, 0.1), 1);
    EXPECT_EQ(clip_frame_at_time(&t, 0.12), 3);
    // The step is the distance from the previous frame in slots: (0.12 - 0.04) * 25 = 2.
    EXPECT_EQ(clip_frame_step(&t, 2), 2);
    // A repeat lies 0 s after its original, and the step is held at 1. The first frame and an
    // index past the end also give 1.
    EXPECT_EQ(clip_frame_step(&t, 3), 1);
    EXPECT_EQ(clip_frame_step(&t, 0), 1);
    EXPECT_EQ(clip_frame_step(&t, 4), 1);
    // The last frame lasts one slot: 0.12 + 1 / 25 = 0.16 s.
    EXPECT_DOUBLE_EQ(clip_duration(&t), 0.16);
}

TEST(ClipOpenZip, TimecodeBcd)
{
    struct Case {
        // The bytes hold frames, seconds, minutes and hours in that order, with the units in the
        // low four bits. 12 34 56 07 is therefore 07:56:34 and 12 frames.
        u8 bcd[4];
        double fps;
        // -1 marks a value that is no timecode: a digit above 9, a field of 60 or more, or a rate
        // that cannot be used.
        i64 frames;
    } cases[] = {
        {{0x00, 0x00, 0x00, 0x01}, 30, 108000},
        {{0x29, 0x59, 0x59, 0x23}, 30, ((23 * 60 + 59) * 60 + 59) * 30 + 29},
        {{0x29, 0x00, 0x00, 0x00}, 29.97, 29},
        {{0xE9, 0x00, 0x00, 0x00}, 30, 29},         // drop-frame and colour flags above the 2-bit tens
        {{0x59, 0x01, 0x00, 0x00}, 60, 60 + 59},   // 4-bit tens above 30 fps
        {{0xA0, 0x00, 0x00, 0x00}, 60, -1},        // frame tens 10
        {{0x0A, 0x00, 0x00, 0x00}, 30, -1},        // units digit 10
        {{0x00, 0x60, 0x00, 0x00}, 30, -1},        // 60 seconds
        {{0x00, 0x00, 0x60, 0x00}, 30, -1},        // 60 minutes
        {{0x00, 0x80, 0x00, 0x00}, 30, 0},         // bit 7 of the seconds is a flag
        {{0x00, 0x00, 0x00, 0xC1}, 30, 108000},    // hours take two tens bits
        {{0x12, 0x34, 0x56, 0x07}, 24, ((7 * 60 + 56) * 60 + 34) * 24 + 12},
        {{0x00, 0x00, 0x00, 0x00}, 0, 0},
        {{0x01, 0x01, 0x00, 0x00}, NAN, -1},
        {{0x01, 0x01, 0x00, 0x00}, 1e300, -1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << (int)k.bcd[0] << " " << (int)k.bcd[1] << " "
                                        << (int)k.bcd[2] << " " << (int)k.bcd[3] << std::dec << " @" << k.fps);
        // The rate does two things: rounded, it is the number of frames in a second, and above 30
        // it widens the frame tens from 2 bits to 4, so 0x59 reads as 59 at 60 fps.
        EXPECT_EQ(timecode_bcd_frames(k.bcd, k.fps), k.frames);
    }
    ClipContext c{};
    c.fps = 25;
    DngInfo d{};
    // A frame without the tag gives -1 and not 0, which would be midnight.
    EXPECT_EQ(clip_timecode_frames(&c, &d), -1);
    d.has_timecode = 1;
    // The length is given because the literal contains NUL bytes. It reads as 2 seconds and 10
    // frames, 60 frames at 25 fps.
    memcpy(d.timecode, "\x10\x02\x00\x00", 4);
    EXPECT_EQ(clip_timecode_frames(&c, &d), 2 * 25 + 10);
}

// The number is the run of digits that ends the file name before its last dot. Digits in a
// directory name do not count, leading zeros do not use up the width, and anything above INT64_MAX
// gives -1.
TEST(ClipOpenZip, NameNumbers)
{
    struct Case {
        const char *name;
        i64 number;
    } cases[] = {
        {"frame_000123.dng", 123},    {"dir/sub/x42.dng", 42},  {"dir7/x.dng", -1},
        {"a.b12.dng", 12},            {"12", 12},               {"x_0000000000000000000000001.dng", 1},
        {"x_9223372036854775807.dng", INT64_MAX},
        {"x_9223372036854775808.dng", -1},
        {"7.dng", 7},                 {".dng", -1},
    };
    for (const Case &k : cases)
        EXPECT_EQ(clip_name_number(k.name), k.number) << k.name;
}

// Numbers of 8 digits or fewer are read eight bytes at a time: against a
// digit-by-digit reading of random names around that width, with zeros,
// letters, bytes above 0x7F and the characters next to '0' and '9'.
TEST(ClipOpenZip, NameNumbersWordRead)
{
    auto reference = [](const std::string &name) -> i64 {
        const size_t slash = name.rfind('/');
        const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
        const size_t dot = base.rfind('.');
        const std::string stem = dot == std::string::npos ? base : base.substr(0, dot);
        size_t s = stem.size();
        while (s > 0 && stem[s - 1] >= '0' && stem[s - 1] <= '9')
            s--;
        std::string digits = stem.substr(s);
        if (digits.empty())
            return -1;
        // One zero is kept, so that "000" reads as 0 and not as a name without a number.
        while (digits.size() > 1 && digits[0] == '0')
            digits.erase(0, 1);
        // INT64_MAX has 19 digits, so a longer run without leading zeros is too large in any case.
        if (digits.size() > 19)
            return -1;
        // 19 digits can still exceed INT64_MAX, so the value is built in a wider type and compared
        // afterwards.
        unsigned __int128 v = 0;
        for (char c : digits)
            v = v * 10 + (unsigned)(c - '0');
        return v > (unsigned __int128)INT64_MAX ? -1 : (i64)v;
    };
    // '/' and ':' stand next to the digits in ASCII, and 0xB0 and 0xB9 are '0' and '9' with the
    // top bit set, which a careless test on whole words would accept.
    const char alphabet[] = {'0', '0', '1', '5', '9', '9', '/', ':', '_', 'a', '\xB0', '\xB9', '\xFF', '.'};
    u32 seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        // The low bits of such a generator repeat after short cycles, so they are dropped. The
        // fixed seed makes a failure repeatable.
        return seed >> 8;
    };
    for (int round = 0; round < 20000; round++) {
        std::string stem;
        // Lengths from 0 to 23 fall on both sides of the 8-byte word and of the 19-digit limit.
        const int len = (int)(next() % 24);
        for (int i = 0; i < len; i++)
            stem += next() % 3 ? (char)('0' + next() % 10) : alphabet[next() % sizeof alphabet];
        const std::string name = stem + (next() % 4 ? ".dng" : "");
        ASSERT_EQ(clip_name_number(name.c_str()), reference(name)) << name;
    }
}

TEST(ClipOpenZip, FrameRecordReads)
{
    RzSpec s = frames(4);
    // The swap makes frame index and record number differ, so a read that used the index as the
    // record would return the wrong bytes.
    s.swaps = {{0, 3}};
    // ZIP methods 8 (deflate) and 93 (Zstandard). The other two records stay stored, which gives
    // the 2 compressed records counted below.
    s.method_at = {{1, 8}, {2, 93}};
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    std::vector<uint8_t> buf(c.ctx.max_record_bytes);
    // A decoder owned by the caller, for the variant that takes one. It is set up before the loop,
    // reused for all four frames and freed after it.
    ZipDecoder own;
    zip_decoder_init(&own);
    for (int i = 0; i < 4; i++) {
        const int entry = c.ctx.frames[i].record;
        const std::vector<uint8_t> &want = c.built.dngs[(size_t)entry];
        // The result is the length of the unpacked record, and the buffer sized by
        // max_record_bytes has to hold the largest of them.
        ASSERT_EQ(clip_read_frame_record(&c.ctx, i, buf.data(), buf.size()), (i64)want.size()) << i;
        EXPECT_EQ(0, memcmp(buf.data(), want.data(), want.size()));
        ASSERT_EQ(clip_read_frame_record_with(&c.ctx, i, buf.data(), buf.size(), &own), (i64)want.size());
    }
    zip_decoder_free(&own);
    EXPECT_EQ(c.ctx.compressed_records, 2);
    EXPECT_EQ(clip_read_frame_record(&c.ctx, 4, buf.data(), buf.size()), -1);
    EXPECT_EQ(clip_read_frame_record(&c.ctx, -1, buf.data(), buf.size()), -1);
    // A buffer shorter than the record is refused with its own code, while a bad index or a null
    // context gives -1.
    EXPECT_EQ(clip_read_frame_record(&c.ctx, 0, buf.data(), 10), ZIP_ERR_SIZE);
    EXPECT_EQ(clip_read_frame_record(nullptr, 0, buf.data(), buf.size()), -1);
}
