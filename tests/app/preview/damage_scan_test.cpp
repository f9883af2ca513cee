// The damage scan over written clips, each case checked against the
// independent chunk walker (tools/lirvo_walk.py) of the same file: the frames
// the scan reports are the frames whose slices the walker finds damaged.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/preview/probe_session.h"
#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "tests/support/test_util.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace {

struct Bad {
    uint64_t frame, code, slices;
    bool operator==(const Bad &o) const { return frame == o.frame && code == o.code && slices == o.slices; }
};

struct Scan {
    int rc = -99, total = -1, scanned = -1;
    char err[256] = "";
    std::vector<Bad> bad;
    std::vector<uint64_t> progress;

    static void on_bad(void *u, uint64_t f, uint64_t c, uint64_t s) { ((Scan *)u)->bad.push_back({f, c, s}); }
    static void on_progress(void *u, uint64_t n) { ((Scan *)u)->progress.push_back(n); }

    explicit Scan(const std::string &path, const int *cancel = nullptr)
    {
        rc = probe_scan(path.c_str(), cancel, on_bad, on_progress, this, &total, &scanned, err, sizeof err);
    }
    std::set<uint64_t> frames() const
    {
        std::set<uint64_t> s;
        for (const Bad &b : bad)
            s.insert(b.frame);
        return s;
    }
};

// The frames the walker finds damaged (slice and partial damage).
std::set<uint64_t> walker_frames(const std::string &path)
{
    std::string out;
    const int rc = vxtest::run("/usr/bin/python3 '" + vxtest::source("tests/app/preview/walk_damage.py") + "' '" +
                                   vxtest::source("") + "' '" + path + "'",
                               &out);
    EXPECT_EQ(rc, 0) << out;
    std::istringstream in(out);
    std::string word;
    in >> word;
    EXPECT_EQ(word, "frames") << out;
    std::set<uint64_t> s;
    uint64_t f;
    while (in >> f)
        s.insert(f);
    return s;
}

std::string mklirvo(const vxtest::TempDir &dir, const std::string &name, const std::string &options)
{
    const std::string path = dir.file(name);
    EXPECT_EQ(vxtest::run(vxtest::bin("mklirvo") + " " + options + " --no-manifest '" + path + "' >/dev/null"), 0)
        << options;
    return path;
}

// The frames the converter's clip model counts (the --info line's
// "clipFrames").
int info_frames(const std::string &path)
{
    std::string line;
    EXPECT_EQ(vxtest::run(vxtest::bin("vxconv") + " '" + path + "' --info", &line), 0) << line;
    const size_t at = line.find("\"clipFrames\":");
    return at == std::string::npos ? -1 : atoi(line.c_str() + at + 13);
}

// Ten coded frames of one chunk size each, written in-process (chunk offsets
// from the manifest).
struct TenFrames {
    vxtest::TempDir dir;
    std::string path;
    LwManifest m;
    std::vector<uint8_t> bytes;
    TenFrames()
    {
        LwClipSpec s;
        EXPECT_EQ(lw_preset("frames", &s), 0);
        s.frames = 10;
        s.coding.content = LW_CONTENT_GRADIENT;
        path = dir.file("ten.lirvo");
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        bytes = vxtest::read_file(path);
    }
    const LwChunkRec &chunk_of(int frame) const { return m.chunks[(size_t)m.frames[(size_t)frame].chunk]; }
    std::string write(const std::string &name, const std::vector<uint8_t> &b) const
    {
        const std::string p = dir.file(name);
        EXPECT_TRUE(vxtest::write_file(p, b));
        return p;
    }
};

}  // namespace

// Clips written with and without damage: the result, the counters, the bad
// calls and the frames the walker names.
TEST(damage_scan, WriterDamageTable)
{
    vxtest::TempDir dir;
    struct Case {
        const char *options;
        int rc, total;
        std::set<uint64_t> frames;
    } cases[] = {
        {"--preset frames --frames 12", 0, 12, {}},
        {"--preset frames --frames 12 --no-slice-crc", 2, 12, {}},
        {"--preset frames --frames 12 --flip-slice 5:1", 0, 12, {5}},
        {"--preset frames --frames 12 --flip-slice 3:0 --flip-slice 9:2", 0, 12, {3, 9}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.options);
        const std::string clip = mklirvo(dir, "c.lirvo", c.options);
        Scan s(clip);
        EXPECT_EQ(s.rc, c.rc) << s.err;
        EXPECT_EQ(s.total, c.total);
        EXPECT_EQ(s.scanned, c.total);
        EXPECT_EQ(s.frames(), c.frames);
        EXPECT_EQ(s.frames(), walker_frames(clip));
        for (const Bad &b : s.bad) {
            EXPECT_EQ(b.code, 1u);  // one flipped slice a frame
            EXPECT_GT(b.slices, 1u);
        }
    }
}

