// RAW-ZIP export into a recording sink: the call order, name checks, lead
// fills and repeats with their TimeCodes and private data, the naming from
// the archive, slot bases, cancellation, sink failures, and the slot limit.
#include <cstring>

#include "core/clip/export/clip_report.h"
#include "core/clip/export/export_internal.h"
#include "core/container/dng/dng_info.h"
#include "tests/clip/export/export_test_util.h"
#include "tools/wavgen/wav_gen.h"

using exptest::Export;
using exptest::RecFile;

namespace {

// Frames with the recorder's private timecode block and TimeCodes that
// count on from 01:00:00:00 by frame number.
RzSpec marked_frames(int count)
{
    RzSpec s;
    s.count = count;
    s.pattern = "frame_%04lld.dng";
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.dng.timecodes = dngb_timecode(1, 0, 0, 0);
    s.dng.private_data = dngb_private_timecode(0, 0);
    s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
        if (d.timecodes.empty())
            return;
        std::vector<u8> tc = exptest::bcd(108000 + (u64)f.number, 30);
        tc.resize(8, 0);
        d.timecodes = tc;
    };
    return s;
}

// Where the recorder's private block lies in a record.
void private_place(const std::vector<u8> &rec, u32 *offset, u32 *bytes)
{
    DngInfo info;
    ASSERT_EQ(dng_parse(rec.data(), rec.size(), &info, nullptr, 0), 0);
    *offset = info.private_data_offset;
    *bytes = info.private_data_bytes;
    dng_info_free(&info);
    ASSERT_GT(*bytes, 0u);
}

// The bytes a DNG file of record `rec` must have at slot `number` (with the
// default start at 30 fps), its private block blanked or not.
std::vector<u8> expected_dng(std::vector<u8> rec, u32 tc_offset, u64 number, bool blank)
{
    const std::vector<u8> tc = exptest::bcd(108000 + number, 30);
    memcpy(rec.data() + tc_offset, tc.data(), 4);
    if (blank) {
        u32 off = 0, n = 0;
        private_place(rec, &off, &n);
        memset(rec.data() + off, 0, n);
    }
    return rec;
}

// The first n files are the clip's frames in order, each as the export
// writes it.
void expect_frames_as_written(const Export &e, int n)
{
    ASSERT_GE(e.rec.files.size(), (size_t)n);
    for (int i = 0; i < n; i++)
        EXPECT_EQ(e.rec.files[(size_t)i].bytes,
                  expected_dng(e.clip.built.dngs[(size_t)i], (u32)e.rec.files[(size_t)i].info.timecode_offset,
                               (u64)i, false));
}

}  // namespace

// Every file: open, close, written, progress, one at a time, after begin.
TEST(export_rawzip, CallOrder)
{
    RzSpec s = marked_frames(3);
    s.drops = {1};
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    ASSERT_EQ(e.run(), 0);
    ASSERT_EQ(e.rec.begins, 1);
    ASSERT_FALSE(e.rec.overlap);
    std::vector<std::string> want = {"begin"};
    for (int i = 0; i < 3; i++)
        want.insert(want.end(), {"open", "close", "written", "progress"});
    EXPECT_EQ(e.rec.events, want);
    EXPECT_EQ(e.rec.names(), (std::vector<std::string>{"frame_0000.dng", "frame_0001.dng", "frame_0002.dng"}));
    for (const RecFile &f : e.rec.files) {
        EXPECT_EQ(f.mime, "image/x-adobe-dng");
        EXPECT_EQ(f.ok, 1);
        EXPECT_TRUE(f.written);
    }
    EXPECT_EQ(e.rec.slot_base, 0);
    EXPECT_EQ(e.rec.slot_count, 3);
    EXPECT_EQ(e.rec.begin_mime, "image/x-adobe-dng");
    EXPECT_EQ(e.rec.frame_bytes, (i64)e.clip.built.dngs[0].size());
    const ExportProgress &last = e.rec.progress.back();
    EXPECT_EQ(last.files_written, 3);
    EXPECT_EQ(last.files_expected, 3);
    EXPECT_EQ(last.dng_written, 3);
    EXPECT_EQ(last.slots_expected, 3);
    EXPECT_EQ(last.bytes_written, 3 * e.clip.built.dngs[0].size());
    EXPECT_EQ(e.report.files, 3);
    EXPECT_EQ(e.report.repeats, 1);
    EXPECT_EQ(e.report.tc_patched, 3);
}

