// The per-thread core count of the disk service: how many processor cores a
// thread's clip opens may give the clip's decoder pool. Thread-local; the
// header threads of a fast plan open their clips with 1, decoder instances
// with their pool's value.
#pragma once

// Sets the calling thread's value; 0 (or less) resets it.
void disk_set_thread_cores(int n);
// The calling thread's value when set, else the processor count.
int disk_thread_cores();
// The core's per-clip pool size for an open on this thread: the value - 1,
// handed to clip_set_pool_threads (a value that is not positive gives the
// core's default). disk_pool_threads_end restores the default.
void disk_pool_threads_begin();
void disk_pool_threads_end();
