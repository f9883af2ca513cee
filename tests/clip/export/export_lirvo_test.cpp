// .lirvo export into a recording sink: naming after the reel, the call order
// and begin's plan, samples and TimeCodes of every DNG, lead fills, partial
// and bad frames with the reference rule, the private timecode text, the
// frame hook, sink failures, the slot limit and the report's .lirvo tail.
#include <cstring>
#include <map>
#include <unistd.h>
#include <set>

#include "core/clip/export/export_internal.h"
#include "core/container/dng/dng_info.h"
#include "core/container/dng/dng_unpack.h"
#include "core/container/lirvo/dng_write_internal.h"
#include "core/container/lirvo/lirvo_tags_internal.h"
#include "core/container/lirvo/slice/slice_decoder_internal.h"
#include "core/container/source/frame_source_internal.h"
#include "core/container/source/lirvo_decode.h"
#include "core/develop/sha256.h"
#include "tests/clip/export/export_test_util.h"
#include "tests/clip/json_check.h"
#include "tests/container/source/lirvo_source_clips.h"

using exptest::RecFile;
using srctest::flip_slice;

namespace {

constexpr int W = 256, H = 128, ROWS = 8, SLICES = 16;
// The clean preset's header: start timecode 90000 frames at 30 fps, reel A001.
constexpr u64 TC_START = 90000;

// Coded frames of 256x128 in 16 slices of 8 rows, 12 bits, no decode table.
LwClipSpec lirvo_spec(u32 frames)
{
    LwClipSpec s = srctest::coded_spec(frames);
    s.frame.rows = ROWS;
    s.frame.slices = SLICES;
    // The header's raw bit depth matches the coded samples.
    const u8 raw[4] = {12, 0, 0, 0};
    s.header_fields.add(4109, raw, 4);
    return s;
}

// The same at 1000x600 in 75 slices: a 12-bit strip of 900,000 bytes, more
// than one write piece.
LwClipSpec wide_spec(u32 frames)
{
    LwClipSpec s = lirvo_spec(frames);
    s.frame.width = 1000;
    s.frame.height = 600;
    s.frame.slices = 600 / ROWS;
    s.hdr.sensor_w = 1000;
    s.hdr.sensor_h = 600;
    return s;
}

// Every slice of frame f damaged.
void ruin_frame(LwClipSpec *s, int f, int slices = SLICES)
{
    for (int sl = 0; sl < slices; sl++)
        s->damage.push_back(flip_slice(f, sl));
}

// A written clip opened as a clip context, exported into a recording sink.
struct LirvoExport {
    srctest::Clip clip;
    ClipContext ctx{};
    exptest::RecordingSink rec;
    ExportReport report{};
    ExportFrameHookFn hook = nullptr;
    void *hook_user = nullptr;
    int rc = -99;

