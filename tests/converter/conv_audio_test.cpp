// The clip's sound in sound-only movies: .lirvo clips carrying sox PCM and
// the PCM of real WAV files, copied as they are or stretched by --fps, read
// back by ffprobe and ffmpeg and compared with the plan's own samples, with
// sox's resampler as the control for the stretched sound; plans that give no
// sound, and a clip cut after its plan was built.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "converter/conv_audio.h"
#include "converter/conv_options.h"
#include "converter/conv_setup.h"
#include "converter/mov/vx_mov.h"
#include "core/clip/audio_read.h"
#include "tests/converter/conv_test_clip.h"
#include "tests/converter/mov_test_util.h"

using convtest::jq;
using convtest::lines_of;
using convtest::q;

namespace {

const char *const kNuendo = "wav/nuendo_mono24_48k_bext_v2_ixml.wav";
const char *const kIzotope = "wav/izotoperx_float32_48k_cue_nobext.wav";

// A raw PCM file of sox from an input (a file, or "-n" with a synth effect).
bool sox_raw(const std::string &out, const std::string &encoding, int bits, int channels, const std::string &input,
             const std::string &effects = "")
{
    return vxtest::run("sox " + input + " -t raw -e " + encoding + " -b " + std::to_string(bits) + " -c " +
                       std::to_string(channels) + " " + q(out) + " " + effects + " 2>/dev/null") == 0;
}
// A sine of sox at 48 kHz.
bool sox_sine(const std::string &out, const std::string &encoding, int bits, int channels, double seconds,
              int hz, double volume)
{
    return sox_raw(out, encoding, bits, channels, "-n -r 48000",
                   "synth " + std::to_string(seconds) + " sine " + std::to_string(hz) + " vol " +
                       std::to_string(volume));
}

// The clip: `frames` at `fps` with the raw PCM (mklirvo format code 1 16-bit,
// 2 24-bit, 3 32-bit, 4 float).
bool sound_clip(const std::string &path, int frames, const std::string &fps, int channels, int format,
                const std::string &raw)
{
    return convtest::make_lirvo(path, "--frames " + std::to_string(frames) + " --fps " + fps +
                                          " --size 160x120 --audio 48000:" + std::to_string(channels) + ":" +
                                          std::to_string(format) + ":" + q(raw));
}

// A clip of `frames` at `fps` with a 16-bit sox sine, opened; null when it
// cannot be made or opened.
std::unique_ptr<convtest::OpenClip> sine_clip(const vxtest::TempDir &dir, int channels, double seconds, int hz,
                                              int frames, const std::string &fps)
{
    const std::string raw = dir.file("sine.raw"), clip = dir.file("sine.lirvo");
    if (!sox_sine(raw, "signed", 16, channels, seconds, hz, 0.5) || !sound_clip(clip, frames, fps, channels, 1, raw))
        return nullptr;
    auto c = std::make_unique<convtest::OpenClip>(clip);
    return c->ok ? std::move(c) : nullptr;
}

// The plan's output frames [0, n) as audio_read gives them.
std::vector<uint8_t> plan_bytes(const convtest::OpenClip &c, int64_t n)
{
    std::vector<uint8_t> v((size_t)n * (size_t)c.tl.audio.block_align);
    const int64_t got = audio_read(c.fd, &c.tl.audio, 0, n, v.data());
    v.resize(got > 0 ? (size_t)got * (size_t)c.tl.audio.block_align : 0);
    return v;
}

// The sound of a movie as ffmpeg decodes it in the sample format.
std::vector<uint8_t> decoded(const std::string &mov, const char *fmt)
{
    vxtest::TempDir d;
    const std::string out = d.file("a.raw");
    if (vxtest::run("ffmpeg -v error -y -i " + q(mov) + " -map 0:a -f " + fmt + " " + q(out)) != 0)
        return {};
    return vxtest::read_file(out);
}

// "codec,duration_ts" of the movie's sound stream.
std::string probe(const std::string &mov)
{
    std::string out;
    vxtest::run("ffprobe -v error -select_streams a -show_entries stream=codec_name,duration_ts -of csv=p=0 " +
                    q(mov),
                &out);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r'))
        out.pop_back();
    return out;
}

ConvOptions options(int fps_num = 0, int fps_den = 0)
{
    ConvOptions o;
    conv_options_init(&o);
    o.fps_num = fps_num;
    o.fps_den = fps_den;
    return o;
}

// One movie with the clip's sound: set up, copied to the targets (the last
// one is the end), finished. Returns the copy's state before the free; the
// notes printed go to *lines.
struct Copied {
    int setup_rc = -9;
    int active = 0;
    int64_t written = -1, total = -1;
    int kernel_copy = -1;
    int64_t kernel_bytes = -1;
    bool finished = false;
    std::vector<std::string> lines;
};
Copied copy_movie(const convtest::OpenClip &c, const ConvOptions &o, const std::string &mov,
                  const std::vector<int64_t> &targets, const Timeline *plan_of = nullptr)
{
    Copied r;
    OutputRate rate;
    EXPECT_EQ(conv_output_rate(&rate, &c.tl, &o), 0);
    vx_mov *m = nullptr;
    EXPECT_EQ(vx_mov_create(&m, mov.c_str()), 0);
    if (!m)
        return r;
    AudioCopy a;
    testing::internal::CaptureStdout();
    const Timeline *t = plan_of ? plan_of : &c.tl;
    r.setup_rc = conv_audio_setup(&a, m, &o, t, &rate, c.fd, 1000, t->slots, t->slots);
    for (int64_t target : targets)
        conv_audio_copy(&a, target);
    r.lines = lines_of(testing::internal::GetCapturedStdout());
    r.active = a.active;
    r.written = a.written;
    r.total = a.total;
    r.kernel_copy = a.kernel_copy;
    r.kernel_bytes = a.kernel_bytes;
    const bool has_track = m->audio_track != 0;
    conv_audio_free(&a);
    if (has_track) {
        r.finished = vx_mov_finish_simple(m, 0) == 0;
        if (!r.finished)
            vx_mov_discard(m);
    } else {
        vx_mov_discard(m);
    }
    return r;
}

// The targets of a run: half a second ahead of each video frame, then the
// end.
std::vector<int64_t> frame_targets(const Timeline &t, int64_t frames, double fps)
{
    std::vector<int64_t> v;
    for (int64_t k = 0; k < frames; k++)
        v.push_back(llround(t.audio.rate * (double)k / fps) + t.audio.rate / 2);
    v.push_back(INT64_MAX);
    return v;
}

struct Source {
    const char *name;
    const char *outside;   // a WAV under the outside test data, or null for a sox sine
    const char *encoding;  // sox encoding of the raw PCM
    int bits, channels, lirvo_format;
    const char *codec, *ffmpeg_fmt;
    double seconds;        // sox sine length
};

// Makes the raw PCM of a source; "" with a skip reason in *why.
bool source_raw(const Source &s, const std::string &raw, std::string *why)
{
    if (s.outside) {
        if (!vxtest::outside_present(s.outside)) {
            *why = vxtest::outside_missing(s.outside);
            return false;
        }
        return sox_raw(raw, s.encoding, s.bits, s.channels, q(vxtest::outside_file(s.outside)));
    }
    return sox_sine(raw, s.encoding, s.bits, s.channels, s.seconds, 440, 0.5);
}

} // namespace

