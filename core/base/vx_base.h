// Small helpers shared by every core module: fixed-width names, the message
// writer, little/big-endian loads, checked arithmetic, a bounds-checked byte
// reader with a sticky error flag, and locale-independent number text.
// Everything here is reentrant.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstring>

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef uint64_t u64;
typedef int8_t i8;
typedef int16_t i16;
typedef int32_t i32;
typedef int64_t i64;

// Writes a message into a caller buffer like snprintf: nothing when err is
// null or errlen <= 0, otherwise the text cut to errlen - 1 bytes. Numbers are
// printed in the C locale whatever the process locale.
void vx_err(char *err, int errlen, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void vx_verr(char *err, int errlen, const char *fmt, va_list ap);

// snprintf in the C locale (decimal point, no grouping). Returns what snprintf
// returns.
int vx_snprintf_c(char *buf, size_t n, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
int vx_vsnprintf_c(char *buf, size_t n, const char *fmt, va_list ap);
// Parses a decimal number in the C locale from [s, end); returns the number of
// characters used (0: no number). end null: up to the terminating NUL.
size_t vx_strtod_c(const char *s, const char *end, double *out);

// Cuts a NUL-terminated text in place so that it does not end inside a UTF-8
// sequence (after a cut to a fixed field).
void vx_utf8_trim_tail(char *s);

// A new read-only descriptor (close-on-exec, an offset of its own) of the
// file that fd has open, through the descriptor's own link under /proc: the
// file's name may by now name another file (a recording renamed over it, a
// FIFO). Opened without waiting, then made blocking. -1 when the link cannot
// be opened (no /proc) or does not give that file.
int vx_reopen_fd(int fd);
// 1 when descriptors a and b are open on one file (device and inode), else 0.
int vx_same_file(int a, int b);

// The value of one hexadecimal digit, -1 for any other byte.
static inline int vx_hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static inline u16 vx_le16(const void *p) { const u8 *b = (const u8 *)p; return (u16)(b[0] | (b[1] << 8)); }
static inline u32 vx_le32(const void *p) { u32 v; memcpy(&v, p, 4); return v; }
static inline u64 vx_le64(const void *p) { u64 v; memcpy(&v, p, 8); return v; }
static inline u16 vx_be16(const void *p) { const u8 *b = (const u8 *)p; return (u16)((b[0] << 8) | b[1]); }
static inline u32 vx_be32(const void *p) { u32 v; memcpy(&v, p, 4); return __builtin_bswap32(v); }
static inline u64 vx_be64(const void *p) { u64 v; memcpy(&v, p, 8); return __builtin_bswap64(v); }
static inline void vx_put_le16(void *p, u16 v) { u8 *b = (u8 *)p; b[0] = (u8)v; b[1] = (u8)(v >> 8); }
static inline void vx_put_le32(void *p, u32 v) { memcpy(p, &v, 4); }
static inline void vx_put_le64(void *p, u64 v) { memcpy(p, &v, 8); }
static inline void vx_put_be16(void *p, u16 v) { u8 *b = (u8 *)p; b[0] = (u8)(v >> 8); b[1] = (u8)v; }
static inline void vx_put_be32(void *p, u32 v) { v = __builtin_bswap32(v); memcpy(p, &v, 4); }
static inline void vx_put_be64(void *p, u64 v) { v = __builtin_bswap64(v); memcpy(p, &v, 8); }

// a + b and a * b in 64 bits; 0 when the result overflows, 1 otherwise.
static inline int vx_add_u64(u64 a, u64 b, u64 *out) { return !__builtin_add_overflow(a, b, out); }
static inline int vx_mul_u64(u64 a, u64 b, u64 *out) { return !__builtin_mul_overflow(a, b, out); }

// Saturating conversions of a double: NaN gives 0, values beyond the range
// give the nearest limit; the fraction is truncated toward zero. Inline:
// parsers and per-frame loops call them for every value.
static inline i64 vx_sat_i64(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 9223372036854775807.0)
        return INT64_MAX;
    if (v <= -9223372036854775808.0)
        return INT64_MIN;
    return (i64)v;
}

static inline i32 vx_sat_i32(double v)
{
    if (!(v == v))
        return 0;
    if (v >= 2147483647.0)
        return INT32_MAX;
    if (v <= -2147483648.0)
        return INT32_MIN;
    return (i32)v;
}

static inline u32 vx_sat_u32(double v)
{
    if (!(v == v) || v <= 0)
        return 0;
    if (v >= 4294967295.0)
        return UINT32_MAX;
    return (u32)v;
}

static inline u64 vx_sat_u64(double v)
{
    if (!(v == v) || v <= 0)
        return 0;
    if (v >= 18446744073709551615.0)
        return UINT64_MAX;
    return (u64)v;
}

// Bounds-checked reader over a byte buffer: a read past the end sets the
// sticky error flag and returns zeros. Check `error` once per record.
struct VxReader {
    const u8 *start;
    const u8 *ptr;
    const u8 *end;
    int error;
    int big_endian;
};

static inline void vx_reader_init(VxReader *r, const void *data, size_t n, int big_endian = 0)
{
    r->start = (const u8 *)data;
    r->ptr = r->start;
    r->end = r->start + n;
    r->error = 0;
    r->big_endian = big_endian;
}
static inline size_t vx_reader_left(const VxReader *r) { return (size_t)(r->end - r->ptr); }
static inline size_t vx_reader_pos(const VxReader *r) { return (size_t)(r->ptr - r->start); }
// Moves to an absolute position; past the end sets the error.
static inline void vx_reader_seek(VxReader *r, size_t pos)
{
    if (pos > (size_t)(r->end - r->start)) { r->error = 1; r->ptr = r->end; return; }
    r->ptr = r->start + pos;
}
static inline void vx_reader_skip(VxReader *r, size_t n)
{
    if (n > vx_reader_left(r)) { r->error = 1; r->ptr = r->end; return; }
    r->ptr += n;
}
// Copies n bytes out (zeros past the end).
static inline void vx_reader_bytes(VxReader *r, void *out, size_t n)
{
    if (n > vx_reader_left(r)) { r->error = 1; memset(out, 0, n); r->ptr = r->end; return; }
    memcpy(out, r->ptr, n);
    r->ptr += n;
}
static inline u8 vx_read_u8(VxReader *r)
{
    if (r->ptr >= r->end) { r->error = 1; return 0; }
    return *r->ptr++;
}
static inline u16 vx_read_u16(VxReader *r)
{
    if (vx_reader_left(r) < 2) { r->error = 1; r->ptr = r->end; return 0; }
    u16 v = r->big_endian ? vx_be16(r->ptr) : vx_le16(r->ptr);
    r->ptr += 2;
    return v;
}
static inline u32 vx_read_u32(VxReader *r)
{
    if (vx_reader_left(r) < 4) { r->error = 1; r->ptr = r->end; return 0; }
    u32 v = r->big_endian ? vx_be32(r->ptr) : vx_le32(r->ptr);
    r->ptr += 4;
    return v;
}
static inline u64 vx_read_u64(VxReader *r)
{
    if (vx_reader_left(r) < 8) { r->error = 1; r->ptr = r->end; return 0; }
    u64 v = r->big_endian ? vx_be64(r->ptr) : vx_le64(r->ptr);
    r->ptr += 8;
    return v;
}
// A sub-reader over the next len bytes, taken only when len fits; otherwise
// the parent's error is set and the sub-reader is empty and in error.
static inline VxReader vx_reader_sub(VxReader *r, size_t len)
{
    VxReader s;
    if (len > vx_reader_left(r)) {
        r->error = 1;
        vx_reader_init(&s, r->end, 0, r->big_endian);
        s.error = 1;
        r->ptr = r->end;
        return s;
    }
    vx_reader_init(&s, r->ptr, len, r->big_endian);
    r->ptr += len;
    return s;
}
