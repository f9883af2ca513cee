// The DNG writer: file layout byte for byte on frames whose templates come
// from the DNG builder or from .lirvo metadata, sample packing against a
// bit-by-bit writer, failing callbacks, bad templates, the descriptor sink.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <unistd.h>

#include "core/container/dng/dng_info.h"
#include "core/container/lirvo/dng_write.h"
#include "core/container/lirvo/dng_write_internal.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "platform/vx_cpu.h"
#include "tests/container/lirvo/lirvo_tags_util.h"
#include "tools/dngbuild/dngbuild.h"

using vxtest::find_tag;
using vxtest::tiff_tags;

namespace {

// A frame whose template is the given TIFF (only what the writer reads).
struct SynthFrame {
    LirvoFrame f{};
    SynthFrame(const std::vector<u8> &tiff, int width, int height, int bits)
    {
        f.tags_built = 1;
        f.width = (u16)width;
        f.height = (u16)height;
        f.bits_per_sample = bits;
        f.tiff = (u8 *)malloc(tiff.size());
        memcpy(f.tiff, tiff.data(), tiff.size());
        f.tiff_bytes = tiff.size();
    }
    ~SynthFrame() { lirvo_frame_free(&f); }
};

// A template from the builder: a few IFD0 texts, EXIF and GPS unless told
// otherwise.
std::vector<u8> builder_template(bool exif_gps = true, const std::string &make = "Abcd", uint32_t rows_per_strip = 0)
{
    DngbSpec s;
    s.width = 16;
    s.height = 8;
    s.make = make;
    s.model = "Model";
    s.rows_per_strip = rows_per_strip;
    s.timecodes = dngb_timecode(1, 2, 3, 4);
    if (exif_gps) {
        s.exposure_time = 0.01;
        s.iso = 200;
        s.lens_model = "Lens";
        s.gps = true;
        s.latitude = 10.5;
        s.longitude = -20.25;
    }
    return dngb_build(s);
}

// A memory sink that records every call; call `fail_at` (0-based) fails.
struct Sink {
    std::vector<u8> bytes;
    std::vector<u64> calls;
    int fail_at = -1;
    bool called_after_failure = false;
    bool failed = false;
    static int write(void *user, const void *data, u64 size)
    {
        Sink *s = (Sink *)user;
        if (s->failed)
            s->called_after_failure = true;
        if ((int)s->calls.size() == s->fail_at) {
            s->failed = true;
            s->calls.push_back(size);
            return 1;
        }
        s->calls.push_back(size);
        s->bytes.insert(s->bytes.end(), (const u8 *)data, (const u8 *)data + size);
        return 0;
    }
};

i64 write_frame(const LirvoFrame &f, const std::vector<u16> &samples, Sink *sink, const u8 *tc = nullptr,
                const void *priv = nullptr, int priv_bytes = 0, u64 *clamped = nullptr)
{
    return dng_write(&f, samples.data(), tc, priv, priv_bytes, Sink::write, sink, clamped);
}

// Packing reference: one bit at a time, most significant first.
std::vector<u8> pack_reference(const std::vector<u16> &s, int width, int rows, int bits, u64 *clamped)
{
    const u64 row_bytes = ((u64)width * bits + 7) / 8;
    std::vector<u8> out(row_bytes * rows, 0);
    const u32 max = (1u << bits) - 1;
    *clamped = 0;
    for (int y = 0; y < rows; y++) {
        u8 *row = out.data() + row_bytes * y;
        for (int x = 0; x < width; x++) {
            u32 v = s[(size_t)y * width + x];
            if (v > max) {
                v = max;
                ++*clamped;
            }
            if (bits == 16) {
                row[2 * x] = (u8)v;
                row[2 * x + 1] = (u8)(v >> 8);
                continue;
            }
            for (int b = 0; b < bits; b++) {
                const u64 pos = (u64)x * bits + b;
                if (v >> (bits - 1 - b) & 1)
                    row[pos / 8] |= (u8)(0x80 >> (pos % 8));
            }
        }
    }
    if (bits == 16)
        *clamped = 0;
    return out;
}

std::vector<u16> pattern(int n, u32 seed)
{
    std::vector<u16> v(n);
    u32 x = seed;
    for (int i = 0; i < n; i++) {
        x = x * 1664525u + 1013904223u;
        v[i] = (u16)(x >> 16);
    }
    return v;
}

}  // namespace

