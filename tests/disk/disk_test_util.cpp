// Helpers of the disk tests.
#include "tests/disk/disk_test_util.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "disk/config/disk_text.h"

namespace disktest {

// Converts text between UTF-8 and UTF-16, makes folders and files' facts easy to check, and swaps
// process-wide state for the life of an object. EnvGuard, FakeVolumes and Mounts undo their work
// in their destructors. The fake volume operations read one shared vector, g_mounts, on each call,
// so FakeVolumes::set changes what the next listing reports without installing anything again.
// Because that vector is shared, keep one FakeVolumes alive at a time.
std::u16string u16(const std::string &utf8)
{
    std::vector<char16_t> buf(utf8.size() * 2 + 2);
    int n = disk_u16_from_utf8(buf.data(), buf.size(), utf8.data(), utf8.size());
    return n < 0 ? std::u16string() : std::u16string(buf.data(), (size_t)n);
}

std::string u8(const char16_t *s)
{
    // A unit takes at most 3 bytes of UTF-8 (a surrogate pair takes 4 for its two units), plus one
    // for the NUL, so nothing is cut.
    std::vector<char> buf(disk_u16_len(s) * 3 + 1);
    size_t n = disk_u16_to_utf8(buf.data(), buf.size(), s);
    return std::string(buf.data(), n);
}

Tree::Tree()
{
    char real[PATH_MAX];
    root = realpath(tmp.path().c_str(), real) ? real : tmp.path();
}

std::string Tree::dir(const std::string &rel) const
{
    std::string p = root;
    size_t at = 0;
    // For "a/b" the passes end at 1 and 3 and make root/a, then root/a/b; at is then 4, past the
    // size 3. Results of mkdir are ignored, so existing folders do no harm.
    while (at <= rel.size()) {
        size_t slash = rel.find('/', at);
        if (slash == std::string::npos)
            slash = rel.size();
        p += "/" + rel.substr(at, slash - at);
        mkdir(p.c_str(), 0755);
        at = slash + 1;
    }
    return p;
}

std::string slurp(const std::string &path)
{
    auto v = vxtest::read_file(path);
    return std::string(v.begin(), v.end());
}

bool exists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

unsigned long inode(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (unsigned long)st.st_ino : 0;
}

EnvGuard::~EnvGuard()
{
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
        if (it->second.first)
            setenv(it->first.c_str(), it->second.second.c_str(), 1);
        else
            unsetenv(it->first.c_str());
    }
}

void EnvGuard::remember(const char *name)
{
    // Only the first value seen is kept, so a variable set twice still goes back to what it was
    // before the guard.
    for (auto &s : saved_)
        if (s.first == name)
            return;
    const char *v = getenv(name);
    saved_.push_back({name, {v != nullptr, v ? v : ""}});
}

void EnvGuard::set(const char *name, const std::string &value)
{
    remember(name);
    setenv(name, value.c_str(), 1);
}

void EnvGuard::unset(const char *name)
{
    remember(name);
    unsetenv(name);
}

namespace {

std::vector<FakeVolume> g_mounts;

int fake_list(VxVolumeList *out)
{
    memset(out, 0, sizeof *out);
    if (g_mounts.empty())
        return 0;
    // Six strings for each mount, each with its NUL. The block is sized in full first because the
    // items point into it and it must not move.
    size_t bytes = 1;
    for (const FakeVolume &m : g_mounts)
        bytes += m.mount_point.size() + m.id.size() + m.label.size() + m.root.size() + m.fstype.size() +
                 m.source.size() + 6;
    out->text = (char *)malloc(bytes);
    out->items = (VxVolume *)calloc(g_mounts.size(), sizeof(VxVolume));
    size_t at = 0;
    auto put = [&](const std::string &s) {
        char *p = out->text + at;
        memcpy(p, s.c_str(), s.size() + 1);
        at += s.size() + 1;
        return p;
    };
    for (size_t i = 0; i < g_mounts.size(); i++) {
        const FakeVolume &m = g_mounts[i];
        VxVolume &v = out->items[i];
        v.mount_point = put(m.mount_point);
        v.id = put(m.id);
        v.label = put(m.label);
        v.root = put(m.root);
        v.fstype = put(m.fstype);
        v.source = put(m.source);
        v.serial = m.serial;
        v.network = vx_volume_fstype_network(v.fstype);
        // A later mount on the same point covers this one: of two mounts on one folder, the first
        // is hidden and the last is not.
        for (size_t j = i + 1; j < g_mounts.size(); j++)
            if (g_mounts[j].mount_point == m.mount_point)
                v.hidden = 1;
    }
    out->count = (int)g_mounts.size();
    return 0;
}

int fake_of_path(const char *path, VxVolumeList *out)
{
    fake_list(out);
    return vx_volume_narrow(out, path);
}

const VxVolumeOps g_fake_ops = {fake_list, fake_of_path};

}  // namespace

FakeVolumes::FakeVolumes(std::vector<FakeVolume> mounts)
{
    g_mounts = std::move(mounts);
    prev_ = vx_volume_set_ops(&g_fake_ops);
}

FakeVolumes::~FakeVolumes()
{
    vx_volume_set_ops(prev_);
    g_mounts.clear();
}

void FakeVolumes::set(std::vector<FakeVolume> mounts) { g_mounts = std::move(mounts); }

int run_as_nobody(const std::function<int()> &fn)
{
    // Output still buffered here would be copied into the child, which could then write it a
    // second time.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        // Groups are dropped before the user id, since they cannot be changed after it. Without
        // root this is skipped and fn runs as the current user.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 ||
                               setresuid(65534, 65534, 65534) != 0))
            _exit(254);
        // _exit skips exit handlers and static destructors inherited from the parent. Only 8 bits
        // survive: -1 arrives as 255, and 254 is reserved for a failed switch of user.
        _exit(fn() & 0xFF);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 254)
        return -1;
    return WEXITSTATUS(status);
}

Mounts::~Mounts()
{
    // Newest first, so that a mount made inside an earlier one is detached before it.
    for (auto it = points_.rbegin(); it != points_.rend(); ++it)
        umount2(it->c_str(), MNT_DETACH);
}

bool Mounts::tmpfs(const std::string &source, const std::string &at, long size_bytes)
{
    points_.push_back(at);
    const std::string options = "size=" + std::to_string(size_bytes) + ",mode=0755";
    return mount(source.c_str(), at.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

bool Mounts::bind(const std::string &from, const std::string &to)
{
    points_.push_back(to);
    return mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

bool can_mount(const std::string &scratch)
{
    std::string dir = scratch + "/mount-probe";
    mkdir(dir.c_str(), 0700);
    bool ok = mount("vxprobe", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
    if (ok)
        umount2(dir.c_str(), MNT_DETACH);
    // The folder can be removed only once nothing is mounted on it.
    rmdir(dir.c_str());
    return ok;
}

}  // namespace disktest
