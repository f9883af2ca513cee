// The conversion job: the converter's command line, its event lines, the retry
// on the processor, the clean-up after a failed run and the outcome message.
#include "convert_job.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStorageInfo>
#include <cerrno>
#include <cmath>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app_log.h"
#include "gpu_info.h"

namespace {

// A converter line is a small JSON object; a longer run of bytes without a
// line feed is dropped rather than kept, so a faulty converter cannot make the
// buffer grow without bound.
constexpr qsizetype kMaxLineBytes = qsizetype(1) << 20;
// Counts beyond this are not frame counts; keeps them far from qint64's edge.
constexpr double kMaxCount = 4611686018427387904.0;  // 2^62
// Below this much free space a failed write is put down to a full disk.
constexpr qint64 kStorageLowBytes = qint64(256) << 20;

// Whether the first key has an argument after it, and that argument.
bool valueAfter(const QStringList &args, const QString &key, QString *value)
{
    const int i = args.indexOf(key);
    if (i < 0 || i + 1 >= args.size())
        return false;
    *value = args.at(i + 1);
    return true;
}

qint64 clampCount(double v)
{
    if (!(v >= 0))  // also NaN
        return 0;
    if (v > kMaxCount)
        v = kMaxCount;
    return qint64(v);
}

QString cleanAbsolute(const QString &path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

}  // namespace

QString clipOutputName(const QString &clip)
{
    const QString fileName = QFileInfo(clip).fileName();
    const QString file = fileName.mid(fileName.lastIndexOf(QLatin1Char('\\')) + 1);
    // The converter cuts ".lirvo" (any case) only from a longer name: the
    // clip ".lirvo" keeps its whole name, "..lirvo" becomes ".".
    const QLatin1String suffix(".lirvo");
    if (file.endsWith(suffix, Qt::CaseInsensitive))
        return file.size() > suffix.size() ? file.chopped(suffix.size()) : file;
    return QFileInfo(file).completeBaseName();
}

QString converterPath()
{
    const QString path = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("vxconv"));
    return QFileInfo::exists(path) ? path : QString();
}

QString converterErrorText(const QString &code, const QString &lutName, bool storageLow)
{
    // Codes are compared exactly; any other code is an internal error.
    static const struct {
        const char *code;
        const char *text;
    } table[] = {
        {"open", QT_TRANSLATE_NOOP("ConvertJob", "Could not read the RAW archive")},
        {"read", QT_TRANSLATE_NOOP("ConvertJob", "Could not read the RAW archive")},
        {"not_lirvo", QT_TRANSLATE_NOOP("ConvertJob", "Not a readable .lirvo clip")},
        {"arg", QT_TRANSLATE_NOOP("ConvertJob", "These settings do not fit this recording")},
        {"gpu", QT_TRANSLATE_NOOP("ConvertJob", "The graphics card (GPU) failed")},
        {"output", QT_TRANSLATE_NOOP("ConvertJob", "Could not create the output file")},
        {"nomem", QT_TRANSLATE_NOOP("ConvertJob", "Not enough memory")},
        {"encoder", QT_TRANSLATE_NOOP("ConvertJob", "CineForm encoder error")},
        {"cancel", QT_TRANSLATE_NOOP("ConvertJob", "Conversion cancelled")},
    };
    if (code == QLatin1String("lut"))
        return QCoreApplication::translate("ConvertJob", "Cannot read the LUT %1").arg(lutName);
    if (code == QLatin1String("write"))
        return storageLow ? QCoreApplication::translate("ConvertJob", "Storage ran out during the conversion — the file was deleted")
                          : QCoreApplication::translate("ConvertJob", "Could not write the file");
    for (const auto &row : table)
        if (code == QLatin1String(row.code))
            return QCoreApplication::translate("ConvertJob", row.text);
    return QCoreApplication::translate("ConvertJob", "Internal converter error");
}

ConvertJob::ConvertJob(QObject *parent) : QObject(parent)
{
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // Standard error is never read: the converter reports through its event
    // lines. Nothing of it is kept, so a converter that floods it cannot fill
    // the window's memory.
    process.setStandardErrorFile(QProcess::nullDevice());
    connect(&process, &QProcess::readyReadStandardOutput, this, &ConvertJob::readOutput);
    connect(&process, &QProcess::finished, this, &ConvertJob::onFinished);
    killTimer.setSingleShot(true);
    connect(&killTimer, &QTimer::timeout, this, [this] {
        if (process.state() == QProcess::NotRunning)
            return;
        killed = true;
        logLine(QStringLiteral("convert: vxconv still running %1 ms after the stop request, killed").arg(killGraceMs));
        process.kill();
    });
}

ConvertJob::~ConvertJob()
{
    // The window is closing: no signal may reach a half-destroyed owner.
    process.disconnect(this);
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(10000);
    }
}

