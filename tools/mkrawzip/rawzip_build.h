// RAW-ZIP test-clip builder: an archive of DNG frames (names by pattern or
// list, dropped and repeated numbers, shuffled or swapped directory order, a
// method per entry) with an archive comment, a sound entry, sidecars and
// other entries placed between the frames. Each frame's DNG comes from the
// DNG test builder; hooks change a frame's description or its entry bytes.
// Test-only code: it trusts its caller.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tools/dngbuild/dngbuild.h"
#include "tools/mkzip/zip_writer.h"

// One frame entry as it is generated.
struct RzFrameInfo {
    int slot;         // index in number order, before drops (0 = the first number)
    int entry;        // index among the frame entries in directory order
    int64_t number;   // the number in its name (-1: a name without digits)
    std::string name;
    bool repeat;      // the second entry of a repeated number
};

// Any other entry; placed before frame entry `before_frame` (directory order),
// or after all frames when -1.
struct RzExtra {
    std::string name;
    std::vector<uint8_t> data;
    ZipwEntryOptions o;
    int before_frame = -1;
};

struct RzSpec {
    // Frames: numbers first .. first + count - 1, without the drops; a
    // repeated number gets a second entry right after the first.
    int count = 10;
    int64_t first = 0;
    std::string pattern = "frame_%08lld.dng";  // one integer conversion
    std::vector<std::string> names;  // explicit names in directory order (replace the numbers)
    std::vector<int64_t> drops, repeats;
    std::string repeat_prefix = "r";  // a repeat's name: this before the base name
    uint32_t shuffle_seed = 0;        // non-zero: frame entries in shuffled order
    std::vector<std::pair<int, int>> swaps;  // frame entries swapped after the shuffle
    int method = 0;                          // 0 STORE, 8 DEFLATE, 93 ZSTD
    std::vector<std::pair<int, int>> method_at;  // (frame entry, method)
    // Every frame's DNG (default: 16x16 12-bit); the hooks run per frame.
    DngbSpec dng = small_dng();
    std::function<void(const RzFrameInfo &, DngbSpec &)> frame_dng;
    std::function<void(const RzFrameInfo &, std::vector<uint8_t> &, ZipwEntryOptions &)> frame_entry;
    // Archive comment lines (joined with "\n") or, when set, the raw comment.
    std::vector<std::string> comment_lines;
    std::string comment;
    bool raw_comment = false;
    std::vector<RzExtra> extras;
    ZipwArchiveOptions archive;  // its comment is replaced by the one above

    static DngbSpec small_dng();
};

// What was written.
struct RzResult {
    std::vector<RzFrameInfo> frames;       // frame entries in directory order
    std::vector<ZipwEntryInfo> entries;    // every entry in directory order
    std::vector<std::vector<uint8_t>> dngs;  // each frame entry's bytes before compression
};

// Builds the archive at path: 0, or -1 with a message in *err.
int rz_write(const std::string &path, const RzSpec &s, RzResult *out, std::string *err);

// A WarpRectilinear list with one plane: radial (kr3, kt0, kt1 zero) or full.
std::vector<uint8_t> rz_warp_list(bool full, double kr1 = -0.0625);
