// clipdump FILE [--flags N] [--fill-timecodes] [--frames] [--timeline
// shot|grid|ignore] [--read-audio FIRST COUNT OUT]: opens a clip into a
// ClipContext and prints its fields as name=value lines (numbers in the C
// locale; control bytes of texts as \xNN; the .lirvo fields only for a .lirvo
// clip). --fill-timecodes reads every frame's TimeCodes first (fill= gives
// the result); --frames adds one line per frame. --timeline then builds the
// clip's timeline and prints its scalars (timeline.*), one line per frame
// (tframe=) and per slot (slot=), and the sound plan under its JSON keys
// (audio.*). --read-audio writes COUNT sample frames of the clip's sound from
// FIRST to OUT (read_audio= gives the frames read). With a timeline,
// --audio-out FILE writes the plan's whole sound output as stored (lead
// silence, then the played frames) and --audio-s16 FILE as 16-bit PCM from a
// float plan, both read in calls of --audio-piece frames (default 4096;
// audio_out.frames= and audio_s16.frames= give the frames written);
// --aac-table prints the access units of an MP4 plan (aac= lines) and how
// many the plan needs. Exit status 0, 1 when the open, the timeline or a
// sound read fails (error=, timeline.error= or the audio_*.error= line says
// why), 2 for a usage error.
//
// Report modes print only the reports, each on its own line, and accept
// .lirvo clips without --flags: --meta-json the clip metadata JSON,
// --timeline-json the timeline JSON (timing N of --timing, default 0 shot;
// --holes adds the holes array), --summary the clip summary as summary.*
// lines.
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "core/base/worker_pool.h"
#include "core/clip/audio_read.h"
#include "core/clip/clip.h"
#include "core/clip/export/clip_report.h"
#include "core/clip/mp4_sound.h"
#include "core/clip/timeline.h"
#include "core/container/lirvo/lirvo_frame.h"
#include "tools/toolopt/tool_options.h"

// Opens one clip and prints what the clip code made of it as plain text lines. main parses the
// options into Args, opens the file once and shares the descriptor and one ClipContext with the
// later steps. It then takes one of two paths: the report path prints JSON or summary lines and
// returns, while the dump path prints the context, builds a timeline if asked, and uses the sound
// plan in that timeline to write sound files or list access units. Timecodes are filled before the
// dump, and the context and descriptor are released at the end of either path.
static const char USAGE[] =
    "usage: clipdump FILE [--flags N] [--fill-timecodes] [--frames] [--timeline shot|grid|ignore]\n"
    "                [--read-audio FIRST COUNT OUT] [--audio-out FILE] [--audio-s16 FILE]\n"
    "                [--audio-piece N] [--aac-table]\n"
    "       clipdump FILE [--flags N] [--meta-json] [--timeline-json [--holes]] [--summary] [--timing N]\n";

static void put_int(const char *name, long long v) { printf("%s=%lld\n", name, v); }

static void put_uint(const char *name, unsigned long long v) { printf("%s=%llu\n", name, v); }

static void put_double(const char *name, double v)
{
    char b[64];
    // Without a precision, to_chars gives the shortest text that reads back as the same double,
    // with a point in any locale: 29.97 prints as 29.97. It writes no terminator, so one byte is
    // held back for the zero stored next.
    auto r = std::to_chars(b, b + sizeof b - 1, v);
    *r.ptr = 0;
    printf("%s=%s\n", name, b);
}

static void put_text(const char *name, const char *t)
{
    std::string s;
    // Read as unsigned so that bytes from 0x80 up, as in UTF-8 text, do not turn negative and
    // match the control test; they pass unchanged. A newline becomes \x0A, which keeps a field on
    // one line.
    for (const unsigned char *p = (const unsigned char *)t; *p; p++) {
        if (*p < 0x20 || *p == 0x7F) {
            char e[8];
            snprintf(e, sizeof e, "\\x%02X", *p);
            s += e;
        } else {
            s += (char)*p;
        }
    }
    printf("%s=%s\n", name, s.c_str());
}

