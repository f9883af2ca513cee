// UTF-16 text for the disk configuration: the records keep names and paths as
// char16_t arrays of fixed widths, the files and the system take UTF-8. Widths,
// cuts and case-insensitive compares count UTF-16 units; case folding uses a
// fixed C.UTF-8 locale object, never the process locale. Everything here is
// reentrant.
#pragma once
#include <cstddef>

// Units before the terminating zero.
size_t disk_u16_len(const char16_t *s);

// Copies at most n units of src into dst (cap units), cut so that dst keeps
// its terminator and no surrogate pair is split. Returns the units written.
// Does nothing when cap is 0.
size_t disk_u16_ncopy(char16_t *dst, size_t cap, const char16_t *src, size_t n);
// The same for the whole of src.
size_t disk_u16_copy(char16_t *dst, size_t cap, const char16_t *src);
// Appends src to the text in dst (cap units) under the same cut rule.
// Returns the new length.
size_t disk_u16_append(char16_t *dst, size_t cap, const char16_t *src);

// Converts n bytes of UTF-8 into dst (cap units), cut at a whole character so
// that the terminator fits. Returns the units written, or -1 when the bytes
// are not valid UTF-8 (overlong forms, surrogates and values past U+10FFFF
// count as invalid); dst is then empty.
int disk_u16_from_utf8(char16_t *dst, size_t cap, const char *s, size_t n);
// Converts UTF-16 to UTF-8 into dst (cap bytes), cut at a whole sequence so
// that the terminator fits; an unpaired surrogate becomes U+FFFD. Returns the
// bytes written. Does nothing when cap is 0.
size_t disk_u16_to_utf8(char *dst, size_t cap, const char16_t *s);

// The lower-case form of one UTF-16 unit (surrogates stay as they are).
char16_t disk_u16_fold(char16_t c);
// Compares two texts unit by unit after folding: <0, 0, >0.
int disk_u16_casecmp(const char16_t *a, const char16_t *b);
