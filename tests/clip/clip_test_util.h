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
