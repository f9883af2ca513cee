// The editor host's importer interface as this plug-in sees it: selector
// numbers and results, the host's records as byte offsets into packed
// memory (read and written only through the accessors below, never by
// casting), the standard parameters with the basic suite and the memory
// functions, and the function tables of the host suites the importer uses.
// No host ships a header for this on Linux; tools/imp_host plays the host.
#pragma once
#include <cstdint>
#include <cstring>

// Selectors of the one entry point.
enum ImpSelector : int32_t {
    IMP_SEL_STARTUP = 0,
    IMP_SEL_SHUTDOWN = 1,
    IMP_SEL_QUIET_FILE = 8,
    IMP_SEL_CLOSE_FILE = 9,
    IMP_SEL_FILE_FORMAT = 14,
    IMP_SEL_AUDIO = 25,
    IMP_SEL_PIXEL_FORMAT = 27,
    IMP_SEL_36 = 36,
    IMP_SEL_FILE_INFO = 37,
    IMP_SEL_PREFS = 38,
    IMP_SEL_OPEN_FILE = 39,
    IMP_SEL_PREFERRED_SIZE = 45,
    IMP_SEL_CREATE_ASYNC = 46,
    IMP_SEL_FRAME = 47,
    IMP_SEL_TIMECODE = 52,
    IMP_SEL_CONTENT_STATE = 57,
    IMP_SEL_71 = 71,
    IMP_SEL_INSTANCE_PREFS = 72,
    IMP_SEL_COLOR_SPACE = 73,
};

// Results.
enum ImpResult : int32_t {
    IMP_OK = 0,
    IMP_BAD_FORMAT = 2,      // not a clip of this importer, or the wrong type
    IMP_UNSUPPORTED = 3,     // selector not answered
    IMP_MEMORY = 4,          // no handle or frame buffer
    IMP_OTHER = 5,           // refused, missing suites, failure, exception
    IMP_ITERATE_SIZES = 24,  // another preferred size follows
    IMP_DEV_FAILED = 28,     // the frame could not be developed
    IMP_RESULT_101 = 101,
    IMP_RESULT_102 = 102,
    IMP_CANCELLED = 300,     // the user cancelled the settings window
    IMP_BAD_INDEX = 301,     // no entry of this number
    IMP_STARTUP_DONE = 400,
};

// Four-character codes as stored in memory (first character in the lowest
// byte): pixel formats.
constexpr uint32_t imp_fourcc_mem(const char (&s)[5])
{
    return (uint32_t)(uint8_t)s[0] | (uint32_t)(uint8_t)s[1] << 8 | (uint32_t)(uint8_t)s[2] << 16 |
           (uint32_t)(uint8_t)s[3] << 24;
}
// Four-character codes with the first character in the most significant byte:
// file types and application codes.
constexpr uint32_t imp_fourcc_be(const char (&s)[5])
{
    return (uint32_t)(uint8_t)s[0] << 24 | (uint32_t)(uint8_t)s[1] << 16 | (uint32_t)(uint8_t)s[2] << 8 |
           (uint32_t)(uint8_t)s[3];
}

// Field access at a byte offset of a host record.
template <typename T>
inline T imp_rec_get(const void *rec, size_t offset)
{
    T v;
    memcpy(&v, (const uint8_t *)rec + offset, sizeof v);
    return v;
}
template <typename T>
inline void imp_rec_set(void *rec, size_t offset, T v)
{
    memcpy((uint8_t *)rec + offset, &v, sizeof v);
}

// Importer information (selector 0, param1).
namespace imp_info_rec {
constexpr size_t AT_8 = 8;    // 64-bit, 0
constexpr size_t AT_36 = 36;  // 64-bit, 1
constexpr size_t AT_44 = 44;  // 32-bit, 0
constexpr size_t AT_48 = 48;  // 64-bit, 1
constexpr size_t AT_64 = 64;  // 64-bit, 0
constexpr size_t AT_72 = 72;  // 32-bit, 1
constexpr size_t BYTES = 76;
}  // namespace imp_info_rec

