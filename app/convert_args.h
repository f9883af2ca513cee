// The converter's command line for one queued clip, worked out from the
// option panel's values (copied into ConvertOptions) and the clip's record:
// the output folder and kind, the kind's switches, size, rate, timing,
// debayer, sound and the look's switches. Also the output frame rate and the
// CineForm size estimate. Pure functions; any thread.
#pragma once

#include <QString>
#include <QStringList>

struct ClipInfo;

// The option values as the panel's item data holds them.
struct ConvertOptions {
    QString kind = QStringLiteral("cineform");  // cineform, video, cdng
    QString quality = QStringLiteral("edit");   // CineForm: econ, edit, max
    QString chroma = QStringLiteral("444");     // 444, 422
    QString size = QStringLiteral("orig");      // orig, uhd, 1080
    QString filter = QStringLiteral("box");     // box, catrom
    QString fps = QStringLiteral("clip");       // clip, N/D or N
    QString timing = QStringLiteral("shot");    // shot, grid, ignore
    QString debayer = QStringLiteral("mhc");    // mhc, ahd, ahdnr, bil
    QString sound = QStringLiteral("on");       // on, off
    QString codec = QStringLiteral("hevc");     // hevc, hevc8, h264
    QString profile = QStringLiteral("sdr");    // sdr, hlg, pq
    QString peak = QStringLiteral("1000");      // cd/m²
    QString videoQuality = QStringLiteral("edit");  // econ, edit, max, lossless, bitrate
    int bitrateMbps = 100;
    QString keyframes = QStringLiteral("1s");   // 1, 1s, 2s
    QString bframes = QStringLiteral("2");      // 0..3
    QString encoder = QStringLiteral("auto");   // auto or an encoder id
    QString folderMode = QStringLiteral("clip");  // clip, own
    QString folder;                             // the custom folder's text
};

// The number a frame-rate text stands for: "N/D" (a "/" after the first
// character) as a quotient, 0 for "clip", else the text as a number. Texts
// that are no number, and quotients that are not finite, give 0.
double frameRateValue(const QString &text);

// The folder the output goes to: the custom folder when chosen and not
// empty, else the clip's own folder.
QString outputDir(const ConvertOptions &o, const QString &clipPath);
// The chosen frame rate when above 0, else the clip's.
double outputFps(const ConvertOptions &o, const ClipInfo &clip);
// The converter arguments without the clip path.
QStringList convertArgs(const ConvertOptions &o, const ClipInfo &clip);
// The estimated CineForm output size in bytes; 0 when none is made (other
// kinds, no output sizes, no frames or an empty file).
qint64 estimateBytes(const ConvertOptions &o, const ClipInfo &clip);
// An estimate as the panel shows it: rounded to two significant digits and
// written by the current locale in SI units, with one decimal below 10 of
// the unit ("1.2 GB", "990 MB"). bytes above 0.
QString estimateText(qint64 bytes);
