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
    uint64_t hole_bytes = 0;  // non-zero: a stored entry of that many zero bytes left as a hole
};

// A generated frame index (.frames.csv): one row per frame entry with a
// sensor timestamp from its slot (ts0 + slot x 1e9 / fps, plus jitter) and
// the slot, and injected faults.
struct RzIndexSpec {
    bool enabled = false;
    std::string name = "clip.frames.csv";
    int before_frame = -1;
    int method = 0;
    int64_t ts0 = 1000000000;
    double fps = 30;
    int64_t jitter_ns = 0;  // each timestamp moves by up to this much either way
    uint32_t seed = 1;
    int64_t slot_base = 0;  // added to every slot
    // Header columns in order; columns other than name, sensor_timestamp_ns
    // and slot hold "x" in every row.
    std::vector<std::string> columns = {"name", "sensor_timestamp_ns", "slot"};
    bool crlf = false;
    std::string field_tail;  // appended to every field (trailing blanks)
    std::vector<int> missing;                          // frame entries without a row
    std::vector<int> duplicate;                        // frame entries with a second row
    std::vector<std::pair<int, int>> same_ts;          // (entry, entry whose timestamp it takes)
    std::vector<std::string> unknown;                  // rows of names that are no frame
    std::vector<std::pair<int, std::string>> raw_rows;  // (before row k, line text)
    bool reverse = false;                              // rows in reverse order
    std::string raw;                                   // non-empty: the entry's bytes as given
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
    std::function<void(const RzFrameInfo &, DngbSpec &)> frame_dng;  // unset: every frame the same bytes
    std::function<void(const RzFrameInfo &, std::vector<uint8_t> &, ZipwEntryOptions &)> frame_entry;
    // Archive comment lines (joined with "\n") or, when set, the raw comment.
    std::vector<std::string> comment_lines;
    std::string comment;
    bool raw_comment = false;
    std::vector<RzExtra> extras;
    RzIndexSpec index;
    ZipwArchiveOptions archive;  // its comment is replaced by the one above

    static DngbSpec small_dng();
};

// What was written.
struct RzResult {
    std::vector<RzFrameInfo> frames;       // frame entries in directory order
    std::vector<ZipwEntryInfo> entries;    // every entry in directory order
    std::vector<std::vector<uint8_t>> dngs;  // each frame entry's bytes before compression
    std::vector<int64_t> sensor_ts;          // per frame entry, when an index was generated
    std::string index;                       // the generated index text
};

// Builds the archive at path: 0, or -1 with a message in *err.
int rz_write(const std::string &path, const RzSpec &s, RzResult *out, std::string *err);

// The slot of a frame: its number less the first number, or its place in
// an explicit name list.
int64_t rz_slot(const RzSpec &s, const RzFrameInfo &f);
// The index text for frames in directory order; ts_out gets each frame's
// timestamp.
std::string rz_frames_csv(const RzSpec &s, const std::vector<RzFrameInfo> &frames,
                          std::vector<int64_t> *ts_out);

// A WarpRectilinear list with one plane: radial (kr3, kt0, kt1 zero) or full.
std::vector<uint8_t> rz_warp_list(bool full, double kr1 = -0.0625);
