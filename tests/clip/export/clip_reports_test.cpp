// Clip reports: the JSON string escaper, the timeline JSON of hand-built and
// real timelines (holes, rates), the clip metadata JSON of RAW-ZIP and .lirvo
// clips and of hostile first-frame values, both texts under a decimal-comma
// locale and with failing allocations, and the clip summary.
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>

#include "core/base/json_buf.h"
#include "core/clip/export/clip_report.h"
#include "core/develop/dng_color.h"
#include "tests/clip/clip_test_util.h"
#include "tests/clip/json_check.h"
#include "tests/clip/timeline_test_util.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace {

// The report builders hand back a plain char pointer that is released with free(). The default
// deleter of unique_ptr would call delete instead, which doesn't match.
struct FreeDeleter {
    void operator()(char *p) const { free(p); }
};
using Text = std::unique_ptr<char, FreeDeleter>;

// A null result becomes the text "(null)", since building a std::string from a null pointer is
// undefined.
std::string str(const Text &t) { return t ? std::string(t.get()) : std::string("(null)"); }

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The value text after "key": up to the next ',' or '}' (numbers only).
std::string number_of(const std::string &text, const std::string &key)
{
    // The opening quote is part of the search, so "fps" can't match the tail of "captureFps". The
    // first match in the text wins.
    const std::string k = "\"" + key + "\":";
    size_t p = text.find(k);
    if (p == std::string::npos)
        return "(missing)";
    p += k.size();
    // A string or array value would be cut at its first comma. If no delimiter follows, e is npos
    // and substr runs to the end of the text.
    size_t e = text.find_first_of(",}]", p);
    return text.substr(p, e - p);
}

// A .lirvo clip written by the writer and opened like the converter does.
struct ReportsClip {
    // Declared first, so the directory object is destroyed last, after the destructor body has
    // closed the clip and the descriptor inside it.
    vxtest::TempDir dir;
    std::string path;
    int fd = -1;
    // Stays at -99 until clip_open has run, so a test can't take an unopened clip for an opened
    // one.
    int rc = -99;
    ClipContext ctx{};

    explicit ReportsClip(const LwClipSpec &s)
    {
        path = dir.file("clip.lirvo");
        LwManifest m;
        char err[256] = "";
        // A constructor can't use the ASSERT macros, which return from the function. A failed
        // write is therefore only recorded, and the test has to assert on rc before it uses ctx.
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        fd = vxtest::open_read(path);
        rc = clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr);
    }
    // A copy would close the same context and the same descriptor a second time.
    ReportsClip(const ReportsClip &) = delete;
    ~ReportsClip()
    {
        // The context was opened on this descriptor, so it is closed first. This also runs after a
        // failed clip_open, on whatever that call left in ctx.
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
};

// Starts from the writer's "clean" preset with sound and gyro data turned off. Tests that need
// sound set s.audio themselves, so audioKind 0 is the expected value otherwise.
LwClipSpec lirvo_spec(u32 frames = 8)
{
    LwClipSpec s;
    EXPECT_EQ(lw_preset("clean", &s), 0);
    s.frames = frames;
    s.audio = false;
    s.gyro_every = 0;
    return s;
}

// The RAW-ZIP report fixture's first frame: camera texts with a quote and a
// tab, exposure, lens, GPS, a colour profile with an as-shot neutral, gain
// maps and a warp.
RzSpec report_spec()
{
    RzSpec s;
    s.count = 4;
    // The preset goes in first because it fills the whole DNG description. The assignments below
    // then replace single fields, and the expected texts of MetaZipTable depend on these values.
    EXPECT_TRUE(dngb_preset("full", &s.dng));
    s.dng.timecodes.clear();
    s.dng.private_data.clear();
    s.dng.make = "A\"B\tC";
    s.dng.model = "Model";
    s.dng.unique_camera_model = "A\"B\tC Model CODE 12345";
    // Halves and quarters are exact in binary, so the six-decimal output is plainly 0.500000,
    // 1.000000, 0.750000.
    s.dng.as_shot_neutral = {0.5, 1, 0.75};
    s.dng.iso = 400;
    s.dng.exposure_time = 0.02;
    s.dng.f_number = 1.8;
    s.dng.focal_length = 5.5;
    s.dng.gps = true;
    s.dng.gps_altitude = true;
    s.dng.latitude = -33.875;  // 33 deg 52' 30" S
    s.dng.longitude = 151.2;   // 151 deg 12' E
    s.dng.altitude = 35.25;
    return s;
}

}  // namespace

