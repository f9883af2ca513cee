// MP4 sound entries from the MP4 test writer: the box walk, the track
// description (AAC configurations, sample entry versions, edit lists and
// iTunSMPB), the access-unit table for every size and offset box, bad
// input (each box size damaged in turn, bad tables, descriptors and tags),
// the 32 MiB movie limit, and the plan on RAW-ZIP clips.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/clip/audio_read.h"
#include "core/clip/mp4_sound.h"
#include "core/clip/timeline.h"
#include "tests/clip/clip_test_util.h"
#include "tests/clip/timeline_test_util.h"
#include "tests/support/test_util.h"
#include "tools/mp4build/mp4_build.h"

namespace {

// Bytes around the MP4 in the test file: reads must stay between them.
constexpr u64 LEAD = 37, TAIL = 29;

// Serves the reads of one made-up descriptor from memory (and zero bytes
// for `zeros` more) and logs them.
class MemFile {
public:
    // A made-up number that no system call sees. The callbacks refuse other descriptors, so code
    // that loses track of the one it was given gets -1 instead of data.
    static constexpr int FD = 0x5EED;

    // The callbacks take no context argument, so the file they serve lives in static members and a
    // second live MemFile would redirect the first one's reads. The vector is borrowed, not
    // copied, and must outlive the object. The log starts empty for each new object.
    explicit MemFile(const std::vector<uint8_t> &bytes, u64 zeros = 0)
    {
        bytes_ = &bytes;
        zeros_ = zeros;
        log_.clear();
        prev_ = vx_file_set_ops(&ops_);
    }
    // Puts back the table that was installed before. Copying is deleted because a copy would
    // restore it a second time, possibly under a later MemFile.
    ~MemFile() { vx_file_set_ops(prev_); }
    MemFile(const MemFile &) = delete;
    const std::vector<std::pair<u64, u64>> &log() const { return log_; }

private:
    // Behaves like a positioned read: short at the end, 0 at or past it. With 10 real bytes and 5
    // zeros, a read of 8 at offset 6 gives k = 8 and real = 4, so 4 bytes are copied and 4 are
    // zeroed.
    static int64_t read_at(int fd, void *buf, size_t n, uint64_t offset)
    {
        // Logged before the checks, so a refused or out-of-range request still shows up in the
        // tests that look at offsets and lengths.
        log_.push_back({offset, n});
        const u64 total = bytes_->size() + zeros_;
        if (fd != FD)
            return -1;
        if (offset >= total)
            return 0;
        const u64 k = std::min<u64>(n, total - offset);
        // The comparison comes first because the sizes are unsigned: for an offset in the zero
        // tail, the subtraction would wrap to a huge count.
        const u64 real = offset < bytes_->size() ? std::min<u64>(k, bytes_->size() - offset) : 0;
        if (real)
            memcpy(buf, bytes_->data() + offset, real);
        memset((u8 *)buf + real, 0, k - real);
        return (int64_t)k;
    }
    static int64_t size(int fd) { return fd == FD ? (int64_t)(bytes_->size() + zeros_) : -1; }
    static int64_t mtime(int) { return 0; }

    static inline const std::vector<uint8_t> *bytes_;
    static inline u64 zeros_;
    static inline std::vector<std::pair<u64, u64>> log_;
    static inline const VxFileOps ops_ = {read_at, size, mtime};
    const VxFileOps *prev_;
};

// The result code starts at -99, which is neither success nor refusal, so a description that was
// not made cannot pass for either.
struct Described {
    int rc = -99;
    TimelineAudio a{};
    bool reads_inside = true;  // every read lay inside the entry
    u64 largest_read = 0;
};

// Puts the MP4 at offset LEAD between two different non-zero fill values, so the entry neither
// starts at file offset 0 nor ends with the file. A reader that forgets the entry's offset or size
// meets junk.
std::vector<uint8_t> framed(const std::vector<uint8_t> &mp4)
{
    std::vector<uint8_t> file(LEAD + mp4.size() + TAIL, 0xCD);
    memset(file.data(), 0xAB, LEAD);
    // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
    if (!mp4.empty())
        memcpy(file.data() + LEAD, mp4.data(), mp4.size());
    return file;
}

// Describes the MP4 placed between junk bytes.
Described describe(const std::vector<uint8_t> &mp4)
{
    const std::vector<uint8_t> file = framed(mp4);
    MemFile mem(file);
    Described d;
    d.rc = mp4_read_sound(MemFile::FD, LEAD, mp4.size(), &d.a);
    for (auto &r : mem.log()) {
        // Reads are half-open ranges: one that ends exactly at LEAD + mp4.size() is still inside.
        // One stray read is enough to turn the flag false for good.
        d.reads_inside = d.reads_inside && r.first >= LEAD && r.first + r.second <= LEAD + mp4.size();
        d.largest_read = std::max<u64>(d.largest_read, r.second);
    }
    return d;
}

// The access-unit table of the entry, offsets made relative to the MP4.
struct Table {
    i64 n = -99;
    std::vector<u64> offsets;
    std::vector<u32> sizes;
};

// Fills the description by hand instead of taking it from mp4_read_sound, so a table can be asked
// for with a count that disagrees with the file or for a track whose description was refused.
Table table_of(const std::vector<uint8_t> &mp4, i64 au_count)
{
    const std::vector<uint8_t> file = framed(mp4);
    MemFile mem(file);
    TimelineAudio a{};
    a.kind = CLIP_SOUND_MP4;
    a.out = 2;
    a.entry_offset = LEAD;
    a.entry_size = mp4.size();
    a.au_count = au_count;
    u64 *offsets = nullptr;
    u32 *sizes = nullptr;
    Table t;
    t.n = mp4_sample_table(MemFile::FD, &a, &offsets, &sizes);
    if (t.n > 0) {
        for (i64 i = 0; i < t.n; i++) {
            // The table holds positions in the whole file; taking LEAD off makes them comparable
            // with the offsets the writer reports.
            t.offsets.push_back(offsets[i] - LEAD);
            t.sizes.push_back(sizes[i]);
        }
    } else {
        // On refusal, both pointers must still be null, so a caller can free them without looking
        // at the result.
        EXPECT_EQ(offsets, nullptr);
        EXPECT_EQ(sizes, nullptr);
    }
    // The two arrays belong to the caller and come from the C allocator. After a refusal these
    // calls free null, which does nothing.
    free(offsets);
    free(sizes);
    return t;
}

// Overwrites a big-endian 32-bit field in place. There is no bounds check: four bytes must exist
// from `at` on.
void put32(std::vector<uint8_t> &b, u64 at, u32 v) { vx_put_be32(b.data() + at, v); }

// Offset of a box's payload byte.
u64 payload(const Mp4bResult &r, const std::string &type, u64 byte = 0)
{
    const Mp4bBox *b = mp4b_box(r, type);
    EXPECT_NE(b, nullptr) << type;
    // Uses the box's own header length, so the result holds for 8-byte and for 16-byte headers.
    // For a box that is not there it records a failure and returns 0, and the test goes on.
    return b ? b->offset + b->header_bytes + byte : 0;
}

Mp4bSpec with_units(int n, uint32_t size)
{
    Mp4bSpec s;
    s.au_sizes.assign((size_t)n, size);
    return s;
}

}  // namespace

