// JsonBuf appends and the JSON string escaper.
#include "core/base/json_buf.h"

#include <cstdarg>
#include <cstdlib>

#include "core/base/vx_base.h"

// Builds JSON text in a growing heap buffer and turns raw field bytes into text that fits inside a
// JSON string. A buffer goes through json_buf_init, then appends, then json_buf_take or
// json_buf_free; the first failed append sets a sticky flag, so callers can check once at the end.
// The escaping functions work on caller-supplied arrays and do not touch the buffer. This
// per-thread counter limits the buffer's allocations and is the only state outside the arguments.
thread_local int json_buf_allocs_left = -1;

static void *buf_realloc(void *p, size_t n)
{
    if (json_buf_allocs_left == 0)
        return nullptr;
    if (json_buf_allocs_left > 0)
        json_buf_allocs_left--;
    return realloc(p, n);
}

int json_buf_init(JsonBuf *b, size_t capacity)
{
    // All fields are set before allocating, so a failed init still leaves a buffer that
    // json_buf_free accepts.
    b->text = nullptr;
    b->length = 0;
    b->capacity = 0;
    b->failed = 0;
    if (capacity < 1)
        capacity = 1;
    b->text = (char *)buf_realloc(nullptr, capacity);
    if (!b->text) {
        b->failed = 1;
        return -1;
    }
    b->text[0] = 0;
    b->capacity = capacity;
    return 0;
}

static void buf_fail(JsonBuf *b)
{
    b->failed = 1;
    if (b->text)
        b->text[b->length] = 0;  // drop what a cut format left behind
}

void json_append(JsonBuf *b, const char *fmt, ...)
{
    if (!b || b->failed)
        return;
    if (!b->text) {
        b->failed = 1;
        return;
    }
    va_list ap, again;
    va_start(ap, fmt);
    // The first formatting pass uses up ap, so a retry after growing needs its own copy.
    va_copy(again, ap);
    const size_t room = b->capacity - b->length;
    const int n = vx_vsnprintf_c(b->text + b->length, room, fmt, ap);
    va_end(ap);
    if (n < 0) {
        buf_fail(b);
        va_end(again);
        return;
    }
    // n leaves out the NUL, so n equal to room is already one byte short.
    if ((size_t)n >= room) {
        u64 cap = 0;
        const u64 needed = (u64)n + 1;
        // With capacity 16, length 10 and n 20, room is 6 and the new capacity is 32 + 21 + 64 =
        // 117. Overflow counts as a failure.
        if (!vx_mul_u64(b->capacity, 2, &cap) || !vx_add_u64(cap, needed + 64, &cap) || cap > SIZE_MAX) {
            buf_fail(b);
            va_end(again);
            return;
        }
        // Kept apart from b->text, because a failed realloc leaves the old block allocated and
        // still owned by b.
        char *t = (char *)buf_realloc(b->text, (size_t)cap);
        if (!t) {
            buf_fail(b);
            va_end(again);
            return;
        }
        b->text = t;
        b->capacity = (size_t)cap;
        const int m = vx_vsnprintf_c(b->text + b->length, b->capacity - b->length, fmt, again);
        // A second pass of another length means length + n would not match the text written.
        if (m != n) {
            buf_fail(b);
            va_end(again);
            return;
        }
    }
    va_end(again);
    b->length += (size_t)n;
}

char *json_buf_take(JsonBuf *b)
{
    if (!b)
        return nullptr;
    char *t = b->text;
    // Incomplete text is never handed out. Afterwards the buffer has no storage, so it needs
    // json_buf_init before further appends.
    if (b->failed) {
        free(t);
        t = nullptr;
    }
    b->text = nullptr;
    b->length = b->capacity = 0;
    b->failed = 0;
    return t;
}

void json_buf_free(JsonBuf *b)
{
    if (!b)
        return;
    free(b->text);
    b->text = nullptr;
    b->length = b->capacity = 0;
    b->failed = 0;
}

// Length of the valid 2- or 3-byte UTF-8 sequence at s (n bytes left), or 0.
static size_t utf8_seq(const u8 *s, size_t n)
{
    // Leads 0xC0 and 0xC1 could only start overlong forms, and leads from 0xF0 up return 0, so a
    // 4-byte character becomes four '?'.
    const u8 c = s[0];
    if (c >= 0xC2 && c <= 0xDF)
        return n >= 2 && (s[1] & 0xC0) == 0x80 ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        if (n < 3 || (s[1] & 0xC0) != 0x80 || (s[2] & 0xC0) != 0x80)
            return 0;
        if (c == 0xE0 && s[1] < 0xA0)
            return 0;  // overlong
        if (c == 0xED && s[1] >= 0xA0)
            return 0;  // U+D800..U+DFFF
        return 3;
    }
    return 0;
}

char *json_escape_field(char *out, size_t out_size, const char *field, size_t field_bytes)
{
    if (!out || out_size == 0)
        return out;
    const u8 *s = (const u8 *)(field ? field : "");
    const size_t n = field ? strnlen(field, field_bytes) : 0;
    size_t w = 0;
    static const char hex[] = "0123456789abcdef";
    for (size_t i = 0; i < n;) {
        // Every character takes at most 6 bytes, so 8 bytes of room keep
        // the character and the NUL inside.
        if (out_size - w < 8)
            break;
        const u8 c = s[i];
        if (c == '"' || c == '\\') {
            out[w++] = '\\';
            out[w++] = (char)c;
            i++;
        } else if (c < 0x20) {
            memcpy(out + w, "\\u00", 4);
            out[w + 4] = hex[c >> 4];
            out[w + 5] = hex[c & 15];
            w += 6;
            i++;
        } else if (c < 0x80) {
            out[w++] = (char)c;
            i++;
        } else {
            const size_t k = utf8_seq(s + i, n - i);
            if (k) {
                memcpy(out + w, s + i, k);
                w += k;
                i += k;
            } else {
                // Only one byte is skipped, so a valid character right after a bad byte is still
                // found.
                out[w++] = '?';
                i++;
            }
        }
    }
    out[w] = 0;
    return out;
}

char *json_clean_field(char *out, size_t out_size, const char *field, size_t field_bytes)
{
    if (!out || out_size == 0)
        return out;
    const u8 *s = (const u8 *)(field ? field : "");
    const size_t n = field ? strnlen(field, field_bytes) : 0;
    size_t w = 0;
    for (size_t i = 0; i < n;) {
        size_t k = s[i] < 0x80 ? 1 : utf8_seq(s + i, n - i);
        const char *from = (const char *)s + i;
        i += k ? k : 1;
        if (!k) {
            from = "?";
            k = 1;
        }
        // w stays at most out_size - 1, so this cannot wrap; a sequence that does not fit is
        // dropped whole.
        if (k > out_size - 1 - w)
            break;
        memcpy(out + w, from, k);
        w += k;
    }
    out[w] = 0;
    return out;
}

char *json_escape(char *out, size_t out_size, const char *text)
{
    // With no field limit, text has to be NUL-terminated.
    return json_escape_field(out, out_size, text, SIZE_MAX);
}
