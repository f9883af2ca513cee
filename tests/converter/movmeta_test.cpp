// The movie's metadata items: a table of clip facts, timeline facts and
// MovMeta rows against the whole ordered list queued on the writer (also
// under a decimal-comma locale), hostile values, the facts of real clips
// against the clip reports, the number, text and lookup helpers, and the
// conversion date under several time zones.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "converter/movmeta/movmeta.h"
#include "core/base/json_buf.h"
#include "core/clip/export/clip_report.h"
#include "tests/clip/clip_test_util.h"
#include "tests/support/test_util.h"
#include "tools/mklirvo/lirvo_writer.h"

namespace
{

using Items = std::vector<std::pair<std::string, std::string>>;

// The items queued on a writer by movmeta_write.
Items queued(const MovClipFacts *clip, const MovTimelineFacts *timeline, const MovMeta &mm)
{
    // The directory is declared first, so it is destroyed last, after the writer that holds a file
    // in it has been discarded.
    vxtest::TempDir dir;
    vx_mov *m = nullptr;
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function returns
    // the list. The null check below then ends a failed create with an empty list.
    EXPECT_EQ(vx_mov_create(&m, dir.file("m.mov").c_str()), 0);
    Items out;
    if (!m)
        return out;
    // The two facts pointers go on as they came, null included. That is how a row tests the items
    // written without a clip or a timeline.
    movmeta_write(m, clip, timeline, &mm);
    // The texts are copied into strings, in queue order and duplicates included, so the result
    // stays valid after the writer is discarded and the order can be compared as well.
    for (u32 i = 0; i < m->item_count; i++)
        out.push_back({m->items[i].key, m->items[i].value});
    vx_mov_discard(m);
    return out;
}

// N is deduced from the array, so the field's real size limits the copy. A longer value is cut to
// N - 1 bytes and always gets its NUL. Tests that need a field without a NUL fill it with memcpy
// instead.
template <size_t N> void text(char (&field)[N], const std::string &value)
{
    snprintf(field, N, "%s", value.c_str());
}

// The clip facts behind base_items(). The two belong together: a value changed here needs its text
// changed there, and in the rows whose expected texts repeat it. Each caller gets a fresh copy, so
// one row's change does not reach the next.
MovClipFacts base_clip()
{
    MovClipFacts c{};
    text(c.make, "Make");
    text(c.model, "Model");
    // Make and model, then two more words. With this shape the third part becomes "Model / CODE"
    // in DeviceModel and the last one "ID 12345" in Camera.
    text(c.unique_model, "Make Model CODE 12345");
    text(c.software, "sw 1");
    text(c.lens, "Lens 5mm");
    text(c.app_version, "2.1");
    text(c.level, "HQ");
    c.width = 4000;
    c.height = 3000;
    c.bps = 12;
    c.iso = 400;
    // Shown as a fraction of a second: 1 / 0.02 = 50 gives "1/50". The row with 0.0166 gives
    // 60.24, which is rounded to "1/60".
    c.exposure_s = 0.02;
    c.focal_mm = 5.5;
    c.as_shot_ok = 1;
    // Temperature and tint are rounded to whole numbers for the texts: 5600.4 and 10.20 become
    // "5600K +10".
    c.as_shot_temp = 5600.4;
    c.as_shot_tint = 10.20;
    c.warp = 1;
    c.gps = 1;
    // The location text keeps five decimals and pads the whole degrees, two digits for latitude
    // and three for longitude: 48.8583701 becomes "+48.85837" and 2.2944813 becomes "+002.29448".
    c.gps_lat = 48.8583701;
    c.gps_lon = 2.2944813;
    c.gps_alt = 1;
    // The altitude is rounded to whole metres and still printed with ".0": 35.25 gives "+0035.0",
    // and the row with -12.50 gives "-0013.0".
    c.gps_alt_m = 35.25;
    c.k = 0.5;
    c.raw_bits = 12;
    c.raw_log = 1;
    return c;
}

// The timeline facts behind base_items(), to be changed together with it. The numbers agree with
// each other: 100 frames and 2 repeats fill 102 slots.
MovTimelineFacts base_timeline()
{
    MovTimelineFacts t{};
    t.frames = 100;
    t.slots = 102;
    t.repeats = 2;
    t.good_frames = 100;
    t.fps_num = 30;
    t.fps_den = 1;
    t.capture_fps = 30;
    t.timing = "grid";
    // DroppedFrames comes from this field less good_frames, here 102 - 100 = 2, and not from
    // slots. One row sets it to 105 and expects 5; another has 200 good frames and expects 0, not
    // a negative count.
    t.grid_slots = 102;
    // The rows show what each kind is printed as: 0 "none", 1 "WAV", 2 "m4a AAC", 3 "other" and 4
    // ".lirvo PCM".
    t.audio_kind = 4;
    t.audio_rate = 48000;
    t.audio_channels = 2;
    // Format 1 is printed as PCM; the WAV row with format 3 is printed as float.
    t.audio_format = 1;
    t.audio_bits = 16;
    return t;
}

MovMeta base_meta()
{
    // Fields not set below stay zero or null, and the expected list counts on it: without time_ms
    // there is no ConvDate, so the result does not depend on the clock, and without a LUT name or
    // hash there is no ConvLUT.
    MovMeta m{};
    m.source_name = "clip.lirvo";
    m.debayer = "AHD";
    m.filter = "Catmull-Rom";
    m.source_width = 4000;
    m.source_height = 3000;
    m.output_width = 3840;
    m.output_height = 2160;
    m.ev = 0.5;
    m.profile = "Rec.709 tone curve";
    // Percentages. 100 for the warp adds nothing to ConvDistortion, while 50 adds ", 50 %". The
    // vignette's 50 appears in ConvVignette.
    m.warp = 100;
    m.vignette = 50;
    m.gain_map = 1;
    m.codec_profile = "CineForm 422";
    m.encoder = "cfenc avx2";
    m.depth = 10;
    // Bits per second, shown in millions: BitRate "250" and "250 Mbit/s" inside ConvCodec.
    m.bitrate = 250e6;
    m.audio_codec = "pcm";
    m.audio_rate = 48000;
    m.software = "vxconv 0.1";
    m.device = "Linux, avx2";
    return m;
}

// The short keys in the order the writer queues them. It also names items the base list lacks,
// such as TargetFPS and ConvLUT, because expected() looks here for the place of an inserted item.
// A new item needs its entry at the right position.
const char *const ORDER[] = {"DeviceBrand",
                             "DeviceModel",
                             "Version",
                             "Camera",
                             "FPS",
                             "RealAvgFPS",
                             "DroppedFrames",
                             "TargetFPS",
                             "Codec",
                             "BitDepth",
                             "BitRate",
                             "WB",
                             "Temperature",
                             "Curve",
                             "ISO",
                             "Shutter",
                             "Source",
                             "SourceRaw",
                             "SourceAudio",
                             "SourceFrames",
                             "ConvTiming",
                             "ConvDebayer",
                             "ConvFilter",
                             "ConvSize",
                             "ConvWB",
                             "ConvEV",
                             "ConvLUT",
                             "ConvProfile",
                             "ConvDistortion",
                             "ConvVignette",
                             "ConvNR",
                             "ConvHotPixels",
                             "ConvCodec",
                             "ConvAudio",
                             "ConvVersion",
                             "ConvDevice",
                             "ConvDate",
                             "GooglePlay",
                             "HuaweiAppGallery",
                             "SamsungGalaxyStore",
                             "RuStore",
                             "MicrosoftStore",
                             "MicrosoftStoreRawConverter",
                             "ISO6709"};

std::string full_key(const std::string &k)
{
    // The location is the one key with a prefix of its own; the others share "com.orvistudio.".
    return k == "ISO6709" ? "com.apple.quicktime.location.ISO6709" : "com.orvistudio." + k;
}

Items base_items()
{
    // Short keys, in the order of ORDER. The values follow from base_clip(), base_timeline() and
    // base_meta(). For instance ConvSize takes 4000x3000 from the MovMeta fields, while SourceRaw
    // takes the same size from the clip facts.
    Items v = {
        {"DeviceBrand", "Make"},
        {"DeviceModel", "Model / CODE"},
        {"Version", "2.1"},
        {"Camera", "ID 12345 | Lens 5mm"},
        {"FPS", "30"},
        {"RealAvgFPS", "30.0"},
        {"DroppedFrames", "2"},
        {"Codec", "CineForm 422"},
        {"BitDepth", "10"},
        {"BitRate", "250"},
        {"WB", "as shot"},
        {"Temperature", "5600K +10"},
        {"Curve", "Rec.709 tone curve"},
        {"ISO", "400"},
        {"Shutter", "1/50"},
        {"Source", "clip.lirvo"},
        {"SourceRaw", "4000x3000, 12 bit, raw12 log, .lirvo HQ (k 0.5)"},
        {"SourceAudio", ".lirvo PCM 16 bit, 48000 Hz, 2 ch"},
        {"SourceFrames",
         "100 frames -> 102 slots (repeats 2, lead 0, bad 0), shot 30 fps, shown 30 fps"},
        {"ConvTiming", "frame-rate grid (dropped frames repeated)"},
        {"ConvDebayer", "AHD"},
        {"ConvFilter", "Catmull-Rom"},
        {"ConvSize", "4000x3000 -> 3840x2160"},
        {"ConvWB", "as shot (5600K +10)"},
        {"ConvEV", "+0.50"},
        {"ConvProfile", "Rec.709 tone curve, full range"},
        {"ConvDistortion", "WarpRectilinear, per frame"},
        {"ConvVignette", "GainMap, 50 %"},
        {"ConvNR", "off"},
        {"ConvHotPixels", "off"},
        {"ConvCodec", "CineForm 422, cfenc avx2, 250 Mbit/s, 10 bit"},
        {"ConvAudio", "PCM as in archive, 48000 Hz"},
        {"ConvVersion", "vxconv 0.1"},
        {"ConvDevice", "Linux, avx2"},
    };
    // The 15 characters dropped are "com.orvistudio.", which full_key() puts back later. The
    // StoreLinks test checks that each link key begins with that prefix, so the cut never takes
    // part of the name.
    for (const MovStoreLink &l : MOVMETA_STORE_LINKS)
        v.push_back({std::string(l.key).substr(15), l.url});
    // The location comes last, after the store links.
    v.push_back({"ISO6709", "+48.85837+002.29448+0035.0CRSWGS_84/"});
    return v;
}

// The base list with items replaced, removed (null) or inserted in order.
Items expected(const std::vector<std::pair<std::string, const char *>> &changes)
{
    // The changes are applied one after the other to the short keys, and the prefix is added at
    // the very end.
    Items v = base_items();
    for (const auto &c : changes) {
        auto it =
            std::find_if(v.begin(), v.end(), [&](const auto &p) { return p.first == c.first; });
        // An item already in the list keeps its position: it gets the new value, or is erased when
        // the value is null.
        if (it != v.end()) {
            if (c.second)
                it->second = c.second;
            else
                v.erase(it);
            continue;
        }
        // Removing an item that is not in the list changes nothing.
        if (!c.second)
            continue;
        // The position in ORDER. An unknown key gets 999, beyond the table, so it sorts after the
        // known ones. The cast gives both returns the same type, which a lambda with a deduced
        // return type needs.
        auto rank = [](const std::string &k) {
            for (size_t i = 0; i < sizeof ORDER / sizeof *ORDER; i++)
                if (k == ORDER[i])
                    return i;
            return (size_t)999;
        };
        // The new item goes before the first one of higher rank. TargetFPS has rank 7, so it lands
        // between DroppedFrames (6) and Codec (8). If nothing ranks higher, it goes to the end.
        auto at = std::find_if(v.begin(), v.end(),
                               [&](const auto &p) { return rank(p.first) > rank(c.first); });
        v.insert(at, {c.first, c.second});
    }
    // This has to come last, since both the changes and ORDER are matched by short key.
    for (auto &p : v)
        p.first = full_key(p.first);
    return v;
}

// One case of the table: what it changes in the base records and how the queued list then differs
// from the base list.
struct Row {
    const char *name;
    // Gets fresh copies of the three base records and edits them in place.
    std::function<void(MovClipFacts &clip, MovTimelineFacts &timeline, MovMeta &m)> change;
    // Only the differences from the base list: a text replaces or inserts an item, null removes
    // it. An empty list means the output must equal the base.
    std::vector<std::pair<std::string, const char *>> items;
    // Passes a null pointer for that record instead of the edited copy. Rows that need both
    // records leave these out.
    bool no_clip = false, no_timeline = false;
};

std::vector<Row> rows()
{
    using C = MovClipFacts;
    using T = MovTimelineFacts;
    // A row lists only the items it affects, but the whole list is compared, so an unexpected side
    // effect on another item fails too. The list is built anew on each call, in the same order;
    // the locale test depends on that to pair its two passes.
    return {
        {"base", [](C &, T &, MovMeta &) {}, {}},
        {"no make: no brand, no code parsing",
         [](C &c, T &, MovMeta &) { text(c.make, ""); },
         {{"DeviceBrand", nullptr}, {"DeviceModel", "Model"}, {"Camera", "Lens 5mm"}}},
        {"unique model not starting with \"make model \"",
         [](C &c, T &, MovMeta &) { text(c.unique_model, "Make ModelX CODE 12345"); },
         {{"DeviceModel", "Model"}, {"Camera", "Lens 5mm"}}},
        {"unique model with two words after the make",
         [](C &c, T &, MovMeta &) { text(c.unique_model, "Make Model CODE"); },
         {{"DeviceModel", "Model"}, {"Camera", "Lens 5mm"}}},
        {"model of several words",
         [](C &c, T &, MovMeta &) {
             // The model is matched as a whole and not word by word. After "Make Pixel 7 Pro " two
             // words remain, and they become code and ID.
             text(c.model, "Pixel 7 Pro");
             text(c.unique_model, "Make Pixel 7 Pro CODE 12345");
         },
         {{"DeviceModel", "Pixel 7 Pro / CODE"}, {"Camera", "ID 12345 | Lens 5mm"}}},
        {"model of several words with only a code after it",
         [](C &c, T &, MovMeta &) {
             // One word is left after the model. Without an ID the code is not used either, so
             // DeviceModel shows the bare model.
             text(c.model, "Pixel 7 Pro");
             text(c.unique_model, "Make Pixel 7 Pro CODE");
         },
         {{"DeviceModel", "Pixel 7 Pro"}, {"Camera", "Lens 5mm"}}},
        {"captureFps 29.97",
         [](C &, T &t, MovMeta &) {
             // FPS and RealAvgFPS are not listed because 29.97 still rounds to the base texts "30"
             // and "30.0". Only SourceFrames shows the exact rate and the fraction.
             t.capture_fps = 29.970000;
             t.fps_num = 30000;
             t.fps_den = 1001;
         },
         {{"SourceFrames", "100 frames -> 102 slots (repeats 2, lead 0, bad 0), shot 29.97 fps, "
                           "shown 30000/1001 fps"}}},
        {"no capture rate: the fraction",
         [](C &, T &t, MovMeta &) {
             // Without a capture rate the two rate items use the fraction: 24000 / 1001 = 23.976,
             // rounded to 24. SourceFrames goes on printing the capture rate itself, here 0.
             t.capture_fps = 0.000000;
             t.fps_num = 24000;
             t.fps_den = 1001;
         },
         {{"FPS", "24"},
          {"RealAvgFPS", "24.0"},
          {"SourceFrames", "100 frames -> 102 slots (repeats 2, lead 0, bad 0), shot 0 fps, shown "
                           "24000/1001 fps"}}},
        {"as shot without asShotOk",
         [](C &c, T &, MovMeta &) { c.as_shot_ok = 0; },
         {{"Temperature", nullptr}, {"ConvWB", "as shot"}}},
        {"as-shot tint 0.4",
         [](C &c, T &, MovMeta &) { c.as_shot_tint = 0.40; },
         {{"Temperature", "5600K"}, {"ConvWB", "as shot (5600K)"}}},
        {"manual 4300K -3",
         [](C &, T &, MovMeta &m) {
             // The manual white replaces the as-shot one, which is still set in the clip facts.
             // The tint -3.2 is rounded to -3, and ConvWB loses its "as shot" wording.
             m.wb_manual = 1;
             m.wb_temp = 4300;
             m.wb_tint = -3.2;
         },
         {{"WB", "manual"}, {"Temperature", "4300K -3"}, {"ConvWB", "4300K -3"}}},
        {"exposure 0.0166",
         [](C &c, T &, MovMeta &) { c.exposure_s = 0.0166; },
         {{"Shutter", "1/60"}}},
        {"exposure 2 s",
         [](C &c, T &, MovMeta &) { c.exposure_s = 2; },
         {{"Shutter", "2s"}}},
        {"exposure 1.5 s",
         [](C &c, T &, MovMeta &) { c.exposure_s = 1.5; },
         {{"Shutter", "1.5s"}}},
        {"no ISO, no exposure",
         [](C &c, T &, MovMeta &) {
             // Zero means unknown for both, so the items are left out rather than written as 0.
             c.iso = 0;
             c.exposure_s = 0;
         },
         {{"ISO", nullptr}, {"Shutter", nullptr}}},
        {"GPS south-west without altitude",
         [](C &c, T &, MovMeta &) {
             // Without an altitude the reference system suffix "CRSWGS_84" goes too, and just the
             // closing slash stays.
             c.gps_lat = -33.8688197;
             c.gps_lon = -151.2092913;
             c.gps_alt = 0;
         },
         {{"ISO6709", "-33.86882-151.20929/"}}},
        {"GPS below sea level",
         [](C &c, T &, MovMeta &) { c.gps_alt_m = -12.50; },
         {{"ISO6709", "+48.85837+002.29448-0013.0CRSWGS_84/"}}},
        {"no GPS", [](C &c, T &, MovMeta &) { c.gps = 0; }, {{"ISO6709", nullptr}}},
        {"warp 0 in the clip",
         [](C &c, T &, MovMeta &) { c.warp = 0; },
         {{"ConvDistortion", "none in source"}}},
        {"warp setting off", [](C &, T &, MovMeta &m) { m.warp = 0; }, {{"ConvDistortion", "off"}}},
        {"warp 50 %",
         [](C &, T &, MovMeta &m) { m.warp = 50; },
         {{"ConvDistortion", "WarpRectilinear, per frame, 50 %"}}},
        {"no lens: focal after the ID",
         [](C &c, T &, MovMeta &) { text(c.lens, ""); },
         {{"Camera", "ID 12345 | 5.5mm"}}},
        {"no lens, no ID: focal alone",
         [](C &c, T &, MovMeta &) {
             // With the unique model gone, DeviceModel loses its code as well. Camera falls back
             // to the focal length, which is used when there is no lens text.
             text(c.lens, "");
             text(c.unique_model, "");
         },
         {{"DeviceModel", "Model"}, {"Camera", "5.5mm"}}},
        {"no lens, no focal, no ID",
         [](C &c, T &, MovMeta &) {
             // A unique model that does not begin with the make is treated like a missing one.
             // With lens, ID and focal length gone, Camera has nothing to show and is not written.
             text(c.lens, "");
             text(c.unique_model, "x");
             c.focal_mm = 0;
         },
         {{"DeviceModel", "Model"}, {"Camera", nullptr}}},
        {"version from software",
         [](C &c, T &, MovMeta &) { text(c.app_version, ""); },
         {{"Version", "sw 1"}}},
        {"speed changed",
         [](C &, T &t, MovMeta &) {
             // The denominator stays 1 from the base, so the movie plays at 24. FPS and RealAvgFPS
             // follow the capture rate, and TargetFPS, which is absent from the base list, is
             // inserted with the playback rate.
             t.speed_changed = 1;
             t.capture_fps = 120.000000;
             t.fps_num = 24;
         },
         {{"FPS", "120"},
          {"RealAvgFPS", "120.0"},
          {"TargetFPS", "24.0"},
          {"SourceFrames",
           "100 frames -> 102 slots (repeats 2, lead 0, bad 0), shot 120 fps, shown 24 fps"}}},
        {"dropped frames from the grid's slots, the slots of the frames line apart",
         [](C &, T &t, MovMeta &) { t.grid_slots = 105; },
         {{"DroppedFrames", "5"}}},
        {"more good frames than slots",
         [](C &, T &t, MovMeta &) { t.good_frames = 200; },
         {{"DroppedFrames", "0"}}},
        {"SourceRaw linear, lost frames",
         [](C &c, T &, MovMeta &) {
             // The log flag picks the word after "raw12", and a count of lost frames above zero
             // adds a last part.
             c.raw_log = 0;
             c.lost = 3;
         },
         {{"SourceRaw", "4000x3000, 12 bit, raw12 linear, .lirvo HQ (k 0.5), lost 3 frames"}}},
        {"SourceRaw without sizes, raw type, level and k",
         [](C &c, T &, MovMeta &) {
             // A width of 0 is enough to drop the size, although the height is still 3000.
             // ConvSize does not change, because it takes its source size from MovMeta.
             c.width = 0;
             c.bps = 0;
             c.raw_bits = 0;
             text(c.level, "");
             c.k = 0.000;
         },
         {{"SourceRaw", ".lirvo"}}},
        {"SourceRaw bits only, k 1.25",
         [](C &c, T &, MovMeta &) {
             // With raw_bits at 0 the whole "raw12 log" part goes, even though raw_log is still 1.
             c.width = 0;
             c.raw_bits = 0;
             c.k = 1.250;
         },
         {{"SourceRaw", "12 bit, .lirvo HQ (k 1.25)"}}},
        {"SourceAudio WAV float",
         [](C &, T &t, MovMeta &) {
             // The source format changes only SourceAudio. ConvAudio describes the output and
             // keeps its own 48000 Hz from MovMeta.
             t.audio_kind = 1;
             t.audio_rate = 96000;
             t.audio_channels = 1;
             t.audio_format = 3;
             t.audio_bits = 32;
         },
         {{"SourceAudio", "WAV float 32 bit, 96000 Hz, 1 ch"}}},
        {"SourceAudio WAV PCM with stretch",
         [](C &c, T &t, MovMeta &) {
             // The stretch factor is 0 in the base and is not printed there. When set, it ends the
             // text without trailing zeros.
             t.audio_kind = 1;
             t.audio_rate = 48000;
             t.audio_channels = 2;
             t.audio_format = 1;
             t.audio_bits = 24;
             c.audio_stretch = 1.250000;
         },
         {{"SourceAudio", "WAV PCM 24 bit, 48000 Hz, 2 ch, AudioStretch 1.25"}}},
        {"SourceAudio m4a",
         [](C &, T &t, MovMeta &) {
             t.audio_kind = 2;
             t.audio_rate = 44100;
             t.audio_channels = 2;
             t.audio_format = 0;
             t.audio_bits = 0;
         },
         {{"SourceAudio", "m4a AAC, 44100 Hz, 2 ch"}}},
        {"SourceAudio other",
         [](C &, T &t, MovMeta &) {
             // A rate and a channel count of 0 are left out, so just the name of the kind remains.
             t.audio_kind = 3;
             t.audio_rate = 0;
             t.audio_channels = 0;
             t.audio_format = 0;
             t.audio_bits = 0;
         },
         {{"SourceAudio", "other"}}},
        {"SourceAudio none",
         [](C &, T &t, MovMeta &) {
             // Kind 0 decides alone: the rate, channels and format filled in here must not show
             // up.
             t.audio_kind = 0;
             t.audio_rate = 48000;
             t.audio_channels = 2;
             t.audio_format = 1;
             t.audio_bits = 16;
         },
         {{"SourceAudio", "none"}}},
        {"ConvTiming shot with gaps",
         [](C &, T &t, MovMeta &) {
             // The gap count is part of the text only when it is not zero, as the next row shows.
             t.timing = "shot";
             t.gaps = 3;
         },
         {{"ConvTiming", "as shot (SENSOR_TIMESTAMP, variable frame rate, 3 gaps)"}}},
        {"ConvTiming shot",
         [](C &, T &t, MovMeta &) { t.timing = "shot"; },
         {{"ConvTiming", "as shot (SENSOR_TIMESTAMP, variable frame rate)"}}},
        {"ConvTiming ignore",
         [](C &, T &t, MovMeta &) { t.timing = "ignore"; },
         {{"ConvTiming", "frame-rate grid, dropped frames ignored"}}},
        {"ConvTiming other text",
         [](C &, T &t, MovMeta &) { t.timing = "variable"; },
         {{"ConvTiming", "variable"}}},
        {"ConvEV 0", [](C &, T &, MovMeta &m) { m.ev = 0; }, {{"ConvEV", "0"}}},
        {"ConvEV -1.25", [](C &, T &, MovMeta &m) { m.ev = -1.25; }, {{"ConvEV", "-1.25"}}},
        {"LUT with an empty name",
         [](C &, T &, MovMeta &m) {
             // An empty name still writes the item, with "LUT" in place of the name and the hash
             // after it. The next row has the opposite case: a name without a hash.
             m.lut_name = "";
             m.lut_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
         },
         {{"ConvLUT",
           "LUT, sha256 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}}},
        {"LUT name only",
         [](C &, T &, MovMeta &m) { m.lut_name = "look.cube"; },
         {{"ConvLUT", "look.cube"}}},
        {"Rec709 profile, limited range, crop",
         [](C &, T &, MovMeta &m) {
             // This exact profile name gets ": BT.709, SDR" added; the base profile "Rec.709 tone
             // curve" does not. Curve keeps the plain name, and the crop appears in ConvSize
             // alone.
             m.profile = "Rec709";
             m.limited_range = 1;
             m.crop_width = 4000;
             m.crop_height = 2250;
         },
         {{"Curve", "Rec709"},
          {"ConvProfile", "Rec709: BT.709, SDR, limited"},
          {"ConvSize", "4000x3000 -> 3840x2160 (center crop of 4000x2250)"}}},
        {"no profile, no filter, no size",
         [](C &, T &, MovMeta &m) {
             m.profile = nullptr;
             m.filter = "";
             m.output_width = 0;
         },
         {{"Curve", nullptr},
          {"ConvProfile", ", full range"},
          {"ConvFilter", "box"},
          {"ConvSize", nullptr}}},
        {"vignette off, noise reduction, hot pixels without a model",
         [](C &, T &, MovMeta &m) {
             // The vignette is off although the clip has a gain map. A count of -1 is shown as "no
             // map" and not as a number of pixels.
             m.vignette = 0;
             m.nr_strength = 40;
             m.nr_model = "model 3";
             m.hot = 1;
             m.hot_count = -1;
         },
         {{"ConvVignette", "off"}, {"ConvNR", "40 %, model 3"}, {"ConvHotPixels", "no map"}}},
        {"no gain maps, hot pixel map",
         [](C &, T &, MovMeta &m) {
             // The missing gain map wins over the vignette setting, which is still 50 from the
             // base.
             m.gain_map = 0;
             m.hot = 1;
             m.hot_count = 17;
         },
         {{"ConvVignette", "none in source"}, {"ConvHotPixels", "map, 17 px"}}},
        {"codec without encoder, bit rate and depth; no sound",
         [](C &, T &, MovMeta &m) {
             // Parts that are null or zero drop out of ConvCodec together with their commas. The
             // sound codec "none" also hides the rate, which is still set.
             m.encoder = nullptr;
             m.bitrate = 0;
             m.depth = 0;
             m.audio_codec = "none";
         },
         {{"BitDepth", nullptr},
          {"BitRate", nullptr},
          {"ConvCodec", "CineForm 422"},
          {"ConvAudio", "none"}}},
        {"HEVC fields, other sound codec",
         [](C &, T &, MovMeta &m) {
             // The same bit rate is shown in two ways: BitRate rounds 45.5 to "46", while
             // ConvCodec keeps "45.5 Mbit/s". A sound codec other than "pcm" is printed under its
             // own name.
             m.codec_profile = "HEVC Main 10";
             m.encoder = "NVENC";
             m.bitrate = 45.5e6;
             m.limited_range = 1;
             m.audio_codec = "aac";
         },
         {{"Codec", "HEVC Main 10"},
          {"BitRate", "46"},
          {"ConvProfile", "Rec.709 tone curve, limited"},
          {"ConvCodec", "HEVC Main 10, NVENC, 45.5 Mbit/s, 10 bit"},
          {"ConvAudio", "aac, 48000 Hz"}}},
        {"no codec, no sound codec",
         [](C &, T &, MovMeta &m) {
             // A null codec removes ConvCodec entirely, though encoder, bit rate and depth are
             // still set. A null sound codec removes ConvAudio, unlike the text "none", which is
             // written.
             m.codec_profile = nullptr;
             m.audio_codec = nullptr;
         },
         {{"Codec", nullptr}, {"ConvCodec", nullptr}, {"ConvAudio", nullptr}}},
        {"neither facts record: only the items that need neither",
         [](C &, T &, MovMeta &) {},
         {{"DeviceBrand", nullptr},
          {"DeviceModel", nullptr},
          {"Version", nullptr},
          {"Camera", nullptr},
          {"FPS", nullptr},
          {"RealAvgFPS", nullptr},
          {"DroppedFrames", nullptr},
          {"Temperature", nullptr},
          {"ISO", nullptr},
          {"Shutter", nullptr},
          {"SourceRaw", nullptr},
          {"SourceAudio", nullptr},
          {"SourceFrames", nullptr},
          {"ConvTiming", nullptr},
          {"ConvWB", "as shot"},
          {"ConvDistortion", nullptr},
          {"ISO6709", nullptr}},
         true,
         true},
        {"no timeline facts",
         [](C &, T &, MovMeta &) {},
         {{"FPS", nullptr},
          {"RealAvgFPS", nullptr},
          {"DroppedFrames", nullptr},
          {"SourceAudio", nullptr},
          {"SourceFrames", nullptr},
          {"ConvTiming", nullptr}},
         false,
         true},
    };
}

} // namespace

// Each row edits fresh base records, queues the items and compares key, value and position with
// the base list as changed by the row.
TEST(movmeta_items, Table)
{
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.name);
        MovClipFacts clip = base_clip();
        MovTimelineFacts tl = base_timeline();
        MovMeta m = base_meta();
        r.change(clip, tl, m);
        const Items got = queued(r.no_clip ? nullptr : &clip, r.no_timeline ? nullptr : &tl, m);
        const Items want = expected(r.items);
        // EXPECT and not ASSERT, so that a wrong count does not hide which item was the first to
        // differ.
        EXPECT_EQ(got.size(), want.size());
        // Runs to the end of the longer list. A pair of dashes stands in for the side that has run
        // out, so a missing or surplus item at the end is reported by name.
        for (size_t i = 0; i < got.size() || i < want.size(); i++) {
            const auto g =
                i < got.size() ? got[i] : std::make_pair(std::string("-"), std::string("-"));
            const auto w =
                i < want.size() ? want[i] : std::make_pair(std::string("-"), std::string("-"));
            if (g != w) {
                ADD_FAILURE() << "item " << i << ": got " << g.first << " = " << g.second
                              << "; want " << w.first << " = " << w.second;
                // One missing item shifts the rest and would make each later pair differ too, so
                // the first difference is enough.
                break;
            }
        }
    }
}

// Runs the table twice, first in the locale the process has and then in one that writes a decimal
// comma, and requires equal lists. A plain printf of a fraction would give "0,5" in the second
// pass.
TEST(movmeta_items, DecimalCommaLocale)
{
    // The same bytes whatever the process locale.
    std::vector<Items> c_locale;
    for (const Row &r : rows()) {
        MovClipFacts clip = base_clip();
        MovTimelineFacts tl = base_timeline();
        MovMeta m = base_meta();
        r.change(clip, tl, m);
        c_locale.push_back(queued(r.no_clip ? nullptr : &clip, r.no_timeline ? nullptr : &tl, m));
    }
    // A failed setlocale returns null and changes nothing, so leaving the test here does not
    // affect the locale of later tests.
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "de_DE.UTF-8 missing (scripts/install-deps)";
    // Counts along with the second pass, so each row meets its own list from the first.
    size_t k = 0;
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.name);
        MovClipFacts clip = base_clip();
        MovTimelineFacts tl = base_timeline();
        MovMeta m = base_meta();
        r.change(clip, tl, m);
        // EXPECT lets the loop go on after a difference, so the locale is set back below in that
        // case too.
        EXPECT_EQ(queued(r.no_clip ? nullptr : &clip, r.no_timeline ? nullptr : &tl, m),
                  c_locale[k++]);
    }
    // Proof that the locale was really in effect during the pass; without it, equal lists would
    // show nothing. It is formatted before the reset and checked after it.
    char probe[16];
    snprintf(probe, sizeof probe, "%.2f", 29.97);
    setlocale(LC_ALL, "C");
    EXPECT_STREQ(probe, "29,97");
}