TEST(Mp4Sound, FindBox)
{
    // [free 8][size 1: 64-bit size 24, "trak" with 8 payload bytes][size 0 "mdat", to the end: 4 bytes]
    std::vector<uint8_t> b = {0, 0, 0, 8, 'f', 'r', 'e', 'e', 0, 0, 0, 1, 't', 'r', 'a', 'k', 0, 0,
                              0, 0, 0, 0, 0, 24, 1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0, 'm', 'd', 'a',
                              't', 9, 9, 9, 9};
    // The buffer is 44 bytes: free at 0, trak at 8 with its payload at 24 after a 16-byte header,
    // mdat at 32 with its payload at 40. The expected pointers below follow from this.
    const Mp4Box v = {b.data(), b.size()};
    Mp4Box out;
    ASSERT_EQ(mp4_find_box(&v, "trak", nullptr, &out), 0);
    EXPECT_EQ(out.data, b.data() + 24);
    EXPECT_EQ(out.size, 8u);
    ASSERT_EQ(mp4_find_box(&v, "mdat", nullptr, &out), 0);
    EXPECT_EQ(out.data, b.data() + 40);
    EXPECT_EQ(out.size, 4u);
    // Starting past a hit finds the next one or none.
    EXPECT_EQ(mp4_find_box(&v, "free", b.data() + 8, &out), -1);
    ASSERT_EQ(mp4_find_box(&v, "mdat", b.data() + 32, &out), 0);
    EXPECT_EQ(mp4_find_box(&v, "mdat", b.data() + b.size(), &out), -1);
    // A start outside the view, one byte past its end or one byte before it, counts as no hit. A
    // start exactly at the end is allowed and finds nothing.
    EXPECT_EQ(mp4_find_box(&v, "mdat", b.data() + b.size() + 1, &out), -1);
    EXPECT_EQ(mp4_find_box(&v, "mdat", b.data() - 1, &out), -1);
    // The 64-bit size of trak counts its whole header: 4 + 4 + 8 bytes and then 8 of payload.
    EXPECT_EQ(be64(b.data() + 16), 24u);

    struct Case {
        const char *what;
        u32 size;     // the first box's size field
        size_t view;  // bytes of the view
        int rc;       // looking for "mdat"
    } cases[] = {
        {"size below the header", 7, b.size(), -1},
        {"size past the view", 45, b.size(), -1},
        {"size 0 runs to the end", 0, b.size(), -1},  // swallows the rest: no mdat
        {"size 1 without room for 64 bits", 1, 12, -1},
        {"fewer than 8 bytes", 8, 7, -1},
        {"intact", 8, b.size(), 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> m = b;
        // The damaged box is the first one and mdat the last, so mdat is found only if the walk
        // steps over the first box correctly. 45 is one more than the 44 bytes of the view.
        vx_put_be32(m.data(), c.size);
        const Mp4Box w = {m.data(), c.view};
        EXPECT_EQ(mp4_find_box(&w, "mdat", nullptr, &out), c.rc);
    }
    const Mp4Box empty = {nullptr, 0};
    EXPECT_EQ(mp4_find_box(&empty, "mdat", nullptr, &out), -1);
}

TEST(Mp4Sound, Descriptions)
{
    // The numbers are hexadecimal. The second is the delay, 0x840 = 2112, and the third the
    // padding, 0x1C0 = 448. The fourth does not enter the expected results: 10 units give 10240 -
    // 2112 - 448 = 7680 frames, not 0x34BC0.
    const std::string smpb = " 00000000 00000840 000001C0 0000000000034BC0 00000000 00000000";
    // The expected description. In delay_src, 0 stands for the built-in default, 1 for the edit
    // list and 2 for iTunSMPB.
    struct Case {
        const char *what;
        Mp4bSpec spec;
        int rc;
        i32 rate, channels, aot, frame_len, delay, delay_src, padding;
    };
    std::vector<Case> cases;
    // Takes the spec by value, so the caller can go on changing its own copy for the next case.
    auto add = [&](const char *what, Mp4bSpec s, int rc, i32 rate, i32 channels, i32 aot, i32 frame_len, i32 delay,
                   i32 delay_src, i32 padding) {
        cases.push_back({what, s, rc, rate, channels, aot, frame_len, delay, delay_src, padding});
    };
    // The same spec is changed step by step and keeps its earlier settings until it is assigned
    // afresh. Moving or removing a case can therefore change the ones after it.
    Mp4bSpec s = with_units(10, 200);
    add("no edit list, no iTunSMPB: the AAC LC default", s, 0, 48000, 2, 2, 1024, 2048, 0, 0);
    s.itunsmpb = smpb;
    add("iTunSMPB in udta/meta", s, 0, 48000, 2, 2, 1024, 2112, 2, 448);
    s.meta_in_udta = false;
    s.meta_full_box = false;
    add("iTunSMPB in moov/meta without version", s, 0, 48000, 2, 2, 1024, 2112, 2, 448);
    // In order: a number missing, a value of 33 bits, a value of 32 bits that does not fit the
    // signed delay, a delay of 0x2801 = 10241 that is one more than the 10240 decoded samples, and
    // no text. None of them makes the track unusable; the default delay takes over.
    for (const char *bad : {" 00000000 00000840", " 00000000 00000840 1FFFFFFFF", " 0 FFFFFFFF 0",
                            " 0 2801 0" /* above decoded, 10240 */, ""}) {
        s = with_units(10, 200);
        s.itunsmpb = bad;
        add("an unusable iTunSMPB text is passed over", s, 0, 48000, 2, 2, 1024, 2048, 0, 0);
    }
    s = with_units(10, 200);
    s.itunsmpb = " 0x0 0X400 0x10";
    add("iTunSMPB numbers with 0x", s, 0, 48000, 2, 2, 1024, 1024, 2, 16);

    // Edit lists. 10 units of 1024 = 10240 samples; 150 ms shows 7200.
    s = with_units(10, 200);
    s.itunsmpb = smpb;
    s.edit_list = true;
    // An edit is a duration in the movie's time scale and a start in the media; a start of -1
    // shows no media and is skipped. The second edit gives the delay 1024 and leaves 10240 - 7200
    // - 1024 = 2016 samples of padding. The iTunSMPB text is still in the file, so these cases
    // also show that a usable edit list wins over it.
    s.edits = {{500, -1}, {150, 1024}};
    add("an empty edit, then the one used", s, 0, 48000, 2, 2, 1024, 1024, 1, 10240 - 7200 - 1024);
    s.elst_version = 1;
    add("the same, 64-bit edit list", s, 0, 48000, 2, 2, 1024, 1024, 1, 10240 - 7200 - 1024);
    // One delay and one padding cannot describe two separate stretches of media, so the list is
    // passed over and the next source is tried: the tag, then the default.
    s.edits = {{150, 1024}, {100, 0}};
    add("two edits showing media: iTunSMPB", s, 0, 48000, 2, 2, 1024, 2112, 2, 448);
    s.itunsmpb.clear();
    add("two edits showing media, no tag: the default", s, 0, 48000, 2, 2, 1024, 2048, 0, 0);
    // 1000 ms are 48000 samples, far more than the 10240 in the track. The difference would be
    // negative, so padding stays at 0.
    s.edits = {{1000, 0}};
    add("an edit longer than the media: no padding", s, 0, 48000, 2, 2, 1024, 0, 1, 0);
    s.edits = {{150, 1024}};
    // Edit durations are counted in this scale and cannot be converted without it. The tag was
    // cleared above, so the default delay is what remains.
    s.movie_scale = 0;
    add("no movie time scale: the edit list is not used", s, 0, 48000, 2, 2, 1024, 2048, 0, 0);
    s = with_units(10, 200);
    s.edit_list = true;
    s.elst_version = 1;
    // The start needs the 64-bit form of the list and does not fit the 32-bit delay. Unlike the
    // unusable texts above, this refuses the track and does not fall back to the default.
    s.edits = {{150, (int64_t)1 << 40}};
    add("a delay beyond 31 bits", s, -1, 48000, 2, 2, 1024, 2048, 0, 0);

    // AudioSpecificConfig.
    s = with_units(10, 200);
    // The arguments are object type, frequency index and channel configuration; index 6 means
    // 24000 Hz. The track is refused for its object type, yet the fields decoded from the
    // configuration are still reported.
    s.asc = mp4b_asc(5, 6, 2);
    add("HE-AAC", s, -1, 24000, 2, 5, 1024, 0, 0, 0);
    s.asc = mp4b_asc(42, 3, 2);
    add("object type escape 31", s, -1, 48000, 2, 42, 1024, 0, 0, 0);
    // Index 15 announces a frequency written out in full. 47999 matches no index, so it can only
    // come from those 24 bits.
    s.asc = mp4b_asc(2, 15, 2, false, 47999);
    add("explicit 24-bit frequency", s, 0, 47999, 2, 2, 1024, 2048, 0, 0);
    s.asc = mp4b_asc(2, 13, 2);
    add("frequency index 13: the sample entry's rate", s, 0, 48000, 2, 2, 1024, 2048, 0, 0);
    s.asc = mp4b_asc(2, 4, 7);
    add("channel configuration 7 is 8 channels", s, 0, 44100, 8, 2, 1024, 2048, 0, 0);
    s.asc = mp4b_asc(2, 4, 0);
    // Five differs from the usual two, which shows that the count came from the sample entry and
    // not from the configuration.
    s.channels = 5;
    add("channel configuration 0 keeps the sample entry's", s, 0, 44100, 5, 2, 1024, 2048, 0, 0);
    s.channels = 2;
    s.asc = mp4b_asc(2, 3, 1, true);
    add("960-sample frames", s, 0, 48000, 1, 2, 960, 2048, 0, 0);
    // One byte holds the 5-bit object type and 3 of the 4 index bits. Nothing from such a
    // configuration is kept: rate and channels stay those of the sample entry and the object type
    // stays 0.
    s.asc = {0x11};
    add("configuration cut inside its fields", s, -1, 48000, 2, 0, 0, 0, 0, 0);

    // Sample entries and descriptors.
    s = with_units(10, 200);
    s.entry_version = 1;
    s.esds_in_wave = true;
    s.length_bytes = 4;
    // The sample entry now says 44100 while the configuration says 48000. The expected 48000 shows
    // that the configuration decides when both give a rate.
    s.rate = 44100;
    add("QuickTime v1 entry, esds inside wave", s, 0, 48000, 2, 2, 1024, 2048, 0, 0);
    s.entry_version = 2;
    s.esds_in_wave = false;
    // Channel configuration 0 defers to the sample entry, which makes the entry's 16-bit count of
    // 3 visible in the result. The rate still comes from the configuration.
    s.asc = mp4b_asc(2, 4, 0);
    add("v2 entry: its 16-bit fields hold 3 and 1", s, 0, 44100, 3, 2, 1024, 2048, 0, 0);
    s = with_units(10, 200);
    // Each of the three bits adds an optional field in front of the DecoderConfig descriptor.
    // Unless all of them are stepped over, the descriptor is looked for in the wrong place.
    s.es_flags = 0xE0;
    s.object_type = 0x67;
    add("ES flags with their fields, MPEG-2 AAC", s, 0, 48000, 2, 2, 1024, 2048, 0, 0);
    // Refused before the configuration is looked at, hence object type and frame length 0 beside
    // the sample entry's rate and channels.
    s.object_type = 0x6B;
    add("MPEG-1 audio object type", s, -1, 48000, 2, 0, 0, 0, 0, 0);
    s = with_units(10, 200);
    // The sound track is not the first one here, so it has to be picked by its handler type and
    // not by position.
    s.other_track_first = true;
    s.large_sizes = true;
    s.moov_first = true;
    s.mvhd_version = s.mdhd_version = 1;
    s.itunsmpb = smpb;
    add("64-bit sizes, v1 headers, a video track first", s, 0, 48000, 2, 2, 1024, 2112, 2, 448);
    s = with_units(10, 200);
    s.handler = "vide";
    add("no sound track", s, -1, 0, 0, 0, 0, 0, 0, 0);
    s = with_units(10, 200);
    // Refused by the entry's type alone, so not even its rate and channel fields are taken over.
    s.entry_type = "alac";
    add("another sample entry", s, -1, 0, 0, 0, 0, 0, 0, 0);
    s = with_units(10, 200);
    s.esds = false;
    add("no esds", s, -1, 48000, 2, 0, 0, 0, 0, 0);
    s = with_units(10, 200);
    s.asc.clear();
    add("empty configuration", s, -1, 48000, 2, 0, 0, 0, 0, 0);
    s.asc.assign(65, 0x11);
    add("65-byte configuration", s, -1, 48000, 2, 0, 0, 0, 0, 0);
    // The first 16 bits read 00010 0011 0010 000: object type 2, index 3 for 48000 Hz, 2 channels,
    // 1024-sample frames. The zeros after them only fill the 64 bytes, the longest configuration
    // accepted; the 65-byte one above is refused.
    s.asc.assign(64, 0);
    s.asc[0] = 0x11;
    s.asc[1] = 0x90;
    add("64-byte configuration", s, 0, 48000, 2, 2, 1024, 2048, 0, 0);
    // With no units or no media time scale the configuration itself is fine, so its fields are
    // reported even though the track is refused.
    s = with_units(0, 200);
    add("no access units", s, -1, 48000, 2, 2, 1024, 2048, 0, 0);
    s = with_units(10, 200);
    s.media_scale = 0;
    add("media time scale 0", s, -1, 48000, 2, 2, 1024, 2048, 0, 0);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Mp4bResult built;
        const std::vector<uint8_t> mp4 = mp4b_build(c.spec, &built);
        const Described d = describe(mp4);
        EXPECT_EQ(d.rc, c.rc);
        EXPECT_TRUE(d.reads_inside);
        EXPECT_EQ(d.a.rate, c.rate);
        EXPECT_EQ(d.a.channels, c.channels);
        EXPECT_EQ(d.a.aot, c.aot);
        EXPECT_EQ(d.a.frame_len, c.frame_len);
        // A frame length means that the configuration was decoded. From then on the unit count,
        // the decoded length and the copied configuration have to be right, also for tracks that
        // are refused in the end.
        if (c.frame_len) {
            const i64 units = (i64)c.spec.au_sizes.size();
            EXPECT_EQ(d.a.au_count, units);
            EXPECT_EQ(d.a.decoded, units * c.frame_len);
            EXPECT_EQ(d.a.asc_len, c.spec.asc.size());
            EXPECT_EQ(memcmp(d.a.asc, c.spec.asc.data(), c.spec.asc.size()), 0);
        }
        // The delay and padding columns are not compared for refused tracks, so their values in
        // those cases mean nothing.
        if (c.rc == 0) {
            EXPECT_EQ(d.a.delay, c.delay);
            EXPECT_EQ(d.a.delay_src, c.delay_src);
            EXPECT_EQ(d.a.padding, c.padding);
            EXPECT_EQ(d.a.media_ts, c.spec.media_scale);
            // The media duration has 1024 per unit even in the 960-sample case, where it is 10240
            // while decoded is 10 * 960 = 9600. The two must not be swapped.
            EXPECT_EQ(d.a.media_dur, (u64)c.spec.au_sizes.size() * 1024);
            EXPECT_EQ(d.a.src_frames, d.a.decoded - c.delay - c.padding);
        }
    }
}

