// Test hooks of the frame tags. Not for callers outside core/container and
// the tests.
#pragma once

// The templates of later lirvo_frame_tags calls accept at most n entries
// (0 restores the normal limit). Process-wide and not thread-safe: tests only.
void lirvo_tags_test_entry_limit(int n);
