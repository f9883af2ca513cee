// dng_unpack16 over builder DNGs of every depth, both byte orders, strips
// of several rows and odd widths, and over layouts it must refuse. Each
// record sits in a buffer of exactly its size, so a read past it shows
// under AddressSanitizer.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/container/dng/dng_unpack.h"
#include "platform/vx_cpu.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

struct UnpackParsed {
    std::vector<uint8_t> file;
    DngInfo info{};
    int rc = -9;
    explicit UnpackParsed(const std::vector<uint8_t> &bytes) : file(bytes)
    {
        rc = dng_parse(file.data(), file.size(), &info, nullptr, 0);
    }
    UnpackParsed(const UnpackParsed &) = delete;
    ~UnpackParsed() { dng_info_free(&info); }
};

// A one-strip uncompressed frame over the caller's strip entries.
DngInfo strip_frame(u32 width, u32 height, unsigned bits, int big_endian, u64 *offset, u64 *count)
{
    DngInfo d;
    memset(&d, 0, sizeof d);
    d.big_endian = big_endian;
    d.width = width;
    d.height = height;
    d.bits_per_sample = (u16)bits;
    d.samples_per_pixel = 1;
    d.compression = 1;
    d.rows_per_strip = height;
    d.strip_count = 1;
    d.strip_offsets = offset;
    d.strip_byte_counts = count;
    return d;
}

// The frame as a reader of the file does it: each run of stored rows
// copied out of the record into a buffer of exactly its size, then
// unpacked from there. 0, or -1 at the first row that is refused (rows
// before stay written).
int unpack_by_runs(const DngInfo *info, const std::vector<uint8_t> &record, u16 *out)
{
    const u64 row_bytes = dng_row_bytes(info);
    for (u32 r = 0; r < info->height;) {
        u64 at;
        u32 run;
        if (dng_row_run(info, r, info->height, &at, &run) != 0)
            return -1;
        EXPECT_GE(run, 1u);
        EXPECT_LE(at + run * row_bytes, record.size());
        std::vector<uint8_t> stored(record.begin() + (ptrdiff_t)at, record.begin() + (ptrdiff_t)(at + run * row_bytes));
        if (dng_unpack16_stored(info, stored.data(), run, out + (u64)r * info->width) != 0)
            return -1;
        r += run;
    }
    return 0;
}

}  // namespace

TEST(dng_unpack, EveryDepthBothOrders)
{
    for (unsigned bits = 1; bits <= 16; bits++) {
        for (bool be : {false, true}) {
            for (uint32_t width : {1u, 7u, 37u, 64u}) {
                for (uint32_t rps : {0u, 1u, 3u}) {
                    SCOPED_TRACE("bits " + std::to_string(bits) + (be ? " MM" : " II") + " width " +
                                 std::to_string(width) + " rows per strip " + std::to_string(rps));
                    DngbSpec s;
                    s.width = width;
                    s.height = 11;
                    s.bits = (uint16_t)bits;
                    s.big_endian = be;
                    s.rows_per_strip = rps;
                    s.white_level = (double)((1u << bits) - 1);
                    UnpackParsed p(dngb_build(s));
                    ASSERT_EQ(0, p.rc);
                    const std::vector<uint16_t> want = dngb_samples(s);
                    std::vector<uint16_t> got(want.size() + 1, 0xBEEF);
                    ASSERT_EQ(0, dng_unpack16(&p.info, p.file.data(), got.data()));
                    EXPECT_EQ(0xBEEF, got.back());
                    got.pop_back();
                    EXPECT_EQ(want, got);
                    std::vector<uint16_t> by_runs(want.size() + 1, 0xBEEF);
                    ASSERT_EQ(0, unpack_by_runs(&p.info, p.file, by_runs.data()));
                    EXPECT_EQ(0xBEEF, by_runs.back());
                    by_runs.pop_back();
                    EXPECT_EQ(want, by_runs);
                }
            }
        }
    }
}

// Lossless-JPEG frames (strips, tiles with edge tiles, two-component rows)
// unpack to the builder's samples; a cut stream fails.
TEST(dng_unpack, LosslessJpeg)
{
    for (const char *name : {"lj92-tiles", "lj92-tiles2c", "lj92-strips", "lj92-cat16", "lj92-cat16x"}) {
        for (bool be : {false, true}) {
            SCOPED_TRACE(std::string(name) + (be ? " MM" : " II"));
            DngbSpec s;
            ASSERT_TRUE(dngb_preset(name, &s));
            s.big_endian = be;
            UnpackParsed p(dngb_build(s));
            ASSERT_EQ(0, p.rc);
            ASSERT_EQ(7, p.info.compression);
            const std::vector<uint16_t> want = dngb_samples(s);
            std::vector<uint16_t> got(want.size());
            ASSERT_EQ(0, dng_unpack16(&p.info, p.file.data(), got.data()));
            EXPECT_EQ(want, got);
            // The last strip or tile cut short.
            DngInfo d = p.info;
            std::vector<u64> counts(d.strip_byte_counts, d.strip_byte_counts + d.strip_count);
            counts.back() = 16;
            d.strip_byte_counts = counts.data();
            EXPECT_EQ(-1, dng_unpack16(&d, p.file.data(), got.data()));
        }
    }
}

