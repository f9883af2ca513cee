// The H.264/HEVC video track: refused descriptions and parameter sets that
// leave nothing in the movie, sample refusals, the codec configuration
// records from crafted parameter sets, the shift edit, and the HDR boxes with
// the light level given at finish.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "converter/mov/qtmux.h"
#include "converter/mov/vx_mov.h"
#include "tests/converter/mov_test_util.h"
#include "tests/encoders/ps_h264_craft.h"
#include "tests/encoders/ps_hevc_craft.h"
#include "tests/support/test_util.h"

namespace
{

// Owns the bytes of one group of parameter sets. The vps member stays empty for H.264. desc_of
// stores plain pointers into these vectors, so a Sets must outlive the use of any description made
// from it.
struct Sets {
    std::vector<uint8_t> vps, sps, pps;
};

// The header bytes carry the NAL unit type in their low five bits: 0x67 is type 7 (SPS) and 0x68
// is type 8 (PPS).
Sets h264_sets(const vxtest::SpsSpec &spec = {})
{
    return {{}, vxtest::nal_of({0x67}, vxtest::emit_sps(spec)),
            vxtest::nal_of({0x68}, vxtest::emit_pps(vxtest::PpsSpec{}))};
}

// The VPS is built from the same SPS spec, so a change to that spec reaches both sets. The NAL
// unit types are 32 (VPS), 33 (SPS) and 34 (PPS).
Sets hevc_sets(const vxtest::HevcSpsSpec &sps = {}, const vxtest::HevcPpsSpec &pps = {})
{
    return {vxtest::nal_of(vxtest::hevc_header(32), vxtest::emit_hevc_vps_for(sps)),
            vxtest::nal_of(vxtest::hevc_header(33), vxtest::emit_hevc_sps(sps)),
            vxtest::nal_of(vxtest::hevc_header(34), vxtest::emit_hevc_pps(pps))};
}

// A 64x48 track at 25 fps (time scale 25000) in BT.709 over the sets.
VideoTrackDesc desc_of(const Sets &s, int hevc)
{
    // Value initialisation zeroes what is not set below, so a plain description carries no
    // mastering data and no light level.
    VideoTrackDesc d{};
    d.hevc = hevc;
    d.width = 64;
    d.height = 48;
    d.timescale = 25000;
    // An empty vector may still return a non-null pointer from data(), so the missing VPS of H.264
    // is turned into null explicitly, with length 0 to match.
    d.vps = s.vps.empty() ? nullptr : s.vps.data();
    d.sps = s.sps.data();
    d.pps = s.pps.data();
    d.vps_length = (i32)s.vps.size();
    d.sps_length = (i32)s.sps.size();
    d.pps_length = (i32)s.pps.size();
    d.colour.primaries = d.colour.transfer = d.colour.matrix = 1;
    return d;
}

// The first sample entry as a whole, unlike the other Found values, which hold a body: `at` points
// at the entry's size field and `n` is that size, header included. Its four-character type is
// therefore at `at + 4`.
Found entry_of(const std::vector<uint8_t> &f, int track = 0)
{
    Found stsd = stbl_box(f, track, "stsd");
    if (!stsd.ok || stsd.n < 16)
        return {};
    // The sample description's body starts with 4 bytes of version and flags and a 4-byte entry
    // count, so the first entry begins 8 bytes in.
    return {true, stsd.at + 8, vx_be32(&f[stsd.at + 8])};
}

// The child boxes of the first sample entry of a video track (after its
// 8-byte header and 78-byte visual head).
std::vector<std::tuple<std::string, size_t, size_t>> entry_children(const std::vector<uint8_t> &f)
{
    Found e = entry_of(f);
    if (!e.ok || e.n < 86)
        return {};
    return children(f, e.at + 86, e.n - 86);
}

// The body of the first child box of that type in track 0's entry. An absent box gives an empty
// vector, which lets a table row expect {} for a box that must not be there.
std::vector<uint8_t> child_body(const std::vector<uint8_t> &f, const char *type)
{
    for (auto &[t, at, n] : entry_children(f))
        if (t == type)
            return std::vector<uint8_t>(f.begin() + at, f.begin() + at + n);
    return {};
}

// A movie in `path` with one video track over the sets; the caller finishes it.
vx_mov *open_movie(const std::string &path, const VideoTrackDesc &d)
{
    vx_mov *m = nullptr;
    if (vx_mov_create(&m, path.c_str()) != 0)
        return nullptr;
    if (vx_mov_add_video_track(m, &d) != 0) {
        // The caller receives only null on a refusal, so the half-built movie has to be given up
        // here.
        vx_mov_discard(m);
        return nullptr;
    }
    return m;
}

} // namespace

