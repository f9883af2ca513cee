// The main context: made hidden or adopted, its name text, the table it
// loads, and compute programs of both GLSL dialects the engine compiles.
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/develop/gpu/gl_context.h"
#include "platform/vx_egl.h"
#include "tests/develop/gpu/gl_test_util.h"
#include "tests/support/gl_fixture.h"

namespace {

// The prefix every compute program of the development pipeline starts with:
// 108 bytes, fixing the work group at 16 x 8.
constexpr char k_es_prefix[] =
    "#version 310 es\n"
    "precision highp float;\n"
    "precision highp int;\n"
    "layout(local_size_x = 16, local_size_y = 8) in;\n";
// sizeof counts the terminating zero, so one is taken off: 16 + 23 + 21 + 48 characters for the
// four lines make 108. Any edit to the prefix stops the build here.
static_assert(sizeof k_es_prefix - 1 == 108, "the compute prefix is 108 bytes");

// Each invocation stores y * 1000 + x at its row-major index, so a value tells which invocation
// wrote it: x = 5, y = 3 at uWidth 32 puts 3005 into v[101]. The values stay distinct as long as x
// is below 1000. The body carries no #version or group size, so it fits behind either prefix.
constexpr char k_index_body[] =
    "layout(std430, binding = 0) buffer Out { uint v[]; };\n"
    "uniform uint uWidth;\n"
    "void main() {\n"
    "    uvec2 p = gl_GlobalInvocationID.xy;\n"
    "    v[p.y * uWidth + p.x] = p.y * 1000u + p.x;\n"
    "}\n";

// GLSL wants #version ahead of everything else, so a prefix goes in front of the body. The desktop
// dialect needs no default precision lines.
constexpr char k_desktop_prefix[] =
    "#version 430\n"
    "layout(local_size_x = 16, local_size_y = 16) in;\n";

// The table in the order its functions are loaded and reported missing.
constexpr char k_entry_order[] =
    "glCreateShader, glShaderSource, glCompileShader, glGetShaderiv, glGetShaderInfoLog, "
    "glDeleteShader, glCreateProgram, glAttachShader, glLinkProgram, glGetProgramiv, "
    "glGetProgramInfoLog, glDeleteProgram, glUseProgram, glGetUniformLocation, glUniform1i, "
    "glUniform1ui, glUniform2i, glUniform1iv, glUniform1f, glUniform3fv, glUniform4fv, "
    "glUniform4f, glUniform4iv, glTexSubImage2D, glUniformMatrix3fv, glGenBuffers, "
    "glDeleteBuffers, glBindBuffer, glBufferData, glBufferSubData, glBindBufferBase, "
    "glTexStorage2D, glTexStorage3D, glTexSubImage3D, glBindImageTexture, glDispatchCompute, "
    "glMemoryBarrier, glGenVertexArrays, glBindVertexArray, glDeleteVertexArrays, "
    "glVertexAttribPointer, glEnableVertexAttribArray, glActiveTexture, glGenFramebuffers, "
    "glBindFramebuffer, glFramebufferTexture2D, glCheckFramebufferStatus, glDeleteFramebuffers, "
    "glGenQueries, glBeginQuery, glEndQuery, glGetQueryObjectui64v, glGetString, glGetError, "
    "glFinish, glViewport, glClearColor, glClear, glReadPixels, glPixelStorei, glGenTextures, "
    "glDeleteTextures, glBindTexture, glTexParameteri, glDrawArrays, glGetIntegerv, "
    "glGetIntegeri_v, glMapBufferRange, glUnmapBuffer, glFenceSync, glClientWaitSync, "
    "glDeleteSync, glCopyBufferSubData, glFlush, glUniform1uiv, glDeleteQueries, "
    "glQueryCounter, glGetInteger64v, glWaitSync, glBlitFramebuffer, glBufferStorage";

// Asks the driver directly, so the name text is checked against an independent reading. A context
// must be current.
std::string current_renderer_and_version()
{
    const char *r = (const char *)vxgl.GetString(GL_RENDERER);
    const char *v = (const char *)vxgl.GetString(GL_VERSION);
    // GetString may return null, and building a std::string from null is undefined, so null
    // becomes an empty text.
    return std::string(r ? r : "") + " | " + (v ? v : "");
}

}  // namespace