// Four 10-bit samples fill exactly five bytes; one byte less fails.
TEST(dng_unpack, TenBitStripOfFiveBytes)
{
    // 1111111111 0000000000 1010101111 0011011110
    const uint8_t bytes[5] = {0xFF, 0xC0, 0x0A, 0xBC, 0xDE};
    u64 offset = 0, count = 5;
    DngInfo d = strip_frame(4, 1, 10, 0, &offset, &count);
    std::vector<uint8_t> record(bytes, bytes + 5);
    u16 out[4] = {0, 0, 0, 0};
    ASSERT_EQ(0, dng_unpack16(&d, record.data(), out));
    EXPECT_EQ(1023, out[0]);
    EXPECT_EQ(0, out[1]);
    EXPECT_EQ(687, out[2]);
    EXPECT_EQ(222, out[3]);
    count = 4;
    record.resize(4);
    EXPECT_EQ(-1, dng_unpack16(&d, record.data(), out));
}

TEST(dng_unpack, RefusedLayouts)
{
    DngbSpec base;
    base.width = 10;
    base.height = 8;
    base.bits = 12;
    base.rows_per_strip = 2;
    struct Case {
        const char *name;
        std::function<void(DngbSpec &)> spec;
        std::function<void(DngInfo &)> info;
        int rows_done;  // rows that must be written before the failure
    };
    const Case cases[] = {
        {"tiles", [](DngbSpec &s) { s.tile_width = 16; s.tile_length = 16; s.rows_per_strip = 0; }, nullptr, 0},
        {"three samples per pixel", [](DngbSpec &s) { s.samples_per_pixel = 3; s.photometric = 34892; }, nullptr, 0},
        {"compression 8", nullptr, [](DngInfo &d) { d.compression = 8; }, 0},
        {"0 bits", nullptr, [](DngInfo &d) { d.bits_per_sample = 0; }, 0},
        {"17 bits", nullptr, [](DngInfo &d) { d.bits_per_sample = 17; }, 0},
        {"32 bits", nullptr, [](DngInfo &d) { d.bits_per_sample = 32; }, 0},
        {"no strips", nullptr, [](DngInfo &d) { d.strip_count = 0; }, 0},
        {"too few strips", nullptr, [](DngInfo &d) { d.strip_count = 3; }, 6},
        {"last strip one byte short", nullptr, [](DngInfo &d) { d.strip_byte_counts[3] -= 1; }, 7},
        {"second strip empty", nullptr, [](DngInfo &d) { d.strip_byte_counts[1] = 0; }, 2},
        {"rows per strip beyond the strips", nullptr, [](DngInfo &d) { d.rows_per_strip = 3; }, 2},
        {"rows per strip 0", nullptr, [](DngInfo &d) { d.rows_per_strip = 0; }, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        DngbSpec s = base;
        if (c.spec)
            c.spec(s);
        UnpackParsed p(dngb_build(s));
        ASSERT_EQ(0, p.rc);
        DngInfo d = p.info;
        if (c.info)
            c.info(d);
        std::vector<uint16_t> out((size_t)base.width * base.height, 0xBEEF);
        EXPECT_EQ(-1, dng_unpack16(&d, p.file.data(), out.data()));
        // Rows read run by run stop at the same row.
        std::vector<uint16_t> by_runs(out.size(), 0xBEEF);
        EXPECT_EQ(-1, unpack_by_runs(&d, p.file, by_runs.data()));
        const std::vector<uint16_t> want = dngb_samples(s);
        for (int i = 0; i < c.rows_done * (int)base.width; i++) {
            ASSERT_EQ(want[i], out[i]) << i;
            ASSERT_EQ(want[i], by_runs[i]) << i;
        }
    }
}

// The vector kernels against the portable ones on random bytes: every
// depth, widths around the 16-sample step, both byte orders, rows that end
// exactly at the record's end.
TEST(dng_unpack, VectorKernelsMatchPortable)
{
    if (!(vx_cpu_flags() & VX_CPU_AVX2))
        GTEST_SKIP() << "no AVX2 on this processor";
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1664525u + 1013904223u;
        return (uint8_t)(seed >> 24);
    };
    for (unsigned bits = 1; bits <= 16; bits++) {
        for (int be = 0; be < 2; be++) {
            for (u32 width : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 100u, 257u}) {
                SCOPED_TRACE("bits " + std::to_string(bits) + " width " + std::to_string(width));
                const u32 height = 3;
                const u64 row_bytes = ((u64)width * bits + 7) / 8;
                std::vector<uint8_t> record(row_bytes * height);
                for (uint8_t &b : record)
                    b = next();
                u64 offset = 0, count = record.size();
                DngInfo d = strip_frame(width, height, bits, be, &offset, &count);
                std::vector<u16> fast((size_t)width * height + 1, 1), portable((size_t)width * height + 1, 1);
                ASSERT_EQ(0, dng_unpack16(&d, record.data(), fast.data()));
                const uint32_t old = vx_cpu_set_mask(~VX_CPU_AVX2);
                const int rc = dng_unpack16(&d, record.data(), portable.data());
                vx_cpu_set_mask(old);
                ASSERT_EQ(0, rc);
                EXPECT_EQ(portable, fast);
            }
        }
    }
}