// Runs each input through json_escape with a chosen buffer size. The table pins two rules: a byte
// that isn't part of a valid sequence of two or three bytes becomes '?', and a character is
// started only while at least 8 bytes of room remain.
TEST(clip_reports, EscapeTable)
{
    struct Case {
        const char *name;
        std::string in;
        size_t room;
        // Expected bytes. In the input of "sequence broken by ASCII" the literal is split in two
        // because A is a hex digit and would otherwise be read as part of the \xC3 escape.
        std::string out;
    } cases[] = {
        {"plain", "abc", 64, "abc"},
        {"quote, backslash, tab, control, DEL", "A\"B\\C\tD\x01\x7F", 64, "A\\\"B\\\\C\\u0009D\\u0001\x7F"},
        {"2- and 3-byte sequences stay", "\xC3\xA9\xE6\x97\xA5\xEF\xBF\xBF", 64, "\xC3\xA9\xE6\x97\xA5\xEF\xBF\xBF"},
        {"4-byte sequence: every byte '?'", "x\xF0\x9F\x98\x80y", 64, "x????y"},
        {"overlong 2-byte lead", "\xC0\xAF\xC1\xBF", 64, "????"},
        {"overlong 3-byte", "\xE0\x80\xAF", 64, "???"},
        {"surrogate", "\xED\xA0\x80", 64, "???"},
        {"lone continuation and bad lead", "\x80\xFF\xFE", 64, "???"},
        {"sequence cut by the end", "a\xE6\x97", 64, "a??"},
        {"sequence broken by ASCII", "\xC3" "A", 64, "?A"},
        {"room below 8: nothing", "abc", 7, ""},
        {"room 8: one character", "abc", 8, "a"},
        {"room 8: one escape of six", "\x01\x02", 8, "\\u0001"},
        {"a 3-byte character is not split", "ab\xE6\x97\xA5", 10, "ab\xE6\x97\xA5"},
        {"stops before the character", "abc\xE6\x97\xA5", 10, "abc"},
        {"empty", "", 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes more than the escaper is told about, filled with 'Z', so that a write past
        // the room shows up as a changed byte.
        std::vector<char> out(c.room + 4, 'Z');
        EXPECT_EQ(json_escape(out.data(), c.room, c.in.c_str()), out.data());
        // Reading the result as a C string also proves that a NUL was written, even with room 7,
        // where no character fits.
        EXPECT_EQ(std::string(out.data()), c.out);
        EXPECT_EQ(out[c.room], 'Z');  // nothing past the room
        // The escaper writes no quotes of its own. Between quotes the result must parse as a JSON
        // string, including results that were cut short.
        EXPECT_TRUE(jsontest::valid("\"" + std::string(out.data()) + "\""));
    }
    // A fixed field without its NUL is read up to its size.
    const char field[4] = {'a', 'b', 'c', 'd'};
    char out[16];
    // The fourth byte 'd' would appear in the result if the size 3 were ignored.
    EXPECT_STREQ(json_escape_field(out, sizeof out, field, 3), "abc");
    // A null input counts as an empty text, while a null buffer of size 0 in the next check is
    // simply returned.
    EXPECT_STREQ(json_escape(out, sizeof out, nullptr), "");
    EXPECT_EQ(json_escape(nullptr, 0, "x"), nullptr);
}

// Builds a plan from hand-made frame positions and looks for fragments of its JSON. A hole entry
// reads as first slot, number of slots, index of the frame shown there, and a code that is 1 for
// repeats and 2 for lead fill.
TEST(clip_reports, TimelineTable)
{
    struct Case {
        const char *name;
        // Slot position of each frame. For {0, 1, 4, 5, 8} the grid has 9 slots. Slots 2 and 3
        // repeat frame 1, slots 6 and 7 repeat frame 3, giving [2,2,1,1] and [6,2,3,1] and 4
        // repeats.
        std::vector<i64> positions;
        // The period is rounded to whole microseconds: 30 fps gives 33333, and 29.97 is recognised
        // as 30000/1001, whose 33366.67 becomes 33367.
        double fps;
        // 0 is "shot", 1 is "grid" and 2 is "ignore". With 2 the gaps in {0, 5, 9} produce no
        // holes.
        int timing;
        std::vector<int> bad;  // frames marked unreadable after the build
        int with_holes;
        std::vector<std::string> parts;   // must be present
        std::vector<std::string> absent;  // must not be present
    } cases[] = {
        {"grid with two repeat runs",
         {0, 1, 4, 5, 8},
         30,
         1,
         {},
         1,
         {"\"holes\":[[2,2,1,1],[6,2,3,1]]}", "\"slots\":9,", "\"repeats\":4,", "\"timing\":\"grid\",",
          "\"timingId\":1,", "\"gridSlots\":9,", "\"periodUs\":33333,"},
         {}},
        {"the same without holes", {0, 1, 4, 5, 8}, 30, 1, {}, 0, {"\"timeRef\":"}, {"\"holes\""}},
        {"29.97 fps", {0, 1, 2}, 29.97, 0, {}, 1,
         {"\"fpsNum\":30000,\"fpsDen\":1001,", "\"periodUs\":33367,", "\"fps\":29.970000,", "\"holes\":[]}",
          "\"timing\":\"shot\","},
         {}},
        {"grid lead fill before the first good frame",
         {0, 1, 3},
         25,
         1,
         {0, 1},
         1,
         {"\"holes\":[[0,3,2,2]]}", "\"leadFill\":3,", "\"badFrames\":2,", "\"tc\":\"01:12:00:00\","},
         {}},
        {"ignore timing", {0, 5, 9}, 24, 2, {}, 1, {"\"timing\":\"ignore\",\"timingId\":2,", "\"holes\":[]}"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        tltest::Hand h(c.positions, c.fps);
        tltest::Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &h.c, c.timing), 0) << tl.t.error;
        // Marking has to follow the build because it changes the finished plan. With positions {0,
        // 1, 3} and frames 0 and 1 bad, slots 0 to 2 are filled from frame 2, which gives
        // [0,3,2,2] and leadFill 3.
        for (int f : c.bad)
            timeline_mark_bad_frame(&tl.t, f);
        Text j(timeline_json(&tl.t, c.with_holes));
        ASSERT_TRUE(j);
        const std::string s = str(j);
        std::vector<std::string> keys;
        EXPECT_TRUE(jsontest::valid(s, &keys)) << s;
        EXPECT_EQ(keys.front(), "frames");
        // The key order is part of the check: "holes" comes last when asked for, and without it
        // the text ends with "audio".
        EXPECT_EQ(keys.back(), c.with_holes ? "holes" : "audio");
        for (const std::string &p : c.parts)
            EXPECT_TRUE(has(s, p)) << p << "\n" << s;
        for (const std::string &p : c.absent)
            EXPECT_FALSE(has(s, p)) << p << "\n" << s;
    }
    EXPECT_EQ(timeline_json(nullptr, 1), nullptr);
}

// Puts values straight into a finished plan that a build wouldn't normally yield, then checks that
// the text remains valid JSON.
TEST(clip_reports, TimelineAudioValues)
{
    // Not-finite doubles print 0; "asc" prints at most its 64 bytes.
    tltest::Hand h({0, 1, 2});
    tltest::Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &h.c, 0), 0);
    TimelineAudio &a = tl.t.audio;
    a.kind = 2;
    a.start = NAN;
    a.stretch = INFINITY;
    a.src_dur = -INFINITY;
    a.asc[0] = 0x12;
    a.asc[1] = 0x10;
    a.asc[63] = 0xAB;
    // Far beyond the 64-byte array, so the length has to be limited. The expected hex is 1210,
    // then 61 zero bytes as 122 digits, then ab from the last byte.
    a.asc_len = 1000;
    tl.t.capture_fps = NAN;
    Text j(timeline_json(&tl.t, 0));
    const std::string s = str(j);
    ASSERT_TRUE(jsontest::valid(s)) << s;
    EXPECT_EQ(number_of(s, "start"), "0.000000");
    EXPECT_EQ(number_of(s, "stretch"), "0.000000");
    EXPECT_EQ(number_of(s, "srcDur"), "0.000000");
    EXPECT_EQ(number_of(s, "captureFps"), "0.000000");
    EXPECT_TRUE(has(s, "\"asc\":\"1210" + std::string(122, '0') + "ab\",")) << s;
    // With a length inside the array the output ends after two bytes, although byte 63 still holds
    // 0xAB.
    a.asc_len = 2;
    j.reset(timeline_json(&tl.t, 0));
    EXPECT_TRUE(has(str(j), "\"asc\":\"1210\","));
}

