// The GPU CineForm encoder's record: band, chunk and low-pass layout from the
// processor encoder's sizes, the checks against the card's storage-block
// limit, the programs, every buffer, and their release.
#include <GL/glcorearb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "converter/cfgpu/cfgpu_internal.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gpu/gl_functions.h"

// Creating an encoder settles every size by arithmetic first and asks the card for memory last.
// cfgpu_create takes the coded height from the processor encoder, plan_layout fills in bands,
// capacity and group counts, and check_limits refuses what the card cannot address. Only then are
// the chunk table, programs and buffers made from the same numbers. The record starts zeroed and
// zero means "not made yet", so cfgpu_free can undo a build that stopped at any step.
const char *const cfgpu_uniform_names[CFGPU_UNIFORMS] = {
    "uW", "uH", "uHreal", "uM", "uHH", "uPre", "uK", "uC", "uYuv", "uImgW",
    "uOff", "uBase", "uD", "uN", "uLpOff", "uNB", "uEndB", "uEndS", "uCap",
};

// Indexed by CfgpuProgram, so the order here must follow that enum; build_program puts "cfgpu/" in
// front.
const char *const cfgpu_program_files[CFGPU_PROGRAMS] = {
    "horizontal.comp", "vertical.comp", "lowpass.comp", "chunk_bits.comp", "key_blocks.comp",
    "key_top.comp",    "key_finish.comp", "sum_blocks.comp", "sum_top.comp", "sum_add.comp",
    "band_layout.comp", "clear.comp",   "write_chunks.comp", "band_end.comp",
};

CfgpuSwitches cfgpu_switches;
// A plain counter without locking: make_buffer and delete_buffer are called only on the thread
// that owns the context.
i64 cfgpu_live_buffers;

namespace {

// GetError hands out one recorded error per call, so a single call may leave others behind.
void clear_errors()
{
    // Bounded: a lost context may keep reporting.
    for (int i = 0; i < 64 && vxgl.GetError() != GL_NO_ERROR; i++) {
    }
}

// A buffer of `bytes` (16 when 0), filled from data when given.
u32 make_buffer(u64 bytes, GLenum usage, const void *data)
{
    GLuint b = 0;
    vxgl.GenBuffers(1, &b);
    if (!b)
        return 0;
    // Counted as soon as the name exists: if BufferData then runs out of memory, the name is still
    // deleted later and the count returns to its old value.
    cfgpu_live_buffers++;
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, b);
    vxgl.BufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)(bytes ? bytes : 16), data, usage);
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    return b;
}

// Takes the address so the field goes back to 0; a name that was never made, or is already
// deleted, is skipped and not counted twice.
void delete_buffer(u32 *b)
{
    if (!*b)
        return;
    GLuint name = *b;
    vxgl.DeleteBuffers(1, &name);
    cfgpu_live_buffers--;
    *b = 0;
}

