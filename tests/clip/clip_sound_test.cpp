// RAW-ZIP clip open, sound: the sound entry's kind and WAV header (RIFF,
// RF64, extensible, bext, odd chunks, bad sizes, a window of 64 KiB), and the
// sound offset from AudioOffsetUs or the bext TimeReference.
#include <functional>
#include <random>

#include "core/clip/clip_internal.h"
#include "tests/clip/clip_test_util.h"
#include "tools/wavgen/wav_gen.h"

using cliptest::Clip;
using cliptest::extra;

namespace {

// A three-frame clip at 30 fps whose sound is written after the frames, so the tests find it as
// the last entry. The fixed rate makes the slot arithmetic of the offset tests exact.
RzSpec with_sound(const std::string &name, const std::vector<uint8_t> &data, int method = 0)
{
    RzSpec s;
    s.count = 3;
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.extras = {extra(name, data, -1, method)};
    return s;
}

// The declared size can differ from the real one, which lets a case write a header that claims
// more bytes than follow it.
WavgChunk chunk(const char *id, size_t bytes, int64_t declared = -1)
{
    WavgChunk c;
    c.id = id;
    c.data.assign(bytes, 0x41);
    c.declared_size = declared;
    return c;
}

}  // namespace

// Each case alters a default WAV of 4800 frames, 16-bit stereo at 48000, and states what the open
// should report about it.
TEST(ClipOpenZip, SoundEntryKinds)
{
    struct Case {
        const char *name;
        std::function<void(WavgSpec &)> make;
        // 1 is a WAV whose header was read, and 3 is a sound to be handled as a whole entry.
        int kind;
        int format, channels, rate, bits, align;
        i64 frames;
        // Truncated means that the declared data size could not be used and the data was taken to
        // the end of the entry. A declared size of 0 counts as that too.
        int truncated, bext;
        u64 time_reference;
    } cases[] = {
        {"PCM 16", [](WavgSpec &) {}, 1, 1, 2, 48000, 16, 4, 4800, 0, 0, 0},
        {"fmt 18", [](WavgSpec &w) { w.fmt_bytes = 18; }, 1, 1, 2, 48000, 16, 4, 4800, 0, 0, 0},
        {"extensible float", [](WavgSpec &w) { w.fmt_bytes = 40; w.format = 3; w.bits = 32; w.channels = 1; },
         1, 3, 1, 48000, 32, 4, 4800, 0, 0, 0},
        {"extensible 24-bit 6 channels",
         [](WavgSpec &w) { w.fmt_bytes = 40; w.bits = 24; w.channels = 6; w.rate = 96000; }, 1, 1, 6, 96000, 24, 18,
         4800, 0, 0, 0},
        {"RF64 with ds64", [](WavgSpec &w) { w.rf64 = true; }, 1, 1, 2, 48000, 16, 4, 4800, 0, 0, 0},
        {"bext and fact before data",
         [](WavgSpec &w) { w.bext = true; w.fact = true; w.time_reference = 123456789012ull; }, 1, 1, 2, 48000,
         16, 4, 4800, 0, 1, 123456789012ull},
        {"bext before fmt, odd chunks",
         [](WavgSpec &w) {
             w.bext = w.bext_first = true;
             w.time_reference = 7;
             w.before_fmt = {chunk("JUNK", 3)};
             // RIFF chunks of odd length are followed by a pad byte that their size does not
             // include. The lengths 3, 5 and 1 make the walk lose its place if it forgets that
             // byte.
             w.before_data = {chunk("odd ", 5), chunk("LIST", 1)};
         },
         1, 1, 2, 48000, 16, 4, 4800, 0, 1, 7},
        {"data size 0", [](WavgSpec &w) { w.data_size = 0; }, 1, 1, 2, 48000, 16, 4, 4800, 1, 0, 0},
        {"data beyond the entry", [](WavgSpec &w) { w.data_size = 1000000; }, 1, 1, 2, 48000, 16, 4, 4800, 1, 0, 0},
        {"data cut mid-way", [](WavgSpec &w) { w.cut_at = 44 + 4 * 100 + 2; }, 1, 1, 2, 48000, 16, 4, 100, 1, 0, 0},
        {"RF64 without ds64", [](WavgSpec &w) { w.rf64 = true; w.ds64 = false; }, 1, 1, 2, 48000, 16, 4, 4800, 1,
         0, 0},
        {"short ds64", [](WavgSpec &w) { w.rf64 = true; w.ds64_bytes = 12; }, 1, 1, 2, 48000, 16, 4, 4800, 1, 0, 0},
        {"short bext", [](WavgSpec &w) { w.bext = true; w.bext_bytes = 345; w.time_reference = 9; }, 1, 1, 2,
         48000, 16, 4, 4800, 0, 0, 0},
        {"block align 0", [](WavgSpec &w) { w.block_align = 0; }, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"short fmt", [](WavgSpec &w) { w.fmt_bytes = 14; }, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"data past 64 KiB", [](WavgSpec &w) { w.pad_before_data = 70000; }, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"a chunk claiming past the entry", [](WavgSpec &w) { w.before_data = {chunk("JUNK", 4, 0xFFFFFFF0)}; }, 3,
         0, 0, 0, 0, 0, 0, 0, 0, 0},
        {"cut inside the header", [](WavgSpec &w) { w.cut_at = 30; }, 3, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        WavgSpec w;
        k.make(w);
        const std::vector<uint8_t> wav = wavg_build(w);
        // The upper-case suffix must be recognised as well.
        Clip c(with_sound("audio.WAV", wav));
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        const ClipContext &x = c.ctx;
        const ZipwEntryInfo &e = c.built.entries.back();
        EXPECT_EQ(x.sound_entry, (int)c.built.entries.size() - 1);
        EXPECT_EQ(x.sound_kind, k.kind);
        EXPECT_EQ(x.sound_format, k.format);
        EXPECT_EQ(x.sound_channels, k.channels);
        EXPECT_EQ(x.sound_rate, k.rate);
        EXPECT_EQ(x.sound_bits, k.bits);
        EXPECT_EQ(x.sound_block_align, k.align);
        // Whole frames are counted. The file cut at 44 + 402 bytes holds 402 bytes of data, which
        // at 4 bytes a frame is 100 frames with 2 bytes left over.
        EXPECT_EQ(x.sound_frames, k.frames);
        EXPECT_EQ(x.sound_truncated, k.truncated);
        EXPECT_EQ(x.bext_present, k.bext);
        EXPECT_EQ(x.bext_time_reference, k.time_reference);
        if (k.kind == 1) {
            // The data runs from its chunk to the entry's end at most.
            EXPECT_EQ(x.sound_data_offset, e.data_offset + wavg_data_offset(w));
            EXPECT_LE(x.sound_data_offset + x.sound_data_bytes, e.data_offset + e.uncompressed_size);
            // Truncated data keeps its loose bytes, so the size is everything from the data chunk
            // to the end of the entry. An intact file gives 4800 * 4 = 19200.
            EXPECT_EQ(x.sound_data_bytes, k.truncated ? e.uncompressed_size - wavg_data_offset(w)
                                                      : (u64)k.frames * k.align);
        } else {
            // With no usable header the range is the whole entry, header bytes included, and the
            // format fields above stay 0.
            EXPECT_EQ(x.sound_data_offset, e.data_offset);
            EXPECT_EQ(x.sound_data_bytes, wav.size());
        }
    }
}

// The header of a stored WAV is first looked for in its first 4 KiB: with
// the data chunk, a bext (346 bytes of fields) or the end of the entry at
// every place around their end, the clip gets what the walk of the first
// 64 KiB gives.
TEST(ClipOpenZip, WavHeaderAroundTheFirstRead)
{
    // Builds the file, opens a clip with it and parses the first 64 KiB directly as well. The two
    // results must agree field by field, wherever the short first read happened to end.
    auto check = [](const WavgSpec &w) {
        const std::vector<uint8_t> wav = wavg_build(w);
        Clip c(with_sound("a.wav", wav));
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        const size_t n = std::min(wav.size(), (size_t)CLIP_WAV_HEAD_BYTES);
        ClipWavHeader h;
        // A header makes a WAV sound when it has both chunks and a block size of at least 1.
        // Without these the open must report the other kind.
        const bool wav_ok = clip_wav_parse(wav.data(), n, wav.size(), &h) && h.has_data && h.has_fmt &&
                            h.block_align >= 1;
        const ClipContext &x = c.ctx;
        ASSERT_EQ(x.sound_kind, wav_ok ? CLIP_SOUND_WAV : CLIP_SOUND_OTHER);
        if (!wav_ok)
            return;
        EXPECT_EQ(x.sound_data_offset, c.built.entries.back().data_offset + h.data_start);
        EXPECT_EQ(x.sound_data_bytes, h.data_bytes);
        EXPECT_EQ(x.sound_format, h.format);
        EXPECT_EQ(x.sound_channels, h.channels);
        EXPECT_EQ(x.sound_rate, h.rate);
        EXPECT_EQ(x.sound_bits, h.bits);
        EXPECT_EQ(x.sound_block_align, h.block_align);
        EXPECT_EQ(x.sound_truncated, h.truncated);
        EXPECT_EQ(x.bext_present, h.bext_present);
        EXPECT_EQ(x.bext_time_reference, h.time_reference);
    };
    const int edge = (int)CLIP_WAV_PEEK_BYTES;
    // The data chunk's payload from 360 bytes before the end of the first
    // read to past it, after fmt and a bext.
    WavgSpec w;
    w.bext = true;
    w.time_reference = 77;
    w.frames = 10;
    // Where the payload starts with no padding chunk, as the base for placing it.
    const int base = (int)wavg_data_offset(w);
    for (int at = edge - 360; at <= edge + 12; at++) {
        SCOPED_TRACE("data at " + std::to_string(at));
        // The padding chunk brings its own 8-byte header, so a payload wanted at a given place
        // needs that place less the base less 8 bytes of padding.
        w.pad_before_data = (u64)(at - base - 8);
        // Chunks start at even offsets. For an odd place the pad byte moves the payload one
        // further, and that round is skipped.
        if (wavg_data_offset(w) == (u64)at)
            check(w);
    }
    // The bext's payload (fields up to byte 346) cut by the end of the first
    // read, the data chunk right after it: the walk reaches the data chunk
    // inside the first read with the bext seen or not.
    WavgSpec b;
    b.bext = b.bext_first = true;
    b.bext_bytes = 346;
    b.time_reference = 5;
    b.frames = 10;
    for (int cut = -4; cut <= 4; cut++) {
        SCOPED_TRACE("bext cut by " + std::to_string(cut));
        // The sum takes off 12 bytes of RIFF header, two chunk headers of 8 and the 346 bytes of
        // bext fields, so at a cut of 0 the fields end exactly where the first read does.
        b.before_fmt = {chunk("JUNK", (size_t)(edge - 346 - 12 - 8 - 8 + cut))};
        check(b);
    }
    // Entries that end inside the first read, or just after it.
    for (const u64 cut : {(u64)edge - 1, (u64)edge, (u64)edge + 1}) {
        WavgSpec e;
        // The data chunk starts a few hundred bytes before the end of the first read, so the cuts
        // below fall in the sound data and not in the header.
        e.pad_before_data = (u64)edge - 400;
        e.cut_at = cut;
        check(e);
    }
}

// The same WAV bytes are stored under different names and methods, so the kind can depend on
// nothing but those two.
TEST(ClipOpenZip, OtherSoundEntries)
{
    const std::vector<uint8_t> wav = wavg_build(WavgSpec());
    struct Case {
        const char *name;
        int method;
        int kind;
    } cases[] = {
        {"a.wav", 8, 3},   {"a.flac", 0, 3}, {"a.m4a", 0, 2},  {"a.MP4", 0, 2},
        {"a.m4a", 93, 3},  {"a.aac", 0, 3},  {"a.opus", 0, 3}, {"a.wav.txt", 0, 0},
    };
    // A stored .m4a or .mp4 is kind 2. Compressed, it falls to kind 3, as a .wav does, since its
    // bytes cannot be used in place.
    for (const Case &k : cases) {
        SCOPED_TRACE(testing::Message() << k.name << " method " << k.method);
        Clip c(with_sound(k.name, wav, k.method));
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.sound_kind, k.kind);
        EXPECT_EQ(c.ctx.sync_source, 0);
        if (k.kind) {
            // The size is that of the unpacked sound, for compressed entries too.
            EXPECT_EQ(c.ctx.sound_data_bytes, wav.size());
            EXPECT_EQ(c.ctx.sound_data_offset, c.built.entries.back().data_offset);
            // No header is read for these kinds, though the bytes are a good WAV, so the rate
            // stays 0.
            EXPECT_EQ(c.ctx.sound_rate, 0);
        } else {
            EXPECT_EQ(c.ctx.sound_entry, -1);
        }
    }
}

