// The application log: rotation, the system report, the line writer and the
// Qt message handler.
#include "app/app_log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTime>

#include "app/sys_report.h"

namespace {

// Process-wide state, set once on the main thread by initLog before other
// threads start and never freed: the file is written until the process ends.
QFile *g_file = nullptr;
QMutex g_mutex;
bool g_verbose = false;
QtMessageHandler g_prevHandler = nullptr;

// Set while this thread writes a line: a Qt warning raised by the write itself
// reaches qtMessageHandler and would take the lock a second time.
thread_local bool t_writing = false;

const char *const kVerboseRules =
    "qt.qpa.gl.debug=true\nqt.rhi.*.debug=true\nqt.widgets.backingstore.debug=true";

QString logFolder()
{
    const QString dir = qEnvironmentVariable("VXCONV_LOG_DIR");
    if (!dir.isEmpty())
        return dir;
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
}

const char *typeName(QtMsgType type)
{
    switch (int(type)) {
    case 1: return "warning";
    case 2: return "critical";
    case 3: return "fatal";
    case 4: return "info";
    default: return "debug";
    }
}

}  // namespace

bool logSettings(int argc, char **argv)
{
    bool verbose = qEnvironmentVariable("VXCONV_LOG").toLower() == QLatin1String("verbose");
    for (int i = 1; i < argc && argv && argv[i]; i++)
        if (qstrcmp(argv[i], "--log-verbose") == 0)
            verbose = true;
    if (verbose && !qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
        qputenv("QT_LOGGING_RULES", kVerboseRules);
    return verbose;
}

void initLog(bool verbose)
{
    g_verbose = verbose;
    const QString folder = logFolder();
    QDir().mkpath(folder);
    const QDir dir(folder);
    const QString path = dir.filePath(QStringLiteral("log.txt"));
    const QString prev = dir.filePath(QStringLiteral("log.prev.txt"));
    // A first run has neither file; a failure here is left to the open below.
    QFile::remove(prev);
    QFile::rename(path, prev);

    auto *file = new QFile(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        delete file;
        return;
    }
    {
        QMutexLocker lock(&g_mutex);
        g_file = file;
    }
    g_prevHandler = qInstallMessageHandler(qtMessageHandler);

    const QStringList report = systemReport(verbose, logFilePath());
    for (const QString &line : report)
        logLine(line);
}

void logLine(const QString &text)
{
    if (t_writing)
        return;
    QMutexLocker lock(&g_mutex);
    if (!g_file)
        return;
    t_writing = true;
    const QString line = QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz ")) + text + QLatin1Char('\n');
    // A failed write is not reported; the next line tries again.
    g_file->write(line.toUtf8());
    g_file->flush();
    t_writing = false;
}

QString logFilePath()
{
    QMutexLocker lock(&g_mutex);
    return g_file ? QFileInfo(*g_file).absoluteFilePath() : QString();
}

bool logVerbose()
{
    return g_verbose;
}

void qtMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool always = type == QtWarningMsg || type == QtCriticalMsg || type == QtFatalMsg;
    if (g_verbose || always) {
        QString category;
        if (context.category && qstrcmp(context.category, "default") != 0)
            category = QLatin1Char(' ') + QString::fromUtf8(context.category);
        logLine(QStringLiteral("qt ") + QLatin1String(typeName(type)) + category + QStringLiteral(": ") + message);
    }
    if (g_prevHandler)
        g_prevHandler(type, context, message);
}
