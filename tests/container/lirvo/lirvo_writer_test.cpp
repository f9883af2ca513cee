// The test-clip writer: field lists, chunk placement and CRC, argument
// checks, and the huge sparse preset.
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "tests/support/test_util.h"
#include "tools/mklirvo/lirvo_writer.h"

// Field lists, single chunks and whole preset clips go through the writer and are checked in two
// ways: against bytes laid out by hand, and by reading chunk heads back through the core reader.
// Chunk tests call lw_create, then lw_put once per chunk, then lw_close before the file is read.
// Preset tests go from lw_preset to lw_write_clip, whose manifest supplies the offsets, tags and
// file size for the read-back. Tests that write files each use their own temporary folder.
TEST(LirvoWriter, FieldListPadding)
{
    // Each entry starts on a multiple of 4 from the list start.
    LwFieldList f;
    const u8 v[5] = {1, 2, 3, 4, 5};
    // Value length equals the loop index, so entry i has key 100 + i and i value bytes; the checks
    // below rely on that.
    for (u16 len = 0; len <= 5; len++)
        f.add((u16)(100 + len), v, len);
    // entry sizes: 4+0, 4+1+3, 4+2+2, 4+3+1, 4+4, 4+5+3
    const size_t starts[] = {0, 4, 12, 20, 28, 36};
    // The last entry is padded too: it starts at 36 and takes 4 + 5 bytes, rounded up to 12, which
    // gives 48.
    ASSERT_EQ(f.bytes.size(), 48u);
    for (u16 i = 0; i < 6; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vx_le16(&f.bytes[starts[i]]), 100 + i);
        EXPECT_EQ(vx_le16(&f.bytes[starts[i] + 2]), i);
        EXPECT_EQ(memcmp(&f.bytes[starts[i] + 4], v, i), 0);
    }
    // Entry 1 starts at 4 and its single value byte is at 8, so bytes 9 to 11 are padding.
    EXPECT_EQ(f.bytes[9], 0);  // padding is zero
}

TEST(LirvoWriter, FieldSpecsParseInTheCLocale)
{
    // The decimal point must not follow the process locale.
    const char *old = setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    std::string saved = old ? old : "C";
    // German writes a decimal comma, so a parser bound to the locale would stop at the 1 of "1.5".
    // Where this locale is not installed, setlocale changes nothing.
    setlocale(LC_NUMERIC, "de_DE.UTF-8");
    char err[256] = "";
    LwFieldList f;
    ASSERT_EQ(lw_field_parse("8:4f:1.5,2,0.25,-3", &f, err, sizeof err), 0) << err;
    ASSERT_EQ(lw_field_parse("4176:IBBH:100,25,0,0x10", &f, err, sizeof err), 0) << err;
    ASSERT_EQ(lw_field_parse("10:d*:0.5,1e-3", &f, err, sizeof err), 0) << err;
    // Type s takes the rest of the text as one value, so the comma stays in it and the length is
    // 6.
    ASSERT_EQ(lw_field_parse("4105:s:A001,x", &f, err, sizeof err), 0) << err;
    setlocale(LC_NUMERIC, saved.c_str());
    const u8 *p = f.bytes.data();
    float fl[4];
    memcpy(fl, p + 4, 16);
    EXPECT_EQ(fl[0], 1.5f);
    EXPECT_EQ(fl[2], 0.25f);
    EXPECT_EQ(fl[3], -3.0f);
    // Four header bytes and four floats: the next entry is 20 bytes on.
    p += 20;
    EXPECT_EQ(vx_le16(p), 4176);
    EXPECT_EQ(vx_le16(p + 2), 8);
    EXPECT_EQ(vx_le32(p + 4), 100u);
    EXPECT_EQ(p[8], 25);
    EXPECT_EQ(vx_le16(p + 10), 16);
    p += 12;
    double d[2];
    // The doubles start at byte 36 of the list, not a multiple of 8, so they are copied out
    // instead of read through a cast pointer.
    memcpy(d, p + 4, 16);
    EXPECT_EQ(d[0], 0.5);
    EXPECT_EQ(d[1], 1e-3);
    p += 20;
    EXPECT_EQ(vx_le16(p + 2), 6);
    EXPECT_EQ(memcmp(p + 4, "A001,x", 6), 0);

    struct Case {
        const char *spec, *message;
    } bad[] = {
        {"5:4f", "expected KEY:TYPECODES:VALUES"},
        {"70000:I:1", "key must be 0..65535"},
        {"5:Z:1", "type code 'Z' not one of qiIHBfds"},
        {"5:2I:1", "1 values for 2 type codes"},
        {"5:I:1.5", "value 1 is not a number of type I"},
        {"5:I:abc", "value 1 is not a number of type I"},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.spec);
        LwFieldList g;
        EXPECT_EQ(lw_field_parse(c.spec, &g, err, sizeof err), -1);
        EXPECT_NE(strstr(err, c.message), nullptr) << err;
        // A refused spec must leave the list untouched, with no half-written entry.
        EXPECT_TRUE(g.bytes.empty());
    }
}

