// Helpers shared by the test programs: temporary folders and files, a counting
// file-access table, and paths of the shared test data and built programs.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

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

// $VX_BIN/<name>, falling back to the folder of the running test program.
std::string bin(const std::string &name);
// $VX_TESTDATA/<rel> (the shared real test files).
std::string testdata(const std::string &rel);
// $VX_SRC/<rel>, falling back to the source tree the tests were built from
// (files kept with the sources, such as tests/data).
std::string source(const std::string &rel);

// Sets the process locale to $VX_TEST_LOCALE when that is set (suites that
// must give the same results in a decimal-comma locale run once more under
// it): false when the locale is not installed. *name, when given, gets it.
bool set_test_locale(std::string *name = nullptr);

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

}  // namespace vxtest
