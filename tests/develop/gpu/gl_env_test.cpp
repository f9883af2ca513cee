// Contexts in processes of their own: a driver held below 4.3, no driver at
// all, and a context adopted on another display than the hidden one.
#include <map>
#include <string>

#include "tests/develop/gpu/gl_test_util.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/test_util.h"

namespace {

// The test host's own checks need a working driver; with one held back they
// show the refusals.
bool driver_works(std::string *why)
{
    std::map<std::string, std::string> out;
    if (vxtest::run_gl_host("", "hidden", &out) != 0 || out["rc"] != "0") {
        *why = "no OpenGL 4.3 context: " + out["text"];
        return false;
    }
    return true;
}

}  // namespace

// Mesa told to offer 3.3 only: the hidden context is refused, and a 3.3
// context made current by the caller is refused on adoption with its version.
TEST(gl_env, VersionHeldAt33)
{
    std::string why;
    if (!driver_works(&why))
        GTEST_SKIP() << why;
    struct Case {
        const char *args;
        const char *text;
    } cases[] = {
        {"hidden", "no OpenGL context"},
        {"adopt 3.3", "OpenGL 4.3 or later needed (context 3.3)"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.args);
        std::map<std::string, std::string> out;
        EXPECT_EQ(vxtest::run_gl_host("MESA_GL_VERSION_OVERRIDE=3.3", c.args, &out), 0);
        EXPECT_EQ(out["rc"], "-1");
        EXPECT_EQ(out["text"], c.text);
    }
}

// No driver to load: -1 with a message, and the process lives on.
TEST(gl_env, NoDriver)
{
    vxtest::TempDir empty;
    std::map<std::string, std::string> out;
    EXPECT_EQ(vxtest::run_gl_host("LIBGL_DRIVERS_PATH=" + empty.path(), "hidden", &out), 0);
    EXPECT_EQ(out["rc"], "-1");
    EXPECT_FALSE(out["text"].empty());
}

// Without a context the GPU tests skip with the fixture's message, and only
// with it.
TEST(gl_env, GpuTestsSkipWithoutContext)
{
    vxtest::TempDir empty;
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    ASSERT_GT(n, 0);
    self[n] = 0;
    std::string out;
    int rc = vxtest::run("env -u DISPLAY -u WAYLAND_DISPLAY LIBGL_DRIVERS_PATH='" + empty.path() +
                             "' '" + self + "' --gtest_filter=gl_context.NameIsRendererAndVersion:"
                                            "gl_shared.UploadThreadFillsBuffer 2>&1",
                         &out);
    EXPECT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("[  SKIPPED ] 2 tests"), std::string::npos) << out;
    EXPECT_NE(out.find("no OpenGL 4.3 context: "), std::string::npos) << out;
}

// A context the caller made current on another display than the hidden one
// is adopted, and shared contexts are then made on its display and share its
// objects: the device platform, and the X display of a virtual server.
TEST(gl_use_current, OtherDisplay)
{
    std::string why;
    if (!driver_works(&why))
        GTEST_SKIP() << why;
    vxtest::VirtualDisplay x;
    EXPECT_NE(x.name(), "") << x.why();
    struct Case {
        const char *name;
        std::string env;
        const char *args;
    } cases[] = {
        {"device platform", "", "adopt-other device"},
        {"X display", "DISPLAY=" + x.name(), "adopt-other default"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> out;
        EXPECT_EQ(vxtest::run_gl_host(c.env, c.args, &out), 0);
        EXPECT_EQ(out["shared without main"], "null");
        EXPECT_EQ(out["other than hidden"], "yes") << out["text"];
        EXPECT_EQ(out["rc"], "0") << out["text"];
        EXPECT_NE(out["text"].find(" | "), std::string::npos) << out["text"];
        EXPECT_EQ(out["shared"], "made");
        EXPECT_EQ(out["adopted still current"], "yes");
        EXPECT_EQ(out["round trip"], "ok");
    }
}

// The renderer in the context's name is the one glxinfo reports for the same
// driver on an X display.
TEST(gl_context, RendererAsGlxinfoReportsIt)
{
    VX_REQUIRE_GL();
    vxtest::VirtualDisplay x;
    ASSERT_NE(x.name(), "") << x.why();
    std::string out;
    ASSERT_EQ(vxtest::run("env DISPLAY=" + x.name() + " glxinfo -B 2>/dev/null", &out), 0)
        << "glxinfo (scripts/install-deps installs mesa-utils)";
    const std::string key = "OpenGL renderer string: ";
    size_t at = out.find(key);
    ASSERT_NE(at, std::string::npos) << out;
    size_t end = out.find('\n', at);
    std::string renderer = out.substr(at + key.size(), end - at - key.size());
    std::string name = vxtest::gl_name();
    EXPECT_EQ(name.substr(0, name.find(" | ")), renderer) << out;
}
