// .jsonl IMU sidecar reading: a generated 100 MB sidecar (10 minutes of a
// 1 kHz IMU at 30 frames per second) read into an ImuData by
// imu_jsonl_read, against Python's json.loads line by line on the same file
// in the same run (target: at least 3x Python's bytes per second). Both
// start from the text in memory and both are timed warm, best of their
// runs: the allocator keeps freed memory in the process here as Python's
// does, so that the first touch of fresh pages (very costly on some virtual
// machines) is reported apart, as the cold first run.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <string>

#include "bench/bench_util.h"
#include "core/base/vx_base.h"
#include "core/develop/imu/imu_text.h"

namespace {

constexpr int FRAMES = 18000;       // 10 minutes at 30 fps
constexpr int IMU_PER_FRAME = 33;   // about 1 kHz
constexpr double FRAME_US = 1e6 / 30;

void add(std::string *s, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string *s, const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    const int n = vx_vsnprintf_c(buf, sizeof buf, fmt, ap);
    va_end(ap);
    s->append(buf, (size_t)n);
}

// A sidecar in the layout phones write: a header line, then per frame its
// timing, lens state and the samples since the previous frame, compact, with
// the nine significant digits a recorder prints for its float values.
std::string make_sidecar()
{
    std::string s;
    s.reserve(110u << 20);
    add(&s, "{\"header\": {\"camera\": {\"cameraBrand\": \"Orvi\", \"cameraModel\": \"X1\", \"imuOrientation\": "
            "\"YxZ\", \"additionalData\": {\"clock_base_us\": 0, \"camera_id\": \"0\"}}, \"clip\": {\"frameWidth\": "
            "4000, \"frameHeight\": 3000, \"imuSampleRate\": 1000}}}\n");
    uint64_t rng = 0x9E3779B97F4A7C15ull;
    auto noise = [&] {
        rng ^= rng << 13, rng ^= rng >> 7, rng ^= rng << 17;
        return (double)(rng >> 11) / 9007199254740992.0 - 0.5;
    };
    int64_t t = 1000000000;
    for (int f = 0; f < FRAMES; f++) {
        const int64_t start = 1000000000 + (int64_t)(f * FRAME_US);
        add(&s, "{\"frame\":{\"startTimestampUs\":%lld,\"endTimestampUs\":%lld,\"exposureTimeUs\":8000,\"iso\":100,"
                "\"lens\":[{\"focalLengthMm\":4.3,\"fNumber\":1.8,\"focusDistanceMm\":1200.0,"
                "\"cameraIntrinsicMatrix\":[3000.5,0,2000.25,0,3001.5,1500.75,0,0,1]}],\"imu\":[",
            (long long)start, (long long)start + 10000);
        for (int i = 0; i < IMU_PER_FRAME; i++, t += 1010) {
            add(&s, "%s{\"sampleTimestampUs\":%lld,\"gyroscopeX\":%.9g,\"gyroscopeY\":%.9g,\"gyroscopeZ\":%.9g,"
                    "\"accelerometerX\":%.9g,\"accelerometerY\":%.9g,\"accelerometerZ\":%.9g}",
                i ? "," : "", (long long)t, noise() * 60, noise() * 60, noise() * 60, noise(), 9.81 + noise(),
                noise());
        }
        s += "]}}\n";
    }
    return s;
}

}  // namespace

int main()
{
    const std::string dir = vxbench::temp_dir("vx_bench_jsonl");
    if (dir.empty()) {
        fprintf(stderr, "jsonl: cannot make a temporary folder\n");
        return 1;
    }
    const std::string path = dir + "/imu.jsonl";
    const std::string text = make_sidecar();
    FILE *f = fopen(path.c_str(), "wb");
    if (!f || fwrite(text.data(), 1, text.size(), f) != text.size()) {
        fprintf(stderr, "jsonl: cannot write %s\n", path.c_str());
        return 1;
    }
    fclose(f);

    // Freed blocks stay with the process instead of going back to the
    // system after every run.
    mallopt(M_MMAP_THRESHOLD, 256 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    int samples = 0, frames = 0, failed = 0;
    double t_cold = 0;
    const double t_ours = vxbench::best_of(4, [&] {
        const double t0 = vxbench::now_s();
        ImuData d = {};
        ImuGather g = {};
        if (imu_jsonl_read(&d, &g, text.data(), text.size()) < 0)
            fprintf(stderr, "jsonl: out of memory\n");
        samples = d.sample_count;
        frames = g.n_frames;
        failed = g.lines_failed;
        imu_free(&d);
        imu_gather_free(&g);
        if (t_cold == 0)
            t_cold = vxbench::now_s() - t0;
    });

    // Python's json module (its C scanner) on every line, timed inside the
    // interpreter after the file is read.
    const std::string script = dir + "/loads.py";
    f = fopen(script.c_str(), "w");
    if (!f)
        return 1;
    fputs("import json, sys, time\n"
          "lines = open(sys.argv[1], 'rb').read().split(b'\\n')\n"
          "best = None\n"
          "for _ in range(2):\n"
          "    t0 = time.perf_counter()\n"
          "    for line in lines:\n"
          "        if line:\n"
          "            json.loads(line)\n"
          "    t = time.perf_counter() - t0\n"
          "    best = t if best is None or t < best else best\n"
          "print(best)\n",
          f);
    fclose(f);
    double t_py = -1;
    const std::string cmd = "/usr/bin/python3 '" + script + "' '" + path + "'";
    FILE *p = popen(cmd.c_str(), "r");
    if (p) {
        char line[64] = "";
        if (fgets(line, sizeof line, p))
            vx_strtod_c(line, nullptr, &t_py);
        pclose(p);
    }
    remove(script.c_str());
    remove(path.c_str());
    remove(dir.c_str());

    const double mb = (double)text.size() / 1e6;
    printf("jsonl: %.0f MB sidecar, %d frames, %d samples, %d lines not parsed\n", mb, frames, samples, failed);
    printf("jsonl: imu_jsonl_read %.0f MB/s (%.3f s); cold first run %.0f MB/s\n", mb / t_ours, t_ours, mb / t_cold);
    if (t_py > 0)
        printf("jsonl: python json.loads by line %.0f MB/s (%.3f s): ours %.2fx (target >= 3x)\n", mb / t_py, t_py,
               t_py / t_ours);
    else
        printf("jsonl: python3 did not run; no comparison\n");
    return 0;
}
