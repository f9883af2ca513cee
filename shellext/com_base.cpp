// The task allocator of our COM declarations: the C heap.
#include "shellext/com_base.h"

#include <cstdlib>

void *com_task_mem_alloc(size_t n) { return malloc(n ? n : 1); }

void com_task_mem_free(void *p) { free(p); }
