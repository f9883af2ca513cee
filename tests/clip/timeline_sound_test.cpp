// Timeline sound plan on RAW-ZIP clips of 300 frames at 30 fps with a 48 kHz
// WAV (offset from the comment, from bext, estimated, refused; speed-changed
// clips; ignore timing), the edit-list entries, the start rule itself, and
// plans from extreme hand-filled values.
#include <cmath>

#include "core/clip/timeline.h"
#include "tests/clip/clip_test_util.h"
#include "tests/clip/timeline_test_util.h"
#include "tools/wavgen/wav_gen.h"

using cliptest::Clip;
using cliptest::extra;
using tltest::Tl;

namespace
{

// The tables below count in sample frames at this rate, so a start of 0.5 s stands there as 24000.
constexpr int RATE = 48000;

// Describes one test clip. The three modifiers copy the object, change the copy and return it, so
// calls can be chained from wav() inside a table initializer while the object they started from
// stays as it was.
struct SoundClip {
    std::vector<std::string> comment;
    // Ten seconds, the same length as 300 pictures at 30 fps, so a sound starting at 0 would fill
    // the video exactly.
    u64 wav_frames = 10 * RATE; // 0: no sound entry
    std::string reel;
    // Because 0 means no chunk, a bext chunk whose reference is 0 cannot be described here.
    u64 bext_ref = 0; // non-zero: a bext chunk with this TimeReference
    std::string sound_name = "audio.wav";
    // When not empty, spec_of stores these bytes as they are and ignores wav_frames.
    std::vector<uint8_t> sound_bytes; // other sound entries

    SoundClip reel_name(const std::string &r) const
    {
        SoundClip c = *this;
        c.reel = r;
        return c;
    }
    SoundClip bext(u64 ref) const
    {
        SoundClip c = *this;
        c.bext_ref = ref;
        return c;
    }
    SoundClip entry(const std::string &name, const std::vector<uint8_t> &bytes) const
    {
        SoundClip c = *this;
        c.sound_name = name;
        c.sound_bytes = bytes;
        return c;
    }
};

// A clip with a WAV of `frames` sample frames (none for 0) and comment lines.
SoundClip wav(const std::vector<std::string> &comment = {}, u64 frames = 10 * RATE)
{
    SoundClip c;
    c.comment = comment;
    c.wav_frames = frames;
    return c;
}

// A WAV of no sample frames has to be handed over as ready bytes through entry(), since a
// wav_frames of 0 makes spec_of leave the sound out altogether.
std::vector<uint8_t> empty_wav()
{
    WavgSpec w;
    w.frames = 0;
    return wavg_build(w);
}

// Turns the description into the generator's spec. The rate goes into the DNG fields as 30/1, and
// with 300 frames this gives the 10 s video that the expected play lengths are cut to.
RzSpec spec_of(const SoundClip &c)
{
    RzSpec s;
    s.count = 300;
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.dng.reel_name = c.reel;
    s.comment_lines = c.comment;
    // Ready bytes come first. A clip with neither bytes nor frames gets no sound entry, which is
    // the "no sound" case.
    if (!c.sound_bytes.empty()) {
        s.extras.push_back(extra(c.sound_name, c.sound_bytes));
    } else if (c.wav_frames) {
        WavgSpec w;
        w.frames = c.wav_frames;
        w.bext = c.bext_ref != 0;
        w.time_reference = c.bext_ref;
        s.extras.push_back(extra(c.sound_name, wavg_build(w)));
    }
    return s;
}

} // namespace

