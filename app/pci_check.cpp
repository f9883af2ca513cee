// The NVIDIA adapter check; see pci_check.h.
#include "app/pci_check.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

// sysfs attribute files are one short line; anything longer is not one.
constexpr qint64 kMaxAttributeBytes = 4096;
constexpr unsigned kDisplayClass = 0x03;  // PCI base class of display controllers
constexpr unsigned kNvidiaVendor = 0x10de;

// A file holding one hexadecimal number ("0x10de\n"); false when it cannot be
// read or holds anything else. Only regular files are opened: a pipe in the
// tree would block the read.
bool readHex(const QString &path, unsigned *value)
{
    if (!QFileInfo(path).isFile())
        return false;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = f.read(kMaxAttributeBytes).trimmed();
    if (!f.atEnd())
        return false;
    if (text.startsWith("0x") || text.startsWith("0X"))
        text = text.mid(2);
    if (text.isEmpty() || text.size() > 8)
        return false;
    for (char c : text) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex)
            return false;
    }
    bool ok = false;
    *value = text.toUInt(&ok, 16);
    return ok;
}

}  // namespace

bool pciTreeHasNvidia(const QString &devicesRoot)
{
    const QDir root(devicesRoot);
    const QStringList entries = root.entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::System);
    for (const QString &name : entries) {
        unsigned cls = 0, vendor = 0;
        if (!readHex(root.filePath(name + QStringLiteral("/class")), &cls) || (cls >> 16) != kDisplayClass)
            continue;
        if (readHex(root.filePath(name + QStringLiteral("/vendor")), &vendor) && vendor == kNvidiaVendor)
            return true;
    }
    return false;
}

PciCheckState &pciCheckState()
{
    static PciCheckState state;
    return state;
}

bool nvidiaAdapterPresent()
{
    PciCheckState &s = pciCheckState();
    if (s.answer < 0)
        s.answer = pciTreeHasNvidia(s.devicesRoot) ? 1 : 0;
    return s.answer == 1;
}
