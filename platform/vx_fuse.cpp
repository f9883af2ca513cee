// libfuse 3 bound at run time, the mount and its serving thread.
#include "platform/vx_fuse.h"

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <stdio.h>

#include <atomic>
#include <mutex>
#include <new>

extern char **environ;

namespace {

// Wakes the serving thread at the unmount (see vx_fuse_unmount). A
// real-time signal nobody else here uses; its handler does nothing.
int wake_signal()
{
    return SIGRTMAX - 3;
}

void on_wake(int) {}

std::once_flag wake_once;

// Gives the wake signal a handler that does nothing, unless the program
// has one of its own: by default the signal would end the process. No
// SA_RESTART, so that a wait it meets fails with EINTR.
void install_wake()
{
    struct sigaction was;
    if (sigaction(wake_signal(), nullptr, &was) != 0 || (was.sa_handler != SIG_DFL && was.sa_handler != SIG_IGN))
        return;
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_wake;
    sigemptyset(&sa.sa_mask);
    sigaction(wake_signal(), &sa, nullptr);
}

void set_err(char *err, int errlen, const char *text)
{
    if (err && errlen > 0)
        snprintf(err, (size_t)errlen, "%s", text);
}

struct FuseLib {
    struct fuse *(*new_fs)(struct fuse_args *, const struct fuse_operations *, size_t, void *);
    decltype(&fuse_mount) mount;
    decltype(&fuse_unmount) unmount;
    decltype(&fuse_destroy) destroy;
    decltype(&fuse_exit) exit;
    int (*loop_mt)(struct fuse *, struct fuse_loop_config *);
    decltype(&fuse_loop_cfg_create) cfg_create;
    decltype(&fuse_loop_cfg_destroy) cfg_destroy;
    decltype(&fuse_loop_cfg_set_max_threads) cfg_max_threads;
    decltype(&fuse_loop_cfg_set_idle_threads) cfg_idle_threads;
    decltype(&fuse_get_context) context;
    decltype(&fuse_interrupted) interrupted;
    decltype(&fuse_invalidate_path) invalidate;
    decltype(&fuse_opt_free_args) free_args;
    int loaded;  // 1 bound, -1 missing
};

FuseLib lib;
std::once_flag lib_once;

void load()
{
    void *h = dlopen("libfuse3.so.3", RTLD_NOW | RTLD_LOCAL);
    lib.loaded = -1;
    if (!h)
        return;
#define BIND(field, name) lib.field = (decltype(lib.field))dlsym(h, name)
    BIND(new_fs, "fuse_new_31");
    BIND(mount, "fuse_mount");
    BIND(unmount, "fuse_unmount");
    BIND(destroy, "fuse_destroy");
    BIND(exit, "fuse_exit");
    BIND(loop_mt, "fuse_loop_mt_312");
    BIND(cfg_create, "fuse_loop_cfg_create");
    BIND(cfg_destroy, "fuse_loop_cfg_destroy");
    BIND(cfg_max_threads, "fuse_loop_cfg_set_max_threads");
    BIND(cfg_idle_threads, "fuse_loop_cfg_set_idle_threads");
    BIND(context, "fuse_get_context");
    BIND(interrupted, "fuse_interrupted");
    BIND(invalidate, "fuse_invalidate_path");
    BIND(free_args, "fuse_opt_free_args");
#undef BIND
    if (lib.new_fs && lib.mount && lib.unmount && lib.destroy && lib.exit && lib.loop_mt && lib.cfg_create &&
        lib.cfg_destroy && lib.cfg_max_threads && lib.cfg_idle_threads && lib.context && lib.interrupted &&
        lib.invalidate && lib.free_args)
        lib.loaded = 1;
}

bool on_path(const char *program)
{
    const char *path = getenv("PATH");
    if (!path || !*path)
        path = "/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin";
    for (const char *p = path; *p;) {
        const char *end = strchr(p, ':');
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        char full[4096];
        if (n > 0 && n + strlen(program) + 2 < sizeof full) {
            memcpy(full, p, n);
            full[n] = '/';
            strcpy(full + n + 1, program);
            if (access(full, X_OK) == 0)
                return true;
        }
        p += n + (end ? 1 : 0);
    }
    return false;
}

}  // namespace

struct VxFuse {
    struct fuse *fs;
    struct fuse_loop_config *cfg;
    pthread_t thread;
    int started;
    std::atomic<int> running;
    int mounted;
};

namespace {

void *serve(void *arg)
{
    VxFuse *f = (VxFuse *)arg;
    sigset_t wake;
    sigemptyset(&wake);
    sigaddset(&wake, wake_signal());
    pthread_sigmask(SIG_UNBLOCK, &wake, nullptr);
    lib.loop_mt(f->fs, f->cfg);
    f->running.store(0);
    return nullptr;
}

}  // namespace