    explicit LirvoExport(const LwClipSpec &s, const srctest::FrameCodings *v = nullptr) : clip(s, v)
    {
        EXPECT_EQ(clip_open_nocache(&ctx, clip.fd, CLIP_OPEN_LIRVO), 0) << ctx.error;
    }
    ~LirvoExport() { clip_close(&ctx); }
    int run(const char *name = "clip")
    {
        ExportSink s = rec.sink();
        s.frame_hook = hook;
        s.hook_user = hook_user;
        rc = export_clip(&ctx, name, &s, &report);
        return rc;
    }
    std::string json() const
    {
        char buf[8192];
        export_report_json(&report, buf, sizeof buf);
        return buf;
    }
};

// What a written DNG holds: its size, samples, TimeCodes and private text.
struct DngRead {
    bool ok = false;
    u32 width = 0, height = 0;
    std::vector<u16> samples;
    std::vector<u8> timecode;
    bool has_private = false;
    i64 private_start = -1;
    int private_source = -1;
};

DngRead read_dng(const std::vector<u8> &bytes)
{
    DngRead d;
    DngInfo info;
    if (dng_parse(bytes.data(), bytes.size(), &info, nullptr, 0) != 0) {
        dng_info_free(&info);
        return d;
    }
    d.width = info.width;
    d.height = info.height;
    d.samples.resize((size_t)info.width * info.height);
    d.ok = dng_unpack16(&info, bytes.data(), d.samples.data()) == 0;
    if (info.has_timecode)
        d.timecode.assign(info.timecode, info.timecode + 8);
    d.has_private = info.private_data_bytes > 0;
    if (info.has_private_timecode) {
        d.private_start = info.timecode_start;
        d.private_source = info.timecode_source;
    }
    dng_info_free(&info);
    return d;
}

// Eight TimeCodes bytes of frame count n at 30 fps.
std::vector<u8> timecodes(u64 n)
{
    std::vector<u8> v = exptest::bcd(n, 30);
    v.resize(8, 0);
    return v;
}

// Frame `frame` of the truth with the rows of the given slices taken from
// another frame's truth (or zeros when that is empty).
std::vector<u16> patched(std::vector<u16> truth, const std::vector<u16> &from, const std::vector<int> &slices)
{
    for (int sl : slices)
        for (size_t i = (size_t)sl * ROWS * W; i < (size_t)(sl + 1) * ROWS * W; i++)
            truth[i] = from.empty() ? 0 : from[i];
    return truth;
}

// The slots a report lists.
std::vector<i64> listed(const i64 *slots, int n) { return std::vector<i64>(slots, slots + n); }

// One DNG file as the export must have written it at slot: its record, its
// samples, the slot's TimeCodes and the private text or none.
void expect_dng(const RecFile &f, int slot, int copy, int source, const std::vector<u16> &samples, bool with_private)
{
    SCOPED_TRACE(slot);
    EXPECT_EQ(f.mime, "image/x-adobe-dng");
    EXPECT_EQ(f.ok, 1);
    EXPECT_EQ(f.info.kind, EXPORT_FILE_DNG);
    EXPECT_EQ(f.info.slot, slot);
    EXPECT_EQ(f.info.copy_kind, copy);
    EXPECT_EQ(f.info.source_index, source);
    EXPECT_EQ(f.info.bytes, f.bytes.size());
    const DngRead d = read_dng(f.bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ((size_t)d.width * d.height, samples.size());
    EXPECT_TRUE(d.samples == samples);
    EXPECT_EQ(d.timecode, timecodes(TC_START + (u64)slot));
    EXPECT_EQ(d.has_private, with_private);
}

}  // namespace

// Files named after the reel when it is a safe name, else after the clip.
TEST(export_lirvo, Naming)
{
    const std::string r255(255, 'R'), r256(256, 'R'), long_name(512, 'n');
    struct Case {
        std::string reel;  // "-" keeps the preset's A001
        std::string clip_name;
        std::string first;  // the first file's name; "" for a failure
        int from_reel;
    } cases[] = {
        {"-", "clip", "A001-00000000.DNG", 1},
        {"A:01", "clip", "clip_000000.dng", 0},
        {"A\"01", "clip", "clip_000000.dng", 0},
        {"A/01", "clip", "clip_000000.dng", 0},
        {"A*01", "clip", "clip_000000.dng", 0},
        {r255, "clip", r255 + "-00000000.DNG", 1},
        {r256, "clip", "clip_000000.dng", 0},
        {std::string("R7\0\0", 4), "clip", "R7-00000000.DNG", 1},
        {std::string("R\0X", 3), "clip", "clip_000000.dng", 0},
        {"R\x01", "clip", "clip_000000.dng", 0},
        {"R\xff", "clip", "clip_000000.dng", 0},
        {"R\xc3\xa9", "clip", "R\xc3\xa9-00000000.DNG", 1},
        {"", "clip", "clip_000000.dng", 0},
        {"A:01", long_name, "", 0},
        {"-", long_name, "A001-00000000.DNG", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reel.substr(0, 8) + " / " + c.clip_name.substr(0, 8));
        LwClipSpec s = lirvo_spec(2);
        if (c.reel != "-")
            s.header_fields.add(4105, c.reel.data(), (u16)c.reel.size());
        LirvoExport e(s);
        if (c.first.empty()) {
            EXPECT_EQ(e.run(c.clip_name.c_str()), -8);
            EXPECT_STREQ(e.report.err, "clip name too long");
            EXPECT_EQ(e.rec.begins, 0);
            continue;
        }
        ASSERT_EQ(e.run(c.clip_name.c_str()), 0) << e.report.err;
        ASSERT_EQ(e.rec.files.size(), 2u);
        EXPECT_EQ(e.rec.files[0].name, c.first);
        EXPECT_EQ(e.report.names_from_zip, c.from_reel);
        EXPECT_EQ(e.rec.naming.from_archive, c.from_reel);
        EXPECT_EQ(std::string(e.report.seq_base), std::string(e.rec.naming.base));
        EXPECT_EQ(e.rec.naming.separator, c.from_reel ? '-' : '_');
        EXPECT_EQ(e.rec.naming.digits, c.from_reel ? 8 : 6);
        EXPECT_STREQ(e.rec.naming.suffix, c.from_reel ? ".DNG" : ".dng");
    }
}

// Two dropped frames and sound: begin with the planned bytes, one file at a
// time, the DNGs then the WAV; every DNG holds its frame's samples (a repeat
// the previous frame's) and the TimeCodes of its slot; the private text on
// slot 0 and on the frame after the repeats only.
TEST(export_lirvo, FilesInOrder)
{
    LwClipSpec s = lirvo_spec(6);
    s.drop_frames = {2, 3};
    s.audio = true;
    LirvoExport e(s);
    ASSERT_EQ(e.ctx.frame_count, 4);
    ASSERT_EQ(e.run(), 0) << e.report.err;

    ASSERT_EQ(e.rec.begins, 1);
    EXPECT_EQ(e.rec.slot_base, 0);
    EXPECT_EQ(e.rec.slot_count, 6);
    EXPECT_EQ(e.rec.begin_mime, "image/x-adobe-dng");
    ASSERT_NE(e.ctx.first_frame, nullptr);
    EXPECT_EQ(e.rec.frame_bytes, (i64)(W * 12 / 8 * H + e.ctx.first_frame->tiff_bytes + 8));
    EXPECT_FALSE(e.rec.overlap);
    std::vector<std::string> want = {"begin"};
    for (int i = 0; i < 7; i++)
        want.insert(want.end(), {"open", "close", "written", "progress"});
    EXPECT_EQ(e.rec.events, want);

    const std::vector<u16> truth[4] = {e.clip.truth(0), e.clip.truth(1), e.clip.truth(4), e.clip.truth(5)};
    const int frame_of_slot[6] = {0, 1, 1, 1, 2, 3};
    const int source_of_slot[6] = {0, 1, 2, 2, 2, 3};
    const bool with_private[6] = {true, false, false, false, true, false};
    ASSERT_EQ(e.rec.files.size(), 7u);
    for (int slot = 0; slot < 6; slot++) {
        EXPECT_EQ(e.rec.files[(size_t)slot].name, "A001-0000000" + std::to_string(slot) + ".DNG");
        expect_dng(e.rec.files[(size_t)slot], slot,
                   slot == 2 || slot == 3 ? EXPORT_COPY_REPEAT : EXPORT_COPY_FRAME, source_of_slot[slot],
                   truth[frame_of_slot[slot]], with_private[slot]);
    }
    const RecFile &wav = e.rec.files[6];
    EXPECT_EQ(wav.name, "A001.wav");
    EXPECT_EQ(wav.mime, "audio/x-wav");
    EXPECT_EQ(wav.info.kind, EXPORT_FILE_WAV);
    EXPECT_EQ(e.report.audio_written, 1);
    EXPECT_EQ(e.report.audio, CLIP_SOUND_LIRVO);

    const ExportProgress &last = e.rec.progress.back();
    EXPECT_EQ(last.files_written, 7);
    EXPECT_EQ(last.files_expected, 7);
    EXPECT_EQ(last.dng_written, 6);
    EXPECT_EQ(last.slots_expected, 6);
    EXPECT_EQ(e.report.files, 7);
    EXPECT_EQ(e.report.slots, 6);
    EXPECT_EQ(e.report.repeats, 2);
    EXPECT_EQ(e.report.tc_patched, 6);
    EXPECT_EQ(e.report.timeline, 2);
    EXPECT_EQ(e.report.numbering, 1);
    EXPECT_EQ(e.report.lirvo, 1);
    EXPECT_EQ(e.report.dec_cpu, 4);
    EXPECT_EQ(e.report.dec_gpu, 0);
    EXPECT_EQ(e.report.bad_frames, 0);
}

// Frames 0 and 1 unreadable, frame 2 at slot 2: slots 0 and 1 are lead
// fills of frame 2; the private text on slot 0 and on frame 2's own file.
TEST(export_lirvo, LeadFills)
{
    LwClipSpec s = lirvo_spec(4);
    ruin_frame(&s, 0);
    ruin_frame(&s, 1);
    LirvoExport e(s);
    ASSERT_EQ(e.ctx.frame_count, 4);
    ASSERT_EQ(e.run(), 0) << e.report.err;
    EXPECT_EQ(e.report.bad_frames, 2);
    EXPECT_EQ(e.report.lead_fill, 2);
    EXPECT_EQ(e.report.repeats, 0);
    EXPECT_EQ(listed(e.report.bad_slots, e.report.n_bad_slots), (std::vector<i64>{0, 1}));
    ASSERT_EQ(e.rec.files.size(), 4u);
    const std::vector<u16> t2 = e.clip.truth(2), t3 = e.clip.truth(3);
    const int copy[4] = {EXPORT_COPY_LEAD, EXPORT_COPY_LEAD, EXPORT_COPY_FRAME, EXPORT_COPY_FRAME};
    const bool with_private[4] = {true, false, true, false};
    for (int slot = 0; slot < 4; slot++)
        expect_dng(e.rec.files[(size_t)slot], slot, copy[slot], slot < 3 ? 2 : 3, slot < 3 ? t2 : t3,
                   with_private[slot]);
}

// Frame 2 has one bad slice of 16 and frame 3 another: both are written with
// the slice from the last frame without bad slices (frame 1, not the partial
// frame 2). Frame 4 has all 16 bad: a repeat of frame 3 covers it, and frame
// 5's file carries the private text.
TEST(export_lirvo, PartialAndBadFrames)
{
    LwClipSpec s = lirvo_spec(6);
    s.damage = {flip_slice(2, 5), flip_slice(3, 7)};
    ruin_frame(&s, 4);
    LirvoExport e(s);
    ASSERT_EQ(e.ctx.frame_count, 6);
    ASSERT_EQ(e.run(), 0) << e.report.err;
    EXPECT_EQ(e.report.partial_frames, 2);
    EXPECT_EQ(e.report.slices_bad, 2);
    EXPECT_EQ(e.report.slices_subst, 2);
    EXPECT_EQ(listed(e.report.partial_slots, e.report.n_partial_slots), (std::vector<i64>{2, 3}));
    EXPECT_EQ(e.report.bad_frames, 1);
    EXPECT_EQ(listed(e.report.bad_slots, e.report.n_bad_slots), (std::vector<i64>{4}));
    EXPECT_EQ(e.report.repeats, 1);

    const std::vector<u16> t1 = e.clip.truth(1);
    const std::vector<u16> frame3 = patched(e.clip.truth(3), t1, {7});
    const std::vector<u16> want[6] = {e.clip.truth(0), t1, patched(e.clip.truth(2), t1, {5}), frame3, frame3,
                                      e.clip.truth(5)};
    const bool with_private[6] = {true, false, false, false, false, true};
    ASSERT_EQ(e.rec.files.size(), 6u);
    for (int slot = 0; slot < 6; slot++)
        expect_dng(e.rec.files[(size_t)slot], slot, slot == 4 ? EXPORT_COPY_REPEAT : EXPORT_COPY_FRAME,
                   slot == 4 ? 5 : slot, want[slot], with_private[slot]);
    const std::string j = e.json();
    EXPECT_NE(j.find("\"partialFrames\":2,\"slicesBad\":2,\"slicesSubst\":2,\"badSlots\":[4],\"partialSlots\":[2,3]"),
              std::string::npos)
        << j;
}

// A frame of another height mid-clip: written at its own size, its bad slice
// not taken from the reference of the other size; the next frame of the
// first size still takes the earlier reference.
TEST(export_lirvo, FrameOfAnotherSize)
{
    struct Resize {
        static int encode(void *user, u32 i, LwFrameHead *head, std::vector<std::vector<u8>> *slices, char *err,
                          int errlen)
        {
            if (i == 2) {
                head->height = H / 2;
                head->slices = SLICES / 2;
            }
            return lw_coded_frame_encoder(user, i, head, slices, err, errlen);
        }
    };
    LwClipSpec s = lirvo_spec(4);
    s.damage = {flip_slice(2, 1), flip_slice(3, 1)};
    // The encoder writes its truth files into a folder of its own.
    vxtest::TempDir truth;
    LwFrameCoding coding = s.coding;
    coding.truth_dir = truth.path();
    s.encoder = Resize::encode;
    s.encoder_user = &coding;
    LirvoExport e(s);
    ASSERT_EQ(e.run(), 0) << e.report.err;
    ASSERT_EQ(e.rec.files.size(), 4u);
    const DngRead d2 = read_dng(e.rec.files[2].bytes);
    const DngRead d3 = read_dng(e.rec.files[3].bytes);
    ASSERT_TRUE(d2.ok);
    ASSERT_TRUE(d3.ok);
    EXPECT_EQ(d2.height, (u32)H / 2);
    EXPECT_EQ(d3.height, (u32)H);
    int w = 0;
    std::vector<u16> t2;
    char err[256] = "";
    int h2 = 0;
    ASSERT_EQ(lw_read_pgm16(truth.file("frame-2.pgm"), &w, &h2, &t2, err, sizeof err), 0) << err;
    std::vector<u16> want2 = t2;
    for (size_t i = (size_t)ROWS * W; i < (size_t)2 * ROWS * W; i++)
        want2[i] = 0;
    EXPECT_TRUE(d2.samples == want2);
    std::vector<u16> t1, t3;
    int h = 0;
    ASSERT_EQ(lw_read_pgm16(truth.file("frame-1.pgm"), &w, &h, &t1, err, sizeof err), 0) << err;
    ASSERT_EQ(lw_read_pgm16(truth.file("frame-3.pgm"), &w, &h, &t3, err, sizeof err), 0) << err;
    EXPECT_TRUE(d3.samples == patched(t3, t1, {1}));
    EXPECT_EQ(e.report.slices_subst, 1);
    EXPECT_EQ(e.report.partial_frames, 2);
}

namespace {

// A frame hook that decodes through the slice decoder and records its calls.
struct CountingHook {
    std::vector<int> frames;
    std::vector<const DecodedFrame *> previous;
    std::set<const DecodedFrame *> outs;
    std::map<int, int> result;  // frame -> result instead of decoding
    int gpu_every = 2;          // frames with index % gpu_every == 1 report the card

