// Message writer, C-locale number text and saturating conversions.
#include "core/base/vx_base.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

static locale_t c_locale()
{
    static locale_t loc = newlocale(LC_ALL_MASK, "C", (locale_t)0);
    return loc;
}

int vx_vsnprintf_c(char *buf, size_t n, const char *fmt, va_list ap)
{
    locale_t c = c_locale();
    locale_t old = c ? uselocale(c) : (locale_t)0;
    int r = vsnprintf(buf, n, fmt, ap);
    if (c)
        uselocale(old);
    return r;
}

int vx_snprintf_c(char *buf, size_t n, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int r = vx_vsnprintf_c(buf, n, fmt, ap);
    va_end(ap);
    return r;
}

void vx_verr(char *err, int errlen, const char *fmt, va_list ap)
{
    if (!err || errlen <= 0)
        return;
    vx_vsnprintf_c(err, (size_t)errlen, fmt, ap);
}

void vx_err(char *err, int errlen, const char *fmt, ...)
{
    if (!err || errlen <= 0)
        return;
    va_list ap;
    va_start(ap, fmt);
    vx_vsnprintf_c(err, (size_t)errlen, fmt, ap);
    va_end(ap);
}

// Whether a decimal number out of the double range, [q, end) without its
// sign, is too small rather than too large: by the place of its first
// non-zero digit plus its exponent, so that 1 and 400 zeros with e-1
// overflows and 0.(400 zeros)1e+5 underflows. A number without a non-zero
// digit is zero.
static bool decimal_underflows(const char *q, const char *end)
{
    // The digits before the point, and which of them is the first non-zero one.
    long long digits = 0, lead = -1;
    for (; q < end && *q >= '0' && *q <= '9'; q++, digits++) {
        if (lead < 0 && *q != '0')
            lead = digits;
    }
    bool found = lead >= 0;
    long long first = found ? digits - 1 - lead : 0;  // the place of the first non-zero digit
    if (q < end && *q == '.') {
        long long place = 0;
        for (q++; q < end && *q >= '0' && *q <= '9'; q++) {
            place--;
            if (!found && *q != '0') {
                found = true;
                first = place;
            }
        }
    }
    if (!found)
        return true;
    long long exp10 = 0;
    if (q < end && (*q == 'e' || *q == 'E')) {
        q++;
        const bool eneg = q < end && *q == '-';
        if (q < end && (*q == '-' || *q == '+'))
            q++;
        // Far beyond any double's exponent; held there so that it cannot wrap.
        for (; q < end && *q >= '0' && *q <= '9'; q++)
            exp10 = exp10 < 1000000000 ? exp10 * 10 + (*q - '0') : exp10;
        exp10 = eneg ? -exp10 : exp10;
    }
    return first + exp10 < 0;
}

size_t vx_strtod_c(const char *s, const char *end, double *out)
{
    if (!end)
        end = s + strlen(s);
    const char *p = s;
    // from_chars takes no leading '+'; accept it like strtod does.
    bool plus = p < end && *p == '+';
    if (plus)
        p++;
    double v = 0;
    auto res = std::from_chars(p, end, v, std::chars_format::general);
    if (res.ec == std::errc::invalid_argument || (plus && p < end && *p == '-'))
        return 0;
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves v unchanged on overflow or underflow; mirror strtod.
        const bool neg = *p == '-';
        const double probe = decimal_underflows(p + (neg ? 1 : 0), res.ptr) ? 0.0 : HUGE_VAL;
        v = neg ? -probe : probe;
    }
    if (out)
        *out = v;
    return (size_t)(res.ptr - s);
}

void vx_utf8_trim_tail(char *s)
{
    size_t n = strlen(s);
    if (!n)
        return;
    // Walk back over continuation bytes to the last lead byte.
    size_t i = n;
    size_t cont = 0;
    while (i > 0 && ((u8)s[i - 1] & 0xC0) == 0x80 && cont < 4) {
        i--;
        cont++;
    }
    if (i == 0) {
        if (cont)
            s[0] = 0;
        return;
    }
    u8 lead = (u8)s[i - 1];
    size_t need;
    if (lead < 0x80)
        need = 0;
    else if ((lead & 0xE0) == 0xC0)
        need = 1;
    else if ((lead & 0xF0) == 0xE0)
        need = 2;
    else if ((lead & 0xF8) == 0xF0)
        need = 3;
    else
        need = 0;  // a stray byte: leave it, it is not a cut sequence
    if (lead >= 0x80 && cont < need)
        s[i - 1] = 0;
}


int vx_same_file(int a, int b)
{
    struct stat sa, sb;
    return a >= 0 && b >= 0 && fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

int vx_reopen_fd(int fd)
{
    if (fd < 0)
        return -1;
    char link[40];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const int again = open(link, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (again < 0)
        return -1;
    const int flags = fcntl(again, F_GETFL);
    if (!vx_same_file(again, fd) || flags < 0 || fcntl(again, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        close(again);
        return -1;
    }
    return again;
}
