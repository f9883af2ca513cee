// Opening .lirvo files: the three open modes, election, damage, the index
// mends, frame heads, and bad input.
#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <set>
#include <unistd.h>

#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "tests/container/lirvo/lirvo_test_clips.h"
#include "tests/support/test_util.h"

using vxtest::Clip;

namespace {

std::set<u64> whole_offsets(const LwManifest &m)
{
    std::set<u64> s;
    for (const LwChunkRec &c : m.chunks)
        if (c.state == 0 && c.crc_ok)
            s.insert(c.offset);
    return s;
}

std::set<u64> table_offsets(const LirvoReader &r)
{
    std::set<u64> s;
    for (i32 i = 0; i < r.n_chunks; i++)
        s.insert(r.chunks[i].offset);
    return s;
}

void expect_sane(const LirvoReader &r)
{
    for (i32 i = 0; i < r.n_chunks; i++) {
        ASSERT_LE(r.chunks[i].offset + r.chunks[i].length, r.file_size);
        if (i) {
            ASSERT_LT(r.chunks[i - 1].offset, r.chunks[i].offset);
        }
    }
    for (i32 i = 0; i < r.n_frames; i++) {
        ASSERT_LT(r.frames[i].chunk, (u32)r.n_chunks);
        if (i) {
            ASSERT_LT(r.frames[i - 1].key, r.frames[i].key);
        }
    }
}

}  // namespace

TEST(LirvoOpen, CleanUsesTrailerAndEndIndexWithoutSliceReads)
{
    // Slices of 64 KiB each, so that slice bytes lie beyond the minimum read,
    // and a preview large enough that the trailer search reads no slice.
    LwClipSpec s;
    lw_preset("clean", &s);
    s.slice_bytes = 64u << 10;
    s.preview_bytes.assign(80u << 10, 0x5A);
    Clip clip(s);
    vxtest::CountingFileOps count;
    ASSERT_EQ(clip.open(), 0) << clip.r.error;
    const LirvoReader &r = clip.r;
    EXPECT_EQ(r.open_mode, 1);
    EXPECT_EQ(r.end_index_used, 1);
    EXPECT_EQ(r.n_resync, 0u);
    EXPECT_EQ(r.n_damaged, 0);
    EXPECT_EQ(r.n_unconfirmed, 0);
    EXPECT_EQ(table_offsets(r), whole_offsets(clip.m));
    EXPECT_EQ(r.n_frames, 24);
    EXPECT_TRUE(r.header_present);
    EXPECT_EQ(r.header_offset, 0u);
    EXPECT_EQ(r.header.sensor_w, 64);
    EXPECT_EQ(r.header.wall_ns, s.hdr.wall_ns);
    int source = -1;
    EXPECT_EQ(lirvo_expected_frames(&r, &source), 24);
    EXPECT_EQ(source, 0);
    EXPECT_EQ(r.trailer_flags, 3u);
    EXPECT_STREQ(r.notes, "");
    EXPECT_EQ(r.cache_status, 0);
    // The reads: none starts inside slice data, and slice data beyond each
    // 16 KiB read window is never read.
    u64 slice_bytes = 0, read_bytes = 0;
    for (auto [off, n] : count.log()) {
        read_bytes += n;
        for (const LwFrameRec &f : clip.m.frames)
            for (size_t i = 0; i < f.slice_offsets.size(); i++)
                ASSERT_FALSE(off >= f.slice_offsets[i] && off < f.slice_offsets[i] + f.slice_sizes[i])
                    << "read at " << off << " inside slice " << i << " of frame " << f.sequence;
    }
    for (const LwFrameRec &f : clip.m.frames)
        for (u32 sz : f.slice_sizes)
            slice_bytes += sz;
    EXPECT_LT(read_bytes, slice_bytes / 3);
}

