// Timeline test helpers: a clip context filled by hand (positions, optional
// sensor timestamps) and a timeline freed at the end of its scope.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "core/clip/timeline.h"

namespace tltest {

// A RAW-ZIP-like context at 30 fps with the default start, no sound and
// frames at the given positions (numbers equal to the positions). Its arrays
// live in the helper, so clip_close is never called on it.
struct Hand {
    std::vector<ClipFrame> frames;
    std::vector<double> times;
    ClipContext c{};

    explicit Hand(const std::vector<i64> &positions, double fps = 30)
    {
        for (size_t i = 0; i < positions.size(); i++)
            frames.push_back({(i32)i, positions[i], positions[i], 0});
        c.frames = frames.empty() ? nullptr : frames.data();
        c.frame_count = (i32)frames.size();
        c.fps = c.capture_fps = fps;
        c.start_tc = 108000;
        c.tc_source = -1;
        c.sound_entry = c.index_entry = c.gyro_entry = c.lens_entry = -1;
        if (!frames.empty()) {
            c.first_pos = frames.front().position;
            c.last_pos = frames.back().position;
        }
    }
    Hand(const Hand &) = delete;

    // Sensor timing: the frame index accepted with these timestamps.
    void sensor(const std::vector<i64> &ts)
    {
        times.clear();
        for (size_t i = 0; i < ts.size() && i < frames.size(); i++) {
            frames[i].sensor_ts = ts[i];
            times.push_back((double)(ts[i] - ts[0]) / 1e9);
        }
        c.frame_times = times.data();
        c.first_ts = ts.empty() ? 0 : ts[0];
        c.index_state = 1;
    }
};

struct Tl {
    Timeline t{};
    Tl() = default;
    Tl(const Tl &) = delete;
    ~Tl() { timeline_free(&t); }
};

}  // namespace tltest
