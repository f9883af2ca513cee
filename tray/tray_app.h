// The tray program (vxdisk): the notification-area icon and its menu, the
// supervisor thread that keeps the disk running, the single-instance
// hand-over, start at sign-in and the session's end. GUI thread, except the
// supervisor, which reaches the window only through queued signals.
#pragma once
#include <QObject>

#include <cstdint>

class QMenu;
class QSocketNotifier;
class QSystemTrayIcon;
class QThread;
class TrayInstanceServer;
struct TraySupervisor;
struct TraySystem;

// The program: returns its exit code. --autostart anywhere in the arguments
// marks a start at sign-in (no settings window; a running instance is left
// alone).
int tray_main(int argc, char **argv);

class TrayApp : public QObject {
    Q_OBJECT
public:
    TrayApp(const char16_t *settings_path, QObject *parent = nullptr);
    ~TrayApp() override;

    // Starts the supervisor for program, logging into log. 0, or -1.
    int start(const char *program, const char *log);
    // Ends the supervisor: the stop event, then up to wait_ms for its thread.
    // 0, or -1 when the thread is still running.
    int stop(int wait_ms);

    // Adds, refreshes or (when disk.ini says so) removes the icon.
    void tray_update_icon(bool add);
    // Opens the settings window, or brings the open one to the front.
    void open_settings();
    // Opens the connected drive in the file manager.
    void open_drive();
    // Settings were saved: refresh and let a waiting supervisor retry.
    void settings_saved();
    // The number of settings requests so far (each is noted on stderr).
    int settings_requests() const { return settings_requests_; }

signals:
    // From the supervisor's thread; connected queued (TRAY_POST_*).
    void posted(int what);

private:
    void on_post(int what);
    void letter_taken();
    void refresh_menu();
    static void post_from_supervisor(void *ctx, int what);

    char16_t settings_path_[600];
    QSystemTrayIcon *icon_ = nullptr;
    QMenu *menu_ = nullptr;
    TraySystem *system_ = nullptr;
    TraySupervisor *sup_ = nullptr;
    QThread *thread_ = nullptr;
    int settings_requests_ = 0;
    bool asking_ = false;
    int64_t last_trigger_ms_ = -1;
};