TEST(ClipOpenZip, WavHeaderWalkSurvivesDamage)
{
    // The undamaged file has a bext, a 40-byte fmt, an RF64 size chunk and an odd chunk, so random
    // damage can reach each of those branches of the walk.
    WavgSpec w;
    w.bext = true;
    w.fmt_bytes = 40;
    w.rf64 = true;
    w.frames = 50;
    w.before_data = {chunk("JUNK", 7)};
    const std::vector<uint8_t> good = wavg_build(w);
    std::mt19937 rng(7);
    for (int round = 0; round < 3000; round++) {
        std::vector<uint8_t> b = good;
        const int flips = 1 + (int)(rng() % 6);
        for (int f = 0; f < flips; f++)
            b[rng() % b.size()] = (uint8_t)rng();
        // The head may be cut anywhere, from no bytes at all to the full file.
        const size_t n = rng() % (b.size() + 1);
        // An exact-size copy so that ASan sees any read past it.
        std::vector<uint8_t> head(b.begin(), b.begin() + (long)n);
        ClipWavHeader h;
        // The entry is up to 2 bytes longer than the head, so the parser must keep the bytes it
        // may read apart from the size it may report.
        const u64 entry = n + rng() % 3;
        if (clip_wav_parse(head.data(), n, entry, &h) && h.has_data) {
            ASSERT_LE(h.data_start, entry);
            // Written as a subtraction because the sum of start and size could wrap around. The
            // line above makes sure that the difference is not negative.
            ASSERT_LE(h.data_bytes, entry - h.data_start);
        }
    }
}