// Runs whole clips through opening and planning. A positive start becomes pad, a negative one
// becomes skip, and play is what remains of the sound inside the video. With +0.5 s the pad is
// 24000 and play is 480000 - 24000 = 456000; with -0.25 s the skip is 12000 and play is 480000 -
// 12000 = 468000. Under ignore timing the pad stays but play is not cut, so it remains 480000.
TEST(TimelineSound, PlansOnClips)
{
    struct Case {
        const char *what;
        SoundClip clip;
        int timing;
        u32 kind;
        // A reason of 0 means the sound is offered; the other values say why it is not. start_src
        // tells where the start came from: 1 the comment, 2 bext, 3 the estimate that ends the
        // sound with the pictures, 4 a refused estimate that falls back to 0.
        int reason, start_src;
        double start;
        // All three are in sample frames. The 0.11 s estimate, for example, gives a pad of 0.11 *
        // 48000 = 5280.
        i64 pad, skip, play;
    } cases[] = {
        {"AudioOffsetUs +0.5 s", wav({"AudioOffsetUs:500000"}), TIMELINE_GRID, 1, 0, 1, 0.5, 24000,
         0, 456000},
        {"AudioOffsetUs -0.25 s", wav({"AudioOffsetUs:-250000"}), TIMELINE_GRID, 1, 0, 1, -0.25, 0,
         12000, 468000},
        {"AudioOffsetUs +0.5 s, shot", wav({"AudioOffsetUs:500000"}), TIMELINE_SHOT, 1, 0, 1, 0.5,
         24000, 0, 456000},
        {"ignore timing keeps the whole sound", wav({"AudioOffsetUs:500000"}), TIMELINE_IGNORE, 1,
         0, 1, 0.5, 24000, 0, 480000},
        {"bext TimeReference 0.3 s after one hour", wav().bext((u64)(3600.3 * RATE)), TIMELINE_GRID,
         1, 0, 2, 0.3, 14400, 0, 465600},
        {"no sync: ends with the pictures", wav(), TIMELINE_GRID, 1, 0, 3, 0.11, 5280, 0, 474720},
        {"no sync, 20 s of sound: start 0", wav({}, 20 * RATE), TIMELINE_GRID, 1, 0, 4, 0, 0, 0,
         480000},
        {"speed-changed without AudioStretch", wav({"AudioOffsetUs:0"}).reel_name("A001-120t30fps"),
         TIMELINE_GRID, 1, 2, 1, 0, 0, 0, 480000},
        {"speed-changed with AudioStretch",
         wav({"AudioOffsetUs:0", "AudioStretch:4"}).reel_name("A001-120t30fps"), TIMELINE_GRID, 1,
         0, 1, 0, 0, 0, 480000},
        {"empty WAV: nothing to play", wav({"AudioOffsetUs:0"}, 0).entry("audio.wav", empty_wav()),
         TIMELINE_GRID, 1, 4, 1, 0, 0, 0, 0},
        {"no sound", wav({}, 0), TIMELINE_GRID, 0, 1, 0, 0, 0, 0, 0},
        {"MP4 sound", wav({}, 0).entry("audio.m4a", std::vector<uint8_t>(64, 1)), TIMELINE_GRID, 2,
         3, 0, 0, 0, 0, 0},
        {"FLAC sound", wav({}, 0).entry("audio.flac", std::vector<uint8_t>(64, 1)), TIMELINE_GRID,
         3, 3, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Clip clip(spec_of(c.clip));
        // Stops here if the clip did not open, as the plan below would be built from an unusable
        // context.
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &clip.ctx, c.timing), 0) << tl.t.error;
        const TimelineAudio &a = tl.t.audio;
        EXPECT_EQ(a.kind, c.kind);
        EXPECT_EQ(a.reason, c.reason);
        // offer has to agree with reason: it is 1 exactly when reason is 0.
        EXPECT_EQ(a.offer, c.reason == 0 ? 1u : 0u);
        EXPECT_EQ(a.start_src, c.start_src);
        EXPECT_NEAR(a.start, c.start, 1e-9);
        EXPECT_EQ(a.pad, c.pad);
        EXPECT_EQ(a.skip, c.skip);
        EXPECT_EQ(a.play, c.play);
        // A WAV has its layout carried into the plan even when it is not offered, as with the
        // speed-changed clip and the empty file. Two channels of two bytes make a block of 4, so
        // 480000 frames are 1920000 data bytes.
        if (c.kind == 1) {
            EXPECT_EQ(a.out, 1);
            EXPECT_EQ(a.entry, clip.ctx.sound_entry);
            EXPECT_EQ(a.rate, RATE);
            EXPECT_EQ(a.channels, 2);
            EXPECT_EQ(a.block_align, 4);
            EXPECT_EQ(a.src_frames, (i64)c.clip.wav_frames);
            EXPECT_EQ(a.data_bytes, c.clip.wav_frames * 4);
            EXPECT_EQ(a.data_offset, clip.ctx.sound_data_offset);
            EXPECT_EQ(a.entry_offset, zip_entry_data_offset(&clip.ctx.zip, a.entry));
            // This is the length of the video in sample frames, 300 / 30 * 48000 = 480000, so it
            // is the same for the 20 s sound and for the empty one.
            EXPECT_EQ(a.out_frames, 10 * RATE);
            // The default start: one hour.
            EXPECT_EQ(a.time_ref, (u64)llround((3600 + c.start) * RATE));
        } else if (c.kind == 0) {
            EXPECT_EQ(a.entry, -1);
        } else {
            // The MP4 and FLAC entries are found and named in the plan although reason 3 keeps
            // them from being offered.
            EXPECT_EQ(a.entry, clip.ctx.sound_entry);
            EXPECT_EQ(a.out, c.kind == 2 ? 2 : 0);
        }
    }
}

