// CRC32C of long byte ranges of a .lirvo file, shared between the chunk heads
// that claim them: checkpoints every kilobyte over one stretch of the file,
// from which a range's CRC costs at most two kilobytes of bytes. Belongs to
// one reader (freed with its read buffers); one thread at a time.
#pragma once
#include "core/base/vx_base.h"

struct LirvoReader;
struct LirvoCrcMarks;

// Checkpoints lie this far apart; ranges of more than two intervals go
// through them.
constexpr u32 LIRVO_CRC_MARK_BYTES = 1024;

// crc continued over the bytes [from, to) of the reader's file (from < to,
// to at most the file size, to - from at most LIRVO_MAX_CHUNK_BYTES): the
// value crc32c_update would give over those bytes. 1 with *crc_out, 0 when
// the bytes cannot be read, -1 when out of memory (nothing is lost: the
// caller reads the bytes itself).
int lirvo_crc_marks_continue(LirvoReader *r, u32 crc, u64 from, u64 to, u32 *crc_out);
// Frees the checkpoints; null allowed.
void lirvo_crc_marks_free(LirvoCrcMarks *m);
