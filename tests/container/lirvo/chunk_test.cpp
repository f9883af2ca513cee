// Chunk heads: the validation rules in order, the two searches over planted
// heads, and the two recognisers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <unistd.h>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_tag_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_file.h"
#include "tests/support/test_util.h"

namespace {

struct HeadSpec {
    const char *tag = "VXRF";
    uint32_t stride = 64;
    uint32_t length = 48;
    uint16_t head_length = 40;
    uint32_t rec = 7;
    uint32_t seq = 1;
    uint64_t ts = 123456789;
    bool bad_crc = false;
};

// A chunk of `stride` bytes: head, payload bytes 0x11.., padding zeros. The
// CRC covers bytes 0-11 and 16..length-1.
std::vector<uint8_t> make_chunk(const HeadSpec &s)
{
    std::vector<uint8_t> c(std::max<size_t>(s.stride, std::max<uint32_t>(s.length, 40)), 0);
    memcpy(c.data(), s.tag, 4);
    vx_put_le32(&c[4], s.stride);
    vx_put_le32(&c[8], s.length);
    vx_put_le32(&c[16], s.rec);
    vx_put_le32(&c[20], 0);
    vx_put_le32(&c[24], s.seq);
    vx_put_le16(&c[28], 0);
    vx_put_le16(&c[30], s.head_length);
    vx_put_le64(&c[32], s.ts);
    for (uint32_t i = 40; i < s.length && i < c.size(); i++)
        c[i] = (uint8_t)(0x11 + i);
    uint32_t len = std::min<uint32_t>(s.length, (uint32_t)c.size());
    uint32_t crc = crc32c_update(0, c.data(), 12);
    crc = crc32c_update(crc, c.data() + 16, len - 16);
    vx_put_le32(&c[12], s.bad_crc ? crc ^ 1 : crc);
    return c;
}

struct ReaderFile {
    vxtest::TempDir dir;
    int fd = -1;
    LirvoReader r{};
    explicit ReaderFile(const std::vector<uint8_t> &bytes)
    {
        std::string p = dir.file("f.lirvo");
        EXPECT_TRUE(vxtest::write_file(p, bytes));
        fd = vxtest::open_read(p);
        memset(&r, 0, sizeof r);
        r.fd = fd;
        r.file_size = bytes.size();
    }
    ~ReaderFile()
    {
        lirvo_reader_free_buffers(&r);
        if (fd >= 0)
            close(fd);
    }
};

void put(std::vector<uint8_t> &file, size_t at, const std::vector<uint8_t> &chunk)
{
    if (file.size() < at + chunk.size())
        file.resize(at + chunk.size());
    memcpy(file.data() + at, chunk.data(), chunk.size());
}

}  // namespace

