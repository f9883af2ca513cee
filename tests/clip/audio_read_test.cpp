// Sound delivery by plan on RAW-ZIP clips of 60 frames at 30 fps with a
// generated WAV: the whole output in pieces of any size, requests around
// the lead and the end, plans that cannot be served, short reads, and the
// 16-bit delivery of a float WAV against the conversion itself; .lirvo clips
// against the PCM given to the writer (lead, skipped start, chunk gaps).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/clip/audio_read.h"
#include "core/clip/resampler.h"
#include "tests/clip/clip_test_util.h"
#include "tests/clip/timeline_test_util.h"
#include "tools/mklirvo/lirvo_writer.h"
#include "tools/wavgen/wav_gen.h"

namespace {

constexpr int RATE = 48000;

// The whole output of a plan read in calls of `piece` frames of `per_frame`
// values each: audio_read for bytes (block align of them a frame),
// audio_read_s16 for 16-bit samples (one a channel).
i64 deliver(int fd, const TimelineAudio *a, i64 first, i64 count, uint8_t *out)
{
    return audio_read(fd, a, first, count, out);
}
// The type of the buffer picks the overload, so the template below can read either kind of output
// with one loop.
i64 deliver(int fd, const TimelineAudio *a, i64 first, i64 count, int16_t *out)
{
    return audio_read_s16(fd, a, first, (u64)count, out);
}
// Reads until a call returns 0, the sign that the output has ended. The next request starts after
// the frames really delivered, so a short last piece is handled as well. A negative result is
// recorded as a failure and also ends the loop, which would otherwise not advance.
template <typename T>
std::vector<T> read_in_pieces(int fd, const TimelineAudio &a, i64 piece, size_t per_frame)
{
    std::vector<T> out, buf((size_t)piece * per_frame);
    for (i64 first = 0;;) {
        const i64 n = deliver(fd, &a, first, piece, buf.data());
        EXPECT_GE(n, 0);
        if (n <= 0)
            break;
        out.insert(out.end(), buf.begin(), buf.begin() + (long)((size_t)n * per_frame));
        first += n;
    }
    return out;
}

// A clip with a generated WAV and the plan built from it. The order of the members matters: they
// are initialised as declared, and clip is made from wav_bytes, which in turn is made from wav.
struct WavClip {
    WavgSpec wav;
    std::vector<uint8_t> wav_bytes;
    cliptest::Clip clip;
    tltest::Tl tl;

    WavClip(const WavgSpec &w, i64 offset_us, int timing = TIMELINE_GRID)
        : wav(w), wav_bytes(wavg_build(w)), clip(spec(wav_bytes, offset_us))
    {
        EXPECT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(timeline_build(&tl.t, &clip.ctx, timing), 0) << tl.t.error;
    }
    // Static because it runs while the object is still being constructed. The 60 pictures at 30
    // fps last 2 s, which is 96000 sound frames at 48 kHz, the limit the grid plans are cut to.
    static RzSpec spec(const std::vector<uint8_t> &wav, i64 offset_us)
    {
        RzSpec s;
        s.count = 60;
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        // A positive offset means the sound starts after the pictures and becomes pad; a negative
        // one means it started earlier and becomes skip.
        s.comment_lines = {"AudioOffsetUs:" + std::to_string(offset_us)};
        s.extras.push_back(cliptest::extra("audio.wav", wav));
        return s;
    }
    const TimelineAudio &plan() const { return tl.t.audio; }
    int fd() const { return clip.fd; }
    // Source frame i's bytes in the WAV.
    const uint8_t *source(i64 frame) const
    {
        // The position counts whole frames of all channels from the start of the sample data, so
        // frame 10 of 24-bit stereo lies 60 bytes in.
        return wav_bytes.data() + wavg_data_offset(wav) + (size_t)frame * (size_t)plan().block_align;
    }
    // What the plan's output must be: pad zero frames, then the source from skip.
    std::vector<uint8_t> expected() const
    {
        // Built straight from the WAV bytes, without audio_read, so that the comparison is
        // independent of the code under test.
        const TimelineAudio &a = plan();
        std::vector<uint8_t> e((size_t)a.pad * a.block_align, 0);
        e.insert(e.end(), source(a.skip), source(a.skip + a.play));
        return e;
    }
    std::vector<uint8_t> read_all(i64 piece) const
    {
        return read_in_pieces<uint8_t>(fd(), plan(), piece, (size_t)plan().block_align);
    }
};

// With the two channels left at their default a frame takes 2 x 3 = 6 bytes, the block align the
// tests below count on.
WavgSpec pcm24(u64 frames)
{
    WavgSpec w;
    w.bits = 24;
    w.frames = frames;
    return w;
}

// Four bytes a value, so the block align is four times the channel count.
WavgSpec float32(u64 frames, int channels = 2)
{
    WavgSpec w;
    w.format = 3;
    w.bits = 32;
    w.fmt_bytes = 18;
    w.channels = channels;
    w.frames = frames;
    return w;
}

// A .lirvo clip of 30 frames at 30 fps written with the given sound (48 kHz
// chunks of 1600 frames), opened and planned on the grid. `source` is the
// recording's sample axis as the reader gives it: the PCM handed to the
// writer with zero frames where a chunk starts late.
struct LirvoClip {
    // Declared first and therefore destroyed last, after the destructor has closed the file inside
    // it.
    vxtest::TempDir dir;
    std::vector<uint8_t> source;
    int fd = -1;
    ClipContext ctx{};
    tltest::Tl tl;

