// Runs the self-update's tests inside one QApplication on Qt's offscreen
// platform, named as the application is, with everything it writes in one
// private folder: the settings (VXCONV_PROFILE_DIR), the log, the local data
// and per-user manifest folder (XDG_DATA_HOME) and the per-machine manifest
// folder. No test reaches the maker's service: the check goes to a closed
// local port unless a test points it at its stub.
#include <QApplication>
#include <QDir>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/app_info.h"
#include "app/app_log.h"
#include "app/install_kind.h"
#include "app/update/upd_testhooks.h"

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir root;
    const QString base = root.path();
    for (const char *sub : {"profile", "log", "data", "etc"})
        QDir(base).mkpath(QLatin1String(sub));
    qputenv("VXCONV_PROFILE_DIR", (base + QStringLiteral("/profile")).toUtf8());
    qputenv("VXCONV_LOG_DIR", (base + QStringLiteral("/log")).toUtf8());
    qputenv("XDG_DATA_HOME", (base + QStringLiteral("/data")).toUtf8());
    for (const char *package : {"FLATPAK_ID", "SNAP", "APPIMAGE"})
        qunsetenv(package);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kAppOrganisation));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, base + QStringLiteral("/profile"));
    initLog(false);
    installKindTestReset(base + QStringLiteral("/etc"));
    upd_test_set_server("127.0.0.1", 1, nullptr);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
