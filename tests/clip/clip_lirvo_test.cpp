// .lirvo clip open: header rates, frames on the reader's slots and their
// times, start timecode, level, raw bits, lost and cut frames, the first
// whole frame, sound with its rate and offset, routing through the signature
// and the deep probe, the per-thread pool size, and sound reads beside frame
// loads on another thread.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <latch>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include "core/base/worker_pool.h"
#include "core/clip/clip_internal.h"
#include "core/clip/timeline.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "platform/vx_thread.h"
#include "tests/clip/clip_test_util.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace {

constexpr const char *DASH = "\xE2\x80\x94";  // the em dash of the messages

// A clip written by the writer and opened with flags (default: .lirvo accepted).
struct LClip {
    // Members are destroyed in reverse order after the destructor body, so the directory, declared
    // first, goes last, when the context and the descriptor are already closed.
    vxtest::TempDir dir;
    std::string path;
    LwManifest m;
    int fd = -1;
    // No test expects -99, so a clip whose open did not run cannot pass for success (0), failure
    // (-1) or cancelling (-2).
    int rc = -99;
    ClipContext ctx{};

    // Writes the file, then opens it. The checks here are EXPECT, since the ASSERT macros return
    // from the function and cannot be used in a constructor. Each test must therefore check rc
    // itself before it reads the context.
    explicit LClip(const LwClipSpec &s, u32 flags = CLIP_OPEN_LIRVO, const LirvoOpenOptions *o = nullptr)
    {
        path = dir.file("clip.lirvo");
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        open(flags, o);
    }
    // A copy would close the same descriptor and context a second time.
    LClip(const LClip &) = delete;
    ~LClip()
    {
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
    // Can be called again with other flags on the same file. The old context is closed first and
    // the descriptor is kept, so a test can compare several ways of opening one clip. On the first
    // call the context is still all zero, and clip_close has to accept that.
    void open(u32 flags, const LirvoOpenOptions *o = nullptr)
    {
        clip_close(&ctx);
        if (fd < 0)
            fd = vxtest::open_read(path);
        EXPECT_GE(fd, 0);
        rc = clip_open(&ctx, fd, flags, o);
    }
};

// The base of nearly all specs here: the preset without sound and gyro, so a test switches on just
// what it checks. A count of 0 gives a file with no frames of the writer's own.
LwClipSpec clean(u32 frames = 12)
{
    LwClipSpec s;
    EXPECT_EQ(lw_preset("clean", &s), 0);
    s.frames = frames;
    s.audio = false;
    s.gyro_every = 0;
    return s;
}

// The field list without any entry of key.
void drop_field(LwFieldList *f, u16 key)
{
    std::vector<u8> out;
    const std::vector<u8> &b = f->bytes;
    size_t p = 0;
    // An entry is a 16-bit key, a 16-bit length and the value, padded to four bytes. Fewer than
    // four bytes left at the end cannot hold an entry head and are not copied.
    while (p + 4 <= b.size()) {
        const u16 k = vx_le16(&b[p]), n = vx_le16(&b[p + 2]);
        // Rounds head plus value up to a multiple of four: a 5-byte value gives 4 + 5 = 9, so the
        // next entry starts 12 bytes on. The minimum covers a last entry stored without its
        // padding. Each step moves at least four bytes, so the loop ends.
        const size_t next = std::min(b.size(), p + ((4 + (size_t)n + 3) & ~(size_t)3));
        if (k != key)
            out.insert(out.end(), b.begin() + (long)p, b.begin() + (long)next);
        p = next;
    }
    f->bytes = out;
}

// Dropping first leaves exactly one entry with this key, whether or not the preset had one. The
// new entry goes to the end of the list, and its length must fit 16 bits.
void set_field(LwClipSpec *s, u16 key, const std::vector<u8> &v)
{
    drop_field(&s->header_fields, key);
    s->header_fields.add(key, v.data(), (u16)v.size());
}

// Packs the numbers as little-endian words, the form of the multi-word fields: {48000, 12000}
// becomes 80 BB 00 00 E0 2E 00 00.
std::vector<u8> le32s(std::initializer_list<u32> vals)
{
    std::vector<u8> v;
    for (u32 x : vals) {
        u8 b[4];
        vx_put_le32(b, x);
        v.insert(v.end(), b, b + 4);
    }
    return v;
}

// A frame chunk of the default head (64 x 32, four slices of 256 bytes).
LwChunk frame_chunk(u32 seq, u64 ts)
{
    LwFrameHead h;
    h.width = 64;
    h.height = 32;
    // A height of 32 at 8 rows gives the 4 slices, and the size list below must have as many
    // entries.
    h.rows = 8;
    h.slices = 4;
    LwSlices sl;
    sl.sizes.assign(4, 256);
    // Each sequence number has its own seed, starting from 1.
    sl.seed = seq + 1;
    return lw_frame_chunk(h, sl, seq, ts);
}

// A clip whose frames are the given chunks (written in that order).
LwClipSpec frames_from(const std::vector<LwChunk> &chunks)
{
    // With no frames from the writer itself, the frames in the file are just the given chunks,
    // with the sequence numbers and stamps the test chose.
    LwClipSpec s = clean(0);
    for (const LwChunk &c : chunks) {
        LwExtraChunk x;
        x.before_frame = 1;  // after the (absent) frames
        x.chunk = c;
        s.extras.push_back(x);
    }
    return s;
}

// Frames below `bad_below` carry coder 2, which this reader cannot decode;
// the slices are opaque bytes.
struct CoderTwo {
    // Exclusive bound: 3 spoils frames 0, 1 and 2, and 0 spoils none.
    u32 bad_below;
};

// Stands in for the writer's own encoder. It changes the head before the chunk is built and
// returns 0 for success. The user pointer is read during the write, so it has to live until the
// LClip constructor is done.
int coder_two_encoder(void *user, u32 frame_index, LwFrameHead *head, std::vector<std::vector<u8>> *slices, char *,
                      int)
{
    if (frame_index < ((CoderTwo *)user)->bad_below)
        head->coder = 2;
    slices->assign(head->slices, std::vector<u8>(256));
    // The bytes depend on frame, slice and position: byte 3 of slice 2 in frame 1 is 31 + 14 + 3 =
    // 48.
    for (size_t i = 0; i < slices->size(); i++)
        for (size_t k = 0; k < 256; k++)
            (*slices)[i][k] = (u8)(frame_index * 31 + i * 7 + k);
    return 0;
}

}  // namespace

