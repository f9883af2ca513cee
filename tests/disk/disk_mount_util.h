// Helpers of the tests that mount the disk for real: shell quoting and
// commands, why a mount cannot be tried, and a watched folder with a
// running disk process on the drive folder E in a temporary folder,
// stopped and unmounted at the end.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "tests/disk/disk_plan_util.h"

namespace disktest {

inline std::string q(const std::string &s)
{
    return "'" + s + "'";
}

// Runs cmd with the system's tools speaking English, as the expected
// messages are.
inline std::string sh(const std::string &cmd, int *status = nullptr)
{
    std::string out;
    const int rc = vxtest::run("export LC_ALL=C; " + cmd, &out);
    if (status)
        *status = rc;
    return out;
}

// Why a mount cannot be tried here, or "".
inline std::string cannot_mount()
{
    if (access("/dev/fuse", R_OK | W_OK) != 0)
        return "skipped: /dev/fuse is not available";
    if (vxtest::run("command -v fusermount3 >/dev/null") != 0)
        return "skipped: fusermount3 is not installed";
    return "";
}

// Seconds since a time of the steady clock.
inline double seconds_since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// How often a text occurs in another.
inline int count_of(const std::string &text, const std::string &what)
{
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
        n++;
    return n;
}

// A watched folder F, a cache and the drives' folder in one temporary
// folder, and a dngdisk --mount E on them, stopped and unmounted at the end.
struct Disk {
    Tree tree;
    std::string folder, cache, drives, drive, log;
    pid_t pid = -1;

    Disk()
    {
        folder = tree.dir("F");
        cache = tree.path("C");
        drives = tree.dir("drives");
        drive = drives + "/E";
        log = tree.path("log");
    }
    ~Disk()
    {
        stop();
        vxtest::run("fusermount3 -u -z " + q(drive) + " 2>/dev/null");
    }

    // A clip written by mklirvo at a path (relative to the folder, or
    // absolute) with its last write a minute back (so it counts as
    // complete at first sight).
    bool clip(const std::string &rel, const std::string &options)
    {
        const std::string path = rel[0] == '/' ? rel : folder + "/" + rel;
        vxtest::run("mkdir -p \"$(dirname " + q(path) + ")\"");
        // The demo recipe's lens profile.
        const std::string lens = tree.path("lens.json");
        const char json[] = "{\"camera_matrix\":[500,0,320,0,500,180,0,0,1],\"distortion_coeffs\":[0.1,0.01,0,0,0.001]}";
        vxtest::write_file(lens, json, strlen(json));
        std::string opts = options;
        if (opts.find("LENS") != std::string::npos)
            opts.replace(opts.find("LENS"), 4, lens);
        if (vxtest::run(vxtest::bin("mklirvo") + " " + opts + " --no-manifest " + q(path) + " >/dev/null") != 0)
            return false;
        return vxtest::run("touch -d '1 min ago' " + q(path)) == 0;
    }

    // Starts dngdisk with the extra environment and arguments; true once
    // it says it mounted.
    bool start(const std::string &env = "", const std::string &args = "")
    {
        return start_program(env, vxtest::bin("dngdisk") + " --mount E --cache " + q(cache) + " " +
                                      (args.empty() ? "--folder " + q(folder) : args));
    }

    // Runs a command line (program and arguments) with the drives' folder
    // and the extra environment, stderr into the log; true once it says it
    // mounted.
    bool start_program(const std::string &env, const std::string &command)
    {
        const std::string cmd = "DNGDISK_DRIVES=" + q(drives) + " " + env + " exec " + command + " 2>" + q(log);
        // A log of an earlier start must not answer for this one.
        unlink(log.c_str());
        pid = fork();
        if (pid == 0) {
            execl("/bin/sh", "sh", "-c", cmd.c_str(), (char *)nullptr);
            _exit(127);
        }
        return pid > 0 && wait_log("[dngdisk] mounted ");
    }

    std::string text() const { return slurp(log); }

    // Waits up to 60 s for a text in the log (false when the process ended
    // or time ran out).
    bool wait_log(const std::string &what, int count = 1)
    {
        for (int i = 0; i < 600; i++) {
            if (count_of(text(), what) >= count)
                return true;
            int status;
            if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return count_of(text(), what) >= count;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // SIGTERM and the exit code (-1 when it had to be killed).
    int stop()
    {
        if (pid > 0)
            kill(pid, SIGTERM);
        return wait_exit();
    }

    // Waits up to 30 s for the process to end by itself: its exit code
    // (-1 when it had to be killed).
    int wait_exit()
    {
        if (pid <= 0)
            return exit_code;
        for (int i = 0; i < 300; i++) {
            int status;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                return exit_code;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
        return exit_code = -1;
    }

    bool mounted() const
    {
        return slurp("/proc/self/mountinfo").find(" " + drive + " ") != std::string::npos;
    }

    // The converter's export of a clip into V/<name>.
    std::string exported(const std::string &rel)
    {
        const std::string v = tree.path("V");
        vxtest::run(vxtest::bin("vxconv") + " " + q(folder + "/" + rel) + " -o " + q(v) + " --cdng >/dev/null");
        std::string name = rel.substr(rel.rfind('/') + 1);
        return v + "/" + name.substr(0, name.size() - 6);
    }

    int exit_code = -1;
};

}  // namespace disktest

#define REQUIRE_FUSE()                                    \
    do {                                                  \
        const std::string why = disktest::cannot_mount(); \
        if (!why.empty())                                 \
            GTEST_SKIP() << why;                          \
    } while (0)
