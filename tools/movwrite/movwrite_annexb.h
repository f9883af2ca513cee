// movwrite's H.264/HEVC input: an Annex-B stream with annexb_gen's sidecar of
// access units ("bytes pts dts key" per line), turned into MOV samples the
// way the converter turns encoder packets into them (rewritten for the
// track's colour, parameter sets captured, length-prefixed).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "encoders/annexb/annexb.h"
#include "encoders/annexb/annexb_rewrite.h"

struct AnnexbInput {
    int hevc = 0;
    uint32_t width = 0, height = 0; // the picture size the SPS gives
    ParameterSets sets{};           // captured from the first access unit (owned)
    std::vector<uint8_t> samples;   // length-prefixed samples, one after another
    std::vector<uint64_t> sizes;    // bytes of each sample
    std::vector<int64_t> pts;       // presentation time of each, in frames
    std::vector<int> keys;          // 1 for a key frame
};

// Appends the bytes of a file to *out; false when it cannot be read.
bool movwrite_read_file(const char *path, std::vector<uint8_t> *out);

// Reads STREAM and STREAM.txt, rewriting every access unit for `colour`.
// False with the reason in *err.
bool movwrite_read_annexb(const char *path, int hevc, const StreamColour *colour, AnnexbInput *in,
                          std::string *err);

// Frees the captured parameter sets.
void movwrite_free_annexb(AnnexbInput *in);