static void dump(const ClipContext *c, bool frames)
{
    put_int("container", c->container);
    put_int("frame_count", c->frame_count);
    put_int("sound_kind", c->sound_kind);
    put_int("sound_entry", c->sound_entry);
    put_uint("sound_data_offset", c->sound_data_offset);
    put_uint("sound_data_bytes", c->sound_data_bytes);
    put_int("sound_format", c->sound_format);
    put_int("sound_channels", c->sound_channels);
    put_int("sound_rate", c->sound_rate);
    put_int("sound_bits", c->sound_bits);
    put_int("sound_block_align", c->sound_block_align);
    put_int("sound_frames", c->sound_frames);
    put_int("sound_truncated", c->sound_truncated);
    put_int("bext_present", c->bext_present);
    put_uint("bext_time_reference", c->bext_time_reference);
    put_int("gyro_entry", c->gyro_entry);
    put_int("lens_entry", c->lens_entry);
    put_int("has_comment", c->has_comment);
    put_int("comment_width", c->comment_width);
    put_int("comment_height", c->comment_height);
    put_int("comment_bits", c->comment_bits);
    put_int("raw_debayer", c->raw_debayer);
    put_double("comment_fps", c->comment_fps);
    put_int("duration_ms", c->duration_ms);
    put_int("avg_bitrate_bps", c->avg_bitrate_bps);
    put_text("raw_type", c->raw_type);
    put_text("raw_quantization_type", c->raw_quantization_type);
    put_int("audio_offset_given", c->audio_offset_given);
    put_int("audio_offset_us", c->audio_offset_us);
    put_double("audio_stretch", c->audio_stretch);
    put_text("app_version", c->app_version);
    put_int("numbering_mark", c->numbering_mark);
    put_int("numbering_check", c->numbering_check);
    put_text("numbering_text", c->numbering_text);
    put_int("index_entry", c->index_entry);
    put_int("index_state", c->index_state);
    put_int("index_rows", c->index_rows);
    put_text("index_text", c->index_text);
    // Shows whether the array exists as 1 or 0; a pointer value would differ from run to run.
    put_int("frame_times", c->frame_times != nullptr);
    put_int("first_ts", c->first_ts);
    put_int("start_tc", c->start_tc);
    put_int("tc_source", c->tc_source);
    put_int("sync_source", c->sync_source);
    put_double("sound_offset", c->sound_offset);
    put_text("sync_text", c->sync_text);
    put_int("first_dng_ok", c->first_dng_ok);
    if (c->first_dng_ok) {
        const DngInfo *d = &c->first_dng;
        put_int("first_dng.width", d->width);
        put_int("first_dng.height", d->height);
        put_int("first_dng.bits", d->bits_per_sample);
        put_int("first_dng.compression", d->compression);
        put_int("first_dng.has_timecode", d->has_timecode);
        // Worked out by the clip code from the DNG and the context, unlike its neighbours, which
        // are plain fields.
        put_int("first_dng.timecode_frames", clip_timecode_frames(c, d));
        put_int("first_dng.warp.valid", d->warp.valid);
        put_int("first_dng.warp.radial_only", d->warp.radial_only);
        put_int("first_dng.warp.source_frame", d->warp.source_frame);
        put_int("first_dng.warp.frames_examined", d->warp.frames_examined);
        put_text("first_dng.reel_name", d->reel_name);
    }
    put_uint("max_record_bytes", c->max_record_bytes);
    put_double("fps", c->fps);
    put_int("fps_source", c->fps_source);
    put_double("capture_fps", c->capture_fps);
    put_int("speed_changed", c->speed_changed);
    put_int("first_pos", c->first_pos);
    put_int("last_pos", c->last_pos);
    put_int("missing_slots", c->missing_slots);
    put_int("out_of_order", c->out_of_order);
    put_int("repeats", c->repeats);
    put_int("small_records", c->small_records);
    put_int("first_wrapped", c->first_wrapped);
    put_int("tc_checked", c->tc_checked);
    put_int("tc_agree", c->tc_agree);
    put_int("positions_from_tc", c->positions_from_tc);
    put_int("tcs_known", c->tcs_known);
    put_int("positions_forced", c->positions_forced);
    put_uint("first_record_bytes", c->first_record_bytes);
    put_int("first_record_method", c->first_record_method);
    put_int("compressed_records", c->compressed_records);
    put_uint("open_flags", c->open_flags);
    put_int("first_head_only", c->first_head_only);
    put_uint("first_record_len", c->first_record_len);
    if (c->container == CLIP_CONTAINER_LIRVO) {
        // No first frame prints as -1, so it cannot be taken for frame index 0.
        put_int("first_frame", c->first_frame ? c->first_frame->frame_index : -1);
        put_int("lirvo_level", c->lirvo_level);
        put_text("level_name", clip_level_name(c));
        put_double("lirvo_k", c->lirvo_k);
        put_int("lirvo_bits", c->lirvo_bits);
        put_int("lirvo_log", c->lirvo_log);
        put_int("lirvo_kind", c->lirvo_kind);
        put_int("expected_frames", c->expected_frames);
        put_int("lost_frames", c->lost_frames);
        put_int("frames_past_end", c->frames_past_end);
        put_uint("max_chunk_bytes", c->max_chunk_bytes);
        put_int("pool_threads", pool_thread_count(c->pool));
        put_int("sound_summary.records", c->sound_summary.records);
        put_int("sound_summary.has_source", c->sound_summary.has_source);
        put_int("sound_summary.has_rates", c->sound_summary.has_rates);
    }
    // Duration and start are computed by the clip code at this point, so they reflect the context
    // as it stands, including timecodes filled beforehand.
    put_double("duration", clip_duration(c));
    put_double("start_seconds", clip_start_seconds(c));
    put_text("error", c->error);
    if (!frames)
        return;
    for (int i = 0; i < c->frame_count; i++) {
        const ClipFrame *f = &c->frames[i];
        // record indexes the entry table only in a ZIP clip, and it is checked against both ends
        // of the table before use. In other cases the name prints empty.
        const char *name = c->container == CLIP_CONTAINER_ZIP && f->record >= 0 && f->record < c->zip.n_entries
                               ? c->zip.entries[f->record].name
                               : "";
        char t[64];
        auto r = std::to_chars(t, t + sizeof t - 1, clip_frame_time(c, i));
        *r.ptr = 0;
        // tc is -1 for every frame when the context has no timecode array.
        printf("frame=%d record=%d position=%lld number=%lld sensor_ts=%lld time=%s tc=%lld name=%s\n", i,
               f->record, (long long)f->position, (long long)f->number, (long long)f->sensor_ts, t,
               (long long)(c->frame_tcs ? c->frame_tcs[i] : -1), name);
    }
}

