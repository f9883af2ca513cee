// JSON text building for the clip reports: a growing text buffer whose
// appends are printf-formatted in the C locale, and the string escaper that
// turns untrusted file texts into valid JSON string contents. A JsonBuf
// belongs to its caller and is used by one thread at a time; json_escape is
// reentrant.
#pragma once
#include <cstddef>

struct JsonBuf {
    char *text;       // owned, NUL-terminated
    size_t length;    // bytes before the NUL
    size_t capacity;  // bytes allocated
    int failed;       // an append failed: later appends do nothing
};

// Starts an empty buffer of `capacity` bytes (at least 1): 0, or -1 with
// `failed` set when out of memory.
int json_buf_init(JsonBuf *b, size_t capacity);
// Appends printf-formatted text (numbers in the C locale whatever the
// process locale). When it does not fit, the capacity grows to 2 x capacity
// + needed + 64 and the append is retried; a formatting or allocation
// failure sets `failed`, after which appends do nothing.
void json_append(JsonBuf *b, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// Hands the text over to the caller (who frees it with free()), or returns
// null and frees it when any append failed. The buffer is emptied either way.
char *json_buf_take(JsonBuf *b);
// Frees the text and empties the buffer; null allowed.
void json_buf_free(JsonBuf *b);

// Writes `text` into out as the contents of a JSON string: the quotation
// mark and the backslash get a backslash, bytes below 0x20 become \u00XX,
// whole valid 2-byte (lead 0xC2..0xDF) and 3-byte UTF-8 sequences (neither
// overlong nor a surrogate) are copied, and every other byte at or above
// 0x80 becomes '?'. It stops before a character when fewer than 8 bytes of
// room remain, so the result is always NUL-terminated, never splits a
// character and never exceeds out_size. Returns out; null text reads as "".
char *json_escape(char *out, size_t out_size, const char *text);
// The same for a fixed text field: at most field_bytes bytes, up to its
// first NUL.
char *json_escape_field(char *out, size_t out_size, const char *field, size_t field_bytes);
// The characters json_escape_field keeps, unescaped: bytes below 0x80 and
// whole valid 2- and 3-byte UTF-8 sequences as they are, every other byte
// '?', from at most field_bytes bytes up to the first NUL. Cut before the
// first character that does not fit out_size - 1 bytes. Returns out; a null
// field reads as "".
char *json_clean_field(char *out, size_t out_size, const char *field, size_t field_bytes);

// Allocations of JsonBuf left on the calling thread before every later one
// fails; negative (always, outside tests): no failures.
extern thread_local int json_buf_allocs_left;
#ifdef VX_TESTING
// The next `n` allocations of JsonBuf on the calling thread succeed and
// every later one fails, until it is called with n < 0.
inline void json_buf_test_fail_after(int n) { json_buf_allocs_left = n < 0 ? -1 : n; }
#endif
