// Helpers of the disk benchmarks: the 300-frame 1920x1080 12-bit writer clip
// they share, programs beside the benchmark, UTF-16 paths.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/types.h>
#include <unistd.h>

#include "disk/config/disk_text.h"

namespace vxbench {

constexpr int DISK_CLIP_FRAMES = 300;

inline std::u16string disk_u16(const std::string &s)
{
    std::u16string out(s.size() + 1, u'\0');
    disk_u16_from_utf8(out.data(), out.size(), s.data(), s.size());
    out.resize(disk_u16_len(out.c_str()));
    return out;
}

// $VX_BIN/name, else the program beside this one.
inline std::string disk_bin(const char *name)
{
    const char *dir = getenv("VX_BIN");
    if (dir && *dir)
        return std::string(dir) + "/" + name;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return name;
    self[n] = 0;
    const std::string s(self);
    return s.substr(0, s.rfind('/') + 1) + name;
}

// A whole file as text ("" when it cannot be read).
inline std::string disk_slurp(const std::string &path)
{
    std::string out;
    if (FILE *f = fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            out.append(buf, n);
        fclose(f);
    }
    return out;
}

// How often `what` stands in `text`.
inline int disk_count_of(const std::string &text, const char *what)
{
    int n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at++)
        n++;
    return n;
}

// User plus system time of a process in seconds, -1 when unknown.
inline double disk_cpu_s(pid_t pid)
{
    const std::string stat = disk_slurp("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    // After ") ": state and eleven fields, then utime and stime.
    unsigned long long utime = 0, stime = 0;
    if (sscanf(stat.c_str() + close + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &utime, &stime) !=
        2)
        return -1;
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

// Writes the benchmark clip with mklirvo. 0 / -1.
inline int disk_write_clip(const std::string &path)
{
    char cmd[8192];
    snprintf(cmd, sizeof cmd,
             "'%s' --preset frames --frames %d --size 1920x1080 --rows 120 --full-area --header-field 4109:I:12 "
             "--no-manifest '%s' >/dev/null",
             disk_bin("mklirvo").c_str(), DISK_CLIP_FRAMES, path.c_str());
    return system(cmd) == 0 ? 0 : -1;
}

}  // namespace vxbench