int vx_fuse_available(char *err, int errlen)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0) {
        set_err(err, errlen, "/dev/fuse");
        return 1;
    }
    std::call_once(lib_once, load);
    if (lib.loaded != 1) {
        set_err(err, errlen, "libfuse3");
        return 1;
    }
    if (!on_path("fusermount3")) {
        set_err(err, errlen, "fusermount3");
        return 1;
    }
    return 0;
}

VxFuse *vx_fuse_mount(const char *mount_point, const fuse_operations *ops, void *user, const char *options,
                      int threads, char *err, int errlen)
{
    if (vx_fuse_available(err, errlen) != 0)
        return nullptr;
    VxFuse *f = new (std::nothrow) VxFuse();
    if (!f) {
        set_err(err, errlen, "out of memory");
        return nullptr;
    }
    char opt_arg[1024];
    snprintf(opt_arg, sizeof opt_arg, "%s", options);
    char prog[] = "dngdisk", o[] = "-o";
    char *argv[] = {prog, o, opt_arg, nullptr};
    struct fuse_args args = FUSE_ARGS_INIT(3, argv);
    f->fs = lib.new_fs(&args, ops, sizeof *ops, user);
    // The library may have copied the arguments to parse them.
    lib.free_args(&args);
    if (!f->fs) {
        set_err(err, errlen, "the file system could not be made");
        delete f;
        return nullptr;
    }
    if (lib.mount(f->fs, mount_point) != 0) {
        set_err(err, errlen, "the mount failed");
        lib.destroy(f->fs);
        delete f;
        return nullptr;
    }
    f->mounted = 1;
    std::call_once(wake_once, install_wake);
    f->cfg = lib.cfg_create();
    if (f->cfg) {
        lib.cfg_max_threads(f->cfg, (unsigned)(threads > 0 ? threads : 64));
        lib.cfg_idle_threads(f->cfg, 16);
    }
    f->running.store(1);
    if (!f->cfg || pthread_create(&f->thread, nullptr, serve, f) != 0) {
        set_err(err, errlen, "out of memory");
        f->running.store(0);
        vx_fuse_unmount(f);
        return nullptr;
    }
    f->started = 1;
    return f;
}

int vx_fuse_running(VxFuse *f)
{
    return f && f->running.load();
}

void vx_fuse_notify(VxFuse *f, const char *path)
{
    if (!f || !path || !*path || !f->running.load())
        return;
    lib.invalidate(f->fs, path);
    char parent[4096];
    snprintf(parent, sizeof parent, "%s", path);
    char *slash = strrchr(parent, '/');
    if (!slash)
        return;
    if (slash == parent)
        slash[1] = 0;
    else
        *slash = 0;
    lib.invalidate(f->fs, parent);
}

void vx_fuse_unmount(VxFuse *f)
{
    if (!f)
        return;
    lib.exit(f->fs);
    // Unmounting ends the serving threads' reads of the device.
    if (f->mounted)
        lib.unmount(f->fs);
    // The serving loop leaves once one of its request threads sees the stop,
    // and those sleep in their reads of the device until a request comes.
    // The unmount ends those reads only when no file of the mount is open:
    // a program that keeps one open (or a mount detached before with files
    // open) would hold the stop for as long as it kept the file. The loop
    // itself waits where a signal ends the wait; it then ends its request
    // threads. Sent again until it is there, as it may not be waiting yet.
    if (f->started) {
        for (;;) {
            pthread_kill(f->thread, wake_signal());
            struct timespec until;
            clock_gettime(CLOCK_REALTIME, &until);
            until.tv_nsec += 20 * 1000000L;
            if (until.tv_nsec >= 1000000000L) {
                until.tv_sec++;
                until.tv_nsec -= 1000000000L;
            }
            const int rc = pthread_timedjoin_np(f->thread, nullptr, &until);
            if (rc != ETIMEDOUT)
                break;
        }
    }
    if (f->cfg)
        lib.cfg_destroy(f->cfg);
    lib.destroy(f->fs);
    delete f;
}

int vx_fuse_detach(const char *mount_point, char *err, int errlen)
{
    char prog[] = "fusermount3", u[] = "-u", z[] = "-z", end[] = "--";
    char path[4096];
    if (snprintf(path, sizeof path, "%s", mount_point) >= (int)sizeof path) {
        set_err(err, errlen, "the path is too long");
        return -1;
    }
    char *argv[] = {prog, u, z, end, path, nullptr};
    pid_t pid = -1;
    if (posix_spawnp(&pid, prog, nullptr, nullptr, argv, environ) != 0) {
        set_err(err, errlen, "fusermount3 cannot be started");
        return -1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            set_err(err, errlen, "fusermount3 was lost");
            return -1;
        }
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        set_err(err, errlen, "fusermount3 failed");
        return -1;
    }
    return 0;
}

void *vx_fuse_user()
{
    struct fuse_context *c = lib.context ? lib.context() : nullptr;
    return c ? c->private_data : nullptr;
}

int vx_fuse_interrupted()
{
    return lib.interrupted ? lib.interrupted() : 0;
}
