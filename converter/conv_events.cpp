// vxconv's JSON event lines and error table.
#include "converter/conv_events.h"

#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/clip/export/clip_report.h"
#include "encoders/hw_encoder.h"

namespace
{

// printf-formatted text in the C locale. Event lines are short; a longer
// piece (a huge number) gets a heap buffer of its exact size.
void put(FILE *f, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
// The C locale keeps the decimal sign a point; a locale that prints 23,976 would split one JSON
// number at its comma. The length is measured by formatting into the stack buffer first, so a
// piece that fits is formatted once and a longer one twice.
void put(FILE *f, const char *fmt, ...)
{
    char small[256];
    va_list ap;
    va_start(ap, fmt);
    int n = vx_vsnprintf_c(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n < 0)
        return;
    // n leaves out the terminating NUL, hence the strict comparison: 255 characters fit the 256
    // bytes, while 256 would already have lost the last one and go to a heap buffer of 257.
    if ((size_t)n < sizeof small) {
        fwrite(small, 1, (size_t)n, f);
        return;
    }
    char *big = (char *)malloc((size_t)n + 1);
    if (!big)
        return;
    // The first formatting has used up the argument list, so it is started afresh before the
    // second pass.
    va_start(ap, fmt);
    vx_vsnprintf_c(big, (size_t)n + 1, fmt, ap);
    va_end(ap);
    fwrite(big, 1, (size_t)n, f);
    free(big);
}

// printf writes nan and inf, which JSON has no words for.
double fin(double v)
{
    return std::isfinite(v) ? v : 0.0;
}

// A program-made word inserted between quotation marks without escaping.
const char *word(const char *s)
{
    return s ? s : "";
}

// Length of the valid UTF-8 sequence at p (lead byte >= 0x80), or 0.
int utf8_len(const unsigned char *p)
{
    unsigned c = p[0];
    unsigned lo = 0x80, hi = 0xBF;
    int n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0; // overlong
        else if (c == 0xED)
            hi = 0x9F; // surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90; // overlong
        else if (c == 0xF4)
            hi = 0x8F; // beyond U+10FFFF
    } else {
        return 0;
    }
    // Also catches text that ends right after the lead byte: the NUL is below lo, so p[2] is not
    // read beyond the end.
    if (p[1] < lo || p[1] > hi)
        return 0;
    // A NUL ends the text and is never a continuation byte.
    for (int i = 2; i < n; i++) {
        if ((p[i] & 0xC0) != 0x80)
            return 0;
    }
    return n;
}

struct ErrorRow {
    const char *code;
    const char *message;
};

// The first row with a matching code wins, so codes must stay unique. conv_ev_error_export prints
// these messages without escaping; keep quotation marks and backslashes out of them.
const ErrorRow k_errors[] = {
    {"open", "Could not read the clip"},        {"not_lirvo", "The file is not an .lirvo clip"},
    {"lut", "Could not read the LUT"},          {"arg", "These settings do not fit this clip"},
    {"gpu", "The graphics (GPU) failed"},       {"output", "Could not create the output file"},
    {"write", "Could not write the file"},      {"nomem", "Not enough memory"},
    {"encoder", "CineForm encoder error"},      {"read", "No frame could be read"},
    {"cancel", "Conversion cancelled"},         {"internal", "Internal converter error"},
    {"stab", "This clip cannot be stabilized"},
};

} // namespace

void json_write_string(FILE *f, const char *text)
{
    fputc('"', f);
    const unsigned char *p = (const unsigned char *)(text ? text : "");
    while (*p) {
        unsigned c = *p;
        if (c == '"' || c == '\\') {
            fputc('\\', f);
            fputc((int)c, f);
            p++;
        } else if (c < 0x20) {
            put(f, "\\u%04x", c);
            p++;
        } else if (c < 0x80) {
            fputc((int)c, f);
            p++;
        } else {
            int n = utf8_len(p);
            if (n) {
                fwrite(p, 1, (size_t)n, f);
                p += n;
            } else {
                // A byte that starts no valid sequence becomes U+FFFD and the scan moves on by
                // that one byte, so valid text right after it is kept. ED A0 80, a surrogate,
                // comes out as three replacement characters.
                fputs("\xEF\xBF\xBD", f);
                p++;
            }
        }
    }
    fputc('"', f);
}