// Needs a timeline that timeline_build completed, because the loops at the end trust frames and
// slots as the lengths of its arrays. The scalars come first, then the sound plan, then the two
// mappings.
static void dump_timeline(const Timeline *t)
{
    put_int("timeline.timing", t->timing);
    put_text("timeline.timing_name", timeline_timing_name((int)t->timing));
    put_int("timeline.frames", t->frames);
    put_int("timeline.slots", t->slots);
    put_int("timeline.grid_slots", t->grid_slots);
    put_int("timeline.repeats", t->repeats);
    put_int("timeline.lead_fill", t->lead_fill);
    put_int("timeline.bad_frames", t->bad_frames);
    put_int("timeline.good_frames", t->good_frames);
    put_int("timeline.source", t->source);
    put_int("timeline.index_state", t->index_state);
    put_double("timeline.fps", t->fps);
    put_int("timeline.fps_num", t->fps_num);
    put_int("timeline.fps_den", t->fps_den);
    put_double("timeline.capture_fps", t->capture_fps);
    put_int("timeline.speed_changed", t->speed_changed);
    put_double("timeline.duration", t->duration);
    put_double("timeline.shot_duration", t->shot_duration);
    put_int("timeline.end_us", t->end_us);
    put_int("timeline.gaps", t->gaps);
    put_int("timeline.max_gap_us", t->max_gap_us);
    put_int("timeline.fpsi", t->fpsi);
    put_int("timeline.numbering", t->numbering);
    put_int("timeline.tc_base", t->tc_base);
    put_uint("timeline.tc_frames", t->tc_frames);
    put_int("timeline.tc_hh", t->tc_hh);
    put_int("timeline.tc_mm", t->tc_mm);
    put_int("timeline.tc_ss", t->tc_ss);
    put_int("timeline.tc_ff", t->tc_ff);
    put_int("timeline.tc_tmcd_ok", t->tc_tmcd_ok);
    const TimelineAudio *a = &t->audio;
    put_int("audio.kind", a->kind);
    put_int("audio.offer", a->offer);
    put_int("audio.reason", a->reason);
    put_int("audio.out", a->out);
    put_int("audio.entry", a->entry);
    put_uint("audio.entryOffset", a->entry_offset);
    put_uint("audio.entrySize", a->entry_size);
    put_int("audio.rate", a->rate);
    put_int("audio.channels", a->channels);
    put_int("audio.format", a->format);
    put_int("audio.bits", a->bits);
    put_int("audio.blockAlign", a->block_align);
    put_uint("audio.dataOffset", a->data_offset);
    put_uint("audio.dataBytes", a->data_bytes);
    put_uint("audio.mediaTs", a->media_ts);
    put_uint("audio.mediaDur", a->media_dur);
    put_int("audio.auCount", a->au_count);
    put_int("audio.aot", a->aot);
    put_int("audio.frameLen", a->frame_len);
    std::string asc;
    // Bounded by the stored length and by the size of the array, so a length larger than the array
    // cannot read past it. Each byte becomes two digits: 0x11 0x90 prints as 1190.
    for (u32 k = 0; k < a->asc_len && k < sizeof a->asc; k++) {
        char h[4];
        snprintf(h, sizeof h, "%02x", a->asc[k]);
        asc += h;
    }
    put_text("audio.asc", asc.c_str());
    put_int("audio.delay", a->delay);
    put_int("audio.delaySrc", a->delay_src);
    put_int("audio.padding", a->padding);
    put_int("audio.decoded", a->decoded);
    put_int("audio.srcFrames", a->src_frames);
    put_double("audio.srcDur", a->src_dur);
    put_double("audio.stretch", a->stretch);
    put_int("audio.startSrc", a->start_src);
    put_double("audio.start", a->start);
    put_int("audio.startSamples", a->start_samples);
    put_int("audio.pad", a->pad);
    put_int("audio.skip", a->skip);
    put_int("audio.play", a->play);
    put_int("audio.outFrames", a->out_frames);
    put_uint("audio.timeRef", a->time_ref);
    // Frame to slot here, slot to frame in the next loop; printing both directions lets them be
    // checked against each other.
    for (int j = 0; j < t->frames; j++)
        printf("tframe=%d slot=%lld us=%lld out=%lld bad=%d\n", j, (long long)t->frame_slot[j],
               (long long)t->frame_us[j], (long long)t->frame_out[j], t->frame_bad[j]);
    for (i64 s = 0; s < t->slots; s++)
        printf("slot=%lld frame=%d kind=%d first=%d us=%lld\n", (long long)s, t->slot_map[s].frame,
               t->slot_map[s].kind, t->slot_map[s].first, (long long)timeline_slot_us(t, s));
}

