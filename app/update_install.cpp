// The installer's side of the self-update; see update_install.h.
#include "app/update_install.h"

#include <QCryptographicHash>
#include <QFile>
#include <QUrl>
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <new>
#include <vector>

#include "app/update/upd_sign.h"

extern char **environ;

namespace {

constexpr size_t kHashBlockBytes = 1048576;
// argv[0] is all that is read of a command line.
constexpr size_t kCmdlineBytes = 4096;

struct Editor {
    const char *program;
    const char *displayName;
};
constexpr Editor kEditors[] = {
    {"Adobe Premiere Pro.exe", "Adobe Premiere Pro"},
    {"Adobe Media Encoder.exe", "Adobe Media Encoder"},
    {"AfterFX.exe", "Adobe After Effects"},
};

struct LanguageName {
    const char *code;
    const char *installer;
};
constexpr LanguageName kInstallerLanguages[] = {
    {"en", "english"}, {"ru", "russian"}, {"de", "german"}, {"es", "spanish"},      {"fr", "french"},
    {"it", "italian"}, {"ja", "japanese"}, {"pt", "brazilianportuguese"}, {"uk", "ukrainian"},
};

bool plainName(const QString &name)
{
    if (name.isEmpty() || name.startsWith(QLatin1Char('.')) || name.contains(QLatin1Char('/')) ||
        name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")) || name.contains(QLatin1Char(':')))
        return false;
    for (const QChar ch : name)
        if (ch.category() == QChar::Other_Control)
            return false;
    return true;
}

// argv[0] of process dir's command line, after its last "/" or "\".
QByteArray programOf(int procFd, const char *dir)
{
    char path[300];
    snprintf(path, sizeof path, "%s/cmdline", dir);
    int fd = openat(procFd, path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    char buf[kCmdlineBytes];
    ssize_t n = read(fd, buf, sizeof buf - 1);
    close(fd);
    if (n <= 0)
        return QByteArray();
    buf[n] = 0;
    const char *name = buf;
    for (const char *p = buf; *p; p++)
        if (*p == '/' || *p == '\\')
            name = p + 1;
    return QByteArray(name);
}

void *detachedMain(void *arg)
{
    const std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()> *>(arg));
    (*work)();
    return nullptr;
}

}  // namespace

QString installerElevator = QStringLiteral("/usr/bin/pkexec");

QString installerFileName(const QString &url)
{
    // The last component is taken before decoding, so an encoded "/" stays
    // inside it and makes the name unusable rather than a path.
    const QString path = QUrl(url).path(QUrl::FullyEncoded);
    const QString last = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    const QString name = QUrl::fromPercentEncoding(last.toLatin1());
    if (plainName(name) && name.endsWith(QLatin1String(".run"), Qt::CaseInsensitive))
        return name;
    return QLatin1String(kDefaultInstallerName);
}

int verifyInstaller(int fd, const QString &url, const QByteArray &sha256)
{
    if (lseek(fd, 0, SEEK_SET) != 0)
        return 3;
    std::unique_ptr<char[]> block(new (std::nothrow) char[kHashBlockBytes]);
    if (!block)
        return 3;
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (;;) {
        const ssize_t n = read(fd, block.get(), kHashBlockBytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return 3;
        if (n == 0)
            break;
        hash.addData(QByteArrayView(block.get(), n));
    }
    if (hash.result().toHex() != sha256)
        return 1;
    switch (upd_check_signature(fd, url.toUtf8().constData())) {
    case UPD_SIG_VALID: return 0;
    case UPD_SIG_BAD: return 2;
    default: return 3;
    }
}

QString editorOfProgram(const char *program)
{
    // Not strcasecmp: that folds by the process locale, and in a Turkish one
    // 'I' and 'i' are no pair, so "ADOBE PREMIERE PRO.EXE" would not match.
    // Qt's Latin-1 comparison folds the same in every locale.
    for (const Editor &ed : kEditors)
        if (QLatin1String(program).compare(QLatin1String(ed.program), Qt::CaseInsensitive) == 0)
            return QLatin1String(ed.displayName);
    return QString();
}

QStringList runningEditors()
{
    QStringList found;
    DIR *proc = opendir("/proc");
    if (!proc)
        return found;
    while (struct dirent *e = readdir(proc)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9')
            continue;
        const QString name = editorOfProgram(programOf(dirfd(proc), e->d_name).constData());
        if (!name.isEmpty() && !found.contains(name))
            found.append(name);
    }
    closedir(proc);
    return found;
}

QString installerLanguage(const QString &code)
{
    for (const LanguageName &l : kInstallerLanguages)
        if (code == QLatin1String(l.code))
            return QLatin1String(l.installer);
    return QString();
}

QStringList installerArguments(bool perMachine, const QString &code)
{
    QStringList args{QStringLiteral("/SILENT"), QStringLiteral("/NORESTART"), QStringLiteral("/VXRELAUNCH=1"),
                     perMachine ? QStringLiteral("/ALLUSERS") : QStringLiteral("/CURRENTUSER")};
    const QString language = installerLanguage(code);
    if (!language.isEmpty())
        args.append(QStringLiteral("/LANG=") + language);
    return args;
}

int runDetached(std::function<void()> work)
{
    auto *job = new std::function<void()>(std::move(work));
    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err == 0) {
        pthread_t thread;
        err = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (err == 0)
            err = pthread_create(&thread, &attr, detachedMain, job);
        pthread_attr_destroy(&attr);
    }
    if (err != 0)
        delete job;
    return err;
}

bool sameFile(int fd, const QString &path)
{
    struct stat held, now;
    return fd >= 0 && fstat(fd, &held) == 0 && stat(QFile::encodeName(path).constData(), &now) == 0 &&
           held.st_dev == now.st_dev && held.st_ino == now.st_ino;
}

int spawnProgram(const QString &program, const QStringList &args, pid_t *pid)
{
    std::vector<QByteArray> bytes;
    bytes.push_back(QFile::encodeName(program));
    for (const QString &a : args)
        bytes.push_back(a.toUtf8());
    std::vector<char *> argv;
    for (QByteArray &b : bytes)
        argv.push_back(b.data());
    argv.push_back(nullptr);
    return posix_spawn(pid, bytes[0].constData(), nullptr, nullptr, argv.data(), environ);
}

QString processName(pid_t pid)
{
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return QString();
    char buf[512];
    const ssize_t n = read(fd, buf, sizeof buf);
    close(fd);
    if (n <= 0)
        return QString();
    // "pid (name) state ...": the name may hold blanks and parentheses.
    const QByteArray stat(buf, n);
    const qsizetype open = stat.indexOf('('), close = stat.lastIndexOf(')');
    if (open < 0 || close <= open)
        return QString();
    return QString::fromUtf8(stat.mid(open + 1, close - open - 1));
}
