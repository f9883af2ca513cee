// Emulation prevention of NAL unit payloads: removing the 0x03 bytes that
// follow two zero bytes before a parameter set is parsed, and inserting them
// after one is written. Both return a new heap block that the caller frees
// with free(). Reentrant.
#pragma once
#include <cstddef>
#include <cstdint>

// Payload -> RBSP. The first two bytes are copied; each later byte is dropped
// when it is 0x03 and the two input bytes before it are 0x00 (so in
// 00 00 03 00 00 03 both 03 go). Returns the block (at least one byte
// allocated) and its length, or null when memory runs out or `in` is null
// with a non-zero length.
uint8_t *annexb_unescape_rbsp(const uint8_t *in, size_t length, size_t *length_out);

// RBSP -> payload: before each byte of value 0x00..0x03 that would follow two
// output zero bytes, a 0x03 is written. Null when memory runs out, the length
// is too large to double, or `in` is null with a non-zero length.
uint8_t *annexb_escape_rbsp(const uint8_t *in, size_t length, size_t *length_out);
