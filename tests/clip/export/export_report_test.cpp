// The export report's JSON (member order, texts through the sanitizer, the
// start timecode and .lirvo parts, buffers too small, non-finite numbers,
// another locale), the text sanitizer and the sidecar and MIME rules.
#include <clocale>
#include <cmath>
#include <cstring>

#include "core/clip/export/export.h"
#include "tests/support/test_util.h"
#include <gtest/gtest.h>

namespace {

// Renders the report into a fresh buffer and returns what was written up to the terminator. len
// must hold the text plus its terminator: the check here only refuses negative results, so a len
// that is too small gives an empty string and the failure shows up later, in the caller's
// comparisons.
std::string json(const ExportReport &r, int len = 8192)
{
    std::vector<char> buf((size_t)len + 1, '#');
    const int n = export_report_json(&r, buf.data(), len);
    EXPECT_GE(n, 0);
    return buf.data();
}

// Keys of a flat-ish JSON text in order (names before a colon).
std::vector<std::string> keys(const std::string &j)
{
    // Each quote toggles between inside and outside a string, and escapes are not handled. That is
    // enough because the sanitizer replaces quotes and backslashes inside values.
    std::vector<std::string> v;
    bool in = false;
    std::string cur;
    for (size_t i = 0; i < j.size(); i++) {
        if (j[i] == '"') {
            // Only a closing quote directly followed by a colon ends a key: "seqBase": is
            // collected, while its value "take", is not.
            if (in && i + 1 < j.size() && j[i + 1] == ':')
                v.push_back(cur);
            in = !in;
            cur.clear();
        } else if (in) {
            cur += j[i];
        }
    }
    return v;
}

// The size check must come first, since the subtraction is unsigned and would wrap for a text
// shorter than the tail.
bool ends(const std::string &s, const std::string &tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The tests compare this list as a whole, so a member added, removed or moved in the main part of
// the JSON must change here too. Optional members are appended to a copy by the tests that switch
// them on.
const std::vector<std::string> MAIN_KEYS = {
    "code", "err", "namesFromZip", "seqBase", "frames", "slots", "repeats", "leadFill", "badFrames", "timeline",
    "index", "fps", "fpsi", "captureFps", "speedChanged", "audioStretch", "tcPatched", "tcAbsent", "dngUnparsed",
    "warpFrames", "warpFull", "warpChanged", "warpNoMatch", "warpPrevDiffers", "warpSets", "bextReserved", "audio",
    "audioWritten", "audioRate", "audioChannels", "audioOffset", "audioSize", "audioStartSrc", "audioStart",
    "timeRef", "bextAdded", "wavFixed", "sidecars", "gcsvRenamed", "files", "bytes", "numbering", "slotBase"};

// A start of 108000 is 3600 * 30, exactly one hour at fpsi, so the start timecode members stay out
// by default. The byte count is the largest unsigned 64-bit value, which would print as -1 if
// treated as signed, and the negative slot base checks the opposite case.
ExportReport sample()
{
    ExportReport r{};
    r.fps = 29.97;
    r.fpsi = 30;
    r.tc_start = 108000;
    r.slots = 12;
    r.bytes = 18446744073709551615ull;
    r.slot_base = -5;
    strcpy(r.seq_base, "take");
    return r;
}

}  // namespace

TEST(export_report, KeysInOrder)
{
    ExportReport r = sample();
    const std::string j = json(r);
    EXPECT_EQ(keys(j), MAIN_KEYS);
    // rfind from position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(j.rfind("{\"code\":0,\"err\":\"\",\"namesFromZip\":0,\"seqBase\":\"take\",\"frames\":0,\"slots\":12,", 0),
              0u);
    EXPECT_NE(j.find("\"fps\":29.970000,\"fpsi\":30,"), std::string::npos);
    EXPECT_NE(j.find("\"bytes\":18446744073709551615,"), std::string::npos);
    EXPECT_TRUE(ends(j, ",\"slotBase\":-5}")) << j;

    // The start timecode when it is not one hour at fpsi.
    r.tc_start = 1234;
    r.tc_start_sec = 41.1;
    std::vector<std::string> with_tc = MAIN_KEYS;
    with_tc.insert(with_tc.end(), {"tcStart", "tcStartSec"});
    const std::string t = json(r);
    EXPECT_EQ(keys(t), with_tc);
    EXPECT_TRUE(ends(t, ",\"slotBase\":-5,\"tcStart\":1234,\"tcStartSec\":41.100000}")) << t;
    // fpsi 0 counts one hour as 3600 frames.
    r.fpsi = 0;
    r.tc_start = 3600;
    // Searching for the shorter key also rules out tcStartSec, which begins with the same letters.
    EXPECT_EQ(json(r).find("tcStart"), std::string::npos);
    // A negative start is not one hour either, yet it leaves the members out as well.
    r.tc_start = -1;
    EXPECT_EQ(json(r).find("tcStart"), std::string::npos);

