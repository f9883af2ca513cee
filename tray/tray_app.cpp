// The tray program: start-up, the icon and menu, the supervisor's thread and
// the end of the session.
#include "tray/tray_app.h"

#include <QAction>
#include <QApplication>
#include <QDeadlineTimer>
#include <QDesktopServices>
#include <QMenu>
#include <QSocketNotifier>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "disk/config/disk_config.h"
#include "disk/config/disk_text.h"
#include "platform/vx_named.h"
#include "tray/tray_autostart.h"
#include "tray/tray_instance.h"
#include "tray/tray_menu.h"
#include "tray/tray_settings.h"
#include "tray/tray_status.h"
#include "tray/tray_supervisor.h"
#include "tray/tray_system.h"
#include "tray/tray_ui.h"

namespace {

// The supervisor gets this long to end after Quit.
constexpr int SUPERVISOR_JOIN_MS = 20000;
// A second instance tries this long to reach the first one.
constexpr int HAND_OVER_WAIT_MS = 10000;

// Session-end signals reach the event loop through this pipe.
int g_signal_pipe[2] = {-1, -1};

void on_signal(int)
{
    const int saved = errno;
    const char b = 1;
    if (write(g_signal_pipe[1], &b, 1) < 0) {
        // The pipe is full: a quit is already on its way.
    }
    errno = saved;
}

int install_signal_pipe()
{
    if (pipe2(g_signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return -1;
    struct sigaction sa = {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        sigaction(sig, &sa, nullptr);
    return 0;
}

// The supervisor learns how each run of the disk ended from waitpid. A
// program may be started with SIGCHLD ignored (exec keeps that), and then
// the system reaps every child as it ends: waitpid finds no exit code, and
// every run would count as a crash, whatever code it ended with. The
// default action is put back before any child is started.
void take_child_exit_codes()
{
    struct sigaction sa = {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGCHLD, &sa, nullptr);
}

int64_t app_now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

char16_t current_letter(const TraySupervisor *sup)
{
    return sup ? tray_supervisor_letter(sup) : 0;
}

int current_state(const TraySupervisor *sup)
{
    return sup ? tray_supervisor_state(sup) : TRAY_STATE_STARTING;
}

}  // namespace

TrayApp::TrayApp(const char16_t *settings_path, QObject *parent) : QObject(parent), menu_(new QMenu)
{
    disk_u16_copy(settings_path_, sizeof settings_path_ / sizeof settings_path_[0], settings_path);
    connect(this, &TrayApp::posted, this, &TrayApp::on_post, Qt::QueuedConnection);
}

TrayApp::~TrayApp()
{
    delete icon_;
    delete menu_;
    if (!thread_) {
        tray_supervisor_free(sup_);
        tray_system_free(system_);
    }
}

void TrayApp::post_from_supervisor(void *ctx, int what)
{
    emit static_cast<TrayApp *>(ctx)->posted(what);
}

int TrayApp::start(const char *program, const char *log)
{
    char16_t folders[DISK_FILE_PATH_UNITS];
    disk_folders_path(folders, DISK_FILE_PATH_UNITS);
    system_ = tray_system_create(settings_path_, folders, post_from_supervisor, this);
    if (!system_)
        return -1;
    const TraySupervisorHooks hooks = tray_system_hooks(system_);
    sup_ = tray_supervisor_create(&hooks, program, log);
    if (!sup_)
        return -1;
    TraySupervisor *sup = sup_;
    thread_ = QThread::create([sup] { tray_supervisor(sup); });
    thread_->start();
    return 0;
}

int TrayApp::stop(int wait_ms)
{
    if (!thread_)
        return 0;
    tray_supervisor_quit(sup_);
    if (!thread_->wait(QDeadlineTimer(wait_ms)))
        return -1;
    delete thread_;
    thread_ = nullptr;
    return 0;
}

void TrayApp::tray_update_icon(bool add)
{
    DiskSettings s;
    disk_settings_load(&s, settings_path_);
    refresh_menu();
    if (!s.tray) {
        if (icon_)
            icon_->hide();
        return;
    }
    if (!icon_) {
        icon_ = new QSystemTrayIcon(tray_app_icon());
        icon_->setContextMenu(menu_);
        connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason why) {
            if (why != QSystemTrayIcon::Trigger && why != QSystemTrayIcon::DoubleClick)
                return;
            // A double click also arrives as a click first: act once.
            const int64_t now = app_now_ms();
            if (why == QSystemTrayIcon::DoubleClick && last_trigger_ms_ >= 0 &&
                now - last_trigger_ms_ <= QApplication::doubleClickInterval())
                return;
            last_trigger_ms_ = why == QSystemTrayIcon::Trigger ? now : -1;
            if (current_state(sup_) == TRAY_STATE_CONNECTED)
                open_drive();
            else
                open_settings();
        });
    }
    char16_t tip[TRAY_TIP_UNITS];
    tray_tip_text(tip, TRAY_TIP_UNITS, current_state(sup_), current_letter(sup_));
    icon_->setToolTip(QString::fromUtf16(tip));
    if (add || !icon_->isVisible())
        icon_->show();
}

void TrayApp::refresh_menu()
{
    TrayMenuActions a;
    tray_menu_fill(menu_, current_state(sup_), current_letter(sup_), &a);
    if (a.open)
        connect(a.open, &QAction::triggered, this, &TrayApp::open_drive);
    connect(a.settings, &QAction::triggered, this, &TrayApp::open_settings);
    connect(a.quit, &QAction::triggered, qApp, &QCoreApplication::quit);
}

void TrayApp::open_settings()
{
    settings_requests_++;
    fprintf(stderr, "vxdisk: settings requested (%d)\n", settings_requests_);
    // An open window is brought to the front instead.
    settings_open(nullptr, [this] { QMetaObject::invokeMethod(this, &TrayApp::settings_saved, Qt::QueuedConnection); });
}

void TrayApp::open_drive()
{
    char path[4096];
    const char16_t letter = current_letter(sup_);
    if (!letter || disk_drive_path(letter, path, sizeof path) != 0)
        return;
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromUtf8(path)));
}

