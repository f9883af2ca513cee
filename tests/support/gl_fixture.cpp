// One hidden OpenGL context per test program.
#include "tests/support/gl_fixture.h"

#include <cstdio>

#include "core/develop/gpu/gl_context.h"
#include "core/develop/gpu/gl_internal.h"
#include "platform/vx_egl.h"

namespace vxtest {

static int g_tried;
static int g_ok;
static char g_text[256];  // the context's name, or the reason it is missing
static char g_message[320];

const char *gl_unavailable()
{
    if (!g_tried) {
        g_tried = 1;
        g_ok = gl_create_hidden_context(g_text, (int)sizeof g_text) == 0;
        if (!g_ok)
            snprintf(g_message, sizeof g_message, "no OpenGL 4.3 context: %s", g_text);
    } else if (g_ok) {
        // The process's main context: the fixture's, or a later one a test
        // made (shared contexts share with that one).
        VxEglCurrent now;
        vx_egl_get_current(&now);
        if (now.context != gl_main_context()->context && vx_egl_make_current(gl_main_context()) != 0)
            ADD_FAILURE() << "the main context cannot be made current again";
    }
    return g_ok ? nullptr : g_message;
}

const char *gl_name()
{
    return g_ok ? g_text : "";
}

void GlTest::SetUp()
{
    if (const char *why = gl_unavailable())
        GTEST_SKIP() << why;
}

}  // namespace vxtest
