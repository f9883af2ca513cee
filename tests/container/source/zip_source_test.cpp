// RAW-ZIP frames through the frame-source interface: the per-frame warp table,
// one frame's warp read from its record, the source's reads (CRC, samples,
// failures) and fsrc_open's choice of container.
#include <algorithm>
#include <random>

#include "core/clip/clip_internal.h"
#include "core/clip/zip_frame_warp.h"
#include "core/container/dng/lj92.h"
#include "core/container/source/frame_source_internal.h"
#include "tests/clip/clip_test_util.h"
#include "tests/container/source/lirvo_source_clips.h"

namespace
{

constexpr const char *DASH = "\xE2\x80\x94";

DngWarp warp_of(const std::vector<u8> &list)
{
    DngWarp w;
    EXPECT_EQ(dng_warp_from_opcodes(list.data(), list.size(), &w), 1);
    return w;
}

bool same_warp(const DngWarp &a, const DngWarp &b)
{
    return memcmp(&a, &b, sizeof a) == 0;
}

// Frames 0..2 without warp, frame 3 full, 4..9 radial with frame 3's radial part.
const DngWarp *table_warp(int i, const DngWarp &full, const DngWarp &radial)
{
    return i < 3 ? nullptr : i == 3 ? &full : &radial;
}

TEST(warp_table, LookupsAndCompletion)
{
    const DngWarp full = warp_of(rz_warp_list(true)), radial = warp_of(rz_warp_list(false));
    const DngWarp other = warp_of(rz_warp_list(false, -0.125)); // another radial class
    ASSERT_TRUE(dng_warp_is_radial(&radial));
    ASSERT_FALSE(dng_warp_is_radial(&full));
    FrameWarpTable t;
    ASSERT_EQ(zip_warp_table_init(&t, 10), 0);
    for (int i = 9; i >= 0; i--)
        ASSERT_EQ(zip_warp_table_set(&t, i, table_warp(i, full, radial)), 0);
    EXPECT_EQ(t.known_frames, 10);
    EXPECT_EQ(t.full_count, 1);
    EXPECT_EQ(t.class_count, 1);
    FrameWarpRef r;
    zip_warp_table_lookup(&t, 7, &r);
    EXPECT_EQ(r.source, 3);
    EXPECT_EQ(r.known, 1);
    EXPECT_EQ(r.frame_to_read, -1);
    ASSERT_EQ(r.full_index, 0);
    DngWarp own = radial;
    dng_warp_copy_tail(&own, &t.fulls[r.full_index]);
    EXPECT_TRUE(same_warp(own, full));
    // Frame 3 itself, a frame without warp, outside the table.
    struct Case {
        int frame;
        FrameWarpRef want;
    } cases[] = {
        {3, {3, -1, 1, -1}},
        {1, {-1, -1, 1, -1}},
        {10, {-1, -1, 0, -1}},
        {-1, {-1, -1, 0, -1}},
    };
    for (const Case &k : cases) {
        zip_warp_table_lookup(&t, k.frame, &r);
        EXPECT_EQ(r.source, k.want.source) << k.frame;
        EXPECT_EQ(r.full_index, k.want.full_index) << k.frame;
        EXPECT_EQ(r.known, k.want.known) << k.frame;
        EXPECT_EQ(r.frame_to_read, k.want.frame_to_read) << k.frame;
    }
    // A recorded frame stays as it was.
    EXPECT_EQ(zip_warp_table_set(&t, 3, nullptr), 0);
    zip_warp_table_lookup(&t, 3, &r);
    EXPECT_EQ(r.source, 3);

    // Reset: every frame unrecorded, the radial classes kept.
    zip_warp_table_reset(&t);
    EXPECT_EQ(t.known_frames, 0);
    EXPECT_EQ(t.full_count, 0);
    EXPECT_EQ(t.class_count, 1);
    zip_warp_table_lookup(&t, 7, &r);
    EXPECT_EQ(r.frame_to_read, 7);
    EXPECT_EQ(r.known, 0);

    // With 5 and 6 unrecorded, 6 is named first, then 5, then the answer.
    for (int i = 0; i < 10; i++) {
        if (i == 5 || i == 6)
            continue;
        ASSERT_EQ(zip_warp_table_set(&t, i, table_warp(i, full, radial)), 0);
    }
    for (int expect : {6, 5}) {
        zip_warp_table_lookup(&t, 7, &r);
        EXPECT_EQ(r.known, 0);
        EXPECT_EQ(r.frame_to_read, expect);
        ASSERT_EQ(zip_warp_table_set(&t, expect, &radial), 0);
    }
    zip_warp_table_lookup(&t, 7, &r);
    EXPECT_EQ(r.known, 1);
    EXPECT_EQ(r.source, 3);
    EXPECT_EQ(r.frame_to_read, -1);
    zip_warp_table_free(&t);
    zip_warp_table_free(&t);
    zip_warp_table_free(nullptr);

    // Radial frames without an earlier full warp of their class keep their
    // own: frame 0, and frame 2 of another class than frame 1's full warp.
    ASSERT_EQ(zip_warp_table_init(&t, 3), 0);
    ASSERT_EQ(zip_warp_table_set(&t, 0, &radial), 0);
    ASSERT_EQ(zip_warp_table_set(&t, 1, &full), 0);
    ASSERT_EQ(zip_warp_table_set(&t, 2, &other), 0);
    for (int i : {0, 2}) {
        zip_warp_table_lookup(&t, i, &r);
        EXPECT_EQ(r.source, i);
        EXPECT_EQ(r.full_index, -1);
        EXPECT_EQ(r.known, 1);
    }
    EXPECT_EQ(t.class_count, 2);
    zip_warp_table_free(&t);
    EXPECT_EQ(zip_warp_table_init(&t, 0), -1);
}

TEST(warp_table, ListsGrowAndDeduplicate)
{
    DngWarp *list = nullptr;
    int count = 0, cap = 0;
    std::vector<DngWarp> made;
    for (int k = 0; k < 20; k++)
        made.push_back(warp_of(rz_warp_list(true, -0.01 * (k + 1))));
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(zip_warp_table_add(&list, &count, &cap, &made[k], 0), k);
    EXPECT_EQ(cap, 32);
    for (int k = 0; k < 20; k++)
        EXPECT_EQ(zip_warp_table_add(&list, &count, &cap, &made[k], 0), k);
    EXPECT_EQ(count, 20);
    // The radial comparison ignores kr3 and the tangential terms.
    DngWarp radial = warp_of(rz_warp_list(false, -0.01 * 5));
    EXPECT_EQ(zip_warp_table_add(&list, &count, &cap, &radial, 1), 4);
    EXPECT_EQ(zip_warp_table_add(&list, &count, &cap, &radial, 0), 20);
    free(list);
}

// The answer a walk back over the frames gives, worked out from what the
// test recorded: kind 0 no warp, 1 radial, 2 full, of radial part cls.
struct WarpModel {
    std::vector<int> kind, cls;
    std::vector<bool> recorded;
    FrameWarpRef want(int i) const
    {
        const int n = (int)kind.size();
        if (i < 0 || i >= n)
            return {-1, -1, 0, -1};
        if (!recorded[i])
            return {-1, -1, 0, i};
        if (kind[i] == 0)
            return {-1, -1, 1, -1};
        if (kind[i] == 2)
            return {i, -1, 1, -1};
        int to_read = -1, source = -1;
        for (int j = i - 1; j >= 0 && source < 0; j--) {
            if (!recorded[j])
                to_read = to_read < 0 ? j : to_read;
            else if (kind[j] == 2 && cls[j] == cls[i])
                source = j;
        }
        // full_index: 0 here stands for "the full warp of the source".
        return {source >= 0 ? source : i, source >= 0 ? 0 : -1, to_read < 0 ? 1 : 0, to_read};
    }
};

TEST(warp_table, LookupsMatchAWalkBackInAnyOrder)
{
    // Frames recorded in any order, lookups between them, a reader's chase
    // of the frames it is told to read, and resets: every answer is the one
    // a walk back over the recorded frames gives.
    std::mt19937 rng(20261218);
    DngWarp warps[3][3];
    for (int c = 0; c < 3; c++) {
        warps[c][1] = warp_of(rz_warp_list(false, -0.01 * (c + 1)));
        warps[c][2] = warp_of(rz_warp_list(true, -0.01 * (c + 1)));
    }
    int checked = 0, chased = 0;
    for (int trial = 0; trial < 40; trial++) {
        const int n = 1 + (int)(rng() % 90);
        WarpModel m;
        m.kind.resize(n);
        m.cls.resize(n);
        m.recorded.assign(n, false);
        for (int i = 0; i < n; i++) {
            const unsigned k = rng() % 10;
            m.kind[i] = k == 0 ? 0 : k < 8 ? 1 : 2;
            m.cls[i] = (int)(rng() % (trial % 2 ? 3 : 1));
        }
        const auto warp = [&](int i) { return m.kind[i] ? &warps[m.cls[i]][m.kind[i]] : nullptr; };
        FrameWarpTable t;
        ASSERT_EQ(zip_warp_table_init(&t, n), 0);
        const auto check = [&](int i, FrameWarpRef got) {
            const FrameWarpRef w = m.want(i);
            EXPECT_EQ(got.source, w.source) << trial << " frame " << i;
            EXPECT_EQ(got.known, w.known) << trial << " frame " << i;
            EXPECT_EQ(got.frame_to_read, w.frame_to_read) << trial << " frame " << i;
            if (w.full_index < 0) {
                EXPECT_EQ(got.full_index, -1) << trial << " frame " << i;
            } else {
                ASSERT_GE(got.full_index, 0) << trial << " frame " << i;
                ASSERT_LT(got.full_index, t.full_count);
                EXPECT_TRUE(same_warp(t.fulls[got.full_index], *warp(w.source))) << trial << " frame " << i;
            }
            checked++;
        };
        for (int step = 0; step < 6 * n; step++) {
            const unsigned op = rng() % 100;
            const int i = (int)(rng() % (unsigned)(n + 2)) - 1;  // -1 and n too
            FrameWarpRef r;
            if (op < 40 && i >= 0 && i < n) {
                ASSERT_EQ(zip_warp_table_set(&t, i, warp(i)), 0);
                m.recorded[i] = true;
            } else if (op < 55) {
                // A frame source's chase: read what the answer names, ask again.
                zip_warp_table_lookup(&t, i, &r);
                check(i, r);
                while (!r.known && r.frame_to_read >= 0) {
                    ASSERT_EQ(zip_warp_table_set(&t, r.frame_to_read, warp(r.frame_to_read)), 0);
                    m.recorded[r.frame_to_read] = true;
                    zip_warp_table_lookup(&t, i, &r);
                    check(i, r);
                    chased++;
                }
            } else if (op < 58) {
                zip_warp_table_reset(&t);
                m.recorded.assign(n, false);
            } else if (op < 70) {
                // An export's order: each frame recorded, then asked for.
                for (int j = 0; j < n; j++) {
                    ASSERT_EQ(zip_warp_table_set(&t, j, warp(j)), 0);
                    m.recorded[j] = true;
                    zip_warp_table_lookup(&t, j, &r);
                    check(j, r);
                }
            } else {
                zip_warp_table_lookup(&t, i, &r);
                check(i, r);
            }
        }
        zip_warp_table_free(&t);
    }
    EXPECT_GT(checked, 10000);
    EXPECT_GT(chased, 100);
}

TEST(warp_table, WarpsOfTheirOwnOnEveryFrameTakeStepsInProportionToTheFrames)
{
    // A lens whose distortion moves on every frame (focus breathing): each
    // frame brings a radial part of its own, every 100th a full warp. Each
    // frame is recorded and asked for in turn, as the export does, then, after
    // a reset, a frame source opened at the last frame reads its way back.
    constexpr int N = 20000;
    std::vector<DngWarp> w(N);
    for (int k = 0; k < N; k++)
        w[k] = warp_of(rz_warp_list(k % 100 == 0, -0.0625 + 1e-6 * k));
    FrameWarpTable t;
    ASSERT_EQ(zip_warp_table_init(&t, N), 0);
    u64 before = zip_warp_steps;
    FrameWarpRef r;
    for (int i = 0; i < N; i++) {
        ASSERT_EQ(zip_warp_table_set(&t, i, &w[i]), 0);
        zip_warp_table_lookup(&t, i, &r);
        ASSERT_EQ(r.source, i);  // no earlier frame shares its radial part
        ASSERT_EQ(r.full_index, -1);
        ASSERT_EQ(r.known, 1);
    }
    EXPECT_EQ(t.class_count, N);
    EXPECT_EQ(t.full_count, N / 100);
    const u64 in_order = zip_warp_steps - before;
    EXPECT_LT(in_order, 8u * N) << "steps for " << N << " frames in order";

    // The chase of a frame source asked for the last frame first: the lists
    // are kept by the reset, every frame is read once on the way back.
    const auto chase = [&t](const std::vector<DngWarp> &warps, int *reads) {
        FrameWarpRef c;
        zip_warp_table_lookup(&t, N - 1, &c);
        while (!c.known && c.frame_to_read >= 0) {
            if (zip_warp_table_set(&t, c.frame_to_read, &warps[c.frame_to_read]) != 0)
                break;
            ++*reads;
            zip_warp_table_lookup(&t, N - 1, &c);
        }
        return c;
    };
    zip_warp_table_reset(&t);
    int reads = 0;
    before = zip_warp_steps;
    r = chase(w, &reads);
    EXPECT_EQ(reads, N);
    EXPECT_EQ(r.known, 1);
    EXPECT_EQ(r.source, N - 1);
    EXPECT_LT(zip_warp_steps - before, 8u * N) << "steps of the chase, a radial part per frame";
    zip_warp_table_free(&t);

    // The same chase in a clip of one radial part with a full warp on its
    // first frame only: the last frame's warp is completed from frame 0.
    std::vector<DngWarp> one(N);
    for (int k = 0; k < N; k++)
        one[k] = warp_of(rz_warp_list(k == 0));
    ASSERT_EQ(zip_warp_table_init(&t, N), 0);
    reads = 0;
    before = zip_warp_steps;
    r = chase(one, &reads);
    EXPECT_EQ(reads, N);
    EXPECT_EQ(r.known, 1);
    EXPECT_EQ(r.source, 0);
    EXPECT_EQ(r.full_index, 0);
    EXPECT_LT(zip_warp_steps - before, 8u * N) << "steps of the chase, one radial part";
    zip_warp_table_free(&t);
}

// A 10-frame stored clip with a one-plane warp in every frame: full where
// `full` says, else radial with the same radial part.
RzSpec warp_clip(std::vector<int> full)
{
    RzSpec s;
    s.count = 10;
    s.frame_dng = [full](const RzFrameInfo &f, DngbSpec &d) {
        const bool is_full = std::find(full.begin(), full.end(), f.entry) != full.end();
        d.opcode_list[2] = rz_warp_list(is_full);
    };
    return s;
}

TEST(zip_read_frame_warp, FastPathAndWholeRecord)
{
    RzSpec s = warp_clip({3});
    const auto base = s.frame_dng;
    s.frame_dng = [base](const RzFrameInfo &f, DngbSpec &d) {
        base(f, d);
        if (f.entry == 3)
            d.make = std::string(104, 'M'); // the record grows ahead of its list
        if (f.entry == 5) {
            // A list that claims one opcode more than it holds.
            DngbOpcodes ops;
            const double coef[1][6] = {{1.0, -0.0625, 0.015625, 0, 0, 0}};
            dngb_op_warp(ops, 1, coef, 0.5, 0.5);
            d.opcode_list[2] = dngb_op_list(ops, 2);
        }
    };
    s.method_at = {{7, 8}};
    cliptest::Clip c(s, CLIP_OPEN_NO_WARP_SCAN);
    ASSERT_EQ(c.rc, 0) << c.ctx.error;
    ASSERT_EQ(c.built.dngs[3].size(), c.built.dngs[0].size() + 100);
    ZipDecoder dec;
    zip_decoder_init(&dec);
    std::vector<u8> buf(c.ctx.max_record_bytes);
    DngWarp w;
    {
        vxtest::CountingFileOps count;
        EXPECT_EQ(zip_read_frame_warp(&c.ctx, c.ctx.frames[3].record, &dec, nullptr, &w), 1);
        EXPECT_LE(count.bytes(), 4096u);
    }
    EXPECT_TRUE(same_warp(w, warp_of(rz_warp_list(true))));
    EXPECT_EQ(zip_read_frame_warp(&c.ctx, c.ctx.frames[4].record, &dec, nullptr, &w), 1);
    EXPECT_TRUE(same_warp(w, warp_of(rz_warp_list(false))));
    // The miscounted list and the compressed record need the whole record.
    for (int frame : {5, 7}) {
        const int rec = c.ctx.frames[frame].record;
        EXPECT_EQ(zip_read_frame_warp(&c.ctx, rec, &dec, nullptr, &w), -1) << frame;
        EXPECT_EQ(zip_read_frame_warp(&c.ctx, rec, &dec, buf.data(), &w), 1) << frame;
        EXPECT_TRUE(same_warp(w, warp_of(rz_warp_list(false)))) << frame;
    }
    EXPECT_EQ(zip_read_frame_warp(&c.ctx, -1, &dec, buf.data(), &w), -1);
    EXPECT_EQ(zip_read_frame_warp(&c.ctx, c.ctx.zip.n_entries, &dec, buf.data(), &w), -1);
    zip_decoder_free(&dec);
}

// Opens the RAW-ZIP source on a clip's own descriptor.
struct ZipSrc {
    FrameSource *src = nullptr;
    SourceFrame f{};
    int fd = -1, rc = -99;
    char err[256] = "";
    explicit ZipSrc(const std::string &path)
    {
        fd = vxtest::open_read(path);
        rc = fsrc_zip_create(&src, fd, err, sizeof err);
    }
    ~ZipSrc()
    {
        fsrc_frame_release(&f);
        if (src)
            src->ops->destroy(src);
        if (fd >= 0)
            close(fd);
    }
    int read(int i, int flags = 0) { return src->ops->read_frame(src, i, &f, flags); }
    std::string error() const { return src->ops->last_error(src); }
};

TEST(zip_read_frame_warp, SourceReadsEachWarpOnce)
{
    cliptest::Clip c(warp_clip({3}));
    ZipSrc z(c.path);
    ASSERT_EQ(z.rc, 0) << z.err;
    vxtest::CountingFileOps count;
    const DngWarp full = warp_of(rz_warp_list(true));
    for (int i = 9; i >= 0; i--) {
        ASSERT_EQ(z.read(i), 0) << z.error();
        EXPECT_EQ(z.f.warp_known, 1);
        EXPECT_EQ(z.f.warp_source, i >= 3 ? 3 : i) << i;
        const WarpParams &w = z.f.dng.warp;
        EXPECT_EQ(w.valid, 1);
        EXPECT_EQ(w.radial_only, i < 3 ? 1 : 0) << i;
        if (i > 3) {
            // Completed: the same model as frame 3's.
            WarpParams want;
            dng_warp_to_opcodes(&full, w.flags, &want);
            EXPECT_EQ(memcmp(w.kr, want.kr, sizeof w.kr), 0);
            EXPECT_EQ(memcmp(w.kt, want.kt, sizeof w.kt), 0);
        }
    }
    // Each record is read whole once (its own read) and its warp at most
    // once besides.
    for (int i = 0; i < 10; i++) {
        const ZipwEntryInfo &e = c.built.entries[i];
        int reads = 0;
        for (const auto &r : count.log())
            reads += r.first < e.end_offset && r.first + r.second > e.data_offset;
        EXPECT_LE(reads, 2) << i;
    }
}

// Small frames of 64x32 in the given bits; hooks per entry.
RzSpec frames_spec(int count, int bits = 12)
{
    RzSpec s;
    s.count = count;
    s.dng.width = 64;
    s.dng.height = 32;
    s.dng.bits = (u16)bits;
    return s;
}

TEST(zip_source, CrcChecks)
{
    RzSpec s = frames_spec(3);
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &data, ZipwEntryOptions &o) {
        if (f.entry == 1)
            o.crc_xor = zip_crc32(0, data.data(), data.size()); // stored as 0
    };
    cliptest::Clip c(s);
    // One flipped byte in frame 2's samples.
    const u64 at = c.built.entries[2].data_offset + c.built.dngs[2].size() - 10;
    std::vector<u8> file = vxtest::read_file(c.path);
    file[at] ^= 0x10;
    ASSERT_TRUE(vxtest::write_file(c.path, file));
    ZipSrc z(c.path);
    ASSERT_EQ(z.rc, 0) << z.err;
    EXPECT_EQ(fsrc_is_lirvo(z.src), 0);
    struct Case {
        int frame, flags, rc, crc;
    } cases[] = {
        {0, FSRC_READ_CHECK_CRC, 0, FSRC_CRC_EQUAL},
        {1, FSRC_READ_CHECK_CRC, 0, FSRC_CRC_NONE},
        {2, FSRC_READ_CHECK_CRC, -1, FSRC_CRC_MISMATCH},
        {2, 0, 0, FSRC_CRC_UNTESTED},
        {0, 0, 0, FSRC_CRC_UNTESTED},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.frame);
        EXPECT_EQ(z.read(k.frame, k.flags), k.rc) << z.error();
        EXPECT_EQ(z.f.crc_status, k.crc);
    }
    z.read(2, FSRC_READ_CHECK_CRC);
    char want[128];
    snprintf(want, sizeof want, "frame 2: record CRC-32 %08X, archive %08X",
             zip_crc32(0, file.data() + c.built.entries[2].data_offset, c.built.dngs[2].size()),
             c.built.entries[2].crc32);
    EXPECT_EQ(z.error(), want);
    EXPECT_EQ(fsrc_frame_bad_slices(&z.f), -1);
}