// Sound copied as stored: the track's codec and length, the bytes ffmpeg
// decodes equal to the plan's, the same for a copy in steps of one video
// frame; a sound shorter than the pictures stops at its end.
TEST(conv_audio, PlainCopy)
{
    const Source sources[] = {
        {"16-bit sox sine", nullptr, "signed", 16, 2, 1, "pcm_s16le", "s16le", 1.0},
        {"24-bit real WAV", kNuendo, "signed", 24, 1, 2, "pcm_s24le", "s24le", 0},
        {"float real WAV", kIzotope, "floating-point", 32, 1, 4, "pcm_f32le", "f32le", 0},
        {"short 16-bit sine", nullptr, "signed", 16, 1, 1, "pcm_s16le", "s16le", 0.4},
    };
    for (const Source &s : sources) {
        SCOPED_TRACE(s.name);
        vxtest::TempDir dir;
        const std::string raw = dir.file("a.raw"), clip = dir.file("a.lirvo");
        std::string why;
        if (!source_raw(s, raw, &why)) {
            if (!why.empty()) {
                fprintf(stderr, "skipped row: %s\n", why.c_str());
                continue;
            }
            FAIL() << "sox could not make the PCM";
        }
        ASSERT_TRUE(sound_clip(clip, 30, "30", s.channels, s.lirvo_format, raw));
        convtest::OpenClip c(clip);
        ASSERT_TRUE(c.ok);
        ASSERT_EQ(c.tl.audio.offer, 1u);
        const TimelineAudio &p = c.tl.audio;
        const int64_t sound = p.pad + p.play < p.out_frames ? p.pad + p.play : p.out_frames;
        if (s.seconds > 0 && s.seconds < 0.5) {
            EXPECT_LT(sound, p.out_frames) << "the sound is shorter than the pictures";
        }
        const std::vector<uint8_t> want = plan_bytes(c, sound);
        ASSERT_EQ(want.size(), (size_t)sound * (size_t)p.block_align);

        const std::string one = dir.file("one.mov"), steps = dir.file("steps.mov");
        Copied a = copy_movie(c, options(), one, {INT64_MAX});
        EXPECT_EQ(a.setup_rc, 0);
        EXPECT_EQ(a.written, sound);
        EXPECT_EQ(a.total, sound);
        EXPECT_TRUE(a.lines.empty());
        ASSERT_TRUE(a.finished);
        EXPECT_EQ(probe(one), std::string(s.codec) + "," + std::to_string(sound));
        EXPECT_TRUE(decoded(one, s.ffmpeg_fmt) == want);

        Copied b = copy_movie(c, options(), steps, frame_targets(c.tl, c.tl.slots, 30));
        EXPECT_EQ(b.written, sound);
        ASSERT_TRUE(b.finished);
        EXPECT_EQ(probe(steps), probe(one));
        EXPECT_TRUE(decoded(steps, s.ffmpeg_fmt) == want);
    }
}

