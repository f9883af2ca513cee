// Runs the look tests inside one QCoreApplication named as the application
// is (the presets folder follows the names).
#include <QCoreApplication>
#include <gtest/gtest.h>

#include "app/app_info.h"

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QString::fromLatin1(kAppOrganisation));
    QCoreApplication::setApplicationName(QString::fromLatin1(kAppName));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