// Copies whole characters until the next one does not fit, then ends the text, so a cut cannot
// leave half a sequence. Invalid bytes are replaced as in json_write_string, which means the copy
// can be longer than the source. cap must be at least 1 for the NUL. Returns the length without
// it.
size_t conv_utf8_copy(char *out, size_t cap, const char *text)
{
    size_t n = 0;
    const unsigned char *p = (const unsigned char *)(text ? text : "");
    while (*p) {
        const int len = *p < 0x80 ? 1 : utf8_len(p);
        const unsigned char *from = len ? p : (const unsigned char *)"\xEF\xBF\xBD";
        const size_t size = len ? (size_t)len : 3;
        // Equality stops too, to keep a byte for the NUL. With cap 4 and "ab" followed by a
        // two-byte character, n is 2 and 2 >= 2 ends the copy at "ab".
        if (size >= cap - n)
            break;
        memcpy(out + n, from, size);
        n += size;
        p += len ? len : 1;
    }
    out[n] = 0;
    return n;
}

// Does not return null: a null or unknown code gets the same text as "internal". An unknown code
// still shows in the event, since conv_ev_error writes the code beside the message.
const char *conv_error_message(const char *code)
{
    if (code) {
        for (const ErrorRow &r : k_errors) {
            if (strcmp(r.code, code) == 0)
                return r.message;
        }
    }
    return "Internal converter error";
}

namespace
{

// ,"key": and the text as a JSON string.
void put_str(FILE *f, const char *key, const char *text)
{
    fputs(",\"", f);
    fputs(key, f);
    fputs("\":", f);
    json_write_string(f, text);
}

// The line's end; the events that end a phase reach the reader at once.
void end_line(FILE *f, bool flush)
{
    fputs("}\n", f);
    if (flush)
        fflush(f);
}

// The keys both movie runs' start events begin with.
void start_head(FILE *f, const char *clip, const char *out, i64 frames, i32 w, i32 h, double fps,
                double stretch)
{
    fputs("{\"ev\":\"start\"", f);
    put_str(f, "clip", clip);
    put_str(f, "out", out);
    put(f, ",\"frames\":%lld,\"w\":%d,\"h\":%d,\"fps\":%.4f,\"stretch\":%.6f", (long long)frames, w,
        h, fin(fps), fin(stretch));
}

// A note whose run goes on in a fallback mode (a program-made word).
void note_fallback(FILE *f, const char *msg, const char *fallback)
{
    fputs("{\"ev\":\"note\"", f);
    put_str(f, "msg", msg);
    fputs(",\"fallback\":\"", f);
    fputs(fallback, f);
    fputc('"', f);
    end_line(f, false);
}

} // namespace

void conv_ev_error(FILE *f, const char *code, const char *detail)
{
    fputs("{\"ev\":\"error\"", f);
    put_str(f, "code", code);
    put_str(f, "msg", conv_error_message(code));
    put_str(f, "detail", detail);
    end_line(f, true);
}

void conv_error_event(const char *code, const char *detail)
{
    conv_ev_error(stdout, code, detail);
}

// Differs from conv_ev_error in carrying the elapsed seconds and a result object in place of a
// detail text. The code goes in unescaped, so it must be a plain word.
void conv_ev_error_export(FILE *f, const char *code, double sec, const char *result_json)
{
    put(f, "{\"ev\":\"error\",\"code\":\"%s\",\"msg\":\"%s\",\"sec\":%.2f,\"result\":", word(code),
        conv_error_message(code), fin(sec));
    // The result is pasted as JSON, not as a string, and so must be a complete value by itself.
    // Null or empty text becomes {} because the key has already been written and needs a value.
    fputs(result_json && *result_json ? result_json : "{}", f);
    end_line(f, true);
}

// Seconds since the epoch as a double, which at today's values still resolves well below a
// microsecond. Meant for differences between two calls.
double conv_clock()
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

void conv_ev_start_video(FILE *f, const ConvStartVideo *e)
{
    start_head(f, e->clip, e->out, e->frames, e->w, e->h, e->fps, e->stretch);
    // The three vui numbers share one string, so 9, 16 and 9 would read "9/16/9".
    put(f, ",\"timing\":\"%s\",\"dev\":\"%s\",\"vui\":\"%d/%d/%d\",\"shift\":%llu", word(e->timing),
        word(e->dev), e->vui[0], e->vui[1], e->vui[2], (unsigned long long)e->shift);
    put_str(f, "encoder", e->encoder);
    put_str(f, "gl", e->gl);
    // A null tmp leaves the key out, so readers must treat it as optional; an empty one is still
    // written.
    if (e->tmp)
        put_str(f, "tmp", e->tmp);
    end_line(f, true);
}

void conv_ev_start_cineform(FILE *f, const ConvStartCineform *e)
{
    start_head(f, e->clip, e->out, e->frames, e->w, e->h, e->fps, e->stretch);
    put(f, ",\"timing\":\"%s\",\"isa\":\"%s\",\"workers\":%d,\"dev\":\"%s\",\"enc\":\"%s\"",
        word(e->timing), word(e->isa), e->workers, word(e->dev), word(e->enc));
    put_str(f, "gl", e->gl);
    if (e->tmp)
        put_str(f, "tmp", e->tmp);
    end_line(f, true);
}

