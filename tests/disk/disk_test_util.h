// Helpers of the disk tests: UTF-16 literals from UTF-8, environment
// variables set for one test, a fake volume table, and running a piece of a
// test as an unprivileged user.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/vx_volume.h"
#include "tests/support/test_util.h"

namespace disktest {

std::u16string u16(const std::string &utf8);
std::string u8(const char16_t *s);
inline std::string u8(const std::u16string &s) { return u8(s.c_str()); }

// A temporary folder named by its real path (the volume table names real
// paths), with a helper that makes folders in it.
struct Tree {
    Tree();
    // Makes the folders of a relative path; returns its full path.
    std::string dir(const std::string &rel) const;
    std::string path(const std::string &rel) const { return root + "/" + rel; }
    vxtest::TempDir tmp;
    std::string root;
};

// A whole file as text ("" when it cannot be read); 1 when a name exists
// (links not followed); a file's inode number (0 when missing).
std::string slurp(const std::string &path);
bool exists(const std::string &path);
unsigned long inode(const std::string &path);

// Sets or unsets variables for the life of the guard; restores them after.
class EnvGuard {
public:
    ~EnvGuard();
    void set(const char *name, const std::string &value);
    void unset(const char *name);

private:
    void remember(const char *name);
    std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

// One mount of the fake table.
struct FakeVolume {
    FakeVolume(std::string mount_point_, std::string id_, uint32_t serial_, std::string label_ = "",
               std::string root_ = "/", std::string fstype_ = "ext4", std::string source_ = "/dev/fake")
        : mount_point(std::move(mount_point_)), id(std::move(id_)), serial(serial_), label(std::move(label_)),
          root(std::move(root_)), fstype(std::move(fstype_)), source(std::move(source_))
    {
    }
    std::string mount_point;
    std::string id;
    uint32_t serial;
    std::string label;
    std::string root;
    std::string fstype;
    std::string source;
};

// Installs a table that lists the given mounts (hidden and network flags
// worked out as the system table does) while it lives.
class FakeVolumes {
public:
    explicit FakeVolumes(std::vector<FakeVolume> mounts);
    ~FakeVolumes();
    void set(std::vector<FakeVolume> mounts);

private:
    const VxVolumeOps *prev_;
};

// Runs fn in a child process as user and group 65534 and returns its result
// (0..255), or -1 when the child could not be run that way.
int run_as_nobody(const std::function<int()> &fn);

// Mounts made by a test, unmounted (detached) when it ends, whatever
// happens to the test.
class Mounts {
public:
    ~Mounts();
    // A tmpfs of 1 MiB (size_bytes when given) named source at a folder.
    bool tmpfs(const std::string &source, const std::string &at, long size_bytes = 1 << 20);
    bool bind(const std::string &from, const std::string &to);

private:
    std::vector<std::string> points_;
};

// 1 when this process may make mounts (root with CAP_SYS_ADMIN), tested by
// mounting a tmpfs in a scratch folder.
bool can_mount(const std::string &scratch);

}  // namespace disktest