TEST(dng_write, PackingMatchesABitWriter)
{
    // Every kernel set this processor has (the vector kernels for 10, 12 and
    // 14 bits, and the portable ones) against the bit writer: widths around
    // the vector step, values random, zero, the largest and above it.
    const uint32_t prev = vx_cpu_set_mask(~0u);
    for (uint32_t mask : {~0u, ~(uint32_t)VX_CPU_AVX2})
        for (int bits = 8; bits <= 16; bits++)
            for (int width : {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 47, 48, 49, 64, 100, 129})
                for (int fill = 0; fill < 4; fill++) {
                    SCOPED_TRACE(testing::Message() << bits << " bits, width " << width << ", fill " << fill
                                                    << (mask == ~0u ? "" : ", portable"));
                    vx_cpu_set_mask(mask);
                    std::vector<u16> s = pattern(width * 3, (u32)(bits * 100 + width));
                    const u16 max = (u16)((1u << bits) - 1);
                    for (size_t i = 0; i < s.size(); i++)
                        s[i] = fill == 1 ? 0 : fill == 2 ? max : fill == 3 ? 65535 : i % 2 ? s[i] : (u16)(s[i] & max);
                    u64 want_clamped;
                    const std::vector<u8> want = pack_reference(s, width, 3, bits, &want_clamped);
                    std::vector<u8> got(want.size() + 32, 0xEE);
                    EXPECT_EQ(dng_pack_rows(s.data(), width, 0, 3, bits, got.data()), want_clamped);
                    EXPECT_EQ(memcmp(got.data(), want.data(), want.size()), 0);
                    EXPECT_EQ(got[want.size()], 0xEE);  // nothing past the rows
                    EXPECT_EQ(dng_packed_size((u32)width, 3, (u32)bits), want.size());
                    // Rows from the middle.
                    std::vector<u8> mid(want.size(), 0);
                    dng_pack_rows(s.data(), width, 1, 3, bits, mid.data());
                    const u64 row_bytes = want.size() / 3;
                    EXPECT_EQ(memcmp(mid.data(), want.data() + row_bytes, 2 * row_bytes), 0);
                }
    vx_cpu_set_mask(prev);
}

TEST(dng_write, LayoutOfALargeTwelveBitFrame)
{
    SynthFrame fr(builder_template(), 4000, 3000, 12);
    std::vector<u16> samples(4000u * 3000u, 0x0ABC);
    Sink sink;
    const i64 n = write_frame(fr.f, samples, &sink);
    ASSERT_GT(n, 0);
    EXPECT_EQ((u64)n, sink.bytes.size());
    const u8 *d = sink.bytes.data();
    EXPECT_EQ(memcmp(d, "II\x2A\x00", 4), 0);
    EXPECT_EQ(vx_le32(d + 4), 18000008u);  // S = 18,000,000, even: no pad
    EXPECT_EQ(d[8], 0xAB);
    EXPECT_EQ(d[9], 0xCA);
    EXPECT_EQ(d[10], 0xBC);
    // The strip goes out in pieces of 4 MiB / 6000 bytes = 699 rows.
    ASSERT_GE(sink.calls.size(), 3u);
    EXPECT_EQ(sink.calls[0], 8u);
    EXPECT_EQ(sink.calls[1], 699u * 6000u);
    DngInfo info{};
    char err[160] = "";
    ASSERT_EQ(dng_parse(d, sink.bytes.size(), &info, err, sizeof err), 0) << err;
    EXPECT_EQ(info.strip_count, 1u);
    EXPECT_EQ(info.strip_offsets[0], 8u);
    EXPECT_EQ(info.strip_byte_counts[0], 18000000u);
    EXPECT_EQ(info.rows_per_strip, 3000u);
    EXPECT_STREQ(info.make, "Abcd");
    EXPECT_EQ(info.iso, 200);
    EXPECT_EQ(info.has_gps_position, 1);
    dng_info_free(&info);
}