TEST(gl_context, NameIsRendererAndVersion)
{
    VX_REQUIRE_GL();
    EXPECT_EQ(vxtest::gl_name(), current_renderer_and_version());
    GLint major = 0, minor = 0;
    vxgl.GetIntegerv(GL_MAJOR_VERSION, &major);
    vxgl.GetIntegerv(GL_MINOR_VERSION, &minor);
    // 4.3 becomes 43 and 4.6 becomes 46, so one comparison covers both numbers.
    EXPECT_GE(major * 10 + minor, 43) << vxtest::gl_name();
    const char *version = strstr(vxtest::gl_name(), " | ");
    ASSERT_NE(version, nullptr);
    // The 3 skips the separator " | ". atof stops at the first character that cannot continue the
    // number, so "4.6.0 ..." reads as 4.6; a version text that starts with a word would read as 0
    // and fail.
    EXPECT_GE(atof(version + 3), 4.3);
}

TEST(gl_context, AllEntriesSetInOrder)
{
    VX_REQUIRE_GL();
    std::string order;
    for (int i = 0; i < VXGL_ENTRY_COUNT; i++) {
        const char *name = gl_entry_name(i);
        ASSERT_NE(name, nullptr) << i;
        order += (i ? ", " : "") + std::string(name);
        // Checked apart from the comparison below, which two null pointers would also pass.
        EXPECT_NE(gl_entry(i), nullptr) << name;
        // Each member holds the function of its own name.
        EXPECT_EQ(gl_entry(i), vx_egl_proc_address(name)) << name;
    }
    // One comparison of the joined names catches an entry added, dropped, renamed or moved;
    // k_entry_order has to change together with the table.
    EXPECT_EQ(order, k_entry_order);
    // Indices just outside either end give null instead of reading past the table.
    EXPECT_EQ(gl_entry_name(-1), nullptr);
    EXPECT_EQ(gl_entry_name(VXGL_ENTRY_COUNT), nullptr);
    EXPECT_EQ(gl_entry(VXGL_ENTRY_COUNT), nullptr);
}

TEST(gl_context, ComputeTextsCompileLinkAndRun)
{
    VX_REQUIRE_GL();
    struct Case {
        const char *name;
        std::string text;
        // Must repeat the local_size of the prefix used in text.
        int group_w, group_h;
    } cases[] = {
        {"GLSL ES 3.10, 16 x 8", std::string(k_es_prefix) + k_index_body, 16, 8},
        {"GLSL 4.30, 16 x 16", std::string(k_desktop_prefix) + k_index_body, 16, 16},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Sizes that are not multiples of the group leave idle invocations
        // past the edge: the body writes only inside.
        EXPECT_EQ(vxtest::run_index_program(c.text, 32, 16, c.group_w, c.group_h), "");
    }
}

TEST(gl_context, SecondHiddenContext)
{
    VX_REQUIRE_GL();
    VxEglCurrent first;
    // Remembered because creating a hidden context also makes it current, and the test has to find
    // its way back.
    vx_egl_get_current(&first);
    char text[256] = "";
    ASSERT_EQ(gl_create_hidden_context(text, (int)sizeof text), 0) << text;
    VxEglCurrent second;
    vx_egl_get_current(&second);
    EXPECT_NE(second.context, first.context);
    // The buffer that would carry an error message holds the context's name after success.
    EXPECT_STREQ(text, vxtest::gl_name());
    EXPECT_EQ(vxtest::run_index_program(std::string(k_es_prefix) + k_index_body, 16, 8, 16, 8), "");
    // The first context is still alive and usable.
    ASSERT_EQ(vx_egl_restore_current(&first), 0);
    EXPECT_EQ(vxtest::run_index_program(std::string(k_es_prefix) + k_index_body, 16, 8, 16, 8), "");
}

