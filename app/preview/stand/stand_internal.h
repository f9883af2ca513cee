// What the engine's own files and its tests share beyond the public header.
#pragma once
#include "app/preview/stand/stand_engine.h"

// Ring buffers, with stateLock held: gives slots below n a sample buffer
// (stopping at the first failed allocation) and grows ringSize to the slots
// that have one; returns the new ring size.
int stand_grow_ring_locked(StandEngine *e, int n);
// Shrinks ringSize to n (it never grows here) and frees the buffers of free or ready slots at or
// beyond it (slots in use free theirs when they come back).
void stand_shrink_ring_locked(StandEngine *e, int n);
// Frees a slot's frame head and, with buffers, its samples too.
void stand_release_slot(StandSlot *s, int buffers);
// 1 when a slot that is not free holds frame f.
int stand_frame_held(const StandEngine *e, int f);
// Scrub candidates around scrubFrame in scrubDir: up to max frames.
int stand_scrub_candidates(const StandEngine *e, int32_t *out, int max);
// One pass of a worker's loop body: takes stateLock, picks a frame and a
// slot and fills it. 1 when a frame was handled (ready, free or late), 0
// when there is nothing to do (the thread would wait).
int stand_worker_step(StandEngine *e, int worker);
// The same with stateLock held by the caller's lock (released while reading
// and decoding, held again on return).
int stand_worker_pass(StandEngine *e, StandWorker *w, std::unique_lock<std::mutex> &lock);
// Frees a worker's buffers.
void stand_worker_free_buffers(StandWorker *w);
// stand_spawn_workers with stateLock held by the caller.
int stand_spawn_workers_locked(StandEngine *e, int n);
// The clip's record of frame f, -1 outside the clip.
int stand_frame_record(const StandEngine *e, int f);