// Name checks come before any sink call.
TEST(export_rawzip, NameChecks)
{
    Export e(marked_frames(2));
    ASSERT_EQ(e.clip.rc, 0);
    struct Case {
        const char *name;
        bool no_open;
        const char *err;
    } cases[] = {
        {"a/b", false, "clip name with a folder: a/b"},
        {"a\\b", false, "clip name with a folder: a\\b"},
        {"", false, "no clip or sink"},
        {nullptr, false, "no clip or sink"},
        {"clip", true, "no clip or sink"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name ? c.name : "(null)");
        exptest::RecordingSink rec;
        ExportSink s = rec.sink();
        if (c.no_open)
            s.open = nullptr;
        ExportReport r;
        memset(&r, 0x55, sizeof r);
        EXPECT_EQ(export_clip(&e.clip.ctx, c.name, &s, &r), -8);
        EXPECT_EQ(r.code, -8);
        EXPECT_STREQ(r.err, c.err);
        EXPECT_EQ(r.files, 0);  // the report was zeroed
        EXPECT_TRUE(rec.events.empty());
    }
    ExportReport r;
    EXPECT_EQ(export_clip(nullptr, "clip", nullptr, &r), -8);
    EXPECT_STREQ(r.err, "no clip or sink");
    EXPECT_EQ(export_clip(&e.clip.ctx, "clip", nullptr, nullptr), -8);
}

// Frames 0 and 1 unreadable (a wrong CRC-32, DEFLATE data that does not
// unpack), frame 2 at slot 2: slots 0 and 1 are lead fills of frame 2.
TEST(export_rawzip, LeadFillAfterBadFrames)
{
    RzSpec s = marked_frames(4);
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &bytes, ZipwEntryOptions &o) {
        if (f.entry == 0)
            o.crc_xor = 0x10;
        if (f.entry == 1) {
            o.method = 8;
            o.raw = true;
            o.raw_usize = bytes.size();
            bytes.assign(64, 0xEE);
        }
    };
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    ASSERT_EQ(e.run(), 0) << e.report.err;
    EXPECT_EQ(e.report.bad_frames, 2);
    EXPECT_EQ(e.report.lead_fill, 2);
    EXPECT_EQ(e.report.repeats, 0);
    EXPECT_NE(e.json().find("\"leadFill\":2,"), std::string::npos);
    ASSERT_EQ(e.rec.files.size(), 4u);
    const std::vector<u8> &rec2 = e.clip.built.dngs[2];
    struct Want {
        int copy;
        bool blank;
    } want[4] = {{2, false}, {2, true}, {0, false}, {0, false}};
    for (int slot = 0; slot < 4; slot++) {
        SCOPED_TRACE(slot);
        const RecFile &f = e.rec.files[(size_t)slot];
        EXPECT_EQ(f.info.kind, 0);
        EXPECT_EQ(f.info.slot, slot);
        EXPECT_EQ(f.info.copy_kind, want[slot].copy);
        EXPECT_EQ(f.info.source_index, slot < 3 ? e.clip.ctx.frames[2].record : e.clip.ctx.frames[3].record);
        ASSERT_GT(f.info.timecode_offset, 0);
        const std::vector<u8> &src = slot < 3 ? rec2 : e.clip.built.dngs[3];
        EXPECT_EQ(f.bytes, expected_dng(src, (u32)f.info.timecode_offset, (u64)slot, want[slot].blank));
    }
}

