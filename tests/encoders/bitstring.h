// Test helpers: bit strings written as text ("0011 1"), independent of the
// product's bit writer.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace vxtest {

// Packs the '0'/'1' characters of s (others ignored) MSB first, zero-padded.
inline std::vector<uint8_t> bits_to_bytes(const std::string &s)
{
    std::vector<uint8_t> out;
    size_t k = 0;
    for (char c : s) {
        if (c != '0' && c != '1')
            continue;
        if (k % 8 == 0)
            out.push_back(0);
        if (c == '1')
            out.back() |= (uint8_t)(0x80 >> (k % 8));
        k++;
    }
    return out;
}

// The first n bits of data as '0'/'1' characters.
inline std::string bytes_to_bits(const uint8_t *data, size_t n_bits)
{
    std::string s;
    for (size_t k = 0; k < n_bits; k++)
        s += ((data[k / 8] >> (7 - k % 8)) & 1) ? '1' : '0';
    return s;
}

// An exact-size heap copy of some bytes, so that AddressSanitizer sees any
// read past their end (a vector's spare capacity would hide it).
class ExactCopy {
public:
    explicit ExactCopy(const std::vector<uint8_t> &b) : n_(b.size()), p_((uint8_t *)malloc(n_ ? n_ : 1))
    {
        if (n_)
            memcpy(p_, b.data(), n_);
    }
    ~ExactCopy() { free(p_); }
    ExactCopy(const ExactCopy &) = delete;
    ExactCopy &operator=(const ExactCopy &) = delete;
    const uint8_t *data() const { return p_; }
    size_t size() const { return n_; }

private:
    size_t n_;
    uint8_t *p_;
};

}  // namespace vxtest
