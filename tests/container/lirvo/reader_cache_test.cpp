// Reader cache files: written after a scan, loaded into an equal reader,
// keyed and named by the clip's end, ignored when damaged or crafted, the
// folder rules, pruning and concurrent writers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/base/crc32c.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "core/container/lirvo/lirvo_sound.h"
#include "tests/container/lirvo/lirvo_test_clips.h"
#include "tests/support/test_util.h"

using vxtest::Clip;

namespace {

// Ties a reader's close to its scope. It also runs after a failed or skipped open, so r starts
// zeroed. The file descriptor is not part of this: the tests that open one close it themselves.
struct Reader {
    LirvoReader r{};
    ~Reader() { lirvo_reader_close(&r); }
};

// Options naming a cache folder; the text must outlive the options.
LirvoOpenOptions in_folder(const char *dir)
{
    LirvoOpenOptions o;
    // Clears the options not set here, so a field such as size_limit does not hold stack garbage.
    memset(&o, 0, sizeof o);
    o.cache_folder = dir;
    return o;
}
LirvoOpenOptions in_folder(const std::string &dir) { return in_folder(dir.c_str()); }

// The path in a note "written <path> (N bytes)".
std::string written_path(const LirvoReader &r)
{
    // Takes what lies between the first space and the last " (", so a path may itself hold spaces
    // or brackets. In "written /tmp/c/vx_a.rpvx (120 bytes)" a is 7 and b is 24, which gives the
    // 16 characters from index 8. A "not written" note has its first space earlier and yields no
    // path, so check for status 2 before using the result.
    std::string n = r.cache_note;
    const size_t a = n.find(' '), b = n.rfind(" (");
    return a == std::string::npos || b == std::string::npos ? "" : n.substr(a + 1, b - a - 1);
}

void expect_same_list(const LirvoKindEntry *a, i32 na, const LirvoKindEntry *b, i32 nb, const char *what)
{
    // The counts come first so that the loop stays inside both lists. A failed ASSERT leaves only
    // this helper; the calling test goes on.
    ASSERT_EQ(na, nb) << what;
    for (i32 i = 0; i < na; i++) {
        ASSERT_EQ(a[i].key, b[i].key) << what << " " << i;
        ASSERT_EQ(a[i].secondary, b[i].secondary) << what << " " << i;
        ASSERT_EQ(a[i].chunk, b[i].chunk) << what << " " << i;
    }
}

// Every field the cache carries or the finish derives from it.
void expect_same(const LirvoReader &a, const LirvoReader &b)
{
    // The cache status and note are left out on purpose: they tell a written cache from a loaded
    // one, so they differ between readers that agree on the clip.
    EXPECT_EQ(a.file_size, b.file_size);
    EXPECT_EQ(a.filter_id, b.filter_id);
    EXPECT_EQ(a.filter_on, b.filter_on);
    EXPECT_EQ(a.open_mode, b.open_mode);
    EXPECT_EQ(a.elected, b.elected);
    ASSERT_EQ(a.n_chunks, b.n_chunks);
    for (i32 i = 0; i < a.n_chunks; i++) {
        // ASSERT rather than EXPECT here: the comparison ends at the first chunk that differs
        // instead of printing a failure for each one after it. The trace adds its index.
        const LirvoChunk &x = a.chunks[i], &y = b.chunks[i];
        SCOPED_TRACE(i);
        ASSERT_EQ(x.offset, y.offset);
        ASSERT_EQ(x.timestamp, y.timestamp);
        ASSERT_EQ(x.tag, y.tag);
        ASSERT_EQ(x.stride, y.stride);
        ASSERT_EQ(x.length, y.length);
        ASSERT_EQ(x.sequence, y.sequence);
        ASSERT_EQ(x.prev_stride, y.prev_stride);
        ASSERT_EQ(x.recording_id, y.recording_id);
        ASSERT_EQ(x.flags, y.flags);
        ASSERT_EQ(x.head_length, y.head_length);
        ASSERT_EQ(x.a, y.a);
        ASSERT_EQ(x.b, y.b);
        ASSERT_EQ(x.c, y.c);
        ASSERT_EQ(x.d, y.d);
    }
    ASSERT_EQ(a.n_unconfirmed, b.n_unconfirmed);
    for (i32 i = 0; i < a.n_unconfirmed; i++) {
        EXPECT_EQ(a.unconfirmed[i].offset, b.unconfirmed[i].offset);
        EXPECT_EQ(a.unconfirmed[i].tag, b.unconfirmed[i].tag);
        EXPECT_EQ(a.unconfirmed[i].sequence, b.unconfirmed[i].sequence);
        EXPECT_EQ(a.unconfirmed[i].timestamp, b.unconfirmed[i].timestamp);
    }
    ASSERT_EQ(a.n_damaged, b.n_damaged);
    for (i32 i = 0; i < a.n_damaged; i++) {
        EXPECT_EQ(a.damaged[i].start, b.damaged[i].start);
        EXPECT_EQ(a.damaged[i].end, b.damaged[i].end);
    }
    EXPECT_EQ(a.n_quick, b.n_quick);
    EXPECT_EQ(a.n_foreign_bad, b.n_foreign_bad);
    EXPECT_EQ(a.n_crc_mismatch, b.n_crc_mismatch);
    EXPECT_EQ(a.n_foreign_valid, b.n_foreign_valid);
    EXPECT_EQ(a.n_resync, b.n_resync);
    EXPECT_EQ(a.trailer_found, b.trailer_found);
    EXPECT_EQ(a.trailer_offset, b.trailer_offset);
    EXPECT_EQ(a.trailer_end_index, b.trailer_end_index);
    EXPECT_EQ(a.trailer_stored, b.trailer_stored);
    EXPECT_EQ(a.trailer_header_offset, b.trailer_header_offset);
    EXPECT_EQ(a.trailer_part_bytes, b.trailer_part_bytes);
    EXPECT_EQ(a.trailer_frames_part, b.trailer_frames_part);
    EXPECT_EQ(a.trailer_flags, b.trailer_flags);
    EXPECT_EQ(a.trailer_frames_total, b.trailer_frames_total);
    EXPECT_EQ(a.end_index_used, b.end_index_used);
    ASSERT_EQ(a.n_index_read, b.n_index_read);
    for (i32 i = 0; i < a.n_index_read; i++)
        EXPECT_EQ(a.index_read[i], b.index_read[i]);
    EXPECT_EQ(a.header_present, b.header_present);
    EXPECT_EQ(a.header_offset, b.header_offset);
    EXPECT_EQ(a.header_chunk, b.header_chunk);
    EXPECT_EQ(a.header_field_list_length, b.header_field_list_length);
    EXPECT_EQ(a.n_parts, b.n_parts);
    EXPECT_EQ(a.n_dup_frames, b.n_dup_frames);
    expect_same_list(a.frames, a.n_frames, b.frames, b.n_frames, "frames");
    expect_same_list(a.tables, a.n_tables, b.tables, b.n_tables, "tables");
    expect_same_list(a.blobs, a.n_blobs, b.blobs, b.n_blobs, "blobs");
    expect_same_list(a.meta_by_frame, a.n_meta_by_frame, b.meta_by_frame, b.n_meta_by_frame, "meta by frame");
    expect_same_list(a.meta_by_seq, a.n_meta_by_seq, b.meta_by_seq, b.n_meta_by_seq, "meta by sequence");
    expect_same_list(a.sound_list, a.n_sound_list, b.sound_list, b.n_sound_list, "sound");
    expect_same_list(a.gyro_list, a.n_gyro_list, b.gyro_list, b.n_gyro_list, "gyro");
    for (i32 i = 0; i < a.n_frames; i++)
        EXPECT_EQ(a.slot_pos[i], b.slot_pos[i]);
    EXPECT_STREQ(a.notes, b.notes);
    EXPECT_EQ(a.n_sound, b.n_sound);
    EXPECT_EQ(a.n_gyro, b.n_gyro);
    EXPECT_EQ(a.audio_first, b.audio_first);
    EXPECT_EQ(a.audio_total, b.audio_total);
    EXPECT_EQ(a.audio_frame_bytes, b.audio_frame_bytes);
    EXPECT_EQ(a.audio_monotonic, b.audio_monotonic);
}

// The time as it stands in a cache file's name: whole seconds scaled to nanoseconds, with the
// fraction dropped. Two changes within one second therefore give the same value, and only the size
// and the key can tell those clips apart.
u64 mtime_key(const std::string &path)
{
    struct stat st;
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return (u64)st.st_mtim.tv_sec * 1000000000ull;
}

// Independent LEB128 writer for crafted cache bodies.
void leb(std::vector<u8> *b, u64 v)
{
    // Seven bits a byte, lowest first, with the top bit set while more follow. 300 becomes 0xAC
    // 0x02, and 0 still takes one byte.
    while (v >= 0x80) {
        b->push_back((u8)(v | 0x80));
        v >>= 7;
    }
    b->push_back((u8)v);
}

// A cache file with the given body: the 32 header bytes of a real one, the
// body and a fresh CRC.
std::vector<u8> with_body(const std::vector<u8> &real, const std::vector<u8> &body)
{
    // Keeping the real header means that magic, version, size, time, key and letter all match, so
    // the outcome of a load depends on the body alone.
    std::vector<u8> f(32 + body.size() + 4);
    memcpy(f.data(), real.data(), 32);
    // An empty vector may return a null data pointer, which memcpy must not be given even for a
    // length of 0.
    if (!body.empty())
        memcpy(f.data() + 32, body.data(), body.size());
    // The checksum covers header and body but not its own four bytes, so it has to be computed
    // after both are in place.
    vx_put_le32(f.data() + f.size() - 4, crc32c_update(0, f.data(), f.size() - 4));
    return f;
}

// Makes the checksum match again after an edit. Without it a changed header field would be refused
// for the CRC and its own check would never be reached.
void fix_crc(std::vector<u8> *f) { vx_put_le32(f->data() + f->size() - 4, crc32c_update(0, f->data(), f->size() - 4)); }

// The 19 reader fields, all zero.
std::vector<u8> zero_fields()
{
    // A zero field takes a single byte, so 19 bytes are 19 fields. Four list counts follow them in
    // a body, beginning with chunks, unconfirmed entries and damaged areas, which makes 23 bytes
    // the shortest body that loads.
    return std::vector<u8>(19, 0);
}

}  // namespace

