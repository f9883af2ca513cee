// The file-access table: pieces, size with the position kept, table swap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include "platform/vx_cpu.h"
#include "platform/vx_file.h"
#include "tests/support/test_util.h"

// Runs the file helpers on real temporary files, then decodes made-up CPUID records. The file
// tests write known bytes, read them back at chosen offsets and compare counts and contents, once
// with a counting table swapped in. The CPU tests pass literal records to vx_cpu_flags_from, so
// those results do not depend on the machine; only the mask check asks the running CPU. The file
// table and the flag mask outlive a call, so the tests that change them put them back.
TEST(platform_file, ReadSizeMtime)
{
    vxtest::TempDir d;
    std::vector<uint8_t> b(100000);
    for (size_t i = 0; i < b.size(); i++)
        b[i] = (uint8_t)(i * 7);
    std::string p = d.file("x");
    ASSERT_TRUE(vxtest::write_file(p, b));
    int fd = vxtest::open_read(p);
    // A position other than 0 shows up any helper that seeks without returning; it is checked
    // again after the size call and after the reads.
    lseek(fd, 1234, SEEK_SET);
    EXPECT_EQ(vx_file_size(fd), 100000);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1234);
    std::vector<uint8_t> got(200);
    // Only 100 of the 200 bytes exist from 99900 on, so the count is short; wholly past the end it
    // is 0, not an error.
    EXPECT_EQ(vx_pread(fd, got.data(), 200, 99900), 100);
    EXPECT_EQ(memcmp(got.data(), &b[99900], 100), 0);
    EXPECT_EQ(vx_pread(fd, got.data(), 10, 200000), 0);
    EXPECT_GT(vx_file_mtime_ns(fd), 0);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 1234);
    close(fd);
    EXPECT_EQ(vx_pread(-1, got.data(), 10, 0), -1);
}

TEST(platform_file, CountingTableSeesEveryRead)
{
    vxtest::TempDir d;
    std::string p = d.file("x");
    ASSERT_TRUE(vxtest::write_file(p, std::vector<uint8_t>(5000, 1)));
    int fd = vxtest::open_read(p);
    {
        vxtest::CountingFileOps count;
        char buf[100];
        vx_pread(fd, buf, 100, 10);
        vx_pread(fd, buf, 50, 4990);
        // 100 bytes at 10 take one read. 50 bytes at 4990 take two: one gives the last 10 bytes,
        // the next finds the end.
        EXPECT_EQ(count.reads(), 3u);  // the second read ends at end of file
        EXPECT_EQ(count.log()[0].first, 10u);
        EXPECT_EQ(count.log()[0].second, 100u);
    }
    EXPECT_EQ(vx_file_ops(), vx_file_posix_ops());
    close(fd);
}

TEST(platform_file, WriteHelpers)
{
    vxtest::TempDir d;
    std::string p = d.file("w");
    int fd = open(p.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vx_write_all(fd, "hello", 5), 0);
    // The positioned write goes to offset 0 although the file position is at 5: "hello" becomes
    // "Jello", and the cut to 4 bytes leaves "Jell".
    EXPECT_EQ(vx_pwrite_all(fd, "J", 1, 0), 0);
    EXPECT_EQ(vx_ftruncate(fd, 4), 0);
    EXPECT_EQ(vx_fsync(fd), 0);
    close(fd);
    auto v = vxtest::read_file(p);
    EXPECT_EQ(std::string(v.begin(), v.end()), "Jell");
    // Each write to this Linux device fails with ENOSPC; where it cannot be opened, the check is
    // skipped.
    int full = open("/dev/full", O_WRONLY);
    if (full >= 0) {
        EXPECT_EQ(vx_write_all(full, "x", 1), -1);
        EXPECT_EQ(errno, ENOSPC);
        close(full);
    }
}

TEST(platform_cpu, FlagsFromRecordAndMask)
{
    // Leaf 1 ECX has SSE4.1, SSE4.2, OSXSAVE and AVX; leaf 7 EBX has BMI1, AVX2 and BMI2. XCR0 6
    // is the SSE and YMM state bits.
    VxCpuid id = {7, (1u << 19) | (1u << 20) | (1u << 27) | (1u << 28), (1u << 3) | (1u << 5) | (1u << 8), 6};
    uint32_t f = vx_cpu_flags_from(&id);
    EXPECT_EQ(f & (VX_CPU_SSE41 | VX_CPU_SSE42 | VX_CPU_BMI1 | VX_CPU_BMI2 | VX_CPU_AVX2),
              VX_CPU_SSE41 | VX_CPU_SSE42 | VX_CPU_BMI1 | VX_CPU_BMI2 | VX_CPU_AVX2);
    id.xcr0 = 2;  // YMM state not enabled by the OS
    EXPECT_EQ(vx_cpu_flags_from(&id) & VX_CPU_AVX2, 0u);
    id.max_leaf = 6;  // no leaf 7
    EXPECT_EQ(vx_cpu_flags_from(&id) & (VX_CPU_BMI1 | VX_CPU_BMI2), 0u);
    uint32_t all = vx_cpu_flags();
    // The call returns the mask it replaces, which is put back below so that later tests see the
    // full flags.
    uint32_t prev = vx_cpu_set_mask(~VX_CPU_BMI2);
    EXPECT_EQ(vx_cpu_flags(), all & ~VX_CPU_BMI2);
    vx_cpu_set_mask(prev);
    EXPECT_EQ(vx_cpu_flags(), all);
}

