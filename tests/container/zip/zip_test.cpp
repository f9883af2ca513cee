// ZIP reader: directory and end-record messages, ZIP64, the local-header scan
// of archives without a directory (recorder style, cut anywhere), record reads
// and their result codes, threads, and damaged archives.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/container/zip/zip_archive.h"
#include "tests/support/test_util.h"
#include "tools/mkzip/zip_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Samples with a little noise: compresses like a RAW frame does, not to nothing.
Bytes samples(size_t n, uint32_t seed)
{
    Bytes v(n);
    std::mt19937 rng(seed);
    for (size_t i = 0; i < n; i++)
        v[i] = (uint8_t)((i % 7 == 0 ? rng() : i / 64 + seed) & 0xFF);
    return v;
}

Bytes random_bytes(size_t n, uint32_t seed)
{
    Bytes v(n);
    std::mt19937 rng(seed);
    for (auto &b : v)
        b = (uint8_t)rng();
    return v;
}

struct Item {
    std::string name;
    Bytes data;
    ZipwEntryOptions o;
};

// An archive written by the test writer into its own folder.
struct Built {
    vxtest::TempDir dir;
    std::string path;
    std::vector<ZipwEntryInfo> info;
    uint64_t size = 0;

    Built(const std::vector<Item> &items, const ZipwArchiveOptions &ao = {})
    {
        path = dir.file("a.zip");
        char err[256] = "";
        ZipWriter *w = zipw_create(path.c_str(), err, sizeof err);
        EXPECT_NE(w, nullptr) << err;
        if (!w)
            return;
        for (const Item &it : items)
            EXPECT_EQ(zipw_add(w, it.name.c_str(), it.data.data(), it.data.size(), &it.o), 0)
                << zipw_error(w);
        EXPECT_EQ(zipw_finish(w, &ao), 0) << zipw_error(w);
        for (int i = 0; i < zipw_entry_count(w); i++)
            info.push_back(*zipw_entry(w, i));
        size = zipw_size(w);
        zipw_free(w);
    }
    Bytes bytes() const { return vxtest::read_file(path); }
    void rewrite(const Bytes &b) { ASSERT_TRUE(vxtest::write_file(path, b)); }
};

// An archive opened from a file.
struct Opened {
    int fd = -1;
    ZipArchive a{};
    char msg[256] = "";
    int rc = -2;

    explicit Opened(const std::string &path)
    {
        fd = vxtest::open_read(path);
        EXPECT_GE(fd, 0);
        rc = zip_read_directory(&a, fd, msg, sizeof msg);
    }
    ~Opened()
    {
        zip_archive_close(&a);
        if (fd >= 0)
            close(fd);
    }
};

// Reads every entry and compares it with the bytes it was made from; the
// entry's CRC-32 must be the data's unless crc_unknown says it cannot be.
void expect_records(Opened &z, const std::vector<Item> &items, int count,
                    const std::vector<bool> &crc_unknown = {})
{
    ZipDecoder d;
    zip_decoder_init(&d);
    for (int i = 0; i < count; i++) {
        SCOPED_TRACE(items[i].name);
        Bytes out(items[i].data.size() + 1);
        i64 r = zip_read_record(&z.a, i, out.data(), out.size(), &d);
        ASSERT_EQ(r, (i64)items[i].data.size()) << zip_result_text((int)r);
        out.resize((size_t)r);
        EXPECT_TRUE(out == items[i].data);
        if ((size_t)i >= crc_unknown.size() || !crc_unknown[i]) {
            EXPECT_EQ(z.a.entries[i].crc32, zip_crc32(0, out.data(), out.size()));
        }
    }
    zip_decoder_free(&d);
}

ZipwEntryOptions opts(int method)
{
    ZipwEntryOptions o;
    o.method = method;
    return o;
}

ZipwEntryOptions recorder(int method, ZipwDescriptor desc, bool wide)
{
    ZipwEntryOptions o = opts(method);
    o.local_sizes = ZIPW_LOCAL_RECORDER;
    o.descriptor = desc;
    o.local_zip64 = wide;
    return o;
}

std::vector<Item> mixed_items()
{
    std::vector<Item> v = {
        {"frame_000.dng", samples(5000, 1), opts(ZIP_METHOD_STORE)},
        {"frame_001.dng", samples(7000, 2), opts(ZIP_METHOD_ZSTD)},
        {"audio.wav", samples(3000, 3), opts(ZIP_METHOD_DEFLATE)},
        {"empty.txt", {}, opts(ZIP_METHOD_STORE)},
        {"frame_002.dng", samples(6000, 4), recorder(ZIP_METHOD_ZSTD, ZIPW_DESC_SIG, false)},
    };
    return v;
}

void patch32(Bytes &b, size_t at, uint32_t v) { vx_put_le32(&b[at], v); }

// Offset of the end record in a writer archive.
size_t end_record(const Bytes &b, size_t comment_bytes = 0) { return b.size() - 22 - comment_bytes; }

}  // namespace