// The strip packed into the caller's piece buffer gives the file of the
// writer's own buffer, whatever the buffer's size: pieces of whole rows as
// many as fit (a buffer smaller than a row is not used), the clamped count,
// the pad byte of an odd strip, 16-bit samples written as they are, and a
// failing callback.
TEST(dng_write, PieceBufferGivesTheSameFile)
{
    struct Case {
        int width, height, bits;
        u64 piece_bytes;
        std::vector<u64> strip_calls;  // sizes of the strip's write calls
    } cases[] = {
        {100, 9, 12, 150, {150, 150, 150, 150, 150, 150, 150, 150, 150}},
        {100, 9, 12, 149, {1350}},  // smaller than a row: the writer's own pieces
        {100, 9, 12, 600, {600, 600, 150}},
        {100, 9, 12, 1 << 20, {1350}},
        {33, 7, 10, 3 * 42 + 41, {126, 126, 42}},
        {33, 7, 14, 58, {58, 58, 58, 58, 58, 58, 58}},
        {5, 3, 9, 6, {6, 6, 6}},   // 6-byte rows, strip of 18 bytes
        {3, 3, 13, 5, {5, 5, 5}},  // odd strip of 15 bytes: the pad byte follows
        {64, 4, 16, 256, {512}},   // 16-bit rows go out as they are
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " " << c.bits << " bits, piece "
                                        << c.piece_bytes);
        SynthFrame fr(builder_template(), c.width, c.height, c.bits);
        std::vector<u16> samples = pattern(c.width * c.height, (u32)(c.bits * 7 + c.width));
        for (u16 &v : samples)
            v = (u16)(v & ((1u << c.bits) - 1));
        samples[3] = 65535;  // clamped below 16 bits
        const u8 tc[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        Sink want;
        u64 want_clamped = 0;
        const i64 n = write_frame(fr.f, samples, &want, tc, "text", 4, &want_clamped);
        ASSERT_GT(n, 0);
        EXPECT_EQ(want_clamped, c.bits < 16 ? 1u : 0u);
        std::vector<u8> piece(c.piece_bytes + 16, 0xEE);
        Sink got;
        u64 clamped = 99;
        EXPECT_EQ(dng_write_pieces(&fr.f, samples.data(), piece.data(), c.piece_bytes, tc, "text", 4, Sink::write,
                                   &got, &clamped),
                  n);
        EXPECT_TRUE(got.bytes == want.bytes);
        EXPECT_EQ(clamped, want_clamped);
        ASSERT_GT(got.calls.size(), c.strip_calls.size());
        EXPECT_EQ(std::vector<u64>(got.calls.begin() + 1, got.calls.begin() + 1 + (long)c.strip_calls.size()),
                  c.strip_calls);
        EXPECT_EQ(piece[c.piece_bytes], 0xEE);  // nothing written past the buffer
        // A failing callback stops the write at once.
        Sink failing;
        failing.fail_at = 2;
        EXPECT_EQ(dng_write_pieces(&fr.f, samples.data(), piece.data(), c.piece_bytes, tc, "text", 4, Sink::write,
                                   &failing, nullptr),
                  DNG_WRITE_FAILED);
        EXPECT_FALSE(failing.called_after_failure);
    }
}

TEST(dng_write, SmallStripsPadsAndClamping)
{
    // 3 x 1 at 10 bits: 1111111111 0000000001 1010101010 and two zero bits.
    {
        SynthFrame fr(builder_template(), 3, 1, 10);
        Sink sink;
        const i64 n = write_frame(fr.f, {0x3FF, 0x001, 0x2AA}, &sink);
        ASSERT_GT(n, 0);
        const u8 strip[4] = {0xFF, 0xC0, 0x1A, 0xA8};
        EXPECT_EQ(memcmp(sink.bytes.data() + 8, strip, 4), 0);
        EXPECT_EQ(vx_le32(sink.bytes.data() + 4), 12u);
    }
    // 3 x 1 at 12 bits: a sample of 5000 is written as 4095 and counted;
    // S = 5 is odd: a zero byte follows and IFD0 is at 14.
    {
        SynthFrame fr(builder_template(), 3, 1, 12);
        Sink sink;
        u64 clamped = 99;
        const i64 n = write_frame(fr.f, {5000, 1, 4095}, &sink, nullptr, nullptr, 0, &clamped);
        ASSERT_GT(n, 0);
        EXPECT_EQ(clamped, 1u);
        const u8 strip[6] = {0xFF, 0xF0, 0x01, 0xFF, 0xF0, 0x00};
        EXPECT_EQ(memcmp(sink.bytes.data() + 8, strip, 6), 0);
        EXPECT_EQ(vx_le32(sink.bytes.data() + 4), 14u);
        EXPECT_EQ(sink.calls[2], 1u);  // the pad byte on its own
        EXPECT_EQ((u64)n, 8 + 5 + 1 + sink.calls[3]);
    }
}