TEST(Mp4Sound, BadEntries)
{
    // Descriptor lengths of 1 and of 4 bytes; in the esds payload the ES
    // length is at 5, the DecoderConfig tag and length follow the 3 bytes
    // of ES id and flags, the DecoderSpecificInfo's after 13 more.
    for (int length_bytes : {1, 4}) {
        SCOPED_TRACE(length_bytes);
        Mp4bSpec s = with_units(10, 200);
        s.length_bytes = length_bytes;
        Mp4bResult built;
        const std::vector<uint8_t> good = mp4b_build(s, &built);
        // With 1-byte lengths these three offsets are 5, 10 and 25 into the payload, with 4-byte
        // lengths 5, 13 and 31. The added 4 is ES id, flags and the next tag; the added 14 is the
        // 13 fixed bytes and the next tag.
        const u64 es_len = payload(built, "esds", 5);
        const u64 dc_len = es_len + (u64)length_bytes + 4;
        const u64 dsi_len = dc_len + (u64)length_bytes + 14;
        const u64 stsd = payload(built, "stsd"), mp4a = mp4b_box(built, "mp4a")->offset;
        const u64 esds = mp4b_box(built, "esds")->offset;
        // Writes a descriptor length in the width the file already uses, so nothing behind it
        // moves. Each byte carries 7 bits, high ones first, and the top bit marks that another
        // byte follows: 40 in 4 bytes is 80 80 80 28.
        auto length = [&](std::vector<uint8_t> &m, u64 at, u32 v) {
            for (int i = length_bytes - 1; i >= 0; i--, v >>= 7)
                m[at + (u64)i] = (uint8_t)((v & 0x7F) | (i < length_bytes - 1 ? 0x80 : 0));
        };
        struct Case {
            const char *what;
            std::function<void(std::vector<uint8_t> &)> damage;
            int rc;
        } cases[] = {
            {"intact", [](std::vector<uint8_t> &) {}, 0},
            {"ES length past the esds", [&](std::vector<uint8_t> &m) { length(m, es_len, 40); }, -1},
            {"DecoderConfig length past the esds", [&](std::vector<uint8_t> &m) { length(m, dc_len, 30); }, -1},
            {"DecoderSpecificInfo length past the esds", [&](std::vector<uint8_t> &m) { length(m, dsi_len, 20); }, -1},
            {"DecoderSpecificInfo of 0 bytes", [&](std::vector<uint8_t> &m) { length(m, dsi_len, 0); }, -1},
            {"lengths that never end", [&](std::vector<uint8_t> &m) {
                 // 0xFF has the continuation bit set, so a reader without a limit on length bytes
                 // would run on through the box.
                 for (u64 i = es_len; i < m.size() && i < es_len + 40; i++)
                     m[i] = 0xFF;
             }, -1},
            {"not an ES descriptor", [&](std::vector<uint8_t> &m) { m[es_len - 1] = 4; }, -1},
            {"URL longer than the esds", [&](std::vector<uint8_t> &m) {
                 m[es_len + (u64)length_bytes + 2] = 0x40;
             }, -1},
            {"stsd without entries", [&](std::vector<uint8_t> &m) { put32(m, stsd + 4, 0); }, -1},
            {"mp4a of 27 bytes", [&](std::vector<uint8_t> &m) { put32(m, mp4a, 8 + 27); }, -1},
            {"esds of 3 bytes", [&](std::vector<uint8_t> &m) { put32(m, esds, 8 + 3); }, -1},
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(c.what);
            std::vector<uint8_t> m = good;
            c.damage(m);
            const Described d = describe(m);
            EXPECT_EQ(d.rc, c.rc);
            EXPECT_TRUE(d.reads_inside);
            if (c.rc) {
                // All these faults are met before a configuration is accepted, so the object type
                // must still be at its initial 0.
                EXPECT_EQ(d.a.aot, 0);
            }
        }
    }
    // A version 1 sound description shorter than its 44-byte header.
    Mp4bSpec v1 = with_units(10, 200);
    v1.entry_version = 1;
    Mp4bResult built;
    std::vector<uint8_t> m = mp4b_build(v1, &built);
    ASSERT_EQ(describe(m).rc, 0);
    // 44 is the 28 bytes of a plain sound entry and the 16 more of version 1. One byte less must
    // be refused; the check above shows that the undamaged file passes.
    put32(m, mp4b_box(built, "mp4a")->offset, 8 + 43);
    EXPECT_EQ(describe(m).rc, -1);
}

