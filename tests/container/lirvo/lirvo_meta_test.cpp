// Header fields, metadata records, blobs, camera modules and the preview.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_reader_internal.h"
#include "platform/vx_file.h"
#include "tests/container/lirvo/lirvo_test_clips.h"

using vxtest::Clip;

namespace {

i32 meta_i32(const LirvoMeta &m, u16 key)
{
    const LirvoMetaEntry *e = lirvo_meta_find(&m, key);
    return e && e->length >= 4 ? (i32)vx_le32(e->value) : -1;
}

}  // namespace

TEST(LirvoMeta, HeaderFieldListLastValueAndOverrun)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    char err[256];
    ASSERT_EQ(lw_field_parse("4176:IBBH:111,25,0,0", &s.header_fields, err, sizeof err), 0);
    ASSERT_EQ(lw_field_parse("4106:s:the last one, cut short", &s.header_fields, err, sizeof err), 0);
    s.header_fields_cut = 8;  // the last entry's value now runs past the list
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    u32 n = 0;
    const u8 *tc = lirvo_header_field(&clip.r, 4176, &n);
    ASSERT_NE(tc, nullptr);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(vx_le32(tc), 111u);  // the second 4176 wins
    EXPECT_EQ(lirvo_header_field(&clip.r, 4106, &n), nullptr);
    EXPECT_EQ(n, 0u);
    const u8 *reel = lirvo_header_field(&clip.r, 4105, &n);
    ASSERT_NE(reel, nullptr);
    EXPECT_EQ(std::string((const char *)reel, n), "A001");
    int len = 0;
    EXPECT_NE(lirvo_field_find(&clip.r, nullptr, 4097, &len), nullptr);
    EXPECT_EQ(len, 6);

    const char *type = nullptr;
    EXPECT_STREQ(lirvo_field_info(4226, &type), "MODULE_LEVELS");
    EXPECT_STREQ(type, "I4i");
    EXPECT_STREQ(lirvo_field_info(29, &type), "OIS_SAMPLES");
    EXPECT_STREQ(type, "qff*");
    EXPECT_EQ(lirvo_field_info(34, &type), nullptr);
    EXPECT_EQ(type, nullptr);

    // Lists shorter than 4 bytes hold nothing; a walk stops at an overrun.
    const u8 tiny[3] = {1, 0, 0};
    EXPECT_EQ(lirvo_field_list_find(tiny, 3, 1, &n), nullptr);
    const u8 list[] = {7, 0, 1, 0, 0xAA, 0, 0, 0, 8, 0, 9, 0, 1, 2};
    EXPECT_NE(lirvo_field_list_find(list, sizeof list, 7, &n), nullptr);
    EXPECT_EQ(lirvo_field_list_find(list, sizeof list, 8, &n), nullptr);
}

TEST(LirvoMeta, KeyDeltaDeleteAndMissingBase)
{
    // The meta preset: record 0 a delta with no base and no key before it,
    // key records every 4 records from record 1 (frames 1, 4, 8, ...), frame
    // 2 deletes key 5, frame 6 names a missing base.
    Clip clip("meta");
    ASSERT_EQ(clip.open(), 0);
    LirvoReader *r = &clip.r;
    LirvoMeta m{};
    struct Case {
        u32 frame;
        int status;
        i32 iso;    // key 3, the frame's own
        i32 white;  // key 6, from a key record (-1 absent)
        bool black; // key 5 present
        bool phys;  // key 27 present
    } cases[] = {
        {0, 2, 100, -1, false, false},  // alone: its own non-empty fields only
        {1, 1, 101, 1023, true, true},  // key record
        {2, 1, 102, 1023, false, true}, // zero-length key 5 removes the base's
        {3, 1, 103, 1023, true, true},  // base by id
        {6, 2, 106, 1023, true, true},  // missing base: the key record of frame 4
        {7, 1, 107, 1023, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.frame);
        EXPECT_EQ(lirvo_meta_load(r, c.frame, &m), c.status);
        EXPECT_EQ(m.status, c.status);
        EXPECT_EQ(meta_i32(m, 3), c.iso);
        EXPECT_EQ(meta_i32(m, 6), c.white);
        EXPECT_EQ(lirvo_meta_find(&m, 5) != nullptr, c.black);
        EXPECT_EQ(lirvo_meta_find(&m, 27) != nullptr, c.phys);
        for (i32 i = 1; i < m.count; i++)
            EXPECT_LT(m.entries[i - 1].key, m.entries[i].key);
    }
    EXPECT_EQ(lirvo_meta_load(r, 999, &m), 0);
    EXPECT_EQ(m.count, 0);
    lirvo_meta_free(&m);
    EXPECT_EQ(m.entries, nullptr);
    lirvo_meta_free(&m);
}