// The open looks for the first frame it can decode among the first eight. Finding none does not
// fail the open: rc stays 0 and the frames are still counted, but the first-frame fields stay
// empty and the error text says why.
TEST(ClipOpenLirvo, FirstWholeFrame)
{
    // The message names frame 0, the first one refused, even after eight tries. The string must
    // outlive the table below, which keeps a pointer into it.
    const std::string not_for_us = std::string("frame 0: coder 2, predictor 0, mode 0 ") + DASH + " not for this reader";
    struct Case {
        const char *name;
        // With bad_below 7, frames 0 to 6 are refused and frame 7 is the eighth and last try. With
        // 8, all tries are used up on frames 0 to 7 and the good frame 8 is not reached.
        u32 frames, bad_below;
        int first;  // -1: none
        const char *error;
    } cases[] = {
        {"frame 0 whole", 6, 0, 0, ""},
        {"frames 0-2 with coder 2", 6, 3, 3, ""},
        {"frame 7 is the last try", 10, 7, 7, ""},
        // The ninth frame would do, but only eight are tried.
        {"eight tries fail", 10, 8, -1, not_for_us.c_str()},
        {"every frame fails", 3, 3, -1, not_for_us.c_str()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = clean(c.frames);
        // Declared ahead of the clip, because the writer calls the encoder with this pointer while
        // the clip is being constructed.
        CoderTwo user = {c.bad_below};
        s.encoder = coder_two_encoder;
        s.encoder_user = &user;
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        const ClipContext &x = clip.ctx;
        EXPECT_EQ(x.frame_count, (int)c.frames);
        EXPECT_EQ(std::string(x.error), c.error);
        if (c.first < 0) {
            EXPECT_EQ(x.first_dng_ok, 0);
            EXPECT_EQ(x.first_frame, nullptr);
            EXPECT_EQ(x.max_record_bytes, 0u);
            continue;
        }
        ASSERT_NE(x.first_frame, nullptr);
        EXPECT_EQ(x.first_frame->frame_index, c.first);
        EXPECT_EQ(x.first_frame->tags_built, 1);
        EXPECT_EQ(x.first_dng_ok, 1);
        EXPECT_EQ(x.first_dng.width, 64u);
        EXPECT_EQ(x.first_dng.height, 32u);
        // Two bytes for each of the 64 x 32 samples, 4096 in all, whatever the size of the coded
        // slices.
        EXPECT_EQ(x.max_record_bytes, 64u * 32 * 2);
        EXPECT_GE(x.max_chunk_bytes, lirvo_frame_payload_size(x.first_frame));
        EXPECT_EQ(x.lirvo_kind, 0);
        // Kind 0: the header's raw bits (field 4109 of the preset: 10, linear).
        EXPECT_EQ(x.lirvo_bits, 10);
        EXPECT_EQ(x.lirvo_log, 0);
    }
}

// For coded frames the bits and the log flag come from the frame that was loaded, not from header
// field 4109, which still says 10 bits linear in this preset.
TEST(ClipOpenLirvo, FirstFrameWithDecodeTable)
{
    struct Case {
        int kind, bits;
        bool log;  // a logarithmic bit-depth table of 10 bits
    } cases[] = {{2, 12, false}, {2, 14, false}, {2, 12, true}, {1, 10, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "kind " << c.kind << ", " << c.bits << " bits" << (c.log ? ", log" : ""));
        LwClipSpec s = clean(3);
        s.coded = true;
        s.coding.kind = c.kind;
        s.coding.bits = c.bits;
        if (c.log) {
            s.coding.b = 1;
            // The largest code of the depth: (1 << 12) - 1 = 4095 for 12 bits.
            s.coding.c = (float)((1 << c.bits) - 1);
            s.coding.d = -10;
        }
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        const ClipContext &x = clip.ctx;
        ASSERT_EQ(x.first_dng_ok, 1) << x.error;
        EXPECT_EQ(x.lirvo_kind, c.kind);
        // The frame's own bits, not the header's 10 of field 4109.
        EXPECT_EQ(x.lirvo_bits, x.first_frame->bits_per_sample);
        // The table's log flag counts for kind 2 only; kind 1 reports 0 whatever the frame says.
        // The next check ties the same value to the spec, so the two sides cannot be wrong
        // together.
        EXPECT_EQ(x.lirvo_log, c.kind == 2 ? x.first_frame->table_log : 0);
        EXPECT_EQ(x.lirvo_log, c.log ? 1 : 0);
        EXPECT_EQ(x.first_dng.bits_per_sample, x.first_frame->dng.bits_per_sample);
    }
}

// The playback rate gives fps and the capture rate gives capture_fps. A rate with a zero numerator
// or denominator, or an absurdly high one, counts as absent: playback then falls back to 30 and
// capture to the playback rate.
TEST(ClipOpenLirvo, HeaderRates)
{
    struct Case {
        const char *name;
        bool header;
        // Playback numerator and denominator, then the same pair for capture.
        u32 fn, fd, cn, cd;
        double fps, capture;
        // The source is 3 when the playback rate came from the header and 0 when it is the
        // fallback. Speed is 1 when the two resulting rates differ as values: 60/2 and 30/1 are
        // equal, while a fallback of 30 against a capture of 120 still counts as changed. In the
        // last case the rates differ by about one part in 2^32 and must still be told apart.
        int source, speed;
    } cases[] = {
        {"NTSC playback of a 120 fps capture", true, 30000, 1001, 120, 1, 30000.0 / 1001, 120, 3, 1},
        {"same rates", true, 25, 1, 25, 1, 25, 25, 3, 0},
        {"equal rates written differently", true, 60, 2, 30, 1, 30, 30, 3, 0},
        {"no header", false, 0, 0, 0, 0, 30, 30, 0, 0},
        {"playback rate 0", true, 0, 1, 120, 1, 30, 120, 0, 1},
        {"playback denominator 0", true, 30, 0, 30, 1, 30, 30, 0, 0},
        {"capture rate 0: the playback rate", true, 24, 1, 0, 1, 24, 24, 3, 0},
        {"playback 4e9 fps counts as absent", true, 4000000000u, 1, 30, 1, 30, 30, 0, 0},
        {"capture 4e9 fps counts as absent", true, 25, 1, 4000000000u, 1, 25, 25, 3, 0},
        {"largest numbers", true, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFEu, 0xFFFFFFFFu, 1,
         (double)0xFFFFFFFEu / 0xFFFFFFFFu, 3, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = clean(6);
        s.header = c.header;
        s.hdr.nominal_num = c.fn;
        s.hdr.nominal_den = c.fd;
        s.hdr.capture_num = c.cn;
        s.hdr.capture_den = c.cd;
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.container, CLIP_CONTAINER_LIRVO);
        EXPECT_DOUBLE_EQ(clip.ctx.fps, c.fps);
        EXPECT_DOUBLE_EQ(clip.ctx.capture_fps, c.capture);
        EXPECT_EQ(clip.ctx.fps_source, c.source);
        EXPECT_EQ(clip.ctx.speed_changed, c.speed);
    }
}

// Slots count steps of the sensor stamp, so a dropped frame leaves a hole in the positions while
// the record index runs on without one.
TEST(ClipOpenLirvo, FramesOnSlots)
{
    LwClipSpec s = clean(12);
    // Twelve slots less three leave nine frames. The duplicate of frame 6 adds to repeats but not
    // to the frame count.
    s.drop_frames = {3, 4, 9};
    s.dup_frames = {6};
    LClip clip(s);
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    const ClipContext &c = clip.ctx;
    ASSERT_EQ(c.frame_count, 9);
    // Slot of each remaining frame. Index 3 sits on slot 5, so its step is 5 - 2 = 3; the first
    // frame has no predecessor and steps by 1.
    const i64 slots[] = {0, 1, 2, 5, 6, 7, 8, 10, 11};
    LirvoReader *r = c.lirvo;
    ASSERT_NE(r, nullptr);
    for (int i = 0; i < c.frame_count; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(c.frames[i].record, i);
        EXPECT_EQ(c.frames[i].position, slots[i]);
        EXPECT_EQ(c.frames[i].number, r->slot_pos[i]);
        const u64 ts = r->chunks[r->frames[i].chunk].timestamp;
        EXPECT_EQ(c.frames[i].sensor_ts, (i64)ts);
        // The difference is taken on the unsigned stamps before the conversion to seconds, so no
        // precision is lost on the large start value.
        EXPECT_NEAR(c.frame_times[i], (double)(ts - (u64)c.first_ts) / 1e9, 1e-12);
        EXPECT_EQ(clip_frame_step(&c, i), i == 0 ? 1 : slots[i] - slots[i - 1]);
    }
    EXPECT_EQ(c.first_ts, 1000000000);
    EXPECT_EQ(c.first_pos, 0);
    EXPECT_EQ(c.last_pos, 11);
    EXPECT_EQ(c.missing_slots, 3);
    EXPECT_EQ(c.repeats, 1);
    EXPECT_EQ(c.index_state, 1);
    EXPECT_EQ(c.index_rows, 9);
    EXPECT_STREQ(c.index_text, ".lirvo: 9 frames, timeline by sensor timestamps, slots by timestamp step");
    EXPECT_EQ(c.numbering_mark, 1);
    EXPECT_EQ(c.numbering_check, 1);
    EXPECT_EQ(std::string(c.numbering_text), std::string(".lirvo slots ") + DASH + " sensor timestamp step, first 0");
    EXPECT_EQ(c.has_comment, 0);
    // These are entries of an archive directory, which a .lirvo clip does not have; -1 marks each
    // as absent.
    EXPECT_EQ(c.index_entry, -1);
    EXPECT_EQ(c.sound_entry, -1);
    EXPECT_EQ(c.gyro_entry, -1);
    EXPECT_EQ(c.lens_entry, -1);
    EXPECT_EQ(c.frames_past_end, 0);
    // The holes count as missing slots here, not as lost frames. LostAndCutFrames shows the other
    // side: with the trailer switched off, two dropped frames are reported as lost.
    EXPECT_EQ(c.lost_frames, 0);
    EXPECT_EQ(c.expected_frames, 9);
    // From slot 0 to slot 11 plus one period for the last frame itself: 12/30 = 0.4 s.
    EXPECT_NEAR(clip_duration(&c), 11.0 / 30 + 1.0 / 30, 1e-9);
    // The time of slot 5, which is held by the fourth frame, index 3.
    EXPECT_EQ(clip_frame_at_time(&c, 5.0 / 30), 3);
    EXPECT_EQ(clip_read_frame_record(&clip.ctx, 0, nullptr, 0), -1);
}

// A stamp larger than the one before gives the frame its own time since the first stamp, but not
// less than the previous frame's time. A stamp that is equal or smaller gives the previous time
// plus one playback period. So the times do not decrease, whatever the stamps do.
TEST(ClipOpenLirvo, FrameTimesWhenStampsStepBack)
{
    const u64 ms = 1000000, t0 = 5000000000ull;
    struct Case {
        const char *name;
        // In "before the first stamp", the second frame steps back and gets 1/30. The third grows
        // by 100 ms but is still 400 ms before the start, so it stays at 1/30. The fourth, at 40
        // ms, is past that and takes 0.04. In the 120 fps case 25 ms of capture lasts 25 x 120 /
        // 30 = 100 ms.
        std::vector<u64> ts;
        u32 capture;  // playback is 30
        std::vector<double> times;
    } cases[] = {
        // Frame 2 steps back: one period on. Frame 3 grows again but is
        // still before frame 2's time: the time does not go back.
        {"step back", {t0, t0 + 33 * ms, t0 + 10 * ms, t0 + 20 * ms, t0 + 100 * ms}, 30,
         {0, 0.033, 0.033 + 1.0 / 30, 0.033 + 1.0 / 30, 0.1}},
        {"equal stamps", {t0, t0, t0 + 50 * ms}, 30, {0, 1.0 / 30, 0.05}},
        {"before the first stamp", {t0, t0 - 500 * ms, t0 - 400 * ms, t0 + 40 * ms}, 30,
         {0, 1.0 / 30, 1.0 / 30, 0.04}},
        // A speed-changed clip plays its capture time stretched.
        {"capture 120, playback 30", {t0, t0 + 25 * ms, t0 + 50 * ms}, 120, {0, 0.1, 0.2}},
        {"stamps above 2^63", {(1ull << 63) + 7, (1ull << 63) + 7 + 100 * ms, 3, UINT64_MAX}, 30,
         {0, 0.1, 0.1 + 1.0 / 30, (double)(UINT64_MAX - ((1ull << 63) + 7)) / 1e9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<LwChunk> chunks;
        for (size_t i = 0; i < c.ts.size(); i++)
            chunks.push_back(frame_chunk((u32)i, c.ts[i]));
        // The chunks are handed over as they are, since the writer's own frames would get regular
        // stamps.
        LwClipSpec s = frames_from(chunks);
        s.hdr.capture_num = c.capture;
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        ASSERT_EQ(clip.ctx.frame_count, (int)c.times.size());
        // In the last case the time is about 9.2e9 s, where neighbouring doubles are some 2e-6
        // apart. The tolerance of 1e-9 thus demands the very same double, and a signed difference
        // of the stamps would miss it.
        for (size_t i = 0; i < c.times.size(); i++)
            EXPECT_NEAR(clip.ctx.frame_times[i], c.times[i], 1e-9) << i;
        // first_ts is signed, so a first stamp of 2^63 + 7 is held at INT64_MAX. The frame times
        // above still count from the true stamp.
        EXPECT_EQ(clip.ctx.first_ts, (i64)std::min<u64>(c.ts[0], INT64_MAX));
        // Even frames with equal or falling stamps move on by at least one slot.
        for (int i = 1; i < clip.ctx.frame_count; i++)
            EXPECT_GE(clip_frame_step(&clip.ctx, i), 1);
    }
}

// The start is the first 32-bit word of field 4176, in frames. Without a usable field it is one
// hour at the rate rounded to a whole number: 30000/1001 gives 30 x 3600 = 108000.
TEST(ClipOpenLirvo, StartTimecode)
{
    struct Case {
        const char *name;
        std::vector<u8> field;  // empty: no field 4176
        u32 fn, fd;
        i64 start;
    } cases[] = {
        {"timecode field", le32s({123456, 0}), 30, 1, 123456},
        {"four bytes are enough", le32s({77}), 25, 1, 77},
        {"three bytes: the default", {1, 2, 3}, 25, 1, 25 * 3600},
        {"no field at 30000/1001", {}, 30000, 1001, 30 * 3600},
        {"no field at 23.976", {}, 24000, 1001, 24 * 3600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = clean(4);
        // The preset may carry the field itself, so it is removed first; otherwise the cases
        // without one would not test the default.
        drop_field(&s.header_fields, 4176);
        if (!c.field.empty())
            s.header_fields.add(4176, c.field.data(), (u16)c.field.size());
        s.hdr.nominal_num = c.fn;
        s.hdr.nominal_den = c.fd;
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.start_tc, c.start);
        EXPECT_EQ(clip.ctx.tc_source, -1);
    }
}

// Only the exact values 0, 0.5, 1 and 2 map to a level. Others give -1 and an empty name but are
// stored as read, infinity included. Negative numbers and NaN are replaced by 0 and so count as
// Lossless, as does a missing header.
TEST(ClipOpenLirvo, LevelFromK)
{
    struct Case {
        float k;
        bool header;
        int level;
        float stored;
        const char *name;
    } cases[] = {
        {0, true, 0, 0, "Lossless"},     {0.5f, true, 1, 0.5f, "HQ"}, {1, true, 2, 1, "SQ"},
        {2, true, 3, 2, "LT"},           {3, true, -1, 3, ""},        {-1, true, 0, 0, "Lossless"},
        {NAN, true, 0, 0, "Lossless"},   {INFINITY, true, -1, INFINITY, ""},
        {0.75f, true, -1, 0.75f, ""},    {2, false, 0, 0, "Lossless"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << (c.header ? "" : " without header"));
        LwClipSpec s = clean(3);
        s.hdr.k = c.k;
        s.header = c.header;
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.lirvo_level, c.level);
        // NaN is unequal to itself, so this check also proves that a NaN from the file was
        // replaced.
        EXPECT_EQ(clip.ctx.lirvo_k, c.stored);
        EXPECT_STREQ(clip_level_name(&clip.ctx), c.name);
    }
    // Level 0 means Lossless in an opened .lirvo clip, but an empty context also holds 0. The name
    // must therefore not be taken from the level alone.
    ClipContext zeroed{};
    EXPECT_STREQ(clip_level_name(&zeroed), "");
    EXPECT_STREQ(clip_level_name(nullptr), "");
}

// The first byte of field 4109 is the depth and the second the log flag, where anything but 0
// counts as 1. Two bytes are enough. Depths of 7 and 16 are refused as a whole, so the log byte
// beside the 7 is ignored too.
TEST(ClipOpenLirvo, RawBitsFromTheHeader)
{
    struct Case {
        const char *name;
        std::vector<u8> field;  // empty: none
        int bits, log;
    } cases[] = {
        {"12 bits linear", {12, 0, 0, 0}, 12, 0},
        {"10 bits log", {10, 1}, 10, 1},
        {"15 bits, log byte 7", {15, 7}, 15, 1},
        {"7 bits: not taken", {7, 1}, 0, 0},
        {"16 bits: not taken", {16, 0}, 0, 0},
        {"one byte: not taken", {12}, 0, 0},
        {"no field", {}, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = clean(3);
        drop_field(&s.header_fields, 4109);
        if (!c.field.empty())
            s.header_fields.add(4109, c.field.data(), (u16)c.field.size());
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.lirvo_kind, 0);
        // The table uses 0 bits for "field not taken". The expected depth then comes from the
        // frame, whose value the table cannot state.
        if (c.bits) {
            EXPECT_EQ(clip.ctx.lirvo_bits, c.bits);
            EXPECT_EQ(clip.ctx.lirvo_log, c.log);
        } else {
            // The first whole frame's own bits.
            ASSERT_EQ(clip.ctx.first_dng_ok, 1) << clip.ctx.error;
            EXPECT_EQ(clip.ctx.lirvo_bits, clip.ctx.first_frame->bits_per_sample);
            EXPECT_EQ(clip.ctx.lirvo_log, 0);
        }
    }
}

TEST(ClipOpenLirvo, LostAndCutFrames)
{
    struct Case {
        const char *name;
        // Signed 64 bits, so that -1 for no trailer and a claim of 2^32 - 1 can both be told
        // apart.
        i64 trailer_total;  // -1: no trailer
        std::vector<u32> drops;
        int frames;
        // The trailer's total wins when it is there: 25 claimed and 10 found make 15 lost. Without
        // it the last slot counts: frame 9 is present, so 10 are expected and 8 found. A total
        // beyond the int range is held at INT32_MAX, so the lost count cannot wrap.
        i64 expected;
        int lost;
    } cases[] = {
        {"trailer counts more frames", 25, {}, 10, 25, 15},
        {"trailer claiming 2^32 - 1 frames", 0xFFFFFFFFu, {}, 10, INT32_MAX, INT32_MAX - 10},
        {"no trailer, frames missing below the last", -1, {2, 3}, 8, 10, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = clean(10);
        s.drop_frames = c.drops;
        // The writer's own trailer is switched off, so the file has either the one made below or
        // none.
        s.trailer = false;
        if (c.trailer_total >= 0) {
            // Written after the frames, naming no end index.
            LwTrailer t;
            t.frames_total = (u32)c.trailer_total;
            LwExtraChunk x;
            // Any index beyond the ten frames puts the chunk behind them.
            x.before_frame = 100;
            x.chunk = lw_trailer_chunk(t);
            s.extras.push_back(x);
        }
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.frame_count, c.frames);
        EXPECT_EQ(clip.ctx.expected_frames, c.expected);
        EXPECT_EQ(clip.ctx.lost_frames, c.lost);
    }
    {
        SCOPED_TRACE("file cut inside the last frame's slices");
        LwClipSpec s = clean(10);
        s.preview = false;
        // The clip is written once just to learn where the slices lie. The second write uses the
        // same spec plus the damage, so the offsets still hold.
        LwManifest m;
        {
            vxtest::TempDir d;
            char err[256];
            ASSERT_EQ(lw_write_clip(d.file("x").c_str(), s, &m, err, sizeof err), 0) << err;
        }
        LwDamage cut;
        cut.kind = LW_DAMAGE_CUT;
        // Ten bytes into the second slice of the last frame: the head and the first slice survive,
        // the rest is gone. The frame is still counted, and frames_past_end tells that its data is
        // incomplete.
        cut.pos = (i64)(m.frames.back().slice_offsets[1] + 10);
        s.damage.push_back(cut);
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.frame_count, 10);
        EXPECT_EQ(clip.ctx.frames_past_end, 1);
        EXPECT_GE(clip.ctx.max_chunk_bytes, 4u * 256);
    }
}

TEST(ClipOpenLirvo, HeadsWithSlicesPastTheFile)
{
    // Every frame claims slices of nearly 4 GiB: the open stays clean and
    // no size it reports exceeds what the file holds.
    std::vector<LwChunk> chunks;
    for (u32 i = 0; i < 4; i++) {
        LwFrameHead h;
        h.width = 64;
        h.height = 32;
        h.rows = 8;
        h.slices = 4;
        h.crc_flag = 0;
        LwSlices sl;
        // Four claims of nearly 4 GiB add up to almost 16 GiB, which does not fit 32 bits. The
        // payload size must be summed in 64 bits, as the check further down shows.
        sl.sizes.assign(4, 0xFFFFFFF0u);
        sl.fill = LW_SLICES_HOLE;
        LwChunk c = lw_frame_chunk(h, sl, i, 1000000000ull + i * 33333333ull);
        c.uncovered.clear();
        c.uncovered_hole = 0;
        c.stride = 0;
        chunks.push_back(c);
    }
    LClip clip(frames_from(chunks));
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    EXPECT_EQ(clip.ctx.frame_count, 4);
    ASSERT_EQ(clip.ctx.first_dng_ok, 1) << clip.ctx.error;
    EXPECT_GT(lirvo_frame_payload_size(clip.ctx.first_frame), 4 * 0xFFFF0000ull);
    struct stat st;
    ASSERT_EQ(fstat(clip.fd, &st), 0);
    // A buffer sized from this value stays within the real file size, although the heads claim far
    // more.
    EXPECT_LE(clip.ctx.max_chunk_bytes, (u64)st.st_size);
    EXPECT_EQ(clip.ctx.frames_past_end, 0);
}

TEST(ClipOpenLirvo, Sound)
{
    struct Case {
        const char *name;
        u8 format;
        u16 channels;
        // The block align is channels times bytes per sample: 2 x 2 = 4 for 16-bit stereo, 3 for
        // 24-bit mono. Format 1 stands for the integer kinds and 3 for float. An unknown format or
        // no channels leaves all of them 0.
        int kind, sound_format, bits, align;
    } cases[] = {
        {"16-bit stereo", 1, 2, CLIP_SOUND_LIRVO, 1, 16, 4},
        {"24-bit mono", 2, 1, CLIP_SOUND_LIRVO, 1, 24, 3},
        {"32-bit", 3, 2, CLIP_SOUND_LIRVO, 1, 32, 8},
        {"float", 4, 2, CLIP_SOUND_LIRVO, 3, 32, 8},
        {"format 9", 9, 2, CLIP_SOUND_NONE, 0, 0, 0},
        {"no channels", 1, 0, CLIP_SOUND_NONE, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = clean(24);
        s.audio = true;
        s.audio_format = c.format;
        s.audio_channels = c.channels;
        s.audio_chunk_frames = 1600;
        s.audio_gap_at = 3;
        s.audio_gap_frames = 100;
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        const ClipContext &x = clip.ctx;
        // The summary counts the sound records found in the file, even when their format cannot be
        // played.
        EXPECT_EQ(x.sound_summary.present, 1);
        EXPECT_EQ(x.sound_summary.records, (int)clip.m.sounds.size());
        EXPECT_EQ(x.sound_kind, c.kind);
        EXPECT_EQ(x.sound_format, c.sound_format);
        EXPECT_EQ(x.sound_bits, c.bits);
        EXPECT_EQ(x.sound_block_align, c.align);
        if (c.kind == CLIP_SOUND_NONE) {
            EXPECT_EQ(x.sync_source, 0);
            EXPECT_STREQ(x.sync_text, "");
            continue;
        }
        // The writer's sample axis: the gap counts.
        const LwSoundRec &last = clip.m.sounds.back();
        // Measured from the first chunk to the end of the last, so the 100 missing sample frames
        // are part of the length: 24 x 1600 + 100 = 38500.
        const i64 total = (i64)(last.first + last.frames - clip.m.sounds[0].first);
        EXPECT_EQ(total, 24 * 1600 + 100);
        EXPECT_EQ(x.sound_frames, total);
        EXPECT_EQ(x.sound_data_bytes, (u64)total * c.align);
        EXPECT_EQ(x.sound_channels, c.channels);
        EXPECT_EQ(x.sound_rate, 48000);
        EXPECT_EQ(x.audio_stretch, 0);
        EXPECT_EQ(x.sync_source, CLIP_SYNC_LIRVO_CHUNK);
        EXPECT_EQ(x.sound_offset, 0);
        EXPECT_STREQ(x.sync_text, "ts of the first .lirvo chunk (+0.000 s)");
    }
}

TEST(ClipOpenLirvo, ReadAudioAcrossTheGap)
{
    LwClipSpec s = clean(24);
    s.audio = true;
    s.audio_chunk_frames = 1600;
    s.audio_gap_at = 3;
    s.audio_gap_frames = 100;
    // 1600 sample frames for each video frame (48000 / 30), four bytes each for 16-bit stereo.
    std::vector<u8> pcm(24 * 1600 * 4);
    // The i / 251 term shifts the pattern as it goes on, so it does not simply repeat every 256
    // bytes and a read from the wrong place shows up.
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = (u8)(i * 7 + 1 + i / 251);
    s.audio_pcm = pcm;
    LClip clip(s);
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    // Sample frames 4700..5000 straddle the 100-frame gap at 4800.
    std::vector<u8> out(300 * 4, 0xEE);
    ASSERT_EQ(clip_read_audio(&clip.ctx, 4700, 300, out.data()), 300);
    // The source data has no gap. Frames 4700 to 4799 are 400 bytes of it, the next 400 bytes are
    // silence, and the read goes on at clip frame 4900 with source frame 4800.
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 400, pcm.begin() + 4700 * 4));
    EXPECT_TRUE(std::all_of(out.begin() + 400, out.begin() + 800, [](u8 b) { return b == 0; }));
    EXPECT_TRUE(std::equal(out.begin() + 800, out.end(), pcm.begin() + 4800 * 4));
    // The end of the sound cuts a longer read.
    const i64 total = clip.ctx.sound_frames;
    // The return value is the number of sample frames delivered, so a caller must expect less than
    // it asked for at the end; 10 frames are 40 bytes.
    EXPECT_EQ(clip_read_audio(&clip.ctx, total - 10, 100, out.data()), 10);
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + 40, pcm.end() - 40));

    // A RAW-ZIP clip has no .lirvo sound.
    RzSpec z;
    z.count = 3;
    cliptest::Clip zip(z);
    ASSERT_EQ(zip.rc, 0) << zip.ctx.error;
    EXPECT_EQ(clip_read_audio(&zip.ctx, 0, 10, out.data()), -1);
    EXPECT_EQ(clip_read_audio(nullptr, 0, 10, out.data()), -1);
}