// AudioOffsetUs is tried first and bext second, each against a window of -2 to 10 s. An
// AudioStretch multiplies both ends, so 4 gives -8 to 40 s.
TEST(ClipOpenZip, SoundOffset)
{
    // The literal is split before "10" because a hex escape takes in all hex digits that follow,
    // and these two would become part of it.
    const std::string refused = "AudioOffsetUs 20000000 outside -2\xE2\x80\xA6" "10 s \xE2\x80\x94 not trusted";
    struct Case {
        const char *name;
        std::vector<std::string> comment;
        bool bext;
        u64 time_reference;
        // 1 is AudioOffsetUs, 2 is the bext and 0 means that no offset was applied.
        int sync;
        double offset;
        // The text names the source used or the reason for a refusal. A bext that is taken
        // replaces an earlier refusal, while a refused one leaves the first message standing.
        std::string text;
    } cases[] = {
        {"AudioOffsetUs inside", {"AudioOffsetUs:5000000"}, false, 0, 1, 5, "AudioOffsetUs 5000000"},
        {"AudioOffsetUs negative", {"AudioOffsetUs:-2000000"}, false, 0, 1, -2, "AudioOffsetUs -2000000"},
        {"AudioOffsetUs refused", {"AudioOffsetUs:20000000"}, false, 0, 0, 0, refused},
        {"AudioStretch widens the window", {"AudioOffsetUs:20000000", "AudioStretch:4"}, false, 0, 1, 20,
         "AudioOffsetUs 20000000"},
        {"AudioStretch window printed",
         {"AudioOffsetUs:-9000000", "AudioStretch:4"}, false, 0, 0, 0,
         "AudioOffsetUs -9000000 outside -8\xE2\x80\xA6" "40 s \xE2\x80\x94 not trusted"},
        {"bext", {}, true, 48000ull * 3600 + 72000, 2, 1.5, "bext.TimeReference 172872000"},
        {"bext at exactly 01:00:00", {}, true, 48000ull * 3600, 0, 0, ""},
        {"bext refused", {}, true, 48000ull * 3615, 0, 0, "bext.TimeReference 173520000 -> 15.000 s \xE2\x80\x94 not trusted"},
        {"AudioOffsetUs refused, bext taken", {"AudioOffsetUs:20000000"}, true, 48000ull * 3601, 2, 1,
         "bext.TimeReference 172848000"},
        {"both refused: the first message stays", {"AudioOffsetUs:20000000"}, true, 48000ull * 3620, 0, 0, refused},
        {"AudioOffsetUs before bext", {"AudioOffsetUs:3000000"}, true, 48000ull * 3601, 1, 3, "AudioOffsetUs 3000000"},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        WavgSpec w;
        w.bext = k.bext;
        // Samples since midnight. 172872000 at 48000 is 3601.5 s, which less the default start of
        // 3600 s gives 1.5. A difference of exactly 0 counts as no sync and leaves the text empty.
        w.time_reference = k.time_reference;
        RzSpec s = with_sound("a.wav", wavg_build(w));
        s.comment_lines = k.comment;
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.sync_source, k.sync);
        EXPECT_DOUBLE_EQ(c.ctx.sound_offset, k.offset);
        EXPECT_EQ(std::string(c.ctx.sync_text), k.text);
    }
}

