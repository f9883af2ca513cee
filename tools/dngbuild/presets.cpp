// Named presets of the DNG/TIFF test builder.
#include "tools/dngbuild/dngbuild.h"

// Turns a preset name into a filled DngbSpec and offers a table of the names with short
// descriptions. The table and the if chain in dngb_preset are separate lists matched only by the
// name string, so a new preset needs an entry in both. Each branch starts from a default DngbSpec
// and overrides what differs; sizes and other fields it leaves alone keep their defaults. Most
// branches call camera() first, and "full" also calls opcodes(), which reads the image size from
// the spec.
const std::vector<DngbPreset> &dngb_presets()
{
    // Built once, on the first call; the returned reference stays good for the rest of the
    // program.
    static const std::vector<DngbPreset> presets = {
        {"min16", "64x64 16-bit RGGB, one strip, only the required tags", true, true},
        {"cfa8", "64x64 8-bit BGGR, black 16, white 255", true, true},
        {"cfa10", "96x64 10-bit GRBG in 4 strips of 16 rows", true, true},
        {"cfa12", "128x64 12-bit RGGB, data before IFD0, 2x2 black levels, active area, crop", true, true},
        {"cfa14", "64x80 14-bit GBRG, plane colours, two matrices", true, true},
        {"be12", "big-endian 128x64 12-bit RGGB in 2 strips", true, true},
        {"be16", "big-endian 64x64 16-bit RGGB", true, true},
        {"thumb", "IFD0 RGB thumbnail, 96x64 12-bit CFA image in a SubIFD, EXIF", true, true},
        {"tiles16", "80x72 16-bit RGGB in 32x32 tiles (edge tiles)", true, false},
        {"full", "96x64 12-bit with every tag: profile, EXIF, GPS, timecodes, opcode lists", true, true},
        {"linear", "32x16 16-bit LinearRaw, 3 samples per pixel", false, false},
        {"lj92-tiles", "600x400 12-bit lossless JPEG in 256x256 tiles (edge tiles), predictors 1 and 6", true, true},
        {"lj92-tiles2c", "lj92-tiles with JPEG rows of two components of half the width", true, true},
        {"lj92-strips", "96x64 14-bit lossless JPEG in strips of 16 rows, predictor 7", true, false},
        {"lj92-cat16", "DNG 1.4, 64x32 16-bit lossless JPEG, differences of 32768 without extra bits", true, true},
        {"lj92-cat16x", "DNG 1.0, 64x32 16-bit lossless JPEG, large differences with 16 extra bits", true, true},
    };
    return presets;
}

// Shared identity and colour data. It fills only index 0 of the matrix and illuminant arrays;
// cfa14 and full add a second set at index 1 without disturbing this one.
static void camera(DngbSpec *s)
{
    s->make = "Vxraw";
    s->model = "Builder One";
    s->unique_camera_model = "Vxraw Builder One";
    s->software = "dngbuild";
    s->color_matrix[0] = {0.6461, -0.1164, -0.0857, -0.3825, 1.1597, 0.2534, -0.0416, 0.154, 0.6039};
    s->illuminant[0] = 21;
    s->as_shot_neutral = {0.5, 1, 0.75};
}

// Four GainMaps (one per Bayer position) and a WarpRectilinear.
static void opcodes(DngbSpec *s, uint32_t points_v, uint32_t points_h)
{
    // The gain maps cover the whole image through s->width and s->height, so the caller must set
    // the size first. points_v and points_h must be at least 2, because the spacing divides by
    // points - 1.
    DngbOpcodes l2;
    for (uint32_t j = 0; j < 4; j++) {
        DngbGainMap m;
        // j runs through the 2x2 Bayer cell row by row: 0 is (0,0), 1 is (0,1), 2 is (1,0) and 3
        // is (1,1).
        m.top = j / 2;
        m.left = j % 2;
        m.bottom = s->height;
        m.right = s->width;
        m.points_v = points_v;
        m.points_h = points_h;
        // Spreads the points evenly from 0 to 1 with both edges included: 5 points give a spacing
        // of 0.25, 4 points give 1/3.
        m.spacing_v = 1.0 / (points_v - 1);
        m.spacing_h = 1.0 / (points_h - 1);
        // Gains climb in steps of 1/32 from 1.0 to 1.46875 and then wrap. Adding j shifts each map
        // by one step, so the four maps differ and a mix-up between them shows in the values. The
        // steps are exact in a float.
        for (uint32_t i = 0; i < points_v * points_h; i++)
            m.gains.push_back(1.0f + 0.03125f * (float)((i + j) % 16));
        dngb_op_gain_map(l2, m);
    }
    // Opcode list N is stored at index N - 1, so the order in which the three lists are built does
    // not matter.
    s->opcode_list[1] = dngb_op_list(l2);
    DngbOpcodes l3;
    const double coef[1][6] = {{1.0, -0.0625, 0.015625, 0.0, 0.001953125, -0.0009765625}};
    dngb_op_warp(l3, 1, coef, 0.5, 0.5);
    s->opcode_list[2] = dngb_op_list(l3);
    DngbOpcodes l1;
    dngb_op_raw(l1, 4, {0, 0, 0, 0, 0, 0, 0, 2});  // FixBadPixelsConstant
    s->opcode_list[0] = dngb_op_list(l1);
}

