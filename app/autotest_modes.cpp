// The self-test modes that convert, read the window's texts, drop files and
// look at the size choices: their entries, started by main once the window
// shows, and the steps that follow them. Each run ends with an exit code
// through the event loop; reports are plain UTF-8 lines.
#include <QAbstractItemView>
#include <QComboBox>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <QUrl>
#include <algorithm>

#include "app/autotest.h"
#include "app/language.h"
#include "app/mainwindow.h"
#include "app/picture_file.h"
#include "app/preview/look_panel.h"
#include "app/size_combo.h"
#include "app/test_answer.h"
#include "app/widget_texts.h"

namespace {

// Delays in milliseconds during which the event loop goes on, so the window can handle queued
// events before a step reads it.
constexpr int kTextsDelayMs = 600;
constexpr int kBatchDelayMs = 300;
constexpr int kDropDelayMs = 300;
constexpr int kSizesDelayMs = 800;
constexpr int kPopupGrabMs = 400;
constexpr int kScanCancelEndMs = 3000;
constexpr int kModesEncoderListWaitMs = 5000;

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

bool fileThere(const QString &path)
{
    return !path.isEmpty() && QFileInfo::exists(path);
}

}  // namespace

// Made at the first call and owned by the window, so every step of a run finds the same report,
// and the pointer the lambdas capture stays good while the window lives.
AutotestRun *MainWindow::autotestRun()
{
    if (!testRunState)
        testRunState = new AutotestRun(this);
    return testRunState;
}

// "--autotest clip outdir log [ms]"
void MainWindow::autotestConvert(const QString &clip, const QString &outDir, const QString &logPath, int cancelAfterMs)
{
    AutotestRun *r = autotestRun();
    // The report belongs to the run's state, not to this function, because progress and finished
    // write to it after this has returned.
    if (!openReport(&r->report, logPath)) {
        exitSoon(3);
        return;
    }
    addPaths({clip});
    // Points into items, so it is good only until the queue changes. A row can be there and yet
    // unreadable; then its own error is written, and "no clip" stands for an empty queue.
    const ClipInfo *last = items.isEmpty() ? nullptr : &items.last();
    if (!last || !last->readable()) {
        writeReportLine(&r->report, QStringLiteral("info error ") + (last ? last->error : QStringLiteral("no clip")));
        exitSoon(2);
        return;
    }
    writeReportLine(&r->report, QStringLiteral("info %1x%2 frames %3 fps %4 level %5 audio %6")
                                    .arg(last->width)
                                    .arg(last->height)
                                    .arg(last->frames)
                                    .arg(last->captureFps)
                                    .arg(last->level, reportFlag(last->hasSound)));
    // An empty folder leaves the outputs beside the clips: the custom
    // choice with no folder would ask for one in a dialog nobody answers.
    if (outDir.isEmpty()) {
        folderCombo->setCurrentIndex(0);
    } else {
        // The text goes in before the choice: the custom choice with an empty folder would open
        // the dialog.
        folderEdit->setText(native(outDir));
        folderCombo->setCurrentIndex(1);
    }
    r->picture = logPath + QStringLiteral(".png");
    connect(&job, &ConvertJob::progress, this, [r](qint64 done, qint64 total, double) {
        writeReportLine(&r->report, QStringLiteral("progress %1 %2").arg(done).arg(total));
    });
    connect(&job, &ConvertJob::finished, this, &MainWindow::convertFinished);
    const int row = int(items.size()) - 1;
    // convertCurrent works on the selected row, so the clip just added, the last one, is selected
    // first.
    queueList->setCurrentRow(row);
    convertCurrent();
    // A conversion that could not start (no converter beside the program,
    // no free output name) sends no signal: the run ends as a failed one
    // instead of waiting for ever.
    if (running < 0 && pending.isEmpty()) {
        convertFinished(false, false, rowStatusText.value(row), QString());
        return;
    }
    // Zero or less means that the conversion runs to its end. The time counts from its start.
    if (cancelAfterMs > 0) {
        QTimer::singleShot(cancelAfterMs, this, [this] {
            job.cancel();
            updateButtons();
        });
    }
}

