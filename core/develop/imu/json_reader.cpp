// The recursive JSON tokenizer and the lookups on its token array.
#include "core/develop/imu/json_reader.h"
#include "core/develop/imu/imu_internal.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t TOKENS_FIRST = 256;

// Byte classes: white space between values, the bytes that end a bare run
// (the delimiters a value can be followed by, and NUL), and the bytes a
// string scan stops at.
constexpr uint8_t SPACE = 1, ENDS_BARE = 2, IN_STRING_STOP = 4;

struct ByteClasses {
    uint8_t c[256] = {};
    constexpr ByteClasses()
    {
        const char space[] = " \t\n\r", closers[] = ",]}";
        for (int i = 0; i < 4; i++)
            c[(unsigned char)space[i]] |= SPACE | ENDS_BARE;
        for (int i = 0; i < 3; i++)
            c[(unsigned char)closers[i]] |= ENDS_BARE;
        c[0] |= ENDS_BARE;
        c[(unsigned char)'"'] |= IN_STRING_STOP;
        c[(unsigned char)'\\'] |= IN_STRING_STOP;
    }
};
constexpr ByteClasses CLASSES;

inline bool has(char c, uint8_t cls) { return (CLASSES.c[(unsigned char)c] & cls) != 0; }

// Word-at-a-time scans: eight bytes are tested at once and the first byte
// that may stop the scan is found with a bit count. The tests flag every
// matching byte, and a byte above a match only through its borrow, so the
// lowest flagged byte is always a real match. A word is loaded only while 8
// bytes of the text are left; the rest goes byte by byte.
constexpr uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;

inline uint64_t load8(const char *s)
{
    uint64_t v;
    memcpy(&v, s, 8);
    return v;
}
inline uint64_t zero_bytes(uint64_t v) { return (v - ONES) & ~v & HIGHS; }
inline uint64_t bytes_equal(uint64_t v, unsigned char c) { return zero_bytes(v ^ (ONES * c)); }
// Bytes below 0x21: space, the control characters and NUL.
inline uint64_t bytes_low(uint64_t v) { return (v - ONES * 0x21) & ~v & HIGHS; }
inline int32_t first_flag(uint64_t m) { return __builtin_ctzll(m) >> 3; }

// The first quote or backslash at or after k, or n.
inline int32_t string_stop(const char *s, int32_t n, int32_t k)
{
    for (; k + 8 <= n; k += 8) {
        const uint64_t v = load8(s + k);
        const uint64_t m = bytes_equal(v, '"') | bytes_equal(v, '\\');
        if (m)
            return k + first_flag(m);
    }
    while (k < n && !has(s[k], IN_STRING_STOP))
        k++;
    return k;
}

// The first byte at or after k that ends a bare run, or n.
inline int32_t bare_end(const char *s, int32_t n, int32_t k)
{
    while (k + 8 <= n) {
        const uint64_t v = load8(s + k);
        const uint64_t m = bytes_low(v) | bytes_equal(v, ',') | bytes_equal(v, ']') | bytes_equal(v, '}');
        if (!m) {
            k += 8;
            continue;
        }
        k += first_flag(m);
        if (has(s[k], ENDS_BARE))
            return k;
        k++;  // a control character that does not end the run
    }
    while (k < n && !has(s[k], ENDS_BARE))
        k++;
    return k;
}

inline int32_t skip_space(const char *s, int32_t n, int32_t pos)
{
    while (pos < n && has(s[pos], SPACE))
        pos++;
    return pos;
}

// Room for one more token: 256 at first, then doubling. Every token covers
// at least one byte of the text, so the array never needs more than
// length + 1 entries; the growth stops there and below INT32_MAX.
bool grow(JsonParser *p)
{
    if (p->count < p->cap)
        return true;
    const int64_t most = (int64_t)p->length + 1;
    int64_t cap = p->cap < TOKENS_FIRST ? TOKENS_FIRST : (int64_t)p->cap * 2;
    if (cap > most)
        cap = most;
    if (cap > INT32_MAX)
        cap = INT32_MAX;
    if (cap <= p->count)
        return false;
    JsonToken *t = (JsonToken *)imu_realloc(p->tokens, (size_t)cap * sizeof(JsonToken));
    if (!t)
        return false;
    p->tokens = t;
    p->cap = (int32_t)cap;
    return true;
}

// Appends a token; its index, or -1 when the array cannot grow.
inline int append(JsonParser *p, uint8_t kind, int32_t start, int32_t end)
{
    if (p->count >= p->cap && !grow(p))
        return -1;
    const int i = p->count++;
    // One whole-record store: member stores through the byte-sized kind
    // would make the compiler reload the parser's fields after each one.
    p->tokens[i] = JsonToken{kind, start, end, i + 1};
    return i;
}

// The value at pos (white space already skipped, pos < length) at the given
// depth: its tokens are appended and the position after it returned, or -1.
int32_t parse_value(JsonParser *p, int32_t pos, int depth);

