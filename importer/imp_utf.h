// UTF-16 <-> UTF-8 conversion for the importer. Settings keep paths as UTF-16
// because their limits count UTF-16 units; files are opened and blocks store
// paths as UTF-8. Both directions write whole characters only, so a cut text
// never ends in half a surrogate pair or half a UTF-8 sequence. Reentrant.
#pragma once
#include <cstddef>

// Units before the first NUL, at most max_units.
size_t imp_u16_len(const char16_t *s, size_t max_units);

// 1 when the n_units units hold a surrogate that is not half of a pair. Such
// a text spells no name: as UTF-8 it would read U+FFFD in that place, which
// is the name of another file.
int imp_u16_has_lone_surrogate(const char16_t *s, size_t n_units);

// Converts n_units units of UTF-16 to UTF-8; a lone surrogate becomes U+FFFD.
// Returns the bytes the whole text needs (without a terminator). When dst_cap
// is above 0, dst receives the whole characters that fit in dst_cap - 1 bytes
// and a NUL; the text is complete when the result is below dst_cap.
size_t imp_utf16_to_utf8(const char16_t *src, size_t n_units, char *dst, size_t dst_cap);

// Converts n_bytes of UTF-8 to UTF-16, refusing invalid input: stray or
// missing continuation bytes, overlong forms, encoded surrogates and values
// above U+10FFFF. Returns 0 and writes the whole characters that fit in
// dst_cap - 1 units plus a NUL (units written into *n_units_ret when not
// null); -1 for invalid input, dst then empty. dst_cap must be at least 1.
int imp_utf8_to_utf16(const char *src, size_t n_bytes, char16_t *dst, size_t dst_cap,
                      size_t *n_units_ret);
