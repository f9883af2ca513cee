// Real hooks of the supervisor.
#include "tray/tray_system.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <spawn.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>

#include "disk/config/disk_config.h"
#include "disk/config/disk_exit.h"
#include "disk/config/disk_text.h"
#include "platform/vx_fuse.h"
#include "platform/vx_named.h"

extern char **environ;

struct TraySystem {
    std::mutex lock;
    std::condition_variable cv;
    bool woken = false;
    char16_t settings_path[DISK_FILE_PATH_UNITS];
    char folders_path[DISK_FILE_PATH_UNITS * 3];
    void (*post)(void *, int);
    void *post_ctx;
};

namespace {

// A disk that ends without unmounting (killed here after the grace time, or
// ended by a signal) leaves its FUSE mount behind, where every access fails,
// and nothing removes it until a disk is started again: Quit would leave it
// for good. (On Windows the drive goes with the process.) The mount on the
// disk's letter, the fixed one of disk.ini or else the remembered automatic
// one, is removed when it is such a left-over of the disk.
void drop_left_over_mount(TraySystem *sys)
{
    DiskSettings s;
    disk_settings_load(&s, sys->settings_path);
    const char16_t letter = s.letter ? s.letter : s.auto_letter;
    char path[4096], err[256];
    if (!letter || !disk_drive_left_over(letter) || disk_drive_path(letter, path, sizeof path) != 0)
        return;
    if (vx_fuse_detach(path, err, sizeof err) == 0)
        fprintf(stderr, "vxdisk: the mount the disk left on %s was removed\n", path);
    else
        fprintf(stderr, "vxdisk: the mount the disk left on %s cannot be removed (%s)\n", path, err);
}

int hook_spawn(void *, const char *program, const char *log, int *pid_out)
{
    return tray_spawn_disk(program, log, pid_out);
}

int hook_poll_child(void *ctx, int pid, int *code_out)
{
    int status = 0;
    pid_t r;
    do
        r = waitpid(pid, &status, WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == 0)
        return 0;
    // A child that cannot be looked at any more counts as ended.
    *code_out = (r == pid && WIFEXITED(status)) ? WEXITSTATUS(status) : -1;
    if (r == pid && WIFSIGNALED(status)) {
        fprintf(stderr, "vxdisk: dngdisk ended by signal %d\n", WTERMSIG(status));
        drop_left_over_mount(static_cast<TraySystem *>(ctx));
    } else {
        fprintf(stderr, "vxdisk: dngdisk ended with %d\n", *code_out);
    }
    return 1;
}

void hook_kill_child(void *ctx, int pid)
{
    fprintf(stderr, "vxdisk: dngdisk did not stop; killing it\n");
    kill(pid, SIGKILL);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    drop_left_over_mount(static_cast<TraySystem *>(ctx));
}

int64_t hook_now_ms(void *)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

int hook_wait_wake(void *ctx, int ms)
{
    TraySystem *sys = static_cast<TraySystem *>(ctx);
    std::unique_lock<std::mutex> g(sys->lock);
    const bool woken = sys->cv.wait_for(g, std::chrono::milliseconds(ms), [sys] { return sys->woken; });
    sys->woken = false;
    return woken ? 1 : 0;
}

void hook_wake(void *ctx)
{
    TraySystem *sys = static_cast<TraySystem *>(ctx);
    {
        std::lock_guard<std::mutex> g(sys->lock);
        sys->woken = true;
    }
    sys->cv.notify_all();
}

int hook_set_stop(void *)
{
    char err[256];
    return vx_named_event_set(DISK_RUN_STOP_NAME, err, sizeof err);
}

void hook_letters(void *ctx, char16_t *fixed_out, char16_t *auto_out)
{
    TraySystem *sys = static_cast<TraySystem *>(ctx);
    DiskSettings s;
    disk_settings_load(&s, sys->settings_path);
    *fixed_out = s.letter;
    *auto_out = s.auto_letter;
}

// The disk's mount on the letter counts only while a running disk serves
// it. A disk killed with vxdisk leaves its mount in the table, where it
// looks like the disk's own, and a new disk takes its place only once it
// gets as far as mounting: one that ends before (no folders) or is still
// on its way would have it shown as connected. Asking the mount itself
// would tell, but a disk that does not answer would hold the supervisor.
// A run-mode disk makes its stop event after it has removed such a mount
// and holds it until it has unmounted; that it is held is seen without
// waiting and without setting it.
int hook_drive_present(void *, char16_t letter)
{
    return disk_drive_is_ours(letter) && vx_named_event_held(DISK_RUN_STOP_NAME) == 1;
}

uint64_t hook_folders_key(void *ctx)
{
    return tray_file_key(static_cast<TraySystem *>(ctx)->folders_path);
}

void hook_post(void *ctx, int what)
{
    TraySystem *sys = static_cast<TraySystem *>(ctx);
    if (sys->post)
        sys->post(sys->post_ctx, what);
}

}  // namespace