int32_t parse_string(JsonParser *p, int32_t pos)
{
    const char *s = p->text;
    const int32_t n = p->length;
    int32_t k = pos + 1;
    for (;;) {
        // Escapes are neither checked nor decoded, only skipped so that \"
        // does not end the string.
        k = string_stop(s, n, k);
        if (k >= n)
            return -1;
        if (s[k] == '"')
            break;
        // A backslash as the last byte would skip past the text.
        if (k + 1 >= n)
            return -1;
        k += 2;
    }
    return append(p, JSON_STRING, pos + 1, k) < 0 ? -1 : k + 1;
}

int32_t parse_bare(JsonParser *p, int32_t pos)
{
    const char *s = p->text;
    const int32_t n = p->length;
    const char c = s[pos];
    const uint8_t kind = (c >= '0' && c <= '9') || c == '-' ? JSON_NUMBER : JSON_LITERAL;
    const int32_t k = bare_end(s, n, pos);
    if (k == pos)
        return -1;  // a closer or a comma where a value is due
    return append(p, kind, pos, k) < 0 ? -1 : k;
}

int32_t parse_container(JsonParser *p, int32_t pos, int depth)
{
    const char *s = p->text;
    const int32_t n = p->length;
    const bool object = s[pos] == '{';
    const char close = object ? '}' : ']';
    const int i = append(p, object ? JSON_OBJECT : JSON_ARRAY, pos, pos);
    if (i < 0)
        return -1;
    pos = skip_space(s, n, pos + 1);
    if (pos < n && s[pos] == close) {
        p->tokens[i].end = pos + 1;
        return pos + 1;
    }
    if (depth + 1 > JSON_DEPTH_MAX)
        return -1;  // a member would be too deep
    for (;;) {
        if (object) {
            pos = skip_space(s, n, pos);
            if (pos >= n || s[pos] != '"')
                return -1;
            pos = parse_string(p, pos);
            if (pos < 0)
                return -1;
            pos = skip_space(s, n, pos);
            if (pos >= n || s[pos] != ':')
                return -1;
            pos++;
        }
        pos = skip_space(s, n, pos);
        if (pos >= n)
            return -1;
        pos = parse_value(p, pos, depth + 1);
        if (pos < 0)
            return -1;
        pos = skip_space(s, n, pos);
        if (pos >= n)
            return -1;
        if (s[pos] == ',') {
            pos++;
            continue;
        }
        if (s[pos] != close)
            return -1;
        p->tokens[i].end = pos + 1;
        p->tokens[i].next = p->count;
        return pos + 1;
    }
}

int32_t parse_value(JsonParser *p, int32_t pos, int depth)
{
    const char c = p->text[pos];
    if (c == '"')
        return parse_string(p, pos);
    if (c == '{' || c == '[')
        return parse_container(p, pos, depth);
    return parse_bare(p, pos);
}

}  // namespace

int json_parse(JsonParser *p, int depth)
{
    if (depth > JSON_DEPTH_MAX)
        return -1;
    const int32_t pos = skip_space(p->text, p->length, p->pos);
    if (pos >= p->length)
        return -1;
    const int index = p->count;
    const int32_t end = parse_value(p, pos, depth);
    if (end < 0)
        return -1;
    p->pos = end;
    return index;
}

int json_parse_text(JsonParser *p, const char *text, size_t length)
{
    p->pos = 0;
    p->count = 0;
    if (length >= (size_t)INT32_MAX) {
        p->text = nullptr;
        p->length = 0;
        return -1;
    }
    p->text = text;
    p->length = (int32_t)length;
    const int root = json_parse(p, 0);
    if (root < 0)
        return -1;
    return skip_space(p->text, p->length, p->pos) == p->length ? root : -1;
}

void json_parser_free(JsonParser *p)
{
    if (!p)
        return;
    free(p->tokens);
    memset(p, 0, sizeof *p);
}

int json_find(const JsonParser *p, int obj, const char *key)
{
    if (obj < 0 || obj >= p->count || p->tokens[obj].kind != JSON_OBJECT)
        return -1;
    const size_t n = strlen(key);
    const int end = p->tokens[obj].next;
    for (int k = obj + 1; k + 1 < end; k = p->tokens[k + 1].next) {
        const JsonToken &t = p->tokens[k];
        if ((size_t)(t.end - t.start) == n && memcmp(p->text + t.start, key, n) == 0)
            return k + 1;
    }
    return -1;
}

int json_at(const JsonParser *p, int arr, int i)
{
    if (arr < 0 || arr >= p->count || p->tokens[arr].kind != JSON_ARRAY || i < 0)
        return -1;
    const int end = p->tokens[arr].next;
    int k = arr + 1;
    for (; k < end && i > 0; i--)
        k = p->tokens[k].next;
    return k < end ? k : -1;
}
