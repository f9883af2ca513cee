// Stream descriptors: the 64 slots, reads at and across the end, streams
// that fail or lie, pieces of a read above 1 GiB, descriptors that are not
// streams going to the file path, and the clip probe reading a clip through
// a stream exactly as through the file (its worker pool reading the one
// descriptor from several threads).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/clip/probe/probe.h"
#include "core/container/lirvo/lirvo_reader.h"
#include "shellext/file_stream.h"
#include "shellext/stream_fd.h"
#include "shellext/stream_fd_internal.h"
#include "tests/support/test_util.h"

namespace {

std::vector<uint8_t> pattern(size_t n, uint32_t seed)
{
    std::vector<uint8_t> v(n);
    std::mt19937 rng(seed);
    for (auto &b : v)
        b = (uint8_t)rng();
    return v;
}

// Opens a descriptor over the stream with its Stat size, as a handler does.
int open_fd(IStream *s)
{
    STATSTG st;
    if (!com_succeeded(s->lpVtbl->Stat(s, &st, STATFLAG_NONAME)))
        return -1;
    return stream_fd_open(s, istream_read_at, st.cbSize.QuadPart);
}

// The core's file table switched to the stream table for one test.
class shell_stream : public ::testing::Test {
protected:
    void SetUp() override { previous_ = vx_file_set_ops(stream_fd_file_ops()); }
    void TearDown() override { vx_file_set_ops(previous_); }
    const VxFileOps *previous_ = nullptr;
};

// First in the file, so that it is also first when the whole program runs
// in one process: nothing has opened a stream before it.
TEST_F(shell_stream, TrustIndexSwitchesOnAtTheFirstOpenAndStaysOn)
{
    EXPECT_EQ(lirvo_trust_index(), 0);
    IStream *s = file_stream_from_memory("abc", 3, 1, "a.lirvo");
    const int fd = open_fd(s);
    ASSERT_GE(fd, STREAM_FD_BASE);
    EXPECT_EQ(lirvo_trust_index(), 1);
    stream_fd_close(fd);
    EXPECT_EQ(lirvo_trust_index(), 1);
    const int again = open_fd(s);
    stream_fd_close(again);
    EXPECT_EQ(lirvo_trust_index(), 1);
    s->lpVtbl->Release(s);
}

TEST_F(shell_stream, SixtyFourSlots)
{
    IStream *s = file_stream_from_memory("abc", 3, 1, nullptr);
    std::vector<int> fds;
    for (int i = 0; i < STREAM_FD_SLOTS; i++) {
        const int fd = open_fd(s);
        ASSERT_EQ(fd, STREAM_FD_BASE + i);
        fds.push_back(fd);
    }
    EXPECT_EQ(open_fd(s), -1);
    stream_fd_close(STREAM_FD_BASE + 17);
    EXPECT_EQ(open_fd(s), STREAM_FD_BASE + 17);
    EXPECT_EQ(open_fd(s), -1);
    // Numbers outside the range are ignored by close.
    for (int fd : {-1, 0, STREAM_FD_BASE - 1, STREAM_FD_BASE + STREAM_FD_SLOTS})
        stream_fd_close(fd);
    EXPECT_EQ(open_fd(s), -1);
    for (int fd : fds)
        stream_fd_close(fd);
    EXPECT_EQ(open_fd(s), STREAM_FD_BASE);
    stream_fd_close(STREAM_FD_BASE);
    s->lpVtbl->Release(s);
}

TEST_F(shell_stream, ReadsAtAndAcrossTheEnd)
{
    const std::vector<uint8_t> data = pattern(1000, 1);
    IStream *s = file_stream_from_memory(data.data(), data.size(), 0, "m");
    const int fd = open_fd(s);
    ASSERT_GE(fd, 0);
    uint64_t size = 0;
    EXPECT_EQ(stream_fd_size(fd, &size), 1);
    EXPECT_EQ(size, 1000u);
    EXPECT_EQ(vx_file_size(fd), 1000);
    struct Case {
        uint64_t offset, length;
        int64_t want;
    } cases[] = {
        {0, 1000, 1000}, {1000, 100, 0}, {950, 100, 50}, {999, 1, 1}, {123, 0, 0}, {5000, 10, 0},
        {UINT64_MAX - 5, 10, 0}, {(uint64_t)INT64_MAX + 1, 10, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.offset);
        std::vector<uint8_t> buf(c.length + 1, 0xEE);
        FileStreamCounts before, after;
        file_stream_counts(s, &before);
        EXPECT_EQ(vx_pread(fd, buf.data(), c.length, c.offset), c.want);
        file_stream_counts(s, &after);
        if (c.want > 0)
            EXPECT_EQ(memcmp(buf.data(), data.data() + c.offset, (size_t)c.want), 0);
        else
            EXPECT_EQ(after.reads, before.reads);  // nothing asked of the stream
        EXPECT_EQ(buf[(size_t)c.want], 0xEE);
        uint64_t got = 99;
        EXPECT_EQ(stream_fd_read(fd, buf.data(), c.length, c.offset, &got), 1);
        EXPECT_EQ(got, (uint64_t)c.want);
    }
    EXPECT_EQ(vx_file_mtime_ns(fd), 0);
    stream_fd_close(fd);
    s->lpVtbl->Release(s);
}

TEST_F(shell_stream, StreamsThatFailOrLie)
{
    const std::vector<uint8_t> data = pattern(4096, 2);
    struct Case {
        const char *name;
        FileStreamFaults faults;
        uint64_t offset, length;
        uint64_t want;
    } cases[] = {
        {"seek fails", {1, 0, 0, 0, 0, 0}, 0, 100, 0},
        {"read fails", {0, 1, 0, 0, 0, 0}, 10, 100, 0},
        {"short reads are continued", {0, 0, 7, 0, 0, 0}, 10, 1000, 1000},
        {"larger than its data", {0, 0, 0, 0, 0, 1000}, 4000, 500, 96},
        {"larger, read past the data", {0, 0, 0, 0, 0, 1000}, 4500, 100, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        IStream *s = file_stream_from_memory(data.data(), data.size(), 0, "m");
        file_stream_set_faults(s, &c.faults);
        const int fd = open_fd(s);
        ASSERT_GE(fd, 0);
        std::vector<uint8_t> buf(c.length);
        EXPECT_EQ(vx_pread(fd, buf.data(), c.length, c.offset), (int64_t)c.want);
        if (c.want)
            EXPECT_EQ(memcmp(buf.data(), data.data() + c.offset, (size_t)c.want), 0);
        EXPECT_EQ(istream_read_at(s, buf.data(), c.length, c.offset), c.want);
        stream_fd_close(fd);
        s->lpVtbl->Release(s);
    }
    // A stream that fails every call cannot even give its size.
    IStream *s = file_stream_from_memory(data.data(), data.size(), 0, "m");
    FileStreamFaults all = {1, 1, 0, 1, 1, 0};
    file_stream_set_faults(s, &all);
    STATSTG st;
    EXPECT_FALSE(com_succeeded(s->lpVtbl->Stat(s, &st, STATFLAG_DEFAULT)));
    uint8_t buf[4];
    EXPECT_EQ(istream_read_at(s, buf, 4, 0), 0u);
    EXPECT_EQ(istream_read_at(s, buf, 4, (uint64_t)INT64_MAX + 7), 0u);
    s->lpVtbl->Release(s);
}

// A 3 GiB stream that holds no memory: every byte is a function of its
// offset, a 64 KiB random table turned by 7 bytes from one 64 KiB block to
// the next (so that it is filled and checked at memcpy speed). It records
// the lengths asked of Read.
struct PatternStream {
    IStream base;
    uint64_t pos = 0;
    std::vector<ULONG> reads;
    static constexpr unsigned long long SIZE = 3ull << 30;
    static const std::vector<uint8_t> &table()
    {
        static const std::vector<uint8_t> t = pattern(65536, 7);
        return t;
    }
    static void fill(uint8_t *dst, uint64_t pos, uint64_t n)
    {
        const uint8_t *t = table().data();
        while (n > 0) {
            const uint64_t off = pos & 0xFFFF, take = std::min<uint64_t>(n, 65536 - off);
            const uint64_t start = (off + (pos >> 16) * 7) & 0xFFFF, first = std::min<uint64_t>(take, 65536 - start);
            memcpy(dst, t + start, first);
            memcpy(dst + first, t, take - first);
            dst += take;
            pos += take;
            n -= take;
        }
    }
    static uint8_t at(uint64_t pos)
    {
        uint8_t b;
        fill(&b, pos, 1);
        return b;
    }
};

PatternStream *pat(IStream *s) { return reinterpret_cast<PatternStream *>(s); }

HRESULT pat_seek(IStream *self, LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER *out)
{
    if (origin != STREAM_SEEK_SET || move.QuadPart < 0)
        return STG_E_INVALIDFUNCTION;
    pat(self)->pos = (uint64_t)move.QuadPart;
    if (out)
        out->QuadPart = pat(self)->pos;
    return S_OK;
}

HRESULT pat_read(IStream *self, void *buf, ULONG cb, ULONG *got)
{
    PatternStream *p = pat(self);
    p->reads.push_back(cb);
    const uint64_t left = p->pos < PatternStream::SIZE ? PatternStream::SIZE - p->pos : 0;
    const ULONG n = (ULONG)(cb < left ? cb : left);
    PatternStream::fill((uint8_t *)buf, p->pos, n);
    p->pos += n;
    *got = n;
    return n == cb ? S_OK : S_FALSE;
}

HRESULT pat_stat(IStream *, STATSTG *st, DWORD)
{
    memset(st, 0, sizeof *st);
    st->cbSize.QuadPart = PatternStream::SIZE;
    return S_OK;
}

const IStreamVtbl pat_vtbl = {nullptr, nullptr, nullptr, pat_read, nullptr, pat_seek, nullptr,
                              nullptr, nullptr, nullptr, nullptr,  nullptr,  pat_stat, nullptr};

TEST_F(shell_stream, ThreeGibStreamAcrossThePieceBoundary)
{
    PatternStream p;
    p.base.lpVtbl = &pat_vtbl;
    const int fd = open_fd(&p.base);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(vx_file_size(fd), (int64_t)PatternStream::SIZE);
    // Small reads across each GiB mark and at the end, through the core's
    // table.
    for (uint64_t at : {(1ull << 30) - 100, (2ull << 30) - 100, (unsigned long long)PatternStream::SIZE - 100}) {
        SCOPED_TRACE(at);
        uint8_t buf[300];
        const int64_t want = at + 300 <= PatternStream::SIZE ? 300 : (int64_t)(PatternStream::SIZE - at);
        ASSERT_EQ(vx_pread(fd, buf, sizeof buf, at), want);
        for (int64_t i = 0; i < want; i++)
            ASSERT_EQ(buf[i], PatternStream::at(at + (uint64_t)i)) << i;
    }
    // One read longer than 1 GiB: asked of the stream as 1 GiB and the rest.
    const uint64_t n = (1ull << 30) + 65536, from = (1ull << 30) - 32768;
    void *big = mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(big, MAP_FAILED);
    p.reads.clear();
    uint64_t got = 0;
    ASSERT_EQ(stream_fd_read(fd, big, n, from, &got), 1);
    EXPECT_EQ(got, n);
    ASSERT_EQ(p.reads.size(), 2u);
    EXPECT_EQ(p.reads[0], 1u << 30);
    EXPECT_EQ(p.reads[1], 65536u);
    // Checked in full around the start, the piece boundary and the end, and
    // in 4 KiB windows every MiB between them.
    std::vector<uint8_t> want(1 << 20);
    auto same_at = [&](uint64_t i, uint64_t k) {
        PatternStream::fill(want.data(), from + i, k);
        return memcmp((const uint8_t *)big + i, want.data(), k) == 0;
    };
    const uint64_t piece = 1ull << 30;
    EXPECT_TRUE(same_at(0, 1 << 20));
    EXPECT_TRUE(same_at(piece - (1 << 19), n - (piece - (1 << 19))));  // across the boundary to the end
    bool windows = true;
    for (uint64_t i = 1 << 20; i + 4096 < n; i += 1 << 20)
        windows &= same_at(i, 4096);
    EXPECT_TRUE(windows);
    // The table turns: neighbouring blocks differ.
    EXPECT_NE(PatternStream::at(5), PatternStream::at(65536 + 5));
    munmap(big, n);
    stream_fd_close(fd);
}

TEST_F(shell_stream, DescriptorsThatAreNotStreamsReadAsFiles)
{
    vxtest::TempDir tmp;
    const std::vector<uint8_t> data = pattern(100, 3);
    ASSERT_TRUE(vxtest::write_file(tmp.file("f"), data));
    const int real = open(tmp.file("f").c_str(), O_RDONLY);
    ASSERT_GE(real, 0);
    uint8_t buf[100];
    EXPECT_EQ(vx_pread(real, buf, 100, 0), 100);
    EXPECT_EQ(vx_file_size(real), 100);
    EXPECT_GT(vx_file_mtime_ns(real), 0);
    close(real);
    // Beyond the range, a slot that is free and a slot being claimed: the
    // real-file path, which has no such descriptor.
    stream_fd_test_set_state(9, 2);
    for (int fd : {STREAM_FD_BASE + STREAM_FD_SLOTS, STREAM_FD_BASE + 5, STREAM_FD_BASE + 9}) {
        SCOPED_TRACE(fd);
        errno = 0;
        EXPECT_EQ(vx_pread(fd, buf, 10, 0), -1);
        EXPECT_EQ(errno, EBADF);
        EXPECT_EQ(vx_file_size(fd), -1);
        EXPECT_EQ(vx_file_mtime_ns(fd), 0);
        uint64_t size = 0, got = 0;
        EXPECT_EQ(stream_fd_size(fd, &size), 0);
        EXPECT_EQ(stream_fd_read(fd, buf, 10, 0, &got), 0);
    }
    stream_fd_test_set_state(9, 0);
    // A clip open on such a descriptor fails with the core's message.
    ProbeResult *r = (ProbeResult *)calloc(1, sizeof *r);
    EXPECT_EQ(probe_clip(STREAM_FD_BASE + 5, 0, 0, 0, r), -1);
    EXPECT_NE(strstr(r->json, "\"ok\":0"), nullptr) << r->json;
    probe_result_free(r);
    free(r);
}

// Clips made by the project's writers: a .lirvo with an embedded picture
// and a RAW-ZIP with sound.
struct Clips {
    vxtest::TempDir tmp;
    std::string lirvo, zip;
    bool ok = false;
    Clips()
    {
        const std::string jpg = tmp.file("pic.jpg");
        lirvo = tmp.file("clip.lirvo");
        zip = tmp.file("clip.zip");
        ok = vxtest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=320x176 -frames:v 1 '" + jpg + "'") == 0 &&
             vxtest::run("'" + vxtest::bin("mklirvo") + "' --preset frames --frames 12 --size 640x360 --rows 24 "
                         "--full-area --drop 10,11 --audio-gen 48000:2:1 --gyro-every 2 --preview '" + jpg +
                         "' --no-manifest '" + lirvo + "'") == 0 &&
             vxtest::run("'" + vxtest::bin("mkrawzip") + "' '" + zip + "' --frames 10 --wav 48000") == 0;
    }
};

// The probe's JSON (its two timings, which differ from run to run, blanked)
// and picture (pixels, or the embedded picture's bytes), through fd.
std::string probed(int fd, unsigned flags, std::vector<uint32_t> *picture)
{
    ProbeResult *r = (ProbeResult *)calloc(1, sizeof *r);
    probe_clip(fd, 160, 120, flags, r);
    std::string json = r->json;
    for (const char *key : {"\"openMs\":", "\"thumbMs\":"}) {
        const size_t at = json.find(key);
        if (at == std::string::npos)
            continue;
        const size_t from = at + strlen(key), to = json.find_first_of(",}", from);
        json.replace(from, to - from, "T");
    }
    picture->clear();
    if (r->pixels)
        picture->assign(r->pixels, r->pixels + (size_t)r->width * r->height);
    for (uint32_t i = 0; r->picture && i < r->picture_bytes; i++)
        picture->push_back(r->picture[i]);
    probe_result_free(r);
    free(r);
    return json;
}

TEST_F(shell_stream, ProbeThroughAStreamEqualsTheFile)
{
    Clips c;
    ASSERT_TRUE(c.ok);
    // The trust-index mode is process-wide: switched on before both probes.
    IStream *warm = file_stream_from_memory("x", 1, 1, nullptr);
    stream_fd_close(open_fd(warm));
    warm->lpVtbl->Release(warm);
    struct Case {
        const std::string *path;
        unsigned flags;
    } cases[] = {{&c.lirvo, 0}, {&c.lirvo, PROBE_CLIP_READER}, {&c.lirvo, PROBE_EMBEDDED}, {&c.zip, 0}};
    for (const Case &k : cases) {
        SCOPED_TRACE(*k.path + " flags " + std::to_string(k.flags));
        const int real = open(k.path->c_str(), O_RDONLY);
        ASSERT_GE(real, 0);
        std::vector<uint32_t> want_px, got_px;
        const std::string want = probed(real, k.flags, &want_px);
        close(real);
        char err[256];
        IStream *s = file_stream_open(k.path->c_str(), err, sizeof err);
        ASSERT_NE(s, nullptr) << err;
        const int fd = open_fd(s);
        ASSERT_GE(fd, 0);
        const std::string got = probed(fd, k.flags, &got_px);
        stream_fd_close(fd);
        s->lpVtbl->Release(s);
        EXPECT_NE(want.find("\"ok\":1"), std::string::npos) << want;
        EXPECT_EQ(got, want);
        EXPECT_FALSE(want_px.empty());
        EXPECT_TRUE(got_px == want_px);
        // A stream whose Stat claims 64 KiB more than it holds: the reads
        // there come up short: the .lirvo reader notes damage, the archive's end cannot be read.
        s = file_stream_open(k.path->c_str(), err, sizeof err);
        FileStreamFaults lie = {};
        lie.stat_size_delta = 65536;
        file_stream_set_faults(s, &lie);
        const int lying = open_fd(s);
        const std::string damaged = probed(lying, k.flags, &got_px);
        stream_fd_close(lying);
        s->lpVtbl->Release(s);
        EXPECT_TRUE(damaged.find("\"recovered\":1") != std::string::npos ||
                    damaged.find("\"ok\":0") != std::string::npos)
            << damaged;
    }
}

// Sixteen threads, each reading its own stream descriptor at random places,
// while a probe reads one more stream from the clip's worker pool.
TEST_F(shell_stream, ThreadsReadTheirOwnAndOneSharedStream)
{
    Clips c;
    ASSERT_TRUE(c.ok);
    std::atomic<int> bad{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 16; t++) {
        threads.emplace_back([t, &bad] {
            const std::vector<uint8_t> data = pattern(200000, 100 + t);
            IStream *s = file_stream_from_memory(data.data(), data.size(), 0, nullptr);
            const int fd = open_fd(s);
            if (fd < 0) {
                bad++;
                s->lpVtbl->Release(s);
                return;
            }
            std::mt19937 rng(t);
            std::vector<uint8_t> buf(5000);
            for (int i = 0; i < 400; i++) {
                const uint64_t at = rng() % data.size(), n = rng() % buf.size();
                const int64_t want = (int64_t)std::min<uint64_t>(n, data.size() - at);
                if (vx_pread(fd, buf.data(), n, at) != want || memcmp(buf.data(), data.data() + at, (size_t)want))
                    bad++;
            }
            stream_fd_close(fd);
            s->lpVtbl->Release(s);
        });
    }
    const int real = open(c.lirvo.c_str(), O_RDONLY);
    ASSERT_GE(real, 0);
    std::vector<uint32_t> want_px, got_px;
    const std::string want = probed(real, PROBE_CLIP_READER, &want_px);
    close(real);
    char err[256];
    IStream *s = file_stream_open(c.lirvo.c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    const int fd = open_fd(s);
    ASSERT_GE(fd, 0);
    const std::string got = probed(fd, PROBE_CLIP_READER, &got_px);
    stream_fd_close(fd);
    s->lpVtbl->Release(s);
    for (std::thread &t : threads)
        t.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(got, want);
    EXPECT_TRUE(got_px == want_px);
}

TEST_F(shell_stream, FileStreamItself)
{
    vxtest::TempDir tmp;
    const std::vector<uint8_t> data = pattern(3000, 4);
    ASSERT_TRUE(vxtest::write_file(tmp.file("clip one.lirvo"), data));
    char err[256];
    IStream *s = file_stream_open(tmp.file("clip one.lirvo").c_str(), err, sizeof err);
    ASSERT_NE(s, nullptr) << err;
    // The interfaces it answers for.
    void *q = nullptr;
    EXPECT_EQ(s->lpVtbl->QueryInterface(s, &IID_IStream, &q), S_OK);
    EXPECT_EQ(q, s);
    EXPECT_EQ(s->lpVtbl->Release(s), 1u);
    const IID other = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
    EXPECT_EQ(s->lpVtbl->QueryInterface(s, &other, &q), E_NOINTERFACE);
    EXPECT_EQ(q, nullptr);
    // Stat with and without the name.
    STATSTG st;
    ASSERT_EQ(s->lpVtbl->Stat(s, &st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.cbSize.QuadPart, 3000u);
    ASSERT_NE(st.pwcsName, nullptr);
    EXPECT_EQ(std::u16string(st.pwcsName), u"clip one.lirvo");
    com_task_mem_free(st.pwcsName);
    FileStreamFaults noname = {};
    noname.stat_no_name = 1;
    file_stream_set_faults(s, &noname);
    ASSERT_EQ(s->lpVtbl->Stat(s, &st, STATFLAG_DEFAULT), S_OK);
    EXPECT_EQ(st.pwcsName, nullptr);
    file_stream_set_faults(s, nullptr);
    // Seek from each origin, reads at the end give S_FALSE.
    ULARGE_INTEGER pos;
    LARGE_INTEGER m;
    m.QuadPart = -10;
    ASSERT_EQ(s->lpVtbl->Seek(s, m, STREAM_SEEK_END, &pos), S_OK);
    EXPECT_EQ(pos.QuadPart, 2990u);
    uint8_t buf[20];
    ULONG got = 0;
    EXPECT_EQ(s->lpVtbl->Read(s, buf, 20, &got), S_FALSE);
    EXPECT_EQ(got, 10u);
    EXPECT_EQ(memcmp(buf, data.data() + 2990, 10), 0);
    m.QuadPart = -3001;
    EXPECT_EQ(s->lpVtbl->Seek(s, m, STREAM_SEEK_CUR, &pos), STG_E_INVALIDFUNCTION);
    m.QuadPart = 5;
    EXPECT_EQ(s->lpVtbl->Seek(s, m, 7, &pos), STG_E_INVALIDFUNCTION);
    EXPECT_EQ(s->lpVtbl->Release(s), 0u);
    EXPECT_EQ(file_stream_open(tmp.file("missing").c_str(), err, sizeof err), nullptr);
    EXPECT_NE(strstr(err, "missing"), nullptr) << err;
}

}  // namespace
