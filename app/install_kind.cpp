// The install kind and the installed components; see install_kind.h.
#include "app/install_kind.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace {

constexpr char kManifestName[] = "vxconv_app.install";
// A manifest is a few lines; anything longer is not one.
constexpr qint64 kManifestMaxBytes = 65536;

QString userManifestFolder()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
        .filePath(QStringLiteral("orvistudio"));
}

// The value of key in the manifest in folder: the text after the first "="
// of the first line whose name is key, trimmed; null when the file or the
// key is missing, or the file is too long to be a manifest.
QString manifestValue(const QString &folder, const QString &key)
{
    QFile f(QDir(folder).filePath(QLatin1String(kManifestName)));
    if (!f.open(QIODevice::ReadOnly) || f.size() > kManifestMaxBytes)
        return QString();
    const QByteArray bytes = f.read(kManifestMaxBytes + 1);
    if (bytes.size() > kManifestMaxBytes)
        return QString();
    const QStringList lines = QString::fromUtf8(bytes).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || line.startsWith(QLatin1Char('#')) ||
            line.startsWith(QLatin1Char('[')))
            continue;
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq > 0 && line.left(eq).trimmed() == key) {
            const QString value = line.mid(eq + 1).trimmed();
            return value.isNull() ? QStringLiteral("") : value;
        }
    }
    return QString();
}

bool namesFolder(const QString &folder, const QString &appDir)
{
    const QString location = manifestValue(folder, QStringLiteral("InstallLocation"));
    return !location.isEmpty() && QDir::cleanPath(QDir::fromNativeSeparators(location)) == appDir;
}

}  // namespace

QString installMachineFolder = QStringLiteral("/etc/orvistudio");
int installKindKept = -1;

int findInstallKind(const QString &appDir)
{
    // A packaged copy (Flatpak, Snap, AppImage) is updated by its packaging.
    if (qEnvironmentVariableIsSet("FLATPAK_ID") || qEnvironmentVariableIsSet("SNAP") ||
        qEnvironmentVariableIsSet("APPIMAGE"))
        return 0;
    const QString dir = QDir::cleanPath(appDir);
    if (namesFolder(installMachineFolder, dir))
        return 2;
    if (namesFolder(userManifestFolder(), dir))
        return 1;
    return 0;
}

int installKind()
{
    if (installKindKept < 0)
        installKindKept = findInstallKind(QCoreApplication::applicationDirPath());
    return installKindKept;
}

bool isPerMachineInstall() { return installKind() == 2; }

bool canSelfUpdate() { return installKind() > 0; }

bool importerComponentSelected()
{
    const QString value = manifestValue(isPerMachineInstall() ? installMachineFolder : userManifestFolder(),
                                         QStringLiteral("Components"));
    if (value.isEmpty())
        return true;
    return value.split(QLatin1Char(','), Qt::KeepEmptyParts).contains(QStringLiteral("premiere"));
}
