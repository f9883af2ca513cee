// SHA-256 (FIPS 180-4) of a byte buffer as lower-case hexadecimal text: the
// LUT file's fingerprint in output metadata and looks, and the virtual disk's
// check modes. Reentrant; the instruction path is chosen once per process.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the 64 hexadecimal digits of the SHA-256 of data and a terminating
// zero into out. data may be null when length is 0.
void sha256_hex(const void *data, size_t length, char out[65]);
// The 32-byte digest.
void sha256_digest(const void *data, size_t length, uint8_t out[32]);

// Both block paths directly, for tests and benchmarks: 0 portable code, 1 the
// SHA extension instructions. sha256_digest_with returns -1 (and writes
// nothing) when the path is not available on this processor.
int sha256_digest_with(int path, const void *data, size_t length, uint8_t out[32]);
// The path sha256_digest uses (follows the processor flags and their mask).
int sha256_path();
