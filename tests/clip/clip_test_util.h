// Clip-open test helpers: an archive built with the RAW-ZIP builder in a
// temporary folder and opened into a ClipContext.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "core/clip/clip.h"
#include "tests/support/test_util.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace cliptest {

// Builds spec into a fresh folder and opens it with flags.
struct Clip {
    vxtest::TempDir dir;
    std::string path;
    RzResult built;
    int fd = -1;
    int rc = -99;
    ClipContext ctx{};

    explicit Clip(const RzSpec &spec, u32 flags = 0)
    {
        path = dir.file("clip.orvistudio.zip");
        std::string err;
        EXPECT_EQ(rz_write(path, spec, &built, &err), 0) << err;
        open(flags);
    }
    Clip(const Clip &) = delete;
    ~Clip()
    {
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
    void open(u32 flags)
    {
        clip_close(&ctx);
        if (fd < 0)
            fd = vxtest::open_read(path);
        EXPECT_GE(fd, 0);
        rc = clip_open_nocache(&ctx, fd, flags);
    }
    // Entry names of the frames in clip order.
    std::vector<std::string> order() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < ctx.frame_count; i++)
            v.push_back(ctx.zip.entries[ctx.frames[i].record].name);
        return v;
    }
};

// The frame of d as lossless JPEG in 8 strips (d.height / 8 rows each) or,
// with `tiles`, in 16x16 tiles. With `shared`, every piece's offset and byte
// count name the first piece's stream and the other streams are left out:
// pieces that repeat one range of the record.
inline std::vector<uint8_t> lj92_pieces_dng(DngbSpec d, bool tiles, bool shared)
{
    d.compression = 7;
    if (tiles)
        d.tile_width = d.tile_length = 16;
    else
        d.rows_per_strip = d.height / 8;
    TiffBuild b;
    int raw = 0;
    dngb_tree(d, &b, &raw);
    std::vector<std::vector<uint8_t>> &pieces = b.ifds[raw].strips;
    if (shared)
        for (size_t i = 1; i < pieces.size(); i++)
            pieces[i].clear();
    TbLayout at;
    std::vector<uint8_t> file = tb_write(b, &at);
    if (shared) {
        const TbEntryPos *offs = at.find(raw, tiles ? 324 : 273), *counts = at.find(raw, tiles ? 325 : 279);
        const uint32_t first = vx_le32(file.data() + offs->value_pos);
        const uint32_t bytes = vx_le32(file.data() + counts->value_pos);
        for (uint64_t i = 1; i < pieces.size(); i++) {
            tb_put32(file, offs->value_pos + 4 * i, first, false);
            tb_put32(file, counts->value_pos + 4 * i, bytes, false);
        }
    }
    return file;
}

// A sidecar-style entry.
inline RzExtra extra(const std::string &name, const std::vector<uint8_t> &data, int before_frame = -1,
                     int method = 0)
{
    RzExtra x;
    x.name = name;
    x.data = data;
    x.o.method = method;
    x.before_frame = before_frame;
    return x;
}

inline RzExtra extra(const std::string &name, const std::string &text, int before_frame = -1)
{
    return extra(name, std::vector<uint8_t>(text.begin(), text.end()), before_frame);
}

}  // namespace cliptest
