// Whole-frame buffers: new memory is touched page by page on first use, and
// on a virtual machine those faults cost more than the work on the frame.
// Large pages, where the system gives them on request, cut them 512-fold.
#pragma once
#include <cstddef>

// bytes of memory for free(): from 2 MiB on aligned to and rounded up to
// whole 2 MiB spans and asked for as large pages, below that plain malloc.
// Not zeroed; null when memory runs out.
void *vx_alloc_large(size_t bytes);