// Forgets what the last run of the converter said.
void ConvertJob::clearRunState()
{
    pendingOutput.clear();
    skippingLine = false;
    outPath.clear();
    tmpPath.clear();
    errorMsg.clear();
    errorCode.clear();
    errorDetail.clear();
    doneSeen = false;
}

bool ConvertJob::start(const QString &clip, const QStringList &arguments)
{
    if (converterPath().isEmpty() || process.state() != QProcess::NotRunning)
        return false;
    clearRunState();

    QString lut;
    lutName = valueAfter(arguments, QStringLiteral("--lut"), &lut) ? QFileInfo(lut).fileName() : QString();
    cancelled = false;
    killed = false;
    cdngOutput = arguments.contains(QStringLiteral("--cdng"));

    if (!valueAfter(arguments, QStringLiteral("--name"), &outName))
        outName = clipOutputName(clip);
    outDir.clear();
    expectedOut.clear();
    if (valueAfter(arguments, QStringLiteral("-o"), &outDir))
        expectedOut = QDir(outDir).filePath(cdngOutput ? outName : outName + QStringLiteral(".mov"));

    clipPath = clip;
    args = arguments;
    cpuRetried = false;

    if (!gpuInfo().usable && !args.contains(QStringLiteral("--cpu"))) {
        if (!dropNoiseReduction()) {
            errorCode = QStringLiteral("gpu");
            messageText = [] { return converterErrorText(QStringLiteral("gpu"), QString(), false); };
            // Posted, so that the caller sees start's result before the signal.
            QMetaObject::invokeMethod(
                this, [this] { emit finished(false, false, messageText(), QString()); }, Qt::QueuedConnection);
            return true;
        }
        args.append(QStringLiteral("--cpu"));
    }
    return launch();
}

void ConvertJob::cancel()
{
    if (process.state() == QProcess::NotRunning)
        return;
    cancelled = true;
    // The converter stops at the next file boundary on SIGTERM and removes its
    // temporary files; SIGKILL only for one that does not.
    process.terminate();
    killTimer.start(killGraceMs);
}

bool ConvertJob::launch()
{
    launchedAt = QDateTime::currentDateTime().addSecs(-2);
    QStringList command;
    command << QDir::toNativeSeparators(clipPath) << args;
    logLine(QStringLiteral("convert: vxconv ") + command.join(QLatin1Char(' ')));
    process.start(converterPath(), command, QIODevice::ReadWrite);
    if (!process.waitForStarted(10000)) {
        logLine(QStringLiteral("convert: vxconv did not start: ") + process.errorString());
        return false;
    }
    return true;
}

void ConvertJob::readOutput()
{
    const QByteArray chunk = process.readAllStandardOutput();
    qsizetype pos = 0;
    while (pos < chunk.size()) {
        const qsizetype nl = chunk.indexOf('\n', pos);
        const qsizetype end = nl < 0 ? chunk.size() : nl;
        if (!skippingLine) {
            if (pendingOutput.size() + (end - pos) > kMaxLineBytes) {
                pendingOutput.clear();
                skippingLine = true;
                logLine(QStringLiteral("convert: converter output line over 1 MiB dropped"));
            } else {
                pendingOutput.append(chunk.constData() + pos, end - pos);
            }
        }
        if (nl < 0)
            break;
        pos = nl + 1;
        if (skippingLine) {
            skippingLine = false;
            continue;
        }
        const QByteArray line = pendingOutput;
        pendingOutput.clear();
        handleLine(line);
    }
}

void ConvertJob::handleLine(const QByteArray &raw)
{
    const QByteArray line = raw.trimmed();
    const QJsonObject ev = QJsonDocument::fromJson(line).object();
    const QString kind = ev.value(QStringLiteral("ev")).toString();
    if (kind != QLatin1String("progress") || logVerbose())
        logLine(QStringLiteral("vxconv: ") + QString::fromUtf8(line));

    if (kind == QLatin1String("start")) {
        outPath = ev.value(QStringLiteral("out")).toString();
        tmpPath = ev.value(QStringLiteral("tmp")).toString();
    } else if (kind == QLatin1String("progress")) {
        double fps = ev.value(QStringLiteral("fps")).toDouble();
        if (!std::isfinite(fps))
            fps = 0;
        emit progress(clampCount(ev.value(QStringLiteral("done")).toDouble()),
                      clampCount(ev.value(QStringLiteral("total")).toDouble()), fps);
    } else if (kind == QLatin1String("done")) {
        doneSeen = true;
        if (ev.contains(QStringLiteral("out")))
            outPath = ev.value(QStringLiteral("out")).toString();
    } else if (kind == QLatin1String("error")) {
        errorCode = ev.value(QStringLiteral("code")).toString();
        errorMsg = ev.value(QStringLiteral("msg")).toString();
        errorDetail = ev.value(QStringLiteral("detail")).toString();
    }
}

