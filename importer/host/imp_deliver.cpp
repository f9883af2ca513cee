// Frame delivery: the host's request becomes one developed frame in a frame
// the host creates. The pipeline writes into the host's pixels with the
// host's row pitch; delivery itself copies no pixels. A frame that cannot be
// filled whole is disposed of and never handed over.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <thread>

#include "importer/host/imp_deliver.h"
#include "importer/host/imp_host.h"

namespace {

// The development curve id of linear output.
constexpr int32_t LINEAR_CURVE_ID = 4;
// Twelve codes of four characters and eleven spaces make 59 bytes, which fit FORMAT_TEXT_BYTES
// with the terminator.
constexpr int LOGGED_FORMATS = 12;
constexpr size_t FORMAT_TEXT_BYTES = 64;
constexpr int32_t ACCESS_WRITE = 2;

std::atomic<int32_t> g_in_flight{0};
std::atomic<uint64_t> g_last_key{~0ull};
std::atomic<bool> g_ppix_logged{false};
// The end of the previous delivery (ms; 0 before the first).
std::atomic<double> g_prev_end{0.0};

// The last format text logged, guarded by a spin flag.
char g_format_text[FORMAT_TEXT_BYTES];
std::atomic<bool> g_format_spin{false};

// Indexed by the request's intent. The numeric tests in choose_level and imp_deliver use the same
// numbering, so a change here has to be matched there.
const char *const INTENT_NAMES[] = {"export",   "stopped",   "scrubbing", "preroll",        "playing",  "prefetch",
                                    "thumbnail", "analysis", "export preview", "proxies", "distant prefetch"};
// Indexed directly by the level, so the order has to follow the IMP_LEVEL values.
const char *const LEVEL_NAMES[] = {"full", "half", "quarter"};

const char *intent_name(int32_t intent)
{
    return intent >= 0 && intent <= 10 ? INTENT_NAMES[intent] : "unknown";
}

// The monotonic clock keeps the differences between two readings free of changes to the wall
// clock.
double now_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec * 1000.0 + (double)ts.tv_nsec / 1e6;
}

bool is_rgb(uint32_t f)
{
    return f == imp_fourcc_mem("Bgra") || f == imp_fourcc_mem("bgra") || f == imp_fourcc_mem("BGra") ||
           f == imp_fourcc_mem("BGaL");
}

bool is_rec709(uint32_t f)
{
    return f == imp_fourcc_mem("uyv7") || f == imp_fourcc_mem("v211") || f == imp_fourcc_mem("vUYa");
}

// Four characters of a format for the log (bytes that are no printable
// ASCII become '.').
void format_chars(uint32_t f, char *out)
{
    for (int i = 0; i < 4; i++) {
        const unsigned char c = (unsigned char)(f >> (8 * i));
        out[i] = c >= 0x20 && c < 0x7f ? (char)c : '.';
    }
}

// Logs the request's format list when it differs from the last one logged.
void log_formats(const char *text)
{
    while (g_format_spin.exchange(true, std::memory_order_acquire))
        std::this_thread::yield();
    const bool changed = strcmp(g_format_text, text) != 0;
    if (changed)
        snprintf(g_format_text, sizeof g_format_text, "%s", text);
    // The flag is dropped before the log line is written, so a slow log file does not keep other
    // requests spinning.
    g_format_spin.store(false, std::memory_order_release);
    if (changed)
        imp_logf("request formats: %s", text);
}

// format is filled in even when the host lists nothing supported. The asked size stays 0x0 when no
// entry qualifies, which choose_level answers with the full level.
struct Choice {
    uint32_t format;
    uint32_t rgb;        // first RGB format offered, 0 when none
    int32_t asked_w, asked_h;
};

// Step 4 of a request: the chosen format and the asked size.
Choice choose_format(const void *request)
{
    const uint8_t *list = imp_rec_get<const uint8_t *>(request, imp_frame_rec::FORMATS);
    const int32_t count = imp_rec_get<int32_t>(request, imp_frame_rec::FORMAT_COUNT);
    Choice c = {0, 0, 0, 0};
    char text[FORMAT_TEXT_BYTES] = "";
    size_t len = 0;
    bool sized = false;
    const bool have_list = list && count > 0;
    for (int32_t i = 0; have_list && i < count; i++) {
        // An entry is 12 bytes: width at 0, height at 4, format code at 8.
        const uint8_t *e = list + (size_t)i * 12;
        const uint32_t f = imp_rec_get<uint32_t>(e, 8);
        if (i < LOGGED_FORMATS && len + 5 < sizeof text) {
            if (len)
                text[len++] = ' ';
            format_chars(f, text + len);
            len += 4;
            text[len] = 0;
        }
        const bool supported = imp_format_kind(f) != 0;
        // The size comes from the first entry whose code is 0 or supported, the format from the
        // first supported one, so they may come from different entries: code 0 at 960x540 followed
        // by 'v211' at 1920x1080 gives 'v211' with 960x540 asked.
        if (!sized && (f == 0 || supported)) {
            c.asked_w = imp_rec_get<int32_t>(e, 0);
            c.asked_h = imp_rec_get<int32_t>(e, 4);
            sized = true;
        }
        if (!c.format && supported)
            c.format = f;
        if (!c.rgb && is_rgb(f))
            c.rgb = f;
    }
    if (!c.format)
        c.format = imp_host_config().defaults.formats[0];
    log_formats(text);
    return c;
}