namespace {

// A folder on another filesystem than the test's temporary folder (the
// kernel copies no bytes between such files): /dev/shm when it is one; "" when
// there is none. Removed with its files at the end.
struct OtherFsDir {
    std::string path;
    explicit OtherFsDir(const std::string &beside)
    {
        struct stat a, b;
        char t[] = "/dev/shm/vxtest-XXXXXX";
        if (stat(beside.c_str(), &a) == 0 && stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev && mkdtemp(t))
            path = t;
    }
    ~OtherFsDir()
    {
        for (const std::string &n : vxtest::names_in(path))
            unlink((path + "/" + n).c_str());
        if (!path.empty())
            rmdir(path.c_str());
    }
};

} // namespace

// The plain copy hands the stored bytes from file to file (in the kernel where
// it copies them, else through the buffer, else through audio_read when the
// clip's chunks have no byte map): the three give the same movie file, byte
// for byte, copied in one call and in video frame steps, over chunks with
// gaps, short payloads, lead silence and chunks that overlap, are out of
// order or mix rates, and with the movie on another filesystem.
TEST(conv_audio, PlainCopyByteMap)
{
    struct Row {
        const char *name;
        const char *chunks;  // mklirvo options of the sound chunks
        int64_t pad;         // lead silence put into the plan
        bool mapped;         // the frames map onto the file
        bool other_fs;       // the movie on another filesystem
        int64_t holes;       // played frames no chunk holds (zeros)
    } rows[] = {
        {"chunks", "--audio-chunk 4800", 0, true, false, 0},
        {"one chunk", "--audio-chunk 96000", 0, true, false, 0},
        {"gap", "--audio-chunk 4800 --audio-gap 3:1000", 0, true, false, 1000},
        {"short payload", "--audio-chunk 4800 --audio-short 2", 0, true, false, 2400},
        {"lead silence", "--audio-chunk 4800", 30000, true, false, 0},
        {"overlap", "--audio-chunk 4800 --audio-backstep 4", 0, false, false, 0},
        {"out of order", "--audio-chunk 4800 --audio-swap 2,5", 0, false, false, 0},
        {"other rate", "--audio-chunk 4800 --audio-other-rate 3", 0, false, false, 0},
        {"another filesystem", "--audio-chunk 4800", 0, true, true, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        vxtest::TempDir dir;
        OtherFsDir other(dir.path());
        if (r.other_fs && other.path.empty()) {
            fprintf(stderr, "skipped row: no /dev/shm on another filesystem than %s\n", dir.path().c_str());
            continue;
        }
        const std::string raw = dir.file("s.raw"), clip = dir.file("s.lirvo");
        ASSERT_TRUE(sox_sine(raw, "signed", 16, 2, 2.0, 440, 0.5));
        ASSERT_TRUE(convtest::make_lirvo(clip, "--frames 60 --fps 30 --size 160x120 " + std::string(r.chunks) +
                                                   " --audio 48000:2:1:" + q(raw)));
        convtest::OpenClip c(clip);
        ASSERT_TRUE(c.ok);
        Timeline t = c.tl;
        if (r.pad) {
            t.audio.pad = r.pad;
            t.audio.play = t.audio.out_frames - r.pad;
        }
        const std::string out_dir = r.other_fs ? other.path : dir.path();
        const std::vector<int64_t> one = {INT64_MAX}, steps = frame_targets(t, t.slots, 30);
        for (const std::vector<int64_t> *targets : {&one, &steps}) {
            std::vector<uint8_t> reference;
            for (int mode : {2, 1, 0}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + (targets == &one ? ", one call" : ", frame steps"));
                const std::string mov = out_dir + "/m" + std::to_string(mode) + ".mov";
                conv_audio_test_copy_mode(mode);
                const Copied k = copy_movie(c, options(), mov, *targets, &t);
                conv_audio_test_copy_mode(0);
                EXPECT_EQ(k.setup_rc, 0);
                EXPECT_TRUE(k.lines.empty());
                EXPECT_EQ(k.written, t.audio.out_frames);
                ASSERT_TRUE(k.finished);
                if (mode != 0 || !r.mapped)
                    EXPECT_EQ(k.kernel_bytes, 0);
                else if (k.kernel_copy)
                    EXPECT_EQ(k.kernel_bytes, (t.audio.play - r.holes) * 4) << "every stored byte copied by the kernel";
                else
                    fprintf(stderr, "note: the kernel copies no bytes between %s and %s\n", clip.c_str(),
                            mov.c_str());
                const std::vector<uint8_t> bytes = mov_test_without_times(vxtest::read_file(mov));
                ASSERT_FALSE(bytes.empty());
                if (mode == 2) {
                    reference = bytes;
                    std::vector<uint8_t> want((size_t)t.audio.out_frames * 4);
                    ASSERT_EQ(audio_read(c.fd, &t.audio, 0, t.audio.out_frames, want.data()), t.audio.out_frames);
                    EXPECT_TRUE(decoded(mov, "s16le") == want);
                } else {
                    size_t at = 0;
                    while (at < bytes.size() && at < reference.size() && bytes[at] == reference[at])
                        at++;
                    EXPECT_TRUE(bytes == reference) << "the movie differs from the one copied through audio_read "
                                                    << "at byte " << at << " (" << bytes.size() << " bytes, "
                                                    << reference.size() << " through audio_read)";
                }
                unlink(mov.c_str());
            }
        }
    }
}