bool ConvertJob::dropNoiseReduction()
{
    const int i = args.indexOf(QStringLiteral("--nr"));
    if (i < 0)
        return true;
    if (!confirmWithoutNoiseReduction || !confirmWithoutNoiseReduction())
        return false;
    // The strength follows "--nr"; a trailing "--nr" goes alone.
    args.remove(i, i + 1 < args.size() ? 2 : 1);
    logLine(QStringLiteral("convert: without noise reduction (GPU unavailable, user agreed)"));
    return true;
}

// Removes a failed run's output file, but only a path the job itself would
// have written: the expected output, or a name directly inside the output
// folder; never that folder, the one above it, the clip or a folder.
void ConvertJob::removeOutput(const QString &path)
{
    const QString target = cleanAbsolute(path);
    const QString dir = outDir.isEmpty() ? QString() : cleanAbsolute(outDir);
    const QFileInfo info(target);
    bool allowed = !expectedOut.isEmpty() && target == cleanAbsolute(expectedOut);
    if (!dir.isEmpty() && info.absolutePath() == dir)
        allowed = true;
    if (target == dir || (!dir.isEmpty() && target == QFileInfo(dir).absolutePath()) || target == cleanAbsolute(clipPath))
        allowed = false;
    if (info.isDir() && !info.isSymLink())
        allowed = false;
    if (!allowed) {
        logLine(QStringLiteral("convert: output %1 not removed").arg(path));
        return;
    }
    // The converter writes a movie into a temporary file and gives it its
    // name only when it is finished: a name the run did not write to holds
    // an earlier movie, which a failed run leaves as it was.
    if (info.exists() && info.lastModified() < launchedAt) {
        logLine(QStringLiteral("convert: output %1 kept, older than the run").arg(path));
        return;
    }
    QFile::remove(target);
}

// The converter writes a movie into "NAME.mov.XXXXXX" beside its name and
// removes that file itself when it fails or is stopped; a converter that was
// killed cannot, so the job removes the file of that pattern for its own
// name that the converter named in its start event ("tmp"). The converter
// cuts NAME (between whole characters) where that file's
// name would pass the 255 bytes of one file name.
namespace {

// Removes the file unless another open of it holds a lock on it (a
// converter still writing it): 1 removed, 0 kept for that lock, -1 not
// removed. The lock is held while the file is removed, so that a converter
// that has just made the file and waits for its lock finds it gone and makes
// another. A file that cannot be opened is removed if it can be.
int removeUnlockedFile(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0)
        return QFile::remove(path) ? 1 : -1;
    int rc = -1;
    struct stat opened, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
        rc = 0;
    else if (::fstat(fd, &opened) == 0 && ::lstat(name.constData(), &named) == 0 && opened.st_dev == named.st_dev &&
             opened.st_ino == named.st_ino && ::unlink(name.constData()) == 0)
        rc = 1;
    ::close(fd);
    return rc;
}

// NAME cut, between whole characters, to at most max bytes of UTF-8, as the
// converter cuts it in the names of its temporary files and folders.
QString cutName(const QString &name, int max)
{
    QByteArray bytes = name.toUtf8();
    if (bytes.size() > max) {
        int n = max;
        while (n > 0 && (static_cast<unsigned char>(bytes.at(n)) & 0xC0) == 0x80)
            n--;
        bytes.truncate(n);
    }
    return QString::fromUtf8(bytes);
}

} // namespace

void ConvertJob::removeTemporaryMovies()
{
    // Only the file the converter named as its own: others of the pattern
    // may be the user's (a "shot.mov.backup" copied during the run).
    if (outDir.isEmpty() || outName.isEmpty() || tmpPath.isEmpty())
        return;
    const QString own = cleanAbsolute(tmpPath);
    const QString prefix = cutName(outName, 255 - 11) + QStringLiteral(".mov.");
    const QFileInfoList entries = QDir(outDir).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries) {
        const QString entryName = entry.fileName();
        if (!entryName.startsWith(prefix) || entryName.size() != prefix.size() + 6 ||
            entry.lastModified() < launchedAt || cleanAbsolute(entry.absoluteFilePath()) != own)
            continue;
        // A converter holds a lock on its temporary movie until it is done
        // with it: one that is locked belongs to another run, still writing.
        const int removed = removeUnlockedFile(entry.absoluteFilePath());
        if (removed == 0)
            logLine(QStringLiteral("convert: kept %1, another run writes it").arg(entry.absoluteFilePath()));
        else if (removed > 0)
            logLine(QStringLiteral("convert: removed %1").arg(entry.absoluteFilePath()));
    }
}