TEST(chunk, ValidationRules)
{
    struct Case {
        const char *name;
        HeadSpec spec;
        uint64_t place;     // where the chunk goes
        uint64_t ask;       // offset asked
        uint64_t file_len;  // 0: just the chunk
        int filter;         // recording filter (-1 off)
        int want;
        int crc_mismatch, foreign_valid, foreign_bad;
    };
    HeadSpec ok;
    HeadSpec stride44 = ok;
    stride44.stride = 44;
    stride44.length = 44;
    HeadSpec long_len = ok;
    long_len.stride = 0x4000008;
    long_len.length = 0x4000001;
    HeadSpec bad_crc = ok;
    bad_crc.bad_crc = true;
    HeadSpec lower = ok;
    lower.tag = "VXrF";
    HeadSpec short_head = ok;
    short_head.head_length = 39;
    HeadSpec head_past_len = ok;
    head_past_len.head_length = 56;
    const Case cases[] = {
        {"valid", ok, 0, 0, 0, -1, 1, 0, 0, 0},
        {"offset not a multiple of 8", ok, 4, 4, 0, -1, 0, 0, 0, 0},
        {"stride 44", stride44, 0, 0, 0, -1, 0, 0, 0, 0},
        {"length 0x4000001", long_len, 0, 0, 64, -1, 0, 0, 0, 0},
        {"lower-case tag", lower, 0, 0, 0, -1, 0, 0, 0, 0},
        {"head length 39", short_head, 0, 0, 0, -1, 0, 0, 0, 0},
        {"head length beyond length", head_past_len, 0, 0, 0, -1, 0, 0, 0, 0},
        {"CRC mismatch", bad_crc, 0, 0, 0, -1, 0, 1, 0, 0},
        {"chunk past the end, right CRC", ok, 0, 0, 44, -1, 0, 0, 0, 0},
        {"foreign, valid", ok, 0, 0, 0, 9, 0, 0, 1, 0},
        {"foreign, bad CRC", bad_crc, 0, 0, 0, 9, 0, 0, 0, 1},
        {"same recording with filter", ok, 0, 0, 0, 7, 1, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file;
        std::vector<uint8_t> chunk = make_chunk(c.spec);
        if (c.spec.length > 0x100000)
            chunk.resize(64);  // only the head matters for this rule
        put(file, c.place, chunk);
        if (c.file_len)
            file.resize(c.file_len);
        ReaderFile rf(file);
        if (c.filter >= 0) {
            rf.r.filter_on = 1;
            rf.r.filter_id = (uint32_t)c.filter;
        }
        LirvoChunk out{};
        EXPECT_EQ(lirvo_chunk_read_head(&rf.r, c.ask, 0, &out), c.want);
        EXPECT_EQ(rf.r.n_crc_mismatch, (uint64_t)c.crc_mismatch);
        EXPECT_EQ(rf.r.n_foreign_valid, (uint64_t)c.foreign_valid);
        EXPECT_EQ(rf.r.n_foreign_bad, (uint64_t)c.foreign_bad);
        if (c.want) {
            EXPECT_EQ(out.tag, LIRVO_TAG_VXRF);
            EXPECT_EQ(out.stride, c.spec.stride);
            EXPECT_EQ(out.length, c.spec.length);
            EXPECT_EQ(out.sequence, c.spec.seq);
            EXPECT_EQ(out.timestamp, c.spec.ts);
            EXPECT_EQ(out.recording_id, c.spec.rec);
        }
    }
}

TEST(chunk, WantedTagAndKindFields)
{
    HeadSpec s;
    s.tag = "VXPA";
    s.head_length = 60;
    s.length = 72;
    s.stride = 72;
    std::vector<uint8_t> c = make_chunk(s);
    vx_put_le64(&c[40], 48000ull * 3);
    vx_put_le32(&c[48], 1024);
    vx_put_le32(&c[52], 48000);
    vx_put_le16(&c[56], 2);
    c[58] = 1;
    uint32_t crc = crc32c_update(crc32c_update(0, c.data(), 12), c.data() + 16, s.length - 16);
    vx_put_le32(&c[12], crc);
    ReaderFile rf(c);
    LirvoChunk out{};
    EXPECT_EQ(lirvo_chunk_read_head(&rf.r, 0, LIRVO_TAG_VXRF, &out), 0);
    ASSERT_EQ(lirvo_chunk_read_head(&rf.r, 0, LIRVO_TAG_VXPA, &out), 1);
    EXPECT_EQ(out.a, 144000u);
    EXPECT_EQ(out.b, 1024u);
    EXPECT_EQ(out.c, 48000u);
    EXPECT_EQ(out.d, 2u | (1u << 16));
    EXPECT_EQ(lirvo_chunk_crc(&rf.r, 0, s.length), (int64_t)crc);
    EXPECT_EQ(lirvo_chunk_crc(&rf.r, 8, s.length), -1);
}

TEST(chunk, SearchesFindPlantedHeads)
{
    std::mt19937 rng(11);
    std::vector<uint8_t> file(3 * 1024 * 1024 + 4096);
    for (auto &b : file)
        b = (uint8_t)rng();
    const uint64_t spots[] = {8, 1048576 - 8, 1048576 + 64, 2500000 & ~7ull, 3 * 1048576 + 1024};
    int seq = 0;
    for (uint64_t at : spots) {
        HeadSpec s;
        s.tag = seq % 2 ? "VXPM" : "VXRF";
        s.seq = (uint32_t)seq++;
        put(file, at, make_chunk(s));
    }
    ReaderFile rf(file);
    LirvoChunk c{};
    // find_next walks upward from each planted head.
    ASSERT_EQ(lirvo_chunk_find_next(&rf.r, 0, UINT64_MAX, &c), 1);
    EXPECT_EQ(c.offset, spots[0]);
    ASSERT_EQ(lirvo_chunk_find_next(&rf.r, spots[0] + 1, UINT64_MAX, &c), 1);
    EXPECT_EQ(c.offset, spots[1]);
    ASSERT_EQ(lirvo_chunk_find_next(&rf.r, spots[1] + 8, UINT64_MAX, &c), 1);
    EXPECT_EQ(c.offset, spots[2]);
    EXPECT_EQ(lirvo_chunk_find_next(&rf.r, spots[2] + 8, spots[3], &c), 0);  // limit excludes it
    ASSERT_EQ(lirvo_chunk_find_next(&rf.r, spots[2] + 8, spots[3] + 1, &c), 1);
    EXPECT_EQ(c.offset, spots[3]);
    // find_last: highest offset of a tag at or after from.
    ASSERT_EQ(lirvo_chunk_find_last(&rf.r, LIRVO_TAG_VXRF, 0, &c), 1);
    EXPECT_EQ(c.offset, spots[4]);
    ASSERT_EQ(lirvo_chunk_find_last(&rf.r, LIRVO_TAG_VXPM, 0, &c), 1);
    EXPECT_EQ(c.offset, spots[3]);
    EXPECT_EQ(lirvo_chunk_find_last(&rf.r, LIRVO_TAG_VXPM, spots[3] + 1, &c), 0);
    ASSERT_EQ(lirvo_chunk_find_last(&rf.r, LIRVO_TAG_VXPM, spots[1] - 7, &c), 1);
    EXPECT_EQ(c.offset, spots[3]);
    EXPECT_EQ(lirvo_chunk_find_last(&rf.r, LIRVO_TAG_VXPE, 0, &c), 0);
    EXPECT_GT(rf.r.n_quick, 0u);
}

TEST(chunk, ShiftedHeadsAreForTheResyncOnly)
{
    // A chunk moved off the multiples of 8 (bytes inserted before it): the
    // ordinary rules and search refuse it, the resync's variants take it.
    std::mt19937 rng(5);
    std::vector<uint8_t> file(4096);
    for (auto &b : file)
        b = (uint8_t)(rng() % 26 + 'a');  // lower case: no tag anywhere
    HeadSpec s;
    s.seq = 3;
    for (int run = 0; run < 2; run++) {
        for (uint64_t at : {0ull, 1ull, 7ull, 63ull, 64ull, 65ull, 127ull, 1005ull}) {
            SCOPED_TRACE(at);
            SCOPED_TRACE(run ? "capital letters before it" : "lower case before it");
            std::vector<uint8_t> f = file;
            if (run)
                memset(f.data(), 'Q', at);  // a candidate at every byte, none a head
            else if (at == 1005)
                memcpy(f.data() + at - 6, "ZZZZ", 4);  // letters that head nothing
            put(f, at, make_chunk(s));
            ReaderFile rf(f);
            LirvoChunk c{};
            const int aligned = (at & 7) == 0;
            EXPECT_EQ(lirvo_chunk_read_head(&rf.r, at, 0, &c), aligned);
            EXPECT_EQ(lirvo_chunk_find_next(&rf.r, 0, UINT64_MAX, &c), aligned);
            ASSERT_EQ(lirvo_chunk_read_head_shifted(&rf.r, at, 0, &c), 1);
            EXPECT_EQ(c.offset, at);
            EXPECT_EQ(c.sequence, 3u);
            EXPECT_EQ(lirvo_chunk_read_head_shifted(&rf.r, at + 1, 0, &c), 0);  // no head there
            c = LirvoChunk{};
            ASSERT_EQ(lirvo_chunk_find_shifted(&rf.r, 0, UINT64_MAX, &c), 1);
            EXPECT_EQ(c.offset, at);
            EXPECT_EQ(lirvo_chunk_find_shifted(&rf.r, at + 1, UINT64_MAX, &c), 0);
            EXPECT_EQ(lirvo_chunk_find_shifted(&rf.r, 0, at, &c), 0);  // limit excludes it
            // From every start up to 130 bytes before it: the search steps over
            // 64 positions at a time and must land on it from each.
            for (uint64_t from = at > 130 ? at - 130 : 0; from <= at; from++) {
                c = LirvoChunk{};
                ASSERT_EQ(lirvo_chunk_find_shifted(&rf.r, from, UINT64_MAX, &c), 1) << from;
                ASSERT_EQ(c.offset, at) << from;
            }
        }
    }
}

TEST(chunk, ShiftedSearchTakesTheSameHeadsWithEveryKernelSet)
{
    // Heads at odd offsets around the search's 1 MiB windows and at the last
    // place a head fits, among heads that pass the quick test but fail a
    // later rule: too long, past the end of the file, a wrong CRC, another
    // recording's. The search from each head found onward must take the
    // valid ones only and count the same with each kernel set.
    std::mt19937 rng(23);
    std::vector<uint8_t> file(2 * 1048576 + 4099);
    for (auto &b : file)
        b = (uint8_t)(rng() % 26 + 'a');
    const uint64_t end_head = file.size() - 40;
    const uint64_t heads[] = {5, 1048576 - 1, 1048576 + 63, 1048576 + 191, 2 * 1048576 - 41, end_head};
    HeadSpec ok;
    ok.length = ok.stride = 40;
    for (uint64_t at : heads)
        put(file, at, make_chunk(ok));
    HeadSpec too_long = ok, past_end = ok, bad_crc = ok, foreign = ok;
    too_long.stride = 0x4000008;
    too_long.length = 0x4000001;
    past_end.stride = past_end.length = 0x3000000;
    bad_crc.bad_crc = true;
    foreign.rec = 9;
    const std::pair<uint64_t, HeadSpec> decoys[] = {
        {1001, too_long}, {1048576 - 67, past_end}, {1048576 + 127, bad_crc}, {1500001, foreign}};
    for (const auto &d : decoys) {
        std::vector<uint8_t> c = make_chunk(d.second);
        c.resize(d.second.length > 0x100000 ? 40 : c.size());  // only the head matters
        put(file, d.first, c);
    }
    ReaderFile rf(file);
    std::vector<uint64_t> found;
    uint64_t want_quick = 0;
    for (uint32_t mask : {0u, (uint32_t)VX_CPU_AVX2, ~0u}) {
        const uint32_t prev = vx_cpu_set_mask(mask);
        SCOPED_TRACE(lirvo_tag_dsp()->name);
        LirvoReader &r = rf.r;
        lirvo_reader_close(&r);  // the bad-CRC set of the level before
        r.fd = rf.fd;
        r.file_size = file.size();
        r.filter_on = 1;
        r.filter_id = ok.rec;
        found.clear();
        LirvoChunk c{};
        for (uint64_t from = 0; lirvo_chunk_find_shifted(&r, from, UINT64_MAX, &c) == 1; from = c.offset + 1)
            found.push_back(c.offset);
        vx_cpu_set_mask(prev);
        EXPECT_EQ(found, std::vector<uint64_t>(std::begin(heads), std::end(heads)));
        EXPECT_EQ(r.n_crc_mismatch, 1u);
        EXPECT_EQ(r.n_foreign_valid, 1u);
        EXPECT_EQ(r.n_foreign_bad, 0u);
        if (mask == 0)
            want_quick = r.n_quick;
        EXPECT_EQ(r.n_quick, want_quick);
    }
    lirvo_reader_close(&rf.r);
}

TEST(chunk, SearchesOnTinyFiles)
{
    for (size_t n : {0, 8, 39, 40, 47}) {
        std::vector<uint8_t> file(n, 'A');
        ReaderFile rf(file);
        LirvoChunk c{};
        EXPECT_EQ(lirvo_chunk_find_next(&rf.r, 0, UINT64_MAX, &c), 0);
        EXPECT_EQ(lirvo_chunk_find_last(&rf.r, LIRVO_TAG_VXRF, 0, &c), 0);
        EXPECT_EQ(lirvo_chunk_read_head(&rf.r, 0, 0, &c), 0);
        EXPECT_EQ(lirvo_read_at(&rf.r, 0, n + 1), nullptr);
        EXPECT_EQ(lirvo_read_at(&rf.r, UINT64_MAX - 3, 8), nullptr);
    }
}

TEST(chunk, ProbeSignature)
{
    vxtest::TempDir dir;
    std::vector<uint8_t> b(48, 0);
    memcpy(&b[40], LIRVO_SIGNATURE, 8);
    std::string full = dir.file("48.bin"), cut = dir.file("47.bin");
    vxtest::write_file(full, b);
    vxtest::write_file(cut, b.data(), 47);
    int fd = vxtest::open_read(full), fd2 = vxtest::open_read(cut);
    EXPECT_EQ(lirvo_probe_signature(fd), 1);
    EXPECT_EQ(lirvo_probe_signature(fd2), 0);
    close(fd);
    close(fd2);
}

TEST(chunk, ProbeDeepFindsOneHeadInFirst16MiB)
{
    std::mt19937 rng(3);
    std::vector<uint8_t> file(17 * 1024 * 1024);
    for (auto &b : file)
        b = (uint8_t)rng();
    vxtest::TempDir dir;
    std::string none = dir.file("none.bin");
    vxtest::write_file(none, file);
    HeadSpec s;
    s.tag = "VXPM";
    put(file, 13 * 1024 * 1024 + 808, make_chunk(s));
    std::string one = dir.file("one.bin");
    vxtest::write_file(one, file);
    put(file, 13 * 1024 * 1024 + 808, std::vector<uint8_t>(64, 0));
    put(file, 16 * 1024 * 1024 + 64, make_chunk(s));  // beyond the 16 MiB span
    std::string late = dir.file("late.bin");
    vxtest::write_file(late, file);
    int fd = vxtest::open_read(one);
    off_t pos = lseek(fd, 100, SEEK_SET);
    EXPECT_EQ(lirvo_probe_deep(fd), 1);
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), pos);
    close(fd);
    fd = vxtest::open_read(none);
    EXPECT_EQ(lirvo_probe_deep(fd), 0);
    close(fd);
    fd = vxtest::open_read(late);
    EXPECT_EQ(lirvo_probe_deep(fd), 0);
    close(fd);
}

