// Whether the computer has an NVIDIA graphics adapter, read from the kernel's
// PCI device list (display class 0x03xxxx with vendor 0x10de). The main window
// offers lossless video only then. The answer is worked out once per process;
// GUI thread only.
#pragma once

#include <QString>

// The cached answer for /sys/bus/pci/devices.
bool nvidiaAdapterPresent();

// The check on one devices folder, uncached: each entry's "class" and
// "vendor" files are read (at most 4 KB each); entries that cannot be read or
// hold no hexadecimal number are skipped. False when the folder is missing.
bool pciTreeHasNvidia(const QString &devicesRoot);

// The folder the cached check reads and its answer (-1 not known yet).
struct PciCheckState {
    QString devicesRoot = QStringLiteral("/sys/bus/pci/devices");
    int answer = -1;
};
PciCheckState &pciCheckState();

#ifdef VX_TESTING
// The next nvidiaAdapterPresent reads root and caches its answer anew.
inline void pci_test_set_root(const QString &root)
{
    pciCheckState() = PciCheckState{root, -1};
}
#endif