// File format description (selector 14, param2).
namespace imp_format_rec {
constexpr size_t TYPE = 0;        // 32-bit file type, first character most significant
constexpr size_t FLAGS = 4;       // 64-bit
constexpr size_t NAME = 12;       // 256 bytes, NUL-terminated
constexpr size_t NAME_BYTES = 256;
constexpr size_t SHORT_NAME = 268;  // 32 bytes, the name again
constexpr size_t SHORT_NAME_BYTES = 32;
constexpr size_t EXTENSIONS = 300;  // the extension, then two NULs
constexpr size_t EXTENSIONS_BYTES = 32;
constexpr size_t BYTES = EXTENSIONS + EXTENSIONS_BYTES;
static_assert(NAME + NAME_BYTES == SHORT_NAME && SHORT_NAME + SHORT_NAME_BYTES == EXTENSIONS);
}  // namespace imp_format_rec

// Pixel format query (selector 27, param2).
namespace imp_pixfmt_rec {
constexpr size_t PRIVATE_DATA = 0;  // the clip's private-data handle
constexpr size_t FORMAT = 8;        // 32-bit pixel format out
constexpr size_t BYTES = 12;
}  // namespace imp_pixfmt_rec

// Open a file (selector 39, param2).
namespace imp_open_rec {
constexpr size_t TYPE = 8;            // 32-bit file type
constexpr size_t PATH = 12;           // const char16_t *
constexpr size_t FILE_HANDLE = 20;    // pointer-sized host file handle out
constexpr size_t PRIVATE_DATA = 36;   // private-data handle
constexpr size_t MEMORY_ESTIMATE = 56;  // 64-bit out
constexpr size_t BYTES = 64;
}  // namespace imp_open_rec

// File information (selector 37): param1 holds the type and path as the
// open record does; param2 is the host's file-information record.
namespace imp_file_info_rec {
constexpr size_t HAS_VIDEO = 0;        // 8-bit
constexpr size_t HAS_AUDIO = 1;        // 8-bit
constexpr size_t WIDTH = 2;            // 32-bit
constexpr size_t HEIGHT = 6;           // 32-bit
constexpr size_t AT_12 = 12;           // 16-bit, 64
constexpr size_t TYPE = 14;            // 32-bit file type
constexpr size_t AT_18 = 18;           // 8-bit, 0
constexpr size_t AT_22 = 22;           // 8-bit, 6
constexpr size_t AT_34 = 34;           // 32-bit, 1
constexpr size_t AT_38 = 38;           // 32-bit, 1
constexpr size_t ASYNC = 50;           // 32-bit: 1 when the async importer is offered
constexpr size_t AT_54 = 54;           // 64-bit, 1
constexpr size_t LOG_CURVE = 98;       // 32-bit: 1 for log and linear outputs
constexpr size_t AT_114 = 114;         // 32-bit, 16
constexpr size_t RATE_NUM = 162;       // 32-bit
constexpr size_t RATE_DEN = 166;       // 32-bit
constexpr size_t DURATION = 170;       // 32-bit: rate denominator x frames
constexpr size_t AUDIO_CHANNELS = 174; // 32-bit
constexpr size_t AUDIO_RATE = 178;     // 32-bit float
constexpr size_t AUDIO_AT_182 = 182;   // 32-bit, 6
constexpr size_t AUDIO_SAMPLES = 186;  // 64-bit
constexpr size_t AT_194 = 194;         // 32-bit, 0
constexpr size_t PRIVATE_DATA = 198;   // private-data handle
constexpr size_t PREFS = 206;          // preferences block pointer
constexpr size_t AT_214 = 214;         // 8-bit, 0
constexpr size_t FRAME_COUNT = 5349;   // 64-bit
constexpr size_t BYTES = FRAME_COUNT + 8;
}  // namespace imp_file_info_rec

// Preferences record (selectors 38 and 72).
namespace imp_prefs_rec {
constexpr size_t BLOCK = 0;        // block pointer
constexpr size_t LENGTH = 8;       // 32-bit
constexpr size_t FIRST_TIME = 12;  // 8-bit
constexpr size_t BYTES = 16;
constexpr size_t FILE_NAME = 12;   // in param1: the clip's path
}  // namespace imp_prefs_rec

