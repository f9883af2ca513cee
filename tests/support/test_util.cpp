// Shared test helpers.
#include "tests/support/test_util.h"

#include <algorithm>
#include <atomic>
#include <clocale>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <mutex>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vxtest {

TempDir::TempDir()
{
    // An empty TMPDIR counts as unset, so the folder then goes under /tmp.
    const char *base = getenv("TMPDIR");
    std::string t = std::string(base && *base ? base : "/tmp") + "/vxtest-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters in place, so it gets a writable
    // copy that ends in a zero byte.
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    // When no folder can be made path_ stays empty, and the destructor then has nothing to remove.
    if (mkdtemp(buf.data()))
        path_ = buf.data();
}

static int rm_entry(const char *p, const struct stat *, int, struct FTW *)
{
    remove(p);
    // Zero keeps nftw walking, so one entry that cannot be removed does not stop the removal of
    // the others.
    return 0;
}

TempDir::~TempDir()
{
    // FTW_DEPTH visits a folder after its contents, so remove() meets it already emptied. FTW_PHYS
    // does not follow symbolic links: a link is removed, its target stays. VX_KEEP_TMP keeps the
    // folder with any value, even an empty one.
    if (!path_.empty() && !getenv("VX_KEEP_TMP"))
        nftw(path_.c_str(), rm_entry, 16, FTW_DEPTH | FTW_PHYS);
}

bool write_file(const std::string &path, const void *data, size_t n)
{
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // With n == 0 fwrite is not called, so the data pointer of an empty vector may be null.
    bool ok = n == 0 || fwrite(data, 1, n, f) == n;
    // fclose stands first so that the file is closed after a short write too. Its result counts
    // because buffered bytes may fail only when they are flushed.
    return fclose(f) == 0 && ok;
}

bool write_file(const std::string &path, const std::vector<uint8_t> &data)
{
    return write_file(path, data.data(), data.size());
}