// One flipped slice: bad(5, 1, S) with S the frame's slice count.
TEST(damage_scan, FlippedSliceNamesFrameAndCount)
{
    vxtest::TempDir dir;
    const std::string clip = mklirvo(dir, "f.lirvo", "--preset frames --frames 8 --flip-slice 5:1");
    LirvoReader r{};
    const int fd = vxtest::open_read(clip);
    ASSERT_EQ(lirvo_open_cached(&r, fd, nullptr), 0);
    LirvoSliceTable t;
    ASSERT_EQ(lirvo_frame_slice_table(&r, 5, &t), 0);
    const uint64_t slices = (uint64_t)t.slice_count;
    lirvo_frame_slice_table_free(&t);
    lirvo_reader_close(&r);
    close(fd);
    Scan s(clip);
    EXPECT_EQ(s.rc, 0);
    ASSERT_EQ(s.bad.size(), 1u);
    EXPECT_EQ(s.bad[0], (Bad{5, 1, slices}));
}

// Clips cut inside frame 60 of 64. Cut inside its head (mklirvo --cut-frame)
// the reader lists frames 0-59 only, as the converter counts them, and none
// is damaged; the walker's partial frame 60 is not a record of the clip. Cut
// inside its slice data the head still reads: the slices past the end are
// reported for frame 60, the frame the walker finds partial.
TEST(damage_scan, CutFrame)
{
    vxtest::TempDir dir;
    const std::string head_cut = mklirvo(dir, "cut.lirvo", "--preset frames --frames 64 --cut-frame 60");
    Scan h(head_cut);
    EXPECT_EQ(h.rc, 0) << h.err;
    EXPECT_EQ(h.total, info_frames(head_cut));
    EXPECT_EQ(h.total, 60);
    EXPECT_EQ(h.scanned, 60);
    EXPECT_TRUE(h.bad.empty());
    EXPECT_EQ(walker_frames(head_cut), (std::set<uint64_t>{60}));

    LwClipSpec spec;
    ASSERT_EQ(lw_preset("frames", &spec), 0);
    spec.frames = 64;
    const std::string whole = dir.file("whole.lirvo");
    LwManifest m;
    char err[256] = "";
    ASSERT_EQ(lw_write_clip(whole.c_str(), spec, &m, err, sizeof err), 0) << err;
    const LwFrameRec &f60 = m.frames[60];
    ASSERT_GE(f60.slice_offsets.size(), 3u);
    std::vector<uint8_t> b = vxtest::read_file(whole);
    b.resize((size_t)f60.slice_offsets[1] + 3);  // slice 0 whole, slice 1 cut
    const std::string data_cut = dir.file("datacut.lirvo");
    ASSERT_TRUE(vxtest::write_file(data_cut, b));
    Scan d(data_cut);
    EXPECT_EQ(d.rc, 0) << d.err;
    EXPECT_EQ(d.total, 61);
    EXPECT_EQ(d.scanned, 61);
    ASSERT_EQ(d.bad.size(), 1u);
    EXPECT_EQ(d.bad[0], (Bad{60, f60.slice_offsets.size() - 1, f60.slice_offsets.size()}));
    EXPECT_EQ(d.frames(), walker_frames(data_cut));
}

// 64 records: progress at 32 and 64 from the loop and once more at the end.
TEST(damage_scan, Progress)
{
    vxtest::TempDir dir;
    Scan s(mklirvo(dir, "p.lirvo", "--preset frames --frames 64"));
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.progress, (std::vector<uint64_t>{32, 64, 64}));
    EXPECT_TRUE(s.bad.empty());
}

// Cancel set before the first record: nothing scanned, no progress, 0.
TEST(damage_scan, CancelledBeforeTheFirstRecord)
{
    vxtest::TempDir dir;
    const int cancel = 1;
    Scan s(mklirvo(dir, "p.lirvo", "--preset frames --frames 40 --flip-slice 0:0"), &cancel);
    EXPECT_EQ(s.rc, 0);
    EXPECT_EQ(s.total, 40);
    EXPECT_EQ(s.scanned, 0);
    EXPECT_TRUE(s.progress.empty());
    EXPECT_TRUE(s.bad.empty());
}

