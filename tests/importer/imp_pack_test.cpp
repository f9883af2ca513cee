// Packed raw samples for the upload: row sizes, the bits against a reference
// unpacker written here, the limit to the largest code, big-endian sources,
// which frames qualify, the largest code and width chosen per clip, the
// packed copy's description and bounds, and frames packed in place.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "core/develop/gldev/gldev.h"
#include "importer/imp_pack.h"
#include "tests/importer/imp_pack_frame.h"

namespace {

// Sample i of a row of bits-bit samples, most significant bit first.
uint32_t ref_sample(const std::vector<uint8_t> &row, int bits, size_t i)
{
    uint32_t v = 0;
    for (int b = 0; b < bits; b++) {
        // Bits are numbered from the top of byte 0. Sample 1 of a 10-bit row starts at bit 10,
        // which is byte 1 shifted right by 5. One bit at a time is slow, but it shares no grouping
        // with the packer it checks.
        const size_t bit = i * bits + b;
        v = v << 1 | ((row[bit / 8] >> (7 - bit % 8)) & 1);
    }
    return v;
}

// Places each byte by arithmetic, so the result doesn't depend on the byte order of the machine.
std::vector<uint8_t> to_bytes(const std::vector<uint16_t> &s, bool big_endian)
{
    std::vector<uint8_t> b(s.size() * 2);
    for (size_t i = 0; i < s.size(); i++) {
        b[2 * i + (big_endian ? 1 : 0)] = (uint8_t)s[i];
        b[2 * i + (big_endian ? 0 : 1)] = (uint8_t)(s[i] >> 8);
    }
    return b;
}

// Packs one row into a buffer with its 8 scratch bytes and a guard after
// them that must stay untouched.
std::vector<uint8_t> pack(const std::vector<uint16_t> &s, bool big_endian, int bits, uint32_t n)
{
    const std::vector<uint8_t> src = to_bytes(s, big_endian);
    const size_t row = imp_pack_row_bytes((uint32_t)s.size(), bits);
    // The packed row, the 8 bytes the packer may use as scratch, and 16 guard bytes. The fill 0xA5
    // isn't zero, so stray zero bytes show up too.
    std::vector<uint8_t> dst(row + 8 + 16, 0xA5);
    imp_pack_row(src.data(), big_endian, (uint32_t)s.size(), bits, n, dst.data());
    for (size_t i = row + 8; i < dst.size(); i++)
        EXPECT_EQ(dst[i], 0xA5) << "byte " << i << " past the scratch";
    // Drops the scratch bytes, whose content is not specified, so that callers compare packed
    // bytes only.
    dst.resize(row);
    return dst;
}

// 37 is odd, so the steps pass through all 1,024 codes before one repeats: 0, 37, 74 and so on,
// with sample 28 wrapping to 1036 - 1024 = 12. Neighbours differ, which makes a shifted or swapped
// sample visible.
std::vector<uint16_t> ramp(uint32_t w, uint32_t h)
{
    std::vector<uint16_t> v((size_t)w * h);
    for (size_t i = 0; i < v.size(); i++)
        v[i] = (uint16_t)(i * 37 % 1024);
    return v;
}

// A ramp of 10-bit codes in 16-bit samples.
struct TestFrame : PackTestFrame {
    TestFrame(uint32_t w, uint32_t h) : PackTestFrame(w, h, ramp(w, h), 0, 16383) {}
};

}  // namespace

TEST(imp_pack, FourSamplesTakeFiveSixSevenBytes)
{
    // Worked by hand for 10 bits: 1, 2, 3, 4 are 0000000001 0000000010 0000000011 0000000100, and
    // cut into bytes that is 00 40 20 0C 04. These fixed bytes pin the bit order without help from
    // ref_sample.
    const struct {
        int bits;
        uint64_t bytes;
        std::vector<uint8_t> packed;  // of 1, 2, 3, 4
    } cases[] = {
        {10, 5, {0x00, 0x40, 0x20, 0x0C, 0x04}},
        {12, 6, {0x00, 0x10, 0x02, 0x00, 0x30, 0x04}},
        {14, 7, {0x00, 0x04, 0x00, 0x20, 0x00, 0xC0, 0x04}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.bits);
        EXPECT_EQ(imp_pack_row_bytes(4, c.bits), c.bytes);
        EXPECT_EQ(pack({1, 2, 3, 4}, false, c.bits, 65535), c.packed);
    }
}