// Opens each clip three times: with an empty folder (status 2, file written), with the folder now
// filled (status 1, loaded) and without a cache (status 0). All three readers must agree, and the
// file's name is worked out here independently of the reader.
TEST(reader_cache, WrittenAfterTheScanAndLoadedIntoAnEqualReader)
{
    LwClipSpec flipped;
    lw_preset("clean", &flipped);
    LwDamage d;
    d.kind = LW_DAMAGE_FLIP_PAYLOAD;
    d.chunk = 20;
    flipped.damage.push_back(d);  // a chunk the end index names, now unconfirmed
    struct Case {
        const char *name;
        LwClipSpec spec;
        // X when the name's key comes from the trailer and the end index, T when it comes from a
        // checksum over the clip's last bytes.
        char letter;
    } cases[] = {// The foreign prefix moves the chunks: the trailer's end-index offset
                 // no longer names a VXPX, so the tail keys the cache.
                 {"noindex", {}, 'T'}, {"cut", {}, 'T'}, {"foreign", {}, 'T'}, {"chainonly", {}, 'T'},
                 {"sound", {}, 'X'}, {"flipped", flipped, 'X'}};
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        // "flipped" is no preset: its spec was built above, and loading one here would lose the
        // damage.
        if (strcmp(c.name, "flipped"))
            lw_preset(c.name, &c.spec);
        Clip clip(c.spec);
        vxtest::TempDir cache;
        const LirvoOpenOptions o = in_folder(cache.path());
        ASSERT_EQ(clip.open(&o), 0);
        EXPECT_EQ(clip.r.cache_status, 2) << clip.r.cache_note;
        const std::string path = written_path(clip.r);
        const std::vector<u8> file = vxtest::read_file(path);
        ASSERT_FALSE(file.empty()) << clip.r.cache_note;
        EXPECT_EQ(std::string(clip.r.cache_note),
                  "written " + path + " (" + std::to_string(file.size()) + " bytes)");
        // The name: folder, size, modification time, key, letter.
        const std::vector<u8> bytes = vxtest::read_file(clip.path);
        u32 key;
        if (c.letter == 'X') {
            ASSERT_TRUE(clip.r.trailer_found);
            const u64 x = clip.r.trailer_end_index;
            // Keeps the reads of the tag and of the word at byte 12 inside the clip.
            ASSERT_LT(x + 40, bytes.size());
            ASSERT_EQ(vx_le32(&bytes[x]), LIRVO_TAG_VXPX);
            // The offset is cut to its low 32 bits before the multiplication, which then wraps
            // modulo 2^32. The result is mixed with the little-endian word 12 bytes into the end
            // index.
            key = ((u32)clip.r.trailer_offset * 0x9E3779B1u) ^ vx_le32(&bytes[x + 12]);
        } else {
            // The last 64 KiB, or the whole clip when it is shorter; without the minimum the start
            // would fall before the buffer.
            const size_t n = std::min<size_t>(bytes.size(), 64u << 10);
            key = crc32c_update(0, bytes.data() + bytes.size() - n, n);
        }
        char want[600];
        // Size and time take 16 hex digits each and the key 8, all padded with zeros: a clip of
        // 4,096 bytes starts with vx_0000000000001000_. The casts match the llx format whatever
        // type u64 is.
        snprintf(want, sizeof want, "%s/vx_%016llx_%016llx_%08x_%c.rpvx", cache.path().c_str(),
                 (unsigned long long)bytes.size(), (unsigned long long)mtime_key(clip.path), key, c.letter);
        EXPECT_EQ(path, want);
        EXPECT_EQ(vxtest::names_in(cache.path()).size(), 1u);
        if (!strcmp(c.name, "flipped")) {
            // Makes sure this case has an unconfirmed entry, so the comparison below covers a list
            // that is not empty.
            EXPECT_EQ(clip.r.n_unconfirmed, 1);
        }
        if (!strcmp(c.name, "cut") || !strcmp(c.name, "chainonly")) {
            // The same for the list of index reads, which these two clips fill.
            EXPECT_GT(clip.r.n_index_read, 0);
        }

        Reader again;
        // Same descriptor and untouched clip, so size, time and key lead to the name just written.
        ASSERT_EQ(lirvo_open_cached(&again.r, clip.fd, &o), 0);
        EXPECT_EQ(again.r.cache_status, 1);
        EXPECT_EQ(std::string(again.r.cache_note), "from cache " + path);
        expect_same(clip.r, again.r);
        // An open without a cache agrees too.
        Reader plain;
        // Null options fall back to the process-wide default folder. Status 0 relies on no default
        // being set at this point.
        ASSERT_EQ(lirvo_open_cached(&plain.r, clip.fd, nullptr), 0);
        EXPECT_EQ(plain.r.cache_status, 0);
        expect_same(plain.r, again.r);
    }
}

