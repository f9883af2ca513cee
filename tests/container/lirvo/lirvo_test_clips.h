// A test clip written by the writer into its own temporary folder, with its
// manifest and a reader opened on it.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "core/container/lirvo/lirvo_reader.h"
#include "tests/support/test_util.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace vxtest {

struct Clip {
    TempDir dir;
    std::string path;
    LwManifest m;
    LirvoReader r{};
    int fd = -1;

    explicit Clip(const LwClipSpec &s, const char *name = "clip.lirvo") { write(s, name); }
    explicit Clip(const char *preset)
    {
        LwClipSpec s;
        EXPECT_EQ(lw_preset(preset, &s), 0) << preset;
        write(s, "clip.lirvo");
    }
    ~Clip()
    {
        lirvo_reader_close(&r);
        if (fd >= 0)
            close(fd);
    }
    void write(const LwClipSpec &s, const char *name)
    {
        path = dir.file(name);
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
    }
    // Opens (again) through the core reader; the result of lirvo_open_cached.
    int open(const LirvoOpenOptions *o = nullptr)
    {
        lirvo_reader_close(&r);
        if (fd < 0)
            fd = open_read(path);
        return lirvo_open_cached(&r, fd, o);
    }
};

}  // namespace vxtest