TEST(movmeta_items, StoreLinks)
{
    for (const MovStoreLink &l : MOVMETA_STORE_LINKS) {
        // rfind with position 0 can match only at the start, so a result of 0 means the text
        // begins with the prefix. base_items() needs this for its cut of 15 characters.
        EXPECT_EQ(std::string(l.key).rfind("com.orvistudio.", 0), 0u) << l.key;
        EXPECT_EQ(std::string(l.url).rfind("https://", 0), 0u) << l.url;
        EXPECT_GT(strlen(l.url), strlen("https://"));
    }
}

// Combines values that are too long, out of range or not finite in a single write, then looks at
// the items one by one rather than at the whole list.
TEST(movmeta_items, HostileValues)
{
    // Values no clip should carry: each gives a default, a bounded text cut
    // on a character boundary, or no item. The texts fill their fields and
    // end inside a character.
    MovClipFacts clip = base_clip();
    MovTimelineFacts tl = base_timeline();
    std::string big;
    for (int i = 0; i < 200; i++)
        big += "\xE6\x97\xA5"; // 600 bytes
    // memcpy fills the fields to the last byte and leaves no NUL, so a reader has to stop at the
    // field's size. 128 is 42 * 3 + 2, so the last character is cut after two of its three bytes.
    memcpy(clip.make, big.data(), sizeof clip.make);
    memcpy(clip.model, big.data(), sizeof clip.model);
    memcpy(clip.lens, big.data(), sizeof clip.lens);
    // The reciprocal, 1e300, does not fit an integer. Shutter is expected to stop at the largest
    // 64-bit value, and ISO below at the largest 32-bit one.
    clip.exposure_s = 1e-300;
    clip.iso = 1e300;
    // No such latitude exists, so the location item must be missing altogether.
    clip.gps_lat = 1e9;
    clip.focal_mm = NAN;
    clip.width = 0;
    clip.k = NAN;
    // The two bytes C3 A9 form a valid character and stay. FF never occurs in UTF-8 and becomes
    // '?', while the x after it is kept.
    text(clip.level, "uZZ12\xC3\xA9\xFFx");
    tl.capture_fps = 1e300;
    tl.fps_num = INT32_MAX;
    tl.frames = INT32_MIN;
    MovMeta m = base_meta();
    m.ev = NAN;
    m.wb_manual = 1;
    // An infinite manual temperature gives no Temperature item, and no as-shot value in its place.
    m.wb_temp = INFINITY;
    const Items got = queued(&clip, &tl, m);
    std::string brand, model, raw, shutter, iso, fps, frames, camera;
    bool location = false;
    for (const auto &p : got) {
        if (p.first == "com.orvistudio.DeviceBrand")
            brand = p.second;
        if (p.first == "com.orvistudio.DeviceModel")
            model = p.second;
        if (p.first == "com.orvistudio.Camera")
            camera = p.second;
        if (p.first == "com.orvistudio.SourceRaw")
            raw = p.second;
        if (p.first == "com.orvistudio.Shutter")
            shutter = p.second;
        if (p.first == "com.orvistudio.ISO")
            iso = p.second;
        if (p.first == "com.orvistudio.FPS")
            fps = p.second;
        if (p.first == "com.orvistudio.SourceFrames")
            frames = p.second;
        if (p.first.find("ISO6709") != std::string::npos)
            location = true;
        // Checked on each item as a plain substring, so a base text that happened to contain "nan"
        // or "inf" would fail here as well.
        EXPECT_EQ(p.second.find("nan"), std::string::npos) << p.first << " = " << p.second;
        EXPECT_EQ(p.second.find("inf"), std::string::npos) << p.first << " = " << p.second;
        EXPECT_LT(p.second.size(), 1024u) << p.first;
    }
    // A field of 128 bytes: 42 whole characters, then the broken one's first
    // byte as '?' in the last byte of room.
    EXPECT_EQ(brand, big.substr(0, 126) + "?");
    EXPECT_EQ(model, big.substr(0, 126) + "?");
    // 512 is 170 * 3 + 2, so 170 whole characters (510 bytes) and one '?' fit before the NUL. No
    // ID precedes them, because the unique model no longer begins with the changed make and model.
    EXPECT_EQ(camera, big.substr(0, 510) + "?"); // 512 bytes of field
    EXPECT_EQ(shutter, "1/9223372036854775807");
    EXPECT_EQ(iso, "2147483647");
    EXPECT_FALSE(location);
    // The size is missing because of the zero width, and the "(k ...)" part because k is not a
    // number.
    EXPECT_EQ(raw, "12 bit, raw12 log, .lirvo uZZ12\xC3\xA9?x");
    EXPECT_EQ(fps, "9223372036854775807");
    // Only the start is compared: the negative frame count is printed as it is, and the slots are
    // untouched by it.
    EXPECT_EQ(frames.rfind("-2147483648 frames -> 102 slots", 0), 0u) << frames;
    for (const auto &p : got) {
        if (p.first == "com.orvistudio.ConvEV") {
            EXPECT_EQ(p.second, "0");
        }
        EXPECT_NE(p.first, "com.orvistudio.Temperature");
    }
}