// Prints a summary that conv_clip_summary has filled; the keys carry the prefix "summary." to stay
// apart from the fields of the dump.
static void dump_summary(const ClipSummary *s)
{
    put_uint("summary.source_width", s->source_width);
    put_uint("summary.source_height", s->source_height);
    put_int("summary.bits", s->bits);
    put_double("summary.fps", s->fps);
    put_double("summary.capture_fps", s->capture_fps);
    put_double("summary.duration", s->duration);
    put_int("summary.slots", s->slots);
    put_int("summary.frames", s->frames);
    // put_text reads up to the terminating zero and cannot take a null pointer, so a missing
    // timing name becomes an empty text.
    put_text("summary.timing", s->timing_name ? s->timing_name : "");
    put_text("summary.level", s->level);
    put_int("summary.sound_offered", s->sound_offered);
    put_int("summary.sound_rate", s->sound_rate);
    put_int("summary.sound_channels", s->sound_channels);
    put_int("summary.sound_bits", s->sound_bits);
    // The index m goes into the key, giving summary.size0 to summary.size2, each printed as width
    // x height.
    for (int m = 0; m < 3; m++) {
        char name[32];
        snprintf(name, sizeof name, "summary.size%d", m);
        printf("%s=%ux%u\n", name, s->out_size[m][0], s->out_size[m][1]);
    }
}