// AVX-512 F and BW both, with the OS saving the opmask and all 512 bits.
TEST(platform_cpu, Avx512BwFlag)
{
    // In the rows, XCR0 0xE6 sets bits 1, 2, 5, 6 and 7 (SSE, YMM, opmask and both ZMM parts);
    // 0x06 lacks the last three.
    const uint32_t leaf1 = (1u << 27) | (1u << 28);  // OSXSAVE, AVX
    const uint32_t f512 = 1u << 16, bw = 1u << 30, avx2 = 1u << 5;
    static const struct {
        const char *what;
        VxCpuid id;
        bool flag;
    } cases[] = {
        {"all", {7, leaf1, avx2 | f512 | bw, 0xE6}, true},
        {"no BW", {7, leaf1, avx2 | f512, 0xE6}, false},
        {"no F", {7, leaf1, avx2 | bw, 0xE6}, false},
        {"upper registers not saved", {7, leaf1, avx2 | f512 | bw, 0x06}, false},
        {"no OSXSAVE", {7, 1u << 28, avx2 | f512 | bw, 0xE6}, false},
        {"no leaf 7", {6, leaf1, avx2 | f512 | bw, 0xE6}, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ((vx_cpu_flags_from(&c.id) & VX_CPU_AVX512BW) != 0, c.flag);
    }
}

// VNNI, VBMI, VBMI2 and VPOPCNTDQ (leaf 7 ECX bits 11, 1, 6 and 14) count
// only with AVX-512 BW and its register state.
TEST(platform_cpu, Avx512VnniAndVbmiFlags)
{
    const uint32_t leaf1 = (1u << 27) | (1u << 28);  // OSXSAVE, AVX
    const uint32_t bw = (1u << 5) | (1u << 16) | (1u << 30), vnni = 1u << 11, vbmi = 1u << 1, vbmi2 = 1u << 6;
    const uint32_t popcnt = 1u << 14;
    const uint32_t both = VX_CPU_AVX512_VNNI | VX_CPU_AVX512_VBMI;
    const uint32_t all = both | VX_CPU_AVX512_VBMI2 | VX_CPU_AVX512_VPOPCNTDQ;
    static const struct {
        const char *what;
        VxCpuid id;
        uint32_t flags;
    } cases[] = {
        {"both", {7, leaf1, bw, 0xE6, vnni | vbmi}, both},
        {"all three", {7, leaf1, bw, 0xE6, vnni | vbmi | vbmi2}, both | VX_CPU_AVX512_VBMI2},
        {"all four", {7, leaf1, bw, 0xE6, vnni | vbmi | vbmi2 | popcnt}, all},
        {"VPOPCNTDQ only", {7, leaf1, bw, 0xE6, popcnt}, VX_CPU_AVX512_VPOPCNTDQ},
        {"VNNI only", {7, leaf1, bw, 0xE6, vnni}, VX_CPU_AVX512_VNNI},
        {"VBMI only", {7, leaf1, bw, 0xE6, vbmi}, VX_CPU_AVX512_VBMI},
        {"VBMI2 only", {7, leaf1, bw, 0xE6, vbmi2}, VX_CPU_AVX512_VBMI2},
        {"neither", {7, leaf1, bw, 0xE6, 0}, 0},
        {"no BW", {7, leaf1, (1u << 5) | (1u << 16), 0xE6, vnni | vbmi | vbmi2 | popcnt}, 0},
        {"upper registers not saved", {7, leaf1, bw, 0x06, vnni | vbmi | vbmi2 | popcnt}, 0},
        {"no leaf 7", {6, leaf1, bw, 0xE6, vnni | vbmi | vbmi2 | popcnt}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Masking with all drops the AVX-512 BW flag and others, which good rows also raise.
        EXPECT_EQ(vx_cpu_flags_from(&c.id) & all, c.flags);
    }
}