// Each bad file is stored under the exact name the reader looks up. The open must then scan the
// clip as if there were no cache, give the same result and replace the file with one identical to
// the first.
TEST(reader_cache, DamagedOrCraftedCacheFilesAreIgnored)
{
    LwClipSpec s;
    lw_preset("noindex", &s);
    Clip clip(s);
    vxtest::TempDir cache;
    const LirvoOpenOptions o = in_folder(cache.path());
    ASSERT_EQ(clip.open(&o), 0);
    const std::string path = written_path(clip.r);
    const std::vector<u8> good = vxtest::read_file(path);
    // Header and checksum take 36 bytes, so this guarantees a body and makes the "36 bytes" case a
    // real truncation.
    ASSERT_GT(good.size(), 37u);
    const std::vector<u8> body(good.begin() + 32, good.end() - 4);

    // Works on a copy, so every case starts from the intact file and differs from it in one
    // respect.
    auto mutate = [&](void (*fn)(std::vector<u8> *)) {
        std::vector<u8> f = good;
        fn(&f);
        return f;
    };
    std::vector<u8> count_too_big = zero_fields(), beyond = zero_fields(), bad_kind = zero_fields();
    // A chunk count of 2^40, six bytes as a varint, with no records behind it.
    leb(&count_too_big, 1ull << 40);
    // One chunk record just past the clip's end.
    leb(&beyond, 1);
    beyond.push_back(2);
    // Zigzag stores a positive n as 2n: for a clip of 1,000 bytes this writes 2,016, which reads
    // back as 1,008, past the end.
    leb(&beyond, (clip.m.file_size + 8) << 1);  // zigzag of a positive offset
    for (int i = 0; i < 12; i++)
        leb(&beyond, i < 4 ? 40 : 0);
    for (int i = 0; i < 3; i++)
        leb(&beyond, 0);
    // One damaged area after no chunks and no unconfirmed entries.
    auto with_area = [](u64 start, u64 end) {
        std::vector<u8> b = zero_fields();
        leb(&b, 0);
        leb(&b, 0);
        leb(&b, 1);
        leb(&b, start);
        leb(&b, end);
        // The last of the four counts. Without it the body would end early, and the area cases
        // would fail for that instead of for their bounds.
        leb(&b, 0);
        return b;
    };
    leb(&bad_kind, 1);
    bad_kind.push_back(12);
    for (int i = 0; i < 12; i++)
        leb(&bad_kind, 0);
    for (int i = 0; i < 3; i++)
        leb(&bad_kind, 0);
    // Over-long varints in the trailer offset (a u64 field; everything else
    // zero, which loads when the varint is sound: see the control below).
    auto with_trailer_offset = [](std::vector<u8> varint) {
        // The trailer offset is the eleventh of the 19 fields: ten zero bytes stand before it,
        // eight after it, and then the four list counts. A one-byte varint gives the 23-byte
        // minimum.
        std::vector<u8> b(10 + varint.size() + 8 + 4, 0);
        std::copy(varint.begin(), varint.end(), b.begin() + 10);
        return b;
    };
    // 64 bits at seven a byte need at most ten bytes. The first vector gets ten continuation bytes
    // and then an eleventh, so its value is 0 and only its length is wrong.
    std::vector<u8> eleven(10, 0x80), tenth(9, 0xFF), trailing = body;
    eleven.push_back(0);
    // Nine bytes of 0xFF fill bits 0 to 62, which leaves room for bit 63 alone in the tenth. 0x02
    // would set bit 64.
    tenth.push_back(0x02);
    eleven = with_trailer_offset(eleven);
    tenth = with_trailer_offset(tenth);
    // A complete, valid body with one byte too many before the checksum.
    trailing.push_back(0);
    struct Case {
        const char *name;
        std::vector<u8> file;
    } cases[] = {
        {"last byte flipped", mutate([](std::vector<u8> *f) { f->back() ^= 1; })},
        {"36 bytes", std::vector<u8>(good.begin(), good.begin() + 36)},
        {"truncated", std::vector<u8>(good.begin(), good.end() - 1)},
        {"magic", mutate([](std::vector<u8> *f) { (*f)[0] = 'Q'; fix_crc(f); })},
        {"version", mutate([](std::vector<u8> *f) { (*f)[4] = 2; fix_crc(f); })},
        {"file size", mutate([](std::vector<u8> *f) { (*f)[8] ^= 8; fix_crc(f); })},
        {"modification time", mutate([](std::vector<u8> *f) { (*f)[20] ^= 1; fix_crc(f); })},
        {"key", mutate([](std::vector<u8> *f) { (*f)[24] ^= 1; fix_crc(f); })},
        {"letter", mutate([](std::vector<u8> *f) { (*f)[28] = 'X'; fix_crc(f); })},
        {"eleven-byte varint", with_body(good, eleven)},
        {"tenth byte beyond bit 63", with_body(good, tenth)},
        {"count above the file size", with_body(good, count_too_big)},
        {"chunk beyond the clip", with_body(good, beyond)},
        {"unknown kind byte", with_body(good, bad_kind)},
        {"damaged area ending before it starts", with_body(good, with_area(200, 100))},
        {"damaged area beyond the clip", with_body(good, with_area(0, clip.m.file_size + 1))},
        {"body does not end at the CRC", with_body(good, trailing)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(vxtest::write_file(path, c.file));
        Reader r;
        ASSERT_EQ(lirvo_open_cached(&r.r, clip.fd, &o), 0);
        EXPECT_EQ(r.r.cache_status, 2) << r.r.cache_note;
        expect_same(clip.r, r.r);
        // Compared inside EXPECT_TRUE so that a mismatch does not print both files byte by byte.
        EXPECT_TRUE(vxtest::read_file(path) == good);  // rewritten
    }

    // A damaged area up to the clip's end is kept.
    ASSERT_TRUE(vxtest::write_file(path, with_body(good, with_area(0, clip.m.file_size))));
    {
        Reader r;
        ASSERT_EQ(lirvo_open_cached(&r.r, clip.fd, &o), 0);
        // An end equal to the file size is accepted, while one byte more is refused in the table
        // above. It also shows that bodies from with_area are well formed, so those two refusals
        // come from the area's values.
        EXPECT_EQ(r.r.cache_status, 1);
        ASSERT_EQ(r.r.n_damaged, 1);
        EXPECT_EQ(r.r.damaged[0].end, clip.m.file_size);
    }

    // Control: hand-made bodies with no chunks are accepted as they stand,
    // including a ten-byte varint whose last byte carries bit 63.
    std::vector<u8> top(9, 0xFF);
    top.push_back(0x01);
    const std::pair<std::vector<u8>, u64> controls[] = {{with_trailer_offset({0}), 0},
                                                        {with_trailer_offset(top), ~0ull}};
    for (const auto &[b, trailer_offset] : controls) {
        ASSERT_TRUE(vxtest::write_file(path, with_body(good, b)));
        Reader r;
        ASSERT_EQ(lirvo_open_cached(&r.r, clip.fd, &o), 0);
        EXPECT_EQ(r.r.cache_status, 1);
        // The clip does have frames, so counts of zero show that the reader took the hand-made
        // body and did not scan.
        EXPECT_EQ(r.r.n_chunks, 0);
        EXPECT_EQ(r.r.n_frames, 0);
        EXPECT_EQ(r.r.trailer_offset, trailer_offset);
    }
}

// The default folder is state of the whole process. It is set and cleared again here because opens
// with null options, in this test and in others, depend on it.
TEST(reader_cache, FolderRules)
{
    LwClipSpec s;
    lw_preset("noindex", &s);
    Clip clip(s);
    vxtest::TempDir cache;
    const int fd = vxtest::open_read(clip.path);

    // The default folder: stored without trailing separators, used when the
    // options name none, overridden by an empty text.
    lirvo_set_cache_dir((cache.path() + "//").c_str());
    // The argument was a temporary string that is gone by now, so this also shows that the setter
    // keeps its own copy.
    EXPECT_EQ(std::string(lirvo_cache_dir()), cache.path());
    {
        LirvoOpenOptions none = in_folder("");
        Reader r;
        ASSERT_EQ(lirvo_open_cached(&r.r, fd, &none), 0);
        EXPECT_EQ(r.r.cache_status, 0);
        EXPECT_STREQ(r.r.cache_note, "");
        EXPECT_TRUE(vxtest::names_in(cache.path()).empty());
    }
    {
        Reader r;
        ASSERT_EQ(lirvo_open_cached(&r.r, fd, nullptr), 0);
        EXPECT_EQ(r.r.cache_status, 2);
        EXPECT_EQ(vxtest::names_in(cache.path()).size(), 1u);
    }
    lirvo_set_cache_dir("/");
    // The root is the exception to the trimming: without its only separator it would become the
    // empty text, which means no folder.
    EXPECT_STREQ(lirvo_cache_dir(), "/");
    lirvo_set_cache_dir(std::string(600, 'a').c_str());
    // Longer texts are cut to 511 characters, not refused.
    EXPECT_EQ(strlen(lirvo_cache_dir()), 511u);
    lirvo_set_cache_dir(nullptr);
    // Null clears the default, and the getter then returns an empty text rather than a null
    // pointer.
    EXPECT_STREQ(lirvo_cache_dir(), "");

    // A missing folder, and one too long for a path: not written, the open
    // still succeeds.
    const std::string missing = cache.file("no/such/folder");
    // 521 characters, more than the 511 a default folder keeps; here the folder comes in through
    // the options.
    const std::string too_long = "/" + std::string(520, 'x');
    for (const std::string &dir : {missing, too_long}) {
        SCOPED_TRACE(dir.size());
        LirvoOpenOptions o = in_folder(dir);
        Reader r;
        ASSERT_EQ(lirvo_open_cached(&r.r, fd, &o), 0);
        EXPECT_EQ(r.r.cache_status, 3);
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test.
        EXPECT_EQ(std::string(r.r.cache_note).rfind("not written ", 0), 0u) << r.r.cache_note;
        EXPECT_GT(r.r.n_frames, 0);
    }
    Reader missing_r;
    LirvoOpenOptions mo = in_folder(missing);
    lirvo_open_cached(&missing_r.r, fd, &mo);
    // For a missing folder the note still ends in a byte count, and that count is not 0.
    EXPECT_NE(std::string(missing_r.r.cache_note).find(" bytes)"), std::string::npos);
    EXPECT_EQ(std::string(missing_r.r.cache_note).find("(0 bytes)"), std::string::npos);

    // Trust-index mode writes nothing.
    vxtest::TempDir other;
    LirvoOpenOptions o = in_folder(other.path());
    lirvo_set_trust_index(1);
    Reader t;
    // The result is held back until the process-wide switch is off again. An ASSERT on the call
    // itself could leave the test with trust-index mode still on for the tests after it.
    const int rc = lirvo_open_cached(&t.r, fd, &o);
    lirvo_set_trust_index(0);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(vxtest::names_in(other.path()).empty());
    EXPECT_NE(t.r.cache_status, 2);
    close(fd);
}

// A name must change with each thing it is built from: here first the clip's tail with size and
// time held equal, then the size.
TEST(reader_cache, NamesFollowTheClipsEnd)
{
    // Two clips that differ only in their last byte (no end index), the same
    // modification time: different tail keys.
    LwClipSpec s;
    lw_preset("noindex", &s);
    Clip a(s);
    std::vector<u8> b = vxtest::read_file(a.path);
    b.back() ^= 1;
    const std::string other = a.dir.file("b.lirvo");
    ASSERT_TRUE(vxtest::write_file(other, b));
    // Access time first, modification time second. Both clips get the same pair, so the key is all
    // that can tell their names apart.
    struct timespec ts[2] = {{1700000000, 0}, {1700000000, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, a.path.c_str(), ts, 0), 0);
    ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), ts, 0), 0);
    vxtest::TempDir cache;
    LirvoOpenOptions o = in_folder(cache.path());
    Reader ra, rb, rl;
    const int fa = vxtest::open_read(a.path), fb = vxtest::open_read(other);
    ASSERT_EQ(lirvo_open_cached(&ra.r, fa, &o), 0);
    ASSERT_EQ(lirvo_open_cached(&rb.r, fb, &o), 0);
    const std::string na = written_path(ra.r), nb = written_path(rb.r);
    EXPECT_NE(na, nb);
    // The last 15 characters are the key (8), an underscore, the letter and ".rpvx" (5). What
    // remains is folder, size and time.
    EXPECT_EQ(na.substr(0, na.size() - 15), nb.substr(0, nb.size() - 15));  // size and time agree
    EXPECT_NE(na.find("_17979cfe362a0000_"), std::string::npos) << "whole seconds x 10^9";

    // The size limit is part of the name.
    o.size_limit = a.m.file_size - 4096;
    // The same clip read as 4,096 bytes shorter. The limit takes the place of the file size in the
    // name, so the first file is not found and a new one is written.
    ASSERT_EQ(lirvo_open_cached(&rl.r, fa, &o), 0);
    EXPECT_EQ(rl.r.cache_status, 2);
    char size_hex[32];
    snprintf(size_hex, sizeof size_hex, "vx_%016llx_", (unsigned long long)o.size_limit);
    EXPECT_NE(written_path(rl.r).find(size_hex), std::string::npos) << rl.r.cache_note;
    EXPECT_EQ(vxtest::names_in(cache.path()).size(), 3u);
    close(fa);
    close(fb);
}

