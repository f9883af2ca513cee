// Run mode, the tray application's way of starting the disk: the log file,
// the checks that end it early with their exit codes, the single-instance
// lock, the configuration files, the drive letter, then the mount with the
// configuration watched and the stop event; and --stop, which sets that
// event.
#include "disk/disk_run.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "disk/config/disk_config.h"
#include "disk/config/disk_exit.h"
#include "disk/config/disk_text.h"
#include "disk/disk_mount.h"
#include "disk/disk_print.h"
#include "platform/vx_fuse.h"
#include "platform/vx_named.h"

namespace {

// Appends stderr to the log file (made private to the user). A file that
// cannot be opened leaves stderr as it is.
void redirect_log(const char *log_file)
{
    const int fd = open(log_file, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        disk_print(stderr, "[dngdisk] cannot open the log %s: logging here\n", log_file);
        if (fd >= 0)
            close(fd);
        return;
    }
    if ((st.st_mode & 077) && st.st_uid == geteuid())
        fchmod(fd, 0600);
    fflush(stderr);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

// "<dir>/<file>" as UTF-16 into out (DISK_FILE_PATH_UNITS). 0 / -1.
int config_file(const char *dir, const char *file, char16_t *out)
{
    char path[DISK_FILE_PATH_UNITS * 3];
    const int n = vx_snprintf_c(path, sizeof path, "%s/%s", dir, file);
    if (n < 0 || n >= (int)sizeof path ||
        disk_u16_from_utf8(out, DISK_FILE_PATH_UNITS, path, (size_t)n) <= 0 ||
        disk_u16_len(out) >= (size_t)DISK_FILE_PATH_UNITS - 1)
        return -1;
    return 0;
}

}  // namespace

int disk_run(const char *config_dir, const char16_t *cache_dir, int threads, const char *log_file)
{
    if (log_file)
        redirect_log(log_file);
    setvbuf(stderr, nullptr, _IONBF, 0);

    if (disk_elevated_without_explorer()) {
        disk_print(stderr,
                   "[dngdisk] running as root for another user's session: the mount would be invisible to that user "
                   "\xE2\x80\x94 not mounting\n");
        return DNGDISK_EXIT_ELEVATED;
    }

    // Held until the process ends. When no lock can be made at all the run
    // goes on, as a single instance cannot be told then.
    char err[256];
    VxNamedLock *lock = nullptr;
    const int locked = vx_named_lock_take(DISK_RUN_LOCK_NAME, &lock, err, sizeof err);
    if (locked == 1) {
        disk_print(stderr, "[dngdisk] already running\n");
        return DNGDISK_EXIT_RUNNING;
    }
    if (locked < 0)
        disk_print(stderr, "[dngdisk] no single-instance lock (%s): going on\n", err);

    int rc;
    static DiskRunConfig run;
    static DiskFolders folders;
    DiskSettings settings;
    char16_t letter = 0;
    int new_auto = 0;
    memset(&run, 0, sizeof run);
    memset(&folders, 0, sizeof folders);
    if (vx_fuse_available(err, sizeof err) != 0) {
        disk_print(stderr, "[dngdisk] FUSE is not available\n");
        rc = DNGDISK_EXIT_NO_DOKANY;
        goto out;
    }
    if (config_dir) {
        if (config_file(config_dir, "folders.txt", run.folders_path) != 0 ||
            config_file(config_dir, "disk.ini", run.settings_path) != 0) {
            disk_print(stderr, "[dngdisk] no folders\n");
            rc = DNGDISK_EXIT_NO_FOLDERS;
            goto out;
        }
    } else {
        disk_folders_path(run.folders_path, DISK_FILE_PATH_UNITS);
        disk_settings_path(run.settings_path, DISK_FILE_PATH_UNITS);
    }
    if (disk_settings_load(&settings, run.settings_path) != 0)
        disk_print(stderr, "[dngdisk] cannot read %s: going on with the default settings, which are not saved\n",
                   DiskU8(run.settings_path).c_str());
    if (disk_folders_load(&folders, run.folders_path) != 0)
        disk_print(stderr, "[dngdisk] cannot read %s\n", DiskU8(run.folders_path).c_str());
    if (folders.count == 0) {
        disk_print(stderr, "[dngdisk] no folders\n");
        rc = DNGDISK_EXIT_NO_FOLDERS;
        goto out;
    }
    letter = disk_choose_letter(&settings, &new_auto);
    if (!letter) {
        disk_print(stderr, "[dngdisk] drive letter %c: is busy\n", settings.letter ? (char)settings.letter : '?');
        rc = DNGDISK_EXIT_LETTER_BUSY;
        goto out;
    }
    if (new_auto) {
        settings.auto_letter = letter;
        if (disk_settings_save(&settings) != 0)
            disk_print(stderr, "[dngdisk] cannot save the drive letter %c: in %s\n", (char)letter,
                       DiskU8(settings.path).c_str());
    }
    run.letter = settings.letter;
    vx_snprintf_c(run.stop_name, sizeof run.stop_name, "%s", DISK_RUN_STOP_NAME);
    rc = disk_mount(letter, &folders, cache_dir, threads, &run);
out:
    disk_folders_free(&folders);
    vx_named_lock_free(lock);
    return rc;
}

int disk_stop()
{
    char err[256] = "";
    const int rc = vx_named_event_set(DISK_RUN_STOP_NAME, err, sizeof err);
    if (rc == 0)
        return DNGDISK_EXIT_OK;
    if (rc < 0)
        disk_print(stderr, "the disk is not running (%s)\n", err);
    else
        disk_print(stderr, "the disk is not running\n");
    return DNGDISK_EXIT_FAILED;
}
