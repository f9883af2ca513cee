// The packet rewriter: the HDR SEI unit bit for bit, start codes, SEI
// placement, the SPS colour patch and its cache, refused SPSs, allocation
// failures; and the rewrite tool on libx264/libx265 streams, checked with
// ffprobe and ffmpeg (colour, HDR side data, decoded pictures unchanged, and
// the SPS against ffmpeg's own metadata rewrite).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_rewrite.h"
#include "encoders/bits/emulation.h"
#include "encoders/paramsets/ps_h264.h"
#include "encoders/paramsets/ps_hevc.h"
#include "tests/encoders/ps_h264_craft.h"
#include "tests/encoders/ps_hevc_craft.h"
#include "tests/encoders/ps_test_util.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The colour of a PQ stream with the example values: Display P3 in
// green, blue, red order, D65, 1000 cd/m2, light levels 257.
StreamColour pq_colour()
{
    StreamColour c{};
    c.primaries = 9, c.transfer = 16, c.matrix = 9;
    c.has_mastering = 1;
    // Chromaticities count in steps of 1/50000 and the luminances below in steps of 1/10000 cd/m2,
    // the fractions ffprobe prints in HevcMain10Pq: 13250/50000 is 0.265, and 10000000/10000 is
    // 1000 cd/m2.
    const uint16_t x[3] = {13250, 7500, 34000}, y[3] = {34500, 3000, 16000};
    memcpy(c.display_x, x, sizeof x);
    memcpy(c.display_y, y, sizeof y);
    c.white_x = 15635, c.white_y = 16450;
    c.max_luminance = 10000000, c.min_luminance = 1;
    c.has_light_level = 1;
    c.max_cll = c.max_fall = 257;
    return c;
}

// Leaves has_mastering and has_light_level at zero, so a rewriter made with it has no HDR message
// to insert and the output differs from the input in the SPS and the start codes alone.
StreamColour sdr_colour()
{
    StreamColour c{};
    c.primaries = c.transfer = c.matrix = 1;
    return c;
}

struct RwFree {
    void operator()(AnnexbRewriter *r) const { annexb_rewriter_free(r); }
};
using RwPtr = std::unique_ptr<AnnexbRewriter, RwFree>;

// The unit types and headers of one codec, and a crafted SPS of it.
struct Codec {
    int hevc;
    int sps, pps, aud, sei, slice, idr;
    // An H.264 header is one byte: 0x60 sets nal_ref_idc to 3 and the low five bits hold the type,
    // so type 7 gives 0x67. HEVC headers take two bytes, which is why code below skips one or two
    // bytes by codec.
    Bytes header(int type) const { return hevc ? vxtest::hevc_header(type) : Bytes{(uint8_t)(0x60 | type)}; }
    // A crafted SPS unit (header and escaped RBSP), with or without VUI.
    Bytes sps_unit(bool vui) const
    {
        if (hevc) {
            vxtest::HevcSpsSpec s;
            // The one switch turns on both the VUI and its timing info, so an SPS with VUI has a
            // field besides colour that a patch must carry over.
            s.vui = vui;
            s.timing = vui;
            return vxtest::nal_of(header(sps), vxtest::emit_hevc_sps(s));
        }
        vxtest::SpsSpec s;
        s.vui = vui;
        s.timing = vui;
        return vxtest::nal_of(header(sps), vxtest::emit_sps(s));
    }
    // A slice unit: first slice of a picture, some payload bytes.
    Bytes slice_unit(int type) const
    {
        Bytes u = header(type);
        // The top bit of the first payload byte marks the first slice of a picture in both codecs:
        // HEVC reads it as first_slice_segment_in_pic_flag, H.264 as the one-bit Exp-Golomb code
        // for first_mb_in_slice 0. No byte is zero, so the unit needs no escaping and holds no
        // start code.
        u.insert(u.end(), {0x80 | 0x2A, 0x11, 0x22, 0x33, 0x44});
        return u;
    }
};

const Codec kHevc{1, NAL_HEVC_SPS, NAL_HEVC_PPS, NAL_HEVC_AUD, NAL_HEVC_SEI_PREFIX, 1, 19};
const Codec kH264{0, NAL_H264_SPS, NAL_H264_PPS, NAL_H264_AUD, NAL_H264_SEI, 1, 5};

Bytes other_unit(const Codec &c, int type)
{
    // The payload stands for content the rewriter has no reason to parse; the tests expect such
    // units back byte for byte. It has no zero bytes, so it is the same escaped or not.
    Bytes u = c.header(type);
    u.insert(u.end(), {0x12, 0x34, 0x80});
    return u;
}

struct Output {
    int rc;
    Bytes bytes;
};

Output rewrite(AnnexbRewriter *rw, const Bytes &packet)
{
    const uint8_t *data = nullptr;
    uint64_t n = 0;
    int rc = annexb_rewrite_packet(rw, packet.data(), packet.size(), &data, &n);
    // The output memory stays with the rewriter, which uses it again for the next packet, so the
    // bytes are copied here and two results can be compared later. On failure or an empty output
    // the pointer is not touched.
    return {rc, rc == 0 && n ? Bytes(data, data + n) : Bytes()};
}

// The units of an Annex-B buffer.
std::vector<Bytes> units(const Bytes &b)
{
    std::vector<Bytes> out;
    // The position is carried by annexb_next_nal from call to call; the loop ends when it finds no
    // further unit. Units of length zero are dropped, and the rest are copied so they outlive the
    // buffer.
    uint64_t pos = 0;
    NalUnit u;
    while (annexb_next_nal(b.data(), b.size(), &pos, &u))
        if (u.length)
            out.push_back(Bytes(u.data, u.data + u.length));
    return out;
}

