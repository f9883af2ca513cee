// 10,000 seeded garbage slices on the reference decoder and the generic
// path: random bytes, mutated good slices (flipped bytes, cut ends), runs of
// one-bits, nibble arrays longer than the slice. Both give the same verdict
// and, for good slices, the same rows; every slice sits in a heap block of
// exactly its size, so a read past it shows under ASan.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/container/lirvo/slice/slice_decoder_internal.h"
#include "tests/container/lirvo/slice/slice_frames.h"
#include "tools/mklirvo/slice_encoder.h"

namespace {

using vxtest::Xs;

// Garbage of one of several kinds for a slice of this geometry.
std::vector<u8> garbage(Xs &rng, int width, int rows, int coder, int type, int predictor)
{
    const int kind = (int)rng.below(6);
    std::vector<u8> b;
    if (kind <= 2) {
        // A good slice, then damaged.
        std::vector<u16> v((size_t)width * rows);
        const u32 range = coder == 0 ? 1u << (1 + rng.below(13)) : 1u << (1 + rng.below(16));
        for (auto &x : v)
            x = (u16)rng.below(range);
        LwSliceCoding sc;
        sc.coder = coder;
        sc.predictor = predictor;
        char err[128];
        if (lw_encode_slice(v.data(), width, rows, type, sc, &b, err, sizeof err) != 0)
            b.assign(rng.below(64), 0xA5);
        if (kind == 1 && !b.empty()) {
            for (int i = 0, n = 1 + (int)rng.below(4); i < n; i++)
                b[rng.below((u32)b.size())] ^= (u8)(1u << rng.below(8));
        } else if (kind == 2 && !b.empty()) {
            const size_t cut = 1 + rng.below((u32)std::min<size_t>(b.size(), 200));
            b.resize(b.size() - std::min(cut, b.size()));
        }
        return b;
    }
    const u32 n = rng.below(kind == 5 ? 8 : 700);
    b.resize(n);
    if (kind == 3) {
        for (auto &x : b)
            x = (u8)rng.next();
    } else if (kind == 4) {
        // Endless one-bits after k nibbles of 15 or random ones.
        for (auto &x : b)
            x = 0xFF;
        for (u32 i = 0; i < n && rng.below(2); i++)
            b[i] = (u8)rng.next();
    } else {
        // Shorter than its nibble array.
        for (auto &x : b)
            x = (u8)rng.next();
    }
    return b;
}

}  // namespace

TEST(SliceGarbage, BothPathsAgree)
{
    Xs rng(2024);
    int good = 0, total = 0;
    for (int group = 0; group < 2500; group++) {
        const int width = 1 + (int)rng.below(rng.below(4) == 0 ? 700 : 100);
        const int coder = (int)rng.below(2);
        const int own = coder == 0 ? 1 : 2;
        const int predictor = (int)rng.below(2);
        const int threshold = (int)rng.below(300);
        const int n = 4;
        std::unique_ptr<u8[]> data[n];
        VxdecSlice s[n];
        int rows_of[n], type_of[n];
        u64 size_of[n];
        int max_rows = 0;
        for (int i = 0; i < n; i++) {
            rows_of[i] = 1 + (int)rng.below(6);
            // Now and then a type no slice can have.
            type_of[i] = rng.below(50) == 0 ? 3 : rng.below(2) ? own : 0;
            max_rows = std::max(max_rows, rows_of[i]);
            std::vector<u8> b = garbage(rng, width, rows_of[i], coder, type_of[i] == 3 ? 0 : type_of[i], predictor);
            size_of[i] = b.size();
            data[i].reset(new u8[b.size() ? b.size() : 1]);
            if (!b.empty())
                memcpy(data[i].get(), b.data(), b.size());
        }
        const u64 stride = (u64)width;
        std::vector<u16> ref_out((size_t)n * max_rows * width), gen_out(ref_out.size(), 0x1234);
        std::vector<u16> scratch((width + 31) / 32 * 32);
        int verdict[n];
        for (int i = 0; i < n; i++) {
            verdict[i] = vxdec_decode_slice(data[i].get(), size_of[i], width, rows_of[i], coder, type_of[i], predictor,
                                            threshold, scratch.data(), ref_out.data() + (size_t)i * max_rows * width,
                                            stride);
            s[i] = {data[i].get(), size_of[i], rows_of[i], type_of[i], gen_out.data() + (size_t)i * max_rows * width};
        }
        std::vector<u16> gs(vxdec_scratch_bytes(width) / 2);
        VxdecRun run = {width, coder, predictor, threshold, stride, gs.data(), gs.size() * 2};
        u8 ok[n];
        vxdec_decode_run_generic(&run, s, n, ok);
        for (int i = 0; i < n; i++) {
            ASSERT_EQ(ok[i], verdict[i]) << "group " << group << " slice " << i;
            if (verdict[i]) {
                const size_t at = (size_t)i * max_rows * width, len = (size_t)rows_of[i] * width;
                ASSERT_TRUE(std::equal(ref_out.begin() + at, ref_out.begin() + at + len, gen_out.begin() + at))
                    << "group " << group << " slice " << i;
                good++;
            }
            total++;
        }
    }
    EXPECT_EQ(total, 10000);
    // The damaged good slices keep some good verdicts among the bad ones.
    EXPECT_GT(good, 200);
    EXPECT_LT(good, 9000);
}