namespace {

std::vector<float> floats_of(const std::vector<uint8_t> &b)
{
    std::vector<float> v(b.size() / 4);
    memcpy(v.data(), b.data(), v.size() * 4);
    return v;
}

} // namespace

// A 60 fps clip with a float 1 kHz sine written at 30 fps: twice the frames,
// half the pitch, and within -60 dB of sox's very-high-quality resampling of
// the same samples to twice the rate (edges excluded).
TEST(conv_audio, ConformedAgainstSox)
{
    vxtest::TempDir dir;
    const std::string raw = dir.file("f.raw"), clip = dir.file("f.lirvo"), mov = dir.file("f.mov");
    ASSERT_TRUE(sox_sine(raw, "floating-point", 32, 1, 1.0, 1000, 0.5));
    ASSERT_TRUE(sound_clip(clip, 60, "60", 1, 4, raw));
    convtest::OpenClip c(clip);
    ASSERT_TRUE(c.ok);
    const TimelineAudio &p = c.tl.audio;
    ASSERT_EQ(p.format, 3);
    Copied r = copy_movie(c, options(30, 1), mov, frame_targets(c.tl, c.tl.slots, 30));
    EXPECT_EQ(r.setup_rc, 0);
    EXPECT_TRUE(r.lines.empty());
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(r.written, 2 * p.out_frames);
    EXPECT_EQ(probe(mov), "pcm_f32le," + std::to_string(2 * p.out_frames));
    const std::vector<uint8_t> got_bytes = decoded(mov, "f32le");
    ASSERT_EQ(got_bytes.size(), (size_t)(2 * p.out_frames) * 4);

    std::string stat;
    ASSERT_TRUE(vxtest::write_file(dir.file("out.raw"), got_bytes));
    vxtest::run("sox -t raw -r 48000 -e floating-point -b 32 -c 1 " + q(dir.file("out.raw")) + " -n stat 2>&1",
                &stat);
    const size_t at = stat.find("Rough   frequency:");
    ASSERT_NE(at, std::string::npos) << stat;
    const double hz = atof(stat.c_str() + at + strlen("Rough   frequency:"));
    EXPECT_NEAR(hz, 500, 10) << stat;

    // The control: the plan's samples at 48 kHz resampled to 96 kHz by sox,
    // which as 48 kHz samples is the same sound stretched twice.
    vxtest::write_file(dir.file("plan.raw"), plan_bytes(c, p.out_frames));
    ASSERT_EQ(vxtest::run("sox -t raw -r 48000 -e floating-point -b 32 -c 1 " + q(dir.file("plan.raw")) +
                          " -t raw -e floating-point -b 32 " + q(dir.file("sox.raw")) + " rate -v 96000"),
              0);
    const std::vector<float> got = floats_of(got_bytes), ref = floats_of(vxtest::read_file(dir.file("sox.raw")));
    ASSERT_GE(ref.size() + 2, got.size());
    const size_t edge = 4800, n = std::min(got.size(), ref.size());
    ASSERT_GT(n, 2 * edge);
    double diff = 0, sig = 0;
    for (size_t i = edge; i < n - edge; i++) {
        diff += (double)(got[i] - ref[i]) * (got[i] - ref[i]);
        sig += (double)ref[i] * ref[i];
    }
    const double db = 10 * std::log10(diff / sig);
    EXPECT_LT(db, -60) << "difference " << db << " dB";
}

