// UTF-16 <-> UTF-8 conversion (see imp_utf.h).
#include "importer/imp_utf.h"

#include <cstdint>

// Converts text between UTF-16 and UTF-8 one code point at a time, with a 32-bit value as the
// middle step. The surrogate tests serve both the scan for lone halves and the UTF-16 decoder,
// whose code points put_utf8 then turns into bytes. Each converter keeps reading after its output
// is full, one to total the bytes needed, the other to find invalid sequences. No state is kept
// between calls.
size_t imp_u16_len(const char16_t *s, size_t max_units)
{
    size_t n = 0;
    while (n < max_units && s[n])
        n++;
    return n;
}

static bool is_high(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
static bool is_low(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Encodes one code point; returns its byte count (1..4).
static size_t put_utf8(uint32_t c, unsigned char out[4])
{
    if (c < 0x80) {
        out[0] = (unsigned char)c;
        return 1;
    }
    if (c < 0x800) {
        out[0] = (unsigned char)(0xC0 | (c >> 6));
        out[1] = (unsigned char)(0x80 | (c & 0x3F));
        return 2;
    }
    if (c < 0x10000) {
        out[0] = (unsigned char)(0xE0 | (c >> 12));
        out[1] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
        out[2] = (unsigned char)(0x80 | (c & 0x3F));
        return 3;
    }
    out[0] = (unsigned char)(0xF0 | (c >> 18));
    out[1] = (unsigned char)(0x80 | ((c >> 12) & 0x3F));
    out[2] = (unsigned char)(0x80 | ((c >> 6) & 0x3F));
    out[3] = (unsigned char)(0x80 | (c & 0x3F));
    return 4;
}

int imp_u16_has_lone_surrogate(const char16_t *s, size_t n_units)
{
    for (size_t i = 0; i < n_units; i++) {
        // The bound on i + 1 is tested before the read, so a high half in the last unit falls
        // through to the next branch and counts as lone.
        if (is_high(s[i]) && i + 1 < n_units && is_low(s[i + 1]))
            i++;
        else if (is_high(s[i]) || is_low(s[i]))
            return 1;
    }
    return 0;
}

size_t imp_utf16_to_utf8(const char16_t *src, size_t n_units, char *dst, size_t dst_cap)
{
    size_t need = 0;
    size_t used = 0;
    // Starting out full when dst_cap is 0 keeps dst_cap - 1 below from wrapping to a huge size, so
    // dst is not touched.
    bool full = dst_cap == 0;
    for (size_t i = 0; i < n_units; i++) {
        uint32_t c = src[i];
        if (is_high(c) && i + 1 < n_units && is_low(src[i + 1])) {
            // Each half carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + ((uint32_t)src[i + 1] - 0xDC00);
            i++;
        } else if (is_high(c) || is_low(c)) {
            c = 0xFFFD;
        }
        unsigned char b[4];
        const size_t n = put_utf8(c, b);
        need += n;
        // Once a character does not fit, later (smaller) ones are not taken
        // either: the output is a prefix of the text.
        if (!full && used + n <= dst_cap - 1) {
            for (size_t k = 0; k < n; k++)
                dst[used + k] = (char)b[k];
            used += n;
        } else {
            full = true;
        }
    }
    if (dst_cap)
        dst[used] = 0;
    return need;
}

int imp_utf8_to_utf16(const char *src, size_t n_bytes, char16_t *dst, size_t dst_cap,
                      size_t *n_units_ret)
{
    const unsigned char *s = (const unsigned char *)src;
    size_t used = 0;
    bool full = false;
    size_t i = 0;
    while (i < n_bytes) {
        const uint32_t b0 = s[i];
        uint32_t c;
        size_t len;
        // Smallest code point that needs this length; a lower result is an overlong form, such as
        // E0 80 80, which decodes to 0.
        uint32_t min;
        if (b0 < 0x80) {
            c = b0;
            len = 1;
            min = 0;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            c = b0 & 0x1F;
            len = 2;
            min = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            c = b0 & 0x0F;
            len = 3;
            min = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            c = b0 & 0x07;
            len = 4;
            min = 0x10000;
        } else {
            goto invalid;  // continuation byte, C0/C1 or F5..FF
        }
        // Compared with the bytes left, which cannot underflow as i < n_bytes, so the loop below
        // never reads past the input.
        if (len > n_bytes - i)
            goto invalid;
        for (size_t k = 1; k < len; k++) {
            if ((s[i + k] & 0xC0) != 0x80)
                goto invalid;
            c = (c << 6) | (s[i + k] & 0x3F);
        }
        // ED A0 80 decodes to 0xD800 and F4 90 80 80 to 0x110000; both pass the byte checks above
        // and are refused only here.
        if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            goto invalid;
        i += len;
        {
            const size_t units = c >= 0x10000 ? 2 : 1;
            if (full || used + units > dst_cap - 1) {
                full = true;  // keep validating the rest
                continue;
            }
            if (units == 2) {
                // The reverse of the pairing above: 0x1F600 less 0x10000 is 0xF600, which splits
                // into 0x3D and 0x200, giving D83D DE00.
                dst[used++] = (char16_t)(0xD800 + ((c - 0x10000) >> 10));
                dst[used++] = (char16_t)(0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                dst[used++] = (char16_t)c;
            }
        }
    }
    dst[used] = 0;
    if (n_units_ret)
        *n_units_ret = used;
    return 0;
invalid:
    // Only the first unit is cleared; units stored before the invalid sequence stay behind the
    // NUL.
    dst[0] = 0;
    if (n_units_ret)
        *n_units_ret = 0;
    return -1;
}
