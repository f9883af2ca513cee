// Sound and IMU chunks of .lirvo files: PCM reads by sample-frame range, the
// sound summary and format summary, crafted records, IMU samples.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "tests/container/lirvo/lirvo_test_clips.h"
#include "tests/support/test_util.h"

using vxtest::Clip;

namespace {

// A sample pattern in which every byte of every frame differs from its
// neighbours', so that a frame copied to the wrong place shows.
std::vector<u8> sound_pattern(u64 frames, u32 bpf, u32 seed)
{
    std::vector<u8> p(frames * bpf);
    u32 x = seed * 2654435761u + 1;
    for (u8 &b : p) {
        x = x * 1664525u + 1013904223u;
        b = (u8)(x >> 24);
    }
    return p;
}

// Reads [first, first + count) and returns the bytes delivered.
std::vector<u8> read_range(LirvoReader &r, i64 first, i64 count, i64 *got)
{
    std::vector<u8> out((size_t)std::max<i64>(count, 0) * (size_t)std::max(r.audio_frame_bytes, 1), 0xCD);
    *got = lirvo_audio_read(&r, first, count, out.data());
    out.resize(*got > 0 ? (size_t)(*got * r.audio_frame_bytes) : 0);
    return out;
}

std::vector<u8> slice(const std::vector<u8> &v, u64 first, u64 count, u32 bpf)
{
    return std::vector<u8>(v.begin() + (long)(first * bpf), v.begin() + (long)((first + count) * bpf));
}

LwClipSpec sound_spec(u8 format, u32 bps, u64 frames)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = 12;
    s.gyro_every = 0;
    s.audio_format = format;
    s.audio_channels = 2;
    s.audio_chunk_frames = 1600;
    s.audio_pcm = sound_pattern(frames, bps * 2, format);
    return s;
}

}  // namespace

TEST(LirvoSound, ReadsAcrossChunksGapsAndTheTotal)
{
    // Each format, chunks in file order and written out of order; a gap of
    // 100 frames before chunk 3 reads as zeros.
    struct Fmt {
        u8 format;
        u32 bps;
    } fmts[] = {{1, 2}, {2, 3}, {3, 4}, {4, 4}};
    for (const Fmt &f : fmts) {
        for (bool swapped : {false, true}) {
            SCOPED_TRACE(testing::Message() << "format " << (int)f.format << (swapped ? " swapped" : ""));
            const u32 bpf = f.bps * 2;
            LwClipSpec s = sound_spec(f.format, f.bps, 16000);
            s.audio_gap_at = 3;
            if (swapped)
                s.audio_swap = {1, 3, 6};
            Clip clip(s);
            ASSERT_EQ(clip.open(), 0);
            LirvoReader &r = clip.r;
            ASSERT_EQ(r.n_sound, 10);
            EXPECT_EQ(r.audio_frame_bytes, (i32)bpf);
            EXPECT_EQ(r.audio_first, 0);
            EXPECT_EQ(r.audio_total, 16100);
            EXPECT_EQ(r.audio_monotonic, swapped ? 0 : 1);
            std::vector<u8> expect = s.audio_pcm;
            expect.insert(expect.begin() + 4800 * bpf, 100 * bpf, 0);

            struct Range {
                i64 first, count, delivered;
            } ranges[] = {
                {0, 16100, 16100},  // whole
                {1500, 200, 200},   // ends inside the next chunk
                {4700, 300, 300},   // over the gap
                {4800, 100, 100},   // the gap alone
                {16090, 100, 10},   // past the total: cut
                {16100, 5, 0},      // at the total
                {-1, 5, 0},
                {0, 0, 0},
                {7, -3, 0},
            };
            for (const Range &g : ranges) {
                SCOPED_TRACE(testing::Message() << "range " << g.first << "+" << g.count);
                i64 got = 0;
                std::vector<u8> out = read_range(r, g.first, g.count, &got);
                ASSERT_EQ(got, g.delivered);
                if (got > 0) {
                    EXPECT_TRUE(out == slice(expect, (u64)g.first, (u64)got, bpf));
                }
            }
        }
    }
}