TEST(dng_write, TemplateStripTagsAreReplacedAndValuesEven)
{
    // The builder's template has eight strips of one row each.
    SynthFrame fr(builder_template(true, "Abcd", 1), 16, 8, 16);
    std::vector<u16> samples = pattern(16 * 8, 3);
    Sink sink;
    ASSERT_GT(write_frame(fr.f, samples, &sink), 0);
    const auto tags = tiff_tags(sink.bytes.data(), sink.bytes.size());
    int strip_tags = 0;
    for (const auto &t : tags)
        strip_tags += t.ifd == "IFD0" && (t.tag == 273 || t.tag == 278 || t.tag == 279);
    EXPECT_EQ(strip_tags, 3);
    EXPECT_EQ(find_tag(tags, "IFD0", 273)->num(), 8);
    EXPECT_EQ(find_tag(tags, "IFD0", 278)->num(), 8);
    EXPECT_EQ(find_tag(tags, "IFD0", 278)->type, TIFF_SHORT);
    EXPECT_EQ(find_tag(tags, "IFD0", 279)->num(), 256);
    EXPECT_EQ(memcmp(sink.bytes.data() + 8, samples.data(), 256), 0);
    // Make "Abcd" has 5 bytes: a zero byte follows and the next value starts
    // at an even offset; every long value does.
    const u8 *d = sink.bytes.data();
    const u32 ifd0 = vx_le32(d + 4);
    const u16 n = vx_le16(d + ifd0);
    u16 prev = 0;
    for (u16 i = 0; i < n; i++) {
        const u8 *e = d + ifd0 + 2 + 12 * i;
        EXPECT_GT(vx_le16(e), prev);  // sorted by tag
        prev = vx_le16(e);
        const u64 bytes = (u64)vx_le32(e + 4) * tiff_type_size(vx_le16(e + 2));
        if (bytes > 4) {
            EXPECT_EQ(vx_le32(e + 8) % 2, 0u) << "tag " << vx_le16(e);
            if (bytes % 2) {
                EXPECT_EQ(d[vx_le32(e + 8) + bytes], 0) << "tag " << vx_le16(e);
            }
        }
        if (vx_le16(e) == 271) {
            EXPECT_EQ(bytes, 5u);
            EXPECT_EQ(memcmp(d + vx_le32(e + 8), "Abcd\0\0", 6), 0);
        }
    }
    // The directories follow IFD0's values; the next-IFD offsets are 0.
    EXPECT_EQ(vx_le32(d + ifd0 + 2 + 12 * n), 0u);
    const u32 exif = (u32)find_tag(tags, "IFD0", 34665)->num();
    const u32 gps = (u32)find_tag(tags, "IFD0", 34853)->num();
    EXPECT_GT(exif, ifd0);
    EXPECT_GT(gps, exif);
    EXPECT_TRUE(find_tag(tags, "IFD0.EXIF", 34855));
    EXPECT_TRUE(find_tag(tags, "IFD0.GPS", 2));
}

TEST(dng_write, WithoutExifOrGpsOnlyIfd0)
{
    SynthFrame fr(builder_template(false), 16, 8, 12);
    Sink sink;
    const i64 n = write_frame(fr.f, pattern(128, 4), &sink);
    ASSERT_GT(n, 0);
    const auto tags = tiff_tags(sink.bytes.data(), sink.bytes.size());
    EXPECT_FALSE(find_tag(tags, "IFD0", 34665));
    EXPECT_FALSE(find_tag(tags, "IFD0", 34853));
    for (const auto &t : tags)
        EXPECT_EQ(t.ifd, "IFD0");
    // IFD0 and its values end the file.
    const u32 ifd0 = vx_le32(sink.bytes.data() + 4);
    EXPECT_EQ(ifd0, 8u + 192);
    EXPECT_EQ((u64)n, sink.bytes.size());
}

