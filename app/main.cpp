// vxconv_app's start: OpenGL defaults, the application object and its
// settings store, one window per user, the log, the dark style, the language,
// the main window on its screen, and then a self-test or screenshot mode or
// the clips named on the command line.
#include <QApplication>
#include <QLocalServer>
#include <QScreen>
#include <QSettings>
#include <csignal>
#include <signal.h>
#include <optional>

#include "app/app_info.h"
#include "app/app_log.h"
#include "app/gpu_info.h"
#include "app/dark_style.h"
#include "app/language.h"
#include "app/mainwindow.h"
#include "app/preview/look_panel.h"
#include "app/quit_signals.h"
#include "app/screen_choice.h"
#include "app/single_instance.h"
#include "app/start_args.h"
#include "platform/vx_userenv.h"

namespace {

std::optional<QString> envValue(const char *name)
{
    if (!qEnvironmentVariableIsSet(name))
        return std::nullopt;
    return qEnvironmentVariable(name);
}

void placeOnScreen(MainWindow &window)
{
    QList<ScreenRecord> screens;
    for (QScreen *s : QGuiApplication::screens())
        screens.append({s->name(), s->model(), s->manufacturer(), s->availableGeometry()});
    const ScreenChoice choice = chooseScreen(screens, envValue("VXCONV_SCREEN"), envValue("VXCONV_STAND_SCREEN"));
    if (!choice.logLine.isEmpty())
        logLine(choice.logLine);
    if (choice.move)
        window.move(choice.topLeft);
}

// Starts what the rest of the command line asks for: the clips, the
// screenshot page with its clips, or a self-test mode with its arguments by
// position (numbers as start-up parsed them).
void dispatch(MainWindow &window, const StartArgs &a)
{
    const QStringList &m = a.modeArgs;
    switch (a.mode) {
    case StartMode::Window:
        return;
    case StartMode::Paths:
        window.addPaths(m);
        return;
    case StartMode::Shot:
        window.storeShot(a.shot, a.shotLut, m);
        return;
    case StartMode::Convert:
        window.autotestConvert(m.at(0), m.at(1), m.at(2), int(a.number));
        return;
    case StartMode::Texts:
        window.autotestTexts(m.at(0), a.relang, m.mid(1));
        return;
    case StartMode::I18n:
        window.autotestI18n(m.at(0), m.at(1), m.mid(2));
        return;
    case StartMode::Batch:
        window.autotestBatch(m.at(0), m.at(1), m.mid(2));
        return;
    case StartMode::Look:
        window.autotestLook(m.at(0), a.number, m.at(2), m.at(3), m.at(4));
        return;
    case StartMode::Play:
        window.autotestPlay(m.at(0), a.seconds, m.at(2));
        return;
    case StartMode::Drop:
        window.autotestDrop(m.mid(2), m.at(0), m.at(1));
        return;
    case StartMode::Guide:
        window.autotestGuide(m.at(0), m.mid(1));
        return;
    case StartMode::Sizes:
        window.autotestSizes(m.at(0), m.at(1), m.at(2));
        return;
    case StartMode::ScanCancel:
        window.autotestScanCancel(m.at(0), int(a.number));
        return;
    case StartMode::Remove:
        window.autotestRemove(m.at(0), m.at(1), m.mid(2));
        return;
    case StartMode::View:
        window.autotestView(m.at(0), a.number, m.at(2), m.at(3), m.at(4));
        return;
    }
}

// Closes the dialogs that wait for an answer, the innermost first, each
// answered as a dismissed one; stops at one that will not close.
void closeQuestions()
{
    while (QWidget *question = QApplication::activeModalWidget())
        if (!question->close())
            return;
}

// The look panel's dialogs in a self-test or screenshot run: nobody is
// there to answer them, and a box would wait for ever. Each is answered as
// dismissed; a warning goes to the log.
class UnattendedLookDialogs : public LookDialogs {
public:
    QString openFile(QWidget *, const QString &, const QString &, const QString &) override { return QString(); }
    QString getText(QWidget *, const QString &, const QString &, bool *ok) override
    {
        if (ok)
            *ok = false;
        return QString();
    }
    bool askYesNo(QWidget *, const QString &, const QString &) override { return false; }
    void warn(QWidget *, const QString &title, const QString &text) override
    {
        logLine(QStringLiteral("warning not shown: %1: %2").arg(title, text));
    }
    int choose(QWidget *, const QString &, const QString &, const QString &, const QString &) override { return 1; }
};

// The file-size limit's signal: the write that met the limit fails.
void onFileSizeLimit(int)
{
}

}  // namespace

