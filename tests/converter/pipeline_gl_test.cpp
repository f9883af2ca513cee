// The upload thread on llvmpipe: a 20-frame clip through the reader ring and
// the upload ring, each buffer holding exactly the frame's stored span, each
// frame developed from the ring's buffer equal to the same frame developed
// from memory, the buffers allocated (and mapped) once; and with the
// thread's context unusable, every frame handed on without an upload and the same pictures.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "converter/conv_reader_ring.h"
#include "converter/conv_upload_ring.h"
#include "core/clip/timeline.h"
#include "core/develop/curves.h"
#include "core/develop/gldev/developer.h"
#include "core/develop/gldev/gldev.h"
#include "core/develop/gpu/gl_context.h"
#include "tests/converter/conv_test_clip.h"
#include "tests/support/gl_fixture.h"

namespace {

struct DevDeleter {
    void operator()(Developer *d) const { dev_free(d); }
};
using DevPtr = std::unique_ptr<Developer, DevDeleter>;

DevPtr gpu_developer(const DngInfo *first)
{
    DevSettings s;
    memset(&s, 0, sizeof s);
    s.gpu = 1;
    s.use_current_context = 1;
    s.curve = CURVE_REC709;
    s.vignette = 1;
    char err[256] = "";
    Developer *d = dev_create(first, &s, err, sizeof err);
    EXPECT_NE(d, nullptr) << err;
    return DevPtr(d);
}

// The developed picture of slot 0 (RGB48).
std::vector<uint16_t> picture(Developer *d)
{
    int w = 0, h = 0;
    dev_output_size(d, &w, &h, nullptr, nullptr);
    std::vector<uint16_t> px((size_t)w * h * 3);
    if (dev_read_output(d, 0) != 0 || dev_output_rows_rgb48(d, 0, px.data(), 0, h) != 0)
        return {};
    return px;
}

// The bytes of a GL buffer, through a copy: the ring's buffer may be mapped
// by its thread.
std::vector<uint8_t> buffer_bytes(GLuint b, size_t n)
{
    std::vector<uint8_t> v(n);
    GLuint copy = 0;
    vxgl.GenBuffers(1, &copy);
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, copy);
    vxgl.BufferData(GL_COPY_WRITE_BUFFER, (GLsizeiptr)n, nullptr, GL_STREAM_READ);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, b);
    vxgl.CopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0, (GLsizeiptr)n);
    const void *p = vxgl.MapBufferRange(GL_COPY_WRITE_BUFFER, 0, (GLsizeiptr)n, GL_MAP_READ_BIT);
    if (p)
        memcpy(v.data(), p, n);
    else
        v.clear();
    vxgl.UnmapBuffer(GL_COPY_WRITE_BUFFER);
    vxgl.BindBuffer(GL_COPY_READ_BUFFER, 0);
    vxgl.BindBuffer(GL_COPY_WRITE_BUFFER, 0);
    vxgl.DeleteBuffers(1, &copy);
    return v;
}

} // namespace

class upload_ring : public vxtest::GlTest {};

TEST_F(upload_ring, FramesFromTheBuffersEqualFramesFromMemory)
{
    vxtest::TempDir dir;
    const std::string path = dir.file("u.lirvo");
    ASSERT_TRUE(convtest::make_lirvo(path, "--frames 20 --fps 30 --size 256x144 --rows 16 --content texture"));
    convtest::OpenClip c(path);
    ASSERT_TRUE(c.ok);
    for (int no_gl : {0, 1}) {
        SCOPED_TRACE(no_gl ? "no context on the thread" : "upload thread");
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        FrameSource *src = nullptr, *mem = nullptr;
        char err[256];
        ASSERT_EQ(fsrc_open(&src, fd, err, sizeof err), 0) << err;
        const int fd2 = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(fsrc_open(&mem, fd2, err, sizeof err), 0) << err;
        DevPtr ring_dev = gpu_developer(src->ops->first_dng(src));
        DevPtr mem_dev = gpu_developer(mem->ops->first_dng(mem));
        ASSERT_TRUE(ring_dev && mem_dev);

        GlSharedContext *shared = gl_create_shared_context();
        ASSERT_NE(shared, nullptr);
        upload_ring_test_no_gl(no_gl);
        ReaderRing r;
        UploadRing u;
        ASSERT_EQ(reader_ring_start(&r, src, path.c_str(), -1, 3, &c.tl, c.tl.slots, c.tl.slots, 0, 3), 0);
        ASSERT_EQ(upload_ring_start(&u, &r, shared), 0);
        upload_ring_test_no_gl(0);
        SourceFrame memory{};
        int n = 0, uploaded = 0, ok = 0;
        while (SourceFrame *f = upload_ring_take(&u, ring_dev.get(), &ok)) {
            SCOPED_TRACE("frame " + std::to_string(n));
            ASSERT_EQ(ok, 1) << src->ops->last_error(src);
            // The record goes back to the readers with the release below.
            const int index = f->index;
            const UploadSlot &slot = u.slots[n % UPLOAD_RING_BUFFERS];
            EXPECT_EQ(slot.uploaded, no_gl ? 0 : 1);
            uploaded += slot.uploaded;
            const DngInfo *info = f->samples_dng ? f->samples_dng : &f->dng;
            size_t offset = 0, bytes = 0, alloc = 0;
            ASSERT_EQ(gldev_raw_upload_span(info, &offset, &bytes, &alloc), 0);
            if (slot.uploaded) {
                const std::vector<uint8_t> held = buffer_bytes(u.buffers[n % UPLOAD_RING_BUFFERS], bytes);
                ASSERT_EQ(held.size(), bytes);
                EXPECT_EQ(memcmp(held.data(), (const uint8_t *)f->raw_data + offset, bytes), 0);
            }
            ASSERT_EQ(dev_develop(ring_dev.get(), f, 0), 0) << dev_last_error(ring_dev.get());
            dev_use_uploaded_buffer(ring_dev.get(), 0);
            upload_ring_release(&u);
            const std::vector<uint16_t> got = picture(ring_dev.get());
            reader_ring_release(&r);

            ASSERT_EQ(mem->ops->read_frame(mem, index, &memory, 0), 0);
            ASSERT_EQ(dev_develop(mem_dev.get(), &memory, 0), 0);
            const std::vector<uint16_t> want = picture(mem_dev.get());
            ASSERT_FALSE(want.empty());
            EXPECT_TRUE(got == want);
            n++;
        }
        EXPECT_EQ(n, 20);
        upload_ring_stop(&u);
        reader_ring_stop(&r);
        EXPECT_EQ(u.no_gl, no_gl);
        EXPECT_EQ(uploaded, no_gl ? 0 : 20);
        // Equal frames: each buffer allocated on its first use only.
        EXPECT_EQ(u.allocations, no_gl ? 0 : UPLOAD_RING_BUFFERS);
        // Where the driver has immutable storage the buffers are mapped.
        if (!no_gl && vxgl.BufferStorage) {
            EXPECT_EQ(u.plain_storage, 0);
        }
        fsrc_frame_release(&memory);
        ring_dev.reset();
        mem_dev.reset();
        src->ops->destroy(src);
        mem->ops->destroy(mem);
        close(fd);
        close(fd2);
    }
}
