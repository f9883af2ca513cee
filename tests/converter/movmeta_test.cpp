// The movie's metadata items: a table of clip JSON, timeline JSON and MovMeta
// rows against the whole ordered list queued on the writer (also under a
// decimal-comma locale), hostile JSON values, the number and lookup helpers,
// and the conversion date under several time zones.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "converter/movmeta/movmeta.h"
#include "tests/support/test_util.h"

namespace
{

using Items = std::vector<std::pair<std::string, std::string>>;

// The items queued on a writer by movmeta_write.
Items queued(const char *clip, const char *timeline, const MovMeta &mm)
{
    vxtest::TempDir dir;
    vx_mov *m = nullptr;
    EXPECT_EQ(vx_mov_create(&m, dir.file("m.mov").c_str()), 0);
    Items out;
    if (!m)
        return out;
    movmeta_write(m, clip, timeline, &mm);
    for (u32 i = 0; i < m->item_count; i++)
        out.push_back({m->items[i].key, m->items[i].value});
    vx_mov_discard(m);
    return out;
}

// The clip JSON with one value replaced (raw JSON text), removed (null) or
// added at the end.
std::string with(std::string json, const std::string &key, const char *raw)
{
    const std::string k = "\"" + key + "\":";
    size_t p = json.find(k);
    if (p != std::string::npos) {
        size_t e = p + k.size();
        if (json[e] == '"') {
            e++;
            while (json[e] != '"')
                e += json[e] == '\\' ? 2 : 1;
            e++;
        } else if (json[e] == '{') {
            e = json.find('}', e) + 1;
        } else {
            e = json.find_first_of(",}", e);
        }
        if (raw) {
            json.replace(p + k.size(), e - p - k.size(), raw);
        } else {
            size_t b = p, end = e;
            if (json[end] == ',')
                end++;
            else if (json[b - 1] == ',')
                b--;
            json.erase(b, end - b);
        }
    } else if (raw) {
        json.insert(json.size() - 1, "," + k + raw);
    }
    return json;
}

const std::string CLIP =
    "{\"firstOk\":1,\"make\":\"Make\",\"model\":\"Model\",\"uniqueModel\":\"Make Model CODE "
    "12345\","
    "\"software\":\"sw 1\",\"reel\":\"\",\"lensModel\":\"Lens "
    "5mm\",\"cAppVersion\":\"2.1\",\"width\":4000,"
    "\"height\":3000,\"bps\":12,\"iso\":400,\"exposure\":0.02,\"fnumber\":1.8,\"focal\":5.5,"
    "\"asShotOk\":1,\"asShotTemp\":5600.4,\"asShotTint\":10.20,\"warp\":1,\"gainMaps\":4,\"gps\":1,"
    "\"gpsLat\":48.8583701,\"gpsLon\":2.2944813,\"gpsAlt\":1,\"gpsAltM\":35.25,\"cAudioStretch\":0."
    "000000,"
    "\"container\":\"lirvo\",\"vxLevel\":\"HQ\",\"vxK\":0.500,\"vxRawBits\":12,\"vxRawLog\":1,"
    "\"vxLost\":0}";
const std::string TIMELINE =
    "{\"frames\":100,\"slots\":102,\"repeats\":2,\"leadFill\":0,\"badFrames\":0,\"goodFrames\":100,"
    "\"fps\":30.000000,\"fpsNum\":30,\"fpsDen\":1,\"captureFps\":30.000000,\"speedChanged\":0,"
    "\"timing\":\"grid\",\"gridSlots\":102,\"gaps\":0,"
    "\"audio\":{\"kind\":4,\"offer\":1,\"rate\":48000,\"channels\":2,\"format\":1,\"bits\":16}}";

MovMeta base_meta()
{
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
    m.warp = 100;
    m.vignette = 50;
    m.gain_map = 1;
    m.codec_profile = "CineForm 422";
    m.encoder = "cfenc avx2";
    m.depth = 10;
    m.bitrate = 250e6;
    m.audio_codec = "pcm";
    m.audio_rate = 48000;
    m.software = "vxconv 0.1";
    m.device = "Linux, avx2";
    return m;
}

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
    return k == "ISO6709" ? "com.apple.quicktime.location.ISO6709" : "com.orvistudio." + k;
}

