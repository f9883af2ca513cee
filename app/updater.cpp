// The update check; see updater.h.
#include "app/updater.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>
#include <QVersionNumber>

#include "app/app_info.h"
#include "app/app_log.h"
#include "app/install_kind.h"
#include "app/language.h"
#include "app/update_install.h"
#include "app/update/upd_client.h"

namespace {

// Runs the self-update check and keeps its outcome. check() makes the request on a detached thread
// and queues the answer to the GUI thread, where onCheckResult() parses it, stores or clears the
// offer and emits the signals. The service's raw answer is what the settings keep; load() puts it
// through the same parser and validity test, so a stored offer that is no longer newer than the
// running program drops out. checking and manualPending let one request serve several callers.
const QString kChecked = QStringLiteral("update/checked");
const QString kInfo = QStringLiteral("update/info");
const QString kLater = QStringLiteral("update/later");
const QString kAuto = QStringLiteral("update/auto");
constexpr qint64 kWeekSeconds = 604800;
constexpr int kShaHexChars = 64;
// Sizes are read as JSON numbers (doubles): every whole number up to 2^53 is
// exact, far above any installer.
constexpr double kMaxSize = 9007199254740992.0;
// An offered version is held to the rule of our own version in the check's
// request: at most 32 characters.
constexpr qsizetype kVersionMaxChars = 32;

qint64 nowSeconds() { return QDateTime::currentSecsSinceEpoch(); }

}  // namespace

UpdateInfo parseUpdateInfo(const QByteArray &body)
{
    const QJsonDocument doc = QJsonDocument::fromJson(body);
    // A body that is no JSON object gives an empty object here, so the lookup in the next test is
    // harmless.
    const QJsonObject o = doc.object();
    if (!doc.isObject() || o.value(QStringLiteral("update")).toBool() != true)
        return UpdateInfo();
    UpdateInfo info;
    info.version = o.value(QStringLiteral("version")).toString();
    info.url = o.value(QStringLiteral("url")).toString();
    info.sha256 = o.value(QStringLiteral("sha256")).toString().toLower();
    const double size = o.value(QStringLiteral("size")).toDouble();
    // The range is tested before the cast, because converting a double outside qint64's range is
    // undefined.
    info.size = size >= 1 && size <= kMaxSize ? (qint64)size : 0;
    info.published = o.value(QStringLiteral("published")).toString();
    const QJsonObject notes = o.value(QStringLiteral("notes")).toObject();
    for (auto it = notes.begin(); it != notes.end(); ++it)
        info.notes.insert(it.key(), it.value().toString());
    // The version reaches labels and the settings: digits and dots only, short
    // enough for the bar's single line, and every number one that the
    // comparison reads whole (it stops at a number beyond its range, and would
    // then weigh "0.7.0.99999999999" as 0.7.0).
    static const QRegularExpression digitsAndDots(QStringLiteral("^[0-9]+(\\.[0-9]+)*$"));
    qsizetype compared = 0;
    const QVersionNumber number = QVersionNumber::fromString(info.version, &compared);
    // The last test also catches a trailing line feed, which "$" lets through: for "1.2\n" the
    // number ends at 3 while the size is 4.
    if (info.version.size() > kVersionMaxChars || !digitsAndDots.match(info.version).hasMatch() || number.isNull() ||
        compared != info.version.size())
        return UpdateInfo();
    return info;
}

bool isValidOffer(const UpdateInfo &info, bool newer)
{
    // Only the length of the hash is tested here; its content matters when verifyInstaller
    // compares it. An offer equal to the running version is not newer.
    return !info.version.isEmpty() && !info.url.isEmpty() && info.sha256.size() == kShaHexChars && info.size >= 1 &&
           (!newer || compareVersions(info.version, appVersion()) > 0);
}

int compareVersions(const QString &a, const QString &b)
{
    // Segments compare as numbers, so 0.10.0 is above 0.9.0, which a text comparison would
    // reverse.
    return QVersionNumber::compare(QVersionNumber::fromString(a), QVersionNumber::fromString(b));
}

QString appVersion() { return QLatin1String(kAppVersion); }

Updater *Updater::instance()
{
    // The application object must exist before the first call: it becomes the parent and deletes
    // the Updater with itself.
    static Updater *one = new Updater(QCoreApplication::instance());
    return one;
}

Updater::Updater(QObject *parent) : QObject(parent) { load(); }