// The offset is the first sound chunk's stamp relative to the first frame, in played time. A lead
// of 12000 sample frames is 0.25 s of capture, and a stretch of 4 makes it 1.0 s.
TEST(ClipOpenLirvo, SoundRateAndOffset)
{
    const std::string not_trusted = std::string(" ") + DASH + " not trusted";
    struct Case {
        const char *name;
        u32 capture;             // playback 30
        // The pair is the recorded rate and the rate to play it at. It is used only if the speed
        // changed, both numbers are nonzero and the first equals the chunks' own 48000. Then
        // sound_rate becomes the second number and the stretch is 48000 / 12000 = 4; otherwise the
        // rate stays 48000 and the stretch 0.
        std::vector<u8> rates;   // field 4145, empty: none
        // The fourth word of field 4144 tells whether the sound clock is synced; 0 rules out the
        // stamps. A field of 13 bytes is too short to hold that word and is treated as missing.
        std::vector<u8> source;  // field 4144, empty: none
        u32 lead_frames;         // sample frames before the first chunk (48 kHz)
        int rate;
        double stretch;
        // 3 when the offset was taken from the chunk's stamp. 0 means it was rejected; the offset
        // is then 0 and the text gives the reason.
        int sync;
        double offset;
        std::string text;
    } cases[] = {
        {"play rate of a 4x speed change", 120, le32s({48000, 12000}), {}, 12000, 12000, 4, 3, 1.0,
         "ts of the first .lirvo chunk (+1.000 s)"},
        {"speed change without field 4145", 120, {}, {}, 12000, 48000, 0, 3, 0.25,
         "ts of the first .lirvo chunk (+0.250 s)"},
        {"field 4145 for another rate", 120, le32s({44100, 11025}), {}, 0, 48000, 0, 3, 0,
         "ts of the first .lirvo chunk (+0.000 s)"},
        {"field 4145 with a zero rate", 120, le32s({48000, 0}), {}, 0, 48000, 0, 3, 0,
         "ts of the first .lirvo chunk (+0.000 s)"},
        {"field 4145 without a speed change", 30, le32s({48000, 12000}), {}, 0, 48000, 0, 3, 0,
         "ts of the first .lirvo chunk (+0.000 s)"},
        {"12 s without stretch", 30, {}, {}, 12 * 48000, 48000, 0, 0, 0,
         "ts of the first .lirvo chunk -> 12.000 s" + not_trusted},
        // Stretched by 4, 12 s of capture time is 48 s: outside [-8, 40].
        {"stretched window", 120, le32s({48000, 12000}), {}, 12 * 48000, 12000, 4, 0, 0,
         "ts of the first .lirvo chunk -> 48.000 s" + not_trusted},
        // 2.4 s of capture is 9.6 s played, inside the window of 40.
        {"inside the stretched window", 120, le32s({48000, 12000}), {}, 2 * 48000 + 19200, 12000, 4, 3, 9.6,
         "ts of the first .lirvo chunk (+9.600 s)"},
        {"sound clock not synced", 30, {}, le32s({1, 0, 0, 0}), 12000, 48000, 0, 0, 0,
         "ts of .lirvo chunks: sound clock not synced (clockSync 0)"},
        {"sound clock synced", 30, {}, le32s({1, 0, 0, 1}), 12000, 48000, 0, 3, 0.25,
         "ts of the first .lirvo chunk (+0.250 s)"},
        {"short field 4144 counts as none", 30, {}, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 12000, 48000, 0, 3,
         0.25, "ts of the first .lirvo chunk (+0.250 s)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = clean(24);
        s.hdr.capture_num = c.capture;
        s.audio = true;
        if (c.lead_frames) {
            // The first chunk starts lead_frames late on the sample axis,
            // and its stamp follows.
            s.audio_gap_at = 0;
            s.audio_gap_frames = c.lead_frames;
        }
        // set_field replaces an entry the preset may already have, so the reader cannot find two
        // of the same key.
        if (!c.rates.empty())
            set_field(&s, 4145, c.rates);
        if (!c.source.empty())
            set_field(&s, 4144, c.source);
        LClip clip(s);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        const ClipContext &x = clip.ctx;
        EXPECT_EQ(x.speed_changed, c.capture != 30);
        EXPECT_EQ(x.sound_kind, CLIP_SOUND_LIRVO);
        EXPECT_EQ(x.sound_rate, c.rate);
        EXPECT_DOUBLE_EQ(x.audio_stretch, c.stretch);
        EXPECT_EQ(x.sync_source, c.sync);
        EXPECT_NEAR(x.sound_offset, c.offset, 1e-9);
        EXPECT_EQ(std::string(x.sync_text), c.text);
    }
}

// The timeline plans a .lirvo clip's sound from the clip's reader, starting
// where the first sound chunk's stamp puts it.
TEST(ClipOpenLirvo, TimelineSoundPlan)
{
    LwClipSpec s = clean(30);
    s.audio = true;
    s.audio_gap_at = 0;
    // 4800 / 48000 = 0.1 s, which has to come back both as the start and as 4800 sample frames of
    // padding.
    s.audio_gap_frames = 4800;  // the sound starts 0.1 s after the first frame
    LClip clip(s);
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    ASSERT_EQ(clip.ctx.sync_source, CLIP_SYNC_LIRVO_CHUNK);
    static Timeline t;
    ASSERT_EQ(timeline_build(&t, &clip.ctx, TIMELINE_GRID), 0) << t.error;
    // The plan points at the clip's own reader, so the timeline must not be used after the clip is
    // closed. Here it is freed before the clip goes out of scope.
    EXPECT_EQ(t.audio.lirvo, clip.ctx.lirvo);
    EXPECT_EQ(t.audio.reason, TIMELINE_AUDIO_OFFERED);
    EXPECT_EQ(t.audio.offer, 1u);
    EXPECT_EQ(t.audio.start_src, AUDIO_START_LIRVO);
    EXPECT_NEAR(t.audio.start, 0.1, 1e-9);
    EXPECT_EQ(t.audio.pad, 4800);
    timeline_free(&t);
}

TEST(ClipOpenLirvo, Routing)
{
    // What the archive reader says about a file that is no archive.
    auto zip_message = [](int fd) {
        ZipArchive z;
        char err[256] = "";
        EXPECT_NE(zip_read_directory(&z, fd, err, sizeof err), 0);
        zip_archive_close(&z);
        return std::string(err);
    };
    {
        SCOPED_TRACE("intact file");
        LClip clip(clean(6));
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.container, CLIP_CONTAINER_LIRVO);
        EXPECT_EQ(clip.ctx.open_flags, CLIP_OPEN_LIRVO);
        // The flags that matter for archives must not disturb a .lirvo open: all frames are
        // listed, and no first record is kept despite the request.
        clip.open(CLIP_OPEN_LIRVO | CLIP_OPEN_HEAD_ONLY | CLIP_OPEN_KEEP_RECORD | CLIP_OPEN_NO_WARP_SCAN);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.frame_count, 6);
        EXPECT_EQ(clip.ctx.first_record, nullptr);
        // Without CLIP_OPEN_LIRVO the file is handed to the archive reader, and the caller sees
        // just the error that reader gives.
        clip.open(0);
        EXPECT_EQ(clip.rc, -1);
        EXPECT_EQ(std::string(clip.ctx.error), zip_message(clip.fd));
        EXPECT_EQ(clip.ctx.lirvo, nullptr);
    }
    {
        SCOPED_TRACE("first 4 KiB overwritten");
        LwClipSpec s = clean(40);
        // Larger slices make the frames bigger, so the 4 KiB of damage reach few of them and more
        // than 30 of 40 must survive.
        s.slice_bytes = 1024;
        LwDamage d;
        d.kind = LW_DAMAGE_OVERWRITE;
        d.pos = 0;
        d.len = 4096;
        d.value = 0;
        s.damage.push_back(d);
        LClip clip(s);
        // With the signature gone, only the deep probe can recognise the file, so the successful
        // open below proves that it ran.
        EXPECT_EQ(lirvo_probe_signature(clip.fd), 0);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        EXPECT_EQ(clip.ctx.container, CLIP_CONTAINER_LIRVO);
        EXPECT_GT(clip.ctx.frame_count, 30);
        clip.open(CLIP_OPEN_NO_WARP_SCAN);
        EXPECT_EQ(clip.rc, -1);
        EXPECT_EQ(std::string(clip.ctx.error), zip_message(clip.fd));
        EXPECT_EQ(clip.ctx.container, CLIP_CONTAINER_ZIP);
    }
    {
        SCOPED_TRACE("no frames");
        LwClipSpec s = clean(0);
        LClip clip(s);
        EXPECT_EQ(clip.rc, -1);
        const std::string e = clip.ctx.error;
        // Searching backwards from position 0 can match only at the very start, so this is a
        // "begins with" test. The record count after it is left open.
        EXPECT_EQ(e.rfind(".lirvo: no whole frames (records ", 0), 0u) << e;
        EXPECT_NE(e.find(", damaged areas 0)"), std::string::npos) << e;
        // A failed open keeps its error text but holds neither reader nor pool.
        EXPECT_EQ(clip.ctx.lirvo, nullptr);
        EXPECT_EQ(clip.ctx.pool, nullptr);
    }
    {
        SCOPED_TRACE("no frames, with the reader's notes");
        LwClipSpec s = clean(0);
        s.hdr.part = 2;
        LClip clip(s);
        EXPECT_EQ(clip.rc, -1);
        EXPECT_NE(std::string(clip.ctx.error).find(", damaged areas 0); part 2 of the recording: parts are not joined"),
                  std::string::npos)
            << clip.ctx.error;
    }
    {
        SCOPED_TRACE("cancelled");
        LwClipSpec s = clean(6);
        // Without any index or trailer the open has to go through the chunk heads, which is the
        // stage the message names.
        s.index_every = 0;
        s.end_index = false;
        s.trailer = false;
        LirvoOpenOptions o{};
        // A return value other than 0 asks the open to stop, and the result is then -2 instead of
        // -1.
        o.progress = [](void *, double) { return 1; };
        // One nanosecond, so the callback comes at once; a file this small would otherwise be open
        // before the first report.
        o.first_progress_delay_ms = 1e-6;
        LClip clip(s, CLIP_OPEN_LIRVO, &o);
        EXPECT_EQ(clip.rc, -2);
        EXPECT_STREQ(clip.ctx.error, ".lirvo: opening cancelled (head check)");
        EXPECT_EQ(clip.ctx.lirvo, nullptr);
    }
}

