// The Stand's operations that need no graphics: opening and its refusals,
// the sound format and sound reads (also while the workers and the render
// step run), open/close cycles that leave no thread behind.
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/preview/stand/stand.h"
#include "app/preview/stand/stand_pace.h"
#include "tests/app/preview/preview_refusals.h"
#include "tests/app/preview/stand/stand_test_util.h"

namespace {

std::string open_error(const std::string &path)
{
    char err[256] = "x";
    Stand *s = stand_open(path.c_str(), err, sizeof err);
    EXPECT_EQ(s, nullptr) << path;
    stand_close(s);
    return err;
}

// A coded clip with sound: pcm holds the sample frames the writer stores.
struct SoundClip {
    vxtest::TempDir dir;
    std::string path;
    std::vector<u8> pcm;
    SoundClip(u8 format, u16 channels, u32 bytes_per_frame, u32 sample_frames, bool sound = true)
    {
        path = dir.file("s.lirvo");
        LwClipSpec s = srctest::coded_spec(12, false);
        s.audio = sound;
        s.audio_format = format;
        s.audio_channels = channels;
        s.audio_chunk_frames = 1000;
        pcm.resize((size_t)sample_frames * bytes_per_frame);
        for (size_t i = 0; i < pcm.size(); i++)
            pcm[i] = (u8)(i * 7 + i / 251);
        if (sound)
            s.audio_pcm = pcm;
        LwManifest m;
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
    }
};

}  // namespace

