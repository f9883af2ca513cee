// The playback engine's uploads on the kind of context the preview makes: a
// QOpenGLContext of the application's default format, EGL under X (gl_run.py
// gives the display), adopted by the engine, which shares it with its upload
// thread. Like the preview, each paint makes the context current, renders and
// releases it again. Small frames.
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLExtraFunctions>
#include <QSurfaceFormat>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/preview/stand/stand.h"
#include "platform/vx_egl.h"
#include "tests/app/preview/gl/stand_upload_counts.h"
#include "tests/support/test_util.h"

namespace {

using Clock = std::chrono::steady_clock;
// Generous: a loaded machine decodes and develops slowly; nothing is timed.
constexpr auto kPatience = std::chrono::seconds(120);
constexpr int kFrames = 90, kWidth = 128, kHeight = 64;

// The preview's context on an offscreen surface, current until released.
struct QtContext {
    QOffscreenSurface surface;
    QOpenGLContext context;
    QtContext()
    {
        surface.setFormat(QSurfaceFormat::defaultFormat());
        surface.create();
        context.setFormat(QSurfaceFormat::defaultFormat());
    }
    bool current() { return context.makeCurrent(&surface); }
    QOpenGLExtraFunctions *gl() { return context.extraFunctions(); }
};

// A colour target of the test's size on the current context.
struct Target {
    QOpenGLExtraFunctions *gl;
    GLuint tex = 0, fbo = 0;
    explicit Target(QOpenGLExtraFunctions *f) : gl(f)
    {
        gl->glGenTextures(1, &tex);
        gl->glBindTexture(GL_TEXTURE_2D, tex);
        gl->glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, kWidth, kHeight);
        gl->glGenFramebuffers(1, &fbo);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
        EXPECT_EQ(gl->glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
    ~Target()
    {
        gl->glDeleteFramebuffers(1, &fbo);
        gl->glDeleteTextures(1, &tex);
    }
    std::vector<uint8_t> pixels() const
    {
        std::vector<uint8_t> p((size_t)kWidth * kHeight * 4);
        gl->glBindFramebuffer(GL_FRAMEBUFFER, fbo);
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 1);
        gl->glReadPixels(0, 0, kWidth, kHeight, GL_RGBA, GL_UNSIGNED_BYTE, p.data());
        gl->glBindFramebuffer(GL_FRAMEBUFFER, 0);
        return p;
    }
};

// Paints frame until a paint draws something other than the previous
// picture (the frame not decoded yet), the context current only during the
// paint: the render step's result and the picture, or 0 when patience ran out.
int paint_new(QtContext &q, Stand *s, const Target &t, int frame, std::vector<uint8_t> *picture)
{
    const auto end = Clock::now() + kPatience;
    while (Clock::now() < end) {
        if (!q.current())
            return -2;
        const int r = stand_render(s, frame, kWidth, kHeight, t.fbo);
        if (r != 0)
            *picture = t.pixels();
        q.context.doneCurrent();
        if (r != 0)
            return r;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return 0;
}

}  // namespace

// A 90-frame paint loop gives byte-identical pictures with the upload thread
// (its context shared with Qt's through EGL) and without it; only the
// thread's developments start from uploaded buffers.
TEST(stand_upload, SamePicturesOnQtContext)
{
    vxtest::TempDir dir;
    const std::string clip = dir.file("c.lirvo");
    ASSERT_EQ(vxtest::run(vxtest::bin("mklirvo") + " --preset frames --no-manifest --full-area --frames " +
                          std::to_string(kFrames) + " --size " + std::to_string(kWidth) + "x" +
                          std::to_string(kHeight) + " '" + clip + "' >/dev/null"),
              0);
    QtContext q;
    ASSERT_TRUE(q.surface.isValid());
    ASSERT_TRUE(q.context.create());
    ASSERT_TRUE(q.current());
    VxEglCurrent egl;
    vx_egl_get_current(&egl);
    ASSERT_NE(egl.context, EGL_NO_CONTEXT) << "Qt's context is not EGL (QT_XCB_GL_INTEGRATION=xcb_egl)";
    q.context.doneCurrent();

    std::vector<std::vector<uint8_t>> pictures[2];
    int uploaded[2] = {-1, -1}, started[2] = {-1, -1};
    for (int mode = 0; mode < 2; mode++) {
        SCOPED_TRACE(mode == 0 ? "with uploads" : "without uploads");
        char err[512] = "";
        Stand *s = stand_open(clip.c_str(), err, sizeof err);
        ASSERT_NE(s, nullptr) << err;
        ASSERT_TRUE(q.current());
        if (mode == 1)
            setenv("VXCONV_STAND_NOUPLOAD", "1", 1);
        const int init = stand_gpu_init(s);
        unsetenv("VXCONV_STAND_NOUPLOAD");
        if (init != 0) {
            ADD_FAILURE() << stand_last_error(s);
            stand_close(s);
            q.context.doneCurrent();
            return;
        }
        {
            Target t(q.gl());
            q.context.doneCurrent();
            for (int f = 0; f < kFrames; f++) {
                std::vector<uint8_t> p;
                const int r = paint_new(q, s, t, f, &p);
                if (r != 1) {
                    ADD_FAILURE() << "frame " << f << ": " << r << " " << stand_last_error(s);
                    break;
                }
                pictures[mode].push_back(std::move(p));
            }
            EXPECT_TRUE(q.current());
        }
        stand_upload_counts(s, &started[mode], &uploaded[mode]);
        stand_close(s);
        q.context.doneCurrent();
    }
    EXPECT_EQ(started[0], 1) << "no upload context shared with Qt's";
    EXPECT_EQ(started[1], 0);
    EXPECT_GT(uploaded[0], 0);
    EXPECT_EQ(uploaded[1], 0);
    ASSERT_EQ(pictures[0].size(), (size_t)kFrames);
    ASSERT_EQ(pictures[1].size(), (size_t)kFrames);
    for (int f = 0; f < kFrames; f++)
        EXPECT_EQ(pictures[0][f], pictures[1][f]) << f;
}
