// File access for clip readers: one process-wide table of read/size/mtime
// functions that every clip read goes through, plus positional write helpers.
// The table may be swapped (counting tables in tests, other descriptor kinds);
// swap it only while no other thread reads.
#pragma once
#include <cstddef>
#include <cstdint>

struct VxFileOps {
    // One positional read of at most n bytes (n <= 1 GiB): bytes read, 0 at end
    // of file, -1 on error. Must not move the descriptor's position.
    int64_t (*read_at)(int fd, void *buf, size_t n, uint64_t offset);
    // File size in bytes, or -1. Leaves the descriptor's position as found.
    int64_t (*size)(int fd);
    // Last-write time in nanoseconds since the epoch, 0 when unknown.
    int64_t (*mtime_ns)(int fd);
};

// The plain POSIX table (pread, lseek to the end and back, fstat).
const VxFileOps *vx_file_posix_ops();
// The table in use; never null.
const VxFileOps *vx_file_ops();
// Installs a table (null restores the POSIX one) and returns the previous one.
const VxFileOps *vx_file_set_ops(const VxFileOps *ops);

// Reads n bytes at offset in pieces of at most 1 GiB, retrying until done or
// end of file. Returns the bytes read (short only at end of file) or -1 when a
// read fails before any byte arrived.
int64_t vx_pread(int fd, void *buf, uint64_t n, uint64_t offset);
// Size through the table; -1 on error.
int64_t vx_file_size(int fd);
// Last-write time through the table; 0 when unknown.
int64_t vx_file_mtime_ns(int fd);

// Writes all n bytes at offset in pieces of at most 1 GiB; short positive
// writes continue and EINTR is retried. 0 on success, -1 with errno kept.
int vx_pwrite_all(int fd, const void *buf, uint64_t n, uint64_t offset);
// Writes all n bytes at the current position (same rules). 0 or -1.
int vx_write_all(int fd, const void *buf, uint64_t n);
// Truncates or extends the file to size bytes. 0 or -1.
int vx_ftruncate(int fd, uint64_t size);
// Flushes the file's data to disk. 0 or -1.
int vx_fsync(int fd);
// The process's file-creation mask, read without changing it (umask would
// set it for every thread for a moment); 022 where it cannot be read.
unsigned vx_file_mask();

// The largest piece one read or write call is given.
constexpr uint64_t VX_IO_PIECE_BYTES = 1ull << 30;
