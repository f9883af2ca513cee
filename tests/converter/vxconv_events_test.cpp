// vxconv's event lines: every form with fixed values against its text byte for
// byte, also under a German locale, and every line through jq; the JSON string
// writer's escapes and its replacement of bytes that are not UTF-8; the error
// table.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>

#include "converter/conv_events.h"
#include "core/clip/export/clip_report.h"
#include "encoders/hw_encoder.h"
#include "tests/support/test_util.h"

namespace
{

// Captures what a printer writes to a stream.
template <typename Fn> std::string capture(Fn fn)
{
    // open_memstream allocates the buffer and stores its address and size through these two
    // pointers, so both must outlive the stream. The buffer belongs to the caller and has to be
    // freed here.
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    // The placeholder equals none of the expected texts in the table, so a stream that cannot be
    // opened turns up as a failed comparison rather than a crash.
    if (!f)
        return "(no stream)";
    fn(f);
    // Closing comes before any use of buf and len, because the stream only brings them up to date
    // on a flush or a close.
    fclose(f);
    // Built from the length, not up to the first zero byte, so a stray NUL in a printer's output
    // makes the comparison fail instead of cutting the text short.
    std::string s(buf, len);
    free(buf);
    return s;
}

// One event line with fixed input. The printer is a plain function pointer, so the lambdas in the
// table can capture nothing and each builds its own values inside. The expected text includes the
// newline that ends the line.
struct EventCase {
    const char *name;
    void (*print)(FILE *f);
    const char *expected;
};

// Three tests walk this table: the byte comparison, the German locale run and the jq run, so a new
// row is covered by all of them. Each row must print exactly one JSON object, because the jq test
// counts objects against the number of rows. The rows also pin rounding and the handling of values
// that are not finite: 153.6 ms comes out as 154, and a NAN rate as 0.00.
const EventCase k_events[] = {
    {"error", [](FILE *f) { conv_ev_error(f, "open", "cannot open the file"); },
     "{\"ev\":\"error\",\"code\":\"open\",\"msg\":\"Could not read the clip\",\"detail\":\"cannot "
     "open the file\"}\n"},
    {"error escapes",
     [](FILE *f) { conv_ev_error(f, "lut", "a\"b\\c\td\ne \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"); },
     "{\"ev\":\"error\",\"code\":\"lut\",\"msg\":\"Could not read the LUT\","
     "\"detail\":\"a\\\"b\\\\c\\u0009d\\u000ae \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}\n"},
    {"error null detail", [](FILE *f) { conv_ev_error(f, "nomem", nullptr); },
     "{\"ev\":\"error\",\"code\":\"nomem\",\"msg\":\"Not enough memory\",\"detail\":\"\"}\n"},
    {"error unknown code", [](FILE *f) { conv_ev_error(f, "zzz", "x"); },
     "{\"ev\":\"error\",\"code\":\"zzz\",\"msg\":\"Internal converter error\",\"detail\":\"x\"}\n"},
    {"error export", [](FILE *f) { conv_ev_error_export(f, "write", 1.5, "{\"code\":-4}"); },
     "{\"ev\":\"error\",\"code\":\"write\",\"msg\":\"Could not write the file\",\"sec\":1.50,"
     "\"result\":{\"code\":-4}}\n"},
    {"start video",
     [](FILE *f) {
         // The members are set by position, so a change to the struct's order has to be carried
         // over here. 30000/1001 is 29.97003, which gives 29.9700 at four decimals, and the triple
         // 9, 16, 9 becomes one string joined with slashes. The last member is null and leaves no
         // key behind: the line ends after gl.
         ConvStartVideo e = {"A",
                             "/o/A.mov",
                             240,
                             3840,
                             2160,
                             30000.0 / 1001.0,
                             1.0,
                             "grid",
                             "gpu",
                             {9, 16, 9},
                             2002,
                             "NVENC 12.1 | HEVC Main10",
                             "Mesa | llvmpipe",
                             nullptr};
         conv_ev_start_video(f, &e);
     },
     "{\"ev\":\"start\",\"clip\":\"A\",\"out\":\"/o/A.mov\",\"frames\":240,\"w\":3840,\"h\":2160,"
     "\"fps\":29.9700,\"stretch\":1.000000,\"timing\":\"grid\",\"dev\":\"gpu\",\"vui\":\"9/16/9\","
     "\"shift\":2002,\"encoder\":\"NVENC 12.1 | HEVC Main10\",\"gl\":\"Mesa | llvmpipe\"}\n"},
    {"start cineform",
     [](FILE *f) {
         // The empty gl text is still printed, as a key with an empty string, while the null last
         // member adds nothing to the line.
         ConvStartCineform e = {"B",    "o/B.mov", 10, 1920,  1080,  24.0, 1.25,
                                "shot", "avx2",    4,  "cpu", "cpu", "",  nullptr};
         conv_ev_start_cineform(f, &e);
     },
     "{\"ev\":\"start\",\"clip\":\"B\",\"out\":\"o/B.mov\",\"frames\":10,\"w\":1920,\"h\":1080,"
     "\"fps\":24.0000,\"stretch\":1.250000,\"timing\":\"shot\",\"isa\":\"avx2\",\"workers\":4,"
     "\"dev\":\"cpu\",\"enc\":\"cpu\",\"gl\":\"\"}\n"},
    {"start cdng", [](FILE *f) { conv_ev_start_cdng(f, "C", "out/C"); },
     "{\"ev\":\"start\",\"clip\":\"C\",\"out\":\"out/C\",\"mode\":\"cdng\"}\n"},
    {"progress", [](FILE *f) { conv_ev_progress(f, 24, 240, 12.5); },
     "{\"ev\":\"progress\",\"done\":24,\"total\":240,\"fps\":12.50}\n"},
    {"progress not finite", [](FILE *f) { conv_ev_progress(f, 0, 240, NAN); },
     "{\"ev\":\"progress\",\"done\":0,\"total\":240,\"fps\":0.00}\n"},
    {"progress files", [](FILE *f) { conv_ev_progress_files(f, 20, 100, 123456789012ull); },
     "{\"ev\":\"progress\",\"done\":20,\"total\":100,\"bytes\":123456789012}\n"},
    {"note frame", [](FILE *f) { conv_ev_note_frame(f, 3, "decode failed"); },
     "{\"ev\":\"note\",\"frame\":3,\"msg\":\"decode failed\"}\n"},
    {"note frame empty", [](FILE *f) { conv_ev_note_frame(f, 17, ""); },
     "{\"ev\":\"note\",\"frame\":17,\"msg\":\"frame not read\"}\n"},
    {"note sound", [](FILE *f) { conv_ev_note_sound(f, "sound read failed"); },
     "{\"ev\":\"note\",\"msg\":\"sound read failed\"}\n"},
    {"note no model", [](FILE *f) { conv_ev_note_no_model(f, "too few frames"); },
     "{\"ev\":\"note\",\"msg\":\"too few frames\",\"fallback\":\"no-model\"}\n"},
    {"note no nr", [](FILE *f) { conv_ev_note_no_nr(f); },
     "{\"ev\":\"note\",\"msg\":\"the frame is too small for noise "
     "reduction\",\"fallback\":\"no-nr\"}\n"},
    {"note cpu encoder", [](FILE *f) { conv_ev_note_cpu_encoder(f, "stand: --stand-gpu-fail"); },
     "{\"ev\":\"note\",\"msg\":\"stand: --stand-gpu-fail\",\"fallback\":\"cpu-encoder\"}\n"},
    {"note main upload", [](FILE *f) { conv_ev_note_main_upload(f); },
     "{\"ev\":\"note\",\"msg\":\"no second GL context: frames are uploaded by the main "
     "thread\"}\n"},
    {"prepare", [](FILE *f) { conv_ev_prepare(f, "MHC, ISO table, FIT, FLOOR", 4, 12, 153.6); },
     "{\"ev\":\"prepare\",\"model\":\"MHC, ISO table, FIT, "
     "FLOOR\",\"modules\":4,\"hot\":12,\"ms\":154}\n"},
    {"stab",
     [](FILE *f) {
         // The crop is the share of the width lost to the zoom: 1 - 1/1.1 is 0.0909, so 9.09
         // percent, printed as 9.1. The third member picks the zoomMode word, 0 for fixed here and
         // 1 for dynamic in the next row.
         ConvStabEvent e = {0.5, 1.1, 0, (1.0 - 1.0 / 1.1) * 100.0, 3, 0.25, 1.5, ""};
         conv_ev_stab(f, &e);
     },
     "{\"ev\":\"stab\",\"smooth\":0.500,\"zoom\":1.100,\"zoomMode\":\"fixed\",\"cropPct\":9.1,"
     "\"zoomCappedFrames\":3,\"meanDeg\":0.250,\"maxDeg\":1.500,\"note\":\"\"}\n"},
    {"stab dynamic",
     [](FILE *f) {
         // JSON has no way to write infinity, so the infinite mean angle must come out as 0.000
         // and leave the line readable for a parser.
         ConvStabEvent e = {2, 1.25, 1, 20, 0, INFINITY, 0, "few gyro samples"};
         conv_ev_stab(f, &e);
     },
     "{\"ev\":\"stab\",\"smooth\":2.000,\"zoom\":1.250,\"zoomMode\":\"dynamic\",\"cropPct\":20.0,"
     "\"zoomCappedFrames\":0,\"meanDeg\":0.000,\"maxDeg\":0.000,\"note\":\"few gyro samples\"}\n"},
    {"stab done", [](FILE *f) { conv_ev_stab_done(f, 2, 1.25, 0.375); },
     "{\"ev\":\"stab_done\",\"limitedFrames\":2,\"zoomMax\":1.250,\"smoothMin\":0.375}\n"},
    {"encoders",
     [](FILE *f) {
         // The five flags differ between the rows, with hevc10 and both lossless flags off in the
         // second. The quotes inside the second GPU name check that names in the list go through
         // the same escaping as other strings.
         EncoderInfo rows[2] = {{"NVENC", "NVIDIA GeForce RTX 4070", "NVENC", 1, 1, 1, 1, 1},
                                {"AMD", "AMD Radeon \"Pro\"", "Media Foundation", 1, 1, 0, 0, 0}};
         conv_ev_encoders(f, rows, 2);
     },
     "{\"ev\":\"encoders\",\"list\":[{\"id\":\"NVENC\",\"gpu\":\"NVIDIA GeForce RTX "
     "4070\",\"api\":\"NVENC\","
     "\"h264\":1,\"hevc8\":1,\"hevc10\":1,\"lossless_h264\":1,\"lossless_hevc\":1},{\"id\":\"AMD\","
     "\"gpu\":\"AMD Radeon \\\"Pro\\\"\",\"api\":\"Media "
     "Foundation\",\"h264\":1,\"hevc8\":1,\"hevc10\":0,"
     "\"lossless_h264\":0,\"lossless_hevc\":0}]}\n"},
    {"info",
     [](FILE *f) {
         // The duration stands before the two frame counts in the struct but after them in the
         // line. The counts differ, 300 and 299, so swapping frames and clipFrames would show. The
         // numbers agree with each other: 300 frames at 30000/1001 per second last 10.01 seconds.
         ClipSummary s = {4000,
                          3000,
                          12,
                          30000.0 / 1001.0,
                          120,
                          10.01,
                          300,
                          299,
                          "grid",
                          "HQ",
                          1,
                          48000,
                          2,
                          16,
                          {{4000, 3000}, {2880, 2160}, {1440, 1080}}};
         conv_ev_info(f, "Clip \"1\"", &s);
     },
     "{\"ev\":\"info\",\"clip\":\"Clip "
     "\\\"1\\\"\",\"w\":4000,\"h\":3000,\"bps\":12,\"fps\":29.9700,"
     "\"captureFps\":120.0000,\"frames\":300,\"clipFrames\":299,\"duration\":10.010,\"timing\":"
     "\"grid\","
     "\"level\":\"HQ\",\"audio\":1,\"rate\":48000,\"channels\":2,\"bits\":16,"
     "\"sizes\":[[4000,3000],[2880,2160],[1440,1080]]}\n"},
    {"info without a first frame",
     [](FILE *f) {
         // Everything not set below is zero. The line keeps its full set of keys even so: the
         // level becomes an empty string, the NAN rate becomes 0.0000, and sizes still lists three
         // pairs, each 0,0.
         ClipSummary s = {};
         s.fps = NAN;
         s.slots = 5;
         s.frames = 5;
         s.timing_name = "shot";
         conv_ev_info(f, "c", &s);
     },
     "{\"ev\":\"info\",\"clip\":\"c\",\"w\":0,\"h\":0,\"bps\":0,\"fps\":0.0000,\"captureFps\":0."
     "0000,"
     "\"frames\":5,\"clipFrames\":5,\"duration\":0.000,\"timing\":\"shot\",\"level\":\"\","
     "\"audio\":0,"
     "\"rate\":0,\"channels\":0,\"bits\":0,\"sizes\":[[0,0],[0,0],[0,0]]}\n"},
    {"encoders empty", [](FILE *f) { conv_ev_encoders(f, nullptr, 0); },
     "{\"ev\":\"encoders\",\"list\":[]}\n"},
    {"done video pq",
     [](FILE *f) {
         // The second member is 1, which brings in maxCll, maxFall, seiPatched and peak. The rate
         // is printed as given and not worked out from the other members: 5000000 bytes over 8.008
         // seconds would be about 5.0 Mbit/s, yet the line says 10.0.
         ConvDoneVideo e = {"o.mov", 1,          1000, 400,   3,    1000, 240, 240, 0,      240,
                            3,       5000000ull, 10.0, 8.008, 60.5, 4.25, 1.5, 1,   384384, "x"};
         conv_ev_done_video(f, &e);
     },
     "{\"ev\":\"done\",\"out\":\"o.mov\",\"maxCll\":1000,\"maxFall\":400,\"seiPatched\":3,\"peak\":"
     "1000,"
     "\"frames\":240,\"developed\":240,\"bad\":0,\"packets\":240,\"keys\":3,\"bytes\":5000000,"
     "\"mbps\":10.0,"
     "\"duration\":8.008,\"fps\":60.50,\"totalSec\":4.25,\"encSec\":1.50,\"audio\":1,"
     "\"audioFrames\":384384,"
     "\"encoder\":\"x\"}\n"},
    {"done video sdr",
     [](FILE *f) {
         // The second member is 0, so the four light level keys are left out although their
         // members still hold 1000, 400, 3 and 1000. A rate of 0.25 is exact in binary and lies
         // halfway between two one-decimal values; it goes to the even digit, 0.2 and not 0.3.
         ConvDoneVideo e = {"o.mov", 0,     1000, 400,  3,   1000, 2,   2, 1, 2,
                            1,       10ull, 0.25, 0.08, 1.5, 2,    0.5, 0, 0, "MF"};
         conv_ev_done_video(f, &e);
     },
     "{\"ev\":\"done\",\"out\":\"o.mov\",\"frames\":2,\"developed\":2,\"bad\":1,\"packets\":2,"
     "\"keys\":1,"
     "\"bytes\":10,\"mbps\":0.2,\"duration\":0.080,\"fps\":1.50,\"totalSec\":2.00,\"encSec\":0.50,"
     "\"audio\":0,"
     "\"audioFrames\":0,\"encoder\":\"MF\"}\n"},
    {"done cineform",
     [](FILE *f) {
         // The members follow the order of the keys in the line, so this list can be read against
         // the expected text from left to right.
         ConvDoneCineform e = {"c.mov", 100, 100, 1, 123, 0.5,   4.0, 2, 1, 0.5,     0.25,
                               0,       50,  2.5, 0, 0,   "gpu", 0,   3, 2, "async", 0.75};
         conv_ev_done_cineform(f, &e);
     },
     "{\"ev\":\"done\",\"out\":\"c.mov\",\"frames\":100,\"encoded\":100,\"bad\":1,\"bytes\":123,"
     "\"mbps\":0.5,"
     "\"duration\":4.000,\"videoSec\":2.00,\"srcSec\":1.00,\"readSec\":0.50,\"devSec\":0.25,"
     "\"waitSec\":0.00,"
     "\"fps\":50.00,\"totalSec\":2.50,\"audio\":0,\"audioFrames\":0,\"enc\":\"gpu\",\"cpuFrames\":"
     "0,"
     "\"readers\":3,\"repaired\":2,\"upload\":\"async\",\"upSec\":0.75}\n"},
    {"done cdng", [](FILE *f) { conv_ev_done_cdng(f, 3.5, "{\"files\":10}"); },
     "{\"ev\":\"done\",\"sec\":3.50,\"result\":{\"files\":10}}\n"},
};

// Kept apart from the test so that the locale test can run it again once the locale is back to C.
void expect_every_form()
{
    for (const EventCase &c : k_events) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(capture(c.print), c.expected);
    }
}

} // namespace