TEST(LirvoSound, OtherFormatsNeverMixInAndShortPayloadsDeliverWhatTheyHold)
{
    // The sound preset: gap before chunk 3, chunk 5 at 44100 Hz, chunk 7 with
    // half its payload, chunks 10 and 11 written in swapped order.
    LwClipSpec s;
    lw_preset("sound", &s);
    const u32 bpf = 4, cf = 1024;
    s.audio_pcm = sound_pattern(48000, bpf, 9);
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    LirvoReader &r = clip.r;
    ASSERT_EQ(r.n_sound, 47);
    EXPECT_EQ(r.audio_monotonic, 0);
    EXPECT_EQ(r.audio_total, 48100);
    // The expected sound, built from the plan rather than from the records.
    std::vector<u8> expect(48100 * bpf, 0);
    for (u32 j = 0; j < 47; j++) {
        if (j == 5)
            continue;
        const u64 at = (u64)j * cf + (j >= 3 ? 100 : 0);
        u64 n = std::min<u64>(cf, 48000 - (u64)j * cf);
        if (j == 7)
            n /= 2;
        std::copy_n(s.audio_pcm.begin() + (long)((u64)j * cf * bpf), n * bpf, expect.begin() + (long)(at * bpf));
    }
    i64 got = 0;
    EXPECT_TRUE(read_range(r, 0, 48100, &got) == expect);
    EXPECT_EQ(got, 48100);
    // Windows over single chunks, including the one whose sequence comes
    // after a record that starts later (no early stop).
    const u64 starts[] = {5 * cf + 100, 7 * cf + 100, 10 * cf + 100, 11 * cf + 100, 46 * cf + 100 - 7};
    for (u64 a : starts) {
        SCOPED_TRACE(a);
        EXPECT_TRUE(read_range(r, (i64)a, cf, &got) == slice(expect, a, std::min<u64>(cf, 48100 - a), bpf));
    }

    // An odd chunk at the end does not extend the total.
    LwClipSpec t = sound_spec(1, 2, 16000);
    t.audio_other_rate_at = 9;
    Clip last(t);
    ASSERT_EQ(last.open(), 0);
    EXPECT_EQ(last.r.audio_total, 9 * 1600);
    EXPECT_EQ(last.r.audio_monotonic, 1);
}

TEST(LirvoSound, MonotonicReadsFindTheirChunkWithoutTouchingOthers)
{
    LwClipSpec s = sound_spec(1, 2, 48000);
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    ASSERT_EQ(clip.r.n_sound, 30);
    struct Case {
        i64 first, count;
        u64 reads;
    } cases[] = {{20000, 100, 1}, {0, 10, 1}, {1590, 20, 2}, {47990, 10, 1}, {3200, 3200, 2}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.first);
        vxtest::CountingFileOps count;
        i64 got = 0;
        std::vector<u8> out = read_range(clip.r, c.first, c.count, &got);
        EXPECT_EQ(got, c.count);
        EXPECT_EQ(count.reads(), c.reads);
        EXPECT_EQ(count.bytes(), (u64)c.count * 4);
        EXPECT_TRUE(out == slice(s.audio_pcm, (u64)c.first, (u64)c.count, 4));
    }
}