TEST(dng_write, TimecodeAndPrivateData)
{
    const u8 tc[8] = {0x12, 0x34, 0x56, 0x07, 0, 0, 0, 0};
    const char text[] = "orvistudio\0TimecodeSource:2\nTimecodeStart:4321\n";
    const int text_bytes = (int)sizeof text - 1;
    SynthFrame fr(builder_template(), 16, 8, 12);
    const std::vector<u16> a = pattern(128, 5), b = pattern(128, 6);
    Sink plain, with;
    const i64 n0 = write_frame(fr.f, a, &plain);
    const i64 n1 = write_frame(fr.f, b, &with, tc, text, text_bytes);
    ASSERT_GT(n0, 0);
    ASSERT_GT(n1, n0);
    // Equal tags and sizes give equal sizes whatever the samples.
    Sink other;
    EXPECT_EQ(write_frame(fr.f, b, &other), n0);
    Sink other_tc;
    EXPECT_EQ(write_frame(fr.f, a, &other_tc, tc, text, text_bytes), n1);
    // TimeCodes: replaced; DNGPrivateData: 12 more bytes of entry plus the
    // value padded to even.
    EXPECT_EQ(n1 - n0, 12 + ((text_bytes + 1) & ~1));
    const auto tags = tiff_tags(with.bytes.data(), with.bytes.size());
    ASSERT_TRUE(find_tag(tags, "IFD0", 51043));
    EXPECT_EQ(memcmp(find_tag(tags, "IFD0", 51043)->value.data(), tc, 8), 0);
    const auto plain_tags = tiff_tags(plain.bytes.data(), plain.bytes.size());
    EXPECT_EQ(find_tag(plain_tags, "IFD0", 51043)->value, (std::vector<u8>{0x04, 0x03, 0x02, 0x01, 0, 0, 0, 0}));
    // The private timecode reads back through a descriptor.
    vxtest::TempDir dir;
    const std::string path = dir.file("f.dng");
    ASSERT_TRUE(vxtest::write_file(path, with.bytes));
    int fd = vxtest::open_read(path);
    DngInfo info{};
    auto read = [](void *user, void *buf, u64 n, u64 off) -> i64 { return vx_pread(*(int *)user, buf, n, off); };
    EXPECT_EQ(dng_read_private_data(read, &fd, with.bytes.size(), &info), 1);
    EXPECT_EQ(info.timecode_source, 2);
    EXPECT_EQ(info.timecode_start, 4321);
    close(fd);
}

TEST(dng_write, FailingCallbackStopsAtOnce)
{
    // 8 x 3 at 12 bits: S = 36 is even; 7 x 3: S = 33 is odd (a pad call).
    // Calls: header, strip, [pad], block.
    struct Case {
        int width;
        int fail_at;
        const char *where;
    } cases[] = {{8, 0, "header"}, {8, 1, "strip"}, {8, 2, "block"}, {7, 2, "pad byte"}, {7, 3, "block"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.where);
        SynthFrame fr(builder_template(), c.width, 3, 12);
        Sink sink;
        sink.fail_at = c.fail_at;
        EXPECT_EQ(write_frame(fr.f, pattern(c.width * 3, 7), &sink), DNG_WRITE_FAILED);
        EXPECT_EQ(sink.calls.size(), (size_t)c.fail_at + 1);
        EXPECT_FALSE(sink.called_after_failure);
    }
}

