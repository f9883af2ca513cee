// The sound track's blocks and their refusals, sample offsets, the start
// timecode's limits and the item queue.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "converter/mov/qtmux.h"
#include "converter/mov/vx_mov.h"
#include "tests/converter/mov_test_util.h"
#include "tests/support/test_util.h"

namespace
{

// Number of top-level boxes of a type inside the movie box of a file.
int count_in_moov(const std::vector<uint8_t> &f, const char *type)
{
    size_t at = 0;
    while (at + 8 <= f.size()) {
        uint32_t size = vx_be32(&f[at]);
        if (size < 8 || size > f.size() - at)
            return -1;
        if (!memcmp(&f[at + 4], "moov", 4)) {
            int n = 0;
            for (size_t c = at + 8; c + 8 <= at + size;) {
                uint32_t cs = vx_be32(&f[c]);
                if (cs < 8)
                    return -1;
                n += !memcmp(&f[c + 4], type, 4);
                c += cs;
            }
            return n;
        }
        at += size;
    }
    return -1;
}

} // namespace

// Blocks refused by the layer: bad arguments (-4), another sample size (-3),
// no usable track (-1); the writer's own results for no track and count 0.
// The movie still finishes and reads after the refusals.
TEST(mov_sound, BlockRefusals)
{
    vxtest::TempDir dir;
    std::string path = dir.file("a.mov");
    vx_mov *m = nullptr;
    ASSERT_EQ(vx_mov_create(&m, path.c_str()), 0);
    std::vector<uint8_t> pcm(48000 * 4, 0x11);
    EXPECT_EQ(vx_mov_append_audio(m, pcm.data(), 100), -1) << "no sound track";

    struct Bad {
        const char *name;
        int rate, channels, bits, is_float;
    } bads[] = {
        {"rate 0", 0, 2, 16, 0},         {"rate -1", -1, 2, 16, 0},
        {"channels 0", 48000, 0, 16, 0}, {"channels -2", 48000, -2, 16, 0},
        {"12 bits", 48000, 2, 12, 0},    {"16-bit float", 48000, 2, 16, 1},
    };
    for (const Bad &b : bads) {
        SCOPED_TRACE(b.name);
        EXPECT_EQ(vx_mov_add_audio_track(m, b.rate, b.channels, b.bits, b.is_float), -2);
    }
    ASSERT_EQ(vx_mov_add_audio_track(m, 48000, 2, 16, 0), 0);
    EXPECT_EQ(m->bytes_per_frame, 4u);
    EXPECT_EQ(vx_mov_append_audio(m, pcm.data(), 0), 0);
    ASSERT_EQ(vx_mov_append_audio(m, pcm.data(), 48000), 0);

    QtmuxSample s = {pcm.data(), 0, 48000, 48000, m->audio_entry, 1};
    struct Block {
        const char *name;
        QtmuxRoot *root;
        uint32_t track;
        const void *data;
        uint32_t size, count;
        int rc;
    } blocks[] = {
        {"count 0", m->root, m->audio_track, pcm.data(), 4, 0, -4},
        {"sample size 0", m->root, m->audio_track, pcm.data(), 0, 10, -4},
        {"null root", nullptr, m->audio_track, pcm.data(), 4, 10, -4},
        {"track 0", m->root, 0, pcm.data(), 4, 10, -4},
        {"null data", m->root, m->audio_track, nullptr, 4, 10, -4},
        {"block of 4 GiB", m->root, m->audio_track, pcm.data(), 65536, 65536, -4},
        {"another sample size", m->root, m->audio_track, pcm.data(), 2, 10, -3},
        {"unknown track", m->root, 9, pcm.data(), 4, 10, -1},
    };
    for (const Block &b : blocks) {
        SCOPED_TRACE(b.name);
        s.data = b.data;
        EXPECT_EQ(append_sample_block(b.root, b.track, &s, b.size, b.count), b.rc);
    }
    ASSERT_EQ(vx_mov_append_audio(m, pcm.data(), 24000), 0);
    EXPECT_EQ(m->audio_frames, 72000);
    ASSERT_EQ(vx_mov_finish_simple(m, 0), 0);

    std::string out;
    ASSERT_EQ(
        vxtest::run("ffprobe -v error -show_entries stream=codec_name,duration_ts -of csv=p=0 '" +
                        path + "' 2>&1",
                    &out),
        0);
    EXPECT_EQ(out, "pcm_s16le,72000\n");
    out.clear();
    EXPECT_EQ(vxtest::run("ffmpeg -v error -i '" + path + "' -f null - 2>&1", &out), 0);
    EXPECT_EQ(out, "");
}

