// The H.264/HEVC run's packet sink on real encoder packets (libx264 and
// libx265, recorded once) replayed through a scripted backend in the
// facade's NVENC place, into a real movie writer: parameter sets, changed
// stream parameters, packet counts, reordering beyond the shift, the HDR
// SEI samples and the light-level patch of the finished file; the MaxCLL
// and MaxFALL rounding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "converter/conv_packets.h"
#include "converter/mov/vx_mov.h"
#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_rewrite.h"
#include "encoders/hw_encoder.h"
#include "tests/converter/enc_record.h"
#include "tests/support/test_util.h"

namespace {

constexpr int kFrames = 72;

using encrecord::Packet;
using Stream = std::vector<Packet>;

// The recorded streams, made once per process.
const Stream &stream(int hevc, int width = 64)
{
    static Stream cache[2][2];
    Stream &s = cache[hevc ? 1 : 0][width == 64 ? 0 : 1];
    if (s.empty()) {
        EXPECT_TRUE(encrecord::record(hevc, width, 48, kFrames, 30, &s));
    }
    return s;
}

int nal_type(int hevc, const NalUnit &u)
{
    return annexb_nal_type(hevc, &u);
}

std::vector<NalUnit> units(const std::vector<u8> &p)
{
    std::vector<NalUnit> v;
    u64 pos = 0;
    NalUnit u;
    while (annexb_next_nal(p.data(), p.size(), &pos, &u) == 1)
        if (u.length > 0)
            v.push_back(u);
    return v;
}

std::vector<u8> join(const std::vector<NalUnit> &us)
{
    std::vector<u8> out;
    for (const NalUnit &u : us) {
        const u8 start[4] = {0, 0, 0, 1};
        out.insert(out.end(), start, start + 4);
        out.insert(out.end(), u.data, u.data + u.length);
    }
    return out;
}

bool is_param_set(int hevc, int t)
{
    return hevc ? (t == NAL_HEVC_VPS || t == NAL_HEVC_SPS || t == NAL_HEVC_PPS)
                : (t == NAL_H264_SPS || t == NAL_H264_PPS);
}

// The packet without the units of type `drop` (every parameter set: -1).
std::vector<u8> without(int hevc, const std::vector<u8> &p, int drop)
{
    std::vector<NalUnit> keep;
    for (const NalUnit &u : units(p)) {
        const int t = nal_type(hevc, u);
        if (drop == -1 ? !is_param_set(hevc, t) : t != drop)
            keep.push_back(u);
    }
    return join(keep);
}

StreamColour sdr_colour()
{
    StreamColour c = {};
    c.primaries = c.transfer = c.matrix = 1;
    return c;
}

StreamColour pq_colour()
{
    StreamColour c = {};
    c.primaries = 9, c.transfer = 16, c.matrix = 9;
    c.has_mastering = 1;
    c.display_x[0] = 13250, c.display_x[1] = 7500, c.display_x[2] = 34000;
    c.display_y[0] = 34500, c.display_y[1] = 3000, c.display_y[2] = 16000;
    c.white_x = 15635, c.white_y = 16450;
    c.max_luminance = 10000000, c.min_luminance = 1;
    c.has_light_level = 1;
    c.max_cll = c.max_fall = 257;
    return c;
}

// A sink over a new movie at 30000 ticks a second, slot i at 1001 x i, fed
// by the scripted backend with the given packets.
struct DrainRig {
    vxtest::TempDir dir;
    std::string path = dir.file("v.mov");
    std::vector<u64> pts = std::vector<u64>(kFrames);
    PacketSink s{};
    Stream script;
    DrainRig(int hevc, const StreamColour &colour, const Stream &packets, bool light_flags = false) : script(packets)
    {
        s.encoder = encrecord::open_replay(hevc, &script, script.size(), false);
        EXPECT_NE(s.encoder, nullptr);
        for (int i = 0; i < kFrames; i++)
            pts[(size_t)i] = 1001u * (u64)i;
        s.rewriter = annexb_rewriter_create(hevc, &colour);
        EXPECT_EQ(vx_mov_create(&s.writer, path.c_str()), 0);
        s.track.hevc = hevc;
        s.track.width = 64;
        s.track.height = 48;
        s.track.timescale = 30000;
        s.track.colour = colour;
        s.track.colour.has_light_level = 0;
        s.pts = pts.data();
        s.timescale = 30000;
        s.total = kFrames;
        if (light_flags)
            s.sei_flags = (u8 *)calloc(kFrames + 1, 1);
    }
    ~DrainRig()
    {
        vx_mov_discard(s.writer);
        enc_close(s.encoder);
        annexb_rewriter_free(s.rewriter);
        conv_packet_sink_free(&s);
    }
};

struct FaultCase {
    const char *name;
    int hevc;
    void (*script)(Stream &s, int hevc);
    int drain_rc;
    const char *message; // after the drain, or of conv_packets_complete
};

const FaultCase kFaults[] = {
    {"complete", 0, [](Stream &, int) {}, 0, ""},
    {"complete HEVC", 1, [](Stream &, int) {}, 0, ""},
    {"first packet without PPS", 0, [](Stream &s, int h) { s[0].data = without(h, s[0].data, NAL_H264_PPS); }, -1,
     "the first encoder packet has no parameter sets (SPS/PPS)"},
    {"first packet without VPS", 1, [](Stream &s, int h) { s[0].data = without(h, s[0].data, NAL_HEVC_VPS); }, -1,
     "the first encoder packet has no parameter sets (SPS/PPS/VPS)"},
    {"SPS changed at packet 12", 0,
     [](Stream &s, int h) {
         // The parameter sets of a wider stream in front of packet 12.
         std::vector<NalUnit> us;
         for (const NalUnit &u : units(stream(h, 96)[0].data))
             if (is_param_set(h, nal_type(h, u)))
                 us.push_back(u);
         std::vector<u8> head = join(us);
         head.insert(head.end(), s[12].data.begin(), s[12].data.end());
         s[12].data = head;
     },
     -1, "the encoder changed stream parameters mid-stream (packet 12)"},
    {"one packet too many", 0, [](Stream &s, int) { s.push_back(s.back()); }, -1,
     "more encoder packets than frames (72)"},
    {"reordered deeper than the shift", 0, [](Stream &s, int) { s[3].pts = s[2].pts; }, -1,
     "packet 3: shown before it is decoded (B-frames reorder deeper than set)"},
    {"one packet missing", 0, [](Stream &s, int) { s.pop_back(); }, 0,
     "the encoder returned 71 packets for 72 frames"},
};

} // namespace

