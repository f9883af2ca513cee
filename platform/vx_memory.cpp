#include "platform/vx_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

void *vx_alloc_large(size_t bytes)
{
    if (bytes < VX_LARGE_PAGE)
        return malloc(bytes ? bytes : 1);
    // Large pages back only whole aligned spans: a partial last span would
    // take hundreds of small-page faults.
    if (bytes > SIZE_MAX - VX_LARGE_PAGE)
        return nullptr;
    const size_t span = (bytes + VX_LARGE_PAGE - 1) / VX_LARGE_PAGE * VX_LARGE_PAGE;
    void *p = nullptr;
    if (posix_memalign(&p, VX_LARGE_PAGE, span) != 0)
        return nullptr;
    madvise(p, span, MADV_HUGEPAGE);
    return p;
}

void *vx_alloc_faulted(size_t bytes)
{
    if (bytes < VX_LARGE_PAGE)
        return malloc(bytes);
    void *p = nullptr;
    if (bytes > SIZE_MAX / 2 || posix_memalign(&p, VX_LARGE_PAGE, bytes) != 0)
        return nullptr;
    madvise(p, bytes / VX_LARGE_PAGE * VX_LARGE_PAGE, MADV_HUGEPAGE);
#ifdef MADV_POPULATE_WRITE
    madvise(p, bytes & ~(size_t)4095, MADV_POPULATE_WRITE);
#endif
    return p;
}

void *vx_reserve(size_t bytes)
{
    if (!bytes)
        return nullptr;
    void *p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    // Small pages: a byte written takes one page, not a large one.
    madvise(p, bytes, MADV_NOHUGEPAGE);
    return p;
}

void vx_release(void *p, size_t bytes)
{
    if (p)
        munmap(p, bytes);
}
