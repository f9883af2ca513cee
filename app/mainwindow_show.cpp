// The shown clip: opening it in the preview with its ruler, damage scan and
// look, the information beside it, the position texts under the ruler,
// stepping through its frames and saving the shown frame as DNG.
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalBlocker>
#include <QTextBoundaryFinder>
#include <QTimer>
#include <algorithm>
#include <climits>
#include <cmath>

#include "app/mainwindow.h"
#include "app/output_names.h"
#include "app/preview/look_panel.h"
#include "app/preview/preview_widget.h"
#include "app/preview/time_ruler.h"

namespace {

constexpr int kStartFrameDelayMs = 200;
constexpr int kMaxFrameIndex = 999;    // "name (999).dng" is the last name tried
constexpr qint64 kCannotCreate = -11;  // the preview's result when the file cannot be made
constexpr int kFrameDigits = 8;
constexpr int kUnbrokenChars = 40;  // a path gets a break chance at least this often

// VXCONV_START_FRAME as a 0-based frame; -1 when unset or not a frame number.
qint64 startFrameFromEnvironment()
{
    bool ok = false;
    const qlonglong n = qEnvironmentVariable("VXCONV_START_FRAME").trimmed().toLongLong(&ok);
    return ok && n >= 1 ? n - 1 : -1;
}

// Minutes, seconds and milliseconds, "m:ss.mmm"; nonsense times give 0.
QString showClockText(double seconds)
{
    const double ms = std::isfinite(seconds) && seconds > 0 ? std::min(seconds * 1000 + 0.5, 1e15) : 0;
    const qint64 n = qint64(ms);
    return QStringLiteral("%1:%2.%3")
        .arg(n / 60000)
        .arg(n / 1000 % 60, 2, 10, QLatin1Char('0'))
        .arg(n % 1000, 3, 10, QLatin1Char('0'));
}

// A path as rich text that can wrap: escaped, with a zero-width break chance
// after every separator and within long runs without one. The chances go
// between whole characters only: inside a surrogate pair or before a
// combining mark they would break the character apart on screen.
QString wrappablePath(const QString &path)
{
    QString out;
    int run = 0;
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, path);
    qsizetype from = 0;
    while (from < path.size()) {
        qsizetype to = characters.toNextBoundary();
        if (to <= from)
            to = path.size();
        const QString character = path.mid(from, to - from);
        out += character.toHtmlEscaped();
        run += int(to - from);
        if (character == QLatin1String("/") || run >= kUnbrokenChars) {
            out += QChar(0x200B);
            run = 0;
        }
        from = to;
    }
    return out;
}

}  // namespace

void MainWindow::showClip(int row)
{
    // The ruler is off until the new clip is open, so that nothing follows
    // the previous clip meanwhile.
    shownPath.clear();
    ruler->setEnabled(false);
    if (row < 0 || row >= items.size()) {
        preview->openClip(QString());
        previewNote.clear();
        {
            const QSignalBlocker block(ruler);
            updateRulerFrames(false);
        }
        stopScan();
        for (QPushButton *b : {prevButton, nextButton, playButton, saveFrameButton})
            b->setEnabled(false);
        lookPanel->setEditable(false);
        lookPanel->setLook(Look());
        showClipInfo(-1);
        fillSizeChoices(nullptr);
        fillFpsChoices(nullptr);
        updateOptions();
        updatePosition();
        updateButtons();
        return;
    }

    const ClipInfo &clip = items[row];
    const ClipInfo *readable = clip.readable() ? &clip : nullptr;
    previewNote.clear();
    showClipInfo(row);
    fillSizeChoices(readable);
    fillFpsChoices(readable);
    updateOptions();
    bool shown = false;
    {
        const QSignalBlocker block(ruler);
        if (readable && preview->openClip(clip.path)) {
            const qint64 last = std::min<qint64>(preview->frameCount - 1, INT_MAX);
            ruler->setRange(0, int(std::max<qint64>(last, 0)));
            shown = true;
        } else if (!readable) {
            preview->openClip(QString());  // the previous clip does not stay on screen
        }
        updateRulerFrames(shown);
        stopScan();
        if (shown) {
            shownPath = clip.path;
            startScan(clip.path);
            const qint64 start = startFrameFromEnvironment();
            if (start >= 0) {
                // Dropped when another clip is shown meanwhile.
                const int generation = scanGeneration;
                QTimer::singleShot(kStartFrameDelayMs, this, [this, start, generation] {
                    if (generation == scanGeneration && ruler->isEnabled())
                        ruler->setValue(int(std::min<qint64>(start, INT_MAX)));
                });
            }
        }
        ruler->setValue(0);
        ruler->setEnabled(shown);
    }
    for (QPushButton *b : {prevButton, nextButton, playButton, saveFrameButton})
        b->setEnabled(shown);

    const bool editable = shown || (readable && !preview->unavailableReason.isEmpty());
    lookPanel->setEditable(editable);
    if (editable) {
        lookPanel->setLook(clip.look);
        updateOptions();
        if (!preview->setLook(clip.look)) {
            const QString error = preview->lastError;
            setStatus([error] { return tr("Look: %1").arg(error); });
        }
        updateAvailability();
    } else {
        // The panel shows this row's look, read-only, not the previous clip's.
        lookPanel->setLook(readable ? clip.look : Look());
    }

    previewNote = readable && !shown ? preview->lastError : QString();
    updateSummaries();
    showClipInfo(row);
    updatePosition();
    updateButtons();
}