TEST(ClipOpenZip, BextOffsetFormula)
{
    // A time-of-day mark of 10:00:00:00 at 30 fps and a first frame whose
    // TimeCodes say 10:00:01:00: the frame sits 30 slots after the start.
    WavgSpec w;
    w.bext = true;
    w.rate = 44100;
    // 36003 s of the day in samples, so the sound starts 3 s after the start mark. The first frame
    // is 1 s after it, which leaves 2 s.
    w.time_reference = 44100ull * (36000 + 1 + 2);  // 2 s after the first frame
    RzSpec s = with_sound("a.wav", wavg_build(w));
    s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
        d.private_data = dngb_private_timecode(1, 30LL * 36000);
        // The frame number goes into the frames field, so successive frames have successive
        // timecodes.
        d.timecodes = dngb_timecode(10, 0, 1, (int)f.number);
    };
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.tc_source, 1);
    EXPECT_EQ(c.ctx.start_tc, 30LL * 36000);
    EXPECT_EQ(c.ctx.sync_source, 2);
    EXPECT_NEAR(c.ctx.sound_offset, 2.0, 1e-9);

    // Without TimeCodes the frame's position (its number) counts instead.
    s.frame_dng = [](const RzFrameInfo &, DngbSpec &d) { d.private_data = dngb_private_timecode(1, 30LL * 36000); };
    // The first frame is number 15, which at 30 fps is 0.5 s after the start. The sound is still 3
    // s after it, so the offset is 2.5.
    s.first = 15;
    Clip p(s);
    EXPECT_EQ(p.ctx.sync_source, 2);
    EXPECT_NEAR(p.ctx.sound_offset, 3.0 - 0.5, 1e-9);

    // A wrapped first frame gives no bext sync.
    RzSpec q = with_sound("a.wav", wavg_build(w));
    // The position of a wrapped first frame is made up from its neighbours and says nothing about
    // its time of day, so no bext offset may be built on it.
    q.names = {"f_9000.dng", "f_0001.dng", "f_0002.dng", "f_0003.dng"};
    Clip r(q);
    EXPECT_EQ(r.ctx.first_wrapped, 1);
    EXPECT_EQ(r.ctx.sync_source, 0);
    // The bext is passed over without a message, unlike an offset that was computed and refused.
    EXPECT_STREQ(r.ctx.sync_text, "");
}

