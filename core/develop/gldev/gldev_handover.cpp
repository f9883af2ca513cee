// The hand-over of the output pass: the render target, the per-slot pack
// buffers with their fences (an asynchronous read-back), the per-slot
// textures, and the draw into a caller's framebuffer.
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/gldev/gldev_internal.h"

namespace {

// Waits (at most 10 s, flushing) for the slot's fence and deletes it. The
// buffer is mapped afterwards without GL_MAP_UNSYNCHRONIZED_BIT, so a wait
// that timed out still cannot hand over a frame being written.
void wait_fence(GlPipeline *p, int slot)
{
    // A slot with no fence has nothing in flight, so callers run this on any slot without checking
    // first.
    if (!p->fence[slot])
        return;
    vxgl.ClientWaitSync(p->fence[slot], GL_SYNC_FLUSH_COMMANDS_BIT, GLDEV_FENCE_WAIT_NS);
    vxgl.DeleteSync(p->fence[slot]);
    p->fence[slot] = nullptr;
}

// Binds the slot's buffer for the call and zeroes pack_map, which is what marks the slot as
// unmapped. Pointers returned earlier by gldev_map_pack_buffer for this slot are dead from here
// on.
void unmap(GlPipeline *p, int slot)
{
    if (!p->pack_map[slot])
        return;
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, p->pack[slot]);
    vxgl.UnmapBuffer(GL_PIXEL_PACK_BUFFER);
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    p->pack_map[slot] = nullptr;
}

// Every slot's fence waited for and deleted, its buffer unmapped and
// deleted.
void free_pack_buffers(GlPipeline *p)
{
    for (int s = 0; s < GLDEV_MAX_SLOTS; s++) {
        wait_fence(p, s);
        unmap(p, s);
        if (p->pack[s])
            vxgl.DeleteBuffers(1, &p->pack[s]);
        p->pack[s] = 0;
        p->pack_written[s] = 0;
    }
    // A size of 0 makes the next gldev_ensure_targets build the buffers again, whatever size it is
    // asked for.
    p->pack_bytes = 0;
}

// Framebuffers go before the textures attached to them. The sizes drop to 0, which no valid output
// has, so gldev_output_to_texture sees a mismatch on its next call and starts afresh.
void free_slot_textures(GlPipeline *p)
{
    for (int s = 0; s < GLDEV_MAX_SLOTS; s++) {
        if (p->slot_fb[s])
            vxgl.DeleteFramebuffers(1, &p->slot_fb[s]);
        if (p->slot_tex[s])
            vxgl.DeleteTextures(1, &p->slot_tex[s]);
        p->slot_fb[s] = p->slot_tex[s] = 0;
    }
    p->slot_w = p->slot_h = 0;
}

// Works on a half-made target too: ensure_render_target calls it when the texture exists but its
// framebuffer could not be made.
void free_render_target(GlPipeline *p)
{
    if (p->render_fb)
        vxgl.DeleteFramebuffers(1, &p->render_fb);
    if (p->render_tex)
        vxgl.DeleteTextures(1, &p->render_tex);
    p->render_fb = p->render_tex = 0;
    p->render_w = p->render_h = 0;
}

// A framebuffer over texture: 0 when incomplete (nothing left behind).
GLuint make_framebuffer(GLuint texture)
{
    GLuint fb = 0;
    vxgl.GenFramebuffers(1, &fb);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, fb);
    vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    const GLenum status = vxgl.CheckFramebufferStatus(GL_FRAMEBUFFER);
    // Framebuffer 0 is bound again before the status is judged, so neither outcome leaves the new
    // object bound.
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (status != GL_FRAMEBUFFER_COMPLETE) {
        vxgl.DeleteFramebuffers(1, &fb);
        return 0;
    }
    return fb;
}

// The checks every hand-over makes first, the pending errors drained.
bool output_ok(const GlPipeline *p, int slot, int width, int height)
{
    // Draining here means that an error found after the pass comes from the hand-over itself and
    // not from earlier GL work. linear_tex must exist because it is the picture the pass samples.
    gldev_drain_errors();
    return width >= 1 && height >= 1 && slot >= 0 && slot < p->slots && p->linear_tex;
}

