// The sound output's source device read directly on a Stand opened without
// graphics: raw reads equal the clip's bytes, 24-bit samples widened, the
// tempo settings, resampled reads, ends, refusals of bad sound descriptions.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/preview/audio_out.h"
#include "app/preview/stand/stand.h"
#include "tests/app/preview/audio/audio_test_util.h"

namespace {


// Everything the source gives, read in requests of `request` bytes.
std::vector<char> pull_all(AudioOut::Source &src, qint64 request)
{
    std::vector<char> out, buf((size_t)request);
    for (int guard = 0; guard < 1000000; guard++) {
        const qint64 n = src.readData(buf.data(), request);
        if (n < 0)
            break;
        EXPECT_GT(n, 0) << "a request of whole frames gave nothing";
        if (n <= 0)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + n);
    }
    return out;
}


}  // namespace

// 16-bit and 32-bit integer and float stereo reach the sink as the file
// holds them, whatever the request size (whole frames only).
TEST(audio_source, RawBytesEqualTheFile)
{
    vxtest::TempDir dir;
    struct Row {
        const char *name;
        int bits;
        const char *encoding;
        int clipFormat;
        int formatTag;
    } rows[] = {
        {"16-bit", 16, "signed", 1, 1},
        {"32-bit", 32, "signed", 3, 1},
        {"float", 32, "float", 4, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string pcm = audiotest::sox_pcm(dir, std::string(r.name) + ".raw", r.bits, r.encoding, "synth 0.5 sine 1000 sine 300");
        const std::vector<uint8_t> file = vxtest::read_file(pcm);
        ASSERT_FALSE(file.empty());
        audiotest::SoundStand st;
        ASSERT_TRUE(st.open(audiotest::make_clip(dir, std::string(r.name) + ".lirvo", 48000, 2, r.clipFormat, pcm))) << st.error;
        EXPECT_EQ(stand_audio_format(st.stand)->format, r.formatTag);
        AudioOut *ao = st.out;
        ASSERT_NE(ao, nullptr);
        const int frameBytes = r.bits / 8 * 2;
        EXPECT_EQ(ao->sinkFrameBytes, frameBytes);
        EXPECT_EQ(ao->outFrameBytes, frameBytes);
        for (qint64 request : {(qint64)frameBytes, (qint64)4096, (qint64)4096 + frameBytes - 1, (qint64)100000}) {
            SCOPED_TRACE(request);
            AudioOut::Source src(ao);
            const std::vector<char> got = pull_all(src, request);
            ASSERT_EQ(got.size(), file.size());
            EXPECT_EQ(memcmp(got.data(), file.data(), file.size()), 0);
            EXPECT_TRUE(src.ended());
            char one[64];
            EXPECT_EQ(src.readData(one, sizeof one), -1) << "past the end";
        }
    }
}

// 24-bit samples go to the sink in the upper three bytes of 32-bit ones, and
// the float conversion maps the extremes onto -1..1.
TEST(audio_source, TwentyFourBitExtremes)
{
    vxtest::TempDir dir;
    const int32_t values[] = {8388607, -8388608, 0, 1, -1, 4660};
    std::vector<uint8_t> pcm;
    for (int rep = 0; rep < 100; rep++)
        for (int32_t v : values)
            for (int b = 0; b < 3; b++)
                pcm.push_back((uint8_t)((uint32_t)v >> (8 * b)));
    const std::string raw = dir.file("x24.raw");
    ASSERT_TRUE(vxtest::write_file(raw, pcm));
    audiotest::SoundStand st;
    ASSERT_TRUE(st.open(audiotest::make_clip(dir, "x24.lirvo", 48000, 2, 2, raw))) << st.error;
    AudioOut *ao = st.out;
    ASSERT_NE(ao, nullptr);
    EXPECT_EQ(ao->bits, 24);
    EXPECT_EQ(ao->sourceFrameBytes, 6);
    EXPECT_EQ(ao->sinkFrameBytes, 8);
    AudioOut::Source src(ao);
    const std::vector<char> got = pull_all(src, 8 * 7);
    ASSERT_EQ(got.size(), pcm.size() / 3 * 4);
    const uint32_t want[] = {0x7FFFFF00u, 0x80000000u, 0u, 0x100u, 0xFFFFFF00u, 0x123400u};
    for (size_t i = 0; i < got.size() / 4; i++) {
        uint32_t v;
        memcpy(&v, got.data() + 4 * i, 4);
        ASSERT_EQ(v, want[i % 6]) << "sample " << i;
    }
    float f[6];
    pcmToFloat(pcm.data(), f, 6, 1, 24);
    EXPECT_EQ(f[0], 8388607.0f / 8388608.0f);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[2], 0.0f);
    EXPECT_EQ(f[4], -1.0f / 8388608.0f);
}

