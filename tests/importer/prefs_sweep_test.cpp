// The block reader against damaged input: every truncation of valid blocks
// and random blocks, each in an exact-size heap buffer so that the sanitizer
// tree catches a read past the end. The record must always be usable.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>

#include "importer/import_prefs.h"
#include "tests/importer/prefs_test_util.h"

using imptest::Block;

namespace {

// What every record the reader leaves must satisfy.
void expect_usable(const ImportSettings &s)
{
    ASSERT_GE(s.curve, 0);
    ASSERT_LE(s.curve, 6);
    ASSERT_TRUE(s.cpuOnly == 0 || s.cpuOnly == 1);
    ASSERT_TRUE(s.narrowRange == 0 || s.narrowRange == 1);
    ASSERT_TRUE(s.wbKelvin == 0 || s.wbKelvin == 1);
    ASSERT_GE(s.debayer, 0);
    ASSERT_LE(s.debayer, 3);
    ASSERT_GE(s.warp, 0);
    ASSERT_LE(s.warp, 100);
    ASSERT_GE(s.vignette, 0);
    ASSERT_LE(s.vignette, 100);
    ASSERT_GE(s.nr, 0);
    ASSERT_LE(s.nr, 150);
    ASSERT_TRUE(s.hotPixels == 0 || s.hotPixels == 1);
    ASSERT_TRUE(s.stabilize == 0 || s.stabilize == 1);
    ASSERT_GE(s.ev, -4.0f);
    ASSERT_LE(s.ev, 4.0f);
    ASSERT_TRUE(std::isfinite(s.temperature));
    ASSERT_TRUE(std::isfinite(s.tint));
    ASSERT_EQ(s.autoMode, 1);
    size_t n = 0;
    while (n < IMP_LUT_PATH_UNITS && s.lutPath[n])
        n++;
    ASSERT_LT(n, IMP_LUT_PATH_UNITS) << "path without a terminator";
    if (n) {  // never half a pair at the end
        ASSERT_FALSE(s.lutPath[n - 1] >= 0xD800 && s.lutPath[n - 1] <= 0xDBFF);
    }
}

void sweep_read_exact(const uint8_t *data, size_t n)
{
    std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
    if (n)
        memcpy(copy.get(), data, n);
    ImportSettings s;
    imp_prefs_read(n ? copy.get() : nullptr, n, &s);
    expect_usable(s);
    (void)imp_prefs_generation(copy.get(), n);
    if (n >= 12)
        (void)imp_prefs_valid_length(copy.get());
}

std::vector<std::vector<uint8_t>> valid_blocks()
{
    std::vector<std::vector<uint8_t>> out;
    ImportSettings s;
    imp_settings_reset(&s);
    s.curve = 4;
    s.ev = -3.5f;
    s.nr = 90;
    s.hotPixels = 1;
    imptest::set_path(&s, std::u16string(100, u'Ж') + u"\U0001F600" + std::u16string(120, u'漢'));
    std::vector<uint8_t> v3(IMP_PREFS_BLOCK_BYTES);
    EXPECT_EQ(imp_prefs_write(&s, 5, v3.data(), v3.size()), 0);
    out.push_back(v3);
    Block v2(IMP_PREFS_BLOCK_BYTES, 2);
    v2.u32(16, 2).path_v2(std::u16string(259, u'p'));
    out.push_back(v2.b);
    return out;
}

}  // namespace

TEST(imp_prefs_sweep, EveryTruncation)
{
    for (const auto &block : valid_blocks()) {
        for (size_t n = 0; n <= block.size(); n++) {
            SCOPED_TRACE("bytes " + std::to_string(n));
            sweep_read_exact(block.data(), n);
            // The same bytes claiming to be a block of exactly this size.
            if (n >= 12) {
                std::vector<uint8_t> b(block.begin(), block.begin() + (long)n);
                imptest::Block fixed(0);
                fixed.b = b;
                fixed.u32(8, (uint32_t)n);
                sweep_read_exact(fixed.b.data(), n);
            }
        }
    }
}

TEST(imp_prefs_sweep, RandomBlocks)
{
    std::mt19937 rng(20240611);
    const auto valid = valid_blocks();
    for (int i = 0; i < 10000; i++) {
        const size_t n = rng() % 1100;
        std::vector<uint8_t> b(n);
        const int kind = (int)(rng() % 4);
        if (kind == 0) {  // noise
            for (auto &x : b)
                x = (uint8_t)rng();
        } else {  // a valid block with random bytes changed
            const auto &src = valid[rng() % valid.size()];
            for (size_t k = 0; k < n; k++)
                b[k] = k < src.size() ? src[k] : (uint8_t)rng();
            const int edits = 1 + (int)(rng() % 8);
            for (int e = 0; e < edits && n; e++)
                b[rng() % n] = (uint8_t)rng();
            // Often a plausible header, so the reader goes past its checks.
            if (kind >= 2 && n >= 12) {
                memcpy(b.data(), "VXPS", 4);
                const uint32_t version = 2 + rng() % 3;
                const uint32_t len = kind == 3 ? (uint32_t)n : (uint32_t)(rng() % 1100);
                for (int k = 0; k < 4; k++) {
                    b[4 + k] = (uint8_t)(version >> (8 * k));
                    b[8 + k] = (uint8_t)(len >> (8 * k));
                }
            }
            if (kind == 3 && n >= 76 && (rng() & 1)) {  // a path length near the end
                const uint32_t pl = (uint32_t)(n - 76) + (uint32_t)(rng() % 3) - 1;
                for (int k = 0; k < 4; k++)
                    b[72 + k] = (uint8_t)(pl >> (8 * k));
            }
        }
        sweep_read_exact(b.data(), n);
        if (testing::Test::HasFatalFailure()) {
            ADD_FAILURE() << "random block " << i << " of " << n << " bytes";
            return;
        }
    }
}
