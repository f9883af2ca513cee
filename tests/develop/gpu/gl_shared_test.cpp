// Shared contexts: an upload thread fills a buffer that the main context
// reads, the same-adapter check, a context current elsewhere, and threads
// left behind by create/free cycles.
#include <condition_variable>
#include <cstring>
#include <dirent.h>
#include <mutex>
#include <thread>

#include "core/develop/gpu/gl_context.h"
#include "platform/vx_egl.h"
#include "tests/support/gl_fixture.h"

namespace {

class gl_shared : public vxtest::GlTest {};

// glGetString as a driver on another adapter would answer it for any
// context but the main one; the context it answered for is kept.
PFNGLGETSTRINGPROC g_real_get_string;
EGLContext g_main_context;
EGLContext g_other_context;

const GLubyte *APIENTRY other_adapter_get_string(GLenum name)
{
    VxEglCurrent cur;
    vx_egl_get_current(&cur);
    if (name == GL_RENDERER && cur.context != g_main_context) {
        g_other_context = cur.context;
        return (const GLubyte *)"another adapter";
    }
    return g_real_get_string(name);
}

class WrappedGetString {
public:
    explicit WrappedGetString(EGLContext main)
    {
        g_real_get_string = vxgl.GetString;
        g_main_context = main;
        g_other_context = EGL_NO_CONTEXT;
        vxgl.GetString = other_adapter_get_string;
    }
    ~WrappedGetString() { vxgl.GetString = g_real_get_string; }
};

// Whether a context handle still names a live context of display.
bool context_alive(EGLDisplay display, EGLContext context)
{
    EGLint id = 0;
    return eglQueryContext(display, context, EGL_CONFIG_ID, &id) == EGL_TRUE;
}

}  // namespace

// The upload road: the main thread makes the shared context and a buffer, a
// second thread fills it and fences, the main thread waits on the fence and
// reads the bytes; the context is freed after the join.
TEST_F(gl_shared, UploadThreadFillsBuffer)
{
    constexpr int n_bytes = 4096;
    GLuint buffer = 0;
    vxgl.GenBuffers(1, &buffer);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, n_bytes, nullptr, GL_DYNAMIC_DRAW);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    vxgl.Finish();

    GlSharedContext *ctx = gl_create_shared_context();
    ASSERT_NE(ctx, nullptr);
    unsigned char bytes[n_bytes];
    for (int i = 0; i < n_bytes; i++)
        bytes[i] = (unsigned char)(i * 13 + i / 256);

    int made_current = -1, released = -1;
    GLsync fence = nullptr;
    std::thread upload([&] {
        made_current = gl_make_current(ctx);
        if (made_current != 0)
            return;
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
        void *p = vxgl.MapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, n_bytes,
                                      GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
        if (p) {
            memcpy(p, bytes, n_bytes);
            vxgl.UnmapBuffer(GL_SHADER_STORAGE_BUFFER);
        }
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
        fence = vxgl.FenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
        vxgl.Flush();
        released = gl_make_current(nullptr);
    });
    upload.join();
    EXPECT_EQ(made_current, 0);
    EXPECT_EQ(released, 0);
    ASSERT_NE(fence, nullptr);

    vxgl.WaitSync(fence, 0, GL_TIMEOUT_IGNORED);
    vxgl.DeleteSync(fence);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    const void *p = vxgl.MapBufferRange(GL_SHADER_STORAGE_BUFFER, 0, n_bytes, GL_MAP_READ_BIT);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, bytes, n_bytes), 0);
    vxgl.UnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    vxgl.DeleteBuffers(1, &buffer);
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
    gl_free_shared_context(ctx);
}

