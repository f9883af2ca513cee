// The per-clip preferences block (magic "VXPS") that the editor keeps in its
// project, and the default for new clips stored for the user. The block is
// little-endian; the importer writes version 3 and reads versions 2 and up.
// Blocks come from the host's project and are untrusted: the reader checks
// every length before use and always leaves a usable record. Reentrant.
#pragma once
#include <cstddef>
#include <cstdint>

#include "importer/import_settings.h"

// The block size the importer asks the host for, and the most it writes.
constexpr size_t IMP_PREFS_BLOCK_BYTES = 1024;
// The fixed fields, up to and including the path length: the smallest block.
constexpr size_t IMP_PREFS_MIN_BYTES = 76;
// The version the writer stores.
constexpr uint32_t IMP_PREFS_VERSION = 3;

// Writes settings as a block of min(buf_bytes, 1024) bytes (zeroed first)
// with the given generation. Returns 0; -1 when the LUT path in UTF-8 does not
// fit the block (the block is then complete, without a path); -1 with nothing
// written when buf is null or buf_bytes is below 76.
int imp_prefs_write(const ImportSettings *s, uint32_t generation, void *buf, size_t buf_bytes);

// Reads a block of buf_bytes bytes into *out, which is reset first. Returns 0
// when the block is accepted: magic "VXPS", version 2 or later, and a block
// length of 76 up to buf_bytes; -1 otherwise (*out then holds the defaults).
// Fields are clamped to their ranges; a NaN exposure and a non-finite
// temperature or tint read as 0. The LUT path is kept only when it is valid
// and whole characters of it fit 259 units; an invalid one leaves it empty.
int imp_prefs_read(const void *buf, size_t buf_bytes, ImportSettings *out);

// The block length when the magic matches and the length is 76..1024, else 0.
// buf must hold at least 12 bytes (the host's block always does); null gives 0.
uint32_t imp_prefs_valid_length(const void *buf);

// The generation when the magic matches, the version is 2 or later and the
// block length is 76..buf_bytes; else 0.
uint32_t imp_prefs_generation(const void *buf, size_t buf_bytes);

// The default for new clips: the block stored for the user (generation 0),
// or the defaults of imp_settings_reset when it is missing, unreadable, larger
// than 1024 bytes or not accepted.
void imp_defaults_read(ImportSettings *out);

// Stores settings as the default for new clips (a 1024-byte block with
// generation 0). 0, or -1 when it could not be stored: the old default, or
// none, stays.
int imp_defaults_write(const ImportSettings *s);

// The file that holds the default, for messages and tools. 0, or -1 when no
// configuration folder can be found.
int imp_defaults_path(char *buf, size_t cap);