TEST(chunk, TagMaskMatchesTheLetterTest)
{
    // The eight-candidate mask against a byte-by-byte check, on random bytes
    // rich in letters and on the edges of the letter range.
    std::mt19937 rng(99);
    const uint8_t edge[] = {'@', 'A', 'Z', '[', 0x80 + 'A', 0xC1, 0, 0xFF};
    for (int it = 0; it < 20000; it++) {
        uint8_t b[64];
        for (uint8_t &x : b) {
            uint32_t v = rng();
            x = (v & 3) ? (uint8_t)('A' + v % 26) : edge[(v >> 8) % 8];
        }
        uint32_t want = 0;
        for (int j = 0; j < 8; j++) {
            bool letters = true;
            for (int k = 0; k < 4; k++)
                letters = letters && b[8 * j + k] >= 'A' && b[8 * j + k] <= 'Z';
            want |= (uint32_t)letters << j;
        }
        ASSERT_EQ(lirvo_tag_mask8(b), want) << it;
    }
}

TEST(chunk, TagMask64MatchesTheLetterTest)
{
    // The 64-position mask against a byte-by-byte check, on bytes rich in
    // letters and on the edges of the letter range; the last positions take
    // their tags from the bytes past the block, and the bytes read beyond
    // those must not count.
    std::mt19937 rng(7);
    const uint8_t edge[] = {'@', 'A', 'Z', '[', 0x80 + 'A', 0xC1, 0, 0xFF};
    for (int it = 0; it < 20000; it++) {
        uint8_t b[80];
        const uint32_t rich = 1 + it % 7;  // letters in rich of every 8 bytes
        for (uint8_t &x : b) {
            uint32_t v = rng();
            x = (v & 7) < rich ? (uint8_t)('A' + (v >> 3) % 26) : edge[(v >> 8) % 8];
        }
        if (it % 3 == 0)
            memset(b + 64, 'Q', 16);  // only bytes 64-66 decide the last tags
        uint64_t want = 0;
        for (int j = 0; j < 64; j++) {
            bool letters = true;
            for (int k = 0; k < 4; k++)
                letters = letters && b[j + k] >= 'A' && b[j + k] <= 'Z';
            want |= (uint64_t)letters << j;
        }
        ASSERT_EQ(lirvo_tag_mask64(b), want) << it;
    }
}

