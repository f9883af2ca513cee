// The IMU text readers on small fixtures: .jsonl line and value rules,
// .gcsv key lines, rows and the frame mapping, lens profiles, the warning
// text, bad input and the growth limits. Texts sit in exact-size heap
// buffers so that a read past the end shows under AddressSanitizer. With
// VX_TEST_LOCALE set (a decimal-comma locale) the suite runs under that
// locale and must give the same results.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/base/vx_base.h"
#include "core/develop/imu/imu_internal.h"
#include "core/develop/imu/imu_text.h"
#include "tests/support/locale_test.h"
#include "tests/support/test_util.h"

namespace {

// Runs under $VX_TEST_LOCALE when that is set.
using imu_text = vxtest::LocaleTest;

// A record and its gather state, filled by texts in exact-size buffers.
struct Reader {
    // Both start zeroed: the readers add to what is there, and the destructor frees them even if
    // no text was read.
    ImuData d = {};
    ImuGather g = {};
    ~Reader()
    {
        imu_free(&d);
        imu_gather_free(&g);
    }
    template <class F> int with_copy(const std::string &text, F fn)
    {
        // malloc(0) may return null, so an empty text gets one byte. The length passed on is still
        // 0, and that byte must not be read.
        char *buf = (char *)malloc(text.size() ? text.size() : 1);
        memcpy(buf, text.data(), text.size());
        // The result is held back so that the copy can be freed first. Checks run after that, so
        // anything the record keeps has to be its own copy and not a pointer into the text.
        const int rc = fn(buf, text.size());
        free(buf);
        return rc;
    }
    // Repeated calls add to the same record and gather state, as several sidecars of one clip do.
    int jsonl(const std::string &text)
    {
        return with_copy(text, [&](const char *b, size_t n) { return imu_jsonl_read(&d, &g, b, n); });
    }
    int gcsv(const std::string &text, const ImuFrameTable &t)
    {
        return with_copy(text, [&](const char *b, size_t n) { return imu_gcsv_read(&d, &g, &t, b, n); });
    }
    // The parser takes an int length, unlike the other two readers.
    int lens(const std::string &text)
    {
        return with_copy(text, [&](const char *b, size_t n) { return lens_profile_parse(&d, b, (int)n); });
    }
};

// Sidecar gyro values are in degrees per second and are stored in radians per second; the expected
// values are computed in double and rounded to float once.
const double DEG = 3.14159265358979323846 / 180.0;

// Takes the members without their braces and adds the line feed, so calls can be joined into a
// text of several lines.
std::string frame_line(const std::string &members) { return "{\"frame\":{" + members + "}}\n"; }

}  // namespace