TEST(ClipOpenLirvo, PoolSizePerThread)
{
    LwClipSpec s = clean(3);
    vxtest::TempDir dir;
    const std::string path = dir.file("clip.lirvo");
    char err[256] = "";
    ASSERT_EQ(lw_write_clip(path.c_str(), s, nullptr, err, sizeof err), 0) << err;
    // Unset: one thread less than the processors the process may use.
    const int dflt = std::clamp(vx_cpu_count() - 1, 1, 16);
    EXPECT_EQ(clip_pool_threads(), dflt);

    // Two threads open at the same time; only one of them set a size.
    int counts[2] = {-1, -1};
    std::latch opened(2);
    // The latch keeps both clips open until each thread has read its count, so the two pools exist
    // side by side. The arrival stands outside the if: were it skipped after a failed open, the
    // other thread would wait forever.
    auto open_on = [&](int slot, int set) {
        if (set)
            clip_set_pool_threads(set);
        const int fd = vxtest::open_read(path);
        ClipContext ctx{};
        if (clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr) == 0)
            counts[slot] = pool_thread_count(ctx.pool);
        opened.arrive_and_wait();
        clip_close(&ctx);
        close(fd);
    };
    std::thread a(open_on, 0, 3), b(open_on, 1, 0);
    a.join();
    b.join();
    EXPECT_EQ(counts[0], 3);
    EXPECT_EQ(counts[1], dflt);
    // The size set on thread a must not show on this thread.
    EXPECT_EQ(clip_pool_threads(), dflt);

    const int fd = vxtest::open_read(path);
    ClipContext ctx{};
    // The order matters: the setting stays with this thread, and ending on -5, which counts as
    // unset, leaves later tests with the default.
    for (int set : {40, 1, 0, -5}) {
        SCOPED_TRACE(set);
        clip_set_pool_threads(set);
        ASSERT_EQ(clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr), 0) << ctx.error;
        const int want = set > 16 ? 16 : set > 0 ? set : dflt;
        EXPECT_EQ(pool_thread_count(ctx.pool), want);
        EXPECT_EQ(ctx.raw_tables.pool, ctx.pool);
        // The setting is reported as given, 40 included; the limit of 16 applies only when a pool
        // is made.
        EXPECT_EQ(clip_pool_threads(), set > 0 ? set : dflt);
        clip_close(&ctx);
    }
    close(fd);
}

