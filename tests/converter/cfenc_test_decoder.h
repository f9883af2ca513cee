// A CineForm band-stream decoder for the tests, built from the printed code
// list below and nothing of the encoder: it reads a stream bit by bit and
// turns it into tokens (zero runs, companded values with their sign, band end).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cftest {

struct Token {
    enum Kind { Run, Value, End } kind;
    int n;         // Run: zeros; Value: companded magnitude 1..255
    int negative;  // Value: 1 for a negative sign bit
    bool operator==(const Token &o) const
    {
        return kind == o.kind && n == o.n && (kind != Value || negative == o.negative);
    }
};

std::string token_text(const Token &t);
std::string tokens_text(const std::vector<Token> &t);

// One code of the printed list: symbol (magnitude 0..255, or a run of 12..320
// zeros, or the band end), bit count and right-aligned code.
struct PrintedCode {
    enum Kind { Magnitude, Run, End } kind;
    int n;
    int bits;
    uint32_t code;
};
// The 264 codes: 256 magnitudes, 7 runs of 12 or more zeros, band end.
const std::vector<PrintedCode> &printed_codes();

// Bits as a text of '0' and '1'.
std::string bits_of(uint32_t code, int nbits);
// The bytes of a stream (most significant bit first) followed by the
// nbits_tail low bits of tail.
std::string stream_bits(const uint8_t *data, size_t n, uint64_t tail = 0, int nbits_tail = 0);

// Decodes a text of bits into tokens. Returns false (with a reason) on a bit
// sequence that is not a code, a missing sign bit, or a partial code at the
// end. A band end stops decoding; *used_out gets the bits consumed.
bool decode_bits(const std::string &bits, std::vector<Token> *out, std::string *why,
                 size_t *used_out = nullptr);

// Decodes a whole band stream: codes up to the band end, then zero bits to a
// 32-bit boundary, which must be the stream's end.
bool decode_band(const uint8_t *data, size_t n, std::vector<Token> *out, std::string *why);

// Largest i in 0..255 with i + floor(768 i^3 / 2^24) <= m.
int compand(int m);
// Runs of 320, 180, 100, 60, 32, 20, 12 and 1 zeros, largest first, adding up
// to z.
void greedy_runs(int64_t z, std::vector<Token> *out);

}  // namespace cftest
