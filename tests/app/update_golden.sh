#!/bin/sh
# Writes the main window's committed test pictures and text dumps anew from
# the current build (run by hand after a deliberate change of the icons or the
# window's texts; review the diff before committing).
# Usage: tests/app/update_golden.sh [BUILD_DIR]   (default: build)
set -e
build=${1:-build}
export VX_UPDATE_GOLDEN=1 QT_QPA_PLATFORM=offscreen
"$build/bin/test_app" --gtest_filter='app_icons.PixmapsMatchTheGoldenPictures'
"$build/app_tests/mainwindow/test_app_mainwindow" \
  --gtest_filter='app_mainwindow.EnglishTextsWithoutNvidia:app_mainwindow.RetranslatesToAPseudoLanguageAndBack'
