// The sound of a RAW-ZIP export: the WAV entry rewritten with a bext
// TimeReference (inserted bext, patched bext with its reserved bytes
// cleared, fact and size corrections, odd chunks and sizes, refused
// headers), other sound entries copied unchanged or only described, and the
// RIFF limit.
#include <cmath>
#include <cstring>

#include "core/clip/export/export_internal.h"
#include "tests/clip/export/export_test_util.h"
#include "tools/wavgen/wav_gen.h"

using exptest::Export;
using exptest::RecFile;

namespace {

struct Chunk {
    std::string id;
    u64 offset;  // of the id
    u32 size;
};

std::vector<Chunk> chunks(const std::vector<u8> &f)
{
    std::vector<Chunk> v;
    for (u64 pos = 12; pos + 8 <= f.size();) {
        const u32 size = vx_le32(&f[pos + 4]);
        v.push_back({std::string((const char *)&f[pos], 4), pos, size});
        pos += 8 + (u64)size + (size & 1);
    }
    return v;
}

std::string ids(const std::vector<Chunk> &v)
{
    std::string s;
    for (const Chunk &c : v)
        s += (s.empty() ? "" : ",") + c.id;
    return s;
}

const Chunk *find(const std::vector<Chunk> &v, const char *id)
{
    for (const Chunk &c : v)
        if (c.id == id)
            return &c;
    return nullptr;
}

// Two frames at 30 fps and a sound entry.
RzSpec with_sound(const std::vector<u8> &sound, const std::string &name = "audio.wav", int method = 0)
{
    RzSpec s;
    s.count = 2;
    s.pattern = "f_%04lld.dng";
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.extras.push_back(cliptest::extra(name, sound, -1, method));
    return s;
}

// The export succeeded without its sound: skipped for why; handed_back when
// its file was opened and then handed back unfinished.
void expect_sound_skipped(const Export &e, const char *why, bool handed_back)
{
    EXPECT_STREQ(e.report.err, "");
    EXPECT_EQ(e.report.skipped_files, 1);
    EXPECT_STREQ(e.report.skipped, why);
    EXPECT_EQ(e.report.audio_written, 0);
    ASSERT_EQ(e.rec.files.size(), handed_back ? 3u : 2u);
    if (handed_back) {
        EXPECT_EQ(e.rec.files[2].ok, 0);
        EXPECT_FALSE(e.rec.files[2].written);
    }
}

// The TimeReference of a WAV copy with the estimated start (no stretch).
u64 estimated_time_ref(double video_s, double sound_s, int rate, double tc_start_s = 3600)
{
    const double start = 1.0 * 0.11 + video_s - sound_s;
    return (u64)round((tc_start_s + start) * rate);
}

const RecFile *wav_file(const Export &e)
{
    for (const RecFile &f : e.rec.files)
        if (f.info.kind == EXPORT_FILE_WAV)
            return &f;
    return nullptr;
}

}  // namespace

// No bext: one of 610 bytes goes just before data, the RIFF size grows by
// 610 and the samples stay as they are.
TEST(export_rawzip_wav, BextInserted)
{
    WavgSpec w;
    const std::vector<u8> in = wavg_build(w);
    Export e(with_sound(in));
    ASSERT_EQ(e.clip.rc, 0);
    ASSERT_EQ(e.clip.ctx.sound_kind, 1);
    ASSERT_EQ(e.run(), 0) << e.report.err;
    const RecFile *f = wav_file(e);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->name, "f.wav");
    EXPECT_EQ(f->mime, "audio/x-wav");
    EXPECT_EQ(f->info.source_index, e.clip.ctx.sound_entry);
    EXPECT_EQ(f->info.slot, -1);
    EXPECT_EQ(f->info.bytes, f->bytes.size());
    const std::vector<u8> &out = f->bytes;
    ASSERT_EQ(out.size(), in.size() + 610);
    EXPECT_EQ(vx_le32(&out[4]), vx_le32(&in[4]) + 610);
    const std::vector<Chunk> c = chunks(out);
    EXPECT_EQ(ids(c), "fmt ,bext,data");
    std::vector<u8> bext(610);
    wav_bext_build(bext.data(), e.report.time_ref);
    EXPECT_EQ(std::vector<u8>(out.begin() + 36, out.begin() + 36 + 610), bext);
    EXPECT_EQ(std::vector<u8>(out.begin() + 36 + 610, out.end()), std::vector<u8>(in.begin() + 36, in.end()));
    EXPECT_EQ(e.report.bext_added, 1);
    EXPECT_EQ(e.report.wav_fixed, 1);  // the RIFF size
    EXPECT_EQ(e.report.audio_written, 1);
    EXPECT_EQ(e.report.audio_start_src, 3);
    EXPECT_EQ(e.report.time_ref, estimated_time_ref(2.0 / 30, 0.1, 48000));
    EXPECT_EQ(e.rec.progress.back().files_expected, 3);
    EXPECT_EQ(e.report.files, 3);
}