// Every refused description gives its code, names the layer's result in the
// error text and leaves no track behind; a good one afterwards is the
// movie's only track.
TEST(mov_video, AddRefusals)
{
    vxtest::TempDir dir;
    Sets h = h264_sets(), v = hevc_sets();
    // A real SPS padded to 65,536 bytes, one more than a 16-bit length field can hold (65,535).
    // The start is well formed, so the length is what sets this row apart.
    std::vector<uint8_t> too_long = h.sps;
    too_long.resize(65536, 0x80);
    // An SPS header and the profile byte 0x64 (100, High), ending before the constraint and level
    // bytes.
    const uint8_t short_sps[] = {0x67, 0x64};
    // The two-byte HEVC header 0x40 0x01 gives type 32 (0x40 >> 1), a VPS, followed by a single
    // payload byte.
    const uint8_t short_vps[] = {0x40, 0x01, 0x0C};
    struct Row {
        const char *name;
        int hevc;
        // Spoils one aspect of an otherwise good description, so a refusal can be traced to that
        // change alone.
        std::function<void(VideoTrackDesc &)> change;
        // The writer's code tells the kind of refusal: -3 for the time scale, -4 for the
        // dimensions, -6 for the parameter sets. The text adds the layer's own result, which
        // separates an overlong SPS (-4) from the other -6 rows (-3).
        int rc;
        const char *text;
    } rows[] = {
        {"time scale 0", 0, [](VideoTrackDesc &d) { d.timescale = 0; }, -3, "L-SMASH -3"},
        {"width 0", 0, [](VideoTrackDesc &d) { d.width = 0; }, -4, "L-SMASH -4"},
        {"height 65536", 0, [](VideoTrackDesc &d) { d.height = 65536; }, -4, "L-SMASH -4"},
        {"no SPS", 0, [](VideoTrackDesc &d) { d.sps = nullptr; }, -6, "L-SMASH -3"},
        {"no PPS", 0, [](VideoTrackDesc &d) { d.pps_length = 0; }, -6, "L-SMASH -3"},
        {"negative length", 0, [](VideoTrackDesc &d) { d.sps_length = -5; }, -6, "L-SMASH -3"},
        {"SPS that does not parse", 0,
         [&](VideoTrackDesc &d) {
             d.sps = short_sps;
             d.sps_length = (i32)sizeof short_sps;
         },
         -6, "L-SMASH -3"},
        {"PPS slot holding an SPS", 0,
         [&](VideoTrackDesc &d) {
             // A well-formed unit of the wrong type: the bytes parse as an SPS, so only a check of
             // the type against the slot can refuse it.
             d.pps = h.sps.data();
             d.pps_length = (i32)h.sps.size();
         },
         -6, "L-SMASH -3"},
        {"SPS of 65,536 bytes", 0,
         [&](VideoTrackDesc &d) {
             d.sps = too_long.data();
             d.sps_length = (i32)too_long.size();
         },
         -6, "L-SMASH -4"},
        {"HEVC without VPS", 1, [](VideoTrackDesc &d) { d.vps = nullptr; }, -6, "L-SMASH -3"},
        {"HEVC VPS that does not parse", 1,
         [&](VideoTrackDesc &d) {
             d.vps = short_vps;
             d.vps_length = 3;
         },
         -6, "L-SMASH -3"},
        {"HEVC H.264 sets", 1,
         [&](VideoTrackDesc &d) {
             // Read as an HEVC header, the byte 0x67 gives type 51 (0x67 >> 1), not the 33 of an
             // SPS.
             d.sps = h.sps.data();
             d.sps_length = (i32)h.sps.size();
         },
         -6, "L-SMASH -3"},
    };
    std::string path = dir.file("r.mov");
    vx_mov *m = nullptr;
    // All rows share one movie, so anything a refused row left behind would show up in the rows
    // after it or in the finished file.
    ASSERT_EQ(vx_mov_create(&m, path.c_str()), 0);
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        VideoTrackDesc d = desc_of(r.hevc ? v : h, r.hevc);
        r.change(d);
        EXPECT_EQ(vx_mov_add_video_track(m, &d), r.rc);
        EXPECT_NE(error_text(m).find(r.text), std::string::npos) << error_text(m);
        // The ID is back to 0 after each refusal, so the next row again starts from a movie
        // without a video track.
        EXPECT_EQ(m->video_track, 0u);
    }
    EXPECT_EQ(vx_mov_add_video_track(m, nullptr), -1);
    VideoTrackDesc good = desc_of(h, 0);
    ASSERT_EQ(vx_mov_add_video_track(m, &good), 0);
    ASSERT_EQ(vx_mov_finish_simple(m, 1000), 0);
    std::vector<uint8_t> f = vxtest::read_file(path);
    EXPECT_TRUE(find(f, {{"moov", 0}, {"trak", 0}}).ok);
    EXPECT_FALSE(find(f, {{"moov", 0}, {"trak", 1}}).ok) << "refused tracks are gone";
    Found e = entry_of(f);
    ASSERT_TRUE(e.ok);
    EXPECT_EQ(std::string((const char *)&f[e.at + 4], 4), "avc1");
}