// What is not a .lirvo clip, or cannot be opened without blocking.
TEST(damage_scan, NotAClip)
{
    vxtest::TempDir dir;
    const std::string zip = dir.file("a.zip");
    ASSERT_EQ(vxtest::run(vxtest::bin("mkrawzip") + " '" + zip + "' --frames 3 >/dev/null"), 0);
    Scan z(zip);
    EXPECT_EQ(z.rc, 1);
    EXPECT_EQ(z.total, 0);
    EXPECT_EQ(z.scanned, 0);
    EXPECT_TRUE(z.bad.empty());
    EXPECT_TRUE(z.progress.empty());

    const std::string fifo = dir.file("x.lirvo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = dir.file("d.lirvo");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    for (const std::string &p : {fifo, folder, dir.file("missing.lirvo")}) {
        SCOPED_TRACE(p);
        Scan s(p);
        EXPECT_EQ(s.rc, -1);
        EXPECT_STREQ(s.err, "cannot open the file");
        EXPECT_TRUE(s.progress.empty());
    }

    std::vector<uint8_t> junk(50000, 0x5a);
    Scan r(TenFrames().write("junk.lirvo", junk));
    EXPECT_EQ(r.rc, 1);
    EXPECT_TRUE(r.bad.empty());
}

// A head that no longer reads (the frame listed by the trusted end index,
// its head overwritten): bad(i, -1, 0) and the scan goes on.
TEST(damage_scan, UnreadableHead)
{
    TenFrames c;
    std::vector<uint8_t> b = c.bytes;
    const LwChunkRec &ch = c.chunk_of(4);
    std::fill(b.begin() + (long)ch.offset, b.begin() + (long)ch.offset + 40, 0xEE);
    const std::string path = c.write("head.lirvo", b);
    const int was = lirvo_trust_index();
    lirvo_set_trust_index(1);
    {
        LirvoReader r{};
        const int fd = vxtest::open_read(path);
        ASSERT_EQ(lirvo_open_cached(&r, fd, nullptr), 0) << r.error;
        ASSERT_EQ(r.n_frames, 10);
        LirvoSliceTable t;
        EXPECT_EQ(lirvo_frame_slice_table(&r, 4, &t), -1);
        lirvo_frame_slice_table_free(&t);
        lirvo_reader_close(&r);
        close(fd);
    }
    Scan s(path);
    lirvo_set_trust_index(was);
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_EQ(s.scanned, 10);
    ASSERT_EQ(s.bad.size(), 1u);
    EXPECT_EQ(s.bad[0], (Bad{4, (uint64_t)-1, 0}));
}

// Damage the reader resynchronises over: 64 bytes inserted into frame 0's
// payload lose only frame 0 (frames 1-9 are found again and clean); two
// frames swapped in place are placed by the frame they hold: nothing to report.
TEST(damage_scan, ResyncedDamage)
{
    TenFrames c;
    {
        std::vector<uint8_t> b = c.bytes;
        const LwFrameRec &f0 = c.m.frames[0];
        ASSERT_FALSE(f0.slice_offsets.empty());
        const uint64_t at = f0.slice_offsets[0] + 16;
        b.insert(b.begin() + (long)at, 64, 0xA5);
        const std::string path = c.write("ins.lirvo", b);
        ASSERT_EQ(info_frames(path), 10);
        Scan s(path);
        EXPECT_EQ(s.rc, 0) << s.err;
        EXPECT_EQ(s.total, 10);
        EXPECT_EQ(s.frames(), (std::set<uint64_t>{0}));
    }
    {
        std::vector<uint8_t> b = c.bytes;
        const LwChunkRec &a = c.chunk_of(2), &d = c.chunk_of(8);
        ASSERT_EQ(a.stride, d.stride);
        std::vector<uint8_t> tmp(b.begin() + (long)a.offset, b.begin() + (long)(a.offset + a.stride));
        std::copy(b.begin() + (long)d.offset, b.begin() + (long)(d.offset + d.stride), b.begin() + (long)a.offset);
        std::copy(tmp.begin(), tmp.end(), b.begin() + (long)d.offset);
        const std::string path = c.write("swap.lirvo", b);
        ASSERT_EQ(info_frames(path), 10);
        Scan s(path);
        EXPECT_EQ(s.rc, 0) << s.err;
        EXPECT_EQ(s.scanned, 10);
        EXPECT_TRUE(s.bad.empty());
        EXPECT_TRUE(walker_frames(path).empty());
    }
}