TEST(LirvoOpen, PresetsOpenAsExpected)
{
    struct Case {
        const char *preset;
        int mode;
        int elected;
        int damaged;
        int dup_frames;
        u64 header_offset;  // of the chosen header
        const char *notes;
    } cases[] = {
        {"cut", 2, 0, 1, 0, 0, ""},
        {"noindex", 2, 0, 0, 0, 0, ""},
        {"chainonly", 2, 0, 0, 0, 0, ""},
        {"overlap", 2, 0, 0, 0, 0, ""},
        {"loopchain", 2, 0, 0, 0, 0, ""},
        {"dupheader", 1, 0, 0, 0, 256, ""},
        {"v2", 1, 0, 0, 0, 0, "header: version 2 \xE2\x80\x94 the reader knows 1"},
        {"incompat", 1, 0, 0, 0, 0, "header: incompat bits 0x4 \xE2\x80\x94 a newer reader is needed"},
        {"part1", 1, 0, 0, 0, 0, "part 1 of the recording: parts are not joined, only this file is read"},
        {"notlast", 1, 0, 0, 0, 0, "part 0 is not the last: the following parts are not read"},
        {"dupframe", 1, 0, 0, 1, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.preset);
        Clip clip(c.preset);
        ASSERT_EQ(clip.open(), 0);
        const LirvoReader &r = clip.r;
        expect_sane(r);
        EXPECT_EQ(r.open_mode, c.mode);
        EXPECT_EQ(r.elected, c.elected);
        EXPECT_EQ(r.n_damaged, c.damaged);
        EXPECT_EQ(r.n_dup_frames, c.dup_frames);
        EXPECT_EQ(r.header_offset, c.header_offset);
        EXPECT_STREQ(r.notes, c.notes);
        EXPECT_EQ((u32)r.n_frames, clip.m.frame_count - (std::string(c.preset) == "cut" ? 16 : 0));
        // Every whole chunk once, nothing else.
        EXPECT_EQ(table_offsets(r), whole_offsets(clip.m));
        EXPECT_EQ((size_t)r.n_chunks, whole_offsets(clip.m).size());
    }
}

TEST(LirvoOpen, CutTailIsADamagedArea)
{
    Clip clip("cut");
    ASSERT_EQ(clip.open(), 0);
    const LwDamageRec &d = clip.m.damage.at(0);
    ASSERT_EQ(clip.r.n_damaged, 1);
    EXPECT_EQ(clip.r.damaged[0].start, d.offset);
    EXPECT_EQ(clip.r.damaged[0].end, clip.m.file_size);
    EXPECT_FALSE(clip.r.trailer_found);
    int source = -1;
    lirvo_expected_frames(&clip.r, &source);
    EXPECT_EQ(source, 2);
}

TEST(LirvoOpen, DuplicateFrameKeepsTheEarlierAndBackwardsStepAdvancesByOne)
{
    Clip dup("dupframe");
    ASSERT_EQ(dup.open(), 0);
    u64 first = 0;
    for (const LwFrameRec &f : dup.m.frames)
        if (f.sequence == 5 && !f.duplicate)
            first = dup.m.chunks[f.chunk].offset;
    EXPECT_EQ(dup.r.chunks[dup.r.frames[5].chunk].offset, first);

    Clip back("backwards");
    ASSERT_EQ(back.open(), 0);
    const i64 *pos = back.r.slot_pos;
    EXPECT_EQ(pos[0], 0);
    EXPECT_EQ(pos[5], 5);
    EXPECT_EQ(pos[6], 6);  // stamped before frame 5: still one slot on
    EXPECT_EQ(pos[7], 8);  // two periods after the latest time so far (frame 5)
    EXPECT_EQ(pos[8], 9);
}

TEST(LirvoOpen, ForeignPrefixElectsTheLargerRecordingAndTheFirstOnATie)
{
    LwClipSpec s;
    lw_preset("noindex", &s);
    s.header = false;
    s.frames = 6;
    s.preview = false;
    s.audio = false;
    s.gyro_every = 0;
    Clip plain(s);
    const u32 main_chunks = (u32)plain.m.chunks.size();
    for (u32 extra : {main_chunks - 1, main_chunks}) {
        SCOPED_TRACE(extra);
        LwClipSpec f = s;
        LwDamage d;
        d.kind = LW_DAMAGE_FOREIGN;
        d.count = extra;
        d.id = 0x77;
        f.damage.push_back(d);
        Clip clip(f);
        ASSERT_EQ(clip.open(), 0);
        EXPECT_EQ(clip.r.elected, 1);
        EXPECT_EQ(clip.r.open_mode, 2);
        if (extra < main_chunks) {
            EXPECT_EQ(clip.r.filter_id, s.recording_id);
            EXPECT_EQ(clip.r.n_frames, 6);
            EXPECT_EQ(clip.r.n_foreign_valid, extra);
        } else {
            EXPECT_EQ(clip.r.filter_id, 0x77u);  // a tie: the one seen first
            EXPECT_EQ(clip.r.n_frames, (i32)(extra + 1) / 2);
            EXPECT_EQ(clip.r.n_foreign_valid, main_chunks);
        }
    }
    // The foreign preset: the recording of the trailer is elected after its
    // header offsets fail.
    Clip fp("foreign");
    ASSERT_EQ(fp.open(), 0);
    EXPECT_EQ(fp.r.elected, 1);
    EXPECT_EQ(fp.r.filter_id, fp.m.recording_id);
    EXPECT_EQ(fp.r.n_frames, 24);
}

