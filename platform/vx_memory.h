// Whole-frame buffers: new memory is touched page by page on first use, and
// on a virtual machine those faults cost more than the work on the frame.
// Large pages, where the system gives them on request, cut them 512-fold.
#pragma once
#include <cstddef>

// The size of a large page.
constexpr size_t VX_LARGE_PAGE = (size_t)2 << 20;

// bytes of memory for free(): from VX_LARGE_PAGE on aligned to and rounded
// up to whole large pages and asked for as large pages, below that plain
// malloc. Not zeroed; null when memory runs out.
void *vx_alloc_large(size_t bytes);
// bytes of memory for free() and realloc(), faulted in now: from
// VX_LARGE_PAGE on aligned to a large page, its whole large-page spans asked
// for as large pages (a part span past them stays in small pages: the size
// is not rounded up) and every page faulted in by one call; below that
// plain malloc. Both are hints; where the system refuses them the pages
// fault as they are written. Not zeroed; null when memory runs out.
void *vx_alloc_faulted(size_t bytes);

// bytes of address space that read as zero and take memory only where they
// are written (a sparse image of a file, say), for vx_release; null when
// none is left or bytes is 0.
void *vx_reserve(size_t bytes);
// Gives back what vx_reserve(bytes) returned; null allowed.
void vx_release(void *p, size_t bytes);