// When the status buffer cannot grow the scan stops with "out of memory"
// instead of reporting success over frames it never read.
TEST(damage_scan, OutOfMemory)
{
    vxtest::TempDir dir;
    const std::string clip = mklirvo(dir, "m.lirvo", "--preset frames --frames 5");
    probe_scan_test_fail_after(0);
    Scan s(clip);
    probe_scan_test_fail_after(-1);
    EXPECT_EQ(s.rc, -1);
    EXPECT_STREQ(s.err, "out of memory");
    EXPECT_EQ(s.scanned, 0);
    EXPECT_TRUE(s.progress.empty());
}

namespace {

// Rewrites a 16- or 32-bit field of a chunk's covered part and seals the
// chunk again (CRC32C over bytes 0-11 and 16 to the covered length).
void patch_chunk(std::vector<uint8_t> *b, const LwChunkRec &c, uint32_t at, uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; i++)
        (*b)[(size_t)(c.offset + at + (uint32_t)i)] = (uint8_t)(value >> (8 * i));
    const uint8_t *p = b->data() + c.offset;
    uint32_t crc = crc32c_update(0, p, 12);
    crc = crc32c_update(crc, p + 16, c.length - 16);
    for (int i = 0; i < 4; i++)
        (*b)[(size_t)(c.offset + 12 + (uint32_t)i)] = (uint8_t)(crc >> (8 * i));
}

}  // namespace

// Heads that lie with a valid checksum: one claims 65,535 slices (its table
// cannot fit: nothing to check, no read past it), one claims a first slice
// of nearly 4 GiB (every slice lies past the file end). The scan stays
// within the file and goes on to the end.
TEST(damage_scan, LyingHeads)
{
    TenFrames c;
    const LwChunkRec &ch3 = c.chunk_of(3), &ch6 = c.chunk_of(6);
    const size_t slices = c.m.frames[6].slice_sizes.size();
    ASSERT_GT(slices, 1u);
    std::vector<uint8_t> b = c.bytes;
    patch_chunk(&b, ch3, 60, 65535, 2);
    patch_chunk(&b, ch6, ch6.head_length, 0xFFFFFFF0u, 4);
    const std::string path = c.write("lying.lirvo", b);
    Scan s(path);
    EXPECT_EQ(s.rc, 0) << s.err;
    EXPECT_EQ(s.total, 10);
    EXPECT_EQ(s.scanned, 10);
    ASSERT_EQ(s.bad.size(), 1u);
    EXPECT_EQ(s.bad[0], (Bad{6, slices, slices}));
}

namespace {

// Slices of the sizes user points at, filled with noise: frames large enough
// to have their slices checked on several threads.
int sized_slices(void *user, u32 frame, LwFrameHead *head, std::vector<std::vector<uint8_t>> *slices, char *, int)
{
    const std::vector<u32> &sizes = *(const std::vector<u32> *)user;
    head->slices = (u16)sizes.size();
    slices->assign(sizes.size(), {});
    uint32_t x = 0x9E3779B9u ^ (frame * 0x85EBCA6Bu);
    for (size_t i = 0; i < sizes.size(); i++) {
        (*slices)[i].resize(sizes[i]);
        for (uint8_t &b : (*slices)[i]) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            b = (uint8_t)x;
        }
    }
    return 0;
}

// The bad calls the reader's own slice check gives frame by frame (the
// scan's single-thread twin).
std::vector<Bad> twin_bad(const std::string &path)
{
    std::vector<Bad> out;
    LirvoReader r{};
    const int fd = vxtest::open_read(path);
    EXPECT_EQ(lirvo_open_cached(&r, fd, nullptr), 0) << r.error;
    for (int i = 0; i < r.n_frames; i++) {
        LirvoSliceTable t;
        if (lirvo_frame_slice_table(&r, i, &t) != 0) {
            out.push_back({(uint64_t)i, (uint64_t)-1, 0});
            continue;
        }
        std::vector<uint8_t> st((size_t)std::max(t.slice_count, 1));
        const int n = lirvo_slice_status(&r, &t, st.data());
        if (n > 0)
            out.push_back({(uint64_t)i, (uint64_t)n, (uint64_t)t.slice_count});
        lirvo_frame_slice_table_free(&t);
    }
    lirvo_reader_close(&r);
    close(fd);
    return out;
}

}  // namespace