namespace {

uint64_t g_read_bytes = 0;
int64_t counting_read(int fd, void *buf, size_t n, uint64_t off)
{
    g_read_bytes += n;
    return vx_file_posix_ops()->read_at(fd, buf, n, off);
}
int64_t counting_size(int fd) { return vx_file_posix_ops()->size(fd); }
int64_t counting_mtime(int fd) { return vx_file_posix_ops()->mtime_ns(fd); }
const VxFileOps counting_ops = {counting_read, counting_size, counting_mtime};

// Damaged data whose every 40 bytes hold a head of `tag` claiming the rest of
// the file, with a wrong CRC.
std::vector<uint8_t> false_heads(size_t size, const char *tag)
{
    std::vector<uint8_t> f(size, 0);
    for (size_t o = 0; o + 40 <= size; o += 40) {
        const uint32_t length = (uint32_t)std::min<size_t>(size - o, LIRVO_MAX_CHUNK_BYTES);
        memcpy(&f[o], tag, 4);
        vx_put_le32(&f[o + 4], (length + 7) & ~7u);
        vx_put_le32(&f[o + 8], length);
        vx_put_le32(&f[o + 12], 0x12345678);  // no chunk's CRC
        vx_put_le32(&f[o + 16], 7);
        vx_put_le32(&f[o + 24], (uint32_t)(o / 40));
        vx_put_le16(&f[o + 30], 40);
        vx_put_le64(&f[o + 32], o);
    }
    return f;
}

}  // namespace