// Band sizes, quantisers, records with even starts, low-pass streams and the
// chunk count. Sizes come from the processor encoder's checked limits, so
// every product fits 64 bits.
void plan_layout(CfgpuEncoder *e)
{
    // Channel 0 uses the luma row; channels 1 and 2 use the chroma row, in 4:4:4 as well.
    const u16 *q_luma = cfenc_quantisers[e->is422][e->level - CFENC_LEVEL_MIN][0];
    const u16 *q_chroma = cfenc_quantisers[e->is422][e->level - CFENC_LEVEL_MIN][1];
    u64 start = 0, chunks = 0;
    u32 lp_words = 0;
    for (int c = 0; c < 3; c++) {
        e->ch_width[c] = e->is422 && c > 0 ? e->width / 2 : e->width;
        const u16 *q = c ? q_chroma : q_luma;
        for (int w = 0; w < 3; w++) {
            // Each transform level halves both sides: a channel 1920 wide has bands 960, 480 and
            // 240 wide for w = 0, 1, 2.
            e->band_w[c][w] = e->ch_width[c] >> (w + 1);
            e->band_h[c][w] = e->coded_height >> (w + 1);
            for (int b = 0; b < 3; b++) {
                // The quantiser row lists the coarsest level first while w counts from the finest,
                // so w = 0 reads entries 6 to 8 and w = 2 reads entries 0 to 2.
                e->quant[c][w][b] = q[3 * (2 - w) + b];
                // Bands are numbered by channel, then level, then band: c = 1, w = 2, b = 0 is
                // band 15. collect walks the same numbering when it takes each band's end from the
                // next band's start.
                CfgpuBand &r = e->band[9 * c + 3 * w + b];
                const u64 n = (u64)e->band_w[c][w] * (u64)e->band_h[c][w];
                r.start = (u32)start;
                r.m = (u32)e->band_w[c][w];
                r.rows = (u32)e->band_h[c][w];
                r.mp = (r.m + 7) & ~7u;
                r.c0 = (u32)chunks;
                // Chunks never cross a band: 100 coefficients take 4 chunks, the last holding 4,
                // and the next band begins a new chunk.
                chunks += (n + CFGPU_CHUNK - 1) / CFGPU_CHUNK;
                r.c1 = (u32)chunks;
                // Rounds up to an even index: a band of 15 from 0 puts the next at 16. With two
                // bytes per coefficient, every band thus starts on a 32-bit word.
                start = (start + n + 1) & ~(u64)1;
            }
        }
        const u64 lp_n = (u64)(e->ch_width[c] >> 3) * (u64)(e->coded_height >> 3);
        // Two bytes per low-pass sample, padded to whole words: 15 samples are 30 bytes, stored as
        // 32. The offsets below can therefore count words.
        e->lp_bytes[c] = (u32)((lp_n * 2 + 3) & ~(u64)3);
        e->lp_wordoff[c] = lp_words;
        lp_words += e->lp_bytes[c] / 4;
    }
    e->lp_words = lp_words;
    e->coefficients = start;
    e->chunks = (u32)chunks;
    // Half a word per coefficient, that is 16 bits each on average, plus a fixed extra. A frame
    // that needs more is given back by collect rather than written past the end.
    e->cap_max = (u32)(start / 2 + CFGPU_EXTRA_WORDS);
    if (cfgpu_switches.max_capacity && cfgpu_switches.max_capacity < e->cap_max)
        e->cap_max = cfgpu_switches.max_capacity;
    e->cap = e->cap_max;
    // Large frames have more output words than one dispatch may have groups
    // of 256; the clearing pass then goes over them in strides.
    const u32 groups_limit = cfgpu_switches.max_groups && cfgpu_switches.max_groups < CFGPU_MAX_GROUPS
                                 ? cfgpu_switches.max_groups
                                 : CFGPU_MAX_GROUPS;
    // Rounded up so a partial last group is still cleared: 1000 words need 4 groups of 256.
    const u64 clear_groups = ((u64)e->cap_max + 255) / 256;
    e->clear_groups = clear_groups < groups_limit ? (u32)clear_groups : groups_limit;
    e->band_end_code = CFENC_BAND_END_CODE;
    e->band_end_bits = CFENC_BAND_END_BITS;
}

// Every storage block the programs bind must fit the card's limit: a shader
// reading past it gets undefined data, not an error. Chunk keys hold a
// band's padded positions below bit 24. 0, or -1 with the message.
int check_limits(const CfgpuEncoder *e, char *err, int errlen)
{
    // make_buffers sizes lb and hb with this same formula, so the two must change together.
    const u64 half_row = (u64)(e->width / 2) * (u64)e->coded_height * 4;
    // The low-pass planes and the per-chunk arrays are left out because each is smaller than a
    // block listed here: a plane than the horizontal outputs, an array of 4 bytes per chunk than
    // the chunk table.
    const struct {
        const char *what;
        u64 bytes;
    } blocks[] = {
        {"the frame", (u64)e->width * (u64)e->height * 6},
        {"the horizontal outputs", half_row},
        {"the coefficients", e->coefficients * 2 + 4},
        {"the chunk table", (u64)e->chunks * 8},
        {"the output words", (u64)e->cap_max * 4},
        {"the low-pass streams", (u64)e->lp_words * 4 + 16},
    };
    for (const auto &b : blocks)
        if (b.bytes > (u64)e->block_limit) {
            vx_err(err, errlen, "cfgpu: size %dx%d: a storage block of %llu bytes (%s) exceeds the card's limit of %lld",
                   e->width, e->height, (unsigned long long)b.bytes, b.what, (long long)e->block_limit);
            return -1;
        }
    // Bit positions in the output are 32-bit on the card.
    if (e->cap_max >= CFGPU_BIT_WORDS) {
        vx_err(err, errlen, "cfgpu: size %dx%d: %u output words, more than 32-bit bit positions reach", e->width,
               e->height, e->cap_max);
        return -1;
    }
    for (int k = 0; k < CFGPU_BANDS; k++) {
        const CfgpuBand &b = e->band[k];
        // Counted with the padded width, since keys number padded positions. A band of 4096 by
        // 4096 holds exactly 2^24 and is refused.
        const u64 positions = (u64)b.rows * b.mp;
        if (positions >= CFGPU_KEY_POSITIONS) {
            vx_err(err, errlen, "cfgpu: size %dx%d: band %d holds %llu positions, more than chunk keys can hold",
                   e->width, e->height, k, (unsigned long long)positions);
            return -1;
        }
    }
    return 0;
}