TEST(LirvoOpen, LoopingChainIsFollowedOnce)
{
    for (int loop : {1, 2}) {
        SCOPED_TRACE(loop);
        LwClipSpec s;
        lw_preset("loopchain", &s);
        s.index_loop = loop;
        s.slice_bytes = 64u << 10;
        s.slice_fill = LW_SLICES_HOLE;
        Clip clip(s);
        vxtest::CountingFileOps count;
        ASSERT_EQ(clip.open(), 0);
        std::vector<u64> index;
        for (const LwChunkRec &c : clip.m.chunks)
            if (c.tag == LIRVO_TAG_VXPI)
                index.push_back(c.offset);
        std::set<u64> read(clip.r.index_read, clip.r.index_read + clip.r.n_index_read);
        EXPECT_EQ((size_t)clip.r.n_index_read, read.size());  // each once
        EXPECT_EQ(read, std::set<u64>(index.begin(), index.end()));
        // Each index chunk is read where it is found and once more for its
        // entries at most: the loop is not followed again.
        for (u64 off : index) {
            int starts = 0;
            for (auto [o, n] : count.log())
                starts += o == off;
            EXPECT_LE(starts, 2) << "index chunk at " << off;
        }
        EXPECT_EQ(table_offsets(clip.r), whole_offsets(clip.m));
    }
}

TEST(LirvoOpen, BadChunkNamedManyTimesIsCheckedOnce)
{
    // A hand-made recording: header, one chunk with a wrong CRC, an end index
    // that names it 5000 times, a trailer.
    vxtest::TempDir dir;
    std::string path = dir.file("bad.lirvo");
    char err[256];
    LwWriter *w = lw_create(path.c_str(), 9, err, sizeof err);
    LwHeader h;
    ASSERT_EQ(lw_put(w, lw_header_chunk(h, {}), err, sizeof err), 0);
    LwChunk bad = lw_blob_chunk(7, 1, std::vector<u8>(4000, 1), 5);
    bad.bad_crc = true;
    ASSERT_EQ(lw_put(w, bad, err, sizeof err), 1);
    const LwChunkRec hr = lw_chunks(w)[0], br = lw_chunks(w)[1];
    std::vector<LwIndexEntry> e(5000, LwIndexEntry{br.offset, br.tag, br.sequence, br.timestamp});
    e.push_back({hr.offset, hr.tag, hr.sequence, hr.timestamp});
    ASSERT_EQ(lw_put(w, lw_end_index_chunk(e), err, sizeof err), 2);
    LwTrailer t;
    t.end_index = lw_chunks(w)[2].offset;
    t.part_bytes = lw_offset(w) + 96;
    ASSERT_EQ(lw_put(w, lw_trailer_chunk(t), err, sizeof err), 3);
    ASSERT_EQ(lw_close(w, err, sizeof err), 0);

    vxtest::CountingFileOps count;
    int fd = vxtest::open_read(path);
    LirvoReader r{};
    ASSERT_EQ(lirvo_open_cached(&r, fd, nullptr), 0);
    EXPECT_EQ(r.open_mode, 1);
    EXPECT_EQ(r.n_crc_mismatch, 1u);
    ASSERT_EQ(r.n_unconfirmed, 1);  // equal offsets: one entry kept
    EXPECT_EQ(r.unconfirmed[0].offset, br.offset);
    EXPECT_EQ(r.n_chunks, 3);  // header, end index, trailer
    EXPECT_LT(count.bytes(), 4 * (u64)t.part_bytes);
    lirvo_reader_close(&r);
    close(fd);
}