TEST(LirvoWriter, HandBuiltChunkMatchesByteForByte)
{
    vxtest::TempDir dir;
    std::string path = dir.file("h.lirvo");
    char err[256] = "";
    LwWriter *w = lw_create(path.c_str(), 0x01020304, err, sizeof err);
    ASSERT_NE(w, nullptr) << err;
    LwChunk c;
    c.tag = LIRVO_TAG_VXPB;
    c.sequence = 9;
    c.flags = 0x8001;
    c.timestamp = 0x1122334455667788ull;
    c.fixed = {0xAA, 0xBB};
    c.payload = {1, 2, 3};
    // Uncovered bytes follow the payload in the file but count in neither the length nor the CRC.
    c.uncovered = {0xEE};
    ASSERT_EQ(lw_put(w, c, err, sizeof err), 0) << err;
    ASSERT_EQ(lw_close(w, err, sizeof err), 0) << err;

    // By hand: head, fixed part, payload; length 45, one uncovered byte,
    // stride rounded up to 48.
    std::vector<u8> want(48, 0);
    memcpy(&want[0], "VXPB", 4);
    vx_put_le32(&want[4], 48);
    vx_put_le32(&want[8], 45);
    vx_put_le32(&want[16], 0x01020304);
    vx_put_le32(&want[20], 0);
    vx_put_le32(&want[24], 9);
    vx_put_le16(&want[28], 0x8001);
    // Head length is the 40 common bytes plus the fixed part of 2, so the payload starts at 42.
    vx_put_le16(&want[30], 42);
    vx_put_le64(&want[32], 0x1122334455667788ull);
    want[40] = 0xAA;
    want[41] = 0xBB;
    want[42] = 1;
    want[43] = 2;
    want[44] = 3;
    want[45] = 0xEE;
    // The CRC runs over bytes 0 to 11 and 16 to 44. It skips its own field at 12 and stops at the
    // length, leaving out the 0xEE byte and the zero padding.
    u32 crc = crc32c_update(0, want.data(), 12);
    crc = crc32c_update(crc, want.data() + 16, 45 - 16);
    vx_put_le32(&want[12], crc);
    EXPECT_EQ(vxtest::read_file(path), want);
}

