// Runs the preview's OpenGL tests inside one QApplication on a real X display
// (gl_run.py gives one), with the application's OpenGL defaults. Exits 77
// with "no OpenGL 4.3 context: <reason>" when no such context can be made.
#include <QApplication>
#include <QFont>
#include <gtest/gtest.h>

#include <cstdio>

#include "app/gpu_info.h"
#include "tests/app/gl_context_check.h"

namespace {

int skip(const QString &reason)
{
    std::printf("no OpenGL 4.3 context: %s\n", qPrintable(reason));
    std::fflush(stdout);
    return 77;
}

}  // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "xcb");
    setOpenGlDefaults();
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    const QString problem = glContextProblem();
    if (!problem.isEmpty())
        return skip(problem);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