TEST(LirvoSound, FormatSummary)
{
    LwClipSpec s;
    lw_preset("sound", &s);
    u8 src[16];
    for (int i = 0; i < 16; i++)
        src[i] = (u8)(0x10 + i);
    s.header_fields.add(4144, src, 16);
    u8 rates[8];
    vx_put_le32(rates, 48000);
    vx_put_le32(rates + 4, 47998);
    s.header_fields.add(4145, rates, 8);
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    LirvoAudioFormats f;
    lirvo_audio_formats(&clip.r, &f);
    EXPECT_EQ(f.present, 1);
    EXPECT_EQ(f.format, 1);
    EXPECT_EQ(f.rate, 48000);
    EXPECT_EQ(f.channels, 2);
    ASSERT_EQ(f.n_formats, 2);
    EXPECT_EQ(f.formats[0].rate, 44100u);
    EXPECT_EQ(f.formats[1].rate, 48000u);
    EXPECT_EQ(f.formats[1].channels, 2u);
    EXPECT_EQ(f.records, 47);
    EXPECT_EQ(f.total_frames, 48000u);
    EXPECT_DOUBLE_EQ(f.duration_s, 1.0);
    ASSERT_EQ(f.mismatched, 1);
    EXPECT_EQ(f.mismatched_seq[0], 7u);
    const LwSoundRec &a = clip.m.sounds.front(), &z = clip.m.sounds.back();
    const u64 start = s.t0_ns;
    EXPECT_DOUBLE_EQ(f.first_ms, (double)(clip.m.chunks[a.chunk].timestamp - start) / 1e6);
    EXPECT_NEAR(f.last_ms, (double)(clip.m.chunks[z.chunk].timestamp - start) / 1e6 + z.frames * 1000.0 / z.rate,
                1e-9);
    EXPECT_EQ(f.has_source, 1);
    EXPECT_EQ(f.source[0], 0x13121110u);
    EXPECT_EQ(f.source[1], 0x1514u);
    EXPECT_EQ(f.source[2], 0x16u);
    EXPECT_EQ(f.source[3], 0x17u);
    EXPECT_EQ(f.source[4], 0x1B1A1918u);
    EXPECT_EQ(f.source[5], 0x1Cu);
    EXPECT_EQ(f.source[6], 0x1Du);
    EXPECT_EQ(f.source[7], 0x1F1Eu);
    EXPECT_EQ(f.has_rates, 1);
    EXPECT_EQ(f.effective_rate, 47998u);

    // A recorded rate that is not the chunks' rate is not applied; no sound
    // chunks: the sound fields stay zero.
    LwClipSpec t;
    lw_preset("clean", &t);
    t.audio = false;
    vx_put_le32(rates, 44100);
    t.header_fields.add(4145, rates, 8);
    t.header_fields.add(4144, src, 15);  // too short
    Clip none(t);
    ASSERT_EQ(none.open(), 0);
    lirvo_audio_formats(&none.r, &f);
    EXPECT_EQ(f.present, 0);
    EXPECT_EQ(f.records, 0);
    EXPECT_EQ(f.has_source, 0);
    EXPECT_EQ(f.has_rates, 1);
    EXPECT_EQ(f.effective_rate, 0u);
    EXPECT_EQ(none.r.audio_frame_bytes, 0);
    char buf[8];
    EXPECT_EQ(lirvo_audio_read(&none.r, 0, 2, buf), 0);
}

