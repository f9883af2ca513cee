// Stabilisation test helpers: an environment switch for one case and a
// clip's IMU record and timeline made by hand from a rate function.
#pragma once
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/develop/stab_internal.h"

namespace stab_test {

// Sets an environment switch for the scope of one case; null unsets it.
class EnvSwitch {
public:
    EnvSwitch(const char *name, const char *value) : name_(name)
    {
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~EnvSwitch() { unsetenv(name_); }

private:
    const char *name_;
};

// A clip's loaded IMU record and its timeline, made by hand.
struct Made {
    ImuData d = {};
    std::vector<ImuSample> samples;
    std::vector<ImuFrameRecord> recs;
    std::vector<i64> us;
    Timeline tl = {};

    // Samples every step_us from t0_us over `seconds`, rates from rate(t in s
    // since t0), orientation "XYZ", a lens, no frames yet.
    template <class Rate> Made(double rate_hz, double seconds, Rate rate, i64 t0_us = 1000000)
    {
        d.src = IMU_SRC_JSONL;
        d.lens_ok = 1;
        d.fx = 3000;
        d.fy = 3001;
        d.cx = 2000;
        d.cy = 1500;
        d.lens_w = 4000;
        d.lens_h = 3000;
        d.readout_us = 10000;
        d.e0_us = 8000;
        strcpy(d.orientation, "XYZ");
        const i64 step = (i64)llround(1e6 / rate_hz);
        const int n = (int)llround(seconds * rate_hz) + 1;
        for (int i = 0; i < n; i++) {
            ImuSample s = {};
            s.t_us = t0_us + i * step;
            double g[3];
            rate(i * step * 1e-6, g);
            for (int k = 0; k < 3; k++)
                s.gyro[k] = (float)g[k];
            samples.push_back(s);
        }
        sync();
    }
    // Frames timed at the middle of their exposure at times[i] (NaN: no
    // record of its own); presentation times on the timeline likewise.
    void frames(const std::vector<double> &times)
    {
        recs.assign(times.size(), ImuFrameRecord{});
        us.clear();
        for (size_t i = 0; i < times.size(); i++) {
            us.push_back((i64)(i * 33333));
            if (std::isnan(times[i]))
                continue;
            // Middle row read out 5000 us after the exposure middle.
            recs[i].timed = 1;
            recs[i].rec.exposure_us = 8000;
            recs[i].rec.first_row_us = times[i] + 4000 - 5000;
            recs[i].rec.last_row_us = times[i] + 4000 + 5000;
        }
        sync();
    }
    void sync()
    {
        d.samples = samples.data();
        d.sample_count = (int32_t)samples.size();
        d.frame_recs = recs.empty() ? nullptr : recs.data();
        d.frames = (int32_t)recs.size();
        tl.frames = (i32)recs.size();
        tl.frame_us = us.empty() ? nullptr : us.data();
    }
    int setup(StabState *st, const StabOptions *o = nullptr, std::string *msg = nullptr)
    {
        sync();
        char err[256] = "";
        const int rc = stab_setup_imu(st, &d, &tl, o, err, sizeof err);
        if (msg)
            *msg = err;
        return rc;
    }
};

inline std::vector<double> even_times(int n, double first_us, double step_us)
{
    std::vector<double> t;
    for (int i = 0; i < n; i++)
        t.push_back(first_us + i * step_us);
    return t;
}

}  // namespace stab_test
