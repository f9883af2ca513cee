// The shared harness of the kernel tests: the processor levels a table is
// filled at (forced through the vx_cpu test mask), the lengths and start
// offsets a vector kernel goes wrong at, buffers with guard elements, inputs
// that end exactly where their allocation ends, and the report of a
// mismatch that names module, entry, level, input and index.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/vx_cpu.h"

namespace vxk {

// One processor level: a cumulative set of features, lowest first.
struct Level {
    const char *name;
    uint32_t flags;
};

// "ref" (no feature) and every level of the x86 ladder (sse4.1, sse4.2,
// bmi2, avx2, avx512bw, avx512vnni, avx512popcnt, sha, avx512; each from
// avx512bw on holds the features of the avx2 level and those below it)
// whose features this processor has.
std::vector<Level> levels();
// The names of the ladder's levels this processor lacks.
std::vector<std::string> missing_levels();

// The module's table filled at each level through the vx_cpu test mask (the
// mask is restored afterwards), one per set: a level whose table has the
// set name of a level before it is left out. The first is the scalar
// table. T has a `name` member.
template <class T> struct LevelTable {
    Level level;
    T table;
};
template <class T> std::vector<LevelTable<T>> tables(void (*init)(T *, uint32_t))
{
    std::vector<LevelTable<T>> out;
    for (const Level &l : levels()) {
        const uint32_t prev = vx_cpu_set_mask(l.flags);
        LevelTable<T> lt{l, T{}};
        init(&lt.table, vx_cpu_flags());
        vx_cpu_set_mask(prev);
        // A level that adds nothing to the module keeps a set already taken.
        bool seen = false;
        for (const LevelTable<T> &o : out)
            seen = seen || !strcmp(o.table.name, lt.table.name);
        if (seen)
            continue;
        out.push_back(lt);
    }
    return out;
}

// Lengths for a kernel of vector width w elements: 0 to 2w + 1, then
// long_len.
std::vector<size_t> lengths(size_t w, size_t long_len);

// What a kernel call was given, for the report.
struct Where {
    std::string module, entry, level, input;
    size_t length = 0, offset = 0;
    std::string text() const;
};

// A run of n elements starting offset elements past a 64-byte boundary, with
// GUARD elements of a pattern on each side that a kernel must leave alone.
template <class T> class Guarded {
public:
    static constexpr size_t GUARD = 64;
    Guarded(size_t n, size_t offset) : n_(n), buf_(GUARD + offset + n + GUARD + 64 / sizeof(T) + 1)
    {
        start_ = align64() + GUARD + offset;
        for (size_t i = 0; i < buf_.size(); i++)
            memset(&buf_[i], 0xA5, sizeof(T));
    }
    T *data() { return &buf_[start_]; }
    size_t size() const { return n_; }
    // True when both guards hold; else false with *why naming the first
    // changed guard element.
    bool guards_hold(std::string *why) const
    {
        T pattern;
        memset(&pattern, 0xA5, sizeof(T));
        for (size_t i = start_ - GUARD; i < start_; i++)
            if (memcmp(&buf_[i], &pattern, sizeof(T))) {
                *why = "guard element " + std::to_string(start_ - i) + " before the output changed";
                return false;
            }
        for (size_t i = start_ + n_; i < start_ + n_ + GUARD; i++)
            if (memcmp(&buf_[i], &pattern, sizeof(T))) {
                *why = "guard element " + std::to_string(i - start_ - n_) + " after the output changed";
                return false;
            }
        return true;
    }

private:
    size_t align64() const
    {
        const uintptr_t p = (uintptr_t)buf_.data();
        const uintptr_t a = (p + 63) & ~(uintptr_t)63;
        return (size_t)((a - p) / sizeof(T));
    }
    size_t n_, start_ = 0;
    std::vector<T> buf_;
};

// An input of n elements copied offset elements into an allocation that
// ends right after it, so a read past the input's end is a sanitizer error
// rather than a quiet read of neighbouring memory.
template <class T> class Input {
public:
    Input(const std::vector<T> &values, size_t offset)
        : n_(values.size()), buf_(new T[offset + values.size() > 0 ? offset + values.size() : 1])
    {
        for (size_t i = 0; i < offset; i++)
            memset(&buf_[i], 0x5A, sizeof(T));
        if (n_)
            memcpy(buf_ + offset, values.data(), n_ * sizeof(T));
        p_ = buf_ + offset;
    }
    ~Input() { delete[] buf_; }
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;
    const T *data() const { return p_; }

private:
    size_t n_;
    T *buf_;
    const T *p_ = nullptr;
};

// n values: the edge values in turn from position shift on ("edges"), all
// the first edge ("low"), all the last ("high"), or random ones ("random").
template <class T> std::vector<T> fill(const std::vector<T> &edges, const char *kind, size_t n, size_t shift,
                                       std::mt19937 &rng)
{
    std::vector<T> v(n);
    const std::string k = kind;
    if (k == "edges") {
        for (size_t i = 0; i < n; i++)
            v[i] = edges[(i + shift) % edges.size()];
    } else if (k == "low" || k == "high") {
        const T c = k == "low" ? edges.front() : edges.back();
        for (size_t i = 0; i < n; i++)
            v[i] = c;
    } else if constexpr (std::is_floating_point_v<T>) {
        std::uniform_real_distribution<double> u(-2.5, 2.5);
        for (size_t i = 0; i < n; i++)
            v[i] = (T)u(rng);
    } else {
        for (size_t i = 0; i < n; i++) {
            const uint64_t r = ((uint64_t)rng() << 32) | rng();
            memcpy(&v[i], &r, sizeof(T) < 8 ? sizeof(T) : 8);
        }
    }
    return v;
}
inline const char *const FILLS[] = {"edges", "low", "high", "random"};

// Bytes of packed or hashed input: all clear, all set, single bits at either
// end and alternating patterns (every sample boundary lands on a changing bit
// somewhere).
inline const std::vector<uint8_t> BYTE_EDGES = {0x00, 0x01, 0x7F, 0x80, 0x55, 0xAA, 0xFE, 0xFF};

// Text of one element for the report.
inline std::string show(uint8_t v) { return std::to_string(v); }
inline std::string show(uint16_t v) { return std::to_string(v); }
inline std::string show(int16_t v) { return std::to_string(v); }
inline std::string show(uint32_t v) { return std::to_string(v); }
inline std::string show(int32_t v) { return std::to_string(v); }
inline std::string show(uint64_t v) { return std::to_string(v); }
std::string show(float v);

// Compares got with want element by element; on the first difference adds a
// failure naming where and the index, and returns false.
template <class T> bool same(const Where &w, const char *what, const T *got, const T *want, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (memcmp(&got[i], &want[i], sizeof(T))) {
            ADD_FAILURE() << w.text() << ": " << what << " index " << i << ": got " << show(got[i]) << ", scalar "
                          << show(want[i]);
            return false;
        }
    return true;
}

// Checks a guarded output's guards; adds a failure naming where when one
// changed.
template <class T> bool guards(const Where &w, const Guarded<T> &g)
{
    std::string why;
    if (g.guards_hold(&why))
        return true;
    ADD_FAILURE() << w.text() << ": " << why;
    return false;
}

// Names the levels of a module whose entries differ from the scalar table,
// for the test log (a module that gained nothing at any level is reported),
// and the levels skipped because this processor lacks them.
void log_levels(const char *module, const std::vector<std::string> &names);

}  // namespace vxk