TEST(movmeta_text, FloatAndDecimal)
{
    // A whole number keeps ".0", and NaN becomes "0.0". At most nine decimals are used, so 1e-10
    // comes out as zeros and does not read back.
    struct F {
        float v;
        const char *text;
    } floats[] = {{30.0f, "30.0"}, {29.97f, "29.97"},       {0.1f, "0.1"}, {-2.0f, "-2.0"},
                  {5.5f, "5.5"},   {1e-10f, "0.000000000"}, {NAN, "0.0"},  {0.0f, "0.0"}};
    char out[64];
    for (const F &f : floats)
        EXPECT_STREQ(float_text(f.v, out, sizeof out), f.text) << f.text;
    // A third: the shortest text that reads back to the same float.
    const float third = 1.0f / 3.0f;
    float_text(third, out, sizeof out);
    EXPECT_EQ(strtof(out, nullptr), third) << out;
    char shorter[64];
    // The text is "0." and n digits, so its length less 3 asks for one digit fewer. For 0.33333334
    // that is 7 decimals, and 0.3333333 reads back as the neighbouring float.
    snprintf(shorter, sizeof shorter, "%.*f", (int)strlen(out) - 3, (double)third);
    EXPECT_NE(strtof(shorter, nullptr), third) << shorter;
    // Integral beyond 2^63: every digit, then ".0".
    float_text(3e38f, out, sizeof out);
    // 3e38 has 39 digits before the point, and ".0" makes 41 characters.
    EXPECT_EQ(strlen(out), 41u) << out;
    EXPECT_STREQ(out + 39, ".0");
    EXPECT_EQ(strtof(out, nullptr), 3e38f);
    EXPECT_STREQ(float_text(29.97f, out, 3), "29"); // cut like snprintf

    // Four decimals at most, then trailing zeros and a bare point are removed: 0.12345 gives
    // "0.1235" and 2.0 gives "2". Zeros before the point stay, as in "100". A tiny negative value
    // loses its sign, and infinity becomes "0".
    struct D {
        double v;
        const char *text;
    } decimals[] = {{1.5, "1.5"},     {2.0, "2"},       {0.00004, "0"},
                    {-0.00004, "0"},  {29.97, "29.97"}, {0.12345, "0.1235"},
                    {-1.25, "-1.25"}, {100, "100"},     {INFINITY, "0"}};
    for (const D &d : decimals)
        EXPECT_STREQ(trimmed_decimal(d.v, out, sizeof out), d.text) << d.text;
}