// What stand_open refuses, with its texts; a good clip opens with its
// workers running and no descriptor of the Stand's own left open.
TEST(stand_api, OpenRefusals)
{
    vxtest::TempDir dir;
    for (const previewtest::RefusedFile &f : previewtest::refused_files(dir)) {
        SCOPED_TRACE(f.path);
        const std::string text = open_error(f.path);
        if (f.text.empty())
            EXPECT_NE(text, "x");
        else
            EXPECT_EQ(text, f.text);
        EXPECT_FALSE(text.empty());
    }

    SoundClip c(1, 2, 4, 100);
    char err[256] = "x";
    Stand *s = stand_open(c.path.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    EXPECT_STREQ(err, "");
    EXPECT_EQ(s->fd, -1);
    EXPECT_STREQ(s->clipPath, c.path.c_str());
    EXPECT_EQ(s->gpu, nullptr);
    {
        std::lock_guard<std::mutex> lock(s->engine->stateLock);
        EXPECT_EQ(s->engine->running, 1);
        EXPECT_EQ(s->engine->workerCount, 2);
        EXPECT_EQ(s->engine->autoThreads, 1);
    }
    stand_close(s);
    stand_close(nullptr);
}

// The sound format from the clip's description, and reads of its samples.
TEST(stand_api, SoundFormatAndReads)
{
    struct Row {
        const char *name;
        u8 format;
        u16 channels;
        u32 bytes_per_frame;
        bool sound;
    } rows[] = {
        {"16-bit stereo", 1, 2, 4, true},
        {"24-bit mono", 2, 1, 3, true},
        {"32-bit, 3 channels", 4, 3, 12, true},
        {"no sound", 1, 2, 4, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const u32 n = 4321;
        SoundClip c(r.format, r.channels, r.bytes_per_frame, n, r.sound);
        char err[256] = "";
        Stand *s = stand_open(c.path.c_str(), err, sizeof err);
        ASSERT_NE(s, nullptr) << err;
        const StandAudioFormat *a = stand_audio_format(s);
        ASSERT_EQ(a, &s->audio);
        // The same clip opened on its own: the description the record copies.
        ClipContext clip;
        const int fd = vxtest::open_read(c.path);
        ASSERT_EQ(clip_open(&clip, fd, CLIP_OPEN_LIRVO, nullptr), 0) << clip.error;
        if (!r.sound) {
            EXPECT_EQ(a->present, 0);
            EXPECT_EQ(a->sampleRate, 0);
            EXPECT_EQ(a->blockAlign, 0);
            EXPECT_EQ(a->frames, 0);
            EXPECT_EQ(a->startOffset, 0);
            u8 buf[16];
            EXPECT_EQ(stand_read_audio(s, 0, 4, buf), 0);
        } else {
            EXPECT_EQ(a->present, 1);
            EXPECT_EQ(a->sampleRate, 48000);
            EXPECT_EQ(a->channels, r.channels);
            EXPECT_EQ(a->blockAlign, (int)r.bytes_per_frame);
            EXPECT_EQ(a->frames, n);
            EXPECT_EQ(a->bitsPerSample, clip.sound_bits);
            EXPECT_EQ(a->format, clip.sound_format);
            EXPECT_EQ(a->startOffset, clip.sync_source != CLIP_SYNC_NONE ? -clip.sound_offset : 0.0);
            if (r.format == 1) {
                EXPECT_EQ(a->bitsPerSample, 16);
                EXPECT_EQ(a->format, 1);
            }
            const u32 bpf = r.bytes_per_frame;
            std::vector<u8> all(c.pcm.size());
            EXPECT_EQ(stand_read_audio(s, 0, n, all.data()), n);
            EXPECT_TRUE(all == c.pcm);
            std::vector<u8> part(500 * bpf);
            EXPECT_EQ(stand_read_audio(s, 1999, 500, part.data()), 500);
            EXPECT_TRUE(std::equal(part.begin(), part.end(), c.pcm.begin() + 1999 * bpf));
            std::vector<u8> tail(100 * bpf);
            EXPECT_EQ(stand_read_audio(s, n - 10, 100, tail.data()), 10);  // cut at the end
            EXPECT_TRUE(std::equal(tail.begin(), tail.begin() + 10 * bpf, c.pcm.end() - 10 * bpf));
            EXPECT_EQ(stand_read_audio(s, n, 5, tail.data()), 0);
            EXPECT_EQ(stand_read_audio(s, -3, 5, tail.data()), 0);
        }
        clip_close(&clip);
        close(fd);
        stand_close(s);
    }
}

// Sound read on another thread while the workers fill the ring and the render
// step shows frames (ThreadSanitizer runs this one too).
TEST(stand_api, ReadAudioWhilePlaying)
{
    SoundClip c(1, 2, 4, 48000);
    char err[256] = "";
    Stand *s = stand_open(c.path.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    struct Hook {
        static int32_t develop(void *, int) { return 0; }
        static void size(void *, int *w, int *h) { *w = *h = 0; }
        static int32_t draw(void *, int, int, int, int) { return 0; }
    };
    int user = 0;
    const StandDisplayHook hook{&user, 0, Hook::develop, Hook::size, Hook::draw, nullptr};
    stand_display_hook_install(s->engine, &hook);
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, reads{0};
    std::thread audio([&] {
        std::vector<u8> buf(1000 * 4);
        for (int64_t at = 0; !stop; at = (at + 997) % 47000) {
            if (stand_read_audio(s, at, 1000, buf.data()) != 1000 ||
                !std::equal(buf.begin(), buf.end(), c.pcm.begin() + at * 4))
                wrong++;
            reads++;
        }
    });
    // Every frame in turn, each painted until it is shown (or a generous
    // number of paints passed): the workers run meanwhile.
    const int frames = stand_engine_frame_count(s->engine);
    for (int f = 0; f < frames; f++) {
        for (int paint = 0; paint < 2000; paint++) {
            stand_pace(s->engine, f, 64, 64, 0);
            std::unique_lock<std::mutex> lock(s->engine->stateLock);
            if (s->engine->shownFrame == f)
                break;
            s->engine->ringCond.wait_for(lock, std::chrono::milliseconds(5));
        }
    }
    while (reads < 20)
        std::this_thread::yield();
    stop = true;
    audio.join();
    EXPECT_EQ(wrong.load(), 0);
    stand_display_hook_remove(s->engine, &user);
    stand_close(s);
}

// Opening and closing 50 times leaves the process with the threads it had.
TEST(stand_api, OpenCloseCyclesLeaveNoThread)
{
    SoundClip c(1, 2, 4, 100);
    const int before = vxtest::thread_count();
    ASSERT_GT(before, 0);
    for (int i = 0; i < 50; i++) {
        char err[256] = "";
        Stand *s = stand_open(c.path.c_str(), err, sizeof err);
        ASSERT_NE(s, nullptr) << err;
        stand_close(s);
    }
    EXPECT_EQ(vxtest::thread_count_settled(before), before);
}