// Clips opened while a pool is shared decode on it and leave it alone on
// close; after the sharing ends, opens make pools of their own again.
TEST(ClipOpenLirvo, SharedPool)
{
    LwClipSpec s = clean(3);
    vxtest::TempDir dir;
    const std::string path = dir.file("clip.lirvo");
    char err[256] = "";
    ASSERT_EQ(lw_write_clip(path.c_str(), s, nullptr, err, sizeof err), 0) << err;
    WorkerPool *shared = pool_create(2);
    ASSERT_NE(shared, nullptr);
    const int fd = vxtest::open_read(path);
    ClipContext a{}, b{}, own{};
    clip_share_pool(shared);
    ASSERT_EQ(clip_open(&a, fd, CLIP_OPEN_LIRVO, nullptr), 0) << a.error;
    ASSERT_EQ(clip_open(&b, fd, CLIP_OPEN_LIRVO, nullptr), 0) << b.error;
    // Sharing concerns opens only. Ending it here leaves both open clips on the shared pool.
    clip_share_pool(nullptr);
    EXPECT_EQ(a.pool, shared);
    EXPECT_EQ(b.pool, shared);
    EXPECT_EQ(a.raw_tables.pool, shared);
    clip_close(&a);
    // The pool outlives the clip that closed: the other one still posts.
    std::atomic<int> ran{0};
    auto job = [](void *user, int) {
        ((std::atomic<int> *)user)->fetch_add(1);
        return 0;
    };
    EXPECT_EQ(pool_run(b.pool, 16, job, &ran), 0);
    EXPECT_EQ(ran.load(), 16);
    clip_close(&b);
    ASSERT_EQ(clip_open(&own, fd, CLIP_OPEN_LIRVO, nullptr), 0) << own.error;
    // The shared pool still exists at this point, so a different address really means a different
    // pool.
    EXPECT_NE(own.pool, shared);
    EXPECT_EQ(own.pool_borrowed, 0);
    EXPECT_EQ(pool_thread_count(own.pool), clip_pool_threads());
    clip_close(&own);
    close(fd);
    // Both borrowers are closed and the pool is still whole. It belongs to the caller, who
    // destroys it after the last clip that uses it.
    EXPECT_EQ(pool_thread_count(shared), 2);
    pool_destroy(shared);
}