// Integer sound through the resampler: the 16-bit output is the same for any
// split of the copy (the dither follows the absolute sample index), and the
// 24- and 32-bit outputs are the float path's output rounded half away from
// zero and held below full scale (clips made from the same values).
TEST(conv_audio, ConformedIntegers)
{
    vxtest::TempDir dir;
    // 16-bit sine at 60 fps written at 24 fps: up 5, down 2.
    const auto clip16 = sine_clip(dir, 2, 0.5, 700, 30, "60");
    ASSERT_TRUE(clip16);
    const convtest::OpenClip &c = *clip16;
    const int64_t total = llround(5.0 * (double)c.tl.audio.out_frames / 2);
    std::mt19937 rng(5);
    std::vector<int64_t> random_steps;
    for (int64_t t = 0; t < total;) {
        t += 1 + (int64_t)(rng() % 20000);
        random_steps.push_back(t);
    }
    std::vector<uint8_t> first;
    const std::vector<std::vector<int64_t>> splits = {
        {INT64_MAX}, frame_targets(c.tl, c.tl.slots, 24), random_steps, {1, 2, 3, 48000, INT64_MAX}};
    for (size_t i = 0; i < splits.size(); i++) {
        SCOPED_TRACE("split " + std::to_string(i));
        const std::string mov = dir.file("s" + std::to_string(i) + ".mov");
        Copied r = copy_movie(c, options(24, 1), mov, splits[i]);
        EXPECT_EQ(r.written, total);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(probe(mov), "pcm_s16le," + std::to_string(total));
        const std::vector<uint8_t> got = decoded(mov, "s16le");
        ASSERT_EQ(got.size(), (size_t)total * 4);
        if (i == 0)
            first = got;
        else
            EXPECT_TRUE(got == first);
    }

    // 24 and 32 bits against the float path: the same sample values as
    // integers and as floats, with full-scale runs so that the filter
    // overshoots and the output is clamped.
    struct Bits {
        int bits, lirvo_format;
        const char *fmt, *codec;
    } rows[] = {{24, 2, "s24le", "pcm_s24le"}, {32, 3, "s32le", "pcm_s32le"}};
    for (const Bits &b : rows) {
        SCOPED_TRACE(b.bits);
        const int n = 24000;
        const int64_t top = b.bits == 24 ? 8388607 : 2147483647;
        const double scale = b.bits == 24 ? 8388608.0 : 2147483648.0;
        std::vector<uint8_t> ints;
        std::vector<float> floats;
        for (int i = 0; i < n; i++) {
            int64_t v = llround(0.9 * top * std::sin(i * 0.05));
            if (i % 4000 < 300)
                v = (i / 4000) % 2 ? top : -top - 1; // full-scale runs
            for (int k = 0; k < b.bits / 8; k++)
                ints.push_back((uint8_t)((uint64_t)v >> (8 * k)));
            floats.push_back((float)((double)v / scale));
        }
        const std::string ri = dir.file("i.raw"), rf = dir.file("f.raw");
        ASSERT_TRUE(vxtest::write_file(ri, ints));
        ASSERT_TRUE(vxtest::write_file(rf, floats.data(), floats.size() * 4));
        const std::string ci = dir.file("i.lirvo"), cf = dir.file("f.lirvo");
        ASSERT_TRUE(sound_clip(ci, 30, "60", 1, b.lirvo_format, ri));
        ASSERT_TRUE(sound_clip(cf, 30, "60", 1, 4, rf));
        convtest::OpenClip oi(ci), of(cf);
        ASSERT_TRUE(oi.ok && of.ok);
        ASSERT_EQ(oi.tl.audio.out_frames, of.tl.audio.out_frames);
        const std::string mi = dir.file("i.mov"), mf = dir.file("f.mov");
        Copied a = copy_movie(oi, options(30, 1), mi, frame_targets(oi.tl, oi.tl.slots, 30));
        Copied f = copy_movie(of, options(30, 1), mf, {INT64_MAX});
        ASSERT_TRUE(a.finished && f.finished);
        EXPECT_EQ(a.written, f.written);
        EXPECT_EQ(probe(mi), std::string(b.codec) + "," + std::to_string(a.written));
        const std::vector<uint8_t> gi = decoded(mi, b.fmt);
        const std::vector<float> gf = floats_of(decoded(mf, "f32le"));
        ASSERT_EQ(gi.size(), gf.size() * (size_t)(b.bits / 8));
        int clamped = 0, bad = 0;
        for (size_t i = 0; i < gf.size(); i++) {
            double x = gf[i] < -1.0f ? -1.0 : gf[i] > 1.0f ? 1.0 : gf[i];
            int64_t want = llround(x * scale);
            if (want > top)
                want = top;
            clamped += gf[i] > 1.0f || gf[i] < -1.0f;
            uint64_t u = 0;
            for (int k = 0; k < b.bits / 8; k++)
                u |= (uint64_t)gi[i * (size_t)(b.bits / 8) + (size_t)k] << (8 * k);
            const int shift = 64 - b.bits;
            const int64_t got = (int64_t)(u << shift) >> shift;
            bad += got != want;
        }
        EXPECT_EQ(bad, 0);
        EXPECT_GT(clamped, 0) << "no sample beyond full scale: the clamp was not tried";
    }
}

