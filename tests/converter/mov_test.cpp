// The movie writer and its muxing layer: refusals and failing files with the
// messages they leave, a discarded movie, and the sample tables the layer
// builds (sync, sizes, composition offsets, chunks across tracks).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "converter/mov/qtmux.h"
#include "converter/mov/vx_mov.h"
#include "tests/converter/mov_test_util.h"
#include "tests/support/test_util.h"

TEST(mov_cfhd, ErrorTextWithoutWriter)
{
    EXPECT_EQ(error_text(nullptr),
              "m; L-SMASH 0, errno 0 (-), Windows 0; video samples 0, audio frames 0");
    char small[8];
    vx_mov_error_text(nullptr, "message", small, sizeof small);
    EXPECT_STREQ(small, "message");
}

// Caller misuse and a failing file system: each gives its code and leaves the
// cause in the error text; nothing crashes, and later calls keep the errno of
// the first failed write.
TEST(mov_cfhd, Failures)
{
    vxtest::TempDir dir;
    std::vector<uint8_t> sample(1000, 0x5A);
    struct Case {
        const char *name;
        const char *path; // null: a fresh file in the temporary folder
        std::function<int(vx_mov *)> steps;
        int rc;
        const char *text; // expected in the error text, or null
    };
    auto append = [&](vx_mov *m, u64 t) {
        return vx_mov_append_cfhd(m, sample.data(), sample.size(), t);
    };
    const Case cases[] = {
        {"size 0", nullptr, [&](vx_mov *m) { return vx_mov_append_cfhd(m, sample.data(), 0, 0); },
         -3, nullptr},
        {"same decode time", nullptr, [&](vx_mov *m) { return append(m, 0) ?: append(m, 0); }, -2,
         "L-SMASH -3, errno 0 (-)"},
        {"falling decode time", nullptr,
         [&](vx_mov *m) { return append(m, 0) ?: append(m, 2002) ?: append(m, 1001); }, -2,
         "video samples 2"},
        {"first decode time not 0", nullptr, [&](vx_mov *m) { return append(m, 5); }, -2, nullptr},
        {"duration above 32 bits", nullptr,
         [&](vx_mov *m) { return append(m, 0) ?: append(m, 1ull << 32); }, -2, "L-SMASH -4"},
        {"sample of 4 GiB", nullptr,
         [&](vx_mov *m) { return vx_mov_append_cfhd(m, sample.data(), (size_t)1 << 32, 0); }, -2,
         "L-SMASH -4"},
        {"disk full on append", "/dev/full", [&](vx_mov *m) { return append(m, 0); }, -2,
         "L-SMASH -5, errno 28 (No space left on device)"},
        {"appends after the failure", "/dev/full",
         [&](vx_mov *m) {
             append(m, 0);
             return append(m, 1001);
         },
         -2, "L-SMASH -6, errno 28 (No space left on device), Windows 0; video samples 0"},
    };
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.path ? c.path : dir.file("f" + std::to_string(k++) + ".mov");
        vx_mov *m = nullptr;
        ASSERT_EQ(vx_mov_create(&m, path.c_str()), 0);
        ASSERT_EQ(vx_mov_add_cfhd_track(m, 640, 360, 30000, 1, 1, 1), 0);
        EXPECT_EQ(c.steps(m), c.rc);
        if (c.text) {
            EXPECT_NE(error_text(m).find(c.text), std::string::npos) << error_text(m);
        }
        vx_mov_discard(m);
    }
}