TEST(ClipOpenLirvo, CloseEmptiesTheContext)
{
    LwClipSpec s = clean(5);
    s.audio = true;
    LClip clip(s);
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    clip_close(&clip.ctx);
    const std::vector<u8> zero(sizeof(ClipContext), 0);
    // Compares every byte, padding included, so the close has to clear the whole struct and leave
    // no stale pointer in any field.
    EXPECT_EQ(memcmp(&clip.ctx, zero.data(), zero.size()), 0);
    // Closing again, or closing null, must do nothing. The destructor of the clip relies on this
    // as well, since it closes the context once more.
    clip_close(&clip.ctx);
    clip_close(nullptr);
}

// Frames load on one thread under the caller's lock while another reads the
// sound without it, as the preview's sound thread does.
TEST(ClipOpenLirvo, ThreadsSoundBesideFrameLoads)
{
    // Conditional-mean frames: their decode table is built on the clip's pool.
    LwClipSpec s = clean(8);
    s.audio = true;
    s.coded = true;
    s.coding.kind = 1;
    s.coding.bits = 10;
    LClip clip(s);
    ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
    ClipContext *ctx = &clip.ctx;
    // Taken by the loading thread alone. The decode tables in raw_tables are shared between frame
    // loads and need it; the sound reads below go through the same reader without it.
    std::mutex frame_lock;
    std::atomic<int> loaded{0};
    std::thread frames([&] {
        for (int round = 0; round < 3; round++) {
            for (int i = 0; i < ctx->frame_count; i++) {
                std::lock_guard<std::mutex> g(frame_lock);
                LirvoFrame f;
                if (lirvo_frame_load(ctx->lirvo, i, &ctx->raw_tables, &f) == 0 && f.decodable)
                    loaded++;
                // Freed after each load, whether it succeeded or not.
                lirvo_frame_free(&f);
            }
        }
    });
    std::vector<u8> buf(4096 * (size_t)ctx->sound_block_align);
    i64 got = 0;
    // The last read of a round is cut at the end of the sound, so a round adds up to exactly
    // sound_frames. A sound of 12800 sample frames would come as 4096 three times and then 512.
    for (int round = 0; round < 20; round++)
        for (i64 first = 0; first < ctx->sound_frames; first += 4096)
            got += clip_read_audio(ctx, first, 4096, buf.data());
    // Must come before the checks and before the clip is destroyed, since the thread uses its
    // context. The checks after the start are EXPECT, so nothing returns early past the join.
    frames.join();
    EXPECT_EQ(got, 20 * ctx->sound_frames);
    EXPECT_EQ(loaded.load(), 3 * ctx->frame_count);
}
