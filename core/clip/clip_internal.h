// Steps of the clip open shared between the clip module's files (and its
// tests): frame order, first frame, start timecode, sound entry and offset,
// the WAV header walk, and small helpers for record sizes and buffers.
#pragma once
#include <cmath>

#include "core/clip/clip.h"

// Largest record the clip reads into memory.
constexpr u64 CLIP_MAX_RECORD_BYTES = 1ull << 30;
// Bytes of a WAV entry read for its header.
constexpr u64 CLIP_WAV_HEAD_BYTES = 64 * 1024;
// Bytes of a WAV entry read first: the usual header fits.
constexpr u64 CLIP_WAV_PEEK_BYTES = 4096;
// A rate from a tag, a reel name or the comment counts only inside (0, this].
constexpr double CLIP_MAX_RATE = 1000.0;

// What the WAV header walk found.
struct ClipWavHeader {
    i32 has_fmt;
    i32 format;          // tag, or the sub-format's first two bytes for 0xFFFE
    i32 channels;
    i32 rate;
    i32 bits;
    i32 block_align;
    i32 bext_present;
    u64 time_reference;
    i32 has_data;
    u64 data_start;      // offset of the data payload within the entry
    u64 data_bytes;      // cut to the entry
    i32 truncated;
};

// Saturating 64-bit sums for positions and timecodes taken from files.
static inline i64 clip_sat_add(i64 a, i64 b)
{
    i64 r;
    if (__builtin_add_overflow(a, b, &r))
        return b > 0 ? INT64_MAX : INT64_MIN;
    return r;
}
static inline i64 clip_sat_sub(i64 a, i64 b)
{
    i64 r;
    if (__builtin_sub_overflow(a, b, &r))
        return a > b ? INT64_MAX : INT64_MIN;
    return r;
}

// floor(x + 0.5): the rounding of timecode rates and grid positions.
// Inline: the per-frame position loops round every value.
static inline double clip_round_half_up(double x) { return std::floor(x + 0.5); }
// The bytes of x (8 bytes in memory order) that are not ASCII digits: the top
// bit of each such byte set. The byte-wise sums never carry into the next byte.
static inline u64 clip_non_digit_bytes(u64 x)
{
    const u64 high = 0x8080808080808080ull;
    const u64 low7 = x & ~high;
    const u64 ge0 = (low7 + 0x5050505050505050ull) & high;  // low 7 bits >= '0'
    const u64 gt9 = (low7 + 0x4646464646464646ull) & high;  // low 7 bits > '9'
    return ~(ge0 & ~gt9 & ~(x & high)) & high;
}

// 1 when a byte of x is not an ASCII digit. A digit's high nibble is 3 and
// stays 3 when 6 is added; a carry out of a byte comes only from a byte of
// 0xFA or more, which the first test already refuses.
static inline int clip_has_non_digit(u64 x)
{
    const u64 high = 0xF0F0F0F0F0F0F0F0ull, three = 0x3030303030303030ull;
    return (((x & high) ^ three) | (((x + 0x0606060606060606ull) & high) ^ three)) != 0;
}

// Eight ASCII digits (memory order, first digit in the low byte) as a number.
static inline u64 clip_eight_digits_value(u64 x)
{
    x = ((x & 0x0F0F0F0F0F0F0F0Full) * 2561) >> 8;
    x = ((x & 0x00FF00FF00FF00FFull) * 6553601) >> 16;
    return ((x & 0x0000FFFF0000FFFFull) * 42949672960001ull) >> 32;
}