    static int fn(void *user, ClipContext *clip, int frame, const DecodedFrame *prev, const u16 *prev_samples,
                  DecodedFrame *out, int *gpu)
    {
        CountingHook *h = (CountingHook *)user;
        h->frames.push_back(frame);
        h->previous.push_back(prev);
        h->outs.insert(out);
        *gpu = h->gpu_every > 0 && frame % h->gpu_every == 1;
        if (auto r = h->result.find(frame); r != h->result.end())
            return r->second;
        if (prev && prev_samples != prev->samples)
            return -9;
        return lirvo_decode_frame(clip, frame, nullptr, nullptr, prev, prev_samples, out);
    }
};

}  // namespace

// The hook is called once per frame in order whatever the repeats, with at
// most three records as out and the last clean frame as previous; a frame it
// calls unusable is covered by a repeat; the last frame bad gives a trailing
// repeat without source; "decGpu" follows its flag.
TEST(export_lirvo, FrameHook)
{
    LwClipSpec s = lirvo_spec(9);
    s.drop_frames = {2, 5};
    // Damage counts the frames written: 2 is frame number 3, 6 the last.
    s.damage = {flip_slice(2, 4)};
    ruin_frame(&s, 6);
    LirvoExport e(s);
    ASSERT_EQ(e.ctx.frame_count, 7);
    CountingHook hook;
    hook.result[4] = -1;
    e.hook = CountingHook::fn;
    e.hook_user = &hook;
    ASSERT_EQ(e.run(), 0) << e.report.err;
    EXPECT_EQ(hook.frames, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_LE(hook.outs.size(), 3u);
    EXPECT_EQ(hook.previous[0], nullptr);
    // The partial frame 2 is not the reference of frame 3.
    EXPECT_NE(hook.previous[2], nullptr);
    EXPECT_EQ(hook.previous[3], hook.previous[2]);
    EXPECT_EQ(e.report.dec_gpu, 3);
    EXPECT_EQ(e.report.dec_cpu, 4);
    EXPECT_EQ(e.report.bad_frames, 2);
    // Slots: frames 0 1 _ 3 4 _ 6 7 8 -> frame indexes 0 1 - 2 3 - 4 5 6.
    ASSERT_EQ(e.report.slots, 9);
    ASSERT_EQ(e.rec.files.size(), 9u);
    struct Want {
        int copy, source;
    } want[9] = {{0, 0}, {0, 1}, {1, 2}, {0, 2}, {0, 3}, {1, 5}, {1, 5}, {0, 5}, {1, -1}};
    for (int slot = 0; slot < 9; slot++) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(e.rec.files[(size_t)slot].info.copy_kind, want[slot].copy);
        EXPECT_EQ(e.rec.files[(size_t)slot].info.source_index, want[slot].source);
    }
    EXPECT_EQ(e.report.repeats, 4);
}

// Hook results: -2 ends the export with -7, any other failure makes the
// frame unusable, a frame without samples too.
TEST(export_lirvo, HookResults)
{
    struct Case {
        int result;
        int rc;
        const char *err;
    } cases[] = {
        {-2, -7, "out of memory for a frame"},
        {-1, -5, "no whole frame"},
        {3, -5, "no whole frame"},
        {0, -5, "no whole frame"},  // "done" without a frame in out
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.result);
        LirvoExport e(lirvo_spec(2));
        CountingHook hook;
        hook.result[0] = hook.result[1] = c.result;
        e.hook = CountingHook::fn;
        e.hook_user = &hook;
        EXPECT_EQ(e.run(), c.rc);
        EXPECT_STREQ(e.report.err, c.err);
        EXPECT_TRUE(e.rec.files.empty());
        EXPECT_EQ(hook.frames.size(), c.rc == -7 ? 1u : 2u);
    }
}