TEST(ZipDirectory, OpenResultsAndMessages)
{
    struct Case {
        const char *name;
        Bytes file;
        int rc;
        const char *msg;
        int rebuilt;
        int entries;
    };
    std::vector<Item> items = mixed_items();
    Built ok(items);
    const Bytes good = ok.bytes();
    const size_t eocd = end_record(good);
    const uint64_t dir_off = vx_le32(&good[eocd + 16]);
    const uint64_t dir_size = vx_le32(&good[eocd + 12]);

    Bytes dir_past = good;
    patch32(dir_past, eocd + 16, (uint32_t)good.size());
    Bytes dir_huge = good;
    patch32(dir_huge, eocd + 12, 0x80000001u);
    patch32(dir_huge, eocd + 16, 0);
    Bytes bad_first_record = good;  // its extra field runs past the directory
    vx_put_le16(&bad_first_record[dir_off + 30], 0xFFFF);
    Bytes lie_longer = good, lie_shorter;
    vx_put_le16(&lie_longer[eocd + 20], 1);
    {
        ZipwArchiveOptions ao;
        ao.comment = "Key:value";
        ao.comment_len_delta = -1;
        lie_shorter = Built(items, ao).bytes();
    }
    Bytes fewer, more_declared, no_dir;
    {
        ZipwArchiveOptions ao;
        ao.dir_records = 3;
        fewer = Built(items, ao).bytes();
        ao = {};
        ao.declared_count = 9;
        more_declared = Built(items, ao).bytes();
        ao = {};
        ao.directory = false;
        no_dir = Built(items, ao).bytes();
    }
    char buf[80];
    snprintf(buf, sizeof buf, "central directory outside the file (%llu+%llu > %llu)",
             (unsigned long long)good.size(), (unsigned long long)dir_size,
             (unsigned long long)good.size());
    const std::string past_msg = buf;
    snprintf(buf, sizeof buf, "central directory outside the file (0+%llu > %llu)",
             0x80000001ull, (unsigned long long)good.size());
    const std::string huge_msg = buf;

    const Case cases[] = {
        {"empty file", {}, -1, "file too small (0 bytes)", 0, 0},
        {"29 bytes", Bytes(29, 0x50), -1, "file too small (29 bytes)", 0, 0},
        {"30 bytes, no signature", Bytes(30, 0), -1, "not ZIP or no whole record", 0, 0},
        {"good", good, 0, "", 0, 5},
        {"comment length past the end", lie_longer, 0, "", 1, 5},
        {"comment length short of the end", lie_shorter, 0, "", 1, 5},
        {"fewer records than declared", fewer, 0, "the directory has 3 records of 5 declared", 0,
         3},
        {"more declared", more_declared, 0, "the directory has 5 records of 9 declared", 0, 5},
        {"directory past the end", dir_past, 0, past_msg.c_str(), 1, 5},
        {"directory over 2 GiB", dir_huge, 0, huge_msg.c_str(), 1, 5},
        {"first record not whole", bad_first_record, 0,
         "the directory has 0 records of 5 declared", 1, 5},
        {"no directory", no_dir, 0, "", 1, 5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ok.rewrite(c.file);
        Opened z(ok.path);
        EXPECT_EQ(z.rc, c.rc);
        EXPECT_STREQ(z.msg, c.msg);
        EXPECT_EQ(z.a.n_entries, c.entries);
        if (c.rc == 0) {
            EXPECT_EQ(z.a.rebuilt, c.rebuilt);
            expect_records(z, items, c.entries);
            int compressed = 0;
            for (int i = 0; i < c.entries; i++)
                compressed += items[i].o.method != 0;
            EXPECT_EQ(z.a.n_compressed, compressed);
        } else {
            EXPECT_EQ(z.a.entries, nullptr);
            EXPECT_EQ(z.a.comment, nullptr);
        }
        // No message buffer: same result, nothing written.
        int fd = vxtest::open_read(ok.path);
        ZipArchive a;
        EXPECT_EQ(zip_read_directory(&a, fd, nullptr, 0), c.rc);
        zip_archive_close(&a);
        EXPECT_EQ(a.fd, -1);
        close(fd);
    }
}

TEST(ZipDirectory, EndRecordAndComment)
{
    std::vector<Item> items = mixed_items();
    // An end record inside the data of an entry: its comment does not reach
    // the end of the file, so the real one is found.
    Bytes fake(22, 0);
    patch32(fake, 0, 0x06054b50);
    vx_put_le16(&fake[10], 1);
    patch32(fake, 16, 0x7FFFFFFF);
    items[0].data.insert(items[0].data.end(), fake.begin(), fake.end());
    ZipwArchiveOptions ao;
    ao.comment = "Fps:30\nDevice:Phone";
    Built b(items, ao);
    {
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0);
        EXPECT_EQ(z.a.rebuilt, 0);
        EXPECT_STREQ(z.a.comment, "Fps:30\nDevice:Phone");
        EXPECT_EQ(z.a.data_end, b.info.back().end_offset);
        for (int i = 0; i < z.a.n_entries; i++) {
            EXPECT_EQ(z.a.entries[i].local_header_offset, b.info[i].local_header_offset);
            EXPECT_EQ(z.a.entries[i].data_offset, 0u);  // resolved on first use
            EXPECT_EQ(zip_entry_data_offset(&z.a, i), b.info[i].data_offset);
        }
        expect_records(z, items, 5);
    }
    // Without a comment there is none to copy.
    Built plain(items);
    Opened z(plain.path);
    ASSERT_EQ(z.rc, 0);
    EXPECT_EQ(z.a.comment, nullptr);
}

namespace {

// Offset of directory record k in a writer archive without comment.
size_t dir_record(const Bytes &b, int k)
{
    size_t at = vx_le32(&b[end_record(b) + 16]);
    for (int i = 0; i < k; i++)
        at += 46 + vx_le16(&b[at + 28]) + vx_le16(&b[at + 30]) + vx_le16(&b[at + 32]);
    return at;
}

}  // namespace

// A directory whose records name one record many times, or a record inside
// another: every record whose data would overlap an earlier one's (in file
// order) is refused and listed as damaged, so no reader delivers the same
// bytes twice. A record claiming more than the file holds claims nothing.
TEST(ZipDirectory, OverlappingRecordsAreRefused)
{
    std::vector<Item> items;
    for (int i = 0; i < 5; i++)
        items.push_back({"f" + std::to_string(i) + ".dng", samples(3000, 60 + i), opts(ZIP_METHOD_STORE)});
    Built b(items);
    struct Case {
        const char *name;
        // local header offset of record 2 and 3 (-1: as written), compressed
        // size of record 0 (-1: as written)
        int64_t lho2, lho3, csize0;
        std::vector<std::string> kept, refused;
    };
    const uint64_t f0 = b.info[0].local_header_offset, f1 = b.info[1].local_header_offset;
    const Bytes written = b.bytes();
    const Case cases[] = {
        {"intact", -1, -1, -1, {"f0.dng", "f1.dng", "f2.dng", "f3.dng", "f4.dng"}, {}},
        {"one record named three times", (int64_t)f0, (int64_t)f0, -1, {"f0.dng", "f1.dng", "f4.dng"},
         {"f2.dng", "f3.dng"}},
        {"a record inside another", (int64_t)f1 + 100, -1, -1, {"f0.dng", "f1.dng", "f3.dng", "f4.dng"}, {"f2.dng"}},
        {"a size past the end claims nothing", -1, -1, 0x7FFFFFF0,
         {"f0.dng", "f1.dng", "f2.dng", "f3.dng", "f4.dng"}, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes bytes = written;
        if (c.lho2 >= 0)
            patch32(bytes, dir_record(bytes, 2) + 42, (uint32_t)c.lho2);
        if (c.lho3 >= 0)
            patch32(bytes, dir_record(bytes, 3) + 42, (uint32_t)c.lho3);
        if (c.csize0 >= 0)
            patch32(bytes, dir_record(bytes, 0) + 20, (uint32_t)c.csize0);
        b.rewrite(bytes);
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0) << z.msg;
        std::vector<std::string> kept, refused;
        for (int i = 0; i < z.a.n_entries; i++)
            kept.push_back(z.a.entries[i].name);
        for (int i = 0; i < z.a.n_damaged; i++) {
            refused.push_back(z.a.damaged[i].name);
            EXPECT_EQ(z.a.damaged[i].reason, ZIP_DAMAGE_OVERLAP);
        }
        EXPECT_EQ(kept, c.kept);
        EXPECT_EQ(refused, c.refused);
        EXPECT_EQ(z.a.n_compressed, 0);
    }
    EXPECT_STREQ(zip_damage_text(ZIP_DAMAGE_OVERLAP), "data overlaps another record");
}

// What a directory record describes, by the writer's system and external
// attributes: only regular files hold data a clip may use.
TEST(ZipDirectory, EntryKinds)
{
    struct Case {
        const char *name;
        uint16_t made_by;
        uint32_t external;
        int kind;
    };
    const Case cases[] = {
        {"f.dng", 0x0014, 0x20, ZIP_KIND_FILE},                    // DOS archive bit
        {"f.dng", 0x0314, 0100644u << 16, ZIP_KIND_FILE},          // Unix regular file
        {"f.dng", 0x0314, 0, ZIP_KIND_FILE},                       // Unix without a mode
        {"f.dng", 0x0314, 0120777u << 16, ZIP_KIND_LINK},          // symbolic link
        {"f.dng", 0x1314, 0120755u << 16, ZIP_KIND_LINK},          // macOS link
        {"f.dng", 0x0314, (0040755u << 16) | 0x10, ZIP_KIND_DIRECTORY},
        {"f.dng", 0x0314, 0020644u << 16, ZIP_KIND_OTHER},         // character device
        {"f.dng", 0x0314, 0010644u << 16, ZIP_KIND_OTHER},         // pipe
        {"f.dng", 0x0014, 0x10, ZIP_KIND_DIRECTORY},               // DOS directory bit
        {"f.dng", 0x0014, 0x08, ZIP_KIND_OTHER},                   // DOS volume label
        {"f.dng", 0x0014, 0120777u << 16, ZIP_KIND_FILE},          // a mode means nothing from DOS
        {"dir/", 0x0014, 0, ZIP_KIND_DIRECTORY},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.made_by) + " " + std::to_string(c.external) + " " + c.name);
        Built b({{c.name, samples(100, 1), opts(ZIP_METHOD_STORE)}});
        Bytes bytes = b.bytes();
        const size_t at = dir_record(bytes, 0);
        vx_put_le16(&bytes[at + 4], c.made_by);
        patch32(bytes, at + 38, c.external);
        b.rewrite(bytes);
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0) << z.msg;
        EXPECT_EQ(z.a.entries[0].kind, c.kind);
    }
    // Rebuilt from local headers, a name ending in '/' is a directory.
    ZipwArchiveOptions ao;
    ao.directory = false;
    Built b({{"d/", {}, opts(ZIP_METHOD_STORE)}, {"f", samples(10, 1), opts(ZIP_METHOD_STORE)}}, ao);
    Opened z(b.path);
    ASSERT_EQ(z.rc, 0);
    ASSERT_EQ(z.a.n_entries, 2);
    EXPECT_EQ(z.a.entries[0].kind, ZIP_KIND_DIRECTORY);
    EXPECT_EQ(z.a.entries[1].kind, ZIP_KIND_FILE);
}