int main(int argc, char **argv)
{
    // Before Qt reads the folders: without HOME it would keep the log under
    // "/", and a relative XDG folder would be taken in the current folder.
    vx_user_env_settle();
    // A write that meets the file-size limit (ulimit -f), such as a saved
    // frame, fails and is reported where it happens; the signal would end the
    // application with the queue and leave the file cut short. It is caught
    // rather than ignored: a caught signal is back at its default in the
    // programs the application starts, which an ignored one would not be.
    struct sigaction fileSizeLimit = {};
    fileSizeLimit.sa_handler = onFileSizeLimit;
    sigemptyset(&fileSizeLimit.sa_mask);
    fileSizeLimit.sa_flags = SA_RESTART;
    sigaction(SIGXFSZ, &fileSizeLimit, nullptr);
    setOpenGlDefaults();

    const bool verbose = logSettings(argc, argv);
    QApplication app(argc, argv);
    QCoreApplication::setApplicationName(QLatin1String(kAppName));
    QCoreApplication::setOrganizationName(QLatin1String(kAppOrganisation));
    QCoreApplication::setApplicationVersion(QLatin1String(kAppVersion));
    if (qEnvironmentVariableIsSet("VXCONV_PROFILE_DIR")) {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, qEnvironmentVariable("VXCONV_PROFILE_DIR"));
    }

    // The arguments Qt left after taking its own, read as file names.
    QStringList lost;
    const StartArgs args = parseStartArgs(decodedArguments(argc, argv, &lost), qEnvironmentVariableIsSet("VXCONV_MULTI"));
    QString socketError;
    const QString serverPath = args.singleInstance ? instanceServerPath(&socketError) : QString();
    if (!serverPath.isEmpty() && handOverToFirstInstance(args.args, serverPath))
        return 0;
    // The name is claimed and listened on before the window is made, which
    // takes a while: a start meanwhile hands over to this one.
    QLocalServer server;
    if (!serverPath.isEmpty() && claimFirstInstance(&server, args.args, serverPath, &socketError) == 1)
        return 0;

    initLog(verbose);
    for (const QString &name : std::as_const(lost))
        logLine(QStringLiteral("start: left out an argument that is no UTF-8 text: ") + name);
    // Each argument of a self-test mode has its place: one left out would
    // shift the others into the wrong roles.
    if (args.testMode && !lost.isEmpty()) {
        logLine(QStringLiteral("exit 2"));
        return 2;
    }
    logLine(QStringLiteral("ui: raster (no OpenGL); preview: own child window, OpenGL on first clip; "
                           "conversion: GPU, CPU on GPU failure"));
    // "--lang" wins over the stored language for this run and is not stored.
    applyLanguageSetting(&app, args.lang);
    applyDarkStyle();

    UnattendedLookDialogs unattended;
    if (args.testMode)
        setLookDialogs(&unattended);
    MainWindow window(args.testMode, nullptr);
    if (args.singleInstance) {
        if (!server.isListening())
            logLine(QStringLiteral("single window: ") + socketError);
        acceptSecondStarts(&server, &window);
    }

    placeOnScreen(window);
    window.show();
    QScreen *screen = window.screen();
    logLine(QStringLiteral("window shown %1x%2 on screen %3")
                .arg(window.width())
                .arg(window.height())
                .arg(screen ? screen->name() : QStringLiteral("?")));

    // A signal ends the application as a close of the window does, and so
    // also the converter of a running conversion. One that comes while the
    // start still asks something (a look whose LUT is gone), before the
    // event loop runs, finds no loop for the quit to end: the question is
    // closed, as quitting closes the windows, and the loop is not entered.
    QuitSignals quitSignals;
    QString signalError;
    bool looping = false;
    bool signalled = false;
    if (quitSignals.install(
            [&window, &looping, &signalled](int sig) {
                logLine(quitSignalName(sig) + QStringLiteral(": closing"));
                signalled = true;
                window.closeBySignal();
                if (!looping)
                    closeQuestions();
            },
            &signalError)
        != 0)
        logLine(QStringLiteral("signals: ") + signalError);

    dispatch(window, args);
    if (signalled) {
        logLine(QStringLiteral("exit 0"));
        return 0;
    }
    looping = true;
    const int code = QApplication::exec();
    logLine(QStringLiteral("exit %1").arg(code));
    return code;
}