void conv_ev_start_cdng(FILE *f, const char *clip, const char *out_dir)
{
    fputs("{\"ev\":\"start\"", f);
    put_str(f, "clip", clip);
    put_str(f, "out", out_dir);
    fputs(",\"mode\":\"cdng\"", f);
    end_line(f, true);
}

void conv_ev_progress(FILE *f, i64 done, i64 total, double fps)
{
    put(f, "{\"ev\":\"progress\",\"done\":%lld,\"total\":%lld,\"fps\":%.2f", (long long)done,
        (long long)total, fin(fps));
    end_line(f, true);
}

void conv_ev_progress_files(FILE *f, i32 done, i32 total, u64 bytes)
{
    put(f, "{\"ev\":\"progress\",\"done\":%d,\"total\":%d,\"bytes\":%llu", done, total,
        (unsigned long long)bytes);
    end_line(f, true);
}

void conv_ev_note_frame(FILE *f, i64 frame, const char *msg)
{
    // Not flushed, unlike the progress events: the note reaches the reader with the next flushed
    // line on the same stream, still in its order.
    put(f, "{\"ev\":\"note\",\"frame\":%lld", (long long)frame);
    put_str(f, "msg", msg && *msg ? msg : "frame not read");
    end_line(f, false);
}

void conv_ev_note_sound(FILE *f, const char *msg)
{
    fputs("{\"ev\":\"note\"", f);
    put_str(f, "msg", msg);
    end_line(f, true);
}

void conv_ev_note_skipped(FILE *f, i32 files, const char *msg)
{
    fputs("{\"ev\":\"note\"", f);
    put_str(f, "msg", msg);
    put(f, ",\"skippedFiles\":%d", files);
    end_line(f, true);
}

void conv_ev_note_no_model(FILE *f, const char *msg)
{
    note_fallback(f, msg, "no-model");
}

void conv_ev_note_no_nr(FILE *f)
{
    fputs("{\"ev\":\"note\",\"msg\":\"the frame is too small for noise reduction\","
          "\"fallback\":\"no-nr\"}\n",
          f);
}

void conv_ev_note_cpu_encoder(FILE *f, const char *msg)
{
    note_fallback(f, msg, "cpu-encoder");
}

void conv_ev_note_main_upload(FILE *f)
{
    fputs("{\"ev\":\"note\",\"msg\":\"no second GL context: frames are uploaded by the main "
          "thread\"}\n",
          f);
}

void conv_ev_prepare(FILE *f, const char *model, i32 modules, i32 hot, double ms)
{
    fputs("{\"ev\":\"prepare\"", f);
    put_str(f, "model", model);
    put(f, ",\"modules\":%d,\"hot\":%d,\"ms\":%.0f", modules, hot, fin(ms));
    end_line(f, false);
}

void conv_ev_stab(FILE *f, const ConvStabEvent *e)
{
    put(f,
        "{\"ev\":\"stab\",\"smooth\":%.3f,\"zoom\":%.3f,\"zoomMode\":\"%s\",\"cropPct\":%.1f,"
        "\"zoomCappedFrames\":%d,\"meanDeg\":%.3f,\"maxDeg\":%.3f",
        fin(e->smooth), fin(e->zoom), e->zoom_dynamic ? "dynamic" : "fixed", fin(e->crop_pct),
        e->zoom_capped_frames, fin(e->mean_deg), fin(e->max_deg));
    put_str(f, "note", e->note);
    end_line(f, false);
}

void conv_ev_stab_done(FILE *f, i32 limited_frames, double zoom_max, double smooth_min)
{
    put(f, "{\"ev\":\"stab_done\",\"limitedFrames\":%d,\"zoomMax\":%.3f,\"smoothMin\":%.3f",
        limited_frames, fin(zoom_max), fin(smooth_min));
    end_line(f, false);
}

void conv_ev_info(FILE *f, const char *clip, const ClipSummary *s)
{
    // Sizes are printed as "%d": a value past INT32_MAX would turn negative.
    auto px = [](u32 v) { return v > INT32_MAX ? INT32_MAX : (int)v; };
    fputs("{\"ev\":\"info\"", f);
    put_str(f, "clip", clip);
    // The two counts come from differently named fields: "frames" is the summary's slots,
    // "clipFrames" its frames.
    put(f,
        ",\"w\":%d,\"h\":%d,\"bps\":%d,\"fps\":%.4f,\"captureFps\":%.4f,\"frames\":%lld,"
        "\"clipFrames\":%d,\"duration\":%.3f,\"timing\":\"%s\"",
        px(s->source_width), px(s->source_height), s->bits, fin(s->fps), fin(s->capture_fps),
        (long long)s->slots, s->frames, fin(s->duration), word(s->timing_name));
    put_str(f, "level", s->level);
    put(f, ",\"audio\":%d,\"rate\":%d,\"channels\":%d,\"bits\":%d", s->sound_offered, s->sound_rate,
        s->sound_channels, s->sound_bits);
    put(f, ",\"sizes\":[[%d,%d],[%d,%d],[%d,%d]]", px(s->out_size[0][0]), px(s->out_size[0][1]),
        px(s->out_size[1][0]), px(s->out_size[1][1]), px(s->out_size[2][0]), px(s->out_size[2][1]));
    end_line(f, true);
}