// The converter exports a sequence into a hidden ".NAME.partial-XXXXXX"
// folder beside the sequence folder and removes it itself when it fails or is
// stopped; a converter that was killed cannot, so the job removes the hidden
// folders of its own sequence name. The converter cuts NAME (between whole
// characters) where the hidden folder's name would pass the 255 bytes of one
// file name, and makes the folder inside the sequence folder when that lies
// on another file system than the output folder.
void ConvertJob::removeStagingFolders()
{
    if (outDir.isEmpty() || outName.isEmpty())
        return;
    const QString prefix = QLatin1Char('.') + cutName(outName, 255 - 16) + QStringLiteral(".partial-");
    for (const QString &where : {outDir, QDir(outDir).filePath(outName)}) {
        const QFileInfoList entries =
            QDir(where).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
        for (const QFileInfo &entry : entries) {
            const QString entryName = entry.fileName();
            if (!entryName.startsWith(prefix) || entryName.size() == prefix.size())
                continue;
            if (QDir(entry.absoluteFilePath()).removeRecursively())
                logLine(QStringLiteral("convert: removed %1").arg(entry.absoluteFilePath()));
        }
    }
}

bool ConvertJob::storageLow() const
{
    if (errorCode != QLatin1String("write") || expectedOut.isEmpty())
        return false;
    const QString folder = QFileInfo(expectedOut).absolutePath();
    qint64 avail = -1;
    if (bytesAvailable) {
        avail = bytesAvailable(folder);
    } else {
        const QStorageInfo volume(folder);
        if (volume.isValid())
            avail = volume.bytesAvailable();
    }
    return avail >= 0 && avail < kStorageLowBytes;
}

void ConvertJob::onFinished(int exitCode, QProcess::ExitStatus status)
{
    killTimer.stop();
    readOutput();
    const bool crashed = status == QProcess::CrashExit;
    const bool ok = !cancelled && !crashed && exitCode == 0 && doneSeen;
    // The free space that tells a full disk apart is the one the converter
    // met: once the partial output is removed below, a disk that ran full
    // under a large movie has that movie's size free again.
    const bool low = storageLow();

    QString toRemove = outPath;
    if (toRemove.isEmpty() && !expectedOut.isEmpty()) {
        const QFileInfo info(expectedOut);
        if (info.exists() && info.lastModified() >= launchedAt)
            toRemove = expectedOut;
    }
    // A sequence folder keeps its earlier export: the converter moves new
    // frames in only when the export is complete.
    // A converter that names a temporary file at its start ("tmp") puts
    // its movie under the name only when it is finished: until its done
    // event, what that name holds is not this run's (an earlier movie, or
    // one another run finished meanwhile).
    if (!ok && !toRemove.isEmpty() && !cdngOutput && (tmpPath.isEmpty() || doneSeen))
        removeOutput(toRemove);
    if (!ok && cdngOutput && crashed)
        removeStagingFolders();
    if (!ok && !cdngOutput && crashed)
        removeTemporaryMovies();

    QString outcome;
    if (ok)
        outcome = QStringLiteral("ok");
    else if (cancelled)
        outcome = QStringLiteral("cancelled");
    else
        outcome = QStringLiteral("error ") + errorCode + (errorDetail.isEmpty() ? QString() : QStringLiteral(": ") + errorDetail);
    logLine(QStringLiteral("convert: exit %1%2, %3").arg(exitCode).arg(crashed ? QStringLiteral(" (crash)") : QString(), outcome));

    if (!ok && !cancelled && errorCode == QLatin1String("gpu") && !cpuRetried && !args.contains(QStringLiteral("--cpu"))
        && dropNoiseReduction()) {
        logLine(QStringLiteral("convert: GPU failed — retry on CPU (--cpu)"));
        cpuRetried = true;
        args.append(QStringLiteral("--cpu"));
        clearRunState();
        if (launch())
            return;
    }

    const bool hardware = args.contains(QStringLiteral("--hevc")) || args.contains(QStringLiteral("--h264"));
    const bool wasCancelled = cancelled;
    const QString code = errorCode;
    const QString lut = lutName;
    const QString msg = errorMsg;
    messageText = [ok, wasCancelled, crashed, code, lut, msg, low, exitCode, hardware] {
        if (ok)
            return QString();
        if (!wasCancelled && hardware && code == QLatin1String("encoder"))
            return tr("Video encoder error (H.264 / HEVC)");
        if (wasCancelled)
            return tr("Cancelled");
        if (!code.isEmpty())
            return converterErrorText(code, lut, low);
        if (!msg.isEmpty())
            return msg;
        if (crashed)
            return tr("Converter crashed");
        return tr("Converter failed (code %1)").arg(exitCode);
    };
    emit finished(ok, cancelled, messageText(), outPath);
}
