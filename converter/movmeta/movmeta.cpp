// The movie's text items in their fixed order.
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <ctime>

#include "converter/movmeta/movmeta.h"
#include "converter/movmeta/movmeta_internal.h"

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

struct Src {
    const char *clip;
    const char *tl;
    double num(const char *json, const char *key, double def = 0) const
    {
        return json ? json_get_number(json, key, def) : def;
    }
    double c(const char *key, double def = 0) const { return num(clip, key, def); }
    double t(const char *key, double def = 0) const { return num(tl, key, def); }
    char *ctext(const char *key, char *out, size_t size) const
    {
        return json_get_text(clip, key, out, size);
    }
};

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

} // namespace

void movmeta_write(vx_mov *m, const char *clip_json, const char *timeline_json, const MovMeta *meta)
{
    if (!m)
        return;
    static const MovMeta k_none{};
    const MovMeta &mm = meta ? *meta : k_none;
    const Src src{clip_json, timeline_json};
    const bool clip = clip_json != nullptr, tl = timeline_json != nullptr;

    // 1. Phone: make, model, and from the unique model "make model CODE ID".
    char make[128], model[128], unique[256], code[64] = "", camera_id[64] = "";
    src.ctext("make", make, sizeof make);
    src.ctext("model", model, sizeof model);
    src.ctext("uniqueModel", unique, sizeof unique);
    if (*make && *model) {
        const size_t mk = strlen(make), md = strlen(model);
        if (!strncmp(unique, make, mk) && unique[mk] == ' ' &&
            !strncmp(unique + mk + 1, model, md) && unique[mk + 1 + md] == ' ') {
            char w[3][64];
            if (words(unique + mk + 1, w) == 3) {
                memcpy(code, w[1], sizeof code);
                memcpy(camera_id, w[2], sizeof camera_id);
            }
        }
    }
    if (clip) {
        put(m, "com.orvistudio.DeviceBrand", make);
        Text dm;
        if (*model)
            *code ? dm.add("%s / %s", model, code) : dm.add("%s", model);
        put(m, "com.orvistudio.DeviceModel", dm.s);

        // 2. The recorder's version.
        char version[256];
        src.ctext("cAppVersion", version, sizeof version);
        if (!*version)
            src.ctext("software", version, sizeof version);
        put(m, "com.orvistudio.Version", version);

        // 3. Camera ID and lens.
        char lens[512];
        src.ctext("lensModel", lens, sizeof lens);
        Text cam;
        if (*lens) {
            *camera_id ? cam.add("ID %s | %s", camera_id, lens) : cam.add("%s", lens);
        } else {
            if (*camera_id)
                cam.add("ID %s", camera_id);
            const double focal = src.c("focal");
            if (focal > 0) {
                char f[64];
                float_text(movmeta_to_float(focal), f, sizeof f);
                cam.add("%s%smm", *camera_id ? " | " : "", f);
            }
        }
        put(m, "com.orvistudio.Camera", cam.s);
    }

    // 4.-6. Frame rates and dropped frames.
    const double capture = src.t("captureFps"), fps_num = src.t("fpsNum"),
                 fps_den = src.t("fpsDen", 1);
    if (tl) {
        const double rate = capture > 0 ? capture : fps_den > 0 ? fps_num / fps_den : 0;
        const long long r = round_ll(rate);
        Text fps, real;
        fps.add("%lld", r);
        char f[64];
        real.add("%s", float_text(movmeta_to_float((double)r), f, sizeof f));
        put(m, "com.orvistudio.FPS", fps.s);
        put(m, "com.orvistudio.RealAvgFPS", real.s);
        const double slots =
            movmeta_find_value(timeline_json, "gridSlots") ? src.t("gridSlots") : src.t("slots");
        const double dropped = slots - src.t("goodFrames");
        Text d;
        d.add("%lld", dropped > 0 ? round_ll(dropped) : 0);
        put(m, "com.orvistudio.DroppedFrames", d.s);
        if (src.t("speedChanged") == 1) {
            put(m, "com.orvistudio.TargetFPS",
                float_text(movmeta_to_float(fps_den > 0 ? fps_num / fps_den : 0), f, sizeof f));
        }
    }

    // 7. Codec.
    put(m, "com.orvistudio.Codec", mm.codec_profile);
    if (mm.depth > 0) {
        Text t;
        t.add("%d", mm.depth);
        put(m, "com.orvistudio.BitDepth", t.s);
    }
    if (mm.bitrate > 0) {
        Text t;
        t.add("%lld", round_ll(mm.bitrate / 1e6));
        put(m, "com.orvistudio.BitRate", t.s);
    }

    // 8.-9. White balance and its temperature.
    put(m, "com.orvistudio.WB", mm.wb_manual ? "manual" : "as shot");
    const bool as_shot = src.c("asShotOk") == 1;
    Text as_shot_temp;
    if (as_shot)
        temperature_text(src.c("asShotTemp"), src.c("asShotTint"), &as_shot_temp);
    {
        Text t;
        if (mm.wb_manual)
            temperature_text(mm.wb_temp, mm.wb_tint, &t);
        else
            t = as_shot_temp;
        put(m, "com.orvistudio.Temperature", t.s);
    }

    // 10. Curve.
    put(m, "com.orvistudio.Curve", mm.profile);

    if (clip) {
        // 11.-12. ISO and shutter.
        const double iso = src.c("iso");
        if (iso > 0) {
            Text t;
            t.add("%d", vx_sat_i32(iso));
            put(m, "com.orvistudio.ISO", t.s);
        }
        const double e = src.c("exposure");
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
            put(m, "com.orvistudio.Shutter", t.s);
        }
    }

    // 13. Source file.
    put(m, "com.orvistudio.Source", mm.source_name);

    // 14. Source format.
    if (clip) {
        Text t;
        const double w = src.c("width"), h = src.c("height"), bps = src.c("bps"),
                     raw = src.c("vxRawBits");
        if (w > 0)
            t.add("%dx%d", vx_sat_i32(w), vx_sat_i32(h));
        if (bps > 0)
            t.add("%s%d bit", t.empty() ? "" : ", ", vx_sat_i32(bps));
        if (raw > 0)
            t.add("%sraw%d %s", t.empty() ? "" : ", ", vx_sat_i32(raw),
                  src.c("vxRawLog") == 1 ? "log" : "linear");
        t.add("%s.lirvo", t.empty() ? "" : ", ");
        char level[64];
        src.ctext("vxLevel", level, sizeof level);
        if (*level)
            t.add(" %s", level);
        const double k = src.c("vxK");
        if (k > 0) {
            char d[400];
            t.add(" (k %s)", trimmed_decimal(k, d, sizeof d));
        }
        const double lost = src.c("vxLost");
        if (lost > 0)
            t.add(", lost %d frames", vx_sat_i32(lost));
        put(m, "com.orvistudio.SourceRaw", t.s);
    }

    if (tl) {
        // 15. Sound of the source: the keys of the "audio" object.
        const char *audio = strstr(timeline_json, "\"audio\":{");
        const double kind = audio ? json_get_number(audio, "kind", 0) : 0;
        Text a;
        if (kind == 0) {
            a.add("none");
        } else {
            const double format = json_get_number(audio, "format", 0),
                         bits = json_get_number(audio, "bits", 0);
            const char *enc = format == 3 ? "float " : "PCM ";
            if (kind == 4)
                a.add(".lirvo %s%d bit", enc, vx_sat_i32(bits));
            else if (kind == 1)
                a.add("WAV %s%d bit", enc, vx_sat_i32(bits));
            else if (kind == 2)
                a.add("m4a AAC");
            else
                a.add("other");
            const double rate = json_get_number(audio, "rate", 0),
                         ch = json_get_number(audio, "channels", 0);
            if (rate > 0)
                a.add(", %d Hz", vx_sat_i32(rate));
            if (ch > 0)
                a.add(", %d ch", vx_sat_i32(ch));
            const double stretch = src.c("cAudioStretch");
            if (stretch > 0) {
                char d[400];
                a.add(", AudioStretch %s", trimmed_decimal(stretch, d, sizeof d));
            }
        }
        put(m, "com.orvistudio.SourceAudio", a.s);

        // 16. Frames and slots.
        char shot[400], shown[64] = "";
        trimmed_decimal(capture, shot, sizeof shot);
        if (fps_num > 0) {
            if (fps_den <= 1)
                vx_snprintf_c(shown, sizeof shown, "%lld", round_ll(fps_num));
            else
                vx_snprintf_c(shown, sizeof shown, "%lld/%lld", round_ll(fps_num),
                              round_ll(fps_den));
        }
        Text f;
        f.add("%d frames -> %lld slots (repeats %d, lead %d, bad %d), shot %s fps, shown %s fps",
              vx_sat_i32(src.t("frames")), (long long)vx_sat_i64(src.t("slots")),
              vx_sat_i32(src.t("repeats")), vx_sat_i32(src.t("leadFill")),
              vx_sat_i32(src.t("badFrames")), shot, shown);
        put(m, "com.orvistudio.SourceFrames", f.s);

        // 17. Timing.
        char timing[64];
        json_get_text(timeline_json, "timing", timing, sizeof timing);
        Text t;
        if (!strcmp(timing, "shot")) {
            t.add("as shot (SENSOR_TIMESTAMP, variable frame rate");
            const double gaps = src.t("gaps");
            if (gaps > 0)
                t.add(", %d gaps", vx_sat_i32(gaps));
            t.add(")");
        } else if (!strcmp(timing, "grid")) {
            t.add("frame-rate grid (dropped frames repeated)");
        } else if (!strcmp(timing, "ignore")) {
            t.add("frame-rate grid, dropped frames ignored");
        } else {
            t.add("%s", timing);
        }
        put(m, "com.orvistudio.ConvTiming", t.s);
    }

    // 18.-20. Development.
    put(m, "com.orvistudio.ConvDebayer", mm.debayer);
    put(m, "com.orvistudio.ConvFilter", set(mm.filter) ? mm.filter : "box");
    if (mm.output_width > 0) {
        Text t;
        t.add("%dx%d -> %dx%d", mm.source_width, mm.source_height, mm.output_width,
              mm.output_height);
        if (mm.crop_width > 0)
            t.add(" (center crop of %dx%d)", mm.crop_width, mm.crop_height);
        put(m, "com.orvistudio.ConvSize", t.s);
    }

    // 21.-24. White balance, exposure, LUT, profile.
    {
        Text t;
        if (mm.wb_manual) {
            temperature_text(mm.wb_temp, mm.wb_tint, &t);
        } else {
            t.add("as shot");
            if (as_shot && !as_shot_temp.empty())
                t.add(" (%s)", as_shot_temp.s);
        }
        put(m, "com.orvistudio.ConvWB", t.s);
    }
    {
        Text t;
        if (mm.ev == 0 || !std::isfinite(mm.ev))
            t.add("0");
        else
            t.add("%+.2f", mm.ev);
        put(m, "com.orvistudio.ConvEV", t.s);
    }
    if (mm.lut_name || mm.lut_sha256) {
        Text t;
        t.add("%s", set(mm.lut_name) ? mm.lut_name : "LUT");
        if (set(mm.lut_sha256))
            t.add(", sha256 %s", mm.lut_sha256);
        put(m, "com.orvistudio.ConvLUT", t.s);
    }
    {
        const char *range = mm.limited_range ? "limited" : "full range";
        Text t;
        if (mm.profile && !strcmp(mm.profile, "Rec709"))
            t.add("Rec709: BT.709, SDR, %s", range);
        else
            t.add("%s, %s", mm.profile ? mm.profile : "", range);
        put(m, "com.orvistudio.ConvProfile", t.s);
    }

    // 25.-28. Lens corrections, noise reduction, hot pixels.
    if (clip) {
        Text t;
        if (src.c("warp") != 0) {
            if (mm.warp < 1)
                t.add("off");
            else if (mm.warp < 100)
                t.add("WarpRectilinear, per frame, %d %%", mm.warp);
            else
                t.add("WarpRectilinear, per frame");
        } else {
            t.add("none in source");
        }
        put(m, "com.orvistudio.ConvDistortion", t.s);
    }
    {
        Text t;
        if (!mm.gain_map)
            t.add("none in source");
        else if (mm.vignette < 1)
            t.add("off");
        else
            t.add("GainMap, %d %%", mm.vignette);
        put(m, "com.orvistudio.ConvVignette", t.s);
    }
    {
        Text t;
        if (mm.nr_strength < 1)
            t.add("off");
        else
            t.add("%d %%, %s", mm.nr_strength, mm.nr_model ? mm.nr_model : "");
        put(m, "com.orvistudio.ConvNR", t.s);
    }
    {
        Text t;
        if (!mm.hot)
            t.add("off");
        else if (mm.hot_count < 0)
            t.add("no map");
        else
            t.add("map, %d px", mm.hot_count);
        put(m, "com.orvistudio.ConvHotPixels", t.s);
    }

    // 29.-31. Codec, sound, software.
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
        put(m, "com.orvistudio.ConvCodec", t.s);
    }
    if (set(mm.audio_codec)) {
        Text t;
        const bool none = !strcmp(mm.audio_codec, "none");
        t.add("%s", none                             ? "none"
                    : !strcmp(mm.audio_codec, "pcm") ? "PCM as in archive"
                                                     : mm.audio_codec);
        if (!none && mm.audio_rate > 0)
            t.add(", %d Hz", mm.audio_rate);
        put(m, "com.orvistudio.ConvAudio", t.s);
    }
    put(m, "com.orvistudio.ConvVersion", mm.software);
    put(m, "com.orvistudio.ConvDevice", mm.device);

    // 32. Date in local time with the zone's offset. tm_gmtoff already
    // includes daylight saving time.
    if (mm.time_ms > 0) {
        const time_t secs = (time_t)(mm.time_ms / 1000);
        tzset(); // follow the TZ in force now
        struct tm lt;
        if (localtime_r(&secs, &lt)) {
            char date[64];
            if (strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &lt) > 0) {
                const long off = lt.tm_gmtoff;
                const long a = off < 0 ? -off : off;
                Text t;
                t.add("%s%c%02ld:%02ld", date, off < 0 ? '-' : '+', a / 3600, a % 3600 / 60);
                put(m, "com.orvistudio.ConvDate", t.s);
            }
        }
    }

    // 33. Store links.
    for (const MovStoreLink &l : MOVMETA_STORE_LINKS)
        put(m, l.key, l.url);

    // 34. Location as ISO 6709; a position off the globe is none.
    if (clip && src.c("gps") == 1) {
        const double lat = src.c("gpsLat"), lon = src.c("gpsLon");
        if (std::fabs(lat) <= 90 && std::fabs(lon) <= 180) {
            Text t;
            t.add("%c%08.5f%c%09.5f", lat < 0 ? '-' : '+', std::fabs(lat), lon < 0 ? '-' : '+',
                  std::fabs(lon));
            if (src.c("gpsAlt") == 1) {
                const double alt = src.c("gpsAltM");
                t.add("%c%06.1fCRSWGS_84", alt < 0 ? '-' : '+', std::round(std::fabs(alt)));
            }
            t.add("/");
            put(m, "com.apple.quicktime.location.ISO6709", t.s);
        }
    }
}