// timeline_audio_edits returns how many entries it wrote. d receives durations in movie units and
// m receives media times, where -1 marks the empty edit that stands for the pad.
TEST(TimelineSound, EditEntries)
{
    i64 d[2] = {7, 7}, m[2] = {7, 7};
    {
        Clip clip(spec_of(wav({"AudioOffsetUs:500000"})));
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &clip.ctx, TIMELINE_GRID), 0);
        // Pad 24,000 and play 456,000 at 600 per second: 300.5 and 5700.5, rounded down.
        ASSERT_EQ(timeline_audio_edits(&tl.t, 600, 0, d, m), 2);
        EXPECT_EQ(d[0], 300);
        EXPECT_EQ(m[0], -1);
        EXPECT_EQ(d[1], 5700);
        EXPECT_EQ(m[1], 0);
        // A movie time scale of 0 gives no entries.
        EXPECT_EQ(timeline_audio_edits(&tl.t, 0, 0, d, m), 0);
    }
    {
        Clip clip(spec_of(wav({"AudioOffsetUs:-250000"})));
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &clip.ctx, TIMELINE_GRID), 0);
        // Without a pad there is one entry. It lasts 468000 * 600 / 48000 = 5850, and with a media
        // scale of 0 its media time stays in sample frames, so the skip appears as 12000.
        ASSERT_EQ(timeline_audio_edits(&tl.t, 600, 0, d, m), 1);
        EXPECT_EQ(d[0], 5850);
        EXPECT_EQ(m[0], 12000);
        // With a media scale of 600 the same skip becomes 12000 * 600 / 48000 = 150.
        ASSERT_EQ(timeline_audio_edits(&tl.t, 600, 600, d, m), 1);
        EXPECT_EQ(m[0], 150);
    }
    {
        // A clip without sound still builds a timeline, and its plan yields no entries.
        Clip clip(spec_of(wav({}, 0)));
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &clip.ctx, TIMELINE_GRID), 0);
        EXPECT_EQ(timeline_audio_edits(&tl.t, 600, 0, d, m), 0);
    }
    // Plans whose products pass 64 bits give no entries; the AAC delay is
    // counted from the media time scale.
    struct Case {
        const char *what;
        i64 pad, play, skip;
        // An out of 2 adds the delay to the media time. With media scale 0, a skip of 100 and a
        // delay of 1024 give 1124; at a media scale equal to the rate, a delay of 2112 stays 2112.
        i32 rate, out, delay;
        u32 media_ts;
        u32 movie;
        i32 media;
        int n;
        // What counts is whether the result fits, not the product on the way: INT64_MAX * 48000 /
        // 48000 is expected back as INT64_MAX, while the same length at rate 1 and the largest
        // movie scale gives no entries.
        i64 d0, m0, d1, m1;
    } cases[] = {
        {"pad overflows", INT64_MAX, 1, 0, 1, 1, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0},
        {"play overflows", 0, INT64_MAX, 0, 1, 1, 0, 0, 0xFFFFFFFFu, 0, 0, 0, 0, 0, 0},
        {"media time overflows", 0, 1, INT64_MAX, 1, 1, 0, 0, 600, 0x7FFFFFFF, 0, 0, 0, 0, 0},
        {"largest values that fit", 0, INT64_MAX, INT64_MAX, 48000, 1, 0, 0, 48000, 0, 1, INT64_MAX,
         INT64_MAX, 0, 0},
        {"AAC delay at its own scale", 0, 44100, 0, 44100, 2, 2112, 44100, 1000, 0, 1, 1000, 2112,
         0, 0},
        {"AAC without a media scale", 4410, 44100, 100, 44100, 2, 1024, 0, 1000, 0, 2, 100, -1,
         1000, 1124},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Filled directly instead of by timeline_build, so that the edit arithmetic can be given
        // values a short clip would not produce.
        Timeline t{};
        t.audio.offer = 1;
        t.audio.pad = c.pad;
        t.audio.play = c.play;
        t.audio.skip = c.skip;
        t.audio.rate = c.rate;
        t.audio.out = c.out;
        t.audio.delay = c.delay;
        t.audio.media_ts = c.media_ts;
        ASSERT_EQ(timeline_audio_edits(&t, c.movie, c.media, d, m), c.n);
        if (c.n >= 1) {
            EXPECT_EQ(d[0], c.d0);
            EXPECT_EQ(m[0], c.m0);
        }
        // The second pair is compared only when two entries were written; in the other rows its
        // zeros are placeholders.
        if (c.n == 2) {
            EXPECT_EQ(d[1], c.d1);
            EXPECT_EQ(m[1], c.m1);
        }
    }
}

