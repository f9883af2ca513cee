// The modal dialog that takes the user from "is there an update?" to a
// running installer: it checks again, shows the offer and its notes,
// downloads the installer into the update folder, checks its size, SHA-256
// and signature, waits for the editors that hold the importer plug-in,
// starts the installer (through pkexec for a per-machine installation) and
// has the application close. The download and the file check run on
// detached threads that reach the dialog only through queued calls guarded
// by a weak pointer. GUI thread.
#pragma once

#include <QByteArray>
#include <QDialog>
#include <QString>
#include <QTimer>
#include <atomic>
#include <functional>
#include <memory>
#include <sys/types.h>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

class UpdateDialog : public QDialog {
    Q_OBJECT

public:
    // Stages.
    enum {
        Checking = 0,
        UpToDate = 1,
        CheckFailed = 2,
        Available = 3,
        Downloading = 4,
        CheckingFile = 5,
        WaitingForEditors = 6,
        Ready = 7,
        Failed = 8,
    };

    // mode 0: the menu command; 1: the bar's "What's new"; 2: the bar's
    // "Update" (the download starts as soon as the check finds the offer).
    // busy (may be empty): a conversion runs or waits. quit: closes the
    // application once the installer runs.
    UpdateDialog(QWidget *parent, int mode, std::function<bool()> busy, std::function<void()> quit);
    ~UpdateDialog() override;

    void setStage(int stage);
    int currentStage() const { return stage; }
    void refresh();
    void startDownload();
    void checkFile(const QString &path);
    void install();
    // Where the installer is (or would be) saved.
    QString installerFile() const { return installerPath; }

public Q_SLOTS:
    void reject() override;

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void onChecked(int code);
    void onAction();
    void onPoll();
    void onDownloaded(int code);
    void onFileChecked(int result, const QString &path);
    void fail(const QString &text);
    void closeHeldFile();
    void startInstaller(const QStringList &args);
    void watchElevation();
    bool isBusy() const { return busy && busy(); }

    int stage = Checking;
    int mode = 0;
    std::function<bool()> busy;
    std::function<void()> quit;
    QLabel *title = nullptr;
    QLabel *body = nullptr;
    QLabel *heading = nullptr;
    QLabel *note = nullptr;
    QPlainTextEdit *notesView = nullptr;
    QProgressBar *progress = nullptr;
    QPushButton *action = nullptr;
    QPushButton *closeButton = nullptr;
    QTimer pollTimer;
    QString installerPath;
    // The offer being downloaded: address, expected SHA-256 and size.
    QString downloadUrl;
    QByteArray downloadSha;
    qint64 downloadSize = 0;
    // The installer, open for reading from the file check until the
    // installer runs (then left open until the application ends).
    int heldFile = -1;
    qint64 received = 0;
    int checkCode = 0;
    QString errorText;
    std::shared_ptr<std::atomic<bool>> cancelFlag;
    // A per-machine start: pkexec's process until it runs the installer or
    // ends, watched every 100 ms.
    pid_t elevation = -1;
    QString elevatorName;
    QTimer elevationTimer;
};