void MainWindow::showClipInfo(int row)
{
    if (row < 0 || row >= items.size()) {
        clipInfo->clear();
        return;
    }
    const ClipInfo &c = items[row];
    const QString br = QStringLiteral("<br>");
    // Every line is escaped whole: names, paths and translations alike.
    const auto line = [&br](const QString &text) { return text.toHtmlEscaped() + br; };
    QString html = QStringLiteral("<b>") + c.name.toHtmlEscaped() + QStringLiteral("</b>") + br +
                   wrappablePath(QDir::toNativeSeparators(c.path)) + br + br;
    if (c.readable()) {
        html += line(tr("Frame: %1 × %2").arg(c.width).arg(c.height));
        const QString fps = QString::number(c.fps, 'f', 3);
        const QString rate = c.captureFps > 0 && std::fabs(c.captureFps - c.fps) > 0.01
                                 ? tr("%1 fps (shot at %2 fps)").arg(fps, QString::number(c.captureFps, 'f', 3))
                                 : tr("%1 fps").arg(fps);
        html += line(tr("Frame rate: %1").arg(rate));
        html += line(tr("Frames: %1, duration %2").arg(QString::number(c.slots), timeText(c.duration)));
        html += line(tr("Level: %1").arg(c.level));
        html += line(c.hasSound ? tr("Sound: %1 Hz, %2 ch, %3 bit")
                                      .arg(QString::number(c.soundRate), QString::number(c.soundChannels),
                                           QString::number(c.soundBits))
                                : tr("Sound: none"));
    } else {
        html += tr("Cannot read the clip: %1").arg(c.error).toHtmlEscaped();
    }
    if (!previewNote.isEmpty())
        html += br + br + tr("Preview: %1").arg(previewNote).toHtmlEscaped();
    clipInfo->setText(html);
}

void MainWindow::updatePosition()
{
    const qint64 f = preview->currentFrame();
    if (f < 0) {
        positionLeft->clear();
        positionRight->clear();
        return;
    }
    positionRight->setText(showClockText(preview->duration() / tempo));
    positionLeft->setText(tr("%1  frame %2 / %3")
                              .arg(showClockText(preview->frameTime(f) / tempo), QString::number(f + 1),
                                   QString::number(preview->frameCount)));
}

void MainWindow::updateRulerFrames(bool shown)
{
    QList<double> times;
    QList<qint64> numbers;
    double duration = 0;
    if (shown) {
        const qint64 n = preview->frameCount;
        times.reserve(n);
        numbers.reserve(n);
        for (qint64 i = 0; i < n; i++) {
            times << preview->frameTime(i) / tempo;
            numbers << preview->frameInfo(i);
        }
        duration = preview->duration() / tempo;
    }
    ruler->setFrames(times, numbers, duration);
}

void MainWindow::followTempo()
{
    if (shownPath.isEmpty())
        return;
    {
        const QSignalBlocker block(ruler);
        updateRulerFrames(true);
    }
    // New frames come unchecked: the scan marks them again.
    startScan(shownPath);
    updatePosition();
}

void MainWindow::stepFrame(int delta)
{
    if (!ruler->isEnabled())
        return;
    preview->pause();
    const qint64 now = preview->currentFrame();
    const qint64 target = std::clamp<qint64>(now + delta, 0, std::max<qint64>(preview->frameCount - 1, 0));
    if (target != now)
        ruler->setValue(int(std::min<qint64>(target, INT_MAX)));
}

void MainWindow::saveFrame()
{
    const int row = queueList->currentRow();
    if (row < 0 || row >= items.size() || !ruler->isEnabled())
        return;
    const qint64 f = preview->currentFrame();
    if (f < 0)
        return;

    static const QRegularExpression digits(QStringLiteral("(\\d+)\\.[Dd][Nn][Gg]$"));
    const QRegularExpressionMatch m = digits.match(dngNameForTest ? dngNameForTest(f) : preview->dngFileName(f));
    const QString number = m.hasMatch() ? m.captured(1) : QStringLiteral("%1").arg(f, kFrameDigits, 10, QLatin1Char('0'));
    const QString base = QFileInfo(items[row].path).completeBaseName() + QLatin1Char('_') + number;
    const QString folder = outputDir(items[row].path);
    QDir().mkpath(folder);

    // The preview creates the file exclusively: a name taken meanwhile,
    // even between the test here and the write, moves on to the next number
    // and no file is ever written over.
    qint64 bytes = kCannotCreate;
    QString path;
    for (int n = 0; n <= kMaxFrameIndex; n++) {
        const QString name = n == 0 ? base + QStringLiteral(".dng")
                                    : QStringLiteral("%1 (%2).dng").arg(base, QString::number(n));
        const QString candidate = QDir(folder).filePath(name);
        const QFileInfo info(candidate);
        if (info.exists() || info.isSymLink())
            continue;
        bytes = preview->saveFrameDng(f, candidate);
        const QFileInfo after(candidate);
        if (bytes == kCannotCreate && (after.exists() || after.isSymLink()))
            continue;
        path = candidate;
        break;
    }
    lastSavedFrame = bytes >= 1 ? path : QString();
    if (bytes > 0) {
        const QString shown = QDir::toNativeSeparators(path);
        setStatus([shown] { return tr("Frame saved: %1").arg(shown); });
    } else {
        setStatus([bytes] { return tr("Frame not saved (%1)").arg(bytes); });
    }
}