    // The .lirvo part follows the main members.
    r = sample();
    r.lirvo = 1;
    // The count decides how many array elements are printed: two give [7,9], while the partial
    // slots, with a count of zero, give an empty array.
    r.n_bad_slots = 2;
    r.bad_slots[0] = 7;
    r.bad_slots[1] = 9;
    r.dec_ms = 12.25;
    std::vector<std::string> lirvo_keys = MAIN_KEYS;
    lirvo_keys.insert(lirvo_keys.end(), {"container", "partialFrames", "slicesBad", "slicesSubst", "badSlots",
                                         "partialSlots", "clamped", "gcsv", "imuRows", "lensProfiles", "readMs",
                                         "decMs", "writeMs", "imuLate", "decGpu", "decCpu"});
    const std::string l = json(r);
    EXPECT_EQ(keys(l), lirvo_keys);
    EXPECT_NE(l.find("\"slotBase\":-5,\"container\":\"lirvo\",\"partialFrames\":0,\"slicesBad\":0,\"slicesSubst\":0,"
                     "\"badSlots\":[7,9],\"partialSlots\":[],\"clamped\":0,"),
              std::string::npos);
    // 12.25 is exact in binary, so one decimal is a tie, and it rounds to the even digit: 12.2,
    // not 12.3.
    EXPECT_NE(l.find("\"decMs\":12.2,"), std::string::npos);
    EXPECT_EQ(l.back(), '}');
}

// Texts go through the sanitizer; numbers that are not finite print as 0.
TEST(export_report, TextsAndNumbers)
{
    ExportReport r = sample();
    strcpy(r.err, "the sink did not open a\"b\\c\x01\xff.dng");
    memset(r.seq_base, 'x', sizeof r.seq_base);  // no terminator in the field
    r.fps = NAN;
    r.audio_start = -INFINITY;
    // Large but finite, so it must print as a number and not as 0. Only the leading digit is
    // checked below, and the closing brace shows that the long number did not cut the object.
    r.capture_fps = 1e300;
    const std::string j = json(r, 8192);
    EXPECT_NE(j.find("\"err\":\"the sink did not open a?b?c??.dng\""), std::string::npos);
    const size_t at = j.find("\"seqBase\":\"");
    ASSERT_NE(at, std::string::npos);
    // The key with its quotes, colon and the value's opening quote takes 11 characters, so the
    // search starts at the first character of the value.
    const size_t end = j.find('"', at + 11);
    EXPECT_EQ(end - at - 11, 509u);  // cut with four bytes of room left
    EXPECT_NE(j.find("\"fps\":0.000000,"), std::string::npos);
    EXPECT_NE(j.find("\"audioStart\":0.000000,"), std::string::npos);
    EXPECT_NE(j.find("\"captureFps\":1"), std::string::npos);
    EXPECT_EQ(j.back(), '}');
}

// A buffer too small gets no text (never a cut object) and the length
// needed; a .lirvo part that alone does not fit is left out.
TEST(export_report, SmallBuffers)
{
    ExportReport r = sample();
    const std::string whole = json(r);
    // The returned length leaves out the terminator, so n + 1 is the smallest buffer that holds
    // the whole text.
    const int n = (int)whole.size();
    char buf[8192];
    EXPECT_EQ(export_report_json(&r, buf, n + 1), n);
    EXPECT_EQ(std::string(buf), whole);
    // The filler proves that the next call itself writes the empty string, as the buffer still
    // held the full text.
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(export_report_json(&r, buf, n), n);
    EXPECT_EQ(buf[0], 0);
    // A null buffer of size 0 is a way to ask for the length alone.
    EXPECT_EQ(export_report_json(&r, nullptr, 0), n);
    EXPECT_EQ(export_report_json(&r, buf, 1), n);
    EXPECT_EQ(buf[0], 0);

    r.lirvo = 1;
    const std::string with_tail = json(r);
    // Here the main object fits and the tail does not: the buffer gets a complete object without
    // the tail, but the result is still the full length. A result at or above the buffer size
    // therefore does not mean that the buffer is empty.
    EXPECT_EQ(export_report_json(&r, buf, n + 1), (int)with_tail.size());
    EXPECT_EQ(std::string(buf), whole);
    EXPECT_EQ(export_report_json(&r, buf, (int)with_tail.size() + 1), (int)with_tail.size());
    EXPECT_EQ(std::string(buf), with_tail);
    EXPECT_EQ(export_report_json(nullptr, buf, 10), 0);
}