TEST(Mp4Sound, SampleTables)
{
    // The sizes run 3, 8, 13, 5 and so on and stay within 3 to 15. Differing neighbours expose a
    // table that is off by one, and the odd count of 23 leaves the last byte of the 4-bit table
    // half used.
    std::vector<uint32_t> sizes;
    for (uint32_t i = 0; i < 23; i++)
        sizes.push_back(3 + (i * 5) % 13);  // fits 4 bits
    struct Case {
        const char *what;
        int size_bits;
        bool co64, moov_first, large;
        uint32_t per_chunk, gap;
    } cases[] = {
        {"stsz per unit, one chunk", 32, false, false, false, 0, 0},
        {"stsz per unit, chunks of 4 with gaps", 32, false, false, false, 4, 9},
        {"stsz constant", 0, false, false, false, 5, 3},
        {"stz2 4-bit", 4, false, false, false, 3, 1},
        {"stz2 8-bit", 8, true, false, false, 7, 2},
        {"stz2 16-bit", 16, false, true, false, 6, 0},
        {"co64, movie first, 64-bit sizes", 32, true, true, true, 5, 11},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Mp4bSpec s;
        s.au_sizes = sizes;
        s.size_bits = c.size_bits;
        s.co64 = c.co64;
        s.moov_first = c.moov_first;
        s.large_sizes = c.large;
        s.per_chunk = c.per_chunk;
        s.chunk_gap = c.gap;
        Mp4bResult built;
        const std::vector<uint8_t> mp4 = mp4b_build(s, &built);
        const Described d = describe(mp4);
        ASSERT_EQ(d.rc, 0);
        const Table t = table_of(mp4, d.a.au_count);
        ASSERT_EQ(t.n, (i64)sizes.size());
        // Equality with the writer's list covers both the grouping into chunks and the gaps
        // between them: a unit follows its neighbour directly only inside a chunk.
        EXPECT_EQ(t.offsets, built.au_offsets);
        for (size_t i = 0; i < sizes.size(); i++)
            EXPECT_EQ(t.sizes[i], c.size_bits == 0 ? sizes[0] : sizes[i]) << i;
    }
}