// The report modes; 0, or 1 when a report or the timeline cannot be made.
static int reports(ClipContext *c, bool meta, bool tl_json, bool holes, bool summary, int timing)
{
    // A metadata report that fails sets this to 1 but does not stop the other reports.
    int status = 0;
    if (meta) {
        // The text belongs to this function and is released with free, which also accepts the null
        // pointer of a failed call.
        char *j = clip_meta_json(c);
        if (j)
            printf("%s\n", j);
        else
            status = 1;
        free(j);
    }
    // The metadata needs the clip alone; the timeline is built just for the two reports that use
    // it.
    if (!tl_json && !summary)
        return status;
    // Static storage starts zeroed and keeps the structure off the stack.
    static Timeline tl;
    if (timeline_build(&tl, c, timing) != 0) {
        // The message is stored inside tl, so it is printed before timeline_free.
        put_text("timeline.error", tl.error);
        timeline_free(&tl);
        return 1;
    }
    if (tl_json) {
        // holes adds to this report but does not ask for it: --holes without --timeline-json
        // changes nothing here.
        char *j = timeline_json(&tl, holes ? 1 : 0);
        if (j)
            printf("%s\n", j);
        else
            status = 1;
        free(j);
    }
    if (summary) {
        ClipSummary s;
        // Passes null when the first DNG could not be read, so the summary is not made from an
        // unfilled structure.
        conv_clip_summary(c, &tl, c->first_dng_ok ? &c->first_dng : nullptr, &s);
        dump_summary(&s);
    }
    timeline_free(&tl);
    return status;
}

// Writes COUNT sample frames from FIRST to path; 0, or 1 with error= printed.
static int read_audio(ClipContext *c, long long first, long long count, const char *path)
{
    // A clip without a block size counts in single bytes; this also keeps the division below from
    // dividing by zero.
    const size_t align = c->sound_block_align > 0 ? (size_t)c->sound_block_align : 1;
    // Checked by division because count * align could itself wrap round. The option parser has
    // already refused a negative count, so the cast to unsigned keeps its value.
    if ((unsigned long long)count > SIZE_MAX / align) {
        put_text("error", "sound range too large");
        return 1;
    }
    std::string buf(count * align, '\0');
    const i64 got = clip_read_audio(c, first, count, buf.data());
    // Printed before the test, so a failed read still shows the negative result next to its error
    // line.
    put_int("read_audio", got);
    if (got < 0) {
        put_text("error", "no sound read");
        return 1;
    }
    FILE *f = fopen(path, "wb");
    // Uses the frames actually read, which may be fewer than count; the unused rest of the buffer
    // is not written. Reading 0 frames leaves an empty file and counts as success.
    const size_t n = (size_t)got * align;
    bool ok = f && fwrite(buf.data(), 1, n, f) == n;
    // Closing flushes the buffered data, so a write error may first appear here. The test of f
    // avoids closing a file that was never opened.
    if (f && fclose(f) != 0)
        ok = false;
    if (!ok) {
        put_text("error", "cannot write the sound");
        return 1;
    }
    return 0;
}

