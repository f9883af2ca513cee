// Helpers of the frame-tag tests: writer clips from the "tags" preset with
// changes, one frame loaded from them, and the entries of a TIFF by
// directory name.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/container/dng/tiff.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "core/container/lirvo/raw_table.h"
#include "tests/container/lirvo/lirvo_test_clips.h"

namespace vxtest {

inline LwClipSpec tags_spec()
{
    LwClipSpec s;
    EXPECT_EQ(lw_preset("tags", &s), 0);
    return s;
}

// A later field of the same key replaces an earlier one; an empty value
// makes the field too short for any reader.
inline void put_field(LwFieldList &l, u16 key, const void *value, u16 length) { l.add(key, value, length); }
inline void put_u32(LwFieldList &l, u16 key, u32 v) { l.add_u32(key, v); }
inline void put_f32s(LwFieldList &l, u16 key, std::initializer_list<float> v)
{
    std::vector<float> b(v);
    l.add(key, b.data(), (u16)(4 * b.size()));
}
inline void put_f64s(LwFieldList &l, u16 key, std::initializer_list<double> v)
{
    std::vector<double> b(v);
    l.add(key, b.data(), (u16)(8 * b.size()));
}
inline void drop_field(LwFieldList &l, u16 key) { l.add(key, nullptr, 0); }

// A clip written from the spec with frame `index` loaded (tables cached in
// `set`, no pool).
struct TagFrame {
    Clip clip;
    RawTableSet set{};
    LirvoFrame f{};
    int rc = -9;

    explicit TagFrame(const LwClipSpec &s, int index = 0) : clip(s)
    {
        EXPECT_EQ(clip.open(), 0);
        load(index);
    }
    ~TagFrame()
    {
        lirvo_frame_free(&f);
        rawtab_set_free(&set);
    }
    void load(int index)
    {
        lirvo_frame_free(&f);
        rc = lirvo_frame_load(&clip.r, index, &set, &f);
    }
};

// One TIFF entry with its value bytes as stored.
struct TiffTag {
    std::string ifd;
    u16 tag = 0, type = 0;
    u32 count = 0;
    std::vector<u8> value;
    double num(u32 i = 0) const { return tiff_value(value.data(), type, i, 0); }
    std::string text() const { return std::string(value.begin(), value.end()).c_str(); }
};

inline std::vector<TiffTag> tiff_tags(const u8 *data, u64 size)
{
    std::vector<TiffTag> out;
    tiff_walk(data, size,
              [](void *user, int, const char *name, u32, u16 tag, u16 type, u32 count, const void *value, int) {
                  TiffTag t;
                  t.ifd = name;
                  t.tag = tag;
                  t.type = type;
                  t.count = count;
                  if (value) {
                      const u8 *v = (const u8 *)value;
                      t.value.assign(v, v + (u64)count * tiff_type_size(type));
                  }
                  ((std::vector<TiffTag> *)user)->push_back(t);
              },
              &out);
    return out;
}

inline const TiffTag *find_tag(const std::vector<TiffTag> &tags, const char *ifd, u16 tag)
{
    for (const TiffTag &t : tags)
        if (t.ifd == ifd && t.tag == tag)
            return &t;
    return nullptr;
}

}  // namespace vxtest
