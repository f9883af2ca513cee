// CRC32C: known value on both paths, split updates, the environment switch.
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
