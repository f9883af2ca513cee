// The hidden OpenGL context shared by the GPU tests of one test program: made
// once, on first use, and never retried. Without it every GPU test skips with
// the one kept message, "no OpenGL 4.3 context: <reason>"; that is the only
// reason a GPU test skips. Test programs that use it link vxtestgl.
//
//   class gl_pipeline : public vxtest::GlTest {};
//   TEST_F(gl_pipeline, Name) { ... vxgl.GenBuffers(1, &buf); ... }
// or in a plain test:
//   TEST(suite, Name) { VX_REQUIRE_GL(); ... }
#pragma once
#include <gtest/gtest.h>

namespace vxtest {

// Makes the context on the first call and makes the main context current on
// the calling thread again on later calls (a test may have released it or
// made another). Null when it is there, else the kept message.
const char *gl_unavailable();
// "<renderer> | <version>" of the context; empty without one.
const char *gl_name();

// A fixture whose tests skip without the context.
class GlTest : public ::testing::Test {
protected:
    void SetUp() override;
};

}  // namespace vxtest

#define VX_REQUIRE_GL()                                          \
    do {                                                         \
        if (const char *vx_why_ = vxtest::gl_unavailable())      \
            GTEST_SKIP() << vx_why_;                             \
    } while (0)
