// The Broadcast WAV written around a .lirvo clip's sound: rate texts, the
// iXML text (MASTER_SPEED and NOTE forms, PROJECT), the header layout for
// integer and float samples, and files read back by ffprobe, ffmpeg and
// xmllint.
#include <cmath>
#include <cstring>

#include "core/clip/export_internal.h"
#include "tests/support/test_util.h"
#include <gtest/gtest.h>

namespace {

// Builds the iXML text into a 2048-byte stack buffer and copies out exactly the returned length,
// so no terminator is relied on. A negative result fails the test and gives an empty string
// instead of a huge size.
std::string ixml_of(const BwfIxml &x)
{
    char out[2048];
    const int n = bwf_ixml_build(&x, out);
    EXPECT_GE(n, 0);
    return n >= 0 ? std::string(out, (size_t)n) : std::string();
}

// Sets the played rate equal to the recorded one and leaves note and stretch at zero, so the text
// holds MASTER_SPEED alone. Tests that want the NOTE form change the fields afterwards. The name
// is kept as a pointer, so the caller's string must outlive the result.
BwfIxml plain(const char *name, u32 num, u32 den)
{
    BwfIxml x{};
    x.clip_name = name;
    x.recorded_num = x.played_num = num;
    x.recorded_den = x.played_den = den;
    x.file_rate = x.recorded_rate = 48000;
    return x;
}

// A header and `frames` of a fixed sample pattern written to path.
std::vector<u8> write_bwf(const std::string &path, const BwfFormat &f, const std::string &ixml, u64 time_ref,
                          std::vector<u8> *pcm_out)
{
    u8 header[BWF_HEADER_MAX_BYTES];
    u64 data_bytes = 0;
    // Preset to -1, so the check for 0 also proves that the builder stores the flag.
    int cut = -1;
    const u32 n = bwf_header_build(&f, ixml.data(), (int)ixml.size(), time_ref, header, &data_bytes, &cut);
    EXPECT_EQ(cut, 0);
    std::vector<u8> file(header, header + n);
    std::vector<u8> pcm(data_bytes);
    // The i / 3 term keeps the pattern from repeating every 256 bytes, so shifted or swapped
    // blocks show up in the comparison.
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = (u8)(i * 7 + i / 3);
    // Arbitrary bytes could form NaN or infinity when read as floats; these values stay within
    // -0.5 to 0.5.
    if (f.float_samples)  // small finite floats
        for (size_t i = 0; i + 4 <= pcm.size(); i += 4) {
            const float v = (float)sin((double)i * 0.001) * 0.5f;
            memcpy(&pcm[i], &v, 4);
        }
    file.insert(file.end(), pcm.begin(), pcm.end());
    // RIFF chunks are padded to an even length. The pad goes into the file but not into pcm_out,
    // which holds samples only.
    if (data_bytes & 1)
        file.push_back(0);
    EXPECT_TRUE(vxtest::write_file(path, file));
    if (pcm_out)
        *pcm_out = pcm;
    return file;
}

}  // namespace

TEST(export_bwf, RateTexts)
{
    // Whole rates lose their decimals and others keep three: 30000/1001 is 29.97003, giving
    // 29970/1000 and 29.970. A zero denominator gives zero, and the largest u32 needs more than 32
    // bits once multiplied by 1000.
    struct Case {
        u32 num, den;
        const char *rational, *decimal;
    } cases[] = {
        {30, 1, "30000/1000", "30"},
        {30000, 1001, "29970/1000", "29.970"},
        {24000, 1001, "23976/1000", "23.976"},
        {25, 2, "12500/1000", "12.500"},
        {60, 0, "0/1000", "0.000"},
        {4294967295u, 1, "4294967295000/1000", "4294967295"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rational);
        char r[32], d[32];
        bwf_rate_rational(c.num, c.den, r);
        bwf_rate_decimal(c.num, c.den, d);
        EXPECT_STREQ(r, c.rational);
        EXPECT_STREQ(d, c.decimal);
    }
    // At most six decimals without trailing zeros, as 1/3 gives 0.333333; NaN becomes 0 so that no
    // "nan" reaches the NOTE.
    struct Stretch {
        double v;
        const char *text;
    } stretches[] = {{2, "2"}, {1.25, "1.25"}, {0.5, "0.5"}, {1.0 / 3, "0.333333"}, {0, "0"}, {NAN, "0"}};
    for (const Stretch &s : stretches) {
        char t[64];
        bwf_stretch_text(s.v, t);
        EXPECT_STREQ(t, s.text);
    }
}