Items base_items()
{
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
    for (const MovStoreLink &l : MOVMETA_STORE_LINKS)
        v.push_back({std::string(l.key).substr(15), l.url});
    v.push_back({"ISO6709", "+48.85837+002.29448+0035.0CRSWGS_84/"});
    return v;
}

// The base list with items replaced, removed (null) or inserted in order.
Items expected(const std::vector<std::pair<std::string, const char *>> &changes)
{
    Items v = base_items();
    for (const auto &c : changes) {
        auto it =
            std::find_if(v.begin(), v.end(), [&](const auto &p) { return p.first == c.first; });
        if (it != v.end()) {
            if (c.second)
                it->second = c.second;
            else
                v.erase(it);
            continue;
        }
        if (!c.second)
            continue;
        auto rank = [](const std::string &k) {
            for (size_t i = 0; i < sizeof ORDER / sizeof *ORDER; i++)
                if (k == ORDER[i])
                    return i;
            return (size_t)999;
        };
        auto at = std::find_if(v.begin(), v.end(),
                               [&](const auto &p) { return rank(p.first) > rank(c.first); });
        v.insert(at, {c.first, c.second});
    }
    for (auto &p : v)
        p.first = full_key(p.first);
    return v;
}

struct Row {
    const char *name;
    std::function<void(std::string &clip, std::string &timeline, MovMeta &m)> change;
    std::vector<std::pair<std::string, const char *>> items;
    bool no_clip = false, no_timeline = false;
};