// Sources 1 and 2 return clip_start unchanged. Otherwise the start is video - sound + 0.11, kept
// if it lies between -2 and 4 s and replaced by 0 if not. A stretch scales both the 0.11 and the
// limits: with stretch 2, lengths 10 and 13 give 0.22 - 3 = -2.78, which is inside [-4, 8].
TEST(TimelineSound, StartRule)
{
    struct Case {
        const char *what;
        int source;
        double clip_start, video, sound, stretch;
        double start;
        // The source actually used: 3 for an accepted estimate, 4 for the fallback to 0.
        int out;
    } cases[] = {
        {"AudioOffsetUs passes through", 1, 7.5, 10, 10, 0, 7.5, 1},
        {"bext passes through", 2, -3, 10, 10, 0, -3, 2},
        {"no source: end with the pictures", 0, 9, 10, 10, 0, 0.11, 3},
        {"stretch 2, 20 s of sound: below -4", 0, 0, 10, 20, 2, 0, 4},
        {"stretch 2: 0.22 s later, inside [-4, 8]", 0, 0, 10, 13, 2, 0.22 - 3, 3},
        {"just above 4 s", 0, 0, 4.5, 0.5, 0, 0, 4},
        {"just below 4 s", 0, 0, 4, 0.2, 0, 3.91, 3},
        {"just below -2 s", 0, 0, 10, 12.2, 0, 0, 4},
        {"just above -2 s", 0, 0, 10, 12, 0, -1.89, 3},
        {"sound without length", 3, 0, 10, 0, 0, 0, 4},
        {"far too long a sound", 0, 0, 10, 30, 0, 0, 4},
        {"NaN video length", 0, 0, NAN, 10, 0, 0, 4},
        {"a .lirvo source is none here", 5, 2, 10, 10, 0, 0.11, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Starts at a value no row expects, so a call that leaves it unwritten fails.
        int out = -1;
        EXPECT_NEAR(audio_start_estimate(c.source, c.clip_start, c.video, c.sound, c.stretch, &out),
                    c.start, 1e-9);
        EXPECT_EQ(out, c.out);
    }
    // The caller may pass null when it does not need the source.
    EXPECT_NEAR(audio_start_estimate(0, 0, 10, 10, 0, nullptr), 0.11, 1e-12);
}

// Sound described by extreme values (as a damaged file could give them):
// every product saturates or is refused, nothing overflows.
TEST(TimelineSound, ExtremeHandFilledPlans)
{
    struct Case {
        const char *what;
        i64 frames;
        i32 rate, block_align;
        int sync;
        double offset, stretch;
        int speed_changed;
        int reason;
        u64 time_ref;
    } cases[] = {
        {"frames at the int64 end", INT64_MAX, 1, 4, 1, 0, 0, 0, 4, 3600},
        {"offset far ahead", INT64_MAX, 48000, 8, 1, 1e300, 0, 0, 4, 0},
        {"offset far back", INT64_MAX, 48000, 8, 1, -1e300, 0, 0, 4, 0},
        {"NaN offset", 1000, 48000, 4, 1, NAN, 0, 0, 0, 0},
        {"negative frames", -5, 48000, 4, 1, 0, 0, 0, 4, 172800000},
        {"rate 0", 1000, 0, 4, 1, 0, 0, 0, 3, 0},
        {"block align 0", 1000, 48000, 0, 1, 0, 0, 0, 3, 0},
        {"speed-changed, NaN stretch", 1000, 48000, 4, 1, 0, NAN, 1, 2, 172800000},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tltest::Hand h({0, 1, 2});
        // The context only points at entry and name, so both must stay alive through the build and
        // the checks.
        ZipEntry entry{};
        char name[] = "audio.wav";
        entry.name = name;
        entry.uncompressed_size = 100;
        // An arbitrary offset that must come back as entry_offset, even from a refused plan.
        entry.data_offset = 40;
        h.c.zip.entries = &entry;
        h.c.zip.n_entries = 1;
        h.c.sound_kind = CLIP_SOUND_WAV;
        h.c.sound_entry = 0;
        h.c.sound_frames = c.frames;
        h.c.sound_rate = c.rate;
        h.c.sound_block_align = c.block_align;
        h.c.sync_source = c.sync;
        h.c.sound_offset = c.offset;
        h.c.audio_stretch = c.stretch;
        h.c.speed_changed = c.speed_changed;
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &h.c, TIMELINE_GRID), 0);
        const TimelineAudio &a = tl.t.audio;
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(a.time_ref, c.time_ref);
        EXPECT_GE(a.pad, 0);
        EXPECT_GE(a.skip, 0);
        EXPECT_GE(a.play, 0);
        EXPECT_EQ(a.entry_offset, 40u);
        // The entries are not compared; the call takes each plan through the largest movie time
        // scale.
        i64 d[2], m[2];
        timeline_audio_edits(&tl.t, 0xFFFFFFFFu, 0, d, m);
    }
}

