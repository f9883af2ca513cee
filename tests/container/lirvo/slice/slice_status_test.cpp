// Slice statuses and what the frame decoder writes for them: CRC mismatch,
// slices outside the payload, malformed code data, the Rice tail rule, the
// flags against the table kinds, the counts, ranges and strides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <vector>

#include "core/base/worker_pool.h"
#include "tests/container/lirvo/slice/slice_frames.h"
#include "tools/mklirvo/slice_encoder.h"

namespace {

// A small frame of 5 slices of 4 rows (the last of 2), width 40, as Rice.
std::vector<u16> picture(int width, int height, u32 seed, u32 range = 4000)
{
    std::vector<u16> v((size_t)width * height);
    u32 s = seed * 2654435761u + 1;
    for (auto &x : v) {
        s = s * 1103515245u + 12345u;
        x = (u16)((s >> 16) % range);
    }
    return v;
}

LwFrameCoding rice()
{
    LwFrameCoding c;
    c.coder = 1;
    c.layout = 0;
    c.predictor = 1;
    c.threshold = 50;
    return c;
}

const int W = 40, H = 18, R = 4;  // slices 0-3 of 4 rows, slice 4 of 2

// Rows [r0, r1) of two pictures equal.
bool rows_equal(const std::vector<u16> &a, const std::vector<u16> &b, int r0, int r1)
{
    return std::equal(a.begin() + (size_t)r0 * W, a.begin() + (size_t)r1 * W, b.begin() + (size_t)r0 * W);
}
bool rows_zero(const std::vector<u16> &a, int r0, int r1)
{
    for (size_t i = (size_t)r0 * W; i < (size_t)r1 * W; i++)
        if (a[i])
            return false;
    return true;
}

}  // namespace

