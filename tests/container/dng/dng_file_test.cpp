// A DNG read from its file through the sparse image: the parse gives what
// dng_parse gives over the whole file while reading only a few pages, the
// stored rows read from the file are the file's bytes, and a file cut after
// it was opened gives read errors, not reads past its end.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "core/container/dng/dng_file.h"
#include "core/container/dng/dng_unpack.h"
#include "tests/container/dng/dng_same_info.h"
#include "tests/support/test_util.h"
#include "tools/dngbuild/dngbuild.h"

namespace {

struct Opened {
    int fd = -1;
    DngFile *f = nullptr;
    explicit Opened(const std::string &path, u64 size)
    {
        fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            f = dng_file_create(fd, size);
    }
    ~Opened()
    {
        dng_file_free(f);
        if (fd >= 0)
            close(fd);
    }
};

}  // namespace

// Frames of 1 MiB of strips in either byte order, as one strip or many, the
// raw image in IFD0 or in a SubIFD behind a thumbnail, with opcode lists: the
// same DngInfo as dng_parse, at most a few pages read, and every run of
// stored rows read back as the file holds it.
TEST(dng_file, ParseReadsOnlyTheMetadata)
{
    vxtest::TempDir dir;
    for (bool be : {false, true})
        for (bool thumb : {false, true})
            for (uint32_t rps : {0u, 7u}) {
                SCOPED_TRACE(std::string(be ? "MM" : "II") + (thumb ? " thumbnail" : "") + " rows per strip " +
                             std::to_string(rps));
                DngbSpec s;
                ASSERT_TRUE(dngb_preset("full", &s));
                s.big_endian = be;
                s.raw_in_subifd = thumb;
                s.width = 1024;
                s.height = 512;
                s.bits = 16;
                s.rows_per_strip = rps;
                const std::vector<uint8_t> file = dngb_build(s);
                const std::string path = dir.file("f.dng");
                ASSERT_TRUE(vxtest::write_file(path, file));
                DngInfo want;
                char err[256];
                ASSERT_EQ(0, dng_parse(file.data(), file.size(), &want, err, sizeof err)) << err;
                Opened o(path, file.size());
                ASSERT_NE(nullptr, o.f);
                DngInfo got;
                ASSERT_EQ(0, dng_file_parse(o.f, &got, err, sizeof err)) << err;
                EXPECT_TRUE(dngtest::same_info(want, got));
                // The strips alone are 1 MiB.
                EXPECT_LE(o.f->bytes_read, 16 * DNG_FILE_PAGE) << "of " << file.size();
                const u64 row_bytes = dng_row_bytes(&got);
                u32 runs = 0;
                for (u32 r = 0; r < got.height; runs++) {
                    u64 at;
                    u32 run;
                    ASSERT_EQ(0, dng_row_run(&got, r, got.height, &at, &run)) << r;
                    std::vector<uint8_t> rows(run * row_bytes);
                    ASSERT_TRUE(dng_file_read(o.f, at, rows.size(), rows.data()));
                    ASSERT_TRUE(std::equal(rows.begin(), rows.end(), file.begin() + (ptrdiff_t)at)) << r;
                    r += run;
                }
                EXPECT_EQ(rps ? (512u + rps - 1) / rps : 1u, runs);
                dng_info_free(&want);
                dng_info_free(&got);
            }
}

// A file cut after it was opened: the parse and the reads beyond the cut
// fail, and nothing outside the size given is read.
TEST(dng_file, CutFileGivesReadErrors)
{
    vxtest::TempDir dir;
    DngbSpec s;
    s.width = 256;
    s.height = 64;
    s.bits = 16;
    const std::vector<uint8_t> file = dngb_build(s);
    const std::string path = dir.file("f.dng");
    ASSERT_TRUE(vxtest::write_file(path, file));
    {
        Opened o(path, file.size());
        ASSERT_NE(nullptr, o.f);
        DngInfo info;
        char err[256];
        ASSERT_EQ(0, dng_file_parse(o.f, &info, err, sizeof err)) << err;
        ASSERT_EQ(0, truncate(path.c_str(), (off_t)(file.size() / 2)));
        std::vector<uint8_t> buf(file.size());
        EXPECT_TRUE(dng_file_read(o.f, 0, 16, buf.data()));
        EXPECT_FALSE(dng_file_read(o.f, file.size() - 16, 16, buf.data()));
        EXPECT_FALSE(dng_file_read(o.f, file.size() - 16, 32, buf.data()));
        EXPECT_FALSE(dng_file_fetch(o.f, file.size() - 16, 16));
        EXPECT_FALSE(dng_file_fetch(o.f, file.size(), 1));
        dng_info_free(&info);
    }
    ASSERT_EQ(0, truncate(path.c_str(), 4));
    Opened o(path, file.size());
    ASSERT_NE(nullptr, o.f);
    DngInfo info;
    char err[256] = "";
    EXPECT_EQ(-1, dng_file_parse(o.f, &info, err, sizeof err));
    EXPECT_STREQ("read error", err);
    EXPECT_EQ(nullptr, dng_file_create(o.fd, 7));
}
