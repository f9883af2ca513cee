// DNG slots built on demand: a per-clip pool of decoder instances (each an
// opened clip with two reused decoded frames) and the build of one slot of a
// plan into a caller's growing buffer, exactly as the converter's CinemaDNG
// export writes that file. One build per instance at a time; the pool's
// lock guards the instances' open and busy flags only, decoding runs
// outside it. Builds of one pool may run on any threads.
#pragma once
#include <atomic>

#include "core/base/vx_base.h"

struct ClipPlan;
struct SlotBuilderPool;
struct SlotInstance;

// Decoder cores per instance when DNGDISK_INST_CORES is not set.
constexpr int SLOT_DEFAULT_INST_CORES = 2;

// A pool of `instances` (at least 1) decoder instances over the clip, each
// opening the clip with `cores` as its thread's core value (0: the
// processor count). Null when out of memory or the path does not fit.
SlotBuilderPool *slot_pool_create(const char16_t *clip, int instances, int cores);
// Closes every instance, frees their frames and the pool; null allowed.
// No build may run.
void slot_pool_free(SlotBuilderPool *pool);
// Sets the closing flag and closes every instance that is not busy, freeing
// its decoded frames; busy ones close when their build ends, and no
// instance opens again.
void slot_pool_close_all(SlotBuilderPool *pool);
// Closes every instance that is not busy and unused for longer than idle_ms,
// freeing its decoded frames.
void slot_pool_close_idle(SlotBuilderPool *pool, u64 idle_ms);
// Instances open now (for tests and statistics).
int slot_pool_open_count(SlotBuilderPool *pool);
// Whether the pool's clip is one whose slots it can build: 1 when its file
// carries the .lirvo signature, 0 when it does not (a RAW-ZIP archive under a
// .lirvo name opens as an archive, whose frames this builder cannot decode),
// -1 when the file cannot be opened now. Reads the signature alone.
int slot_pool_can_build(SlotBuilderPool *pool);

// Builds slot `slot` of plan into *buffer (capacity *capacity bytes, made
// to hold the planned size or grown as the DNG is written, and kept by the
// caller, who frees it with free(); both may start at null/0); *size_out
// gets the bytes written, *ms_out (or null) the build
// time. 0 built with exactly the planned size; 1 the plan is a fast plan
// and this frame needs the checked plan (its decode failed or found bad
// slices, or the frame before it does not pass its CRC test); -1 failure
// (slot outside the plan, the clip cannot be opened or decoded, the pool is
// closing, out of memory, or the written size is not the planned one: a
// wrong-sized DNG is never handed out).
int slot_build(SlotBuilderPool *pool, const ClipPlan *plan, i64 slot, u8 **buffer, i64 *capacity, i64 *size_out,
               double *ms_out);

// 1 when frame `frame`'s head loads whole through the instance's reader and
// its first slice matches its stored CRC32C (or the frame has no CRCs or no
// slices); 0 otherwise.
int slot_frame_crc_ok(SlotInstance *inst, int frame);

// Called by slot_build after the decode, outside every lock, with its user
// pointer; null (always outside the tests) calls nothing.
extern std::atomic<void (*)(void *)> slot_build_hook;
extern std::atomic<void *> slot_build_hook_user;
#ifdef VX_TESTING
inline void slot_build_set_test_hook(void (*hook)(void *user), void *user)
{
    slot_build_hook_user.store(user);
    slot_build_hook.store(hook);
}
#endif
