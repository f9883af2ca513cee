// Timing helpers for the benchmark programs: best-of-N wall time of a
// function or a shell command, a fresh temporary folder, and a sink that
// keeps results alive.
#pragma once
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <cstring>
#include <vector>

namespace vxbench {

inline double now_s()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs fn repeatedly for at least min_s seconds (at least 3 times) and returns
// the best time of one call in seconds.
template <class F> double best_time(F fn, double min_s = 0.3)
{
    double best = 1e30, start = now_s();
    int runs = 0;
    while (runs < 3 || now_s() - start < min_s) {
        double t0 = now_s();
        fn();
        double t = now_s() - t0;
        if (t < best)
            best = t;
        runs++;
    }
    return best;
}

// The best time of n calls in seconds.
template <class F> double best_of(int n, F fn)
{
    double best = 1e30;
    for (int i = 0; i < n; i++) {
        const double t0 = now_s();
        fn();
        const double t = now_s() - t0;
        if (t < best)
            best = t;
    }
    return best;
}

// The processor time (user + system) the finished child processes of this
// one have used, in seconds.
inline double children_cpu_s()
{
    struct rusage u;
    getrusage(RUSAGE_CHILDREN, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec * 1e-6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec * 1e-6;
}

// The best time of runs runs of a shell command in seconds, or -1 when it
// fails (an outside reference that is not installed): wall time, or with
// clock = children_cpu_s the processor time the command used.
inline double time_command(const std::string &cmd, int runs = 2, double (*clock)() = now_s)
{
    double best = -1;
    for (int i = 0; i < runs; i++) {
        const double t0 = clock();
        if (system(cmd.c_str()) != 0)
            return -1;
        const double t = clock() - t0;
        if (best < 0 || t < best)
            best = t;
    }
    return best;
}

// A fresh folder "<base>/<name>-XXXXXX", base being $TMPDIR (or /tmp) when
// not given; empty when it cannot be made.
inline std::string temp_dir(const char *name, const char *base = nullptr)
{
    if (!base) {
        const char *env = getenv("TMPDIR");
        base = env && *env ? env : "/tmp";
    }
    std::string t = std::string(base) + "/" + name + "-XXXXXX";
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back(0);
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

// The folder of the programs: $VX_BIN, else the folder of this program (the
// build's bin folder).
inline std::string bin_dir()
{
    const char *env = getenv("VX_BIN");
    if (env && *env)
        return env;
    char buf[4096];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return ".";
    std::string self(buf, (size_t)n);
    const size_t slash = self.rfind('/');
    return slash == std::string::npos ? "." : self.substr(0, slash);
}

// s in single quotes for the shell.
inline std::string quoted(const std::string &s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// A smooth picture (ramps and soft rings) as a PPM file: the kind of
// picture a camera's preview holds. false when it cannot be written.
inline bool write_preview_ppm(const std::string &path, int w = 1920, int h = 1080)
{
    std::vector<unsigned char> px((size_t)w * h * 3);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            unsigned char *o = &px[((size_t)y * w + x) * 3];
            const double r = std::hypot(x - w / 2.0, y - h / 2.0);
            o[0] = (unsigned char)(255 * x / (w - 1));
            o[1] = (unsigned char)(255 * y / (h - 1));
            o[2] = (unsigned char)(127.5 + 127 * std::sin(r / 40));
        }
    FILE *f = fopen(path.c_str(), "wb");
    if (!f)
        return false;
    fprintf(f, "P6\n%d %d\n255\n", w, h);
    const bool ok = fwrite(px.data(), 1, px.size(), f) == px.size();
    return fclose(f) == 0 && ok;
}

inline volatile unsigned long long sink;

}  // namespace vxbench
