// Dates, timecodes and the GPS position of a .lirvo frame's DNG
// description: EXIF date texts from nanosecond times, the recorder's
// timecode text and the SMPTE timecode of a slot, and the GPS directory.
#include <cmath>
#include <cstdlib>

#include "core/container/dng/tiff.h"
#include "core/container/lirvo/lirvo_meta.h"
#include "core/container/lirvo/lirvo_tags.h"
#include "core/container/lirvo/lirvo_tags_internal.h"

// Turns nanosecond times, slot numbers and coordinates into the date, timecode and GPS values of a
// DNG frame. The EXIF date and the GPS date stamp share one day-count conversion, which relies on
// division that rounds down rather than toward zero, so that times before 1970 land on the right
// day. Both timecode forms need the header's frame rate and yield zero without it. GPS values are
// appended to the caller's template, the other results go to caller buffers.
static i64 floor_div(i64 a, i64 b)
{
    const i64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Year, month, day of a day count from 1970-01-01 (proleptic Gregorian).
static void civil_from_days(i64 days, i64 *y, int *m, int *d)
{
    // Shifts day 0 to 1 March of year 0, so a leap day ends its year. Day 0 gives era 4, doe
    // 135080, yoe 369, doy 306 and mp 10, which is 1 January 1970.
    const i64 z = days + 719468;
    const i64 era = floor_div(z, 146097);
    const i64 doe = z - era * 146097;
    // Takes out the leap days passed so far, so that dividing by 365 gives a year of 0 to 399
    // within the 400-year era.
    const i64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const i64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months count from March as 0; each run of five from there has 153 days.
    const i64 mp = (5 * doy + 2) / 153;
    *d = (int)(doy - (153 * mp + 2) / 5 + 1);
    *m = (int)(mp < 10 ? mp + 3 : mp - 9);
    *y = yoe + era * 400 + (*m <= 2);
}

void lirvo_exif_date(i64 ns, char out[24])
{
    const i64 s = floor_div(ns, NS_PER_S);
    // Rounding down keeps sod in 0 to 86399: ns = -1 gives s = -1, day -1 and 23:59:59 on
    // 1969:12:31.
    const i64 days = floor_div(s, 86400);
    const i64 sod = s - days * 86400;
    i64 y;
    int m, d;
    civil_from_days(days, &y, &m, &d);
    vx_snprintf_c(out, 24, "%04d:%02d:%02d %02d:%02d:%02d", (int)y, m, d, (int)(sod / 3600), (int)(sod / 60 % 60),
                  (int)(sod % 60));
}

bool lirvo_tags_frame_rate(const LirvoReader *r, u32 *num, u32 *den)
{
    *num = r->header_present ? r->header.nominal_num : 0;
    *den = r->header_present ? r->header.nominal_den : 0;
    // Callers divide by both the denominator and the resulting rate, so neither number may be
    // zero.
    return *num != 0 && *den != 0;
}

int lirvo_timecode_text(LirvoReader *r, char *out, int capacity)
{
    u32 num, den, len = 0;
    const u8 *tc = lirvo_header_field(r, H_TIMECODE, &len);
    if (!out || capacity < 12 || !tc || len < 6 || !lirvo_tags_frame_rate(r, &num, &den))
        return 0;
    const int source = tc[5];
    // A zero source byte means one hour in frames at the rounded rate: 30000/1001 gives 30 x 3600
    // = 108000.
    const long long start = source != 0 ? (long long)vx_le32(tc) : std::llround((double)num / den) * 3600;
    memcpy(out, "orvistudio", 10);
    out[10] = 0;
    const int n = vx_snprintf_c(out + 11, (size_t)capacity - 11, "TimecodeSource:%d\nTimecodeStart:%lld\n", source,
                                start);
    // Cut-off text counts as failure, though out has already been written to.
    if (n < 0 || n >= capacity - 11)
        return 0;
    return 11 + n;
}

static u8 bcd(i64 v)
{
    v %= 100;
    return (u8)((v / 10) << 4 | v % 10);
}

// trunc(x) as an integer, saturated; below 1 counts as 0.
static i64 whole(double x)
{
    const i64 v = vx_sat_i64(std::trunc(x));
    return v < 1 ? 0 : v;
}

void lirvo_timecode_bcd(LirvoReader *r, i64 slot, u8 out[8])
{
    memset(out, 0, 8);
    u32 num, den, len = 0;
    if (!lirvo_tags_frame_rate(r, &num, &den))
        return;
    const u8 *tc = lirvo_header_field(r, H_TIMECODE, &len);
    i64 h, m, s, f;
    if (tc && len >= 4) {
        const double rate = (double)num / den;
        const double d = (double)slot + (double)vx_le32(tc);
        // At 24 fps, start 86400 and slot 49 give d = 86449, hence 01:00:02 and frame 1.
        h = whole(d / (3600 * rate));
        m = whole(d / (60 * rate)) % 60;
        s = whole(d / rate) % 60;
        f = whole(std::fmod(d, rate));
    } else {
        // No start timecode: the clip begins at hour 1. Single precision,
        // like the recorder's own timecode track.
        const float rate = (float)num / (float)den;
        const float d = (float)slot;
        h = whole(d / (3600 * rate)) + 1;
        m = whole(d / (60 * rate)) % 60;
        s = whole(d / rate) % 60;
        f = whole(std::fmod(d, rate));
    }
    // Time of day: the hours start again at midnight, as SMPTE timecode does.
    out[0] = bcd(f);
    out[1] = bcd(s);
    out[2] = bcd(m);
    out[3] = bcd(h % 24);
}

// ---------------------------------------------------------------------------
// GPS

static void add_dms(TagTemplate *t, u16 tag, double v)
{
    // The sign is dropped here because the N/S or E/W reference carries it; 12.5125 becomes 12, 30
    // and about 45.
    const double a = std::fabs(v);
    const double deg = std::floor(a);
    const double rest = (a - deg) * 60;
    const double min = std::floor(rest);
    const double dms[3] = {deg, min, (rest - min) * 60};
    tag_add_rational(t, TAG_IFD_GPS, tag, TIFF_RATIONAL, dms, 3);
}

void lirvo_tags_gps(TagTemplate *t, double latitude, double longitude, double altitude, u64 time_ms)
{
    if (!std::isfinite(latitude) || !std::isfinite(longitude))
        return;
    static const u8 version[4] = {2, 3, 0, 0};
    tag_add_bytes(t, TAG_IFD_GPS, T_GPS_VERSION_ID, TIFF_BYTE, version, 4);
    tag_add_ascii(t, TAG_IFD_GPS, T_GPS_LATITUDE_REF, latitude < 0 ? "S" : "N", 1);
    add_dms(t, T_GPS_LATITUDE, latitude);
    tag_add_ascii(t, TAG_IFD_GPS, T_GPS_LONGITUDE_REF, longitude < 0 ? "W" : "E", 1);
    add_dms(t, T_GPS_LONGITUDE, longitude);
    if (altitude != 0 && std::isfinite(altitude)) {
        const u8 below = altitude < 0;
        tag_add_bytes(t, TAG_IFD_GPS, T_GPS_ALTITUDE_REF, TIFF_BYTE, &below, 1);
        const double a = std::fabs(altitude);
        tag_add_rational(t, TAG_IFD_GPS, T_GPS_ALTITUDE, TIFF_RATIONAL, &a, 1);
    }
    if (time_ms > 0) {
        const u64 secs = time_ms / 1000;
        const u64 sod = secs % 86400;
        // Milliseconds stay as a fraction of the seconds: 86401500 gives 0, 0, 1.5 on 1970:01:02.
        const double hms[3] = {(double)(sod / 3600), (double)(sod / 60 % 60),
                               (double)(sod % 60) + (double)(time_ms % 1000) / 1000};
        tag_add_rational(t, TAG_IFD_GPS, T_GPS_TIME_STAMP, TIFF_RATIONAL, hms, 3);
        i64 y;
        int m, d;
        civil_from_days((i64)(secs / 86400), &y, &m, &d);
        char date[16];
        // The remainder holds the year to four digits, so the text always fits the buffer.
        vx_snprintf_c(date, sizeof date, "%04d:%02d:%02d", (int)(y % 10000), m, d);
        tag_add_ascii(t, TAG_IFD_GPS, T_GPS_DATE_STAMP, date, (u32)strlen(date));
    }
    tag_add_ascii(t, TAG_IFD_GPS, T_GPS_MAP_DATUM, "WGS-84", 6);
}