// A stored frame streamed without directory, closed by a descriptor without
// signature: nothing in the archive gives its CRC-32, so a checked read says
// "none" and succeeds, also after a flipped byte that no check can see.
TEST(zip_source, CrcNoneWhenTheArchiveHoldsNoChecksum)
{
    RzSpec s = frames_spec(2);
    s.archive.directory = false;
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &, ZipwEntryOptions &o) {
        if (f.entry == 1) {
            o.local_sizes = ZIPW_LOCAL_RECORDER;
            o.descriptor = ZIPW_DESC_NOSIG;
        }
    };
    cliptest::Clip c(s);
    const u64 at = c.built.entries[1].data_offset + c.built.dngs[1].size() - 10;
    std::vector<u8> file = vxtest::read_file(c.path);
    file[at] ^= 0x10;
    ASSERT_TRUE(vxtest::write_file(c.path, file));
    ZipSrc z(c.path);
    ASSERT_EQ(z.rc, 0) << z.err;
    EXPECT_EQ(z.read(0, FSRC_READ_CHECK_CRC), 0) << z.error();
    EXPECT_EQ(z.f.crc_status, FSRC_CRC_EQUAL);
    EXPECT_EQ(z.read(1, FSRC_READ_CHECK_CRC), 0) << z.error();
    EXPECT_EQ(z.f.crc_status, FSRC_CRC_NONE);
}