TEST(imp_pack, EveryWidthRoundTrips)
{
    // The fixed seed gives the same samples on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    for (int bits = 8; bits <= 15; bits++) {
        // Widths below, at and above eight samples; 4001 = 8 x 500 + 1 leaves one sample over at
        // the end of a long row.
        for (uint32_t width : {1u, 7u, 8u, 4001u}) {
            for (bool be : {false, true}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, width " << width << (be ? ", big-endian" : ""));
                std::vector<uint16_t> s(width);
                for (uint32_t i = 0; i < width; i++)
                    s[i] = (uint16_t)(i == 0 ? (1u << bits) - 1 : i == 1 ? 0 : rng() & ((1u << bits) - 1));
                const std::vector<uint8_t> row = pack(s, be, bits, (1u << bits) - 1);
                // Rows are rounded up to whole bytes: 7 samples of 9 bits are 63 bits and take 8
                // bytes, which leaves one fill bit.
                ASSERT_EQ(row.size(), ((size_t)width * bits + 7) / 8);
                for (uint32_t i = 0; i < width; i++)
                    ASSERT_EQ(ref_sample(row, bits, i), s[i]) << "sample " << i;
                // The fill bits of the last byte are zero.
                const int fill = (int)(row.size() * 8 - (size_t)width * bits);
                EXPECT_EQ(row.back() & ((1 << fill) - 1), 0);
            }
        }
    }
}

TEST(imp_pack, SamplesAboveTheLargestCodeAreWrittenAsIt)
{
    // Too large samples must be held at the limit and not lose their high bits: 1024 cut to ten
    // bits would become 0, a white pixel turned black. Nine samples put one beyond a group of
    // eight.
    const std::vector<uint16_t> s = {1023, 1024, 65535, 5, 2000, 1022, 0, 40000, 1};
    const std::vector<uint8_t> row = pack(s, false, 10, 1023);
    const uint32_t want[] = {1023, 1023, 1023, 5, 1023, 1022, 0, 1023, 1};
    for (size_t i = 0; i < s.size(); i++)
        EXPECT_EQ(ref_sample(row, 10, i), want[i]) << i;
}

TEST(imp_pack, BigEndianSourcesPackLikeLittleEndianOnes)
{
    std::vector<uint16_t> s(333);
    for (size_t i = 0; i < s.size(); i++)
        s[i] = (uint16_t)(i * 4099 % 16384);
    // Samples up to 16383 also go through the 12-bit packer, so only equal rows are asked for here
    // and no particular values.
    for (int bits : {12, 14})
        EXPECT_EQ(pack(s, true, bits, 16383), pack(s, false, bits, 16383)) << bits;
}

TEST(imp_pack, OnlyPlainSixteenBitFramesQualify)
{
    // Static, because the changes below are captureless lambdas held as function pointers and can
    // reach only objects of static duration.
    static u16 table[4] = {0, 1, 2, 3};
    static u16 other[4] = {0, 1, 2, 3};
    const struct {
        const char *name;
        void (*change)(TestFrame &t);
        int qualifies;
    } cases[] = {
        {"uncompressed 16-bit samples", [](TestFrame &) {}, 1},
        {"the same table in both descriptions",
         [](TestFrame &t) {
             // samples_dng points to f.dng in a fresh frame, so this one change shows in both
             // descriptions.
             t.f.dng.linearization = table;
             t.f.dng.n_linearization = 4;
         },
         1},
        {"row bytes below 2 x width", [](TestFrame &t) { t.f.dng.row_bytes = t.f.dng.width * 2 - 2; }, 0},
        {"two strips with a gap",
         [](TestFrame &t) {
             t.f.dng.strip_count = 2;
             t.f.dng.contiguous = 0;
         },
         0},
        {"lossless JPEG", [](TestFrame &t) { t.f.dng.compression = 7; }, 0},
        {"three samples a pixel", [](TestFrame &t) { t.f.dng.samples_per_pixel = 3; }, 0},
        {"12-bit samples", [](TestFrame &t) { t.f.dng.bits_per_sample = 12; }, 0},
        {"rows past the data", [](TestFrame &t) { t.f.dng.data_bytes -= 1; }, 0},
        {"no data", [](TestFrame &t) { t.f.raw_data = nullptr; }, 0},
        {"delivered samples of another description",
         [](TestFrame &t) {
             // Static because the frame keeps a pointer to it after the lambda has returned. It is
             // filled again from the current frame on each run.
             static DngInfo d16;
             d16 = t.f.dng;
             d16.linearization = other;
             d16.n_linearization = 4;
             t.f.samples_dng = &d16;
         },
         0},
        {"delivered samples of another width",
         [](TestFrame &t) {
             static DngInfo d16;
             d16 = t.f.dng;
             d16.width -= 1;
             t.f.samples_dng = &d16;
         },
         0},
        {"a 16-bit decode of 14-bit tags, as a .lirvo source delivers",
         [](TestFrame &t) {
             // The copy is taken before the tags change, so the delivered samples stay 16 bits
             // wide with rows of 128 bytes, while the tags say 14 bits and 64 x 14 / 8 = 112
             // bytes. The frame qualifies, so bit depth and row size are judged by the delivered
             // description.
             static DngInfo d16;
             d16 = t.f.dng;
             t.f.dng.bits_per_sample = 14;
             t.f.dng.row_bytes = t.f.dng.width * 14 / 8;
             t.f.samples_dng = &d16;
         },
         1},
    };
    for (const auto &c : cases) {
        // A new frame for each case, so the changes don't add up.
        TestFrame t(64, 4);
        c.change(t);
        EXPECT_EQ(imp_pack_qualifies(&t.f), c.qualifies) << c.name;
    }
    EXPECT_EQ(imp_pack_qualifies(nullptr), 0);
}

