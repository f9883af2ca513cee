// Coded .lirvo clips for the decoded-frame and frame-source tests: written by
// the writer with its record of the samples per frame (truth files), with
// per-frame changes of the coding (slice rows, decode table) and damage.
#pragma once
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/container/lirvo/lirvo_chunk.h"
#include "tests/support/test_util.h"
#include "tools/mklirvo/lirvo_frames.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace srctest {

// Per-frame changes of a coding: frame i takes the base coding with the
// overrides given for it.
struct FrameCodings {
    LwFrameCoding base;
    std::map<u32, int> rows;      // slice rows (the slice count follows)
    std::map<u32, u32> table_id;  // decode table id (kinds 1 and 2)
    u32 table_cycle = 0;          // non-zero: frame i takes table id base + i % cycle
};

inline int varying_encoder(void *user, u32 i, LwFrameHead *head, std::vector<std::vector<u8>> *slices, char *err,
                           int errlen)
{
    const FrameCodings &v = *(const FrameCodings *)user;
    LwFrameCoding c = v.base;
    if (v.table_cycle)
        c.table_id = v.base.table_id + i % v.table_cycle;
    if (auto t = v.table_id.find(i); t != v.table_id.end())
        c.table_id = t->second;
    if (auto r = v.rows.find(i); r != v.rows.end())
        head->rows = (u16)r->second;
    return lw_coded_frame_encoder(&c, i, head, slices, err, errlen);
}

// Coded frames of 256x128 in slices of 16 rows (8 slices), 12 bits, kind 0.
inline LwClipSpec coded_spec(u32 frames, bool crcs = true)
{
    LwClipSpec s;
    EXPECT_EQ(lw_preset("frames", &s), 0);
    s.frames = frames;
    s.frame.crc_flag = crcs ? 1 : 0;
    return s;
}

inline LwDamage flip_slice(int frame, int slice, u32 byte = 5)
{
    LwDamage d;
    d.kind = LW_DAMAGE_FLIP_SLICE;
    d.frame = frame;
    d.slice = slice;
    d.byte = byte;
    return d;
}

// A clip written with its truth files; fd opened on it.
struct Clip {
    vxtest::TempDir dir;
    std::string path;
    LwManifest m;
    FrameCodings codings;
    int fd = -1;

    // varying: the coding goes through `codings` (set its base from the spec).
    explicit Clip(LwClipSpec s, const FrameCodings *varying = nullptr)
    {
        path = dir.file("clip.lirvo");
        s.coding.truth_dir = dir.path();
        if (varying) {
            codings = *varying;
            codings.base.truth_dir = dir.path();
            s.encoder = varying_encoder;
            s.encoder_user = &codings;
        }
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        fd = vxtest::open_read(path);
        EXPECT_GE(fd, 0);
    }
    Clip(const Clip &) = delete;
    ~Clip()
    {
        if (fd >= 0)
            close(fd);
    }
    // The samples the writer coded for frame i.
    std::vector<u16> truth(u32 i, int *width = nullptr) const
    {
        int w = 0, h = 0;
        std::vector<u16> v;
        char err[256] = "";
        EXPECT_EQ(lw_read_pgm16(dir.file("frame-" + std::to_string(i) + ".pgm"), &w, &h, &v, err, sizeof err), 0)
            << err;
        if (width)
            *width = w;
        return v;
    }
    // Rewrites the size of slice `slice` of frame `frame` in its slice table,
    // keeping the chunk's head CRC right (the table is in the covered part).
    void set_slice_size(int frame, int slice, u32 size)
    {
        const LwChunkRec &c = m.chunks[m.frames[frame].chunk];
        std::vector<u8> file = vxtest::read_file(path);
        u8 *chunk = file.data() + c.offset;
        vx_put_le32(chunk + c.head_length + 4 * slice, size);
        vx_put_le32(chunk + 12, lirvo_chunk_bytes_crc(chunk, c.length));
        ASSERT_TRUE(vxtest::write_file(path, file));
    }
    // Rewrites the width, height and rows per slice in frame `frame`'s head,
    // keeping the chunk's head CRC right: the slices stay as written.
    void set_frame_size(int frame, u16 width, u16 height, u16 rows)
    {
        const LwChunkRec &c = m.chunks[m.frames[frame].chunk];
        std::vector<u8> file = vxtest::read_file(path);
        u8 *chunk = file.data() + c.offset;
        vx_put_le16(chunk + 44, width);
        vx_put_le16(chunk + 46, height);
        vx_put_le16(chunk + 62, rows);
        vx_put_le32(chunk + 12, lirvo_chunk_bytes_crc(chunk, c.length));
        ASSERT_TRUE(vxtest::write_file(path, file));
    }
};

// Rows [first, first + n) of a frame of width w.
inline std::vector<u16> rows_of(const u16 *samples, int w, int first, int n)
{
    return std::vector<u16>(samples + (size_t)first * w, samples + (size_t)(first + n) * w);
}

}  // namespace srctest
