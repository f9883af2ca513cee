// Threads with a chosen stack size (pthreads). A thread is joined by its owner
// before anything it uses is freed.
#pragma once
#include <cstddef>
#include <pthread.h>

struct VxThread {
    pthread_t handle;
    int started;
};

// Starts fn(arg) on a new thread with a stack of stack_bytes (0: the system
// default). 0 on success, -1 when the thread could not be started.
int vx_thread_start(VxThread *t, size_t stack_bytes, void *(*fn)(void *), void *arg);
// Waits for the thread to end; does nothing for a thread never started.
void vx_thread_join(VxThread *t);
// Number of processors the process may run on (its affinity mask; those
// online when that cannot be read), at least 1.
int vx_cpu_count();
// Monotonic clock in milliseconds.
double vx_clock_ms();
