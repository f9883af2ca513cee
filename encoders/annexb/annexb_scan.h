// annexb_next_nal in its two halves, for the callers that copy a unit in the
// same pass that looks for its end: they learn the unit's type from its
// first byte before its end is known, and so whether to copy it.
#pragma once
#include <cstdint>

// The first byte of the next unit at or after position (just past the next
// 00 00 01; it may equal length): 1 with *start, 0 when no start code is
// left. position is 0 or the end of the unit before.
int annexb_unit_start(const uint8_t *buf, uint64_t length, uint64_t position, uint64_t *start);

// The end of the unit that begins at start (at the next start code or the
// buffer's end, less the zeros that trail it): the position to pass to
// annexb_unit_start next. With dst, the unit's bytes go to dst as the scan
// passes them, and *copied is 1 when all of them did: when the bytes up to
// the next start code, trailing zeros included, fit room. *copied 0 leaves
// dst[0, room) in any state; so does a unit of more than 64 MiB, which is
// never copied here. Without dst nothing is written (*copied 0).
uint64_t annexb_unit_end(const uint8_t *buf, uint64_t length, uint64_t start, uint8_t *dst, uint64_t room,
                         int *copied);