TEST(vxconv_events, EveryFormByteForByte)
{
    expect_every_form();
}

TEST(vxconv_events, SameBytesUnderGermanLocale)
{
    // Printed before the locale changes, as the reference for the second pass.
    std::string before;
    for (const EventCase &c : k_events)
        before += capture(c.print);
    // German writes a decimal comma, so a number formatted by the current locale would turn
    // 29.9700 into 29,9700 and break the JSON. When the locale is not installed, setlocale returns
    // null and changes nothing; the test must then stop, since both passes would match without
    // having tested anything.
    const char *set = setlocale(LC_ALL, "de_DE.UTF-8");
    ASSERT_NE(set, nullptr) << "de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
    std::string after;
    for (const EventCase &c : k_events)
        after += capture(c.print);
    // The locale belongs to the whole process, so it is put back before the checks and does not
    // reach the tests that run later.
    setlocale(LC_ALL, "C");
    // This shows only that the locale makes no difference; the call after it compares each row
    // with its fixed text.
    EXPECT_EQ(after, before);
    expect_every_form();
}

TEST(vxconv_events, EveryLineIsJson)
{
    vxtest::TempDir dir;
    std::string all;
    for (const EventCase &c : k_events)
        all += capture(c.print);
    // Texts that are not UTF-8 must still give valid JSON lines.
    all += capture(
        [](FILE *f) { conv_ev_error(f, "open", "clip \xFF\xFE\xC3 name \xED\xA0\x80.lirvo"); });
    ASSERT_TRUE(vxtest::write_file(dir.file("ev.jsonl"), all.data(), all.size()));
    std::string out;
    // With -s jq gathers all values into one array, and with -e it exits non-zero when the result
    // is false, as it also does when the input does not parse. The one added to the row count is
    // the line with broken UTF-8 appended above.
    std::string cmd = "jq -e -s 'length == " + std::to_string(std::size(k_events) + 1) +
                      " and all(.[]; type == \"object\" and (.ev | type) == \"string\")' " +
                      dir.file("ev.jsonl");
    EXPECT_EQ(vxtest::run(cmd, &out), 0) << out;
    // The detail of the last line decodes to the replacement characters.
    cmd = "tail -n 1 " + dir.file("ev.jsonl") + " | jq -r .detail";
    // Reading the last line works because the broken text was appended after the whole table.
    std::string detail;
    ASSERT_EQ(vxtest::run(cmd, &detail), 0);
    // Each bad byte gives one replacement character: FF, FE and the C3 that a space follows make
    // three, and the encoded surrogate ED A0 80 makes three more. The final newline comes from jq
    // -r.
    EXPECT_EQ(detail, "clip \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD name "
                      "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.lirvo\n");
}