void Updater::load()
{
    // A missing setting reads as an empty body and so as no offer.
    const UpdateInfo stored = parseUpdateInfo(QSettings().value(kInfo).toByteArray());
    info = isValidOffer(stored) ? stored : UpdateInfo();
}

void Updater::reload()
{
    load();
    emit changed();
}

void Updater::check(bool manual)
{
    // A manual request is remembered for the running check's answer; an automatic one is simply
    // dropped.
    if (checking) {
        if (manual)
            manualPending = true;
        return;
    }
    // Cleared only in onCheckResult(), so every path from here must end there, or no later check
    // would start.
    checking = true;
    QPointer<Updater> guard(this);
    const QByteArray version = appVersion().toLatin1();
    const int err = runDetached([guard, version, manual] {
        char *body = nullptr;
        size_t bytes = 0;
        const int code = upd_check("converter", version.constData(), &body, &bytes);
        const QByteArray answer = code == UPD_OK ? QByteArray(body, (qsizetype)bytes) : QByteArray();
        // The answer has been copied by now, so the client's buffer can go whatever the code was.
        upd_free(body);
        // The application is the context object, so the thread never looks into guard; that
        // happens in the queued call, on the thread that owns the Updater.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, code, answer, manual] {
                if (guard)
                    guard->onCheckResult(code, answer, manual);
            },
            Qt::QueuedConnection);
    });
    if (err != 0) {
        // No request could be made: answered as a check that reached no
        // server, on a later turn like any answer.
        logLine(QStringLiteral("update: no thread for the check (%1)").arg(err));
        QMetaObject::invokeMethod(
            this, [this, manual] { onCheckResult(UPD_ERR_CONNECT, QByteArray(), manual); }, Qt::QueuedConnection);
    }
}

void Updater::onCheckResult(int code, const QByteArray &body, bool manual)
{
    // Cleared before the signals go out, so a slot may start the next check at once.
    checking = false;
    const bool report = manual || manualPending;
    manualPending = false;
    // A failed check leaves the known offer, its stored copy and the time of the last answered
    // check as they were.
    if (code != UPD_OK) {
        logLine(QStringLiteral("update: check %1 (%2)").arg(code).arg(QLatin1String(upd_error_text(code))));
    } else {
        QSettings settings;
        settings.setValue(kChecked, nowSeconds());
        const UpdateInfo offered = parseUpdateInfo(body);
        if (isValidOffer(offered)) {
            if (offered.version != info.version)
                logLine(QStringLiteral("update: version ") + offered.version + QStringLiteral(" available"));
            info = offered;
            settings.setValue(kInfo, body);
        } else {
            // An answer without a valid offer withdraws the earlier one, in memory and in the
            // settings.
            info = UpdateInfo();
            settings.remove(kInfo);
        }
        emit changed();
    }
    // Comes after changed(), so receivers of checked() find the offer already updated. Automatic
    // checks nobody asked about stay silent.
    if (report)
        emit checked(code);
}

void Updater::later()
{
    // Stores the end of the pause, not its start: pressed at 1000000, the bar returns at 1604800.
    // The pause is not tied to a version.
    QSettings().setValue(kLater, nowSeconds() + kWeekSeconds);
    logLine(QStringLiteral("update: later (a week)"));
    emit changed();
}

bool Updater::hasUpdate() const { return isValidOffer(info); }

bool Updater::barVisible() const
{
    return installKind() > 0 && hasUpdate() && nowSeconds() >= QSettings().value(kLater, 0).toLongLong();
}

QString Updater::notesText() const
{
    const QString own = info.notes.value(currentLanguage());
    return own.isEmpty() ? info.notes.value(QStringLiteral("en")) : own;
}

bool Updater::autoCheck() const { return QSettings().value(kAuto, true).toBool(); }

void Updater::setAutoCheck(bool on) { QSettings().setValue(kAuto, on); }

QString Updater::updateDir()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation)).filePath(QStringLiteral("update"));
}

void Updater::startup()
{
    if (installKind() == 0)
        return;
    // Installers left by an earlier run (started, refused or cut short).
    QDir dir(updateDir());
    // Matches by name alone, so this must run before anything of this run is saved in the folder.
    const QStringList leftovers =
        dir.entryList({QStringLiteral("*.run"), QStringLiteral("*.part")}, QDir::Files | QDir::Hidden | QDir::System);
    for (const QString &name : leftovers)
        dir.remove(name);
    // The constructor loaded the stored offer without a signal; this lets the GUI show it before
    // any check answers.
    emit changed();
    if (autoCheck())
        check(false);
}
