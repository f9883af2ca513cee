// WorkerPool: up to 16 threads (1 MiB stacks) that run the numbered indices of
// posted jobs, the newest job first; the posting thread works on its own job
// too. Several threads may post into one pool at once. The owner destroys the pool only after its runs
// have returned.
#pragma once

struct WorkerPool;

typedef int (*PoolJobFn)(void *user, int index);
// Called after each index of a timed job with (data, 1, 0.0, elapsed ms).
typedef void (*PoolTimingFn)(void *data, int one, double zero, double ms);

constexpr int POOL_MAX_THREADS = 16;
constexpr unsigned POOL_STACK_BYTES = 0x100000;

// A pool with min(threads, 16) threads; threads <= 0 gives a pool without
// threads (runs then run inline). Null only when out of memory.
WorkerPool *pool_create(int threads);
// pool_create, but only the first thread is started here: it starts the
// others and then works too, so the caller goes on at once and a run posted
// meanwhile begins on the threads already up (a short-lived process does not
// wait for each thread before its first job). pool_thread_count gives the
// threads asked for, or the number started once a start has failed.
WorkerPool *pool_create_background(int threads);
// Stops and joins every thread and frees the pool; null allowed.
void pool_destroy(WorkerPool *pool);
// Threads started; 0 for null.
int pool_thread_count(const WorkerPool *pool);
// Runs job(user, i) for i in 0..count-1; 0 for count <= 0. Returns the first
// non-zero job result to finish, 0 when all returned 0.
int pool_run(WorkerPool *pool, int count, PoolJobFn job, void *user);
// The same, but the pool's threads take this job after every job posted
// with pool_run, and among jobs posted this way the oldest first: several
// threads posting runs of work that is consumed in order (frames, say) get
// them finished in that order.
int pool_run_fifo(WorkerPool *pool, int count, PoolJobFn job, void *user);
// pool_run with an optional per-index timing callback.
int pool_run_timed(WorkerPool *pool, int count, PoolJobFn job, void *user, PoolTimingFn timing,
                   void *timing_data);
