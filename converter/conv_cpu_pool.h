// The row pool of the movie runs' processor development: n threads each write
// one stripe of a developed slot's RGB48 rows. cpu_pool_submit returns while
// the rows are being written and cpu_pool_wait joins the job later, so the
// main thread can do other work in between; that is why this is not the
// clip's WorkerPool (core/clip/worker_pool.h), whose pool_run returns only
// when its jobs are done. One job at a time; the pool belongs to the thread
// that made it.
#pragma once
#include <cstdint>

#include "core/base/vx_base.h"

struct CpuPool;
struct Developer;

// Starts `threads` workers (at least 1). Null when out of memory or a thread
// cannot be made; the workers started by then are stopped and joined first.
CpuPool *cpu_pool_create(int threads);
// Starts the job: rows [0, rows) of the developer's slot into rgb48 (indexed
// by whole-picture row), cut into 4 x n pieces of rows that the workers take
// in turn (piece k: rows [rows x k / (4n), rows x (k + 1) / (4n))). The
// developer, slot and buffer must stay until cpu_pool_wait.
void cpu_pool_submit(CpuPool *p, Developer *dev, int slot, int rows, uint16_t *rgb48);
// Waits until every piece of the job is written; at once when no job runs.
// -1 when a piece failed (dev_output_rows_rgb48), else 0.
int cpu_pool_wait(CpuPool *p);
// Stops and joins the workers and frees the pool, after a job still running
// is done; null is ignored.
void cpu_pool_stop(CpuPool *p);