TEST(mov_cfhd, SetupRefusals)
{
    vxtest::TempDir dir;
    vx_mov *m = nullptr;
    EXPECT_EQ(vx_mov_create(&m, dir.file("missing/x.mov").c_str()), -2);
    EXPECT_EQ(m, nullptr);

    ASSERT_EQ(vx_mov_create(&m, dir.file("x.mov").c_str()), 0);
    uint8_t byte = 1;
    EXPECT_EQ(vx_mov_append_cfhd(m, &byte, 1, 0), -2) << "no video track";
    EXPECT_EQ(vx_mov_add_cfhd_track(m, 0, 360, 30000, 1, 1, 1), -2);
    EXPECT_EQ(vx_mov_add_cfhd_track(m, 70000, 360, 30000, 1, 1, 1), -2);
    EXPECT_EQ(vx_mov_add_cfhd_track(m, 640, 360, 0, 1, 1, 1), -3);
    ASSERT_EQ(vx_mov_add_cfhd_track(m, 640, 360, 30000, 1, 1, 1), 0);
    EXPECT_EQ(m->video_track, 2u) << "a track with refused media was removed, its ID not reused";

    // Raw sample entries: refused without a root, below 8 bytes, without a
    // payload or for an unknown track; a good one gets the next index.
    uint8_t payload[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    struct Raw {
        const char *name;
        QtmuxRoot *root;
        uint32_t track;
        const uint8_t *payload;
        uint32_t length;
        uint32_t index;
    } raws[] = {
        {"null root", nullptr, m->video_track, payload, 8, 0},
        {"7 bytes", m->root, m->video_track, payload, 7, 0},
        {"null payload", m->root, m->video_track, nullptr, 8, 0},
        {"unknown track", m->root, 99, payload, 8, 0},
        {"8 bytes", m->root, m->video_track, payload, 8, 2},
    };
    for (const Raw &r : raws) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(add_raw_sample_entry(r.root, r.track, qtmux_fourcc("test"), r.payload, r.length),
                  r.index);
    }
    EXPECT_EQ(vx_mov_finish_simple(m, 1001), 0);
}

// The finish on a full disk fails and says why; the record left behind still
// gives the error text until it is discarded.
TEST(mov_cfhd, FinishOnFullDisk)
{
    for (int samples : {0, 1}) {
        SCOPED_TRACE(samples);
        vx_mov *m = nullptr;
        ASSERT_EQ(vx_mov_create(&m, "/dev/full"), 0);
        ASSERT_EQ(vx_mov_add_cfhd_track(m, 640, 360, 30000, 1, 1, 1), 0);
        uint8_t byte = 7;
        if (samples) {
            EXPECT_EQ(vx_mov_append_cfhd(m, &byte, 1, 0), -2);
        }
        EXPECT_EQ(vx_mov_finish_simple(m, 1001), -3);
        EXPECT_NE(error_text(m).find("errno 28 (No space left on device)"), std::string::npos)
            << error_text(m);
        vx_mov_discard(m);
    }
}

// A discarded movie keeps its file type and the media data with the samples
// written so far, and has no movie box.
TEST(mov_cfhd, DiscardKeepsSamples)
{
    vxtest::TempDir dir;
    std::string path = dir.file("d.mov");
    vx_mov *m = nullptr;
    ASSERT_EQ(vx_mov_create(&m, path.c_str()), 0);
    ASSERT_EQ(vx_mov_add_cfhd_track(m, 640, 360, 30000, 1, 1, 1), 0);
    std::vector<uint8_t> all;
    for (int i = 0; i < 3; i++) {
        std::vector<uint8_t> s(100 + i * 37, (uint8_t)(0x30 + i));
        all.insert(all.end(), s.begin(), s.end());
        ASSERT_EQ(vx_mov_append_cfhd(m, s.data(), s.size(), (u64)i * 1001), 0);
    }
    vx_mov_discard(m);

    std::vector<uint8_t> f = vxtest::read_file(path);
    auto top = children(f, 0, f.size());
    ASSERT_EQ(top.size(), 3u);
    EXPECT_EQ(std::get<0>(top[0]), "ftyp");
    EXPECT_EQ(std::get<0>(top[1]), "wide");
    EXPECT_EQ(std::get<0>(top[2]), "mdat");
    Found mdat = find(f, {{"mdat", 0}});
    ASSERT_EQ(mdat.n, all.size());
    EXPECT_TRUE(std::equal(all.begin(), all.end(), f.begin() + mdat.at));
}