TEST(LirvoSound, CraftedRecordsAreSkippedOrMeanNoSound)
{
    // Sound chunks planted by hand: (first, frames, rate, channels, format,
    // payload frames) per chunk; the summary and one read.
    struct Rec {
        u64 first;
        u32 frames;
        u16 channels;
        u8 format;
        u32 payload_frames;
    };
    const u64 big = 1ull << 63;
    struct Case {
        const char *name;
        std::vector<Rec> recs;
        i32 frame_bytes;
        i64 total;
    } cases[] = {
        {"format 0", {{0, 100, 2, 0, 100}}, 0, 0},
        {"format 5", {{0, 100, 2, 5, 100}}, 0, 0},
        {"no channels", {{0, 100, 0, 1, 100}}, 0, 0},
        {"first at 2^63", {{big, 100, 2, 1, 100}}, 0, 0},
        {"ends just below 2^63", {{big - 101, 100, 1, 1, 100}}, 2, 100},
        {"second passes 2^63", {{0, 100, 2, 1, 100}, {big - 50, 100, 2, 1, 100}}, 4, 100},
        {"second at the top", {{0, 100, 2, 1, 100}, {~0ull, 0xFFFFFFFF, 2, 1, 4}}, 4, 100},
        {"second before the first", {{5000, 100, 2, 1, 100}, {0, 100, 2, 1, 100}}, 4, 100},
        {"frames beyond the payload", {{0, 0xFFFFFFFF, 2, 1, 10}}, 4, 0xFFFFFFFF},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s;
        lw_preset("clean", &s);
        s.audio = false;
        s.gyro_every = 0;
        s.frames = 4;
        u32 seq = 0;
        for (const Rec &x : c.recs) {
            const u32 bps = (u32)std::max(lirvo_audio_sample_bytes(x.format), 2);
            LwExtraChunk e;
            e.before_frame = 2;
            e.chunk = lw_audio_chunk(seq, x.first, x.frames, 48000, x.channels, x.format,
                                     sound_pattern(x.payload_frames, bps * std::max<u32>(x.channels, 1), seq), 0);
            seq++;
            s.extras.push_back(e);
        }
        Clip clip(s);
        ASSERT_EQ(clip.open(), 0);
        LirvoReader &r = clip.r;
        EXPECT_EQ(r.n_sound, (i32)c.recs.size());
        EXPECT_EQ(r.audio_frame_bytes, c.frame_bytes);
        EXPECT_EQ(r.audio_total, c.total);
        i64 got = 0;
        std::vector<u8> out = read_range(r, 0, 50, &got);
        EXPECT_EQ(got, c.frame_bytes ? 50 : 0);
        if (c.total == 0xFFFFFFFF) {
            // Ten frames are held; the rest of the read is silence.
            ASSERT_EQ(out.size(), 200u);
            EXPECT_TRUE(std::all_of(out.begin() + 40, out.end(), [](u8 b) { return b == 0; }));
            EXPECT_TRUE(std::any_of(out.begin(), out.begin() + 40, [](u8 b) { return b != 0; }));
            EXPECT_EQ(read_range(r, 0xFFFFFFFFll - 3, 10, &got).size(), 12u);
        }
        LirvoAudioFormats f;
        lirvo_audio_formats(&r, &f);
        EXPECT_EQ(f.records, (i32)c.recs.size());
    }
}

TEST(LirvoSound, UnreadChunksOfTheEndIndexContributeNothing)
{
    // Trust-index mode takes sound chunks named by the end index without
    // reading them (apart from the first and the last): they carry no format
    // and are never read. They all claim sample frame 0, like the first
    // chunk: a read from 0 must still start at the first chunk.
    LwClipSpec s = sound_spec(1, 2, 16000);
    Clip clip(s);
    lirvo_set_trust_index(1);
    const int rc = clip.open();
    lirvo_set_trust_index(0);
    ASSERT_EQ(rc, 0);
    LirvoReader &r = clip.r;
    ASSERT_EQ(r.n_sound, 10);
    EXPECT_EQ(r.audio_frame_bytes, 4);
    EXPECT_EQ(r.audio_total, 16000);
    vxtest::CountingFileOps count;
    i64 got = 0;
    std::vector<u8> out = read_range(r, 0, 16000, &got);
    ASSERT_EQ(got, 16000);
    EXPECT_EQ(count.reads(), 2u);
    std::vector<u8> expect(16000 * 4, 0);
    std::copy_n(s.audio_pcm.begin(), 1600 * 4, expect.begin());
    std::copy_n(s.audio_pcm.begin() + 14400 * 4, 1600 * 4, expect.begin() + 14400 * 4);
    EXPECT_TRUE(out == expect);
}

