// The CinemaDNG road's folder sink and its result words: names that would
// leave the folder, paths that do not fit, unfinished files removed, and the
// word and message of every export result code.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "converter/conv_cdng.h"
#include "converter/conv_events.h"
#include "tests/support/test_util.h"

namespace {

bool exists(const std::string &p)
{
    struct stat st;
    return lstat(p.c_str(), &st) == 0;
}

}  // namespace

// Every export result code becomes one event word whose message the caller
// shows; a cancelled export reads "Conversion cancelled".
TEST(vxconv_cdng, ResultWords)
{
    const struct {
        int code;
        const char *word, *msg;
    } cases[] = {
        {-7, "nomem", nullptr},    {-6, "cancel", "Conversion cancelled"},
        {-5, "open", nullptr},     {-4, "write", nullptr},
        {-3, "output", nullptr},   {-2, "open", nullptr},
        {-8, "arg", nullptr},      {-1, "internal", "Internal converter error"},
        {-9, "internal", nullptr}, {1, "internal", nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_STREQ(cdng_result_word(c.code), c.word);
        // Each word is one of the error table's, with a message of its own.
        EXPECT_TRUE(!strcmp(c.word, "internal") ||
                    strcmp(conv_error_message(cdng_result_word(c.code)), "Internal converter error") != 0);
        if (c.msg) {
            EXPECT_STREQ(conv_error_message(cdng_result_word(c.code)), c.msg);
        }
    }
}

// Files open inside the folder only, mode 0644 under the usual umask; a
// file the export gives up on (or whose close fails) is removed, a finished
// one stays.
TEST(vxconv_cdng, SinkFiles)
{
    vxtest::TempDir dir;
    CdngSinkUser u;
    memset(&u, 0, sizeof u);
    snprintf(u.folder, sizeof u.folder, "%s", dir.path().c_str());

    const mode_t old = umask(022);
    int fd = cdng_sink_open(&u, "A001-00000000.DNG", "image/x-adobe-dng");
    umask(old);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(std::string(u.path), dir.file("A001-00000000.DNG"));
    ASSERT_EQ(write(fd, "II*\0", 4), 4);
    struct stat st;
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(cdng_sink_close(&u, fd, 1), 0);
    EXPECT_EQ(vxtest::read_file(dir.file("A001-00000000.DNG")).size(), 4u);

    // Opening again truncates.
    fd = cdng_sink_open(&u, "A001-00000000.DNG", nullptr);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    EXPECT_EQ(cdng_sink_close(&u, fd, 0), 0);
    EXPECT_FALSE(exists(dir.file("A001-00000000.DNG")));

    // A close that fails removes the file too.
    fd = cdng_sink_open(&u, "A001.wav", "audio/wav");
    ASSERT_GE(fd, 0);
    ASSERT_EQ(close(fd), 0);
    EXPECT_NE(cdng_sink_close(&u, fd, 1), 0);
    EXPECT_FALSE(exists(dir.file("A001.wav")));

    // Names that would leave the folder, and a path that does not fit: no
    // file, and nothing a later close could delete.
    const std::string long_name(sizeof u.path - strlen(u.folder) - 1, 'n');
    for (const char *bad : {"", ".", "..", "../x.DNG", "a/b.DNG", "a\\b.DNG", "/etc/passwd", long_name.c_str()}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cdng_sink_open(&u, bad, nullptr), -1);
        EXPECT_EQ(u.path[0], 0);
    }
    EXPECT_EQ(cdng_sink_open(&u, nullptr, nullptr), -1);
}
