// The supervisor's hooks on the real system, with a real dngdisk mounting a
// folder on letter E in a temporary drives folder: what is left of the mount
// once the disk has ended without unmounting. Skips where FUSE cannot mount.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QString>

#include <string>
#include <vector>

#include "disk/config/disk_config.h"
#include "tests/support/test_util.h"
#include "tests/tray/tray_test_util.h"
#include "tray/tray_system.h"

namespace {

std::u16string utf16_of(const std::string &s)
{
    const QString q = QString::fromStdString(s);
    return std::u16string(reinterpret_cast<const char16_t *>(q.utf16()), size_t(q.size()));
}

std::string disk_log_of(const vxtest::TempDir &dir)
{
    const std::vector<uint8_t> b = vxtest::read_file(dir.file("dngdisk.log"));
    return std::string(b.begin(), b.end());
}

// A disk that is killed or crashes leaves its FUSE mount behind, where every
// access fails (Transport endpoint is not connected). The hooks remove it
// once they have seen the disk end that way. Before, a disk that hung at
// Quit was killed after the grace time and its dead mount stayed on E after
// vxdisk had ended, as did the mount of a disk that crashed just before Quit.
// Until it is removed, the dead mount does not count as the connected disk.
TEST(tray_system, DiskEndedWithoutUnmountingLeavesNoMount)
{
    if (access("/dev/fuse", R_OK | W_OK) != 0 || system("command -v fusermount3 >/dev/null") != 0)
        GTEST_SKIP() << "no /dev/fuse or fusermount3: the disk cannot mount here";
    struct Case {
        const char *name;
        bool hangs;  // stopped and then killed by the hook, as at Quit; else killed from outside
    };
    const Case cases[] = {
        {"ended by a signal (a crash)", false},
        {"hung at its stop, killed after the grace time", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        vxtest::TempDir dir;
        const std::string conf = dir.file("conf"), drives = dir.file("drives"), runtime = dir.file("rt"),
                          footage = dir.file("footage");
        for (const std::string &d : {conf, drives, runtime, footage})
            ASSERT_EQ(mkdir(d.c_str(), 0700), 0);
        traytest::ScopedEnv env;
        env.set("LIRVO_DNGDISK_DIR", conf.c_str());
        env.set("DNGDISK_DRIVES", drives.c_str());
        env.set("XDG_RUNTIME_DIR", runtime.c_str());  // the disk's own mutex and stop event
        env.set("SUDO_UID", nullptr);
        env.set("PKEXEC_UID", nullptr);
        ASSERT_TRUE(vxtest::write_file(conf + "/disk.ini", "letter=E\n", 9));
        DiskFolders l = {};
        disk_folders_load(&l, utf16_of(conf + "/folders.txt").c_str());
        char err[128];
        ASSERT_GE(disk_folders_add(&l, utf16_of(footage).c_str(), err, sizeof err), 0) << err;
        disk_folders_free(&l);

        TraySystem *sys = tray_system_create(utf16_of(conf + "/disk.ini").c_str(),
                                             utf16_of(conf + "/folders.txt").c_str(), nullptr, nullptr);
        ASSERT_NE(sys, nullptr);
        const TraySupervisorHooks h = tray_system_hooks(sys);
        // The disk and its mount end with the case, whatever happens in it.
        struct Cleanup {
            TraySystem *sys;
            std::string drive;
            int pid = -1;
            ~Cleanup()
            {
                if (pid > 0 && kill(pid, SIGKILL) == 0)
                    waitpid(pid, nullptr, 0);
                umount2(drive.c_str(), MNT_DETACH);
                tray_system_free(sys);
            }
        } cleanup{sys, drives + "/E"};
        int &pid = cleanup.pid;
        ASSERT_EQ(h.spawn(h.ctx, vxtest::bin("dngdisk").c_str(), dir.file("dngdisk.log").c_str(), &pid), 0);
        // Waits are generous: the machine may be loaded.
        bool mounted = false;
        int code = 0;
        for (int i = 0; i < 6000 && !mounted; i++) {
            mounted = disk_drive_is_ours(u'E') == 1;
            if (!mounted && h.poll_child(h.ctx, pid, &code) == 1)
                break;
            if (!mounted)
                usleep(20000);
        }
        ASSERT_TRUE(mounted) << disk_log_of(dir);
        EXPECT_EQ(h.drive_present(h.ctx, u'E'), 1);
        if (c.hangs) {
            ASSERT_EQ(kill(pid, SIGSTOP), 0);
            // A disk that answers nothing is still the running disk, and the
            // look at it does not wait for it.
            EXPECT_EQ(h.drive_present(h.ctx, u'E'), 1);
            h.kill_child(h.ctx, pid);
        } else {
            ASSERT_EQ(kill(pid, SIGKILL), 0);
            // Ended, not yet collected: its mount is still in the table, as
            // the disk's own, but no disk serves it. Before, it counted as
            // the connected disk.
            siginfo_t info = {};
            ASSERT_EQ(waitid(P_PID, pid_t(pid), &info, WEXITED | WNOWAIT), 0);
            EXPECT_EQ(disk_drive_is_ours(u'E'), 1);
            EXPECT_EQ(h.drive_present(h.ctx, u'E'), 0);
            int ended = 0;
            for (int i = 0; i < 6000 && !ended; i++) {
                ended = h.poll_child(h.ctx, pid, &code);
                if (!ended)
                    usleep(20000);
            }
            EXPECT_EQ(ended, 1);
            EXPECT_EQ(code, -1);
        }
        pid = -1;  // collected by the hooks
        EXPECT_EQ(disk_drive_in_use(u'E'), 0) << "the dead mount of the disk stayed on E";
    }
}

}  // namespace