TEST(dng_write, BadInputIsRefusedBeforeWriting)
{
    auto many_entries = [] {
        TiffBuild b;
        const int ifd0 = tb_add_ifd(b);
        for (int i = 0; i < 193; i++)
            tb_set(b, ifd0, (u16)(1000 + i), TIFF_SHORT, {1});
        return tb_write(b);
    };
    auto value_outside = [] {
        TiffBuild b;
        const int ifd0 = tb_add_ifd(b);
        tb_set_ascii(b, ifd0, 271, "A long make text");
        TbLayout l;
        std::vector<u8> f = tb_write(b, &l);
        tb_put32(f, l.find(ifd0, 271)->entry_pos + 8, 0x7FFFFFF0, false);
        return f;
    };
    auto bad_type = [] {
        TiffBuild b;
        const int ifd0 = tb_add_ifd(b);
        tb_set(b, ifd0, 271, TIFF_SHORT, {1});
        tb_set_bytes(b, ifd0, 272, 14, {1, 2, 3, 4}, 1);
        return tb_write(b);
    };
    auto strips_only = [] {
        TiffBuild b;
        const int ifd0 = tb_add_ifd(b);
        tb_set(b, ifd0, 278, TIFF_SHORT, {4});
        b.ifds[ifd0].strips.push_back(std::vector<u8>(4, 0));
        return tb_write(b);
    };
    struct Case {
        const char *name;
        std::function<std::vector<u8>()> tiff;
        int width, height, bits;
        bool tags_built;
    } cases[] = {
        {"tags not built", [] { return builder_template(); }, 16, 8, 12, false},
        {"bits 7", [] { return builder_template(); }, 16, 8, 7, true},
        {"bits 17", [] { return builder_template(); }, 16, 8, 17, true},
        {"width 0", [] { return builder_template(); }, 0, 8, 12, true},
        {"height 0", [] { return builder_template(); }, 16, 0, 12, true},
        {"big-endian template",
         [] {
             DngbSpec s;
             s.big_endian = true;
             s.make = "Abcd";
             return dngb_build(s);
         },
         16, 8, 12, true},
        {"value outside the template", value_outside, 16, 8, 12, true},
        {"type 14", bad_type, 16, 8, 12, true},
        {"193 entries", many_entries, 16, 8, 12, true},
        {"no entry to copy", strips_only, 16, 8, 12, true},
        {"not TIFF", [] { return std::vector<u8>(20, 'x'); }, 16, 8, 12, true},
        {"strip of 0xFFEFFFF8 bytes or more", [] { return builder_template(); }, 65535, 65535, 16, true},
    };
    std::vector<u16> samples(16 * 8, 1);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        SynthFrame fr(c.tiff(), c.width, c.height, c.bits);
        fr.f.tags_built = c.tags_built;
        Sink sink;
        u64 clamped = 7;
        EXPECT_EQ(dng_write(&fr.f, samples.data(), nullptr, nullptr, 0, Sink::write, &sink, &clamped),
                  DNG_WRITE_BAD_INPUT);
        EXPECT_TRUE(sink.calls.empty());
        EXPECT_EQ(clamped, 0u);
    }
    SynthFrame fr(builder_template(), 16, 8, 12);
    EXPECT_EQ(dng_write(nullptr, samples.data(), nullptr, nullptr, 0, Sink::write, nullptr, nullptr),
              DNG_WRITE_BAD_INPUT);
    EXPECT_EQ(dng_write(&fr.f, nullptr, nullptr, nullptr, 0, Sink::write, nullptr, nullptr), DNG_WRITE_BAD_INPUT);
    EXPECT_EQ(dng_write(&fr.f, samples.data(), nullptr, nullptr, 0, nullptr, nullptr, nullptr), DNG_WRITE_BAD_INPUT);
    // 191 entries of the template plus the writer's three overflow the table
    // (and the private data is simply left out when the table is full).
    TiffBuild b;
    const int ifd0 = tb_add_ifd(b);
    for (int i = 0; i < 189; i++)
        tb_set(b, ifd0, (u16)(1000 + i), TIFF_SHORT, {1});
    SynthFrame full(tb_write(b), 4, 2, 8);
    Sink sink;
    std::vector<u16> small(8, 1);
    const i64 n = dng_write(&full.f, small.data(), nullptr, "orvistudio", 10, Sink::write, &sink, nullptr);
    ASSERT_GT(n, 0);
    EXPECT_EQ(vx_le16(sink.bytes.data() + 8 + 8), 192);
    tb_set(b, ifd0, 2000, TIFF_SHORT, {1});
    tb_set(b, ifd0, 2001, TIFF_SHORT, {1});
    SynthFrame over(tb_write(b), 4, 2, 8);
    EXPECT_EQ(dng_write(&over.f, small.data(), nullptr, nullptr, 0, Sink::write, &sink, nullptr), DNG_WRITE_BAD_INPUT);
}