// Writes the plan's whole output to path in calls of `piece` frames; s16
// converts a float plan. 0, or 1 after an audio_*.error= line.
static int write_sound(int fd, const TimelineAudio *a, const char *path, i64 piece, bool s16)
{
    const char *key = s16 ? "audio_s16" : "audio_out";
    char name[64];
    // The length in frames that the output must reach. A pad of 480 and a play of 48000 make
    // 48480, compared with the frames written at the end.
    const i64 total = a->pad + a->play;
    // 16-bit output takes 2 bytes a channel, so 4 for stereo; stored output takes the plan's block
    // size, which is 8 for stereo 32-bit float. A count or size that is not positive falls back to
    // 1, so the buffer is never sized with a zero frame.
    const size_t frame_bytes = s16 ? (size_t)(a->channels > 0 ? a->channels : 1) * 2
                                   : (size_t)(a->block_align > 0 ? a->block_align : 1);
    // piece is at least 1 and at most 1048576 by the option check, which bounds this allocation.
    std::vector<unsigned char> buf((size_t)piece * frame_bytes);
    FILE *f = fopen(path, "wb");
    if (!f) {
        snprintf(name, sizeof name, "%s.error", key);
        put_text(name, "cannot create the output file");
        return 1;
    }
    i64 done = 0;
    for (;;) {
        // Both readers take a start frame within the output and return the frames delivered:
        // negative for a failure, 0 at the end. With 48480 frames in full pieces of 4096, eleven
        // calls give 45056, the twelfth gives 3424 and one more returns 0.
        const i64 n = s16 ? audio_read_s16(fd, a, done, (u64)piece, (i16 *)buf.data())
                          : audio_read(fd, a, done, piece, buf.data());
        if (n < 0) {
            fclose(f);
            snprintf(name, sizeof name, "%s.error", key);
            put_text(name, "read failed");
            return 1;
        }
        if (n == 0)
            break;
        // A short write leaves the loop before done grows, so the comparison with total below
        // reports it.
        if (fwrite(buf.data(), frame_bytes, (size_t)n, f) != (size_t)n)
            break;
        done += n;
    }
    // fclose stands first so that the file is closed even when the count is wrong. The frames line
    // then comes out in both cases, ahead of a possible error line.
    const bool ok = fclose(f) == 0 && done == total;
    snprintf(name, sizeof name, "%s.frames", key);
    put_int(name, done);
    if (!ok) {
        snprintf(name, sizeof name, "%s.error", key);
        put_text(name, "short output");
        return 1;
    }
    return 0;
}

// Lists the units found in the file and how many the plan needs; 0, or 1 when the table cannot be
// read. A negative count is printed too, and the loop then does not run.
static int dump_aac_table(int fd, const TimelineAudio *a)
{
    // Both start as null so that the frees below are harmless if the call sets nothing. The arrays
    // belong to this function afterwards.
    u64 *offsets = nullptr;
    u32 *sizes = nullptr;
    const i64 n = mp4_sample_table(fd, a, &offsets, &sizes);
    put_int("aac.count", n);
    put_int("aac.needed", audio_aac_units_needed(a));
    for (i64 i = 0; i < n; i++)
        printf("aac=%lld offset=%llu size=%u\n", (long long)i, (unsigned long long)offsets[i], sizes[i]);
    free(offsets);
    free(sizes);
    return n < 0 ? 1 : 0;
}

// The command line.
struct Args {
    unsigned long flags = 0;
    bool frames = false, fill = false, aac_table = false;
    // flags_given tells an explicit "--flags 0" from no option at all, which the value of flags
    // alone cannot.
    bool meta = false, tl_json = false, holes = false, summary = false, flags_given = false;
    // timing belongs to --timeline, and a negative value means that no timeline was asked for.
    // report_timing belongs to --timing and is read by the report path only.
    int timing = -1, report_timing = 0;
    long long audio_first = 0, audio_count = 0;
    // The OUT file of --read-audio; the file of --audio-out is sound_out on the next line. The
    // names are easy to swap.
    const char *audio_out = nullptr;
    const char *sound_out = nullptr, *sound_s16 = nullptr;
    long long piece = 4096;
};

