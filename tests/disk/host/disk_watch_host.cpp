// Test host of the disk's watchers: mounts like run mode does, from a
// configuration folder (folders.txt, disk.ini) with both files watched,
// until SIGTERM or SIGINT. SIGUSR1 holds the folder watchers (they stop
// reading changes) and prints "[host] held"; SIGUSR2 lets them go on as
// after lost changes and prints "[host] released".
//
//   disk_watch_host CONFIG_DIR LETTER CACHE_DIR
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include "disk/config/disk_config.h"
#include "disk/config/disk_text.h"
#include "disk/disk_mount.h"
#include "disk/disk_print.h"
#include "disk/disk_watch.h"

namespace {

void *seam_main(void *)
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    for (;;) {
        int sig = 0;
        if (sigwait(&set, &sig) != 0)
            continue;
        disk_watch_test_hold(sig == SIGUSR1);
        disk_print(stderr, "[host] %s\n", sig == SIGUSR1 ? "held" : "released");
    }
    return nullptr;
}

bool to_u16(const char *s, char16_t *out, size_t cap)
{
    return disk_u16_from_utf8(out, cap, s, strlen(s)) > 0 && disk_u16_len(out) < cap - 1;
}

}  // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        fprintf(stderr, "usage: disk_watch_host CONFIG_DIR LETTER CACHE_DIR\n");
        return 2;
    }
    setvbuf(stderr, nullptr, _IONBF, 0);
    static DiskRunConfig run;
    static char16_t cache[PLAN_DIR_UNITS];
    char16_t letter[4];
    if (!to_u16(argv[1], run.folders_path, DISK_FILE_PATH_UNITS - 16) || !to_u16(argv[2], letter, 4) ||
        !to_u16(argv[3], cache, PLAN_DIR_UNITS)) {
        fprintf(stderr, "bad argument\n");
        return 2;
    }
    disk_u16_copy(run.settings_path, DISK_FILE_PATH_UNITS, run.folders_path);
    disk_u16_append(run.folders_path, DISK_FILE_PATH_UNITS, u"/folders.txt");
    disk_u16_append(run.settings_path, DISK_FILE_PATH_UNITS, u"/disk.ini");
    DiskSettings settings;
    disk_settings_load(&settings, run.settings_path);
    run.letter = settings.letter;
    static DiskFolders folders;
    disk_folders_load(&folders, run.folders_path);

    // The seam's signals reach only its own thread: every thread started
    // after this inherits the blocked set. The seam blocks the stop signals
    // too, which the disk's main loop takes: a SIGTERM handed to the seam
    // while that loop was busy would end the host unmounted.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGUSR1);
    sigaddset(&set, SIGUSR2);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    pthread_t seam;
    if (pthread_create(&seam, nullptr, seam_main, nullptr) != 0)
        return 2;
    pthread_detach(seam);

    const int rc = disk_mount(letter[0], &folders, cache, 2, &run);
    disk_folders_free(&folders);
    return rc;
}