// Patches one SPS directly, outside a rewriter, and returns an empty vector when it is refused.
// The packet tests take this as the expected SPS, so they check position and copying;
// SpsColourPatch is what checks the fields themselves. A null colour is allowed.
Bytes patched(const Codec &c, const StreamColour *colour, const Bytes &sps)
{
    uint32_t n = 0;
    char msg[256];
    // The returned unit is a heap block the caller must free; free also takes the null of a
    // refusal.
    uint8_t *p = annexb_patch_sps_colour(c.hevc, colour, sps.data(), (uint32_t)sps.size(), &n, msg, sizeof msg);
    Bytes b = p ? Bytes(p, p + n) : Bytes();
    free(p);
    return b;
}

// The VUI colour fields of an SPS unit as our codec reads them:
// {vui present, signal type present, format, full range, description
// present, primaries, transfer, matrix, aspect present, timing present}.
std::vector<int> vui_of(const Codec &c, const Bytes &unit)
{
    // The parsers take the payload without header and without emulation prevention bytes, so both
    // are removed first: two header bytes for HEVC, one for H.264.
    size_t h = c.hevc ? 2 : 1, n = 0;
    uint8_t *rbsp = annexb_unescape_rbsp(unit.data() + h, unit.size() - h, &n);
    std::vector<int> v;
    if (c.hevc) {
        HevcSps *s = (HevcSps *)calloc(1, sizeof(HevcSps));
        // The vector is filled only when the parse succeeds. A refused SPS gives an empty one,
        // which cannot equal a ten-field expectation, and the record is freed either way.
        if (ps_hevc_sps_parse(rbsp, (uint32_t)n, s) == 0) {
            const HevcVui &u = s->vui;
            v = {s->vui_parameters_present_flag, u.video_signal_type_present_flag, u.video_format, u.video_full_range_flag,
                 u.colour_description_present_flag, u.colour_primaries, u.transfer_characteristics, u.matrix_coeffs,
                 u.aspect_ratio_info_present_flag, u.vui_timing_info_present_flag};
        }
        free(s);
    } else {
        H264Sps *s = (H264Sps *)calloc(1, sizeof(H264Sps));
        if (ps_h264_sps_parse(rbsp, (uint32_t)n, s) == 0) {
            const H264Vui &u = s->vui;
            v = {s->vui_parameters_present_flag, u.video_signal_type_present_flag, u.video_format, u.video_full_range_flag,
                 u.colour_description_present_flag, u.colour_primaries, u.transfer_characteristics, u.matrix_coefficients,
                 u.aspect_ratio_info_present_flag, u.timing_info_present_flag};
        }
        free(s);
    }
    free(rbsp);
    return v;
}

// --- the SEI unit ---

TEST(annexb_rewrite, SeiUnitOfTheExampleValues)
{
    const Bytes kGolden = {0x4E, 0x01, 0x89, 0x18, 0x33, 0xC2, 0x86, 0xC4, 0x1D, 0x4C, 0x0B, 0xB8,
                           0x84, 0xD0, 0x3E, 0x80, 0x3D, 0x13, 0x40, 0x42, 0x00, 0x98, 0x96, 0x80,
                           0x00, 0x00, 0x03, 0x00, 0x01, 0x90, 0x04, 0x01, 0x01, 0x01, 0x01, 0x80};
    // The minimum luminance of 1 is a 32-bit field with three zero bytes in front of the one, so
    // this example also needs an emulation prevention byte inside the message. A writer that left
    // the escaping out would fail here.
    StreamColour c = pq_colour();
    RwPtr hevc(annexb_rewriter_create(1, &c));
    ASSERT_TRUE(hevc);
    // The unit is complete as soon as the rewriter is created; no packet has to be passed first.
    EXPECT_EQ(Bytes(hevc->sei, hevc->sei + hevc->sei_length), kGolden);
    RwPtr h264(annexb_rewriter_create(0, &c));
    ASSERT_TRUE(h264);
    Bytes want = {0x06};
    // The two codecs differ in the unit header alone here: the two HEVC bytes are skipped and the
    // one-byte H.264 header takes their place, with the same messages and trailing bits after it.
    want.insert(want.end(), kGolden.begin() + 2, kGolden.end());
    EXPECT_EQ(Bytes(h264->sei, h264->sei + h264->sei_length), want);
    // One message alone: the light level only.
    c.has_mastering = 0;
    // A new rewriter is needed because the unit is built from the colour at creation. With the
    // mastering message off, the light level follows the header directly.
    RwPtr light(annexb_rewriter_create(1, &c));
    ASSERT_TRUE(light);
    EXPECT_EQ(Bytes(light->sei, light->sei + light->sei_length), Bytes({0x4E, 0x01, 0x90, 0x04, 0x01, 0x01, 0x01, 0x01, 0x80}));
}