// Sink failures and cancellation end the export with their code.
TEST(export_lirvo, SinkFailures)
{
    struct Case {
        const char *what;
        void (*set)(exptest::RecordingSink *);
        int rc;
        const char *err;
        size_t files;
    } cases[] = {
        {"open", [](exptest::RecordingSink *r) { r->fail_open_at = 1; }, -3,
         "the sink did not open A001-00000001.DNG", 1},
        {"close", [](exptest::RecordingSink *r) { r->fail_close_at = 0; }, -3,
         "the sink did not close A001-00000000.DNG", 1},
        {"full", [](exptest::RecordingSink *r) { r->full_at = 1; }, -4, "writing A001-00000001.DNG", 2},
        {"full wav", [](exptest::RecordingSink *r) { r->full_at = 3; }, -4, "writing A001.wav", 4},
        {"progress", [](exptest::RecordingSink *r) { r->stop_after_files = 1; }, -6, "cancelled", 1},
        {"cancel", [](exptest::RecordingSink *r) { r->cancel = 1; }, -6, "cancelled", 0},
        {"cancel later", [](exptest::RecordingSink *r) { r->cancel_after_files = 2; }, -6, "cancelled", 2},
    };
    LwClipSpec s = lirvo_spec(3);
    s.audio = true;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LirvoExport e(s);
        c.set(&e.rec);
        EXPECT_EQ(e.run(), c.rc);
        EXPECT_EQ(e.report.code, c.rc);
        EXPECT_STREQ(e.report.err, c.err);
        EXPECT_EQ(e.rec.files.size(), c.files);
        if (c.rc == -4) {
            EXPECT_EQ(e.rec.files.back().ok, 0);
        }
        EXPECT_FALSE(e.rec.overlap);
    }
}

// One timestamp jump asking for more than 50 million slots is refused
// before begin.
TEST(export_lirvo, SlotLimit)
{
    LirvoExport e(lirvo_spec(3));
    ASSERT_EQ(e.ctx.frame_count, 3);
    e.ctx.frames[2].position += 60000000;
    EXPECT_EQ(e.run(), -5);
    EXPECT_STREQ(e.report.err, "more than 50 million slots \xE2\x80\x94 the timeline is corrupt");
    EXPECT_GT(e.report.slots, 50000000);
    EXPECT_EQ(e.rec.begins, 0);
    EXPECT_TRUE(e.rec.files.empty());
}

