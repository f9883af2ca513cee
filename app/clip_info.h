// One clip of the queue as the main window keeps it: what the probe read once
// when the clip was added (size, rates, frame counts, sound, the three output
// sizes) and the clip's look. Copied by value; GUI thread only.
#pragma once

#include <QCoreApplication>
#include <QList>
#include <QSize>
#include <QString>

#include "app/preview/look.h"

struct ClipInfo {
    Q_DECLARE_TR_FUNCTIONS(ClipInfo)

public:
    QString path;   // as added
    QString name;   // complete base name
    QString error;  // empty when the clip could be read
    quint32 width = 0, height = 0;
    quint32 bits = 0;
    double fps = 0;
    double captureFps = 0;  // 0 when unknown
    double duration = 0;    // seconds
    qint64 slots = 0;       // frames of the output timeline
    qint64 frames = 0;      // recorded frames
    qint64 fileSize = 0;    // bytes
    QString level;
    QString timing;
    bool hasSound = false;
    qint32 soundRate = 0, soundChannels = 0, soundBits = 0;
    Look look;
    // Output sizes of full size, 2160p and 1080p; exactly 3 when probed.
    QList<QSize> sizes;

    // Probes the clip. Never fails outright: a clip that cannot be opened
    // keeps the probe's reason in error, one without frames "Not a readable
    // .lirvo clip".
    static ClipInfo fromPath(const QString &path);

    bool readable() const { return error.isEmpty() && slots > 0; }
    bool sizesValid() const { return sizes.size() == 3; }
};
