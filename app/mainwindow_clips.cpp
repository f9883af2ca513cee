// How clips enter the queue (the open dialog, a drop, a second start and the
// command line all pass through addPaths), the texts of the rows and of the
// two status lines, and the alignment of the option forms' labels.
#include <QDir>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QSet>
#include <QStackedWidget>
#include <QTextDocument>

#include "app/app_log.h"
#include "app/clip_paths.h"
#include "app/drop_hint.h"
#include "app/mainwindow.h"
#include "app/preview/look_panel.h"

namespace {

// The clip's look: its look file when there is one that reads, else the
// default. A look whose LUT went missing or changed is settled with the user
// (or the test answer), and the settled look is written back at once, unless
// the window began to close while it asked: then the question was closed
// with the application (a signal), not answered, and the file stays.
Look clipLook(QWidget *parent, const ClipInfo &clip, const bool &closing)
{
    const QString sidecar = lookSidecarPath(clip.path);
    Look look;
    QString error;
    if (!QFileInfo::exists(sidecar) || !readLookFile(sidecar, &look, &error))
        return Look();
    if (LookPanel::checkLookLut(parent, &look, MainWindow::tr("clip «%1»").arg(clip.name)) && !closing &&
        !look.save(sidecar, &error))
        logLine(QStringLiteral("look file %1 not rewritten: %2").arg(QDir::toNativeSeparators(sidecar), error));
    return look;
}

}  // namespace

void MainWindow::addPaths(const QStringList &paths)
{
    QSet<QString> known;
    for (const ClipInfo &clip : std::as_const(items))
        known.insert(fileIdentity(clip.path));
    int first = -1;
    for (const QString &path : clipCandidates(paths)) {
        const QString identity = fileIdentity(path);
        if (known.contains(identity))
            continue;
        known.insert(identity);
        ClipInfo clip = ClipInfo::fromPath(path);
        // A question about the look's LUT runs events, and a second start
        // taken meanwhile may have queued files, this one among them.
        const qsizetype before = items.size();
        clip.look = clipLook(this, clip, closing);
        bool queuedMeanwhile = false;
        for (qsizetype i = before; i < items.size(); i++) {
            const QString added = fileIdentity(items[i].path);
            known.insert(added);
            queuedMeanwhile = queuedMeanwhile || added == identity;
        }
        if (queuedMeanwhile)
            continue;

        const int row = int(items.size());
        items.append(clip);
        rowStatus.append(TextBuilder());
        rowStatusText.append(QString());
        rowError.append(QString());
        rowOutput.append(QString());
        auto *item = new QListWidgetItem(clip.name);
        item->setToolTip(QDir::toNativeSeparators(clip.path));
        queueList->addItem(item);
        if (clip.readable())
            refreshRow(row);
        else
            setRowStatus(row, [] { return tr("not readable"); });
        if (first < 0)
            first = row;
    }
    stage->setCurrentIndex(items.isEmpty() ? 0 : 1);
    if (!items.isEmpty())
        dropHint->setActive(false);
    if (first >= 0)
        queueList->setCurrentRow(first);
    updateButtons();
}

void MainWindow::dragEnterEvent(QDragEnterEvent *e)
{
    if (!acceptsDrop(e->mimeData())) {
        e->ignore();
        return;
    }
    e->acceptProposedAction();
    if (items.isEmpty())
        dropHint->setActive(true);
}

void MainWindow::dragLeaveEvent(QDragLeaveEvent *e)
{
    dropHint->setActive(false);
    QMainWindow::dragLeaveEvent(e);
}

void MainWindow::dropEvent(QDropEvent *e)
{
    dropHint->setActive(false);
    e->acceptProposedAction();
    addPaths(droppedPaths(e->mimeData()));
}

void MainWindow::refreshRow(int row)
{
    if (row < 0 || row >= items.size())
        return;
    const QString status = rowStatus[row] ? rowStatus[row]() : QString();
    rowStatusText[row] = status;
    QListWidgetItem *item = queueList->item(row);
    if (!item)
        return;
    const QString &name = items[row].name;
    item->setText(status.isEmpty() ? name : name + QStringLiteral("  \u2014  ") + status);
    QString tip = QDir::toNativeSeparators(items[row].path);
    if (!status.isEmpty())
        tip += QLatin1Char('\n') + status;
    if (!rowError[row].isEmpty())
        tip += QLatin1Char('\n') + tr("Details: %1").arg(rowError[row]);
    // A tooltip that looks like markup (a folder named "<b>x") would be read
    // as such: that one goes out as escaped rich text, line by line.
    item->setToolTip(Qt::mightBeRichText(tip) ? Qt::convertFromPlainText(tip, Qt::WhiteSpacePre) : tip);
}

void MainWindow::setRowStatus(int row, const TextBuilder &builder)
{
    if (row < 0 || row >= items.size())
        return;
    rowStatusSets++;
    rowStatus[row] = builder;
    if (!builder)
        rowError[row].clear();
    refreshRow(row);
}

void MainWindow::refreshTexts()
{
    for (int row = 0; row < items.size(); row++)
        refreshRow(row);
    setStatus(clipStatus);
    setBatchStatus(batchStatus);
}

void MainWindow::setStatus(const TextBuilder &builder)
{
    clipStatus = builder;
    clipStatusLabel->setText(builder ? builder() : QString());
}

void MainWindow::setBatchStatus(const TextBuilder &builder)
{
    batchStatus = builder;
    batchStatusLabel->setText(builder ? builder() : QString());
}

void MainWindow::alignFormLabels()
{
    QList<QWidget *> labels;
    int widest = 0;
    for (QFormLayout *form : std::as_const(forms)) {
        for (int r = 0; r < form->rowCount(); r++) {
            QLayoutItem *item = form->itemAt(r, QFormLayout::LabelRole);
            QWidget *label = item ? item->widget() : nullptr;
            if (!label)
                continue;
            label->setMinimumWidth(0);
            widest = qMax(widest, label->sizeHint().width());
            labels << label;
        }
    }
    for (QWidget *label : std::as_const(labels))
        label->setMinimumWidth(widest);
}
