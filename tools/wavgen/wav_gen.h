// WAV test writer: RIFF or RF64 files with a `fmt ` of 16, 18 or 40 bytes
// (PCM, float, extensible), optional `bext`, `fact`, `ds64` and extra chunks
// (odd sizes padded), and deliberately wrong sizes (data sizes of 0, beyond
// the file or 0xFFFFFFFF, short chunks, a cut file). Test-only code: it
// trusts its caller.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// A chunk of any id; declared_size (when >= 0) is written instead of the
// payload's size.
struct WavgChunk {
    std::string id;  // four characters
    std::vector<uint8_t> data;
    int64_t declared_size = -1;
};

struct WavgSpec {
    bool rf64 = false;         // RF64: 32-bit sizes 0xFFFFFFFF, real ones in ds64
    bool ds64 = true;          // with rf64: write the ds64 chunk
    int ds64_bytes = 28;       // its payload size (short ones are cut)
    int fmt_bytes = 16;        // 16, 18 (cbSize 0), 40 (extensible) or shorter
    int format = 1;            // 1 PCM, 3 float (extensible: the sub-format)
    int channels = 2;
    int rate = 48000;
    int bits = 16;
    int block_align = -1;      // -1: channels x bits / 8
    uint64_t frames = 4800;    // sample frames of data
    bool bext = false;
    bool bext_first = false;   // bext before fmt
    uint64_t time_reference = 0;
    int bext_bytes = 602;      // payload size; 346 holds the TimeReference and version
    bool fact = false;
    std::vector<WavgChunk> before_fmt, before_data, after_data;
    uint64_t pad_before_data = 0;  // a "PAD " chunk of this many bytes before data
    int64_t data_size = -1;        // stored data size (-1: real; RF64: 0xFFFFFFFF)
    uint64_t cut_at = 0;           // the file is cut to this many bytes (0: not)
};

// The WAV file's bytes. Samples follow a fixed pattern within the bits.
std::vector<uint8_t> wavg_build(const WavgSpec &s);
// Offset of the data chunk's payload in wavg_build's output.
uint64_t wavg_data_offset(const WavgSpec &s);