TEST(movmeta_text, JsonLookups)
{
    // size is the room for the output with its NUL. In a room of 5, "ab" and a two-byte character
    // just fit, while a three-byte one does not. Copying stops there, so the "c" behind it is not
    // moved up.
    struct T {
        const char *json;
        size_t size;
        const char *text;
    } texts[] = {
        {"{\"k\":\"a\\nb\"}", 64, "a\nb"},
        {"{\"k\":\"\\u00e9\"}", 64, "\xC3\xA9"},
        {"{\"k\":\"\\u65e5\"}", 64, "\xE6\x97\xA5"},
        {"{\"k\":\"a\\\"b\\\\c\\/d\"}", 64, "a\"b\\c/d"},
        {"{\"k\":\"ab\\u65e5\"}", 5, "ab"}, // the escape does not fit
        {"{\"k\":\"ab\\u65e5c\"}", 5, "ab"},
        {"{\"k\":\"ab\\u00e9\"}", 5, "ab\xC3\xA9"},
        {"{\"k\":\"ab\xE6\x97\xA5\"}", 5, "ab"}, // a raw character is not split
        {"{\"k\":\"\\uZZ12\"}", 64, "uZZ12"},    // bad digits: the pair's second character
        {"{\"k\":\"\\u12\"}", 64, "u12"},
        {"{\"k\":\"\\ud83d\\ude00\"}", 64, "??"}, // surrogate halves
        {"{\"k\":\"a\\u0000b\"}", 64, "ab"},
        {"{\"k\":12}", 64, ""}, // not a string
        {"{\"k\":[\"a\"]}", 64, ""},
        {"{\"kk\":\"a\"}", 64, ""},
        {"{\"k\": \"spaced\"}", 64, "spaced"},
        {"{\"k\":\"unterminated", 64, "unterminated"},
        {"{\"k\":\"end\\", 64, "end"},
        {"{\"k\":\"first\",\"k\":\"second\"}", 64, "first"},
    };
    char out[64];
    for (const T &t : texts) {
        SCOPED_TRACE(t.json);
        // Fills the buffer with a letter, so a result that lacks its NUL, or an old text left in
        // place, does not pass.
        memset(out, 'Z', sizeof out);
        EXPECT_STREQ(json_get_text(t.json, "k", out, t.size), t.text);
    }
    EXPECT_STREQ(json_get_text(nullptr, "k", out, sizeof out), "");
    EXPECT_EQ(json_get_text("{\"k\":\"x\"}", "k", nullptr, 0), nullptr);

    // The default of 7 differs from what a wrong parse would give, such as 12 for the string "12".
    // A value too large for a double also yields the default, but 1e300 is finite and is returned.
    // The key is found inside nested objects too.
    struct N {
        const char *json;
        double def;
        double value;
    } numbers[] = {
        {"{\"k\":12.5}", 0, 12.5}, {"{\"a\":{\"b\":{\"k\":-3e2}}}", 0, -300}, // nested
        {"{\"k\":\"12\"}", 7, 7},                                             // a string
        {"{\"k\":[1]}", 7, 7},     {"{\"k\":{\"x\":1}}", 7, 7},
        {"{\"x\":1}", 7, 7}, // missing
        {"{\"k\":true}", 7, 7},    {"{\"k\":nan}", 7, 7},
        {"{\"k\":1e999}", 7, 7},   {"{\"k\":1e300}", 7, 1e300},
        {"{\"k\": 4}", 0, 4},      {"{\"k\":}", 7, 7},
    };
    for (const N &n : numbers)
        EXPECT_EQ(json_get_number(n.json, "k", n.def), n.value) << n.json;
    EXPECT_EQ(json_get_number(nullptr, "k", 5), 5);
}

