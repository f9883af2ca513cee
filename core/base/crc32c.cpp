// CRC32C: slicing-by-8 tables and the SSE4.2 crc32 instruction.
#include "core/base/crc32c.h"

#include <atomic>
#include <mutex>
#include <cstdlib>
#include <cstring>

#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

static uint32_t T[8][256];

static void build_tables()
{
    for (uint32_t i = 0; i < 256; i++) {
        uint32_t c = i;
        for (int k = 0; k < 8; k++)
            c = (c >> 1) ^ ((c & 1) ? 0x82F63B78u : 0);
        T[0][i] = c;
    }
    for (int k = 1; k < 8; k++)
        for (int i = 0; i < 256; i++)
            T[k][i] = (T[k - 1][i] >> 8) ^ T[0][T[k - 1][i] & 0xFF];
}

static uint32_t table_crc(uint32_t crc, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    crc = ~crc;
    while (n >= 8) {
        uint32_t lo;
        memcpy(&lo, p, 4);
        uint32_t x = crc ^ lo;
        crc = T[7][x & 0xFF] ^ T[6][(x >> 8) & 0xFF] ^ T[5][(x >> 16) & 0xFF] ^ T[4][x >> 24] ^
              T[3][p[4]] ^ T[2][p[5]] ^ T[1][p[6]] ^ T[0][p[7]];
        p += 8;
        n -= 8;
    }
    while (n--)
        crc = (crc >> 8) ^ T[0][(crc ^ *p++) & 0xFF];
    return ~crc;
}

// The instruction has a latency of three cycles and a throughput of one, so
// long inputs run as three interleaved streams whose CRCs are joined by
// "append n zero bytes" operators (linear maps over GF(2), applied bytewise
// through four 256-entry tables per block length).
static const size_t LONG_BLOCK = 8192;
static const size_t SHORT_BLOCK = 256;
static uint32_t long_shift[4][256];
static uint32_t short_shift[4][256];

static uint32_t gf2_times(const uint32_t *mat, uint32_t vec)
{
    uint32_t sum = 0;
    while (vec) {
        if (vec & 1)
            sum ^= *mat;
        vec >>= 1;
        mat++;
    }
    return sum;
}

static void gf2_square(uint32_t *square, const uint32_t *mat)
{
    for (int n = 0; n < 32; n++)
        square[n] = gf2_times(mat, mat[n]);
}

// The operator that appends len zero bytes (len a power of two) to a CRC
// register.
static void zeros_operator(uint32_t *even, size_t len)
{
    uint32_t odd[32];
    odd[0] = 0x82F63B78u;  // one zero bit
    uint32_t row = 1;
    for (int n = 1; n < 32; n++) {
        odd[n] = row;
        row <<= 1;
    }
    gf2_square(even, odd);  // two zero bits
    gf2_square(odd, even);  // four zero bits
    // The first square below gives one zero byte, each later one doubles it.
    do {
        gf2_square(even, odd);
        len >>= 1;
        if (len == 0)
            return;
        gf2_square(odd, even);
        len >>= 1;
    } while (len);
    for (int n = 0; n < 32; n++)
        even[n] = odd[n];
}

static void build_shift(uint32_t table[4][256], size_t len)
{
    uint32_t op[32];
    zeros_operator(op, len);
    for (uint32_t n = 0; n < 256; n++) {
        table[0][n] = gf2_times(op, n);
        table[1][n] = gf2_times(op, n << 8);
        table[2][n] = gf2_times(op, n << 16);
        table[3][n] = gf2_times(op, n << 24);
    }
}