void TrayApp::settings_saved()
{
    tray_update_icon(false);
    if (sup_)
        tray_supervisor_wake(sup_);
}

void TrayApp::on_post(int what)
{
    if (what == TRAY_POST_REFRESH) {
        char16_t status[TRAY_STATUS_UNITS];
        tray_status_text(status, TRAY_STATUS_UNITS, current_state(sup_), current_letter(sup_));
        fprintf(stderr, "vxdisk: state %d: %s\n", current_state(sup_),
                QString::fromUtf16(status).toUtf8().constData());
        tray_update_icon(false);
    } else if (what == TRAY_POST_LETTER_TAKEN) {
        letter_taken();
    }
}

void TrayApp::letter_taken()
{
    // One question at a time; a later failure shows in the status.
    if (asking_)
        return;
    asking_ = true;
    char16_t drive[3], message[TRAY_STATUS_UNITS];
    tray_drive_name(drive, current_letter(sup_));
    tray_format(message, TRAY_STATUS_UNITS, tray_text(TRAY_TEXT_LETTER_BLOCKED), drive);
    const int choice = tray_message_box(nullptr, QString::fromUtf16(message), tray_string(TRAY_TEXT_SETTINGS),
                                        tray_string(TRAY_TEXT_CLOSE));
    asking_ = false;
    if (choice == 1)
        open_settings();
}

int tray_main(int argc, char **argv)
{
    bool autostart = false;
    for (int i = 1; i < argc; i++)
        if (!strcmp(argv[i], "--autostart"))
            autostart = true;

    char err[512] = "";
    VxNamedLock *lock = nullptr;
    const int taken = vx_named_lock_take(TRAY_INSTANCE_NAME, &lock, err, sizeof err);
    if (taken == 1) {
        // Already running: a manual start opens the running one's settings.
        if (!autostart && tray_instance_send(TRAY_REQUEST_SETTINGS, HAND_OVER_WAIT_MS, err, sizeof err) != 0)
            fprintf(stderr, "vxdisk: %s\n", err);
        return 0;
    }
    if (taken < 0)
        fprintf(stderr, "vxdisk: %s; going on without the single-instance check\n", err);
    if (install_signal_pipe() != 0)
        fprintf(stderr, "vxdisk: cannot watch for the end of the session\n");
    take_child_exit_codes();

    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    tray_ui_init();

    char16_t dir16[DISK_FILE_PATH_UNITS], settings16[DISK_FILE_PATH_UNITS];
    disk_config_dir(dir16, DISK_FILE_PATH_UNITS);
    disk_settings_path(settings16, DISK_FILE_PATH_UNITS);
    char dir[DISK_FILE_PATH_UNITS * 3], log[DISK_FILE_PATH_UNITS * 3 + 16];
    disk_u16_to_utf8(dir, sizeof dir, dir16);
    tray_make_dirs(dir, 1);
    snprintf(log, sizeof log, "%s/dngdisk.log", dir);

    DiskSettings settings;
    disk_settings_load(&settings, settings16);
    const QByteArray self = QCoreApplication::applicationFilePath().toUtf8();
    if (tray_set_autostart(settings.autostart, self.constData()) < 0)
        fprintf(stderr, "vxdisk: cannot update the autostart entry\n");

    TrayApp tray(settings16);
    TrayInstanceServer server;
    if (taken == 0 && server.listen(err, sizeof err) != 0)
        fprintf(stderr, "vxdisk: %s; a second start cannot reach this one\n", err);
    QObject::connect(&server, &TrayInstanceServer::requested, &tray, [&tray](const QString &line) {
        if (line == QLatin1String(TRAY_REQUEST_SETTINGS))
            tray.open_settings();
    });
    QSocketNotifier *quit_notifier = nullptr;
    if (g_signal_pipe[0] >= 0) {
        quit_notifier = new QSocketNotifier(g_signal_pipe[0], QSocketNotifier::Read, &tray);
        QObject::connect(quit_notifier, &QSocketNotifier::activated, &tray, [] {
            char buf[64];
            while (read(g_signal_pipe[0], buf, sizeof buf) > 0) {
            }
            QCoreApplication::quit();
        });
    }

    tray.tray_update_icon(true);
    const QByteArray program = (QCoreApplication::applicationDirPath() + QLatin1String("/dngdisk")).toUtf8();
    if (tray.start(program.constData(), log) != 0) {
        fprintf(stderr, "vxdisk: out of memory\n");
        return 1;
    }
    if (!autostart)
        QMetaObject::invokeMethod(&tray, &TrayApp::open_settings, Qt::QueuedConnection);
    fprintf(stderr, "vxdisk: running (system tray %s)\n",
            QSystemTrayIcon::isSystemTrayAvailable() ? "available" : "not available");

    QApplication::exec();

    // Stopping the disk may take its whole grace time. A start meanwhile
    // would hand its request to this instance, which takes none any more,
    // and end as if it had: it becomes the running instance instead (its
    // disk, met by this one's, waits until this one has stopped).
    server.close();
    vx_named_lock_free(lock);
    lock = nullptr;
    if (tray.stop(SUPERVISOR_JOIN_MS) != 0) {
        fprintf(stderr, "vxdisk: the disk supervisor did not end\n");
        fflush(stderr);
        _exit(0);
    }
    vx_named_lock_free(lock);
    return 0;
}