// Numbers keep a decimal point in a decimal-comma locale.
TEST(export_report, Locale)
{
    const char *old = setlocale(LC_ALL, nullptr);
    // Copied because a later setlocale call may overwrite the string that the pointer refers to.
    const std::string saved = old ? old : "C";
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "de_DE.UTF-8 is not installed (scripts/install-deps generates it)";
    ExportReport r = sample();
    const std::string j = json(r);
    // The locale belongs to the whole process, so it is restored before the check and later tests
    // run under the old one.
    setlocale(LC_ALL, saved.c_str());
    EXPECT_NE(j.find("\"fps\":29.970000,"), std::string::npos);
}

TEST(export_report, TextSanitize)
{
    // The result counts replaced bytes, not characters: a rejected three-byte sequence counts 3
    // and leaves three underscores. A character is copied only while four bytes of room remain, so
    // 8 bytes hold 5 letters. With 6 bytes, a three-byte character still fits after "ab" (2 + 4 =
    // 6) but not after "abc" (3 + 4 = 7), where the text ends without counting a replacement.
    struct Case {
        const char *in;
        int out_size;
        const char *want;
        int replaced;
    } cases[] = {
        {"plain text 123", 64, "plain text 123", 0},
        {"q\"b\\s", 64, "q_b_s", 2},
        {"tab\tdel\x7f", 64, "tab_del_", 2},
        {"\xC3\xA9t\xC3\xA9", 64, "\xC3\xA9t\xC3\xA9", 0},              // 2-byte sequences
        {"\xE2\x82\xAC", 64, "\xE2\x82\xAC", 0},                          // 3-byte sequence
        {"\xC0\xAF", 64, "__", 2},                                         // overlong lead
        {"\xE0\x80\xAF", 64, "___", 3},                                    // overlong 3-byte
        {"\xED\xA0\x80", 64, "___", 3},                                    // surrogate
        {"\xF0\x9F\x98\x80", 64, "____", 4},                               // 4-byte, byte by byte
        {"\x80x", 64, "_x", 1},                                            // stray continuation
        {"\xC3", 64, "_", 1},                                              // cut sequence
        {"abcdefgh", 8, "abcde", 0},                                       // four bytes of room
        {"ab\xE2\x82\xAC", 6, "ab\xE2\x82\xAC", 0},
        {"abc\xE2\x82\xAC", 6, "abc", 0},
        {"", 4, "", 0},
        {"abc", 3, "", 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.in);
        char out[64];
        memset(out, '#', sizeof out);
        EXPECT_EQ(text_sanitize(c.in, out, c.out_size, '_'), c.replaced);
        EXPECT_STREQ(out, c.want);
    }
    char out[8];
    EXPECT_EQ(text_sanitize(nullptr, out, sizeof out, '_'), 0);
    EXPECT_STREQ(out, "");
    // Without an output buffer nothing is written and the count is 0, even for valid text.
    EXPECT_EQ(text_sanitize("x", nullptr, 8, '_'), 0);
}

TEST(export_report, SidecarAndMime)
{
    // The two rules are independent: a lens profile is a sidecar with the JSON type, while plain
    // .json has the same type and is no sidecar. Suffixes match in any case and include their dot,
    // so the bare name "gcsv" does not count.
    struct Case {
        const char *name;
        int sidecar;
        const char *mime;
    } cases[] = {
        {"clip.gcsv", 1, "application/octet-stream"},
        {"dir/CLIP-00000001.GCSV", 1, "application/octet-stream"},
        {"imu.jsonl", 1, "application/octet-stream"},
        {"a.LensProfile.JSON", 1, "application/json"},
        {"meta.json", 0, "application/json"},
        {"clip.frames.csv", 0, "application/octet-stream"},
        {"clip.wav", 0, "audio/x-wav"},
        {"gcsv", 0, "application/octet-stream"},
        {"", 0, "application/octet-stream"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(is_sidecar_name(c.name), c.sidecar);
        EXPECT_STREQ(export_mime(c.name), c.mime);
    }
    EXPECT_EQ(is_sidecar_name(nullptr), 0);
}