TEST(export_bwf, Ixml)
{
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>";
    const std::string mid = "</PROJECT><CIRCLED>FALSE</CIRCLED><TAPE>1</TAPE><SCENE>1</SCENE><TAKE>1</TAKE><SPEED>";
    EXPECT_EQ(ixml_of(plain("clip", 30, 1)),
              head + "clip" + mid + "<MASTER_SPEED>30000/1000</MASTER_SPEED></SPEED></BWFXML>");
    EXPECT_EQ(ixml_of(plain("clip", 30000, 1001)),
              head + "clip" + mid + "<MASTER_SPEED>29970/1000</MASTER_SPEED></SPEED></BWFXML>");

    // Recorded at 60 and played at 30 is a 2x stretch, so the file rate is 48000 / 2 = 24000.
    // MASTER_SPEED and TIMECODE_RATE follow the played rate, not the recorded one.
    BwfIxml n = plain("slow", 60, 1);
    n.played_num = 30;
    n.note = 1;
    n.stretch = 2;
    n.file_rate = 24000;
    n.recorded_rate = 48000;
    EXPECT_EQ(ixml_of(n), head + "slow" + mid +
                              "<NOTE>recorded 60 fps, played 30 fps, audio stretched 2x</NOTE>"
                              "<MASTER_SPEED>30000/1000</MASTER_SPEED><TIMECODE_RATE>30000/1000</TIMECODE_RATE>"
                              "<FILE_SAMPLE_RATE>24000</FILE_SAMPLE_RATE>"
                              "<DIGITIZER_SAMPLE_RATE>48000</DIGITIZER_SAMPLE_RATE></SPEED></BWFXML>");
    // 30 / 24 = 1.25. Only the NOTE is compared, since the file rate still belongs to the 2x case.
    n.recorded_num = 30;
    n.played_num = 24;
    n.stretch = 1.25;
    EXPECT_NE(ixml_of(n).find("<NOTE>recorded 30 fps, played 24 fps, audio stretched 1.25x</NOTE>"),
              std::string::npos);

    // PROJECT: sanitized, a final "_0" dropped, markup characters replaced.
    struct Project {
        // One "_0" is dropped, so "a_0_0" keeps "a_0"; a bare "_0" stays, as dropping it would
        // leave nothing, and "x_00" does not end in "_0".
        const char *name, *want;
    } projects[] = {
        {"take_0", "take"},      {"_0", "_0"},         {"a_0_0", "a_0"},       {"r&d<1>", "r_d_1_"},
        {"q\"uote", "q_uote"},   {"bad\xff", "bad_"},  {"x_00", "x_00"},
    };
    for (const Project &p : projects) {
        SCOPED_TRACE(p.name);
        EXPECT_EQ(ixml_of(plain(p.name, 30, 1)),
                  head + p.want + mid + "<MASTER_SPEED>30000/1000</MASTER_SPEED></SPEED></BWFXML>");
    }
    // A long clip name is cut in PROJECT (to the sanitizer's 512-byte field).
    const std::string long_name(700, 'n');
    EXPECT_EQ(ixml_of(plain(long_name.c_str(), 30, 1)),
              head + std::string(509, 'n') + mid + "<MASTER_SPEED>30000/1000</MASTER_SPEED></SPEED></BWFXML>");
}