std::vector<Row> rows()
{
    using S = std::string;
    return {
        {"base", [](S &, S &, MovMeta &) {}, {}},
        {"no make: no brand, no code parsing",
         [](S &c, S &, MovMeta &) { c = with(c, "make", nullptr); },
         {{"DeviceBrand", nullptr}, {"DeviceModel", "Model"}, {"Camera", "Lens 5mm"}}},
        {"unique model not starting with \"make model \"",
         [](S &c, S &, MovMeta &) { c = with(c, "uniqueModel", "\"Make ModelX CODE 12345\""); },
         {{"DeviceModel", "Model"}, {"Camera", "Lens 5mm"}}},
        {"unique model with two words after the make",
         [](S &c, S &, MovMeta &) { c = with(c, "uniqueModel", "\"Make Model CODE\""); },
         {{"DeviceModel", "Model"}, {"Camera", "Lens 5mm"}}},
        {"captureFps 29.97",
         [](S &, S &t, MovMeta &) {
             t = with(t, "captureFps", "29.970000");
             t = with(t, "fpsNum", "30000");
             t = with(t, "fpsDen", "1001");
         },
         {{"SourceFrames", "100 frames -> 102 slots (repeats 2, lead 0, bad 0), shot 29.97 fps, "
                           "shown 30000/1001 fps"}}},
        {"no capture rate: the fraction",
         [](S &, S &t, MovMeta &) {
             t = with(t, "captureFps", "0.000000");
             t = with(t, "fpsNum", "24000");
             t = with(t, "fpsDen", "1001");
         },
         {{"FPS", "24"},
          {"RealAvgFPS", "24.0"},
          {"SourceFrames", "100 frames -> 102 slots (repeats 2, lead 0, bad 0), shot 0 fps, shown "
                           "24000/1001 fps"}}},
        {"as shot without asShotOk",
         [](S &c, S &, MovMeta &) { c = with(c, "asShotOk", "0"); },
         {{"Temperature", nullptr}, {"ConvWB", "as shot"}}},
        {"as-shot tint 0.4",
         [](S &c, S &, MovMeta &) { c = with(c, "asShotTint", "0.40"); },
         {{"Temperature", "5600K"}, {"ConvWB", "as shot (5600K)"}}},
        {"manual 4300K -3",
         [](S &, S &, MovMeta &m) {
             m.wb_manual = 1;
             m.wb_temp = 4300;
             m.wb_tint = -3.2;
         },
         {{"WB", "manual"}, {"Temperature", "4300K -3"}, {"ConvWB", "4300K -3"}}},
        {"exposure 0.0166",
         [](S &c, S &, MovMeta &) { c = with(c, "exposure", "0.0166"); },
         {{"Shutter", "1/60"}}},
        {"exposure 2 s",
         [](S &c, S &, MovMeta &) { c = with(c, "exposure", "2"); },
         {{"Shutter", "2s"}}},
        {"exposure 1.5 s",
         [](S &c, S &, MovMeta &) { c = with(c, "exposure", "1.5"); },
         {{"Shutter", "1.5s"}}},
        {"no ISO, no exposure",
         [](S &c, S &, MovMeta &) {
             c = with(c, "iso", "0");
             c = with(c, "exposure", nullptr);
         },
         {{"ISO", nullptr}, {"Shutter", nullptr}}},
        {"GPS south-west without altitude",
         [](S &c, S &, MovMeta &) {
             c = with(c, "gpsLat", "-33.8688197");
             c = with(c, "gpsLon", "-151.2092913");
             c = with(c, "gpsAlt", "0");
         },
         {{"ISO6709", "-33.86882-151.20929/"}}},
        {"GPS below sea level",
         [](S &c, S &, MovMeta &) { c = with(c, "gpsAltM", "-12.50"); },
         {{"ISO6709", "+48.85837+002.29448-0013.0CRSWGS_84/"}}},
        {"no GPS", [](S &c, S &, MovMeta &) { c = with(c, "gps", "0"); }, {{"ISO6709", nullptr}}},
        {"warp 0 in the clip",
         [](S &c, S &, MovMeta &) { c = with(c, "warp", "0"); },
         {{"ConvDistortion", "none in source"}}},
        {"warp setting off", [](S &, S &, MovMeta &m) { m.warp = 0; }, {{"ConvDistortion", "off"}}},
        {"warp 50 %",
         [](S &, S &, MovMeta &m) { m.warp = 50; },
         {{"ConvDistortion", "WarpRectilinear, per frame, 50 %"}}},
        {"no lens: focal after the ID",
         [](S &c, S &, MovMeta &) { c = with(c, "lensModel", "\"\""); },
         {{"Camera", "ID 12345 | 5.5mm"}}},
        {"no lens, no ID: focal alone",
         [](S &c, S &, MovMeta &) {
             c = with(c, "lensModel", "\"\"");
             c = with(c, "uniqueModel", "\"\"");
         },
         {{"DeviceModel", "Model"}, {"Camera", "5.5mm"}}},
        {"no lens, no focal, no ID",
         [](S &c, S &, MovMeta &) {
             c = with(c, "lensModel", "\"\"");
             c = with(c, "uniqueModel", "\"x\"");
             c = with(c, "focal", "0");
         },
         {{"DeviceModel", "Model"}, {"Camera", nullptr}}},
        {"version from software",
         [](S &c, S &, MovMeta &) { c = with(c, "cAppVersion", "\"\""); },
         {{"Version", "sw 1"}}},
        {"speed changed",
         [](S &, S &t, MovMeta &) {
             t = with(t, "speedChanged", "1");
             t = with(t, "captureFps", "120.000000");
             t = with(t, "fpsNum", "24");
         },
         {{"FPS", "120"},
          {"RealAvgFPS", "120.0"},
          {"TargetFPS", "24.0"},
          {"SourceFrames",
           "100 frames -> 102 slots (repeats 2, lead 0, bad 0), shot 120 fps, shown 24 fps"}}},
        {"dropped frames from slots without gridSlots",
         [](S &, S &t, MovMeta &) {
             t = with(t, "gridSlots", nullptr);
             t = with(t, "slots", "105");
         },
         {{"DroppedFrames", "5"},
          {"SourceFrames",
           "100 frames -> 105 slots (repeats 2, lead 0, bad 0), shot 30 fps, shown 30 fps"}}},
        {"more good frames than slots",
         [](S &, S &t, MovMeta &) { t = with(t, "goodFrames", "200"); },
         {{"DroppedFrames", "0"}}},
        {"SourceRaw linear, lost frames",
         [](S &c, S &, MovMeta &) {
             c = with(c, "vxRawLog", "0");
             c = with(c, "vxLost", "3");
         },
         {{"SourceRaw", "4000x3000, 12 bit, raw12 linear, .lirvo HQ (k 0.5), lost 3 frames"}}},
        {"SourceRaw without sizes, raw type, level and k",
         [](S &c, S &, MovMeta &) {
             c = with(c, "width", "0");
             c = with(c, "bps", "0");
             c = with(c, "vxRawBits", "0");
             c = with(c, "vxLevel", "\"\"");
             c = with(c, "vxK", "0.000");
         },
         {{"SourceRaw", ".lirvo"}}},
        {"SourceRaw bits only, k 1.25",
         [](S &c, S &, MovMeta &) {
             c = with(c, "width", "0");
             c = with(c, "vxRawBits", "0");
             c = with(c, "vxK", "1.250");
         },
         {{"SourceRaw", "12 bit, .lirvo HQ (k 1.25)"}}},
        {"SourceAudio WAV float",
         [](S &, S &t, MovMeta &) {
             t = with(t, "audio",
                      "{\"kind\":1,\"rate\":96000,\"channels\":1,\"format\":3,\"bits\":32}");
         },
         {{"SourceAudio", "WAV float 32 bit, 96000 Hz, 1 ch"}}},
        {"SourceAudio WAV PCM with stretch",
         [](S &c, S &t, MovMeta &) {
             t = with(t, "audio",
                      "{\"kind\":1,\"rate\":48000,\"channels\":2,\"format\":1,\"bits\":24}");
             c = with(c, "cAudioStretch", "1.250000");
         },
         {{"SourceAudio", "WAV PCM 24 bit, 48000 Hz, 2 ch, AudioStretch 1.25"}}},
        {"SourceAudio m4a",
         [](S &, S &t, MovMeta &) {
             t = with(t, "audio",
                      "{\"kind\":2,\"rate\":44100,\"channels\":2,\"format\":0,\"bits\":0}");
         },
         {{"SourceAudio", "m4a AAC, 44100 Hz, 2 ch"}}},
        {"SourceAudio other",
         [](S &, S &t, MovMeta &) {
             t = with(t, "audio", "{\"kind\":3,\"rate\":0,\"channels\":0,\"format\":0,\"bits\":0}");
         },
         {{"SourceAudio", "other"}}},
        {"SourceAudio none",
         [](S &, S &t, MovMeta &) {
             t = with(t, "audio",
                      "{\"kind\":0,\"rate\":48000,\"channels\":2,\"format\":1,\"bits\":16}");
         },
         {{"SourceAudio", "none"}}},
        {"SourceAudio without the object: the keys outside it do not count",
         [](S &, S &t, MovMeta &) {
             t = with(t, "audio", nullptr);
             t = with(t, "kind", "4");
         },
         {{"SourceAudio", "none"}}},
        {"ConvTiming shot with gaps",
         [](S &, S &t, MovMeta &) {
             t = with(t, "timing", "\"shot\"");
             t = with(t, "gaps", "3");
         },
         {{"ConvTiming", "as shot (SENSOR_TIMESTAMP, variable frame rate, 3 gaps)"}}},
        {"ConvTiming shot",
         [](S &, S &t, MovMeta &) { t = with(t, "timing", "\"shot\""); },
         {{"ConvTiming", "as shot (SENSOR_TIMESTAMP, variable frame rate)"}}},
        {"ConvTiming ignore",
         [](S &, S &t, MovMeta &) { t = with(t, "timing", "\"ignore\""); },
         {{"ConvTiming", "frame-rate grid, dropped frames ignored"}}},
        {"ConvTiming other text",
         [](S &, S &t, MovMeta &) { t = with(t, "timing", "\"variable\""); },
         {{"ConvTiming", "variable"}}},
        {"ConvEV 0", [](S &, S &, MovMeta &m) { m.ev = 0; }, {{"ConvEV", "0"}}},
        {"ConvEV -1.25", [](S &, S &, MovMeta &m) { m.ev = -1.25; }, {{"ConvEV", "-1.25"}}},
        {"LUT with an empty name",
         [](S &, S &, MovMeta &m) {
             m.lut_name = "";
             m.lut_sha256 = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
         },
         {{"ConvLUT",
           "LUT, sha256 0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}}},
        {"LUT name only",
         [](S &, S &, MovMeta &m) { m.lut_name = "look.cube"; },
         {{"ConvLUT", "look.cube"}}},
        {"Rec709 profile, limited range, crop",
         [](S &, S &, MovMeta &m) {
             m.profile = "Rec709";
             m.limited_range = 1;
             m.crop_width = 4000;
             m.crop_height = 2250;
         },
         {{"Curve", "Rec709"},
          {"ConvProfile", "Rec709: BT.709, SDR, limited"},
          {"ConvSize", "4000x3000 -> 3840x2160 (center crop of 4000x2250)"}}},
        {"no profile, no filter, no size",
         [](S &, S &, MovMeta &m) {
             m.profile = nullptr;
             m.filter = "";
             m.output_width = 0;
         },
         {{"Curve", nullptr},
          {"ConvProfile", ", full range"},
          {"ConvFilter", "box"},
          {"ConvSize", nullptr}}},
        {"vignette off, noise reduction, hot pixels without a model",
         [](S &, S &, MovMeta &m) {
             m.vignette = 0;
             m.nr_strength = 40;
             m.nr_model = "model 3";
             m.hot = 1;
             m.hot_count = -1;
         },
         {{"ConvVignette", "off"}, {"ConvNR", "40 %, model 3"}, {"ConvHotPixels", "no map"}}},
        {"no gain maps, hot pixel map",
         [](S &, S &, MovMeta &m) {
             m.gain_map = 0;
             m.hot = 1;
             m.hot_count = 17;
         },
         {{"ConvVignette", "none in source"}, {"ConvHotPixels", "map, 17 px"}}},
        {"codec without encoder, bit rate and depth; no sound",
         [](S &, S &, MovMeta &m) {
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
         [](S &, S &, MovMeta &m) {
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
         [](S &, S &, MovMeta &m) {
             m.codec_profile = nullptr;
             m.audio_codec = nullptr;
         },
         {{"Codec", nullptr}, {"ConvCodec", nullptr}, {"ConvAudio", nullptr}}},
        {"both JSON texts null: only the items that need neither",
         [](S &, S &, MovMeta &) {},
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
        {"timeline null",
         [](S &, S &, MovMeta &) {},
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

TEST(movmeta_items, Table)
{
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.name);
        std::string clip = CLIP, tl = TIMELINE;
        MovMeta m = base_meta();
        r.change(clip, tl, m);
        const Items got =
            queued(r.no_clip ? nullptr : clip.c_str(), r.no_timeline ? nullptr : tl.c_str(), m);
        const Items want = expected(r.items);
        EXPECT_EQ(got.size(), want.size());
        for (size_t i = 0; i < got.size() || i < want.size(); i++) {
            const auto g =
                i < got.size() ? got[i] : std::make_pair(std::string("-"), std::string("-"));
            const auto w =
                i < want.size() ? want[i] : std::make_pair(std::string("-"), std::string("-"));
            if (g != w) {
                ADD_FAILURE() << "item " << i << ": got " << g.first << " = " << g.second
                              << "; want " << w.first << " = " << w.second;
                break;
            }
        }
    }
}

TEST(movmeta_items, DecimalCommaLocale)
{
    // The same bytes whatever the process locale.
    std::vector<Items> c_locale;
    for (const Row &r : rows()) {
        std::string clip = CLIP, tl = TIMELINE;
        MovMeta m = base_meta();
        r.change(clip, tl, m);
        c_locale.push_back(
            queued(r.no_clip ? nullptr : clip.c_str(), r.no_timeline ? nullptr : tl.c_str(), m));
    }
    ASSERT_NE(setlocale(LC_ALL, "de_DE.UTF-8"), nullptr)
        << "de_DE.UTF-8 missing (scripts/install-deps)";
    size_t k = 0;
    for (const Row &r : rows()) {
        SCOPED_TRACE(r.name);
        std::string clip = CLIP, tl = TIMELINE;
        MovMeta m = base_meta();
        r.change(clip, tl, m);
        EXPECT_EQ(
            queued(r.no_clip ? nullptr : clip.c_str(), r.no_timeline ? nullptr : tl.c_str(), m),
            c_locale[k++]);
    }
    char probe[16];
    snprintf(probe, sizeof probe, "%.2f", 29.97);
    setlocale(LC_ALL, "C");
    EXPECT_STREQ(probe, "29,97");
}

TEST(movmeta_items, StoreLinks)
{
    for (const MovStoreLink &l : MOVMETA_STORE_LINKS) {
        EXPECT_EQ(std::string(l.key).rfind("com.orvistudio.", 0), 0u) << l.key;
        EXPECT_EQ(std::string(l.url).rfind("https://", 0), 0u) << l.url;
        EXPECT_GT(strlen(l.url), strlen("https://"));
    }
}

TEST(movmeta_items, HostileValues)
{
    // Values no clip should carry: each gives a default, a bounded text cut
    // on a character boundary, or no item.
    std::string clip = CLIP, tl = TIMELINE;
    std::string big;
    for (int i = 0; i < 120; i++)
        big += "\xE6\x97\xA5"; // 360 bytes
    clip = with(clip, "make", ("\"" + big + "\"").c_str());
    clip = with(clip, "model", ("\"" + big + "\"").c_str());
    clip = with(clip, "lensModel", ("\"" + big + big + "\"").c_str());
    clip = with(clip, "exposure", "1e-300");
    clip = with(clip, "iso", "1e300");
    clip = with(clip, "gpsLat", "1e9");
    clip = with(clip, "focal", "[1]");
    clip = with(clip, "width", "\"4000\"");
    clip = with(clip, "vxK", "1e999");
    clip = with(clip, "vxLevel", "\"\\uZZ12\\u00e9\\ud800\\u0000x\"");
    tl = with(tl, "captureFps", "1e300");
    tl = with(tl, "fpsNum", "nan");
    tl = with(tl, "frames", "-1e300");
    MovMeta m = base_meta();
    m.ev = NAN;
    m.wb_manual = 1;
    m.wb_temp = INFINITY;
    const Items got = queued(clip.c_str(), tl.c_str(), m);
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
        EXPECT_EQ(p.second.find("nan"), std::string::npos) << p.first << " = " << p.second;
        EXPECT_EQ(p.second.find("inf"), std::string::npos) << p.first << " = " << p.second;
        EXPECT_LT(p.second.size(), 1024u) << p.first;
    }
    EXPECT_EQ(brand, big.substr(0, 126)); // 127 bytes of room, whole characters
    EXPECT_EQ(model, big.substr(0, 126));
    EXPECT_EQ(camera, (big + big).substr(0, 510)); // 511 bytes of room
    EXPECT_EQ(shutter, "1/9223372036854775807");
    EXPECT_EQ(iso, "2147483647");
    EXPECT_FALSE(location);
    EXPECT_EQ(raw, "12 bit, raw12 log, .lirvo uZZ12\xC3\xA9?x");
    EXPECT_EQ(fps, "9223372036854775807");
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
    snprintf(shorter, sizeof shorter, "%.*f", (int)strlen(out) - 3, (double)third);
    EXPECT_NE(strtof(shorter, nullptr), third) << shorter;
    // Integral beyond 2^63: every digit, then ".0".
    float_text(3e38f, out, sizeof out);
    EXPECT_EQ(strlen(out), 41u) << out;
    EXPECT_STREQ(out + 39, ".0");
    EXPECT_EQ(strtof(out, nullptr), 3e38f);
    EXPECT_STREQ(float_text(29.97f, out, 3), "29"); // cut like snprintf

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
        memset(out, 'Z', sizeof out);
        EXPECT_STREQ(json_get_text(t.json, "k", out, t.size), t.text);
    }
    EXPECT_STREQ(json_get_text(nullptr, "k", out, sizeof out), "");
    EXPECT_EQ(json_get_text("{\"k\":\"x\"}", "k", nullptr, 0), nullptr);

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
    const std::string saved = old ? old : "";
    for (const Z &z : zones) {
        SCOPED_TRACE(std::string(z.tz) + " " + std::to_string(z.t));
        setenv("TZ", z.tz, 1);
        tzset();
        MovMeta m{};
        m.time_ms = z.t * 1000 + 999;
        std::string date;
        for (const auto &p : queued(nullptr, nullptr, m))
            if (p.first == "com.orvistudio.ConvDate")
                date = p.second;
        std::string want;
        ASSERT_EQ(vxtest::run("TZ=" + std::string(z.tz) + " date -d @" + std::to_string(z.t) +
                                  " +%Y-%m-%dT%H:%M:%S",
                              &want),
                  0);
        while (!want.empty() && (want.back() == '\n' || want.back() == '\r'))
            want.pop_back();
        EXPECT_EQ(date, want + z.offset);
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
    MovMeta m{};
    for (const auto &p : queued(nullptr, nullptr, m))
        EXPECT_NE(p.first, "com.orvistudio.ConvDate");
}