u32 *make_chunk_table(const CfgpuEncoder *e)
{
    // The 8 spare bytes keep the request above zero, so null can only mean that memory ran out.
    u32 *t = (u32 *)malloc((size_t)e->chunks * 8 + 8);
    if (!t)
        return nullptr;
    for (int k = 0; k < CFGPU_BANDS; k++) {
        const CfgpuBand &b = e->band[k];
        const u64 n = (u64)b.m * b.rows;
        for (u32 c = b.c0; c < b.c1; c++) {
            // plan_layout's chunk range keeps first below n, so the subtraction that follows
            // cannot wrap.
            const u64 first = (u64)(c - b.c0) * CFGPU_CHUNK;
            const u64 count = n - first < CFGPU_CHUNK ? n - first : CFGPU_CHUNK;
            t[2 * c] = (u32)(b.start + first);
            // The count is at most 32 and stays below bit 8, where the band number begins. For a
            // band starting at 200 with 100 coefficients, the fourth chunk is {296, 4 | band <<
            // 8}.
            t[2 * c + 1] = (u32)count | (u32)k << 8;
        }
    }
    return t;
}

// Put after the version line of every program when the context offers
// 64-bit integers: the code writer then accumulates in one 64-bit value.
const char k_int64_lines[] = "#extension GL_ARB_gpu_shader_int64 : require\n#define CFGPU_INT64 1\n";

// Whether the context compiles compute programs with 64-bit integers. A
// plain OpenGL 4.3 context need not; the code writer then uses 32-bit words.
bool offers_int64()
{
    // "require" makes compilation fail where the extension is absent, and the shift by 33 needs
    // more than 32 bits. A failed compile only sets the shader's status and raises no OpenGL
    // error, so create can go on.
    static const char probe[] = "#version 430\n#extension GL_ARB_gpu_shader_int64 : require\n"
                                "layout(local_size_x = 1) in;\n"
                                "layout(std430, binding = 0) buffer B { uint b[]; };\n"
                                "void main() { uint64_t v = uint64_t(b[0]) << 33; b[0] = uint(v >> 33); }\n";
    GLuint s = vxgl.CreateShader(GL_COMPUTE_SHADER);
    if (!s)
        return false;
    const char *parts[1] = {probe};
    vxgl.ShaderSource(s, 1, parts, nullptr);
    vxgl.CompileShader(s);
    GLint ok = 0;
    vxgl.GetShaderiv(s, GL_COMPILE_STATUS, &ok);
    vxgl.DeleteShader(s);
    return ok != 0;
}

GLuint build_program(int index, bool int64, char *err, int errlen)
{
    char name[96];
    const char *file = cfgpu_switches.file[index];
    snprintf(name, sizeof name, "cfgpu/%s", file ? file : cfgpu_program_files[index]);
    char why[512] = "";
    char *text = gldev_shader_text(name, why, sizeof why);
    if (!text) {
        vx_err(err, errlen, "cfgpu: shader: %s", why);
        return 0;
    }
    // The version line stays first; the 64-bit lines follow it.
    const char *nl = strchr(text, '\n');
    // Length including the newline: "#version 430" and its line end give 13. GLSL wants #extension
    // lines before any other code, hence the split here.
    const GLint head = nl ? (GLint)(nl - text + 1) : (GLint)strlen(text);
    const char *parts[3] = {text, int64 ? k_int64_lines : "", text + head};
    // A length of -1 tells OpenGL that the part ends at its zero byte.
    const GLint lengths[3] = {head, -1, -1};
    char log[GLDEV_LOG_CHARS + 1] = "";
    GldevBuildStage stage = GLDEV_BUILD_COMPILE;
    GLuint program = gldev_compute_from_parts(parts, lengths, 3, &stage, log, sizeof log);
    free(text);
    if (!program && stage == GLDEV_BUILD_COMPILE)
        vx_err(err, errlen, "cfgpu: shader: %s", log);
    else if (!program)
        vx_err(err, errlen, "cfgpu: program not linked: %s", log);
    return program;
}