// Pruning runs when a cache file is written and has two limits, 64 files and 64 MiB. The first
// half stays far below the byte limit with 70 files of 10 KiB; the second reaches it with three
// files.
TEST(reader_cache, PruningKeepsTheNewest64VxFiles)
{
    LwClipSpec s;
    lw_preset("noindex", &s);
    Clip clip(s);
    vxtest::TempDir cache;
    const std::string dir = cache.path();
    std::vector<u8> ten(10240, 0x11);
    for (int i = 0; i < 70; i++) {
        const std::string f = dir + "/vx_old" + std::to_string(100 + i) + ".rpvx";
        ASSERT_TRUE(vxtest::write_file(f, ten));
        // One second apart, so a higher number is newer and the order of removal is fixed.
        struct timespec ts[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
    }
    // Not ours to delete: other names, a folder and a link of the pattern.
    ASSERT_TRUE(vxtest::write_file(dir + "/keep.rpvx", ten));
    ASSERT_TRUE(vxtest::write_file(dir + "/vx_keep.rpvx.tmp", ten));
    ASSERT_EQ(mkdir((dir + "/vx_dir.rpvx").c_str(), 0700), 0);
    vxtest::TempDir elsewhere;
    ASSERT_TRUE(vxtest::write_file(elsewhere.file("target"), ten));
    ASSERT_EQ(symlink(elsewhere.file("target").c_str(), (dir + "/vx_link.rpvx").c_str()), 0);
    // Older than every numbered file, so these would be the first to go if pruning counted them.
    // The link is not in the list because utimensat without flags follows it and would date its
    // target.
    struct timespec old[2] = {{1500000000, 0}, {1500000000, 0}};
    for (const char *n : {"/keep.rpvx", "/vx_keep.rpvx.tmp", "/vx_dir.rpvx"})
        utimensat(AT_FDCWD, (dir + n).c_str(), old, 0);

    LirvoOpenOptions o = in_folder(dir);
    ASSERT_EQ(clip.open(&o), 0);
    ASSERT_EQ(clip.r.cache_status, 2);
    const std::vector<std::string> left = vxtest::names_in(dir);
    for (int i = 0; i < 70; i++) {
        const std::string n = "vx_old" + std::to_string(100 + i) + ".rpvx";
        // 70 old files and the new one make 71. Keeping 64 removes the seven oldest, numbers 0 to
        // 6.
        EXPECT_EQ(std::count(left.begin(), left.end(), n), i >= 7 ? 1 : 0) << n;
    }
    for (const char *n : {"keep.rpvx", "vx_keep.rpvx.tmp", "vx_dir.rpvx", "vx_link.rpvx"})
        EXPECT_EQ(std::count(left.begin(), left.end(), n), 1) << n;
    // 63 old files, the new one and the four entries that pruning must leave alone.
    EXPECT_EQ(left.size(), 63u + 1u + 4u);
    EXPECT_FALSE(vxtest::read_file(elsewhere.file("target")).empty());

    // The byte limit: two sparse 40 MiB files behind the new one; the older
    // pushes the total past 64 MiB.
    vxtest::TempDir big;
    for (int i = 0; i < 2; i++) {
        const std::string f = big.file("vx_big" + std::to_string(i) + ".rpvx");
        const int fd = open(f.c_str(), O_CREAT | O_WRONLY, 0600);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so the test needs little disk space and the limit
        // has to go by file length.
        ASSERT_EQ(ftruncate(fd, 40 << 20), 0);
        close(fd);
        struct timespec ts[2] = {{1600000000 + i, 0}, {1600000000 + i, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, f.c_str(), ts, 0), 0);
    }
    LirvoOpenOptions ob = in_folder(big.path());
    Reader r;
    ASSERT_EQ(lirvo_open_cached(&r.r, clip.fd, &ob), 0);
    const std::vector<std::string> kept = vxtest::names_in(big.path());
    // The new file and one of 40 MiB fit into 64 MiB; the second would bring the total above 80.
    // The newer vx_big1 therefore stays and vx_big0 goes.
    EXPECT_EQ(kept.size(), 2u);
    EXPECT_EQ(std::count(kept.begin(), kept.end(), "vx_big1.rpvx"), 1);
}

// Four threads open one clip at the same moment, each with its own descriptor and reader, so the
// cache folder is what they compete for.
TEST(reader_cache, ConcurrentWritersLeaveOneWholeFile)
{
    LwClipSpec s;
    lw_preset("noindex", &s);
    Clip clip(s);
    vxtest::TempDir cache;
    const LirvoOpenOptions o = in_folder(cache.path());
    // Each thread writes only its own element, and the array is read after the joins, so no lock
    // is needed. A failed open leaves 0, which the check below rejects.
    int status[4] = {0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; i++)
        threads.emplace_back([&, i] {
            const int fd = vxtest::open_read(clip.path);
            LirvoReader r{};
            if (lirvo_open_cached(&r, fd, &o) == 0)
                status[i] = r.cache_status;
            lirvo_reader_close(&r);
            close(fd);
        });
    for (std::thread &t : threads)
        t.join();
    // 2 for a thread that wrote the file itself, 1 for one that came late enough to load
    // another's.
    for (int st : status)
        EXPECT_TRUE(st == 1 || st == 2) << st;
    EXPECT_EQ(vxtest::names_in(cache.path()).size(), 1u);  // no temporary file left
    ASSERT_EQ(clip.open(&o), 0);
    // Loading proves that the file left behind is whole, whichever thread wrote it last.
    EXPECT_EQ(clip.r.cache_status, 1);
}

TEST(reader_cache, OnlyRegularCacheFilesAreOpened)
{
    // A FIFO under the cache file's name: opening it for reading would wait
    // for a writer, and the clip's open with it. A helper offers a writer for
    // as long as the open runs (so that an open that waits ends) and notes
    // whether a reader ever held the FIFO open.
    LwClipSpec s;
    lw_preset("noindex", &s);
    Clip clip(s);
    vxtest::TempDir cache;
    const LirvoOpenOptions o = in_folder(cache.path());
    vxtest::TempDir first;
    const LirvoOpenOptions f = in_folder(first.path());
    // This open into a second folder only serves to learn the file name. The name depends on the
    // clip and not on the folder, so the FIFO can take it in the folder under test. The result is
    // also the reference for the comparison at the end.
    ASSERT_EQ(clip.open(&f), 0);
    const std::string written = written_path(clip.r);
    const std::string fifo = cache.path() + written.substr(written.rfind('/'));
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::atomic<bool> done{false}, reader_seen{false};
    std::thread writer([&] {
        while (!done.load()) {
            // Succeeds on the FIFO only while a reader holds it; once the
            // new cache file replaced it, that file is opened instead.
            const int w = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            struct stat st;
            // The type is checked on the open descriptor, not on the path, since the path may
            // change from the FIFO to a regular file at any moment.
            if (w >= 0 && fstat(w, &st) == 0 && S_ISFIFO(st.st_mode))
                reader_seen = true;
            if (w >= 0)
                close(w);
            std::this_thread::yield();
        }
    });
    Reader r;
    // No ASSERT may come before the join: leaving the test with the thread still joinable would
    // end the whole process.
    const int rc = lirvo_open_cached(&r.r, clip.fd, &o);
    done = true;
    writer.join();
    EXPECT_FALSE(reader_seen.load()) << "the FIFO was opened";
    ASSERT_EQ(rc, 0);
    // Either outcome of the write is allowed; what counts is that nothing was loaded and that the
    // scan gave the full result.
    EXPECT_NE(r.r.cache_status, 1);
    expect_same(clip.r, r.r);
}