TEST(Mp4Sound, BadTables)
{
    Mp4bSpec s;
    s.au_sizes.assign(12, 100);
    s.per_chunk = 4;  // three chunks: stsc {1, 4, 1}
    Mp4bResult built;
    const std::vector<uint8_t> good = mp4b_build(s, &built);
    // Fields are addressed from the payload, which starts with 4 bytes of version and flags. In
    // stsz the constant size is at 4 and the count at 8. In stsc the count is at 4 and the first
    // run at 8, its units per chunk at 12. In stco the count is at 4 and the offsets start at 8.
    const u64 stsz = payload(built, "stsz"), stsc = payload(built, "stsc"), stco = payload(built, "stco");
    const u64 stts = payload(built, "stts");
    struct Case {
        const char *what;
        u64 at;
        u32 value;
        // The two results are kept apart because most of this damage is not noticed by the
        // description: it succeeds, and the table is what refuses.
        int describe_rc;  // the description
        i64 table;        // the table's count, -1 refused
        i64 au_count;     // asked of the table (0: the description's)
    } cases[] = {
        {"intact", 0, 0, 0, 12, 0},
        {"stsz claims 2^32 - 1 units", stsz + 8, 0xFFFFFFFF, -1, -1, 0xFFFFFFFF},
        {"stsz count other than the plan's", stsz + 8, 11, 0, -1, 12},
        {"constant size past the entry", stsz + 4, 0x10000000, 0, -1, 0},
        {"stsc 0 units per chunk", stsc + 12, 0, 0, -1, 0},
        {"stsc first chunk 0", stsc + 8, 0, 0, -1, 0},
        {"stsc without entries", stsc + 4, 0, 0, -1, 0},
        {"stsc count past its box", stsc + 4, 2, 0, -1, 0},
        {"stco count past its box", stco + 4, 4, 0, -1, 0},
        {"stco count short of the units", stco + 4, 2, 0, -1, 0},
        {"chunk offset past the entry", stco + 8, 0xFFFFFF00, 0, -1, 0},
        {"stts sum past 64 bits", stts + 8, 0xFFFFFFFF, 0, 12, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> m = good;
        if (c.at)
            put32(m, c.at, c.value);
        const Described d = describe(m);
        EXPECT_EQ(d.rc, c.describe_rc);
        // The count to ask for is the case's own, else the one described, else 12, so the table is
        // also tried when the description gave no count.
        const Table t = table_of(m, c.au_count ? c.au_count : d.a.au_count > 0 ? d.a.au_count : 12);
        EXPECT_EQ(t.n, c.table);
    }
    // A first run that starts past chunk 1 leaves units without a chunk.
    s.au_sizes.assign(10, 100);
    s.per_chunk = 0;
    Mp4bResult one;
    std::vector<uint8_t> m = mp4b_build(s, &one);
    const u64 run = payload(one, "stsc");
    ASSERT_EQ(vx_be32(m.data() + run + 4), 1u);
    EXPECT_EQ(table_of(m, 10).n, 10);
    put32(m, run + 8, 2);
    EXPECT_EQ(table_of(m, 10).n, -1);

    // A stts whose products overflow 64 bits makes the track unusable.
    Mp4bSpec o = with_units(4, 100);
    // One product is 2^64 - 2^33 + 1 and still fits 64 bits; adding the second one goes past them.
    o.stts = {{0xFFFFFFFF, 0xFFFFFFFF}, {0xFFFFFFFF, 0xFFFFFFFF}};
    EXPECT_EQ(describe(mp4b_build(o)).rc, -1);
}

TEST(Mp4Sound, StscOrder)
{
    // Chunks of 4, 4, 4 and 1 units: runs {1, 4} and {4, 1}; a second run
    // that starts at chunk 1 is out of order.
    Mp4bSpec s;
    s.au_sizes.assign(13, 50);
    s.per_chunk = 4;  // 4 4 4 1: runs {1,4} {4,1}
    Mp4bResult r;
    std::vector<uint8_t> m = mp4b_build(s, &r);
    const u64 stsc = payload(r, "stsc");
    ASSERT_EQ(vx_be32(m.data() + stsc + 4), 2u);
    EXPECT_EQ(table_of(m, 13).n, 13);
    // A run takes 12 bytes, so the second one starts at 8 + 12 = 20 with its first chunk. Changing
    // 4 to 1 makes it start where the first run does.
    put32(m, stsc + 20, 1);
    EXPECT_EQ(table_of(m, 13).n, -1);
}

TEST(Mp4Sound, EveryBoxSizeDamaged)
{
    // Two files between them cover both header sizes, both chunk offset widths and both places of
    // the esds, with an edit list and a tag in each.
    Mp4bSpec small = with_units(6, 40);
    small.itunsmpb = " 00000000 00000840 000001C0";
    small.edit_list = true;
    small.edits = {{10, -1}, {100, 1024}};
    small.per_chunk = 2;
    small.other_track_first = true;
    Mp4bSpec large = small;
    large.large_sizes = true;
    large.esds_in_wave = true;
    large.entry_version = 1;
    large.co64 = true;
    large.size_bits = 8;
    for (const Mp4bSpec *spec : {&small, &large}) {
        Mp4bResult built;
        const std::vector<uint8_t> good = mp4b_build(*spec, &built);
        ASSERT_EQ(describe(good).rc, 0);
        int described = 0, refused = 0;
        for (const Mp4bBox &b : built.boxes) {
            // In a 32-bit field, 0 means up to the end, 1 announces a 64-bit size and 7 is less
            // than the header. The next two miss the true size by one byte either way, and the
            // last runs far past the file.
            const u64 values[] = {0, 1, 7, b.size - 1, b.size + 1, 0xFFFFFFFF};
            for (u64 v : values) {
                SCOPED_TRACE(b.type + " at " + std::to_string(b.offset) + " size " + std::to_string(v));
                std::vector<uint8_t> m = good;
                // A 16-byte header keeps its real size in the 64-bit field at 8. The first field
                // must stay 1, or the header would change its form.
                if (b.header_bytes == 16)
                    vx_put_be64(m.data() + b.offset + 8, v);
                else
                    put32(m, b.offset, (u32)v);
                const Described d = describe(m);
                EXPECT_TRUE(d.reads_inside);
                // No result is fixed per box, since some damage hits boxes the sound does not
                // depend on. What is checked is that reads stay inside the entry and that a track
                // which is accepted has sensible values.
                if (d.rc != 0) {
                    refused++;
                    continue;
                }
                described++;
                EXPECT_EQ(d.a.aot, 2);
                EXPECT_GT(d.a.rate, 0);
                EXPECT_GT(d.a.au_count, 0);
                EXPECT_LE(d.a.src_frames, d.a.decoded);
                const Table t = table_of(m, d.a.au_count);
                if (t.n > 0) {
                    // Offsets and sizes come from a damaged file, yet a table that is handed out
                    // must describe units that lie wholly inside the entry.
                    for (i64 i = 0; i < t.n; i++)
                        EXPECT_LE(t.offsets[i] + t.sizes[i], m.size());
                }
            }
        }
        // Both outcomes have to occur. If all files were refused, the checks on accepted tracks
        // would pass without having run.
        EXPECT_GT(described, 0);
        EXPECT_GT(refused, 0);
    }
}

TEST(Mp4Sound, EntryCut)
{
    Mp4bSpec s = with_units(5, 100);
    // With the movie box in front, a short cut damages the description, and a cut at the very end
    // hits just the media data.
    s.moov_first = true;
    Mp4bResult built;
    const std::vector<uint8_t> mp4 = mp4b_build(s, &built);
    // An entry that ends inside the movie box, inside the media data, or
    // inside a box header: never a read past its end.
    for (u64 cut : {(u64)0, (u64)7, (u64)12, built.moov_offset + 4, built.moov_offset + 100}) {
        SCOPED_TRACE(cut);
        const Described d = describe(std::vector<uint8_t>(mp4.begin(), mp4.begin() + (long)cut));
        EXPECT_EQ(d.rc, -1);
        EXPECT_TRUE(d.reads_inside);
    }
    // Cut inside the last unit: the track is described, its table refused.
    const std::vector<uint8_t> cut(mp4.begin(), mp4.end() - 1);
    // The description needs only the movie box, which is whole. The table compares each unit with
    // the entry's end and finds the last one a byte short.
    const Described d = describe(cut);
    EXPECT_EQ(d.rc, 0);
    EXPECT_TRUE(d.reads_inside);
    EXPECT_EQ(table_of(cut, 5).n, -1);
    EXPECT_EQ(table_of(mp4, 5).n, 5);
}

TEST(Mp4Sound, MovieBoxLimit)
{
    // The movie box ends the file with a free box of one byte; the test file
    // grows that box with zero bytes that only the file table serves.
    Mp4bSpec s = with_units(3, 10);
    s.moov_free_bytes = 1;
    Mp4bResult built;
    const std::vector<uint8_t> base = mp4b_build(s, &built);
    const Mp4bBox *moov = mp4b_box(built, "moov");
    const Mp4bBox *free_box = mp4b_box(built, "free");
    // The growth is made of zero bytes served after the real ones, so it can only extend boxes
    // that end where the file ends.
    ASSERT_TRUE(moov && free_box);
    ASSERT_EQ(moov->offset + moov->size, base.size());
    for (int over : {0, 1}) {
        SCOPED_TRACE(over);
        // The limit applies to the payload, without the 8 header bytes. For a movie box of 1008
        // bytes the growth is 33554432 - 1000, which brings the payload to exactly 32 MiB, or one
        // byte over in the second round.
        const u64 grow = MP4_MAX_MOOV_BYTES - (moov->size - 8) + (u64)over;
        std::vector<uint8_t> m = base;
        put32(m, moov->offset, (u32)(moov->size + grow));
        // The free box grows by the same amount, so it still fills the movie box to its end and
        // the zeros are not taken for boxes.
        put32(m, free_box->offset, (u32)(free_box->size + grow));
        MemFile mem(m, grow);
        TimelineAudio a{};
        EXPECT_EQ(mp4_read_sound(MemFile::FD, 0, m.size() + grow, &a), over ? -1 : 0);
        // A refused movie box is never read: only box heads are.
        u64 largest = 0;
        for (auto &r : mem.log())
            largest = std::max<u64>(largest, r.second);
        // At the limit the whole payload arrives in a single read of that size. One byte over, no
        // read is larger than the 16 bytes of the longest box header.
        EXPECT_EQ(largest, over ? 16u : MP4_MAX_MOOV_BYTES);
    }
}

TEST(Mp4Sound, Itunsmpb)
{
    // The meta payload of a written file, its tag name replaced.
    auto meta = [](const std::string &name, const std::string &text, bool version) {
        Mp4bSpec s;
        // An empty text would leave no data box to shorten, so a one-character text is written and
        // cut off again below.
        s.itunsmpb = text.empty() ? "x" : text;
        s.meta_full_box = version;
        Mp4bResult r;
        std::vector<uint8_t> m = mp4b_build(s, &r);
        const Mp4bBox *b = mp4b_box(r, "meta");
        const Mp4bBox *n = mp4b_box(r, "name");
        // The 4 bytes skipped are version and flags. Replacement names need 8 characters, which
        // keeps the box the same size.
        memcpy(m.data() + n->offset + n->header_bytes + 4, name.data(), 8);
        if (text.empty()) {
            // A data box of its 8 header bytes; the byte left over ends the
            // item without forming a box.
            const Mp4bBox *d = mp4b_box(r, "data");
            put32(m, d->offset, (u32)d->size - 1);
        }
        return std::vector<uint8_t>(m.begin() + (long)(b->offset + b->header_bytes),
                                    m.begin() + (long)(b->offset + b->size));
    };
    struct Case {
        const char *what;
        std::vector<uint8_t> meta;
        int rc, delay, padding;
    } cases[] = {
        {"full box", meta("iTunSMPB", " 00000000 00000840 000001C0 0", true), 0, 2112, 448},
        {"without version", meta("iTunSMPB", " 00000000 00000840 000001C0 0", false), 0, 2112, 448},
        {"another name", meta("iTunNORM", " 00000000 00000840 000001C0 0", true), -1, 0, 0},
        {"tabs and lower case", meta("iTunSMPB", "\t0\t84f\tabc", true), 0, 0x84f, 0xabc},
        {"two numbers", meta("iTunSMPB", " 1 2", true), -1, 0, 0},
        {"not hexadecimal", meta("iTunSMPB", " 1 2 z", true), -1, 0, 0},
        {"a sign", meta("iTunSMPB", " 1 2 -3", true), -1, 0, 0},
        {"a value past 32 bits", meta("iTunSMPB", " 1 100000000 3", true), -1, 0, 0},
        {"a value past 31 bits", meta("iTunSMPB", " 1 80000000 3", true), -1, 0, 0},
        {"data without text", meta("iTunSMPB", "", true), -1, 0, 0},
        {"text of 300 bytes: the first 255 are read", meta("iTunSMPB", " 1 2 3" + std::string(294, ' '), true), 0, 2,
         3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An exact-size copy so that ASan sees any read past it.
        std::vector<uint8_t> exact(c.meta);
        // Neither -7 is an expected result, so a success that forgets to store a value is caught.
        int delay = -7, padding = -7;
        EXPECT_EQ(mp4_itunsmpb({exact.data(), exact.size()}, &delay, &padding), c.rc);
        if (c.rc == 0) {
            EXPECT_EQ(delay, c.delay);
            EXPECT_EQ(padding, c.padding);
        }
    }
    int d, p;
    EXPECT_EQ(mp4_itunsmpb({nullptr, 0}, &d, &p), -1);
}

// The sound plan of RAW-ZIP clips of 60 frames at 30 fps with an MP4 entry.
namespace {

// Builds a clip with the given sound entry and then its plan. The clip stays a member because its
// descriptor is still needed to read the sample table after the plan is made.
struct Mp4Clip {
    cliptest::Clip clip;
    tltest::Tl tl;
    int rc = -99;

    Mp4Clip(const std::vector<uint8_t> &mp4, const std::string &name, int method, int timing = TIMELINE_GRID)
        : clip(spec(mp4, name, method))
    {
        // A fatal gtest assertion cannot be used in a constructor, so this one only records a
        // failure. The plan's own result is kept in rc for the test to assert.
        EXPECT_EQ(clip.rc, 0) << clip.ctx.error;
        rc = timeline_build(&tl.t, &clip.ctx, timing);
    }
    static RzSpec spec(const std::vector<uint8_t> &mp4, const std::string &name, int method)
    {
        RzSpec s;
        s.count = 60;
        s.dng.frame_rate_num = 30;
        s.dng.frame_rate_den = 1;
        // 100000 microseconds at 48000 Hz are the 4800 samples of silence expected in front of the
        // sound.
        s.comment_lines = {"AudioOffsetUs:100000"};
        s.extras.push_back(cliptest::extra(name, mp4, -1, method));
        return s;
    }
};

}  // namespace

TEST(Mp4Sound, PlansOnClips)
{
    Mp4bSpec s = with_units(100, 300);  // 102,400 samples
    s.itunsmpb = " 00000000 00000840 000001C0";
    Mp4bResult built;
    const std::vector<uint8_t> m4a = mp4b_build(s, &built);
    {
        Mp4Clip c(m4a, "audio.m4a", 0);
        ASSERT_EQ(c.rc, 0);
        const TimelineAudio &a = c.tl.t.audio;
        EXPECT_EQ(a.kind, (u32)CLIP_SOUND_MP4);
        EXPECT_EQ(a.reason, 0);
        EXPECT_EQ(a.offer, 1u);
        EXPECT_EQ(a.out, 2);
        EXPECT_EQ(a.entry, c.clip.ctx.sound_entry);
        EXPECT_EQ(a.entry_size, m4a.size());
        EXPECT_EQ(a.rate, 48000);
        EXPECT_EQ(a.channels, 2);
        EXPECT_EQ(a.delay, 2112);
        EXPECT_EQ(a.padding, 448);
        EXPECT_EQ(a.src_frames, 102400 - 2112 - 448);
        EXPECT_EQ(a.pad, 4800);
        // The plan stops with the pictures: 2 s less the lead.
        EXPECT_EQ(a.play, 96000 - 4800);
        EXPECT_DOUBLE_EQ(a.src_dur, (double)a.src_frames / 48000);
        // (play + delay + skip - 1) / 1024 + 2.
        EXPECT_EQ(audio_aac_units_needed(&a), (91200 + 2112 - 1) / 1024 + 2);
        // AAC is not delivered as PCM.
        uint8_t buf[64];
        EXPECT_EQ(audio_read(c.clip.fd, &a, 0, 4, buf), -1);
        u64 *offsets = nullptr;
        u32 *sizes = nullptr;
        ASSERT_EQ(mp4_sample_table(c.clip.fd, &a, &offsets, &sizes), 100);
        // The units lie in the entry where the writer put them.
        EXPECT_EQ(offsets[0], a.entry_offset + built.au_offsets[0]);
        EXPECT_EQ(offsets[99], a.entry_offset + built.au_offsets[99]);
        EXPECT_EQ(sizes[99], 300u);
        free(offsets);
        free(sizes);
    }
    {
        // Ignore timing does not cut the sound: every unit is needed.
        Mp4Clip c(m4a, "audio.m4a", 0, TIMELINE_IGNORE);
        ASSERT_EQ(c.rc, 0);
        EXPECT_EQ(c.tl.t.audio.play, 102400 - 2112 - 448);
        // The formula alone gives 101951 / 1024 + 2 = 101 here; the result is capped at the units
        // that exist.
        EXPECT_EQ(audio_aac_units_needed(&c.tl.t.audio), 100);
    }
    struct Case {
        const char *what;
        std::vector<uint8_t> bytes;
        std::string name;
        int method;
        u32 kind;
    } bad[] = {
        {"stored with DEFLATE", m4a, "audio.m4a", 8, CLIP_SOUND_OTHER},
        {"HE-AAC", [] {
             Mp4bSpec h = with_units(100, 300);
             h.asc = mp4b_asc(5, 6, 2);
             return mp4b_build(h);
         }(), "audio.mp4", 0, CLIP_SOUND_MP4},
        {"shorter than a box head", std::vector<uint8_t>(m4a.begin(), m4a.begin() + 7), "audio.m4a", 0,
         CLIP_SOUND_MP4},
    };
    for (const Case &c : bad) {
        SCOPED_TRACE(c.what);
        Mp4Clip clip(c.bytes, c.name, c.method);
        // Unusable sound does not fail the plan: the clip still gets its timeline, with a reason
        // set and no sound offered.
        ASSERT_EQ(clip.rc, 0);
        EXPECT_EQ(clip.tl.t.audio.kind, c.kind);
        EXPECT_EQ(clip.tl.t.audio.reason, TIMELINE_AUDIO_UNUSABLE);
        EXPECT_EQ(clip.tl.t.audio.offer, 0u);
        EXPECT_EQ(audio_aac_units_needed(&clip.tl.t.audio), 0);
        u64 *offsets = nullptr;
        u32 *sizes = nullptr;
        // An HE-AAC track still has its table; the others have none.
        EXPECT_EQ(mp4_sample_table(clip.clip.fd, &clip.tl.t.audio, &offsets, &sizes),
                  c.kind == CLIP_SOUND_MP4 && c.bytes.size() > 8 ? 100 : -1);
        free(offsets);
        free(sizes);
    }
}

TEST(Mp4Sound, UnitsNeeded)
{
    // The expected count is (play + skip + delay - 1) / frame_len + 2, at most au_count: 1000 +
    // 100 + 2048 gives 3147 / 1024 + 2 = 5. The row of maximum values needs a sum wider than 64
    // bits. The last four rows, with another output kind or a zero in one field, need no units.
    struct Case {
        i32 out, frame_len;
        i64 au_count, play, skip;
        i32 delay;
        i64 units;
    } cases[] = {
        {2, 1024, 100, 1, 0, 0, 2},
        {2, 1024, 100, 1024, 0, 0, 2},
        {2, 1024, 100, 1025, 0, 0, 3},
        {2, 1024, 100, 1000, 100, 2048, 5},
        {2, 960, 100, 960 * 10, 0, 0, 11},
        {2, 1024, 5, 1 << 20, 0, 0, 5},
        {2, 1024, INT64_MAX, INT64_MAX, INT64_MAX, INT32_MAX, (i64)(((__int128)INT64_MAX * 2 + INT32_MAX - 1) / 1024 + 2)},
        {1, 1024, 100, 1000, 0, 0, 0},
        {2, 0, 100, 1000, 0, 0, 0},
        {2, 1024, 0, 1000, 0, 0, 0},
        {2, 1024, 100, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        TimelineAudio a{};
        a.out = c.out;
        a.frame_len = c.frame_len;
        a.au_count = c.au_count;
        a.play = c.play;
        a.skip = c.skip;
        a.delay = c.delay;
        EXPECT_EQ(audio_aac_units_needed(&a), c.units) << c.play;
    }
    // A missing plan needs no units and must not be dereferenced.
    EXPECT_EQ(audio_aac_units_needed(nullptr), 0);
}
