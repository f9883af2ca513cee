// The GL-to-VA bridge of the oneVPL backend: the frame allocator that makes
// the encoder's input surfaces as VA surfaces (NV12 or P010), and the
// transfer that puts a frame lying in a GL buffer into such a surface
// without a trip through memory (each surface exported as DRM PRIME and
// imported as two EGL images, luma and chroma, bound to GL textures).
// Created and used on the converter's main thread with its GL context
// current; the runtime calls the allocator from its own threads only while
// that thread waits in a libvpl call.
#pragma once
#include <va/va.h>
#include <vpl/mfx.h>

#include "core/base/vx_base.h"

struct VplBridge;

// Null with the reason in err: "GL is not on Intel (<vendor>)" ("no
// context" without a current context), "no EGL_EXT_image_dma_buf_import",
// "oneVPL VA display / allocator: %d". On success the bridge is the
// session's frame allocator.
VplBridge *vpl_bridge_create(mfxSession session, VADisplay va, int width, int height, int ten_bit, char *err,
                             int errlen);
// count surfaces for the encoder's input (external frames). 0 / -1.
int vpl_bridge_alloc_surfaces(VplBridge *b, const mfxFrameInfo *info, int count, mfxFrameAllocResponse *response);
// Copies one frame (the Y'CbCr converter's layout) from a GL buffer into the
// surface of mid. 0 / -1.
int vpl_bridge_transfer(VplBridge *b, const mfxHDLPair *mid, u32 gl_buffer);
// Releases every surface, EGL image and GL texture; null is ignored.
void vpl_bridge_free(VplBridge *b);

// Tests only: a bridge over va without the GL gate and without a session,
// and its allocator record.
VplBridge *vpl_bridge_create_for_test(VADisplay va, int width, int height, int ten_bit);
mfxFrameAllocator *vpl_bridge_allocator(VplBridge *b);