// Names of every length come back whole, read from the directory or from
// the local headers: names that fill a block of names, cross into the next,
// need a block of their own (up to the longest a record can hold), and
// enough short ones for the blocks to grow several times.
TEST(ZipDirectory, NamesOfEveryLength)
{
    std::vector<Item> items;
    // Each name starts with its index (or a letter for the shortest).
    auto add = [&](size_t len) {
        std::string name = len < 5 ? std::string(len, (char)('a' + items.size())) : std::to_string(items.size());
        name.resize(len, (char)('a' + items.size() % 26));
        items.push_back({name, samples(3, (uint32_t)items.size()), opts(ZIP_METHOD_STORE)});
    };
    for (size_t len : {1, 4095, 1, 5000, 65535, 2, 8191})
        add(len);
    for (int i = 0; i < 3000; i++)
        add(40 + i % 7);
    for (bool directory : {true, false}) {
        SCOPED_TRACE(directory ? "directory" : "local headers");
        ZipwArchiveOptions ao;
        ao.directory = directory;
        Built b(items, ao);
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0) << z.msg;
        ASSERT_EQ(z.a.n_entries, (int)items.size());
        for (size_t i = 0; i < items.size(); i++)
            ASSERT_EQ(std::string(z.a.entries[i].name), items[i].name) << i;
    }
}

TEST(ZipDirectory, Zip64Records)
{
    std::vector<Item> items = mixed_items();
    for (Item &it : items)
        it.o.central_zip64 = true;
    items[1].o.local_zip64 = true;
    ZipwArchiveOptions ao;
    ao.zip64_end = true;
    ao.comment = "Key:value";
    Built b(items, ao);
    const Bytes good = b.bytes();
    const size_t eocd = end_record(good, ao.comment.size());
    ASSERT_EQ(vx_le32(&good[eocd + 16]), 0xFFFFFFFFu);
    {
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0);
        EXPECT_STREQ(z.msg, "");
        EXPECT_EQ(z.a.zip64, 1);
        EXPECT_EQ(z.a.rebuilt, 0);
        ASSERT_EQ(z.a.n_entries, 5);
        for (int i = 0; i < 5; i++) {
            EXPECT_EQ(z.a.entries[i].compressed_size, b.info[i].compressed_size);
            EXPECT_EQ(z.a.entries[i].uncompressed_size, b.info[i].uncompressed_size);
            EXPECT_EQ(z.a.entries[i].local_header_offset, b.info[i].local_header_offset);
        }
        expect_records(z, items, 5);
    }
    // A locator pointing outside the file, or at no ZIP64 end record: the
    // 32-bit marks stay, the directory is outside the file, the scan lists.
    const size_t locator = eocd - 20;
    for (uint64_t target : std::vector<uint64_t>{good.size() - 10, 0, ~0ull}) {
        SCOPED_TRACE(target);
        Bytes bad = good;
        vx_put_le64(&bad[locator + 8], target);
        b.rewrite(bad);
        Opened z(b.path);
        EXPECT_EQ(z.rc, 0);
        EXPECT_EQ(z.a.zip64, 0);
        EXPECT_EQ(z.a.rebuilt, 1);
        char want[96];
        snprintf(want, sizeof want,
                 "central directory outside the file (4294967295+4294967295 > %llu)",
                 (unsigned long long)good.size());
        EXPECT_STREQ(z.msg, want);
        EXPECT_STREQ(z.a.comment, "Key:value");
        expect_records(z, items, 5);
    }
}

