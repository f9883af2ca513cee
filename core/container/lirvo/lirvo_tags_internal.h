// Declarations shared by the frame tags' files: the tag numbers written, the
// metadata keys read, the header's frame rate, and the test hooks. Not for
// callers outside core/container/lirvo and the tests.
#pragma once
#include "core/base/vx_base.h"

struct LirvoReader;

// Tags written.
enum : u16 {
    T_NEW_SUBFILE_TYPE = 254,
    T_IMAGE_WIDTH = 256,
    T_IMAGE_LENGTH = 257,
    T_BITS_PER_SAMPLE = 258,
    T_COMPRESSION = 259,
    T_PHOTOMETRIC = 262,
    T_FILL_ORDER = 266,
    T_IMAGE_DESCRIPTION = 270,
    T_MAKE = 271,
    T_MODEL = 272,
    T_STRIP_OFFSETS = 273,
    T_ORIENTATION = 274,
    T_SAMPLES_PER_PIXEL = 277,
    T_ROWS_PER_STRIP = 278,
    T_STRIP_BYTE_COUNTS = 279,
    T_X_RESOLUTION = 282,
    T_Y_RESOLUTION = 283,
    T_PLANAR_CONFIGURATION = 284,
    T_RESOLUTION_UNIT = 296,
    T_SOFTWARE = 305,
    T_DATE_TIME = 306,
    T_SAMPLE_FORMAT = 339,
    T_CFA_REPEAT_PATTERN_DIM = 33421,
    T_CFA_PATTERN = 33422,
    T_COPYRIGHT = 33432,
    T_EXPOSURE_TIME = 33434,
    T_F_NUMBER = 33437,
    T_EXPOSURE_PROGRAM = 34850,
    T_ISO_SPEED_RATINGS = 34855,
    T_DATE_TIME_ORIGINAL = 36867,
    T_DATE_TIME_DIGITIZED = 36868,
    T_OFFSET_TIME = 36880,
    T_OFFSET_TIME_ORIGINAL = 36881,
    T_OFFSET_TIME_DIGITIZED = 36882,
    T_SHUTTER_SPEED_VALUE = 37377,
    T_APERTURE_VALUE = 37378,
    T_EXPOSURE_BIAS_VALUE = 37380,
    T_FOCAL_LENGTH = 37386,
    T_SUB_SEC_TIME = 37520,
    T_SUB_SEC_TIME_ORIGINAL = 37521,
    T_SUB_SEC_TIME_DIGITIZED = 37522,
    T_COLOR_SPACE = 40961,
    T_EXPOSURE_MODE = 41986,
    T_WHITE_BALANCE = 41987,
    T_LENS_MODEL = 42036,
    T_DNG_VERSION = 50706,
    T_DNG_BACKWARD_VERSION = 50707,
    T_UNIQUE_CAMERA_MODEL = 50708,
    T_CFA_PLANE_COLOR = 50710,
    T_CFA_LAYOUT = 50711,
    T_LINEARIZATION_TABLE = 50712,
    T_BLACK_LEVEL_REPEAT_DIM = 50713,
    T_BLACK_LEVEL = 50714,
    T_WHITE_LEVEL = 50717,
    T_DEFAULT_SCALE = 50718,
    T_DEFAULT_CROP_ORIGIN = 50719,
    T_DEFAULT_CROP_SIZE = 50720,
    T_COLOR_MATRIX1 = 50721,
    T_COLOR_MATRIX2 = 50722,
    T_CAMERA_CALIBRATION1 = 50723,
    T_CAMERA_CALIBRATION2 = 50724,
    T_AS_SHOT_NEUTRAL = 50728,
    T_BASELINE_EXPOSURE = 50730,
    T_CALIBRATION_ILLUMINANT1 = 50778,
    T_CALIBRATION_ILLUMINANT2 = 50779,
    T_ACTIVE_AREA = 50829,
    T_FORWARD_MATRIX1 = 50964,
    T_FORWARD_MATRIX2 = 50965,
    T_OPCODE_LIST2 = 51009,
    T_OPCODE_LIST3 = 51022,
    T_NOISE_PROFILE = 51041,
    T_TIME_CODES = 51043,
    T_FRAME_RATE = 51044,
    T_REEL_NAME = 51081,
    // GPS directory
    T_GPS_VERSION_ID = 0,
    T_GPS_LATITUDE_REF = 1,
    T_GPS_LATITUDE = 2,
    T_GPS_LONGITUDE_REF = 3,
    T_GPS_LONGITUDE = 4,
    T_GPS_ALTITUDE_REF = 5,
    T_GPS_ALTITUDE = 6,
    T_GPS_TIME_STAMP = 7,
    T_GPS_MAP_DATUM = 18,
    T_GPS_DATE_STAMP = 29,
};

// Metadata keys read (per-frame items, header and module fields).
enum : u16 {
    K_EXPOSURE_NS = 1,
    K_ISO = 3,
    K_BOOST = 4,
    K_BLACK = 5,
    K_WHITE = 6,
    K_NEUTRAL = 7,
    K_WB_GAINS = 8,
    K_NOISE = 10,
    K_FOCAL_LENGTH = 14,
    K_APERTURE = 15,
    K_INTRINSICS = 17,
    K_DISTORTION = 18,
    K_MODES = 21,
    K_SHADING = 22,
    K_MODULE = 27,
    K_EV_COMP = 28,
    K_GPS = 31,
    K_RADIAL = 33,
    H_MAKE = 4097,
    H_MODEL = 4098,
    H_SOFTWARE = 4101,
    H_UNIQUE_MODEL = 4104,
    H_REEL = 4105,
    H_CAMERA_NAME = 4107,
    H_DISTORTION_CORR = 4108,
    H_RAW_TYPE = 4109,
    H_COLOR_MATRIX1 = 4112,
    H_ILLUMINANTS = 4118,
    H_INTRINSICS = 4133,
    H_DISTORTION = 4134,
    H_TIMECODE = 4176,
    H_GPS_START = 4192,
    H_RESIZE = 4208,
};

static const i64 NS_PER_S = 1000000000;

// The nominal frame rate of the header; false without one.
bool lirvo_tags_frame_rate(const LirvoReader *r, u32 *num, u32 *den);

// A positive black level of a frame with a bit-depth table (m_codes codes
// over the linear values up to w, w > m_codes) on the table's code scale;
// table_log for a logarithmic table. *probes_out, when given, counts the
// values whose code was worked out.
float lirvo_tags_bitdepth_black(float b, int table_log, int m_codes, int w, int *probes_out);

// The templates of lirvo_frame_tags calls accept at most this many entries;
// 0 (always, outside tests) the normal limit. Process-wide, not thread-safe.
extern int lirvo_tags_entry_limit;
#ifdef VX_TESTING
inline void lirvo_tags_test_entry_limit(int n) { lirvo_tags_entry_limit = n; }
#endif