TEST(zip_source, SamplesByStorage)
{
    RzSpec s = frames_spec(4);
    s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) {
        if (f.entry == 1)
            d.compression = 7;
        if (f.entry == 2) {
            d.compression = 7;
            d.tile_width = 32;
            d.tile_length = 16;
        }
        if (f.entry == 3) {
            d.tile_width = 32;
            d.tile_length = 16;
        }
    };
    cliptest::Clip c(s);
    ZipSrc z(c.path);
    ASSERT_EQ(z.rc, 0) << z.err;
    const std::vector<uint16_t> want = dngb_samples(s.dng);
    // Stored 12-bit: the record as it is, or 16-bit samples.
    ASSERT_EQ(z.read(0), 0) << z.error();
    EXPECT_EQ(z.f.samples, nullptr);
    EXPECT_EQ(z.f.raw_data, (const void *)z.f.payload);
    EXPECT_EQ(z.f.samples_dng, &z.f.dng);
    EXPECT_EQ(z.f.owns_dng, 1);
    EXPECT_EQ(z.f.index, 0);
    EXPECT_EQ(z.f.warp_source, -1);
    ASSERT_EQ(z.read(0, FSRC_READ_UNPACK16), 0) << z.error();
    ASSERT_NE(z.f.samples, nullptr);
    EXPECT_EQ(std::vector<u16>(z.f.samples, z.f.samples + 64 * 32), want);
    // Lossless JPEG in strips and in tiles: always 16-bit samples, described
    // as one uncompressed 16-bit strip.
    for (int frame : {1, 2}) {
        SCOPED_TRACE(frame);
        ASSERT_EQ(z.read(frame), 0) << z.error();
        ASSERT_NE(z.f.samples, nullptr);
        EXPECT_EQ(z.f.raw_data, (const void *)z.f.samples);
        EXPECT_EQ(std::vector<u16>(z.f.samples, z.f.samples + 64 * 32), want);
        const DngInfo *d = z.f.samples_dng;
        ASSERT_EQ(d, &z.f.dng16);
        EXPECT_EQ(d->compression, 1);
        EXPECT_EQ(d->bits_per_sample, 16);
        EXPECT_EQ(d->strip_count, 1u);
        EXPECT_EQ(d->tile_width, 0u);
        EXPECT_EQ(d->strip_byte_counts[0], 64u * 32 * 2);
        EXPECT_EQ(z.f.dng.compression, 7);
    }
    EXPECT_EQ(z.read(3, FSRC_READ_UNPACK16), -1);
    EXPECT_EQ(z.error(),
              std::string("compression 1, strips 4 (contiguous 0) ") + DASH + " not supported");
    EXPECT_EQ(z.read(4), -1);
    EXPECT_EQ(z.error(), "frame 4 missing");
    EXPECT_EQ(z.read(-1), -1);
    EXPECT_EQ(z.error(), "frame -1 missing");
    // A failed read spoils nothing.
    ASSERT_EQ(z.read(1), 0) << z.error();
    EXPECT_EQ(z.error(), "");
}