TEST(vxconv_events, StringWriter)
{
    const char *const fffd = "\xEF\xBF\xBD";
    // Only the quote, the backslash and bytes below 0x20 are escaped; 0x7f and the slash pass as
    // they are. Bytes that form no valid character are replaced one for one, so the overlong C0 AF
    // gives two replacements. In the cut sequence E2 82 the following A survives. That literal is
    // split in two because A is a hex digit and would otherwise join the escape before it.
    struct Case {
        const char *in;
        std::string out;
    } cases[] = {
        {nullptr, "\"\""},
        {"", "\"\""},
        {"plain text", "\"plain text\""},
        {"q\"b\\", "\"q\\\"b\\\\\""},
        {"\x01\x1f\x7f/", "\"\\u0001\\u001f\x7f/\""},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF",
         "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\""},
        // Latin-1 letter, lone lead byte at the end, stray continuation byte.
        {"a\xE9z", "\"a" + std::string(fffd) + "z\""},
        {"x\xC3", "\"x" + std::string(fffd) + "\""},
        {"\x80", "\"" + std::string(fffd) + "\""},
        // Overlong, surrogate, beyond U+10FFFF, cut 3-byte sequence.
        {"\xC0\xAF", "\"" + std::string(fffd) + fffd + "\""},
        {"\xE0\x80\xAF", "\"" + std::string(fffd) + fffd + fffd + "\""},
        {"\xED\xA0\x80", "\"" + std::string(fffd) + fffd + fffd + "\""},
        {"\xF4\x90\x80\x80", "\"" + std::string(fffd) + fffd + fffd + fffd + "\""},
        {"\xE2\x82"
         "A",
         "\"" + std::string(fffd) + fffd + "A\""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in ? c.in : "(null)");
        // This lambda captures the case, which is why capture takes any callable and not just a
        // function pointer like the table's.
        EXPECT_EQ(capture([&](FILE *f) { json_write_string(f, c.in); }), c.out);
    }
}

