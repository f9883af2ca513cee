// Inside the SHA-256 module: the block kernels per instruction set and the
// table sha256_digest chooses from, shared with the kernel tests.
#pragma once
#include <cstddef>
#include <cstdint>

// Runs n_blocks 64-byte blocks at p through the compression function.
typedef void (*Sha256BlocksFn)(uint32_t state[8], const uint8_t *p, size_t n_blocks);

// The block kernel of one set; const once filled.
struct Sha256Dsp {
    const char *name;  // "ref", "sha"
    Sha256BlocksFn blocks;
    int path;  // as sha256_path: 0 portable, 1 SHA extension
};
// Fills dsp with the portable kernel, then the SHA-extension one when
// cpu_flags (VX_CPU_*) has VX_CPU_SHA and VX_CPU_SSE41.
void sha256_dsp_init(Sha256Dsp *dsp, uint32_t cpu_flags);