// Step 6: the level for the intent and the asked size.
int choose_level(const ImportClipInfo &info, int32_t intent, int32_t w, int32_t h)
{
    // Only these intents may get a reduced level, and only one that covers the asked size in both
    // directions. With a half size of 1920x1080 and a quarter of 960x540, asking 960x540 gives
    // quarter, 961x540 gives half and 1921x1080 gives full. A level whose size is not positive is
    // not chosen.
    const bool viewing = (intent >= 1 && intent <= 6) || intent == 10;
    if (!viewing || info.halfWidth <= 0 || info.halfHeight <= 0 || w <= 0 || h <= 0 || w > info.halfWidth ||
        h > info.halfHeight)
        return IMP_LEVEL_FULL;
    if (info.quarterWidth > 0 && info.quarterHeight > 0 && w <= info.quarterWidth && h <= info.quarterHeight)
        return IMP_LEVEL_QUARTER;
    return IMP_LEVEL_HALF;
}

void level_size(const ImportClipInfo &info, int level, int32_t *w, int32_t *h)
{
    *w = level == IMP_LEVEL_QUARTER ? info.quarterWidth : level == IMP_LEVEL_HALF ? info.halfWidth : info.width;
    *h = level == IMP_LEVEL_QUARTER ? info.quarterHeight : level == IMP_LEVEL_HALF ? info.halfHeight : info.height;
}

bool all_zero(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; i++)
        if (p[i])
            return false;
    return true;
}

// Step 12: the host frame, tagged or not; null when none was made.
ImpPPixHand create_frame(ImportClipRecord *rec, const void *request, uint32_t format, int32_t w, int32_t h)
{
    uint8_t csid[16];
    memcpy(csid, (const uint8_t *)request + imp_frame_rec::COLOR_SPACE_ID, sizeof csid);
    // Tagging needs the switch, the second creator interface and an identifier that is not all
    // zeros; if one is lacking, the frame is made untagged through the first interface.
    const bool tagged = imp_host_config().tag && rec->creator2 && rec->creator2->create_custom_ppix &&
                        !all_zero(csid, sizeof csid);
    if (!g_ppix_logged.exchange(true))
        imp_logf("frame PPix: creator2 %p, color space id %s", (const void *)rec->creator2,
                 all_zero(csid, sizeof csid) ? "none" : "given");
    ImpPPixHand frame = nullptr;
    int32_t rc;
    if (tagged) {
        rc = rec->creator2->create_custom_ppix(&frame, ACCESS_WRITE, format, w, h, 0, 0, 1, 1, csid);
    } else {
        if (!rec->creator || !rec->creator->create_ppix)
            return nullptr;
        const ImpRect bounds = {0, 0, w, h};
        rc = rec->creator->create_ppix(&frame, ACCESS_WRITE, format, &bounds);
    }
    // A non-zero result counts as no frame, whatever the call left in the handle.
    return rc == 0 ? frame : nullptr;
}

void dispose_frame(ImportClipRecord *rec, ImpPPixHand frame)
{
    if (frame && rec->ppix && rec->ppix->dispose)
        rec->ppix->dispose(frame);
}

// Lowers the in-flight count on every way out.
struct InFlight {
    // fetch_add returns the count before the increment, so adding 1 makes the logged number
    // include this delivery.
    int32_t parallel = g_in_flight.fetch_add(1) + 1;
    ~InFlight() { g_in_flight.fetch_sub(1); }
};

}  // namespace

int32_t imp_frames_in_flight()
{
    return g_in_flight.load();
}

