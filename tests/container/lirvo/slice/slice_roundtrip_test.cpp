// Encoder to decoder, bit for bit: every code form, both predictors, the
// four layouts, widths around the block size, a short last slice, content
// that makes escapes and all-zero blocks; the reference decoder slice by
// slice and the generic path through the frame decoder, with and without a
// pool; and Rice streams of 135, 136 and 137 bytes around the refill margin.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/container/lirvo/slice/slice_decoder_internal.h"
#include "tests/container/lirvo/slice/slice_frames.h"
#include "tools/mklirvo/slice_encoder.h"

namespace {

using vxtest::Xs;

// Content that changes from slice to slice: flat zeros (all-zero blocks),
// small noise, noise over the whole range (escapes), a ramp, a mix. Coder 0
// keeps residuals within 15 bits by staying within 14.
std::vector<u16> content(int width, int height, int rows, int coder, u64 seed)
{
    std::vector<u16> v((size_t)width * height);
    const u32 full = coder == 0 ? 1u << 14 : 1u << 16;
    Xs rng(seed);
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            u32 s = 0;
            switch ((y / rows + seed) % 5) {
            case 0: s = 0; break;
            case 1: s = 1000 + rng.next() % 7; break;
            case 2: s = rng.next() % full; break;
            case 3: s = (u32)(x * 37 + y * 11) % full; break;
            default: s = (x % 64 < 32) ? rng.next() % 32 : rng.next() % full; break;
            }
            v[(size_t)y * width + x] = (u16)s;
        }
    return v;
}

// Decodes every slice with the reference decoder and the whole frame
// through the generic path with and without a pool; each must give the
// coded values back.
void check_frame(vxtest::MemFrame &m, const std::vector<u16> &values, WorkerPool *pool)
{
    const LirvoFrame &f = m.f;
    std::vector<u16> out(values.size(), 0), scratch((f.width + 31) / 32 * 32);
    for (int i = 0; i < f.slices; i++) {
        const int rows = std::min<int>(f.rows, f.height - i * f.rows);
        const int type = lirvo_slice_type(f.coder, f.layout, f.parts, f.boundary, f.slices, i);
        const std::vector<u8> &s = m.slices[i];
        ASSERT_EQ(vxdec_decode_slice(s.data(), s.size(), f.width, rows, f.coder, type, f.predictor, f.pred_threshold,
                                     scratch.data(), out.data() + (size_t)i * f.rows * f.width, f.width),
                  1)
            << "slice " << i;
    }
    ASSERT_EQ(out, values) << "reference";
    for (WorkerPool *p : {(WorkerPool *)nullptr, pool}) {
        std::vector<u8> map;
        SliceStats st;
        ASSERT_EQ(m.decode(p, &out, nullptr, &map, VXDEC_KEEP_CODED, &st), 0);
        ASSERT_EQ(out, values) << (p ? "generic, pool" : "generic");
        EXPECT_EQ(st.checked, f.slices);
        for (u8 b : map)
            ASSERT_EQ(b, 0);
    }
}

}  // namespace

TEST(SliceRoundTrip, FormsPredictorsLayoutsWidths)
{
    WorkerPool *pool = pool_create(3);
    struct Layout {
        int layout, parts, boundary;
    };
    int frames = 0;
    for (int coder : {0, 1}) {
        const int own = coder == 0 ? 1 : 2;
        const Layout layouts[] = {{0, 0, 0}, {own, 0, 0}, {3, own << 4, 2}, {3, own, 3}};
        for (const Layout &l : layouts)
            for (int predictor : {0, 1})
                for (int width : {1, 2, 31, 32, 33, 4000}) {
                    SCOPED_TRACE("coder " + std::to_string(coder) + " layout " + std::to_string(l.layout) + " parts " +
                                 std::to_string(l.parts) + " predictor " + std::to_string(predictor) + " width " +
                                 std::to_string(width));
                    // Five slices of 3 rows, the last one of 2: a group of
                    // four and one more.
                    const int rows = 3, height = width == 4000 ? 8 : 14;
                    LwFrameCoding c;
                    c.coder = coder;
                    c.layout = l.layout;
                    c.parts = l.parts;
                    c.boundary = l.boundary;
                    c.predictor = predictor;
                    c.threshold = 40;
                    c.seed = (u64)width * 31 + predictor;
                    if (l.layout == 3 && (height + rows - 1) / rows <= l.boundary)
                        continue;
                    const std::vector<u16> values = content(width, height, rows, coder, c.seed);
                    vxtest::MemFrame m;
                    ASSERT_TRUE(m.code(c, width, height, rows, values));
                    check_frame(m, values, pool);
                    frames++;
                }
    }
    EXPECT_GT(frames, 80);
    pool_destroy(pool);
}

