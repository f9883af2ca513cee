// Runs this test program again with another environment and one filter (for
// what Qt reads once per process: the locale variables, the settings folder).
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

inline int runSelf(const QString &filter, const QProcessEnvironment &env, QString *output)
{
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QCoreApplication::applicationFilePath(),
            {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + filter});
    if (!p.waitForFinished(300000)) {
        p.kill();
        p.waitForFinished();
        return -1;
    }
    *output = QString::fromUtf8(p.readAll());
    if (!output->contains(QStringLiteral("[  PASSED  ] 1 test")))
        return -2;
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -3;
}
