// Helpers of the window's action tests: 10 s clips from mklirvo, a shown
// window whose preview has the current clip on screen, the window's named
// children, and outside tools a case needs.
#pragma once

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QWindow>

#include "app/mainwindow.h"
#include "app/preview/preview_widget.h"
#include "app/preview/time_ruler.h"
#include "tests/app/queue/queue_util.h"

namespace actions {

constexpr int kClipFrames = 300;  // 10 s at 30 fps

// A 10 s clip at path: 128 x 96 frames at 30 fps of 10-bit samples (all
// within the range the clip declares, so that a DNG holds them as they are),
// with generated sound (48 kHz, two channels, 16 bit) or none; extra goes to
// mklirvo as it stands.
inline bool makeClip(const QString &path, bool sound, const QString &extra = QString())
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QString quoted = path;
    quoted.replace(QLatin1Char('\''), QStringLiteral("'\\''"));
    const QString command = QStringLiteral(MKLIRVO_BUILT " --preset frames --bits 10 --size 128x96 --full-area --fps 30 --frames ") +
                            QString::number(kClipFrames) +
                            (sound ? QStringLiteral(" --audio-gen 48000:2:1") : QStringLiteral(" --no-audio")) +
                            QLatin1Char(' ') + extra + QStringLiteral(" --no-manifest '") + quoted +
                            QStringLiteral("' >/dev/null");
    return shell(command) == 0;
}

template <class T>
T *child(MainWindow &w, const char *name)
{
    return w.findChild<T *>(QLatin1String(name));
}

inline QString labelText(MainWindow &w, const char *name)
{
    return child<QLabel>(w, name)->text();
}

inline PreviewWidget *preview(MainWindow &w)
{
    return child<PreviewWidget>(w, "preview");
}

inline TimeRuler *ruler(MainWindow &w)
{
    return child<TimeRuler>(w, "ruler");
}

// Shows the window and waits until X has exposed it.
inline bool showWindow(MainWindow &w)
{
    w.show();
    return QTest::qWaitForWindowExposed(&w, 60000);
}

// Waits until the preview shows frame of the current clip and the ruler is on.
inline bool shows(MainWindow &w, qint64 frame)
{
    PreviewWidget *p = preview(w);
    return waitUntil([&] {
        return ruler(w)->isEnabled() && p->currentFrame() == frame && p->isShown(frame) &&
               p->lastReportedFrame == frame;
    });
}

// The tools missing from PATH, named with their Debian packages.
inline QString missingTools(const QStringList &tools)
{
    QStringList missing;
    for (const QString &t : tools)
        if (QStandardPaths::findExecutable(t).isEmpty())
            missing << t;
    return missing.join(QStringLiteral(", "));
}

}  // namespace actions

// Skips the case when a tool is missing, naming it.
#define ACTIONS_REQUIRE_TOOLS(...)                                                                     \
    do {                                                                                               \
        const QString missing_ = actions::missingTools({__VA_ARGS__});                                 \
        if (!missing_.isEmpty())                                                                       \
            GTEST_SKIP() << "not installed (scripts/install-deps installs it): " << missing_.toStdString(); \
    } while (0)
