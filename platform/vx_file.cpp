// POSIX file access behind the process-wide table.
#include "platform/vx_file.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Carries out file reads, size and time queries through a swappable function table held in one
// atomic pointer, which starts at the POSIX functions here. Writing, truncating and syncing call
// the system directly, so a replaced table never sees them. Large transfers are cut into pieces,
// and each loop advances by what the call really moved.
static int64_t posix_read_at(int fd, void *buf, size_t n, uint64_t offset)
{
    // A larger offset would turn negative as off_t and make pread fail; it counts as past the end
    // of file instead.
    if (offset > (uint64_t)INT64_MAX)
        return 0;
    for (;;) {
        ssize_t r = pread(fd, buf, n, (off_t)offset);
        if (r >= 0)
            return r;
        if (errno != EINTR)
            return -1;
    }
}

static int64_t posix_size(int fd)
{
    off_t cur = lseek(fd, 0, SEEK_CUR);
    // Descriptors that cannot seek, such as pipes, land here and report what fstat gives.
    if (cur < 0) {
        struct stat st;
        if (fstat(fd, &st) != 0)
            return -1;
        return st.st_size;
    }
    off_t end = lseek(fd, 0, SEEK_END);
    lseek(fd, cur, SEEK_SET);
    return end < 0 ? -1 : (int64_t)end;
}

static int64_t posix_mtime_ns(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0)
        return 0;
    return (int64_t)st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec;
}

static const VxFileOps posix_ops = {posix_read_at, posix_size, posix_mtime_ns};
static std::atomic<const VxFileOps *> current_ops{&posix_ops};

const VxFileOps *vx_file_posix_ops() { return &posix_ops; }

const VxFileOps *vx_file_ops() { return current_ops.load(std::memory_order_acquire); }

// The table is kept by pointer, so it must outlive its use. Release order here pairs with the
// acquire load in vx_file_ops, so readers see the table's fields filled in.
const VxFileOps *vx_file_set_ops(const VxFileOps *ops)
{
    return current_ops.exchange(ops ? ops : &posix_ops, std::memory_order_acq_rel);
}

int64_t vx_pread(int fd, void *buf, uint64_t n, uint64_t offset)
{
    // Fetched once, so all pieces of one read use the same table.
    const VxFileOps *ops = vx_file_ops();
    uint64_t done = 0;
    while (done < n) {
        uint64_t piece = n - done;
        // For n = 2.5 GiB and full reads, the pieces are 1, 1 and 0.5 GiB.
        if (piece > VX_IO_PIECE_BYTES)
            piece = VX_IO_PIECE_BYTES;
        int64_t r = ops->read_at(fd, (char *)buf + done, (size_t)piece, offset + done);
        if (r < 0)
            return done ? (int64_t)done : -1;
        if (r == 0)
            break;
        done += (uint64_t)r;
    }
    return (int64_t)done;
}

int64_t vx_file_size(int fd) { return vx_file_ops()->size(fd); }

int64_t vx_file_mtime_ns(int fd) { return vx_file_ops()->mtime_ns(fd); }

int vx_pwrite_all(int fd, const void *buf, uint64_t n, uint64_t offset)
{
    uint64_t done = 0;
    while (done < n) {
        uint64_t piece = n - done;
        if (piece > VX_IO_PIECE_BYTES)
            piece = VX_IO_PIECE_BYTES;
        ssize_t w = pwrite(fd, (const char *)buf + done, (size_t)piece, (off_t)(offset + done));
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        // No progress would repeat this loop forever; errno is set because a call that returns 0
        // reports no error itself.
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        done += (uint64_t)w;
    }
    return 0;
}

int vx_write_all(int fd, const void *buf, uint64_t n)
{
    uint64_t done = 0;
    while (done < n) {
        uint64_t piece = n - done;
        if (piece > VX_IO_PIECE_BYTES)
            piece = VX_IO_PIECE_BYTES;
        ssize_t w = write(fd, (const char *)buf + done, (size_t)piece);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (w == 0) {
            errno = EIO;
            return -1;
        }
        done += (uint64_t)w;
    }
    return 0;
}

int vx_ftruncate(int fd, uint64_t size)
{
    for (;;) {
        if (ftruncate(fd, (off_t)size) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

int vx_fsync(int fd) { return fsync(fd) == 0 ? 0 : -1; }

unsigned vx_file_mask()
{
    FILE *f = fopen("/proc/self/status", "re");
    unsigned mask = 022;
    char line[128];
    // Lines that do not match leave mask untouched. The value is octal: "0022" reads as 18
    // decimal.
    while (f && fgets(line, sizeof line, f))
        if (sscanf(line, "Umask: %o", &mask) == 1)
            break;
    if (f)
        fclose(f);
    return mask & 0777;
}
