// Runs the main window's tests inside one QApplication, named as the
// application is, on Qt's offscreen platform unless the caller chose one (the
// X test runs on xcb). Settings go to INI files in a private
// VXCONV_PROFILE_DIR, and the configuration and data folders are private
// ones too.
#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/app_info.h"
#include "app/install_kind.h"

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir profile;
    QTemporaryDir config;
    QTemporaryDir data;
    qputenv("VXCONV_PROFILE_DIR", profile.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kAppOrganisation));
    QSettings::setDefaultFormat(QSettings::IniFormat);
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, profile.path());
    // Not installed: the Help menu has no update entry in the dumps.
    installKindTestReset(data.path() + QStringLiteral("/machine"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