// Chooses format and level, has the host create a frame, lets imp_get_frame write into its pixels,
// and sets the output only once the result and the noise-reduction state allow it. Returns up to
// and including a failed frame creation leave the output untouched; later failures dispose of the
// frame and set the output to null.
int32_t imp_deliver(ImportClipRecord *rec, void *request, bool async)
{
    if (!rec || !request)
        return IMP_OTHER;
    ImpPPixHand *output = imp_rec_get<ImpPPixHand *>(request, imp_frame_rec::OUTPUT);
    if (!output)
        return IMP_OTHER;
    const double t0 = now_ms();
    InFlight in_flight;
    // The session this request works on to its end, even when a preferences
    // change replaces the record's meanwhile.
    const ImpSessionUse use(rec);
    if (!use.session)
        return IMP_OTHER;
    // The clip and the info reference come from the session that use holds, so neither may be kept
    // beyond this call.
    ImportClip *const session = use.session->clip;
    const ImportClipInfo &info = use.session->info;
    // Guards the division below, which cuts to the frame containing the time: with 100 ticks per
    // frame, time 250 is frame 2.
    const int64_t tpf = rec->ticks_per_frame > 0 ? rec->ticks_per_frame : 1;
    const int64_t frame_index = imp_rec_get<int64_t>(request, imp_frame_rec::TIME) / tpf;
    const Choice choice = choose_format(request);
    const int32_t quality = imp_rec_get<int32_t>(request, imp_frame_rec::QUALITY);
    const int32_t intent = imp_rec_get<int32_t>(request, imp_frame_rec::INTENT);
    const double ratio = imp_rec_get<double>(request, imp_frame_rec::RATIO);
    const double rate = imp_rec_get<double>(request, imp_frame_rec::RATE);
    const int level = choose_level(info, intent, choice.asked_w, choice.asked_h);

    // Intent plus one sits from bit 48, width from 32, height from 16 and quality from 0. The key
    // only decides whether the request line is logged again, so a collision costs no more than
    // that line.
    const uint64_t key = (((((uint64_t)(int64_t)intent + 1) << 16 ^ (uint64_t)(uint32_t)choice.asked_w) << 16 ^
                           (uint64_t)(uint32_t)choice.asked_h)
                          << 16) ^
                         (uint64_t)(uint32_t)quality;
    if (g_last_key.exchange(key) != key)
        imp_logf("request: intent %d (%s), asked %dx%d, quality %d -> giving %s", (int)intent, intent_name(intent),
                 (int)choice.asked_w, (int)choice.asked_h, (int)quality, LEVEL_NAMES[level]);
    // Remembered for imp_async_dispatch, whose prefetch has no size to choose from and uses the
    // level of the latest delivery.
    rec->level.store(level);
    imp_set_export_mode(intent == 0 || intent == 8 || intent == 9);
    int32_t width, height;
    level_size(info, level, &width, &height);

    const int host = imp_host_kind();
    // Wider than the export mode set above: it adds intent 7 and every request under Media Encoder
    // or the headless process. For these, state 5 refuses the frame instead of delivering it.
    const bool export_like =
        intent == 0 || intent == 7 || intent == 8 || intent == 9 || host == IMP_HOST_AME || host == IMP_HOST_HEADLESS;
    // Tested before the host frame exists, so there is nothing to dispose of. The state is read
    // again after development because it can change meanwhile.
    if (export_like && imp_nr_state(session) == 5) {
        imp_nr_notice(rec, 5, true);
        return IMP_OTHER;
    }
    uint32_t format = choice.format;
    // A linear clip does not go out in a Rec.709 layout: it takes the first RGB format the host
    // listed, or 'BGaL' when there was none. The list 'v211', 'BGra' thus gives 'BGra'.
    if (info.curveId == LINEAR_CURVE_ID && is_rec709(format))
        format = choice.rgb ? choice.rgb : imp_fourcc_mem("BGaL");

    ImpPPixHand frame = create_frame(rec, request, format, width, height);
    if (!frame)
        return IMP_MEMORY;
    const double t1 = now_ms();
    char *pixels = nullptr;
    int32_t row_bytes = 0;
    if (!rec->ppix || !rec->ppix->get_pixels || rec->ppix->get_pixels(frame, ACCESS_WRITE, &pixels) != 0)
        pixels = nullptr;
    // Without a row pitch the pixels cannot be addressed, so this failure also clears the pointer.
    // The single null test below then yields -1, and the request still passes through logging and
    // disposal.
    if (pixels && (!rec->ppix->get_row_bytes || rec->ppix->get_row_bytes(frame, &row_bytes) != 0))
        pixels = nullptr;
    const int rc = pixels ? imp_get_frame(session, frame_index, frame_index, level, imp_format_kind(format),
                                          pixels, row_bytes, nullptr, nullptr)
                          : -1;
    const double t2 = now_ms();
    const double prev_end = g_prev_end.load(std::memory_order_relaxed);
    // A previous end of 0 marks the first delivery: the log line shows 0 for it, while the
    // statistics receive -1, their sign for no previous one.
    const double since_last = prev_end > 0 ? t0 - prev_end : 0;
    char fmt[5] = {};
    format_chars(format, fmt);
    imp_logf("deliver %lld %s %dx%d %.4s: ppix %.1f, frame %.1f ms; since last %.1f ms; parallel %ld; intent %d "
             "ratio %.2f rate %.2f quality %d",
             (long long)frame_index, async ? "async" : "sync", (int)width, (int)height, fmt, t1 - t0, t2 - t1,
             since_last, (long)in_flight.parallel, (int)intent, ratio, rate, (int)quality);
    // Runs before the result is examined, so failed deliveries enter the statistics and move the
    // previous end too.
    imp_stats_update(use.session, frame_index, width, t0, t2 - t0, prev_end > 0 ? since_last : -1.0);
    g_prev_end.store(t2, std::memory_order_relaxed);

    const int state = imp_nr_state(session);
    if (state != 0) {
        imp_nr_notice(rec, state, state == 5 && export_like);
        // Comes before the test of rc, so a refused export returns IMP_OTHER even when development
        // failed as well.
        if (state == 5 && export_like) {
            dispose_frame(rec, frame);
            *output = nullptr;
            return IMP_OTHER;
        }
    }
    if (rc != 0) {
        imp_logf("frame %lld (%dx%d %.4s): FAIL", (long long)frame_index, (int)width, (int)height, fmt);
        dispose_frame(rec, frame);
        *output = nullptr;
        return IMP_DEV_FAILED;
    }
    *output = frame;
    return IMP_OK;
}

