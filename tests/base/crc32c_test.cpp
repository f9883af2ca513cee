// CRC32C: known value on both paths, split updates, joining and splitting
// CRCs of adjacent pieces, the environment switch.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <vector>

#include "core/base/crc32c.h"

TEST(crc32c, CheckStringBothPaths)
{
    EXPECT_EQ(crc32c_table(0, "123456789", 9), 0xE3069283u);
    if (crc32c_hw_available()) {
        EXPECT_EQ(crc32c_hw(0, "123456789", 9), 0xE3069283u);
    }
    EXPECT_EQ(crc32c_update(0, "123456789", 9), 0xE3069283u);
    EXPECT_EQ(crc32c_update(0, "", 0), 0u);
}

TEST(crc32c, SplitEqualsOneCallAndPathsAgree)
{
    std::mt19937 rng(7);
    std::vector<uint8_t> buf(70000);
    for (auto &b : buf)
        b = (uint8_t)rng();
    for (int trial = 0; trial < 200; trial++) {
        size_t off = rng() % 64, n = rng() % (buf.size() - 64), cut = n ? rng() % n : 0;
        const uint8_t *p = buf.data() + off;
        uint32_t whole = crc32c_table(0, p, n);
        EXPECT_EQ(crc32c_table(crc32c_table(0, p, cut), p + cut, n - cut), whole);
        EXPECT_EQ(crc32c_update(crc32c_update(0, p, cut), p + cut, n - cut), whole);
        if (crc32c_hw_available()) {
            EXPECT_EQ(crc32c_hw(crc32c_hw(0, p, cut), p + cut, n - cut), whole);
        }
    }
}

TEST(crc32c, CombineAndSplitMatchTheWholeCrc)
{
    // Lengths at the edges of the nine-bit steps the powers are made of.
    static const size_t lengths[] = {0, 1, 7, 8, 511, 512, 513, 1024, 4097, 262143, 262144, 262145, 299999};
    std::mt19937 rng(11);
    std::vector<uint8_t> buf(5 + 1000 + 299999);
    for (auto &b : buf)
        b = (uint8_t)rng();
    for (size_t len_b : lengths) {
        for (size_t len_a : {(size_t)0, (size_t)3, (size_t)1000}) {
            SCOPED_TRACE(testing::Message() << "a " << len_a << " b " << len_b);
            const uint8_t *a = buf.data() + 5, *b = a + len_a;
            const uint32_t crc_a = crc32c_table(0, a, len_a), crc_b = crc32c_table(0, b, len_b);
            const uint32_t whole = crc32c_table(0, a, len_a + len_b);
            EXPECT_EQ(crc32c_combine(crc_a, crc_b, len_b), whole);
            EXPECT_EQ(crc32c_split(whole, crc_b, len_b), crc_a);
        }
    }
    // Lengths beyond any test buffer: joining in two steps or one, and
    // splitting off again, agree.
    static const uint64_t far[] = {(1ull << 27) - 1, 1ull << 27, (1ull << 27) + 9, 0x4000000, 5000000007ull};
    for (uint64_t n1 : far) {
        for (uint64_t n2 : {(uint64_t)1, (uint64_t)1024, (uint64_t)0x3FFFFFF}) {
            SCOPED_TRACE(testing::Message() << n1 << " + " << n2);
            const uint32_t x = (uint32_t)rng(), y = (uint32_t)rng(), z = (uint32_t)rng();
            EXPECT_EQ(crc32c_combine(crc32c_combine(x, y, n1), z, n2),
                      crc32c_combine(x, crc32c_combine(y, z, n2), n1 + n2));
            EXPECT_EQ(crc32c_split(crc32c_combine(x, y, n1 + n2), y, n1 + n2), x);
        }
    }
}

// Run by CTest twice: once plain, once with VXP_CRC_SOFT set to an empty value.
TEST(crc32c, PathFollowsEnvironment)
{
    if (getenv("VX_EXPECT_SOFT")) {
        ASSERT_NE(getenv("VXP_CRC_SOFT"), nullptr);
    }
    if (getenv("VXP_CRC_SOFT")) {
        EXPECT_EQ(crc32c_path(), 0);
    } else if (crc32c_hw_available()) {
        EXPECT_EQ(crc32c_path(), 2);
        EXPECT_EQ(crc32c_hw_failed(), 0);
    } else {
        EXPECT_EQ(crc32c_path(), 0);
    }
}