TEST(LirvoMeta, DeltaBasedOnADeltaOrItselfIsUsedAsItStands)
{
    // Hand-made records: 0 key {3: 1}, 1 delta on 0 {3: 2, 4: 9}, 2 delta on
    // 1 {4: 10}, 3 delta on itself {3: 7}.
    LwClipSpec s;
    lw_preset("clean", &s);
    s.frames = 4;
    s.meta_every = 0;
    auto fields = [](std::initializer_list<std::pair<u16, u32>> kv) {
        LwFieldList f;
        for (auto [k, v] : kv)
            f.add_u32(k, v);
        return f.bytes;
    };
    s.extras.push_back({0, lw_meta_chunk(0, 0, 0, true, fields({{3, 1}}), 0)});
    s.extras.push_back({1, lw_meta_chunk(1, 1, 0, false, fields({{3, 2}, {4, 9}}), 0)});
    s.extras.push_back({2, lw_meta_chunk(2, 2, 1, false, fields({{4, 10}}), 0)});
    s.extras.push_back({3, lw_meta_chunk(3, 3, 3, false, fields({{3, 7}}), 0)});
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    LirvoMeta m{};
    EXPECT_EQ(lirvo_meta_load(&clip.r, 2, &m), 1);
    EXPECT_EQ(meta_i32(m, 3), 2);  // from record 1, not from the key record below it
    EXPECT_EQ(meta_i32(m, 4), 10);
    EXPECT_EQ(lirvo_meta_load(&clip.r, 3, &m), 1);
    EXPECT_EQ(m.count, 1);
    EXPECT_EQ(meta_i32(m, 3), 7);
    lirvo_meta_free(&m);
}