// Heads claiming long ranges share their CRC work: the open of a file of
// false heads each claiming the rest of it reads a few times its size, and
// finds what it found when every head read its claim (one damaged area over
// everything, one CRC mismatch per head and search). Reading every claim read
// 984 MB for this 256 KiB file of index heads (and checksummed as much for
// the frame heads, from one window).
TEST(chunk, FalseHeadsClaimingTheRestAreCheckedInOnePass)
{
    const size_t size = 256 << 10;
    for (const char *tag : {"VXRF", "VXPI"}) {
        SCOPED_TRACE(tag);
        ReaderFile f(false_heads(size, tag));
        g_read_bytes = 0;
        vx_file_set_ops(&counting_ops);
        LirvoReader r{};
        const int rc = lirvo_open_cached(&r, f.fd, nullptr);
        vx_file_set_ops(nullptr);
        EXPECT_EQ(rc, 0);
        EXPECT_EQ(r.n_chunks, 0);
        EXPECT_EQ(r.open_mode, 2);
        EXPECT_EQ(r.elected, 0);
        EXPECT_EQ(r.n_crc_mismatch, size / 40 + (strcmp(tag, "VXPI") == 0 ? size / 40 : 0));
        EXPECT_EQ(r.n_resync, 1u);
        ASSERT_EQ(r.n_damaged, 1);
        EXPECT_EQ(r.damaged[0].start, 0u);
        EXPECT_EQ(r.damaged[0].end, size);
        // The backward search reads 16 KiB per head.
        EXPECT_LT(g_read_bytes, 256ull << 20);
        lirvo_reader_close(&r);
    }
}