TEST(LirvoOpen, BadIndexFieldsAreBounded)
{
    // An index chunk with broken fields at the end of an unindexed recording,
    // covering only itself: the open still finds every frame by walking.
    struct Case {
        const char *name;
        u64 prev;
        u64 start;
        u32 count;
        u16 entry_size;
        std::vector<LwIndexEntry> entries;
        int unconfirmed;
    };
    std::vector<Case> cases = {
        {"previous past the end", 1ull << 40, 1ull << 50, 0, 24, {}, 0},
        {"entry size below 24", ~0ull, 1ull << 50, 3, 8, {{0, 0, 0, 0}, {8, 0, 0, 0}, {16, 0, 0, 0}}, 0},
        {"huge count", ~0ull, 1ull << 50, 0xFFFFFFFFu, 24, {{12345 * 8, LIRVO_TAG_VXRF, 1, 0}}, 1},
        {"unaligned and past the end", ~0ull, 1ull << 50, 2, 24,
         {{13, LIRVO_TAG_VXRF, 0, 0}, {1ull << 40, LIRVO_TAG_VXRF, 0, 0}}, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec s;
        lw_preset("noindex", &s);
        s.frames = 8;
        LwChunk idx = lw_index_chunk(0, c.prev, c.start, 0, c.entries, 8, c.entry_size);
        vx_put_le32(&idx.fixed[24], c.count ? c.count : (u32)c.entries.size());
        s.extras.push_back({100, idx});
        Clip clip(s);
        ASSERT_EQ(clip.open(), 0);
        expect_sane(clip.r);
        EXPECT_EQ(clip.r.open_mode, 2);
        EXPECT_EQ(clip.r.n_frames, 8);
        EXPECT_EQ(clip.r.n_unconfirmed, c.unconfirmed);
        EXPECT_EQ(table_offsets(clip.r), whole_offsets(clip.m));
    }
}

TEST(LirvoOpen, DamagedFilesNeverFail)
{
    // Random cuts, flips and junk over a clean clip: every open succeeds with
    // a sane table, under the sanitizers too.
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = 12;
    Clip clip(s);
    const std::vector<u8> good = vxtest::read_file(clip.path);
    vxtest::TempDir dir;
    std::string path = dir.file("m.lirvo");
    u64 rng = 12345;
    auto next = [&] {
        rng = rng * 6364136223846793005ull + 1442695040888963407ull;
        return rng >> 33;
    };
    for (int it = 0; it < 150; it++) {
        std::vector<u8> b = good;
        int kind = it % 3;
        if (kind == 0) {
            b.resize(next() % b.size());
        } else if (kind == 1) {
            for (int k = 0; k < 20; k++)
                b[next() % b.size()] ^= (u8)(1 << (next() % 8));
        } else {
            size_t at = next() % b.size(), n = next() % 5000 + 1;
            std::vector<u8> junk(n);
            for (auto &x : junk)
                x = (u8)next();
            b.insert(b.begin() + at, junk.begin(), junk.end());
        }
        ASSERT_TRUE(vxtest::write_file(path, b));
        int fd = vxtest::open_read(path);
        LirvoReader r{};
        ASSERT_EQ(lirvo_open_cached(&r, fd, nullptr), 0) << it;
        expect_sane(r);
        for (i32 i = 0; i < r.n_frames; i++) {
            LirvoFrame f{};
            lirvo_frame_head_read(&r, i, &f);
            lirvo_frame_head_free(&f);
            LirvoMeta m{};
            lirvo_meta_load(&r, r.frames[i].key, &m);
            lirvo_meta_free(&m);
        }
        u8 *p = nullptr;
        u32 n = 0;
        if (lirvo_read_preview(&r, &p, &n, nullptr) == 0)
            free(p);
        lirvo_module_find(&r, "cam0", 4);
        lirvo_reader_close(&r);
        close(fd);
    }
}

static int cancel_at_once(void *user, double)
{
    ++*(int *)user;
    return 1;
}

TEST(LirvoOpen, ProgressCancelAndSizeLimit)
{
    Clip clip("noindex");
    int calls = 0;
    LirvoOpenOptions o{};
    o.progress = cancel_at_once;
    o.user = &calls;
    o.first_progress_delay_ms = 1e-6;
    int fd = vxtest::open_read(clip.path);
    LirvoReader r{};
    EXPECT_EQ(lirvo_open_cached(&r, fd, &o), -2);
    EXPECT_STREQ(r.error, "opening cancelled (head check)");
    EXPECT_EQ(r.cache_status, 4);
    EXPECT_EQ(calls, 1);
    lirvo_reader_close(&r);

    // A size limit makes the file end early: the tail beyond it is not read.
    LirvoOpenOptions lim{};
    lim.size_limit = clip.m.chunks[40].offset + 60;  // a whole head, a cut chunk
    ASSERT_EQ(lirvo_open_cached(&r, fd, &lim), 0);
    EXPECT_EQ(r.file_size, lim.size_limit);
    EXPECT_EQ(r.n_chunks, 40);
    EXPECT_EQ(r.n_damaged, 1);
    lirvo_reader_close(&r);
    close(fd);
}

TEST(LirvoOpen, TrustIndexTakesFramesUnreadAndChecksThemOnUse)
{
    Clip clip("clean");
    lirvo_set_trust_index(1);
    vxtest::CountingFileOps count;
    const int rc = clip.open();
    lirvo_set_trust_index(0);
    ASSERT_EQ(rc, 0);
    LirvoReader &r = clip.r;
    EXPECT_EQ(r.open_mode, 1);
    int unread = 0;
    for (i32 i = 0; i < r.n_chunks; i++)
        unread += r.chunks[i].length == 0;
    EXPECT_EQ(unread, 24 + 24 + (int)clip.m.sounds.size() - 2 + 6);  // frames, metadata, sound less 2, gyro
    // Metadata paired with frames by timestamp.
    LirvoMeta m{};
    EXPECT_EQ(lirvo_meta_load(&r, 3, &m), 1);
    EXPECT_NE(lirvo_meta_find(&m, 3), nullptr);
    lirvo_meta_free(&m);
    // A frame head read checks the frame and completes its record.
    LirvoFrame f{};
    ASSERT_EQ(lirvo_frame_head_read(&r, 2, &f), 0);
    EXPECT_NE(r.chunks[r.frames[2].chunk].length, 0u);
    EXPECT_EQ(f.sequence, 2u);
    lirvo_frame_head_free(&f);
    EXPECT_EQ(lirvo_first_frame_tries(8), 8);
}

// A damaged chunk just before chunks the index names: the walk over the
// damage reaches entries the trust-index mode took unread, and reads them
// to go on (it used to stay on the first one for good).
TEST(LirvoOpen, TrustIndexWalksOverDamageBeforeEntriesTakenUnread)
{
    Clip clip("clean");
    const std::vector<u8> good = vxtest::read_file(clip.path);
    auto trusted_kind = [](u32 t) {
        return t == LIRVO_TAG_VXPA || t == LIRVO_TAG_VXRF || t == LIRVO_TAG_VXPG || t == LIRVO_TAG_VXPM;
    };
    vxtest::TempDir dir;
    const std::string path = dir.file("d.lirvo");
    int cases = 0;
    for (size_t i = 1; i + 1 < clip.m.chunks.size() && cases < 4; i++) {
        const LwChunkRec &c = clip.m.chunks[i];
        if (trusted_kind(c.tag) || !trusted_kind(clip.m.chunks[i + 1].tag) || c.length <= c.head_length)
            continue;
        cases++;
        SCOPED_TRACE(c.offset);
        std::vector<u8> b = good;
        b[c.offset + c.head_length] ^= 0x40;  // the payload: the chunk's CRC fails
        ASSERT_TRUE(vxtest::write_file(path, b));
        const int fd = vxtest::open_read(path);
        LirvoReader r{};
        lirvo_set_trust_index(1);
        const int rc = lirvo_open_cached(&r, fd, nullptr);
        lirvo_set_trust_index(0);
        EXPECT_EQ(rc, 0) << r.error;
        EXPECT_EQ(r.n_frames, (i32)clip.m.frame_count);
        EXPECT_GE(r.n_damaged, 1);
        lirvo_reader_close(&r);
        close(fd);
    }
    EXPECT_GT(cases, 0);
}

TEST(LirvoOpen, FrameHeadAndSliceTable)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frame.mode = 1;
    s.frame.table_id = 5;
    s.frame.d = -12.0f;
    s.frame.white_point = 1000;
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    LirvoFrame f{};
    ASSERT_EQ(lirvo_frame_head_read(&clip.r, 3, &f), 0);
    const LwFrameRec &want = clip.m.frames[3];
    EXPECT_EQ(f.sequence, 3u);
    EXPECT_EQ(f.timestamp, want.timestamp);
    EXPECT_EQ(f.width, 64);
    EXPECT_EQ(f.height, 32);
    EXPECT_EQ(f.mode, 1);
    EXPECT_EQ(f.table_id, 5u);
    EXPECT_EQ(f.table_d, -12.0f);
    EXPECT_EQ(f.white_point, 1000);
    ASSERT_TRUE(f.slice_table_valid);
    ASSERT_EQ(f.slices, 4);
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(f.slice_sizes[i], want.slice_sizes[i]);
        EXPECT_EQ(f.slice_offsets[i], want.slice_offsets[i]);
        EXPECT_EQ(f.slice_crcs[i], want.slice_crcs[i]);
    }
    lirvo_frame_head_free(&f);
    EXPECT_EQ(lirvo_frame_head_read(&clip.r, 24, &f), -1);
    EXPECT_EQ(lirvo_frame_head_read(&clip.r, -1, &f), -1);

    // A 70-byte head: no table id (-1) and no CRC flag; the slice sizes follow
    // right after it.
    LwClipSpec t;
    lw_preset("clean", &t);
    t.frame_head_length = 70;
    t.frame.crc_flag = 0;
    Clip shortc(t);
    ASSERT_EQ(shortc.open(), 0);
    LirvoFrame g{};
    ASSERT_EQ(lirvo_frame_head_read(&shortc.r, 0, &g), 0);
    EXPECT_EQ(g.table_id, 0xFFFFFFFFu);
    EXPECT_EQ(g.slices, 4);
    EXPECT_EQ(g.crc_flag, 0);
    EXPECT_TRUE(g.slice_table_valid);
    EXPECT_EQ(g.slice_crcs, nullptr);
    lirvo_frame_head_free(&g);
}