// A gap of three slots: three repeats of the frame before it, each with its
// own TimeCodes and without the private block; the next frame keeps its own.
TEST(export_rawzip, GapRepeats)
{
    RzSpec s = marked_frames(7);
    s.drops = {2, 3, 4};
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    ASSERT_EQ(e.run(), 0) << e.report.err;
    EXPECT_EQ(e.report.repeats, 3);
    EXPECT_EQ(e.report.slots, 7);
    EXPECT_EQ(e.report.tc_patched, 7);
    ASSERT_EQ(e.rec.files.size(), 7u);
    for (int slot = 0; slot < 7; slot++) {
        SCOPED_TRACE(slot);
        const RecFile &f = e.rec.files[(size_t)slot];
        const bool repeat = slot >= 2 && slot <= 4;
        const int entry = repeat ? 1 : slot < 2 ? slot : slot - 3;
        EXPECT_EQ(f.name, "frame_" + std::string(slot < 10 ? "000" : "00") + std::to_string(slot) + ".dng");
        EXPECT_EQ(f.info.copy_kind, repeat ? 1 : 0);
        EXPECT_EQ(f.info.source_index, e.clip.ctx.frames[entry].record);
        EXPECT_EQ(f.bytes, expected_dng(e.clip.built.dngs[(size_t)entry], (u32)f.info.timecode_offset, (u64)slot,
                                        repeat));
    }
}