TEST(annexb_rewrite, SeiMessageLimits)
{
    BitWriter w;
    ASSERT_EQ(bits_writer_init(&w, 8), 0);
    const uint8_t p[2] = {0xAB, 0xCD};
    // Type and size are written as one byte each, so 254 is the largest value taken. In SEI syntax
    // the byte 255 announces a further byte, which this writer does not produce, so 255 is refused
    // for either.
    EXPECT_EQ(annexb_write_sei_message(&w, 254, p, 2), 0);
    EXPECT_EQ(annexb_write_sei_message(&w, 255, p, 2), -1);
    // The array holds two bytes while the size says 255, so the refusal has to come before the
    // payload is read.
    EXPECT_EQ(annexb_write_sei_message(&w, 5, p, 255), -1);
    EXPECT_EQ(annexb_write_sei_message(&w, 5, nullptr, 2), -1);
    EXPECT_EQ(annexb_write_sei_message(nullptr, 5, p, 2), -1);
    uint32_t n = 0;
    uint8_t *b = bits_writer_finish(&w, &n);
    // Just the accepted message is in the buffer: type 254, size 2 and two payload bytes. The
    // refused calls must leave the writer as it was, without a half-written header.
    EXPECT_EQ(Bytes(b, b + n), Bytes({0xFE, 0x02, 0xAB, 0xCD}));
    free(b);
}

// --- packets ---

struct PacketRow {
    const char *name;
    bool pq;                   // PQ colour (SEI), else SDR
    std::vector<int> layout;   // unit kinds, see build()
    std::vector<int> expect;   // unit kinds of the output; 100 = our SEI, 101 = patched SPS
    // Expected result of annexb_rewriter_sei_placed after the packet: 1 when the unit was
    // inserted, otherwise 0.
    int sei_placed;
};

// Kinds: 0 VPS (HEVC) or nothing, 1 SPS, 2 PPS, 3 AUD, 4 encoder SEI, 5 IDR slice, 6 slice.
Bytes kind_unit(const Codec &c, int k, bool vui)
{
    // Kind 0 exists for HEVC alone; callers with H.264 must leave it out before calling, as both
    // loops in the placement test do.
    switch (k) {
    case 0:
        return other_unit(c, NAL_HEVC_VPS);
    case 1:
        return c.sps_unit(vui);
    case 2:
        return other_unit(c, c.pps);
    case 3:
        return other_unit(c, c.aud);
    case 4:
        return other_unit(c, c.sei);
    case 5:
        return c.slice_unit(c.idr);
    default:
        return c.slice_unit(c.slice);
    }
}

TEST(annexb_rewrite, SeiPlacementAndStartCodes)
{
    // The rule behind the rows: the SEI goes directly before the first slice that follows an SPS
    // in the same packet, and once only. In the first row it lands after the encoder's own SEI,
    // and the second slice gets none. In the fourth, the slice ahead of the SPS is passed over and
    // the one behind it gets the unit.
    const PacketRow kRows[] = {
        {"key_frame_gets_one_sei_before_its_first_slice", true, {3, 0, 1, 2, 4, 5, 5}, {3, 0, 101, 2, 4, 100, 5, 5}, 1},
        {"packet_without_sps_gets_none", true, {3, 6, 6}, {3, 6, 6}, 0},
        {"sps_without_picture_data_after_it_gets_none", true, {0, 1, 2}, {0, 101, 2}, 0},
        {"picture_data_before_the_sps_does_not_count", true, {6, 1, 2, 6}, {6, 101, 2, 100, 6}, 1},
        {"sdr_gets_no_sei_but_its_colour", false, {0, 1, 2, 5}, {0, 101, 2, 5}, 0},
    };
    for (const Codec &c : {kHevc, kH264}) {
        for (const PacketRow &row : kRows) {
            SCOPED_TRACE(std::string(c.hevc ? "hevc " : "h264 ") + row.name);
            StreamColour colour = row.pq ? pq_colour() : sdr_colour();
            RwPtr rw(annexb_rewriter_create(c.hevc, &colour));
            ASSERT_TRUE(rw);
            std::vector<Bytes> in;
            for (int k : row.layout)
                if (c.hevc || k != 0)
                    in.push_back(kind_unit(c, k, true));
            Output out = rewrite(rw.get(), vxtest::annexb_of(in));
            ASSERT_EQ(out.rc, 0) << annexb_rewriter_message(rw.get());
            std::vector<Bytes> want;
            // Builds the expected packet from the same unit makers as the input, so a unit that
            // was lost, moved or altered shows as a difference in the whole buffer, start codes
            // included.
            for (int k : row.expect) {
                if (k == 100)
                    want.push_back(Bytes(rw->sei, rw->sei + rw->sei_length));
                else if (k == 101)
                    want.push_back(patched(c, &colour, c.sps_unit(true)));
                else if (c.hevc || k != 0)
                    want.push_back(kind_unit(c, k, true));
            }
            EXPECT_EQ(out.bytes, vxtest::annexb_of(want));
            EXPECT_EQ(annexb_rewriter_sei_placed(rw.get()), row.sei_placed);
            EXPECT_STREQ(annexb_rewriter_message(rw.get()), "");
        }
    }
}