// Each case alters the fixture of report_spec, writes and opens a RAW-ZIP clip, and looks for
// fragments in its metadata. Fragments spanning several keys also fix the order of those keys.
TEST(clip_reports, MetaZipTable)
{
    struct Case {
        const char *name;
        // Applied to a new spec in each round, so one case's changes don't reach the next.
        std::function<void(RzSpec &)> change;
        std::vector<std::string> parts;
        std::vector<std::string> absent;
    } cases[] = {
        {"camera texts, exposure, colour, GPS",
         [](RzSpec &) {},
         {"{\"firstOk\":1,\"make\":\"A\\\"B\\u0009C\",\"model\":\"Model\",",
          "\"uniqueModel\":\"A\\\"B\\u0009C Model CODE 12345\",", "\"lensModel\":\"Builder 5.5mm f/1.8\",",
          "\"reel\":\"A001C002\",", "\"dngVersion\":\"1.4.0.0\",\"width\":96,\"height\":64,\"bps\":12,",
          "\"iso\":400,\"exposure\":0.02,\"fnumber\":1.8,\"focal\":5.5,\"frameRate\":\"30000/1001\",",
          "\"neutral\":[0.500000,1.000000,0.750000],\"asShotOk\":1,", "\"warp\":1,\"gainMaps\":4,",
          "\"gps\":1,\"gpsLat\":-33.8750000,\"gpsLon\":151.2000000,\"gpsAlt\":1,\"gpsAltM\":35.25,",
          "\"comment\":0,", "\"cRawType\":\"\",\"cQuant\":\"\",", "\"cAppVersion\":\"\",",
          "\"nframes\":4,\"zipMethod\":0,", "\"audioKind\":0,"},
         {"\"container\""}},
        {"comment texts and numbers",
         [](RzSpec &s) {
             // The quote in the quantization text must come out escaped. The audio offset yields
             // two keys, a flag cAudioOffset and the value, so that an offset of 0 can be told
             // from a missing one.
             s.comment_lines = {"RawType:raw12", "RawQuantizationType:lin\"ear", "AppVersion:2.1 \xE6\x97\xA5",
                                "FrameRate:29.97", "DurationMS:1234", "AudioStretch:1.25", "AudioOffsetUs:-5000",
                                "Width:4000", "RawDebayer:2"};
         },
         {"\"comment\":1,\"cWidth\":4000,", "\"cFps\":29.970000,\"cDurationMs\":1234,",
          "\"cRawType\":\"raw12\",\"cQuant\":\"lin\\\"ear\",\"cDebayer\":2,\"cAudioStretch\":1.250000,"
          "\"cAudioOffset\":1,\"cAudioOffsetUs\":-5000,",
          "\"cAppVersion\":\"2.1 \xE6\x97\xA5\","},
         {}},
        {"invalid UTF-8 and control bytes",
         [](RzSpec &s) {
             s.dng.make = "\xC3\xA9\xFF\x01x";
             s.dng.software = "\xED\xA0\x80\\";
         },
         {"\"make\":\"\xC3\xA9?\\u0001x\",", "\"software\":\"???\\\\\","},
         {}},
        {"no profile: no as-shot white",
         [](RzSpec &s) {
             // The neutral from report_spec is still there. Without colour and forward matrices it
             // can't be turned into a white point, so asShotOk must be 0.
             s.dng.color_matrix[0].clear();
             s.dng.color_matrix[1].clear();
             s.dng.forward_matrix[0].clear();
             s.dng.forward_matrix[1].clear();
         },
         {"\"asShotOk\":0,\"asShotTemp\":0.0,\"asShotTint\":0.00,"},
         {}},
        {"unparsed first frame: empty texts and zeros",
         [](RzSpec &s) {
             // Overwrites the 8-byte TIFF header of the first entry so that the frame can't be
             // parsed. The clip must still open, and its report carries empty texts and zeros
             // instead of leaving keys out.
             s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &b, ZipwEntryOptions &) {
                 if (f.entry == 0)
                     for (size_t k = 0; k < 8 && k < b.size(); k++)
                         b[k] = 'x';
             };
         },
         {"{\"firstOk\":0,\"make\":\"\",\"model\":\"\",\"uniqueModel\":\"\",\"software\":\"\",\"reel\":\"\","
          "\"lensModel\":\"\",\"cAppVersion\":\"\",\"dngVersion\":\"0.0.0.0\",\"width\":0,\"height\":0,\"bps\":0,"
          "\"compression\":0,\"tiled\":0,\"orientation\":0,\"iso\":0,\"exposure\":0,\"fnumber\":0,\"focal\":0,"
          "\"frameRate\":\"0/0\",\"neutral\":[0.000000,0.000000,0.000000],\"asShotOk\":0,\"asShotTemp\":0.0,"
          "\"asShotTint\":0.00,\"warp\":0,\"gainMaps\":0,\"gps\":0,\"gpsLat\":0.0000000,\"gpsLon\":0.0000000,"
          "\"gpsAlt\":0,\"gpsAltM\":0.00,"},
         {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RzSpec spec = report_spec();
        c.change(spec);
        // CLIP_OPEN_LIRVO is passed for a RAW-ZIP file too. The kind of the file decides, which is
        // why "container" must be absent in the first case.
        cliptest::Clip clip(spec, CLIP_OPEN_LIRVO);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        Text j(clip_meta_json(&clip.ctx));
        ASSERT_TRUE(j);
        const std::string s = str(j);
        std::vector<std::string> keys;
        EXPECT_TRUE(jsontest::valid(s, &keys)) << s;
        // The number of keys doesn't depend on the content, not even with an unparsed first frame.
        // A .lirvo clip has ten more, see MetaLirvoTable.
        EXPECT_EQ(keys.size(), 60u);
        EXPECT_EQ(keys.back(), "audioSize");
        for (const std::string &p : c.parts)
            EXPECT_TRUE(has(s, p)) << p << "\n" << s;
        for (const std::string &p : c.absent)
            EXPECT_FALSE(has(s, p)) << p << "\n" << s;
    }
}

TEST(clip_reports, MetaAsShotWhite)
{
    // The as-shot white as the colour model finds it, in kelvin and tint:
    // from AsShotNeutral, or from AsShotWhiteXY in a file without a usable
    // neutral, which the pictures are balanced to as well. Before, a file
    // with AsShotWhiteXY alone said it had no as-shot white (asShotOk 0).
    struct {
        const char *name;
        std::vector<double> neutral, white_xy;  // empty: absent
        // Expected asShotOk. A neutral with a zero component counts as unusable and falls back to
        // the white xy, while an xy outside the gamut gives no white at all.
        int ok;
    } cases[] = {
        {"neutral", {0.5, 1, 0.75}, {}, 1},
        {"neutral and white xy", {0.5, 1, 0.75}, {0.4, 0.38}, 1},
        {"white xy alone", {}, {0.4, 0.38}, 1},
        {"white xy and a zero neutral", {0, 1, 1}, {0.4, 0.38}, 1},
        {"white xy outside the gamut", {}, {0.05, 0.9}, 0},
        {"neither", {}, {}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RzSpec spec = report_spec();
        spec.dng.as_shot_neutral = c.neutral;
        spec.dng.as_shot_white_xy = c.white_xy;
        cliptest::Clip clip(spec, 0);
        ASSERT_EQ(clip.rc, 0);
        char want[96];
        if (c.ok) {
            DevParams p;
            // The expected numbers come from the colour model itself, so the test checks that the
            // report agrees with the model and doesn't fix the kelvin values.
            dng_color_compute(&clip.ctx.first_dng, 0, 0, nullptr, &p);
            // Without a usable neutral the model must take the file's xy unchanged, hence the
            // exact comparison of doubles.
            if (c.neutral.empty() || c.neutral[0] == 0) {
                EXPECT_EQ(p.white_xy[0], c.white_xy[0]);
                EXPECT_EQ(p.white_xy[1], c.white_xy[1]);
            }
            double k = 0, t = 0;
            dng_xy_to_temp_tint(p.white_xy, &k, &t);
            // Keeps the test from passing on two zero results: k starts at 0 and must have been
            // set to a plausible temperature.
            ASSERT_GT(k, 1000);
            vx_snprintf_c(want, sizeof want, "\"asShotOk\":1,\"asShotTemp\":%.1f,\"asShotTint\":%.2f,", k, t);
        } else {
            vx_snprintf_c(want, sizeof want, "\"asShotOk\":0,\"asShotTemp\":0.0,\"asShotTint\":0.00,");
        }
        Text j(clip_meta_json(&clip.ctx));
        EXPECT_TRUE(has(str(j), want)) << want << "\n" << str(j);
    }
}

TEST(clip_reports, MetaHostileValues)
{
    // Values no parser should hand over still give valid JSON: texts that
    // fill their fields, numbers that are not finite or absurd.
    ClipContext c{};
    // Zeroing alone would leave these as index 0, so -1 is set to say that there is no such entry.
    c.sound_entry = c.gyro_entry = c.lens_entry = c.index_entry = -1;
    c.first_dng_ok = 1;
    c.has_comment = 1;
    DngInfo &d = c.first_dng;
    // One byte less than the field, so the zero from the initialisation still ends the text. The
    // model field below is filled completely and has no end mark.
    memset(d.make, '"', sizeof d.make - 1);
    memset(d.model, 0x01, sizeof d.model);  // no NUL at all
    std::string lens;
    // Adds whole 3-byte characters and leaves room for the NUL, so a character split by the report
    // would show as a difference.
    while (lens.size() + 3 < sizeof d.lens_model)
        lens += "\xE6\x97\xA5";
    memcpy(d.lens_model, lens.data(), lens.size());
    memset(d.unique_camera_model, 0xFF, sizeof d.unique_camera_model - 1);
    memset(c.app_version, '\\', sizeof c.app_version - 1);
    d.exposure_time = NAN;
    d.f_number = INFINITY;
    d.focal_length = -INFINITY;
    // In fixed notation 1e300 has 301 digits, far more than a buffer meant for degrees would hold.
    // Only the validity of the whole text is checked for it.
    d.latitude = 1e300;
    d.longitude = NAN;
    d.altitude = -1e308;
    d.has_gps_position = 1;
    d.has_gps_altitude = 1;
    d.has_as_shot_neutral = 1;
    d.as_shot_neutral[0] = NAN;
    d.as_shot_neutral[1] = 1;
    d.as_shot_neutral[2] = INFINITY;
    c.comment_fps = NAN;
    c.audio_stretch = INFINITY;
    Text j(clip_meta_json(&c));
    ASSERT_TRUE(j);
    const std::string s = str(j);
    std::vector<std::string> keys;
    ASSERT_TRUE(jsontest::valid(s, &keys)) << s;
    EXPECT_EQ(keys.size(), 60u);
    EXPECT_FALSE(has(s, "nan"));
    EXPECT_FALSE(has(s, "inf"));
    // A value that isn't finite prints as zero in the usual format of its key: "0" for exposure,
    // seven decimals for gpsLon.
    EXPECT_EQ(number_of(s, "exposure"), "0");
    EXPECT_EQ(number_of(s, "fnumber"), "0");
    EXPECT_EQ(number_of(s, "gpsLon"), "0.0000000");
    EXPECT_EQ(number_of(s, "cAudioStretch"), "0.000000");
    // Only the bad components are replaced; the valid 1 in the middle stays. Such a neutral gives
    // no as-shot white even though its flag is set.
    EXPECT_TRUE(has(s, "\"neutral\":[0.000000,1.000000,0.000000],\"asShotOk\":0,"));
    // Each text stops while 8 bytes of its room remain.
    std::string make;
    // Each quote takes two bytes once escaped, so 63 of them make 126.
    for (int i = 0; i < 63; i++)
        make += "\\\"";
    EXPECT_TRUE(has(s, "\"make\":\"" + make + "\",")) << s;
    std::string model;
    // 26 escapes of six bytes are 156 bytes; the rest of the field no longer fits.
    for (int i = 0; i < 26; i++)
        model += "\\u0001";
    EXPECT_TRUE(has(s, "\"model\":\"" + model + "\",")) << s;
    EXPECT_TRUE(has(s, "\"uniqueModel\":\"" + std::string(127, '?') + "\",")) << s;
    // 13 is the length of the key with its quotes, the colon and the opening quote of the value.
    const std::string lens_out = s.substr(s.find("\"lensModel\":\"") + 13, 255);
    EXPECT_EQ(lens_out, lens.substr(0, 255));
    // 254 backslashes are 127 escaped ones.
    EXPECT_TRUE(has(s, "\"cAppVersion\":\"" + std::string(254, '\\') + "\",")) << s;
    EXPECT_EQ(clip_meta_json(nullptr), nullptr);
}

// A .lirvo clip has the RAW-ZIP keys and then its own block at the end. The level name belongs to
// exact values of k: 0, 0.5, 1 and 2 have one, and 0.75 gives an empty text.
TEST(clip_reports, MetaLirvoTable)
{
    struct Case {
        const char *name;
        float k;
        std::vector<u8> raw_type;  // empty: the preset's field
        std::vector<u32> drops;
        bool sound;
        std::string level;
        // Bits and log flag from RAW_TYPE. The field {12, 1} gives 12 and 1, a field of one byte
        // is too short and gives 0 and 0, and the preset's own field gives 10 and 0.
        int raw_bits, raw_log;
    } cases[] = {
        {"k 0, RAW_TYPE of 2 bytes", 0.0f, {12, 1}, {}, false, "Lossless", 12, 1},
        {"k 0.5, RAW_TYPE of 1 byte", 0.5f, {12}, {}, false, "HQ", 0, 0},
        {"k 1, the preset's RAW_TYPE", 1.0f, {}, {}, false, "SQ", 10, 0},
        {"k 2, lost frames", 2.0f, {}, {2, 3}, false, "LT", 10, 0},
        {"another k, sound", 0.75f, {}, {}, true, "", 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = lirvo_spec(10);
        s.hdr.k = c.k;
        if (!c.raw_type.empty())
            s.header_fields.add(4109, c.raw_type.data(), (u16)c.raw_type.size());
        s.drop_frames = c.drops;
        // The clip with dropped frames is written without its trailer and must still open,
        // reporting the two frames as lost.
        if (!c.drops.empty())
            s.trailer = false;
        s.audio = c.sound;
        ReportsClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        Text j(clip_meta_json(&clip.ctx));
        ASSERT_TRUE(j);
        const std::string t = str(j);
        std::vector<std::string> keys;
        EXPECT_TRUE(jsontest::valid(t, &keys)) << t;
        // The 60 keys of a RAW-ZIP clip and the ten from "container" to "vxLost".
        EXPECT_EQ(keys.size(), 70u);
        char want[256];
        vx_snprintf_c(want, sizeof want,
                      ",\"container\":\"lirvo\",\"vxLevel\":\"%s\",\"vxK\":%.3f,\"vxKind\":%d,\"vxBits\":%d,"
                      "\"vxLog\":%d,\"vxRawBits\":%d,\"vxRawLog\":%d,\"vxFramesTotal\":%lld,\"vxLost\":%d}",
                      c.level.c_str(), (double)c.k, clip.ctx.lirvo_kind, clip.ctx.lirvo_bits, clip.ctx.lirvo_log,
                      c.raw_bits, c.raw_log, (long long)clip.ctx.expected_frames, clip.ctx.lost_frames);
        // Compares the end of the text with its closing brace, so nothing may follow the block.
        // The size is tested first because the subtraction is unsigned and would wrap for a
        // shorter text.
        EXPECT_TRUE(t.size() > strlen(want) && t.compare(t.size() - strlen(want), strlen(want), want) == 0)
            << want << "\n" << t;
        EXPECT_EQ(clip.ctx.lost_frames, c.drops.empty() ? 0 : 2);
        EXPECT_EQ(number_of(t, "audioKind"), c.sound ? "4" : "0");
        EXPECT_TRUE(has(t, "\"comment\":0,"));
    }
}

TEST(clip_reports, LocaleIndependent)
{
    // Both texts are the same bytes under a decimal-comma locale.
    cliptest::Clip clip(report_spec(), 0);
    ASSERT_EQ(clip.rc, 0);
    tltest::Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &clip.ctx, 1), 0);
    // The reference texts are built before the locale changes; the next check makes sure that they
    // have a decimal point.
    Text meta_c(clip_meta_json(&clip.ctx)), tl_c(timeline_json(&tl.t, 1));
    ASSERT_TRUE(has(str(meta_c), "\"exposure\":0.02,"));
    // setlocale returns the name of the locale just set, or null if it isn't available. It is not
    // the earlier locale, so the restore below names "C" itself.
    const char *old = setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_NE(old, nullptr) << "de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
    char probe[16];
    snprintf(probe, sizeof probe, "%.1f", 0.5);
    Text meta_de(clip_meta_json(&clip.ctx)), tl_de(timeline_json(&tl.t, 1));
    // Restored before the comparisons, so the messages and the tests that follow don't run under
    // the comma locale.
    setlocale(LC_ALL, "C");
    EXPECT_STREQ(probe, "0,5");  // the locale really uses a comma
    EXPECT_EQ(str(meta_de), str(meta_c));
    EXPECT_EQ(str(tl_de), str(tl_c));
}

TEST(clip_reports, AllocationFailures)
{
    // A lens text long enough to make the metadata grow past its first
    // buffer, and a timeline with enough holes to do the same.
    RzSpec spec = report_spec();
    // Quotes and backslashes double when escaped: these four texts alone take 500 + 254 + 254 +
    // 190 = 1198 bytes.
    spec.dng.lens_model = std::string(250, '"');
    spec.dng.unique_camera_model = std::string(127, '\\');
    spec.dng.reel_name = std::string(127, '"');
    spec.dng.software = std::string(95, '"');
    cliptest::Clip clip(spec, 0);
    ASSERT_EQ(clip.rc, 0);
    std::vector<i64> pos;
    // 600 frames three slots apart leave 599 gaps of two slots, each with its own hole entry.
    for (int i = 0; i < 600; i++)
        pos.push_back(3 * i);
    tltest::Hand h(pos);
    tltest::Tl tl;
    ASSERT_EQ(timeline_build(&tl.t, &h.c, 1), 0);

    const std::function<char *()> builders[] = {
        [&] { return clip_meta_json(&clip.ctx); },
        [&] { return timeline_json(&tl.t, 1); },
    };
    for (const auto &build : builders) {
        Text ref(build());
        ASSERT_TRUE(ref);
        int n = 0;
        // Lets n allocations succeed and fails the next. A failed build must return null and no
        // partial text; the first n that succeeds must give the reference text, and the loop ends.
        for (; n < 16; n++) {
            json_buf_test_fail_after(n);
            Text t(build());
            // Turned off right after the build, so that later builds and the next reference aren't
            // affected.
            json_buf_test_fail_after(-1);
            if (t) {
                EXPECT_EQ(str(t), str(ref));
                break;
            }
        }
        EXPECT_GE(n, 2) << "the buffer never grew";  // the first buffer and a growth failed
        // Reaching 16 would mean that no build succeeded within the tries.
        EXPECT_LT(n, 16);
    }
}

TEST(clip_summary, Table)
{
    LwClipSpec s = lirvo_spec(6);
    s.hdr.k = 0.5f;
    s.audio = true;
    ReportsClip lirvo(s);
    ASSERT_EQ(lirvo.rc, 0) << lirvo.ctx.error;
    tltest::Tl ltl;
    ASSERT_EQ(timeline_build(&ltl.t, &lirvo.ctx, 0), 0);
    // Makes sure that the plan really offers sound, otherwise the comparisons of rate, channels
    // and bits below could pass with zeros.
    ASSERT_EQ(ltl.t.audio.offer, 1u);

    // A 4000x3000 first frame with the whole image active and cropped.
    DngInfo big{};
    big.width = 4000;
    big.height = 3000;
    big.bits_per_sample = 14;
    // ActiveArea is ordered top, left, bottom, right, so indices 2 and 3 are the height and the
    // width; the crop size is width first.
    big.active_area[2] = 3000;
    big.active_area[3] = 4000;
    big.crop_size[0] = 4000;
    big.crop_size[1] = 3000;

    ClipSummary out;
    conv_clip_summary(&lirvo.ctx, &ltl.t, &big, &out);
    EXPECT_EQ(out.source_width, 4000u);
    EXPECT_EQ(out.source_height, 3000u);
    EXPECT_EQ(out.bits, 14);
    // The source size, then the sizes limited to 2160 and 1080 lines: 2160 / 3000 = 0.72 gives a
    // width of 2880, and 0.36 gives 1440.
    const u32 sizes[3][2] = {{4000, 3000}, {2880, 2160}, {1440, 1080}};
    for (int m = 0; m < 3; m++) {
        EXPECT_EQ(out.out_size[m][0], sizes[m][0]) << m;
        EXPECT_EQ(out.out_size[m][1], sizes[m][1]) << m;
    }
    EXPECT_STREQ(out.level, "HQ");
    EXPECT_STREQ(out.timing_name, "shot");
    EXPECT_EQ(out.frames, 6);
    EXPECT_EQ(out.slots, ltl.t.slots);
    EXPECT_EQ(out.fps, ltl.t.fps);
    EXPECT_EQ(out.duration, ltl.t.duration);
    EXPECT_EQ(out.sound_offered, 1);
    EXPECT_EQ(out.sound_rate, ltl.t.audio.rate);
    EXPECT_EQ(out.sound_channels, ltl.t.audio.channels);
    EXPECT_EQ(out.sound_bits, ltl.t.audio.bits);

    // The plan's sound fields only when it offers sound.
    Timeline quiet = ltl.t;
    quiet.audio.offer = 0;
    quiet.timing = TIMELINE_GRID;
    // The same out is used again while it holds the values of the last call, so the zeros below
    // also show that old sound fields are cleared.
    conv_clip_summary(&lirvo.ctx, &quiet, &big, &out);
    EXPECT_EQ(out.sound_offered, 0);
    EXPECT_EQ(out.sound_rate, 0);
    EXPECT_EQ(out.sound_channels, 0);
    EXPECT_STREQ(out.timing_name, "grid");

    // A RAW-ZIP clip has no level; its own first frame gives the sizes.
    cliptest::Clip zip(report_spec(), 0);
    ASSERT_EQ(zip.rc, 0);
    tltest::Tl ztl;
    ASSERT_EQ(timeline_build(&ztl.t, &zip.ctx, 0), 0);
    conv_clip_summary(&zip.ctx, &ztl.t, &zip.ctx.first_dng, &out);
    EXPECT_STREQ(out.level, "");
    EXPECT_EQ(out.source_width, 80u);  // the preset's DefaultCropSize
    EXPECT_EQ(out.source_height, 56u);
    // A source 56 lines high is below the 1080 limit and isn't enlarged.
    EXPECT_EQ(out.out_size[2][0], 80u);

    // Without a parsed first frame the sizes stay 0.
    zip.ctx.first_dng_ok = 0;
    // The pointer still leads to filled data, but the flag of the clip decides. Frame count and
    // plan values don't depend on it.
    conv_clip_summary(&zip.ctx, &ztl.t, &zip.ctx.first_dng, &out);
    zip.ctx.first_dng_ok = 1;
    EXPECT_EQ(out.source_width, 0u);
    EXPECT_EQ(out.out_size[0][0], 0u);
    EXPECT_EQ(out.out_size[1][1], 0u);
    EXPECT_EQ(out.bits, 0);
    EXPECT_EQ(out.frames, 4);
    conv_clip_summary(&zip.ctx, &ztl.t, nullptr, &out);
    EXPECT_EQ(out.source_width, 0u);
    EXPECT_EQ(out.out_size[2][1], 0u);
    // Without a clip and a plan the summary is still filled in, with timing 0 and so the name
    // "shot". A null output, tried last, must be accepted too.
    conv_clip_summary(nullptr, nullptr, nullptr, &out);
    EXPECT_EQ(out.frames, 0);
    EXPECT_STREQ(out.timing_name, "shot");
    conv_clip_summary(nullptr, nullptr, nullptr, nullptr);
}
