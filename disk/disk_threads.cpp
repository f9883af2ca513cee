// The per-thread core count and its mapping onto the core's pool size.
#include "disk/disk_threads.h"

#include "core/clip/clip.h"
#include "platform/vx_thread.h"

namespace {
thread_local int t_cores = 0;
}

void disk_set_thread_cores(int n)
{
    t_cores = n > 0 ? n : 0;
}

int disk_thread_cores()
{
    // Else the processors this process may run on, as the core counts them.
    return t_cores > 0 ? t_cores : vx_cpu_count();
}

void disk_pool_threads_begin()
{
    clip_set_pool_threads(disk_thread_cores() - 1);
}

void disk_pool_threads_end()
{
    clip_set_pool_threads(0);
}