TEST(SliceStatus, BadSlicesFromTheReferenceOrZeroed)
{
    const std::vector<u16> values = picture(W, H, 1), ref = picture(W, H, 2);
    vxtest::MemFrame m;
    ASSERT_TRUE(m.code(rice(), W, H, R, values));
    ASSERT_EQ(m.f.slices, 5);
    WorkerPool *pool = pool_create(2);

    struct Case {
        const char *name;
        int slice;        // the slice damaged
        int status;       // its expected status
        std::string how;  // "crc": flip a data byte; "spare": one byte more (CRC kept right);
                          // "cut": payload ends inside the slice
    } cases[] = {
        {"crc mismatch", 2, VXDEC_SLICE_CRC_MISMATCH, "crc"},
        {"spare byte", 1, VXDEC_SLICE_UNDECODABLE, "spare"},
        {"outside the payload", 3, VXDEC_SLICE_OUTSIDE, "cut"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::MemFrame d;
        ASSERT_TRUE(d.code(rice(), W, H, R, values));
        u64 len = ~0ull;
        if (c.how == "crc") {
            d.payload[d.f.slice_offsets[c.slice] - d.f.slice_offsets[0] + 3] ^= 0x10;
        } else if (c.how == "spare") {
            d.slices[c.slice].push_back(0);
            d.assemble();
        } else {
            len = d.f.slice_offsets[c.slice] - d.f.slice_offsets[0] + d.f.slice_sizes[c.slice] - 1;
        }
        const int r0 = c.slice * R, r1 = std::min(H, r0 + R);
        // Without a reference: zero rows; the status alone.
        std::vector<u16> out;
        std::vector<u8> map;
        SliceStats st;
        const int bad_expected = c.how == "cut" ? 2 : 1;  // the cut also loses the slice after it
        ASSERT_EQ(d.decode(pool, &out, nullptr, &map, 0, &st, len), bad_expected);
        EXPECT_EQ(map[c.slice], c.status);
        EXPECT_TRUE(rows_zero(out, r0, r1));
        EXPECT_TRUE(rows_equal(out, values, 0, r0));
        EXPECT_EQ(st.bad, bad_expected);
        EXPECT_EQ(st.substituted, 0);
        // With a reference: its rows, and bit 4.
        ASSERT_EQ(d.decode(pool, &out, ref.data(), &map, 0, &st, len), bad_expected);
        EXPECT_EQ(map[c.slice], c.status | VXDEC_SLICE_SUBSTITUTED);
        EXPECT_TRUE(rows_equal(out, ref, r0, r1));
        EXPECT_TRUE(rows_equal(out, values, 0, r0));
        EXPECT_EQ(st.substituted, bad_expected);
        EXPECT_EQ(st.checked, 5);
        for (int i = 0; i < 5; i++) {
            if (i != c.slice && !(c.how == "cut" && i == 4)) {
                EXPECT_EQ(map[i], 0) << i;
            }
        }
    }
    pool_destroy(pool);
}

// The last Rice code may run 1 to 7 bits past the end of its slice (bits
// read as zeros there), not 8.
TEST(SliceStatus, RiceTail)
{
    // One row of 32, k = 2 forced. The raw pair v0 = qa << 2, v1 = qb << 2
    // takes qa + 3 and qb + 3 bits; the 30 zero residuals after it 3 bits
    // each: 96 + qa + qb bits, so `past` = qa + qb bits lie in a 13th
    // byte, all zeros (the zero codes end the stream). The encoder drops
    // that byte; the last code then runs `past` bits beyond the end.
    for (int past : {1, 4, 7, 8}) {
        SCOPED_TRACE(past);
        const int qa = past / 2, qb = past - qa;
        std::vector<u16> values(32);
        for (int i = 0; i < 32; i++)
            values[i] = (u16)(i % 2 ? qb << 2 : qa << 2);
        LwSliceCoding sc;
        sc.coder = 1;
        sc.force_k = 2;
        sc.tail = 2;
        std::vector<u8> bytes;
        char err[128] = "";
        ASSERT_EQ(lw_encode_slice(values.data(), 32, 1, 0, sc, &bytes, err, sizeof err), 0) << err;
        ASSERT_EQ(bytes.size(), 1u + 12u);  // the nibble byte and 12 of the 13 stream bytes
        std::vector<u16> out(32), scratch(32);
        const int want = past <= 7;
        EXPECT_EQ(vxdec_decode_slice(bytes.data(), bytes.size(), 32, 1, 1, 0, 0, 0, scratch.data(), out.data(), 32),
                  want);
        if (want) {
            EXPECT_EQ(out, values);
        }
        vxtest::MemFrame m;
        m.slices = {bytes};
        m.f.width = 32;
        m.f.height = 1;
        m.f.rows = 1;
        m.f.slices = 1;
        m.f.coder = 1;
        m.f.crc_flag = 1;
        m.assemble();
        m.f.decodable = 1;
        std::vector<u8> map;
        EXPECT_EQ(m.decode(nullptr, &out, nullptr, &map, VXDEC_KEEP_CODED), want ? 0 : 1);
        EXPECT_EQ(map[0], want ? VXDEC_SLICE_GOOD : VXDEC_SLICE_UNDECODABLE);
    }
}

// What good rows become under each flag and table kind; flag 2 skips the
// CRC check; the counts.
TEST(SliceStatus, FlagsAndTableKinds)
{
    const std::vector<u16> values = picture(W, H, 3, 200);
    vxtest::MemFrame m;
    ASSERT_TRUE(m.code(rice(), W, H, R, values));
    std::vector<u16> map_values(200);
    for (int i = 0; i < 200; i++)
        map_values[i] = (u16)(1000 + 3 * i);

    struct Case {
        const char *name;
        int kind, shift, flags;
        const char *expect;  // "coded", "shifted", "mapped", "zero"
    } cases[] = {
        {"kind 0, shift 4", 0, 4, 0, "shifted"},
        {"kind 0, shift 4, keep coded", 0, 4, VXDEC_KEEP_CODED, "coded"},
        {"kind 0, shift 4, shift only", 0, 4, VXDEC_SHIFT_ONLY, "shifted"},
        {"kind 0, shift 4, both", 0, 4, VXDEC_SHIFT_ONLY | VXDEC_KEEP_CODED, "shifted"},
        {"kind 0, no shift", 0, 0, 0, "coded"},
        {"kind 0, shift 16", 0, 16, 0, "zero"},
        {"kind 0, shift 200", 0, 200, VXDEC_SHIFT_ONLY, "zero"},
        {"kind 2", 2, 4, 0, "mapped"},
        {"kind 2, keep coded", 2, 4, VXDEC_KEEP_CODED, "coded"},
        {"kind 2, shift only", 2, 4, VXDEC_SHIFT_ONLY, "coded"},
        {"kind 1", 1, 4, 0, "coded"},
        {"kind 1, shift only", 1, 4, VXDEC_SHIFT_ONLY, "coded"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        m.f.table_kind = c.kind;
        m.f.shift = (u8)c.shift;
        free(m.f.bitdepth_map);
        m.f.bitdepth_map = nullptr;
        m.f.bitdepth_count = 0;
        if (c.kind == 2) {
            // A map shorter than the codes: larger codes take its last value.
            m.f.bitdepth_count = 150;
            m.f.bitdepth_map = (u16 *)malloc(150 * sizeof(u16));
            memcpy(m.f.bitdepth_map, map_values.data(), 150 * sizeof(u16));
        }
        std::vector<u16> out, want(values.size());
        for (size_t i = 0; i < values.size(); i++) {
            const u16 v = values[i];
            const std::string e = c.expect;
            want[i] = e == "coded" ? v : e == "shifted" ? (u16)(v << c.shift) : e == "zero" ? 0 : map_values[std::min(v, (u16)149)];
        }
        EXPECT_EQ(m.decode(nullptr, &out, nullptr, nullptr, c.flags), 0);
        EXPECT_EQ(out, want);
    }
    m.f.table_kind = 0;
    m.f.shift = 0;

    // A wrong stored CRC: status 1, unless the check is skipped.
    m.f.slice_crcs[1] ^= 1;
    std::vector<u16> out;
    std::vector<u8> map;
    SliceStats st;
    EXPECT_EQ(m.decode(nullptr, &out, nullptr, &map, 0, &st), 1);
    EXPECT_EQ(map[1], VXDEC_SLICE_CRC_MISMATCH);
    EXPECT_EQ(st.checked, 5);
    EXPECT_EQ(m.decode(nullptr, &out, nullptr, &map, VXDEC_SKIP_CRC, &st), 0);
    EXPECT_EQ(out, values);
    EXPECT_EQ(st.checked, 0);
    EXPECT_EQ(st.bad, 0);
    EXPECT_GE(st.elapsed_ms, 0.0);
    // Without CRCs nothing is checked.
    free(m.f.slice_crcs);
    m.f.slice_crcs = nullptr;
    EXPECT_EQ(m.decode(nullptr, &out, nullptr, &map, 0, &st), 0);
    EXPECT_EQ(st.checked, 0);
}

TEST(SliceStatus, RangesStridesAndRefusals)
{
    const std::vector<u16> values = picture(W, H, 4);
    vxtest::MemFrame m;
    ASSERT_TRUE(m.code(rice(), W, H, R, values));
    WorkerPool *pool = pool_create(3);
    // Slices 1-3 into rows of stride 50; nothing else is written.
    const u64 stride = 50;
    std::vector<u16> out(stride * H, 0x7777), ref(stride * H, 0x5555);
    std::vector<u8> map(5, 0xEE);
    SliceStats st;
    EXPECT_EQ(vxdec_decode_slices(pool, &m.f, m.payload.data(), m.payload.size(), out.data(), stride, ref.data(),
                                  map.data(), 1, 4, 0, &st),
              0);
    EXPECT_EQ(map, (std::vector<u8>{0xEE, 0, 0, 0, 0xEE}));
    EXPECT_EQ(st.checked, 3);
    for (int y = 0; y < H; y++)
        for (u64 x = 0; x < stride; x++) {
            const u16 got = out[y * stride + x];
            const bool in = y >= R && y < 4 * R && x < (u64)W;
            ASSERT_EQ(got, in ? values[(size_t)y * W + x] : 0x7777) << y << "," << x;
        }
    // A range clipped to the frame; an empty one.
    EXPECT_EQ(vxdec_decode_range(pool, &m.f, m.payload.data(), m.payload.size(), out.data(), nullptr, map.data(), -5,
                                 99, 0, &st),
              0);
    EXPECT_EQ(st.checked, 5);
    EXPECT_EQ(vxdec_decode_range(pool, &m.f, m.payload.data(), m.payload.size(), out.data(), nullptr, map.data(), 3,
                                 3, 0, &st),
              0);
    EXPECT_EQ(st.checked, 0);
    // A stride below the width, and a frame that is not decodable.
    EXPECT_EQ(vxdec_decode_slices(pool, &m.f, m.payload.data(), m.payload.size(), out.data(), W - 1, nullptr,
                                  map.data(), 0, 5, 0, &st),
              -1);
    m.f.decodable = 0;
    EXPECT_EQ(m.decode(pool, &out), -1);
    pool_destroy(pool);
}

// Up to 65,535 slices of one row, and the widest rows.
TEST(SliceStatus, ExtremeGeometry)
{
    {
        const int h = 65535;
        std::vector<u16> values = picture(1, h, 5);
        vxtest::MemFrame m;
        LwFrameCoding c = rice();
        c.coder = 0;
        c.predictor = 0;
        ASSERT_TRUE(m.code(c, 1, h, 1, values));
        ASSERT_EQ(m.f.slices, 65535);
        WorkerPool *pool = pool_create(4);
        std::vector<u16> out;
        EXPECT_EQ(m.decode(pool, &out), 0);
        EXPECT_EQ(out, values);
        pool_destroy(pool);
    }
    {
        const int w = 65535;
        std::vector<u16> values = picture(w, 3, 6, 1 << 16);
        vxtest::MemFrame m;
        ASSERT_TRUE(m.code(rice(), w, 3, 2, values));
        std::vector<u16> out;
        EXPECT_EQ(m.decode(nullptr, &out), 0);
        EXPECT_EQ(out, values);
    }
}

// The jobs reading the slices from the file give what a decode of the
// payload read beforehand gives: samples, statuses and counts, with and
// without a reference, for a clean frame, damaged slices (a CRC mismatch, a
// malformed slice), a payload cut short by its length, and a file that ends
// before the length it was said to hold (a slice that cannot be read whole
// is outside). Frames of 50 slices, so that jobs hold several groups.
TEST(SliceStatus, SlicesReadFromTheFileAsFromThePayload)
{
    const int w = 64, h = 200, rows = 4;
    const std::vector<u16> values = picture(w, h, 7), ref = picture(w, h, 8);
    WorkerPool *pool = pool_create(3);
    struct Case {
        const char *name;
        int flip;      // slice whose data byte is flipped, or -1
        int spare;     // slice given one byte more, or -1
        int cut;       // payload length ends inside this slice, or -1
        int file_cut;  // the file ends inside this slice (the length still claims all), or -1
    } cases[] = {
        {"clean", -1, -1, -1, -1},
        {"damaged", 9, 22, -1, -1},
        {"cut by the length", 3, -1, 37, -1},
        {"file ends early", -1, -1, -1, 41},
    };
    for (const Case &c : cases) {
        for (const bool with_ref : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(with_ref);
            vxtest::MemFrame d;
            ASSERT_TRUE(d.code(rice(), w, h, rows, values));
            ASSERT_EQ(d.f.slices, 50);
            if (c.spare >= 0) {
                d.slices[c.spare].push_back(0);
                d.assemble();
            }
            if (c.flip >= 0)
                d.payload[d.f.slice_offsets[c.flip] - d.f.slice_offsets[0] + 3] ^= 0x10;
            const u64 base = d.f.slice_offsets[0];
            u64 len = d.payload.size();
            if (c.cut >= 0)
                len = d.f.slice_offsets[c.cut] - base + 1;
            u64 in_file = d.payload.size();
            if (c.file_cut >= 0)
                in_file = d.f.slice_offsets[c.file_cut] - base + 2;
            // The file: zeros up to the first slice, then the payload.
            FILE *tf = tmpfile();
            ASSERT_NE(tf, nullptr);
            const int fd = fileno(tf);
            std::vector<u8> file(base, 0);
            file.insert(file.end(), d.payload.begin(), d.payload.begin() + (long)in_file);
            ASSERT_EQ(pwrite(fd, file.data(), file.size(), 0), (ssize_t)file.size());

            std::vector<u16> want, got((size_t)w * h, 0xBEEF);
            std::vector<u8> want_map, got_map(d.f.slices, 0xEE);
            SliceStats ws, gs;
            const u16 *r = with_ref ? ref.data() : nullptr;
            const int want_bad = d.decode(pool, &want, r, &want_map, 0, &ws, std::min(len, in_file));
            const int got_bad = vxdec_decode_frame_file(pool, &d.f, fd, len, got.data(), r, got_map.data(), 0, &gs);
            fclose(tf);
            EXPECT_EQ(got_bad, want_bad);
            EXPECT_EQ(c.flip >= 0 || c.spare >= 0 || c.cut >= 0 || c.file_cut >= 0, want_bad > 0);
            EXPECT_TRUE(got == want);
            EXPECT_EQ(got_map, want_map);
            EXPECT_EQ(gs.bad, ws.bad);
            EXPECT_EQ(gs.substituted, ws.substituted);
            EXPECT_EQ(gs.checked, ws.checked);
            EXPECT_GE(gs.read_ms, 0);
        }
    }
    pool_destroy(pool);
}
