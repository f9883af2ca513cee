// The settings record every clip of the importer is developed with, its
// defaults, and the output chosen by LIRVO_IMPORT_CURVE. The record is a plain
// value: the window, the preferences code and the pipeline copy it whole and
// nobody keeps pointers into it. All functions are reentrant.
#pragma once
#include <cstddef>
#include <cstdint>

// Units of ImportSettings::lutPath, the terminating NUL included.
constexpr size_t IMP_LUT_PATH_UNITS = 260;

// Output choices (`curve`).
enum ImpCurve : int32_t {
    IMP_CURVE_SLOG3 = 0,   // S-Log3 / S-Gamut3.Cine
    IMP_CURVE_DI = 1,      // DaVinci Intermediate
    IMP_CURVE_REC709 = 2,  // Rec.709
    IMP_CURVE_LINEAR = 3,  // Linear (BT.2020, scene)
    IMP_CURVE_VLOG = 4,    // Panasonic V-Log / V-Gamut
    IMP_CURVE_CLOG2 = 5,   // Canon Log 2 / Cinema Gamut
    IMP_CURVE_CLOG3 = 6,   // Canon Log 3 / Cinema Gamut
};
constexpr int32_t IMP_CURVE_COUNT = 7;

// Demosaic choices (`debayer`).
enum ImpDebayer : int32_t {
    IMP_DEBAYER_MHC = 0,
    IMP_DEBAYER_AHD = 1,
    IMP_DEBAYER_BILINEAR = 2,
    IMP_DEBAYER_AHD_NR = 3,  // AHD with colour noise reduction
};

struct ImportSettings {
    int32_t curve;        // ImpCurve
    int32_t narrowRange;  // narrow (video) range output; set from the environment before use
    int32_t cpuOnly;      // develop on the processor
    char16_t lutPath[IMP_LUT_PATH_UNITS];  // .cube path, NUL-terminated; empty: no LUT
    float ev;             // exposure in stops, -4..4
    int32_t wbKelvin;     // 0 as shot, 1 temperature and tint
    double temperature;   // kelvin (0 or less shows as 5600)
    double tint;          // -150..150
    int32_t debayer;      // ImpDebayer
    int32_t warp;         // lens distortion correction, percent 0..100
    int32_t vignette;     // vignetting correction, percent 0..100
    int32_t nr;           // noise reduction strength, percent 0..150
    int32_t hotPixels;    // hot pixel correction on/off
    int32_t stabilize;    // gyro stabilisation on/off
    int32_t autoMode;     // mode word: 1 after reset, never stored in a block
};

// Every field to its default: all zero except warp 100, vignette 100 and
// autoMode 1.
void imp_settings_reset(ImportSettings *s);

// Whether two records hold the same values, field by field (the record has
// padding, so it is never compared as bytes).
bool imp_settings_equal(const ImportSettings *a, const ImportSettings *b);

// The output named by a LIRVO_IMPORT_CURVE value, compared without regard to
// case: "di" 1, "rec709" 2, "linear" 3, "vlog" 4, "clog2" 5, "clog3" 6. Any
// other text, and a text of 16 bytes or more (it does not fit the 16-byte
// buffer the variable is read into), gives 0. Null reads as "".
int32_t imp_curve_from_name(const char *text);

// Reads LIRVO_IMPORT_CURVE (at every call): true with *curve_out set when the
// variable is set and not empty; false, *curve_out untouched, otherwise.
bool imp_curve_from_env(int32_t *curve_out);
