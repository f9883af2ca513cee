// Test-side bit emitter for crafted parameter sets, written apart from the
// product's BitWriter so that a fault in one is not mirrored in the other:
// a growing vector of bits, Exp-Golomb codes, trailing bits, and NAL units
// with emulation prevention for Annex-B files.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vxtest {

class PsEmit {
public:
    // n bits of v (n <= 64), most significant first.
    PsEmit &u(int n, uint64_t v)
    {
        for (int i = n - 1; i >= 0; i--)
            bits_.push_back((v >> i) & 1);
        return *this;
    }
    PsEmit &flag(bool b) { return u(1, b ? 1 : 0); }
    // ue(v): leading zeros, then v + 1 in binary.
    PsEmit &ue(uint64_t v)
    {
        uint64_t c = v + 1;
        int n = 0;
        while ((c >> n) > 1)
            n++;
        u(n, 0);
        return u(n + 1, c);
    }
    PsEmit &se(int64_t v) { return ue(v > 0 ? (uint64_t)(2 * v - 1) : (uint64_t)(-2 * v)); }
    PsEmit &trailing()
    {
        bits_.push_back(1);
        while (bits_.size() % 8)
            bits_.push_back(0);
        return *this;
    }
    size_t size_bits() const { return bits_.size(); }
    // The bits packed MSB first, the last byte padded with zeros.
    std::vector<uint8_t> bytes() const
    {
        std::vector<uint8_t> out((bits_.size() + 7) / 8, 0);
        for (size_t k = 0; k < bits_.size(); k++)
            if (bits_[k])
                out[k / 8] |= (uint8_t)(0x80 >> (k % 8));
        return out;
    }

private:
    std::vector<uint8_t> bits_;
};

// A NAL unit: header bytes, then the RBSP with a 0x03 put in front of any
// byte 00..03 that follows two zero bytes.
inline std::vector<uint8_t> nal_of(const std::vector<uint8_t> &header, const std::vector<uint8_t> &rbsp)
{
    std::vector<uint8_t> out = header;
    int zeros = 0;
    for (uint8_t b : rbsp) {
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Units joined behind 4-byte start codes.
inline std::vector<uint8_t> annexb_of(const std::vector<std::vector<uint8_t>> &units)
{
    std::vector<uint8_t> out;
    for (const auto &u : units) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

}  // namespace vxtest
