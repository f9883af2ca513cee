// The Broadcast WAV written around a .lirvo clip's sound: rate texts, the
// iXML text (MASTER_SPEED and NOTE forms, PROJECT), the header layout for
// integer and float samples, and the sound of test-writer clips read back by
// ffprobe, soxi, ffmpeg and xmllint.
#include <cmath>
#include <cstring>

#include "core/clip/export/export_internal.h"
#include "tests/clip/export/export_test_util.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace {

// Builds the text into a fixed buffer and takes its length from the return value, not from a NUL.
// A negative result is recorded as a failure and gives an empty string.
std::string ixml_of(const BwfIxml &x)
{
    char out[2048];
    const int n = bwf_ixml_build(&x, out);
    EXPECT_GE(n, 0);
    return n >= 0 ? std::string(out, (size_t)n) : std::string();
}

// The simplest description: recorded and played speed are equal, and so are the two sample rates.
// The note flag stays 0, so MASTER_SPEED is the only element expected inside SPEED.
BwfIxml plain(const char *name, u32 num, u32 den)
{
    BwfIxml x{};
    x.clip_name = name;
    x.recorded_num = x.played_num = num;
    x.recorded_den = x.played_den = den;
    x.file_rate = x.recorded_rate = 48000;
    return x;
}

}  // namespace