// The other conversions at their extremes.
TEST(audio_source, PcmToFloat)
{
    const int16_t s16[] = {32767, -32768, 0, -1};
    float f[4];
    pcmToFloat(s16, f, 4, 1, 16);
    EXPECT_EQ(f[0], 32767.0f / 32768.0f);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[2], 0.0f);
    EXPECT_EQ(f[3], -1.0f / 32768.0f);
    const int32_t s32[] = {INT32_MAX, INT32_MIN, 0, 1 << 16};
    pcmToFloat(s32, f, 4, 1, 32);
    EXPECT_FLOAT_EQ(f[0], 1.0f);
    EXPECT_EQ(f[1], -1.0f);
    EXPECT_EQ(f[2], 0.0f);
    EXPECT_EQ(f[3], 1.0f / 32768.0f);
    const float fl[] = {0.25f, -1.5f, 0.0f, 1e-8f};
    pcmToFloat(fl, f, 4, 3, 32);
    EXPECT_EQ(memcmp(f, fl, sizeof fl), 0);
}

// Tempo and start settings: the resampling rate, the sink's frame size and
// the start frame.
TEST(audio_source, TempoTable)
{
    vxtest::TempDir dir;
    audiotest::SoundStand st;
    ASSERT_TRUE(audiotest::open_pcm16_clip(dir, "t", "synth 0.2 sine 1000", &st)) << st.error;
    AudioOut *ao = st.out;
    ASSERT_NE(ao, nullptr);
    EXPECT_EQ(ao->tempo, 1.0);
    EXPECT_EQ(ao->outRate, 0);
    const double inf = std::numeric_limits<double>::infinity();
    struct Row {
        double tempo, wantTempo;
        int outRate, outFrameBytes;
    } rows[] = {
        {2, 2, 24000, 8},
        {0.5, 0.5, 96000, 8},
        {1.0000000001, 1.0000000001, 0, 4},
        {1.25, 1.25, 38400, 8},
        {0, 1, 0, 4},
        {-1, 1, 0, 4},
        {std::nan(""), 1, 0, 4},
        {inf, 1, 0, 4},
        {-inf, 1, 0, 4},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.tempo);
        ao->setTempo(r.tempo);
        EXPECT_EQ(ao->tempo, r.wantTempo);
        EXPECT_EQ(ao->outRate, r.outRate);
        EXPECT_EQ(ao->outFrameBytes, r.outFrameBytes);
    }
    struct Start {
        double seconds;
        qint64 frame;
    } starts[] = {{-0.5, 0}, {0, 0}, {0.5, 24000}, {1.00001, 48000}, {std::nan(""), 0}, {-inf, 0}};
    for (const Start &s : starts) {
        SCOPED_TRACE(s.seconds);
        ao->setStart(s.seconds);
        EXPECT_EQ(ao->startFrame, s.frame);
    }
}

// Requests of less than one frame give 0 and leave the stream going (the
// resampling read did end it for good); the end gives -1, also when the
// start lies beyond the sound.
TEST(audio_source, SmallRequestsAndEnds)
{
    vxtest::TempDir dir;
    audiotest::SoundStand st;
    ASSERT_TRUE(audiotest::open_pcm16_clip(dir, "s", "synth 0.1 sine 1000", &st)) << st.error;
    AudioOut *ao = st.out;
    ASSERT_NE(ao, nullptr);
    for (double tempo : {1.0, 2.0}) {
        SCOPED_TRACE(tempo);
        ao->setTempo(tempo);
        ao->setStart(0);
        AudioOut::Source src(ao);
        char buf[8];
        EXPECT_EQ(src.readData(buf, ao->outFrameBytes - 1), 0);
        EXPECT_EQ(src.readData(buf, 0), 0);
        EXPECT_FALSE(src.ended());
        EXPECT_EQ(src.readData(buf, ao->outFrameBytes), ao->outFrameBytes);
        const std::vector<char> rest = pull_all(src, 4096);
        EXPECT_GT(rest.size(), 1000u);
        EXPECT_TRUE(src.ended());
        EXPECT_EQ(src.readData(buf, sizeof buf), -1);
        EXPECT_EQ(src.readData(buf, sizeof buf), -1);

        ao->setStart(10);  // beyond the 0.1 s of sound
        AudioOut::Source late(ao);
        EXPECT_EQ(late.readData(buf, sizeof buf), -1);
        EXPECT_TRUE(late.ended());
    }
}