// Sets each time zone for the process and compares ConvDate with what the system's date command
// prints for the same second.
TEST(movmeta_date, TimeZones)
{
    struct Z {
        const char *tz;
        long long t;
        const char *offset;
    } zones[] = {
        {"UTC", 1751371200, "+00:00"},              // 2025-07-01 12:00 UTC
        {"Europe/Berlin", 1751371200, "+02:00"},    // summer time
        {"Europe/Berlin", 1735732800, "+01:00"},    // 2025-01-01 12:00 UTC
        {"America/St_Johns", 1751371200, "-02:30"}, // summer time
        {"Asia/Kolkata", 1751371200, "+05:30"},
    };
    const char *old = getenv("TZ");
    // Copied, because the pointer from getenv may no longer be valid once setenv has changed the
    // variable.
    const std::string saved = old ? old : "";
    for (const Z &z : zones) {
        SCOPED_TRACE(std::string(z.tz) + " " + std::to_string(z.t));
        setenv("TZ", z.tz, 1);
        // Makes the C library read the changed TZ.
        tzset();
        MovMeta m{};
        // The 999 ms must be cut off. Rounding would give the next second and differ from the date
        // command.
        m.time_ms = z.t * 1000 + 999;
        std::string date;
        for (const auto &p : queued(nullptr, nullptr, m))
            if (p.first == "com.orvistudio.ConvDate")
                date = p.second;
        std::string want;
        // The command gets its zone on its own command line and prints no offset; that comes from
        // the table. For Berlin in July, 12:00 UTC gives "2025-07-01T14:00:00" and then "+02:00".
        ASSERT_EQ(vxtest::run("TZ=" + std::string(z.tz) + " date -d @" + std::to_string(z.t) +
                                  " +%Y-%m-%dT%H:%M:%S",
                              &want),
                  0);
        while (!want.empty() && (want.back() == '\n' || want.back() == '\r'))
            want.pop_back();
        EXPECT_EQ(date, want + z.offset);
    }
    // An unset TZ is not the same as an empty one, so it is unset again rather than set to "".
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    // With time_ms at 0 no date is written, which the fixed lists of the table test depend on.
    MovMeta m{};
    for (const auto &p : queued(nullptr, nullptr, m))
        EXPECT_NE(p.first, "com.orvistudio.ConvDate");
}

