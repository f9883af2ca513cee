#include "platform/vx_memory.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>

namespace {

constexpr size_t LARGE_PAGE = (size_t)2 << 20;

}  // namespace

void *vx_alloc_large(size_t bytes)
{
    if (bytes < LARGE_PAGE)
        return malloc(bytes ? bytes : 1);
    // Large pages back only whole aligned spans: a partial last span would
    // take hundreds of small-page faults.
    if (bytes > SIZE_MAX - LARGE_PAGE)
        return nullptr;
    const size_t span = (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    void *p = nullptr;
    if (posix_memalign(&p, LARGE_PAGE, span) != 0)
        return nullptr;
    madvise(p, span, MADV_HUGEPAGE);
    return p;
}
