// The per-thread core count and its mapping onto the core's pool size.
#include "disk/disk_threads.h"

#include <unistd.h>

#include "core/clip/clip.h"

namespace {
thread_local int t_cores = 0;
}

void disk_set_thread_cores(int n)
{
    t_cores = n > 0 ? n : 0;
}

int disk_thread_cores()
{
    if (t_cores > 0)
        return t_cores;
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n > 0 ? (int)n : 1;
}

void disk_pool_threads_begin()
{
    clip_set_pool_threads(disk_thread_cores() - 1);
}

void disk_pool_threads_end()
{
    clip_set_pool_threads(0);
}
