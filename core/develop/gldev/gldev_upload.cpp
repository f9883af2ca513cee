// Raw frames onto the card in one copy (or from an upload thread's buffer),
// and the linearisation table, uploaded only when it changes.
#include <cstdlib>
#include <cstring>

#include "core/base/vx_base.h"
#include "core/develop/gldev/gldev_internal.h"

namespace {

// Buffer bytes for a frame of n stored bytes: 4 spare bytes, so that the
// unpack may read the word after the one holding any sample's first bit
// (words are 4-aligned, so that word ends at most round4(n + 4) bytes in),
// rounded up to 16. False on overflow.
bool upload_size(u64 n, u64 *out)
{
    if (n > ~(u64)0 - 19)
        return false;
    *out = (n + 4 + 15) / 16 * 16;
    return true;
}

}  // namespace

int gldev_raw_need(const DngInfo *info, u64 *need)
{
    const u32 bits = info->bits_per_sample;
    if (info->compression != 1 || info->samples_per_pixel != 1 || bits < 1 || bits > 16 || info->tile_width ||
        info->tile_length || info->strip_count < 1 || !info->strip_offsets || !info->strip_byte_counts ||
        !info->contiguous || info->rows_per_strip < 1 || info->width < 1 || info->height < 1)
        return -1;
    const u64 row_bytes = ((u64)info->width * bits + 7) / 8;
    if (info->row_bytes != row_bytes)
        return -1;
    const i64 top = info->active_area[0], left = info->active_area[1];
    const i64 bottom = info->active_area[2], right = info->active_area[3];
    if (top < 0 || left < 0 || bottom <= top || right <= left || bottom > (i64)info->height ||
        right > (i64)info->width)
        return -1;
    // Stored row r lies at r x row_bytes from the first strip only when every
    // strip before the one holding the last active row has exactly its rows.
    const u64 rps = info->rows_per_strip;
    const u64 last_strip = ((u64)bottom - 1) / rps;
    if (last_strip >= info->strip_count)
        return -1;
    u64 strip_bytes;
    if (!vx_mul_u64(rps, row_bytes, &strip_bytes))
        return -1;
    for (u64 i = 0; i < last_strip; i++)
        if (info->strip_byte_counts[i] != strip_bytes)
            return -1;
    // The last active row up to its last active sample.
    u64 n;
    if (!vx_mul_u64((u64)bottom - 1, row_bytes, &n) || !vx_add_u64(n, ((u64)right * bits + 7) / 8, &n) ||
        n > info->data_bytes)
        return -1;
    *need = n;
    return 0;
}

int gldev_raw_upload_span(const DngInfo *info, size_t *offset, size_t *bytes, size_t *upload_bytes)
{
    u64 need, up;
    if (gldev_raw_need(info, &need) != 0 || !upload_size(info->data_bytes, &up) || up > SIZE_MAX ||
        info->strip_offsets[0] > SIZE_MAX)
        return -1;
    *offset = (size_t)info->strip_offsets[0];
    *bytes = (size_t)info->data_bytes;
    *upload_bytes = (size_t)up;
    return 0;
}

int gldev_upload_raw(GlPipeline *p, const void *base, const DngInfo *info)
{
    size_t offset, bytes, up;
    if (gldev_raw_upload_span(info, &offset, &bytes, &up) != 0)
        return -1;
    if ((u64)up > (u64)p->max_ssbo)
        return -2;
    p->caller_raw = 0;
    p->raw_ready = 0;
    if (!p->raw_buffer) {
        vxgl.GenBuffers(1, &p->raw_buffer);
        p->raw_capacity = 0;
    }
    // Errors of earlier frames are the development's to drain (it drains
    // them before it starts), so any error now is this upload's.
    gldev_drain_errors();
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, p->raw_buffer);
    if (up > p->raw_capacity) {
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)up, nullptr, GL_STREAM_DRAW);
        p->raw_capacity = up;
    }
    vxgl.BufferSubData(GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)bytes, (const u8 *)base + offset);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    if (gldev_drain_errors() != GL_NO_ERROR) {
        // A store the driver refused (out of memory) leaves an empty buffer:
        // the frame is not developed from it, and the next frame stores the
        // buffer again instead of copying into the empty one for good.
        p->raw_capacity = 0;
        return -1;
    }
    p->raw_ready = bytes;
    return gldev_upload_lin_table(p, info);
}

int gldev_use_raw_buffer(GlPipeline *p, GLuint buffer, const DngInfo *info)
{
    size_t offset, bytes, up;
    if (gldev_raw_upload_span(info, &offset, &bytes, &up) != 0)
        return -1;
    if (!buffer || (u64)up > (u64)p->max_ssbo)
        return -2;
    p->caller_raw = buffer;
    p->raw_ready = bytes;
    return gldev_upload_lin_table(p, info);
}

int gldev_upload_lin_table(GlPipeline *p, const DngInfo *info)
{
    if (!info->linearization || info->n_linearization == 0)
        return 0;
    const u32 n = info->n_linearization < GLDEV_LIN_ENTRIES ? info->n_linearization : GLDEV_LIN_ENTRIES;
    if (n == p->n_lin_copy && p->lin_copy && memcmp(p->lin_copy, info->linearization, n * sizeof(u16)) == 0)
        return 0;
    const u32 words = (n + 1) / 2;
    u32 *packed = (u32 *)malloc(words * sizeof(u32));
    if (!packed)
        return -1;
    for (u32 k = 0; k < words; k++) {
        const u32 lo = info->linearization[2 * k];
        const u32 hi = 2 * k + 1 < n ? info->linearization[2 * k + 1] : 0;
        packed[k] = lo | hi << 16;
    }
    gldev_drain_errors();
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, p->lin_buffer);
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(words * sizeof(u32)), packed, GL_STATIC_DRAW);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    free(packed);
    if (gldev_drain_errors() != GL_NO_ERROR) {
        // A refused store holds no table: it is not taken for this one, so
        // the next frame with the same table stores it again.
        p->n_lin_copy = 0;
        return -1;
    }
    // Without the copy the next table is uploaded again.
    u16 *copy = (u16 *)realloc(p->lin_copy, n * sizeof(u16));
    if (copy) {
        memcpy(copy, info->linearization, n * sizeof(u16));
        p->lin_copy = copy;
        p->n_lin_copy = n;
    } else {
        p->n_lin_copy = 0;
    }
    return 0;
}