// The start timecode: from the header's TIMECODE field with its private
// text, or hour 1 and no private text without it.
TEST(export_lirvo, StartTimecode)
{
    struct Case {
        bool field;
        u32 start;
        u8 source;
        u64 first;  // frame count of slot 0's TimeCodes at 30 fps
        i64 private_start;
    } cases[] = {
        {true, 108000 + 30 * 61 + 5, 1, 108000 + 30 * 61 + 5, 108000 + 30 * 61 + 5},
        {true, 5000, 0, 5000, 108000},
        {false, 0, 0, 108000, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        LwClipSpec s = lirvo_spec(2);
        LwFieldList f;
        f.add_text(4097, "vxtest");
        f.add_text(4098, "writer");
        f.add_text(4105, "A001");
        const u8 raw[4] = {12, 0, 0, 0};
        f.add(4109, raw, 4);
        if (c.field) {
            u8 tc[8] = {0};
            vx_put_le32(tc, c.start);
            tc[5] = c.source;
            f.add(4176, tc, 8);
        }
        s.header_fields = f;
        LirvoExport e(s);
        ASSERT_EQ(e.run(), 0) << e.report.err;
        ASSERT_EQ(e.rec.files.size(), 2u);
        for (int slot = 0; slot < 2; slot++) {
            const DngRead d = read_dng(e.rec.files[(size_t)slot].bytes);
            EXPECT_EQ(d.timecode, timecodes(c.first + (u64)slot));
            EXPECT_EQ(d.has_private, slot == 0 && c.field);
            if (slot == 0 && c.field) {
                EXPECT_EQ(d.private_start, c.private_start);
                EXPECT_EQ(d.private_source, c.source);
            }
        }
    }
}

// More than 32 bad and partial frames: 32 of each listed, the tail valid
// JSON. Frames of 64x32 in two slices keep it quick.
TEST(export_lirvo, ReportTail)
{
    LwClipSpec s = srctest::coded_spec(70);
    s.frame.width = 64;
    s.frame.height = 32;
    s.frame.rows = 16;
    s.frame.slices = 2;
    s.hdr.sensor_w = 64;
    s.hdr.sensor_h = 32;
    for (int f = 34; f < 69; f++)
        s.damage.push_back(flip_slice(f, 1));
    LirvoExport e(s);
    ASSERT_EQ(e.ctx.frame_count, 70);
    CountingHook hook;
    hook.gpu_every = 0;
    for (int f = 0; f < 34; f++)
        hook.result[f] = -1;
    e.hook = CountingHook::fn;
    e.hook_user = &hook;
    ASSERT_EQ(e.run(), 0) << e.report.err;
    EXPECT_EQ(e.report.bad_frames, 34);
    EXPECT_EQ(e.report.partial_frames, 35);
    EXPECT_EQ(e.report.lead_fill, 34);
    ASSERT_EQ(e.report.n_bad_slots, 32);
    ASSERT_EQ(e.report.n_partial_slots, 32);
    EXPECT_EQ(e.report.bad_slots[31], 31);
    EXPECT_EQ(e.report.partial_slots[31], 34 + 31);
    const std::string j = e.json();
    std::vector<std::string> keys;
    EXPECT_TRUE(jsontest::Checker(j).parse(&keys)) << j;
    ASSERT_GE(keys.size(), 16u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 16, keys.end()),
              (std::vector<std::string>{"container", "partialFrames", "slicesBad", "slicesSubst", "badSlots",
                                        "partialSlots", "clamped", "gcsv", "imuRows", "lensProfiles", "readMs",
                                        "decMs", "writeMs", "imuLate", "decGpu", "decCpu"}))
        << j;
    std::string bad = "\"badSlots\":[";
    for (int i = 0; i < 32; i++)
        bad += (i ? "," : "") + std::to_string(i);
    EXPECT_NE(j.find(bad + "],\"partialSlots\":[34,35,"), std::string::npos) << j;
    EXPECT_NE(j.find("\"decGpu\":0,\"decCpu\":70}"), std::string::npos) << j;
}

// A recording cut inside its last frame: the slices that are missing come
// from the frame before, and the frame is written as a partial one.
TEST(export_lirvo, CutInsideFrame)
{
    LwClipSpec s = lirvo_spec(4);
    s.preview = false;
    s.trailer = false;
    s.end_index = false;
    s.index_every = 0;
    s.audio = false;
    LirvoExport e(s);
    ASSERT_EQ(e.clip.m.frames.size(), 4u);
    ASSERT_EQ(truncate(e.clip.path.c_str(), (off_t)(e.clip.m.frames[3].slice_offsets[10] + 10)), 0);
    clip_close(&e.ctx);
    ASSERT_EQ(clip_open_nocache(&e.ctx, e.clip.fd, CLIP_OPEN_LIRVO), 0) << e.ctx.error;
    ASSERT_EQ(e.ctx.frame_count, 4);
    ASSERT_EQ(e.run(), 0) << e.report.err;
    EXPECT_EQ(e.report.partial_frames, 1);
    EXPECT_EQ(e.report.slices_bad, 6);
    EXPECT_EQ(e.report.slices_subst, 6);
    EXPECT_EQ(listed(e.report.partial_slots, e.report.n_partial_slots), (std::vector<i64>{3}));
    ASSERT_EQ(e.rec.files.size(), 4u);
    const DngRead d = read_dng(e.rec.files[3].bytes);
    ASSERT_TRUE(d.ok);
    EXPECT_TRUE(d.samples == patched(e.clip.truth(3), e.clip.truth(2), {10, 11, 12, 13, 14, 15}));
}

