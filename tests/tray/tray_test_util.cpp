// Helpers of the tray tests.
#include "tray_test_util.h"

#include <QApplication>
#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>


#include "tests/support/test_util.h"
#include "tray/tray_ui.h"

namespace traytest {

// Runs the tray host as a child process, reads its output as JSON objects, and works the dialogs
// and environment a tray test needs. The text that run_host collects is the input json_lines
// takes. The dialog helpers must be called before the dialog is run: they only start a timer, and
// fn is called later from the event loop of the running dialog. ScopedEnv saves each value as it
// changes it and puts the values back when it goes out of scope.
int run_host(const std::vector<std::string> &args, const std::vector<std::string> &env,
             std::string *out)
{
    const std::string path = vxtest::bin("tray_host");
    std::vector<char *> argv{const_cast<char *>(path.c_str())};
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<char *> envp;
    for (const std::string &e : env)
        envp.push_back(const_cast<char *>(e.c_str()));
    envp.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0)
        return -1;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The parent's write end must be closed before reading, or read would never see the end of the
    // output.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return -1;
    }
    std::string text;
    char buf[4096];
    ssize_t n;
    // Read to the end before waitpid: a child that fills the pipe blocks until someone reads it.
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        text.append(buf, size_t(n));
    close(fds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    if (out)
        *out = text;
    // A child ended by a signal also gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

QList<QJsonObject> json_lines(const std::string &out)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : QByteArray::fromStdString(out).split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        // A line that is not a JSON object gives an empty object, so it still counts as a line.
        lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

void with_dialog_over(QDialog *outer, std::function<void(QDialog *)> fn)
{
    auto *timer = new QTimer(qApp);
    timer->setInterval(5);
    QElapsedTimer clock;
    clock.start();
    QPointer<QDialog> not_this(outer);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, fn, clock, not_this, outer] {
        QDialog *dlg = tray_running_dialog();
        // outer is only tested for null; the comparison uses the QPointer, which turns null if
        // outer is destroyed meanwhile.
        const bool shown = dlg && dlg->isVisible() && (!outer || dlg != not_this.data());
        if (!shown && clock.elapsed() < 120000)
            return;
        // Stopped before fn runs, since fn may run an event loop of its own and a further tick
        // would call fn again.
        timer->stop();
        timer->deleteLater();
        if (!shown) {
            ADD_FAILURE() << "no modal dialog appeared";
            return;
        }
        // A dialog the test leaves open is closed, so that exec returns.
        QTimer::singleShot(120000, dlg, [dlg] { dlg->close(); });
        fn(dlg);
    });
    timer->start();
}

void with_modal_dialog(std::function<void(QDialog *)> fn)
{
    with_dialog_over(nullptr, std::move(fn));
}

void ScopedEnv::set(const char *name, const char *value)
{
    if (const char *old = getenv(name))
        saved.emplace_back(name, old);
    else
        unset_after.push_back(name);
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    // Backwards, so that a variable set twice gets its first value back.
    for (auto it = saved.rbegin(); it != saved.rend(); ++it)
        setenv(it->first.c_str(), it->second.c_str(), 1);
    // Comes after the loop above: a variable that was absent and then set twice has its first test
    // value in saved, and must end up unset.
    for (auto &n : unset_after)
        unsetenv(n.c_str());
}

}  // namespace traytest