// Entry bytes that are no TIFF.
void damage(std::vector<uint8_t> &data)
{
    std::fill(data.begin(), data.begin() + 8, 'x');
}

TEST(zip_source, DamagedAndUntrustedRecords)
{
    // A damaged first frame: the description comes from the second.
    RzSpec s = frames_spec(3);
    s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) { d.width = f.entry == 1 ? 48 : 64; };
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &data, ZipwEntryOptions &) {
        if (f.entry == 0)
            damage(data);
    };
    {
        cliptest::Clip c(s);
        ZipSrc z(c.path);
        ASSERT_EQ(z.rc, 0) << z.err;
        const DngInfo *first = z.src->ops->first_dng(z.src);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->width, 48u);
        EXPECT_EQ(z.read(0), -1);
        EXPECT_FALSE(z.error().empty());
        EXPECT_EQ(z.read(2), 0) << z.error();
    }
    // An archive of one damaged frame.
    s.count = 1;
    {
        cliptest::Clip c(s);
        ZipSrc z(c.path);
        EXPECT_EQ(z.rc, -1);
        EXPECT_EQ(z.src, nullptr);
        EXPECT_EQ(std::string(z.err), "no frames in the archive");
    }
    // Declared sizes the data cannot produce are refused before any buffer
    // is made for them; the source stays usable.
    RzSpec u = frames_spec(5);
    u.method_at = {{1, 8}, {2, 93}};
    u.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &, ZipwEntryOptions &o) {
        if (f.entry >= 1)
            o.declared_usize = (int64_t)1 << 40;
        if (f.entry == 4) {
            o.raw = true; // a method the reader does not know
            o.method = 12;
        }
    };
    cliptest::Clip c(u);
    ZipSrc z(c.path);
    ASSERT_EQ(z.rc, 0) << z.err;
    for (int frame : {1, 2, 3, 4}) {
        EXPECT_EQ(z.read(frame), -1) << frame;
        EXPECT_EQ(z.error(), "frame " + std::to_string(frame) +
                                 (frame == 4 ? " not read (-2)" : " not read (-4)"));
        EXPECT_LT(z.f.payload_cap, 1u << 20);
    }
    EXPECT_EQ(z.read(0, FSRC_READ_UNPACK16), 0) << z.error();

    // A deflated record whose declared compressed size runs past the
    // archive's end, with an uncompressed size that size could expand to
    // (1 GiB): refused without a buffer of that size.
    RzSpec p = frames_spec(2);
    p.method_at = {{1, 8}};
    p.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &, ZipwEntryOptions &o) {
        if (f.entry == 1) {
            o.declared_csize = (int64_t)2 << 20;
            o.declared_usize = (int64_t)1 << 30;
        }
    };
    cliptest::Clip cp(p);
    ZipSrc zp(cp.path);
    ASSERT_EQ(zp.rc, 0) << zp.err;
    EXPECT_EQ(zp.read(1), -1);
    EXPECT_EQ(zp.error(), "frame 1 not read (-4)");
    EXPECT_LT(zp.f.payload_cap, 1u << 20);
    EXPECT_EQ(zp.read(0), 0) << zp.error();
}