// The plan handed to the sink: begin, then the file list (the WAV with its
// planned size, a gyro log per run of slots, a lens profile per change of
// the blob), then the DNGs, the WAV, the logs and the profiles in that order.
TEST(export_lirvo, PlanAndFileOrder)
{
    LwClipSpec s = lirvo_spec(8);
    s.drop_frames = {3};
    s.audio = true;
    s.gyro_every = 2;
    const std::string lens1 = "{\"camera_matrix\":[1,0,0,0,1,0,0,0,1]}", lens2 = "{\"v\":2}";
    LwBlobSpec b;
    b.kind = 4;
    b.id = 1;
    b.payload.assign(lens1.begin(), lens1.end());
    b.ts = 0;
    s.blobs.push_back(b);
    b.id = 2;
    b.payload.assign(lens2.begin(), lens2.end());
    b.ts = s.t0_ns + 150000000;  // between frames 4 and 5
    s.blobs.push_back(b);
    LirvoExport e(s);
    e.rec.with_list = true;
    ASSERT_EQ(e.run(), 0) << e.report.err;
    ASSERT_GE(e.rec.events.size(), 2u);
    EXPECT_EQ(e.rec.events[0], "begin");
    EXPECT_EQ(e.rec.events[1], "list");
    EXPECT_EQ(e.rec.lists, 1);
    const std::vector<std::string> others = {"A001.wav", "A001-00000000.gcsv", "A001-00000004.gcsv",
                                             "A001.lensprofile.json", "A001-00000005.lensprofile.json"};
    EXPECT_EQ(e.rec.list_names, others);
    EXPECT_EQ(e.rec.list_mimes, (std::vector<std::string>{"audio/x-wav", "application/octet-stream",
                                                           "application/octet-stream", "application/json",
                                                           "application/json"}));
    EXPECT_EQ(e.rec.list_sizes, (std::vector<i64>{e.ctx.sound_frames * e.ctx.sound_block_align + 2048, -1, -1,
                                                  (i64)lens1.size(), (i64)lens2.size()}));
    ASSERT_EQ(e.rec.files.size(), 8u + others.size());
    for (size_t i = 0; i < 8; i++)
        EXPECT_EQ(e.rec.files[i].info.kind, EXPORT_FILE_DNG) << i;
    for (size_t i = 0; i < others.size(); i++) {
        const RecFile &f = e.rec.files[8 + i];
        EXPECT_EQ(f.name, others[i]);
        EXPECT_EQ(f.mime, e.rec.list_mimes[i]);
        EXPECT_EQ(f.info.kind, i == 0 ? EXPORT_FILE_WAV : EXPORT_FILE_SIDECAR);
    }
    EXPECT_EQ(std::string(e.rec.files[11].bytes.begin(), e.rec.files[11].bytes.end()), lens1);
    EXPECT_EQ(std::string(e.rec.files[12].bytes.begin(), e.rec.files[12].bytes.end()), lens2);
    const ExportProgress &last = e.rec.progress.back();
    EXPECT_EQ(last.files_expected, 13);
    EXPECT_EQ(last.files_written, 13);
    EXPECT_EQ(e.report.tc_patched, 8);
    EXPECT_EQ(e.report.gcsv, 2);
    EXPECT_EQ(e.report.lens_profiles, 2);
    EXPECT_GT(e.report.imu_rows, 0);
}

// No list without other files, and none when the list could not grow; the
// files are written all the same.
TEST(export_lirvo, FileListLeftOut)
{
    {
        LirvoExport e(lirvo_spec(2));
        e.rec.with_list = true;
        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.rec.lists, 0);
        EXPECT_EQ(e.rec.files.size(), 2u);
    }
    LwClipSpec s = lirvo_spec(2);
    s.audio = true;
    s.gyro_every = 1;
    LirvoExport e(s);
    e.rec.with_list = true;
    export_list_test_limit(1);
    const int rc = e.run();
    export_list_test_limit(-1);
    ASSERT_EQ(rc, 0) << e.report.err;
    EXPECT_EQ(e.rec.lists, 0);
    ASSERT_EQ(e.rec.files.size(), 4u);
    EXPECT_EQ(e.rec.files[2].name, "A001.wav");
    EXPECT_EQ(e.rec.files[3].name, "A001-00000000.gcsv");
    EXPECT_EQ(e.rec.progress.back().files_expected, 4);
}

