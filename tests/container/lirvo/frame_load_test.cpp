// Loading frames of writer clips: the messages, short heads, the decode
// table kept by value, the payload reads and the per-slice CRC states.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "core/container/lirvo/raw_table.h"
#include "tests/container/lirvo/lirvo_test_clips.h"

namespace {

LwClipSpec small(u32 frames = 3)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = frames;
    s.audio = false;
    s.gyro_every = 0;
    return s;
}

// Encoder that writes 4 slices whatever the head says.
int four_slices(void *, u32, LwFrameHead *, std::vector<std::vector<u8>> *slices, char *, int)
{
    slices->assign(4, std::vector<u8>(16, 0));
    return 0;
}

struct Loaded {
    LirvoFrame f{};
    RawTableSet set{};
    ~Loaded()
    {
        lirvo_frame_free(&f);
        rawtab_set_free(&set);
    }
};

}  // namespace

TEST(FrameLoad, CheckMessages)
{
    struct Case {
        const char *name;
        int width, height, rows, slices;
        int coder, predictor, mode, layout, parts, boundary;
        bool short_table;  // the head claims more slices than its table holds
        const char *msg;   // "" when decodable
    } cases[] = {
        {"height 1000 at 64 rows in 16 slices", 64, 1000, 64, 16, 1, 1, 0, 0, 0, 0, false, ""},
        {"15 slices", 64, 1000, 64, 15, 1, 1, 0, 0, 0, 0, false, "slices 15, but height 1000 with 64 rows gives 16"},
        {"17 slices", 64, 1000, 64, 17, 1, 1, 0, 0, 0, 0, false, "slices 17, but height 1000 with 64 rows gives 16"},
        {"no slices", 64, 32, 8, 0, 1, 0, 0, 0, 0, 0, false,
         "slice table not in the head or empty frame (64x32, slices 0 of 8)"},
        {"zero rows", 64, 32, 0, 4, 1, 0, 0, 0, 0, 0, false,
         "slice table not in the head or empty frame (64x32, slices 4 of 0)"},
        {"table past the covered part", 64, 32, 8, 200, 1, 0, 0, 0, 0, 0, true,
         "slice table not in the head or empty frame (64x32, slices 200 of 8)"},
        {"coder 2", 64, 32, 8, 4, 2, 0, 0, 0, 0, 0, false, "coder 2, predictor 0, mode 0 \u2014 not for this reader"},
        {"predictor 2", 64, 32, 8, 4, 0, 2, 0, 0, 0, 0, false, "coder 0, predictor 2, mode 0 \u2014 not for this reader"},
        {"mode 2", 64, 32, 8, 4, 1, 1, 2, 0, 0, 0, false, "coder 1, predictor 1, mode 2 \u2014 not for this reader"},
        {"layout 3, boundary 0", 64, 32, 8, 4, 1, 0, 0, 3, 0x20, 0, false,
         "layout 3 (parts 0x20, boundary 0) with coder 1 \u2014 do not decode"},
        {"layout 3, boundary = S", 64, 32, 8, 4, 1, 0, 0, 3, 0x20, 4, false,
         "layout 3 (parts 0x20, boundary 4) with coder 1 \u2014 do not decode"},
        {"layout 3, parts 0x20, coder 1", 64, 32, 8, 4, 1, 0, 0, 3, 0x20, 2, false, ""},
        {"layout 3, a nibble of 1 with coder 1", 64, 32, 8, 4, 1, 0, 0, 3, 0x21, 2, false,
         "layout 3 (parts 0x21, boundary 2) with coder 1 \u2014 do not decode"},
        {"layout 1 with coder 1", 64, 32, 8, 4, 1, 0, 0, 1, 0, 0, false,
         "layout 1 (parts 0x00, boundary 0) with coder 1 \u2014 do not decode"},
        {"layout 4", 64, 32, 8, 4, 0, 0, 0, 4, 0, 0, false,
         "layout 4 (parts 0x00, boundary 0) with coder 0 \u2014 do not decode"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s = small(1);
        LwFrameHead &h = s.frame;
        h.width = (u16)c.width;
        h.height = (u16)c.height;
        h.rows = (u16)c.rows;
        h.slices = (u16)c.slices;
        h.coder = (u8)c.coder;
        h.predictor = (u8)c.predictor;
        h.mode = (u8)c.mode;
        h.layout = (u8)c.layout;
        h.parts = (u8)c.parts;
        h.boundary = (u16)c.boundary;
        s.slice_bytes = 16;
        if (c.short_table)
            s.encoder = four_slices;
        vxtest::Clip clip(s);
        ASSERT_EQ(clip.open(), 0);
        Loaded l;
        ASSERT_EQ(lirvo_frame_load(&clip.r, 0, &l.set, &l.f), 0);
        EXPECT_STREQ(l.f.error, c.msg);
        EXPECT_EQ(l.f.decodable, c.msg[0] == 0);
        // A frame that fails a check keeps its head fields.
        EXPECT_EQ(l.f.width, c.width);
        EXPECT_EQ(l.f.slices, c.slices);
        EXPECT_EQ(l.f.frame_index, 0);
        // Only a frame that passes gets its DNG description (and its CFA).
        if (c.msg[0]) {
            EXPECT_EQ(l.f.cfa_code, -1);
            EXPECT_EQ(l.f.tags_built, 0);
        } else {
            EXPECT_EQ(l.f.tags_built, 1) << l.f.error;
        }
        EXPECT_EQ(l.f.table_kind, 0);
    }
}

TEST(FrameLoad, ReadFailures)
{
    vxtest::Clip clip(small(3));
    ASSERT_EQ(clip.open(), 0);
    Loaded l;
    for (int index : {-1, 3}) {
        EXPECT_EQ(lirvo_frame_load(&clip.r, index, &l.set, &l.f), -1);
        EXPECT_EQ(std::string(l.f.error), "frame " + std::to_string(index) + " missing");
        EXPECT_EQ(l.f.frame_index, index);
        lirvo_frame_free(&l.f);
    }
    // The file loses the last frame's head after the open.
    const LwFrameRec &last = clip.m.frames[2];
    ASSERT_EQ(truncate(clip.path.c_str(), (off_t)clip.m.chunks[last.chunk].offset + 20), 0);
    lirvo_reader_free_buffers(&clip.r);
    EXPECT_EQ(lirvo_frame_load(&clip.r, 2, &l.set, &l.f), -1);
    EXPECT_STREQ(l.f.error, "frame head cannot be read");
    lirvo_frame_free(&l.f);
    EXPECT_EQ(lirvo_frame_load(&clip.r, 0, &l.set, &l.f), 0);
    EXPECT_EQ(l.f.decodable, 1);
}

// A field is read only when the head covers it whole; below 72 bytes there
// is no table id (and mode 0 frames need none).
TEST(FrameLoad, ShortHeads)
{
    struct Case {
        int head_length;
        u32 table_id;
        u16 white_point;
    } cases[] = {
        {96, 7, 300},
        {89, 7, 0},            // the white point at 88-89 ends past the head
        {71, 0xFFFFFFFFu, 0},  // no table id; the slice count at 60 is there
        {64, 0xFFFFFFFFu, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.head_length);
        LwClipSpec s = small(1);
        s.frame.table_id = 7;
        s.frame.white_point = 300;
        s.frame_head_length = c.head_length;
        s.slice_bytes = 8;
        vxtest::Clip clip(s);
        ASSERT_EQ(clip.open(), 0);
        Loaded l;
        ASSERT_EQ(lirvo_frame_load(&clip.r, 0, &l.set, &l.f), 0);
        EXPECT_EQ(l.f.head_length, c.head_length);
        EXPECT_EQ(l.f.table_id, c.table_id);
        EXPECT_EQ(l.f.white_point, c.white_point);
        EXPECT_EQ(l.f.slices, 4);
        EXPECT_EQ(l.f.slice_table_valid, 1);
        EXPECT_EQ(l.f.decodable, 1);
    }
}

// Decode tables: kind 2 keeps a copy of the map, kind 1 its shift; a table
// that cannot be had makes the frame undecodable with the table's message;
// frames stay usable after their table was evicted.
TEST(FrameLoad, DecodeTables)
{
    LwClipSpec s = small(12);
    s.frame.mode = 1;
    s.tables.clear();
    std::vector<LwFrameTable> t;
    for (u32 i = 0; i < 10; i++) {
        LwFrameTable ft;
        ft.table_id = 20 + i;
        ft.c = 1023;
        ft.d = -8 - (float)(i % 3);  // bit-depth maps of 8, 9 and 10 bits
        t.push_back(ft);
    }
    LwFrameTable cm;  // conditional means, top 1023
    cm.table_id = 40;
    cm.a = 16;
    cm.b = 0.5f;
    cm.c = 4;
    cm.d = 1;
    cm.table_top = 1023;
    t.push_back(cm);
    LwFrameTable none;  // neither a VXRL nor parameters that synthesise
    none.table_id = 41;
    t.push_back(none);
    s.frame_tables = t;
    vxtest::Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    RawTableSet set{};
    LirvoFrame first{};
    ASSERT_EQ(lirvo_frame_load(&clip.r, 0, &set, &first), 0);
    ASSERT_EQ(first.decodable, 1);
    ASSERT_EQ(first.table_kind, RAWTAB_KIND_BITDEPTH);
    ASSERT_EQ(first.table_bits, 8);
    // 256 codes of 8 bits over 0..1023, and the white level's own.
    ASSERT_EQ(first.bitdepth_count, 257);
    EXPECT_EQ(first.bitdepth_map[256], 255);
    const std::vector<u16> map0(first.bitdepth_map, first.bitdepth_map + 257);
    // Nine more tables go through the cache of eight; the first frame's map
    // is its own copy.
    for (int i = 1; i < 10; i++) {
        LirvoFrame f{};
        ASSERT_EQ(lirvo_frame_load(&clip.r, i, &set, &f), 0);
        EXPECT_EQ(f.decodable, 1);
        EXPECT_EQ(f.table_bits, 8 + i % 3);
        lirvo_frame_free(&f);
    }
    EXPECT_EQ(set.count, 8);
    EXPECT_EQ(std::vector<u16>(first.bitdepth_map, first.bitdepth_map + 257), map0);
    lirvo_frame_free(&first);

    LirvoFrame f{};
    ASSERT_EQ(lirvo_frame_load(&clip.r, 10, &set, &f), 0);
    EXPECT_EQ(f.decodable, 1);
    EXPECT_EQ(f.table_kind, RAWTAB_KIND_CONDMEAN);
    EXPECT_EQ(f.table_shift, 6);
    EXPECT_EQ(f.bitdepth_map, nullptr);
    lirvo_frame_free(&f);
    ASSERT_EQ(lirvo_frame_load(&clip.r, 11, &set, &f), 0);
    EXPECT_EQ(f.decodable, 0);
    EXPECT_STREQ(f.error, "table #41: neither VXRL nor valid frame parameters");
    lirvo_frame_free(&f);
    // Without a cache the table is built for the load alone.
    ASSERT_EQ(lirvo_frame_load(&clip.r, 2, nullptr, &f), 0);
    EXPECT_EQ(f.decodable, 1);
    EXPECT_EQ(f.bitdepth_count, 1024);
    lirvo_frame_free(&f);
    // The map copy fails.
    lirvo_frame_test_fail_map_alloc();
    ASSERT_EQ(lirvo_frame_load(&clip.r, 0, &set, &f), 0);
    EXPECT_EQ(f.decodable, 0);
    EXPECT_STREQ(f.error, "out of memory (cell codes)");
    lirvo_frame_free(&f);
    rawtab_set_free(&set);
}

TEST(FrameLoad, Payload)
{
    LwClipSpec s = small(3);
    s.slice_bytes = 100;
    s.preview = false;
    vxtest::Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    Loaded l;
    ASSERT_EQ(lirvo_frame_load(&clip.r, 1, &l.set, &l.f), 0);
    EXPECT_EQ(lirvo_frame_payload_size(&l.f), 400u);
    EXPECT_EQ(lirvo_frame_payload_in_file(&clip.r, &l.f), 400u);
    EXPECT_EQ(l.f.slice_offsets[0], clip.m.frames[1].slice_offsets[0]);
    std::vector<u8> buf(500, 0xAA);
    EXPECT_EQ(lirvo_frame_read_payload(&clip.r, &l.f, buf.data(), buf.size()), 400u);
    const std::vector<u8> file = vxtest::read_file(clip.path);
    EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 400, file.begin() + (long)l.f.slice_offsets[0]));
    EXPECT_EQ(lirvo_frame_read_payload(&clip.r, &l.f, buf.data(), 150), 150u);
    EXPECT_EQ(lirvo_frame_horizontal_only(&l.f), 1);
    l.f.predictor = 1;
    EXPECT_EQ(lirvo_frame_horizontal_only(&l.f), 0);

    // A head that claims far more than the file holds: the payload in the
    // file is what buffers are sized by, and reads stop at the file end.
    l.f.slice_sizes[3] = 0xFFFFFFF0u;
    EXPECT_EQ(lirvo_frame_payload_size(&l.f), 300ull + 0xFFFFFFF0u);
    const u64 in_file = clip.r.file_size - l.f.slice_offsets[0];
    EXPECT_EQ(lirvo_frame_payload_in_file(&clip.r, &l.f), in_file);
    std::vector<u8> all(in_file + 10);
    EXPECT_EQ(lirvo_frame_read_payload(&clip.r, &l.f, all.data(), all.size()), in_file);
    l.f.slice_offsets[0] = clip.r.file_size;
    EXPECT_EQ(lirvo_frame_read_payload(&clip.r, &l.f, all.data(), all.size()), 0u);
    lirvo_frame_free(&l.f);
    EXPECT_EQ(lirvo_frame_payload_size(&l.f), 0u);
    lirvo_frame_free(nullptr);
}