TEST_F(imu_text, JsonlFrameLines)
{
    // check may be null where the three counts say enough.
    struct Case {
        const char *name;
        std::string text;
        int frames, samples, failed;
        std::function<void(const Reader &)> check;
    } cases[] = {
        {"without a start nothing is added",
         frame_line("\"endTimestampUs\":5,\"imu\":[{\"sampleTimestampUs\":1,\"gyroscopeX\":1}]"), 0, 0, 0, nullptr},
        {"end before start stores the start",
         frame_line("\"startTimestampUs\":100,\"endTimestampUs\":50,\"exposureTimeUs\":7.5,\"iso\":200"), 1, 0, 0,
         [](const Reader &r) {
             // An end of 50 before the start of 100 would make a negative row span, so the start
             // is stored for both.
             EXPECT_EQ(r.g.frames[0].first_row_us, 100);
             EXPECT_EQ(r.g.frames[0].last_row_us, 100);
             EXPECT_EQ(r.g.frames[0].exposure_us, 7.5);
             EXPECT_EQ(r.g.frames[0].iso, 200);
         }},
        {"end missing is the start, exposure and iso 0", frame_line("\"startTimestampUs\":100"), 1, 0, 0,
         [](const Reader &r) {
             EXPECT_EQ(r.g.frames[0].last_row_us, 100);
             EXPECT_EQ(r.g.frames[0].exposure_us, 0);
             EXPECT_EQ(r.g.frames[0].iso, 0);
         }},
        {"end after start",
         frame_line("\"startTimestampUs\":100.25,\"endTimestampUs\":300.5"), 1, 0, 0,
         [](const Reader &r) {
             EXPECT_EQ(r.g.frames[0].first_row_us, 100.25);
             EXPECT_EQ(r.g.frames[0].last_row_us, 300.5);
         }},
        {"lens values of the first element",
         frame_line("\"startTimestampUs\":1,\"lens\":[{\"focalLengthMm\":4.25,\"fNumber\":1.8,\"focusDistanceMm\":"
                    "1e39},{\"focalLengthMm\":9}]"),
         1, 0, 0,
         [](const Reader &r) {
             // The second lens element's focal length of 9 must not replace the first one's 4.25.
             EXPECT_EQ(r.g.frames[0].focal_mm, 4.25f);
             EXPECT_EQ(r.g.frames[0].f_number, 1.8f);
             EXPECT_EQ(r.g.frames[0].focus_mm, 0.0f);  // beyond the float range
         }},
        {"values rounding to the largest float are kept, those rounding beyond it are 0",
         frame_line("\"startTimestampUs\":1,\"lens\":[{\"focalLengthMm\":3.4028235e38,\"fNumber\":-3.4028235e+38,"
                    "\"focusDistanceMm\":3.4028236e38}],\"imu\":[{\"sampleTimestampUs\":1,\"accelerometerX\":"
                    "340282356779733623858607532500980858880,\"accelerometerY\":"
                    "340282356779733661637539395458142568448,\"accelerometerZ\":-3.4028234e38}]"),
         1, 1, 0,
         [](const Reader &r) {
             // A double is rounded to float first and judged afterwards: 3.4028235e38 is slightly
             // above the largest float, yet it rounds down to it and is kept. 3.4028236e38 rounds
             // beyond it and becomes 0, not an infinity.
             EXPECT_EQ(r.g.frames[0].focal_mm, FLT_MAX);
             EXPECT_EQ(r.g.frames[0].f_number, -FLT_MAX);
             EXPECT_EQ(r.g.frames[0].focus_mm, 0.0f);
             const ImuSample &s = r.d.samples[0];
             EXPECT_EQ(s.accel[0], FLT_MAX);  // the last double below the tie
             EXPECT_EQ(s.accel[1], 0.0f);     // the tie rounds to an infinity
             EXPECT_EQ(s.accel[2], -FLT_MAX);
         }},
        {"samples: degrees to radians, missing values 0, bad elements skipped",
         frame_line("\"startTimestampUs\":0,\"imu\":[{\"sampleTimestampUs\":10,\"gyroscopeX\":90,\"gyroscopeY\":-"
                    "45.5,\"gyroscopeZ\":1e300,\"accelerometerX\":9.81,\"accelerometerZ\":-1},{\"gyroscopeX\":1},"
                    "5,{\"sampleTimestampUs\":\"12\"},{\"sampleTimestampUs\":2.5,\"gyroscopeX\":1,\"gyroscopeX\":2},"
                    "{\"sampleTimestampUs\":-2.5},{\"sampleTimestampUs\":1e16},{\"sampleTimestampUs\":-nan}]"),
         1, 3, 0,
         [](const Reader &r) {
             const ImuSample &s = r.d.samples[0];
             // Three of the eight elements have a usable time: 10, 2.5 and -2.5. The rest lack one
             // or hold a bare number, a string, a value beyond 2^53 or a NaN. A bad element is
             // passed over and does not fail the line.
             EXPECT_EQ(s.t_us, 10);
             EXPECT_EQ(s.gyro[0], (float)(90 * DEG));
             EXPECT_EQ(s.gyro[1], (float)(-45.5 * DEG));
             EXPECT_EQ(s.gyro[2], 0.0f);  // 1e300 deg/s is beyond the float range
             EXPECT_EQ(s.accel[0], 9.81f);
             EXPECT_EQ(s.accel[1], 0.0f);
             EXPECT_EQ(s.accel[2], -1.0f);
             EXPECT_EQ(r.d.samples[1].t_us, 3);  // halves away from zero
             EXPECT_EQ(r.d.samples[1].gyro[0], (float)DEG);  // the first of a repeated key
             EXPECT_EQ(r.d.samples[2].t_us, -3);
         }},
        {"imu that is not an array", frame_line("\"startTimestampUs\":1,\"imu\":{\"sampleTimestampUs\":1}"), 1, 0, 0,
         nullptr},
        {"frame that is not an object", "{\"frame\":[1]}\n{\"frame\":\"x\"}\n", 0, 0, 0, nullptr},
        {"lines: CRLF, trailing spaces, blank, last without line feed",
         "\r\n   \r\n" + std::string("{\"frame\":{\"startTimestampUs\":1}}  \r\n\n \n") +
             "{\"frame\":{\"startTimestampUs\":2}}\r \r",
         2, 0, 0, nullptr},
        {"failed lines counted, other values ignored",
         "[1,2\n{\"a\" 1}\n{}\n{} x\n[1]\n\"s\"\n17\ntrue\n{\"frame\":{\"startTimestampUs\":1,}}\n"
         "{\"frame\":{\"startTimestampUs\":1}} {\n" +
             std::string("{\"x\":1\0}\n", 9) + "\"abc\\\n",
         0, 0, 7, nullptr},
        {"leading white space in a line", " \t{\"frame\":{\"startTimestampUs\":1}}\n", 1, 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        ASSERT_EQ(r.jsonl(c.text), 0);
        // A text counts as a file even when none of its lines adds a frame.
        EXPECT_EQ(r.d.files, 1);
        EXPECT_EQ(r.g.n_frames, c.frames);
        EXPECT_EQ(r.d.sample_count, c.samples);
        // The case of failed lines expects 7: an unclosed array, a missing colon, text after a
        // complete value (twice), a trailing comma, a NUL inside an object and an unclosed string.
        // Valid JSON of another type is ignored without being counted, and a valid frame object
        // followed by more text adds no frame.
        EXPECT_EQ(r.g.lines_failed, c.failed);
        // The checks index frames and samples, so they run when the counts are right; otherwise a
        // wrong count would turn into a read outside the arrays.
        if (c.check && r.g.n_frames == c.frames && r.d.sample_count == c.samples)
            c.check(r);
    }
}

TEST_F(imu_text, JsonlNumberRules)
{
    // The start time as every kind of token: only a finite number of 1 to
    // 63 bytes, consumed whole and within +-2^53 us, counts.
    const std::string digits63 = "1." + std::string(61, '0');
    // counts tells whether the token is accepted as a time; value is compared in that case alone.
    struct Case {
        std::string token;
        bool counts;
        double value;
    } cases[] = {
        {"12", true, 12},
        {"-12.5e1", true, -125},
        {"1E3", true, 1000},
        {digits63, true, 1},
        {digits63 + "0", false, 0},  // 64 bytes
        {"1e400", false, 0},
        {"-1e400", false, 0},
        {"nan", false, 0},
        {"-nan", false, 0},
        {"inf", false, 0},
        {"-inf", false, 0},
        {"0x10", false, 0},
        {"12abc", false, 0},
        {"-ab", false, 0},
        {"+1", false, 0},
        {"\"12\"", false, 0},
        {"true", false, 0},
        {"null", false, 0},
        {"[1]", false, 0},
        {"1e300", false, 0},
        {"9007199254740992", true, 9007199254740992.0},
        {"-9007199254740992", true, -9007199254740992.0},
        {"9007199254740996", false, 0},
    };
    // The case just outside the range uses 9007199254740996. 2^53 + 1 would not do, because it
    // rounds to 2^53 as a double and would be accepted.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.token);
        Reader r;
        ASSERT_EQ(r.jsonl(frame_line("\"startTimestampUs\":" + c.token)), 0);
        // A frame without a usable start is not added, so the frame count shows whether the token
        // counted, whether the value or the whole line was refused.
        ASSERT_EQ(r.g.n_frames, c.counts ? 1 : 0);
        if (c.counts) {
            EXPECT_EQ(r.g.frames[0].first_row_us, c.value);
        }
    }
    // Integer fields: truncated toward zero, 0 outside int32.
    struct IntCase {
        // iso stands for the integer fields. 2147483647.9 gives INT32_MAX and not 0, so the
        // fraction is cut off before the range is checked.
        const char *token;
        int32_t iso;
    } ints[] = {{"12.9", 12},          {"-12.9", -12},         {"2147483647", INT32_MAX},
                {"2147483647.9", INT32_MAX}, {"2147483648", 0}, {"-2147483648", INT32_MIN},
                {"-2147483649", 0},    {"1e300", 0},           {"1e400", 0}};
    for (const IntCase &c : ints) {
        SCOPED_TRACE(c.token);
        Reader r;
        ASSERT_EQ(r.jsonl(frame_line(std::string("\"startTimestampUs\":1,\"iso\":") + c.token)), 0);
        // An unusable iso costs the field and not the frame.
        ASSERT_EQ(r.g.n_frames, 1);
        EXPECT_EQ(r.g.frames[0].iso, c.iso);
    }
}