// The archive's frame names are kept when every name follows one pattern and
// its digits can number every slot plus the slot base.
TEST(export_rawzip, Naming)
{
    struct Case {
        const char *what;
        std::vector<std::string> names;  // empty: the pattern below
        const char *pattern;
        i64 first;
        int count;
        bool sensor;  // numbers follow the sensor timestamps: slot base = first number
        std::vector<std::string> want;
    } cases[] = {
        {"pattern", {}, "ABCD_%06lld.DNG", 5, 3, false, {"ABCD_000000.DNG", "ABCD_000001.DNG", "ABCD_000002.DNG"}},
        {"dash", {}, "take-%03lld.dng", 0, 2, false, {"take-000.dng", "take-001.dng"}},
        {"slot base at the limit", {}, "ABCD_%06lld.DNG", 999998, 2, true, {"ABCD_999998.DNG", "ABCD_999999.DNG"}},
        {"slot base past the limit", {}, "ABCD_%06lld.DNG", 999999, 2, true, {"clip_999999.dng", "clip_1000000.dng"}},
        {"no digits in one", {"ABCD_000000.DNG", "ABCD_000001.DNG", "ABCD_XYZ.DNG"}, "", 0, 0, false,
         {"clip_000000.dng", "clip_000001.dng", "clip_000002.dng"}},
        {"suffix case differs", {"ABCD_000000.DNG", "ABCD_000001.dng"}, "", 0, 0, false,
         {"clip_000000.dng", "clip_000001.dng"}},
        {"separator differs", {"ABCD_000000.dng", "ABCD-000001.dng"}, "", 0, 0, false,
         {"clip_000000.dng", "clip_000001.dng"}},
        {"digits only", {"000000.dng", "000001.dng"}, "", 0, 0, false, {"clip_000000.dng", "clip_000001.dng"}},
        {"quote in prefix", {}, "A\"B_%06lld.dng", 0, 2, false, {"clip_000000.dng", "clip_000001.dng"}},
        {"backslash in prefix", {}, "A\\B_%06lld.dng", 0, 2, false, {"clip_000000.dng", "clip_000001.dng"}},
        {"control byte in prefix", {}, "A\tB_%06lld.dng", 0, 2, false, {"clip_000000.dng", "clip_000001.dng"}},
        {"bad UTF-8 in prefix", {}, "A\xC3(B_%06lld.dng", 0, 2, false, {"clip_000000.dng", "clip_000001.dng"}},
        {"UTF-8 prefix", {}, "\xC3\xA9t\xC3\xA9_%02lld.dng", 0, 2, false, {"\xC3\xA9t\xC3\xA9_00.dng", "\xC3\xA9t\xC3\xA9_01.dng"}},
        {"folder in the entry name", {}, "dir.x/take_%04lld.dng", 0, 2, false, {"take_0000.dng", "take_0001.dng"}},
        {"19 digits", {}, "AB_%019lld.dng", 0, 2, false, {"clip_000000.dng", "clip_000001.dng"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RzSpec s;
        if (!c.names.empty()) {
            s.names = c.names;
            s.count = (int)c.names.size();
        } else {
            s.pattern = c.pattern;
            s.first = c.first;
            s.count = c.count;
        }
        if (c.sensor) {
            s.dng.frame_rate_num = 30;
            s.dng.frame_rate_den = 1;
            s.comment_lines = {"DngNumbering:sensor"};
            s.index.enabled = true;
        }
        Export e(s);
        ASSERT_EQ(e.clip.rc, 0) << e.clip.ctx.error;
        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.rec.names(), c.want);
        const bool kept = c.want[0].rfind("clip_", 0) != 0;
        EXPECT_EQ(e.report.names_from_zip, kept ? 1 : 0);
        EXPECT_EQ(e.rec.naming.from_archive, kept ? 1 : 0);
        EXPECT_EQ(e.report.numbering, c.sensor ? 1 : 0);
        EXPECT_EQ(e.report.slot_base, c.sensor ? c.first : 0);
        EXPECT_EQ(e.rec.slot_base, c.sensor ? c.first : 0);
        EXPECT_STREQ(e.report.seq_base, e.rec.naming.base);
    }
}

// A clip name of 512 bytes or more cannot be a base name.
TEST(export_rawzip, LongClipName)
{
    RzSpec s = marked_frames(2);
    s.pattern = "%04lld.dng";
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    const std::string fits(511, 'n'), too_long(512, 'n');
    EXPECT_EQ(e.run(too_long.c_str()), -8);
    EXPECT_STREQ(e.report.err, "clip name too long");
    EXPECT_EQ(e.rec.begins, 0);
    Export ok(s);
    EXPECT_EQ(ok.run(fits.c_str()), 0) << ok.report.err;
    EXPECT_EQ(ok.rec.names()[1], fits + "_000001.dng");
}

// Progress asking to stop ends the export after that file; the cancel flag
// is seen before the next frame.
TEST(export_rawzip, Cancel)
{
    Export p(marked_frames(4));
    p.rec.stop_after_files = 1;
    EXPECT_EQ(p.run(), -6);
    EXPECT_STREQ(p.report.err, "cancelled");
    EXPECT_EQ(p.rec.files.size(), 1u);
    EXPECT_EQ(p.rec.progress.size(), 1u);
    EXPECT_EQ(p.report.files, 1);

    Export f(marked_frames(4));
    f.rec.cancel_after_files = 2;
    EXPECT_EQ(f.run(), -6);
    EXPECT_STREQ(f.report.err, "cancelled");
    EXPECT_EQ(f.rec.files.size(), 2u);

    Export now(marked_frames(4));
    now.rec.cancel = 1;
    EXPECT_EQ(now.run(), -6);
    EXPECT_EQ(now.rec.begins, 1);
    EXPECT_TRUE(now.rec.files.empty());
}

// A sink that fails to open or close, or a descriptor that refuses writes.
TEST(export_rawzip, SinkFailures)
{
    struct Case {
        const char *what;
        int fail_open, fail_close, full;
        int rc;
        const char *err;
        size_t opened;   // descriptors handed out
        int last_ok;     // close's ok of the last one
        bool last_written;
    } cases[] = {
        {"open", 1, -1, -1, -3, "the sink did not open clip_000001.dng", 1, 1, true},
        {"close", -1, 1, -1, -3, "the sink did not close clip_000001.dng", 2, 1, false},
        {"writes refused", -1, -1, 0, -4, "writing clip_000000.dng", 1, 0, false},
        {"WAV open", 2, -1, -1, -3, "the sink did not open clip.wav", 2, 1, true},
        {"WAV writes refused", -1, -1, 2, -4, "writing clip.wav", 3, 0, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RzSpec s = marked_frames(2);
        s.pattern = "%04lld.dng";
        WavgSpec w;
        w.frames = 100;
        RzExtra x = cliptest::extra("audio.wav", wavg_build(w));
        s.extras.push_back(x);
        Export e(s);
        ASSERT_EQ(e.clip.rc, 0);
        ASSERT_EQ(e.clip.ctx.sound_kind, 1);
        e.rec.fail_open_at = c.fail_open;
        e.rec.fail_close_at = c.fail_close;
        e.rec.full_at = c.full;
        EXPECT_EQ(e.run(), c.rc);
        EXPECT_STREQ(e.report.err, c.err);
        ASSERT_EQ(e.rec.files.size(), c.opened);
        EXPECT_EQ(e.rec.files.back().closed, 1);
        EXPECT_EQ(e.rec.files.back().ok, c.last_ok);
        EXPECT_EQ(e.rec.files.back().written, c.last_written);
        EXPECT_EQ(e.rec.open_now, -1);  // nothing left open
    }
}

// Without a close member the export leaves every descriptor to the sink.
TEST(export_rawzip, NoCloseMember)
{
    Export e(marked_frames(2));
    e.rec.with_close = false;
    ASSERT_EQ(e.run(), 0);
    for (const RecFile &f : e.rec.files)
        EXPECT_EQ(f.closed, 0);
    EXPECT_EQ(e.rec.events, (std::vector<std::string>{"begin", "open", "written", "progress", "open", "written",
                                                      "progress"}));
}

// The start timecode is printed only when it is not the default hour, and
// the frames' TimeCodes count on from it.
TEST(export_rawzip, StartTimecode)
{
    Export def(marked_frames(2));
    ASSERT_EQ(def.run(), 0);
    EXPECT_EQ(def.report.tc_start, 108000);
    EXPECT_EQ(def.json().find("tcStart"), std::string::npos);

    RzSpec s = marked_frames(2);
    s.dng.private_data = dngb_private_timecode(1, 1234);
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    ASSERT_EQ(e.run(), 0);
    EXPECT_EQ(e.report.tc_start, 1234);
    const std::string j = e.json();
    const std::string tail = ",\"tcStart\":1234,\"tcStartSec\":41.133333}";
    ASSERT_GE(j.size(), tail.size());
    EXPECT_EQ(j.substr(j.size() - tail.size()), tail);
    const RecFile &f = e.rec.files[1];
    EXPECT_EQ(std::vector<u8>(f.bytes.begin() + f.info.timecode_offset, f.bytes.begin() + f.info.timecode_offset + 4),
              exptest::bcd(1235, 30));
}

// TimeCodes near the 64-bit limit, and rates at and above 100 fps: the
// frames keep two BCD digits, the hours count the time of day.
TEST(export_rawzip, TimecodeLimits)
{
    struct Case {
        i64 start_tc;
        double fps;
        std::vector<u8> first;  // TimeCodes of slot 0
    } cases[] = {
        {INT64_MAX, 30, exptest::bcd((u64)INT64_MAX, 30)},
        {INT64_MAX - 1, 30, exptest::bcd((u64)INT64_MAX - 1, 30)},
        {3600 * 120 + 119, 120, {0x19, 0x00, 0x00, 0x01}},
        // Hours are a time of day: midnight and beyond start again at 0.
        {86399 * 30 + 29, 30, {0x29, 0x59, 0x59, 0x23}},
        {86400 * 30, 30, {0x00, 0x00, 0x00, 0x00}},
        {(50 * 3600 + 61) * 25 + 3, 25, {0x03, 0x01, 0x01, 0x02}},
        {0, 0.4, {0x00, 0x00, 0x00, 0x00}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.fps);
        Export e(marked_frames(2));
        ASSERT_EQ(e.clip.rc, 0);
        e.clip.ctx.start_tc = c.start_tc;
        e.clip.ctx.fps = c.fps;
        ASSERT_EQ(e.run(), 0);
        const RecFile &f = e.rec.files[0];
        EXPECT_EQ(std::vector<u8>(f.bytes.begin() + f.info.timecode_offset,
                                  f.bytes.begin() + f.info.timecode_offset + 4),
                  c.first);
    }
}

// Records without TimeCodes are written as they are; a record that is no DNG
// is counted and still written.
TEST(export_rawzip, UnpatchedRecords)
{
    RzSpec s = marked_frames(3);
    s.dng.timecodes.clear();
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &bytes, ZipwEntryOptions &) {
        if (f.entry == 1)
            bytes.assign(100, 'x');
    };
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    ASSERT_EQ(e.run(), 0);
    EXPECT_EQ(e.report.tc_absent, 3);
    EXPECT_EQ(e.report.tc_patched, 0);
    EXPECT_EQ(e.report.dng_unparsed, 1);
    EXPECT_EQ(e.rec.files[0].bytes, e.clip.built.dngs[0]);
    EXPECT_EQ(e.rec.files[1].bytes, std::vector<u8>(100, 'x'));
    EXPECT_EQ(e.rec.files[1].info.timecode_offset, 0);
}

// Every method gives the record's uncompressed bytes. When no frame passes
// its CRC-32, the ones that parse as DNGs still serve, each counted bad; no
// frame that parses fails.
TEST(export_rawzip, MethodsAndNoWholeFrame)
{
    for (int method : {0, 8, 93}) {
        SCOPED_TRACE(method);
        RzSpec s = marked_frames(3);
        s.method = method;
        Export e(s);
        ASSERT_EQ(e.clip.rc, 0);
        ASSERT_EQ(e.run(), 0);
        expect_frames_as_written(e, 3);
    }
    RzSpec s = marked_frames(2);
    s.frame_entry = [](const RzFrameInfo &, std::vector<uint8_t> &, ZipwEntryOptions &o) { o.crc_xor = 1; };
    {
        Export e(s);
        ASSERT_EQ(e.clip.rc, 0);
        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.report.bad_frames, 2);
        EXPECT_EQ(e.report.crc_fallback, 1);
        EXPECT_EQ(e.report.repeats, 0);
        ASSERT_EQ(e.rec.files.size(), 2u);
        expect_frames_as_written(e, 2);
    }
    // Not one frame parses: nothing to serve.
    s.frame_entry = [](const RzFrameInfo &, std::vector<uint8_t> &data, ZipwEntryOptions &o) {
        data.assign(100, 'x');
        o.crc_xor = 1;
    };
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    EXPECT_EQ(e.run(), -5);
    EXPECT_STREQ(e.report.err, "no whole frame");
    EXPECT_EQ(e.report.bad_frames, 2);
    EXPECT_EQ(e.report.crc_fallback, 1);
    EXPECT_TRUE(e.rec.files.empty());
}

