// RAW-ZIP clip open, first frame: the head-only read, the kept record, damaged
// and oversized first records, the first-frame warp refresh, and what an open
// reads from a large archive.
#include <algorithm>
#include <functional>

#include "core/clip/clip_internal.h"
#include "core/clip/zip_frame_warp.h"
#include "tests/clip/clip_test_util.h"
#include "tools/wavgen/wav_gen.h"

using cliptest::Clip;
using cliptest::extra;

namespace {

// Everything of two DngInfos, the owned arrays by content.
void expect_same_info(const DngInfo &a, const DngInfo &b)
{
    // x and y are byte copies that borrow the arrays of a and b, so pointers can be cleared below
    // without touching the caller's infos. Nothing here may free them.
    DngInfo x, y;
    memcpy(&x, &a, sizeof x);
    memcpy(&y, &b, sizeof y);
    // The counts have to agree before the loop, which indexes both sides by x's count. A failed
    // ASSERT leaves only this helper; the calling test goes on.
    ASSERT_EQ(x.strip_count, y.strip_count);
    for (u32 i = 0; i < x.strip_count; i++) {
        EXPECT_EQ(x.strip_offsets[i], y.strip_offsets[i]);
        EXPECT_EQ(x.strip_byte_counts[i], y.strip_byte_counts[i]);
    }
    ASSERT_EQ(x.n_linearization, y.n_linearization);
    // An empty table may have a null pointer, which must not reach memcmp. Entries are two bytes
    // each.
    if (x.n_linearization) {
        EXPECT_EQ(0, memcmp(x.linearization, y.linearization, x.n_linearization * 2));
    }
    ASSERT_EQ(x.gain_maps.n_maps, y.gain_maps.n_maps);
    for (u32 i = 0; i < x.gain_maps.n_maps; i++) {
        GainMap &m = x.gain_maps.maps[i], &n = y.gain_maps.maps[i];
        EXPECT_EQ(0, memcmp(m.gains, n.gains, (size_t)m.map_points_v * m.map_points_h * m.map_planes * 4));
        // Two opens allocate their gains separately, so the addresses differ even when the
        // contents match. Once compared by content they are cleared for the memcmp of the whole
        // struct.
        m.gains = n.gains = nullptr;
    }
    x.strip_offsets = y.strip_offsets = x.strip_byte_counts = y.strip_byte_counts = nullptr;
    x.linearization = y.linearization = nullptr;
    // This covers every remaining field, the map dimensions included, and also the padding bytes.
    // A new owned pointer in DngInfo must be compared and cleared above, or two equal infos will
    // differ here.
    EXPECT_EQ(0, memcmp(&x, &y, sizeof x)) << "DngInfo differs";
}

RzSpec full_frames(int n)
{
    RzSpec s;
    s.count = n;
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // one.
    EXPECT_TRUE(dngb_preset("full", &s.dng));
    return s;
}

// Bytes read inside [lo, hi) according to a read log.
uint64_t bytes_inside(const std::vector<std::pair<uint64_t, uint64_t>> &log, uint64_t lo, uint64_t hi)
{
    uint64_t n = 0;
    for (auto &r : log) {
        // Clips each (offset, length) read to the range: a read of 50 bytes at 100 against [120,
        // 200) gives a = 120, b = 150 and adds 30. Bytes read twice count twice.
        const uint64_t a = std::max(r.first, lo), b = std::min(r.first + r.second, hi);
        // The offsets are unsigned, so for a read outside the range b - a would wrap to a huge
        // number.
        if (b > a)
            n += b - a;
    }
    return n;
}

// The reads of a clip open besides those of its directory read (which, for a
// small archive, takes in the whole file with its tail).
std::vector<std::pair<uint64_t, uint64_t>> open_reads(Clip &c, u32 flags)
{
    std::vector<std::pair<uint64_t, uint64_t>> dir, all;
    {
        // The directory read has its own counter in its own block, gone before the one for the
        // open starts.
        vxtest::CountingFileOps count;
        ZipArchive z{};
        char err[256];
        EXPECT_EQ(zip_read_directory(&z, c.fd, err, sizeof err), 0);
        zip_archive_close(&z);
        dir = count.log();
    }
    {
        vxtest::CountingFileOps count;
        c.open(flags);
        all = count.log();
    }
    // Each directory read takes out one equal (offset, length) pair at most. If the open repeats
    // such a read, the second one stays in the result and is counted.
    for (auto &r : dir) {
        auto it = std::find(all.begin(), all.end(), r);
        if (it != all.end())
            all.erase(it);
    }
    return all;
}

// The value offset field of tag `tag` in IFD0 of a little-endian TIFF.
size_t ifd0_value_field(const std::vector<uint8_t> &t, uint16_t tag)
{
    // The TIFF header holds the IFD offset at byte 4. The IFD is a 2-byte count and then 12-byte
    // entries with the value field 8 bytes in: for an IFD at 8, entry 2 starts at 8 + 2 + 24 = 34
    // and its field is at 42.
    const uint32_t ifd = vx_le32(&t[4]);
    const uint16_t n = vx_le16(&t[ifd]);
    for (uint32_t i = 0; i < n; i++) {
        const size_t e = ifd + 2 + 12 * (size_t)i;
        if (vx_le16(&t[e]) == tag)
            return e + 8;
    }
    // 0 can stand for "tag not found" because the TIFF header occupies that offset.
    return 0;
}

}  // namespace