// Floats that are not numbers or infinite never reach the movie; values
// beyond full scale in a float track stay as they are.
TEST(conv_audio, NonFiniteFloats)
{
    vxtest::TempDir dir;
    std::vector<float> v(9600);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = 0.25f * std::sin((float)i * 0.1f);
    const float specials[] = {NAN, INFINITY, -INFINITY, 3.0f, -7.0f};
    for (size_t i = 0; i < 5; i++)
        for (size_t k = 0; k < 10; k++)
            v[1000 + 1500 * i + k] = specials[i];
    const std::string raw = dir.file("n.raw"), clip = dir.file("n.lirvo"), mov = dir.file("n.mov");
    ASSERT_TRUE(vxtest::write_file(raw, v.data(), v.size() * 4));
    ASSERT_TRUE(sound_clip(clip, 12, "60", 1, 4, raw));
    convtest::OpenClip c(clip);
    ASSERT_TRUE(c.ok);
    Copied r = copy_movie(c, options(30, 1), mov, {INT64_MAX});
    ASSERT_TRUE(r.finished);
    const std::vector<float> got = floats_of(decoded(mov, "f32le"));
    ASSERT_EQ((int64_t)got.size(), r.written);
    int non_finite = 0;
    for (float x : got)
        non_finite += !std::isfinite(x);
    EXPECT_EQ(non_finite, 0);
}