// Chunks checked through the checkpoints are valid exactly when their CRC is
// right, in any order of checking: overlapping long chunks planted in random
// bytes, checked upwards, downwards and at random, one of each pair with a
// wrong CRC.
TEST(chunk, LongChunksValidateAlikeInAnyOrder)
{
    std::mt19937 rng(29);
    std::vector<uint8_t> file(400000);
    for (auto &b : file)
        b = (uint8_t)rng();
    struct Planted {
        uint64_t offset;
        bool good;
    };
    std::vector<Planted> planted;
    // Lengths around the checkpoint spacing and the direct-read limit, up to
    // the end of the file.
    static const uint32_t lengths[] = {40, 1024, 2047, 2048, 2049, 3000, 4096, 70001, 150000};
    for (uint64_t o = 8; o + 40 <= file.size(); o += 8 * (5 + rng() % 400)) {  // heads apart
        uint32_t length = lengths[rng() % 9];
        if (rng() % 5 == 0 || o + length > file.size())
            length = (uint32_t)(file.size() - o);
        HeadSpec s;
        s.length = length;
        s.stride = (length + 7) & ~7u;
        s.bad_crc = rng() % 2;
        std::vector<uint8_t> c = make_chunk(s);
        // The head and its CRC over the random bytes already there.
        memcpy(&file[o], c.data(), 40);
        uint32_t crc = crc32c_update(0, &file[o], 12);
        crc = crc32c_update(crc, &file[o + 16], length - 16);
        vx_put_le32(&file[o + 12], s.bad_crc ? crc ^ 0x100 : crc);
        planted.push_back({o, !s.bad_crc});
    }
    // Later heads may overwrite the ranges of earlier ones: the expectation
    // is the CRC over the final bytes.
    for (auto &p : planted) {
        const uint32_t length = vx_le32(&file[p.offset + 8]);
        uint32_t crc = crc32c_update(0, &file[p.offset], 12);
        crc = crc32c_update(crc, &file[p.offset + 16], length - 16);
        p.good = crc == vx_le32(&file[p.offset + 12]) && memcmp(&file[p.offset], "VXRF", 4) == 0;
    }
    ASSERT_GT(planted.size(), 100u);
    std::vector<size_t> order(planted.size());
    for (int pass = 0; pass < 3; pass++) {
        SCOPED_TRACE(pass);
        for (size_t i = 0; i < order.size(); i++)
            order[i] = pass == 1 ? order.size() - 1 - i : i;
        if (pass == 2)
            std::shuffle(order.begin(), order.end(), rng);
        ReaderFile f(file);
        // As when the whole reads have passed their budget: every long chunk
        // goes through the checkpoints.
        f.r.crc_whole_bytes = UINT64_MAX / 2;
        for (size_t i : order) {
            LirvoChunk c;
            EXPECT_EQ(lirvo_chunk_read_head(&f.r, planted[i].offset, 0, &c), planted[i].good ? 1 : 0)
                << "head at " << planted[i].offset;
        }
    }
}
