// The stream slots behind the stream descriptors. Not for callers outside
// shellext/stream_fd.cpp and the tests.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "shellext/stream_fd.h"

enum : uint32_t { STREAM_SLOT_FREE = 0, STREAM_SLOT_IN_USE = 1, STREAM_SLOT_CLAIMING = 2 };

struct StreamSlot {
    std::atomic<uint32_t> state{STREAM_SLOT_FREE};
    // Written while the slot is being claimed, published by the store of
    // state 1; atomics so that a reader racing a close of the same
    // descriptor (a handler's fault) is still no data race.
    std::atomic<IStream *> stream{nullptr};
    std::atomic<StreamReadFn> read{nullptr};
    std::atomic<uint64_t> size{0};
    std::mutex lock;  // always taken exclusively
};

extern StreamSlot stream_fd_slots[STREAM_FD_SLOTS];

#ifdef VX_TESTING
// Stores a slot's state as it is (0 free, 2 being claimed, 1 in use), to
// show how readers treat a slot caught in the middle of a claim.
inline void stream_fd_test_set_state(int slot, uint32_t state)
{
    if (slot >= 0 && slot < STREAM_FD_SLOTS)
        stream_fd_slots[slot].state.store(state, std::memory_order_release);
}
#endif