// Ends the run, called by the job's signal or directly when nothing started. "exists" is looked up
// on disk, apart from what ok says. The exit code follows ok alone, whatever cancelled says.
void MainWindow::convertFinished(bool ok, bool cancelled, const QString &message, const QString &outPath)
{
    AutotestRun *r = autotestRun();
    writeReportLine(&r->report, QStringLiteral("finished ok=%1 cancelled=%2 exists=%3 out=%4 msg=%5")
                                    .arg(reportFlag(ok), reportFlag(cancelled), reportFlag(fileThere(outPath)), native(outPath), message));
    savePicture(grab().toImage(), r->picture);
    exitSoon(ok ? 0 : 1);
}

// "--autotest-texts file [clips…]"
void MainWindow::autotestTexts(const QString &file, const QString &relang, const QStringList &clips)
{
    if (!clips.isEmpty())
        addPaths(clips);
    QTimer::singleShot(kTextsDelayMs, this, [this, file, relang] { textsStep(file, relang); });
}

void MainWindow::textsStep(const QString &file, const QString &relang)
{
    formatCombo->setCurrentIndex(0);
    sizeCombo->setCurrentIndex(sizeCombo->count() - 1);
    if (!items.isEmpty()) {
        setRowStatus(0, [] { return tr("converting %1%").arg(37); });
        rowError[0] = QStringLiteral("detail text");
        refreshRow(0);
    }
    setStatus([] { return tr("Frame not saved (%1)").arg(-4); });
    setBatchStatus([] { return tr("Finished: %1 done, %2 cancelled, %3 failed").arg(2).arg(1).arg(0); });
    // The language changes after the sample texts are set, so the dump shows what becomes of texts
    // already on screen. An empty relang keeps the language.
    if (!relang.isEmpty())
        applyLanguage(qApp, relang);
    QCoreApplication::processEvents();
    QFile out;
    if (!openReport(&out, file)) {
        exitSoon(3);
        return;
    }
    QByteArray text;
    for (const QString &line : dumpWidgetTexts(this))
        text += (line + QLatin1Char('\n')).toUtf8();
    // 0 says the dump is written: a write cut short (a full disk, a
    // file-size limit) leaves a file that cannot be used.
    const bool written = out.write(text) == text.size() && out.flush();
    out.close();
    exitSoon(written && out.error() == QFileDevice::NoError ? 0 : 3);
}

// "--autotest-drop image report clips…"
void MainWindow::autotestDrop(const QStringList &clips, const QString &image, const QString &report)
{
    QTimer::singleShot(kDropDelayMs, this, [this, image, report, clips] { dropStep(image, report, clips); });
}