// A far-off frame number asks for more than 50 million slots: refused
// before begin.
TEST(export_rawzip, SlotLimit)
{
    RzSpec s;
    s.names = {"x_000000000.dng", "x_060000000.dng"};
    s.count = 2;
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    EXPECT_EQ(e.run(), -5);
    EXPECT_STREQ(e.report.err, "more than 50 million slots \xE2\x80\x94 the timeline is corrupt");
    EXPECT_EQ(e.report.slots, 60000001);
    EXPECT_EQ(e.rec.begins, 0);
}

// The report's fields that come from the clip.
TEST(export_rawzip, ReportSetup)
{
    RzSpec s = marked_frames(3);
    s.comment_lines = {"AudioStretch:2"};
    s.index.enabled = true;
    Export e(s);
    ASSERT_EQ(e.clip.rc, 0);
    ASSERT_EQ(e.run(), 0);
    EXPECT_EQ(e.report.frames, 3);
    EXPECT_EQ(e.report.fps, 30);
    EXPECT_EQ(e.report.fpsi, 30);
    EXPECT_EQ(e.report.capture_fps, 30);
    EXPECT_EQ(e.report.audio_stretch, 2);
    EXPECT_EQ(e.report.timeline, 2);
    EXPECT_EQ(e.report.index, 1);
    EXPECT_EQ(e.report.tc_start_sec, 3600);
    EXPECT_EQ(e.report.audio, 0);
}