// A .lirvo whose first kilobytes are overwritten, a RAW-ZIP archive and a
// file that is neither.
TEST(fsrc_open, PicksTheContainer)
{
    EXPECT_EQ(fsrc_is_lirvo(nullptr), 0);
    cliptest::Clip zip(frames_spec(2));
    LwClipSpec ls = srctest::coded_spec(6);
    // A copy of the header further on, as recorders write it.
    LwExtraChunk copy;
    copy.before_frame = 3;
    LwHeader h = ls.hdr;
    h.start_ns = ls.t0_ns;
    copy.chunk = lw_header_chunk(h, ls.header_fields.bytes, 1);
    ls.extras.push_back(copy);
    srctest::Clip lirvo(ls);
    srctest::Clip damaged(ls);
    std::vector<u8> file = vxtest::read_file(damaged.path);
    std::fill(file.begin(), file.begin() + 2048, 0);
    ASSERT_TRUE(vxtest::write_file(damaged.path, file));
    vxtest::TempDir dir;
    const std::string junk = dir.file("junk.bin");
    ASSERT_TRUE(vxtest::write_file(junk, std::vector<u8>(5000, 'j')));

    struct Case {
        std::string path;
        int rc, is_lirvo, frames;
    } cases[] = {
        {zip.path, 0, 0, 2},
        {lirvo.path, 0, 1, 6},
        {damaged.path, 0, 1, -1},
        {junk, -1, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.path);
        const int fd = vxtest::open_read(k.path);
        FrameSource *src = (FrameSource *)&cases;
        char err[256] = "";
        ASSERT_EQ(fsrc_open(&src, fd, err, sizeof err), k.rc) << err;
        if (k.rc == 0) {
            ASSERT_NE(src, nullptr);
            EXPECT_EQ(fsrc_is_lirvo(src), k.is_lirvo);
            const int n = src->ops->frame_count(src);
            if (k.frames >= 0) {
                EXPECT_EQ(n, k.frames);
            }
            SourceFrame f{};
            EXPECT_EQ(src->ops->read_frame(src, n - 1, &f, 0), 0) << src->ops->last_error(src);
            fsrc_frame_release(&f);
            src->ops->destroy(src);
        } else {
            EXPECT_EQ(src, nullptr);
            FrameSource *z = nullptr;
            char zip_err[256] = "";
            EXPECT_EQ(fsrc_zip_create(&z, fd, zip_err, sizeof zip_err), -1);
            EXPECT_EQ(std::string(err), zip_err);
        }
        close(fd);
    }

    // A record read by one source and then by the other: what the first
    // attached or owned goes back.
    const int zfd = vxtest::open_read(zip.path), lfd = vxtest::open_read(lirvo.path);
    FrameSource *a = nullptr, *b = nullptr;
    char err[256];
    ASSERT_EQ(fsrc_open(&a, zfd, err, sizeof err), 0) << err;
    ASSERT_EQ(fsrc_open(&b, lfd, err, sizeof err), 0) << err;
    SourceFrame f{};
    ASSERT_EQ(a->ops->read_frame(a, 0, &f, FSRC_READ_UNPACK16), 0);
    ASSERT_EQ(b->ops->read_frame(b, 1, &f, 0), 0);
    EXPECT_EQ(fsrc_frame_bad_slices(&f), 0);
    EXPECT_EQ(f.owns_dng, 0);
    ASSERT_EQ(a->ops->read_frame(a, 1, &f, 0), 0);
    EXPECT_EQ(f.attachment, nullptr);
    EXPECT_EQ(f.owns_dng, 1);
    fsrc_frame_release(&f);
    a->ops->destroy(a);
    b->ops->destroy(b);
    close(zfd);
    close(lfd);
}

} // namespace

