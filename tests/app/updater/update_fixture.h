// Helpers of the self-update's tests: install manifests, stored offers, the
// log, and a release served by the HTTPS stub (an installer made at test
// time with its SHA-256 and an Ed25519 signature by a key made with openssl).
#pragma once

#include <QByteArray>
#include <QString>
#include <functional>
#include <string>

#include "tests/app/update/upd_stub.h"

// Writes the manifest for install kind 1 (per user) or 2 (per machine)
// naming this program's folder with components, removes the other one, and
// makes the kind be worked out again; kind 0 removes both.
void setInstallKind(int kind, const QString &components = QStringLiteral("main"));
// Writes a manifest with the given lines into the per-user (machine false)
// or per-machine folder.
void writeManifest(bool machine, const QByteArray &lines);
// The per-user and per-machine manifest folders.
QString userManifestFolder();
QString machineManifestFolder();

// text as a JSON string, quotes included.
QString jsonString(const QString &text);
// The service's answer offering version with the given installer facts.
QByteArray offerJson(const QString &version, const QString &url, const QString &sha256, qint64 size,
                     const QString &notes = QStringLiteral("{\"en\":\"Faster export.\"}"));
// Stores an answer as the kept offer and reloads the Updater from it.
void storeOffer(const QByteArray &answer);

// The log so far.
QString logText();
// Runs the event loop until done() holds or ms pass; done()'s last value.
bool waitUntil(const std::function<bool()> &done, int ms = 60000);

// A release served by a stub: /v1/desktop/update offers /dl/<name>, which
// serves installer (a shell script that writes its arguments, one a line, to
// argsFile), with /dl/<name>.sig signed by our key (pinned for the checks).
struct Release {
    UpdStub stub;
    std::string installer, sig, otherSig;
    QString argsFile;
    QString sha256;
    qint64 size = 0;

    // Makes the files and points the client at the stub; false on failure.
    bool make(const QString &name = QStringLiteral("setup.run"));
    QString url(const QString &path) const { return QString::fromStdString(stub.url(path.toStdString())); }
    // Serves the release, with extra routes (JSON members) added.
    void serve(const QString &name, const QByteArray &answer, const QString &extraRoutes = QString()) const;
    // The default: the offer of version 0.7.1 for /dl/setup.run.
    void serve() const;
    int requests(const QString &method) const;
};
