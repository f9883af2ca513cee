// UTF-8 <-> UTF-16 conversion, cuts that keep characters whole, and the
// locale-independent case fold.
#include "disk/config/disk_text.h"

#include <clocale>
#include <cwctype>
#include <locale.h>
#include <wctype.h>

namespace {

bool is_high(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Fixed once per process; newlocale does not depend on the process locale.
locale_t fold_locale()
{
    // The static makes newlocale run once, on the first fold that needs it, and C++ lets only one
    // thread do that while others wait. A failure leaves zero here for the rest of the process,
    // because the call is not repeated.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", (locale_t)0);
    return loc;
}

}  // namespace

size_t disk_u16_len(const char16_t *s)
{
    size_t n = 0;
    while (s[n])
        n++;
    return n;
}

size_t disk_u16_ncopy(char16_t *dst, size_t cap, const char16_t *src, size_t n)
{
    if (cap == 0)
        return 0;
    // end + 1 < cap keeps one unit for the terminator. With cap 3 and the units 'a', D83D, DE00
    // the loop stops at end 2; the pair test below then drops D83D and only "a" is written.
    size_t end = 0;
    while (end < n && end + 1 < cap && src[end])
        end++;
    // src[end] is still inside src (at worst its terminator): a pair that the
    // cut would split loses its high half too.
    if (end > 0 && is_high(src[end - 1]) && is_low(src[end]))
        end--;
    for (size_t k = 0; k < end; k++)
        dst[k] = src[k];
    dst[end] = 0;
    return end;
}

size_t disk_u16_copy(char16_t *dst, size_t cap, const char16_t *src)
{
    return disk_u16_ncopy(dst, cap, src, (size_t)-1);
}

size_t disk_u16_append(char16_t *dst, size_t cap, const char16_t *src)
{
    if (cap == 0)
        return 0;
    size_t n = 0;
    // A dst without a zero inside cap counts as cap - 1 units long; the copy below then has room
    // for the terminator only.
    while (n + 1 < cap && dst[n])
        n++;
    return n + disk_u16_ncopy(dst + n, cap - n, src, (size_t)-1);
}

int disk_u16_from_utf8(char16_t *dst, size_t cap, const char *s, size_t n)
{
    const unsigned char *p = (const unsigned char *)s;
    size_t o = 0, i = 0;
    int full = 0;  // set once the buffer has no room for the next character
    while (i < n) {
        unsigned c = p[i];
        unsigned cp, len;
        // The lead byte gives the length and the top bits. 0x80 to 0xBF are continuation bytes, C0
        // and C1 could only begin overlong forms, and F5 upwards would pass U+10FFFF, so these
        // reach the last branch.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            cp = c & 0x1F;
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            cp = c & 0x0F;
            len = 3;
        } else if (c >= 0xF0 && c <= 0xF4) {
            cp = c & 0x07;
            len = 4;
        } else {
            goto invalid;
        }
        // Tested before the continuation bytes are read, so a sequence cut off by n is invalid and
        // nothing past the input is touched.
        if (len > n - i)
            goto invalid;
        for (unsigned k = 1; k < len; k++) {
            if ((p[i + k] & 0xC0) != 0x80)
                goto invalid;
            // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Two-byte forms need no test here, since the lowest lead, C2, already gives at least
        // 0x80.
        if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
            goto invalid;
        i += len;
        // full stays set, so a shorter character after the one that did not fit is not stored and
        // the result is a true prefix.
        if (full)
            continue;  // the rest is still checked, not stored
        if (cp < 0x10000) {
            if (o + 1 < cap)
                dst[o++] = (char16_t)cp;
            else
                full = 1;
        } else {
            if (o + 2 < cap) {
                // U+1F600 becomes 0xF600 here; its top ten bits 0x3D give D83D and its low ten
                // bits 0x200 give DE00.
                cp -= 0x10000;
                dst[o++] = (char16_t)(0xD800 + (cp >> 10));
                dst[o++] = (char16_t)(0xDC00 + (cp & 0x3FF));
            } else {
                full = 1;
            }
        }
    }
    if (cap)
        dst[o] = 0;
    return (int)o;
invalid:
    if (cap)
        dst[0] = 0;
    return -1;
}

size_t disk_u16_to_utf8(char *dst, size_t cap, const char16_t *s)
{
    if (cap == 0)
        return 0;
    size_t o = 0;
    for (size_t i = 0; s[i]; i++) {
        unsigned cp = s[i];
        // s[i + 1] can be read because s[i] is not zero; at worst it is the terminator, which is
        // no low surrogate.
        if (is_high(s[i]) && is_low(s[i + 1])) {
            cp = 0x10000 + (((unsigned)s[i] - 0xD800) << 10) + ((unsigned)s[i + 1] - 0xDC00);
            i++;
        } else if (is_high(s[i]) || is_low(s[i])) {
            cp = 0xFFFD;
        }
        char b[4];
        size_t len;
        if (cp < 0x80) {
            b[0] = (char)cp;
            len = 1;
        } else if (cp < 0x800) {
            b[0] = (char)(0xC0 | (cp >> 6));
            b[1] = (char)(0x80 | (cp & 0x3F));
            len = 2;
        } else if (cp < 0x10000) {
            b[0] = (char)(0xE0 | (cp >> 12));
            b[1] = (char)(0x80 | ((cp >> 6) & 0x3F));
            b[2] = (char)(0x80 | (cp & 0x3F));
            len = 3;
        } else {
            b[0] = (char)(0xF0 | (cp >> 18));
            b[1] = (char)(0x80 | ((cp >> 12) & 0x3F));
            b[2] = (char)(0x80 | ((cp >> 6) & 0x3F));
            b[3] = (char)(0x80 | (cp & 0x3F));
            len = 4;
        }
        // The extra 1 is the terminator. Stopping here, rather than skipping, keeps the output a
        // prefix of the text.
        if (o + len + 1 > cap)
            break;
        for (size_t k = 0; k < len; k++)
            dst[o++] = b[k];
    }
    dst[o] = 0;
    return o;
}

char16_t disk_u16_fold(char16_t c)
{
    // ASCII is folded without the locale, so it works even when newlocale failed.
    if (c < 0x80)
        return c >= 'A' && c <= 'Z' ? (char16_t)(c + 32) : c;
    if (c >= 0xD800 && c <= 0xDFFF)
        return c;
    locale_t loc = fold_locale();
    if (loc == (locale_t)0)
        return c;
    wint_t r = towlower_l((wint_t)c, loc);
    // One unit must fold to one unit; a result that does not fit, or is a surrogate, leaves c
    // unchanged.
    if (r > 0xFFFF || (r >= 0xD800 && r <= 0xDFFF))
        return c;
    return (char16_t)r;
}

int disk_u16_casecmp(const char16_t *a, const char16_t *b)
{
    for (size_t i = 0;; i++) {
        char16_t x = disk_u16_fold(a[i]), y = disk_u16_fold(b[i]);
        if (x != y)
            return x < y ? -1 : 1;
        // Reached only when both units are equal, so a zero here ends both texts. A prefix sorts
        // first: "ab" against "abc" compares 0 with 'c' and gives -1.
        if (!x)
            return 0;
    }
}