namespace
{

// A frame whose TIFF claims `width` x `height` over the strips of a 64x32
// frame (stored as the given compression says).
std::vector<uint8_t> oversized_dng(int compression, uint32_t width, uint32_t height)
{
    DngbSpec d = frames_spec(1).dng;
    d.compression = (uint16_t)compression;
    TiffBuild b;
    int raw = 0;
    dngb_tree(d, &b, &raw);
    tb_set(b, raw, 256, 4, {(double)width});
    tb_set(b, raw, 257, 4, {(double)height});
    return tb_write(b);
}

// z opened, its description width x height.
void expect_description(const ZipSrc &z, uint32_t width, uint32_t height)
{
    ASSERT_EQ(z.rc, 0) << z.err;
    const DngInfo *first = z.src->ops->first_dng(z.src);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->width, width);
    EXPECT_EQ(first->height, height);
}

// The archive of s cut to its first `count` frames opens no source.
void expect_no_source(RzSpec s, int count)
{
    s.count = count;
    cliptest::Clip none(s);
    ZipSrc n(none.path);
    EXPECT_EQ(n.rc, -1);
    EXPECT_STREQ(n.err, "no frames in the archive");
}

TEST(zip_source, GeometryTheRecordCannotHold)
{
    RzSpec s = frames_spec(5);
    s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &data, ZipwEntryOptions &) {
        if (f.entry == 1)
            data = oversized_dng(1, 64, 3000);
        if (f.entry == 2)
            data = oversized_dng(7, 30000, 30000);
        if (f.entry == 3)
            data = oversized_dng(1, 0, 0xAD000010u);  // no width, billions of rows of no bytes
        if (f.entry == 4)
            data = oversized_dng(7, 0, 0xAD000010u);
    };
    cliptest::Clip c(s);
    ZipSrc z(c.path);
    ASSERT_EQ(z.rc, 0) << z.err;
    // Refused before a sample buffer is made for them.
    EXPECT_EQ(z.read(1, FSRC_READ_UNPACK16), -1);
    EXPECT_EQ(z.error(), "unpacking not supported (bps 12)");
    EXPECT_EQ(z.f.sample_buf, nullptr);
    EXPECT_EQ(z.read(2), -1);
    EXPECT_EQ(z.error(), std::string("LJ92: ") + lj92_result_text(LJ92_TRUNCATED));
    EXPECT_EQ(z.f.sample_buf, nullptr);
    EXPECT_EQ(z.read(3, FSRC_READ_UNPACK16), -1);
    EXPECT_EQ(z.error(), "unpacking not supported (bps 12)");
    EXPECT_EQ(z.read(4), -1);
    EXPECT_EQ(z.error(), std::string("LJ92: ") + lj92_result_text(LJ92_TRUNCATED));
    EXPECT_EQ(z.f.sample_buf, nullptr);
    EXPECT_EQ(z.read(0, FSRC_READ_UNPACK16), 0) << z.error();
}

