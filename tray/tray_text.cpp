// Language codes, code lookup, the language rule and the "%1" formatter.
#include "tray/tray_text.h"

#include <cstdint>
#include <cstring>

#include "tray/tray_text_internal.h"

// Finds which of the built-in languages fits a code or the environment, and fetches and fills in
// texts for it. A language is a plain index: the position in this table is what the lookup
// returns, and the same number selects the row of tray_text_table, so the order here must agree
// with the TRAY_LANG_ constants and with that table. Choosing a language turns each source into
// UTF-16 where needed and passes it to one lookup, which compares lower-cased UTF-8 bytes. Nothing
// here changes shared data: results go into locals or the caller's buffer.
static const char *const kCodes[TRAY_N_LANGUAGES] = {
    "en", "ar", "de", "es", "fr", "hi", "id", "it", "ja", "ko", "lv", "pt", "ru", "uk", "zh_CN",
};

// Code lookup works on at most this many UTF-8 bytes.
constexpr size_t kCodeMaxBytes = 15;
// Locale names from the environment are decoded into buffers of this many
// units; longer names are cut (no language code comes close).
constexpr size_t kLocaleNameUnits = 64;

const char *tray_language_code(int lang)
{
    // An index out of range gives null here, while tray_text_in gives an empty string, so callers
    // of this one must check.
    if (lang < 0 || lang >= TRAY_N_LANGUAGES)
        return nullptr;
    return kCodes[lang];
}

static char ascii_lower(char c)
{
    return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// UTF-8 bytes of one code point into b (at most 4); returns the count.
static size_t utf8_encode(uint32_t cp, char *b)
{
    if (cp < 0x80) {
        b[0] = char(cp);
        return 1;
    }
    if (cp < 0x800) {
        b[0] = char(0xC0 | (cp >> 6));
        b[1] = char(0x80 | (cp & 0x3F));
        return 2;
    }
    if (cp < 0x10000) {
        b[0] = char(0xE0 | (cp >> 12));
        b[1] = char(0x80 | ((cp >> 6) & 0x3F));
        b[2] = char(0x80 | (cp & 0x3F));
        return 3;
    }
    b[0] = char(0xF0 | (cp >> 18));
    b[1] = char(0x80 | ((cp >> 12) & 0x3F));
    b[2] = char(0x80 | ((cp >> 6) & 0x3F));
    b[3] = char(0x80 | (cp & 0x3F));
    return 4;
}

// UTF-16 -> UTF-8 into out (at most max_bytes, whole characters only, no
// terminator); unpaired surrogates become U+FFFD. Returns the bytes written.
static size_t utf16_to_utf8_cut(const char16_t *s, char *out, size_t max_bytes)
{
    size_t n = 0;
    for (size_t i = 0; s[i];) {
        uint32_t cp = s[i];
        size_t used = 1;
        // Reading s[i + 1] stays inside the string because s[i] is not the terminator. The pair
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
        if (cp >= 0xD800 && cp <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            used = 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
        }
        char b[4];
        size_t k = utf8_encode(cp, b);
        // Checked before the copy, so a character that does not fit whole is left out and ends the
        // conversion.
        if (n + k > max_bytes)
            break;
        memcpy(out + n, b, k);
        n += k;
        i += used;
    }
    return n;
}

// UTF-8 bytes -> UTF-16 into out (cap units including the terminator), cut
// at cap - 1 units without splitting a pair. Bytes that do not form UTF-8
// (bad leads, missing or stray continuation bytes, overlong forms,
// surrogates, values above U+10FFFF) each become U+FFFD.
static void utf8_to_utf16_cut(const char *s, size_t len, char16_t *out, size_t cap)
{
    const auto *p = reinterpret_cast<const unsigned char *>(s);
    // cap must be at least 1: cap - 1 below would wrap around at 0, and the terminator needs its
    // place.
    size_t n = 0, i = 0;
    while (i < len) {
        uint32_t cp = 0xFFFD;
        size_t used = 1;
        unsigned char c = p[i];
        size_t need = 0;
        uint32_t min = 0;
        if (c < 0x80) {
            cp = c;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1, min = 0x80, cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2, min = 0x800, cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3, min = 0x10000, cp = c & 0x07;
        } else {
            need = 0, cp = 0xFFFD;
        }
        if (need) {
            bool ok = true;
            for (size_t k = 1; ok && k <= need; k++) {
                if (i + k >= len || (p[i + k] & 0xC0) != 0x80)
                    ok = false;
                else
                    cp = (cp << 6) | (p[i + k] & 0x3F);
            }
            // The smallest value for the length rejects overlong forms. On failure used stays 1,
            // so decoding resumes at the next byte: E0 80 80 yields 0, below 0x800, and becomes
            // three U+FFFD, one for each byte.
            if (ok && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF))
                used = need + 1;
            else
                cp = 0xFFFD;
        }
        size_t units = cp >= 0x10000 ? 2 : 1;
        if (n + units > cap - 1)
            break;
        if (units == 2) {
            // U+1F600 leaves 0xF600 after the subtraction: the top bits 0x3D give D83D, the low
            // ten bits 0x200 give DE00.
            out[n++] = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            out[n++] = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            out[n++] = char16_t(cp);
        }
        i += used;
    }
    out[n] = 0;
}

