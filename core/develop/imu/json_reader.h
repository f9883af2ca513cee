// A small JSON tokenizer: one text becomes a flat array of tokens (a kind, a
// byte range and the index after each subtree) without copying or decoding
// anything; lookups, number conversion and unescaping are the caller's. The
// parser record belongs to its caller and serves one thread at a time; the
// token array it grows is freed with json_parser_free.
#pragma once
#include <cstddef>
#include <cstdint>

enum JsonKind : uint8_t {
    JSON_OBJECT = 1,
    JSON_ARRAY = 2,
    JSON_STRING = 3,
    JSON_NUMBER = 4,   // a bare run that begins with a digit or '-' (not validated)
    JSON_LITERAL = 5,  // any other bare run: true, false, null, or anything else
};

struct JsonToken {
    uint8_t kind;   // JsonKind
    int32_t start;  // string: the byte after the opening quote; others: the first byte
    int32_t end;    // string: the closing quote, so [start, end) is the raw content;
                    // containers: one past the closer; bare runs: the delimiter after them
    int32_t next;   // index of the first token after this token's whole subtree
};

// Navigation on `next`: the first child of the container at i is i + 1, the
// sibling after element j is tokens[j].next, and the children end at
// tokens[i].next. In an object the children alternate key (a string) and
// value: key k, value k + 1, next key tokens[k + 1].next.
struct JsonParser {
    const char *text;
    int32_t length;     // bytes of text
    int32_t pos;        // current position
    JsonToken *tokens;  // heap, owned by the record
    int32_t count;
    int32_t cap;
};

// Containers deeper than this fail: the top value has depth 0, and the keys
// and values inside a container its depth + 1.
constexpr int JSON_DEPTH_MAX = 32;

// Appends the tokens of the value at p->pos at the given depth and returns
// the index of its token, or -1 (too deep, an unterminated string, a missing
// ':' or ',', an empty bare run, the end of the text, or out of memory).
// Tokens already appended stay after a failure. The caller sets text and
// length, zeroes pos and count, and calls it with depth 0; the text is never
// read at or past length.
int json_parse(JsonParser *p, int depth);

// Parses one whole text: resets pos and count (the token array is kept for
// reuse), runs json_parse at depth 0 and then accepts only white space (tab,
// line feed, carriage return, space) after the value. Returns the top token's
// index (0) or -1; texts of 2 GiB or more fail.
int json_parse_text(JsonParser *p, const char *text, size_t length);

// Frees the token array and zeroes the record; null is ignored.
void json_parser_free(JsonParser *p);

// The value of the first member named key (compared as raw bytes with the
// key's undecoded content) of the object at index obj, or -1 when obj is not
// an object or has no such member.
int json_find(const JsonParser *p, int obj, const char *key);
// Element i of the array at index arr, or -1 when arr is not an array or is
// shorter.
int json_at(const JsonParser *p, int arr, int i);