// Plans and options that give no sound: no track, nothing printed, result 0.
TEST(conv_audio, NoSound)
{
    vxtest::TempDir dir;
    const auto clip = sine_clip(dir, 2, 0.3, 440, 10, "30");
    ASSERT_TRUE(clip);
    const convtest::OpenClip &c = *clip;
    ASSERT_EQ(c.tl.audio.offer, 1u);
    struct Case {
        const char *name;
        int fps;                                // --fps, 0 not given
        void (*change)(ConvOptions &, TimelineAudio &);
    } cases[] = {
        {"8-bit plan", 0, [](ConvOptions &, TimelineAudio &p) { p.bits = 8, p.block_align = p.channels; }},
        {"8-bit plan, conformed", 60,
         [](ConvOptions &, TimelineAudio &p) { p.bits = 8, p.block_align = p.channels; }},
        {"block align not channels x bits / 8", 0, [](ConvOptions &, TimelineAudio &p) { p.block_align = 6; }},
        {"rate above a million", 0, [](ConvOptions &, TimelineAudio &p) { p.rate = 1000001; }},
        {"format 2", 0, [](ConvOptions &, TimelineAudio &p) { p.format = 2; }},
        {"64-bit float, conformed", 60,
         [](ConvOptions &, TimelineAudio &p) { p.format = 3, p.bits = 64, p.block_align = 16; }},
        {"16-bit float", 0, [](ConvOptions &, TimelineAudio &p) { p.format = 3; }},
        {"12 bits", 0, [](ConvOptions &, TimelineAudio &p) { p.bits = 12, p.block_align = 3; }},
        {"nine channels, conformed", 60,
         [](ConvOptions &, TimelineAudio &p) { p.channels = 9, p.block_align = 18; }},
        {"not offered", 0, [](ConvOptions &, TimelineAudio &p) { p.offer = 0; }},
        {"AAC", 0, [](ConvOptions &, TimelineAudio &p) { p.out = 2; }},
        {"nothing to play", 0, [](ConvOptions &, TimelineAudio &p) { p.pad = 0, p.play = 0; }},
        {"--audio off", 0, [](ConvOptions &o, TimelineAudio &) { o.audio = 0; }},
        {"--repeat 2", 0, [](ConvOptions &o, TimelineAudio &) { o.repeat = 2; }},
        {"--null", 0, [](ConvOptions &o, TimelineAudio &) { o.null_output = 1; }},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        Timeline t = c.tl;
        ConvOptions o = options(k.fps, k.fps ? 1 : 0);
        k.change(o, t.audio);
        vx_mov *m = nullptr;
        ASSERT_EQ(vx_mov_create(&m, dir.file("n.mov").c_str()), 0);
        OutputRate rate;
        ASSERT_EQ(conv_output_rate(&rate, &t, &o), 0);
        AudioCopy a;
        testing::internal::CaptureStdout();
        EXPECT_EQ(conv_audio_setup(&a, m, &o, &t, &rate, c.fd, 1000, t.slots, t.slots), 0);
        conv_audio_copy(&a, INT64_MAX);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(a.active, 0);
        EXPECT_EQ(a.written, 0);
        EXPECT_EQ(m->audio_track, 0u);
        conv_audio_free(&a);
        vx_mov_discard(m);
    }
}

// --frames: the sound is cut in proportion to the slots encoded.
TEST(conv_audio, FewerSlots)
{
    vxtest::TempDir dir;
    const auto clip = sine_clip(dir, 1, 1.0, 440, 30, "30");
    ASSERT_TRUE(clip);
    const convtest::OpenClip &c = *clip;
    const ConvOptions o = options();
    OutputRate rate;
    ASSERT_EQ(conv_output_rate(&rate, &c.tl, &o), 0);
    vx_mov *m = nullptr;
    ASSERT_EQ(vx_mov_create(&m, dir.file("f.mov").c_str()), 0);
    AudioCopy a;
    ASSERT_EQ(conv_audio_setup(&a, m, &o, &c.tl, &rate, c.fd, 1000, 7, c.tl.slots), 0);
    EXPECT_EQ(a.total, c.tl.audio.out_frames * 7 / c.tl.slots);
    conv_audio_copy(&a, INT64_MAX);
    EXPECT_EQ(a.written, a.total);
    conv_audio_free(&a);
    ASSERT_EQ(vx_mov_finish_simple(m, 0), 0);
}

