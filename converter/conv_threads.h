// Small pieces the conversion pipeline threads share: thread start through a
// heap block, the frame dump of --dump, the stage-trace hook, and which output
// slot brings a new source frame. Reentrant unless said.
#pragma once
#include <atomic>
#include <cstddef>

#include "core/base/vx_base.h"
#include "platform/vx_thread.h"

struct Timeline;

// Starts fn(arg) on a new thread (default stack) through a heap block {fn,
// arg} that the thread frees before it calls fn, or this call frees when the
// thread cannot be made. 0, or -1 (nothing started, nothing left allocated).
int conv_thread_start(VxThread *t, void (*fn)(void *), void *arg);
// Starts left before every conv_thread_start fails; negative (always,
// outside tests): no failures.
extern std::atomic<int> conv_thread_starts_left;
#ifdef VX_TESTING
// After this many more starts every conv_thread_start fails, until it is
// called again; a negative count ends the failures.
inline void conv_thread_test_fail_after(int starts) { conv_thread_starts_left.store(starts < 0 ? -1 : starts); }
#endif
// The start routine behind conv_thread_start: frees the block, calls the
// function, returns null.
void *thread_trampoline(void *block);

// Writes the bytes to path, replacing the file; nothing happens when the file
// cannot be opened (a missing folder, for one).
void conv_dump_frame(const char *path, const void *data, size_t bytes);

// A stage mark for the frame marked last, without a GPU time stamp (the
// stage hook of the GPU encoder under --trace).
void conv_trace_hook(int stage);

// Whether output slot j (counted over every pass of --repeat) brings a new
// source frame: k = j modulo n_slots, and k = 0 or slot k is the first to show
// its picture. The reader ring's list holds exactly the slots this accepts, so
// a run takes a frame only where the list has one.
int conv_slot_brings_frame(const Timeline *t, i64 n_slots, i64 j);