namespace
{

// A .lirvo clip with sound written by the writer, opened like the converter
// does.
struct LirvoClip {
    // Members are destroyed after the destructor's body has run, so the clip and its descriptor
    // are closed while the directory still exists.
    vxtest::TempDir dir;
    int fd = -1;
    // A value that stays only if clip_open was not reached. The tests assert that rc is 0 before
    // they use ctx.
    int rc = -99;
    ClipContext ctx{};
    LirvoClip()
    {
        LwClipSpec s;
        // ASSERT cannot be used in a constructor, so failures are recorded here and the caller
        // stops on rc.
        EXPECT_EQ(lw_preset("clean", &s), 0);
        s.frames = 6;
        // The sound gives the report comparison audio values that are not zero.
        s.audio = true;
        const std::string path = dir.file("clip.lirvo");
        LwManifest m;
        char err[256] = "";
        EXPECT_EQ(lw_write_clip(path.c_str(), s, &m, err, sizeof err), 0) << err;
        fd = vxtest::open_read(path);
        rc = clip_open(&ctx, fd, CLIP_OPEN_LIRVO, nullptr);
    }
    // A copy would close the same clip and descriptor a second time.
    LirvoClip(const LirvoClip &) = delete;
    ~LirvoClip()
    {
        // The clip goes before the descriptor it was opened on.
        clip_close(&ctx);
        if (fd >= 0)
            close(fd);
    }
};

// A RAW-ZIP clip whose camera texts hold a quote and a tab, with exposure,
// lens, GPS and an as-shot white.
RzSpec camera_spec()
{
    RzSpec s;
    s.count = 3;
    EXPECT_TRUE(dngb_preset("full", &s.dng));
    s.dng.timecodes.clear();
    s.dng.private_data.clear();
    // Both characters have to be escaped in JSON, so the report holds a different text from the
    // facts until it is read back.
    s.dng.make = "A\"B\tC";
    s.dng.model = "Model";
    s.dng.unique_camera_model = "A\"B\tC Model CODE 12345";
    s.dng.as_shot_neutral = {0.5, 1, 0.75};
    s.dng.iso = 400;
    // Has no exact binary or short decimal form, so it also tests that facts and report agree to
    // the last digit.
    s.dng.exposure_time = 1.0 / 60;
    s.dng.focal_length = 5.55;
    s.dng.gps = true;
    s.dng.gps_altitude = true;
    s.dng.latitude = -33.875;
    s.dng.longitude = 151.2;
    s.dng.altitude = 35.25;
    return s;
}

// Lets unique_ptr release the report texts with free instead of delete.
struct FreeText {
    void operator()(char *p) const { free(p); }
};

// The facts of a clip against the values its metadata and timeline reports
// print: the same texts, the same numbers.
void expect_facts_as_reports(ClipContext *ctx, int timing)
{
    Timeline tl{};
    // ASSERT leaves only this helper; the calling test goes on with its next checks.
    ASSERT_EQ(timeline_build(&tl, ctx, timing), 0) << tl.error;
    MovClipFacts c;
    MovTimelineFacts t;
    movmeta_clip_facts(ctx, &c);
    movmeta_timeline_facts(&tl, &t);
    std::unique_ptr<char, FreeText> cj(clip_meta_json(ctx)), tj(timeline_json(&tl, 0));
    // The facts and the report text are taken before this. t.timing is compared further down, so
    // it must point to text that does not belong to the timeline.
    timeline_free(&tl);
    ASSERT_TRUE(cj && tj);
    // Keys such as "rate" and "format" are searched from here on, so a key of the same name
    // earlier in the report cannot be picked up. The pointer lies inside tj and is valid as long
    // as tj is.
    const char *audio = strstr(tj.get(), "\"audio\":{");
    ASSERT_NE(audio, nullptr);

    struct TextKey {
        const char *key;
        const char *facts;
        size_t bytes;
    } texts[] = {{"make", c.make, sizeof c.make},
                 {"model", c.model, sizeof c.model},
                 {"uniqueModel", c.unique_model, sizeof c.unique_model},
                 {"software", c.software, sizeof c.software},
                 {"lensModel", c.lens, sizeof c.lens},
                 {"cAppVersion", c.app_version, sizeof c.app_version},
                 {"vxLevel", c.level, sizeof c.level}};
    for (const TextKey &k : texts) {
        SCOPED_TRACE(k.key);
        char report[600], clean[600];
        // Both sides get the field's own size as room, so a long text is cut at the same place.
        // The buffers of 600 bytes must be at least as large as the largest field.
        json_get_text(cj.get(), k.key, report, k.bytes);
        // The facts hold the clip's raw bytes, while the report holds cleaned text. Cleaning the
        // facts' side first makes the two comparable.
        json_clean_field(clean, k.bytes, k.facts, k.bytes);
        EXPECT_STREQ(clean, report);
    }
    struct NumberKey {
        const char *json;
        const char *key;
        double facts;
    } numbers[] = {
        {cj.get(), "focal", c.focal_mm},
        {cj.get(), "iso", c.iso},
        {cj.get(), "exposure", c.exposure_s},
        {cj.get(), "asShotOk", (double)c.as_shot_ok},
        {cj.get(), "asShotTemp", c.as_shot_temp},
        {cj.get(), "asShotTint", c.as_shot_tint},
        {cj.get(), "width", c.width},
        {cj.get(), "height", c.height},
        {cj.get(), "bps", c.bps},
        {cj.get(), "vxRawBits", (double)c.raw_bits},
        {cj.get(), "vxRawLog", (double)c.raw_log},
        {cj.get(), "vxK", c.k},
        {cj.get(), "vxLost", (double)c.lost},
        {cj.get(), "cAudioStretch", c.audio_stretch},
        {cj.get(), "warp", (double)c.warp},
        {cj.get(), "gps", (double)c.gps},
        {cj.get(), "gpsLat", c.gps_lat},
        {cj.get(), "gpsLon", c.gps_lon},
        {cj.get(), "gpsAlt", (double)c.gps_alt},
        {cj.get(), "gpsAltM", c.gps_alt_m},
        {tj.get(), "captureFps", t.capture_fps},
        {tj.get(), "fpsNum", (double)t.fps_num},
        {tj.get(), "fpsDen", (double)t.fps_den},
        {tj.get(), "slots", (double)t.slots},
        {tj.get(), "gridSlots", (double)t.grid_slots},
        {tj.get(), "frames", (double)t.frames},
        {tj.get(), "goodFrames", (double)t.good_frames},
        {tj.get(), "repeats", (double)t.repeats},
        {tj.get(), "leadFill", (double)t.lead_fill},
        {tj.get(), "badFrames", (double)t.bad_frames},
        {tj.get(), "gaps", (double)t.gaps},
        {tj.get(), "speedChanged", (double)t.speed_changed},
        {audio, "kind", (double)t.audio_kind},
        {audio, "format", (double)t.audio_format},
        {audio, "bits", (double)t.audio_bits},
        {audio, "rate", (double)t.audio_rate},
        {audio, "channels", (double)t.audio_channels},
    };
    // Compared exactly, without a tolerance: the facts must carry the same value that the report's
    // digits read back to. A key the report leaves out reads as 0, like a fact that is not set.
    for (const NumberKey &k : numbers)
        EXPECT_EQ(json_get_number(k.json, k.key, 0), k.facts) << k.key;
    char timing[64];
    EXPECT_STREQ(json_get_text(tj.get(), "timing", timing, sizeof timing), t.timing);
}

} // namespace