// Opens each archive with and without the head-only flag and expects the same parsed info. Layouts
// that rule out a head-only read must fall back to the whole record, not fail.
TEST(ClipOpenZip, HeadOnlyFirstFrame)
{
    struct Case {
        const char *name;
        bool strips_before, values_before, big_endian;
        int method;
        // Expected first_head_only when the flag is given.
        int head_only;
    } cases[] = {
        {"strips before IFD0", true, false, false, 0, 1},
        {"strips before IFD0, big-endian", true, false, true, 0, 1},
        {"strips after the IFD", false, false, false, 0, 1},
        {"a value before IFD0", true, true, false, 0, 0},
        {"compressed record", true, false, false, 8, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RzSpec s = full_frames(3);
        s.dng.data_before_ifd0 = k.strips_before;
        s.dng.values_before_ifd0 = k.values_before;
        s.dng.big_endian = k.big_endian;
        s.method = k.method;
        // Both opens skip the warp scan, so the warp fields inside first_dng come from the first
        // record alone and can be compared.
        Clip whole(s, CLIP_OPEN_NO_WARP_SCAN);
        ASSERT_EQ(whole.rc, 0) << whole.ctx.error;
        ASSERT_EQ(whole.ctx.first_dng_ok, 1) << whole.ctx.error;
        EXPECT_EQ(whole.ctx.first_head_only, 0);

        Clip head(s);
        const auto log = open_reads(head, CLIP_OPEN_HEAD_ONLY | CLIP_OPEN_NO_WARP_SCAN);
        ASSERT_EQ(head.rc, 0) << head.ctx.error;
        ASSERT_EQ(head.ctx.first_dng_ok, 1) << head.ctx.error;
        EXPECT_EQ(head.ctx.first_head_only, k.head_only);
        expect_same_info(whole.ctx.first_dng, head.ctx.first_dng);
        const ZipwEntryInfo &e = head.built.entries[0];
        const uint64_t read = bytes_inside(log, e.data_offset, e.data_offset + e.compressed_size);
        // The sum counts repeated bytes again, so the equality below also fails if part of the
        // head is read twice.
        if (k.head_only && k.strips_before) {
            EXPECT_EQ(read, e.uncompressed_size - head.ctx.first_dng.data_bytes);  // no strip byte read
        }
        EXPECT_EQ(head.ctx.first_record, nullptr);
    }
}

// Keeping the record and reading only the head can be asked for together. A stored record then
// still reports first_head_only, yet the kept bytes must be the entire entry, strips included.
TEST(ClipOpenZip, KeptRecordEqualsTheEntry)
{
    for (u32 flags : {CLIP_OPEN_KEEP_RECORD, CLIP_OPEN_KEEP_RECORD | CLIP_OPEN_HEAD_ONLY}) {
        for (int method : {0, 8, 93}) {
            SCOPED_TRACE(testing::Message() << "flags " << flags << " method " << method);
            RzSpec s = full_frames(2);
            s.dng.data_before_ifd0 = true;
            s.method = method;
            Clip c(s, flags);
            ASSERT_EQ(c.rc, 0) << c.ctx.error;
            ASSERT_EQ(c.ctx.first_dng_ok, 1);
            EXPECT_EQ(c.ctx.first_head_only, (flags & CLIP_OPEN_HEAD_ONLY) && method == 0 ? 1 : 0);
            // Info-ZIP reads no ZSTD: the builder's bytes stand in there.
            std::string unzipped(c.built.dngs[0].begin(), c.built.dngs[0].end());
            if (method != 93) {
                unzipped.clear();
                ASSERT_EQ(vxtest::run("unzip -p '" + c.path + "' frame_00000000.dng", &unzipped), 0);
            }
            ASSERT_NE(c.ctx.first_record, nullptr);
            ASSERT_EQ(c.ctx.first_record_len, unzipped.size());
            EXPECT_EQ(0, memcmp(c.ctx.first_record, unzipped.data(), unzipped.size()));
        }
    }
}

// Damage to the first record must not fail the open: rc stays 0 and all three frames are listed,
// while first_dng_ok is 0 and the error names the cause.
TEST(ClipOpenZip, DamagedFirstRecord)
{
    struct Case {
        const char *name;
        // Changes the record bytes, the ZIP entry options or both, before the entry is written.
        std::function<void(std::vector<uint8_t> &, ZipwEntryOptions &)> damage;
        const char *comment;
        const char *error;
        double fps;
        // 2 goes with a rate from the archive comment, 0 with the fallback of 24 when there is no
        // comment.
        int fps_source;
    } cases[] = {
        {"corrupt DEFLATE data",
         [](std::vector<uint8_t> &b, ZipwEntryOptions &o) {
             o.method = 8;
             o.raw = true;
             o.raw_usize = b.size();
             // The low three bits of 0xFF mean "final block, type 3" in DEFLATE. Type 3 is
             // reserved, so decoding fails at the first block header.
             std::fill(b.begin(), b.end(), 0xFF);
         },
         "FrameRate:25", "first frame (frame_00000000.dng, ZIP DEFLATE): compressed record data is corrupt", 25, 2},
        {"no TIFF", [](std::vector<uint8_t> &b, ZipwEntryOptions &) { memcpy(b.data(), "xxxxxxxx", 8); }, nullptr,
         "not TIFF", 24, 0},
        {"2^40-byte DEFLATE record",
         [](std::vector<uint8_t> &, ZipwEntryOptions &o) {
             o.method = 8;
             o.declared_usize = 1ll << 40;
         },
         nullptr, "first frame (frame_00000000.dng, ZIP DEFLATE): record size does not match", 24, 0},
        // Below the size limit, but more than the data can give: no buffer
        // of that size is made (max_record_bytes below).
        {"1000 MiB DEFLATE record",
         [](std::vector<uint8_t> &, ZipwEntryOptions &o) {
             o.method = 8;
             o.declared_usize = 1000ll << 20;
         },
         nullptr, "first frame (frame_00000000.dng, ZIP DEFLATE): record size does not match", 24, 0},
        {"1000 MiB ZSTD record",
         [](std::vector<uint8_t> &, ZipwEntryOptions &o) {
             o.method = 93;
             o.declared_usize = 1000ll << 20;
         },
         nullptr, "first frame (frame_00000000.dng, ZIP ZSTD): record size does not match", 24, 0},
        {"2^40-byte STORE record",
         [](std::vector<uint8_t> &, ZipwEntryOptions &o) {
             // A stored entry has equal compressed and uncompressed sizes, so both are raised
             // together. Raising one alone would test a mismatch between the two fields instead.
             o.declared_usize = 1ll << 40;
             o.declared_csize = 1ll << 40;
         },
         nullptr, "first frame (frame_00000000.dng, ZIP STORE): record size does not match", 24, 0},
        {"unknown method",
         [](std::vector<uint8_t> &b, ZipwEntryOptions &o) {
             o.method = 12;
             o.raw = true;
             o.raw_usize = b.size();
         },
         "FrameRate:50", "first frame (frame_00000000.dng, ZIP BZIP2): ZIP compression method not supported (only STORE, DEFLATE, ZSTD)",
         50, 2},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RzSpec s;
        s.count = 3;
        // Every record carries 30 fps, but no case expects 30: a rate from a first record that
        // failed must not show up in the result.
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        if (k.comment)
            s.comment_lines = {k.comment};
        auto damage = k.damage;
        s.frame_entry = [damage](const RzFrameInfo &f, std::vector<uint8_t> &b, ZipwEntryOptions &o) {
            if (f.entry == 0)
                damage(b, o);
        };
        // The second set asks for the record to be kept, and first_record must still be null after
        // a failure.
        for (u32 flags : {0u, CLIP_OPEN_HEAD_ONLY | CLIP_OPEN_KEEP_RECORD}) {
            Clip c(s, flags);
            ASSERT_EQ(c.rc, 0) << c.ctx.error;
            EXPECT_EQ(c.ctx.first_dng_ok, 0);
            EXPECT_STREQ(c.ctx.error, k.error);
            EXPECT_EQ(c.ctx.fps, k.fps);
            EXPECT_EQ(c.ctx.fps_source, k.fps_source);
            EXPECT_EQ(c.ctx.first_record, nullptr);
            EXPECT_EQ(c.ctx.frame_count, 3);
            // Frame 1 is undamaged, so its size is the bound. A buffer sized from a declared 1000
            // MiB would exceed it by far.
            EXPECT_LE(c.ctx.max_record_bytes, c.built.dngs[1].size());
            EXPECT_EQ(c.ctx.tc_source, -1);
        }
    }
}

TEST(ClipOpenZip, WarpScan)
{
    struct Case {
        const char *name;
        std::vector<int> full_at;   // frame entries with a full warp
        std::vector<int> deflate_at;
        // scan_examined counts frame 0 as well: a full warp on frame 3 gives 4 (frames 0 to 3).
        // With frame 2 compressed the scan stops after 0 and 1, giving 2, and the source stays 0.
        int scan_source, scan_examined;
        int radial;  // first warp radial after the scan
    } cases[] = {
        {"full warp on frame 3", {3}, {}, 3, 4, 0},
        {"only radial warps", {}, {}, 0, 6, 1},
        {"full warp on frame 0", {0, 3}, {}, 0, 1, 0},
        {"a compressed frame ends the scan", {3}, {2}, 0, 2, 1},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.name);
        RzSpec s;
        s.count = 6;
        auto full_at = k.full_at;
        s.frame_dng = [full_at](const RzFrameInfo &f, DngbSpec &d) {
            d.opcode_list[2] = rz_warp_list(std::count(full_at.begin(), full_at.end(), f.entry) > 0);
        };
        for (int e : k.deflate_at)
            s.method_at.push_back({e, 8});
        Clip c(s);
        ASSERT_EQ(c.rc, 0) << c.ctx.error;
        const WarpParams &w = c.ctx.first_dng.warp;
        EXPECT_EQ(w.valid, 1);
        EXPECT_EQ(w.source_frame, k.scan_source);
        EXPECT_EQ(w.frames_examined, k.scan_examined);
        EXPECT_EQ(w.radial_only, k.radial);

        // Flag 0x1 keeps the parsed warp and reads no later record.
        Clip q(s);
        // The constructor has already opened q once with the scan; only this second open is
        // logged.
        const auto log = open_reads(q, CLIP_OPEN_NO_WARP_SCAN);
        ASSERT_EQ(q.rc, 0);
        const WarpParams &p = q.ctx.first_dng.warp;
        EXPECT_EQ(p.valid, 1);
        // -1 means that no scan ran. A scan that finds no full warp leaves 0 instead, as in the
        // table above.
        EXPECT_EQ(p.source_frame, -1);
        EXPECT_EQ(p.frames_examined, 0);
        for (size_t i = 1; i < q.built.entries.size(); i++) {
            const ZipwEntryInfo &e = q.built.entries[i];
            EXPECT_EQ(bytes_inside(log, e.data_offset, e.end_offset), 0u) << e.name;
        }
    }
}