TEST(LirvoImu, SamplesInTimeOrderFromWholeType1Records)
{
    LwClipSpec s;
    lw_preset("gyro", &s);
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    LirvoReader &r = clip.r;
    ASSERT_EQ(r.n_gyro, (i32)clip.m.gyros.size());
    // The expected samples, straight from the file bytes of the records that
    // are IMU samples and whole.
    std::vector<u8> file = vxtest::read_file(clip.path);
    std::vector<LirvoImuSample> expect;
    for (const LwGyroRec &g : clip.m.gyros) {
        if (g.type != 1 || g.size < 32 || (u64)g.count * g.size > g.payload_bytes)
            continue;
        const LwChunkRec &c = clip.m.chunks[g.chunk];
        for (u32 k = 0; k < g.count; k++) {
            const u8 *p = file.data() + c.offset + c.head_length + (u64)k * g.size;
            LirvoImuSample x;
            x.time_ns = vx_le64(p);
            memcpy(x.gyro, p + 8, 12);
            memcpy(x.accel, p + 20, 12);
            x.ordinal = (i64)expect.size();
            expect.push_back(x);
        }
    }
    ASSERT_EQ(expect.size(), 9u * 8u);  // 12 chunks: type 2, size 24 and the over-count are left out
    std::stable_sort(expect.begin(), expect.end(),
                     [](const LirvoImuSample &a, const LirvoImuSample &b) { return a.time_ns < b.time_ns; });
    i64 n = 0;
    LirvoImuSample *got = lirvo_imu_samples(&r, &n);
    ASSERT_NE(got, nullptr);
    ASSERT_EQ(n, (i64)expect.size());
    for (i64 i = 0; i < n; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].time_ns, expect[i].time_ns);
        EXPECT_EQ(got[i].ordinal, expect[i].ordinal);
        EXPECT_EQ(memcmp(got[i].gyro, expect[i].gyro, 12), 0);
        EXPECT_EQ(memcmp(got[i].accel, expect[i].accel, 12), 0);
    }
    free(got);
}

TEST(LirvoImu, CraftedCountsAndOrder)
{
    // Two hand-made chunks out of time order with a tie, and one that claims
    // 0xFFFFFFFF records of 32 bytes (it must not size the array).
    auto records = [](std::vector<u64> times) {
        std::vector<u8> b(times.size() * 32, 0);
        for (size_t i = 0; i < times.size(); i++) {
            vx_put_le64(&b[i * 32], times[i]);
            float v = (float)i + 0.5f;
            memcpy(&b[i * 32 + 8], &v, 4);
        }
        return b;
    };
    LwClipSpec s;
    lw_preset("clean", &s);
    s.gyro_every = 0;
    s.frames = 4;
    LwExtraChunk a, b, huge;
    a.before_frame = 1;
    a.chunk = lw_gyro_chunk(10, 3, 1, 32, records({500, 300, 900}), 0);
    b.before_frame = 2;
    b.chunk = lw_gyro_chunk(11, 2, 1, 32, records({300, 100}), 0);
    huge.before_frame = 3;
    huge.chunk = lw_gyro_chunk(12, 0xFFFFFFFFu, 1, 32, records({1, 2}), 0);
    s.extras = {a, b, huge};
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    ASSERT_EQ(clip.r.n_gyro, 3);
    i64 n = 0;
    LirvoImuSample *got = lirvo_imu_samples(&clip.r, &n);
    ASSERT_EQ(n, 5);
    const u64 times[] = {100, 300, 300, 500, 900};
    const i64 ordinals[] = {4, 1, 3, 0, 2};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(got[i].time_ns, times[i]);
        EXPECT_EQ(got[i].ordinal, ordinals[i]);
    }
    free(got);

    // Nothing to collect: null and 0.
    LwClipSpec t;
    lw_preset("clean", &t);
    t.gyro_every = 0;
    Clip none(t);
    ASSERT_EQ(none.open(), 0);
    n = 7;
    EXPECT_EQ(lirvo_imu_samples(&none.r, &n), nullptr);
    EXPECT_EQ(n, 0);
}