// The delimiters of a frame-index text (',' and '\n') among n <= 64 bytes at
// p: bit k set when p[k] is one. Eight bytes per step where eight are left;
// each byte is tested exactly (no borrow reaches the next byte).
static inline u64 clip_delimiter_mask_c(const char *p, size_t n)
{
    const u64 low7 = 0x7F7F7F7F7F7F7F7Full, ones = 0x0101010101010101ull;
    u64 mask = 0;
    size_t k = 0;
    for (; n - k >= 8; k += 8) {
        const u64 x = vx_le64(p + k);
        const u64 a = x ^ (ones * ','), b = x ^ (ones * '\n');
        // Top bit of each byte that is zero in a or in b.
        const u64 hit = ~((((a & low7) + low7) | a) & (((b & low7) + low7) | b)) & ~low7;
        // One bit per byte, gathered into the top byte in byte order.
        mask |= (((hit >> 7) * 0x0102040810204080ull) >> 56) << k;
    }
    for (; k < n; k++)
        if (p[k] == ',' || p[k] == '\n')
            mask |= 1ull << k;
    return mask;
}

#if defined(__SSE2__)
#include <emmintrin.h>
// clip_delimiter_mask_c(p, 64) sixteen bytes per compare.
static inline u64 clip_delimiter_mask64_sse2(const char *p)
{
    const __m128i comma = _mm_set1_epi8(','), newline = _mm_set1_epi8('\n');
    u64 mask = 0;
    for (int k = 0; k < 64; k += 16) {
        const __m128i x = _mm_loadu_si128((const __m128i *)(p + k));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(x, comma), _mm_cmpeq_epi8(x, newline));
        mask |= (u64)(u32)_mm_movemask_epi8(hit) << k;
    }
    return mask;
}
#endif

// The delimiter mask of 64 bytes at p.
static inline u64 clip_delimiter_mask64(const char *p)
{
#if defined(__SSE2__)
    return clip_delimiter_mask64_sse2(p);
#else
    return clip_delimiter_mask_c(p, 64);
#endif
}

// x with its bytes before the last `digits` (1..8; memory order: the low
// bytes) set to '0'.
static inline u64 clip_keep_last_digits(u64 x, i64 digits)
{
    const u64 lead = digits >= 8 ? 0 : ~0ull >> (8 * digits);
    return (x & ~lead) | (0x3030303030303030ull & lead);
}

// The number that the last `digits` (1..16) of the 16 bytes before end
// write in decimal: 1 with *value set when they are all digits, else 0.
static inline int clip_digits16_c(const char *end, i64 digits, u64 *value)
{
    const u64 lo = clip_keep_last_digits(vx_le64(end - 8), digits);
    const u64 hi = digits > 8 ? clip_keep_last_digits(vx_le64(end - 16), digits - 8) : 0x3030303030303030ull;
    if (clip_has_non_digit(lo) | clip_has_non_digit(hi))
        return 0;
    *value = clip_eight_digits_value(hi) * 100000000 + clip_eight_digits_value(lo);
    return 1;
}

#if defined(__SSE2__)
// clip_digits16_c in one vector: the bytes before the digits set to '0',
// every byte tested, then pairs, fours and eights of digits summed with
// multiply-adds (each sum below 2^31).
static inline int clip_digits16_sse2(const char *end, i64 digits, u64 *value)
{
    // Sixteen 0xFF then sixteen 0: from byte `digits` on, 0xFF marks the
    // bytes before the number.
    static const unsigned char lead[32] = {255, 255, 255, 255, 255, 255, 255, 255,
                                           255, 255, 255, 255, 255, 255, 255, 255};
    const __m128i x = _mm_loadu_si128((const __m128i *)(end - 16));
    const __m128i m = _mm_loadu_si128((const __m128i *)(lead + digits));
    const __m128i zero_char = _mm_set1_epi8('0');
    const __m128i d = _mm_sub_epi8(_mm_or_si128(_mm_andnot_si128(m, x), _mm_and_si128(m, zero_char)), zero_char);
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(d, _mm_set1_epi8(9)), d)) != 0xFFFF)
        return 0;
    const __m128i z = _mm_setzero_si128();
    const __m128i by10 = _mm_set_epi16(1, 10, 1, 10, 1, 10, 1, 10);
    const __m128i pairs = _mm_packs_epi32(_mm_madd_epi16(_mm_unpacklo_epi8(d, z), by10),
                                          _mm_madd_epi16(_mm_unpackhi_epi8(d, z), by10));
    const __m128i fours = _mm_madd_epi16(pairs, _mm_set_epi16(1, 100, 1, 100, 1, 100, 1, 100));
    const __m128i eights =
        _mm_madd_epi16(_mm_packs_epi32(fours, fours), _mm_set_epi16(1, 10000, 1, 10000, 1, 10000, 1, 10000));
    const u64 both = (u64)_mm_cvtsi128_si64(eights);
    *value = (both & 0xFFFFFFFFull) * 100000000 + (both >> 32);
    return 1;
}
#endif