TEST_F(imu_text, JsonlHeaderAndClockBase)
{
    // The values are chosen to hit a limit or a conversion: escapes in the texts, names longer
    // than their fields, numbers with fractions or out of range, and a string where a height
    // belongs.
    const std::string header1 =
        "{\"header\":{\"camera\":{\"cameraBrand\":\"Br\\\"and\\\\\",\"cameraModel\":\"M\\n1\\t2\\r3\","
        "\"firmwareVersion\":\"f\\u00e9\\/\\b\",\"lensBrand\":\"" +
        std::string(70, 'L') + "\",\"lensModel\":\"lm\",\"imuOrientation\":\"YxZ-and-more\",\"pixelPitchXNm\":800.9,"
        "\"pixelPitchYNm\":1e300,\"sensorPixelWidth\":4080,\"sensorPixelHeight\":\"3060\","
        "\"additionalData\": {\"clock_base_us\": 1000, \"camera_id\": \"" + std::string(20, 'c') +
        "\", \"timestamp_source\": 3, \"principal_point\": \"pp\\u12\", \"stream_size\": \"4000x3000\", "
        "\"buffer_crop\": \"4000x 2250\"}},"
        "\"clip\":{\"frameWidth\":4000,\"frameHeight\":3000,\"recordFrameRate\":29.97,\"sensorFrameRate\":30,"
        "\"fileFrameRate\":24,\"imuSampleRate\":499.9,\"frameReadoutTimeUs\":8123.5}}}\n";
    Reader r;
    // A header's clock base applies to the lines after it until the next header. The same start of
    // 5 becomes 1005 under a base of 1000, -15 under -20, and 5 again after a header whose
    // additionalData has no base.
    ASSERT_EQ(r.jsonl(header1 + frame_line("\"startTimestampUs\":5,\"imu\":[{\"sampleTimestampUs\":6.4}]") +
                      "{\"header\":{\"camera\":{\"cameraBrand\":\"second\",\"additionalData\":{\"clock_base_us\":"
                      "-20}}}}\n" +
                      frame_line("\"startTimestampUs\":5") +
                      "{\"header\":{\"camera\":{\"additionalData\":{}}}}\n" + frame_line("\"startTimestampUs\":5")),
              0);
    // The first header filled the record; the later ones only set bases.
    EXPECT_STREQ(r.d.camera_brand, "Br\"and\\");
    // Escaped line feeds, tabs and returns become spaces, which keeps the text on one line.
    EXPECT_STREQ(r.d.camera_model, "M 1 2 3");
    EXPECT_STREQ(r.d.firmware, "f?/b");
    // 63 characters and the terminator fill the field of 64. The orientation keeps 7 characters
    // and the camera id 15 in the same way.
    EXPECT_EQ(std::string(r.d.lens_brand), std::string(63, 'L'));
    EXPECT_STREQ(r.d.lens_model, "lm");
    EXPECT_STREQ(r.d.orientation, "YxZ-and");
    EXPECT_EQ(r.d.pitch_x, 800);
    // 1e300 does not fit an int32 and becomes 0, while 800.9 above is cut to 800.
    EXPECT_EQ(r.d.pitch_y, 0);
    EXPECT_EQ(r.d.sensor_w, 4080);
    EXPECT_EQ(r.d.sensor_h, 0);  // a string where a number belongs
    EXPECT_EQ(std::string(r.d.camera_id), std::string(15, 'c'));
    EXPECT_EQ(r.d.ts_source, 3);
    EXPECT_STREQ(r.d.pp_note, "pp?");  // a cut \u escape reads no further
    ASSERT_NE(r.d.additional, nullptr);
    // additionalData is kept as its source text, spaces included, not as a rebuilt object. The
    // last character shows that the copy ends with the object.
    EXPECT_EQ(std::string(r.d.additional).substr(0, 24), "{\"clock_base_us\": 1000, ");
    EXPECT_EQ(std::string(r.d.additional).back(), '}');
    // The height of stream_size over that of buffer_crop, 3000 / 2250. The space after the x in
    // "4000x 2250" does no harm.
    EXPECT_EQ(r.g.crop_ratio, 3000.0 / 2250.0);
    EXPECT_EQ(r.d.lens_w, 4000);
    EXPECT_EQ(r.d.lens_h, 3000);
    EXPECT_EQ(r.d.record_fps, 29.97);
    EXPECT_EQ(r.d.sensor_fps, 30);
    EXPECT_EQ(r.d.src_file_fps, 24);
    EXPECT_EQ(r.d.imu_rate, 499);
    EXPECT_EQ(r.d.readout_us, 8123.5);
    EXPECT_EQ(r.d.clock_base_files, 2);  // 1000 and -20; the empty one is 0
    ASSERT_EQ(r.g.n_frames, 3);
    EXPECT_EQ(r.g.frames[0].first_row_us, 1005);
    EXPECT_EQ(r.g.frames[1].first_row_us, -15);
    EXPECT_EQ(r.g.frames[2].first_row_us, 5);
    ASSERT_EQ(r.d.sample_count, 1);
    // 6.4 + 1000 = 1006.4 is rounded to 1006: the clock base moves samples as well as frames.
    EXPECT_EQ(r.d.samples[0].t_us, 1006);

    // The next text starts at a clock base of 0 and its header fills nothing.
    ASSERT_EQ(r.jsonl("{\"header\":{\"camera\":{\"cameraModel\":\"other\"}}}\n" + frame_line("\"startTimestampUs\":5")),
              0);
    EXPECT_EQ(r.d.files, 2);
    EXPECT_STREQ(r.d.camera_model, "M 1 2 3");
    EXPECT_EQ(r.g.frames[3].first_row_us, 5);
    // A text with no header at all also starts from a base of 0, so nothing is carried over from
    // the text before.
    ASSERT_EQ(r.jsonl(frame_line("\"startTimestampUs\":7")), 0);
    EXPECT_EQ(r.g.frames[4].first_row_us, 7);

    // A clock base beyond 2^53 us counts as none; times pushed past 2^53 by
    // the base count as missing.
    Reader big;
    // 9007199254740000 is just inside 2^53 = 9007199254740992. Adding 5000 goes past it and the
    // frame is lost; adding 5 stays inside and the frame is kept.
    ASSERT_EQ(big.jsonl("{\"header\":{\"camera\":{\"additionalData\":{\"clock_base_us\":1e300}}}}\n" +
                        frame_line("\"startTimestampUs\":5") +
                        "{\"header\":{\"camera\":{\"additionalData\":{\"clock_base_us\":9007199254740000}}}}\n" +
                        frame_line("\"startTimestampUs\":5000") + frame_line("\"startTimestampUs\":5")),
              0);
    EXPECT_EQ(big.d.clock_base_files, 1);
    ASSERT_EQ(big.g.n_frames, 2);
    EXPECT_EQ(big.g.frames[0].first_row_us, 5);
    EXPECT_EQ(big.g.frames[1].first_row_us, 9007199254740005.0);
}

