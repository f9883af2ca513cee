// Helpers for the preferences-block tests: a block builder that sets fields
// at their byte offsets, and settings comparison.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "importer/import_prefs.h"

namespace imptest {

// A block under construction: little-endian fields at byte offsets.
struct Block {
    std::vector<uint8_t> b;

    // A zeroed block with magic, version and block length set.
    explicit Block(size_t n, uint32_t version = 3, uint32_t length = UINT32_MAX) : b(n, 0)
    {
        if (n >= 4)
            memcpy(b.data(), "VXPS", 4);
        if (n >= 8)
            u32(4, version);
        if (n >= 12)
            u32(8, length == UINT32_MAX ? (uint32_t)n : length);
    }
    Block &u32(size_t off, uint32_t v)
    {
        for (int i = 0; i < 4; i++)
            b[off + i] = (uint8_t)(v >> (8 * i));
        return *this;
    }
    Block &f32(size_t off, float v)
    {
        uint32_t x;
        memcpy(&x, &v, 4);
        return u32(off, x);
    }
    Block &f64(size_t off, double v)
    {
        uint64_t x;
        memcpy(&x, &v, 8);
        u32(off, (uint32_t)x);
        return u32(off + 4, (uint32_t)(x >> 32));
    }
    Block &bytes(size_t off, const void *p, size_t n)
    {
        memcpy(b.data() + off, p, n);
        return *this;
    }
    // A version 3 path: its length at 72, its bytes from 76.
    Block &path_v3(const std::string &utf8)
    {
        u32(72, (uint32_t)utf8.size());
        return bytes(76, utf8.data(), utf8.size());
    }
    // A version 2 path: UTF-16 units from 72 (no terminator added).
    Block &path_v2(const std::u16string &units)
    {
        for (size_t i = 0; i < units.size(); i++) {
            b[72 + 2 * i] = (uint8_t)units[i];
            b[73 + 2 * i] = (uint8_t)(units[i] >> 8);
        }
        return *this;
    }
    uint32_t get32(size_t off) const
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; i++)
            v |= (uint32_t)b[off + i] << (8 * i);
        return v;
    }
};

inline std::u16string path_of(const ImportSettings &s)
{
    size_t n = 0;
    while (n < IMP_LUT_PATH_UNITS && s.lutPath[n])
        n++;
    return std::u16string(s.lutPath, n);
}

inline void set_path(ImportSettings *s, const std::u16string &p)
{
    memset(s->lutPath, 0, sizeof s->lutPath);
    memcpy(s->lutPath, p.data(), std::min(p.size(), IMP_LUT_PATH_UNITS) * 2);
}

// The record's fields other than the path, compared one by one so that a
// failure names the field (the record has padding bytes).
#define IMP_EXPECT_SAME_FIELDS(a, b)                       \
    do {                                                   \
        EXPECT_EQ((a).curve, (b).curve);                   \
        EXPECT_EQ((a).narrowRange, (b).narrowRange);       \
        EXPECT_EQ((a).cpuOnly, (b).cpuOnly);               \
        EXPECT_EQ((a).ev, (b).ev);                         \
        EXPECT_EQ((a).wbKelvin, (b).wbKelvin);             \
        EXPECT_EQ((a).temperature, (b).temperature);       \
        EXPECT_EQ((a).tint, (b).tint);                     \
        EXPECT_EQ((a).debayer, (b).debayer);               \
        EXPECT_EQ((a).warp, (b).warp);                     \
        EXPECT_EQ((a).vignette, (b).vignette);             \
        EXPECT_EQ((a).nr, (b).nr);                         \
        EXPECT_EQ((a).hotPixels, (b).hotPixels);           \
        EXPECT_EQ((a).stabilize, (b).stabilize);           \
        EXPECT_EQ((a).autoMode, (b).autoMode);             \
    } while (0)

}  // namespace imptest
