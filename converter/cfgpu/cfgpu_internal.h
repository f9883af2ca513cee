// Inside the GPU CineForm encoder: its record, the layout of bands, chunks
// and buffers computed at create, the programs' uniform table, and the test
// seams. Main thread only, like the encoder.
#pragma once
#include "converter/cfenc/cfenc_internal.h"
#include "converter/cfgpu/cfgpu.h"

// The programs in the order they run; the texts are shaders/cfgpu/<name>.
enum CfgpuProgram : int {
    CFGPU_HORIZONTAL = 0,  // horizontal pass of one level
    CFGPU_VERTICAL = 1,    // vertical pass and quantisation of one level
    CFGPU_LOWPASS = 2,     // one channel's low-pass plane as big-endian words
    CFGPU_CHUNK_BITS = 3,  // chunk code lengths
    CFGPU_KEY_BLOCKS = 4,  // running maximum of the keys, per block of 1024
    CFGPU_KEY_TOP = 5,     // running maximum of the block results
    CFGPU_KEY_FINISH = 6,  // maxima finished; whole chunk lengths
    CFGPU_SUM_BLOCKS = 7,  // prefix sum of the lengths, per block of 1024
    CFGPU_SUM_TOP = 8,     // prefix sum of the block sums
    CFGPU_SUM_ADD = 9,     // block sums added
    CFGPU_LAYOUT = 10,     // band layout and overflow test
    CFGPU_CLEAR = 11,      // output words cleared
    CFGPU_WRITE = 12,      // the chunks' codes written
    CFGPU_BAND_END = 13,   // each band's final run and band-end code
    CFGPU_PROGRAMS = 14,
};

// The uniforms every program is asked for (location -1 where it has none).
enum CfgpuUniform : int {
    CFGPU_U_W, CFGPU_U_H, CFGPU_U_HREAL, CFGPU_U_M, CFGPU_U_HH, CFGPU_U_PRE, CFGPU_U_K, CFGPU_U_C,
    CFGPU_U_YUV, CFGPU_U_IMGW, CFGPU_U_OFF, CFGPU_U_BASE, CFGPU_U_D, CFGPU_U_N, CFGPU_U_LPOFF, CFGPU_U_NB,
    CFGPU_U_ENDB, CFGPU_U_ENDS, CFGPU_U_CAP, CFGPU_UNIFORMS,
};
extern const char *const cfgpu_uniform_names[CFGPU_UNIFORMS];
extern const char *const cfgpu_program_files[CFGPU_PROGRAMS];

// Shader-storage binding points.
enum CfgpuBinding : int {
    CFGPU_B_RGB = 0, CFGPU_B_LB = 1, CFGPU_B_HB = 2, CFGPU_B_LLIN = 3, CFGPU_B_LLOUT = 4, CFGPU_B_COEF = 5,
    CFGPU_B_BANDS = 6, CFGPU_B_CHUNKS = 7, CFGPU_B_FIRST = 8, CFGPU_B_KEY = 9, CFGPU_B_PKEY = 10,
    CFGPU_B_IBITS = 11, CFGPU_B_CBITS = 12, CFGPU_B_OFF = 13, CFGPU_B_S = 14, CFGPU_B_RUN = 15,
    CFGPU_B_VAL = 16, CFGPU_B_OUT = 17, CFGPU_B_INFO = 18, CFGPU_B_LP = 19,
};

// One band, as the card reads it (eight 32-bit words).
struct CfgpuBand {
    u32 start;    // index of the first coefficient in Coef (even)
    u32 m;        // width
    u32 rows;     // height
    u32 mp;       // width rounded up to a multiple of 8
    u32 c0, c1;   // its chunks: c0 .. c1 - 1
    u32 wordoff;  // output word offset (per frame)
    u32 tokbits;  // bits of its coefficient codes (per frame)
};
static_assert(sizeof(CfgpuBand) == 32, "eight words a band");

constexpr int CFGPU_BANDS = 27;
constexpr int CFGPU_CHUNK = 32;            // coefficients per chunk
constexpr u32 CFGPU_KEY_POSITIONS = 1u << 24;  // keys hold positions below 2^24
constexpr u64 CFGPU_BIT_WORDS = (u64)1 << 27;  // output bit positions stay below 2^32
constexpr u64 CFGPU_WAIT_NS = 10000000000ull;  // a collect waits up to 10 s for the card
constexpr u64 CFGPU_BAND_BYTES = CFGPU_BANDS * sizeof(CfgpuBand);
constexpr u64 CFGPU_READBACK_LP = 880;     // Lp's place in read-back B
constexpr u64 CFGPU_EXTRA_WORDS = 1728;    // capacity beyond half the coefficients
constexpr u32 CFGPU_MAX_GROUPS = 65535;    // groups of one dispatch every card takes

struct CfgpuSlot {
    u32 out, bands, info, lp;    // shader-storage buffers
    u32 read_a, read_b;          // read-back buffers
    void *fence;                 // GLsync of the last submit, or null
    int submitted;
    u64 copied_words;            // Out words copied at submit
    const u8 *map_a, *map_b;     // mapped read-backs, or null
};