// The plain UTF-8 copy (the movie's Source item) makes the same choices as
// the string writer and cuts only between whole characters.
TEST(vxconv_events, Utf8Copy)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // The capacity counts the ending NUL: "abc" with 3 gives "ab". A character that does not fit
    // whole is dropped, replacements included: a bad byte after "a" needs 1 + 3 + 1 = 5 bytes, so
    // a capacity of 4 leaves "a". With 6, "a" and a four-byte character just fit and the "b" is
    // lost. Quotes and newlines are copied without escapes.
    struct Case {
        const char *in;
        size_t cap;
        std::string out;
    } cases[] = {
        {nullptr, 4, ""},
        {"n\xFF\xC3 \xC3\xA4.lirvo", 64, "n" + fffd + fffd + " \xC3\xA4.lirvo"},
        {"q\"\n\\", 8, "q\"\n\\"},
        {"\xF0\x9F\x98\x80", 8, "\xF0\x9F\x98\x80"},
        {"abc", 3, "ab"},
        {"a\xFF", 4, "a"},
        {"a\xC3\xA4", 3, "a"},
        {"a\xF0\x9F\x98\x80" "b", 6, "a\xF0\x9F\x98\x80"},
        {"x", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in ? c.in : "(null)");
        // As large as the biggest capacity in the cases, 64; a case with a larger one needs a
        // larger buffer.
        char out[64];
        // Filled with a visible byte so that a missing terminator cannot go unnoticed on memory
        // that happens to be zero.
        memset(out, 'Z', sizeof out);
        // The return value is the number of bytes written without the NUL, so it is 0 for a null
        // input and for a capacity of 1.
        EXPECT_EQ(conv_utf8_copy(out, c.cap, c.in), c.out.size());
        EXPECT_EQ(std::string(out), c.out);
    }
}