// One STORE record with a hand-made directory record, for extra-field cases.
TEST(ZipDirectory, Zip64ExtraFieldWalk)
{
    const Bytes data = samples(100, 9);
    struct Case {
        const char *name;
        Bytes extra;
        uint32_t csize32, usize32, offset32;
        uint64_t csize, usize;
        int readable;
    };
    auto field = [](uint16_t id, std::vector<uint64_t> vals, int cut = 0) {
        Bytes f(4);
        vx_put_le16(&f[0], id);
        for (uint64_t v : vals) {
            uint8_t b[8];
            vx_put_le64(b, v);
            f.insert(f.end(), b, b + 8);
        }
        f.resize(f.size() - cut);
        vx_put_le16(&f[2], (uint16_t)(f.size() - 4));
        return f;
    };
    auto cat = [](Bytes a, const Bytes &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const uint32_t M = 0xFFFFFFFF;
    Bytes overrun = field(1, {100, 100, 0});
    vx_put_le16(&overrun[2], 200);
    const Case cases[] = {
        {"all three 64-bit", field(1, {100, 100, 0}), M, M, M, 100, 100, 1},
        {"after an unknown field", cat(field(0x5455, {7}), field(1, {100, 100, 0})), M, M, M,
         100, 100, 1},
        {"only the uncompressed size", field(1, {100}), M, M, 0, M, 100, 0},
        {"short field", field(1, {100, 100}, 3), M, M, 0, M, 100, 0},
        {"compressed size only", field(1, {100}), 100, M, 0, 100, 100, 1},
        {"field runs past the extra", overrun, M, M, 0, M, M, 0},
        {"extra of 3 bytes", Bytes{1, 0, 0}, 100, 100, 0, 100, 100, 1},
        {"second ZIP64 field ignored", cat(field(1, {100}), field(1, {5, 5})), 100, M, 0, 100,
         100, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes f(30);
        patch32(f, 0, 0x04034b50);
        vx_put_le16(&f[26], 1);
        f.push_back('x');
        f.insert(f.end(), data.begin(), data.end());
        const size_t dir_off = f.size();
        Bytes r(46);
        patch32(r, 0, 0x02014b50);
        patch32(r, 20, c.csize32);
        patch32(r, 24, c.usize32);
        vx_put_le16(&r[28], 1);
        vx_put_le16(&r[30], (uint16_t)c.extra.size());
        patch32(r, 42, c.offset32);
        r.push_back('x');
        r.insert(r.end(), c.extra.begin(), c.extra.end());
        f.insert(f.end(), r.begin(), r.end());
        Bytes e(22);
        patch32(e, 0, 0x06054b50);
        vx_put_le16(&e[8], 1);
        vx_put_le16(&e[10], 1);
        patch32(e, 12, (uint32_t)r.size());
        patch32(e, 16, (uint32_t)dir_off);
        f.insert(f.end(), e.begin(), e.end());
        vxtest::TempDir dir;
        ASSERT_TRUE(vxtest::write_file(dir.file("x.zip"), f));
        Opened z(dir.file("x.zip"));
        ASSERT_EQ(z.rc, 0);
        EXPECT_EQ(z.a.rebuilt, 0);
        ASSERT_EQ(z.a.n_entries, 1);
        EXPECT_EQ(z.a.entries[0].compressed_size, c.csize);
        EXPECT_EQ(z.a.entries[0].uncompressed_size, c.usize);
        EXPECT_EQ(z.a.entries[0].local_header_offset, 0u);
        ZipDecoder d;
        zip_decoder_init(&d);
        Bytes out(200);
        i64 got = zip_read_record(&z.a, 0, out.data(), out.size(), &d);
        if (c.readable) {
            EXPECT_EQ(got, 100);
        } else {
            EXPECT_LT(got, 0);
        }
        zip_decoder_free(&d);
    }
}

// Archives without a directory whose local headers carry the uncompressed
// size only: the scan finds each record's end from its data descriptor.
TEST(ZipScan, RecorderStyleRecords)
{
    struct Case {
        const char *name;
        int method;
        ZipwDescriptor desc;
        bool wide;
        bool crc_from_descriptor;
    };
    const Case cases[] = {
        {"STORE, descriptor with signature", 0, ZIPW_DESC_SIG, false, true},
        {"STORE, signature, 64-bit", 0, ZIPW_DESC_SIG, true, true},
        {"STORE, no signature", 0, ZIPW_DESC_NOSIG, false, false},
        {"STORE, no signature, 64-bit", 0, ZIPW_DESC_NOSIG, true, false},
        {"ZSTD, signature", 93, ZIPW_DESC_SIG, false, true},
        {"ZSTD, signature, 64-bit", 93, ZIPW_DESC_SIG, true, true},
        {"DEFLATE, signature", 8, ZIPW_DESC_SIG, false, true},
        {"DEFLATE, signature, 64-bit", 8, ZIPW_DESC_SIG, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items;
        // Sizes vary so that the remembered size is a guess, not the answer.
        const size_t sizes[] = {90000, 60000, 150000, 1000, 70000};
        for (int i = 0; i < 5; i++)
            items.push_back({"f" + std::to_string(i), samples(sizes[i], 10 + i),
                             recorder(c.method, c.desc, c.wide)});
        items[3].o.zstd_frames = 3;
        items[4].o.zstd_content_size = false;
        items[4].o.zstd_checksum = true;
        ZipwArchiveOptions ao;
        ao.directory = false;
        Built b(items, ao);
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0) << z.msg;
        EXPECT_STREQ(z.msg, "");
        EXPECT_EQ(z.a.rebuilt, 1);
        ASSERT_EQ(z.a.n_entries, 5);
        EXPECT_EQ(z.a.data_end, b.size);
        EXPECT_EQ(z.a.n_compressed, c.method ? 5 : 0);
        for (int i = 0; i < 5; i++) {
            const ZipEntry &e = z.a.entries[i];
            EXPECT_EQ(std::string(e.name), items[i].name);
            EXPECT_EQ(e.method, c.method);
            EXPECT_EQ(e.flags & 8, 8);
            EXPECT_EQ(e.compressed_size, b.info[i].compressed_size);
            EXPECT_EQ(e.uncompressed_size, items[i].data.size());
            EXPECT_EQ(e.local_header_offset, b.info[i].local_header_offset);
            EXPECT_EQ(e.data_offset, b.info[i].data_offset);
            // A descriptor without signature is stepped over; its CRC-32 is
            // not taken (the local header's, 0 here, stays).
            EXPECT_EQ(e.crc32, c.crc_from_descriptor ? b.info[i].crc32 : 0u);
        }
        if (c.crc_from_descriptor)
            expect_records(z, items, 5);
    }
}

// An empty file compressed still has data (a DEFLATE or zstd stream of
// nothing), which a recorder-style local header leaves open with both sizes
// 0. The scan used to list it as a record of no data, which reads as corrupt,
// and then stepped into that data looking for the descriptor and lost every
// record after it.
TEST(ZipScan, EmptyCompressedRecorderRecords)
{
    struct Case {
        const char *name;
        int method;
        bool wide;
    };
    const Case cases[] = {
        {"DEFLATE", 8, false},
        {"DEFLATE, 64-bit", 8, true},
        {"ZSTD", 93, false},
        {"ZSTD, 64-bit", 93, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        for (int empty_at = 0; empty_at < 3; empty_at++) {
            SCOPED_TRACE("empty record " + std::to_string(empty_at));
            std::vector<Item> items;
            for (int i = 0; i < 3; i++)
                items.push_back({"f" + std::to_string(i), i == empty_at ? Bytes{} : samples(20000, 30 + i),
                                 recorder(c.method, ZIPW_DESC_SIG, c.wide)});
            ZipwArchiveOptions ao;
            ao.directory = false;
            Built b(items, ao);
            ASSERT_GT(b.info[empty_at].compressed_size, 0u);
            Opened z(b.path);
            ASSERT_EQ(z.rc, 0) << z.msg;
            EXPECT_EQ(z.a.rebuilt, 1);
            ASSERT_EQ(z.a.n_entries, 3);
            EXPECT_EQ(z.a.n_damaged, 0);
            EXPECT_EQ(z.a.data_end, b.size);
            for (int i = 0; i < 3; i++) {
                EXPECT_EQ(z.a.entries[i].compressed_size, b.info[i].compressed_size);
                EXPECT_EQ(z.a.entries[i].data_offset, b.info[i].data_offset);
                EXPECT_EQ(z.a.entries[i].crc32, b.info[i].crc32);
            }
            expect_records(z, items, 3);
        }
    }
}

TEST(ZipScan, OpenSizeNeedsDescriptorSignature)
{
    // The search for an open size looks for a signed descriptor; a record
    // closed by an unsigned one is passed over to the next local header and
    // listed as damaged. A STORE record sized by its local header is kept,
    // but nothing in the archive gives its CRC-32.
    std::vector<Item> items = {
        {"a", samples(4000, 1), recorder(ZIP_METHOD_STORE, ZIPW_DESC_NOSIG, false)},
        {"b", samples(4000, 2), recorder(ZIP_METHOD_ZSTD, ZIPW_DESC_NOSIG, false)},
        {"c", samples(4000, 3), opts(ZIP_METHOD_STORE)},
    };
    ZipwArchiveOptions ao;
    ao.directory = false;
    Built b(items, ao);
    Opened z(b.path);
    ASSERT_EQ(z.rc, 0);
    ASSERT_EQ(z.a.n_entries, 2);
    EXPECT_STREQ(z.a.entries[0].name, "a");
    EXPECT_STREQ(z.a.entries[1].name, "c");
    EXPECT_EQ(z.a.entries[0].crc_unknown, 1);
    EXPECT_EQ(z.a.entries[1].crc_unknown, 0);
    EXPECT_EQ(z.a.n_crc_unknown, 1);
    EXPECT_EQ(zip_entry_has_crc(&z.a.entries[0]), 0);
    EXPECT_EQ(zip_entry_has_crc(&z.a.entries[1]), 1);
    ASSERT_EQ(z.a.n_damaged, 1);
    EXPECT_STREQ(z.a.damaged[0].name, "b");
    EXPECT_EQ(z.a.damaged[0].reason, ZIP_DAMAGE_NO_SIZE);
    EXPECT_EQ(z.a.damaged[0].local_header_offset, b.info[1].local_header_offset);
    EXPECT_EQ(z.a.damaged[0].next_offset, b.info[2].local_header_offset);
    EXPECT_STREQ(zip_damage_text(ZIP_DAMAGE_NO_SIZE), "size left open and no signed data descriptor found");
    EXPECT_STREQ(zip_damage_text(0), "?");
    EXPECT_EQ(z.a.data_end, b.size);
    // A compressed record with zero sizes and no descriptor flag ends the
    // scan; zero sizes everywhere (streamed) give an empty record.
    std::vector<Item> odd = {
        {"a", samples(4000, 1), opts(ZIP_METHOD_STORE)},
        {"b", samples(4000, 2), recorder(ZIP_METHOD_ZSTD, ZIPW_DESC_NONE, false)},
    };
    Built b2(odd, ao);
    Opened z2(b2.path);
    ASSERT_EQ(z2.rc, 0);
    EXPECT_EQ(z2.a.n_entries, 1);
    EXPECT_EQ(z2.a.n_damaged, 0);
}

// A recording of ten DEFLATE frames whose third lost the end of its stream
// and was closed by a descriptor without signature: the rebuild passes over
// it to the next local header and keeps the nine whole frames (it used to
// stop there and keep two). At the end of the file there is no header to go
// on at, and a cut last record is dropped as before, unreported.
TEST(ZipScan, LostRecordEndGoesOnAtTheNextHeader)
{
    struct Case {
        const char *name;
        int method;
        bool cut_tail;
    };
    const Case cases[] = {
        {"DEFLATE", ZIP_METHOD_DEFLATE, false},
        {"ZSTD", ZIP_METHOD_ZSTD, false},
        {"DEFLATE, archive cut inside the lost record", ZIP_METHOD_DEFLATE, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Item> items;
        for (int i = 0; i < 10; i++)
            items.push_back({"frame_" + std::to_string(i) + ".dng", samples(20000 + 999 * i, 40 + i),
                             recorder(c.method, ZIPW_DESC_SIG, false)});
        items[2].o.descriptor = ZIPW_DESC_NOSIG;
        items[2].o.data_cut_bytes = 300;
        ZipwArchiveOptions ao;
        ao.directory = false;
        Built b(items, ao);
        if (c.cut_tail) {
            // Only the first three records, the last of them cut short.
            Bytes all = b.bytes();
            all.resize((size_t)b.info[2].data_offset + 1000);
            b.rewrite(all);
        }
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0) << z.msg;
        EXPECT_EQ(z.a.rebuilt, 1);
        if (c.cut_tail) {
            EXPECT_EQ(z.a.n_entries, 2);
            EXPECT_EQ(z.a.n_damaged, 0);
            expect_records(z, items, 2);
            continue;
        }
        ASSERT_EQ(z.a.n_entries, 9);
        ASSERT_EQ(z.a.n_damaged, 1);
        EXPECT_STREQ(z.a.damaged[0].name, "frame_2.dng");
        EXPECT_EQ(z.a.damaged[0].reason, ZIP_DAMAGE_NO_SIZE);
        EXPECT_EQ(z.a.damaged[0].next_offset, b.info[3].local_header_offset);
        EXPECT_EQ(z.a.data_end, b.size);
        std::vector<Item> kept = items;
        kept.erase(kept.begin() + 2);
        for (int i = 0; i < 9; i++)
            EXPECT_EQ(std::string(z.a.entries[i].name), kept[i].name);
        expect_records(z, kept, 9);
        EXPECT_EQ(z.a.n_crc_unknown, 0);
    }
}

// The search for the next header passes over signatures that cannot start a
// record: no name, a name with a NUL, or a name reaching past the file.
TEST(ZipScan, NextHeaderMustValidate)
{
    struct Case {
        const char *name;
        u16 name_len;
        bool nul_in_name;
    };
    const Case cases[] = {
        {"empty name", 0, false},
        {"name with a NUL", 5, true},
        {"name past the end", 60000, false},
        {"name longer than a path", 5000, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A lost record whose data holds a false local header, then a whole one.
        Bytes lost = samples(3000, 7);
        Bytes fake(30 + 5, 0);
        patch32(fake, 0, 0x04034b50);
        vx_put_le16(&fake[26], c.name_len);
        memcpy(&fake[30], c.nul_in_name ? "ab\0cd" : "abcde", 5);
        lost.insert(lost.begin() + 1000, fake.begin(), fake.end());
        std::vector<Item> items = {
            {"lost.dng", lost, recorder(ZIP_METHOD_STORE, ZIPW_DESC_NOSIG, false)},
            {"next.dng", samples(2000, 8), opts(ZIP_METHOD_STORE)},
        };
        // Raw bytes labelled DEFLATE, with a size left open: no descriptor
        // search can close it.
        items[0].o.method = ZIP_METHOD_DEFLATE;
        items[0].o.raw = true;
        items[0].o.raw_usize = 9000;
        ZipwArchiveOptions ao;
        ao.directory = false;
        Built b(items, ao);
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0) << z.msg;
        ASSERT_EQ(z.a.n_entries, 1);
        EXPECT_STREQ(z.a.entries[0].name, "next.dng");
        ASSERT_EQ(z.a.n_damaged, 1);
        EXPECT_EQ(z.a.damaged[0].next_offset, b.info[1].local_header_offset);
    }
}

// An archive cut at every byte lists exactly the records that are whole
// before the cut: data within the file, and for records whose size the
// local header left open, the descriptor too.
TEST(ZipScan, CutAtEveryByte)
{
    std::vector<Item> items = {
        {"a.dng", samples(300, 1), opts(ZIP_METHOD_STORE)},
        {"b.dng", samples(400, 2), recorder(ZIP_METHOD_ZSTD, ZIPW_DESC_SIG, false)},
        {"c.wav", samples(350, 3), opts(ZIP_METHOD_DEFLATE)},
        {"d.dng", samples(300, 4), recorder(ZIP_METHOD_STORE, ZIPW_DESC_SIG, true)},
        {"e.dng", samples(380, 5), recorder(ZIP_METHOD_DEFLATE, ZIPW_DESC_SIG, true)},
        {"f.txt", samples(200, 6), opts(ZIP_METHOD_STORE)},
    };
    Built b(items);
    const Bytes full = b.bytes();
    const std::string cut_path = b.dir.file("cut.zip");
    for (size_t n = 0; n <= full.size(); n++) {
        ASSERT_TRUE(vxtest::write_file(cut_path, full.data(), n));
        Opened z(cut_path);
        int want = 0;
        // A record sized by its local header whose descriptor is cut keeps
        // the local header's CRC-32 (0 for recorder-style headers).
        std::vector<bool> crc_unknown(items.size(), false);
        if (n == full.size()) {
            want = 6;
        } else {
            for (size_t i = 0; i < items.size(); i++) {
                const ZipwEntryOptions &o = items[i].o;
                const bool open = o.local_sizes == ZIPW_LOCAL_RECORDER && o.method != 0;
                const uint64_t data_end = b.info[i].data_offset + b.info[i].compressed_size;
                if ((open ? b.info[i].end_offset : data_end) > n)
                    break;
                crc_unknown[i] = o.local_sizes == ZIPW_LOCAL_RECORDER && data_end + 8 > n;
                want++;
            }
        }
        SCOPED_TRACE(n);
        if (want == 0) {
            ASSERT_EQ(z.rc, -1);
            if (n < 30)
                ASSERT_STREQ(z.msg, ("file too small (" + std::to_string(n) + " bytes)").c_str());
            else
                ASSERT_STREQ(z.msg, "not ZIP or no whole record");
            continue;
        }
        ASSERT_EQ(z.rc, 0);
        ASSERT_EQ(z.a.rebuilt, n == full.size() ? 0 : 1);
        ASSERT_EQ(z.a.n_entries, want);
        expect_records(z, items, want, crc_unknown);
    }
}

TEST(ZipScan, EqualRecordsTakeOneSearchReadEach)
{
    // 1,000 equal-size ZSTD records (incompressible, so equal compressed sizes).
    std::vector<Item> items;
    for (int i = 0; i < 1000; i++)
        items.push_back({"frame_" + std::to_string(i) + ".dng", random_bytes(1500, i),
                         recorder(ZIP_METHOD_ZSTD, ZIPW_DESC_SIG, false)});
    ZipwArchiveOptions ao;
    ao.directory = false;
    Built b(items, ao);
    Opened z(b.path);
    ASSERT_EQ(z.rc, 0);
    ASSERT_EQ(z.a.n_entries, 1000);
    EXPECT_LE(z.a.scan_reads, 2 * 1000);
    EXPECT_GT(z.a.scan_reads, 0);
    for (int i = 0; i < 1000; i++) {
        ASSERT_EQ(z.a.entries[i].compressed_size, b.info[i].compressed_size);
        ASSERT_EQ(z.a.entries[i].crc32, b.info[i].crc32);
    }
}

// The zstd frame walk sizes the first open ZSTD record without a search; a
// frame it cannot walk leaves the record to the descriptor search.
TEST(ZipScan, ZstdFrameWalk)
{
    auto frame = [](uint8_t desc, uint32_t block_header) {
        Bytes f = {0x28, 0xB5, 0x2F, 0xFD, desc, 64};  // single segment, 1-byte size
        f.push_back((uint8_t)block_header);
        f.push_back((uint8_t)(block_header >> 8));
        f.push_back((uint8_t)(block_header >> 16));
        f.resize(f.size() + 64, 0x41);
        return f;
    };
    const uint32_t raw_last_64 = 1 | (0 << 1) | (64 << 3);
    struct Case {
        const char *name;
        Bytes data;
        bool walked;
    };
    const Case cases[] = {
        {"plain raw block", frame(0x20, raw_last_64), true},
        {"reserved bit", frame(0x28, raw_last_64), false},
        {"block type 3", frame(0x20, 1 | (3 << 1) | (64 << 3)), false},
        {"block over 128 KiB", frame(0x20, 1 | (131073u << 3)), false},
        {"not a frame", Bytes(73, 0x41), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ZipwEntryOptions o = recorder(ZIP_METHOD_ZSTD, ZIPW_DESC_SIG, false);
        o.raw = true;
        o.raw_usize = 64;
        std::vector<Item> items = {{"raw", c.data, o}, {"tail", samples(100, 1), opts(0)}};
        ZipwArchiveOptions ao;
        ao.directory = false;
        Built b(items, ao);
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0);
        ASSERT_EQ(z.a.n_entries, 2);
        EXPECT_EQ(z.a.entries[0].compressed_size, c.data.size());
        EXPECT_EQ(z.a.scan_bytes == 0, c.walked);
        EXPECT_GT(z.a.scan_reads, 0);
    }
    // A real multi-frame record is walked, and the remembered size then
    // guides the search for the next one.
    std::vector<Item> items;
    for (int i = 0; i < 3; i++) {
        ZipwEntryOptions o = recorder(ZIP_METHOD_ZSTD, ZIPW_DESC_SIG, i == 1);
        o.zstd_frames = 4;
        o.zstd_checksum = i == 0;
        items.push_back({"m" + std::to_string(i), samples(300000, i), o});
    }
    ZipwArchiveOptions ao;
    ao.directory = false;
    Built b(items, ao);
    Opened z(b.path);
    ASSERT_EQ(z.rc, 0);
    ASSERT_EQ(z.a.n_entries, 3);
    expect_records(z, items, 3);
}

// A claimed size near the 64-bit maximum makes the search run to the end of
// the file: it reads in bounded pieces and then gives up; the scan goes on
// at the next local header, found in one more piece.
TEST(ZipScan, HugeClaimedSizeSearchesInPieces)
{
    ZipwEntryOptions o = recorder(ZIP_METHOD_DEFLATE, ZIPW_DESC_NOSIG, true);
    o.declared_usize = (int64_t)1 << 62;
    std::vector<Item> items = {
        {"first", samples(100, 1), opts(ZIP_METHOD_STORE)},
        {"liar", random_bytes(3000, 1), o},
        {"big", Bytes(9u << 20, 0), opts(ZIP_METHOD_STORE)},
    };
    ZipwArchiveOptions ao;
    ao.directory = false;
    Built b(items, ao);
    vxtest::CountingFileOps count;
    Opened z(b.path);
    ASSERT_EQ(z.rc, 0);
    ASSERT_EQ(z.a.n_entries, 2);
    EXPECT_STREQ(z.a.entries[1].name, "big");
    ASSERT_EQ(z.a.n_damaged, 1);
    EXPECT_STREQ(z.a.damaged[0].name, "liar");
    EXPECT_EQ(z.a.data_end, b.size);
    for (auto &r : count.log()) {
        EXPECT_LE(r.first + r.second, b.size);
        EXPECT_LE(r.second, (4u << 20) + 28);
    }
    const uint64_t span = b.size - b.info[1].data_offset;
    EXPECT_GE(z.a.scan_reads, 3);
    EXPECT_GE(z.a.scan_bytes, span);
    EXPECT_LE(z.a.scan_bytes, span + 3 * 28 + (4u << 20) + 28);
}

TEST(ZipRecord, ResultCodes)
{
    ZipwEntryOptions store_lie = opts(ZIP_METHOD_STORE);
    store_lie.declared_usize = 4001;
    ZipwEntryOptions bzip2 = opts(12);
    bzip2.raw = true;
    bzip2.raw_usize = 100;
    ZipwEntryOptions zstd_small = opts(ZIP_METHOD_ZSTD);
    zstd_small.declared_usize = 3999;
    ZipwEntryOptions zstd_big = opts(ZIP_METHOD_ZSTD);
    zstd_big.declared_usize = 4001;
    ZipwEntryOptions zstd_nosize = zstd_small;
    zstd_nosize.zstd_content_size = false;
    ZipwEntryOptions deflate_small = opts(ZIP_METHOD_DEFLATE);
    deflate_small.declared_usize = 3999;
    ZipwEntryOptions deflate_big = opts(ZIP_METHOD_DEFLATE);
    deflate_big.declared_usize = 4001;
    ZipwEntryOptions deflate_bad = opts(ZIP_METHOD_DEFLATE);
    deflate_bad.raw = true;
    deflate_bad.raw_usize = 4000;
    ZipwEntryOptions zstd_bad = opts(ZIP_METHOD_ZSTD);
    zstd_bad.raw = true;
    zstd_bad.raw_usize = 4000;
    ZipwEntryOptions padded = opts(ZIP_METHOD_ZSTD);
    padded.local_pad_bytes = 300;
    // 0xFF bytes: a DEFLATE block of the reserved type 3.
    const Bytes junk(500, 0xFF);
    Bytes zstd_junk = {0x28, 0xB5, 0x2F, 0xFD, 0x20, 100, 0x05, 0x00, 0x00};
    zstd_junk.resize(200, 0x33);
    const Bytes src = samples(4000, 5);
    struct Case {
        const char *name;
        Item item;
        i64 rc;
    };
    const Case cases[] = {
        {"STORE sizes differ", {"s", src, store_lie}, ZIP_ERR_SIZE},
        {"BZIP2", {"b", Bytes(100, 1), bzip2}, ZIP_ERR_METHOD},
        {"ZSTD past its declared size", {"z1", src, zstd_small}, ZIP_ERR_SIZE},
        {"ZSTD without content size past it", {"z2", src, zstd_nosize}, ZIP_ERR_SIZE},
        {"ZSTD short of its declared size", {"z3", src, zstd_big}, ZIP_ERR_SIZE},
        {"DEFLATE past its declared size", {"d1", src, deflate_small}, ZIP_ERR_SIZE},
        {"DEFLATE short of its declared size", {"d2", src, deflate_big}, ZIP_ERR_SIZE},
        {"corrupt DEFLATE", {"d3", junk, deflate_bad}, ZIP_ERR_CORRUPT},
        {"corrupt ZSTD", {"z4", zstd_junk, zstd_bad}, ZIP_ERR_CORRUPT},
        {"local extra longer than the directory's", {"p", src, padded}, 4000},
        {"empty", {"e", {}, opts(ZIP_METHOD_STORE)}, 0},
    };
    std::vector<Item> items;
    for (const Case &c : cases)
        items.push_back(c.item);
    Built b(items);
    Opened z(b.path);
    ASSERT_EQ(z.rc, 0);
    ZipDecoder d;
    zip_decoder_init(&d);
    Bytes out(8192);
    for (size_t i = 0; i < std::size(cases); i++) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(zip_read_record(&z.a, (int)i, out.data(), out.size(), &d), cases[i].rc);
    }
    EXPECT_STREQ(zip_method_name(z.a.entries[1].method), "BZIP2");
    EXPECT_EQ(zip_read_record(&z.a, -1, out.data(), out.size(), &d), ZIP_ERR_READ);
    EXPECT_EQ(zip_read_record(&z.a, (int)std::size(cases), out.data(), out.size(), &d),
              ZIP_ERR_READ);
    zip_decoder_free(&d);
    zip_decoder_free(nullptr);
    zip_archive_close(nullptr);
}

TEST(ZipRecord, ShortBufferFailsWithoutReading)
{
    std::vector<Item> items = mixed_items();
    for (bool rebuilt : {false, true}) {
        SCOPED_TRACE(rebuilt);
        ZipwArchiveOptions ao;
        ao.directory = !rebuilt;
        Built b(items, ao);
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0);
        ZipDecoder d;
        zip_decoder_init(&d);
        for (int i = 0; i < 5; i++) {
            const size_t n = items[i].data.size();
            Bytes out(n + 1);
            // The first read resolves the data offset from the local header.
            ASSERT_EQ(zip_read_record(&z.a, i, out.data(), n, &d), (i64)n);
            EXPECT_EQ(d.bytes_read, (i64)b.info[i].compressed_size);
            if (n == 0)
                continue;
            vxtest::CountingFileOps count;
            EXPECT_EQ(zip_read_record(&z.a, i, out.data(), n - 1, &d), ZIP_ERR_SIZE);
            EXPECT_EQ(count.reads(), 0u);
            EXPECT_EQ(d.bytes_read, 0);
        }
        zip_decoder_free(&d);
    }
}

TEST(ZipRecord, LocalHeaderProblems)
{
    std::vector<Item> items = mixed_items();
    Built b(items);
    Bytes f = b.bytes();
    const size_t eocd = end_record(f);
    const size_t dir = vx_le32(&f[eocd + 16]);
    // Entry 0's local header offset past the end; entry 1's header without
    // signature; entry 2's compressed size runs past the end of the file.
    size_t r0 = dir, r1 = r0 + 46 + vx_le16(&f[r0 + 28]) + vx_le16(&f[r0 + 30]);
    size_t r2 = r1 + 46 + vx_le16(&f[r1 + 28]) + vx_le16(&f[r1 + 30]);
    patch32(f, r0 + 42, (uint32_t)f.size());
    patch32(f, b.info[1].local_header_offset, 0x04034b51);
    patch32(f, r2 + 20, (uint32_t)f.size());
    b.rewrite(f);
    Opened z(b.path);
    ASSERT_EQ(z.rc, 0);
    ZipDecoder d;
    zip_decoder_init(&d);
    Bytes out(10000);
    for (int i = 0; i < 3; i++) {
        EXPECT_EQ(zip_entry_data_offset(&z.a, i), 0u);
        EXPECT_EQ(zip_read_record(&z.a, i, out.data(), out.size(), &d), ZIP_ERR_READ);
    }
    EXPECT_EQ(zip_entry_data_offset(&z.a, 5), 0u);
    EXPECT_EQ(zip_entry_data_offset(&z.a, -1), 0u);
    EXPECT_EQ(zip_read_record(&z.a, 4, out.data(), out.size(), &d), (i64)items[4].data.size());
    zip_decoder_free(&d);
}

namespace {

// A file-access table serving a 2 TiB file of zeros with a small image at the
// start: big sizes without a big file.
Bytes fake_image;
const uint64_t FAKE_SIZE = 2ull << 40;
int64_t fake_read(int, void *buf, size_t n, uint64_t off)
{
    if (off >= FAKE_SIZE)
        return 0;
    n = (size_t)std::min<uint64_t>(n, FAKE_SIZE - off);
    memset(buf, 0, n);
    if (off < fake_image.size())
        memcpy(buf, fake_image.data() + off, std::min<uint64_t>(n, fake_image.size() - off));
    return (int64_t)n;
}
int64_t fake_size(int) { return (int64_t)FAKE_SIZE; }
int64_t fake_mtime(int) { return 0; }
const VxFileOps fake_ops = {fake_read, fake_size, fake_mtime};

}  // namespace

TEST(ZipRecord, CompressedSizeOver1TiB)
{
    // One DEFLATE record claiming 1 TiB + 1 compressed bytes in a 2 TiB file
    // (no directory: the scan lists it from its ZIP64 local header).
    ZipwEntryOptions o = opts(ZIP_METHOD_DEFLATE);
    o.raw = true;
    o.raw_usize = 10;
    o.local_zip64 = true;
    o.declared_csize = (int64_t)(1ull << 40) + 1;
    std::vector<Item> items = {{"huge", Bytes(16, 0), o}};
    ZipwArchiveOptions ao;
    ao.directory = false;
    Built b(items, ao);
    fake_image = b.bytes();
    struct Swap {
        const VxFileOps *prev = vx_file_set_ops(&fake_ops);
        ~Swap() { vx_file_set_ops(prev); }
    } swap;
    ZipArchive a;
    char msg[256] = "";
    ASSERT_EQ(zip_read_directory(&a, 0, msg, sizeof msg), 0) << msg;
    EXPECT_EQ(a.rebuilt, 1);
    ASSERT_EQ(a.n_entries, 1);
    EXPECT_EQ(a.entries[0].compressed_size, (1ull << 40) + 1);
    ZipDecoder d;
    zip_decoder_init(&d);
    uint8_t out[16];
    EXPECT_EQ(zip_read_record(&a, 0, out, sizeof out, &d), ZIP_ERR_SIZE);
    EXPECT_EQ(d.buf, nullptr);
    zip_decoder_free(&d);
    zip_archive_close(&a);
}

TEST(ZipRecord, TextsNamesAndCrc)
{
    const struct {
        int code;
        const char *text;
    } texts[] = {
        {0, "OK"},
        {-1, "record not read completely"},
        {-2, "ZIP compression method not supported (only STORE, DEFLATE, ZSTD)"},
        {-3, "compressed record data is corrupt"},
        {-4, "record size does not match"},
        {-5, "out of memory"},
        {-6, "stopped by the reader"},
        {-7, "?"},
        {1, "?"},
    };
    for (auto &t : texts)
        EXPECT_STREQ(zip_result_text(t.code), t.text) << t.code;
    const struct {
        int method;
        const char *name;
    } names[] = {{0, "STORE"}, {8, "DEFLATE"}, {12, "BZIP2"}, {14, "LZMA"},
                 {93, "ZSTD"},  {1, "?"},       {99, "?"},    {-1, "?"}};
    for (auto &n : names)
        EXPECT_STREQ(zip_method_name(n.method), n.name) << n.method;
    EXPECT_EQ(zip_crc32(0, "123456789", 9), 0xCBF43926u);
    EXPECT_EQ(zip_crc32(zip_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
    EXPECT_EQ(zip_crc32(0, nullptr, 0), 0u);
}

TEST(ZipRecord, ThreadsShareOneArchive)
{
    std::vector<Item> items;
    for (int i = 0; i < 12; i++)
        items.push_back({"f" + std::to_string(i), samples(20000 + 1000 * i, i),
                         opts(i % 3 == 0 ? 0 : i % 3 == 1 ? 8 : 93)});
    Built b(items);
    Opened z(b.path);
    ASSERT_EQ(z.rc, 0);
    std::vector<int> failures(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&, t] {
            ZipDecoder d;
            zip_decoder_init(&d);
            Bytes out(64000);
            for (int round = 0; round < 3; round++) {
                for (int k = 0; k < 12; k++) {
                    int i = (k + t * 5) % 12;
                    i64 r = zip_read_record(&z.a, i, out.data(), out.size(), &d);
                    if (r != (i64)items[i].data.size() ||
                        zip_crc32(0, out.data(), (size_t)r) != b.info[i].crc32)
                        failures[t]++;
                }
            }
            zip_decoder_free(&d);
        });
    }
    for (auto &th : threads)
        th.join();
    for (int t = 0; t < 4; t++)
        EXPECT_EQ(failures[t], 0) << t;
}

// Damaged archives: random byte changes, planted signatures and cuts. Every
// open and record read must end without a crash or a read outside the file.
TEST(ZipFuzz, DamagedArchivesStayInsideTheFile)
{
    std::vector<Item> items = mixed_items();
    items[0].o.central_zip64 = true;
    items[2].o.local_zip64 = true;
    items[2].o.local_sizes = ZIPW_LOCAL_RECORDER;
    items[2].o.descriptor = ZIPW_DESC_SIG;
    ZipwArchiveOptions ao;
    ao.zip64_end = true;
    ao.comment = "Key:value";
    Built b(items, ao);
    const Bytes good = b.bytes();
    const uint8_t sigs[][4] = {{'P', 'K', 3, 4}, {'P', 'K', 1, 2}, {'P', 'K', 5, 6},
                               {'P', 'K', 6, 6}, {'P', 'K', 6, 7}, {'P', 'K', 7, 8},
                               {0x28, 0xB5, 0x2F, 0xFD}};
    std::mt19937 rng(77);
    ZipDecoder d;
    zip_decoder_init(&d);
    Bytes out(1 << 16);
    for (int round = 0; round < 300; round++) {
        Bytes f = good;
        const int edits = 1 + (int)(rng() % 4);
        for (int k = 0; k < edits; k++) {
            size_t at = rng() % f.size();
            switch (rng() % 4) {
            case 0:
                f[at] ^= (uint8_t)(1 + rng() % 255);
                break;
            case 1:
                if (at + 4 <= f.size())
                    memcpy(&f[at], sigs[rng() % std::size(sigs)], 4);
                break;
            case 2:
                if (at + 4 <= f.size())
                    patch32(f, at, rng() % 2 ? 0xFFFFFFFFu : (uint32_t)(rng() % (f.size() + 64)));
                break;
            default:
                f.resize(std::max<size_t>(at, 1));
                break;
            }
        }
        b.rewrite(f);
        vxtest::CountingFileOps count;
        Opened z(b.path);
        if (z.rc == 0) {
            for (int i = 0; i < z.a.n_entries; i++)
                zip_read_record(&z.a, i, out.data(), out.size(), &d);
        }
        for (auto &r : count.log())
            ASSERT_LE(r.first + r.second, f.size()) << "round " << round;
    }
    zip_decoder_free(&d);
}

namespace {

struct Collected {
    Bytes bytes;
    std::vector<size_t> pieces;
    int stop_after = -1;  // stop once this many pieces came
};

int collect(void *user, const void *data, size_t n)
{
    Collected *c = (Collected *)user;
    c->bytes.insert(c->bytes.end(), (const uint8_t *)data, (const uint8_t *)data + n);
    c->pieces.push_back(n);
    return c->stop_after >= 0 && (int)c->pieces.size() >= c->stop_after ? 1 : 0;
}

}  // namespace

// Records handed on in pieces of at most 1 MiB: the bytes equal a whole read
// for every method and for sizes around the piece size, and a record whose
// data gives fewer or more bytes than it declares, or is corrupt, fails
// with the record read's codes.
TEST(ZipStream, PiecesEqualTheRecord)
{
    const size_t piece = (size_t)ZIP_STREAM_PIECE_BYTES;
    const size_t sizes[] = {0, 1, piece - 1, piece, piece + 1, 3 * piece + 5};
    for (int method : {ZIP_METHOD_STORE, ZIP_METHOD_DEFLATE, ZIP_METHOD_ZSTD})
        for (size_t n : sizes) {
            SCOPED_TRACE(std::to_string(method) + " " + std::to_string(n));
            ZipwEntryOptions o = opts(method);
            o.zstd_frames = 3;
            Built b({{"r", samples(n, (uint32_t)n), o}});
            Opened z(b.path);
            ASSERT_EQ(z.rc, 0);
            Collected c;
            EXPECT_EQ(zip_stream_record(&z.a, 0, collect, &c), (i64)n);
            EXPECT_TRUE(c.bytes == samples(n, (uint32_t)n));
            for (size_t p : c.pieces)
                EXPECT_LE(p, piece);
        }
    struct Bad {
        const char *name;
        int method;
        int64_t usize;  // declared uncompressed size
        bool corrupt;
        int stop_after;
        i64 rc;
    };
    const size_t n = 2 * piece + 7;
    const Bad bad[] = {
        {"DEFLATE declaring 10 GiB", ZIP_METHOD_DEFLATE, (int64_t)10 << 30, false, -1, ZIP_ERR_SIZE},
        {"DEFLATE declaring less", ZIP_METHOD_DEFLATE, 1000, false, -1, ZIP_ERR_SIZE},
        {"ZSTD declaring 10 GiB", ZIP_METHOD_ZSTD, (int64_t)10 << 30, false, -1, ZIP_ERR_SIZE},
        {"ZSTD declaring less", ZIP_METHOD_ZSTD, 1000, false, -1, ZIP_ERR_SIZE},
        {"STORE declaring another size", ZIP_METHOD_STORE, 5, false, -1, ZIP_ERR_SIZE},
        // Corrupt streams fail as corrupt, or as a wrong size where the
        // damaged codes still decode (0 here: either).
        {"DEFLATE corrupt", ZIP_METHOD_DEFLATE, -1, true, -1, 0},
        {"ZSTD corrupt", ZIP_METHOD_ZSTD, -1, true, -1, 0},
        {"stopped by the reader", ZIP_METHOD_DEFLATE, -1, false, 1, ZIP_ERR_STOPPED},
    };
    for (const Bad &k : bad) {
        SCOPED_TRACE(k.name);
        ZipwEntryOptions o = opts(k.method);
        o.declared_usize = k.usize;
        o.central_zip64 = k.usize > 0xFFFFFFFFll;
        o.zstd_checksum = true;
        Built b({{"r", samples(n, 5), o}});
        if (k.corrupt) {
            Bytes bytes = b.bytes();
            for (uint64_t i = b.info[0].data_offset + 40; i < b.info[0].data_offset + 80; i++)
                bytes[i] ^= 0x5A;
            b.rewrite(bytes);
        }
        Opened z(b.path);
        ASSERT_EQ(z.rc, 0) << z.msg;
        Collected c;
        c.stop_after = k.stop_after;
        const i64 rc = zip_stream_record(&z.a, 0, collect, &c);
        if (k.rc == 0)
            EXPECT_TRUE(rc == ZIP_ERR_CORRUPT || rc == ZIP_ERR_SIZE) << rc;
        else
            EXPECT_EQ(rc, k.rc);
        EXPECT_LE(c.bytes.size(), n);
    }
    EXPECT_STREQ(zip_result_text(ZIP_ERR_STOPPED), "stopped by the reader");
}