TEST(gl_use_current, AdoptsTheCurrentContext)
{
    VX_REQUIRE_GL();
    char text[256] = "";
    EXPECT_EQ(gl_use_current_context(text, (int)sizeof text), 0) << text;
    EXPECT_STREQ(text, vxtest::gl_name());
    VxEglCurrent cur;
    vx_egl_get_current(&cur);
    EXPECT_NE(cur.context, EGL_NO_CONTEXT);
}

TEST(gl_use_current, NothingCurrent)
{
    // No VX_REQUIRE_GL here, since the case under test is a thread without a context. The test
    // leaves nothing current behind it.
    ASSERT_EQ(gl_make_current(nullptr), 0);
    char text[256] = "x";
    EXPECT_EQ(gl_use_current_context(text, (int)sizeof text), -1);
    EXPECT_STREQ(text, "no current OpenGL context");
}

// Text buffers of 0 bytes get nothing, of 1 byte only the terminator, both
// for a failure's message and a success's text.
TEST(gl_context, ShortTextBuffers)
{
    VX_REQUIRE_GL();
    struct Case {
        const char *name;
        // A plain function pointer: the lambda below captures nothing, so it converts to one.
        int (*fn)(char *, int);
        int rc;
    } cases[] = {
        {"hidden context", gl_create_hidden_context, 0},
        {"adopted context", gl_use_current_context, 0},
        {"nothing current", [](char *t, int n) { gl_make_current(nullptr); return gl_use_current_context(t, n); }, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every round changes what is current, by a new context or by none at all, so each length
        // starts again from the test context.
        for (int len : {0, 1}) {
            vxtest::gl_unavailable();  // the test context current again
            // The x marks show how far a call wrote: length 0 must leave text[0] alone, length 1
            // may put only the terminator there, and text[1] must survive both.
            char text[4] = {'x', 'x', 'x', 'x'};
            EXPECT_EQ(c.fn(text, len), c.rc) << len;
            EXPECT_EQ(text[0], len == 0 ? 'x' : 0) << len;
            EXPECT_EQ(text[1], 'x') << len;
        }
    }
}

// Drivers without configless or surfaceless contexts: a config with 32 colour
// bits, and a 16x16 pbuffer to be current on. Main and shared contexts both
// draw there.
TEST(gl_context, ConfigAndPbufferRoads)
{
    VX_REQUIRE_GL();
    struct Case {
        const char *name;
        unsigned features;
        bool pbuffer;
    } cases[] = {
        {"config, no surface", VX_EGL_USE_SURFACELESS, false},
        {"config and pbuffer", 0, true},
    };
    const std::string text = std::string(k_es_prefix) + k_index_body;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Returns the former feature set, put back at the end of the round. The checks in between
        // are EXPECT, not ASSERT, because an ASSERT would leave the test before that and the later
        // tests would run with the reduced set.
        unsigned before = vx_egl_set_features(c.features);
        char name[256] = "";
        EXPECT_EQ(gl_create_hidden_context(name, (int)sizeof name), 0) << name;
        VxEglCurrent cur;
        vx_egl_get_current(&cur);
        // A draw surface is bound only on the pbuffer road, so its presence tells which road was
        // taken.
        EXPECT_EQ(cur.draw != EGL_NO_SURFACE, c.pbuffer);
        EGLint config_id = 0;
        EXPECT_TRUE(eglQueryContext(cur.display, cur.context, EGL_CONFIG_ID, &config_id));
        // A context made without a config reports the id 0, so a positive id proves that a config
        // was used.
        EXPECT_GT(config_id, 0);
        EXPECT_EQ(vxtest::run_index_program(text, 32, 16, 16, 8), "");

        // Made while the features are still reduced, so the shared context meets the same limits
        // as the main one.
        GlSharedContext *shared = gl_create_shared_context();
        EXPECT_NE(shared, nullptr);
        if (shared) {
            EXPECT_EQ(gl_make_current(shared), 0);
            EXPECT_EQ(vxtest::run_index_program(text, 16, 8, 16, 8), "");
            // The main context comes back first, so the shared one is no longer current when it is
            // freed.
            EXPECT_EQ(vx_egl_restore_current(&cur), 0);
            gl_free_shared_context(shared);
        }
        vx_egl_set_features(before);
    }
}
