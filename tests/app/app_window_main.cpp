// Runs a window test program's cases inside one QApplication named as the
// application, on Qt's offscreen platform unless the caller chose one (the X
// runs use xcb), with settings (INI files), configuration, data and the log in
// private folders. Not installed: the Help menu has no update entry.
#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/app_info.h"
#include "app/app_log.h"
#include "app/install_kind.h"

int main(int argc, char **argv)
{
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
    const bool verbose = logSettings(argc, argv);
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kAppOrganisation));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
    installKindTestReset(data.path() + QStringLiteral("/machine"));
    initLog(verbose);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
