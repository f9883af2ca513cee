// Submitting a frame to the GPU CineForm encoder: per channel the three
// wavelet levels (horizontal pass, then vertical pass with quantisation) and
// the low-pass packing; then the entropy stage (chunk lengths, two scans,
// band layout, the codes written all at once); each dispatch followed by a
// storage barrier; then the read-back copies and the slot's fence.
#include <GL/glcorearb.h>

#include <cstring>

#include "converter/cfgpu/cfgpu_internal.h"
#include "core/develop/gpu/gl_functions.h"

namespace {

void set1(const CfgpuEncoder *e, int p, int u, int v)
{
    if (e->loc[p][u] >= 0)
        vxgl.Uniform1i(e->loc[p][u], v);
}

void set3(const CfgpuEncoder *e, int p, int u, const int v[3])
{
    if (e->loc[p][u] >= 0)
        vxgl.Uniform1iv(e->loc[p][u], 3, v);
}

// At least one group, then a barrier so the next program sees the writes.
void dispatch(u64 gx, u64 gy)
{
    vxgl.DispatchCompute((GLuint)(gx ? gx : 1), (GLuint)(gy ? gy : 1), 1);
    vxgl.MemoryBarrier(GL_SHADER_STORAGE_BARRIER_BIT);
}

struct LevelSize {
    int w, h, hreal, pre;
};

// The level's input: the channel at its coded height first, then the band
// size of the level before; rows past the frame's height repeat its last.
LevelSize level_size(const CfgpuEncoder *e, int c, int w)
{
    LevelSize z;
    z.w = w == 0 ? e->ch_width[c] : e->band_w[c][w - 1];
    z.h = w == 0 ? e->coded_height : e->band_h[c][w - 1];
    z.hreal = w == 0 ? e->height : z.h;
    // Level 0 takes the samples as they are; the coarser levels shift their
    // inputs by 2, except the last level of 4:2:2.
    z.pre = w == 0 ? 0 : w == 2 && e->is422 ? 0 : 2;
    return z;
}

void set_level(const CfgpuEncoder *e, int p, const LevelSize &z, int c, int w, int off)
{
    set1(e, p, CFGPU_U_W, z.w);
    set1(e, p, CFGPU_U_H, z.h);
    set1(e, p, CFGPU_U_HREAL, z.hreal);
    set1(e, p, CFGPU_U_M, z.w / 2);
    set1(e, p, CFGPU_U_HH, z.h / 2);
    set1(e, p, CFGPU_U_PRE, z.pre);
    set1(e, p, CFGPU_U_K, w);
    set1(e, p, CFGPU_U_C, c);
    set1(e, p, CFGPU_U_YUV, e->is422);
    set1(e, p, CFGPU_U_IMGW, e->width);
    set1(e, p, CFGPU_U_OFF, off);
}

void run_transform(const CfgpuEncoder *e, int off)
{
    for (int c = 0; c < 3; c++) {
        for (int w = 0; w < 3; w++) {
            const LevelSize z = level_size(e, c, w);
            const u64 m = (u64)z.w / 2, hh = (u64)z.h / 2;
            // Level 0 reads the frame; LLin is bound anyway so that every
            // declared block has a buffer.
            vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_LLIN, e->llout[w == 0 ? 0 : w - 1]);
            vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_LLOUT, e->llout[w]);
            vxgl.UseProgram(e->programs[CFGPU_HORIZONTAL]);
            set_level(e, CFGPU_HORIZONTAL, z, c, w, off);
            dispatch((m + 63) / 64, ((u64)z.h + 3) / 4);
            vxgl.UseProgram(e->programs[CFGPU_VERTICAL]);
            set_level(e, CFGPU_VERTICAL, z, c, w, off);
            int base[3], q[3];
            for (int b = 0; b < 3; b++) {
                base[b] = (int)e->band[9 * c + 3 * w + b].start;
                q[b] = e->quant[c][w][b];
            }
            set3(e, CFGPU_VERTICAL, CFGPU_U_BASE, base);
            set3(e, CFGPU_VERTICAL, CFGPU_U_D, q);
            dispatch((m * hh / 2 + 256) >> 8, 1);
        }
        const u64 n = (u64)(e->ch_width[c] >> 3) * (u64)(e->coded_height >> 3);
        vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_LLIN, e->llout[2]);
        vxgl.UseProgram(e->programs[CFGPU_LOWPASS]);
        set1(e, CFGPU_LOWPASS, CFGPU_U_N, (int)n);
        set1(e, CFGPU_LOWPASS, CFGPU_U_LPOFF, (int)e->lp_wordoff[c]);
        dispatch((n / 2 + 256) >> 8, 1);
    }
    vxgl.UseProgram(0);
}

