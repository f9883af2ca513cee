// The system report at the head of the application log.
#include "app/sys_report.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QRegularExpression>
#include <QScreen>
#include <QSysInfo>
#include <algorithm>

#include "app/app_info.h"

namespace {

// sysfs attributes are one short line; anything longer is not one of them.
constexpr qint64 kAttrMaxBytes = 256;

QString readAttr(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromLatin1(f.read(kAttrMaxBytes)).trimmed();
}

}  // namespace

QStringList displayAdapters(const QString &drmRoot)
{
    // Connectors (card0-HDMI-A-1) and render nodes share the folder; only the
    // cards themselves name a device.
    static const QRegularExpression cardName(QStringLiteral("^card(\\d{1,6})$"));
    QList<QPair<int, QString>> cards;
    const QStringList names = QDir(drmRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &n : names) {
        const QRegularExpressionMatch m = cardName.match(n);
        if (m.hasMatch())
            cards.append({m.captured(1).toInt(), n});
    }
    std::sort(cards.begin(), cards.end());

    QStringList out;
    for (const auto &card : cards) {
        // A virtio card's device is the virtio function; its PCI device, the
        // one with a class, is the folder above.
        QString dev = drmRoot + QLatin1Char('/') + card.second + QStringLiteral("/device/");
        if (!QFileInfo::exists(dev + QStringLiteral("class")))
            dev += QStringLiteral("../");
        bool ok = false;
        const uint pciClass = readAttr(dev + QStringLiteral("class")).toUInt(&ok, 16);
        if (!ok || (pciClass >> 16) != 0x03)  // PCI base class 3: display controller
            continue;
        const QString vendor = readAttr(dev + QStringLiteral("vendor"));
        const QString device = readAttr(dev + QStringLiteral("device"));
        if (vendor.isEmpty() || device.isEmpty())
            continue;
        QString text = vendor + QLatin1Char(':') + device;
        const QString driver = QFileInfo(dev + QStringLiteral("driver")).symLinkTarget();
        if (!driver.isEmpty())
            text += QStringLiteral(" (") + QFileInfo(driver).fileName() + QLatin1Char(')');
        if (readAttr(dev + QStringLiteral("boot_vga")) == QLatin1String("1"))
            text += QStringLiteral(" (primary)");
        if (!out.contains(text))
            out.append(text);
    }
    return out;
}

bool remoteSession()
{
    return qEnvironmentVariableIsSet("SSH_CONNECTION") || qEnvironmentVariableIsSet("XRDP_SESSION");
}

QStringList systemReport(bool verbose, const QString &logPath)
{
    QStringList lines;
    lines << QStringLiteral("%1 %2 (%3)%4")
                 .arg(QLatin1String(kAppName), QLatin1String(kAppVersion), QSysInfo::buildAbi(),
                      verbose ? QStringLiteral(", verbose") : QString());
    // The prefix stays "windows" so that readers of the log work on every system.
    lines << QStringLiteral("windows: %1, kernel %2, %3")
                 .arg(QSysInfo::prettyProductName(), QSysInfo::kernelVersion(), QSysInfo::currentCpuArchitecture());
    lines << QStringLiteral("remote desktop: ") + (remoteSession() ? QStringLiteral("yes") : QStringLiteral("no"));
    lines << QStringLiteral("display adapters: ") + displayAdapters(QStringLiteral("/sys/class/drm")).join(QStringLiteral("; "));
    const QList<QScreen *> screens = QGuiApplication::screens();
    for (QScreen *s : screens) {
        const QRect g = s->geometry();
        lines << QStringLiteral("screen %1: %2x%3, scale %4")
                     .arg(s->name(), QString::number(g.width()), QString::number(g.height()),
                          QString::number(s->devicePixelRatio(), 'g', QLocale::FloatingPointShortest));
    }
    lines << QStringLiteral("program folder: ") + QDir::toNativeSeparators(QCoreApplication::applicationDirPath());
    lines << QStringLiteral("log: ") + QDir::toNativeSeparators(logPath);
    return lines;
}