// The render target alone at W x H.
int ensure_render_target(GlPipeline *p, int width, int height)
{
    // The match is exact, not "large enough": the read-back and the blit both take the whole
    // target from 0, 0.
    if (p->render_fb && p->render_w == width && p->render_h == height)
        return 0;
    free_render_target(p);
    p->render_tex = gldev_make_texture(GL_RGBA16, width, height);
    if (p->render_tex)
        p->render_fb = make_framebuffer(p->render_tex);
    // Catches both failures, since render_fb stays 0 when the texture could not be made.
    if (!p->render_fb) {
        free_render_target(p);
        return -1;
    }
    p->render_w = width;
    p->render_h = height;
    return 0;
}

// The pass into the render target (bound while it runs).
int pass_into_render_target(GlPipeline *p, int width, int height, int profile, int tone, float white)
{
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, p->render_fb);
    const int rc = gldev_output_pass(p, width, height, profile, tone, white);
    return rc;
}

}  // namespace

void gldev_free_targets(GlPipeline *p)
{
    free_pack_buffers(p);
    free_slot_textures(p);
    free_render_target(p);
}

// The flag is reduced to 0 or 1 so that the comparison holds for any non-zero value. The usage is
// fixed when BufferData makes the storage, so a change drops every pack buffer, with the frames
// they hold and their mappings, and the next gldev_ensure_targets makes new ones.
void gldev_set_pack_usage(GlPipeline *p, int copy_on_card)
{
    copy_on_card = copy_on_card ? 1 : 0;
    if (copy_on_card == p->pack_usage)
        return;
    p->pack_usage = copy_on_card;
    free_pack_buffers(p);
}

int gldev_ensure_targets(GlPipeline *p, int width, int height)
{
    if (width < 1 || height < 1 || width > p->max_viewport || height > p->max_viewport)
        return -1;
    if (ensure_render_target(p, width, height) != 0)
        return -1;
    // Three 16-bit channels take 6 bytes a pixel: 1920 x 1080 needs 12441600 bytes, 12441604 with
    // the 4 added. The product is taken in u64 so that large sides do not overflow an int.
    const u64 need = (u64)width * (u64)height * 6 + 4;
    // Buffers only grow. A smaller output reuses them, and pack_written tells how much of one is
    // filled.
    if (p->pack_bytes >= need)
        return 0;
    // Growing replaces the buffers of all slots, so frames not yet read and pointers still mapped
    // in other slots are lost as well.
    free_pack_buffers(p);
    const GLenum usage = p->pack_usage ? GL_DYNAMIC_COPY : GL_STREAM_READ;
    gldev_drain_errors();
    for (int s = 0; s < p->slots; s++) {
        vxgl.GenBuffers(1, &p->pack[s]);
        vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, p->pack[s]);
        vxgl.BufferData(GL_PIXEL_PACK_BUFFER, (GLsizeiptr)need, nullptr, usage);
    }
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    // BufferData reports a lack of memory only as a GL error. All slots are released then and
    // pack_bytes stays 0, so the next call tries again.
    if (gldev_drain_errors() != GL_NO_ERROR) {
        free_pack_buffers(p);
        return -1;
    }
    p->pack_bytes = need;
    return 0;
}

int gldev_output_to_pack_buffer(GlPipeline *p, int slot, int width, int height, int profile, int tone, float white)
{
    if (!output_ok(p, slot, width, height) || gldev_ensure_targets(p, width, height) != 0)
        return -1;
    // ReadPixels into a mapped buffer is a GL error, so the mapping goes first, then the fence of
    // the slot's previous frame.
    unmap(p, slot);
    wait_fence(p, slot);
    // Cleared before the pass, so if anything below fails gldev_map_pack_buffer returns null
    // instead of an older frame.
    p->pack_written[slot] = 0;
    if (pass_into_render_target(p, width, height, profile, tone, white) != 0) {
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        return -1;
    }
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, p->pack[slot]);
    // Rows must be tightly packed to fit the size computed above. A width of 5 gives rows of 30
    // bytes, which the default alignment of 4 would pad to 32.
    vxgl.PixelStorei(GL_PACK_ALIGNMENT, 2);
    vxgl.PixelStorei(GL_PACK_ROW_LENGTH, 0);
    // With a pack buffer bound, the null pointer is an offset of 0 into it, and the call can
    // return before the copy is done. The fence that follows marks its end.
    vxgl.ReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_SHORT, nullptr);
    vxgl.PixelStorei(GL_PACK_ALIGNMENT, 4);
    p->fence[slot] = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
    // Sends the commands and the fence to the driver now, so the copy proceeds while the caller
    // does other work.
    vxgl.Flush();
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    if (gldev_drain_errors() != GL_NO_ERROR)
        return -1;
    p->pack_written[slot] = (u64)width * (u64)height * 6;
    return 0;
}