// Decode and composition times: a composition time before the decode time,
// or more than 2^31 - 1 ticks after it, is refused.
TEST(mov_video, AppendRefusals)
{
    vxtest::TempDir dir;
    vx_mov *m = nullptr;
    ASSERT_EQ(vx_mov_create(&m, dir.file("n.mov").c_str()), 0);
    // One length-prefixed unit: a 4-byte big-endian length of 12 and then 12 bytes, 16 in all.
    uint8_t sample[16] = {0, 0, 0, 12};
    EXPECT_EQ(vx_mov_append_video(m, sample, sizeof sample, 0, 0, 1), -2) << "no video track";
    vx_mov_discard(m);

    // The temporary sets live until the end of this full expression, so the description's pointers
    // stay valid while open_movie adds the track.
    m = open_movie(dir.file("a.mov"), desc_of(h264_sets(), 0));
    ASSERT_NE(m, nullptr);
    // The rows run in order on one movie and depend on each other. Decode time 1000 is refused
    // twice for its composition time and is then accepted, which shows that a refused sample does
    // not advance the last decode time. The final row repeats 1000 and fails because that sample
    // was taken.
    struct Row {
        const char *name;
        size_t size;
        u64 dts, cts;
        int rc;
        const char *text;
    } rows[] = {
        {"size 0", 0, 0, 0, -3, nullptr},
        {"first sample", 16, 0, 0, 0, nullptr},
        {"composition below decode", 16, 1000, 999, -2, "L-SMASH -3"},
        {"offset 2^31", 16, 1000, 1000 + (1ull << 31), -2, "L-SMASH -4"},
        {"offset 2^31 - 1", 16, 1000, 1000 + (1ull << 31) - 1, 0, nullptr},
        {"decode time not rising", 16, 1000, 3000, -2, "L-SMASH -3"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(vx_mov_append_video(m, sample, r.size, r.dts, r.cts, 1), r.rc);
        if (r.text) {
            EXPECT_NE(error_text(m).find(r.text), std::string::npos) << error_text(m);
        }
    }
    // Only "first sample" and "offset 2^31 - 1" were accepted; the refused rows must not be
    // counted.
    EXPECT_EQ(m->video_samples, 2);
    EXPECT_EQ(vx_mov_finish_simple(m, 1000), 0);
}

// The records from crafted sets: the avcC fields and the High profiles'
// chroma block; the hvcC's profile, constraint bits, segmentation and
// parallelism (from the PPS's tools), layers and arrays.
TEST(mov_video, CodecRecords)
{
    // `ext` marks the profiles whose record ends with the chroma and bit depth block: 100, 110,
    // 122 and 244 have it, 66 and 77 do not. One depth serves for both luma and chroma.
    struct AvcRow {
        int profile, chroma, depth_minus8;
        bool ext;
    } avc_rows[] = {{66, 1, 0, false}, {77, 1, 0, false}, {100, 1, 0, true},
                    {110, 1, 2, true}, {122, 2, 2, true}, {244, 3, 4, false}};
    for (const AvcRow &r : avc_rows) {
        SCOPED_TRACE(r.profile);
        vxtest::SpsSpec spec;
        spec.profile = r.profile;
        spec.constraint_byte = 0x48;
        spec.level = 41;
        spec.chroma_format = r.chroma;
        spec.bit_depth_luma_minus8 = spec.bit_depth_chroma_minus8 = r.depth_minus8;
        Sets s = h264_sets(spec);
        // The argument selects the codec: 0 for H.264 here, 1 for HEVC further down. The refusals
        // in between must leave the configuration usable, since the same object goes on to build
        // the record.
        QtmuxCodecConfig *cfg = qtmux_codec_config_create(0);
        ASSERT_NE(cfg, nullptr);
        EXPECT_EQ(qtmux_codec_config_append(cfg, s.pps.data(), s.pps.size()), QTMUX_ERR_PARAM)
            << "a PPS before its SPS";
        ASSERT_EQ(qtmux_codec_config_append(cfg, s.sps.data(), s.sps.size()), 0);
        u8 *rec = nullptr;
        u32 n = 0;
        EXPECT_EQ(qtmux_codec_config_record(cfg, &rec, &n), QTMUX_ERR_PARAM) << "no PPS yet";
        EXPECT_EQ(qtmux_codec_config_append(cfg, s.sps.data(), s.sps.size()), QTMUX_ERR_PARAM)
            << "a second SPS";
        ASSERT_EQ(qtmux_codec_config_append(cfg, s.pps.data(), s.pps.size()), 0);
        ASSERT_EQ(qtmux_codec_config_record(cfg, &rec, &n), 0);
        EXPECT_EQ(qtmux_codec_config_type(cfg), qtmux_fourcc("avcC"));
        // Version 1, then profile, constraint byte and level as in the SPS. 0xFF is six reserved
        // one bits and a length size minus one of 3, so samples use 4-byte lengths; 0xE1 is three
        // reserved one bits and a count of one SPS.
        std::vector<uint8_t> want = {1, (uint8_t)r.profile, 0x48, 41, 0xFF, 0xE1};
        want.push_back((uint8_t)(s.sps.size() >> 8));
        want.push_back((uint8_t)s.sps.size());
        want.insert(want.end(), s.sps.begin(), s.sps.end());
        want.insert(want.end(), {1, (uint8_t)(s.pps.size() >> 8), (uint8_t)s.pps.size()});
        want.insert(want.end(), s.pps.begin(), s.pps.end());
        // Reserved one bits fill the top of each byte. For profile 122 with chroma format 2 and
        // depth 10 the block is 0xFE, 0xFA, 0xFA, 0, the last byte being a count of zero SPS
        // extensions.
        if (r.ext)
            want.insert(want.end(), {(uint8_t)(0xFC | r.chroma), (uint8_t)(0xF8 | r.depth_minus8),
                                     (uint8_t)(0xF8 | r.depth_minus8), 0});
        EXPECT_EQ(std::vector<uint8_t>(rec, rec + n), want);
        // The record is handed over as a heap block, so the caller frees it separately from the
        // configuration.
        free(rec);
        qtmux_codec_config_free(cfg);
    }

    // The parallelism type is a hint for decoders that depends on both sets. Without a
    // segmentation value in the SPS it is 0 even though wavefront is on; with one, the PPS's tools
    // choose slices (1), tiles (2) or wavefront (3), and tiles together with wavefront fall back
    // to 0, mixed or unknown.
    struct HevcRow {
        const char *name;
        int min_seg, wavefront;
        bool tiles;
        int nesting;
        int parallelism;
    } hevc_rows[] = {
        {"no restriction", 0, 1, false, 1, 0},   {"slices", 4, 0, false, 1, 1},
        {"tiles", 4, 0, true, 1, 2},             {"wavefront", 4, 1, false, 0, 3},
        {"tiles and wavefront", 4, 1, true, 1, 0},
    };
    for (const HevcRow &r : hevc_rows) {
        SCOPED_TRACE(r.name);
        vxtest::HevcSpsSpec sps;
        sps.general.idc = 2;
        // Compatibility flags count from the top bit, so bit 29 is the flag of profile 2, matching
        // idc above.
        sps.general.compat = 0x20000000;
        sps.general.constraint_bits = 0xABCDE12345ull;
        sps.general.tier = 1;
        sps.general.level = 123;
        // Luma and chroma depths differ on purpose of the checks below: swapped bytes 17 and 18
        // would be noticed.
        sps.bit_depth_luma_minus8 = 2;
        sps.bit_depth_chroma_minus8 = 1;
        sps.temporal_id_nesting = r.nesting;
        // The segmentation value travels in the bitstream restriction part of the VUI, so both
        // flags have to be on for it to be written at all.
        sps.vui = r.min_seg > 0;
        sps.restriction = r.min_seg > 0;
        sps.min_spatial_segmentation = r.min_seg;
        vxtest::HevcPpsSpec pps;
        pps.wavefront = r.wavefront;
        pps.tiles = r.tiles;
        pps.tile_columns_minus1 = r.tiles ? 1 : 0;
        Sets s = hevc_sets(sps, pps);
        QtmuxCodecConfig *cfg = qtmux_codec_config_create(1);
        ASSERT_NE(cfg, nullptr);
        // A refused set leaves the configuration as it was.
        EXPECT_EQ(qtmux_codec_config_append(cfg, s.sps.data(), 5), QTMUX_ERR_PARAM);
        // The sets go in as PPS, SPS, VPS: the HEVC configuration accepts any order, unlike the
        // H.264 one above, and the record must still list them as VPS, SPS, PPS.
        for (const std::vector<uint8_t> *u : {&s.pps, &s.sps, &s.vps})
            ASSERT_EQ(qtmux_codec_config_append(cfg, u->data(), u->size()), 0);
        u8 *rec = nullptr;
        u32 n = 0;
        ASSERT_EQ(qtmux_codec_config_record(cfg, &rec, &n), 0);
        std::vector<uint8_t> b(rec, rec + n);
        free(rec);
        qtmux_codec_config_free(cfg);
        // The fixed part of the record is 23 bytes, with the number of arrays in the last of them;
        // the reads below rely on this length.
        ASSERT_GE(b.size(), 23u);
        EXPECT_EQ(b[0], 1);
        EXPECT_EQ(b[1], 0x20 | 2) << "space 0, tier 1, profile 2";
        EXPECT_EQ(vx_be32(&b[2]), 0x20000000u);
        // progressive 1, interlaced 0, non-packed 0, frame-only 1, then the
        // 44 bits.
        uint64_t flags = 0;
        for (int i = 0; i < 6; i++)
            flags = flags << 8 | b[6 + i];
        EXPECT_EQ(flags, (1ull << 47) | (1ull << 44) | 0xABCDE12345ull);
        EXPECT_EQ(b[12], 123);
        // Four reserved one bits above a 12-bit value: a segmentation of 4 is stored as 0xF004.
        EXPECT_EQ(vx_be16(&b[13]), 0xF000 | r.min_seg);
        EXPECT_EQ(b[15], 0xFC | r.parallelism);
        EXPECT_EQ(b[16], 0xFC | 1);
        EXPECT_EQ(b[17], 0xF8 | 2);
        EXPECT_EQ(b[18], 0xF8 | 1);
        EXPECT_EQ(vx_be16(&b[19]), 0);
        // From the top: constant frame rate 0 (two bits), one temporal layer (three bits), the
        // nesting flag, and 3 for 4-byte lengths. Nesting 1 gives 15, nesting 0 gives 11.
        EXPECT_EQ(b[21], 1 << 3 | r.nesting << 2 | 3);
        ASSERT_EQ(b[22], 3);
        size_t at = 23;
        // Each array here holds one unit: a byte with the completeness bit 0x80 and the type (0xA0
        // for the VPS), a 16-bit unit count, a 16-bit length, then the unit. The bytes therefore
        // start 5 past the array, and the next array follows at 5 + len.
        for (const auto &[type, unit] : {std::pair<int, const std::vector<uint8_t> *>{32, &s.vps},
                                         {33, &s.sps},
                                         {34, &s.pps}}) {
            ASSERT_LE(at + 5, b.size());
            EXPECT_EQ(b[at], 0x80 | type);
            EXPECT_EQ(vx_be16(&b[at + 1]), 1);
            size_t len = vx_be16(&b[at + 3]);
            ASSERT_EQ(len, unit->size());
            EXPECT_TRUE(std::equal(unit->begin(), unit->end(), b.begin() + at + 5));
            at += 5 + len;
        }
        // Ending exactly at the record's size proves that nothing follows the third array.
        EXPECT_EQ(at, b.size());
    }
}

// The shift: the media lasts as long as its samples, one edit starts at the
// shift and lasts as long as the media (never below one tick), and a shift
// composition offsets cannot hold fails the finish.
TEST(mov_video, ShiftEdit)
{
    vxtest::TempDir dir;
    struct Row {
        const char *name;
        int samples;
        u64 shift;
        u32 last;
        int rc;
        // Samples start at 0, 1000 and 2000, so a last duration of 1000 gives 3000 ticks. With no
        // last duration the last sample counts as one tick, 2000 + 1 = 2001. Without samples the
        // media lasts 0, yet the edit and the track still get one tick.
        u32 media, edit, track; // durations; edit 0: no edit list
    } rows[] = {
        {"no shift", 3, 0, 1000, 0, 3000, 0, 3000},
        {"shift of two frames", 3, 2000, 1000, 0, 3000, 3000, 3000},
        {"no last duration", 3, 2000, 0, 0, 2001, 2001, 2001},
        {"no samples", 0, 1000, 1000, 0, 0, 1, 1},
        {"shift beyond 32 bits", 3, 1ull << 32, 1000, -1, 0, 0, 0},
    };
    int k = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = dir.file("s" + std::to_string(k++) + ".mov");
        vx_mov *m = open_movie(path, desc_of(h264_sets(), 0));
        ASSERT_NE(m, nullptr);
        uint8_t sample[8] = {0, 0, 0, 4, 0x65, 1, 2, 3};
        // The append would itself refuse an offset this large, so the oversized shift is kept out
        // of the samples and first meets a check in the finish.
        u64 offset = r.shift > UINT32_MAX ? 0 : r.shift;
        for (int i = 0; i < r.samples; i++)
            ASSERT_EQ(vx_mov_append_video(m, sample, sizeof sample, (u64)i * 1000,
                                          (u64)i * 1000 + offset, i == 0),
                      0);
        vx_mov_set_shift(m, r.shift);
        int rc = vx_mov_finish_simple(m, r.last);
        EXPECT_EQ(rc, r.rc);
        // After a failed finish the record still exists for its error text and has to be
        // discarded; after a successful one it is not touched again.
        if (rc) {
            EXPECT_NE(error_text(m).find("L-SMASH -4"), std::string::npos) << error_text(m);
            vx_mov_discard(m);
            continue;
        }
        std::vector<uint8_t> f = vxtest::read_file(path);
        Found mdhd = find(f, {{"moov", 0}, {"trak", 0}, {"mdia", 0}, {"mdhd", 0}});
        Found tkhd = find(f, {{"moov", 0}, {"trak", 0}, {"tkhd", 0}});
        Found elst = find(f, {{"moov", 0}, {"trak", 0}, {"edts", 0}, {"elst", 0}});
        ASSERT_TRUE(mdhd.ok && tkhd.ok);
        // In version 0 headers the duration follows version/flags, two times and the time scale in
        // mdhd (offset 16); tkhd has the track ID and a reserved field there instead, which puts
        // it at 20.
        EXPECT_EQ(vx_be32(&f[mdhd.at + 16]), r.media);
        EXPECT_EQ(vx_be32(&f[tkhd.at + 20]), r.track);
        EXPECT_EQ(elst.ok, r.edit != 0);
        if (elst.ok && r.edit) {
            // The one entry is the duration, the media time where presentation starts, and the
            // rate 1.0 as 16.16 fixed point.
            EXPECT_EQ(table32(f, elst), (std::vector<uint32_t>{r.edit, (u32)r.shift, 0x00010000}));
        }
    }
}