// The rational form is thousandths of a frame over 1000, so 30000/1001 becomes 29970/1000. The
// decimal form drops the decimals for whole rates and has three otherwise.
TEST(export_bwf, RateTexts)
{
    struct Case {
        // A denominator of 0 must give 0 and not divide. With the largest 32-bit numerator the
        // product with 1000 is 4294967295000, which needs 64-bit arithmetic.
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
    // Stretch factors have at most six decimals without trailing zeros, so a third is 0.333333 and
    // 2 is "2". NaN is written as 0.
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
    // The fixed parts around the project name. Comparing whole texts fixes the order of the
    // elements and shows that a plain clip has no NOTE.
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION><PROJECT>";
    const std::string mid = "</PROJECT><CIRCLED>FALSE</CIRCLED><TAPE>1</TAPE><SCENE>1</SCENE><TAKE>1</TAKE><SPEED>";
    EXPECT_EQ(ixml_of(plain("clip", 30, 1)),
              head + "clip" + mid + "<MASTER_SPEED>30000/1000</MASTER_SPEED></SPEED></BWFXML>");
    EXPECT_EQ(ixml_of(plain("clip", 30000, 1001)),
              head + "clip" + mid + "<MASTER_SPEED>29970/1000</MASTER_SPEED></SPEED></BWFXML>");

    // A clip recorded at 60 and played at 30 fps. With the note flag set, the note and the extra
    // rate elements appear; MASTER_SPEED and TIMECODE_RATE follow the played speed, and the file
    // rate of 24000 is half the digitizer's 48000.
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
    n.recorded_num = 30;
    n.played_num = 24;
    // 30 / 24 = 1.25. Only the note is compared here because the rest of the text has the same
    // form as above.
    n.stretch = 1.25;
    EXPECT_NE(ixml_of(n).find("<NOTE>recorded 30 fps, played 24 fps, audio stretched 1.25x</NOTE>"),
              std::string::npos);

    // PROJECT: sanitized, a final "_0" dropped, markup characters replaced.
    struct Project {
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
    for (const char *name : {"ab", "abc"}) {
        SCOPED_TRACE(name);
        std::string ixml = ixml_of(plain(name, 30, 1));
        // Integer samples, 2 channels, 48000 Hz, 16 bits, 4 bytes per frame, 1000 frames: 1000 x 4
        // = 4000 bytes of data.
        BwfFormat f{0, 2, 48000, 16, 4, 1000};
        u8 h[BWF_HEADER_MAX_BYTES];
        u64 data = 0;
        int cut = -1;
        const u32 n = bwf_header_build(&f, ixml.data(), (int)ixml.size(), 987654321, h, &data, &cut);
        // The padded length moves the following chunks, while the size field of the iXML chunk
        // holds the length without the pad byte.
        const u32 ix = (u32)(ixml.size() + (ixml.size() & 1));
        EXPECT_EQ(n, 12 + 24 + 8 + ix + 76 + 610 + 8);
        EXPECT_EQ(data, 4000u);
        // The RIFF size covers the whole file apart from its first 8 bytes: the rest of the header
        // and the 4000 data bytes that come later.
        EXPECT_EQ(vx_le32(h + 4), n - 8 + 4000);
        EXPECT_EQ(memcmp(h + 36, "iXML", 4), 0);
        EXPECT_EQ(vx_le32(h + 40), ixml.size());
        // 44 = 12 for the RIFF head, 24 for fmt and 8 for the head of the iXML chunk.
        const u8 *chna = h + 44 + ix;
        ASSERT_EQ(memcmp(chna, "chna", 4), 0);
        // Two entries of 34 bytes, one per channel, starting at 8 and 42. Within each, the ATU
        // name is at 16 and the 16-bit track number at 32.
        EXPECT_EQ(vx_le32(chna + 4), 68u);
        EXPECT_EQ(memcmp(chna + 8 + 16, "ATU_0000000001", 14), 0);
        EXPECT_EQ(vx_le16(chna + 8 + 32), 1);
        EXPECT_EQ(memcmp(chna + 42 + 16, "ATU_0000000002", 14), 0);
        EXPECT_EQ(vx_le16(chna + 42 + 32), 2);
        u8 bext[WAV_BEXT_BYTES];
        wav_bext_build(bext, 987654321);
        // The block is compared with what wav_bext_build gives for the same time reference, so
        // this tests its place and the value passed on, not its inner layout.
        EXPECT_EQ(memcmp(chna + 76, bext, sizeof bext), 0);
        EXPECT_EQ(memcmp(h + n - 8, "data", 4), 0);
        EXPECT_EQ(vx_le32(h + n - 4), 4000u);
    }
    // Float: an 18-byte fmt with format tag 3 and a fact of the frames.
    const std::string ixml = ixml_of(plain("ab", 30, 1));
    BwfFormat f{1, 1, 44100, 32, 4, 777};
    u8 h[BWF_HEADER_MAX_BYTES];
    u64 data = 0;
    int cut = -1;
    const u32 n = bwf_header_build(&f, ixml.data(), (int)ixml.size(), 0, h, &data, &cut);
    // No pad byte in this sum: the text for "ab" has an even length. The fmt chunk takes 26 bytes
    // instead of 24, and fact adds 12.
    EXPECT_EQ(n, 12 + 26 + 8 + ixml.size() + 12 + 76 + 610 + 8);
    EXPECT_EQ(vx_le32(h + 16), 18u);
    EXPECT_EQ(vx_le16(h + 20), 3);
    EXPECT_EQ(vx_le32(h + 28), 44100u * 4);
    EXPECT_EQ(vx_le16(h + 36), 0);  // cbSize
    // 38 = 12 + 26, where the iXML chunk starts after the longer fmt.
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
    // Single quotes keep spaces in the path together for the shell; a path that itself contains a
    // single quote would break the command. Suffixes such as .probe are joined on after the
    // closing quote.
    const std::string p = "'" + path + "'";
    // Dropping "pcm_" from the codec leaves ffmpeg's name for the raw format, such as s16le. The
    // final wait returns 0 whatever the readers return, so a failed reader shows only through its
    // missing or wrong output file.
    return "(ffprobe -v error -show_entries stream=codec_name,channels,sample_rate:format_tags=time_reference"
           " -of default=nw=1 " + p + " > " + p + ".probe 2>&1 &"
           " soxi -s " + p + " > " + p + ".soxi 2>&1 &"
           " ffmpeg -v error -y -i " + p + " -f " + codec.substr(4) + " -c:a " + codec + " " + p + ".pcm &"
           " (" + vxtest::bin("wavdump") + " " + p + " --extract iXML > " + p + ".xml &&"
           " xmllint --xpath 'string(//MASTER_SPEED)' " + p + ".xml > " + p + ".speed &&"
           " xmllint --xpath 'string(//PROJECT)' " + p + ".xml > " + p + ".project) &"
           " wait)";
}

std::string text_of(const std::string &path)
{
    const std::vector<u8> b = vxtest::read_file(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

namespace {

// A .lirvo clip written by the test writer and opened.
struct LirvoClip {
    vxtest::TempDir dir;
    std::string path;
    LwManifest m;
    int fd = -1;
    ClipContext ctx{};
    int rc = -99;

    // A failed write or open doesn't stop the test here; rc tells the caller, who must assert on
    // it before using ctx.
    explicit LirvoClip(const LwClipSpec &s)
    {
        path = dir.file("clip.lirvo");
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        fd = vxtest::open_read(path);
        rc = clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr);
    }
    LirvoClip(const LirvoClip &) = delete;
    ~LirvoClip()
    {
        // The context is closed before the descriptor it was opened on.
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
};

// The clip's sound through export_lirvo_wav into a recording sink.
struct LirvoWav {
    exptest::RecordingSink rec;
    ExportReport report{};
    int rc = -99;

    // The export runs entirely inside the constructor, so sink and st may be locals. The report
    // and the recorded files are members because the tests read them afterwards.
    LirvoWav(ClipContext *clip, const char *clip_name)
    {
        const ExportSink sink = rec.sink();
        ExportState st{};
        st.clip = clip;
        st.sink = &sink;
        st.rep = &report;
        st.clip_name = clip_name;
        report.fps = clip->fps;
        // Set before the export because the time reference in the file is the start of the sound
        // plus this start time.
        report.tc_start_sec = clip_start_seconds(clip);
        // The last argument is the length in seconds of the 24 frames from bwf_with_sound: 0.8 at
        // 30 fps.
        rc = export_lirvo_wav(&st, "take.wav", clip_name, 24 / clip->fps);
    }
};

// Makes a clip of 24 frames with known samples and hands the same bytes back through pcm, to be
// compared with the exported file.
LwClipSpec bwf_with_sound(u8 format, u16 channels, std::vector<u8> *pcm)
{
    LwClipSpec s;
    EXPECT_EQ(lw_preset("clean", &s), 0);
    s.frames = 24;
    s.gyro_every = 0;
    s.audio = true;
    s.audio_format = format;
    s.audio_channels = channels;
    // 48000 / 30 = 1600, the sound of one picture at 30 fps.
    s.audio_chunk_frames = 1600;
    // Bytes per sample: format 1 has 16 bits, 2 has 24 and 4 has 32-bit floats.
    const int bytes = format == 1 ? 2 : format == 2 ? 3 : 4;
    pcm->resize((size_t)24 * 1600 * channels * (size_t)bytes);
    // The term i / 251 shifts the pattern as it goes on, so it doesn't simply repeat after 256
    // bytes and misplaced blocks can be noticed.
    for (size_t i = 0; i < pcm->size(); i++)
        (*pcm)[i] = (u8)(i * 7 + 1 + i / 251);
    // The byte pattern could form NaN or infinity when read as floats, so it is replaced by a sine
    // between -0.25 and 0.25.
    if (format == 4)  // finite floats
        for (size_t i = 0; i + 4 <= pcm->size(); i += 4) {
            const float v = (float)sin((double)i * 0.0007) * 0.25f;
            memcpy(&(*pcm)[i], &v, 4);
        }
    s.audio_pcm = *pcm;
    return s;
}

// Stores the values as consecutive 32-bit little-endian numbers in one header field.
void add_field(LwClipSpec *s, u16 key, std::initializer_list<u32> vals)
{
    std::vector<u8> v;
    for (u32 x : vals) {
        u8 b[4];
        vx_put_le32(b, x);
        v.insert(v.end(), b, b + 4);
    }
    s->header_fields.add(key, v.data(), (u16)v.size());
}

}  // namespace

// .lirvo sound as a Broadcast WAV: the header's layout, the samples with a
// missing chunk as silence, the iXML forms, read back by the outside readers.
TEST(export_bwf, LirvoSound)
{
    struct Case {
        const char *what;
        u8 format;
        u16 channels;
        u32 capture;       // capture rate numerator; the played rate is the preset's
        u32 play_rate;     // field 4145's rate to use (0: no field)
        const char *codec;
        const char *speed; // MASTER_SPEED
        const char *note;  // NOTE, "" none
        int gap_at;        // chunk after a missing one, -1 none
        bool outside;      // read back by the outside readers
    } cases[] = {
        {"s16 stereo with a missing chunk", 1, 2, 30, 0, "pcm_s16le", "30000/1000", "", 5, true},
        {"s24 mono", 2, 1, 30, 0, "pcm_s24le", "30000/1000", "", -1, true},
        {"f32 stereo", 4, 2, 30, 0, "pcm_f32le", "30000/1000", "", -1, true},
        {"speed changed by 2", 1, 2, 60, 24000, "pcm_s16le", "30000/1000",
         "recorded 60 fps, played 30 fps, audio stretched 2x", -1, true},
        {"speed changed by 1.25", 1, 1, 30, 38400, "pcm_s16le", "24000/1000",
         "recorded 30 fps, played 24 fps, audio stretched 1.25x", -1, false},
    };
    vxtest::TempDir dir;
    // A harmless first command, so that each reader can be appended with " & " in front.
    std::string cmd = "true";
    // What the second loop needs once the readers have finished. Entry i belongs to cases[i], so
    // each case has to add exactly one.
    struct Done {
        std::string path;
        std::vector<u8> pcm;  // the samples the file must hold
        u64 frames;
        u64 time_ref;
    };
    std::vector<Done> done;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> pcm;
        LwClipSpec s = bwf_with_sound(c.format, c.channels, &pcm);
        s.hdr.capture_num = c.capture;
        // Chosen by the text of the case: renaming that row without this line would leave the
        // played rate at 30.
        if (!strcmp(c.what, "speed changed by 1.25"))
            s.hdr.nominal_num = 24;
        if (c.play_rate)
            add_field(&s, 4145, {48000, c.play_rate});
        const int align = c.channels * (c.format == 1 ? 2 : c.format == 2 ? 3 : 4);
        if (c.gap_at >= 0) {
            s.audio_gap_at = c.gap_at;
            s.audio_gap_frames = 1600;
            // The writer's samples skip the gap: silence goes in its place.
            pcm.insert(pcm.begin() + (long)c.gap_at * 1600 * align, (size_t)1600 * align, 0);
        }
        LirvoClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        ASSERT_EQ(clip.ctx.sound_kind, CLIP_SOUND_LIRVO);
        LirvoWav w(&clip.ctx, "take_0");
        ASSERT_EQ(w.rc, 0) << w.report.err;
        ASSERT_EQ(w.rec.files.size(), 1u);
        const exptest::RecFile &f = w.rec.files[0];
        EXPECT_EQ(f.name, "take.wav");
        EXPECT_EQ(f.mime, "audio/x-wav");
        EXPECT_EQ(f.info.kind, 1);
        EXPECT_EQ(f.info.source_index, -1);
        EXPECT_EQ(f.info.slot, -1);
        EXPECT_EQ(w.report.audio_written, 1);
        EXPECT_EQ(w.report.audio_rate, clip.ctx.sound_rate);
        EXPECT_EQ(w.report.audio_channels, c.channels);
        EXPECT_EQ(w.report.audio_start_src, 5);
        // The time reference counts samples from midnight, at the sound rate of the clip, rounded
        // to a whole sample.
        const u64 time_ref = (u64)round((w.report.audio_start + w.report.tc_start_sec) * clip.ctx.sound_rate);
        EXPECT_EQ(w.report.time_ref, time_ref);
        // Header: RIFF, fmt, iXML (even), [fact], chna, bext, data head.
        const std::vector<u8> &b = f.bytes;
        ASSERT_GT(b.size(), 44u);
        // The iXML chunk starts at 36, or at 38 with the longer fmt of float samples; its size
        // follows the four-byte name.
        const u32 ixml = vx_le32(&b[36 + (c.format == 4 ? 2 : 0) + 4]);
        const u64 head = 12 + (c.format == 4 ? 26 : 24) + 8 + ixml + (ixml & 1) + (c.format == 4 ? 12 : 0) + 76 +
                         610 + 8;
        // Data of odd length would be followed by a pad byte. The chunk sizes used here give even
        // lengths.
        EXPECT_EQ(b.size(), head + pcm.size() + (pcm.size() & 1));
        EXPECT_EQ(std::vector<u8>(b.begin() + (long)head, b.begin() + (long)(head + pcm.size())), pcm);
        // The iXML text as written.
        const std::string text(b.begin() + 44 + (c.format == 4 ? 2 : 0), b.begin() + 44 + (c.format == 4 ? 2 : 0) + ixml);
        EXPECT_NE(text.find("<PROJECT>take</PROJECT>"), std::string::npos) << text;
        EXPECT_NE(text.find("<MASTER_SPEED>" + std::string(c.speed) + "</MASTER_SPEED>"), std::string::npos) << text;
        // For a case without a note this looks for an empty NOTE element, which must not be there.
        EXPECT_EQ(text.find("<NOTE>" + std::string(c.note) + "</NOTE>") != std::string::npos, c.note[0] != 0) << text;
        const std::string path = dir.file(std::to_string(done.size()) + ".wav");
        ASSERT_TRUE(vxtest::write_file(path, b));
        if (c.outside)
            cmd += " & " + outside_readers(path, c.codec);
        done.push_back({path, pcm, pcm.size() / (u64)align, time_ref});
    }
#if defined(VX_SANITIZE)
    // Placed after the first loop, so the checks on the recorded bytes still run in a sanitizer
    // build.
    GTEST_SKIP() << "the outside readers run in the optimised tree";
#endif
    // The readers of the different files run side by side, and the outer wait holds the shell
    // until the last has ended.
    ASSERT_EQ(vxtest::run("(" + cmd + "; wait)"), 0);
    for (size_t i = 0; i < done.size(); i++) {
        const Case &c = cases[i];
        const Done &d = done[i];
        if (!c.outside)
            continue;
        SCOPED_TRACE(c.what);
        const std::string probe = text_of(d.path + ".probe");
        EXPECT_NE(probe.find("codec_name=" + std::string(c.codec)), std::string::npos) << probe;
        EXPECT_NE(probe.find("TAG:time_reference=" + std::to_string(d.time_ref)), std::string::npos) << probe;
        // soxi -s counts sample frames, not single samples, so the stereo figure isn't doubled.
        EXPECT_EQ(text_of(d.path + ".soxi"), std::to_string(d.frames) + "\n");
        // ffmpeg writes the file's own encoding without a header, so its output must equal the
        // expected samples byte for byte.
        EXPECT_EQ(vxtest::read_file(d.path + ".pcm"), d.pcm);
        EXPECT_EQ(text_of(d.path + ".speed"), std::string(c.speed) + "\n");
        EXPECT_EQ(text_of(d.path + ".project"), "take\n");
    }
}

// Sound the writer refuses or cannot read.
TEST(export_bwf, LirvoSoundFailures)
{
    std::vector<u8> pcm;
    LirvoClip clip(bwf_with_sound(1, 2, &pcm));
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    const i64 frames = clip.ctx.sound_frames;
    // The header is built for more sound than there is, so the fault appears only while samples
    // are being read. By then the file exists in the sink and must be finished as not ok.
    clip.ctx.sound_frames = frames + 100;  // more than the chunks hold
    LirvoWav short_read(&clip.ctx, "take");
    EXPECT_EQ(short_read.rc, -5);
    EXPECT_STREQ(short_read.report.err, ".lirvo sound cannot be read");
    ASSERT_EQ(short_read.rec.files.size(), 1u);
    EXPECT_EQ(short_read.rec.files[0].ok, 0);
    // A length of 0 is refused before a file is opened, so the sink must stay empty.
    clip.ctx.sound_frames = 0;
    LirvoWav none(&clip.ctx, "take");
    EXPECT_EQ(none.rc, -5);
    EXPECT_STREQ(none.report.err, ".lirvo sound: format not parsed");
    EXPECT_TRUE(none.rec.files.empty());
    // Puts the real length back before the clip is closed by its destructor.
    clip.ctx.sound_frames = frames;
}