TEST(vxconv_events, ErrorTable)
{
    // The lookup is exact and minds the case: "Open" is not "open" and gets the internal message,
    // as do the empty and the null code. A caller therefore gets a text to show for these too.
    struct Row {
        const char *code, *msg;
    } rows[] = {
        {"open", "Could not read the clip"},        {"not_lirvo", "The file is not an .lirvo clip"},
        {"lut", "Could not read the LUT"},          {"arg", "These settings do not fit this clip"},
        {"gpu", "The graphics (GPU) failed"},       {"output", "Could not create the output file"},
        {"write", "Could not write the file"},      {"nomem", "Not enough memory"},
        {"encoder", "CineForm encoder error"},      {"read", "No frame could be read"},
        {"cancel", "Conversion cancelled"},         {"internal", "Internal converter error"},
        {"stab", "This clip cannot be stabilized"}, {"Open", "Internal converter error"},
        {"", "Internal converter error"},           {nullptr, "Internal converter error"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code ? r.code : "(null)");
        EXPECT_STREQ(conv_error_message(r.code), r.msg);
    }
}

TEST(vxconv_events, ClockIsWallSeconds)
{
    // Taken once and kept, so the last check can compare a second reading with it.
    double t = conv_clock();
    // After 2020 and before 2100, with a fractional part that moves.
    EXPECT_GT(t, 1.5e9);
    // Counted in seconds from 1970, the two bounds fall in mid-2017 and early 2103. A clock in
    // milliseconds would overshoot this one, and one that counts from boot would miss the lower
    // one.
    EXPECT_LT(t, 4.2e9);
    // Equal is allowed, since two calls in a row may read the same value.
    EXPECT_GE(conv_clock(), t);
}
