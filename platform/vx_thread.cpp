// pthreads behind the thread helpers.
#include "platform/vx_thread.h"

#include <sched.h>

#include <climits>
#include <ctime>
#include <unistd.h>

int vx_thread_start(VxThread *t, size_t stack_bytes, void *(*fn)(void *), void *arg)
{
    // Cleared before anything can fail, so vx_thread_join skips a thread that never started.
    t->started = 0;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0)
        return -1;
    if (stack_bytes) {
        // pthread_attr_setstacksize rejects a size below the minimum, which would leave the
        // default stack size in force.
        if (stack_bytes < (size_t)PTHREAD_STACK_MIN)
            stack_bytes = PTHREAD_STACK_MIN;
        pthread_attr_setstacksize(&attr, stack_bytes);
    }
    int rc = pthread_create(&t->handle, &attr, fn, arg);
    pthread_attr_destroy(&attr);
    if (rc != 0)
        return -1;
    t->started = 1;
    return 0;
}

void vx_thread_join(VxThread *t)
{
    if (!t || !t->started)
        return;
    pthread_join(t->handle, nullptr);
    // A second join on the same t then returns at once.
    t->started = 0;
}

int vx_cpu_count()
{
    // The processors this process may run on (taskset, containers), else
    // those online.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return n;
    }
    long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf gives -1 on failure, which becomes 1.
    return n < 1 ? 1 : (n > INT_MAX ? INT_MAX : (int)n);
}

double vx_clock_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // 2 s and 500000 ns give 2000.5; only differences between two readings mean anything.
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}