// .lirvo sound: the first sound chunk's stamp is the start (source 5); any
// other source on a .lirvo clip counts as none; without the reader the sound
// cannot be delivered.
TEST(TimelineSound, LirvoStart)
{
    struct Case {
        const char *what;
        int sync;
        bool reader;
        int reason, start_src;
        double start;
        i64 pad;
    } cases[] = {
        {"first chunk's stamp", CLIP_SYNC_LIRVO_CHUNK, true, 0, 5, 0.25, 12000},
        {"another source counts as none", CLIP_SYNC_AUDIO_OFFSET, true, 0, 3, 0.11, 5280},
        {"no source", CLIP_SYNC_NONE, true, 0, 3, 0.11, 5280},
        {"no reader", CLIP_SYNC_LIRVO_CHUNK, false, 3, 0, 0, 0},
    };
    std::vector<i64> pos(300), ts(300);
    for (int i = 0; i < 300; i++) {
        pos[(size_t)i] = i;
        // Nanosecond stamps at 30 fps. Each is computed from the index rather than from the
        // previous stamp, so rounding does not add up over the clip.
        ts[(size_t)i] = 1000000000 + llround(i * 1e9 / 30);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        tltest::Hand h(pos);
        h.sensor(ts);
        h.c.container = CLIP_CONTAINER_LIRVO;
        h.c.sound_kind = CLIP_SOUND_LIRVO;
        h.c.sound_rate = RATE;
        h.c.sound_channels = 2;
        h.c.sound_format = 1;
        h.c.sound_bits = 16;
        h.c.sound_block_align = 4;
        h.c.sound_frames = 10 * RATE;
        h.c.sync_source = c.sync;
        // Set in all rows, so those expecting a start of 0.11 show that the offset is ignored
        // unless the source is the chunk.
        h.c.sound_offset = 0.25;
        // The plan only hands the reader on; it never reads through it here.
        h.c.lirvo = c.reader ? (LirvoReader *)&h : nullptr;
        Tl tl;
        ASSERT_EQ(timeline_build(&tl.t, &h.c, TIMELINE_GRID), 0);
        const TimelineAudio &a = tl.t.audio;
        EXPECT_EQ(a.kind, (u32)CLIP_SOUND_LIRVO);
        // This sound is no ZIP entry; it is reached through the reader pointer, which is why a
        // missing reader gives reason 3.
        EXPECT_EQ(a.entry, -1);
        EXPECT_EQ(a.lirvo, h.c.lirvo);
        EXPECT_EQ(a.reason, c.reason);
        EXPECT_EQ(a.start_src, c.start_src);
        EXPECT_NEAR(a.start, c.start, 1e-9);
        EXPECT_EQ(a.pad, c.pad);
        // The size is filled in without a reader too.
        EXPECT_EQ(a.data_bytes, 10u * RATE * 4);
        // A refused plan's time_ref is left unchecked. For the chunk's stamp the value is
        // 172800000 + 12000.
        if (c.reason == 0) {
            EXPECT_EQ(a.time_ref, (u64)llround((3600 + c.start) * RATE));
        }
    }
}