TEST(annexb_rewrite, MixedStartCodesAndTrailingZeros)
{
    for (const Codec &c : {kHevc, kH264}) {
        SCOPED_TRACE(c.hevc ? "hevc" : "h264");
        StreamColour colour = sdr_colour();
        RwPtr rw(annexb_rewriter_create(c.hevc, &colour));
        Bytes aud = other_unit(c, c.aud), sps = c.sps_unit(false), slice = c.slice_unit(c.idr);
        Bytes packet = {0, 0, 1};
        packet.insert(packet.end(), aud.begin(), aud.end());
        // Read from the left this is one zero byte and then 00 00 00 01. The extra zero belongs to
        // no unit, so it must not end up at the end of the access unit delimiter.
        packet.insert(packet.end(), {0, 0, 0, 0, 1});  // a trailing zero, then a 4-byte start code
        packet.insert(packet.end(), sps.begin(), sps.end());
        packet.insert(packet.end(), {0, 0, 1});
        packet.insert(packet.end(), slice.begin(), slice.end());
        packet.insert(packet.end(), {0, 0, 0});  // trailing zeros at the end
        Output out = rewrite(rw.get(), packet);
        ASSERT_EQ(out.rc, 0);
        // The output has the uniform start codes of annexb_of whatever the input used, and the
        // stray zeros are gone. SDR colour keeps an SEI unit out, although a slice follows the
        // SPS.
        EXPECT_EQ(out.bytes, vxtest::annexb_of({aud, patched(c, &colour, sps), slice}));
    }
}

TEST(annexb_rewrite, SpsColourPatch)
{
    for (const Codec &c : {kHevc, kH264}) {
        SCOPED_TRACE(c.hevc ? "hevc" : "h264");
        StreamColour pq = pq_colour();
        // Without VUI: one is added with the signal type and colour only.
        EXPECT_EQ(vui_of(c, patched(c, &pq, c.sps_unit(false))), std::vector<int>({1, 1, 5, 0, 1, 9, 16, 9, 0, 0}));
        // With VUI (colour 9/16/9 or none, timing): colour replaced, the rest kept.
        StreamColour sdr = sdr_colour();
        // The value is 0x101, so its low byte is 1 and the patched flag must read 1, the fourth
        // value expected below.
        sdr.full_range = 0x101;  // only the low 8 bits count
        std::vector<int> got = vui_of(c, patched(c, &sdr, c.sps_unit(true)));
        std::vector<int> before = vui_of(c, c.sps_unit(true));
        // The fields are indexed next, and a refused SPS would give an empty vector, so the test
        // stops here in that case.
        ASSERT_EQ(got.size(), 10u);
        EXPECT_EQ(std::vector<int>(got.begin(), got.begin() + 8), std::vector<int>({1, 1, 5, 1, 1, 1, 1, 1}));
        // Entries 8 and 9 are the aspect ratio and timing flags. They are compared with the
        // unpatched SPS instead of fixed numbers, since the rule is that the patch leaves them
        // alone.
        EXPECT_EQ(got[8], before[8]);
        EXPECT_EQ(got[9], before[9]);
        // Without a colour the SPS only goes through the codec.
        EXPECT_EQ(patched(c, nullptr, c.sps_unit(true)), c.sps_unit(true));
    }
}

// Allocations of an SPS record: one per patch.
size_t g_record_bytes = 0;
int g_record_allocs = 0;
// An allocation hook sees the requested size before the memory is taken; returning 1 lets the
// request through and 0 makes it fail. Records are recognised by their exact size, so the count
// rises once for each SPS that is parsed for a patch.
int count_records(size_t n)
{
    if (n == g_record_bytes)
        g_record_allocs++;
    return 1;
}

TEST(annexb_rewrite, UnchangedSpsPatchedOnce)
{
    for (const Codec &c : {kHevc, kH264}) {
        SCOPED_TRACE(c.hevc ? "hevc" : "h264");
        StreamColour colour = pq_colour();
        RwPtr rw(annexb_rewriter_create(c.hevc, &colour));
        g_record_bytes = c.hevc ? sizeof(HevcSps) : sizeof(H264Sps);
        g_record_allocs = 0;
        // The hook is global and is set after creation, so the count covers the rewrites alone.
        // The checks up to the reset are EXPECTs, which do not leave the test early and so cannot
        // leave the hook installed for later tests.
        annexb_rewriter_set_alloc_hook(count_records);
        Bytes key = vxtest::annexb_of({c.sps_unit(true), c.slice_unit(c.idr)});
        Output first = rewrite(rw.get(), key);
        Output second = rewrite(rw.get(), key);
        // Two identical packets give one record: the second SPS matches the cached input, and the
        // stored patched unit is used without a parse.
        EXPECT_EQ(g_record_allocs, 1);
        EXPECT_EQ(first.bytes, second.bytes);
        Output changed = rewrite(rw.get(), vxtest::annexb_of({c.sps_unit(false), c.slice_unit(c.idr)}));
        EXPECT_EQ(g_record_allocs, 2);
        EXPECT_NE(changed.bytes, first.bytes);
        // The changed SPS has replaced the earlier one in the cache, so sending it again costs no
        // further record and the count stays at 2.
        rewrite(rw.get(), vxtest::annexb_of({c.sps_unit(false), c.slice_unit(c.idr)}));
        EXPECT_EQ(g_record_allocs, 2);
        annexb_rewriter_set_alloc_hook(nullptr);
        // The return codes are 0 or -1, so the bitwise OR is 0 only when all three rewrites
        // succeeded.
        EXPECT_EQ(first.rc | second.rc | changed.rc, 0);
    }
}

// --- refused input ---