const uint16_t *gldev_map_pack_buffer(GlPipeline *p, int slot)
{
    if (slot < 0 || slot >= p->slots || !p->pack[slot] || !p->pack_written[slot])
        return nullptr;
    // A slot that is already mapped returns the same pointer, since mapping a buffer twice is an
    // error. It stays valid until the slot is written again or the buffers are freed.
    if (p->pack_map[slot])
        return (const uint16_t *)p->pack_map[slot];
    wait_fence(p, slot);
    gldev_drain_errors();
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, p->pack[slot]);
    p->pack_map[slot] = vxgl.MapBufferRange(GL_PIXEL_PACK_BUFFER, 0, (GLsizeiptr)p->pack_written[slot], GL_MAP_READ_BIT);
    vxgl.BindBuffer(GL_PIXEL_PACK_BUFFER, 0);
    if (gldev_drain_errors() != GL_NO_ERROR && p->pack_map[slot])
        unmap(p, slot);
    return (const uint16_t *)p->pack_map[slot];
}

int gldev_output_to_texture(GlPipeline *p, int slot, int width, int height, int profile, int tone, float white)
{
    if (!output_ok(p, slot, width, height) || width > p->max_viewport || height > p->max_viewport)
        return -1;
    // All slots share one size and format. A change of either deletes the textures of every slot,
    // including names already given out by gldev_slot_texture.
    if (p->slot_w != width || p->slot_h != height || p->slot_float != p->float_textures) {
        free_slot_textures(p);
        p->slot_w = width;
        p->slot_h = height;
        p->slot_float = p->float_textures;
    }
    // Each slot's texture is made at its first use, so slots that are never drawn cost no memory.
    if (!p->slot_fb[slot]) {
        if (!p->slot_tex[slot])
            p->slot_tex[slot] = gldev_make_texture(p->slot_float ? GL_RGBA32F : GL_RGBA16, width, height);
        if (p->slot_tex[slot])
            p->slot_fb[slot] = make_framebuffer(p->slot_tex[slot]);
        if (!p->slot_fb[slot]) {
            if (p->slot_tex[slot])
                vxgl.DeleteTextures(1, &p->slot_tex[slot]);
            p->slot_tex[slot] = 0;
            return -1;
        }
    }
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, p->slot_fb[slot]);
    const int rc = gldev_output_pass(p, width, height, profile, tone, white);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    return rc;
}

int gldev_output_to_framebuffer(GlPipeline *p, int width, int height, int profile, int tone, float white,
                                GLuint framebuffer, int x, int y)
{
    // The render target alone: the slots' pack buffers keep the frames they
    // hold (a display larger than the output must not re-make them under a
    // mapped slot).
    if (!output_ok(p, 0, width, height) || width > p->max_viewport || height > p->max_viewport ||
        ensure_render_target(p, width, height) != 0)
        return -1;
    // The render target is left bound by a pass that succeeds, so only this failure path has to
    // unbind it.
    if (pass_into_render_target(p, width, height, profile, tone, white) != 0) {
        vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
        return -1;
    }
    vxgl.BindFramebuffer(GL_READ_FRAMEBUFFER, p->render_fb);
    vxgl.BindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer);
    int rc = -1;
    if (vxgl.CheckFramebufferStatus(GL_DRAW_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE) {
        // The destination's y runs from y + height down to y, which flips the picture: with y = 20
        // and height = 100, source row 0 lands on row 119. Sizes are equal, so GL_NEAREST copies
        // pixels unchanged.
        vxgl.BlitFramebuffer(0, 0, width, height, x, y + height, x + width, y, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        rc = 0;
    }
    // Leaves the caller's framebuffer bound for both reading and drawing, also when it was
    // incomplete.
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    return rc == 0 && gldev_drain_errors() == GL_NO_ERROR ? 0 : -1;
}

GLuint gldev_slot_texture(const GlPipeline *p, int slot)
{
    return slot >= 0 && slot < GLDEV_MAX_SLOTS ? p->slot_tex[slot] : 0;
}