// Camera modules of a file with thousands of module blobs: each blob is
// looked at once and the records are moved a bounded number of times. Each
// blob was compared with every record made before it and the record array
// grown by one record at a time: 9,003,001 steps for these 3,000 blobs, and
// some 10 s of processor time for 80,000 blobs in a 5 MB file.
TEST(LirvoBlob, ModuleBlobsAreParsedOnceEach)
{
    const int n = 3000;
    LwClipSpec s;
    lw_preset("clean", &s);
    int modules = n;  // with the preset's own (cam0)
    for (const LwBlobSpec &b : s.blobs)
        modules += b.kind == 6;
    for (int i = 0; i < n; i++)
        s.blobs.push_back({6, (u32)(10 + 2 * i), lw_module_fields("mod" + std::to_string(i), (u8)(i & 3))});
    s.blobs.push_back({6, 10 + 2 * 7, lw_module_fields("dup-of-7", 0)});  // the earlier blob of id 24 stays
    s.blobs.push_back({6, 9, lw_module_fields(std::string(64, 'n'), 0)});  // no module: name too long
    Clip clip(s);
    ASSERT_EQ(clip.open(), 0);
    const u64 before = lirvo_module_steps;
    const LirvoModule *last = lirvo_module_find(&clip.r, ("mod" + std::to_string(n - 1)).c_str(), 7);
    const u64 steps = lirvo_module_steps - before;
    ASSERT_NE(last, nullptr);
    EXPECT_EQ(last->blob_id, (u32)(10 + 2 * (n - 1)));
    EXPECT_EQ(clip.r.n_modules, modules);
    struct Case {
        const char *name;
        u32 id;  // 0: none
    } cases[] = {{"mod0", 10}, {"mod7", 24}, {"mod1500", 3010}, {"dup-of-7", 0}, {"mod3000", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const LirvoModule *m = lirvo_module_find(&clip.r, c.name, (u32)strlen(c.name));
        EXPECT_EQ(m ? m->blob_id : 0u, c.id);
    }
    for (int i = 1; i < clip.r.n_modules; i++)
        ASSERT_LT(clip.r.modules[i - 1].blob_id, clip.r.modules[i].blob_id) << i;
    // One look a blob, and under two moves a record.
    EXPECT_LE(steps, 3u * s.blobs.size());
}

TEST(LirvoBlob, ModulesKindsAndLatest)
{
    Clip clip("blobs");
    ASSERT_EQ(clip.open(), 0);
    LirvoReader *r = &clip.r;
    const LirvoModule *m63 = lirvo_module_find(r, std::string(63, 'm').c_str(), 63);
    ASSERT_NE(m63, nullptr);
    EXPECT_EQ(m63->blob_id, 2u);
    EXPECT_TRUE(m63->has_cfa);
    EXPECT_EQ(m63->cfa, 2);
    ASSERT_TRUE(m63->has_arrays);
    EXPECT_EQ(m63->arrays[2], 64);
    ASSERT_TRUE(m63->has_levels);
    EXPECT_EQ(m63->levels[0], 4000u);
    EXPECT_EQ(m63->levels[4], 256u);
    EXPECT_EQ(lirvo_module_find(r, std::string(64, 'n').c_str(), 64), nullptr);  // name too long
    // Two kind-6 blobs with id 1: the first one (cam0) is the module.
    std::string cam0("cam0\0\0", 6);
    const LirvoModule *c0 = lirvo_module_find(r, cam0.data(), 6);
    ASSERT_NE(c0, nullptr);
    EXPECT_EQ(c0->blob_id, 1u);
    EXPECT_EQ(lirvo_module_find(r, "dup-of-1", 8), nullptr);
    EXPECT_EQ(r->n_modules, 2);
    EXPECT_EQ(lirvo_module_find(r, "", 0), nullptr);
    int len = 0;
    const u8 *v = lirvo_field_find(r, m63, 4103, &len);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(len, 63);
    EXPECT_NE(lirvo_field_find(r, m63, 4105, &len), nullptr);  // from the header

    int id = -1;
    EXPECT_EQ(lirvo_blob_latest(r, 7, (i64)clip.m.chunks[0].timestamp + 1000, &id), 1);
    EXPECT_EQ(id, 11);  // equal timestamps: the larger id
    EXPECT_EQ(lirvo_blob_latest(r, 7, (i64)clip.m.chunks[0].timestamp + 999, &id), 0);
    EXPECT_EQ(lirvo_blob_latest(r, 7, -1, &id), 0);
    // The ordered list answers as the walk does, for kinds with blobs, with
    // one (6, equal ids) and without any (5), and a zeroed list finds none.
    const i64 t0 = (i64)clip.m.chunks[0].timestamp;
    for (u16 kind : {(u16)5, (u16)6, (u16)7}) {
        LirvoBlobTimeline tl;
        lirvo_blob_timeline_init(&tl, r, kind);
        for (i64 t : {(i64)-1, (i64)0, t0 - 1, t0, t0 + 999, t0 + 1000, t0 + 1001, (i64)INT64_MAX}) {
            int want = -1, got = -1;
            const int rc = lirvo_blob_latest(r, kind, t, &want);
            EXPECT_EQ(lirvo_blob_timeline_latest(&tl, t, &got), rc) << kind << " at " << t;
            EXPECT_EQ(got, want) << kind << " at " << t;
        }
        lirvo_blob_timeline_clear(&tl);
        EXPECT_EQ(lirvo_blob_timeline_latest(&tl, t0 + 1000, &id), 0);
    }
    lirvo_blob_timeline_clear(nullptr);

    u32 n = 0;
    const u8 *p = lirvo_blob_get(r, 8, 1, &n);  // payload inside the head
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(n, 5u);
    EXPECT_EQ(p[0], 9);
    EXPECT_EQ(p[4], 5);
    p = lirvo_blob_get(r, 7, 10, &n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(p[2], 3);
    EXPECT_EQ(lirvo_blob_get(r, 7, 12, &n), nullptr);

    // A preview of 0x100001 bytes is not returned.
    u8 *data = nullptr;
    u32 size = 0;
    EXPECT_EQ(lirvo_read_preview(r, &data, &size, nullptr), 1);
    EXPECT_EQ(data, nullptr);
}

TEST(LirvoBlob, PreviewReaderAndDescriptorForms)
{
    Clip clip("clean");
    ASSERT_EQ(clip.open(), 0);
    const std::vector<u8> want = lw_builtin_preview();
    u8 *data = nullptr;
    u32 size = 0;
    u64 ts = 0;
    ASSERT_EQ(lirvo_read_preview(&clip.r, &data, &size, &ts), 0);
    EXPECT_EQ(std::vector<u8>(data, data + size), want);
    EXPECT_EQ(ts, clip.m.chunks[0].timestamp);
    free(data);
    ASSERT_EQ(lirvo_read_preview(clip.fd, &data, &size, &ts), 0);
    EXPECT_EQ(std::vector<u8>(data, data + size), want);
    free(data);

    Clip cut("cut");
    ASSERT_EQ(cut.open(), 0);
    EXPECT_EQ(lirvo_read_preview(cut.fd, &data, &size, &ts), 1);
    EXPECT_EQ(lirvo_read_preview(&cut.r, &data, &size, &ts), 1);
    LwClipSpec s;
    lw_preset("clean", &s);
    s.preview = false;
    Clip none(s);
    ASSERT_EQ(none.open(), 0);
    EXPECT_EQ(lirvo_read_preview(&none.r, &data, &size, &ts), 1);
}

TEST(LirvoBlob, AppendPreview)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.preview = false;
    Clip clip(s);
    int fd = open(clip.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LirvoReader r{};
    ASSERT_EQ(lirvo_open_cached(&r, fd, nullptr), 0);
    std::vector<u8> pic(1001);
    for (size_t i = 0; i < pic.size(); i++)
        pic[i] = (u8)(i * 7);
    EXPECT_EQ(appendPreview(&r, pic.data(), 0, 5), -1);
    EXPECT_STREQ(r.error, "preview of 0 bytes (1..1048576)");
    EXPECT_EQ(appendPreview(&r, pic.data(), (u32)pic.size(), 5), 0) << r.error;
    lirvo_reader_close(&r);
    ASSERT_EQ(lirvo_open_cached(&r, fd, nullptr), 0);
    EXPECT_EQ(r.open_mode, 1);
    u8 *data = nullptr;
    u32 size = 0;
    u64 ts = 0;
    ASSERT_EQ(lirvo_read_preview(&r, &data, &size, &ts), 0);
    EXPECT_EQ(std::vector<u8>(data, data + size), pic);
    EXPECT_EQ(ts, 5u);
    free(data);
    EXPECT_EQ(r.trailer_part_bytes, r.file_size);
    EXPECT_EQ(appendPreview(&r, pic.data(), (u32)pic.size(), 5), 1);
    lirvo_reader_close(&r);
    close(fd);

    // Refusals: a cut recording, a trailer whose partBytes is not its end,
    // a trailer too short to hold partBytes (it counts as 0) at the very end
    // of the file, a file without its header.
    enum Edit { AS_WRITTEN, PART_BYTES_SHORT, SHORT_TRAILER };
    struct Case {
        const char *name;
        const char *preset;
        Edit edit;
        const char *message;
    } cases[] = {
        {"cut", "cut", AS_WRITTEN, "no VXPE trailer (the recording was cut off) - no preview appended"},
        {"grown", "clean", PART_BYTES_SHORT, "VXPE partBytes != its end ("},
        {"short trailer", "clean", SHORT_TRAILER, "VXPE partBytes != its end ("},
        {"foreign", "foreign", AS_WRITTEN, "no whole VXPH header at the start of the file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LwClipSpec t;
        lw_preset(c.preset, &t);
        t.preview = false;
        Clip k(t);
        std::string want = c.message;
        if (c.edit != AS_WRITTEN) {
            std::vector<u8> b = vxtest::read_file(k.path);
            const u64 off = k.m.trailer_offset;
            u32 bytes = 96;
            if (c.edit == PART_BYTES_SHORT) {
                // A partBytes one stride short.
                vx_put_le64(&b[off + 80], off);
            } else {
                // A 72-byte trailer that ends the file.
                bytes = 72;
                vx_put_le32(&b[off + 4], bytes);
                vx_put_le32(&b[off + 8], bytes);
                vx_put_le16(&b[off + 30], (u16)bytes);
                b.resize(off + bytes);
                want += std::to_string(off + bytes) + ")";
            }
            vx_put_le32(&b[off + 12], lirvo_chunk_bytes_crc(&b[off], bytes));
            ASSERT_TRUE(vxtest::write_file(k.path, b));
        }
        int kfd = open(k.path.c_str(), O_RDWR | O_CLOEXEC);
        LirvoReader kr{};
        ASSERT_EQ(lirvo_open_cached(&kr, kfd, nullptr), 0);
        EXPECT_EQ(appendPreview(&kr, pic.data(), (u32)pic.size(), 5), -1);
        EXPECT_NE(strstr(kr.error, want.c_str()), nullptr) << kr.error;
        lirvo_reader_close(&kr);
        close(kfd);
    }
}

// The reader keeps nothing of the bytes a preview append replaces: on a
// recording followed by 128 KiB of false trailers (each claiming the rest of
// the file with a wrong CRC), whose checks spend the reader's whole-read
// budget so that long chunks go through its CRC checkpoints, a second append
// through the same reader finds the preview the first one wrote. The
// checkpoints and the offsets refused for their CRC, both kept over the
// replaced damage, refused it, and a second preview was appended.
TEST(LirvoBlob, AppendPreviewOverDamageIsFoundByTheSameReader)
{
    LwClipSpec s;
    lw_preset("clean", &s);
    s.preview = false;
    Clip clip(s);
    std::vector<u8> b = vxtest::read_file(clip.path);
    const u64 part_end = clip.m.trailer_offset + 96;
    ASSERT_EQ(b.size(), part_end);
    const u32 rec = vx_le32(&b[16]);
    b.resize(part_end + (128 << 10), 0);
    for (size_t o = part_end; o + 40 <= b.size(); o += 40) {
        const u32 length = (u32)(b.size() - o);
        memcpy(&b[o], "VXPE", 4);
        vx_put_le32(&b[o + 4], (length + 7) & ~7u);
        vx_put_le32(&b[o + 8], length);
        vx_put_le32(&b[o + 12], 0x12345678);  // no chunk's CRC
        vx_put_le32(&b[o + 16], rec);
        vx_put_le16(&b[o + 30], 40);
    }
    ASSERT_TRUE(vxtest::write_file(clip.path, b));
    std::vector<u8> pic(5000);
    for (size_t i = 0; i < pic.size(); i++)
        pic[i] = (u8)(i * 13 + 1);
    const int fd = open(clip.path.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    LirvoReader r{};
    ASSERT_EQ(lirvo_open_cached(&r, fd, nullptr), 0);
    EXPECT_EQ(appendPreview(&r, pic.data(), (u32)pic.size(), 5), 0) << r.error;
    // The damage's checks went past the whole-read budget.
    EXPECT_GT(r.crc_whole_bytes, 4 * b.size() + (64ull << 20));
    const u64 appended = (u64)vx_file_size(fd);
    EXPECT_EQ(appended, part_end + ((pic.size() + 55) & ~7u) + 96);
    EXPECT_EQ(appendPreview(&r, pic.data(), (u32)pic.size(), 5), 1) << r.error;
    EXPECT_EQ((u64)vx_file_size(fd), appended);
    lirvo_reader_close(&r);
    close(fd);
}