std::vector<std::string> names_in(const std::string &dir)
{
    std::vector<std::string> out;
    DIR *d = opendir(dir.c_str());
    if (!d)
        return out;
    while (dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            out.push_back(e->d_name);
    closedir(d);
    // readdir returns names in no fixed order; sorting lets tests compare whole lists.
    std::sort(out.begin(), out.end());
    return out;
}

std::vector<uint8_t> read_file(const std::string &path)
{
    std::vector<uint8_t> v;
    FILE *f = fopen(path.c_str(), "rb");
    if (!f)
        return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        v.insert(v.end(), buf, buf + n);
    fclose(f);
    return v;
}

int open_read(const std::string &path) { return open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int run(const std::string &cmd, std::string *out)
{
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    // The output is read to its end even when out is null, else a command that fills the pipe
    // would block while pclose waits for it.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        if (out)
            out->append(buf, n);
    int st = pclose(p);
    // A command ended by a signal has no exit status and gives -1, as a failed popen does.
    if (st == -1 || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

std::string in_bounded_child(const std::function<std::string()> &run)
{
#if defined(VX_SANITIZE) || defined(VX_TSAN)
    return run();
#else
    int fds[2];
    if (pipe(fds) != 0)
        return "no pipe";
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        long pages = 0;
        FILE *statm = fopen("/proc/self/statm", "r");
        if (!statm || fscanf(statm, "%ld", &pages) != 1)
            _exit(9);
        fclose(statm);
        // The first number in statm is the size of the address space in pages. With 50,000 pages
        // of 4096 bytes the limit is 204,800,000 + 1,073,741,824 bytes.
        const rlim_t limit = (rlim_t)pages * (rlim_t)sysconf(_SC_PAGESIZE) + (1ull << 30);
        const struct rlimit rl = {limit, limit};
        if (setrlimit(RLIMIT_AS, &rl) != 0)
            _exit(9);
        const std::string out = run();
        const bool sent = write(fds[1], out.data(), out.size()) == (ssize_t)out.size();
        // _exit skips exit handlers and the flushing of stdio buffers copied from the parent,
        // which would otherwise write their contents twice.
        _exit(sent ? 0 : 9);
    }
    // The parent must drop its own write end, or the loop below would never see the end of the
    // pipe.
    close(fds[1]);
    std::string out;
    char buf[512];
    // Read before waitpid: a child whose text is larger than the pipe holds would block in write
    // and never exit.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return "no child";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        out += " (child ended with status " + std::to_string(status) + ")";
    return out;
#endif
}

std::string bin(const std::string &name)
{
    const char *b = getenv("VX_BIN");
    if (b && *b)
        return std::string(b) + "/" + name;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    // readlink adds no terminating zero; the size given to it above left room for one.
    self[n] = 0;
    std::string s(self);
    // A program at /b/tests/x gives /b/tests/../bin/<name>.
    return s.substr(0, s.rfind('/')) + "/../bin/" + name;
}

std::string source(const std::string &rel)
{
    const char *t = getenv("VX_SRC");
    std::string base = t && *t ? t : VX_SRC_DEFAULT;
    return base + "/" + rel;
}

bool set_test_locale(std::string *name)
{
    const char *loc = getenv("VX_TEST_LOCALE");
    if (name)
        *name = loc ? loc : "";
    // Without the variable this is true and the locale stays as it was.
    return !loc || !*loc || setlocale(LC_ALL, loc) != nullptr;
}

std::string real_file(const std::string &rel) { return source("tests/data/real/" + rel); }

static std::string outside_base()
{
    const char *t = getenv("VX_TESTDATA");
    return t && *t ? t : VX_TESTDATA_DEFAULT;
}

std::string outside_file(const std::string &rel) { return outside_base() + "/" + rel; }

bool outside_present(const std::string &rel)
{
    struct stat st;
    return stat(outside_file(rel).c_str(), &st) == 0;
}

std::string outside_missing(const std::string &rel)
{
    return "outside test file " + rel + " not found: put it at " + outside_file(rel) +
           " (VX_TESTDATA, default ../shared/testdata; see tests/data/real/SOURCES.md)";
}

std::string check_fixture(const std::string &path, uint64_t size, std::vector<uint8_t> *out)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return "test file " + path + " not found";
    const uint64_t have = (uint64_t)st.st_size;
    if (size ? have != size : have == 0)
        return "test file " + path + " holds " + std::to_string(have) + " bytes, expected " +
               (size ? std::to_string(size) : std::string("some"));
    if (out) {
        *out = read_file(path);
        // read_file reports no error of its own, so a read that stopped early shows only as a
        // length below the one stat gave.
        if (out->size() != have)
            return "test file " + path + ": read " + std::to_string(out->size()) + " of " +
                   std::to_string(have) + " bytes";
    }
    return "";
}

// Counting table: one process-wide set of counters (one counter installed at
// a time).
static std::mutex count_lock;
// These counters and read_log are touched under count_lock; all CountingFileOps objects share
// them.
static uint64_t n_reads, n_bytes, n_size;
static std::vector<std::pair<uint64_t, uint64_t>> read_log;
static const VxFileOps *inner_ops;

static int64_t counting_read(int fd, void *buf, size_t n, uint64_t off)
{
    {
        // The lock covers the counting alone, so reads on several threads still overlap in the
        // inner table.
        std::lock_guard<std::mutex> g(count_lock);
        n_reads++;
        // Counts the bytes asked for, also when the read returns fewer.
        n_bytes += n;
        read_log.emplace_back(off, n);
    }
    return inner_ops->read_at(fd, buf, n, off);
}

static int64_t counting_size(int fd)
{
    {
        std::lock_guard<std::mutex> g(count_lock);
        n_size++;
    }
    return inner_ops->size(fd);
}

static int64_t counting_mtime(int fd) { return inner_ops->mtime_ns(fd); }

static const VxFileOps counting_ops = {counting_read, counting_size, counting_mtime};

CountingFileOps::CountingFileOps()
{
    // Counted calls go on to the POSIX table whatever table was installed before; that one is kept
    // in prev_ for the destructor. Set before the counting table goes in, since its functions use
    // inner_ops without a lock.
    inner_ops = vx_file_posix_ops();
    reset();
    prev_ = vx_file_set_ops(&counting_ops);
}

CountingFileOps::~CountingFileOps() { vx_file_set_ops(prev_); }

uint64_t CountingFileOps::reads() const
{
    std::lock_guard<std::mutex> g(count_lock);
    return n_reads;
}

uint64_t CountingFileOps::bytes() const
{
    std::lock_guard<std::mutex> g(count_lock);
    return n_bytes;
}

uint64_t CountingFileOps::size_calls() const
{
    std::lock_guard<std::mutex> g(count_lock);
    return n_size;
}

std::vector<std::pair<uint64_t, uint64_t>> CountingFileOps::log() const
{
    std::lock_guard<std::mutex> g(count_lock);
    return read_log;
}

void CountingFileOps::reset()
{
    std::lock_guard<std::mutex> g(count_lock);
    n_reads = n_bytes = n_size = 0;
    read_log.clear();
}

namespace {

// Entries of a folder other than "." and ".."; -1 when it cannot be read.
int entries_in(const char *dir)
{
    DIR *d = opendir(dir);
    if (!d)
        return -1;
    int n = 0;
    while (dirent *e = readdir(d))
        n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

}  // namespace

int thread_count()
{
    return entries_in("/proc/self/task");
}

int descriptor_count()
{
    return entries_in("/proc/self/fd");
}

int thread_count_settled(int most)
{
    int n = thread_count();
    // A count of -1 is below any sensible limit, so an unreadable folder returns at once instead
    // of waiting.
    for (int i = 0; i < 1000 && n > most; i++) {
        usleep(10000);
        n = thread_count();
    }
    return n;
}

}  // namespace vxtest