// Preferred frame size (selector 45, param1).
namespace imp_size_rec {
constexpr size_t PRIVATE_DATA = 0;
constexpr size_t INDEX = 20;   // 32-bit
constexpr size_t WIDTH = 24;   // 32-bit out
constexpr size_t HEIGHT = 28;  // 32-bit out
constexpr size_t BYTES = 32;
}  // namespace imp_size_rec

// Frame request (selector 47 and the asynchronous get-frame).
namespace imp_frame_rec {
constexpr size_t CLIP = 0;           // clip record or private-data handle
constexpr size_t TIME = 12;          // 64-bit host ticks
constexpr size_t FORMATS = 20;       // pointer to {width, height, format} entries of 32-bit values
constexpr size_t FORMAT_COUNT = 28;  // 32-bit
constexpr size_t OUTPUT = 36;        // pointer to where the created frame goes
constexpr size_t QUALITY = 72;       // 32-bit
constexpr size_t INTENT = 76;        // 32-bit
constexpr size_t RATIO = 80;         // double
constexpr size_t RATE = 88;          // double
constexpr size_t COLOR_SPACE_ID = 96;  // 16 bytes
constexpr size_t BYTES = 112;
}  // namespace imp_frame_rec

// Colour space (selector 73, param2).
namespace imp_color_rec {
constexpr size_t PRIVATE_DATA = 0;
constexpr size_t KIND = 8;         // 32-bit
constexpr size_t NAME_SIZE = 16;   // 32-bit, in and out
constexpr size_t NAME = 24;        // char * buffer
constexpr size_t PRIMARIES = 48;   // 32-bit each from here
constexpr size_t TRANSFER = 52;
constexpr size_t MATRIX = 56;
constexpr size_t BIT_DEPTH = 60;
constexpr size_t FULL_RANGE = 64;
constexpr size_t AT_68 = 68;
constexpr size_t AT_72 = 72;
constexpr size_t BYTES = 76;
}  // namespace imp_color_rec

// Timecode (selector 52, param2).
namespace imp_timecode_rec {
constexpr size_t PRIVATE_DATA = 0;
constexpr size_t TEXT = 16;       // 18 bytes
constexpr size_t TEXT_BYTES = 18;
constexpr size_t RATE_NUM = 34;   // 32-bit
constexpr size_t RATE_DEN = 38;   // 32-bit
constexpr size_t AT_404 = 404;    // 32-bit, 1
constexpr size_t BYTES = 408;
}  // namespace imp_timecode_rec

// Audio (selector 25, param2).
namespace imp_audio_rec {
constexpr size_t START = 0;      // 64-bit sample frame
constexpr size_t COUNT = 8;      // 32-bit
constexpr size_t BUFFERS = 12;   // float ** (one buffer a channel)
constexpr size_t PRIVATE_DATA = 20;
constexpr size_t BYTES = 28;
}  // namespace imp_audio_rec

// Content state (selector 57, param1).
namespace imp_content_rec {
constexpr size_t PATH = 0;   // const char16_t *
constexpr size_t TEXT = 8;   // 37 bytes out
constexpr size_t TEXT_BYTES = 37;
constexpr size_t BYTES = TEXT + TEXT_BYTES;
}  // namespace imp_content_rec

// Asynchronous importer (selector 46, param2; param1 holds the private data
// at 0).
namespace imp_async_rec {
constexpr size_t CALLBACK = 16;  // ImpAsyncCallback
constexpr size_t DATA = 24;      // the clip record
constexpr size_t BYTES = 32;
}  // namespace imp_async_rec

// The asynchronous importer's initiate request (async selector 0).
namespace imp_async_req {
constexpr size_t CLIP = 0;   // the clip record
constexpr size_t TIME = 24;  // 64-bit host ticks
constexpr size_t BYTES = 32;
}  // namespace imp_async_req

typedef int32_t (*ImpAsyncCallback)(int32_t selector, void *param);

// The basic suite: host suites by name and version. 0 is success.
struct ImpBasicSuite {
    int32_t (*acquire_suite)(const char *name, int32_t version, const void **suite_out);
    int32_t (*release_suite)(const char *name, int32_t version);
};