// Returns false for a name that matches no branch and leaves *out untouched; the spec is built in
// a local and copied out only on success.
bool dngb_preset(const std::string &name, DngbSpec *out)
{
    DngbSpec s;
    // The one branch without camera(), so make, model, matrix and neutral stay at their defaults.
    if (name == "min16") {
        s.bits = 16;
        s.orientation = 0;
    } else if (name == "cfa8") {
        camera(&s);
        s.bits = 8;
        // Colour codes of the 2x2 cell, row by row, with 0 red, 1 green and 2 blue: here blue,
        // green, then green, red.
        s.cfa_pattern = {2, 1, 1, 0};
        s.black_level = {16};
        s.white_level = 255;
    } else if (name == "cfa10") {
        camera(&s);
        s.width = 96;
        s.bits = 10;
        s.rows_per_strip = 16;
        s.cfa_pattern = {1, 0, 2, 1};
        s.black_level = {64};
        s.white_level = 1023;
    } else if (name == "cfa12" || name == "be12") {
        camera(&s);
        s.width = 128;
        s.bits = 12;
        if (name == "cfa12") {
            s.rows_per_strip = 16;
            s.data_before_ifd0 = true;
            s.black_rows = 2;
            s.black_cols = 2;
            // One level per cell of the 2x2 black pattern, row by row, so the count must equal
            // black_rows * black_cols. The fractions cannot be held by an integer tag type.
            s.black_level = {256, 257.5, 258, 259.25};
            // Top, left, bottom, right: 60 rows of 120 columns remain of the 128x64 image.
            s.active_area = {2, 4, 62, 124};
            // The crop is relative to the active area and leaves a border of 2 on each side: 2 +
            // 116 + 2 = 120 across and 2 + 56 + 2 = 60 down.
            s.crop_origin = {2, 2};
            s.crop_size = {116, 56};
            s.default_scale = {1, 1};
        } else {
            s.big_endian = true;
            s.rows_per_strip = 32;
            s.black_level = {256};
        }
        s.white_level = 4000;
    } else if (name == "cfa14") {
        camera(&s);
        s.height = 80;
        s.bits = 14;
        s.cfa_pattern = {1, 2, 0, 1};
        s.cfa_plane_color = {0, 1, 2};
        s.black_level = {2048};
        s.white_level = 15000;
        s.color_matrix[1] = {0.7, -0.1, -0.1, -0.4, 1.2, 0.2, -0.05, 0.2, 0.55};
        s.illuminant[1] = 17;
        s.forward_matrix[0] = {0.6, 0.3, 0.05, 0.25, 0.7, 0.05, 0.05, 0.1, 0.7};
    } else if (name == "be16") {
        camera(&s);
        s.big_endian = true;
        s.bits = 16;
        s.black_level = {1024};
        s.white_level = 65535;
    } else if (name == "thumb") {
        camera(&s);
        s.width = 96;
        s.raw_in_subifd = true;
        s.black_level = {128};
        s.white_level = 4095;
        s.exposure_time = 0.01;
        s.f_number = 2.8;
        s.iso = 400;
        s.focal_length = 4.25;
        s.lens_model = "Builder 4.25mm f/2.8";
    } else if (name == "tiles16") {
        camera(&s);
        s.width = 80;
        s.height = 72;
        s.bits = 16;
        // 80x72 needs 3x3 tiles; the last column holds 16 image columns and the last row 8 image
        // rows, the rest of those tiles being padding.
        s.tile_width = 32;
        s.tile_length = 32;
        s.black_level = {512};
        s.white_level = 65535;
    } else if (name == "full") {
        camera(&s);
        s.width = 96;
        s.bits = 12;
        s.rows_per_strip = 32;
        s.cfa_plane_color = {0, 1, 2};
        s.black_rows = 2;
        s.black_cols = 2;
        s.black_level = {200, 201, 202, 203};
        s.white_level = 4095;
        // An identity table with one entry for each 12-bit value, so linearization is present but
        // changes no sample.
        for (uint32_t i = 0; i < 4096; i++)
            s.linearization.push_back((uint16_t)i);
        s.active_area = {0, 0, 64, 96};
        // Leaves 8 columns at each side and 4 rows above and below: 8 + 80 + 8 = 96 and 4 + 56 + 4
        // = 64.
        s.crop_origin = {8, 4};
        s.crop_size = {80, 56};
        s.default_scale = {1, 1};
        s.color_matrix[1] = {0.7, -0.1, -0.1, -0.4, 1.2, 0.2, -0.05, 0.2, 0.55};
        s.illuminant[1] = 17;
        s.forward_matrix[0] = {0.6, 0.3, 0.05, 0.25, 0.7, 0.05, 0.05, 0.1, 0.7};
        s.forward_matrix[1] = {0.65, 0.25, 0.05, 0.3, 0.65, 0.05, 0.0, 0.05, 0.8};
        s.camera_calibration[0] = {1.01, 0, 0, 0, 1, 0, 0, 0, 0.99};
        s.camera_calibration[1] = {1.02, 0, 0, 0, 1, 0, 0, 0, 0.98};
        s.analog_balance = {1, 1, 1};
        s.as_shot_white_xy = {0.3127, 0.329};
        s.has_baseline_exposure = true;
        s.baseline_exposure = -0.5;
        s.orientation = 1;
        s.reel_name = "A001C002";
        s.frame_rate_num = 30000;
        s.frame_rate_den = 1001;
        s.timecodes = dngb_timecode(1, 2, 3, 4);
        s.private_data = dngb_private_timecode(1, 86400);
        s.exposure_time = 0.02;
        s.f_number = 1.8;
        s.iso = 100;
        s.focal_length = 5.5;
        s.lens_model = "Builder 5.5mm f/1.8";
        s.gps = true;
        s.gps_altitude = true;
        s.latitude = -33.856;
        s.longitude = -70.5;
        s.altitude = -12.5;
        // Comes after the width is set, since the gain maps take their bounds from the spec. The
        // 5x4 grid gives 20 gains per map, enough to pass the wrap at 16.
        opcodes(&s, 5, 4);
    } else if (name == "linear") {
        camera(&s);
        s.width = 32;
        s.height = 16;
        s.bits = 16;
        s.photometric = 34892;
        s.samples_per_pixel = 3;
        // One black level for each of the three samples of a pixel.
        s.black_level = {0, 0, 0};
        s.white_level = 65535;
    } else if (name == "lj92-tiles" || name == "lj92-tiles2c") {
        camera(&s);
        s.width = 600;
        s.height = 400;
        s.bits = 12;
        s.compression = 7;
        // 600x400 takes 3x2 tiles; the last column holds 88 image columns and the last row 144
        // image rows.
        s.tile_width = 256;
        s.tile_length = 256;
        s.black_level = {256};
        s.white_level = 4095;
        s.lj92_predictors = {1, 6};
        s.lj92.components = name == "lj92-tiles2c" ? 2 : 1;
    } else if (name == "lj92-strips") {
        camera(&s);
        s.width = 96;
        s.bits = 14;
        s.compression = 7;
        s.rows_per_strip = 16;
        s.black_level = {1024};
        s.white_level = 16383;
        s.lj92.predictor = 7;
    } else if (name == "lj92-cat16" || name == "lj92-cat16x") {
        camera(&s);
        s.height = 32;
        s.bits = 16;
        s.compression = 7;
        s.white_level = 65535;
        // Both variants fill the samples row by row, so the height must be set before the loops.
        // Without extra bits, row 0 reads 1000, 33768, 1000: steps of 32768 up and down, which are
        // the same difference modulo 2^16. With them it starts 100, 50007, 114.
        const bool extra = name == "lj92-cat16x";
        if (extra) {
            s.dng_version[1] = 0;
            s.lj92.cat16_extra_bits = true;
            s.lj92.duplicate_category = true;
        }
        // Neighbours 32768 apart (modulo 2^16), or far apart for the extra bits.
        for (uint32_t y = 0; y < s.height; y++)
            for (uint32_t x = 0; x < s.width; x++)
                s.samples.push_back(extra ? (uint16_t)((x & 1 ? 50000 : 100) + (x * 7 + y * 3) % 50)
                                          : (uint16_t)(1000 + (y * 7) % 200 + (x & 1 ? 32768 : 0)));
    } else {
        return false;
    }
    *out = s;
    return true;
}
