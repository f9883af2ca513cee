// How this copy of the application was put in place, which decides whether it
// updates itself: 0 not by the installer (a package, a copy built from source
// or run from anywhere else), 1 per user, 2 per machine. The installer leaves
// a manifest "vxconv_app.install" (INI lines InstallLocation= and
// Components=) in the per-machine folder /etc/orvistudio/ or, per user, in
// $XDG_DATA_HOME/orvistudio/; a copy counts as installed only when the
// manifest names its own folder. GUI thread only.
#pragma once

#include <QString>

// The install kind, worked out on the first call and then kept.
int installKind();
// Kind 2.
bool isPerMachineInstall();
// Kinds 1 and 2: the copy may check for, download and start installers.
bool canSelfUpdate();
// Whether the installation includes the importer plug-in: the manifest's
// Components split at "," (empty parts kept) has a part equal to "premiere";
// true when the value is missing or empty.
bool importerComponentSelected();

// The install kind of a copy in appDir, worked out now (no cache).
int findInstallKind(const QString &appDir);

// The folder of the per-machine manifest ("/etc/orvistudio" in the program).
extern QString installMachineFolder;
// The kept kind (-1: not worked out yet).
extern int installKindKept;
#ifdef VX_TESTING
// Points the per-machine manifest at another folder and forgets the kept kind.
inline void installKindTestReset(const QString &machineFolder)
{
    installMachineFolder = machineFolder;
    installKindKept = -1;
}
#endif
