// The system report at the head of the application log: program, system,
// remote session, display adapters, screens and folders. Reads only; GUI thread.
#pragma once

#include <QString>
#include <QStringList>

// The display adapters that the kernel's DRM cards under drmRoot (normally
// /sys/class/drm) belong to, in card order: "0x<vendor>:0x<device> (<driver>)",
// with " (primary)" for the firmware's boot display; cards that are not
// display-class PCI devices are left out and a text already listed is not
// repeated. Missing or unreadable entries are skipped.
QStringList displayAdapters(const QString &drmRoot);

// True when the process runs in a remote session (SSH_CONNECTION or
// XRDP_SESSION set).
bool remoteSession();

// The report lines in log order; logPath is the log file's path. Needs the
// QGuiApplication (screens).
QStringList systemReport(bool verbose, const QString &logPath);
