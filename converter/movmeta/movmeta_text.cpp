// Key lookups in the clip and timeline JSON texts, and the number texts of
// the movie's items. All of it runs in the C locale.
#include <cfloat>
#include <cmath>
#include <cstring>

#include "converter/movmeta/movmeta.h"
#include "converter/movmeta/movmeta_internal.h"
#include "core/base/vx_base.h"

// Reads single values out of JSON text by searching for the quoted key and its colon, without
// parsing the structure, and writes numbers as short decimal texts. The text and number getters
// both start from this search, which takes the first match at whatever nesting depth and needs the
// colon directly after the key. The number writers format in the C locale and then shorten the
// result, float_text by reading each candidate back. No state is shared, so the calls may come in
// any order.
const char *movmeta_find_value(const char *json, const char *key)
{
    if (!json || !key)
        return nullptr;
    const size_t n = strlen(key);
    char needle[128];
    // Two quotes, the colon and the NUL take four bytes, so a key longer than 124 bytes counts as
    // missing.
    if (n + 4 > sizeof needle)
        return nullptr;
    needle[0] = '"';
    memcpy(needle + 1, key, n);
    needle[n + 1] = '"';
    needle[n + 2] = ':';
    needle[n + 3] = 0;
    const char *p = strstr(json, needle);
    if (!p)
        return nullptr;
    p += n + 3;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')
        p++;
    return p;
}

// A \u escape's code as UTF-8 into b: its length. U+0000 gives nothing (it
// would end the text) and a lone surrogate half, which UTF-8 cannot carry,
// gives '?'.
static size_t utf8_of(unsigned code, char b[3])
{
    if (code == 0)
        return 0;
    if (code < 0x80) {
        b[0] = (char)code;
        return 1;
    }
    // Two bytes carry 11 bits: U+00E9 gives C3 A9.
    if (code < 0x800) {
        b[0] = (char)(0xC0 | (code >> 6));
        b[1] = (char)(0x80 | (code & 0x3F));
        return 2;
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
        b[0] = '?';
        return 1;
    }
    b[0] = (char)(0xE0 | (code >> 12));
    b[1] = (char)(0x80 | ((code >> 6) & 0x3F));
    b[2] = (char)(0x80 | (code & 0x3F));
    return 3;
}

char *json_get_text(const char *json, const char *key, char *out, size_t size)
{
    if (!out || size == 0)
        return out;
    // Set first, so a missing key or a value that is not a string returns empty text.
    out[0] = 0;
    const char *p = movmeta_find_value(json, key);
    if (!p || *p != '"')
        return out;
    p++;
    size_t w = 0;
    bool cut = false;
    while (*p && *p != '"') {
        char b[3];
        size_t n = 1;
        if (*p != '\\') {
            b[0] = *p++;
        } else if (!p[1]) {
            // A backslash as the very last byte ends the text; skipping two bytes would step over
            // the NUL.
            break;
        } else if (p[1] == 'n') {
            b[0] = '\n';
            p += 2;
        } else if (p[1] == 'u' && vx_hex_digit(p[2]) >= 0 && vx_hex_digit(p[3]) >= 0 &&
                   vx_hex_digit(p[4]) >= 0 && vx_hex_digit(p[5]) >= 0) {
            const unsigned code = (unsigned)(vx_hex_digit(p[2]) << 12 | vx_hex_digit(p[3]) << 8 |
                                             vx_hex_digit(p[4]) << 4 | vx_hex_digit(p[5]));
            n = utf8_of(code, b);
            p += 6;
        } else {
            b[0] = p[1];
            p += 2;
        }
        // w never exceeds size - 1, so the subtraction cannot wrap and the NUL always fits.
        if (n > size - 1 - w) {
            cut = true;
            break;
        }
        memcpy(out + w, b, n);
        w += n;
    }
    out[w] = 0;
    // Unescaped bytes are copied one at a time, so a cut can fall inside a multi-byte character.
    if (cut)
        vx_utf8_trim_tail(out);
    return out;
}

double json_get_number(const char *json, const char *key, double def)
{
    const char *p = movmeta_find_value(json, key);
    // Strings, arrays and objects are refused before the number parser sees them.
    if (!p || *p == '"' || *p == '[' || *p == '{')
        return def;
    double v = 0;
    if (vx_strtod_c(p, nullptr, &v) == 0 || !std::isfinite(v))
        return def;
    return v;
}

// A double into the float range (UBSan: no out-of-range conversions).
float movmeta_to_float(double v)
{
    // Only NaN differs from itself.
    if (!(v == v))
        return 0.0f;
    if (v > (double)FLT_MAX)
        return FLT_MAX;
    if (v < -(double)FLT_MAX)
        return -FLT_MAX;
    return (float)v;
}

// Writes the fewest decimals, from one to eight, that read back as the same float; whole values
// keep a ".0".
char *float_text(float value, char *out, size_t size)
{
    if (!out || size == 0)
        return out;
    if (!std::isfinite(value)) {
        vx_snprintf_c(out, size, "0.0");
        return out;
    }
    if (value == std::trunc(value)) {
        // Integral floats beyond 2^63 still print every digit.
        if (std::fabs(value) < 9.2e18f)
            vx_snprintf_c(out, size, "%lld.0", (long long)value);
        else
            vx_snprintf_c(out, size, "%.1f", (double)value);
        return out;
    }
    char t[64];
    for (int prec = 1; prec <= 8; prec++) {
        vx_snprintf_c(t, sizeof t, "%.*f", prec, (double)value);
        double back = 0;
        // The comparison is made as floats: "0.1" read as a double differs from the double value
        // of 0.1f, but rounds to the same float.
        if (vx_strtod_c(t, nullptr, &back) && movmeta_to_float(back) == value) {
            vx_snprintf_c(out, size, "%s", t);
            return out;
        }
    }
    vx_snprintf_c(out, size, "%.9f", (double)value);
    return out;
}

char *trimmed_decimal(double value, char *out, size_t size)
{
    if (!out || size == 0)
        return out;
    if (!std::isfinite(value))
        value = 0;
    char t[400];
    vx_snprintf_c(t, sizeof t, "%.4f", value);
    char *dot = strchr(t, '.');
    if (dot) {
        char *e = t + strlen(t);
        // Trailing zeros go first, then a bare dot: 2.5 goes from "2.5000" to "2.5", and 3 from
        // "3.0000" through "3." to "3".
        while (e > dot + 1 && e[-1] == '0')
            *--e = 0;
        if (e == dot + 1)
            *dot = 0;
    }
    // Small negative values round to zero but keep their sign: -0.00001 prints "-0.0000", which is
    // trimmed to "-0".
    if (!strcmp(t, "-0"))
        strcpy(t, "0");
    vx_snprintf_c(out, size, "%s", t);
    return out;
}