// Header layout: 12 + fmt + (8 + even iXML) [+ fact] + 76 + 610 + 8.
TEST(export_bwf, HeaderLayout)
{
    // Names of both parities of the iXML length.
    ASSERT_NE(ixml_of(plain("ab", 30, 1)).size() & 1, ixml_of(plain("abc", 30, 1)).size() & 1);
    // One of the two lengths is odd, so both the padded and the unpadded iXML chunk are covered.
    for (const char *name : {"ab", "abc"}) {
        SCOPED_TRACE(name);
        std::string ixml = ixml_of(plain(name, 30, 1));
        BwfFormat f{0, 2, 48000, 16, 4, 1000};
        u8 h[BWF_HEADER_MAX_BYTES];
        u64 data = 0;
        int cut = -1;
        const u32 n = bwf_header_build(&f, ixml.data(), (int)ixml.size(), 987654321, h, &data, &cut);
        // Later chunks are found by the padded length, while the chunk's own size field below
        // holds the unpadded one.
        const u32 ix = (u32)(ixml.size() + (ixml.size() & 1));
        EXPECT_EQ(n, 12 + 24 + 8 + ix + 76 + 610 + 8);
        EXPECT_EQ(data, 4000u);
        // The RIFF size leaves out its own 8-byte header but counts the samples that follow the
        // built header: 1000 frames of 4 bytes are 4000.
        EXPECT_EQ(vx_le32(h + 4), n - 8 + 4000);
        EXPECT_EQ(memcmp(h + 36, "iXML", 4), 0);
        EXPECT_EQ(vx_le32(h + 40), ixml.size());
        // The 68 bytes after the chunk header are two records of 34 bytes, the second starting at
        // 8 + 34 = 42. Each has its ATU name at byte 16 and its number, 1 or 2, at byte 32.
        const u8 *chna = h + 44 + ix;
        ASSERT_EQ(memcmp(chna, "chna", 4), 0);
        EXPECT_EQ(vx_le32(chna + 4), 68u);
        EXPECT_EQ(memcmp(chna + 8 + 16, "ATU_0000000001", 14), 0);
        EXPECT_EQ(vx_le16(chna + 8 + 32), 1);
        EXPECT_EQ(memcmp(chna + 42 + 16, "ATU_0000000002", 14), 0);
        EXPECT_EQ(vx_le16(chna + 42 + 32), 2);
        u8 bext[WAV_BEXT_BYTES];
        wav_bext_build(bext, 987654321);
        EXPECT_EQ(memcmp(chna + 76, bext, sizeof bext), 0);
        EXPECT_EQ(memcmp(h + n - 8, "data", 4), 0);
        EXPECT_EQ(vx_le32(h + n - 4), 4000u);
    }
    // Float: an 18-byte fmt with format tag 3 and a fact of the frames.
    const std::string ixml = ixml_of(plain("ab", 30, 1));
    // One channel of 4-byte floats; the header still has the 76 bytes of chna that stereo has.
    BwfFormat f{1, 1, 44100, 32, 4, 777};
    u8 h[BWF_HEADER_MAX_BYTES];
    u64 data = 0;
    int cut = -1;
    const u32 n = bwf_header_build(&f, ixml.data(), (int)ixml.size(), 0, h, &data, &cut);
    // The iXML length is added without padding because the name "ab" makes it even (230 bytes).
    EXPECT_EQ(n, 12 + 26 + 8 + ixml.size() + 12 + 76 + 610 + 8);
    EXPECT_EQ(vx_le32(h + 16), 18u);
    EXPECT_EQ(vx_le16(h + 20), 3);
    EXPECT_EQ(vx_le32(h + 28), 44100u * 4);
    EXPECT_EQ(vx_le16(h + 36), 0);  // cbSize
    // The 18-byte fmt ends at 20 + 18 = 38, where iXML starts; fact comes after it and before
    // chna.
    const u8 *fact = h + 38 + 8 + ixml.size();
    ASSERT_EQ(memcmp(fact, "fact", 4), 0);
    EXPECT_EQ(vx_le32(fact + 8), 777u);
}

