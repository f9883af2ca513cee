// SHA-256: a portable block function and one on the SHA extension
// instructions, chosen from the processor flags through the kernel table.
#include "core/develop/sha256.h"

#include <cstring>

#include "core/develop/sha256_internal.h"
#include "platform/vx_cpu.h"
#include "platform/vx_dsp.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Gates both blocks_shani and the code that selects it, so on other processors path 1 is refused.
#define VX_SHA_X86 1
#endif

namespace {

// blocks_c takes one constant per round, blocks_shani four at a time with unaligned loads, so the
// array needs no special alignment.
const uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

const uint32_t H0[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

typedef Sha256BlocksFn BlockFn;

// n must be 1 to 31: with n = 0 the left shift would be by 32, which is undefined. The callers
// pass 2 to 25.
inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// Built byte by byte, so neither the host's byte order nor the alignment of p matters.
inline uint32_t load_be32(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

void blocks_c(uint32_t state[8], const uint8_t *p, size_t n_blocks)
{
    // A ring of the last 16 schedule words. At t = 20 slot 4 still holds word 4 (t - 16), and
    // words 5, 13 and 18 are read from slots 5, 13 and 2 before slot 4 is overwritten.
    uint32_t w[16];
    for (; n_blocks; n_blocks--, p += 64) {
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        // Fully unrolled, the state rotation below costs no moves.
#pragma GCC unroll 64
        for (int t = 0; t < 64; t++) {
            uint32_t wt;
            if (t < 16) {
                wt = load_be32(p + 4 * t);
            } else {
                uint32_t w15 = w[(t - 15) & 15], w2 = w[(t - 2) & 15];
                uint32_t s0 = rotr(w15, 7) ^ rotr(w15, 18) ^ (w15 >> 3);
                uint32_t s1 = rotr(w2, 17) ^ rotr(w2, 19) ^ (w2 >> 10);
                wt = w[t & 15] + s0 + w[(t - 7) & 15] + s1;
            }
            w[t & 15] = wt;
            // g ^ (e & (f ^ g)) takes the bit of f where e is 1 and that of g where e is 0.
            uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + (g ^ (e & (f ^ g))) + K[t] + wt;
            uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) | (c & (a | b)));
            // The order matters: each variable is copied before it is overwritten, and e must take
            // the old d before d becomes c.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef VX_SHA_X86
// The SHA extension keeps the state as two vectors ABEF and CDGH; each
// sha256rnds2 runs two rounds, and msg1/msg2 extend the message schedule four
// words at a time.
__attribute__((target("sha,sse4.1"))) void blocks_shani(uint32_t state[8], const uint8_t *p,
                                                         size_t n_blocks)
{
    const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    // The lane notes read from the highest lane to the lowest: state[0] is A and loads into the
    // lowest, hence DCBA.
    __m128i tmp = _mm_loadu_si128((const __m128i *)&state[0]);   // DCBA
    __m128i st1 = _mm_loadu_si128((const __m128i *)&state[4]);   // HGFE
    tmp = _mm_shuffle_epi32(tmp, 0xB1);                           // CDAB
    st1 = _mm_shuffle_epi32(st1, 0x1B);                           // EFGH
    __m128i st0 = _mm_alignr_epi8(tmp, st1, 8);                   // ABEF
    st1 = _mm_blend_epi16(st1, tmp, 0xF0);                        // CDGH
    for (; n_blocks; n_blocks--, p += 64) {
        __m128i save0 = st0, save1 = st1;
        __m128i w[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; g++) {
            __m128i cur;
            if (g < 4) {
                cur = _mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(p + 16 * g)), bswap);
            } else {
                // w[g & 3] holds the oldest four words. At g = 4, making words 16 to 19, msg1
                // works on words 0 to 4, the alignr picks words 9 to 12 (t - 7), and msg2 finishes
                // with words 14 and 15, deriving the last two words from the first two new ones.
                __m128i x = _mm_sha256msg1_epu32(w[g & 3], w[(g + 1) & 3]);
                x = _mm_add_epi32(x, _mm_alignr_epi8(w[(g + 3) & 3], w[(g + 2) & 3], 4));
                cur = _mm_sha256msg2_epu32(x, w[(g + 3) & 3]);
            }
            w[g & 3] = cur;
            __m128i m = _mm_add_epi32(cur, _mm_loadu_si128((const __m128i *)&K[4 * g]));
            // Two rounds turn the old ABEF into the new CDGH, so only one vector is computed per
            // call and the two swap roles. The second call swaps them back and needs the upper two
            // words of m, which the shuffle moves into the low half.
            st1 = _mm_sha256rnds2_epu32(st1, st0, m);
            st0 = _mm_sha256rnds2_epu32(st0, st1, _mm_shuffle_epi32(m, 0x0E));
        }
        st0 = _mm_add_epi32(st0, save0);
        st1 = _mm_add_epi32(st1, save1);
    }
    tmp = _mm_shuffle_epi32(st0, 0x1B);                           // FEBA
    st1 = _mm_shuffle_epi32(st1, 0xB1);                           // DCHG
    st0 = _mm_blend_epi16(tmp, st1, 0xF0);                        // DCBA
    st1 = _mm_alignr_epi8(st1, tmp, 8);                           // HGFE
    _mm_storeu_si128((__m128i *)&state[0], st0);
    _mm_storeu_si128((__m128i *)&state[4], st1);
}
#endif

// Asks the processor flags directly, not the kernel table, so path 1 can be run by
// sha256_digest_with even while the table holds the portable function.
bool shani_available()
{
#ifdef VX_SHA_X86
    // Both flags are needed: the state shuffles use _mm_blend_epi16, an SSE4.1 instruction.
    const uint32_t need = VX_CPU_SHA | VX_CPU_SSE41;
    return (vx_cpu_flags() & need) == need;
#else
    return false;
#endif
}

// Hashes a message held whole in memory; state carries over from the full blocks to the padded
// tail. With length 0 data is never read, and the tail alone is hashed.
void digest_with(BlockFn blocks, const void *data, size_t length, uint8_t out[32])
{
    uint32_t state[8];
    memcpy(state, H0, sizeof state);
    const uint8_t *p = (const uint8_t *)data;
    size_t full = length / 64;
    if (full)
        blocks(state, p, full);
    // Last one or two blocks: the tail, the 0x80 marker, zeros, and the
    // length in bits as a 64-bit big-endian number.
    uint8_t tail[128];
    size_t rest = length - full * 64;
    memset(tail, 0, sizeof tail);
    if (rest)
        memcpy(tail, p + full * 64, rest);
    tail[rest] = 0x80;
    // The marker and the length take 9 bytes, so at most 55 tail bytes fit in one block. Length
    // 120 leaves rest = 56 and needs two: bits = 960 = 0x3C0 puts 0xC0 in tail[127] and 0x03 in
    // tail[126].
    size_t tail_len = rest < 56 ? 64 : 128;
    // Widened before multiplying, since a 32-bit size_t would overflow from 512 MiB up.
    uint64_t bits = (uint64_t)length * 8u;
    for (int i = 0; i < 8; i++)
        tail[tail_len - 1 - i] = (uint8_t)(bits >> (8 * i));
    blocks(state, tail, tail_len / 64);
    for (int i = 0; i < 8; i++) {
        out[4 * i + 0] = (uint8_t)(state[i] >> 24);
        out[4 * i + 1] = (uint8_t)(state[i] >> 16);
        out[4 * i + 2] = (uint8_t)(state[i] >> 8);
        out[4 * i + 3] = (uint8_t)state[i];
    }
}

}  // namespace

// The portable entry is stored first, so the table is complete whatever the flags. The last field
// is the number sha256_digest_with accepts for the same function.
void sha256_dsp_init(Sha256Dsp *dsp, uint32_t cpu_flags)
{
    *dsp = Sha256Dsp{"ref", blocks_c, 0};
#ifdef VX_SHA_X86
    const uint32_t need = VX_CPU_SHA | VX_CPU_SSE41;
    if ((cpu_flags & need) == need)
        *dsp = Sha256Dsp{"sha", blocks_shani, 1};
#else
    (void)cpu_flags;
#endif
}

static VxDspTables<Sha256Dsp> g_dsp(sha256_dsp_init);

int sha256_path() { return g_dsp.get().path; }

// Runs one given block function regardless of the table. An unknown or unavailable path returns -1
// and leaves out unwritten.
int sha256_digest_with(int path, const void *data, size_t length, uint8_t out[32])
{
    if (path == 0) {
        digest_with(blocks_c, data, length, out);
        return 0;
    }
#ifdef VX_SHA_X86
    if (path == 1 && shani_available()) {
        digest_with(blocks_shani, data, length, out);
        return 0;
    }
#endif
    return -1;
}

void sha256_digest(const void *data, size_t length, uint8_t out[32])
{
    digest_with(g_dsp.get().blocks, data, length, out);
}

// out receives 64 lowercase digits and a terminating zero, high nibble first: byte 0x3C becomes
// "3c".
void sha256_hex(const void *data, size_t length, char out[65])
{
    static const char hex[] = "0123456789abcdef";
    uint8_t d[32];
    sha256_digest(data, length, d);
    for (int i = 0; i < 32; i++) {
        out[2 * i] = hex[d[i] >> 4];
        out[2 * i + 1] = hex[d[i] & 15];
    }
    out[64] = 0;
}