// --frames on a clip with dropped frames: the sound of the cut ends where
// its pictures end, the last slot's time plus one frame period (the duration
// the runs give the last sample). Under shot timing a gap before the end of
// the cut makes it longer than its share of the slots, a gap after it
// shorter; the grid spaces its slots evenly either way. 60 frames at 30 fps,
// 2.0 s of sound at 48 kHz, 20 slots encoded; a share of the slots would give
// 96000 x 20 / 50 = 38400 frames under shot timing with either gap.
TEST(conv_audio, CutEndsWithItsPictures)
{
    struct Case {
        const char *name;
        const char *drop;
        int timing;
        int64_t total;  // sample frames of the cut
    } const cases[] = {
        {"shot, gap inside the cut", "5,6,7,8,9,10,11,12,13,14", TIMELINE_SHOT, 48000},  // slot 19 = frame 29
        {"shot, gap after the cut", "30,31,32,33,34,35,36,37,38,39", TIMELINE_SHOT, 32000},  // slot 19 = frame 19
        {"grid, gap inside the cut", "5,6,7,8,9,10,11,12,13,14", TIMELINE_GRID, 32000},  // slots 0..19
        {"shot, no gap", "", TIMELINE_SHOT, 32000},
    };
    vxtest::TempDir dir;
    const std::string raw = dir.file("s.raw");
    ASSERT_TRUE(sox_sine(raw, "signed", 16, 1, 2.0, 440, 0.5));
    int k = 0;
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        const std::string clip = dir.file("c" + std::to_string(k) + ".lirvo");
        const std::string mov = dir.file("c" + std::to_string(k++) + ".mov");
        ASSERT_TRUE(convtest::make_lirvo(clip, std::string("--frames 60 --fps 30 --size 160x120 ") +
                                                   (cs.drop[0] ? std::string("--drop ") + cs.drop + " " : "") +
                                                   "--audio 48000:1:1:" + q(raw)));
        convtest::OpenClip c(clip, cs.timing);
        ASSERT_TRUE(c.ok);
        ASSERT_EQ(c.tl.audio.out_frames, 96000);
        const ConvOptions o = options();
        OutputRate rate;
        ASSERT_EQ(conv_output_rate(&rate, &c.tl, &o), 0);
        vx_mov *m = nullptr;
        ASSERT_EQ(vx_mov_create(&m, mov.c_str()), 0);
        AudioCopy a;
        ASSERT_EQ(conv_audio_setup(&a, m, &o, &c.tl, &rate, c.fd, 30000, 20, c.tl.slots), 0);
        EXPECT_EQ(a.total, cs.total);
        conv_audio_copy(&a, INT64_MAX);
        EXPECT_EQ(a.written, cs.total);
        conv_audio_free(&a);
        ASSERT_EQ(vx_mov_finish_simple(m, 0), 0);
        EXPECT_EQ(probe(mov), "pcm_s16le," + std::to_string(cs.total));
        const std::vector<uint8_t> got = decoded(mov, "s16le"), want = plan_bytes(c, cs.total);
        EXPECT_EQ(got.size(), (size_t)cs.total * 2);
        EXPECT_TRUE(got == want);
    }
}

// The clip file cut after the plan was built: one note naming the sample
// where the read failed, and the movie finishes with that many frames.
TEST(conv_audio, ClipCutAfterThePlan)
{
    vxtest::TempDir dir;
    const std::string raw = dir.file("s.raw"), clip = dir.file("s.lirvo"), mov = dir.file("c.mov");
    ASSERT_TRUE(sox_sine(raw, "signed", 16, 2, 2.0, 440, 0.5));
    ASSERT_TRUE(convtest::make_lirvo(clip, "--frames 60 --fps 30 --size 160x120 --audio-chunk 4800 --audio 48000:2:1:" +
                                               q(raw)));
    convtest::OpenClip c(clip);
    ASSERT_TRUE(c.ok);
    const std::vector<uint8_t> whole = plan_bytes(c, c.tl.audio.out_frames);
    ASSERT_EQ(truncate(clip.c_str(), (off_t)(vxtest::read_file(clip).size() / 2)), 0);
    Copied r = copy_movie(c, options(), mov, frame_targets(c.tl, c.tl.slots, 30));
    ASSERT_EQ(r.lines.size(), 1u);
    EXPECT_EQ(jq(r.lines[0], ".ev"), "note");
    const std::string msg = jq(r.lines[0], ".msg");
    const std::string head = "audio read failed at sample " + std::to_string(r.written) + ";";
    EXPECT_EQ(msg.substr(0, head.size()), head) << msg;
    EXPECT_EQ(r.active, 0);
    EXPECT_GT(r.written, 0);
    EXPECT_LT(r.written, c.tl.audio.out_frames);
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(probe(mov), "pcm_s16le," + std::to_string(r.written));
    const std::vector<uint8_t> got = decoded(mov, "s16le");
    ASSERT_EQ(got.size(), (size_t)r.written * 4);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
}
