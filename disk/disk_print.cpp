// The service's print routines.
#include "disk/disk_print.h"

#include <stdarg.h>
#include <stdlib.h>
#include <string.h>

#include "disk/config/disk_text.h"

namespace {

// Text under 1024 bytes is formatted once on the stack; longer text is measured by that first
// pass, then formatted again into a heap buffer of the exact size.
void vprint(FILE *stream, const char *fmt, va_list ap)
{
    char small[1024];
    // Formatting uses up a va_list, so the first pass runs on a copy and ap stays fresh for the
    // second.
    va_list copy;
    va_copy(copy, ap);
    const int n = vx_vsnprintf_c(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return;
    if ((size_t)n < sizeof small) {
        fwrite(small, 1, (size_t)n, stream);
        return;
    }
    char *big = (char *)malloc((size_t)n + 1);
    if (!big) {
        // Out of memory: the first 1023 bytes still go out, without the terminating zero.
        fwrite(small, 1, sizeof small - 1, stream);
        return;
    }
    vx_vsnprintf_c(big, (size_t)n + 1, fmt, ap);
    fwrite(big, 1, (size_t)n, stream);
    free(big);
}

// Length of the valid UTF-8 sequence at s (n bytes left), 0 when invalid.
size_t sequence_length(const unsigned char *s, size_t n)
{
    const unsigned c = s[0];
    if (c < 0x80)
        return 1;
    size_t len;
    unsigned min;
    if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
        min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        min = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop below, which reads s[1] to s[len - 1].
    if (len > n)
        return 0;
    // The mask keeps the lead byte's payload bits: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four.
    unsigned v = c & (0x7F >> len);
    for (size_t i = 1; i < len; i++) {
        if ((s[i] & 0xC0) != 0x80)
            return 0;
        v = (v << 6) | (s[i] & 0x3F);
    }
    // Refuses overlong forms and surrogates: E0 80 80 gives 0, below 0x800, and ED A0 80 gives
    // 0xD800.
    if (v < min || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
        return 0;
    return len;
}

}  // namespace

void disk_print(FILE *stream, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprint(stream, fmt, ap);
    va_end(ap);
}

void disk_print_out(const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vprint(stdout, fmt, ap);
    va_end(ap);
    fflush(stdout);
}

DiskU8::DiskU8(const char16_t *s)
{
    disk_u16_to_utf8(text, sizeof text, s);
}

int disk_utf8_clean(const char *in, char *out, size_t room)
{
    static const char REPLACEMENT[] = "\xEF\xBF\xBD";
    const unsigned char *s = (const unsigned char *)in;
    size_t n = strlen(in), at = 0;
    int valid = 1;
    while (n > 0) {
        size_t len = sequence_length(s, n);
        const char *piece = (const char *)s;
        size_t piece_len = len;
        if (len == 0) {
            valid = 0;
            piece = REPLACEMENT;
            piece_len = 3;
            // Skips just the bad byte, so decoding resumes at the very next one.
            len = 1;
        }
        // The extra 1 reserves the final zero, so at stays below room.
        if (at + piece_len + 1 > room)
            break;
        memcpy(out + at, piece, piece_len);
        at += piece_len;
        s += len;
        n -= len;
    }
    out[at] = 0;
    // A cut text still says whether the rest was valid.
    for (; n > 0 && valid;) {
        const size_t len = sequence_length(s, n);
        if (len == 0)
            valid = 0;
        s += len ? len : 1;
        n -= len ? len : 1;
    }
    return valid;
}