void conv_ev_encoders(FILE *f, const EncoderInfo *rows, int n_rows)
{
    fputs("{\"ev\":\"encoders\",\"list\":[", f);
    for (int i = 0; i < n_rows; i++) {
        const EncoderInfo *r = &rows[i];
        // The id is written by json_write_string directly, because put_str would put a comma
        // before the object's first key. The comma between objects comes from the %s, empty for
        // the first. No rows give an empty list.
        put(f, "%s{\"id\":", i ? "," : "");
        json_write_string(f, r->id);
        put_str(f, "gpu", r->gpu);
        put_str(f, "api", r->api);
        put(f, ",\"h264\":%d,\"hevc8\":%d,\"hevc10\":%d,\"lossless_h264\":%d,\"lossless_hevc\":%d}",
            r->h264, r->hevc8, r->hevc10, r->lossless_h264, r->lossless_hevc);
    }
    fputs("]", f);
    end_line(f, true);
}

void conv_ev_done_video(FILE *f, const ConvDoneVideo *e)
{
    fputs("{\"ev\":\"done\"", f);
    put_str(f, "out", e->out);
    // These four keys exist only in events with pq set; readers cannot count on them.
    if (e->pq)
        put(f, ",\"maxCll\":%u,\"maxFall\":%u,\"seiPatched\":%d,\"peak\":%d", e->max_cll,
            e->max_fall, e->sei_patched, e->peak);
    put(f,
        ",\"frames\":%lld,\"developed\":%lld,\"bad\":%lld,\"packets\":%lld,\"keys\":%lld,"
        "\"bytes\":%llu",
        (long long)e->frames, (long long)e->developed, (long long)e->bad, (long long)e->packets,
        (long long)e->keys, (unsigned long long)e->bytes);
    put(f, ",\"mbps\":%.1f,\"duration\":%.3f,\"fps\":%.2f,\"totalSec\":%.2f,\"encSec\":%.2f",
        fin(e->mbps), fin(e->duration), fin(e->fps), fin(e->total_sec), fin(e->enc_sec));
    put(f, ",\"audio\":%d,\"audioFrames\":%lld", e->audio, (long long)e->audio_frames);
    put_str(f, "encoder", e->encoder);
    end_line(f, true);
}

void conv_ev_done_cineform(FILE *f, const ConvDoneCineform *e)
{
    fputs("{\"ev\":\"done\"", f);
    put_str(f, "out", e->out);
    put(f,
        ",\"frames\":%lld,\"encoded\":%lld,\"bad\":%lld,\"bytes\":%llu,\"mbps\":%.1f,"
        "\"duration\":%.3f",
        (long long)e->frames, (long long)e->encoded, (long long)e->bad,
        (unsigned long long)e->bytes, fin(e->mbps), fin(e->duration));
    put(f,
        ",\"videoSec\":%.2f,\"srcSec\":%.2f,\"readSec\":%.2f,\"devSec\":%.2f,\"waitSec\":%.2f,"
        "\"fps\":%.2f",
        fin(e->video_sec), fin(e->src_sec), fin(e->read_sec), fin(e->dev_sec), fin(e->wait_sec),
        fin(e->fps));
    put(f,
        ",\"totalSec\":%.2f,\"audio\":%d,\"audioFrames\":%lld,\"enc\":\"%s\",\"cpuFrames\":%lld,"
        "\"readers\":%d",
        fin(e->total_sec), e->audio, (long long)e->audio_frames, word(e->enc),
        (long long)e->cpu_frames, e->readers);
    put(f, ",\"repaired\":%lld,\"upload\":\"%s\",\"upSec\":%.2f", (long long)e->repaired,
        word(e->upload), fin(e->up_sec));
    end_line(f, true);
}

void conv_ev_done_cdng(FILE *f, double sec, const char *result_json)
{
    // Ends with an open "result" key, so a value must follow; as in conv_ev_error_export, missing
    // text becomes {}.
    put(f, "{\"ev\":\"done\",\"sec\":%.2f,\"result\":", fin(sec));
    fputs(result_json && *result_json ? result_json : "{}", f);
    end_line(f, true);
}