namespace
{

// A fill that writes the block from memory, or the first half of it and then
// reports the source short (or a failed write).
struct Fill {
    const uint8_t *data;
    int result;  // 0, VX_MOV_FILL_SOURCE or VX_MOV_FILL_OUTPUT
};
int fill_test(void *ctx, int fd, uint64_t at, uint64_t bytes)
{
    const Fill *f = (const Fill *)ctx;
    const uint64_t n = f->result ? bytes / 2 : bytes;
    if (pwrite(fd, f->data, n, (off_t)at) != (ssize_t)n)
        return VX_MOV_FILL_OUTPUT;
    if (f->result == VX_MOV_FILL_OUTPUT)
        errno = EIO;
    return f->result;
}

} // namespace

// Blocks written by a fill give the file the writer gives from memory; a fill
// that cannot have its bytes adds nothing and leaves no bytes behind (the
// movie goes on and equals one made without that call); a fill whose write
// fails fails the movie.
TEST(mov_sound, FilledBlocks)
{
    vxtest::TempDir dir;
    std::vector<uint8_t> pcm(48000 * 4);
    for (size_t i = 0; i < pcm.size(); i++)
        pcm[i] = (uint8_t)(i * 7 + (i >> 8));
    const Fill whole = {pcm.data(), 0}, source_short = {pcm.data() + 4000, VX_MOV_FILL_SOURCE},
               write_fails = {pcm.data(), VX_MOV_FILL_OUTPUT};
    struct Row {
        const char *name;
        bool fill;         // blocks by fill_test, else from memory
        bool short_first;  // a short fill before every block
    } rows[] = {{"from memory", false, false}, {"filled", true, false}, {"filled after short ones", true, true}};
    std::vector<uint8_t> first;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(std::string(r.name) + ".mov");
        vx_mov *m = nullptr;
        ASSERT_EQ(vx_mov_create(&m, path.c_str()), 0);
        ASSERT_EQ(vx_mov_add_audio_track(m, 48000, 2, 16, 0), 0);
        const uint32_t counts[] = {1000, 12000, 1, 48000};
        for (uint32_t n : counts) {
            if (r.short_first) {
                EXPECT_EQ(vx_mov_append_audio_fill(m, 700, fill_test, (void *)&source_short), -3);
            }
            EXPECT_EQ(r.fill ? vx_mov_append_audio_fill(m, n, fill_test, (void *)&whole)
                             : vx_mov_append_audio(m, pcm.data(), n),
                      0);
        }
        EXPECT_EQ(m->audio_frames, 61001);
        ASSERT_EQ(vx_mov_finish_simple(m, 0), 0);
        const std::vector<uint8_t> bytes = mov_test_without_times(vxtest::read_file(path));
        if (first.empty())
            first = bytes;
        else
            EXPECT_TRUE(bytes == first) << "the movie differs from the one written from memory";
    }

    vx_mov *m = nullptr;
    ASSERT_EQ(vx_mov_create(&m, dir.file("failed.mov").c_str()), 0);
    ASSERT_EQ(vx_mov_add_audio_track(m, 48000, 2, 16, 0), 0);
    EXPECT_EQ(vx_mov_append_audio_fill(m, 100, nullptr, nullptr), -2) << "no fill";
    EXPECT_EQ(vx_mov_append_audio_fill(m, 100, fill_test, (void *)&write_fails), -2);
    EXPECT_EQ(vx_mov_append_audio_fill(m, 100, fill_test, (void *)&whole), -2) << "the movie has failed";
    EXPECT_EQ(m->audio_frames, 0);
    EXPECT_NE(error_text(m).find("errno 5"), std::string::npos) << error_text(m);
    EXPECT_EQ(vx_mov_finish_simple(m, 0), -3);
    vx_mov_discard(m);
}

TEST(mov_sound, FullDisk)
{
    vx_mov *m = nullptr;
    ASSERT_EQ(vx_mov_create(&m, "/dev/full"), 0);
    ASSERT_EQ(vx_mov_add_audio_track(m, 44100, 1, 16, 0), 0);
    std::vector<uint8_t> pcm(882, 0);
    EXPECT_EQ(vx_mov_append_audio(m, pcm.data(), 441), -2);
    EXPECT_EQ(vx_mov_append_audio(m, pcm.data(), 441), -2);
    EXPECT_EQ(m->audio_frames, 0);
    EXPECT_NE(error_text(m).find("errno 28 (No space left on device)"), std::string::npos)
        << error_text(m);
    EXPECT_EQ(vx_mov_finish_simple(m, 0), -3);
    vx_mov_discard(m);
}

