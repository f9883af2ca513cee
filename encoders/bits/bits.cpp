// Bit reader and writer. Parameter sets are a few hundred bits read once per
// changed SPS, so both work bit by bit; what matters is that no read leaves
// the caller's bytes and no shift reaches the width of its operand.
#include "encoders/bits/bits.h"

#include <cstdlib>
#include <cstring>

void bits_reader_init(BitReader *r, const uint8_t *data, uint32_t length, uint32_t position_bits)
{
    r->data = data;
    r->length = data ? length : 0;
    r->position = position_bits;
    r->error = 0;
}

static void advance(BitReader *r, uint32_t n)
{
    r->position = (r->position > UINT32_MAX - n) ? UINT32_MAX : r->position + n;
}

// One bit at the current position: 1 or 0 inside the data, -1 past the end.
static int next_bit(BitReader *r)
{
    uint64_t k = r->position;
    advance(r, 1);
    if (k / 8 >= r->length) {
        r->error = 1;
        return -1;
    }
    return (r->data[k / 8] >> (7 - (k % 8))) & 1;
}

// n bits (0..32): bits past the end add no digit, so a field that runs out
// yields its inside bits as a shorter number.
static uint32_t read_bits(BitReader *r, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        int b = next_bit(r);
        if (b >= 0)
            v = (v << 1) | (uint32_t)b;
    }
    return v;
}

uint32_t bits_read_flag(BitReader *r)
{
    return next_bit(r) == 1 ? 1 : 0;
}

uint32_t bits_read_u(BitReader *r, int n)
{
    if (n < 1 || n > 32) {
        r->error = 1;
        return 0;
    }
    return read_bits(r, n);
}

uint32_t bits_read_ue(BitReader *r)
{
    int zeros = 0;
    for (;;) {
        if (next_bit(r) == 1)
            break;
        if (++zeros == 32) {
            next_bit(r);  // the 33rd bit is consumed whatever it is
            r->error = 1;
            break;
        }
    }
    if (zeros == 0)
        return 0;
    uint32_t suffix = read_bits(r, zeros);
    uint64_t base = zeros < 32 ? ((uint64_t)1 << zeros) - 1 : 0;
    return (uint32_t)(suffix + base);
}

int32_t bits_read_se(BitReader *r)
{
    uint64_t k = bits_read_ue(r);
    if (k & 1)
        return (int32_t)((k + 1) / 2);
    return -(int32_t)(k / 2);
}

bool bits_more_rbsp_data(const BitReader *r)
{
    uint64_t pos = r->position;
    uint64_t n = r->length;
    // The last non-zero byte holds the stop bit in its lowest set bit.
    while (n > 0 && r->data[n - 1] == 0)
        n--;
    if (n == 0)
        return false;
    uint8_t last = r->data[n - 1];
    uint64_t stop = (n - 1) * 8 + (7 - (uint64_t)__builtin_ctz(last));
    return stop > pos;
}

bool bits_reader_failed(const BitReader *r)
{
    return r->error || (uint64_t)r->position > (uint64_t)r->length * 8;
}

int bits_writer_init(BitWriter *w, uint32_t capacity_bytes)
{
    if (capacity_bytes == 0)
        capacity_bytes = 1;
    w->data = (uint8_t *)calloc(capacity_bytes, 1);
    w->capacity = w->data ? capacity_bytes : 0;
    w->position = 0;
    w->error = w->data ? 0 : 1;
    return w->data ? 0 : -1;
}

void bits_writer_free(BitWriter *w)
{
    if (!w)
        return;
    free(w->data);
    w->data = nullptr;
    w->capacity = 0;
    w->position = 0;
}

uint8_t *bits_writer_finish(BitWriter *w, uint32_t *length_out)
{
    if (length_out)
        *length_out = 0;
    if (!w)
        return nullptr;
    if (w->error || !w->data) {
        bits_writer_free(w);
        return nullptr;
    }
    uint8_t *out = w->data;
    if (length_out)
        *length_out = (uint32_t)(((uint64_t)w->position + 7) / 8);
    w->data = nullptr;
    w->capacity = 0;
    w->position = 0;
    return out;
}

// Makes room for n more bits; false (error set) when that fails. The
// position stays below 2^32 bits, so every block fits 512 MiB.
static bool reserve(BitWriter *w, uint32_t n)
{
    if (w->error || !w->data) {
        w->error = 1;
        return false;
    }
    uint64_t bits = (uint64_t)w->position + n;
    if (bits > UINT32_MAX) {
        w->error = 1;
        return false;
    }
    uint64_t need = (bits + 7) / 8;
    if (need <= w->capacity)
        return true;
    uint64_t cap = (uint64_t)w->capacity * 2;
    if (cap < need)
        cap = need;
    if (cap > UINT32_MAX / 8 + 1)
        cap = UINT32_MAX / 8 + 1;
    uint8_t *p = (uint8_t *)realloc(w->data, cap);
    if (!p) {
        w->error = 1;
        return false;
    }
    memset(p + w->capacity, 0, cap - w->capacity);
    w->data = p;
    w->capacity = (uint32_t)cap;
    return true;
}

static void put_bit(BitWriter *w, uint32_t bit)
{
    uint32_t k = w->position;
    uint8_t mask = (uint8_t)(0x80 >> (k % 8));
    if (bit)
        w->data[k / 8] |= mask;
    else
        w->data[k / 8] &= (uint8_t)~mask;
    w->position = k + 1;
}

void bits_put_flag(BitWriter *w, uint32_t bit)
{
    if (reserve(w, 1))
        put_bit(w, bit != 0);
}

// n bits (1..64) of v, most significant first, room already checked.
static void put_bits(BitWriter *w, uint64_t v, int n)
{
    for (int i = n - 1; i >= 0; i--)
        put_bit(w, (uint32_t)(v >> i) & 1);
}

void bits_put_u(BitWriter *w, uint32_t value, int n)
{
    if (n < 1 || n > 32) {
        w->error = 1;
        return;
    }
    if (reserve(w, (uint32_t)n))
        put_bits(w, value, n);
}

// codeNum c - 1 as n - 1 zeros and the n significant bits of c.
static void put_ue64(BitWriter *w, uint64_t value)
{
    if (value > 0xFFFFFFFEull) {
        w->error = 1;
        return;
    }
    uint64_t c = value + 1;
    int n = 64 - __builtin_clzll(c);
    if (!reserve(w, (uint32_t)(2 * n - 1)))
        return;
    put_bits(w, 0, n - 1 > 0 ? n - 1 : 0);
    put_bits(w, c, n);
}

void bits_put_ue(BitWriter *w, uint32_t value)
{
    put_ue64(w, value);
}

void bits_put_se(BitWriter *w, int32_t value)
{
    int64_t k = value;
    put_ue64(w, k > 0 ? (uint64_t)(2 * k - 1) : (uint64_t)(-2 * k));
}

void bits_put_trailing(BitWriter *w)
{
    bits_put_flag(w, 1);
    while (!w->error && w->position % 8)
        bits_put_flag(w, 0);
}
