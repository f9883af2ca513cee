// Lens warps in a RAW-ZIP export: frames that store only the radial part
// of their WarpRectilinear come out completed from the nearest earlier
// frame with the same radial part (1 and 3 planes); nothing else in the
// record changes; the six warp counters; warps that cannot be completed.
#include "core/clip/export/export_internal.h"
#include "core/container/dng/dng_info.h"
#include "core/container/dng/dng_opcodes.h"
#include "tests/clip/export/export_test_util.h"

using exptest::Export;
using exptest::RecFile;

namespace {

// A WarpRectilinear of `planes` planes: kr1 sets the radial part; tail 0
// leaves kr3, kt0 and kt1 zero (radial only).
std::vector<u8> warp_list(u32 planes, double kr1, double tail)
{
    DngbOpcodes ops;
    double coef[4][6];
    for (u32 k = 0; k < planes; k++) {
        const double c[6] = {1.0, kr1 + 0.001 * k, 0.015625, tail, tail / 2, -tail / 4};
        memcpy(coef[k], c, sizeof c);
    }
    dngb_op_warp(ops, planes, coef, 0.5, 0.5);
    return dngb_op_list(ops);
}

struct FrameWarp {
    double kr1;
    double tail;  // 0: radial only
    u32 planes;
};

// One frame per entry with TimeCodes and the warp given; methods alternate.
RzSpec warp_frames(const std::vector<FrameWarp> &warps)
{
    RzSpec s;
    s.count = (int)warps.size();
    s.pattern = "frame_%04lld.dng";
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.dng.timecodes = dngb_timecode(1, 0, 0, 0);
    s.frame_dng = [warps](const RzFrameInfo &f, DngbSpec &d) {
        const FrameWarp &w = warps[(size_t)f.entry];
        if (w.planes)
            d.opcode_list[2] = warp_list(w.planes, w.kr1, w.tail);
    };
    s.method_at = {{1, 8}, {3, 93}};
    return s;
}

// The warp of an exported file as stored.
DngWarp file_warp(const std::vector<u8> &file)
{
    DngWarp w{};
    DngInfo info;
    EXPECT_EQ(dng_parse(file.data(), file.size(), &info, nullptr, 0), 0);
    const u32 at = info.opcode_list_offset[DNG_OPCODE_LIST3], n = info.opcode_list_bytes[DNG_OPCODE_LIST3];
    EXPECT_GT(at, 0u);
    if (at > 0 && (u64)at + n <= file.size()) {
        EXPECT_EQ(dng_warp_from_opcodes(file.data() + at, n, &w), 1);
    }
    dng_info_free(&info);
    return w;
}

}  // namespace