void MainWindow::dropStep(const QString &image, const QString &report, const QStringList &clips)
{
    QFile out;
    if (!openReport(&out, report)) {
        exitSoon(3);
        return;
    }
    // Both events hold only a pointer to data, which therefore has to outlive them.
    QMimeData data;
    QList<QUrl> urls;
    for (const QString &path : clips)
        urls << QUrl::fromLocalFile(path);
    data.setUrls(urls);
    const QPoint centre = rect().center();
    QDragEnterEvent enter(centre, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &enter);
    writeReportLine(&out, QStringLiteral("enter accepted %1").arg(reportFlag(enter.isAccepted())));
    QDropEvent drop(QPointF(centre), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(this, &drop);
    writeReportLine(&out, QStringLiteral("clips %1").arg(items.size()));
    for (const ClipInfo &clip : std::as_const(items))
        writeReportLine(&out, QStringLiteral("  %1 ok=%2").arg(clip.name, reportFlag(clip.readable())));
    QCoreApplication::processEvents();
    savePicture(grab().toImage(), image);
    out.close();
    // Unreadable clips count here as well, as rows with ok=0. Only an empty queue gives 1.
    exitSoon(items.isEmpty() ? 1 : 0);
}

// "--autotest-sizes clip prefix report"
void MainWindow::autotestSizes(const QString &clip, const QString &prefix, const QString &report)
{
    addPaths({clip});
    QTimer::singleShot(kSizesDelayMs, this, [this, prefix, report] { sizesStep(prefix, report); });
}

void MainWindow::sizesStep(const QString &prefix, const QString &report)
{
    QFile out;
    // The report is optional here: without it the item texts and filter states are skipped, but
    // the two pictures are still made.
    if (openReport(&out, report)) {
        for (int i = 0; i < sizeCombo->count(); i++) {
            QString text = sizeCombo->itemText(i);
            // The item text may carry left-to-right isolates, which would be invisible extra
            // characters in the report.
            text.remove(QChar(0x2066));
            text.remove(QChar(0x2069));
            writeReportLine(&out, QStringLiteral("item %1\t%2\t%3")
                                      .arg(sizeCombo->itemData(i, Qt::UserRole).toString(),
                                           sizeCombo->itemData(i, Qt::UserRole + 1).toString(), text));
        }
        writeReportLine(&out, QStringLiteral("enabled %1 current %2 filter %3")
                                  .arg(reportFlag(sizeCombo->isEnabled()))
                                  .arg(sizeCombo->currentIndex())
                                  .arg(reportFlag(filterCombo->isVisibleTo(this))));
        const int kept = sizeCombo->currentIndex();
        sizeCombo->setCurrentIndex(sizeCombo->count() - 1);
        const Look keptLook = lookPanel->look;
        Look changed = keptLook;
        // Off, on and off again: the third pass tells whether the filter choice returns to its
        // first state. Only stab differs between the passes, since the rest comes from keptLook.
        for (const bool stab : {false, true, false}) {
            changed.stab = stab;
            lookPanel->setLook(changed);
            applyLook(changed);
            QCoreApplication::processEvents();
            writeReportLine(&out, QStringLiteral("down stab %1 filter %2").arg(reportFlag(stab), reportFlag(filterCombo->isVisibleTo(this))));
        }
        lookPanel->setLook(keptLook);
        applyLook(keptLook);
        // The look is as it was: nothing to write beside the clip.
        sidecarTimer->stop();
        sizeCombo->setCurrentIndex(kept);
        out.close();
    }
    savePicture(sizeCombo->grab().toImage(), prefix + QStringLiteral(".closed.png"));
    sizeCombo->showPopup();
    QTimer::singleShot(kPopupGrabMs, this, [this, prefix] {
        // The open list is a window of its own and not part of the combo's grab, so it is reached
        // through its view.
        savePicture(sizeCombo->view()->window()->grab().toImage(), prefix + QStringLiteral(".open.png"));
        sizeCombo->hidePopup();
        exitSoonAnyReport(0);
    });
}

// "--autotest-scancancel clip ms"
void MainWindow::autotestScanCancel(const QString &clip, int ms)
{
    addPaths({clip});
    // clearQueue comes ms milliseconds after the clip was added; a value below 0 counts as 0. The
    // second timer hangs on qApp, not on the window, and ends the run with 0 three seconds later.
    QTimer::singleShot(std::max(0, ms), this, [this] {
        clearQueue();
        QTimer::singleShot(kScanCancelEndMs, qApp, [] { QCoreApplication::exit(0); });
    });
}

// "--autotest-batch spec report [clips…]"
void MainWindow::autotestBatch(const QString &specPath, const QString &report, const QStringList &clips)
{
    AutotestRun *r = autotestRun();
    // The spec is tested before the report is opened, so that a run without
    // a usable spec leaves no report behind.
    r->spec = readBatchSpec(specPath);
    if (r->spec.isEmpty() || !openReport(&r->report, report)) {
        exitSoon(3);
        return;
    }
    r->picture = report + QStringLiteral(".png");
    const QJsonObject &spec = r->spec;
    // A wrong value in the spec adds a "bad …" line and the run goes on; only an unusable spec or
    // report ends it here.
    const QJsonValue answer = spec.value(QLatin1String("lutAnswer"));
    qint64 n = 0;
    if (!answer.isUndefined()) {
        if (specInteger(answer, INT32_MIN, INT32_MAX, &n))
            testAnswer = int(n);
        else
            writeReportLine(&r->report, QStringLiteral("bad lutAnswer"));
    }
    const QJsonValue exists = spec.value(QLatin1String("exists"));
    if (!exists.isUndefined()) {
        static const QStringList kAnswers = {QStringLiteral("replace"), QStringLiteral("index"), QStringLiteral("skip"),
                                             QStringLiteral("cancel")};
        // toString gives an empty string for a value of another type, which is not in the list and
        // so counts as bad.
        if (kAnswers.contains(exists.toString()))
            existingOutput = exists.toString();
        else
            writeReportLine(&r->report, QStringLiteral("bad exists"));
    }

    addPaths(clips);
    // Written before batchApply, so the LUT fields show each clip's look as addPaths left it.
    for (int i = 0; i < items.size(); i++) {
        writeReportLine(&r->report, QStringLiteral("clip %1\t%2\t%3\tlut=%4\tsha=%5")
                                        .arg(QString::number(i), items[i].name, native(items[i].path),
                                             items[i].look.lutPath, items[i].look.lutSha256));
    }
    batchApply(spec);

    r->cancel = cancelSpec(spec);
    r->frame = frameSpec(spec);
    // A bad request is reported once here and stays unused: batchCancelCheck and batchStep both
    // test valid.
    if (!r->cancel.valid)
        writeReportLine(&r->report, QStringLiteral("bad cancel"));
    if (!r->frame.valid)
        writeReportLine(&r->report, QStringLiteral("bad frame"));
    QTimer::singleShot(kBatchDelayMs, this, [this] { batchStep(); });
}

// The spec's option keys, applied as a user would choose them.
void MainWindow::batchApply(const QJsonObject &spec)
{
    QFile *out = &autotestRun()->report;
    // Tells a missing key from one of the wrong type. A "size" of 5 sets given and returns an
    // empty string, so it ends in "bad size"; a missing key changes nothing.
    const auto text = [&spec](const char *key, bool *given) {
        const QJsonValue v = spec.value(QLatin1String(key));
        *given = !v.isUndefined();
        return v.isString() ? v.toString() : QString();
    };
    bool given = false;

    const QString size = text("size", &given);
    if (given) {
        if (size == QLatin1String("orig") || size == QLatin1String("uhd") || size == QLatin1String("1080")) {
            sizeChoice = size;
            fillSizeChoices(currentClip());
        } else {
            writeReportLine(out, QStringLiteral("bad size"));
        }
    }

    // Keys of the spec and the combos they set, applied in this order whatever the order in the
    // file.
    const std::pair<const char *, QComboBox *> combos[] = {
        {"kind", formatCombo},   {"quality", cineformQualityCombo}, {"chroma", chromaCombo},
        {"filter", filterCombo}, {"timing", timingCombo},           {"algo", debayerCombo},
        {"audio", soundCombo},   {"codec", codecCombo},             {"profile", profileCombo},
        {"vquality", videoQualityCombo}, {"keys", keyframesCombo},  {"bframes", bframesCombo},
        {"peak", peakCombo}};
    for (const auto &[key, combo] : combos) {
        const QString v = text(key, &given);
        if (!given)
            continue;
        // An empty text is refused without a search, so it cannot match an item whose data is
        // empty. Upper and lower case must agree with the data.
        const int index = v.isEmpty() ? -1 : combo->findData(v, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
        if (index < 0)
            writeReportLine(out, QStringLiteral("bad %1").arg(QLatin1String(key)));
        else
            combo->setCurrentIndex(index);
    }

    const QString encoder = text("encoder", &given);
    if (given) {
        encoderChoice = encoder;
        // The list may still be on its way from a child process. The wait lasts at most five
        // seconds; after that the run goes on with what readEncoderList finds.
        if (encodersProcess && encodersProcess->state() != QProcess::NotRunning)
            encodersProcess->waitForFinished(kModesEncoderListWaitMs);
        readEncoderList();
        updateOptions();
        // An encoder that is not there gives no "bad" line: it shows as want and got differing.
        writeReportLine(out, QStringLiteral("encoder want %1 got %2").arg(encoder, encoderCombo->currentData().toString()));
    }

    const QString fps = text("fps", &given);
    if (given) {
        fpsChoice = fps;
        fillFpsChoices(currentClip());
        // The rate may stand in either of two combos, so it is bad only when neither shows it.
        // "clip" is not checked.
        if (fps != QLatin1String("clip") && rateCombo->currentData().toString() != fps &&
            otherRateCombo->currentData().toString() != fps)
            writeReportLine(out, QStringLiteral("bad fps"));
    }

    const QString folder = text("folder", &given);
    if (given) {
        // The custom choice without a folder would ask for one in a dialog, so an empty text is
        // refused. As in autotestConvert, the text is set before the choice.
        if (folder.isEmpty()) {
            writeReportLine(out, QStringLiteral("bad folder"));
        } else {
            folderEdit->setText(native(folder));
            folderCombo->setCurrentIndex(1);
        }
    }
}

void MainWindow::batchStep()
{
    AutotestRun *r = autotestRun();
    if (r->frame.given && r->frame.valid) {
        // A FrameSpec is valid for any row number from 0 up, so the number is tested here against
        // the real queue.
        if (r->frame.clip < items.size())
            batchFrame();
        else
            writeReportLine(&r->report, QStringLiteral("bad frame"));
    }
    const QJsonValue convert = r->spec.value(QLatin1String("convert"));
    if (!convert.isUndefined() && !convert.isBool())
        writeReportLine(&r->report, QStringLiteral("bad convert"));
    // Only a plain false skips the conversion. A missing key converts, and so does a value of the
    // wrong type after its "bad convert" line.
    if (convert.isBool() && !convert.toBool()) {
        savePicture(grab().toImage(), r->picture);
        exitSoon(0);
        return;
    }
    connect(&job, &ConvertJob::progress, this, [this](qint64 done, qint64 total, double) { batchCancelCheck(done, total); });
    connect(&job, &ConvertJob::finished, this, &MainWindow::batchFinished);
    convertAll();
    QList<PendingJob> jobs = pending;
    // The job that has started is no longer in pending, so it is put in front to give one "args"
    // line for each job in order.
    if (running >= 0)
        jobs.prepend(current);
    for (const PendingJob &j : std::as_const(jobs))
        writeReportLine(&r->report, QStringLiteral("args %1\t%2").arg(QString::number(j.row), j.args.join(QLatin1Char('\t'))));
    // Nothing started, so no finished signal will come to end the run.
    if (running < 0 && pending.isEmpty())
        batchStatusReport();
}

void MainWindow::batchCancelCheck(qint64 done, qint64 total)
{
    AutotestRun *r = autotestRun();
    const CancelSpec &c = r->cancel;
    // batchCompleted is the number of clips already done, so it equals c.clip while that clip
    // converts. With at 0.5 and total 200, done 99 gives 0.495 and returns, done 100 gives 0.5 and
    // cancels. A total below 1 leaves before the division.
    if (r->cancelDone || !c.given || !c.valid || batchCompleted != c.clip || total < 1 ||
        double(done) / double(total) < c.at)
        return;
    // Set before cancelJobs, so that progress sent while it works cannot cancel a second time.
    r->cancelDone = true;
    writeReportLine(&r->report, QStringLiteral("cancel%1 at clip %2 frame %3 of %4")
                                    .arg(c.all ? QStringLiteral(" all") : QString())
                                    .arg(running)
                                    .arg(done)
                                    .arg(total));
    cancelJobs(c.all);
}

void MainWindow::batchFinished(bool ok, bool cancelled, const QString &message, const QString &outPath)
{
    AutotestRun *r = autotestRun();
    writeReportLine(&r->report, QStringLiteral("finished ok=%1 cancelled=%2 out=%3 exists=%4 msg=%5")
                                    .arg(reportFlag(ok), reportFlag(cancelled), native(outPath), reportFlag(fileThere(outPath)), message));
    // The check waits for a later turn of the event loop, when the other receivers of finished
    // have had their turn with running and pending. While a clip runs or waits there is nothing to
    // do yet; statusPending lets only one of several queued checks write the report.
    QTimer::singleShot(0, this, [this, r] {
        if (running >= 0 || !pending.isEmpty() || r->statusPending)
            return;
        r->statusPending = true;
        batchStatusReport();
    });
}

void MainWindow::batchStatusReport()
{
    AutotestRun *r = autotestRun();
    for (int i = 0; i < items.size(); i++) {
        writeReportLine(&r->report, QStringLiteral("status %1\t%2\tout=%3\texists=%4")
                                        .arg(QString::number(i), rowStatusText.value(i), native(rowOutput.value(i)),
                                             reportFlag(fileThere(rowOutput.value(i)))));
    }
    writeReportLine(&r->report, QStringLiteral("batch total=%1 done=%2 ok=%3 cancelled=%4 failed=%5")
                                    .arg(batchTotal)
                                    .arg(batchCompleted)
                                    .arg(doneCount)
                                    .arg(cancelledCount)
                                    .arg(failedCount));
    writeReportLine(&r->report, QStringLiteral("text ") + batchStatusLabel->text());
    savePicture(grab().toImage(), r->picture);
    // 0 even when clips failed: the counts above carry the result.
    exitSoon(0);
}