TEST(LirvoWriter, PlacementAndArgumentChecks)
{
    vxtest::TempDir dir;
    std::string path = dir.file("p.lirvo");
    char err[256] = "";
    LwWriter *w = lw_create(path.c_str(), 7, err, sizeof err);
    ASSERT_NE(w, nullptr);
    // Odd sizes: every chunk still starts on a multiple of 8 and links back
    // to the stride before it.
    for (u32 i = 0; i < 12; i++) {
        LwChunk c;
        c.tag = LIRVO_TAG_VXPG;
        c.sequence = i;
        c.payload.assign(i * 5 + 1, (u8)i);
        c.uncovered.assign(i % 3, 0x55);
        c.padding = i % 4;
        ASSERT_GE(lw_put(w, c, err, sizeof err), 0) << err;
    }
    struct Bad {
        const char *name;
        LwChunk chunk;
        const char *message;
    };
    std::vector<Bad> bad(4);
    bad[0] = {"length over 64 MiB", LwChunk(), "over 64 MiB"};
    // With the 40-byte head this is one byte over the limit.
    bad[0].chunk.payload.assign(LIRVO_MAX_CHUNK_BYTES - 39, 0);
    bad[1] = {"fixed part beyond the head", LwChunk(), "runs past head length 44"};
    bad[1].chunk.fixed.assign(8, 0);
    // The fixed part would end at 40 + 8 = 48, past this head length.
    bad[1].chunk.head_length = 44;
    bad[2] = {"stride below length", LwChunk(), "stride 40 below length 48"};
    bad[2].chunk.payload.assign(8, 0);
    bad[2].chunk.stride = 40;
    bad[3] = {"stride not a multiple of 8", LwChunk(), "not a multiple of 8"};
    // An empty chunk is 40 bytes long, so 52 is large enough and fails only on alignment.
    bad[3].chunk.stride = 52;
    for (Bad &b : bad) {
        SCOPED_TRACE(b.name);
        b.chunk.tag = LIRVO_TAG_VXPG;
        EXPECT_EQ(lw_put(w, b.chunk, err, sizeof err), -1);
        EXPECT_NE(strstr(err, b.message), nullptr) << err;
    }
    // Taken after the refused puts, so a record left behind by one of them would be walked below
    // as well.
    std::vector<LwChunkRec> recs = lw_chunks(w);
    u64 end = lw_offset(w);
    ASSERT_EQ(lw_close(w, err, sizeof err), 0) << err;

    int fd = vxtest::open_read(path);
    ASSERT_GE(fd, 0);
    // The file holds bare chunks and no complete clip, so the reader is given only the descriptor
    // and size instead of being opened.
    LirvoReader r{};
    r.fd = fd;
    r.file_size = end;
    u32 prev = 0;
    u64 at = 0;
    for (const LwChunkRec &c : recs) {
        // The running sum of strides must meet each recorded offset, which rules out gaps and
        // overlaps between chunks.
        EXPECT_EQ(c.offset, at);
        EXPECT_EQ(c.offset % 8, 0u);
        LirvoChunk got;
        ASSERT_EQ(lirvo_chunk_read_head(&r, c.offset, LIRVO_TAG_VXPG, &got), 1) << c.offset;
        EXPECT_EQ(got.prev_stride, prev);
        EXPECT_EQ(got.length, c.length);
        prev = c.stride;
        at += c.stride;
    }
    lirvo_reader_free_buffers(&r);
    close(fd);
}

TEST(LirvoWriter, PresetsWriteValidChunks)
{
    vxtest::TempDir dir;
    char err[256] = "";
    for (int i = 0; LW_PRESETS[i]; i++) {
        std::string name = LW_PRESETS[i];
        if (name == "big" || name == "cut" || name == "foreign")
            continue;  // big: own test; cut and foreign move chunks
        SCOPED_TRACE(name);
        LwClipSpec s;
        ASSERT_EQ(lw_preset(name.c_str(), &s), 0);
        std::string path = dir.file(name + ".lirvo");
        LwManifest m;
        ASSERT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        int fd = vxtest::open_read(path);
        LirvoReader r{};
        r.fd = fd;
        r.file_size = m.file_size;
        // Chunks that the manifest marks with a bad CRC must be rejected with 0; the others must
        // read back with 1.
        for (const LwChunkRec &c : m.chunks)
            EXPECT_EQ(lirvo_chunk_read_head(&r, c.offset, c.tag, nullptr), c.crc_ok ? 1 : 0) << c.offset;
        lirvo_reader_free_buffers(&r);
        close(fd);
    }
    LwClipSpec s;
    EXPECT_EQ(lw_preset("nosuch", &s), -1);
}

TEST(LirvoWriter, BigPresetIsSparse)
{
    vxtest::TempDir dir;
    char err[256] = "";
    LwClipSpec s;
    ASSERT_EQ(lw_preset("big", &s), 0);
    std::string path = dir.file("big.lirvo");
    LwManifest m;
    ASSERT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_GT((u64)st.st_size, 4ull << 30);
    EXPECT_EQ((u64)st.st_size, m.file_size);
    // st_blocks counts units of 512 bytes, so this measures allocated space, not file length. It
    // needs a temporary folder on a file system that supports holes.
    EXPECT_LT((u64)st.st_blocks * 512, 64ull << 20);
    int fd = vxtest::open_read(path);
    LirvoReader r{};
    r.fd = fd;
    r.file_size = m.file_size;
    // An offset above 4 GiB does not fit in 32 bits, so the read below succeeds only if the full
    // 64-bit offset is kept.
    ASSERT_GT(m.trailer_offset, 4ull << 30);
    EXPECT_EQ(lirvo_chunk_read_head(&r, m.trailer_offset, LIRVO_TAG_VXPE, nullptr), 1);
    lirvo_reader_free_buffers(&r);
    close(fd);
}