// A bext of the archive keeps its place and text: its TimeReference is set
// and its reserved bytes cleared (and counted).
TEST(export_rawzip_wav, BextPatched)
{
    for (bool first : {false, true}) {
        SCOPED_TRACE(first);
        WavgSpec w;
        w.bext = true;
        w.bext_first = first;
        w.time_reference = 12345;
        std::vector<u8> in = wavg_build(w);
        const std::vector<Chunk> cin = chunks(in);
        const Chunk *b = find(cin, "bext");
        ASSERT_TRUE(b);
        // Reserved area: bytes 430..609 of the chunk; every third byte set.
        int set = 0;
        for (u64 k = 430; k < 610; k += 3, set++)
            in[b->offset + k] = 0xA5;
        Export e(with_sound(in));
        ASSERT_EQ(e.clip.ctx.sound_kind, 1);
        ASSERT_EQ(e.run(), 0) << e.report.err;
        const std::vector<u8> &out = wav_file(e)->bytes;
        ASSERT_EQ(out.size(), in.size());
        EXPECT_EQ(e.report.bext_reserved, set);
        EXPECT_EQ(e.report.bext_added, 0);
        EXPECT_EQ(e.report.wav_fixed, 0);
        std::vector<u8> want = in;
        vx_put_le64(&want[b->offset + 346], e.report.time_ref);
        memset(&want[b->offset + 430], 0, 180);
        EXPECT_EQ(out, want);
    }
}

// Headers the copy corrects or keeps: a fact count, an odd chunk with its
// pad, a short bext, a data size beyond the entry, an odd data size.
TEST(export_rawzip_wav, HeaderCases)
{
    struct Case {
        const char *what;
        WavgSpec w;
        std::string chunk_ids;
        int bext_added;
        int wav_fixed;
    };
    std::vector<Case> cases;
    {
        Case c{"float with fact", {}, "fmt ,fact,bext,data", 1, 2};
        c.w.format = 3;
        c.w.bits = 32;
        c.w.fmt_bytes = 18;
        c.w.fact = true;
        cases.push_back(c);
    }
    {
        Case c{"odd chunk", {}, "fmt ,junk,bext,data", 1, 1};
        c.w.before_data.push_back({"junk", {1, 2, 3}});
        cases.push_back(c);
    }
    {
        Case c{"short bext", {}, "fmt ,bext,bext,data", 1, 1};
        c.w.bext = true;
        c.w.bext_bytes = 300;
        cases.push_back(c);
    }
    {
        Case c{"data size beyond the entry", {}, "fmt ,bext,data", 1, 2};
        c.w.data_size = 1 << 20;
        cases.push_back(c);
    }
    {
        Case c{"odd data size", {}, "fmt ,bext,data", 1, 1};
        c.w.channels = 1;
        c.w.bits = 8;
        c.w.frames = 101;
        cases.push_back(c);
    }
    {
        Case c{"chunk after data", {}, "fmt ,bext,data", 1, 1};
        c.w.after_data.push_back({"LIST", {'a', 'b', 'c', 'd'}});
        cases.push_back(c);
    }
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<u8> in = wavg_build(c.w);
        const u64 data_at = wavg_data_offset(c.w);
        const std::vector<Chunk> ci = chunks(in);
        if (const Chunk *fact = find(ci, "fact"))  // a count the copy must correct
            vx_put_le32(&in[fact->offset + 8], 1);
        Export e(with_sound(in));
        ASSERT_EQ(e.clip.ctx.sound_kind, 1);
        ASSERT_EQ(e.run(), 0) << e.report.err;
        const std::vector<u8> &out = wav_file(e)->bytes;
        const std::vector<Chunk> co = chunks(out);
        EXPECT_EQ(ids(co), c.chunk_ids);
        EXPECT_EQ(e.report.bext_added, c.bext_added);
        EXPECT_EQ(e.report.wav_fixed, c.wav_fixed);
        const Chunk *data = find(co, "data");
        ASSERT_TRUE(data);
        const u64 frames = e.clip.ctx.sound_frames, bytes = frames * (u64)e.clip.ctx.sound_block_align;
        EXPECT_EQ(data->size, bytes);
        const u64 riff = data->offset + bytes + (bytes & 1);
        EXPECT_EQ(vx_le32(&out[4]), riff);
        EXPECT_EQ(out.size(), riff + 8);
        EXPECT_EQ(std::vector<u8>(out.begin() + (i64)data->offset + 8, out.begin() + (i64)(data->offset + 8 + bytes)),
                  std::vector<u8>(in.begin() + (i64)data_at, in.begin() + (i64)(data_at + bytes)));
        if (bytes & 1) {
            EXPECT_EQ(out.back(), 0);
        }
        if (const Chunk *fact = find(co, "fact")) {
            EXPECT_EQ(vx_le32(&out[fact->offset + 8]), frames);
        }
        const Chunk *junk = find(co, "junk");
        if (junk) {
            EXPECT_EQ(std::vector<u8>(out.begin() + (i64)junk->offset + 8, out.begin() + (i64)junk->offset + 12),
                      (std::vector<u8>{1, 2, 3, 0}));
        }
    }
}