// A context current on another thread cannot be taken; the caller keeps its
// own context.
TEST_F(gl_shared, CurrentOnAnotherThread)
{
    GlSharedContext *ctx = gl_create_shared_context();
    ASSERT_NE(ctx, nullptr);
    VxEglCurrent mine;
    vx_egl_get_current(&mine);

    std::mutex lock;
    std::condition_variable cv;
    int state = 0;  // 1: current on the thread, 2: may release
    int thread_rc = -1, thread_release = -1;
    std::thread other([&] {
        thread_rc = gl_make_current(ctx);
        std::unique_lock<std::mutex> g(lock);
        state = 1;
        cv.notify_all();
        cv.wait(g, [&] { return state == 2; });
        thread_release = gl_make_current(nullptr);
    });
    {
        std::unique_lock<std::mutex> g(lock);
        cv.wait(g, [&] { return state == 1; });
    }
    EXPECT_EQ(thread_rc, 0);
    EXPECT_EQ(gl_make_current(ctx), 1);
    VxEglCurrent after;
    vx_egl_get_current(&after);
    EXPECT_EQ(after.context, mine.context);
    {
        std::lock_guard<std::mutex> g(lock);
        state = 2;
        cv.notify_all();
    }
    other.join();
    EXPECT_EQ(thread_release, 0);
    // Released there, it can be taken here.
    EXPECT_EQ(gl_make_current(ctx), 0);
    EXPECT_EQ(gl_make_current(nullptr), 0);
    // Releasing with nothing current is done too.
    EXPECT_EQ(gl_make_current(nullptr), 0);
    gl_free_shared_context(ctx);
    gl_free_shared_context(nullptr);
}

// A new context that reports another renderer than the current main context
// is refused: the main context is current again and the new one is gone.
TEST_F(gl_shared, OtherRendererRefused)
{
    VxEglCurrent main;
    vx_egl_get_current(&main);
    WrappedGetString wrap(main.context);
    GlSharedContext *ctx = gl_create_shared_context();
    EXPECT_EQ(ctx, nullptr);
    gl_free_shared_context(ctx);
    VxEglCurrent after;
    vx_egl_get_current(&after);
    EXPECT_EQ(after.context, main.context);
    ASSERT_NE(g_other_context, EGL_NO_CONTEXT);
    EXPECT_FALSE(context_alive(main.display, g_other_context));
    EXPECT_EQ(eglGetError(), EGL_BAD_CONTEXT);
}

// With the main context released on the creating thread there is nothing to
// compare with: the new context is taken, and nothing is current afterwards.
TEST_F(gl_shared, MainReleasedSkipsRendererCheck)
{
    VxEglCurrent main;
    vx_egl_get_current(&main);
    WrappedGetString wrap(main.context);
    ASSERT_EQ(gl_make_current(nullptr), 0);
    GlSharedContext *ctx = gl_create_shared_context();
    EXPECT_NE(ctx, nullptr);
    EXPECT_NE(g_other_context, EGL_NO_CONTEXT);  // its renderer was read all the same
    VxEglCurrent after;
    vx_egl_get_current(&after);
    EXPECT_EQ(after.context, EGL_NO_CONTEXT);
    gl_free_shared_context(ctx);
}

// An upload thread per conversion: contexts made, used on a thread and freed
// leave no threads behind.
TEST_F(gl_shared, CreateFreeCyclesLeaveNoThreads)
{
    auto cycle = [] {
        GlSharedContext *ctx = gl_create_shared_context();
        if (!ctx)
            return false;
        int rc = -1;
        std::thread upload([&] {
            rc = gl_make_current(ctx);
            if (rc == 0) {
                vxgl.Flush();
                rc = gl_make_current(nullptr);
            }
        });
        upload.join();
        gl_free_shared_context(ctx);
        return rc == 0;
    };
    ASSERT_TRUE(cycle());
    // Read right after a join: the upload thread may not have left the
    // count yet, so the end is held to at most this many.
    const int after_first = vxtest::thread_count();
    for (int i = 1; i < 100; i++)
        ASSERT_TRUE(cycle()) << i;
    EXPECT_LE(vxtest::thread_count_settled(after_first), after_first);
}