TEST(conv_drain, ScriptedFaults)
{
    for (const FaultCase &c : kFaults) {
        SCOPED_TRACE(c.name);
        Stream script = stream(c.hevc);
        ASSERT_EQ((int)script.size(), kFrames);
        c.script(script, c.hevc);
        DrainRig rig(c.hevc, sdr_colour(), script);
        EXPECT_EQ(conv_drain_packets(&rig.s), c.drain_rc) << rig.s.message;
        if (c.drain_rc == 0) {
            EXPECT_EQ(conv_packets_complete(&rig.s), c.message[0] ? -1 : 0);
            i64 keys = 0;
            for (const Packet &p : script)
                keys += p.key;
            EXPECT_EQ(rig.s.keys, keys);
            EXPECT_GE(keys, 3); // GOP 30: frames 0, 30 and 60 at least
            EXPECT_GT(rig.s.bytes, 0u);
        }
        EXPECT_STREQ(rig.s.message, c.message);
    }
}

// PQ: the sink marks the samples the rewriter put the HDR SEI into; the patch
// visits exactly those, also when the encoder sends its parameter sets (and
// so the SEI) only once. The finished file keeps no placeholder, and
// ffprobe reads the light levels.
TEST(conv_drain, LightLevelPatchVisitsTheSeiSamples)
{
    for (int once : {0, 1}) {
        SCOPED_TRACE(once);
        Stream script = stream(1);
        ASSERT_EQ((int)script.size(), kFrames);
        int with_sps = 0;
        for (size_t i = 0; i < script.size(); i++) {
            if (once && i > 0)
                script[i].data = without(1, script[i].data, -1);
            for (const NalUnit &u : units(script[i].data))
                with_sps += nal_type(1, u) == NAL_HEVC_SPS;
        }
        DrainRig rig(1, pq_colour(), script, true);
        ASSERT_EQ(conv_drain_packets(&rig.s), 0) << rig.s.message;
        EXPECT_EQ(rig.s.sei_samples, with_sps);
        if (once) {
            EXPECT_EQ(rig.s.sei_samples, 1);
        }
        vx_mov_set_light_level(rig.s.writer, 1234, 567);
        u64 *offsets = nullptr;
        u64 count = 0;
        ASSERT_EQ(vx_mov_finish(rig.s.writer, 1001, &offsets, &count), 0);
        rig.s.writer = nullptr;
        ASSERT_EQ(count, (u64)kFrames);
        int patched = -1;
        ConvFileId id;
        ASSERT_EQ(conv_file_id(rig.path.c_str(), &id), 0);
        EXPECT_EQ(conv_patch_light_level(rig.path.c_str(), offsets, (i64)count, rig.s.sei_flags, 1234, 567, &patched,
                                         &id),
                  0);
        free(offsets);
        EXPECT_EQ(patched, with_sps);
        const std::vector<u8> file = vxtest::read_file(rig.path);
        const u8 placeholder[6] = {0x90, 0x04, 0x01, 0x01, 0x01, 0x01};
        const u8 written[6] = {0x90, 0x04, 0x04, 0xd2, 0x02, 0x37};
        int left = 0, found = 0;
        for (size_t i = 0; i + 6 <= file.size(); i++) {
            left += memcmp(&file[i], placeholder, 6) == 0;
            found += memcmp(&file[i], written, 6) == 0;
        }
        EXPECT_EQ(left, 0);
        EXPECT_EQ(found, with_sps);
        std::string out;
        EXPECT_EQ(vxtest::run("ffprobe -v error -show_frames -read_intervals %+#1 -show_entries frame=side_data_list "
                              "-of flat '" + rig.path + "' 2>&1",
                              &out),
                  0);
        EXPECT_NE(out.find("max_content=1234"), std::string::npos) << out;
        EXPECT_NE(out.find("max_average=567"), std::string::npos) << out;
    }
}