    // gap_at selects the chunk that is preceded by gap_frames of silence: -1 for no gap, 0 for a
    // late start of the whole sound, a higher number for a hole between chunks.
    LirvoClip(u8 format, u16 channels, u32 bytes_per_sample, std::vector<u32> drop_frames, int gap_at,
              u32 gap_frames, const std::vector<uint8_t> &pcm)
    {
        LwClipSpec s;
        EXPECT_EQ(lw_preset("clean", &s), 0);
        // At 30 fps one picture lasts 1600 sound frames, exactly one chunk, so 30 pictures and 30
        // chunks cover the same second.
        s.frames = 30;
        s.gyro_every = 0;
        s.drop_frames = std::move(drop_frames);
        s.audio = true;
        s.audio_format = format;
        s.audio_channels = channels;
        s.audio_chunk_frames = 1600;
        s.audio_gap_at = gap_at;
        s.audio_gap_frames = gap_frames;
        s.audio_pcm = pcm;
        const std::string path = dir.file("clip.lirvo");
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, nullptr, err, sizeof err), 0) << err;
        fd = vxtest::open_read(path);
        EXPECT_EQ(clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr), 0) << ctx.error;
        EXPECT_EQ(timeline_build(&tl.t, &ctx, TIMELINE_GRID), 0) << tl.t.error;
        // A gap before the first chunk is lead, not part of the axis.
        const size_t frame_bytes = (size_t)channels * bytes_per_sample;
        // The bytes before the gap. For a gap at chunk 3 with 4-byte frames that is 3 x 1600 x 4 =
        // 19200 bytes of PCM; 100 gap frames then add 400 zero bytes before the rest follows.
        const size_t cut = gap_at > 0 ? (size_t)gap_at * 1600 * frame_bytes : 0;
        source.assign(pcm.begin(), pcm.begin() + (long)std::min(cut, pcm.size()));
        if (gap_at > 0)
            source.resize(source.size() + (size_t)gap_frames * frame_bytes, 0);
        source.insert(source.end(), pcm.begin() + (long)std::min(cut, pcm.size()), pcm.end());
    }
    // The destructor closes the context and the descriptor, so a copy would close them a second
    // time.
    LirvoClip(const LirvoClip &) = delete;
    ~LirvoClip()
    {
        // The context was opened on fd, so it is closed while the descriptor is still open.
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
    const TimelineAudio &plan() const { return tl.t.audio; }
};

// Sample bytes of a given length, none of them zero for long.
std::vector<uint8_t> pattern(size_t n)
{
    std::vector<uint8_t> v(n);
    // i * 13 alone would repeat every 256 bytes; the slowly growing i / 509 shifts the sequence,
    // so data read from the wrong place does not match by chance.
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)(i * 13 + 1 + i / 509);
    return v;
}

}  // namespace