int tray_language_of(const char16_t *code)
{
    if (!code)
        return -1;
    char b[kCodeMaxBytes];
    // A longer code is cut and judged by its first kCodeMaxBytes bytes; b has no terminator, so
    // every test below checks n first.
    size_t n = utf16_to_utf8_cut(code, b, sizeof b);
    for (size_t i = 0; i < n; i++)
        b[i] = b[i] == '-' ? '_' : ascii_lower(b[i]);
    // Anything that begins with "zh" lands here, whatever its region or script, so "zh_TW" gets
    // this language too.
    if (n >= 2 && b[0] == 'z' && b[1] == 'h')
        return TRAY_LANG_ZH_CN;
    // "in" is the former ISO 639 code of Indonesian. It must stand alone or be followed by a
    // region, so "int" does not match.
    if (n >= 2 && b[0] == 'i' && b[1] == 'n' && (n == 2 || b[2] == '_'))
        return TRAY_LANG_ID;
    for (int lang = 0; lang < TRAY_N_LANGUAGES; lang++) {
        const char *c = kCodes[lang];
        size_t k = strlen(c);
        // The code must end where the table's entry ends or go on with '_': "de_at" matches "de",
        // "deu" does not. n > k is tested before b[k] is read.
        if (n < k || (n > k && b[k] != '_'))
            continue;
        size_t j = 0;
        while (j < k && b[j] == ascii_lower(c[j]))
            j++;
        if (j == k)
            return lang;
    }
    return -1;
}

// Looks up one locale name from the environment: the codeset (from '.') and
// the modifier (from '@') are dropped, "C" and "POSIX" match nothing.
static int language_of_locale(const char *name, size_t len)
{
    size_t cut = 0;
    while (cut < len && name[cut] != '.' && name[cut] != '@')
        cut++;
    // Also covers empty entries of a list, such as the one between two colons.
    if (cut == 0)
        return -1;
    if ((cut == 1 && name[0] == 'C') || (cut == 5 && memcmp(name, "POSIX", 5) == 0))
        return -1;
    char16_t u[kLocaleNameUnits];
    utf8_to_utf16_cut(name, cut, u, kLocaleNameUnits);
    return tray_language_of(u);
}