static inline uint32_t shift_crc(const uint32_t table[4][256], uint32_t crc)
{
    return table[0][crc & 0xFF] ^ table[1][(crc >> 8) & 0xFF] ^ table[2][(crc >> 16) & 0xFF] ^
           table[3][crc >> 24];
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) static uint32_t hw_crc(uint32_t crc, const void *data, size_t n)
{
    const uint8_t *p = (const uint8_t *)data;
    uint64_t c0 = (uint32_t)~crc;
    while (n && ((uintptr_t)p & 7)) {
        c0 = __builtin_ia32_crc32qi((uint32_t)c0, *p++);
        n--;
    }
    while (n >= 3 * LONG_BLOCK) {
        uint64_t c1 = 0, c2 = 0;
        const uint8_t *end = p + LONG_BLOCK;
        do {
            uint64_t w0, w1, w2;
            memcpy(&w0, p, 8);
            memcpy(&w1, p + LONG_BLOCK, 8);
            memcpy(&w2, p + 2 * LONG_BLOCK, 8);
            c0 = __builtin_ia32_crc32di(c0, w0);
            c1 = __builtin_ia32_crc32di(c1, w1);
            c2 = __builtin_ia32_crc32di(c2, w2);
            p += 8;
        } while (p < end);
        c0 = shift_crc(long_shift, (uint32_t)c0) ^ (uint32_t)c1;
        c0 = shift_crc(long_shift, (uint32_t)c0) ^ (uint32_t)c2;
        p += 2 * LONG_BLOCK;
        n -= 3 * LONG_BLOCK;
    }
    while (n >= 3 * SHORT_BLOCK) {
        uint64_t c1 = 0, c2 = 0;
        const uint8_t *end = p + SHORT_BLOCK;
        do {
            uint64_t w0, w1, w2;
            memcpy(&w0, p, 8);
            memcpy(&w1, p + SHORT_BLOCK, 8);
            memcpy(&w2, p + 2 * SHORT_BLOCK, 8);
            c0 = __builtin_ia32_crc32di(c0, w0);
            c1 = __builtin_ia32_crc32di(c1, w1);
            c2 = __builtin_ia32_crc32di(c2, w2);
            p += 8;
        } while (p < end);
        c0 = shift_crc(short_shift, (uint32_t)c0) ^ (uint32_t)c1;
        c0 = shift_crc(short_shift, (uint32_t)c0) ^ (uint32_t)c2;
        p += 2 * SHORT_BLOCK;
        n -= 3 * SHORT_BLOCK;
    }
    while (n >= 8) {
        uint64_t w;
        memcpy(&w, p, 8);
        c0 = __builtin_ia32_crc32di(c0, w);
        p += 8;
        n -= 8;
    }
    uint32_t c32 = (uint32_t)c0;
    while (n--)
        c32 = __builtin_ia32_crc32qi(c32, *p++);
    return ~c32;
}

int crc32c_hw_available() { return (vx_cpu_flags() & VX_CPU_SSE42) ? 1 : 0; }
#else
static uint32_t hw_crc(uint32_t crc, const void *data, size_t n) { return table_crc(crc, data, n); }
int crc32c_hw_available() { return 0; }
#endif

// Appending n zero bytes to a CRC register multiplies it by x^(8n) modulo
// the polynomial (reflected: bit 31 holds x^0), so that a CRC can be carried
// across a stretch of bytes whose own CRC is known (combine), or back (split,
// with the inverse powers: x is invertible as the polynomial's constant term
// is 1). The powers for n below 2^27 come from three tables of nine bits of
// n each, higher bits from the powers of two.
static const uint32_t POLY = 0x82F63B78u;
static const uint32_t X0 = 0x80000000u;  // x^0
static uint32_t xpow_lo[512];            // x^(8n)
static uint32_t xpow_mid[512];           // x^(8 * 2^9 * n)
static uint32_t xpow_hi[512];            // x^(8 * 2^18 * n)
static uint32_t xpow2[64];               // x^(8 * 2^k)
static uint32_t xpow2_inv[64];           // x^(-8 * 2^k)

// a * b modulo the polynomial; fastest when a has few low terms (x^0 takes
// one step).
static uint32_t mul_mod(uint32_t a, uint32_t b)
{
    uint32_t p = 0;
    for (uint32_t m = X0; m; m >>= 1) {
        if (a & m) {
            p ^= b;
            if ((a & (m - 1)) == 0)
                break;
        }
        b = (b & 1) ? (b >> 1) ^ POLY : b >> 1;
    }
    return p;
}

