// Small helpers shared by the fuzz targets: the input as a file descriptor
// (a memory file, as a caller would hand the parsers an opened clip) and as
// a buffer of exactly its size, and how much sound they read.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace vxfuzz {

// Bytes of sound read per input: a stretch that crosses several records of
// a small clip, in a buffer small enough to be reused from input to input
// (a buffer of a megabyte is fresh memory every time under the address
// sanitizer, and its page faults cost more than the read).
constexpr long kSoundBytes = 64 << 10;

// A memory file holding the bytes, positioned at 0; -1 when none could be
// made (the target then skips the input).
inline int memfile(const uint8_t *data, size_t size)
{
    const int fd = memfd_create("fuzz-input", 0);
    if (fd < 0)
        return -1;
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n <= 0) {
            close(fd);
            return -1;
        }
        done += (size_t)n;
    }
    lseek(fd, 0, SEEK_SET);
    return fd;
}

// A malloc'd copy of exactly size bytes (at least one byte allocated), or null.
inline uint8_t *exact_copy(const uint8_t *data, size_t size)
{
    uint8_t *p = (uint8_t *)malloc(size ? size : 1);
    if (p && size)
        memcpy(p, data, size);
    return p;
}

}  // namespace vxfuzz