TEST(ClipOpenZip, WarpListPosition)
{
    // Frame 3's record is longer ahead of its opcode list (a longer Make):
    // the list lies at the same distance from the end.
    RzSpec s;
    s.count = 5;
    s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
        d.opcode_list[2] = rz_warp_list(f.entry == 3);
        if (f.entry == 3)
            d.make = std::string(101, 'M');
        if (f.entry == 4) {
            d.reel_name = std::string(60, 'R');  // after the list: the position misses it
            d.opcode_list[2] = rz_warp_list(true);
        }
    };
    Clip c(s, CLIP_OPEN_NO_WARP_SCAN);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    // With equal sizes the list would also sit at the same offset from the start, and the test
    // could not tell the two ways of locating it apart.
    ASSERT_NE(c.built.dngs[3].size(), c.built.dngs[0].size());
    WarpParams w;
    EXPECT_EQ(zip_frame_warp_params(&c.ctx, 3, 0, &w), 1);
    EXPECT_EQ(w.radial_only, 0);
    EXPECT_EQ(w.source_frame, 3);
    EXPECT_EQ(zip_frame_warp_params(&c.ctx, 1, 0, &w), 1);
    EXPECT_EQ(w.radial_only, 1);
    // Accepts any result except a full warp reported as found: only then is the left side 1. A
    // failed call or a radial warp both pass.
    EXPECT_LT(zip_frame_warp_params(&c.ctx, 4, 0, &w) == 1 && !w.radial_only, 1);
    // With five frames the valid indices are 0 to 4.
    EXPECT_EQ(zip_frame_warp_params(&c.ctx, 5, 0, &w), -1);
    EXPECT_EQ(zip_frame_warp_params(&c.ctx, -1, 0, &w), -1);
    u64 at;
    u32 bytes;
    ASSERT_EQ(zip_warp_list_position(&c.ctx, 3, &at, &bytes), 0);
    // For example, a list at 900 in a 1000-byte first record is expected at 1000 in an 1100-byte
    // record.
    EXPECT_EQ(c.built.dngs[3].size() - at, c.built.dngs[0].size() - c.ctx.first_dng.opcode_list_offset[2]);
    EXPECT_EQ(bytes, c.ctx.first_dng.opcode_list_bytes[2]);

    // A compressed record only with decompression allowed.
    s.method_at = {{2, 93}};
    Clip z(s, CLIP_OPEN_NO_WARP_SCAN);
    EXPECT_EQ(zip_frame_warp_params(&z.ctx, 2, 0, &w), -1);
    EXPECT_EQ(zip_frame_warp_params(&z.ctx, 2, 1, &w), 1);
    EXPECT_EQ(w.source_frame, 2);

    // A first frame without a list: no position.
    RzSpec t;
    t.count = 2;
    Clip n(t);
    EXPECT_EQ(zip_warp_list_position(&n.ctx, 1, &at, &bytes), -1);
    EXPECT_EQ(n.ctx.first_dng.warp.valid, 0);
    // The scan was allowed here, yet a first record without a warp leaves -1, not 0.
    EXPECT_EQ(n.ctx.first_dng.warp.source_frame, -1);
}