// The start from the archive comment, and the slot base of frames numbered
// by the sensor, both move the TimeReference.
TEST(export_rawzip_wav, TimeReference)
{
    WavgSpec w;
    RzSpec s = with_sound(wavg_build(w));
    s.comment_lines = {"AudioOffsetUs:250000"};
    Export e(s);
    ASSERT_EQ(e.run(), 0);
    EXPECT_EQ(e.report.audio_start_src, 1);
    EXPECT_DOUBLE_EQ(e.report.audio_start, 0.25);
    EXPECT_EQ(e.report.time_ref, (u64)round(3600.25 * 48000));

    RzSpec b = with_sound(wavg_build(w));
    b.first = 1000;
    b.comment_lines = {"DngNumbering:sensor", "AudioOffsetUs:0"};
    b.index.enabled = true;
    Export n(b);
    ASSERT_EQ(n.clip.ctx.numbering_check, 1);
    ASSERT_EQ(n.run(), 0);
    EXPECT_EQ(n.report.slot_base, 1000);
    EXPECT_EQ(n.report.time_ref, (u64)round((3600 + 1000.0 / 30 + 0) * 48000));
    EXPECT_EQ(n.rec.files[0].name, "f_1000.dng");
}

// Headers the copy refuses, before any file is opened for the sound: the
// export fails with the reason (only sample data that cannot be read skips
// the sound).
TEST(export_rawzip_wav, RefusedHeaders)
{
    struct Case {
        const char *what;
        bool rf64;
        i64 offset_shift;  // added to the data offset the clip found
        int block_align;   // replaces the clip's when >= 0
        const char *err;
    } cases[] = {
        {"RF64", true, 0, -1, "WAV header audio.wav not read (RF64 is not supported)"},
        {"header under 20 bytes", false, -30, -1, "WAV header audio.wav not parsed"},
        {"header past 64 KiB", false, 65536, -1, "WAV header audio.wav not parsed"},
        {"no block align", false, 0, 0, "WAV header audio.wav not parsed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        WavgSpec w;
        w.rf64 = c.rf64;
        Export e(with_sound(wavg_build(w)));
        ASSERT_EQ(e.clip.ctx.sound_kind, 1);
        e.clip.ctx.sound_data_offset += (u64)c.offset_shift;
        if (c.block_align >= 0)
            e.clip.ctx.sound_block_align = c.block_align;
        EXPECT_EQ(e.run(), -5);
        EXPECT_STREQ(e.report.err, c.err);
        EXPECT_EQ(e.report.skipped_files, 0);
        EXPECT_EQ(e.rec.files.size(), 2u);
    }
}

// Sample data that cannot be read: the file is handed back with ok 0 and
// the sound is skipped.
TEST(export_rawzip_wav, DataUnreadable)
{
    WavgSpec w;
    Export e(with_sound(wavg_build(w)));
    e.clip.ctx.sound_frames += 1 << 20;
    EXPECT_EQ(e.run(), 0);
    expect_sound_skipped(e, "WAV data cannot be read", true);
}

// Sound entries the copy does not rewrite: copied unchanged (kind 3) under
// the base name and the entry's extension, or only described (kind 2).
TEST(export_rawzip_wav, OtherSound)
{
    WavgSpec w;
    const std::vector<u8> wav = wavg_build(w);
    const std::vector<u8> aac(3001, 0x5A);
    struct Case {
        const char *what;
        std::string entry;
        const std::vector<u8> *bytes;
        int method;
        int kind;
        const char *name;  // of the copy, null for none
        const char *mime;
    } cases[] = {
        {"compressed WAV", "audio.wav", &wav, 8, 3, "f.wav", "audio/x-wav"},
        {"ZSTD AAC", "audio.aac", &aac, 93, 3, "f.aac", "application/octet-stream"},
        {"stored AAC below a dotted folder", "snd.v1/Audio.AAC", &aac, 0, 3, "f.AAC", "application/octet-stream"},
        {"M4A", "audio.m4a", &aac, 0, 2, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Export e(with_sound(*c.bytes, c.entry, c.method));
        ASSERT_EQ(e.clip.rc, 0);
        ASSERT_EQ(e.clip.ctx.sound_kind, c.kind);
        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.report.audio, c.kind);
        if (c.name) {
            ASSERT_EQ(e.rec.files.size(), 3u);
            const RecFile &f = e.rec.files[2];
            EXPECT_EQ(f.name, c.name);
            EXPECT_EQ(f.mime, c.mime);
            EXPECT_EQ(f.bytes, *c.bytes);
            EXPECT_EQ(f.info.kind, 2);
            EXPECT_EQ(f.info.source_index, e.clip.ctx.sound_entry);
            EXPECT_EQ(e.report.audio_written, 1);
            EXPECT_EQ(e.rec.progress.back().files_expected, 3);
        } else {
            EXPECT_EQ(e.rec.files.size(), 2u);
            EXPECT_EQ(e.report.audio_written, 0);
            EXPECT_EQ(e.report.audio_offset, zip_entry_data_offset(&e.clip.ctx.zip, e.clip.ctx.sound_entry));
            EXPECT_EQ(e.report.audio_size, c.bytes->size());
            EXPECT_EQ(e.report.audio_start_src, 4);
            EXPECT_EQ(e.report.audio_start, 0);
            EXPECT_EQ(e.rec.progress.back().files_expected, 2);
        }
    }
}

// A sound entry that cannot be unpacked, whatever size it declares: it
// goes through fixed buffers, so the failure shows while it is copied; its
// file is handed back with ok 0 and the sound is skipped.
TEST(export_rawzip_wav, EntryCopyFailures)
{
    struct Case {
        const char *what;
        u64 usize;
    } cases[] = {
        {"corrupt", 5000},
        {"declaring 3 GiB", 3ull << 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RzSpec s = with_sound(std::vector<u8>(64, 0xEE), "audio.flac");
        s.extras.back().o.method = 8;
        s.extras.back().o.raw = true;
        s.extras.back().o.raw_usize = c.usize;
        Export e(s);
        ASSERT_EQ(e.clip.ctx.sound_kind, 3);
        EXPECT_EQ(e.run(), 0);
        expect_sound_skipped(e, "record audio.flac cannot be unpacked", true);
    }
}

// The RIFF size keeps within 32 bits: the data is cut to whole sample frames
// below the limit and the cut is reported.
TEST(export_rawzip_wav, RiffLimit)
{
    int cut = 0;
    EXPECT_EQ(wav_data_bytes(1000, 4, 44, &cut), 4000u);
    EXPECT_EQ(cut, 0);
    const u64 limit = 0xFFFFFFF6ull - 44;
    EXPECT_EQ(wav_data_bytes((i64)(limit / 6), 6, 44, &cut), limit / 6 * 6);
    EXPECT_EQ(cut, 0);
    EXPECT_EQ(wav_data_bytes((i64)(limit / 6) + 1, 6, 44, &cut), limit / 6 * 6);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(wav_data_bytes(INT64_MAX, 65535, 44, &cut), limit / 65535 * 65535);
    EXPECT_EQ(cut, 1);
    EXPECT_EQ(wav_data_bytes(0, 4, 44, &cut), 0u);
    EXPECT_EQ(wav_data_bytes(10, 0, 44, &cut), 0u);

    // In a copy: the clip claims more frames than the RIFF can hold; the cut
    // is counted before the short read ends the sound (skipped).
    WavgSpec w;
    Export e(with_sound(wavg_build(w)));
    e.clip.ctx.sound_frames = (i64)1 << 31;
    EXPECT_EQ(e.run(), 0);
    EXPECT_EQ(e.report.skipped_files, 1);
    EXPECT_EQ(e.report.wav_fixed, 3);  // the cut, the data size, the RIFF size
}

// Sample positions of a time: rounded, 0 when not positive, not finite or
// beyond 64 bits.
TEST(export_rawzip_wav, SamplesAt)
{
    EXPECT_EQ(audio_samples_at(3600, 0.25, 48000), 172812000u);
    EXPECT_EQ(audio_samples_at(0.25, 0, 2), 1u);
    EXPECT_EQ(audio_samples_at(-1, 0.5, 48000), 0u);
    EXPECT_EQ(audio_samples_at(NAN, 0, 48000), 0u);
    EXPECT_EQ(audio_samples_at(INFINITY, 0, 48000), 0u);
    EXPECT_EQ(audio_samples_at(1e300, 0, 48000), 0u);
    EXPECT_EQ(audio_samples_at(4e14, 0, 48000), 0u);
}