// The first plan fills the 96000 frames of the pictures with 24000 of lead and 72000 of sound,
// leaving out the last 18000. The second drops 0.25 s, 12000 of its 72000 frames. Ignoring the
// timing keeps the lead but plays all 90000 frames past the end of the pictures.
TEST(AudioRead, WholePlanInPieces)
{
    struct Case {
        const char *what;
        i64 offset_us;
        u64 frames;
        int timing;
        i64 pad, skip, play;
    } cases[] = {
        {"lead of 0.5 s, cut to the pictures", 500000, 90000, TIMELINE_GRID, 24000, 0, 72000},
        {"sound began 0.25 s early", -250000, 72000, TIMELINE_GRID, 0, 12000, 60000},
        {"ignore timing plays it all", 500000, 90000, TIMELINE_IGNORE, 24000, 0, 90000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WavClip w(pcm24(c.frames), c.offset_us, c.timing);
        const TimelineAudio &a = w.plan();
        ASSERT_EQ(a.reason, 0);
        ASSERT_EQ(a.block_align, 6);
        EXPECT_EQ(a.pad, c.pad);
        EXPECT_EQ(a.skip, c.skip);
        EXPECT_EQ(a.play, c.play);
        const std::vector<uint8_t> expected = w.expected();
        // One request larger than the whole output must come back short and complete. The smaller
        // pieces then have to join to the same bytes; 7 divides neither the lead nor the total, so
        // calls fall across both edges.
        EXPECT_EQ(w.read_all(a.pad + a.play + 100), expected);
        for (i64 piece : {7, 1000, 4096})
            EXPECT_EQ(w.read_all(piece), expected) << piece;
    }
}

// The plan has 24000 lead frames and 72000 of sound, so end is 96000. A request is cut at the end
// and gives 0 from there on; only a negative first frame or count is an error. Straddling the lead
// from 23997, ten frames are three zero frames and source frames 0 to 6.
TEST(AudioRead, Requests)
{
    WavClip w(pcm24(90000), 500000);
    const TimelineAudio &a = w.plan();
    const i64 end = a.pad + a.play;
    struct Case {
        const char *what;
        i64 first, count, result;
        i64 zeros;  // leading zero frames of the result
    } cases[] = {
        {"straddles the lead", a.pad - 3, 10, 10, 3},
        {"inside the lead", 5, 100, 100, 100},
        {"from the first source frame", a.pad, 4, 4, 0},
        {"cut at the end", end - 5, 100, 5, 0},
        {"at the end", end, 10, 0, 0},
        {"past the end", end + 1000, 10, 0, 0},
        {"count 0", 10, 0, 0, 0},
        {"negative first", -1, 10, -1, 0},
        {"negative count", 10, -1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Room for 100 frames of 6 bytes, the largest count in the table. The fill value shows
        // whether bytes past the delivered frames were touched.
        std::vector<uint8_t> buf(600, 0xEE);
        ASSERT_EQ(audio_read(w.fd(), &a, c.first, c.count, buf.data()), c.result);
        for (i64 i = 0; i < c.result; i++) {
            const i64 frame = c.first + i;
            const std::vector<uint8_t> got(buf.begin() + i * 6, buf.begin() + i * 6 + 6);
            // An output frame maps to source frame first + i - pad + skip; before the lead ends it
            // is six zero bytes.
            const std::vector<uint8_t> want =
                i < c.zeros ? std::vector<uint8_t>(6, 0)
                            : std::vector<uint8_t>(w.source(frame - a.pad + a.skip), w.source(frame - a.pad + a.skip + 1));
            EXPECT_EQ(got, want) << i;
        }
        // Nothing written past the frames delivered.
        for (size_t k = (size_t)std::max<i64>(c.result, 0) * 6; k < buf.size(); k++)
            ASSERT_EQ(buf[k], 0xEE) << k;
    }
    // A missing buffer or a missing plan is an error as soon as a frame is asked for.
    EXPECT_EQ(audio_read(w.fd(), &a, a.pad, 1, nullptr), -1);
    EXPECT_EQ(audio_read(w.fd(), nullptr, 0, 1, nullptr), -1);
}

// Every case spoils one field of a plan that works and expects -1. The two huge values check that
// the position is not allowed to wrap round to a valid offset.
TEST(AudioRead, PlansNotServed)
{
    // The early start gives a plan with no lead, so reading from frame 0 needs the file. Frames of
    // a lead are zeros and would not reach the data offset.
    WavClip w(pcm24(90000), -250000);
    const TimelineAudio good = w.plan();
    struct Case {
        const char *what;
        void (*change)(TimelineAudio *);
    } cases[] = {
        {"AAC", [](TimelineAudio *a) { a->kind = CLIP_SOUND_MP4; a->out = 2; }},
        {"no sound", [](TimelineAudio *a) { a->kind = CLIP_SOUND_NONE; }},
        {"other sound", [](TimelineAudio *a) { a->kind = CLIP_SOUND_OTHER; }},
        {".lirvo without its reader", [](TimelineAudio *a) { a->kind = CLIP_SOUND_LIRVO; }},
        {"no block align", [](TimelineAudio *a) { a->block_align = 0; }},
        {"data past the end of the file", [](TimelineAudio *a) { a->data_offset += 1ull << 40; }},
        {"data offset beyond 64 bits", [](TimelineAudio *a) { a->data_offset = UINT64_MAX - 5; }},
        {"skip beyond 64 bits", [](TimelineAudio *a) { a->skip = INT64_MAX; }},
    };
    std::vector<uint8_t> buf(6 * 16);
    // Shows that the unchanged plan delivers, so each failure below comes from the one change.
    ASSERT_EQ(audio_read(w.fd(), &good, 0, 16, buf.data()), 16);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TimelineAudio a = good;
        c.change(&a);
        EXPECT_EQ(audio_read(w.fd(), &a, 0, 16, buf.data()), -1);
    }
    // The file's last frames are there; one frame past the data is not.
    TimelineAudio a = good;
    // Points frame 0 of the output at the last frame of the WAV, which must still be readable
    // although the plan claims two.
    a.skip = (i64)w.wav.frames - 1;
    a.play = 2;
    EXPECT_EQ(audio_read(w.fd(), &a, 0, 1, buf.data()), 1);
    const std::vector<uint8_t> file = vxtest::read_file(w.clip.path);
    // Now the sample data begins 6 bytes before the end of the file. One frame fits; a second is
    // within the plan but past the file, and the whole call fails instead of returning one frame.
    a.data_offset = file.size() - 6;
    a.skip = 0;
    EXPECT_EQ(audio_read(w.fd(), &a, 0, 1, buf.data()), 1);
    EXPECT_EQ(audio_read(w.fd(), &a, 0, 2, buf.data()), -1);
}

// The lead is made up without touching the file, and the rest of a request is fetched by a single
// read at the exact place.
TEST(AudioRead, PositionalReadsOfTheSourceOnly)
{
    WavClip w(pcm24(90000), 500000);
    const TimelineAudio &a = w.plan();
    std::vector<uint8_t> buf(6 * 5000);
    vxtest::CountingFileOps counting;
    ASSERT_EQ(audio_read(w.fd(), &a, 1000, 5000, buf.data()), 5000);  // lead only: no read
    EXPECT_EQ(counting.reads(), 0u);
    // Ten frames of lead and 4990 of sound. Skip is 0 here, so the read starts at the data offset
    // itself and takes 29940 bytes.
    ASSERT_EQ(audio_read(w.fd(), &a, a.pad - 10, 5000, buf.data()), 5000);
    const auto log = counting.log();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].first, a.data_offset);
    EXPECT_EQ(log[0].second, 4990u * 6);
}

