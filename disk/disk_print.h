// Printing of the service's texts: formatted with the C locale (numbers
// never take a decimal comma) into one buffer and written whole, to a given
// stream or to stdout (the JSON lines). UTF-16 texts go through u8 at the
// call, so a "%s" of a name prints its UTF-8 form. Reentrant.
#pragma once
#include <cstdio>

#include "core/base/vx_base.h"

void disk_print(FILE *stream, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// To stdout, flushed at once so that a reader sees each line as it comes.
void disk_print_out(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// A UTF-16 text as UTF-8 for one print call (cut at a whole character past
// 4 KiB; unpaired surrogates become U+FFFD).
struct DiskU8 {
    explicit DiskU8(const char16_t *s);
    const char *c_str() const { return text; }
    char text[4096];
};

// A copy of a UTF-8 argument that may hold invalid bytes, each invalid byte
// replaced by U+FFFD, into out (room >= 1 bytes, cut at a whole character).
// 1 when the whole text was valid UTF-8, else 0.
int disk_utf8_clean(const char *in, char *out, size_t room);
