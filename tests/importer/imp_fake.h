// A stand-in reader for the pipeline tests: it takes the place of the real
// read-and-develop work, fills nodes with a pattern of (frame, level), and
// can hold frames until the test opens them, fail frames, or leave only an
// output buffer. Also: test sessions, a log capture and state waits.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "importer/imp_internal.h"
#include "importer/imp_seams.h"

namespace impfake {

enum Mode {
    RGB48 = 0,          // an RGB48 buffer with the pattern
    OUTPUT_ASKED = 1,   // only an output buffer, in the session's requested kind
    OUTPUT_FIXED = 2,   // only an output buffer, always in fixed_kind
};

struct Fake {
    std::mutex m;
    std::condition_variable cv;
    std::set<int64_t> gate;        // frames held inside the work until removed
    std::set<int64_t> fail;        // frames that fail
    int fail_percent = 0;          // random failures (stress)
    int mode = RGB48;
    int fixed_kind = 2;
    std::map<int64_t, int> reads;  // work calls per frame
    std::map<int64_t, int> done;   // work calls returned per frame
    unsigned index_mask = 0;       // reader indices that did work
    int working = 0;               // readers inside the work now
    uint64_t rng = 88172645463325252ull;
};

Fake &fake();
// Installs the fake as the readers' work and clears its state.
void install();
// Opens the gate for frame f (or every frame with f < 0).
void open_gate(int64_t f = -1);

// The pattern of one RGB48 pixel of a frame at a level.
inline uint16_t pattern_r(int64_t frame) { return (uint16_t)(frame & 0xffff); }
inline uint16_t pattern_g(int level) { return (uint16_t)(1000 + level); }

// A clip-less session: w x h, with half and quarter levels when levels is
// set. Closed with imp_clip_close.
ImportClip *session(int w, int h, int64_t frames, bool levels = false);

// Frames of the session's live nodes (states 0..2) at the level.
std::set<int64_t> node_frames(ImportClip *c, int level = 0);
// The node of frame/level in any state, newest first, under the session lock
// by the caller; null when none.
ImportFrameNode *find_node(ImportClip *c, int64_t frame, int level = 0);

// Waits (polling the state, 120 s at most) until pred holds; false on timeout.
bool wait_until(const std::function<bool()> &pred);

// Log lines since the last clear.
void capture_log();
std::vector<std::string> log_lines();
void clear_log();
int count_lines(const std::string &prefix);

}  // namespace impfake
