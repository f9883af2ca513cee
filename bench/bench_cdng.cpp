// vxconv --cdng as a whole program (warm page cache): a 100-frame STORE
// RAW-ZIP of 1920x1080 16-bit DNGs exported into a tmpfs folder beside, in
// the same run, `unzip -q -o` of the same archive into tmpfs; MB/s of both
// (target: vxconv at least 80% of unzip). For information, frames/s of the
// export of a 100-frame 1920x1080 12-bit .lirvo clip, which decodes every
// frame. The programs are taken from the folder of this one (the build's
// bin folder) unless VX_BIN names another.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tools/mkrawzip/rawzip_build.h"

namespace {

using vxbench::bin_dir;
using vxbench::quoted;

// A fresh folder on tmpfs (/dev/shm) when the machine has one, so that both
// programs write to memory and the comparison is about their own work.
bool have_tmpfs()
{
    struct stat st;
    return stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && access("/dev/shm", W_OK) == 0;
}

long long file_size(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (long long)st.st_size : -1;
}

}  // namespace

int main()
{
    const std::string bin = bin_dir();
    const bool tmpfs = have_tmpfs();
    const std::string dir = vxbench::temp_dir("bench_cdng", tmpfs ? "/dev/shm" : nullptr);
    if (dir.empty()) {
        fprintf(stderr, "bench_cdng: cannot make a folder\n");
        return 1;
    }
    const std::string zip = dir + "/clip.zip", lirvo = dir + "/take.lirvo";
    RzSpec s;
    s.count = 100;
    s.dng.width = 1920;
    s.dng.height = 1080;
    s.dng.bits = 16;
    s.dng.frame_rate_num = 30;
    s.dng.frame_rate_den = 1;
    s.dng.timecodes = dngb_timecode(1, 0, 0, 0);
    std::string err;
    if (rz_write(zip, s, nullptr, &err) != 0) {
        fprintf(stderr, "bench_cdng: %s\n", err.c_str());
        return 1;
    }
    const std::string mk = quoted(bin + "/mklirvo") +
                           " --preset frames --frames 100 --size 1920x1080 --full-area --header-field 4109:I:12"
                           " --no-manifest " +
                           quoted(lirvo) + " >/dev/null";
    if (system(mk.c_str()) != 0) {
        fprintf(stderr, "bench_cdng: %s failed\n", mk.c_str());
        return 1;
    }
    const std::string q = quoted(dir);
    const std::string conv_zip = "rm -rf " + q + "/v && " + quoted(bin + "/vxconv") + " " + quoted(zip) + " -o " + q +
                                 "/v --cdng >/dev/null";
    const std::string unzip = "rm -rf " + q + "/u && unzip -q -o " + quoted(zip) + " -d " + q + "/u";
    const std::string conv_lirvo = "rm -rf " + q + "/l && " + quoted(bin + "/vxconv") + " " + quoted(lirvo) +
                                   " -o " + q + "/l --cdng >/dev/null";
    // Warm the page cache and check that every command works.
    if (vxbench::time_command(conv_zip, 1) < 0 || vxbench::time_command(conv_lirvo, 1) < 0) {
        fprintf(stderr, "bench_cdng: vxconv --cdng failed\n");
        return 1;
    }
    const double t_unzip0 = vxbench::time_command(unzip, 1);
    // The two take turns, so that a change in the machine's load weighs on
    // both alike.
    double t_conv = 1e30, t_unzip = 1e30;
    for (int run = 0; run < 5 && t_unzip0 >= 0; run++) {
        const double a = vxbench::time_command(conv_zip, 1), b = vxbench::time_command(unzip, 1);
        t_conv = a > 0 && a < t_conv ? a : t_conv;
        t_unzip = b > 0 && b < t_unzip ? b : t_unzip;
    }
    const double t_lirvo = vxbench::time_command(conv_lirvo, 3);
    const long long bytes = file_size(zip);
    printf("cdng: 100 frames of 1920x1080 16-bit, STORE, %.0f MB, into %s\n", (double)bytes / 1e6,
           tmpfs ? "tmpfs" : "the temporary folder (no tmpfs)");
    if (t_unzip0 < 0)
        printf("cdng: vxconv --cdng %.0f MB/s; unzip is not installed\n", (double)bytes / t_conv / 1e6);
    else
        printf("cdng: vxconv --cdng %.0f MB/s, unzip -q -o %.0f MB/s, ratio %.2f (target >= 0.80)\n",
               (double)bytes / t_conv / 1e6, (double)bytes / t_unzip / 1e6, t_unzip / t_conv);
    printf("cdng: .lirvo 100 frames of 1920x1080 12-bit: %.1f frames/s (decode and DNG write)\n", 100.0 / t_lirvo);
    const std::string clean = "rm -rf " + q;
    return system(clean.c_str()) == 0 ? 0 : 1;
}