// Forced k: every k for every form, including k = 15 (coder 0: 15-bit
// packed values; coder 1: all-zero blocks only).
TEST(SliceRoundTrip, EveryK)
{
    for (int coder : {0, 1})
        for (int type : {0, coder == 0 ? 1 : 2})
            for (int k = 0; k <= 15; k++) {
                SCOPED_TRACE("coder " + std::to_string(coder) + " type " + std::to_string(type) + " k " +
                             std::to_string(k));
                const int width = 70, rows = 4;
                std::vector<u16> values((size_t)width * rows, 0);
                Xs rng((u64)k * 3 + coder);
                // Residuals within k bits (coder 0) or any size (coder 1).
                const u32 range = coder == 0 ? (k == 0 ? 1u : 1u << (k > 14 ? 14 : k - 1)) : (k == 15 ? 1u : 4096u);
                for (auto &v : values)
                    v = (u16)(rng.next() % range);
                if (coder == 0 && k == 0)
                    std::fill(values.begin(), values.end(), 0);
                LwSliceCoding sc;
                sc.coder = coder;
                sc.force_k = k;
                std::vector<u8> bytes;
                char err[128] = "";
                ASSERT_EQ(lw_encode_slice(values.data(), width, rows, type, sc, &bytes, err, sizeof err), 0) << err;
                std::vector<u16> out(values.size()), scratch(96);
                ASSERT_EQ(vxdec_decode_slice(bytes.data(), bytes.size(), width, rows, coder, type, 0, 0,
                                             scratch.data(), out.data(), width),
                          1);
                EXPECT_EQ(out, values);
                std::vector<u16> gs(vxdec_scratch_bytes(width) / 2);
                VxdecRun run = {width, coder, 0, 0, (u64)width, gs.data(), gs.size() * 2};
                VxdecSlice s = {bytes.data(), bytes.size(), rows, type, out.data()};
                u8 good = 0;
                std::fill(out.begin(), out.end(), 0);
                vxdec_decode_run_generic(&run, &s, 1, &good);
                EXPECT_EQ(good, 1);
                EXPECT_EQ(out, values);
            }
}

// Rice streams whose code data is 135, 136 and 137 bytes long: the first
// block starts just below, at and above the unchecked-refill margin. One row
// of alternating values X, Y: after the two raw values every residual is 0
// and costs 1 + k bits, and the raw values add their quotients X >> k and
// Y >> k. So width 1056 with k = 0 and X = Y = 12 takes 1056 + 24 bits (135
// bytes); width 544 with k = 1 takes 1088 bits (136 bytes), and 8 more with
// X = 16 (137 bytes).
TEST(SliceRoundTrip, RiceStreamsAroundTheRefillMargin)
{
    struct Case {
        u64 bytes;
        int width, k;
        u16 x, y;
    } cases[] = {{135, 1056, 0, 12, 12}, {136, 544, 1, 0, 1}, {137, 544, 1, 16, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.bytes);
        const int width = c.width;
        std::vector<u16> values(width);
        for (int i = 0; i < width; i++)
            values[i] = i % 2 ? c.y : c.x;
        LwSliceCoding sc;
        sc.coder = 1;
        sc.force_k = c.k;
        std::vector<u8> bytes;
        char err[128] = "";
        ASSERT_EQ(lw_encode_slice(values.data(), width, 1, 0, sc, &bytes, err, sizeof err), 0) << err;
        const u64 nibbles = ((width + 31) / 32 + 1) / 2;
        ASSERT_EQ(bytes.size() - nibbles, c.bytes);
        std::vector<u16> out(width), scratch(width + 32);
        EXPECT_EQ(vxdec_decode_slice(bytes.data(), bytes.size(), width, 1, 1, 0, 0, 0, scratch.data(), out.data(),
                                     width),
                  1);
        EXPECT_EQ(out, values);
        // Four copies side by side in one group, each at the very end of
        // its own allocation.
        std::vector<std::vector<u8>> copies(4, bytes);
        std::vector<u16> outs(4 * width), gs(vxdec_scratch_bytes(width) / 2);
        VxdecRun run = {width, 1, 0, 0, (u64)width, gs.data(), gs.size() * 2};
        VxdecSlice s[4];
        for (int i = 0; i < 4; i++)
            s[i] = {copies[i].data(), copies[i].size(), 1, 0, outs.data() + (size_t)i * width};
        u8 good[4] = {};
        vxdec_decode_run_generic(&run, s, 4, good);
        for (int i = 0; i < 4; i++) {
            EXPECT_EQ(good[i], 1);
            EXPECT_TRUE(std::equal(values.begin(), values.end(), outs.begin() + (size_t)i * width));
        }
    }
}
