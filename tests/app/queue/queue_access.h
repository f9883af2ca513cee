// The queue's tests read and set the window's queue state through this class,
// which the window names as a friend.
#pragma once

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

private:
    MainWindow &w;
};