TEST(movmeta_facts, AgreeWithClipReports)
{
    {
        SCOPED_TRACE("RAW-ZIP clip");
        cliptest::Clip clip(camera_spec(), CLIP_OPEN_LIRVO);
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        // The two clips use different timings, grid here and shot below, so the timing text is
        // compared for both.
        expect_facts_as_reports(&clip.ctx, TIMELINE_GRID);
        MovClipFacts c;
        movmeta_clip_facts(&clip.ctx, &c);
        // The facts keep the quote and the tab as they are in the clip, without JSON escapes. This
        // and the next two checks also show that the comparison above did not merely match empty
        // values.
        EXPECT_STREQ(c.make, "A\"B\tC");
        EXPECT_EQ(c.as_shot_ok, 1);
        EXPECT_EQ(c.gps, 1);
    }
    {
        SCOPED_TRACE(".lirvo clip with sound");
        LirvoClip clip;
        ASSERT_EQ(clip.rc, 0) << clip.ctx.error;
        expect_facts_as_reports(&clip.ctx, TIMELINE_SHOT);
        MovClipFacts c;
        movmeta_clip_facts(&clip.ctx, &c);
        // Makes sure that the .lirvo fields are filled, since two empty records would agree as
        // well.
        EXPECT_GT(c.raw_bits, 0);
        EXPECT_STRNE(c.level, "");
    }
    // Without a clip or a timeline: zeros.
    MovClipFacts c;
    // Neither record is initialised, so the calls with null must write the fields themselves.
    MovTimelineFacts t;
    movmeta_clip_facts(nullptr, &c);
    movmeta_timeline_facts(nullptr, &t);
    EXPECT_STREQ(c.make, "");
    EXPECT_EQ(t.timing, nullptr);
}