TEST(dng_write, DescriptorSinkWritesPiecesAndReportsFailure)
{
    static std::vector<u64> pieces;
    pieces.clear();
    dng_write_test_set_piece_writer([](int fd, const void *data, u64 size) {
        pieces.push_back(size);
        return vx_write_all(fd, data, size);
    });
    vxtest::TempDir dir;
    const std::string path = dir.file("big.bin");
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    std::vector<u8> big(33u << 20);
    for (size_t i = 0; i < big.size(); i += 4096)
        big[i] = (u8)(i >> 12);
    EXPECT_EQ(dng_write_fd(&fd, big.data(), big.size()), 0);
    close(fd);
    dng_write_test_set_piece_writer(nullptr);
    EXPECT_EQ(pieces, (std::vector<u64>{16u << 20, 16u << 20, 1u << 20}));
    EXPECT_EQ(vxtest::read_file(path), big);

    // A frame of more than 16 MiB through the descriptor equals the memory sink.
    SynthFrame fr(builder_template(), 4096, 2100, 16);
    const std::vector<u16> samples = pattern(4096 * 2100, 9);
    Sink sink;
    const i64 n = write_frame(fr.f, samples, &sink);
    ASSERT_GT(n, 16 << 20);
    fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_EQ(dng_write(&fr.f, samples.data(), nullptr, nullptr, 0, dng_write_fd, &fd, nullptr), n);
    close(fd);
    EXPECT_EQ(vxtest::read_file(path), sink.bytes);

    // A full device fails the write.
    fd = open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(dng_write_fd(&fd, big.data(), 100), -1);
    EXPECT_EQ(dng_write(&fr.f, samples.data(), nullptr, nullptr, 0, dng_write_fd, &fd, nullptr), DNG_WRITE_FAILED);
    close(fd);
}

TEST(dng_write, LirvoFramesRoundTripThroughTheParser)
{
    // A frame of the writer's "tags" preset: the written file describes the
    // same image as the frame's own description, with its strip.
    vxtest::TagFrame t(vxtest::tags_spec());
    ASSERT_EQ(t.f.tags_built, 1) << t.f.error;
    const std::vector<u16> samples = pattern(128 * 64, 11);
    u8 tc[8];
    lirvo_timecode_bcd(&t.clip.r, t.f.slot_pos, tc);
    char text[96];
    const int text_bytes = lirvo_timecode_text(&t.clip.r, text, sizeof text);
    ASSERT_GT(text_bytes, 0);
    Sink sink;
    u64 clamped = 0;
    ASSERT_GT(write_frame(t.f, samples, &sink, tc, text, text_bytes, &clamped), 0);
    DngInfo d{};
    char err[160] = "";
    ASSERT_EQ(dng_parse(sink.bytes.data(), sink.bytes.size(), &d, err, sizeof err), 0) << err;
    EXPECT_EQ(d.width, t.f.dng.width);
    EXPECT_EQ(d.bits_per_sample, 12);
    EXPECT_EQ(d.strip_byte_counts[0], 128u * 64 * 12 / 8);
    EXPECT_EQ(memcmp(d.cfa_pattern, t.f.dng.cfa_pattern, 4), 0);
    EXPECT_EQ(d.n_linearization, t.f.dng.n_linearization);
    EXPECT_EQ(d.gain_maps.n_maps, 4u);
    EXPECT_EQ(d.warp.valid, 1);
    EXPECT_EQ(d.has_private_timecode, 1);
    EXPECT_EQ(d.timecode_source, 1);
    EXPECT_EQ(d.timecode_start, 108000);
    EXPECT_EQ(memcmp(d.timecode, tc, 8), 0);
    EXPECT_STREQ(d.lens_model, "VX Lens 26mm");
    // The samples above 12 bits were clamped.
    u64 over = 0;
    for (u16 v : samples)
        over += v > 4095;
    EXPECT_EQ(clamped, over);
    dng_info_free(&d);
}
