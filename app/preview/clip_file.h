// Opening a clip file for the preview's services: read-only without blocking
// (a FIFO named like a clip must not stall the GUI thread) and only regular
// files. Any thread.
#pragma once
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The descriptor (close-on-exec), or -1 when the path cannot be opened or is
// no regular file.
inline int preview_open_clip_file(const char *path)
{
    if (!path)
        return -1;
    const int fd = open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return -1;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}
