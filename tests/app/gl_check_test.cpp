// The OpenGL check's classification, row by row, without a driver; and the
// application-wide result before and after a store.
#include <gtest/gtest.h>

#include "tests/app/qt_print.h"

#include "app/gpu_info.h"

// Feeds hand-made GlFacts to openGlProblem() and compares the message, where an empty one means
// the context is usable; no OpenGL context is needed. A second test stores a GpuInfo with
// setGpuInfo() and reads it back through gpuInfo(). That result is shared by the whole process, so
// the test expects the defaults first and puts them back at the end.
TEST(app_gl_check, ProblemTable)
{
    struct Row {
        const char *name;
        GlFacts facts;
        const char *problem;
    };
    // Several rows break more than one rule and so fix the order of the tests. GDI Generic 1.1
    // without compute shaders reports the missing driver, not the version, and 2.1 without them
    // reports the version. The 5.0 row has a minor number below 3, so the major number has to be
    // compared first.
    const Row rows[] = {
        {"usable 4.5", {QStringLiteral("llvmpipe (LLVM 15.0.6, 256 bits)"), false, 4, 5, true}, ""},
        {"usable 4.3", {QStringLiteral("Some GPU"), false, 4, 3, true}, ""},
        {"empty renderer", {QString(), false, 4, 6, true}, "OpenGL context gives no renderer"},
        {"empty renderer wins over ES", {QString(), true, 2, 0, false}, "OpenGL context gives no renderer"},
        {"ES context", {QStringLiteral("Mali-G78"), true, 3, 2, true}, "OpenGL ES context, desktop OpenGL 4.3 needed"},
        {"ES 3.2 context not taken for 4.3", {QStringLiteral("Adreno"), true, 4, 6, true},
         "OpenGL ES context, desktop OpenGL 4.3 needed"},
        {"GDI Generic", {QStringLiteral("GDI Generic"), false, 1, 1, false},
         "no graphics driver (Microsoft GDI Generic OpenGL 1.1)"},
        {"GDI Generic in another case", {QStringLiteral("microsoft gdi GENERIC"), false, 4, 6, true},
         "no graphics driver (Microsoft GDI Generic OpenGL 1.1)"},
        {"4.1", {QStringLiteral("Old GPU"), false, 4, 1, true}, "OpenGL 4.1, 4.3 or newer needed"},
        {"4.2", {QStringLiteral("Old GPU"), false, 4, 2, true}, "OpenGL 4.2, 4.3 or newer needed"},
        {"3.3", {QStringLiteral("Old GPU"), false, 3, 3, true}, "OpenGL 3.3, 4.3 or newer needed"},
        {"version wins over the shader test", {QStringLiteral("Old GPU"), false, 2, 1, false},
         "OpenGL 2.1, 4.3 or newer needed"},
        {"failed compile on 4.6", {QStringLiteral("New GPU"), false, 4, 6, false},
         "compute shaders (GLSL ES 3.1) not supported"},
        {"5.0 counts as newer", {QStringLiteral("Future GPU"), false, 5, 0, true}, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(openGlProblem(row.facts), QString::fromUtf8(row.problem));
    }
}

// These first checks hold only while nothing in this process has called setGpuInfo() before.
TEST(app_gl_check, ApplicationWideResult)
{
    // Before any store: conversions use the graphics card.
    EXPECT_TRUE(gpuInfo().usable);
    EXPECT_FALSE(gpuInfo().probed);
    EXPECT_TRUE(gpuInfo().vendor.isEmpty());
    EXPECT_TRUE(gpuInfo().renderer.isEmpty());
    EXPECT_TRUE(gpuInfo().glVersion.isEmpty());
    EXPECT_TRUE(gpuInfo().problem.isEmpty());

    // Each field gets a value other than its default, so a field lost in the store shows up below.
    GpuInfo stored;
    stored.usable = false;
    stored.probed = true;
    stored.vendor = QStringLiteral("v");
    stored.renderer = QStringLiteral("r");
    stored.glVersion = QStringLiteral("4.1");
    stored.problem = QStringLiteral("OpenGL 4.1, 4.3 or newer needed");
    setGpuInfo(stored);
    EXPECT_FALSE(gpuInfo().usable);
    EXPECT_TRUE(gpuInfo().probed);
    EXPECT_EQ(gpuInfo().vendor, stored.vendor);
    EXPECT_EQ(gpuInfo().renderer, stored.renderer);
    EXPECT_EQ(gpuInfo().glVersion, stored.glVersion);
    EXPECT_EQ(gpuInfo().problem, stored.problem);
    // A default GpuInfo is usable and not probed, which returns later tests to the starting state.
    setGpuInfo(GpuInfo());
    EXPECT_TRUE(gpuInfo().usable);
    EXPECT_FALSE(gpuInfo().probed);
}