TEST(movmeta_text, CleanField)
{
    // room counts the NUL, so 5 leaves four bytes of text and 1 leaves none. Quotes and control
    // characters pass unchanged; bytes that are not kept as a character become one '?' each.
    struct Case {
        const char *name;
        std::string in;
        size_t room;
        std::string out;
    } cases[] = {
        {"plain, quote, tab, control", "A\"B\tC\x01", 64, "A\"B\tC\x01"},
        {"2- and 3-byte sequences stay", "\xC3\xA9\xE6\x97\xA5", 64, "\xC3\xA9\xE6\x97\xA5"},
        {"4-byte sequence: every byte '?'", "x\xF0\x9F\x98\x80y", 64, "x????y"},
        {"surrogate", "\xED\xA0\x80", 64, "???"},
        {"sequence cut by the end", "a\xE6\x97", 64, "a??"},
        {"a character that does not fit is left out", "ab\xE6\x97\xA5", 5, "ab"},
        {"room 1: nothing", "abc", 1, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Four bytes more than the function is told about, filled with 'Z'. The one right after
        // the room must still be there afterwards, which shows that the output stayed within
        // bounds.
        std::vector<char> out(c.room + 4, 'Z');
        EXPECT_EQ(json_clean_field(out.data(), c.room, c.in.c_str(), c.in.size()), out.data());
        EXPECT_EQ(std::string(out.data()), c.out);
        EXPECT_EQ(out[c.room], 'Z');
    }
    // A fixed field without its NUL is read up to its size.
    const char field[4] = {'a', 'b', 'c', 'd'};
    char out[16];
    // Told that the field has 3 bytes, the function must not read the fourth, and it adds the NUL
    // itself.
    EXPECT_STREQ(json_clean_field(out, sizeof out, field, 3), "abc");
    EXPECT_STREQ(json_clean_field(out, sizeof out, nullptr, 3), "");
}