// Delivery in pieces must equal one conversion of the whole sound, for one, two and six channels.
// The offset of 0.25 s gives a lead of 12000 frames.
TEST(AudioReadS16, FloatWav)
{
    for (int channels : {1, 2, 6}) {
        SCOPED_TRACE(channels);
        WavClip w(float32(60000, channels), 250000);
        const TimelineAudio &a = w.plan();
        ASSERT_EQ(a.reason, 0);
        ASSERT_EQ(a.format, 3);
        ASSERT_EQ(a.block_align, channels * 4);
        const i64 total = a.pad + a.play;
        // The reference: the lead zero, then each float converted by its
        // output sample index.
        std::vector<int16_t> want((size_t)(total * channels), 0);
        const float *src = (const float *)(const void *)w.source(a.skip);
        std::vector<float> f(src, src + a.play * channels);
        // The third argument is the index of the first output sample, counted in values and
        // including the lead: 24000 for stereo. Starting from 0 would convert with other indexes
        // than audio_read_s16 uses.
        audio_f32_to_s16(f.data(), want.data() + a.pad * channels, (u64)(a.pad * channels), f.size());
        for (i64 piece : {total + 5, (i64)7, (i64)1000, (i64)20000}) {
            SCOPED_TRACE(piece);
            EXPECT_EQ(read_in_pieces<int16_t>(w.fd(), a, piece, (size_t)channels), want);
        }
        // Eight values are enough for one frame of the widest case, six channels.
        std::vector<int16_t> one(8);
        EXPECT_EQ(audio_read_s16(w.fd(), &a, 0, 0, one.data()), 0);
        EXPECT_EQ(audio_read_s16(w.fd(), &a, -1, 1, one.data()), -1);
        EXPECT_EQ(audio_read_s16(w.fd(), &a, total, 1, one.data()), 0);
        // A request beyond 63 bits is cut to what there is.
        EXPECT_EQ(audio_read_s16(w.fd(), &a, total - 1, UINT64_MAX, one.data()), 1);
    }
}

