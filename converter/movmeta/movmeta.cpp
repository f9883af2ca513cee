// The movie's text items in their fixed order.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "converter/movmeta/movmeta.h"
#include "converter/movmeta/movmeta_internal.h"
#include "core/base/json_buf.h"

// Placeholders until the product pages exist: one table, each a https URL.
const MovStoreLink MOVMETA_STORE_LINKS[6] = {
    {"com.orvistudio.GooglePlay", "https://example.com/store/google-play"},
    {"com.orvistudio.HuaweiAppGallery", "https://example.com/store/huawei-appgallery"},
    {"com.orvistudio.SamsungGalaxyStore", "https://example.com/store/samsung-galaxy-store"},
    {"com.orvistudio.RuStore", "https://example.com/store/rustore"},
    {"com.orvistudio.MicrosoftStore", "https://example.com/store/microsoft-store"},
    {"com.orvistudio.MicrosoftStoreRawConverter",
     "https://example.com/store/microsoft-store-raw-converter"},
};

namespace
{

// Room of every item value; longer texts are cut on a character boundary.
constexpr size_t VALUE_BYTES = 1024;

// An item value under construction: appends are printf-formatted in the C
// locale and stop at the room.
struct Text {
    char s[VALUE_BYTES];
    size_t n = 0;
    bool full = false; // cut once: later appends would follow a gap
    Text() { s[0] = 0; }
    void add(const char *fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (full)
            return;
        va_list ap;
        va_start(ap, fmt);
        const int r = vx_vsnprintf_c(s + n, sizeof s - n, fmt, ap);
        va_end(ap);
        if (r < 0) {
            s[n] = 0;
            return;
        }
        if ((size_t)r < sizeof s - n) {
            n += (size_t)r;
            return;
        }
        full = true;
        vx_utf8_trim_tail(s);
        n = strlen(s);
    }
    bool empty() const { return n == 0; }
};

bool set(const char *t)
{
    return t && *t;
}

// Rounded to the nearest integer (half away from zero), saturated.
long long round_ll(double v)
{
    return (long long)vx_sat_i64(std::round(v));
}

void put(vx_mov *m, const char *key, const char *value)
{
    vx_mov_add_meta(m, key, value);
}

// "5600K", "5600K +10", "4300K -3"; empty when the temperature does not
// round above 0.
void temperature_text(double kelvin, double tint, Text *out)
{
    if (!std::isfinite(kelvin) || !std::isfinite(tint))
        return;
    const long long k = round_ll(kelvin);
    if (k <= 0)
        return;
    const long long t = round_ll(tint);
    if (std::fabs(tint) < 1 || t == 0)
        out->add("%lldK", k);
    else
        out->add("%lldK %s%lld", k, tint > 0 ? "+" : "", t);
}

// Words of a text separated by ASCII blanks; a word longer than 63 bytes is
// cut there on a character boundary.
int words(const char *s, char w[3][64])
{
    int count = 0;
    while (count < 3) {
        while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r')
            s++;
        if (!*s)
            break;
        size_t n = 0;
        while (s[n] && !(s[n] == ' ' || s[n] == '\t' || s[n] == '\n' || s[n] == '\v' ||
                         s[n] == '\f' || s[n] == '\r'))
            n++;
        const size_t k = n < 63 ? n : 63;
        memcpy(w[count], s, k);
        w[count][k] = 0;
        if (k < n)
            vx_utf8_trim_tail(w[count]);
        count++;
        s += n;
    }
    return count;
}

// What every step reads: the writer, the facts (zeros where a record is
// missing) and which records were given.
struct Items {
    vx_mov *m;
    const MovMeta &mm;
    const MovClipFacts &c;
    const MovTimelineFacts &t;
    bool clip, tl;
    Text as_shot_temp; // the as-shot temperature, empty when the clip gives none
};

// A facts text with only whole valid characters, cut to the room.
template <size_t M, size_t N> void clean(const char (&raw)[M], char (&out)[N])
{
    json_clean_field(out, N, raw, M);
}

// The phone: make, model, and from the unique model "make model CODE ID" the
// model code and the camera ID; the recorder's version; camera ID and lens.
void phone_items(Items &it)
{
    const MovClipFacts &c = it.c;
    char make[128], model[128], unique[256], code[64] = "", camera_id[64] = "";
    clean(c.make, make);
    clean(c.model, model);
    clean(c.unique_model, unique);
    if (*make && *model) {
        const size_t mk = strlen(make), md = strlen(model);
        if (!strncmp(unique, make, mk) && unique[mk] == ' ' &&
            !strncmp(unique + mk + 1, model, md) && unique[mk + 1 + md] == ' ') {
            // The code and the ID are the two words after the whole model,
            // which may itself hold spaces ("Pixel 7 Pro").
            char w[3][64];
            if (words(unique + mk + 1 + md + 1, w) >= 2) {
                memcpy(code, w[0], sizeof code);
                memcpy(camera_id, w[1], sizeof camera_id);
            }
        }
    }
    if (!it.clip)
        return;
    put(it.m, "com.orvistudio.DeviceBrand", make);
    Text dm;
    if (*model)
        *code ? dm.add("%s / %s", model, code) : dm.add("%s", model);
    put(it.m, "com.orvistudio.DeviceModel", dm.s);

    char version[256];
    clean(c.app_version, version);
    if (!*version)
        clean(c.software, version);
    put(it.m, "com.orvistudio.Version", version);

    char lens[512];
    clean(c.lens, lens);
    Text cam;
    if (*lens) {
        *camera_id ? cam.add("ID %s | %s", camera_id, lens) : cam.add("%s", lens);
    } else {
        if (*camera_id)
            cam.add("ID %s", camera_id);
        if (c.focal_mm > 0) {
            char f[64];
            float_text(movmeta_to_float(c.focal_mm), f, sizeof f);
            cam.add("%s%smm", *camera_id ? " | " : "", f);
        }
    }
    put(it.m, "com.orvistudio.Camera", cam.s);
}

// The frame rates and the dropped frames.
void rate_items(Items &it)
{
    if (!it.tl)
        return;
    const MovTimelineFacts &t = it.t;
    const double fps_num = t.fps_num, fps_den = t.fps_den;
    const double rate = t.capture_fps > 0 ? t.capture_fps : fps_den > 0 ? fps_num / fps_den : 0;
    const long long r = round_ll(rate);
    Text fps, real;
    fps.add("%lld", r);
    char f[64];
    real.add("%s", float_text(movmeta_to_float((double)r), f, sizeof f));
    put(it.m, "com.orvistudio.FPS", fps.s);
    put(it.m, "com.orvistudio.RealAvgFPS", real.s);
    const double dropped = (double)t.grid_slots - t.good_frames;
    Text d;
    d.add("%lld", dropped > 0 ? round_ll(dropped) : 0);
    put(it.m, "com.orvistudio.DroppedFrames", d.s);
    if (t.speed_changed == 1) {
        put(it.m, "com.orvistudio.TargetFPS",
            float_text(movmeta_to_float(fps_den > 0 ? fps_num / fps_den : 0), f, sizeof f));
    }
}

// The codec with its depth and mean bit rate.
void codec_items(Items &it)
{
    const MovMeta &mm = it.mm;
    put(it.m, "com.orvistudio.Codec", mm.codec_profile);
    if (mm.depth > 0) {
        Text t;
        t.add("%d", mm.depth);
        put(it.m, "com.orvistudio.BitDepth", t.s);
    }
    if (mm.bitrate > 0) {
        Text t;
        t.add("%lld", round_ll(mm.bitrate / 1e6));
        put(it.m, "com.orvistudio.BitRate", t.s);
    }
}

// The white balance and its temperature: the manual one or as shot.
void white_balance_items(Items &it)
{
    const MovMeta &mm = it.mm;
    put(it.m, "com.orvistudio.WB", mm.wb_manual ? "manual" : "as shot");
    if (it.c.as_shot_ok == 1)
        temperature_text(it.c.as_shot_temp, it.c.as_shot_tint, &it.as_shot_temp);
    Text t;
    if (mm.wb_manual)
        temperature_text(mm.wb_temp, mm.wb_tint, &t);
    else
        t = it.as_shot_temp;
    put(it.m, "com.orvistudio.Temperature", t.s);
}

// ISO and shutter of the first frame.
void exposure_items(Items &it)
{
    if (!it.clip)
        return;
    const double iso = it.c.iso, e = it.c.exposure_s;
    if (iso > 0) {
        Text t;
        t.add("%d", vx_sat_i32(iso));
        put(it.m, "com.orvistudio.ISO", t.s);
    }
    if (e > 0) {
        Text t;
        if (e < 1) {
            t.add("1/%lld", round_ll(1 / e));
        } else if (e == std::trunc(e) && e < 9.2e18) {
            t.add("%llds", (long long)e);
        } else {
            char f[64];
            t.add("%ss", float_text(movmeta_to_float(e), f, sizeof f));
        }
        put(it.m, "com.orvistudio.Shutter", t.s);
    }
}

// The source format: size, bits, raw type, container, level and k, lost
// frames.
void source_raw_item(Items &it)
{
    if (!it.clip)
        return;
    const MovClipFacts &c = it.c;
    Text t;
    if (c.width > 0)
        t.add("%dx%d", vx_sat_i32(c.width), vx_sat_i32(c.height));
    if (c.bps > 0)
        t.add("%s%d bit", t.empty() ? "" : ", ", vx_sat_i32(c.bps));
    if (c.raw_bits > 0)
        t.add("%sraw%d %s", t.empty() ? "" : ", ", c.raw_bits, c.raw_log == 1 ? "log" : "linear");
    t.add("%s.lirvo", t.empty() ? "" : ", ");
    char level[64];
    clean(c.level, level);
    if (*level)
        t.add(" %s", level);
    if (c.k > 0) {
        char d[400];
        t.add(" (k %s)", trimmed_decimal(c.k, d, sizeof d));
    }
    if (c.lost > 0)
        t.add(", lost %d frames", c.lost);
    put(it.m, "com.orvistudio.SourceRaw", t.s);
}

// The sound of the source: its kind, encoding, rate, channels and stretch.
void source_audio_item(Items &it)
{
    const MovTimelineFacts &t = it.t;
    Text a;
    if (t.audio_kind == 0) {
        a.add("none");
    } else {
        const char *enc = t.audio_format == 3 ? "float " : "PCM ";
        if (t.audio_kind == 4)
            a.add(".lirvo %s%d bit", enc, t.audio_bits);
        else if (t.audio_kind == 1)
            a.add("WAV %s%d bit", enc, t.audio_bits);
        else if (t.audio_kind == 2)
            a.add("m4a AAC");
        else
            a.add("other");
        if (t.audio_rate > 0)
            a.add(", %d Hz", t.audio_rate);
        if (t.audio_channels > 0)
            a.add(", %d ch", t.audio_channels);
        if (it.c.audio_stretch > 0) {
            char d[400];
            a.add(", AudioStretch %s", trimmed_decimal(it.c.audio_stretch, d, sizeof d));
        }
    }
    put(it.m, "com.orvistudio.SourceAudio", a.s);
}

// Frames against slots, the shot rate and the shown rate.
void source_frames_item(Items &it)
{
    const MovTimelineFacts &t = it.t;
    char shot[400], shown[64] = "";
    trimmed_decimal(t.capture_fps, shot, sizeof shot);
    if (t.fps_num > 0) {
        if (t.fps_den <= 1)
            vx_snprintf_c(shown, sizeof shown, "%d", t.fps_num);
        else
            vx_snprintf_c(shown, sizeof shown, "%d/%d", t.fps_num, t.fps_den);
    }
    Text f;
    f.add("%d frames -> %lld slots (repeats %d, lead %d, bad %d), shot %s fps, shown %s fps",
          t.frames, (long long)t.slots, t.repeats, t.lead_fill, t.bad_frames, shot, shown);
    put(it.m, "com.orvistudio.SourceFrames", f.s);
}

// The timing the frames were placed with.
void timing_item(Items &it)
{
    const char *timing = it.t.timing ? it.t.timing : "";
    Text t;
    if (!strcmp(timing, "shot")) {
        t.add("as shot (SENSOR_TIMESTAMP, variable frame rate");
        if (it.t.gaps > 0)
            t.add(", %d gaps", it.t.gaps);
        t.add(")");
    } else if (!strcmp(timing, "grid")) {
        t.add("frame-rate grid (dropped frames repeated)");
    } else if (!strcmp(timing, "ignore")) {
        t.add("frame-rate grid, dropped frames ignored");
    } else {
        t.add("%s", timing);
    }
    put(it.m, "com.orvistudio.ConvTiming", t.s);
}

// Demosaicing, scaling filter and output size.
void development_items(Items &it)
{
    const MovMeta &mm = it.mm;
    put(it.m, "com.orvistudio.ConvDebayer", mm.debayer);
    put(it.m, "com.orvistudio.ConvFilter", set(mm.filter) ? mm.filter : "box");
    if (mm.output_width > 0) {
        Text t;
        t.add("%dx%d -> %dx%d", mm.source_width, mm.source_height, mm.output_width,
              mm.output_height);
        if (mm.crop_width > 0)
            t.add(" (center crop of %dx%d)", mm.crop_width, mm.crop_height);
        put(it.m, "com.orvistudio.ConvSize", t.s);
    }
}

// White balance, exposure, LUT and profile of the development.
void look_items(Items &it)
{
    const MovMeta &mm = it.mm;
    {
        Text t;
        if (mm.wb_manual) {
            temperature_text(mm.wb_temp, mm.wb_tint, &t);
        } else {
            t.add("as shot");
            if (it.c.as_shot_ok == 1 && !it.as_shot_temp.empty())
                t.add(" (%s)", it.as_shot_temp.s);
        }
        put(it.m, "com.orvistudio.ConvWB", t.s);
    }
    {
        Text t;
        if (mm.ev == 0 || !std::isfinite(mm.ev))
            t.add("0");
        else
            t.add("%+.2f", mm.ev);
        put(it.m, "com.orvistudio.ConvEV", t.s);
    }
    if (mm.lut_name || mm.lut_sha256) {
        Text t;
        t.add("%s", set(mm.lut_name) ? mm.lut_name : "LUT");
        if (set(mm.lut_sha256))
            t.add(", sha256 %s", mm.lut_sha256);
        put(it.m, "com.orvistudio.ConvLUT", t.s);
    }
    const char *range = mm.limited_range ? "limited" : "full range";
    Text t;
    if (mm.profile && !strcmp(mm.profile, "Rec709"))
        t.add("Rec709: BT.709, SDR, %s", range);
    else
        t.add("%s, %s", mm.profile ? mm.profile : "", range);
    put(it.m, "com.orvistudio.ConvProfile", t.s);
}

// Lens distortion, vignetting, noise reduction and hot pixels.
void correction_items(Items &it)
{
    const MovMeta &mm = it.mm;
    if (it.clip) {
        Text t;
        if (it.c.warp != 0) {
            if (mm.warp < 1)
                t.add("off");
            else if (mm.warp < 100)
                t.add("WarpRectilinear, per frame, %d %%", mm.warp);
            else
                t.add("WarpRectilinear, per frame");
        } else {
            t.add("none in source");
        }
        put(it.m, "com.orvistudio.ConvDistortion", t.s);
    }
    {
        Text t;
        if (!mm.gain_map)
            t.add("none in source");
        else if (mm.vignette < 1)
            t.add("off");
        else
            t.add("GainMap, %d %%", mm.vignette);
        put(it.m, "com.orvistudio.ConvVignette", t.s);
    }
    {
        Text t;
        if (mm.nr_strength < 1)
            t.add("off");
        else
            t.add("%d %%, %s", mm.nr_strength, mm.nr_model ? mm.nr_model : "");
        put(it.m, "com.orvistudio.ConvNR", t.s);
    }
    Text t;
    if (!mm.hot)
        t.add("off");
    else if (mm.hot_count < 0)
        t.add("no map");
    else
        t.add("map, %d px", mm.hot_count);
    put(it.m, "com.orvistudio.ConvHotPixels", t.s);
}

// The output's codec and sound, the converter's version and the device.
void output_items(Items &it)
{
    const MovMeta &mm = it.mm;
    if (set(mm.codec_profile)) {
        Text t;
        t.add("%s", mm.codec_profile);
        if (set(mm.encoder))
            t.add(", %s", mm.encoder);
        if (mm.bitrate > 0) {
            char d[400];
            t.add(", %s Mbit/s", trimmed_decimal(mm.bitrate / 1e6, d, sizeof d));
        }
        if (mm.depth > 0)
            t.add(", %d bit", mm.depth);
        put(it.m, "com.orvistudio.ConvCodec", t.s);
    }
    if (set(mm.audio_codec)) {
        Text t;
        const bool none = !strcmp(mm.audio_codec, "none");
        t.add("%s", none                             ? "none"
                    : !strcmp(mm.audio_codec, "pcm") ? "PCM as in archive"
                                                     : mm.audio_codec);
        if (!none && mm.audio_rate > 0)
            t.add(", %d Hz", mm.audio_rate);
        put(it.m, "com.orvistudio.ConvAudio", t.s);
    }
    put(it.m, "com.orvistudio.ConvVersion", mm.software);
    put(it.m, "com.orvistudio.ConvDevice", mm.device);
}

// The conversion date in local time with the zone's offset. tm_gmtoff
// already includes daylight saving time.
void date_item(Items &it)
{
    if (it.mm.time_ms <= 0)
        return;
    const time_t secs = (time_t)(it.mm.time_ms / 1000);
    tzset(); // follow the TZ in force now
    struct tm lt;
    if (!localtime_r(&secs, &lt))
        return;
    char date[64];
    if (strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &lt) == 0)
        return;
    const long off = lt.tm_gmtoff;
    const long a = off < 0 ? -off : off;
    Text t;
    t.add("%s%c%02ld:%02ld", date, off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
    put(it.m, "com.orvistudio.ConvDate", t.s);
}

// The location as ISO 6709; a position off the globe is none.
void location_item(Items &it)
{
    const MovClipFacts &c = it.c;
    if (!it.clip || c.gps != 1)
        return;
    const double lat = c.gps_lat, lon = c.gps_lon;
    if (!(std::fabs(lat) <= 90 && std::fabs(lon) <= 180))
        return;
    Text t;
    t.add("%c%08.5f%c%09.5f", lat < 0 ? '-' : '+', std::fabs(lat), lon < 0 ? '-' : '+',
          std::fabs(lon));
    if (c.gps_alt == 1)
        t.add("%c%06.1fCRSWGS_84", c.gps_alt_m < 0 ? '-' : '+', std::round(std::fabs(c.gps_alt_m)));
    t.add("/");
    put(it.m, "com.apple.quicktime.location.ISO6709", t.s);
}

} // namespace

void movmeta_write(vx_mov *m, const MovClipFacts *clip, const MovTimelineFacts *timeline,
                   const MovMeta *meta)
{
    if (!m)
        return;
    static const MovMeta k_meta{};
    static const MovClipFacts k_clip{};
    static const MovTimelineFacts k_timeline{};
    Items it{m,        meta ? *meta : k_meta, clip ? *clip : k_clip, timeline ? *timeline : k_timeline,
             !!clip,   !!timeline,            Text()};
    phone_items(it);
    rate_items(it);
    codec_items(it);
    white_balance_items(it);
    put(m, "com.orvistudio.Curve", it.mm.profile);
    exposure_items(it);
    put(m, "com.orvistudio.Source", it.mm.source_name);
    source_raw_item(it);
    if (it.tl) {
        source_audio_item(it);
        source_frames_item(it);
        timing_item(it);
    }
    development_items(it);
    look_items(it);
    correction_items(it);
    output_items(it);
    date_item(it);
    for (const MovStoreLink &l : MOVMETA_STORE_LINKS)
        put(m, l.key, l.url);
    location_item(it);
}