static void build_powers()
{
    const uint32_t x8 = X0 >> 8;
    for (int i = 0; i < 512; i++)
        xpow_lo[i] = i ? mul_mod(xpow_lo[i - 1], x8) : X0;
    const uint32_t step_mid = mul_mod(xpow_lo[511], x8);
    for (int i = 0; i < 512; i++)
        xpow_mid[i] = i ? mul_mod(xpow_mid[i - 1], step_mid) : X0;
    const uint32_t step_hi = mul_mod(xpow_mid[511], step_mid);
    for (int i = 0; i < 512; i++)
        xpow_hi[i] = i ? mul_mod(xpow_hi[i - 1], step_hi) : X0;
    // x^-1 undoes one zero bit: the bit shifted out is bit 31 of the result,
    // which only the polynomial can set.
    uint32_t inv = ((X0 ^ POLY) << 1) | 1;
    for (int k = 0; k < 3; k++)
        inv = mul_mod(inv, inv);
    xpow2[0] = x8;
    xpow2_inv[0] = inv;
    for (int k = 1; k < 64; k++) {
        xpow2[k] = mul_mod(xpow2[k - 1], xpow2[k - 1]);
        xpow2_inv[k] = mul_mod(xpow2_inv[k - 1], xpow2_inv[k - 1]);
    }
}

// x^(8n).
static uint32_t xpow_bytes(uint64_t n)
{
    uint32_t p = mul_mod(mul_mod(xpow_hi[(n >> 18) & 511], xpow_mid[(n >> 9) & 511]), xpow_lo[n & 511]);
    n >>= 27;
    for (int k = 27; n; n >>= 1, k++)
        if (n & 1)
            p = mul_mod(p, xpow2[k]);
    return p;
}

// x^(-8n).
static uint32_t xpow_bytes_inv(uint64_t n)
{
    uint32_t p = X0;
    for (int k = 0; n; n >>= 1, k++)
        if (n & 1)
            p = mul_mod(p, xpow2_inv[k]);
    return p;
}

static void build_all_tables()
{
    build_tables();
    build_shift(long_shift, LONG_BLOCK);
    build_shift(short_shift, SHORT_BLOCK);
    build_powers();
}

static std::atomic<int> tables_ready{0};

static void tables_once()
{
    if (tables_ready.load(std::memory_order_acquire))
        return;
    // Concurrent first callers wait for one build; the flag's release
    // publishes the tables to later callers that skip call_once.
    static std::once_flag once;
    std::call_once(once, [] {
        build_all_tables();
        tables_ready.store(1, std::memory_order_release);
    });
}

void crc32c_dsp_init(Crc32cDsp *dsp, uint32_t cpu_flags)
{
    tables_once();
    *dsp = Crc32cDsp{"ref", table_crc, 0, 0};
    if (!(cpu_flags & VX_CPU_SSE42) || !crc32c_hw_available() || getenv("VXP_CRC_SOFT"))
        return;
    // The instruction path proves itself on the check string and against the
    // table on an odd-length, unaligned pattern before it is trusted.
    uint8_t pattern[1031];
    for (int i = 0; i < 1031; i++)
        pattern[i] = (uint8_t)((131 * i + 7) % 256);
    const uint32_t a = table_crc(0, pattern + 3, 1021);
    const uint32_t b = hw_crc(0, pattern + 3, 1021);
    const uint32_t check = hw_crc(0, "123456789", 9);
    if (a != b || check != 0xE3069283u) {
        dsp->hw_failed = 1;
        return;
    }
    dsp->name = "sse42";
    dsp->update = hw_crc;
    dsp->path = 2;
}

static VxDspTables<Crc32cDsp> g_dsp(crc32c_dsp_init);

void crc32c_init() { (void)g_dsp.get(); }

uint32_t crc32c_update_ready(uint32_t crc, const void *data, size_t n)
{
    return g_dsp.get().update(crc, data, n);
}

uint32_t crc32c_update(uint32_t crc, const void *data, size_t n)
{
    return g_dsp.get().update(crc, data, n);
}

uint32_t crc32c_table(uint32_t crc, const void *data, size_t n)
{
    tables_once();
    return table_crc(crc, data, n);
}

uint32_t crc32c_hw(uint32_t crc, const void *data, size_t n)
{
    tables_once();
    return hw_crc(crc, data, n);
}

uint32_t crc32c_combine(uint32_t crc_a, uint32_t crc_b, uint64_t len_b)
{
    tables_once();
    return mul_mod(xpow_bytes(len_b), crc_a) ^ crc_b;
}

uint32_t crc32c_split(uint32_t crc_ab, uint32_t crc_b, uint64_t len_b)
{
    tables_once();
    return mul_mod(xpow_bytes_inv(len_b), crc_ab ^ crc_b);
}

int crc32c_path() { return g_dsp.get().path; }

int crc32c_hw_failed() { return g_dsp.get().hw_failed; }