TEST(conv_light, Rounding)
{
    struct Case {
        double max_light, max_mean;
        u16 cll, fall;
    };
    const Case cases[] = {
        {512, 300, 512, 300},        // unchanged
        {256.0, 3, 257, 3},          // low byte 0 with MaxFALL below 256
        {0, 0, 1, 1},                // a black clip
        {70000, 70000, 65535, 65535},
        {767.2, 99.5, 769, 100},     // rounded up to 768: low byte 0
        {65280, 300, 65280, 300},    // low byte 0, both at least 256
        {NAN, -4, 1, 1},
        {1e300, 0.2, 65535, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.max_light);
        u16 cll = 0, fall = 0;
        conv_light_level(c.max_light, c.max_mean, &cll, &fall);
        EXPECT_EQ(cll, c.cll);
        EXPECT_EQ(fall, c.fall);
    }
}

// The patch on a hand-made file: flagged samples with the placeholder are
// patched; one without it, one past the file's end and one whose read is
// shorter than the pattern count as not patched; an unflagged sample is left
// alone; a file replaced since its identity was taken is refused.
TEST(conv_light, PatchOnAFile)
{
    vxtest::TempDir d;
    const std::string path = d.file("m.mov");
    std::vector<u8> file(2000, 0x55);
    const u8 ph[6] = {0x90, 0x04, 0x01, 0x01, 0x01, 0x01};
    memcpy(&file[100 + 37], ph, 6);  // sample 0
    memcpy(&file[700 + 508], ph, 6); // sample 1: not within its first 512 bytes
    memcpy(&file[1400], ph, 6);      // sample 2, not flagged
    memcpy(&file[1996], ph, 4);      // sample 4: 4 bytes before the end
    ASSERT_TRUE(vxtest::write_file(path, file));
    const u64 offsets[5] = {100, 700, 1400, 5000, 1996};
    const u8 flags[5] = {1, 1, 0, 1, 1};
    int patched = -1;
    ConvFileId id;
    ASSERT_EQ(conv_file_id(path.c_str(), &id), 0);
    EXPECT_EQ(conv_patch_light_level(path.c_str(), offsets, 5, flags, 0x0203, 0x0405, &patched, &id), 3);
    EXPECT_EQ(patched, 1);
    std::vector<u8> want = file;
    const u8 payload[4] = {2, 3, 4, 5};
    memcpy(&want[100 + 37 + 2], payload, 4);
    EXPECT_EQ(vxtest::read_file(path), want);
    EXPECT_EQ(conv_patch_light_level(d.file("none.mov").c_str(), offsets, 5, flags, 1, 1, &patched), -1);
    // Replaced since: same name, another file.
    const std::string other = d.file("other");
    ASSERT_TRUE(vxtest::write_file(other, file));
    ASSERT_EQ(rename(other.c_str(), path.c_str()), 0);
    EXPECT_EQ(conv_patch_light_level(path.c_str(), offsets, 5, flags, 1, 1, &patched, &id), -1);
    EXPECT_EQ(patched, 0);
}
