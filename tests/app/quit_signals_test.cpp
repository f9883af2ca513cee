// The signals that end the application: each reaches the given function on
// the event loop, once; one ignored at start stays ignored; and the earlier
// handlers come back when the object goes.
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QList>
#include <csignal>
#include <gtest/gtest.h>

#include "app/quit_signals.h"

namespace {

void earlierHandler(int) {}

// Processes events for a while, so that a written signal is read.
void pump()
{
    const QDeadlineTimer deadline(300);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

}  // namespace

TEST(app_quit_signals, EachSignalReachesTheFunctionOnce)
{
    const struct {
        int sig;
        const char *name;
    } rows[] = {{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(quitSignalName(row.sig), QLatin1String(row.name));
        struct sigaction before {};
        before.sa_handler = earlierHandler;
        sigemptyset(&before.sa_mask);
        ASSERT_EQ(sigaction(row.sig, &before, nullptr), 0);
        QList<int> seen;
        {
            QuitSignals quit;
            QString error;
            ASSERT_EQ(quit.install([&](int sig) { seen.append(sig); }, &error), 0) << error.toStdString();
            QuitSignals second;
            EXPECT_EQ(second.install([](int) {}, &error), -1);
            EXPECT_FALSE(error.isEmpty());
            raise(row.sig);
            pump();
            EXPECT_EQ(seen, QList<int>{row.sig});
            // The ending is on its way: later signals change nothing.
            raise(row.sig);
            raise(SIGTERM);
            pump();
            EXPECT_EQ(seen, QList<int>{row.sig});
        }
        struct sigaction after {};
        ASSERT_EQ(sigaction(row.sig, nullptr, &after), 0);
        EXPECT_EQ(after.sa_handler, earlierHandler);
        signal(row.sig, SIG_DFL);
    }
}

TEST(app_quit_signals, AnIgnoredSignalStaysIgnored)
{
    signal(SIGHUP, SIG_IGN);
    QList<int> seen;
    {
        QuitSignals quit;
        QString error;
        ASSERT_EQ(quit.install([&](int sig) { seen.append(sig); }, &error), 0);
        struct sigaction now {};
        ASSERT_EQ(sigaction(SIGHUP, nullptr, &now), 0);
        EXPECT_EQ(now.sa_handler, SIG_IGN);
        raise(SIGHUP);
        pump();
        EXPECT_TRUE(seen.isEmpty());
        raise(SIGINT);
        pump();
        EXPECT_EQ(seen, QList<int>{SIGINT});
    }
    signal(SIGHUP, SIG_DFL);
}
