// The recursive JSON tokenizer and the lookups on its token array.
#include "core/develop/imu/json_reader.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int32_t TOKENS_FIRST = 256;

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Ends a bare run: the delimiters a value can be followed by, and NUL.
inline bool ends_bare(char c)
{
    return c == ',' || c == ']' || c == '}' || c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == 0;
}

inline void skip_space(JsonParser *p)
{
    while (p->pos < p->length && is_space(p->text[p->pos]))
        p->pos++;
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
    JsonToken *t = (JsonToken *)realloc(p->tokens, (size_t)cap * sizeof(JsonToken));
    if (!t)
        return false;
    p->tokens = t;
    p->cap = (int32_t)cap;
    return true;
}

int append(JsonParser *p, uint8_t kind, int32_t start)
{
    if (!grow(p))
        return -1;
    const int i = p->count++;
    p->tokens[i].kind = kind;
    p->tokens[i].start = start;
    p->tokens[i].end = start;
    p->tokens[i].next = i + 1;
    return i;
}

int parse_string(JsonParser *p)
{
    const int i = append(p, JSON_STRING, p->pos + 1);
    if (i < 0)
        return -1;
    const char *s = p->text;
    const int32_t n = p->length;
    int32_t k = p->pos + 1;
    for (;;) {
        // Find the next quote or backslash; escapes are neither checked nor
        // decoded, only skipped so that \" does not end the string.
        while (k < n && s[k] != '"' && s[k] != '\\')
            k++;
        if (k >= n)
            return -1;
        if (s[k] == '"')
            break;
        // A backslash as the last byte would skip past the text.
        if (k + 1 >= n)
            return -1;
        k += 2;
    }
    p->tokens[i].end = k;
    p->pos = k + 1;
    return i;
}

int parse_bare(JsonParser *p)
{
    const char c = p->text[p->pos];
    const uint8_t kind = (c >= '0' && c <= '9') || c == '-' ? JSON_NUMBER : JSON_LITERAL;
    int32_t k = p->pos;
    while (k < p->length && !ends_bare(p->text[k]))
        k++;
    if (k == p->pos)
        return -1;  // a closer or a comma where a value is due
    const int i = append(p, kind, p->pos);
    if (i < 0)
        return -1;
    p->tokens[i].end = k;
    p->pos = k;
    return i;
}

int parse_container(JsonParser *p, int depth)
{
    const char open = p->text[p->pos];
    const bool object = open == '{';
    const char close = object ? '}' : ']';
    const int i = append(p, object ? JSON_OBJECT : JSON_ARRAY, p->pos);
    if (i < 0)
        return -1;
    p->pos++;
    skip_space(p);
    if (p->pos < p->length && p->text[p->pos] == close) {
        p->pos++;
        p->tokens[i].end = p->pos;
        return i;
    }
    for (;;) {
        if (object) {
            skip_space(p);
            if (p->pos >= p->length || p->text[p->pos] != '"')
                return -1;
            if (json_parse(p, depth + 1) < 0)
                return -1;
            skip_space(p);
            if (p->pos >= p->length || p->text[p->pos] != ':')
                return -1;
            p->pos++;
        }
        if (json_parse(p, depth + 1) < 0)
            return -1;
        skip_space(p);
        if (p->pos >= p->length)
            return -1;
        const char c = p->text[p->pos];
        if (c == ',') {
            p->pos++;
            continue;
        }
        if (c != close)
            return -1;
        p->pos++;
        p->tokens[i].end = p->pos;
        p->tokens[i].next = p->count;
        return i;
    }
}

}  // namespace

int json_parse(JsonParser *p, int depth)
{
    if (depth > JSON_DEPTH_MAX)
        return -1;
    skip_space(p);
    if (p->pos >= p->length)
        return -1;
    const char c = p->text[p->pos];
    if (c == '"')
        return parse_string(p);
    if (c == '{' || c == '[')
        return parse_container(p, depth);
    return parse_bare(p);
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
    skip_space(p);
    return p->pos == p->length ? root : -1;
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