TEST_F(imu_text, JsonlCropRatio)
{
    // The ratio is stream height over crop height, or 0 when no crop can be told. The widths have
    // to be readable but do not enter the result, as "4000x2147483647" against "1x2" shows.
    struct Case {
        const char *stream, *crop;
        double ratio;
    } cases[] = {
        {"4000x3000", "4000x2250", 3000.0 / 2250.0},
        {"4000x3000", "4000x3000", 0},   // crop not smaller
        {"4000x2250", "4000x3000", 0},
        {"4000x3000", "4000x0", 0},
        {"4000x3000", "4000x-5", 0},
        {"4000x3000", "4000x99999999999", 0},  // overflow
        {"4000x2147483648", "4000x2", 0},
        {"4000x2147483647", "1x2", 2147483647.0 / 2},
        {" 4000x3000", "+4000x 1500 tail", 2},
        {"4000 x3000", "4000x1500", 0},  // nothing may stand before the x
        {"4000", "4000x1500", 0},
        {"x3000", "4000x1500", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.stream) + " / " + c.crop);
        Reader r;
        // The text is one header line without a line feed, which has to be read like a finished
        // line.
        ASSERT_EQ(r.jsonl(std::string("{\"header\":{\"camera\":{\"additionalData\":{\"stream_size\":\"") + c.stream +
                          "\",\"buffer_crop\":\"" + c.crop + "\"}}}}"),
                  0);
        EXPECT_EQ(r.g.crop_ratio, c.ratio);
    }
}

TEST_F(imu_text, JsonlIntrinsics)
{
    // matrix and extra are spliced in as raw JSON; extra brings its own leading comma.
    auto lens = [](const std::string &matrix, const std::string &extra) {
        return frame_line("\"startTimestampUs\":1,\"lens\":[{\"cameraIntrinsicMatrix\":" + matrix + extra + "}]");
    };
    Reader r;
    // The first usable matrix wins. Line one has fx 0 and is passed over, line two has no matrix,
    // line three is taken, and line four with 999 must change neither the matrix nor the
    // coefficients.
    ASSERT_EQ(r.jsonl(lens("[0,0,5,0,100,6,0,0,1]", "") +                          // fx 0: not taken
                      frame_line("\"startTimestampUs\":1,\"lens\":[{}]") +          // none
                      lens("[100.5,0,50.25,0,101.5,60.75,0,0,1]",
                           ",\"opencvStandard\":{\"coefficients\":[0.1,-0.2,\"x\"]}") +
                      lens("[999,0,1,0,999,1,0,0,1]", ",\"opencvStandard\":{\"coefficients\":[9,9,9,9,9]}")),
              0);
    EXPECT_EQ(r.d.lens_ok, 1);
    EXPECT_STREQ(r.d.lens_from, "jsonl");
    EXPECT_EQ(r.d.fx, 100.5);
    EXPECT_EQ(r.d.fy, 101.5);
    EXPECT_EQ(r.d.cx, 50.25);
    EXPECT_EQ(r.d.cy, 60.75);
    EXPECT_EQ(r.d.dist, 1);
    // The string in third place and the missing fourth and fifth coefficients all read as 0.
    const double k[5] = {0.1, -0.2, 0, 0, 0};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(r.d.k[i], k[i]) << i;
    // Lens values do not decide about the frame: the lines with an unusable or absent matrix add
    // theirs too.
    EXPECT_EQ(r.g.n_frames, 4);

    Reader bare;  // no coefficients: no distortion; a short matrix lacks fy
    // The matrix is read row by row, with fy at index 4. Four values lack it, so the first line
    // gives no lens; the second has fy 90 and takes the missing cy as 0.
    ASSERT_EQ(bare.jsonl(lens("[100,0,50,0]", "") + lens("[100,0,50,0,90]", "")), 0);
    EXPECT_EQ(bare.d.lens_ok, 1);
    EXPECT_EQ(bare.d.fy, 90);
    EXPECT_EQ(bare.d.cy, 0);
    EXPECT_EQ(bare.d.dist, 0);
}

TEST_F(imu_text, TextCopyRules)
{
    struct Case {
        // raw holds the bytes between the quotes, with escapes still in place; size is the room in
        // the output including the terminator. A surrogate pair is two escapes and so gives two
        // question marks.
        std::string raw;
        size_t size;
        const char *want;
    } cases[] = {
        {"a\\nb\\rc\\td", 64, "a b c d"},
        {"\\u00e9\\uD83D\\uDE00x", 64, "???x"},
        {"\\\"\\\\\\/\\b\\f\\q", 64, "\"\\/bfq"},
        {"raw\xc3\xa9", 64, "raw\xc3\xa9"},
        {"abcdef", 4, "abc"},
        {"ab\\u1", 64, "ab?"},    // \u with fewer than four bytes left
        {"ab\\", 64, "ab"},       // a lone backslash at the end
        {"\\n\\n\\n\\n", 3, "  "},
        {"", 8, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.raw);
        char *buf = (char *)malloc(c.raw.size() + 1);
        // No NUL is copied behind the text, so the function has to stop at the length it is given.
        memcpy(buf, c.raw.data(), c.raw.size());
        char out[64];
        // Filled with a visible letter, so that a missing terminator makes the comparison fail
        // instead of passing on leftover zeros.
        memset(out, 'Z', sizeof out);
        imu_copy_text(buf, c.raw.size(), out, c.size);
        EXPECT_STREQ(out, c.want);
        free(buf);
    }
}

namespace {

// A grid of n frames numbered from first (also the base), 1000 us apart,
// at fps, without the numbers in skip.
struct Grid {
    std::vector<ImuFrameNumber> e;
    int64_t base;
    double fps;
    // Points into e once table() has run, so it is valid for the current contents of e and for
    // this object, not for a copy.
    ImuFrameTable t = {};
    explicit Grid(int n = 10, int64_t first = 10, double fps_ = 10, std::vector<int64_t> skip = {})
        : base(first), fps(fps_)
    {
        for (int i = 0; i < n; i++) {
            bool gone = false;
            for (int64_t s : skip)
                gone |= s == first + i;
            // The time is taken from i even when earlier numbers are skipped: a missing number
            // leaves a hole in the table and does not move the later frames.
            if (!gone)
                e.push_back({first + i, (int64_t)i * 1000});
        }
    }
    const ImuFrameTable &table()
    {
        // Built anew at each call, because tests change e and base after construction and the
        // grids in a case table are copies.
        t = {e.data(), (int32_t)e.size(), base, 1000.0, fps};
        return t;
    }
};

const char GCSV_HEAD[] = "GYROFLOW IMU LOG\nversion,1.3\ntscale,0.001\n";

}  // namespace

