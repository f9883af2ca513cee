// Test main of the tray module: one QApplication on the offscreen platform,
// the process language fixed to English and the dark look installed, as the
// tray program does at start.
#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

#include "tray/tray_ui.h"

int main(int argc, char **argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("VXDISK_LANG", "en", 1);
    QApplication app(argc, argv);
    tray_ui_init();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
