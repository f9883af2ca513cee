// The queue's tests read and set the window's queue state through this class,
// which the window names as a friend.
#pragma once

#include <QTimer>

#include "app/mainwindow.h"

class QueueTestAccess {
public:
    explicit QueueTestAccess(MainWindow &w) : w(w) {}
    const QList<ClipInfo> &clips() const { return w.items; }
    const QStringList &rowText() const { return w.rowStatusText; }
    const QStringList &rowError() const { return w.rowError; }
    const QList<PendingJob> &pending() const { return w.pending; }
    const PendingJob &current() const { return w.current; }
    int running() const { return w.running; }
    int batchTotal() const { return w.batchTotal; }
    int batchCompleted() const { return w.batchCompleted; }
    int failed() const { return w.failedCount; }
    void setExistingOutput(const QString &answer) { w.existingOutput = answer; }
    ConvertJob &job() { return w.job; }
    int rowStatusSets() const { return w.rowStatusSets; }
    int sidecarRow() const { return w.sidecarRow; }
    bool sidecarWaiting() const { return w.sidecarTimer->isActive(); }
    int scanGeneration() const { return w.scanGeneration; }
    QString previewNote() const { return w.previewNote; }
    // The row's look as if read from its look file.
    void setRowLook(int row, const Look &look) { w.items[row].look = look; }
    // A changed look of the row, its file waiting for the timer as after an edit.
    void editLook(int row, const Look &look)
    {
        w.items[row].look = look;
        w.sidecarRow = row;
        w.sidecarTimer->start();
    }

private:
    MainWindow &w;
};
