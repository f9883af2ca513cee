// Helpers of the movie writer's tests: a muxing-layer root on a new file and
// tracks with one 8-byte test sample entry.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "converter/mov/qtmux.h"

// A root with its file open and the QuickTime brand set; null on failure.
inline QtmuxRoot *mov_test_open_layer(const std::string &path)
{
    QtmuxRoot *root = qtmux_root_create();
    u32 brand = qtmux_fourcc("qt  ");
    if (!root || qtmux_open_file(root, path.c_str()) != 0 ||
        qtmux_set_file(root, brand, 0, &brand, 1) != 0) {
        qtmux_root_destroy(root);
        return nullptr;
    }
    return root;
}

// A track of the handler type with the time scale and sample entry 1; 0 on
// failure.
inline u32 mov_test_add_track(QtmuxRoot *root, u32 handler, u32 timescale)
{
    u32 id = qtmux_create_track(root, handler);
    QtmuxMediaParams mp;
    qtmux_media_params_init(&mp);
    mp.timescale = timescale;
    static const uint8_t entry[8] = {0, 0, 0, 0, 0, 0, 0, 1};
    if (!id || qtmux_set_media_params(root, id, &mp) != 0 ||
        add_raw_sample_entry(root, id, qtmux_fourcc("test"), entry, 8) != 1)
        return 0;
    return id;
}
