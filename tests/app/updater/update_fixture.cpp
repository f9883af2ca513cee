// Helpers of the self-update's tests; see update_fixture.h.
#include "tests/app/updater/update_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "app/app_log.h"
#include "app/install_kind.h"
#include "app/update/upd_sign.h"
#include "app/update/upd_testhooks.h"
#include "app/updater.h"

#include <algorithm>

namespace {

bool writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Kept for the whole run: the signature checks read the pinned key late.
std::string g_key;

}  // namespace

QString jsonString(const QString &text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString userManifestFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/orvistudio");
}

QString machineManifestFolder() { return installMachineFolder; }

void writeManifest(bool machine, const QByteArray &lines)
{
    const QString folder = machine ? machineManifestFolder() : userManifestFolder();
    QDir().mkpath(folder);
    writeBytes(folder + QStringLiteral("/vxconv_app.install"), lines);
    installKindTestReset(installMachineFolder);
}

void setInstallKind(int kind, const QString &components)
{
    QFile::remove(userManifestFolder() + QStringLiteral("/vxconv_app.install"));
    QFile::remove(machineManifestFolder() + QStringLiteral("/vxconv_app.install"));
    if (kind > 0)
        writeManifest(kind == 2, QStringLiteral("[Install]\nInstallLocation=%1\nComponents=%2\n")
                                     .arg(QCoreApplication::applicationDirPath(), components)
                                     .toUtf8());
    installKindTestReset(installMachineFolder);
}

QByteArray offerJson(const QString &version, const QString &url, const QString &sha256, qint64 size,
                     const QString &notes)
{
    return QStringLiteral(R"({"update":true,"version":"%1","url":"%2","sha256":"%3","size":%4,)"
                          R"("published":"2026-12-01","notes":%5})")
        .arg(version, url, sha256)
        .arg(size)
        .arg(notes)
        .toUtf8();
}

void storeOffer(const QByteArray &answer)
{
    QSettings().setValue(QStringLiteral("update/info"), answer);
    Updater::instance()->reload();
}

QString logText()
{
    QFile f(logFilePath());
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}

bool waitUntil(const std::function<bool()> &done, int ms)
{
    return QTest::qWaitFor(done, ms);
}

bool Release::make(const QString &name)
{
    if (!stub.ok())
        return false;
    argsFile = QString::fromStdString(stub.file("installer-args.txt"));
    installer = stub.file("installer.sh");
    // Arguments recorded one a line, written aside and renamed so that a
    // reader never sees half of them.
    const QByteArray script = QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '%1.tmp'\n"
                                             "mv '%1.tmp' '%1'\n")
                                  .arg(argsFile)
                                  .toUtf8();
    if (!writeBytes(QString::fromStdString(installer), script))
        return false;
    size = script.size();
    sha256 = QString::fromStdString(upd_sha256(installer));
    g_key = upd_make_key(stub.file("ours.pem"));
    sig = stub.file("installer.sig");
    otherSig = stub.file("other.sig");
    if (g_key.size() != 64 || upd_make_key(stub.file("other.pem")).empty() ||
        !upd_sign(stub.file("ours.pem"), installer, sig) || !upd_sign(stub.file("other.pem"), installer, otherSig))
        return false;
    upd_test_pin_key(g_key.c_str());
    stub.point_client();
    upd_test_set_installer_prefix(stub.url("/dl/").c_str());
    serve(name, offerJson(QStringLiteral("0.7.1"), url(QStringLiteral("/dl/") + name), sha256, size));
    return sha256.size() == 64;
}

void Release::serve(const QString &name, const QByteArray &answer, const QString &extraRoutes) const
{
    const QString path = QStringLiteral("/dl/") + name;
    QString routes = QStringLiteral(R"({"/v1/desktop/update": {"body": %1}, "%2": {"file": "%3"}, "%2.sig": {"file": "%4"})")
                         .arg(jsonString(QString::fromUtf8(answer)), path, QString::fromStdString(installer),
                              QString::fromStdString(sig));
    if (!extraRoutes.isEmpty())
        routes += QStringLiteral(", ") + extraRoutes;
    stub.routes((routes + QLatin1Char('}')).toStdString());
}

void Release::serve() const
{
    serve(QStringLiteral("setup.run"),
          offerJson(QStringLiteral("0.7.1"), url(QStringLiteral("/dl/setup.run")), sha256, size));
}

int Release::requests(const QString &method) const
{
    const std::string all = stub.jq("select(.method == \"" + method.toStdString() + "\") | .path");
    return all.empty() ? 0 : (int)std::count(all.begin(), all.end(), '\n') + 1;
}
