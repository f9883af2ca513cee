// Runs the language and About box tests inside one QApplication on Qt's
// offscreen platform, named as the application is. The settings go to INI
// files in a private VXCONV_PROFILE_DIR, as the application does with that
// variable, unless the run checks the native settings file (LANGUAGE_TEST_NATIVE).
#include <QApplication>
#include <QFont>
#include <QSettings>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/app_info.h"

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir profile;
    if (!qEnvironmentVariableIsSet("LANGUAGE_TEST_NATIVE") && !qEnvironmentVariableIsSet("VXCONV_PROFILE_DIR"))
        qputenv("VXCONV_PROFILE_DIR", profile.path().toUtf8());
    QApplication app(argc, argv);
    QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kAppOrganisation));
    if (qEnvironmentVariableIsSet("VXCONV_PROFILE_DIR")) {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("VXCONV_PROFILE_DIR"));
    }
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