// Full and radial-only frames: the radial ones are completed in every plane
// from the earlier full warp of their radial part; only the warp
// parameters and the TimeCodes differ from the archive's bytes.
TEST(export_warp, RadialFramesCompleted)
{
    for (u32 planes : {1u, 3u}) {
        SCOPED_TRACE(planes);
        const std::vector<FrameWarp> warps = {
            {-0.0625, 0.001, planes},  // 0 full, class A
            {-0.0625, 0, planes},      // 1 radial A: from 0
            {-0.03, 0.002, planes},    // 2 full, class B
            {-0.0625, 0, planes},      // 3 radial A: from 0, not the last full one
            {-0.01, 0, planes},        // 4 radial C: no full warp for it
            {-0.0625, 0.001, planes},  // 5 full, the same warp as frame 0
        };
        Export e(warp_frames(warps));
        ASSERT_EQ(e.clip.rc, 0);
        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.report.warp_frames, 6);
        EXPECT_EQ(e.report.warp_full, 3);
        EXPECT_EQ(e.report.warp_changed, 2);
        EXPECT_EQ(e.report.warp_prev_differs, 1);
        EXPECT_EQ(e.report.warp_no_match, 1);
        EXPECT_EQ(e.report.warp_sets, 2);
        ASSERT_EQ(e.rec.files.size(), 6u);
        const DngWarp full = file_warp(e.rec.files[0].bytes);
        for (int i = 0; i < 6; i++) {
            SCOPED_TRACE(i);
            const RecFile &f = e.rec.files[(size_t)i];
            const std::vector<u8> &src = e.clip.built.dngs[(size_t)i];
            ASSERT_EQ(f.bytes.size(), src.size());
            const bool completed = i == 1 || i == 3;
            EXPECT_EQ(f.info.warp_source_frame, completed ? 0 : -1);
            EXPECT_EQ(f.info.warp_bytes, completed ? (i32)(planes * 48 + 20) : 0);
            const u64 w0 = (u64)f.info.warp_offset, w1 = w0 + (u64)f.info.warp_bytes;
            const u64 t0 = (u64)f.info.timecode_offset;
            ASSERT_GT(t0, 0u);
            int outside = 0, inside = 0;
            for (u64 k = 0; k < src.size(); k++) {
                if (f.bytes[k] == src[k])
                    continue;
                if (k >= w0 && k < w1)
                    inside++;
                else if (!(k >= t0 && k < t0 + 4))
                    outside++;
            }
            EXPECT_EQ(outside, 0);
            EXPECT_EQ(inside > 0, completed);
            const DngWarp got = file_warp(f.bytes);
            ASSERT_EQ(got.planes, planes);
            if (completed)
                for (u32 k = 0; k < planes; k++) {
                    // kr3, kt0, kt1 from the full warp; kr0..kr2 the frame's own.
                    EXPECT_EQ(0, memcmp(got.plane[k] + 24, full.plane[k] + 24, 24)) << "plane " << k;
                    EXPECT_NE(0, memcmp(got.plane[k] + 24, std::vector<u8>(24, 0).data(), 24));
                }
        }
    }
}

// Warps that are not completed: plane counts that differ from the full
// warp's, no earlier full warp behind a bad frame, an opcode whose
// parameters run past its list, and a record that is no DNG.
TEST(export_warp, NotCompleted)
{
    struct Case {
        const char *what;
        std::vector<FrameWarp> warps;
        int changed, no_match, frames;
    };
    const std::vector<Case> cases = {
        {"planes differ", {{-0.0625, 0.001, 3}, {-0.0625, 0, 2}}, 0, 1, 2},
        {"radial first", {{-0.0625, 0, 1}, {-0.0625, 0.001, 1}}, 0, 1, 2},
        {"no warp", {{0, 0, 0}, {-0.0625, 0, 1}}, 0, 1, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Export e(warp_frames(c.warps));
        ASSERT_EQ(e.run(), 0) << e.report.err;
        EXPECT_EQ(e.report.warp_frames, c.frames);
        EXPECT_EQ(e.report.warp_changed, c.changed);
        EXPECT_EQ(e.report.warp_no_match, c.no_match);
        for (size_t i = 0; i < e.rec.files.size(); i++)
            EXPECT_EQ(e.rec.files[i].info.warp_source_frame, -1);
    }

    // A warp opcode that claims more parameters than its list holds, and a
    // frame whose bytes are no DNG.
    RzSpec s = warp_frames({{-0.0625, 0.001, 1}, {-0.0625, 0, 1}, {-0.0625, 0, 1}});
    s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
        if (f.entry == 0)
            d.opcode_list[2] = warp_list(1, -0.0625, 0.001);
        if (f.entry == 1) {
            std::vector<u8> l = warp_list(1, -0.0625, 0);
            vx_put_be32(&l[4 + 12], 4000);  // parameter bytes far beyond the list
            d.opcode_list[2] = l;
        }
    };
    s.frame_entry = [](const RzFrameInfo &f, std::vector<u8> &bytes, ZipwEntryOptions &) {
        if (f.entry == 2)
            bytes.assign(64, 0x5A);
    };
    Export e(s);
    ASSERT_EQ(e.run(), 0) << e.report.err;
    EXPECT_EQ(e.report.warp_frames, 1);
    EXPECT_EQ(e.report.warp_full, 1);
    EXPECT_EQ(e.report.warp_changed, 0);
    EXPECT_EQ(e.report.dng_unparsed, 1);
    ASSERT_EQ(e.rec.files.size(), 3u);
    EXPECT_EQ(e.rec.files[1].info.warp_bytes, 0);
}