TEST(FrameLoad, SliceTableStates)
{
    LwClipSpec s = small(3);
    s.slice_bytes = 3000;
    s.preview = false;
    s.trailer = false;
    s.end_index = false;
    s.index_every = 0;
    LwDamage flip;
    flip.kind = LW_DAMAGE_FLIP_SLICE;
    flip.frame = 1;
    flip.slice = 2;
    flip.byte = 17;
    s.damage.push_back(flip);
    vxtest::Clip clip(s);
    // The last frame ends inside its third slice.
    const LwFrameRec &last = clip.m.frames[2];
    ASSERT_EQ(truncate(clip.path.c_str(), (off_t)(last.slice_offsets[2] + 10)), 0);
    ASSERT_EQ(clip.open(), 0);
    ASSERT_EQ(clip.r.n_frames, 3);

    LirvoSliceTable t;
    std::vector<u8> st(4);
    ASSERT_EQ(lirvo_frame_slice_table(&clip.r, 0, &t), 0);
    EXPECT_EQ(t.slice_count, 4);
    EXPECT_EQ(t.has_crcs, 1);
    EXPECT_EQ(t.fits, 1);
    EXPECT_EQ(lirvo_slice_status(&clip.r, &t, st.data()), 0);
    EXPECT_EQ(st, (std::vector<u8>{0, 0, 0, 0}));
    lirvo_frame_slice_table_free(&t);
    ASSERT_EQ(lirvo_frame_slice_table(&clip.r, 1, &t), 0);
    EXPECT_EQ(lirvo_slice_status(&clip.r, &t, st.data()), 1);
    EXPECT_EQ(st, (std::vector<u8>{0, 0, LIRVO_SLICE_CRC_MISMATCH, 0}));
    lirvo_frame_slice_table_free(&t);
    ASSERT_EQ(lirvo_frame_slice_table(&clip.r, 2, &t), 0);
    EXPECT_EQ(lirvo_slice_status(&clip.r, &t, st.data()), 2);
    EXPECT_EQ(st, (std::vector<u8>{0, 0, LIRVO_SLICE_MISSING, LIRVO_SLICE_MISSING}));
    lirvo_frame_slice_table_free(&t);
    lirvo_frame_slice_table_free(&t);
    lirvo_frame_slice_table_free(nullptr);
    EXPECT_EQ(lirvo_frame_slice_table(&clip.r, 3, &t), -1);
    EXPECT_EQ(lirvo_frame_slice_table(&clip.r, -1, &t), -1);

    // Without CRCs: state 3; a table that does not fit: no arrays, count 0.
    LwClipSpec n = small(2);
    n.frame.crc_flag = 0;
    n.slice_bytes = 10;
    vxtest::Clip plain(n);
    ASSERT_EQ(plain.open(), 0);
    ASSERT_EQ(lirvo_frame_slice_table(&plain.r, 0, &t), 0);
    EXPECT_EQ(t.has_crcs, 0);
    EXPECT_EQ(t.crcs, nullptr);
    EXPECT_EQ(lirvo_slice_status(&plain.r, &t, st.data()), 0);
    EXPECT_EQ(st, (std::vector<u8>(4, LIRVO_SLICE_NO_CRC)));
    lirvo_frame_slice_table_free(&t);

    LwClipSpec w = small(1);
    w.encoder = four_slices;
    w.frame.slices = 300;
    vxtest::Clip wide(w);
    ASSERT_EQ(wide.open(), 0);
    ASSERT_EQ(lirvo_frame_slice_table(&wide.r, 0, &t), 0);
    EXPECT_EQ(t.slice_count, 300);
    EXPECT_EQ(t.fits, 0);
    EXPECT_EQ(t.sizes, nullptr);
    EXPECT_EQ(lirvo_slice_status(&wide.r, &t, st.data()), 0);
    lirvo_frame_slice_table_free(&t);
}

