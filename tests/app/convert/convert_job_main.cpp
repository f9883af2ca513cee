// Runs the conversion job's tests inside one QApplication on Qt's offscreen
// platform, with the application log open in a private folder (verbose when
// VXCONV_LOG is "verbose", as in the application).
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "app/app_log.h"

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool verbose = logSettings(argc, argv);
    QTemporaryDir logDir;
    qputenv("VXCONV_LOG_DIR", logDir.path().toUtf8());
    QApplication app(argc, argv);
    initLog(verbose);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
