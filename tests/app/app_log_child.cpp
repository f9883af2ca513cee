// Starts as the application does as far as the log (log switches, application
// object and names, initLog), then does what its first argument asks, for the
// log tests:
//   run TEXT      logs TEXT
//   messages      Qt messages of each kind through the installed handler; a
//                 handler installed before the log prints "prev <type> <text>"
//   threads N M   N threads log M lines each
// At the end it prints "log <path>" (empty without a log).
#include <QApplication>
#include <QLoggingCategory>
#include <cstdio>
#include <thread>
#include <vector>

#include "app/app_info.h"
#include "app/app_log.h"

namespace {

Q_LOGGING_CATEGORY(lcNamed, "x.y")

void previousHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    std::printf("prev %d %s\n", int(type), qPrintable(message));
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char **argv)
{
    const QByteArray mode = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (mode == "messages")
        qInstallMessageHandler(previousHandler);
    const bool verbose = logSettings(argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kAppOrganisation));
    initLog(verbose);

    if (mode == "run" && argc > 2) {
        logLine(QString::fromUtf8(argv[2]));
    } else if (mode == "messages") {
        qCWarning(lcNamed, "named warning");
        qWarning("default warning");
        QMessageLogContext noCategory;  // a message that carries no category at all
        qtMessageHandler(QtWarningMsg, noCategory, QStringLiteral("bare warning"));
        qCritical("a critical");
        qDebug("a debug");
        qCDebug(lcNamed, "named debug");
        qInfo("an info");
    } else if (mode == "threads" && argc > 3) {
        const int n_threads = atoi(argv[2]);
        const int n_lines = atoi(argv[3]);
        std::vector<std::thread> threads;
        for (int t = 0; t < n_threads; t++)
            threads.emplace_back([t, n_lines] {
                // Long enough that a line split by another thread would show.
                const QString pad(200, QLatin1Char('x'));
                for (int i = 0; i < n_lines; i++)
                    logLine(QStringLiteral("thread %1 line %2 %3").arg(t).arg(i).arg(pad));
            });
        for (auto &th : threads)
            th.join();
    }
    std::printf("log %s\n", qPrintable(logFilePath()));
    return 0;
}