// The 16-digit read of the frame index's numbers.
static inline int clip_digits16(const char *end, i64 digits, u64 *value)
{
#if defined(__SSE2__)
    return clip_digits16_sse2(end, digits, value);
#else
    return clip_digits16_c(end, digits, value);
#endif
}

// 1 when v is finite and inside (0, CLIP_MAX_RATE].
int clip_rate_ok(double v);
// 1 when the entry's sizes are worth a read: at most CLIP_MAX_RECORD_BYTES
// uncompressed, no more than its compressed data can give (a STORE entry's
// sizes equal), and its data inside the file.
int clip_record_plausible(const ClipContext *ctx, const ZipEntry *e);
// The context's scratch buffer of max_record_bytes (at least 1 byte), made on
// first use; null when out of memory.
u8 *clip_scratch(ClipContext *ctx);

// Largest frame-index entry read.
constexpr u64 CLIP_INDEX_MAX_BYTES = 64ull << 20;

// Open steps.
void clip_parse_comment(ClipContext *ctx, const char *comment);
void clip_order_by_number(ClipContext *ctx);
// first_pos, last_pos, missing_slots and repeats of frames in position order.
void clip_refresh_span(ClipContext *ctx);
void clip_load_first_frame(ClipContext *ctx);
void clip_find_start_timecode(ClipContext *ctx);
// The .frames.csv entry: sets index_state, index_rows and index_text; when
// accepted, each frame's position and sensor_ts, sorted by sensor time. The
// frames must come as classified (every sensor_ts 0).
void clip_read_frame_index(ClipContext *ctx);
// With the index accepted: the TimeCodes check and the frame times. 0, or -1
// with index_state and index_text set (the index is then dropped).
int clip_check_index_timecodes(ClipContext *ctx);
int clip_build_frame_times(ClipContext *ctx);
void clip_check_numbering(ClipContext *ctx);
// Without an accepted index: frame 1's and the last frame's TimeCodes
// against the positions.
void clip_check_timecodes(ClipContext *ctx);
// A frame's TimeCodes (a frame count at round(fps)) on the day of the first
// frame's: a value more than half a day below `first` was stamped after
// midnight and gains a day (round(fps) x 86400). tc unchanged when either is
// unknown (below 0).
i64 clip_timecode_in_days(const ClipContext *ctx, i64 tc, i64 first);
// The TimeCodes that the positions rebuilt from frame 1's (a) start at: the
// first frame's own when they sit where its number says against a, else
// a - 1 with *wrapped_out set. Needs two frames or more.
i64 clip_first_frame_tc(const ClipContext *ctx, i64 a, int *wrapped_out);
void clip_read_sound_entry(ClipContext *ctx);
void clip_find_sound_offset(ClipContext *ctx);
// The .lirvo half of clip_close: the first frame (first_dng is zeroed, as it
// shares the frame's arrays), the decode tables, the pool and the reader.
void clip_lirvo_release(ClipContext *ctx);
// Writes the frame-index message, cut back to a character boundary.
void clip_index_text(ClipContext *ctx, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

// Walks the first n bytes of a WAV entry of entry_bytes bytes. 1 when it is a
// RIFF/RF64 WAVE (fields found so far filled), 0 when it is not.
int clip_wav_parse(const u8 *head, u64 n, u64 entry_bytes, ClipWavHeader *out);

// The number that ends an entry's base name (after the last '/', before the
// last '.'); -1 without digits or beyond int64.
i64 clip_name_number(const char *name);
