// Test seam of the stream slots.
#pragma once
#include <cstdint>

// Stores a slot's state as it is (0 free, 2 being claimed, 1 in use), to
// show how readers treat a slot caught in the middle of a claim.
void stream_fd_test_set_state(int slot, uint32_t state);