// The run table as {code, bits | zeros << 8} and the value table as
// {code, bits}, the layouts the programs read.
void fill_code_tables(u32 *run, u32 *val)
{
    const CfencRunEntry *r = nullptr;
    const CfencCodeEntry *v = nullptr;
    cfenc_tables(&r, &v);
    for (int i = 0; i < CFENC_RUN_ENTRIES; i++) {
        run[2 * i] = r[i].code;
        // Bits take the low byte and zeros the bits above: 7 bits for 12 zeros would be stored as
        // 7 + 12 * 256 = 3079.
        run[2 * i + 1] = (u32)r[i].bits | (u32)r[i].zeros << 8;
    }
    for (int i = 0; i < CFENC_VALUE_ENTRIES; i++) {
        val[2 * i] = v[i].code;
        val[2 * i + 1] = v[i].bits;
    }
}

// Single calls are not checked; an allocation failure stays recorded in OpenGL and is picked up by
// the one GetError at the end.
int make_buffers(CfgpuEncoder *e)
{
    u32 run[2 * CFENC_RUN_ENTRIES], val[2 * CFENC_VALUE_ENTRIES];
    fill_code_tables(run, val);
    const u64 chunks = e->chunks;
    const u64 half_row = (u64)(e->width / 2) * (u64)e->coded_height * 4;
    e->lb = make_buffer(half_row, GL_DYNAMIC_COPY, nullptr);
    e->hb = make_buffer(half_row, GL_DYNAMIC_COPY, nullptr);
    for (int k = 0; k < 3; k++) {
        // Sized from channel 0, the widest, so the same planes can hold any of the three channels.
        const u64 plane = (u64)(e->ch_width[0] >> (k + 1)) * (u64)(e->coded_height >> (k + 1));
        e->llout[k] = make_buffer(plane * 4, GL_DYNAMIC_COPY, nullptr);
    }
    e->coef = make_buffer(e->coefficients * 2 + 4, GL_DYNAMIC_COPY, nullptr);
    e->chunk_buf = make_buffer(chunks * 8, GL_STATIC_DRAW, e->chunk_table);
    u32 *per_chunk[] = {&e->first, &e->key, &e->pkey, &e->ibits, &e->cbits, &e->off};
    for (u32 *b : per_chunk)
        *b = make_buffer(chunks * 4, GL_DYNAMIC_COPY, nullptr);
    // One word per block of 1024 chunks, plus two: 5000 chunks fill 5 blocks and get 24 bytes, or
    // 6 words.
    e->scan = make_buffer(((chunks >> 8) & ~(u64)3) + 8, GL_DYNAMIC_COPY, nullptr);
    e->run = make_buffer(sizeof run, GL_STATIC_DRAW, run);
    e->val = make_buffer(sizeof val, GL_STATIC_DRAW, val);
    for (int i = 0; i < e->slots; i++) {
        CfgpuSlot *s = &e->slot[i];
        s->out = make_buffer((u64)e->cap_max * 4, GL_DYNAMIC_COPY, nullptr);
        // Starts with the planned layout; wordoff and tokbits are still zero here, as they belong
        // to each frame.
        s->bands = make_buffer(CFGPU_BAND_BYTES, GL_DYNAMIC_COPY, e->band);
        s->info = make_buffer(16, GL_DYNAMIC_COPY, nullptr);
        s->lp = make_buffer((u64)e->lp_words * 4 + 16, GL_DYNAMIC_COPY, nullptr);
        // One word more than the output, matching collect, which maps words * 4 + 4 bytes and so
        // never asks for an empty range.
        s->read_a = make_buffer((u64)e->cap_max * 4 + 4, GL_STREAM_READ, nullptr);
        // The front 880 bytes are the 16 of info and 27 bands of 32 bytes; the low-pass streams
        // follow.
        s->read_b = make_buffer((u64)e->lp_words * 4 + CFGPU_READBACK_LP, GL_STREAM_READ, nullptr);
    }
    return vxgl.GetError() == GL_NO_ERROR ? 0 : -1;
}

}  // namespace