TEST(imp_pack, LargestCodeAndWidth)
{
    static u16 table[65537];
    // A table decides alone: its last index is the largest code, held to 65535, whatever the white
    // level or source. Without one, a .lirvo source gives its white level but at least 16383, and
    // other sources give 65535. The width is the fewest bits that hold the code, but at least 8:
    // 255 takes 8 and 256 takes 9, while a table of one entry has code 0 and still takes 8.
    const struct {
        const char *name;
        uint32_t entries;
        float white;
        int lirvo;
        uint32_t n;
        int bits;
    } cases[] = {
        {".lirvo without a table", 0, 16383, 1, 16383, 14},
        {".lirvo, low white level", 0, 4095, 1, 16383, 14},
        {".lirvo, white level above 14 bits", 0, 20000, 1, 20000, 15},
        {".lirvo, 16-bit white level", 0, 65535, 1, 65535, 16},
        {"RAW-ZIP without a table", 0, 4095, 0, 65535, 16},
        {"table of 1024 entries", 1024, 65535, 0, 1023, 10},
        {"table of 1 entry", 1, 65535, 0, 0, 8},
        {"table of 256 entries", 256, 65535, 1, 255, 8},
        {"table of 257 entries", 257, 65535, 0, 256, 9},
        {"table of 32768 entries", 32768, 65535, 0, 32767, 15},
        {"table of 65536 entries", 65536, 65535, 0, 65535, 16},
        {"table of 65537 entries", 65537, 65535, 0, 65535, 16},
    };
    for (const auto &c : cases) {
        DngInfo d = {};
        d.white_level = c.white;
        if (c.entries) {
            // Only the address and the count matter here; the table's entries stay zero.
            d.linearization = table;
            d.n_linearization = c.entries;
        }
        const uint32_t n = imp_pack_max_code(&d, c.lirvo);
        EXPECT_EQ(n, c.n) << c.name;
        EXPECT_EQ(imp_pack_bits(n), c.bits) << c.name;
    }
}