TEST(LirvoOpen, HeaderlessEndIndexAndTablePreference)
{
    // An end index that leaves the header out: the trailer path still opens,
    // without a header (the table holds what the end index names).
    LwClipSpec s;
    lw_preset("clean", &s);
    s.end_index_omit_header = true;
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    EXPECT_EQ(clip.r.open_mode, 1);
    EXPECT_EQ(clip.r.filter_on, 1);
    EXPECT_FALSE(clip.r.header_present);
    EXPECT_EQ(clip.r.header_chunk, -1);
    EXPECT_EQ(clip.r.n_frames, 24);
    EXPECT_EQ((size_t)clip.r.n_chunks, whole_offsets(clip.m).size() - 1);

    // Two decode tables with id 1, the first flagged as the lesser copy: the
    // second is kept. Ids in order, one entry each.
    Clip tables("tables");
    ASSERT_EQ(tables.open(), 0);
    ASSERT_EQ(tables.r.n_tables, 3);
    for (u32 id = 0; id < 3; id++)
        EXPECT_EQ(tables.r.tables[id].key, id);
    const LirvoChunk &t1 = tables.r.chunks[tables.r.tables[1].chunk];
    EXPECT_EQ(t1.flags & 1, 0);
    EXPECT_EQ(t1.b, 256u);  // the second copy holds 256 values
    EXPECT_EQ(lirvo_kind_find(tables.r.tables, tables.r.n_tables, 0, 2), (int)tables.r.tables[2].chunk);
    EXPECT_EQ(lirvo_kind_find(tables.r.tables, tables.r.n_tables, 0, 3), -1);
    // Sound and gyro kind lists, by sequence.
    Clip g("gyro");
    ASSERT_EQ(g.open(), 0);
    EXPECT_EQ(g.r.n_gyro_list, 12);
    EXPECT_EQ(g.r.n_sound_list, (i32)g.m.sounds.size());
    for (i32 i = 1; i < g.r.n_gyro_list; i++)
        EXPECT_LT(g.r.gyro_list[i - 1].key, g.r.gyro_list[i].key);
}