TEST(annexb_rewrite_bad, RefusedSpsLeavesTheCacheAndTheRewriterUsable)
{
    for (const Codec &c : {kHevc, kH264}) {
        const std::string parsed = c.hevc ? "HEVC SPS not parsed" : "H.264 SPS not parsed";
        Bytes good = c.sps_unit(true);
        // Half of the unit keeps a valid header and a valid beginning, so the parser runs out of
        // data in the middle; the garbage row below fails on content instead, and the third row
        // has nothing behind its header.
        Bytes cut(good.begin(), good.begin() + (long)good.size() / 2);
        Bytes garbage = c.header(c.sps);
        garbage.insert(garbage.end(), {0xFF, 0xFF, 0xFF, 0xFF});
        Bytes header_only = c.header(c.sps);
        struct Row {
            const char *name;
            Bytes sps;
            std::string message;
        };
        const Row kRows[] = {
            {"truncated", cut, parsed},
            {"garbage", garbage, parsed},
            {"header_only", header_only, "SPS too short"},
        };
        for (const Row &row : kRows) {
            SCOPED_TRACE(std::string(c.hevc ? "hevc " : "h264 ") + row.name);
            StreamColour colour = pq_colour();
            RwPtr rw(annexb_rewriter_create(c.hevc, &colour));
            Output ok = rewrite(rw.get(), vxtest::annexb_of({good, c.slice_unit(c.idr)}));
            ASSERT_EQ(ok.rc, 0);
            // Copies, not pointers, because the comparison after the refused packet has to be
            // against the state before it.
            Bytes cached_in(rw->sps_in, rw->sps_in + rw->sps_in_length);
            Bytes cached_out(rw->sps_patched, rw->sps_patched + rw->sps_patched_length);
            Output bad = rewrite(rw.get(), vxtest::annexb_of({row.sps, c.slice_unit(c.idr)}));
            EXPECT_EQ(bad.rc, -1);
            EXPECT_EQ(annexb_rewriter_message(rw.get()), row.message);
            // The good packet before this one did get an SEI, so the value has to be reset for
            // each packet and not kept from the last success.
            EXPECT_EQ(annexb_rewriter_sei_placed(rw.get()), 0);
            // Input and patched SPS are a pair: if a refused SPS replaced just one of them, a
            // later packet could match the cache and receive the wrong unit. Both must stay as the
            // good packet left them.
            EXPECT_EQ(Bytes(rw->sps_in, rw->sps_in + rw->sps_in_length), cached_in);
            EXPECT_EQ(Bytes(rw->sps_patched, rw->sps_patched + rw->sps_patched_length), cached_out);
            Output again = rewrite(rw.get(), vxtest::annexb_of({good, c.slice_unit(c.idr)}));
            EXPECT_EQ(again.rc, 0);
            EXPECT_EQ(again.bytes, ok.bytes);
            // The message belongs to the latest call, so a success clears the text of the refusal
            // before it.
            EXPECT_STREQ(annexb_rewriter_message(rw.get()), "");
        }
    }
    // Eight bytes hold seven characters and the terminator, so "SPS too short" arrives as "SPS
    // too". The length starts at 5 to show that a refusal writes 0 to it.
    char msg[8];
    uint32_t n = 5;
    const uint8_t hdr[2] = {0x42, 0x01};
    EXPECT_EQ(annexb_patch_sps_colour(1, nullptr, hdr, 2, &n, msg, sizeof msg), nullptr);
    EXPECT_STREQ(msg, "SPS too");  // cut to the buffer
    EXPECT_EQ(n, 0u);
}