// Strips or tiles that repeat one range of the record sum to more bytes than
// it holds: such a frame is refused before its samples are made, as one whose
// strips are too short for its samples. Before, it was decoded piece by
// piece, so that a record of 31 KB whose 2000 strips repeat one 8 KB stream
// made 260 MB of samples, and one of 119 KB whose 10000 one-row strips each
// name a 4096x64 stream took 31 s to read. Frames whose pieces lie apart
// read as before.
TEST(zip_source, StripsThatRepeatOneRange)
{
    struct Row {
        const char *name;
        bool tiles, shared;
    };
    const Row rows[] = {
        {"strips", false, false},
        {"tiles", true, false},
        {"strips repeating one", false, true},
        {"tiles repeating one", true, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RzSpec s = frames_spec(2);
        s.frame_entry = [&row](const RzFrameInfo &f, std::vector<uint8_t> &data, ZipwEntryOptions &) {
            if (f.entry == 1)
                data = cliptest::lj92_pieces_dng(frames_spec(1).dng, row.tiles, row.shared);
        };
        cliptest::Clip c(s);
        ZipSrc z(c.path);
        ASSERT_EQ(z.rc, 0) << z.err;
        const int rc = z.read(1);
        if (row.shared) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(z.error(), std::string("LJ92: ") + lj92_result_text(LJ92_TRUNCATED));
            EXPECT_EQ(z.f.sample_buf, nullptr);
            continue;
        }
        ASSERT_EQ(rc, 0) << z.error();
        DngbSpec d = frames_spec(1).dng;
        const std::vector<uint16_t> want = dngb_samples(d);
        EXPECT_EQ(std::vector<uint16_t>(z.f.samples, z.f.samples + want.size()), want);
    }
}

// Leading frames whose heads claim 65535x65535 over the strips of a 64x32
// frame describe no clip: the description is the first frame a record of its
// size could hold, as for leading frames that do not parse, so an editor is
// never asked for frames of gigabytes. Before, the first frame's claim was
// the description. An archive of such frames alone opens no source.
TEST(zip_source, DescriptionPassesOverFramesNoRecordCouldHold)
{
    for (int method : {0, 8, 93}) {
        SCOPED_TRACE(method);
        RzSpec s = frames_spec(4);
        s.method = method;
        s.frame_dng = [](const RzFrameInfo &f, DngbSpec &d) { d.width = f.entry == 2 ? 48 : 64; };
        s.frame_entry = [](const RzFrameInfo &f, std::vector<uint8_t> &data, ZipwEntryOptions &) {
            if (f.entry < 2)
                data = oversized_dng(f.entry == 0 ? 1 : 7, 65535, 65535);
        };
        cliptest::Clip c(s);
        ZipSrc z(c.path);
        ASSERT_NO_FATAL_FAILURE(expect_description(z, 48, 32));
        EXPECT_EQ(z.read(3), 0) << z.error();
        expect_no_source(s, 2);
    }
}