int tray_spawn_disk(const char *program, const char *log, int *pid_out)
{
    char *const argv[] = {const_cast<char *>(program), const_cast<char *>("--run"), const_cast<char *>("--log"),
                          const_cast<char *>(log), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawnattr_t attr;
    if (posix_spawn_file_actions_init(&fa) != 0)
        return -1;
    if (posix_spawnattr_init(&attr) != 0) {
        posix_spawn_file_actions_destroy(&fa);
        return -1;
    }
    // The disk logs through --log; it gets no descriptor of the tray.
    int rc = posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&fa, 1, 2);
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    // Default signal handling and an empty mask; its own process group, so
    // that a Ctrl-C meant for the tray reaches the disk only as the stop event.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD})
        sigaddset(&defaults, sig);
    if (rc == 0)
        rc = posix_spawnattr_setsigmask(&attr, &none);
    if (rc == 0)
        rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setpgroup(&attr, 0);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
    pid_t pid = -1;
    if (rc == 0)
        rc = posix_spawn(&pid, program, &fa, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return -1;
    *pid_out = int(pid);
    return 0;
}

void tray_make_dirs(const char *path, int last_too)
{
    char dir[4096];
    const size_t n = strlen(path);
    if (n == 0 || n >= sizeof dir)
        return;
    memcpy(dir, path, n + 1);
    for (char *p = dir + 1; *p; p++) {
        if (*p != '/')
            continue;
        *p = 0;
        mkdir(dir, 0700);
        *p = '/';
    }
    if (last_too)
        mkdir(dir, 0700);
}

TraySystem *tray_system_create(const char16_t *settings_path, const char16_t *folders_path,
                               void (*post)(void *post_ctx, int what), void *post_ctx)
{
    TraySystem *sys = new (std::nothrow) TraySystem;
    if (!sys)
        return nullptr;
    disk_u16_copy(sys->settings_path, DISK_FILE_PATH_UNITS, settings_path ? settings_path : u"");
    disk_u16_to_utf8(sys->folders_path, sizeof sys->folders_path, folders_path ? folders_path : u"");
    sys->post = post;
    sys->post_ctx = post_ctx;
    return sys;
}

void tray_system_free(TraySystem *sys)
{
    delete sys;
}

TraySupervisorHooks tray_system_hooks(TraySystem *sys)
{
    TraySupervisorHooks h;
    h.ctx = sys;
    h.spawn = hook_spawn;
    h.poll_child = hook_poll_child;
    h.kill_child = hook_kill_child;
    h.now_ms = hook_now_ms;
    h.wait_wake = hook_wait_wake;
    h.wake = hook_wake;
    h.set_stop = hook_set_stop;
    h.letters = hook_letters;
    h.drive_present = hook_drive_present;
    h.folders_key = hook_folders_key;
    h.post = hook_post;
    return h;
}
