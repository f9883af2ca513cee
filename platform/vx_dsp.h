// The one way a module chooses its processor-specific kernels: a table of
// function pointers filled by the module's <module>_dsp_init(table,
// cpu_flags), which stores the scalar kernels first and then moves up through
// the sets the flags allow. VxDspTables keeps the process-wide tables: one
// filled from vx_cpu_flags() on first use, and one more for each feature mask
// a test sets (vx_cpu_set_mask). A published table never changes, so readers
// take no lock; the first fill of each mask takes one.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "platform/vx_cpu.h"

template <class T> class VxDspTables {
public:
    typedef void (*InitFn)(T *table, uint32_t cpu_flags);

    explicit constexpr VxDspTables(InitFn init) : init_(init) {}
    VxDspTables(const VxDspTables &) = delete;
    VxDspTables &operator=(const VxDspTables &) = delete;

    // The table for the processor's flags under the current mask. Call it
    // once per call of the module's entry point, outside the hot loops.
    // The first slot holds the table of the first mask asked for (in a
    // process without a test mask, the only one); it is checked inline, the
    // rest out of line, so an entry point that only forwards to its kernel
    // stays a load, a compare and a jump.
    const T &get()
    {
        const uint32_t key = vx_cpu_flags() + 1;  // 0 marks a free slot
        if (__builtin_expect(keys_[0].load(std::memory_order_acquire) == key, 1))
            return tables_[0];
        return find(key);
    }

private:
    // More distinct masks than any test sets.
    static constexpr int SLOTS = 32;

    __attribute__((noinline, cold)) const T &find(uint32_t key)
    {
        for (int i = 0; i < SLOTS; i++) {
            const uint32_t k = keys_[i].load(std::memory_order_acquire);
            if (k == key)
                return tables_[i];
            if (k == 0)
                break;
        }
        return fill(key);
    }

    const T &fill(uint32_t key)
    {
        std::lock_guard<std::mutex> lock(lock_);
        for (int i = 0; i < SLOTS; i++) {
            const uint32_t k = keys_[i].load(std::memory_order_relaxed);
            if (k == key)
                return tables_[i];
            if (k == 0) {
                init_(&tables_[i], key - 1);
                keys_[i].store(key, std::memory_order_release);
                return tables_[i];
            }
        }
        // Every slot taken (only a test that sets more masks than SLOTS gets
        // here): a table of this thread's own, valid until its next fill.
        thread_local T spare{};
        init_(&spare, key - 1);
        return spare;
    }

    InitFn init_;
    std::mutex lock_;
    std::atomic<uint32_t> keys_[SLOTS] = {};
    T tables_[SLOTS] = {};
};
