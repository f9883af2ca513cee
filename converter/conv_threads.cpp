// Thread start, frame dump, trace hook and the slot rule of the pipeline.
#include "converter/conv_threads.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "core/clip/timeline.h"
#include "core/develop/gldev/developer.h"

// Gives the pipeline's threads one counted way to start, next to a few helpers that keep no state
// here. A start hands its function and argument over in a heap block, which the trampoline frees
// on the new thread. This counter is the one value that starts share.
std::atomic<int> conv_thread_starts_left{-1};

namespace {

struct StartBlock {
    void (*fn)(void *);
    void *arg;
};


bool injected_failure()
{
    int left = conv_thread_starts_left.load();
    while (left >= 0) {
        if (left == 0)
            return true;
        // A lost exchange reloads left, so with 1 start left two racing callers cannot both pass:
        // the second then sees 0 and fails.
        if (conv_thread_starts_left.compare_exchange_weak(left, left - 1))
            return false;
    }
    return false;
}

} // namespace

void *thread_trampoline(void *block)
{
    // Copied first, because the block is freed before fn runs and fn may never return.
    StartBlock b = *(StartBlock *)block;
    free(block);
    b.fn(b.arg);
    return nullptr;
}

int conv_thread_start(VxThread *t, void (*fn)(void *), void *arg)
{
    t->started = 0;
    StartBlock *b = (StartBlock *)malloc(sizeof *b);
    if (!b)
        return -1;
    b->fn = fn;
    b->arg = arg;
    if (injected_failure() || vx_thread_start(t, 0, thread_trampoline, b) != 0) {
        free(b);
        return -1;
    }
    return 0;
}

void conv_dump_frame(const char *path, const void *data, size_t bytes)
{
    FILE *f = path ? fopen(path, "wb") : nullptr;
    if (!f)
        return;
    fwrite(data, 1, bytes, f);
    fclose(f);
}

void conv_trace_hook(int stage)
{
    dev_trace_mark(-1, stage, 0);
}

int conv_slot_brings_frame(const Timeline *t, i64 n_slots, i64 j)
{
    if (n_slots <= 0 || j < 0 || !t->slot_map)
        return 0;
    // With n_slots 10, j = 23 is slot 3 of the third pass.
    const i64 k = j % n_slots;
    return k == 0 || (k < t->slots && t->slot_map[k].first);
}
