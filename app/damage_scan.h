// What the damage scan of the shown clip reports back when it ends, and its
// slow-down for tests. The scan itself runs in the main window
// (mainwindow_scan.cpp).
#pragma once

#include <QByteArray>
#include <QString>

struct ScanResult {
    int generation = 0;
    int rc = 0;       // probe_scan's result
    int frames = 0;   // frames found
    int checked = 0;  // frames checked
    qint64 ms = 0;
    QString error;
};

// The pause after each progress report, from VXCONV_SCAN_SLOW_MS's value: a
// whole number of milliseconds, 0 when empty, not a number or below 0, at
// most 1,000 (also for a run of digits too long for a number).
int scanSlowMs(const QByteArray &value);