// Offsets from the chunk table: every video sample of a movie interleaved with
// sound, through the finish and through get_sample_offsets with a short count.
TEST(mov_offsets, EverySample)
{
    vxtest::TempDir dir;
    std::string path = dir.file("o.mov");
    QtmuxRoot *root = mov_test_open_layer(path);
    ASSERT_NE(root, nullptr);
    u32 v = mov_test_add_track(root, QTMUX_HANDLER_VIDEO, 30);
    u32 a = mov_test_add_track(root, QTMUX_HANDLER_SOUND, 100);
    ASSERT_TRUE(v && a);

    std::vector<std::vector<uint8_t>> samples;
    std::vector<uint8_t> sound(100 * 2, 0xAA);
    u64 sound_frames = 0;
    for (int i = 0; i < 100; i++) {
        samples.emplace_back(1 + (i * 37) % 200, (uint8_t)i);
        QtmuxSample s = {samples.back().data(), samples.back().size(), (u64)i, (u64)i, 1, 1};
        ASSERT_EQ(qtmux_append_sample(root, v, &s), 0);
        if (i % 7 == 0) {
            QtmuxSample b = {sound.data(), 0, sound_frames, sound_frames, 1, 1};
            ASSERT_EQ(append_sample_block(root, a, &b, 2, 50), 0);
            sound_frames += 50;
        }
    }
    std::vector<u64> before(10);
    EXPECT_EQ(get_sample_offsets(root, v, before.data(), 10), 10) << "the open chunk counts too";
    ASSERT_EQ(qtmux_flush_samples(root, v, 1), 0);
    ASSERT_EQ(qtmux_finish_movie(root), 0);
    std::vector<u64> all(120, 0);
    EXPECT_EQ(get_sample_offsets(root, v, all.data(), 120), 100);
    std::vector<u64> ten(10);
    EXPECT_EQ(get_sample_offsets(root, v, ten.data(), 10), 10);
    EXPECT_EQ(get_sample_offsets(root, v, nullptr, 0), 0);
    EXPECT_EQ(get_sample_offsets(root, 77, ten.data(), 10), -1);
    std::vector<u64> frames(120);
    EXPECT_EQ(get_sample_offsets(root, a, frames.data(), 120), 120) << "sound samples are frames";
    EXPECT_EQ(frames[1], frames[0] + 2);
    ASSERT_EQ(qtmux_close_file(root), 0);
    qtmux_root_destroy(root);

    std::vector<uint8_t> f = vxtest::read_file(path);
    for (int i = 0; i < 100; i++) {
        SCOPED_TRACE(i);
        if (i < 10) {
            EXPECT_EQ(ten[i], all[i]);
            EXPECT_EQ(before[i], all[i]);
        }
        ASSERT_LE(all[i] + samples[i].size(), f.size());
        EXPECT_TRUE(std::equal(samples[i].begin(), samples[i].end(), f.begin() + all[i]));
    }
}

// The start timecode writes a timecode track only when its entry and sample
// can hold it: fps 1..255 and a frame number of 32 bits.
TEST(mov_timecode, Limits)
{
    vxtest::TempDir dir;
    struct Case {
        const char *name;
        int h, m, s, f, fps;
        int traks;
    } cases[] = {
        {"fps 0", 1, 0, 0, 0, 0, 1},
        {"fps 25", 1, 0, 0, 0, 25, 2},
        {"fps 255", 0, 0, 0, 254, 255, 2},
        {"fps 256", 1, 0, 0, 0, 256, 1},
        {"negative field", -1, 0, 0, 0, 25, 1},
        {"frame number above 32 bits", 5000, 0, 0, 0, 255, 1},
        {"largest frame number", 0, 0, 0, 2147483647, 2, 2},
    };
    uint8_t sample[16] = {};
    int k = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = dir.file("t" + std::to_string(k++) + ".mov");
        vx_mov *m = nullptr;
        ASSERT_EQ(vx_mov_create(&m, path.c_str()), 0);
        ASSERT_EQ(vx_mov_add_cfhd_track(m, 64, 64, 25000, 1, 1, 1), 0);
        ASSERT_EQ(vx_mov_append_cfhd(m, sample, sizeof sample, 0), 0);
        vx_mov_set_timecode(m, c.h, c.m, c.s, c.f, c.fps);
        ASSERT_EQ(vx_mov_finish_simple(m, 1000), 0);
        EXPECT_EQ(count_in_moov(vxtest::read_file(path), "trak"), c.traks);
    }
}

// The item queue: copies, null and empty keys and values left out, room for
// 32 that doubles.
TEST(mov_items, Queue)
{
    vxtest::TempDir dir;
    vx_mov *m = nullptr;
    ASSERT_EQ(vx_mov_create(&m, dir.file("i.mov").c_str()), 0);
    vx_mov_add_meta(m, nullptr, "v");
    vx_mov_add_meta(m, "", "v");
    vx_mov_add_meta(m, "k", nullptr);
    vx_mov_add_meta(m, "k", "");
    EXPECT_EQ(m->item_count, 0u);
    char key[32], value[32];
    for (int i = 0; i < 40; i++) {
        snprintf(key, sizeof key, "key%d", i);
        snprintf(value, sizeof value, "value %d", i);
        vx_mov_add_meta(m, key, value);
        if (i == 31) {
            EXPECT_EQ(m->item_capacity, 32u);
        }
    }
    strcpy(key, "changed");
    EXPECT_EQ(m->item_count, 40u);
    EXPECT_EQ(m->item_capacity, 64u);
    EXPECT_STREQ(m->items[39].key, "key39");
    EXPECT_STREQ(m->items[39].value, "value 39");
    EXPECT_EQ(vx_mov_finish_simple(m, 0), 0);
}
