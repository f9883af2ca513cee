// Helpers of the plan and slot tests: mklirvo clips in a temporary folder
// with their UTF-16 paths and cache folder, the clip recipes, and a plan
// freed at the end of its scope.
#pragma once
#include <cstring>
#include <string>

#include "disk/plan.h"
#include "tests/disk/disk_test_util.h"

namespace disktest {

// The `make run` demo recipe (LENS stands for a lens profile written beside
// the clip), and the small clip the tests vary.
inline const char DEMO[] =
    "--preset frames --frames 48 --size 640x360 --rows 24 --full-area --header-field 4109:I:12 --drop 10,11 "
    "--audio-gen 48000:2:1 --gyro-every 2 --blob 4:1:LENS";
inline const char SMALL[] = "--preset frames --frames 12 --size 64x48 --rows 16 --full-area";

struct Clip {
    vxtest::TempDir dir;
    std::string path;
    std::u16string path16;
    std::u16string cache16;
    bool made = false;

    // Writes NAME.lirvo with mklirvo and the options.
    explicit Clip(const std::string &options, const std::string &name = "clip")
    {
        const std::string lens = dir.file("lens.json");
        const char json[] = "{\"camera_matrix\":[500,0,320,0,500,180,0,0,1],\"distortion_coeffs\":[0.1,0.01,0,0,0.001]}";
        vxtest::write_file(lens, json, strlen(json));
        std::string opts = options;
        const size_t at = opts.find("LENS");
        if (at != std::string::npos)
            opts.replace(at, 4, lens);
        path = dir.file(name + ".lirvo");
        path16 = u16(path);
        cache16 = u16(dir.file("cache"));
        made = vxtest::run(vxtest::bin("mklirvo") + " " + opts + " --no-manifest '" + path + "' >/dev/null") == 0;
    }
};

struct PlanGuard {
    ClipPlan p;
    PlanGuard() { memset(&p, 0, sizeof p); }
    ~PlanGuard() { plan_free(&p); }
};

}  // namespace disktest