int tray_language_pick(const TrayLanguageSources *src)
{
    if (!src)
        return TRAY_LANG_EN;
    // The sources are tried in order and the first supported language wins. A source that is
    // missing, empty or unsupported passes the choice to the next one instead of ending in
    // English.
    if (src->vxdisk_lang && src->vxdisk_lang[0]) {
        char16_t u[TRAY_ENV_CODE_MAX_UNITS + 1];
        utf8_to_utf16_cut(src->vxdisk_lang, strlen(src->vxdisk_lang), u, sizeof u / sizeof u[0]);
        int lang = tray_language_of(u);
        if (lang >= 0)
            return lang;
    }
    if (src->stored && src->stored[0]) {
        size_t n = 0;
        // Reads at most one unit past the limit. A stored code that is too long is ignored as a
        // whole, unlike the one above, which is cut.
        while (n <= TRAY_STORED_CODE_MAX_UNITS && src->stored[n])
            n++;
        if (n <= TRAY_STORED_CODE_MAX_UNITS) {
            int lang = tray_language_of(src->stored);
            if (lang >= 0)
                return lang;
        }
    }
    if (src->language) {
        // For "xx:de_AT.UTF-8", "xx" finds nothing, p steps over the colon, and the second entry
        // is cut to "de_AT" and gives German.
        for (const char *p = src->language; *p;) {
            const char *end = strchr(p, ':');
            size_t len = end ? size_t(end - p) : strlen(p);
            int lang = language_of_locale(p, len);
            if (lang >= 0)
                return lang;
            p += len;
            if (*p == ':')
                p++;
        }
    }
    const char *const singles[] = {src->lc_all, src->lc_messages, src->lang};
    for (const char *s : singles) {
        if (!s)
            continue;
        int lang = language_of_locale(s, strlen(s));
        if (lang >= 0)
            return lang;
    }
    return TRAY_LANG_EN;
}

const char16_t *tray_text_in(int lang, int text)
{
    if (lang < 0 || lang >= TRAY_N_LANGUAGES || text < 0 || text >= TRAY_N_TEXTS)
        return u"";
    return tray_text_table[lang][text];
}

const char16_t *tray_text(int text)
{
    // The language is asked for on every call, none is remembered here.
    return tray_text_in(tray_language(), text);
}

char16_t *tray_format(char16_t *out, size_t size, const char16_t *text, const char16_t *value)
{
    if (!out || size == 0)
        return out;
    size_t n = 0;
    const size_t cap = size - 1;
    bool full = false;
    // Refuses a unit once only the terminator's place is left. The full flag it sets ends the
    // outer loop, which would otherwise stay on the same unit forever.
    auto put = [&](char16_t c) {
        if (n >= cap) {
            full = true;
            return false;
        }
        out[n++] = c;
        return true;
    };
    for (const char16_t *p = text; p && *p && !full;) {
        if (p[0] == u'%' && p[1] == u'1') {
            // The value is copied as it is and not scanned again, so a "%1" inside it stays
            // literal. A null value makes the placeholder vanish.
            for (const char16_t *v = value; v && *v && put(*v); v++) {
            }
            // "%2" is dropped without output; any other '%' is copied like an ordinary character.
            p += 2;
        } else if (p[0] == u'%' && p[1] == u'2') {
            p += 2;
        } else if (put(*p)) {
            p++;
        }
    }
    // A high surrogate whose partner did not fit would stand alone.
    if (full && n > 0 && out[n - 1] >= 0xD800 && out[n - 1] <= 0xDBFF)
        n--;
    out[n] = 0;
    return out;
}

const char *tray_font_family(int lang)
{
    // Languages without a case of their own, and unknown indexes, get the default family.
    switch (lang) {
    case TRAY_LANG_JA: return "Yu Gothic UI";
    case TRAY_LANG_KO: return "Malgun Gothic";
    case TRAY_LANG_ZH_CN: return "Microsoft YaHei UI";
    case TRAY_LANG_HI: return "Nirmala UI";
    default: return "Segoe UI";
    }
}

bool tray_language_rtl(int lang)
{
    // Arabic is the only language in kCodes written from right to left; adding another one means
    // extending this test.
    return lang == TRAY_LANG_AR;
}
