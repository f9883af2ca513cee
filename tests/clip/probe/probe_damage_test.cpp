// Damage sweep of the clip probe: each fixture cut at 64 points and with
// bytes changed in its ZIP directory, its DNG IFDs, its JPEG markers and its
// chunk heads. Every probe returns 0 or -1 with one closed, valid JSON
// object (checked here and by jq); nothing may crash or read out of bounds.
#include <gtest/gtest.h>

#include "core/clip/clip.h"
#include "core/container/lirvo/lirvo_chunk.h"
#include "core/container/zip/zip_archive.h"
#include "tests/clip/probe/probe_test_util.h"

using probetest::ProbeRun;

namespace
{

constexpr int k_fd = 9100;

struct Sweep {
    probetest::MemFiles mem;
    // Fewer pool threads: the sweep opens hundreds of clips.
    Sweep() { clip_set_pool_threads(2); }
    ~Sweep() { clip_set_pool_threads(0); }
    std::string jsonl; // every JSON text, one a line, for jq
    int probes = 0;

    // Probes one variant of a file with the flags of its turn.
    void probe(const std::vector<uint8_t> &bytes, unsigned flags, const char *what, size_t where)
    {
        mem.put(k_fd, bytes);
        ProbeRun r;
        r.on_fd(k_fd, 24, 24, flags);
        probes++;
        EXPECT_TRUE(r.rc == 0 || r.rc == -1) << what << " at " << where;
        EXPECT_TRUE(r.valid) << what << " at " << where << ": " << r.json();
        ASSERT_FALSE(r.json().empty());
        EXPECT_EQ(r.json().back(), '}') << what << " at " << where;
        if (r.rc == 0 && !r.keys.empty()) {
            EXPECT_EQ(r.keys.front(), "ok");
        }
        if (r.r.pixels) {
            EXPECT_GT(r.r.width * r.r.height, 0u);
        }
        jsonl += r.json();
        jsonl += '\n';
    }

    // The file cut at 64 points.
    void cuts(const std::vector<uint8_t> &file, const std::vector<unsigned> &flags)
    {
        for (int k = 0; k < 64; k++) {
            const size_t n = file.size() * (size_t)k / 64 + (k % 3);
            std::vector<uint8_t> v(file.begin(),
                                   file.begin() + (ptrdiff_t)std::min(n, file.size()));
            probe(v, flags[(size_t)k % flags.size()], "cut", n);
        }
    }

    // Bytes of [start, end) changed one at a time (every `step`-th), each
    // to 0xFF, 0x00 and its complement in turn.
    void flips(const std::vector<uint8_t> &file, size_t start, size_t end, size_t step,
               const std::vector<unsigned> &flags, const char *what)
    {
        end = std::min(end, file.size());
        int turn = 0;
        for (size_t p = start; p < end; p += step, turn++) {
            std::vector<uint8_t> v = file;
            v[p] = turn % 3 == 0 ? 0xFF : turn % 3 == 1 ? 0x00 : (uint8_t)~v[p];
            probe(v, flags[(size_t)turn % flags.size()], what, p);
        }
    }

    void jq_check(const vxtest::TempDir &dir)
    {
        const std::string path = dir.file("all.jsonl");
        ASSERT_TRUE(vxtest::write_file(path, jsonl.data(), jsonl.size()));
        std::string out;
        ASSERT_EQ(vxtest::run("jq -e -c . '" + path + "' | wc -l", &out), 0);
        EXPECT_EQ(atoi(out.c_str()), probes) << "jq read fewer objects than were written";
    }
};

// Offsets of every occurrence of a byte string.
std::vector<size_t> find_all(const std::vector<uint8_t> &f, const std::vector<uint8_t> &pat)
{
    std::vector<size_t> at;
    for (size_t i = 0; i + pat.size() <= f.size(); i++)
        if (memcmp(f.data() + i, pat.data(), pat.size()) == 0)
            at.push_back(i);
    return at;
}

// The IFD0 area of every little-endian TIFF stored in the file.
std::vector<std::pair<size_t, size_t>> ifd_areas(const std::vector<uint8_t> &f)
{
    std::vector<std::pair<size_t, size_t>> areas;
    for (size_t t : find_all(f, {'I', 'I', 42, 0})) {
        if (t + 8 > f.size())
            continue;
        const size_t ifd = t + vx_le32(f.data() + t + 4);
        if (ifd + 2 > f.size())
            continue;
        areas.push_back({ifd, ifd + 2 + 12 * (size_t)vx_le16(f.data() + ifd) + 4});
    }
    return areas;
}

// The archives swept: stored frames with a comment, and LJ92 frames in
// DEFLATE and STORE records.
std::vector<std::vector<uint8_t>> zip_fixtures(const vxtest::TempDir &dir)
{
    RzSpec s = probetest::zip_spec(3, 32, 24);
    s.comment_lines = {"RawType:raw12", "DurationMS:100", "AudioOffsetUs:100"};
    s.dng.make = "Cam";
    RzSpec lj = probetest::zip_spec(3, 32, 24);
    lj.dng.compression = 7;
    lj.method = ZIP_METHOD_DEFLATE;
    lj.method_at = {{1, (int)ZIP_METHOD_STORE}};
    std::vector<std::vector<uint8_t>> files;
    for (const RzSpec *spec : {&s, &lj}) {
        files.push_back(vxtest::read_file(probetest::zip_clip(dir, "d.zip", *spec)));
        EXPECT_FALSE(files.back().empty());
    }
    return files;
}

const std::vector<unsigned> k_lirvo_flags = {0, PROBE_CLIP_READER, PROBE_EMBEDDED,
                                             PROBE_CLIP_READER | PROBE_EMBEDDED};

std::vector<uint8_t> lirvo_fixture(const vxtest::TempDir &dir, LwManifest *m)
{
    LwClipSpec s = probetest::lirvo_spec(4);
    s.audio = true;
    std::vector<uint8_t> file = vxtest::read_file(probetest::lirvo_clip(dir, "d.lirvo", s, m));
    EXPECT_FALSE(file.empty());
    return file;
}

} // namespace