// Frames of several megabytes, whose slices the scan checks on several
// threads: slices of odd lengths, some longer than a read piece, flipped in
// their first and last bytes and past the first piece, and a clip cut inside
// a frame's slices. The bad calls are those of the single-thread check, in
// frame order, and name the frames the walker finds damaged.
TEST(damage_scan, LargeFrames)
{
    struct Flip {
        int frame, slice;
        u32 byte;
    };
    struct Case {
        const char *name;
        std::vector<u32> sizes;
        u32 frames;
        std::vector<Flip> flips;
        int cut_frame, cut_slice;  // the file ends 3 bytes into this slice; -1 not cut
        std::vector<Bad> bad;
    };
    // Frames 2, 4 and 5 with every fifth slice flipped, so that each thread
    // meets some of them.
    std::vector<u32> many;
    std::vector<Flip> many_flips = {{1, 0, 0}, {1, 39, 65536 + 4099 * 39}, {3, 17, 100}};
    for (u32 i = 0; i < 40; i++) {
        many.push_back(65536 + 4099 * i + (i & 1));
        if (i % 5 == 0) {
            many_flips.push_back({2, (int)i, 5000});
            many_flips.push_back({4, (int)i, 6000});
            many_flips.push_back({5, (int)i + 2, 7000});
        }
    }
    const Case cases[] = {
        {"many", many, 6, many_flips, -1, -1, {{1, 2, 40}, {2, 8, 40}, {3, 1, 40}, {4, 8, 40}, {5, 8, 40}}},
        {"pieces",
         {(3u << 19) + 3, 5, (1u << 20) + 1, 700001},
         3,
         {{0, 0, 1258291}, {2, 2, 1u << 20}, {2, 1, 4}},
         -1,
         -1,
         {{0, 1, 4}, {2, 2, 4}}},
        {"cut", std::vector<u32>(8, 200000), 4, {{1, 4, 199999}}, 3, 5, {{1, 1, 8}, {3, 3, 8}}},
    };
    vxtest::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s;
        ASSERT_EQ(lw_preset("clean", &s), 0);
        s.frames = c.frames;
        s.audio = false;
        s.gyro_every = 0;
        s.encoder = sized_slices;
        s.encoder_user = (void *)&c.sizes;
        for (const Flip &f : c.flips) {
            LwDamage d;
            d.kind = LW_DAMAGE_FLIP_SLICE;
            d.frame = f.frame;
            d.slice = f.slice;
            d.byte = f.byte;
            s.damage.push_back(d);
        }
        const std::string path = dir.file(std::string(c.name) + ".lirvo");
        LwManifest m;
        char err[256] = "";
        ASSERT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        if (c.cut_frame >= 0) {
            const u64 at = m.frames[(size_t)c.cut_frame].slice_offsets[(size_t)c.cut_slice] + 3;
            ASSERT_EQ(truncate(path.c_str(), (off_t)at), 0);
        }
        Scan scan(path);
        EXPECT_EQ(scan.rc, 0) << scan.err;
        EXPECT_EQ(scan.total, (int)c.frames);
        EXPECT_EQ(scan.scanned, (int)c.frames);
        EXPECT_EQ(scan.bad, c.bad);
        EXPECT_EQ(scan.bad, twin_bad(path));
        EXPECT_EQ(scan.frames(), walker_frames(path));
    }

    // Records checked ahead are not reported past a cancel set by a bad call
    // or a status buffer that cannot grow.
    const std::string many_path = dir.file("many.lirvo");
    struct CancelOnBad {
        int cancel = 0;
        std::vector<Bad> bad;
        static void on_bad(void *u, uint64_t f, uint64_t c, uint64_t n)
        {
            ((CancelOnBad *)u)->bad.push_back({f, c, n});
            ((CancelOnBad *)u)->cancel = 1;
        }
    } cb;
    int total = 0, scanned = 0;
    char err[256] = "";
    EXPECT_EQ(probe_scan(many_path.c_str(), &cb.cancel, CancelOnBad::on_bad, nullptr, &cb, &total, &scanned, err,
                         sizeof err),
              0);
    EXPECT_EQ(scanned, 2);
    EXPECT_EQ(cb.bad, (std::vector<Bad>{{1, 2, 40}}));
    probe_scan_test_fail_after(0);
    Scan oom(many_path);
    probe_scan_test_fail_after(-1);
    EXPECT_EQ(oom.rc, -1);
    EXPECT_STREQ(oom.err, "out of memory");
    EXPECT_EQ(oom.scanned, 0);
    EXPECT_TRUE(oom.bad.empty());
}