// The default grid has 10 frames from number 10, 1000 us apart, at a rate of 10 fps. Log time and
// table time thus differ by a factor of 100, and a reader that used the row's time directly would
// give 150,000 where 1500 is expected.
TEST_F(imu_text, GcsvRows)
{
    struct Case {
        const char *name;
        std::string text;
        int samples, no_frame;
        std::function<void(const Reader &)> check;
    } cases[] = {
        {"frame number, fraction and values",
         std::string(GCSV_HEAD) + "gscale,0.5\nascale,2\nt,gx,gy,gz,ax,ay,az\n150,1,2,3,4,5,6\n0,1,1,1\n", 2, 0,
         [](const Reader &r) {
             // p = 150 ms x 10 fps = 1.5: frame 11 (1000 us), half way to 12.
             EXPECT_EQ(r.d.samples[0].t_us, 1500);
             // The gyro columns are multiplied by gscale alone. The accelerometer columns are
             // multiplied by ascale and then by 9.80665.
             EXPECT_EQ(r.d.samples[0].gyro[0], 0.5f);
             EXPECT_EQ(r.d.samples[0].gyro[2], 1.5f);
             EXPECT_EQ(r.d.samples[0].accel[0], (float)(4 * 2 * 9.80665));
             EXPECT_EQ(r.d.samples[0].accel[2], (float)(6 * 2 * 9.80665));
             // Row 0 comes after row 150 in the log and keeps that place: samples are appended in
             // row order, not sorted by time.
             EXPECT_EQ(r.d.samples[1].t_us, 0);
             EXPECT_EQ(r.d.samples[1].accel[0], 0.0f);  // four numbers: no accelerometer
             EXPECT_EQ(r.d.src_frames, 2);
         }},
        {"three numbers ignored, more than seven read as seven",
         std::string(GCSV_HEAD) + "t,gx,gy,gz\n10,1,2\n10,1,2,3,4,5,6,7,8,9\n10,1,2,3,4,5\n", 2, 0,
         [](const Reader &r) {
             // The seventh number is 6; the 7, 8 and 9 after it are dropped. A row of six numbers
             // has an incomplete accelerometer triple, so all three of its values stay 0.
             EXPECT_EQ(r.d.samples[0].accel[2], (float)(6 * 9.80665));
             EXPECT_EQ(r.d.samples[1].accel[0], 0.0f);  // six numbers: no accelerometer
         }},
        {"numbers as the C conversion reads them",
         std::string(GCSV_HEAD) + "t,gx\n 10, 1.5e0,2,3x,4\n 10,1 ,2,3\n10,0x10,2,3\nnan,1,2,3\n10,1,,3\n10,1e400,2,3\n", 1, 0,
         [](const Reader &r) {
             // One of the six rows counts. "3x" still gives its 3, which completes the four
             // numbers needed, and reading ends at the x. The others stop short at a space before
             // a comma, the x of 0x10, a nan, an empty field or a value that overflows.
             EXPECT_EQ(r.d.samples[0].gyro[0], 1.5f);  // spaces before a number, not after
         }},
        {"time beyond the frames", std::string(GCSV_HEAD) + "t,gx\n1e300,1,2,3\n-1e300,1,2,3\n2000,1,2,3\n-1,1,2,3\n",
         0, 4, nullptr},
        {"tscale 0 or negative places no row",
         std::string(GCSV_HEAD) + "tscale,0\nt,\n150,1,2,3\n", 0, 1, nullptr},
        {"negative tscale", std::string(GCSV_HEAD) + "tscale,-0.001\nt,\n-150,1,2,3\n", 0, 1, nullptr},
        {"unreadable tscale is 0.001", std::string(GCSV_HEAD) + "tscale,nan\nt,\n150,1,2,3\n", 1, 0,
         [](const Reader &r) { EXPECT_EQ(r.d.samples[0].t_us, 1500); }},
        {"fps 1e300", std::string(GCSV_HEAD) + "fps,1e300\nt,\n150,1,2,3\n", 0, 1, nullptr},
        {"log fps over the table's", std::string(GCSV_HEAD) + "fps,20\nt,\n150,1,2,3\n", 1, 0,
         [](const Reader &r) {
             // The rate in the log replaces the table's 10: 0.150 s x 20 = 3, counted from base
             // 10.
             EXPECT_EQ(r.d.samples[0].t_us, 3000);  // p = 3: frame 13
             EXPECT_EQ(r.d.gcsv_fps, 20);
         }},
        {"unreadable scales are 1", std::string(GCSV_HEAD) + "gscale,x\nascale,\nt,\n0,2,2,2,3,3,3\n", 1, 0,
         [](const Reader &r) {
             EXPECT_EQ(r.d.samples[0].gyro[0], 2.0f);
             EXPECT_EQ(r.d.samples[0].accel[0], (float)(3 * 9.80665));
         }},
        {"rates beyond the float range are 0", std::string(GCSV_HEAD) + "gscale,1e300\nt,\n0,2,2,2\n", 1, 0,
         [](const Reader &r) { EXPECT_EQ(r.d.samples[0].gyro[0], 0.0f); }},
        {"CRLF and no final line feed", "tscale,0.001\r\nt,gx\r\n150,1,2,3\r\n250,1,2,3", 2, 0,
         [](const Reader &r) { EXPECT_EQ(r.d.samples[1].t_us, 2500); }},
        {"no column line: no rows", std::string(GCSV_HEAD) + "150,1,2,3\n", 0, 0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Grid grid;
        Reader r;
        ASSERT_EQ(r.gcsv(c.text, grid.table()), 0);
        EXPECT_EQ(r.d.files, 1);
        EXPECT_EQ(r.d.sample_count, c.samples);
        EXPECT_EQ(r.d.src_frames, c.samples);
        // Rows that are well formed but fall on no frame are counted apart from rows that do not
        // parse. With 10 frames at 10 fps, 2000 ms is position 20, beyond the last.
        EXPECT_EQ(r.g.rows_no_frame, c.no_frame);
        if (c.check && r.d.sample_count == c.samples)
            c.check(r);
    }
}

// A row between two frames is placed by its fraction of a step. The step is the one to the next
// frame number, else the one from the previous number, else the table's own grid step.
TEST_F(imu_text, GcsvFrameSteps)
{
    const std::string log = std::string(GCSV_HEAD) + "t,\n150,1,2,3\n";
    struct Case {
        const char *name;
        Grid grid;
        int64_t t_us;
    } cases[] = {
        {"to the next number", Grid(), 1500},
        {"from the previous number when the next is missing", Grid(10, 10, 10, {12}), 1500},
        {"one grid step alone", Grid(1, 11, 10), 500},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The grid's single frame is number 11 while its base was set to 11 as well. Moving the
        // base to 10 puts the row, at position 1.5, on that frame: 0 + 0.5 x 1000 = 500.
        if (c.grid.e.size() == 1)
            c.grid.base = 10;  // row frame 1 is number 11
        Reader r;
        ASSERT_EQ(r.gcsv(log, c.grid.table()), 0);
        ASSERT_EQ(r.d.sample_count, 1);
        EXPECT_EQ(r.d.samples[0].t_us, c.t_us);
    }
    // Uneven steps: frame 11 at 1000 us, frame 12 at 1600 us.
    Grid uneven;
    // Entry 2 is frame 12. The step from frame 11 is now 600 us, so the row lies at 1000 + 0.5 x
    // 600 = 1300, where the grid step would give 1500.
    uneven.e[2].time_us = 1600;
    Reader r;
    ASSERT_EQ(r.gcsv(log, uneven.table()), 0);
    EXPECT_EQ(r.d.samples[0].t_us, 1300);
    // A number missing from the table, and a base whose sum overflows.
    Grid gap(10, 10, 10, {11});
    // The row falls on number 11, which is not in the table. It is counted as having no frame
    // instead of being moved to a neighbour.
    Reader g;
    ASSERT_EQ(g.gcsv(log, gap.table()), 0);
    EXPECT_EQ(g.g.rows_no_frame, 1);
    Grid top(2, INT64_MAX - 1, 10);
    // Position 1 on this base would be INT64_MAX + 1. Signed overflow is undefined in C, so the
    // sum has to be checked before it is made.
    top.base = INT64_MAX;
    Reader o;
    ASSERT_EQ(o.gcsv(log, top.table()), 0);
    EXPECT_EQ(o.d.sample_count, 0);
    EXPECT_EQ(o.g.rows_no_frame, 1);
    // A log without fps and a table without a rate: 30 fps.
    Grid slow(10, 10, 0);
    // 0.050 s x 30 = 1.5, so the row again lies half way between frames 11 and 12.
    Reader f;
    ASSERT_EQ(f.gcsv(std::string(GCSV_HEAD) + "t,\n50,1,2,3\n", slow.table()), 0);
    EXPECT_EQ(f.d.gcsv_fps, 30);
    EXPECT_EQ(f.d.samples[0].t_us, 1500);  // p = 1.5
}

TEST_F(imu_text, GcsvKeyLines)
{
    Grid grid;
    Reader r;
    // Several texts are longer than their fields, and the keys of the intrinsics are complete, so
    // one log shows both the cutting and the lens being taken.
    const std::string first = "GYROFLOW IMU LOG\nid,Model One\norientation,YxZ-long\nois,stabilised\n"
                              "camera_id,0123456789abcdefgh\nframe_readout_time,8.5\ntimestamp_source,3\n"
                              "intrinsics_source,android\nfx,1000\nfy,1001\ncx,500\ncy,400\nk1,0.1\nk2,0.2\n"
                              "p1,0.3\np2,0.4\nk3,0.5\ntime_stretch,2\ngscale,0.5\nfps,20\nt,\n0,1,2,3\n";
    ASSERT_EQ(r.gcsv(first, grid.table()), 0);
    EXPECT_STREQ(r.d.camera_model, "Model One");
    EXPECT_STREQ(r.d.orientation, "YxZ-lon");
    EXPECT_STREQ(r.d.ois, "stabili");
    EXPECT_STREQ(r.d.camera_id, "0123456789abcde");
    // The log gives milliseconds; the record holds microseconds.
    EXPECT_EQ(r.d.readout_us, 8500);
    EXPECT_EQ(r.d.ts_source, 3);
    EXPECT_STREQ(r.d.intrinsics_source, "android");
    EXPECT_EQ(r.d.lens_ok, 1);
    EXPECT_STREQ(r.d.lens_from, "gcsv");
    EXPECT_EQ(r.d.fx, 1000);
    EXPECT_EQ(r.d.cy, 400);
    EXPECT_EQ(r.d.dist, 1);
    // The stored order is k1, k2, p1, p2, k3, as in OpenCV, and not the order k1, k2, k3 of the
    // names.
    const double k[5] = {0.1, 0.2, 0.3, 0.4, 0.5};
    for (int i = 0; i < 5; i++)
        EXPECT_EQ(r.d.k[i], k[i]) << i;
    EXPECT_EQ(r.d.time_stretch, 2);
    EXPECT_EQ(r.d.gcsv_fps, 20);
    EXPECT_EQ(r.d.samples[0].gyro[0], 1.0f);  // gscale 0.5 x time_stretch 2
    // The second log: texts set only when empty, the readout only while not
    // positive, the intrinsics while they came from a log; scales start
    // afresh and the first time stretch and fps stay.
    const std::string second = "id,Other\norientation,XYZ\nois,on\ncamera_id,7\nframe_readout_time,9\n"
                               "timestamp_source,1e300\nintrinsics_source,derived\nfx,2000\ntime_stretch,3\n"
                               "fps,5\nt,\n0,1,2,3\n";
    ASSERT_EQ(r.gcsv(second, grid.table()), 0);
    EXPECT_EQ(r.d.files, 2);
    EXPECT_STREQ(r.d.camera_model, "Model One");
    EXPECT_STREQ(r.d.orientation, "YxZ-lon");
    EXPECT_EQ(r.d.readout_us, 8500);
    // An unusable value for this key overwrites the earlier 3 with 0; it is not kept like the
    // texts above.
    EXPECT_EQ(r.d.ts_source, 0);
    EXPECT_STREQ(r.d.intrinsics_source, "derived");
    EXPECT_EQ(r.d.fx, 2000);
    EXPECT_EQ(r.d.time_stretch, 2);
    EXPECT_EQ(r.d.gcsv_fps, 20);
    // 1 x gscale 1 x time_stretch 3. The second log's own stretch applies to its rows although the
    // record goes on showing the first log's 2.
    EXPECT_EQ(r.d.samples[1].gyro[0], 3.0f);  // gscale back to 1
    EXPECT_EQ(r.d.src_frames, 2);

    // A lens from a profile is kept; stretch values not above 0 count as 1.
    Reader p;
    // Set by hand to stand for a profile read earlier; a log may replace a lens from another log
    // but not this one.
    p.d.lens_ok = 1;
    strcpy(p.d.lens_from, "lensprofile");
    p.d.fx = 7;
    ASSERT_EQ(p.gcsv("fx,1000\nk1,0.5\ntime_stretch,-2\nframe_readout_time,x\nt,\n0,1,2,3\n", grid.table()), 0);
    EXPECT_EQ(p.d.fx, 7);
    EXPECT_EQ(p.d.dist, 0);
    // The stretch of -2 is not recorded, and the rates are scaled by 1, as the gyro value below
    // shows.
    EXPECT_EQ(p.d.time_stretch, 0);
    EXPECT_EQ(p.d.readout_us, 0);
    EXPECT_EQ(p.d.samples[0].gyro[0], 1.0f);
}

TEST_F(imu_text, LensProfiles)
{
    // Covers every key the cases check. 12.5 ms has to become 12,500 us, and the note yields
    // "Off", the text after its semicolon.
    const std::string good =
        "{\"fisheye_params\":{\"camera_matrix\":[[100.5,0,50.25],[0,200.75,60.5],[0,0,1]],\"distortion_coeffs\":"
        "[0.1,-0.2,0.3,-0.4]},\"calib_dimension\":{\"w\":640,\"h\":480},\"frame_readout_time\":12.5,"
        "\"note\":\"Error: 1; Off\"}";
    struct Case {
        const char *name;
        std::string text;
        int rc;
        std::function<void(const ImuData &)> check;
    } cases[] = {
        {"a whole profile", good, 0,
         [](const ImuData &d) {
             EXPECT_EQ(d.lens_ok, 1);
             EXPECT_STREQ(d.lens_from, "lensprofile");
             EXPECT_EQ(d.fx, 100.5);
             EXPECT_EQ(d.fy, 200.75);
             EXPECT_EQ(d.cx, 50.25);
             EXPECT_EQ(d.cy, 60.5);
             const double k[5] = {0.1, -0.2, 0.3, -0.4, 0};
             for (int i = 0; i < 5; i++)
                 EXPECT_EQ(d.k[i], k[i]) << i;
             EXPECT_EQ(d.dist, 1);
             EXPECT_EQ(d.lens_w, 640);
             EXPECT_EQ(d.lens_h, 480);
             EXPECT_EQ(d.readout_us, 12500);
             EXPECT_STREQ(d.pp_note, "Off");
             EXPECT_STREQ(d.warnings, "");
         }},
        {"bytes after the object", good + " x", -1,
         [](const ImuData &d) {
             // A text that does not parse adds the warning and leaves the other fields alone: the
             // preset readout is still 777 and the note is empty.
             EXPECT_STREQ(d.warnings, "lensprofile.json не разобран");
             EXPECT_EQ(d.lens_ok, 0);
             EXPECT_EQ(d.fx, 0);
             EXPECT_EQ(d.lens_w, 0);
             EXPECT_EQ(d.readout_us, 777);
             EXPECT_STREQ(d.pp_note, "");
         }},
        {"white space after the object", "\n " + good + " \r\n\t", 0, nullptr},
        {"not an object", "[1,2]", -1, [](const ImuData &d) { EXPECT_STREQ(d.warnings, "lensprofile.json не разобран"); }},
        {"cut", good.substr(0, good.size() - 1), -1, nullptr},
        {"empty", "", -1, nullptr},
        {"fx 0: no lens, the rest read",
         "{\"fisheye_params\":{\"camera_matrix\":[[0,0,50],[0,200,60]],\"distortion_coeffs\":[1]},"
         "\"calib_dimension\":{\"w\":640},\"frame_readout_time\":0}",
         0,
         [](const ImuData &d) {
             // The matrix decides about the whole lens: with fx 0 neither cx nor the coefficients
             // are taken. The dimension does not depend on it and is still read, its missing h as
             // 0.
             EXPECT_EQ(d.lens_ok, 0);
             EXPECT_EQ(d.cx, 0);
             EXPECT_EQ(d.k[0], 0);
             EXPECT_EQ(d.lens_w, 640);
             EXPECT_EQ(d.lens_h, 0);
             EXPECT_EQ(d.readout_us, 777);  // 0 leaves it
         }},
        {"zero coefficients: no distortion, readout null and negative",
         "{\"fisheye_params\":{\"camera_matrix\":[[1,0,0],[0,1,0]],\"distortion_coeffs\":[0,0,0,0,0,9]},"
         "\"frame_readout_time\":null}",
         0,
         [](const ImuData &d) {
             EXPECT_EQ(d.lens_ok, 1);
             // Five coefficients are looked at and they are 0, so there is no distortion; the
             // sixth, 9, does not count.
             EXPECT_EQ(d.dist, 0);
             EXPECT_EQ(d.readout_us, 777);
             EXPECT_EQ(d.lens_w, 0);  // no calib_dimension: untouched
         }},
        {"matrix of the wrong shape", "{\"fisheye_params\":{\"camera_matrix\":[1,0,0,0,1,0,0,0,1]}}", 0,
         [](const ImuData &d) { EXPECT_EQ(d.lens_ok, 0); }},
        {"readout negative", "{\"frame_readout_time\":-3}", 0,
         [](const ImuData &d) { EXPECT_EQ(d.readout_us, 777); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Reader r;
        // A preset that no profile here contains, so a readout that was left alone can be told
        // from one that was set to 0.
        r.d.readout_us = 777;
        EXPECT_EQ(r.lens(c.text), c.rc);
        if (c.check)
            c.check(r.d);
    }
    // The principal-point note: from the second character after the first
    // semicolon, only into an empty note.
    struct Note {
        const char *note;
        const char *pp;
    } notes[] = {{"a; b", "b"},    {"a;  b", " b"},         {"a;bc;d", "c;d"}, {"a;", ""},
                 {"a; ", ""},      {"no semicolon", ""},    {"\\t;\\u00e9z", "z"}, {";", ""}};
    for (const Note &n : notes) {
        SCOPED_TRACE(n.note);
        Reader r;
        ASSERT_EQ(r.lens(std::string("{\"note\":\"") + n.note + "\"}"), 0);
        EXPECT_STREQ(r.d.pp_note, n.pp);
    }
    Reader kept;
    strcpy(kept.d.pp_note, "earlier");
    ASSERT_EQ(kept.lens("{\"note\":\"x; y\"}"), 0);
    EXPECT_STREQ(kept.d.pp_note, "earlier");
    // A negative length is refused even though the text itself is a valid object.
    Reader neg;
    EXPECT_EQ(lens_profile_parse(&neg.d, "{}", -1), -1);
}

TEST_F(imu_text, Warnings)
{
    ImuData d = {};
    imu_warn(&d, "first %d", 1);
    imu_warn(&d, "time_stretch %.6g", 2.5);
    EXPECT_STREQ(d.warnings, "first 1; time_stretch 2.5");

    // At 507 bytes one more message is cut at 511 bytes; at 508 nothing is
    // added.
    for (size_t used : {507u, 508u, 511u}) {
        SCOPED_TRACE(used);
        ImuData w = {};
        // The zero bytes from the initialiser end the text, since memset writes none.
        memset(w.warnings, 'a', used);
        imu_warn(&w, "%s", "bcdefgh");
        const std::string got = w.warnings;
        // The field holds 511 bytes and a NUL. From 507 the separator brings the text to 509 and
        // two more bytes fit, "bc". From 508 the separator would leave room for a single byte, and
        // the message is dropped whole, separator included.
        if (used >= 508)
            EXPECT_EQ(got, std::string(used, 'a'));
        else
            EXPECT_EQ(got, std::string(used, 'a') + "; bc");
        EXPECT_LE(got.size(), 511u);
    }
    // A Cyrillic message cut at the field's end ends on a whole character.
    for (size_t used = 495; used < 508; used++) {
        SCOPED_TRACE(used);
        ImuData w = {};
        memset(w.warnings, 'a', used);
        imu_warn(&w, "lensprofile.json не разобран");
        imu_warn(&w, "жжжжжжжжжжжжжжжжжжжжжжжж");
        const std::string got = w.warnings;
        EXPECT_LE(got.size(), 511u);
        EXPECT_EQ(got.compare(0, used + 2, std::string(used, 'a') + "; "), 0);
        // Every byte from the message is in whole UTF-8 characters.
        const unsigned char last = (unsigned char)got.back();
        EXPECT_TRUE(last < 0x80 || (last & 0xC0) == 0x80);
        size_t i = used + 2;
        // Steps through the message by lead byte: below 0x80 is one byte, 110xxxxx is two,
        // anything else is taken as three. A character that runs past the end fails the check.
        while (i < got.size()) {
            const unsigned char c = (unsigned char)got[i];
            const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : 3;
            ASSERT_LE(i + len, got.size());
            i += len;
        }
    }
    imu_free(&d);
    // Null has to be accepted and do nothing.
    imu_free(nullptr);
}

TEST_F(imu_text, GrowthLimits)
{
    int32_t cap = 0;
    // The result is 1 when a larger array is needed, 0 when there is still room and -1 when the
    // count cannot grow. The arguments are the count, the capacity, the first capacity and the
    // element size.
    EXPECT_EQ(imu_grow_cap(0, 0, 4096, 32, &cap), 1);
    EXPECT_EQ(cap, 4096);
    EXPECT_EQ(imu_grow_cap(5, 4096, 4096, 32, &cap), 0);
    EXPECT_EQ(cap, 4096);
    EXPECT_EQ(imu_grow_cap(4096, 4096, 4096, 32, &cap), 1);
    EXPECT_EQ(cap, 8192);
    // Twice 2^30 is 2^31, one more than an int32 can hold, so the capacity is set to INT32_MAX
    // instead of wrapping to a negative number.
    EXPECT_EQ(imu_grow_cap(1 << 30, 1 << 30, 4096, 32, &cap), 1);
    EXPECT_EQ(cap, INT32_MAX);  // doubling stops at the int32 limit
    EXPECT_EQ(imu_grow_cap(INT32_MAX, INT32_MAX, 4096, 32, &cap), -1);

    // A full sample count refuses the next sample without touching memory.
    ImuData d = {};
    ImuSample s = {};
    ASSERT_EQ(imu_sample_append(&d, &s), 0);
    EXPECT_EQ(d.sample_cap, 4096);
    // The array still has room for 4096 samples while the counts claim it is full at the limit.
    // The refusal must therefore come before the write, which would land far outside the array.
    d.sample_count = d.sample_cap = INT32_MAX;
    EXPECT_EQ(imu_sample_append(&d, &s), -1);
    Grid grid;
    ImuGather g = {};
    const char row[] = "t,\n0,1,2,3\n";
    // Both readers have to pass the refusal on as -1 and not skip the sample.
    EXPECT_EQ(imu_gcsv_read(&d, &g, &grid.table(), row, strlen(row)), -1);
    const char line[] = "{\"frame\":{\"startTimestampUs\":1,\"imu\":[{\"sampleTimestampUs\":1}]}}";
    EXPECT_EQ(imu_jsonl_read(&d, &g, line, strlen(line)), -1);
    // The frame is recorded before its samples are read, so it remains after the failure; the
    // gather state still has to be freed.
    EXPECT_EQ(g.n_frames, 1);
    // Puts back the true count before freeing, so that nothing works from the invented one.
    d.sample_count = d.sample_cap = 1;
    imu_free(&d);
    imu_gather_free(&g);
    imu_gather_free(nullptr);
}

TEST_F(imu_text, NumbersMatchTheFullConversion)
{
    // Every spelling through the sidecar number rule gives the bits the
    // locale-independent full conversion gives.
    uint64_t rng = 0x243F6A8885A308D3ull;
    // A xorshift generator with a fixed seed: the same numbers come up in every run, so a failure
    // can be repeated. The state must not be 0, or it would stay 0.
    auto next = [&] {
        rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
        return rng;
    };
    // Picked around the places where a short conversion goes wrong: 2^53 and 2^64, more digits
    // than a double holds, 1e22 as the largest power of ten that is exact in a double, the
    // smallest and largest doubles, and leading zeros.
    std::vector<std::string> numbers = {"0", "-0", "0.0", "-0.0", "1", "9007199254740992", "9007199254740993",
                                        "18446744073709551615", "18446744073709551616", "1234567890123456789",
                                        "12345678901234567890", "0.1", "1e22", "1e23", "1e-22", "1e-23",
                                        "123456789.12345678", "4.9e-324", "2.2250738585072014e-308",
                                        "1.7976931348623157e308", "00012", "-00.5", "1E+05", "1e-0",
                                        "0.000000000000000000000000001", "12345678", "1234567", "123456789",
                                        "-12345678.87654321", "99999999999999999999e-5"};
    for (int i = 0; i < 20000; i++) {
        std::string s = next() % 2 ? "-" : "";
        // 1 to 12 digits before the point and 0 to 13 after it, with an exponent of -30 to 29 on
        // about a third of the numbers. The longest spelling is 31 bytes, well inside the limit of
        // 63.
        const int int_digits = 1 + (int)(next() % 12), frac_digits = (int)(next() % 14);
        for (int k = 0; k < int_digits; k++)
            s += (char)('0' + next() % 10);
        if (frac_digits) {
            s += '.';
            for (int k = 0; k < frac_digits; k++)
                s += (char)('0' + next() % 10);
        }
        if (next() % 3 == 0) {
            s += next() % 2 ? 'e' : 'E';
            const int e = (int)(next() % 60) - 30;
            s += (e < 0 ? "-" : next() % 2 ? "+" : "") + std::to_string(e < 0 ? -e : e);
        }
        numbers.push_back(s);
    }
    // The numbers are parsed as one array, so element i of the root is numbers[i] and the tokens
    // come from the parser as they do for a sidecar.
    std::string text = "[";
    for (size_t i = 0; i < numbers.size(); i++)
        text += (i ? "," : "") + numbers[i];
    text += "]";
    JsonParser p = {};
    ASSERT_EQ(json_parse_text(&p, text.data(), text.size()), 0);
    for (size_t i = 0; i < numbers.size(); i++) {
        SCOPED_TRACE(numbers[i]);
        double want = 0, got = 0;
        const std::string &s = numbers[i];
        // The reference counts when it consumes the whole spelling and gives a finite value; the
        // sidecar rule adds just the length limit to that.
        const bool full = vx_strtod_c(s.data(), s.data() + s.size(), &want) == s.size() && std::isfinite(want);
        const bool ok = imu_json_number(&p, json_at(&p, 0, (int)i), &got);
        ASSERT_EQ(ok, full && s.size() <= 63);
        if (ok) {
            // Compares the bits, because == would take -0 for 0 and hide a lost sign.
            EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << got << " " << want;
        }
    }
    json_parser_free(&p);
}
