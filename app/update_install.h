// The installer's side of the self-update on Linux: its local name, the file
// check (size, SHA-256, signature), the editors that hold the importer
// plug-in, the installer's language and the start of the installer, directly
// or through pkexec. Plain functions; verifyInstaller runs on worker threads,
// the rest on the GUI thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <sys/types.h>

// The name an installer downloaded from url is saved under: the last
// component of the url's path, percent-decoded, when it ends in ".run" (in
// any case) and is a plain file name (no "/", "\", "..", ":" or control
// character, not starting with "."); otherwise kDefaultInstallerName.
QString installerFileName(const QString &url);
inline constexpr char kDefaultInstallerName[] = "orvistudioRawConverter-update.run";

// Checks the installer open at fd (the descriptor is the caller's; its
// offset moves): its SHA-256 against sha256 (lower-case hex), then the
// signature fetched beside url. 0 good, 1 SHA-256 mismatch, 2 signed but not
// by the maker, 3 failed (unreadable, no signature, no key).
int verifyInstaller(int fd, const QString &url, const QByteArray &sha256);

// The display names of the running video editors that load the importer, in
// the order first met, each once: argv[0] of every process (after its last
// "/" or "\") against the editors' program names, in any case.
QStringList runningEditors();
// The display name of the editor whose program name is program, compared in
// any ASCII letter case whatever the process locale; "" for other programs.
QString editorOfProgram(const char *program);

// The installer's language name for an interface language code; "" for a
// code it does not know.
QString installerLanguage(const QString &code);

// The installer's switches: silent, no restart, relaunch, the installation's
// scope and, when known, the language.
QStringList installerArguments(bool perMachine, const QString &code);

// Runs work on a thread of its own that nobody joins: 0, or the error number
// when no thread can be made (work is then not run).
int runDetached(std::function<void()> work);

// Whether fd is still the file at path (same device and inode).
bool sameFile(int fd, const QString &path);

// Starts program with args as its arguments (argv[0] is program); 0 and the
// child's id in *pid, or the errno of the failed start.
int spawnProgram(const QString &program, const QStringList &args, pid_t *pid);

// The command name of process pid as /proc/<pid>/stat gives it (at most 15
// bytes); "" when it cannot be read.
QString processName(pid_t pid);

// The program that asks for permission and starts a per-machine installer
// ("/usr/bin/pkexec" in the program).
extern QString installerElevator;
#ifdef VX_TESTING
inline void installerTestElevator(const QString &path) { installerElevator = path; }
#endif