// One slice's state with any piece size, against the frame's states: a
// flipped slice, slices past the cut end, clean slices. Pieces of 0 bytes
// cannot read a slice: it counts as unreadable.
TEST(FrameLoad, SliceStateAnyPieceSize)
{
    LwClipSpec s = small(3);
    s.slice_bytes = 3000;
    LwDamage flip;
    flip.kind = LW_DAMAGE_FLIP_SLICE;
    flip.frame = 1;
    flip.slice = 2;
    flip.byte = 2999;
    s.damage.push_back(flip);
    vxtest::Clip clip(s);
    const LwFrameRec &last = clip.m.frames[2];
    ASSERT_EQ(truncate(clip.path.c_str(), (off_t)(last.slice_offsets[1] + 2999)), 0);
    ASSERT_EQ(clip.open(), 0);
    ASSERT_EQ(clip.r.n_frames, 3);
    std::vector<u8> buf(LIRVO_CRC_PIECE_BYTES);
    const u64 caps[] = {0, 1, 2, 7, 2999, 3000, 3001, LIRVO_CRC_PIECE_BYTES, 1ull << 40};
    int seen[4] = {0, 0, 0, 0};
    for (int f = 0; f < 3; f++) {
        LirvoSliceTable t;
        ASSERT_EQ(lirvo_frame_slice_table(&clip.r, f, &t), 0);
        ASSERT_GT(t.slice_count, 2);
        std::vector<u8> st((size_t)t.slice_count);
        lirvo_slice_status(&clip.r, &t, st.data());
        for (int i = 0; i < t.slice_count; i++) {
            seen[st[(size_t)i]]++;
            for (u64 cap : caps) {
                SCOPED_TRACE(testing::Message() << "frame " << f << " slice " << i << " cap " << cap);
                const int want = cap == 0 && st[(size_t)i] != LIRVO_SLICE_MISSING ? (int)LIRVO_SLICE_MISSING
                                                                                   : (int)st[(size_t)i];
                EXPECT_EQ(lirvo_slice_state(&clip.r, &t, i, buf.data(), cap), want);
            }
        }
        lirvo_frame_slice_table_free(&t);
    }
    EXPECT_GT(seen[LIRVO_SLICE_CRC_OK], 0);
    EXPECT_EQ(seen[LIRVO_SLICE_CRC_MISMATCH], 1);
    EXPECT_GT(seen[LIRVO_SLICE_MISSING], 1);
}