// A 1 kHz tone pulled whole at tempo 2 and played at the clip's rate sounds
// at 2 kHz for half the time.
TEST(audio_source, ToneAtTempoTwo)
{
    vxtest::TempDir dir;
    audiotest::SoundStand st;
    ASSERT_TRUE(audiotest::open_pcm16_clip(dir, "tone", "synth 2 sine 1000", &st)) << st.error;
    AudioOut *ao = st.out;
    ASSERT_NE(ao, nullptr);
    ao->setTempo(2);
    AudioOut::Source src(ao);
    ASSERT_FALSE(src.resampleRefused());
    const std::vector<char> out = pull_all(src, 8 * 1000 + 4);
    const std::string raw = dir.file("out.raw");
    ASSERT_TRUE(vxtest::write_file(raw, out.data(), out.size()));
    const qint64 frames = (qint64)out.size() / 8;
    EXPECT_NEAR((double)frames, 48000.0, 4096.0);
    const std::string report = audiotest::sox_stat(raw, 48000, 2, "float", 32, "remix 1");
    ASSERT_FALSE(report.empty()) << "sox failed on " << raw;
    EXPECT_NEAR(audiotest::stat_value(report, "Rough   frequency"), 2000.0, 20.0) << report;
    EXPECT_NEAR(audiotest::stat_value(report, "Samples read"), 48000.0, 4096.0) << report;
}