// A leading frame of no columns or no rows has no picture, whatever its crop
// claims (the importer sized such a frame of 0 x 2902458384 with a crop of
// 2^31 rows as 2 x 2147483646 and aborted on the allocation): the
// description passes over it to the first frame with a picture, and an
// archive of such frames alone opens no source.
TEST(zip_source, DescriptionPassesOverFramesWithoutPixels)
{
    struct Case {
        int compression;
        uint32_t width, height;
    };
    for (const Case &k : {Case{1, 0, 0xAD000010u}, Case{7, 0, 0xAD000010u}, Case{1, 0xAD000010u, 0},
                          Case{8, 0, 0xAD000010u}}) {
        SCOPED_TRACE(testing::Message() << k.compression << " " << k.width << "x" << k.height);
        RzSpec s = frames_spec(3);
        s.frame_dng = [](const RzFrameInfo &, DngbSpec &d) { d.width = 48; };
        s.frame_entry = [k](const RzFrameInfo &f, std::vector<uint8_t> &data, ZipwEntryOptions &) {
            if (f.entry == 0)
                data = oversized_dng(k.compression, k.width, k.height);
        };
        cliptest::Clip c(s);
        ZipSrc z(c.path);
        ASSERT_NO_FATAL_FAILURE(expect_description(z, 48, 32));
        expect_no_source(s, 1);
    }
}

// Frames of a coding no source decodes (Deflate 8, lossy JPEG 34892) are held
// to a bound of their record too: a leading such frame claiming
// 65535x65535 in a record of kilobytes describes no source, and an archive of
// it alone opens none. Before, its claim was the description, and the
// importer reported the clip as 65528x65534 and aborted on bad_alloc in
// imp_frames get. Such a frame of a size its record could hold still
// describes the source; its reads fail as before.
TEST(zip_source, DescriptionPassesOverOtherCodingsNoRecordCouldHold)
{
    for (int compression : {8, 34892}) {
        SCOPED_TRACE(compression);
        struct Row {
            uint32_t width, height;
            uint32_t want_width;  // of the description
        };
        for (const Row &row : {Row{65535, 65535, 48}, Row{64, 32, 64}}) {
            SCOPED_TRACE(testing::Message() << row.width << "x" << row.height);
            RzSpec s = frames_spec(3);
            s.frame_dng = [](const RzFrameInfo &, DngbSpec &d) { d.width = 48; };
            s.frame_entry = [&](const RzFrameInfo &f, std::vector<uint8_t> &data, ZipwEntryOptions &) {
                if (f.entry == 0)
                    data = oversized_dng(compression, row.width, row.height);
            };
            cliptest::Clip c(s);
            ZipSrc z(c.path);
            ASSERT_NO_FATAL_FAILURE(expect_description(z, row.want_width, 32));
            EXPECT_EQ(z.read(0), -1);
            EXPECT_NE(z.error().find("not supported"), std::string::npos) << z.error();
            EXPECT_EQ(z.read(1), 0) << z.error();

            if (row.want_width == 48) {
                expect_no_source(s, 1);
            } else {
                s.count = 1;
                cliptest::Clip alone(s);
                ZipSrc a(alone.path);
                EXPECT_EQ(a.rc, 0) << a.err;
            }
        }
    }
}

// A flat or dark frame of Deflate or lossy JPEG codes far below a bit a
// pixel, and its record still holds it: such a leading frame describes the
// source, alone or before others. Before, a flat 1024x512 Deflate frame in a
// record of about 1 KB (an eighth of a bit a pixel) was taken for a false
// claim: the description passed to the later 64x32 frame, which the probe
// did not follow, and an archive of such frames alone opened no source ("no
// frames in the archive").
TEST(zip_source, DescriptionKeepsFlatFramesOfOtherCodings)
{
    struct Row {
        const char *name;
        std::vector<uint8_t> dng;
    };
    DngbSpec flat = frames_spec(1).dng;
    flat.width = 1024;
    flat.height = 512;
    flat.bits = 16;
    flat.compression = 8;
    flat.samples.assign((size_t)flat.width * flat.height, 0);
    const Row rows[] = {
        {"deflate", dngb_build(flat)},
        // The record of a 64x32 frame claiming 1024x512 in lossy JPEG.
        {"lossy jpeg", oversized_dng(34892, 1024, 512)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_LT(row.dng.size(), 1024u * 512 / 8);
        RzSpec s = frames_spec(3);
        s.frame_entry = [&](const RzFrameInfo &f, std::vector<uint8_t> &data, ZipwEntryOptions &) {
            if (f.entry == 0)
                data = row.dng;
        };
        cliptest::Clip c(s);
        ZipSrc z(c.path);
        expect_description(z, 1024, 512);
        EXPECT_EQ(z.read(0), -1);
        EXPECT_NE(z.error().find("not supported"), std::string::npos) << z.error();
        EXPECT_EQ(z.read(1), 0) << z.error();

        s.count = 1;
        cliptest::Clip alone(s);
        ZipSrc a(alone.path);
        expect_description(a, 1024, 512);
    }
}

} // namespace