// Without a frame hook the frames flow through the ring: decode threads
// read and decode the next frames while the current one is written. The
// export must be the one of frames decoded in turn (a hook that runs the same
// decoder, on the caller's thread): the same sink calls, files, bytes and
// report (times aside), also when a sink fails or the export is cancelled,
// with one, two or three decode threads; frame_seen sees the same frames,
// results, bad slices and references. Buffers the ring cannot have fail the
// export when it starts, before any frame file.
TEST(export_lirvo, DecodedAheadAsInTurn)
{
    LwClipSpec s = lirvo_spec(12);
    s.drop_frames = {4, 8};
    s.dup_frames = {6};
    s.audio = true;
    s.damage = {flip_slice(3, 2), flip_slice(7, 9)};
    ruin_frame(&s, 0);
    ruin_frame(&s, 5);
    struct Case {
        const char *what;
        void (*set)(exptest::RecordingSink *);
        int fail_alloc;  // the buffer growth that fails (0: none)
        int rc;
    } cases[] = {
        {"whole", [](exptest::RecordingSink *) {}, 0, 0},
        {"open", [](exptest::RecordingSink *r) { r->fail_open_at = 4; }, 0, -3},
        {"close", [](exptest::RecordingSink *r) { r->fail_close_at = 2; }, 0, -3},
        {"full", [](exptest::RecordingSink *r) { r->full_at = 5; }, 0, -4},
        {"progress", [](exptest::RecordingSink *r) { r->stop_after_files = 3; }, 0, -6},
        {"cancel later", [](exptest::RecordingSink *r) { r->cancel_after_files = 6; }, 0, -6},
    };
    for (int decoders : {1, 2, 3}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(decoders);
            LirvoExport ahead(s), in_turn(s);
            CountingHook hook;
            hook.gpu_every = 0;
            in_turn.hook = CountingHook::fn;
            in_turn.hook_user = &hook;
            c.set(&ahead.rec);
            c.set(&in_turn.rec);
            ahead.rec.with_seen = in_turn.rec.with_seen = true;
            export_lirvo_test_decoders(decoders);
            for (LirvoExport *e : {&ahead, &in_turn}) {
                lirvo_decode_test_fail_alloc(c.fail_alloc);
                EXPECT_EQ(e->run(), c.rc) << e->report.err;
                lirvo_decode_test_fail_alloc(0);
                e->report.read_ms = e->report.dec_ms = e->report.write_ms = 0;
            }
            export_lirvo_test_decoders(0);
            EXPECT_EQ(ahead.json(), in_turn.json());
            EXPECT_EQ(ahead.rec.events, in_turn.rec.events);
            EXPECT_EQ(ahead.rec.seen, in_turn.rec.seen);
            ASSERT_EQ(ahead.rec.files.size(), in_turn.rec.files.size());
            // Twelve slots and the WAV; a failure comes after two files at least.
            EXPECT_GE(ahead.rec.files.size(), c.rc == 0 ? 13u : 2u);
            for (size_t i = 0; i < ahead.rec.files.size(); i++) {
                SCOPED_TRACE(i);
                const RecFile &a = ahead.rec.files[i], &b = in_turn.rec.files[i];
                EXPECT_EQ(a.name, b.name);
                EXPECT_EQ(a.ok, b.ok);
                EXPECT_TRUE(a.bytes == b.bytes);
                EXPECT_EQ(a.info.slot, b.info.slot);
                EXPECT_EQ(a.info.copy_kind, b.info.copy_kind);
                EXPECT_EQ(a.info.source_index, b.info.source_index);
            }
            if (c.rc == 0) {
                // Frames 0 and 5 are ruined (every slice bad); the partial
                // frame 3 takes 2, the partial frame 6 takes 4 (over the
                // ruined 5), and 7 is the next reference.
                ASSERT_EQ(ahead.rec.seen.size(), 10u);
                EXPECT_EQ(ahead.rec.seen[0], "0 0 16 -1");
                EXPECT_EQ(ahead.rec.seen[1], "1 0 0 -1");
                EXPECT_EQ(ahead.rec.seen[3], "3 0 1 2");
                EXPECT_EQ(ahead.rec.seen[5], "5 0 16 4");
                EXPECT_EQ(ahead.rec.seen[6], "6 0 1 4");
                EXPECT_EQ(ahead.rec.seen[8], "8 0 0 7");
                EXPECT_GT(ahead.report.lead_fill, 0);
                EXPECT_GT(ahead.report.repeats, 0);
                EXPECT_GT(ahead.report.partial_frames, 0);
                EXPECT_EQ(ahead.report.bad_frames, 2);
            }
        }
    }

    // Out of memory: the ring's records are had at the start (the fourth
    // growth is the second record's), frames decoded in turn fail at the
    // frame whose buffers cannot be had.
    LirvoExport ahead(s), in_turn(s);
    CountingHook hook;
    hook.gpu_every = 0;
    in_turn.hook = CountingHook::fn;
    in_turn.hook_user = &hook;
    for (LirvoExport *e : {&ahead, &in_turn}) {
        // Records kept from the exports before hold their buffers already.
        export_lirvo_release_records();
        lirvo_decode_test_fail_alloc(4);
        EXPECT_EQ(e->run(), -7) << e->report.err;
        lirvo_decode_test_fail_alloc(0);
    }
    EXPECT_STREQ(ahead.report.err, "out of memory for a frame");
    EXPECT_TRUE(ahead.rec.files.empty());
    EXPECT_STREQ(in_turn.report.err, "out of memory for a frame");
    EXPECT_EQ(in_turn.rec.files.size(), 2u);
}

// Memory that runs out while a frame is loaded (its tags) or decoded (the
// buffers of the decode's jobs) fails the export as out of memory, decoded
// ahead or in turn: the frame is not taken for a damaged one and repeated.
TEST(export_lirvo, FrameWithoutMemoryFailsTheExport)
{
    const LwClipSpec s = lirvo_spec(12);
    struct Case {
        const char *what;
        void (*arm)();
    } cases[] = {
        {"tags", [] { lirvo_tags_test_entry_limit(4); }},
        {"first job buffer", [] { vxdec_test_fail_alloc(1); }},
        {"a later job buffer", [] { vxdec_test_fail_alloc(7); }},
    };
    for (int decoders : {-1, 2}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            SCOPED_TRACE(decoders);
            LirvoExport e(s);
            export_lirvo_test_decoders(decoders);
            c.arm();
            const int rc = e.run();
            lirvo_tags_test_entry_limit(0);
            vxdec_test_fail_alloc(0);
            export_lirvo_test_decoders(0);
            EXPECT_EQ(rc, -7) << e.report.err;
            EXPECT_EQ(e.report.code, -7);
            EXPECT_STREQ(e.report.err, "out of memory for a frame");
            EXPECT_EQ(e.report.bad_frames, 0);
            EXPECT_EQ(e.report.repeats, 0);
        }
    }
}

namespace {

// SHA-256 of every file of an export, by name.
std::map<std::string, std::string> file_hashes(const exptest::RecordingSink &rec)
{
    std::map<std::string, std::string> h;
    for (const RecFile &f : rec.files) {
        char hex[65];
        sha256_hex(f.bytes.data(), f.bytes.size(), hex);
        h[f.name] = hex;
    }
    return h;
}

}  // namespace

// Thirty frames through the ring with one to three decode threads and the
// ring's own choice give the files of the one-thread export byte for byte
// (their SHA-256): damaged slices filled from the reference, frames with
// every slice bad, drops and a duplicate, and a recording cut inside its last
// frame; clips with and without slice CRCs.
TEST(export_lirvo, RingFilesEqualInTurn)
{
    struct Clip {
        const char *what;
        bool crcs;
        bool cut;
    } clips[] = {{"damaged", true, false}, {"cut", true, true}, {"no crcs", false, false}};
    for (const Clip &k : clips) {
        SCOPED_TRACE(k.what);
        LwClipSpec s = lirvo_spec(30);
        s.frame.crc_flag = k.crcs ? 1 : 0;
        s.drop_frames = {9, 20};
        s.dup_frames = {14};
        s.audio = true;
        if (k.crcs) {
            s.damage = {flip_slice(2, 0), flip_slice(3, 15), flip_slice(3, 4), flip_slice(11, 7),
                        flip_slice(12, 7), flip_slice(25, 1)};
            ruin_frame(&s, 0);
            ruin_frame(&s, 17);
        }
        if (k.cut) {
            s.preview = false;
            s.trailer = false;
            s.end_index = false;
            s.index_every = 0;
            s.audio = false;
        }
        std::map<std::string, std::string> want;
        std::string want_json;
        for (int decoders : {-1, 1, 2, 3, 0}) {
            SCOPED_TRACE(decoders);
            LirvoExport e(s);
            if (k.cut) {
                const auto &last = e.clip.m.frames.back();
                ASSERT_EQ(truncate(e.clip.path.c_str(), (off_t)(last.slice_offsets[9] + 3)), 0);
                clip_close(&e.ctx);
                ASSERT_EQ(clip_open_nocache(&e.ctx, e.clip.fd, CLIP_OPEN_LIRVO), 0) << e.ctx.error;
            }
            export_lirvo_test_decoders(decoders);
            const int rc = e.run();
            export_lirvo_test_decoders(0);
            ASSERT_EQ(rc, 0) << e.report.err;
            e.report.read_ms = e.report.dec_ms = e.report.write_ms = 0;
            if (decoders == -1) {
                want = file_hashes(e.rec);
                want_json = e.json();
                EXPECT_GE(want.size(), 30u);
                EXPECT_EQ(e.report.partial_frames > 0, k.crcs);
                continue;
            }
            EXPECT_EQ(file_hashes(e.rec), want);
            EXPECT_EQ(e.json(), want_json);
        }
    }
}