namespace {

// Runs the outside readers of a WAV file at `path` (all of them at once in
// the background) and returns their outputs by name: "probe" (ffprobe's
// codec, channels, rate and time_reference), "soxi" (frames), "pcm" (the
// samples ffmpeg decodes in the file's own encoding `codec`), "speed" and
// "project" (xmllint on the iXML chunk).
std::string outside_readers(const std::string &path, const std::string &codec)
{
    // The shell joins the quoted path and an unquoted suffix into one word, so p + ".probe" names
    // a file beside the WAV. The path itself must hold no single quote.
    const std::string p = "'" + path + "'";
    // Only the command text is built here; the test runs it. Cutting "pcm_" from the codec gives
    // ffmpeg's raw format, as pcm_s16le gives s16le. The xmllint calls wait for wavdump through
    // &&. A plain wait returns 0, so a failing reader shows in the compared outputs, not in the
    // exit status.
    return "(ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:format_tags=time_reference"
           " -of default=nw=1 " + p + " > " + p + ".probe 2>&1 &"
           " soxi -s " + p + " > " + p + ".soxi 2>&1 &"
           " ffmpeg -v error -y -i " + p + " -f " + codec.substr(4) + " -c:a " + codec + " " + p + ".pcm &"
           " (" + vxtest::bin("wavdump") + " " + p + " --extract iXML > " + p + ".xml &&"
           " xmllint --xpath 'string(//MASTER_SPEED)' " + p + ".xml > " + p + ".speed &&"
           " xmllint --xpath 'string(//PROJECT)' " + p + ".xml > " + p + ".project) &"
           " wait)";
}

// Keeps the final newline the tools print, which is why the expected texts end in one.
std::string text_of(const std::string &path)
{
    const std::vector<u8> b = vxtest::read_file(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

// Written files as outside readers see them.
TEST(export_bwf, OutsideReaders)
{
    vxtest::TempDir dir;
    struct Case {
        const char *what;
        BwfFormat f;
        const char *codec;
        // Filled by write_bwf, so the array cannot be const.
        std::vector<u8> pcm;
    } cases[] = {
        {"s16", {0, 2, 48000, 16, 4, 4801}, "pcm_s16le", {}},
        {"s24", {0, 1, 48000, 24, 3, 4801}, "pcm_s24le", {}},
        {"f32", {1, 2, 44100, 32, 8, 4410}, "pcm_f32le", {}},
    };
    // A harmless first command, so that every case can be appended with the same " & ".
    std::string cmd = "true";
    for (Case &c : cases) {
        const std::string path = dir.file(std::string(c.what) + ".wav");
        // 172800000 is 3600 * 48000, one hour at 48 kHz. The name and rate also carry the "_0"
        // removal and the 29970/1000 rounding through to a real XML parser.
        write_bwf(path, c.f, ixml_of(plain("take_0", 30000, 1001)), 172800000, &c.pcm);
        cmd += " & " + outside_readers(path, c.codec);
    }
    ASSERT_EQ(vxtest::run("(" + cmd + "; wait)"), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file(std::string(c.what) + ".wav");
        const std::string probe = text_of(path + ".probe");
        EXPECT_NE(probe.find("codec_name=" + std::string(c.codec)), std::string::npos) << probe;
        EXPECT_NE(probe.find("channels=" + std::to_string(c.f.channels)), std::string::npos) << probe;
        EXPECT_NE(probe.find("sample_rate=" + std::to_string(c.f.rate)), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:time_reference=172800000"), std::string::npos) << probe;
        EXPECT_EQ(text_of(path + ".soxi"), std::to_string(c.f.frames) + "\n");
        // The s24 case has 4801 * 3 = 14403 data bytes, an odd number, so this also shows that the
        // pad byte is not decoded as sound.
        EXPECT_EQ(vxtest::read_file(path + ".pcm"), c.pcm);
        EXPECT_EQ(text_of(path + ".speed"), "29970/1000\n");
        EXPECT_EQ(text_of(path + ".project"), "take\n");
    }
}