int32_t imp_sel_frame(ImpStdParams *, void *, void *param2)
{
    if (!param2)
        return IMP_OTHER;
    // Holds the record for the whole delivery; a handle that yields no record ends the request
    // here.
    const ImpRecordUse held(imp_rec_get<const void *>(param2, imp_frame_rec::CLIP));
    if (!held.rec)
        return IMP_OTHER;
    return imp_deliver(held.rec, param2, false);
}

int32_t imp_sel_create_async(ImpStdParams *, void *param1, void *param2)
{
    if (!param1 || !param2)
        return IMP_OTHER;
    // The reference taken here is the async importer's, given back by its
    // release (async selector 4).
    ImportClipRecord *rec = imp_record_acquire(imp_rec_get<const void *>(param1, 0));
    if (!rec)
        return IMP_OTHER;
    // The record is written only once the reference is held, so a refused call leaves it
    // unchanged.
    imp_rec_set<ImpAsyncCallback>(param2, imp_async_rec::CALLBACK, imp_async_callback);
    imp_rec_set<ImportClipRecord *>(param2, imp_async_rec::DATA, rec);
    return IMP_OK;
}

// What param points to depends on the selector: for 0 a request with the clip record's pointer at
// its start, for 2 and 4 the clip record itself, for 3 a frame request like that of imp_sel_frame.
// Selectors from outside 0 to 4 return 1.
int32_t imp_async_dispatch(int32_t selector, void *param)
{
    static std::atomic<bool> logged[16];
    switch (selector) {
    case 0: {
        ImportClipRecord *rec = param ? imp_rec_get<ImportClipRecord *>(param, 0) : nullptr;
        if (!rec)
            return IMP_OTHER;
        const int64_t tpf = rec->ticks_per_frame > 0 ? rec->ticks_per_frame : 1;
        const int64_t frame = imp_rec_get<int64_t>(param, imp_async_req::TIME) / tpf;
        const int level = rec->level.load();
        {
            // The inner block ends the session use before the log line is written.
            const ImpSessionUse use(rec);
            imp_prefetch(use.clip(), frame, level);
        }
        imp_logf("initiate %lld%s", (long long)frame,
                 level == IMP_LEVEL_QUARTER ? " quarter" : level == IMP_LEVEL_HALF ? " half" : "");
        return IMP_OK;
    }
    case 1:
        return IMP_OK;
    case 2: {
        auto *rec = (ImportClipRecord *)param;
        if (rec) {
            const ImpSessionUse use(rec);
            imp_cancel(use.clip());
        }
        // Closes the statistics run even when no record was passed.
        imp_stats_end();
        return IMP_OK;
    }
    case 3: {
        ImportClipRecord *rec = param ? imp_rec_get<ImportClipRecord *>(param, imp_frame_rec::CLIP) : nullptr;
        const int32_t rc = imp_deliver(rec, param, true);
        // Translates to the asynchronous importer's codes: IMP_OTHER becomes 2, while IMP_MEMORY
        // and IMP_DEV_FAILED both become 3.
        return rc == IMP_OK ? 0 : rc == IMP_OTHER ? 2 : 3;
    }
    case 4:
        // Gives back the reference imp_sel_create_async took, so the importer must not use the
        // record afterwards.
        imp_record_release((ImportClipRecord *)param);
        return IMP_OK;
    default:
        // The range check keeps the index inside the 16 flags, and the exchange lets one thread
        // alone log each selector.
        if (selector >= 5 && selector <= 15 && !logged[selector].exchange(true))
            imp_logf("async selector %d (unsupported) first call", (int)selector);
        return 1;
    }
}