TEST(clip_probe_damage, RawZipCuts)
{
    vxtest::TempDir dir;
    Sweep sw;
    for (const std::vector<uint8_t> &file : zip_fixtures(dir))
        sw.cuts(file, {0, PROBE_WARP});
    sw.jq_check(dir);
}

TEST(clip_probe_damage, RawZipChangedBytes)
{
    vxtest::TempDir dir;
    Sweep sw;
    for (const std::vector<uint8_t> &file : zip_fixtures(dir)) {
        // The central directory and its end record.
        const std::vector<size_t> dir_at = find_all(file, {'P', 'K', 1, 2});
        ASSERT_FALSE(dir_at.empty());
        sw.flips(file, dir_at.front(), file.size(), 4, {0, PROBE_WARP}, "directory");
        // The first frame's IFD (the one the open parses) and the second's.
        const auto areas = ifd_areas(file);
        for (size_t k = 0; k < areas.size() && k < 2; k++)
            sw.flips(file, areas[k].first, areas[k].second, 6, {0}, "IFD");
        // The lossless JPEG markers of the stored LJ92 frame.
        for (size_t soi : find_all(file, {0xFF, 0xD8, 0xFF}))
            sw.flips(file, soi, soi + 64, 3, {0}, "LJ92 markers");
    }
    sw.jq_check(dir);
}

TEST(clip_probe_damage, LirvoCuts)
{
    vxtest::TempDir dir;
    LwManifest m;
    const std::vector<uint8_t> file = lirvo_fixture(dir, &m);
    Sweep sw;
    sw.cuts(file, k_lirvo_flags);
    sw.jq_check(dir);
}

TEST(clip_probe_damage, LirvoChangedBytes)
{
    vxtest::TempDir dir;
    LwManifest m;
    const std::vector<uint8_t> file = lirvo_fixture(dir, &m);
    Sweep sw;
    // Chunk heads: the fixed head of each chunk, a few bytes each.
    for (const LwChunkRec &c : m.chunks)
        sw.flips(file, (size_t)c.offset, (size_t)c.offset + 40, 13, k_lirvo_flags, "chunk head");
    // The embedded picture's JPEG markers.
    for (size_t soi : find_all(file, {0xFF, 0xD8, 0xFF}))
        sw.flips(file, soi, soi + 40, 2, {PROBE_EMBEDDED}, "JPEG markers");
    sw.jq_check(dir);
}

TEST(clip_probe_damage, HostileFiles)
{
    vxtest::TempDir dir;
    Sweep sw;
    std::vector<uint8_t> random(20000);
    uint32_t x = 99;
    for (auto &v : random)
        v = (uint8_t)((x = x * 1664525u + 1013904223u) >> 24);
    const std::string text = "Width:64\nHeight:48\n";
    const std::vector<std::vector<uint8_t>> files = {
        {},
        random,
        std::vector<uint8_t>(text.begin(), text.end()),
        std::vector<uint8_t>(4096, 0),
        // A local header alone, and a .lirvo head signature with nothing after it.
        {'P', 'K', 3, 4, 20, 0},
        {'V', 'X', 'P', 'H', 0, 0, 0, 0},
    };
    for (size_t i = 0; i < files.size(); i++)
        sw.probe(files[i], (unsigned)i % 8, "hostile file", i);
    sw.jq_check(dir);
}