TEST(annexb_rewrite_bad, EmptyPacketAndMissingArguments)
{
    StreamColour colour = pq_colour();
    RwPtr rw(annexb_rewriter_create(1, &colour));
    const uint8_t *data = nullptr;
    uint64_t n = 9;
    // A null pointer is accepted together with size 0. The length starts at 9, so reading 0
    // afterwards proves that it was written.
    EXPECT_EQ(annexb_rewrite_packet(rw.get(), nullptr, 0, &data, &n), 0);
    EXPECT_EQ(n, 0u);
    const uint8_t zeros[5] = {0, 0, 0, 0, 0};
    // Five zeros hold no start code and so no unit: the call succeeds with empty output, the same
    // as for an empty packet.
    EXPECT_EQ(annexb_rewrite_packet(rw.get(), zeros, sizeof zeros, &data, &n), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(annexb_rewrite_packet(nullptr, zeros, 5, &data, &n), -1);
    EXPECT_EQ(annexb_rewrite_packet(rw.get(), zeros, 5, nullptr, &n), -1);
    // Creation needs a colour, while annexb_patch_sps_colour takes null to mean that the colour
    // stays as it is.
    EXPECT_EQ(annexb_rewriter_create(1, nullptr), nullptr);
    annexb_rewriter_free(nullptr);
    // With no SPS in the data there is nothing to compare, which is reported as -1 and not as the
    // 1 of a matching round trip.
    EXPECT_EQ(annexb_sps_roundtrip_check(1, zeros, 5), -1);
}

// Output growth: count the allocations that reach the packet's size.
uint64_t g_big = 0;
int g_big_allocs = 0;
// Counts with "at least", not "equal", because the output buffer has to be larger than the packet
// it is made from. Small allocations for the SPS stay far below the limit.
int count_big(size_t n)
{
    if (n >= g_big)
        g_big_allocs++;
    return 1;
}

TEST(annexb_rewrite_bad, FiftyMegabytePacketGrowsOnce)
{
    StreamColour colour = pq_colour();
    RwPtr rw(annexb_rewriter_create(1, &colour));
    Bytes packet = vxtest::annexb_of({kHevc.sps_unit(true), kHevc.slice_unit(19)});
    // The slice is the last unit, so the added bytes become part of it. The fill byte is not zero,
    // so no start code can arise inside it.
    packet.resize(packet.size() + 50u * 1000 * 1000, 0x5A);  // the slice grows to 50 MB
    g_big = 50u * 1000 * 1000;
    g_big_allocs = 0;
    annexb_rewriter_set_alloc_hook(count_big);
    const uint8_t *data = nullptr;
    uint64_t n = 0;
    ASSERT_EQ(annexb_rewrite_packet(rw.get(), packet.data(), packet.size(), &data, &n), 0);
    // A buffer that grew in small steps would ask for more than 50 MB several times and copy the
    // data each time; one request means the size was reserved up front.
    EXPECT_EQ(g_big_allocs, 1);
    ASSERT_EQ(annexb_rewrite_packet(rw.get(), packet.data(), packet.size(), &data, &n), 0);
    EXPECT_EQ(g_big_allocs, 1);  // kept for the next packet
    annexb_rewriter_set_alloc_hook(nullptr);
    // The packet has an SPS followed by a slice and the colour is PQ, so the SEI unit comes on top
    // of the input.
    EXPECT_GT(n, packet.size());
}

// The k-th allocation fails: creation returns null or the rewrite -1 with
// "out of memory" (a failed SPS record reads as "not parsed"); nothing
// leaks (the sanitizer tree checks) and the next call works again.
int g_fail_at = -1;
int g_allocs = 0;
int fail_kth(size_t)
{
    // The comparison uses the count before the increment, so 0 means the first allocation. Exactly
    // one request fails per run: with 2, the first two pass, the third fails and later ones pass
    // again.
    return g_allocs++ != g_fail_at;
}

TEST(annexb_rewrite_bad, AllocationFailures)
{
    for (const Codec &c : {kHevc, kH264}) {
        const std::string parsed = c.hevc ? "HEVC SPS not parsed" : "H.264 SPS not parsed";
        Bytes packet = vxtest::annexb_of({c.sps_unit(true), c.slice_unit(c.idr)});
        // The loop has no fixed end because the number of allocations is not known here. If a full
        // run makes five, k from 0 to 4 fails one each; at k = 5 the count stays at five, nothing
        // fails, and the branch below ends the loop.
        for (int k = 0;; k++) {
            SCOPED_TRACE(std::string(c.hevc ? "hevc " : "h264 ") + std::to_string(k));
            StreamColour colour = pq_colour();
            g_fail_at = k;
            g_allocs = 0;
            annexb_rewriter_set_alloc_hook(fail_kth);
            RwPtr rw(annexb_rewriter_create(c.hevc, &colour));
            // When creation itself failed there is no rewriter to ask, so the run is recorded as a
            // failure and the message checks below are skipped.
            Output out = rw ? rewrite(rw.get(), packet) : Output{-1, {}};
            // Read before the hook is removed; the retry further down then runs with normal
            // allocation and does not affect the count.
            int used = g_allocs;
            annexb_rewriter_set_alloc_hook(nullptr);
            if (k >= used) {
                EXPECT_EQ(out.rc, 0);
                // Shows that the hook was really called: at least three different allocations were
                // made to fail before the clean run.
                EXPECT_GT(k, 2);
                break;
            }
            if (rw) {
                EXPECT_EQ(out.rc, -1);
                std::string m = annexb_rewriter_message(rw.get());
                EXPECT_TRUE(m == "out of memory" || m == parsed) << m;
                // The same rewriter must work after the failure, so a failed call may not leave a
                // half-filled cache or buffer that the next call would rely on.
                EXPECT_EQ(rewrite(rw.get(), packet).rc, 0);
            }
        }
    }
}

// --- the SPS round trip over real and crafted streams ---

TEST(annexb_rewrite_stream, RoundtripCheckEveryPreset)
{
    vxtest::TempDir dir;
    for (const char *codec : {"h264", "hevc"}) {
        int hevc = std::string(codec) == "hevc";
        for (const std::string &preset : vxtest::listed_presets(codec)) {
            SCOPED_TRACE(preset);
            std::string path;
            bool skip = false;
            if (!vxtest::generate_stream(dir, preset, codec, &path, &skip))
                continue;
            Bytes data = vxtest::read_file(path);
            int n_sps = 0;
            for (const Bytes &u : units(data)) {
                NalUnit nal{u.data(), u.size()};
                if (annexb_nal_type(hevc, &nal) != (hevc ? NAL_HEVC_SPS : NAL_H264_SPS))
                    continue;
                n_sps++;
                // Each SPS is wrapped as a packet of its own, so a failure points at one unit and
                // the check never sees slices.
                Bytes packet = vxtest::annexb_of({u});
                EXPECT_EQ(annexb_sps_roundtrip_check(hevc, packet.data(), packet.size()), 1);
            }
            // Without this a stream in which no SPS was recognised would pass, since the loop
            // would have checked nothing.
            EXPECT_GT(n_sps, 0);
        }
    }
}

// --- the tool on encoder streams ---

class annexb_rewrite_tool : public testing::Test {
protected:
    // A missing tool fails the test instead of skipping it. GoogleTest does not run the test body
    // after a fatal failure in SetUp, so the commands below can count on both programs.
    void SetUp() override
    {
        ASSERT_TRUE(vxtest::have_ffmpeg() && vxtest::run("ffprobe -version >/dev/null 2>&1") == 0)
            << "ffmpeg/ffprobe not installed (scripts/install-deps installs them)";
    }
    // Generates the preset and rewrites it; false when either failed.
    bool make(const std::string &preset, const std::string &codec, const std::string &colour, std::string *in,
              std::string *out)
    {
        bool skip = false;
        if (!vxtest::generate_stream(dir_, preset, codec, in, &skip))
            return false;
        *out = dir_.file(preset + "-" + colour + "." + codec);
        std::string log;
        // The peak of 1000 cd/m2 is what HevcMain10Pq later finds as max_luminance=10000000/10000.
        // Error output joins the log, which is printed if the tool returns anything but 0.
        int rc = vxtest::run(vxtest::bin("annexb_rewrite") + " --codec " + codec + " --colour " + colour +
                                 " --peak 1000 " + *in + " " + *out + " 2>&1",
                             &log);
        EXPECT_EQ(rc, 0) << log;
        return rc == 0;
    }
    std::string probe(const std::string &args)
    {
        std::string out;
        EXPECT_EQ(vxtest::run("ffprobe -v error " + args + " 2>&1", &out), 0) << out;
        return out;
    }
    // The decoded pictures' checksums, without the header lines.
    std::string framemd5(const std::string &codec, const std::string &path)
    {
        std::string out;
        // The exit status of the pipeline is that of grep, which is 0 when at least one line
        // without a leading # came through. A run that printed nothing but header lines therefore
        // fails here.
        EXPECT_EQ(vxtest::run("ffmpeg -v error -f " + codec + " -i " + path + " -f framemd5 - 2>&1 | grep -v '^#'", &out), 0);
        return out;
    }
    // The SPS lines of ps_dump.
    std::string sps_dump(const std::string &codec, const std::string &path)
    {
        std::string out;
        // The awk program starts printing at a line beginning with "Sequence" and stops at the
        // next heading that ends in "Parameter Set". The "next" matters: the sequence heading can
        // match the second pattern too and would switch the printing off at once.
        vxtest::run(vxtest::bin("ps_dump") + " --codec " + codec + " " + path +
                        " | awk '/^Sequence/{f=1;print;next} /Parameter Set$/{f=0} f'",
                    &out);
        return out;
    }
    // ffmpeg's own rewrite of the colour fields, dumped as our codec reads it.
    std::string ffmpeg_metadata(const std::string &codec, const std::string &in, const std::string &values)
    {
        std::string ref = dir_.file("ref." + codec), log;
        // The codec name also forms the name of ffmpeg's bitstream filter, h264_metadata or
        // hevc_metadata. The stream is copied, not encoded again, so the two dumps differ only
        // where the two rewriters treat the SPS differently.
        EXPECT_EQ(vxtest::run("ffmpeg -v error -f " + codec + " -i " + in + " -c copy -bsf:v " + codec + "_metadata=" +
                                  values + " -f " + codec + " -y " + ref + " 2>&1",
                              &log),
                  0)
            << log;
        return sps_dump(codec, ref);
    }
    vxtest::TempDir dir_;
};

int units_of_type(int hevc, const Bytes &stream, int type)
{
    int n = 0;
    for (const Bytes &u : units(stream)) {
        NalUnit nal{u.data(), u.size()};
        n += annexb_nal_type(hevc, &nal) == type;
    }
    return n;
}

int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(annexb_rewrite_tool, HevcMain10Pq)
{
    std::string in, out;
    if (!make("hevc-main10", "hevc", "pq", &in, &out))
        return;
    std::string streams = probe("-show_streams " + out);
    for (const char *want : {"color_primaries=bt2020", "color_transfer=smpte2084", "color_space=bt2020nc", "color_range=tv"})
        EXPECT_NE(streams.find(want), std::string::npos) << want << "\n" << streams;
    std::string frames = probe("-show_frames -show_entries frame=key_frame:frame_side_data " + out);
    int keys = count_of(frames, "key_frame=1");
    // More than one key frame is required so that the loop also covers packets after the first,
    // where the SPS may come from the cache and the SEI has to be inserted again.
    EXPECT_GT(keys, 1);
    // Every key frame (each carries an SPS) has both; the values as stored.
    size_t at = 0;
    for (int k = 0; k < keys; k++) {
        // The search position ends one character past the start of the match, so the next round
        // finds the following key frame and not this one again.
        at = frames.find("key_frame=1", at) + 1;
        size_t end = frames.find("[/FRAME]", at);
        // The text is cut at the end of this frame; otherwise the side data of a later key frame
        // could satisfy the checks for one that has none.
        std::string f = frames.substr(at, end - at);
        SCOPED_TRACE(k);
        for (const char *want :
             {"Mastering display metadata", "green_x=13250/50000", "green_y=34500/50000", "blue_x=7500/50000",
              "blue_y=3000/50000", "red_x=34000/50000", "red_y=16000/50000", "white_point_x=15635/50000",
              "white_point_y=16450/50000", "max_luminance=10000000/10000", "min_luminance=1/10000",
              "Content light level metadata", "max_content=257", "max_average=257"})
            EXPECT_NE(f.find(want), std::string::npos) << want;
    }
    EXPECT_EQ(framemd5("hevc", out), framemd5("hevc", in));
    // An independent reference for the patch: ffmpeg sets the same five fields on the same input,
    // and the whole SPS dump has to agree, not just the colour lines.
    EXPECT_EQ(sps_dump("hevc", out), ffmpeg_metadata("hevc", in,
                                                     "colour_primaries=9:transfer_characteristics=16:"
                                                     "matrix_coefficients=9:video_format=5:video_full_range_flag=0"));
    std::string trace;
    EXPECT_EQ(vxtest::trace_compare("hevc", out, &trace), 0) << trace;
}

TEST_F(annexb_rewrite_tool, H264Sdr709AndHevcHlg)
{
    std::string in, out;
    if (make("high", "h264", "sdr709", &in, &out)) {
        std::string streams = probe("-show_streams " + out);
        for (const char *want : {"color_primaries=bt709", "color_transfer=bt709", "color_space=bt709", "color_range=tv"})
            EXPECT_NE(streams.find(want), std::string::npos) << want;
        std::string frames = probe("-show_frames -show_entries frame=frame_side_data " + out);
        EXPECT_EQ(frames.find("Mastering display"), std::string::npos);
        EXPECT_EQ(frames.find("Content light level"), std::string::npos);
        EXPECT_EQ(framemd5("h264", out), framemd5("h264", in));
        EXPECT_EQ(sps_dump("h264", out), ffmpeg_metadata("h264", in,
                                                         "colour_primaries=1:transfer_characteristics=1:"
                                                         "matrix_coefficients=1:video_format=5:video_full_range_flag=0"));
    }
    if (make("hevc-main", "hevc", "hlg", &in, &out)) {
        std::string streams = probe("-show_streams " + out);
        for (const char *want : {"color_primaries=bt2020", "color_transfer=arib-std-b67", "color_space=bt2020nc"})
            EXPECT_NE(streams.find(want), std::string::npos) << want;
        std::string frames = probe("-show_frames -show_entries frame=frame_side_data " + out);
        EXPECT_EQ(frames.find("Mastering display"), std::string::npos);
        EXPECT_EQ(frames.find("Content light level"), std::string::npos);
        // The counts are compared with each other and not with zero, because the encoder may write
        // SEI units of its own. Equal counts mean that none was added for HLG.
        EXPECT_EQ(units_of_type(1, vxtest::read_file(out), NAL_HEVC_SEI_PREFIX),
                  units_of_type(1, vxtest::read_file(in), NAL_HEVC_SEI_PREFIX));
        EXPECT_EQ(framemd5("hevc", out), framemd5("hevc", in));
    }
}

// A 4:4:4 stream whose SPS carries a range extension (all its tools off, so
// the pictures decode as before) keeps the extension through the rewrite
// and still decodes without a word from ffmpeg.
TEST_F(annexb_rewrite_tool, RangeExtensionSpsStillDecodes)
{
    bool skip = false;
    std::string in;
    if (!vxtest::generate_stream(dir_, "hevc-main444-8", "hevc", &in, &skip))
        return;
    // Give every SPS of the stream an extension: the range extension flag
    // and its nine flags, all tools off.
    Bytes with_ext;
    for (const Bytes &u : units(vxtest::read_file(in))) {
        Bytes unit = u;
        NalUnit nal{u.data(), u.size()};
        if (annexb_nal_type(1, &nal) == NAL_HEVC_SPS) {
            size_t n = 0;
            uint8_t *rbsp = annexb_unescape_rbsp(u.data() + 2, u.size() - 2, &n);
            HevcSps *s = (HevcSps *)calloc(1, sizeof(HevcSps));
            ASSERT_EQ(ps_hevc_sps_parse(rbsp, (uint32_t)n, s), 0);
            // The fields set below would overwrite an extension the encoder had written, so the
            // input must have none.
            ASSERT_EQ(s->sps_extension_present_flag, 0);
            s->sps_extension_present_flag = 1;
            // The first eight bits are the extension flags and the other nine the range
            // extension's own flags. That is 17 bits: one full byte, a second one, and the top bit
            // of a third.
            s->extension_bit_count = 8 + 9;
            s->extension_data[0] = 0x80;  // sps_range_extension_flag, the other three, sps_extension_4bits
            uint32_t len = 0;
            uint8_t *w = ps_hevc_sps_write(s, &len);
            ASSERT_TRUE(w);
            // The writer returns the bare payload, so the unit's own two header bytes are put back
            // and nal_of applies the escaping again.
            unit = vxtest::nal_of({u[0], u[1]}, Bytes(w, w + len));
            free(w);
            free(s);
            free(rbsp);
        }
        with_ext.insert(with_ext.end(), {0, 0, 0, 1});
        with_ext.insert(with_ext.end(), unit.begin(), unit.end());
    }
    std::string ext = dir_.file("ext.hevc"), out = dir_.file("ext-pq.hevc"), log;
    ASSERT_TRUE(vxtest::write_file(ext, with_ext));
    ASSERT_EQ(vxtest::run(vxtest::bin("annexb_rewrite") + " --codec hevc --colour pq " + ext + " " + out + " 2>&1", &log), 0)
        << log;
    EXPECT_EQ(vxtest::run("ffmpeg -v error -f hevc -i " + out + " -f null - 2>&1", &log), 0);
    // Decoding must succeed and print nothing at error level: ffmpeg can report a damaged SPS and
    // still return 0.
    EXPECT_EQ(log, "");
    // Compared with the stream from before the extension was added, so neither that step nor the
    // rewrite may change a picture.
    EXPECT_EQ(framemd5("hevc", out), framemd5("hevc", in));
    std::string dump = sps_dump("hevc", out);
    EXPECT_NE(dump.find("sps_range_extension_flag = 1"), std::string::npos) << dump;
    // This is the last of the nine range extension flags, so finding it at 0 shows that the dump
    // read the extension to its end and at the right bit positions.
    EXPECT_NE(dump.find("cabac_bypass_alignment_enabled_flag = 0"), std::string::npos);
    EXPECT_NE(dump.find("transfer_characteristics = 16"), std::string::npos);
    EXPECT_EQ(vxtest::trace_compare("hevc", out, &log), 0) << log;
}

}  // namespace
