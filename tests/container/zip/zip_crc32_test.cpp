// The 512-bit ZIP CRC-32 kernel against libdeflate's CRC-32 (random data at
// every length around the step sizes, unaligned starts, starting values,
// all-zero and all-one bytes), zip_crc32 with the kernel masked off, and the
// processor flag that chooses it.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <random>
#include <vector>

#include "core/container/zip/zip_archive.h"
#include "core/container/zip/zip_crc32_internal.h"
#include "platform/vx_cpu.h"

// Compares CRC-32 results with libdeflate's as the reference, then checks the processor detection
// by itself. The first test calls the kernel directly, while the second goes through zip_crc32 and
// changes the processor mask to steer its choice. The third passes hand-made CPUID values to
// vx_cpu_flags_from, so its result does not depend on the machine running it.
TEST(zip_crc32, KernelMatchesTableCode)
{
    // The direct call below bypasses zip_crc32's choice, so without this skip an unsupported
    // processor would fault on the instructions.
    if (!(vx_cpu_flags() & VX_CPU_AVX512_VPCLMUL))
        GTEST_SKIP() << "no 512-bit carry-less multiply on this processor";
    std::mt19937 rng(7);
    // The 64 spare bytes cover the largest offset: 63 + 70000 = 70063, within 70064.
    std::vector<u8> random(70000 + 64);
    for (u8 &b : random)
        b = (u8)rng();
    const std::vector<u8> zeros(70000 + 64, 0), ones(70000 + 64, 0xFF);
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 1100; n++)
        lengths.push_back(n);
    for (size_t n : {4095, 4096, 4097, 65535, 65536, 70000})
        lengths.push_back(n);
    int checked = 0;
    // The cast gives the list one pointer type; random is not const, unlike the other two.
    for (const std::vector<u8> *data : {(const std::vector<u8> *)&random, &zeros, &ones})
        for (size_t n : lengths)
            for (size_t offset : {0, 1, 13, 63})
                for (u32 init : {0u, 0xFFFFFFFFu, 0x9E3779B9u}) {
                    const u8 *p = data->data() + offset;
                    const u32 want = libdeflate_crc32(init, p, n);
                    const u32 got = zip_crc32_avx512(init, p, n);
                    if (got != want) {
                        ADD_FAILURE() << "length " << n << " offset " << offset << " init " << init;
                        // Stops at the first mismatch, since one fault could otherwise report
                        // thousands.
                        return;
                    }
                    checked++;
                }
    // Guards against loops that check nothing; a full run makes 3 * 1107 * 4 * 3 = 39852
    // comparisons.
    EXPECT_GT(checked, 10000);
}

TEST(zip_crc32, MaskedAndChained)
{
    std::vector<u8> data(100000);
    std::mt19937 rng(3);
    for (u8 &b : data)
        b = (u8)rng();
    const u32 whole = libdeflate_crc32(0, data.data(), data.size());
    EXPECT_EQ(zip_crc32(0, data.data(), data.size()), whole);
    // Pieces chain through the running value, with and without the kernel.
    for (u32 mask : {~0u, ~(u32)VX_CPU_AVX512_VPCLMUL}) {
        const u32 prev = vx_cpu_set_mask(mask);
        u32 c = 0;
        // 777 does not divide 100000, so 128 full pieces are followed by one of 544 bytes.
        for (size_t at = 0; at < data.size(); at += 777)
            c = zip_crc32(c, data.data() + at, std::min<size_t>(777, data.size() - at));
        vx_cpu_set_mask(prev);
        EXPECT_EQ(c, whole);
    }
    EXPECT_EQ(zip_crc32(0x1234, nullptr, 0), 0x1234u);
}

TEST(zip_crc32, ProcessorFlag)
{
    const u32 leaf1 = (1u << 27) | (1u << 28);  // OSXSAVE, AVX
    const u32 avx512f = 1u << 16, vpclmul = 1u << 10;
    struct Case {
        const char *what;
        // Each false case changes one value of the first; 0x06 lacks bits 5 to 7 of 0xE6, the
        // AVX-512 register state.
        VxCpuid id;
        bool flag;
    } cases[] = {
        {"all", {7, leaf1, avx512f, 0xE6, vpclmul}, true},
        {"no VPCLMULQDQ", {7, leaf1, avx512f, 0xE6, 0}, false},
        {"no AVX-512F", {7, leaf1, 0, 0xE6, vpclmul}, false},
        {"upper registers not saved", {7, leaf1, avx512f, 0x06, vpclmul}, false},
        {"no OSXSAVE", {7, 1u << 28, avx512f, 0xE6, vpclmul}, false},
        {"no leaf 7", {6, leaf1, avx512f, 0xE6, vpclmul}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ((vx_cpu_flags_from(&c.id) & VX_CPU_AVX512_VPCLMUL) != 0, c.flag);
    }
}