CfgpuEncoder *cfgpu_create(int width, int height, int is422, int level, int slots, char *err, int errlen)
{
    if (slots < 1 || slots > CFGPU_MAX_SLOTS) {
        vx_err(err, errlen, "cfgpu: slots %d", slots);
        return nullptr;
    }
    CfgpuEncoder *e = (CfgpuEncoder *)calloc(1, sizeof *e);
    if (!e)
        return nullptr;
    // Set before the first jump to fail, because cfgpu_free loops over this count.
    e->slots = slots;
    int rc = cfenc_create(&e->cf, width, height, is422 ? CFENC_CHROMA_422 : CFENC_CHROMA_444, level);
    if (rc != 0) {
        vx_err(err, errlen, "cfgpu: size %dx%d does not fit the encoder (%d)", width, height, rc);
        goto fail;
    }
    e->width = width;
    e->height = height;
    e->coded_height = e->cf->coded_height;
    e->is422 = is422 ? 1 : 0;
    e->level = level;
    plan_layout(e);
    // Errors left by earlier drawing code would otherwise be taken for a failure of make_buffers.
    clear_errors();
    if (cfgpu_switches.block_limit > 0) {
        e->block_limit = cfgpu_switches.block_limit;
    } else {
        // Stays 0 if the query fails, and check_limits then refuses the frame.
        GLint64 limit = 0;
        vxgl.GetInteger64v(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &limit);
        e->block_limit = limit;
    }
    if (check_limits(e, err, errlen) != 0)
        goto fail;
    e->chunk_table = make_chunk_table(e);
    if (!e->chunk_table)
        goto fail;
    e->int64 = !cfgpu_switches.pair_words && offers_int64();
    for (int p = 0; p < CFGPU_PROGRAMS; p++) {
        e->programs[p] = build_program(p, e->int64 != 0, err, errlen);
        if (!e->programs[p])
            goto fail;
        // Follows the order of CfgpuUniform. Names a program lacks give -1, which OpenGL ignores
        // when a value is set.
        for (int u = 0; u < CFGPU_UNIFORMS; u++)
            e->loc[p][u] = vxgl.GetUniformLocation(e->programs[p], cfgpu_uniform_names[u]);
    }
    rc = make_buffers(e);
    if (cfgpu_switches.fail_gl) {
        // Cleared at once, so only this create fails.
        cfgpu_switches.fail_gl = false;
        vxgl.BindBuffer(GL_NONE, 0);  // not a target: GL_INVALID_ENUM
        rc = vxgl.GetError() == GL_NO_ERROR ? rc : -1;
    }
    if (rc != 0) {
        vx_err(err, errlen, "cfgpu: GL error (GPU memory?)");
        goto fail;
    }
    return e;
// C++ forbids jumping over an initialised variable in the same scope, so new ones belong above the
// first goto or inside a block.
fail:
    cfgpu_free(e);
    // Leaves no error of this attempt for the caller's next check.
    clear_errors();
    return nullptr;
}

void cfgpu_set_cap(CfgpuEncoder *enc, uint32_t words)
{
    // Buffers are sized for cap_max, so a new cap needs no reallocation.
    if (enc)
        enc->cap = words == 0 || words > enc->cap_max ? enc->cap_max : words;
}

static void unmap_buffer(u32 buffer, const u8 **map)
{
    // The pointer is the only record that a buffer is mapped; unmapping one that is not would
    // raise an OpenGL error.
    if (!*map)
        return;
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, buffer);
    vxgl.UnmapBuffer(GL_COPY_READ_BUFFER);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
    *map = nullptr;
}

void cfgpu_unmap(CfgpuEncoder *enc, int slot)
{
    if (!enc || slot < 0 || slot >= enc->slots)
        return;
    CfgpuSlot *s = &enc->slot[slot];
    unmap_buffer(s->read_a, &s->map_a);
    unmap_buffer(s->read_b, &s->map_b);
}

void cfgpu_free(CfgpuEncoder *enc)
{
    if (!enc)
        return;
    for (int i = 0; i < enc->slots; i++) {
        CfgpuSlot *s = &enc->slot[i];
        if (s->fence)
            vxgl.DeleteSync((GLsync)s->fence);
        // Has to come before the deletion, since unmapping binds the buffers by name.
        cfgpu_unmap(enc, i);
        u32 *mine[] = {&s->out, &s->bands, &s->info, &s->lp, &s->read_a, &s->read_b};
        for (u32 *b : mine)
            delete_buffer(b);
    }
    // Every shared buffer made in make_buffers must be listed here, or it outlives the encoder.
    u32 *shared[] = {&enc->lb,    &enc->hb,  &enc->llout[0], &enc->llout[1], &enc->llout[2], &enc->coef,
                     &enc->chunk_buf, &enc->first, &enc->key, &enc->pkey, &enc->ibits, &enc->cbits,
                     &enc->off,   &enc->scan, &enc->run,     &enc->val};
    for (u32 *b : shared)
        delete_buffer(b);
    for (u32 p : enc->programs)
        if (p)
            vxgl.DeleteProgram(p);
    cfenc_free(enc->cf);
    free(enc->chunk_table);
    free(enc);
}
