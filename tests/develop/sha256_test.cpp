// SHA-256 against the system's sha256sum and the published test vectors,
// both block paths, and the hash conv_load_lut returns for the real LUTs.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/develop/cube_lut.h"
#include "core/develop/sha256.h"
#include "platform/vx_cpu.h"
#include "tests/develop/dev_test_util.h"
#include "tests/support/test_util.h"

namespace {

// Runs the system tool and keeps the first 64 characters of its output, the hex digest, dropping
// the file name that follows. A failure comes back as plain text that can equal no digest, so the
// caller's comparison fails and shows why. The path is put in single quotes, so it must not
// contain one.
std::string sha256sum(const std::string &path)
{
    std::string out;
    if (vxtest::run("sha256sum '" + path + "'", &out) != 0 || out.size() < 64)
        return "sha256sum failed";
    return out.substr(0, 64);
}

std::string hex_of(const uint8_t d[32])
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 32; i++) {
        // High four bits first, so byte 0xba gives "ba".
        s += digits[d[i] >> 4];
        s += digits[d[i] & 15];
    }
    return s;
}

}  // namespace

TEST(sha256, KnownVectors)
{
    struct {
        std::string text;
        const char *hex;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto &c : cases) {
        char out[65];
        sha256_hex(c.text.data(), c.text.size(), out);
        EXPECT_STREQ(out, c.hex) << c.text.size() << " bytes";
    }
    // A null pointer with length 0 must hash like the empty text, which has to stay first in the
    // table.
    char out[65];
    sha256_hex(nullptr, 0, out);
    EXPECT_STREQ(out, cases[0].hex);
}

// Lengths around the padding boundaries, and 1 MiB of random bytes, against
// sha256sum; every length through both block paths from unaligned buffers.
TEST(sha256, MatchesSha256sum)
{
    vxtest::TempDir dir;
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 rng(31337);
    std::vector<uint8_t> big(1 << 20);
    for (uint8_t &b : big)
        b = (uint8_t)rng();
    // Padding adds at least 9 bytes (0x80 and a 64-bit length): 55 + 9 = 64 fills one block, 56
    // spills into a second. 119 and 120 do the same one block later.
    const size_t lengths[] = {0, 1, 55, 56, 63, 64, 65, 119, 120, 127, 128, 1000, big.size()};
    // Where the instruction path is not selected, asking for it returns -1, so the loop must leave
    // it out.
    bool have_ni = sha256_path() == 1;
    for (size_t n : lengths) {
        SCOPED_TRACE(n);
        std::string path = dir.file("f" + std::to_string(n));
        ASSERT_TRUE(vxtest::write_file(path, big.data(), n));
        std::string want = sha256sum(path);
        char out[65];
        sha256_hex(big.data(), n, out);
        EXPECT_EQ(std::string(out), want);
        // Starting 3 bytes in makes the input unaligned.
        std::vector<uint8_t> shifted(n + 3);
        memcpy(shifted.data() + 3, big.data(), n);
        uint8_t d[32];
        ASSERT_EQ(sha256_digest_with(0, shifted.data() + 3, n, d), 0);
        EXPECT_EQ(hex_of(d), want) << "portable path";
        if (have_ni) {
            ASSERT_EQ(sha256_digest_with(1, shifted.data() + 3, n, d), 0);
            EXPECT_EQ(hex_of(d), want) << "instruction path";
        }
    }
}

TEST(sha256, PathFollowsProcessorFlags)
{
    // Bit 29 of EBX in CPUID leaf 7 reports the SHA instructions. With a highest leaf of 6 the
    // same bit must be ignored.
    VxCpuid id = {7, 0, 1u << 29, 0};
    EXPECT_NE(vx_cpu_flags_from(&id) & VX_CPU_SHA, 0u);
    id.max_leaf = 6;
    EXPECT_EQ(vx_cpu_flags_from(&id) & VX_CPU_SHA, 0u);
    uint32_t prev = vx_cpu_set_mask(~VX_CPU_SHA);
    EXPECT_EQ(sha256_path(), 0);
    uint8_t d[32];
    EXPECT_EQ(sha256_digest_with(1, "abc", 3, d), -1);
    char out[65];
    sha256_hex("abc", 3, out);
    EXPECT_STREQ(out, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Put back before the last check, so that path 7 is refused for its number and not for the
    // mask.
    vx_cpu_set_mask(prev);
    EXPECT_EQ(sha256_digest_with(7, "abc", 3, d), -1);
}

namespace {

// Returns void because ASSERT_EQ needs that in a helper.
void expect_loader_sha(const std::string &path)
{
    CubeLut lut;
    char sha[65], err[512];
    ASSERT_EQ(conv_load_lut(path.c_str(), &lut, sha, err), 0) << err;
    EXPECT_EQ(std::string(sha), sha256sum(path));
    lut_clear(&lut);
}

}  // namespace

TEST(sha256, RealLutFilesThroughTheLoader)
{
    for (const devtest::RealLutFile &f : devtest::k_real_lut_files) {
        if (f.outside)
            continue;
        SCOPED_TRACE(f.path);
        VX_REAL_PATH(path, f.path, f.bytes);
        expect_loader_sha(path);
    }
}

TEST(sha256, RealOutsideLutFilesThroughTheLoader)
{
    // Takes the entries the previous test skips, so each table entry belongs to exactly one of the
    // two.
    for (const devtest::RealLutFile &f : devtest::k_real_lut_files) {
        if (!f.outside)
            continue;
        SCOPED_TRACE(f.path);
        VX_OUTSIDE_PATH(path, f.path, f.bytes);
        expect_loader_sha(path);
    }
}