// A whole decimal (or, with hex, 0x-prefixed hexadecimal) number.
template <class T> static bool whole_number(const char *v, T *out, bool hex = false)
{
    // from_chars does not accept a 0x prefix even in base 16, so it is stepped over: "0x1F" is
    // read from "1F" and gives 31. Without hex, "0x1F" stops at the x and is refused.
    const bool x = hex && !strncmp(v, "0x", 2);
    auto r = std::from_chars(v + (x ? 2 : 0), v + strlen(v), *out, x ? 16 : 10);
    // The whole text must be used up, so "12k" fails. The type of *out sets the range: a number
    // too large for it fails through r.ec, and a minus sign is refused for the unsigned flags.
    return r.ec == std::errc() && !*r.ptr;
}

// Returns false so that an option can end in "parsed || refuse(...)" and both print the reason and
// stop the parse.
static bool refuse(const char *what, const char *v)
{
    fprintf(stderr, "clipdump: bad %s %s\n", what, v);
    return false;
}

static const ToolOption<Args> OPTIONS[] = {
    {"--flags", 1, "N", "clip open flags (decimal or 0x hexadecimal)",
     [](Args &a, char **v) {
         a.flags_given = true;
         return whole_number(v[0], &a.flags, true) || refuse("flags", v[0]);
     }},
    {"--fill-timecodes", 0, nullptr, "fills the frames' timecodes first and prints how many",
     [](Args &a, char **) { return a.fill = true; }},
    {"--frames", 0, nullptr, "one line per frame", [](Args &a, char **) { return a.frames = true; }},
    {"--timeline", 1, "shot|grid|ignore", "builds the timeline and prints it",
     [](Args &a, char **v) {
         // An unknown word gives -2, which is negative like the unset -1 and is refused on the
         // next line. The accepted values 0, 1 and 2 are the ones --timing takes as numbers.
         a.timing = !strcmp(v[0], "shot") ? 0 : !strcmp(v[0], "grid") ? 1 : !strcmp(v[0], "ignore") ? 2 : -2;
         return a.timing >= 0 || refuse("timing", v[0]);
     }},
    {"--read-audio", 3, "FIRST COUNT OUT", "reads COUNT sample frames from FIRST into OUT",
     [](Args &a, char **v) {
         a.audio_out = v[2];
         // A negative COUNT is refused because read_audio turns it into a buffer size. FIRST may
         // be any whole number here and is passed on to clip_read_audio as given.
         if (whole_number(v[0], &a.audio_first) && whole_number(v[1], &a.audio_count) && a.audio_count >= 0)
             return true;
         fprintf(stderr, "clipdump: bad --read-audio range %s %s\n", v[0], v[1]);
         return false;
     }},
    {"--audio-out", 1, "FILE", "the timeline's sound output as raw PCM, lead silence included",
     [](Args &a, char **v) { return (a.sound_out = v[0]) != nullptr; }},
    {"--audio-s16", 1, "FILE", "the same as raw 16-bit samples (float sound only)",
     [](Args &a, char **v) { return (a.sound_s16 = v[0]) != nullptr; }},
    {"--audio-piece", 1, "N", "sample frames per read (1..1048576, default 4096)",
     [](Args &a, char **v) {
         // The upper limit of 1048576 keeps the buffer in write_sound moderate: 8 MiB for frames
         // of 8 bytes.
         return (whole_number(v[0], &a.piece) && a.piece >= 1 && a.piece <= (1 << 20)) || refuse("piece", v[0]);
     }},
    {"--aac-table", 0, nullptr, "the access units of an MP4 sound plan",
     [](Args &a, char **) { return a.aac_table = true; }},
    {"--meta-json", 0, nullptr, "the clip metadata report", [](Args &a, char **) { return a.meta = true; }},
    {"--timeline-json", 0, nullptr, "the timeline report", [](Args &a, char **) { return a.tl_json = true; }},
    {"--holes", 0, nullptr, "the timeline report with its holes", [](Args &a, char **) { return a.holes = true; }},
    {"--summary", 0, nullptr, "the clip summary", [](Args &a, char **) { return a.summary = true; }},
    {"--timing", 1, "N", "timing of the timeline report (0 shot, 1 grid, 2 ignore)",
     [](Args &a, char **v) { return whole_number(v[0], &a.report_timing) || refuse("timing", v[0]); }},
};