TEST(AudioReadS16, IntegerPlansRefused)
{
    WavClip w(pcm24(48000), 0);
    std::vector<int16_t> buf(64);
    EXPECT_EQ(audio_read_s16(w.fd(), &w.plan(), 0, 8, buf.data()), -1);
    // The kind of plan is checked before the count: asking for nothing gives -1 here, while a
    // float plan answers 0.
    EXPECT_EQ(audio_read_s16(w.fd(), &w.plan(), 0, 0, buf.data()), -1);
    WavgSpec s16;
    s16.frames = 48000;
    WavClip w16(s16, 0);
    EXPECT_EQ(audio_read_s16(w16.fd(), &w16.plan(), 0, 8, buf.data()), -1);
    // A float plan whose block align disagrees with its channels.
    WavClip f(float32(48000), 0);
    TimelineAudio a = f.plan();
    // Three channels of 4 bytes would need 12 bytes a frame, but the block align is still 8 from
    // the stereo file.
    a.channels = 3;
    EXPECT_EQ(audio_read_s16(f.fd(), &a, 0, 8, buf.data()), -1);
    EXPECT_EQ(audio_read_s16(f.fd(), &f.plan(), 0, 8, nullptr), -1);
}

// With 1600 sound frames to a picture, dropping the first three pictures puts the sound 4800
// frames early, which becomes skip. A gap before chunk 0 becomes pad, 4800 or 3200 frames, and one
// before chunk 3 leaves both at 0 because its zeros are part of the source.
TEST(AudioRead, LirvoPlan)
{
    struct Case {
        const char *what;
        std::vector<u32> drop_frames;
        int gap_at;
        u32 gap_frames;
        i64 pad, skip;
    } cases[] = {
        {"sound 0.1 s after the first frame", {}, 0, 4800, 4800, 0},
        {"sound 0.1 s before the first frame", {0, 1, 2}, -1, 0, 0, 4800},
        {"gaps between chunks", {}, 3, 100, 0, 0},
        {"late start and a gap of a chunk", {}, 0, 3200, 3200, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // 30 chunks of 1600 frames, each frame two 16-bit samples or 4 bytes.
        const std::vector<uint8_t> pcm = pattern(30 * 1600 * 4);
        LirvoClip l(1, 2, 2, c.drop_frames, c.gap_at, c.gap_frames, pcm);
        const TimelineAudio &a = l.plan();
        ASSERT_EQ(a.kind, (u32)CLIP_SOUND_LIRVO);
        ASSERT_EQ(a.reason, TIMELINE_AUDIO_OFFERED);
        ASSERT_EQ(a.block_align, 4);
        EXPECT_EQ(a.pad, c.pad);
        EXPECT_EQ(a.skip, c.skip);
        // Makes sure there is a fair length of sound to compare; the next check keeps the
        // iterators below within source.
        ASSERT_GT(a.play, 30000);
        ASSERT_LE((a.skip + a.play) * 4, (i64)l.source.size());
        std::vector<uint8_t> want((size_t)a.pad * 4, 0);
        want.insert(want.end(), l.source.begin() + a.skip * 4, l.source.begin() + (a.skip + a.play) * 4);
        for (i64 piece : {a.pad + a.play + 3, (i64)7, (i64)1000, (i64)4096}) {
            SCOPED_TRACE(piece);
            // The descriptor is -1 on purpose: for this kind of sound the data comes through the
            // reader in the plan, not from the file argument.
            EXPECT_EQ(read_in_pieces<uint8_t>(-1, a, piece, 4), want);
        }
        // One call across the end of the lead.
        if (a.pad > 0) {
            // Ten frames of 4 bytes: four zero frames from the lead and six from the source in one
            // call.
            std::vector<uint8_t> buf(40, 0xEE);
            ASSERT_EQ(audio_read(-1, &a, a.pad - 4, 10, buf.data()), 10);
            EXPECT_TRUE(std::equal(buf.begin(), buf.end(), want.begin() + (a.pad - 4) * 4));
        }
    }
}

// The expected samples come from audio_f32_to_s16, and that function is then checked against plain
// arithmetic, so a mistake shared by both deliveries would still be noticed.
TEST(AudioReadS16, FloatLirvo)
{
    // Floats in [-1.25, 1.25] so that some clip.
    std::vector<float> f(30 * 1600 * 2);
    // The remainder runs from 0 to 2000, so the quotient covers 0 to 2.5 and the value -1.25 to
    // 1.25.
    for (size_t i = 0; i < f.size(); i++)
        f[i] = (float)((double)((i * 7919) % 2001) / 800.0 - 1.25);
    std::vector<uint8_t> pcm(f.size() * 4);
    memcpy(pcm.data(), f.data(), pcm.size());
    LirvoClip l(4, 2, 4, {}, 0, 2400, pcm);
    const TimelineAudio &a = l.plan();
    ASSERT_EQ(a.reason, TIMELINE_AUDIO_OFFERED);
    ASSERT_EQ(a.format, 3);
    ASSERT_EQ(a.pad, 2400);
    const i64 total = a.pad + a.play;
    std::vector<int16_t> want((size_t)total * 2, 0);
    // The index starts at 2400 x 2 = 4800, the number of zero samples in front of the sound.
    audio_f32_to_s16((const float *)(const void *)l.source.data(), want.data() + a.pad * 2, (u64)a.pad * 2,
                     (size_t)a.play * 2);
    // The conversion itself: within 1 of round(x x 32768), clipped.
    for (i64 i = 0; i < a.play * 2; i++) {
        // For 1.25 this is 40960, cut to 32767; for -1.25 it is -40960, cut to -32768. A
        // difference of one is accepted, so the conversion need not round in exactly this way.
        const double x = std::floor((double)f[(size_t)i] * 32768 + 0.5);
        const double y = std::min(32767.0, std::max(-32768.0, x));
        ASSERT_LE(std::abs(want[(size_t)(a.pad * 2 + i)] - y), 1) << i;
    }
    // The same total in one call and in small ones; 7 frames end in the middle of chunks and of
    // the lead.
    for (i64 piece : {total, (i64)7, (i64)1000, (i64)20000}) {
        SCOPED_TRACE(piece);
        EXPECT_EQ(read_in_pieces<int16_t>(-1, a, piece, 2), want);
    }
    // An integer .lirvo plan is not converted.
    LirvoClip i16(1, 2, 2, {}, -1, 0, pattern(30 * 1600 * 4));
    std::vector<int16_t> buf(16);
    // The integer plan is offered and has sound, so the refusal below is due to its sample format
    // alone.
    ASSERT_EQ(i16.plan().reason, TIMELINE_AUDIO_OFFERED);
    EXPECT_EQ(audio_read_s16(-1, &i16.plan(), 0, 8, buf.data()), -1);
}
