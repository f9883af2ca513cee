// The self-update's check: one Updater per process asks the maker's update
// service on a detached thread, keeps the last valid offer in the settings
// (group "update": checked, info, later, auto) and tells the GUI when the
// offer changes. Members and settings are touched on the GUI thread only; the
// check thread sees nothing but its own copies and the update client.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QObject>
#include <QString>

// One offer as the service describes it. Empty texts, size 0 and no notes
// when there is none.
struct UpdateInfo {
    QString version;               // digits and dots
    QString url;                   // the installer's address
    QString sha256;                // the installer's SHA-256, lower-case hex
    qint64 size = 0;               // the installer's size in bytes
    QMap<QString, QString> notes;  // language code -> release notes
    QString published;             // kept, shown nowhere
};

// Reads the service's answer (a JSON object). Anything but an object with
// "update": true, and a version that is not digits separated by dots (at
// most 32 characters, each number within the comparison's range), gives
// the empty record; a size that is not a whole number of bytes in range gives
// 0, a note that is not text "".
UpdateInfo parseUpdateInfo(const QByteArray &body);
// A valid offer: version, url, a 64-character hash and a size of at least 1,
// and (when newer is set) a version above appVersion.
bool isValidOffer(const UpdateInfo &info, bool newer = true);
// Compares two versions by their numeric segments; with equal common
// segments the one with more segments is greater. <0, 0 or >0.
int compareVersions(const QString &a, const QString &b);
// This program's version.
QString appVersion();

class Updater : public QObject {
    Q_OBJECT

public:
    // The one Updater, made on the first call with the application as parent.
    static Updater *instance();

    // Starts a check unless one runs; a manual request during a check is
    // answered by that check's checked().
    void check(bool manual);
    // The check thread's answer, on the GUI thread.
    void onCheckResult(int code, const QByteArray &body, bool manual);
    // Takes the stored offer when it is valid, else none; no signal.
    void load();
    // load() and changed().
    void reload();
    // Hides the bar for a week.
    void later();
    bool hasUpdate() const;
    // Installed copy, an offer, and not hidden by later().
    bool barVisible() const;
    // The notes in the interface language, else in English, else "".
    QString notesText() const;
    const UpdateInfo &offer() const { return info; }
    bool autoCheck() const;
    void setAutoCheck(bool on);
    // The "update" folder of the application's local data folder.
    static QString updateDir();
    // Start of the main window: leftover installers go, and an automatic
    // check runs when allowed. Installed copies only.
    void startup();

Q_SIGNALS:
    void changed();
    void checked(int code);

private:
    explicit Updater(QObject *parent);

    UpdateInfo info;
    bool checking = false;
    bool manualPending = false;
};