// The files of thirty-frame exports at 12 and 10 bits of 1000x600 frames
// (strips of several write pieces; damaged slices filled from the reference,
// a frame with every slice bad, drops, a duplicate and sound), in turn and
// through the ring, against the SHA-256 of their names and hashes recorded
// from the writer that packed each strip whole before writing it.
TEST(export_lirvo, FilesAsRecorded)
{
    struct Case {
        int bits;
        const char *sha;
    } cases[] = {
        {12, "414eea773ca6c2aeda223b0832b63a8452a3ea43754090984615ca929c6bb270"},
        {10, "82bfadc36ff170f5218a452728be601804b0176bb282b9f6984412f588615951"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bits);
        LwClipSpec s = wide_spec(30);
        s.coding.bits = c.bits;
        const u8 raw[4] = {(u8)c.bits, 0, 0, 0};
        ASSERT_TRUE(s.header_fields.set(4109, raw, 4));
        s.drop_frames = {9, 20};
        s.dup_frames = {14};
        s.audio = true;
        s.damage = {flip_slice(2, 0), flip_slice(3, 74), flip_slice(11, 30), flip_slice(12, 30)};
        ruin_frame(&s, 17, 600 / ROWS);
        for (int decoders : {-1, 0}) {
            SCOPED_TRACE(decoders);
            LirvoExport e(s);
            export_lirvo_test_decoders(decoders);
            const int rc = e.run();
            export_lirvo_test_decoders(0);
            ASSERT_EQ(rc, 0) << e.report.err;
            EXPECT_EQ(e.report.partial_frames, 4);
            EXPECT_EQ(e.report.bad_frames, 1);
            std::string list;
            for (const auto &[name, hash] : file_hashes(e.rec))
                list += name + " " + hash + "\n";
            EXPECT_GE(e.rec.files.size(), 31u);
            char hex[65];
            sha256_hex(list.data(), list.size(), hex);
            EXPECT_STREQ(hex, c.sha) << list;
        }
    }
}

// Every strip goes out through the export's piece buffer of 256 KiB, the
// first frame's too, in turn and through the ring: no write of a DNG's bytes
// is larger than a piece (a strip of 900,000 bytes here), also in a second
// export, which has the buffer kept from the first.
TEST(export_lirvo, StripsThroughThePieceBuffer)
{
    LwClipSpec s = wide_spec(4);
    static u64 largest, writes;
    dng_write_test_set_piece_writer([](int fd, const void *data, u64 size) {
        largest = std::max(largest, size);
        writes++;
        return vx_write_all(fd, data, size);
    });
    for (int decoders : {-1, 0, 0}) {
        SCOPED_TRACE(decoders);
        LirvoExport e(s);
        largest = writes = 0;
        export_lirvo_test_decoders(decoders);
        const int rc = e.run();
        export_lirvo_test_decoders(0);
        EXPECT_EQ(rc, 0) << e.report.err;
        int dngs = 0;
        for (const RecFile &f : e.rec.files)
            dngs += f.mime == "image/x-adobe-dng";
        EXPECT_EQ(dngs, 4);
        EXPECT_GE(writes, 4u * 4);
        EXPECT_LE(largest, 256u << 10);
    }
    dng_write_test_set_piece_writer(nullptr);
}

// A frame head may claim 65535x65535 in a clip of kilobytes: the export
// takes that frame for a bad one, as a frame that cannot be decoded, and
// writes the others; neither its decode nor the records sized by the first
// frame take memory for the claim. The run has 1 GiB of address space to
// spare: an export that sized a record by the claim (8 GiB) ran out of
// memory and wrote nothing.
TEST(export_lirvo, FrameNoFileOfItsSizeCouldHold)
{
    struct Row {
        const char *name;
        int big; // the frame claiming 65535x65535
        const char *result;
    };
    const Row rows[] = {
        {"frame 2 of 4", 2, "rc 0, bad frames 1, bad slots 2, files 4, slots 4"},
        {"the first frame", 0, "rc 0, bad frames 1, bad slots 0, files 4, slots 4"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const std::string got = vxtest::in_bounded_child([&row]() {
            srctest::Clip c(lirvo_spec(4));
            c.set_frame_size(row.big, 65535, 65535, 4096); // still 16 slices
            ClipContext ctx{};
            if (clip_open_nocache(&ctx, c.fd, CLIP_OPEN_LIRVO) != 0) {
                const std::string e = std::string("open: ") + ctx.error;
                clip_close(&ctx);
                return e;
            }
            exptest::RecordingSink rec;
            ExportSink s = rec.sink();
            ExportReport report{};
            const int rc = export_clip(&ctx, "clip", &s, &report);
            clip_close(&ctx);
            std::string out = "rc " + std::to_string(rc) + ", bad frames " +
                              std::to_string(report.bad_frames) + ", bad slots";
            for (int i = 0; i < report.n_bad_slots; i++)
                out += " " + std::to_string(report.bad_slots[i]);
            out += ", files " + std::to_string(rec.files.size()) + ", slots " +
                   std::to_string(report.slots);
            if (rc != 0)
                out += ": " + std::string(report.err);
            return out;
        });
        EXPECT_EQ(got, row.result);
    }
}