// The host's memory functions (private-data handles).
struct ImpMemoryFuncs {
    char **(*new_handle)(int64_t bytes);
    void (*dispose_handle)(char **handle);
};

struct ImpUtilityFuncs {
    ImpBasicSuite *(*get_basic_suite)();
};

struct ImpHostSuites {
    int32_t version;
    ImpUtilityFuncs *utility;
    ImpMemoryFuncs *memory;
};

// What the host passes as standard parameters with every call.
struct ImpStdParams {
    int32_t interface_version;
    ImpHostSuites *suites;
};

// "MediaCore App Info Suite" 3: the first function answers a selector.
constexpr const char *IMP_APP_INFO_SUITE = "MediaCore App Info Suite";
constexpr int32_t IMP_APP_INFO_VERSION = 3;
constexpr int32_t IMP_APP_INFO_CODE = 0;      // out: 32-bit application code
constexpr int32_t IMP_APP_INFO_LANGUAGE = 3;  // out: 6-byte language text
struct ImpAppInfoSuite {
    int32_t (*get_info)(int32_t selector, void *out);
};

struct ImpRect {
    int32_t left, top, right, bottom;
};
typedef struct ImpPPix *ImpPPixHand;

// "Premiere PPix Creator Suite" 1: the first function makes a frame.
constexpr const char *IMP_PPIX_CREATOR_SUITE = "Premiere PPix Creator Suite";
constexpr int32_t IMP_PPIX_CREATOR_VERSION = 1;
struct ImpPPixCreatorSuite {
    int32_t (*create_ppix)(ImpPPixHand *out, int32_t access, uint32_t format, const ImpRect *bounds);
};

// "Premiere PPix Creator 2 Suite" 4: the fifth function makes a frame with
// a colour-space identifier.
constexpr const char *IMP_PPIX_CREATOR2_SUITE = "Premiere PPix Creator 2 Suite";
constexpr int32_t IMP_PPIX_CREATOR2_VERSION = 4;
struct ImpPPixCreator2Suite {
    void *unused[4];
    int32_t (*create_custom_ppix)(ImpPPixHand *out, int32_t access, uint32_t format, int32_t width, int32_t height,
                                  int32_t fields, int32_t field, int32_t par_num, int32_t par_den,
                                  const uint8_t color_space_id[16]);
};

// "Premiere PPix Suite" 1: dispose (first), pixels (second), row bytes
// (fourth).
constexpr const char *IMP_PPIX_SUITE = "Premiere PPix Suite";
constexpr int32_t IMP_PPIX_VERSION = 1;
struct ImpPPixSuite {
    int32_t (*dispose)(ImpPPixHand ppix);
    int32_t (*get_pixels)(ImpPPixHand ppix, int32_t access, char **pixels_out);
    void *unused;
    int32_t (*get_row_bytes)(ImpPPixHand ppix, int32_t *row_bytes_out);
};

// "Premiere Time Suite" 1: the first function gives ticks per second.
constexpr const char *IMP_TIME_SUITE = "Premiere Time Suite";
constexpr int32_t IMP_TIME_VERSION = 1;
struct ImpTimeSuite {
    int32_t (*get_ticks_per_second)(int64_t *ticks_out);
};

// "Importer File Manager Suite" 4: the first function asks the host to read
// a clip again.
constexpr const char *IMP_FILE_MANAGER_SUITE = "Importer File Manager Suite";
constexpr int32_t IMP_FILE_MANAGER_VERSION = 4;
struct ImpFileManagerSuite {
    int32_t (*refresh_file)(const char16_t *path);
};

// "Premiere Error Suite" 3: the first function adds an event.
constexpr const char *IMP_ERROR_SUITE = "Premiere Error Suite";
constexpr int32_t IMP_ERROR_VERSION = 3;
struct ImpErrorSuite {
    int32_t (*set_event_string)(uint32_t event_type, const char16_t *title, const char16_t *description);
};

// The one export.
extern "C" int32_t xImportEntry(int32_t selector, ImpStdParams *std_params, void *param1, void *param2);