// A context marked .lirvo goes the .lirvo road: without a reader no frame
// decodes, and nothing but begin reaches the sink.
TEST(export_rawzip, LirvoRoad)
{
    Export e(marked_frames(1));
    e.clip.ctx.container = CLIP_CONTAINER_LIRVO;
    EXPECT_EQ(e.run(), -5);
    e.clip.ctx.container = CLIP_CONTAINER_ZIP;
    EXPECT_STREQ(e.report.err, "no whole frame");
    EXPECT_EQ(e.report.lirvo, 1);
    EXPECT_EQ(e.report.bad_frames, 1);
    EXPECT_EQ(e.rec.events, std::vector<std::string>{"begin"});
}

// A recording without directory whose third DEFLATE frame lost the end of its
// stream and was closed by a descriptor without signature: the clip keeps the
// nine whole frames, counts the lost one with its reason, and the export
// repeats the frame before it over its slot. Frames whose CRC-32 the archive
// does not hold (stored, descriptors without signature) are counted as such
// and never flagged bad.
TEST(export_rawzip, LostRecordAndUncheckedFrames)
{
    struct Case {
        const char *name;
        bool lost;  // frame 2 lost; else every frame stored without a CRC-32
    };
    for (const Case c : {Case{"lost DEFLATE record", true}, Case{"stored frames without CRC-32", false}}) {
        SCOPED_TRACE(c.name);
        RzSpec s = marked_frames(10);
        s.method = c.lost ? 8 : 0;
        s.archive.directory = false;
        const bool lost = c.lost;
        s.frame_entry = [lost](const RzFrameInfo &f, std::vector<u8> &, ZipwEntryOptions &o) {
            o.local_sizes = ZIPW_LOCAL_RECORDER;
            o.descriptor = lost ? ZIPW_DESC_SIG : ZIPW_DESC_NOSIG;
            if (lost && f.entry == 2) {
                o.descriptor = ZIPW_DESC_NOSIG;
                o.data_cut_bytes = 100;
            }
        };
        Export e(s);
        ASSERT_EQ(e.clip.rc, 0) << e.clip.ctx.error;
        const ClipContext &ctx = e.clip.ctx;
        EXPECT_EQ(ctx.frame_count, c.lost ? 9 : 10);
        EXPECT_EQ(ctx.damaged_records, c.lost ? 1 : 0);
        EXPECT_EQ(ctx.crc_none_records, c.lost ? 0 : 10);
        EXPECT_EQ(ctx.missing_slots, c.lost ? 1 : 0);
        EXPECT_STREQ(ctx.damage_text, c.lost ? "frame_0002.dng: size left open and no signed data descriptor found" : "");
        char *meta = clip_meta_json(&ctx);
        ASSERT_NE(meta, nullptr);
        const std::string m = meta;
        free(meta);
        EXPECT_EQ(m.find("\"damagedRecords\":1,\"damage\":\"frame_0002.dng: size left open") != std::string::npos,
                  c.lost);
        EXPECT_EQ(m.find("\"crcNone\":10,") != std::string::npos, !c.lost);

        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.report.slots, 10);
        EXPECT_EQ(e.report.repeats, c.lost ? 1 : 0);
        EXPECT_EQ(e.report.bad_frames, 0);
        EXPECT_EQ(e.rec.files.size(), 10u);
        const std::string j = e.json();
        EXPECT_EQ(j.find(",\"damagedRecords\":1,\"damage\":\"frame_0002.dng: ") != std::string::npos, c.lost) << j;
        EXPECT_EQ(j.find(",\"crcNone\":10") != std::string::npos, !c.lost) << j;
    }
}