TEST(ClipOpenZip, BextAcrossMidnight)
{
    // The TimeReference counts samples since one midnight, the first frame's
    // TimeCodes since it or the one before. Seen before: a sound stamped
    // 00:00:00.1 against a first frame at 23:59:59:20 gave an offset of
    // -86399.567 s, not trusted.
    struct Case {
        const char *what;
        int hh, mm, ss, ff;  // the first frame's TimeCodes at 30 fps
        i64 mark_start;      // >= 0: a time-of-day mark with this start
        // Both clocks run over one day, so an offset near a full day means that midnight lies
        // between them. For the first case 0.1 - 86399.667 is -86399.567, and adding 86400 gives
        // 0.433.
        double tr_seconds;   // the TimeReference in seconds of the day
        int sync;
        double offset;
        std::string text;
    } cases[] = {
        {"sound after midnight", 23, 59, 59, 20, -1, 0.1, 2, 0.1 + 1.0 / 3, "bext.TimeReference 4800"},
        {"sound before midnight", 23, 59, 59, 20, -1, 86399.7, 2, 1.0 / 30, "bext.TimeReference 4147185600"},
        {"a mark before midnight, the first frame after it", 0, 0, 0, 10, 30 * 86399, 86399.5, 2, -0.5 - 1.0 / 3,
         "bext.TimeReference 4147176000"},
        {"12 hours off stays refused", 1, 0, 0, 0, -1, 3600 + 43000, 0, 0,
         "bext.TimeReference 2236800000 -> 43000.000 s \xE2\x80\x94 not trusted"},
        {"a day less 16 s off stays refused", 23, 59, 59, 0, -1, 15, 0, 0,
         "bext.TimeReference 720000 -> -86384.000 s \xE2\x80\x94 not trusted"},
    };
    // The refused cases show the limits of that correction. 43000 s is less than half a day and is
    // left alone. -86384 s becomes 16 s after adding a day, which is still beyond 10, and the
    // message prints the uncorrected value.
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        WavgSpec w;
        w.bext = true;
        // Rounded, because products such as 0.1 * 48000 need not be whole in binary and a plain
        // cast could lose a sample.
        w.time_reference = (u64)std::llround(k.tr_seconds * 48000);
        RzSpec s = with_sound("a.wav", wavg_build(w));
        // The callback gets its own copy of the case and holds no reference to the loop variable.
        const Case c0 = k;
        s.frame_dng = [c0](const RzFrameInfo &f, DngbSpec &d) {
            d.timecodes = dngb_timecode(c0.hh, c0.mm, c0.ss, c0.ff + (int)f.number);
            if (c0.mark_start >= 0)
                d.private_data = dngb_private_timecode(1, c0.mark_start);
        };
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        EXPECT_EQ(c.ctx.sync_source, k.sync);
        // The expected values contain thirds of a second, so they are compared within a
        // microsecond, well below one sample at 48000.
        EXPECT_NEAR(c.ctx.sound_offset, k.offset, 1e-6);
        EXPECT_EQ(std::string(c.ctx.sync_text), k.text);
    }
}
