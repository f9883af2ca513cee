// Helpers shared by the test programs: temporary folders and files, a counting
// file-access table, real test files (kept with the sources or outside) and
// paths of built programs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/vx_file.h"

namespace vxtest {

// A fresh folder under $TMPDIR (or /tmp), removed with its files at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Writes bytes to a file (replacing it); false on failure.
bool write_file(const std::string &path, const void *data, size_t n);
bool write_file(const std::string &path, const std::vector<uint8_t> &data);
// Reads a whole file; empty on failure.
std::vector<uint8_t> read_file(const std::string &path);
// Opens a file read-only; -1 on failure.
int open_read(const std::string &path);

// The names in a folder (without "." and ".."), sorted; empty when it
// cannot be read.
std::vector<std::string> names_in(const std::string &dir);

// Runs a shell command and returns its exit status (-1 when it did not run);
// stdout is captured into *out when out is not null.
int run(const std::string &cmd, std::string *out = nullptr);

// Runs `run` in a child process whose address space may grow by at most
// 1 GiB and returns its text, with what ended the child when it did not
// exit 0: a run that asks for gigabytes fails there instead of taking them.
// The address and thread sanitizers reserve terabytes of address space, so
// under them no limit can hold and the run stays in this process. The child starts with
// this process's memory but only the calling thread: the run opens its own
// clips, pools and threads.
std::string in_bounded_child(const std::function<std::string()> &run);

// $VX_BIN/<name>, falling back to the folder of the running test program.
std::string bin(const std::string &name);
// $VX_SRC/<rel>, falling back to the source tree the tests were built from
// (files kept with the sources, such as tests/data).
std::string source(const std::string &rel);

// Sets the process locale to $VX_TEST_LOCALE when that is set (suites that
// must give the same results in a decimal-comma locale run once more under
// it): false when the locale is not installed. *name, when given, gets it.
bool set_test_locale(std::string *name = nullptr);

// Real test files. Those whose licence lets them travel with the sources live
// in tests/data/real/<rel> (tests/data/real/SOURCES.md lists them); the others
// stay outside, under $VX_TESTDATA/<rel> (the build's VX_TESTDATA, default
// ../shared/testdata beside the source tree), and a test that needs one skips
// when it is absent. A test reads either kind through the macros below, which
// check the size before the bytes are used: a missing or short file is a clear
// failure (or, outside, a skip), never a crash further on.
std::string real_file(const std::string &rel);
std::string outside_file(const std::string &rel);
// Whether the outside file <rel> exists.
bool outside_present(const std::string &rel);
// The one line a test skips with when the outside file <rel> is absent: the
// file and where to put it.
std::string outside_missing(const std::string &rel);
// "" when the file at `path` holds exactly `size` bytes (any size above zero
// when `size` is 0); otherwise a one-line reason naming the file. With `out`,
// the bytes are read into *out.
std::string check_fixture(const std::string &path, uint64_t size, std::vector<uint8_t> *out = nullptr);

// Counts the calls and bytes that go through the file-access table while it
// is installed; restores the previous table when destroyed.
class CountingFileOps {
public:
    CountingFileOps();
    ~CountingFileOps();
    uint64_t reads() const;
    uint64_t bytes() const;
    uint64_t size_calls() const;
    // Every read as (offset, bytes asked).
    std::vector<std::pair<uint64_t, uint64_t>> log() const;
    void reset();

private:
    const VxFileOps *prev_;
};

// Threads of this process (entries of /proc/self/task); -1 when unreadable.
int thread_count();
// The thread count once it is no more than `most`: a thread that
// pthread_join has returned for leaves /proc/self/task a moment later, when
// the kernel has finished its exit, so the count is read again for up to
// 10 s before it is taken as it stands. A count read right after a join may
// hold such a thread too: a baseline taken so can be one too high, and the
// settled count is then below it.
int thread_count_settled(int most);
// Open descriptors of this process (entries of /proc/self/fd, the listing's
// own included); -1 when unreadable.
int descriptor_count();

}  // namespace vxtest

// In a test body: `var` becomes the bytes of the real file kept with the
// sources at tests/data/real/<rel>; the test fails unless it holds `size`
// bytes (0: any non-empty file).
#define VX_REAL_FILE(var, rel, size)                                                         \
    std::vector<uint8_t> var;                                                                \
    do {                                                                                     \
        const std::string vx_why_ = vxtest::check_fixture(vxtest::real_file(rel), size, &var); \
        ASSERT_TRUE(vx_why_.empty()) << vx_why_;                                             \
    } while (0)

// The same for an outside file: the test skips with one line when it is absent.
#define VX_OUTSIDE_FILE(var, rel, size)                                                         \
    std::vector<uint8_t> var;                                                                   \
    do {                                                                                        \
        if (!vxtest::outside_present(rel))                                                      \
            GTEST_SKIP() << vxtest::outside_missing(rel);                                       \
        const std::string vx_why_ = vxtest::check_fixture(vxtest::outside_file(rel), size, &var); \
        ASSERT_TRUE(vx_why_.empty()) << vx_why_;                                                \
    } while (0)

// For code that takes a path: `var` becomes the checked path of the file.
#define VX_REAL_PATH(var, rel, size)                                              \
    const std::string var = vxtest::real_file(rel);                               \
    do {                                                                          \
        const std::string vx_why_ = vxtest::check_fixture(var, size);             \
        ASSERT_TRUE(vx_why_.empty()) << vx_why_;                                  \
    } while (0)

#define VX_OUTSIDE_PATH(var, rel, size)                                           \
    const std::string var = vxtest::outside_file(rel);                            \
    do {                                                                          \
        if (!vxtest::outside_present(rel))                                        \
            GTEST_SKIP() << vxtest::outside_missing(rel);                         \
        const std::string vx_why_ = vxtest::check_fixture(var, size);             \
        ASSERT_TRUE(vx_why_.empty()) << vx_why_;                                  \
    } while (0)