static void usage()
{
    fputs(USAGE, stderr);
    tool_options_help(stderr, OPTIONS);
}

int main(int argc, char **argv)
{
    Args a;
    const char *positional[1] = {nullptr};
    int n_positional = 0;
    const int parsed = tool_options_parse(argc, argv, OPTIONS, a, positional, 1, &n_positional);
    // The option has already printed what was wrong with its value, so the usage text is left out.
    if (parsed == TOOL_ARGS_BAD_VALUE)
        return 2;
    // The sound files and the unit table come from the timeline's sound plan, so asking for them
    // without --timeline is a usage error. --timing does not count as one.
    if (parsed != TOOL_ARGS_OK || n_positional != 1 || ((a.sound_out || a.sound_s16 || a.aac_table) && a.timing < 0)) {
        usage();
        return 2;
    }
    const char *path = positional[0];
    unsigned long flags = a.flags;
    // Stays open until the end, because the sound functions read from this descriptor as well as
    // the context.
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        printf("error=cannot open %s\n", path);
        return 1;
    }
    const bool report = a.meta || a.tl_json || a.summary;
    // Report modes choose the .lirvo flag by themselves, but flags given by the user stand, even
    // 0.
    if (report && !a.flags_given)
        flags = CLIP_OPEN_LIRVO;  // the converter's flags
    // Static, so it starts zeroed and takes no room on the stack.
    static ClipContext ctx;
    const int rc = clip_open_nocache(&ctx, fd, (u32)flags);
    if (rc != 0) {
        // The text lies inside ctx, so it is printed before clip_close, which is called after a
        // failed open as well.
        put_text("error", ctx.error);
        clip_close(&ctx);
        close(fd);
        return 1;
    }
    // A report ends the run here: --frames, --timeline, --fill-timecodes and the sound options
    // have no effect beside it.
    if (report) {
        const int st = reports(&ctx, a.meta, a.tl_json, a.holes, a.summary, a.report_timing);
        clip_close(&ctx);
        close(fd);
        return st;
    }
    // Comes before dump so that the printed fields and frame lines show the filled timecodes.
    if (a.fill)
        put_int("fill", clip_fill_timecodes(&ctx));
    dump(&ctx, a.frames);
    int status = 0;
    if (a.timing >= 0) {
        static Timeline tl;
        if (timeline_build(&tl, &ctx, a.timing) != 0) {
            put_text("timeline.error", tl.error);
            // A timeline that cannot be built does not end the run; --read-audio below is still
            // carried out and the status stays 1.
            status = 1;
        } else {
            dump_timeline(&tl);
            // The outputs are independent. Joining results with |= lets the later ones run after a
            // failure and keeps the 1.
            if (a.sound_out)
                status |= write_sound(fd, &tl.audio, a.sound_out, a.piece, false);
            if (a.sound_s16)
                status |= write_sound(fd, &tl.audio, a.sound_s16, a.piece, true);
            if (a.aac_table)
                status |= dump_aac_table(fd, &tl.audio);
        }
        // Runs after success and failure alike, and only after the last use of tl.audio, which is
        // part of tl.
        timeline_free(&tl);
    }
    // Reads the sound through the context, not the timeline's plan, so it works without --timeline
    // and adds no lead silence.
    if (a.audio_out && read_audio(&ctx, a.audio_first, a.audio_count, a.audio_out) != 0)
        status = 1;
    // The context was opened on fd, so it is closed while the descriptor is still valid.
    clip_close(&ctx);
    close(fd);
    return status;
}