void set_entropy(const CfgpuEncoder *e, int p, u32 n)
{
    vxgl.UseProgram(e->programs[p]);
    set1(e, p, CFGPU_U_N, (int)n);
    set1(e, p, CFGPU_U_NB, CFGPU_BANDS);
    set1(e, p, CFGPU_U_ENDB, (int)e->band_end_code);
    set1(e, p, CFGPU_U_ENDS, e->band_end_bits);
    set1(e, p, CFGPU_U_CAP, (int)e->cap);
}

void run_entropy(const CfgpuEncoder *e)
{
    const u64 chunks = e->chunks, blocks = (chunks + 1023) / 1024;
    const struct {
        int program;
        u64 n, groups;
    } steps[] = {
        {CFGPU_CHUNK_BITS, chunks, (chunks + 127) / 128},
        {CFGPU_KEY_BLOCKS, chunks, blocks},
        {CFGPU_KEY_TOP, blocks, 1},
        {CFGPU_KEY_FINISH, chunks, (chunks + 255) / 256},
        {CFGPU_SUM_BLOCKS, chunks, blocks},
        {CFGPU_SUM_TOP, blocks, 1},
        {CFGPU_SUM_ADD, chunks, (chunks + 255) / 256},
        {CFGPU_LAYOUT, chunks, 1},
        {CFGPU_CLEAR, chunks, e->clear_groups},
        {CFGPU_WRITE, chunks, (chunks + 127) / 128},
        {CFGPU_BAND_END, chunks, 1},
    };
    for (const auto &s : steps) {
        set_entropy(e, s.program, (u32)s.n);
        dispatch(s.groups, 1);
    }
    vxgl.UseProgram(0);
}

void copy(u32 from, u32 to, u64 from_offset, u64 to_offset, u64 bytes)
{
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, from);
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, to);
    vxgl.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, (GLintptr)from_offset, (GLintptr)to_offset,
                           (GLsizeiptr)bytes);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
}

// Only the coded words cross to the processor: the first frame copies a
// quarter of the capacity, later ones the last frame's words and a margin,
// so that most frames need one copy; collect copies whatever is missing.
void copy_results(CfgpuEncoder *e, CfgpuSlot *s)
{
    vxgl.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    u64 words = e->last_words ? e->last_words + e->last_words / 4 + 262144 : e->cap_max / 4;
    if (words > e->cap)
        words = e->cap;
    s->copied_words = words;
    if (words)
        copy(s->out, s->read_a, 0, 0, words * 4);
    copy(s->info, s->read_b, 0, 0, 16);
    copy(s->bands, s->read_b, 0, 16, CFGPU_BAND_BYTES);
    copy(s->lp, s->read_b, 0, CFGPU_READBACK_LP, (u64)e->lp_words * 4);
}

void clear_errors()
{
    for (int i = 0; i < 64 && vxgl.GetError() != GL_NO_ERROR; i++) {
    }
}

}  // namespace

int cfgpu_submit(CfgpuEncoder *enc, int slot, uint32_t rgb_buffer, uint64_t offset_bytes)
{
    if (!enc || slot < 0 || slot >= enc->slots || offset_bytes % 4 != 0)
        return -1;
    // The programs index the frame in 16-bit samples from the start of the
    // bound buffer, all of which must lie inside one storage block.
    const u64 frame_bytes = (u64)enc->width * (u64)enc->height * 6;
    if (offset_bytes / 2 > 0x7FFFFFFFu || offset_bytes + frame_bytes > (u64)enc->block_limit)
        return -1;
    CfgpuSlot *s = &enc->slot[slot];
    cfgpu_unmap(enc, slot);
    clear_errors();
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_RGB, rgb_buffer);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_LB, enc->lb);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_HB, enc->hb);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_COEF, enc->coef);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_BANDS, s->bands);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_CHUNKS, enc->chunk_buf);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_FIRST, enc->first);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_KEY, enc->key);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_PKEY, enc->pkey);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_IBITS, enc->ibits);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_CBITS, enc->cbits);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_OFF, enc->off);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_S, enc->scan);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_RUN, enc->run);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_VAL, enc->val);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_OUT, s->out);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_INFO, s->info);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, CFGPU_B_LP, s->lp);
    run_transform(enc, (int)(offset_bytes / 2));
    run_entropy(enc);
    copy_results(enc, s);
    if (s->fence)
        vxgl.DeleteSync((GLsync)s->fence);
    s->fence = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    vxgl.Flush();
    s->submitted = 1;
    return vxgl.GetError() == GL_NO_ERROR && s->fence ? 0 : -1;
}