// The layer's tables: stss only once a sample is not sync, stsz listing sizes
// only once they differ, ctts only with offsets, and chunks that another
// track's sample ends, with merged chunk runs and their offsets.
TEST(mov_cfhd, LayerTables)
{
    vxtest::TempDir dir;
    std::string path = dir.file("t.mov");
    QtmuxRoot *root = mov_test_open_layer(path);
    ASSERT_NE(root, nullptr);
    u32 a = mov_test_add_track(root, QTMUX_HANDLER_VIDEO, 1000);
    u32 b = mov_test_add_track(root, QTMUX_HANDLER_VIDEO, 1000);
    ASSERT_TRUE(a && b);

    // Track a: sizes 10,10,20,10,10 at times 0,10,20,30,40 with composition
    // offsets 0,0,5,5,0, sample 3 not sync; track b interrupts after sample 2.
    // Track b: four samples of 7 bytes, all sync, no offsets.
    std::vector<uint8_t> bytes(64, 0xEE);
    struct Step {
        u32 track;
        u64 size, dts, cts;
        int sync;
    } steps[] = {
        {a, 10, 0, 0, 1}, {a, 10, 10, 10, 1}, {b, 7, 0, 0, 1},
        {b, 7, 1, 1, 1},  {a, 20, 20, 25, 0}, {a, 10, 30, 35, 1},
        {b, 7, 2, 2, 1},  {a, 10, 40, 40, 1}, {b, 7, 3, 3, 1},
    };
    std::vector<u64> offsets_a;
    u64 pos = 20 + 16; // file type box, then the media data's header
    for (const Step &s : steps) {
        QtmuxSample smp = {bytes.data(), s.size, s.dts, s.cts, 1, s.sync};
        ASSERT_EQ(qtmux_append_sample(root, s.track, &smp), 0);
        if (s.track == a)
            offsets_a.push_back(pos);
        pos += s.size;
    }
    ASSERT_EQ(qtmux_flush_samples(root, a, 10), 0);
    EXPECT_EQ(qtmux_get_media_duration(root, a), 50u);
    ASSERT_EQ(qtmux_finish_movie(root), 0);
    ASSERT_EQ(qtmux_close_file(root), 0);
    qtmux_root_destroy(root);

    std::vector<uint8_t> f = vxtest::read_file(path);
    // Track a.
    EXPECT_EQ(table32(f, stbl_box(f, 0, "stts")), (std::vector<uint32_t>{5, 10}));
    EXPECT_EQ(table32(f, stbl_box(f, 0, "stss")), (std::vector<uint32_t>{1, 2, 4, 5}));
    EXPECT_EQ(table32(f, stbl_box(f, 0, "ctts")), (std::vector<uint32_t>{2, 0, 2, 5, 1, 0}));
    Found stsz = stbl_box(f, 0, "stsz");
    ASSERT_TRUE(stsz.ok);
    EXPECT_EQ(vx_be32(&f[stsz.at + 4]), 0u);
    EXPECT_EQ(table32(f, stsz), (std::vector<uint32_t>{5, 10, 10, 20, 10, 10}));
    // Chunks of a: {1,2}, {3,4}, {5}: runs merged to {1,2,1}, {3,1,1}.
    EXPECT_EQ(table32(f, stbl_box(f, 0, "stsc")), (std::vector<uint32_t>{1, 2, 1, 3, 1, 1}));
    EXPECT_EQ(table32(f, stbl_box(f, 0, "stco")),
              (std::vector<uint32_t>{(u32)offsets_a[0], (u32)offsets_a[2], (u32)offsets_a[4]}));
    // Track b: constant size, all sync, no offsets; chunks {1,2}, {3}, {4}.
    EXPECT_FALSE(stbl_box(f, 1, "stss").ok);
    EXPECT_FALSE(stbl_box(f, 1, "ctts").ok);
    Found stsz_b = stbl_box(f, 1, "stsz");
    ASSERT_TRUE(stsz_b.ok);
    EXPECT_EQ(vx_be32(&f[stsz_b.at + 4]), 7u);
    EXPECT_EQ(vx_be32(&f[stsz_b.at + 8]), 4u);
    EXPECT_EQ(table32(f, stbl_box(f, 1, "stsc")), (std::vector<uint32_t>{1, 2, 1, 2, 1, 1}));
    EXPECT_EQ(table32(f, stbl_box(f, 1, "stts")), (std::vector<uint32_t>{4, 1}))
        << "the unflushed last sample keeps the duration before it";
}