// HDR boxes: mastering data and a light level from the description, the
// light level given at finish (updating, never doubling, the box), the order
// of the primaries, and the refusals.
TEST(mov_video, HdrBoxes)
{
    vxtest::TempDir dir;
    StreamColour pq{};
    pq.primaries = 9;
    pq.transfer = 16;
    pq.matrix = 9;
    pq.has_mastering = 1;
    // The primaries come as green, blue, red in steps of 0.00002, so green's 13250 and 34500 mean
    // 0.265 and 0.690. The box must keep this order.
    const uint16_t xs[3] = {13250, 7500, 34000}, ys[3] = {34500, 3000, 16000};
    for (int i = 0; i < 3; i++) {
        pq.display_x[i] = xs[i];
        pq.display_y[i] = ys[i];
    }
    pq.white_x = 15635;
    pq.white_y = 16450;
    // Luminance counts in steps of 0.0001 candela per square metre: 10,000,000 is 1000 and the
    // minimum of 1 is 0.0001.
    pq.max_luminance = 10000000;
    pq.min_luminance = 1;
    // The 24 bytes are big-endian: three x, y pairs, the white point, then the maximum and minimum
    // luminance as 32-bit values. 0x33C2 is 13250 and 0x00989680 is 10,000,000.
    const std::vector<uint8_t> mdcv = {0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8,
                                       0x84, 0xD0, 0x3E, 0x80, 0x3D, 0x13, 0x40, 0x42,
                                       0x00, 0x98, 0x96, 0x80, 0x00, 0x00, 0x00, 0x01};
    struct Row {
        const char *name;
        bool mastering, desc_light, finish_light;
        std::vector<std::string> kids;
        // Two 16-bit values: 0x03E8 is 1000 and 0x0190 is 400, the pair given at finish. In "light
        // level twice" they must replace the 10 and 5 of the description.
        std::vector<uint8_t> clli;
    } rows[] = {
        {"SDR", false, false, false, {"avcC", "colr", "pasp"}, {}},
        {"light level at finish", false, false, true, {"avcC", "colr", "pasp", "clli"}, {3, 0xE8, 1, 0x90}},
        {"mastering only", true, false, false, {"avcC", "colr", "pasp", "mdcv"}, {}},
        {"mastering and light level", true, false, true,
         {"avcC", "colr", "pasp", "mdcv", "clli"}, {3, 0xE8, 1, 0x90}},
        {"light level twice", true, true, true, {"avcC", "colr", "pasp", "mdcv", "clli"},
         {3, 0xE8, 1, 0x90}},
    };
    int k = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string path = dir.file("h" + std::to_string(k++) + ".mov");
        Sets sets = h264_sets();
        VideoTrackDesc d = desc_of(sets, 0);
        if (r.mastering)
            d.colour = pq;
        // Set after the colour is replaced by pq, which would otherwise overwrite it. The levels
        // 10 and 5 are filled in for every row, so the rows without a clli box show that the flag
        // decides, not the values.
        d.colour.has_light_level = r.desc_light;
        d.colour.max_cll = 10;
        d.colour.max_fall = 5;
        vx_mov *m = nullptr;
        ASSERT_EQ(vx_mov_create(&m, path.c_str()), 0);
        ASSERT_EQ(vx_mov_add_video_track(m, &d), 0) << error_text(m);
        if (r.finish_light)
            vx_mov_set_light_level(m, 1000, 400);
        ASSERT_EQ(vx_mov_finish_simple(m, 1000), 0);
        std::vector<uint8_t> f = vxtest::read_file(path);
        std::vector<std::string> kids;
        for (auto &[t, at, n] : entry_children(f))
            kids.push_back(t);
        // Comparing the whole list checks the order of the boxes and also catches a second clli.
        EXPECT_EQ(kids, r.kids);
        if (r.mastering) {
            EXPECT_EQ(child_body(f, "mdcv"), mdcv);
        }
        EXPECT_EQ(child_body(f, "clli"), r.clli);
        Found e = entry_of(f);
        ASSERT_TRUE(e.ok);
        Found stsd = stbl_box(f, 0, "stsd");
        // A light level given at finish makes the entry grow after it was created. The entry must
        // end exactly where the sample description ends, or a reader would lose its place in the
        // boxes.
        EXPECT_EQ(stsd.at + stsd.n, e.at + e.n) << "the entry's size covers its boxes";
    }

    // A light level without a video track cannot be stored: -4.
    vx_mov *m = nullptr;
    ASSERT_EQ(vx_mov_create(&m, dir.file("snd.mov").c_str()), 0);
    ASSERT_EQ(vx_mov_add_audio_track(m, 48000, 2, 16, 0), 0);
    vx_mov_set_light_level(m, 1000, 400);
    EXPECT_EQ(vx_mov_finish_simple(m, 0), -4);
    EXPECT_NE(error_text(m).find("L-SMASH -3"), std::string::npos) << error_text(m);
    vx_mov_discard(m);

    // The layer's refusals.
    QtmuxRoot *root = mov_test_open_layer(dir.file("layer.mov"));
    ASSERT_NE(root, nullptr);
    u32 snd = mov_test_add_track(root, QTMUX_HANDLER_SOUND, 48000);
    // A video track without a sample entry, so there is nothing the HDR boxes could be put into.
    u32 bare = qtmux_create_track(root, QTMUX_HANDLER_VIDEO);
    u32 vid = mov_test_add_track(root, QTMUX_HANDLER_VIDEO, 25000);
    const u16 p[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    // Primaries are required only with mastering data: null is refused when the flag is 1 and
    // accepted when it is 0. The two accepted rows act on the same track, one after the other.
    struct Refusal {
        const char *name;
        QtmuxRoot *root;
        u32 track;
        int mastering;
        const u16 *primaries;
        int rc;
    } refusals[] = {
        {"null root", nullptr, vid, 1, p, -1},     {"unknown track", root, 99, 1, p, -1},
        {"sound track", root, snd, 1, p, -1},      {"no entry", root, bare, 1, p, -1},
        {"no primaries", root, vid, 1, nullptr, -1}, {"video", root, vid, 1, p, 0},
        {"light level only", root, vid, 0, nullptr, 0},
    };
    for (const Refusal &r : refusals) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(set_hdr_boxes(r.root, r.track, r.mastering, r.primaries, 9, 1, 1, 2, 3), r.rc);
    }
    qtmux_root_destroy(root);
}