TEST(imp_pack, PackedCopyDescribesItsRows)
{
    TestFrame t(37, 5);
    ImpPackedFrame p;
    ASSERT_EQ(imp_pack_copy(&t.f, 10, &p), 0);
    const DngInfo &d = *p.frame.samples_dng;
    // The packed description lives inside p and the frame points to it, so p must stay in place as
    // long as its frame is used.
    EXPECT_EQ(&d, &p.dng);
    EXPECT_EQ(d.bits_per_sample, 10);
    EXPECT_EQ(d.big_endian, 1);
    EXPECT_EQ(d.row_bytes, 47u);  // (37 x 10 + 7) / 8
    EXPECT_EQ(d.data_bytes, 47u * 5);
    EXPECT_EQ(d.width, 37u);
    EXPECT_EQ(d.height, 5u);
    // The developer finds the packed rows at the start of the upload.
    size_t offset = 1, bytes = 0, up = 0;
    ASSERT_EQ(gldev_raw_upload_span(&d, &offset, &bytes, &up), 0);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(bytes, 47u * 5);
    // The upload asks for at least 4 bytes more than the rows fill.
    EXPECT_GE(up, bytes + 4);
    // The copy only describes packed rows; its data pointer still leads to the source samples
    // until imp_pack_frame writes the packed ones.
    EXPECT_EQ(p.frame.raw_data, t.f.raw_data);
    // 16 bits is refused, as packing would save nothing.
    EXPECT_EQ(imp_pack_copy(&t.f, 16, &p), -1);

    // Every row lands at r x N; an upload too small is never written past.
    std::vector<uint8_t> out(up + 64, 0x5A);
    uint8_t *scratch = nullptr;
    size_t cap = 0;
    ASSERT_EQ(imp_pack_scratch(&scratch, &cap, 47), 0);
    EXPECT_EQ(cap, 47u + 8);
    // Scratch one byte short, then an upload one byte short of the rows. Both must be refused
    // before anything is written, which the untouched first byte confirms.
    EXPECT_EQ(imp_pack_frame(&t.f, 10, 1023, scratch, cap - 1, out.data(), up), -1);
    EXPECT_EQ(imp_pack_frame(&t.f, 10, 1023, scratch, cap, out.data(), bytes - 1), -1);
    EXPECT_EQ(out[0], 0x5A);
    ASSERT_EQ(imp_pack_frame(&t.f, 10, 1023, scratch, cap, out.data(), up), 0);
    for (uint32_t r = 0; r < 5; r++) {
        const std::vector<uint8_t> row(out.begin() + r * 47, out.begin() + (r + 1) * 47);
        for (uint32_t x = 0; x < 37; x++)
            ASSERT_EQ(ref_sample(row, 10, x), t.samples[r * 37 + x]) << r << "," << x;
    }
    // The byte after the last row keeps its fill although the upload has room there: scratch bytes
    // must not leak past the rows.
    EXPECT_EQ(out[bytes], 0x5A);
    free(scratch);
}

// Rows are packed in place, their scratch bytes falling on the rows after
// them; the last rows, and every row of a frame narrower than the scratch,
// end at the packed rows' last byte. Each row equals the row packed alone.
TEST(imp_pack, FramesEndAtTheirLastPackedByte)
{
    // One scratch buffer serves all cases and is passed back in each time, together with its
    // capacity, so it is freed once after the loops.
    uint8_t *scratch = nullptr;
    size_t cap = 0;
    // The smallest case shows why the sizes matter: nine rows of one 8-bit sample take 9 bytes, so
    // the 8 scratch bytes of the first row would cover all the others.
    for (int bits : {8, 10, 15})
        for (uint32_t w : {1u, 3u, 5u, 7u, 8u, 16u, 17u, 37u, 100u})
            for (uint32_t h : {1u, 2u, 9u}) {
                SCOPED_TRACE(testing::Message() << bits << " bits, " << w << "x" << h);
                TestFrame t(w, h);
                const uint32_t n = (1u << bits) - 1;
                const size_t row = imp_pack_row_bytes(w, bits), bytes = row * h;
                ASSERT_EQ(imp_pack_scratch(&scratch, &cap, row), 0);
                std::vector<uint8_t> out(bytes + 16, 0x5A);
                // The size given is exactly that of the rows, with no spare bytes for the packer
                // to use.
                ASSERT_EQ(imp_pack_frame(&t.f, bits, n, scratch, cap, out.data(), bytes), 0);
                for (size_t i = bytes; i < out.size(); i++)
                    ASSERT_EQ(out[i], 0x5A) << "byte " << i - bytes << " past the rows";
                for (uint32_t r = 0; r < h; r++) {
                    const std::vector<uint16_t> s(t.samples.begin() + r * w, t.samples.begin() + (r + 1) * w);
                    // At 8 bits the ramp runs past the largest code 255, so these rows also check
                    // that the limit works for frames as it does for single rows.
                    EXPECT_EQ(std::vector<uint8_t>(out.begin() + r * row, out.begin() + (r + 1) * row),
                              pack(s, false, bits, n))
                        << "row " << r;
                }
            }
    free(scratch);
}