// Sound descriptions that cannot be played give no output; one that claims
// more frames than the clip holds ends early and cleanly; a tempo whose
// resampler cannot be made gives no sink.
TEST(audio_source, BadDescriptions)
{
    vxtest::TempDir dir;
    const std::string pcm = audiotest::sox_pcm(dir, "b.raw", 16, "signed", "synth 0.1 sine 1000");
    const std::string clip = audiotest::make_clip(dir, "b.lirvo", 48000, 2, 1, pcm);
    const std::string silent = audiotest::make_clip(dir, "none.lirvo", 48000, 2, 1, "");
    ASSERT_FALSE(silent.empty());
    {
        audiotest::SoundStand none;
        ASSERT_TRUE(none.open(silent)) << none.error;
        EXPECT_EQ(stand_audio_format(none.stand)->present, 0);
        EXPECT_EQ(none.out, nullptr);
    }
    EXPECT_EQ(AudioOut::create(nullptr), nullptr);
    audiotest::SoundStand st;
    ASSERT_TRUE(st.open(clip)) << st.error;
    const StandAudioFormat good = *stand_audio_format(st.stand);
    struct Row {
        const char *name;
        void (*edit)(StandAudioFormat *);
    } rows[] = {
        {"not present", [](StandAudioFormat *a) { a->present = 0; }},
        {"0 channels", [](StandAudioFormat *a) { a->channels = 0; }},
        {"negative channels", [](StandAudioFormat *a) { a->channels = -2; }},
        {"0 rate", [](StandAudioFormat *a) { a->sampleRate = 0; }},
        {"20 bits", [](StandAudioFormat *a) { a->bitsPerSample = 20; }},
        {"8 bits", [](StandAudioFormat *a) { a->bitsPerSample = 8; }},
        {"odd block", [](StandAudioFormat *a) { a->blockAlign = 5; }},
        {"short block", [](StandAudioFormat *a) { a->blockAlign = 2; }},
        {"16-bit float", [](StandAudioFormat *a) { a->format = 3; }},
        {"huge channel count", [](StandAudioFormat *a) { a->channels = 1 << 30; a->blockAlign = 0; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        st.stand->audio = good;
        r.edit(&st.stand->audio);
        AudioOut *ao = AudioOut::create(st.stand);
        EXPECT_EQ(ao, nullptr);
        delete ao;
    }

    // More frames than the file holds: the reads stop at the real end.
    const std::vector<uint8_t> file = vxtest::read_file(pcm);
    st.stand->audio = good;
    st.stand->audio.frames = good.frames * 3 + 17;
    AudioOut *ao = AudioOut::create(st.stand);
    ASSERT_NE(ao, nullptr);
    for (double tempo : {1.0, 2.0}) {
        SCOPED_TRACE(tempo);
        ao->setTempo(tempo);
        AudioOut::Source src(ao);
        const std::vector<char> got = pull_all(src, 4096);
        EXPECT_TRUE(src.ended());
        if (tempo == 1.0) {
            ASSERT_EQ(got.size(), file.size());
            EXPECT_EQ(memcmp(got.data(), file.data(), file.size()), 0);
        } else {
            EXPECT_NEAR((double)got.size() / 8, (double)good.frames / 2, 64.0);
        }
    }
    delete ao;

    // Nine channels are more than the resampler takes: at tempo 2 no sink
    // starts (the clock then runs on the system clock).
    st.stand->audio = good;
    st.stand->audio.channels = 9;
    st.stand->audio.blockAlign = 18;
    ao = AudioOut::create(st.stand);
    ASSERT_NE(ao, nullptr);
    ao->setTempo(2);
    {
        AudioOut::Source src(ao);
        EXPECT_TRUE(src.resampleRefused());
    }
    ao->startOutput();
    EXPECT_EQ(ao->audioSink, nullptr);
    EXPECT_EQ(ao->audioSource, nullptr);
    EXPECT_TRUE(std::isnan(ao->position()));
    delete ao;
    st.stand->audio = good;
}

// Sound stamped ahead of or behind the frames: the offset the clock is given
// follows the shift, and the sound's first sample frame is where the clock's
// time 0 puts it.
TEST(audio_source, SoundLeadAndNoSound)
{
    vxtest::TempDir dir;
    const std::string pcm = audiotest::sox_pcm(dir, "l.raw", 16, "signed", "synth 0.3 sine 1000");
    struct Row {
        const char *name;
        long long leadNs;
    } rows[] = {{"in step", 0}, {"sound later", 250000000}, {"sound earlier", -125000000}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string clip = audiotest::make_clip(dir, std::string(r.name) + ".lirvo", 48000, 2, 1, pcm,
                                                      "--audio-lead-ns " + std::to_string(r.leadNs));
        ASSERT_FALSE(clip.empty());
        audiotest::SoundStand st;
        ASSERT_TRUE(st.open(clip)) << st.error;
        const StandAudioFormat *a = stand_audio_format(st.stand);
        EXPECT_EQ(a->present, 1);
        EXPECT_NEAR(a->startOffset, -(double)r.leadNs / 1e9, 1e-6);
        EXPECT_NEAR(st.stand->engine->clip.sound_offset, (double)r.leadNs / 1e9, 1e-6);
    }
    EXPECT_NE(vxtest::run(vxtest::bin("mklirvo") + " --audio-lead-ns 12x '" + dir.file("bad.lirvo") + "' 2>/dev/null"), 0);
    const std::string none = audiotest::make_clip(dir, "none.lirvo", 48000, 2, 1, "");
    audiotest::SoundStand st;
    ASSERT_TRUE(st.open(none)) << st.error;
    EXPECT_EQ(stand_audio_format(st.stand)->present, 0);
    EXPECT_EQ(st.out, nullptr);
}

// Sound that starts after the picture: a segment started before the sound's
// first sample frame (the clock's sound time below 0) begins with that much
// silence, so that every sample is heard at its own time against the picture
// and the clock, which counts from the sound's position, starts at the
// segment's own time instead of jumping ahead by the silence.
TEST(audio_source, StartBeforeTheSoundIsSilence)
{
    vxtest::TempDir dir;
    const std::string pcm = audiotest::sox_pcm(dir, "later.raw", 16, "signed", "synth 0.3 sine 1000");
    const std::vector<uint8_t> file = vxtest::read_file(pcm);
    ASSERT_FALSE(file.empty());
    const std::string clip = audiotest::make_clip(dir, "later.lirvo", 48000, 2, 1, pcm, "--audio-lead-ns 250000000");
    audiotest::SoundStand st;
    ASSERT_TRUE(st.open(clip)) << st.error;
    AudioOut *ao = st.out;
    ASSERT_NE(ao, nullptr);
    const double soundOffset = stand_audio_format(st.stand)->startOffset;
    ASSERT_NEAR(soundOffset, -0.25, 1e-6);
    struct Row {
        double clipTime;        // where the segment starts on the picture's time axis
        qint64 silentFrames;    // silence before the sound's first sample frame
    } rows[] = {{0, 12000}, {0.125, 6000}, {0.25, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.clipTime);
        ao->setTempo(1);
        ao->setStart(r.clipTime + soundOffset);
        EXPECT_EQ(ao->startFrame, 0);
        AudioOut::Source src(ao);
        const std::vector<char> got = pull_all(src, 4096);
        const size_t silentBytes = (size_t)r.silentFrames * 4;
        ASSERT_EQ(got.size(), silentBytes + file.size());
        EXPECT_EQ(std::count(got.begin(), got.begin() + (ptrdiff_t)silentBytes, 0), (ptrdiff_t)silentBytes);
        EXPECT_EQ(memcmp(got.data() + silentBytes, file.data(), file.size()), 0);
        EXPECT_TRUE(src.ended());

        // At tempo 2 the same silence, played in half the time.
        ao->setTempo(2);
        ao->setStart(r.clipTime + soundOffset);
        AudioOut::Source fast(ao);
        const std::vector<char> resampled = pull_all(fast, 4096);
        const qint64 outFrames = (qint64)resampled.size() / 8;
        EXPECT_NEAR((double)outFrames, (double)(r.silentFrames + (qint64)file.size() / 4) / 2, 64);
        const float *s = reinterpret_cast<const float *>(resampled.data());
        float loudest = 0;
        for (qint64 i = 0; i + 64 < r.silentFrames / 2; i++)
            loudest = std::max({loudest, std::fabs(s[2 * i]), std::fabs(s[2 * i + 1])});
        EXPECT_LT(loudest, 1e-3f);
    }
    ao->setTempo(1);
}