struct CfgpuEncoder {
    i32 width, height, coded_height, is422, level, slots;
    CfencContext *cf;            // sizes, limits and the sample assembly
    i32 ch_width[3];
    // Per channel and transform level (0 finest): band size and quantisers.
    i32 band_w[3][3], band_h[3][3];
    i32 quant[3][3][3];
    CfgpuBand band[CFGPU_BANDS];
    u32 lp_bytes[3], lp_wordoff[3];
    u32 lp_words;                // all three streams
    u64 coefficients;            // Coef entries, every band starting even
    u32 chunks;
    u32 *chunk_table;            // {first coefficient, count | band << 8}
    u32 programs[CFGPU_PROGRAMS];
    i32 loc[CFGPU_PROGRAMS][CFGPU_UNIFORMS];
    u32 band_end_code;
    i32 band_end_bits;
    i32 int64;                   // 1: the code writer's accumulator is 64-bit
    u32 cap_max, cap;            // output capacity in words
    u64 last_words;              // words of the last collected frame
    i64 block_limit;             // largest storage block the card takes
    u32 clear_groups;            // groups of the clearing pass
    // Shared buffers: horizontal outputs, low-pass planes of levels 1..3,
    // coefficients, chunk table and the entropy stage's arrays, code tables.
    u32 lb, hb, llout[3], coef, chunk_buf, first, key, pkey, ibits, cbits, off, scan, run, val;
    CfgpuSlot slot[CFGPU_MAX_SLOTS];
};

// ---- Test switches -----------------------------------------------------------

// What tests change in the encoders created from then on; all zero (always,
// outside tests): the card's own limits and the programs' own files.
struct CfgpuSwitches {
    i64 block_limit;                  // the storage-block limit instead of the card's
    const char *file[CFGPU_PROGRAMS]; // programs read from shaders/<name> instead
    u32 max_capacity;                 // at most this many words of output capacity
    bool pair_words;                  // codes through the pair of 32-bit words always
    bool fail_gl;                     // the next create leaves an OpenGL error pending
    u32 max_groups;                   // the clearing pass runs at most this many groups
};
extern CfgpuSwitches cfgpu_switches;
// Buffers of cfgpu alive now (made and not yet deleted).
extern i64 cfgpu_live_buffers;

enum CfgpuTestBuffer : int {
    CFGPU_TEST_COEF = 0,     // Coef, coefficients * 2 bytes
    CFGPU_TEST_LLOUT1 = 1,   // low-pass plane of level 1 (2, 3 follow)
    CFGPU_TEST_LP = 4,       // the slot's Lp, lp_words * 4 bytes
};

#ifdef VX_TESTING
#include <GL/glcorearb.h>

#include "core/develop/gpu/gl_functions.h"

// The storage-block limit create reads from the card is replaced by `bytes`
// (0: the card's own again).
inline void cfgpu_test_block_limit(int64_t bytes) { cfgpu_switches.block_limit = bytes; }
// Program `index` is read from shaders/<name> instead (null: its own file).
inline void cfgpu_test_program_file(int index, const char *name)
{
    if (index >= 0 && index < CFGPU_PROGRAMS)
        cfgpu_switches.file[index] = name;
}
// Encoders created from now on have at most `words` of output capacity (0:
// the full capacity again).
inline void cfgpu_test_max_capacity(uint32_t words) { cfgpu_switches.max_capacity = words; }
// Encoders created from now on write codes through the pair of 32-bit words
// even where the context offers 64-bit integers (false: the 64-bit
// accumulator again where offered).
inline void cfgpu_test_pair_words(bool on) { cfgpu_switches.pair_words = on; }
// Encoders created from now on clear their output in at most `groups`
// groups (0: as many as every card takes again).
inline void cfgpu_test_max_groups(uint32_t groups) { cfgpu_switches.max_groups = groups; }
// The next create leaves an OpenGL error pending once its buffers are made.
inline void cfgpu_test_fail_gl() { cfgpu_switches.fail_gl = true; }
inline int64_t cfgpu_test_live_buffers() { return cfgpu_live_buffers; }
// Copies `bytes` from the start of a buffer after the card has finished
// writing it. 0, or -1 for a bad buffer, slot or size.
inline int cfgpu_test_read(CfgpuEncoder *enc, int which, int slot, void *out, size_t bytes)
{
    if (!enc || !out || slot < 0 || slot >= enc->slots)
        return -1;
    u32 buffer = 0;
    u64 size = 0;
    if (which == CFGPU_TEST_COEF) {
        buffer = enc->coef;
        size = enc->coefficients * 2;
    } else if (which >= CFGPU_TEST_LLOUT1 && which < CFGPU_TEST_LLOUT1 + 3) {
        const int k = which - CFGPU_TEST_LLOUT1;
        buffer = enc->llout[k];
        size = (u64)(enc->ch_width[0] >> (k + 1)) * (u64)(enc->coded_height >> (k + 1)) * 4;
    } else if (which == CFGPU_TEST_LP) {
        buffer = enc->slot[slot].lp;
        size = (u64)enc->lp_words * 4;
    }
    if (!buffer || bytes > size)
        return -1;
    vxgl.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, buffer);
    const void *p = vxgl.MapBufferRange(GL_COPY_READ_BUFFER, 0, (GLsizeiptr)bytes, GL_MAP_READ_BIT);
    if (p)
        memcpy(out, p, bytes);
    if (p)
        vxgl.UnmapBuffer(GL_COPY_READ_BUFFER);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
    return p ? 0 : -1;
}
#endif
