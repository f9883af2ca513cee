// Helpers of the movie writer's tests: a muxing-layer root on a new file,
// tracks with one 8-byte test sample entry, boxes found in a written file and
// the writer's error text, and a movie's bytes without its time stamps.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "converter/mov/qtmux.h"
#include "converter/mov/vx_mov.h"

// A root with its file open and the QuickTime brand set; null on failure.
inline QtmuxRoot *mov_test_open_layer(const std::string &path)
{
    QtmuxRoot *root = qtmux_root_create();
    u32 brand = qtmux_fourcc("qt  ");
    if (!root || qtmux_open_file(root, path.c_str()) != 0 ||
        qtmux_set_file(root, brand, 0, &brand, 1) != 0) {
        qtmux_root_destroy(root);
        return nullptr;
    }
    return root;
}

// A track of the handler type with the time scale and sample entry 1; 0 on
// failure.
inline u32 mov_test_add_track(QtmuxRoot *root, u32 handler, u32 timescale)
{
    u32 id = qtmux_create_track(root, handler);
    QtmuxMediaParams mp;
    qtmux_media_params_init(&mp);
    mp.timescale = timescale;
    static const uint8_t entry[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    if (!id || qtmux_set_media_params(root, id, &mp) != 0 ||
        add_raw_sample_entry(root, id, qtmux_fourcc("test"), entry, 8) != 1)
        return 0;
    return id;
}

// A box found in a file: body offset and length.
struct Found {
    bool ok = false;
    size_t at = 0;
    size_t n = 0;
};

// The boxes directly inside [at, at + n) as (type, body offset, body length).
inline std::vector<std::tuple<std::string, size_t, size_t>> children(const std::vector<uint8_t> &f,
                                                              size_t at, size_t n)
{
    std::vector<std::tuple<std::string, size_t, size_t>> out;
    size_t end = at + n;
    while (at + 8 <= end) {
        uint64_t size = vx_be32(&f[at]);
        size_t head = 8;
        if (size == 1) {
            size = vx_be64(&f[at + 8]);
            head = 16;
        } else if (size == 0) {
            size = end - at;
        }
        if (size < head || size > end - at)
            break;
        out.emplace_back(std::string((const char *)&f[at + 4], 4), at + head, size - head);
        at += size;
    }
    return out;
}

// Follows a path of box types from the top of the file; `nth` picks among
// boxes of the same type at each level (0 = first).
inline Found find(const std::vector<uint8_t> &f, std::vector<std::pair<std::string, int>> path)
{
    Found cur{true, 0, f.size()};
    for (auto &[type, nth] : path) {
        int seen = 0;
        Found next;
        for (auto &[t, a, n] : children(f, cur.at, cur.n))
            if (t == type && seen++ == nth) {
                next = {true, a, n};
                break;
            }
        if (!next.ok)
            return next;
        cur = next;
    }
    return cur;
}

// The 32-bit fields of a full-box table after version/flags and the count.
inline std::vector<uint32_t> table32(const std::vector<uint8_t> &f, Found b)
{
    std::vector<uint32_t> v;
    for (size_t i = 8; b.ok && i + 4 <= b.n; i += 4)
        v.push_back(vx_be32(&f[b.at + i]));
    return v;
}

inline Found stbl_box(const std::vector<uint8_t> &f, int track, const char *type)
{
    return find(f,
                {{"moov", 0}, {"trak", track}, {"mdia", 0}, {"minf", 0}, {"stbl", 0}, {type, 0}});
}

inline std::string error_text(const vx_mov *m)
{
    char buf[512];
    vx_mov_error_text(m, "m", buf, sizeof buf);
    return buf;
}

// A movie's bytes with the creation and modification times of its movie,
// track and media headers cleared (the finish stamps the clock's seconds):
// the top-level boxes are walked to the movie box, whose headers are found
// by their types.
inline std::vector<uint8_t> mov_test_without_times(std::vector<uint8_t> f)
{
    size_t at = 0;
    while (at + 16 <= f.size()) {
        uint64_t size = (uint64_t)f[at] << 24 | f[at + 1] << 16 | f[at + 2] << 8 | f[at + 3];
        if (size == 1)
            for (int i = 0; i < 8; i++)
                size = i ? size << 8 | f[at + 8 + i] : f[at + 8];
        if (size < 8 || size > f.size() - at)
            break;
        if (!memcmp(&f[at + 4], "moov", 4)) {
            for (size_t k = at + 8; k + 4 + 24 <= at + size; k++)
                if (!memcmp(&f[k], "mvhd", 4) || !memcmp(&f[k], "tkhd", 4) || !memcmp(&f[k], "mdhd", 4))
                    memset(&f[k + 8], 0, f[k + 4] == 1 ? 16 : 8);
            break;
        }
        at += size;
    }
    return f;
}