TEST(ClipOpenZip, PrivateDataOutsideTheRecord)
{
    RzSpec s;
    s.count = 3;
    s.swaps = {{0, 1}};  // the first-written record sorts second
    s.frame_dng = [](const RzFrameInfo &, DngbSpec &d) { d.private_data = dngb_private_timecode(1, 777); };
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &b, ZipwEntryOptions &) {
        const size_t at = ifd0_value_field(b, 50740);
        ASSERT_NE(at, 0u);
        // Only 256 bytes below 2^32: an end computed in 32 bits wraps to 0 for a length of 256 and
        // would seem to lie inside the record.
        if (f.entry == 1)
            vx_put_le32(&b[at], 0xFFFFFF00u);  // the first frame in order: no mark
        else
            vx_put_le32(&b[at], (uint32_t)b.size() - 4);  // runs past the record's end
    };
    Clip c(s);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.first_dng.has_private_timecode, 0);
    EXPECT_EQ(c.ctx.tc_source, -1);
    // 86400 frames, one hour at 24 fps, is the start when no timecode source is found. The 777 in
    // the private data must not appear.
    EXPECT_EQ(c.ctx.start_tc, 24 * 3600);
}

TEST(ClipOpenZip, OpenReadsOnlyTheHeadOfALargeArchive)
{
    RzSpec s;
    s.count = 10000;
    WavgSpec w;
    w.frames = 48000;  // 192,000 bytes: more than the 64 KiB header window
    s.extras = {extra("clip.wav", wavg_build(w))};
    Clip c(s, CLIP_OPEN_NO_WARP_SCAN);  // built without counting; opened again below
    ASSERT_EQ(c.rc, 0) << c.ctx.error;

    vxtest::CountingFileOps count;
    c.open(CLIP_OPEN_NO_WARP_SCAN);
    // Unlike open_reads, this log keeps the directory reads, so they count towards the limits
    // below.
    const auto log = count.log();
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    EXPECT_EQ(c.ctx.frame_count, 10000);
    EXPECT_EQ(c.ctx.sound_kind, CLIP_SOUND_WAV);
    // The length is known although at most 64 KiB of the 192,000 bytes may be read, so it cannot
    // come from reading the samples through.
    EXPECT_EQ(c.ctx.sound_frames, 48000);
    const auto &entries = c.built.entries;
    // The first record whole, at most 64 KiB of the WAV, nothing of any other frame.
    EXPECT_EQ(bytes_inside(log, entries[0].data_offset, entries[0].end_offset), entries[0].compressed_size);
    const ZipwEntryInfo &wav = entries.back();
    EXPECT_LE(bytes_inside(log, wav.data_offset, wav.end_offset), 65536u);
    // Runs over frames 1 to 9999, leaving out the first record and the WAV, which is the last
    // entry.
    for (size_t i = 1; i + 1 < entries.size(); i++)
        ASSERT_EQ(bytes_inside(log, entries[i].data_offset, entries[i].end_offset), 0u) << entries[i].name;
    // Tail and directory, two local headers, the record, the WAV head.
    EXPECT_LE(log.size(), 8u);
}
