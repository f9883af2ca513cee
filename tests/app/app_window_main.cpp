// Runs a window test program's cases inside one QApplication named as the
// application, on Qt's offscreen platform unless the caller chose one (the X
// runs use xcb), with the application's OpenGL defaults and with settings
// (INI files), configuration, data and the log in private folders. Not
// installed: the Help menu has no update entry. With --need-gl the program
// exits 77 with "no OpenGL 4.3 context: <reason>" when no such context can
// be made (the cases that need the preview's picture).
#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include "app/app_info.h"
#include "app/app_log.h"
#include "app/gpu_info.h"
#include "app/install_kind.h"
#include "tests/app/gl_context_check.h"

namespace {

// Takes the option out of the arguments; true when it was there.
bool takeOption(int &argc, char **argv, const char *option)
{
    for (int i = 1; i < argc; i++) {
        if (std::strcmp(argv[i], option) == 0) {
            for (int j = i; j < argc - 1; j++)
                argv[j] = argv[j + 1];
            argc--;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char **argv)
{
    const bool needGl = takeOption(argc, argv, "--need-gl");
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir profile;
    QTemporaryDir config;
    QTemporaryDir data;
    QTemporaryDir logDir;
    qputenv("VXCONV_PROFILE_DIR", profile.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    qputenv("VXCONV_LOG_DIR", logDir.path().toUtf8());
    setOpenGlDefaults();
    const bool verbose = logSettings(argc, argv);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kAppOrganisation));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
    installKindTestReset(data.path() + QStringLiteral("/machine"));
    initLog(verbose);
    if (needGl) {
        const QString problem = glContextProblem();
        if (!problem.isEmpty()) {
            std::printf("no OpenGL 4.3 context: %s\n", qPrintable(problem));
            std::fflush(stdout);
            return 77;
        }
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
