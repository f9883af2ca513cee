// The Broadcast WAV of a .lirvo clip's sound, and its pieces built from
// plain inputs: frame-rate texts, the iXML text, the fixed chna chunk and
// the whole header (fmt, iXML, fact, chna, bext, data head).
#include <algorithm>
#include <cmath>

#include "core/clip/export/export_internal.h"
#include "core/clip/timeline.h"
#include "core/container/lirvo/lirvo_reader.h"

// Builds the WAV header for a .lirvo clip's sound, then has the sound streamed after it.
// export_lirvo_wav checks the format, settles the start time, fills the iXML input from the
// recording's rates and the header input from the clip, and passes the finished header and a read
// callback to the shared WAV writer. The text helpers here feed the iXML text, whose length must
// be known before the header is laid out. The report's tc_start_sec has to be set beforehand,
// because the bext time reference includes it.
void bwf_rate_rational(u32 num, u32 den, char out[32])
{
    if (den == 0)
        vx_snprintf_c(out, 32, "0/1000");
    else if (den == 1)
        vx_snprintf_c(out, 32, "%u000/1000", num);
    else
        vx_snprintf_c(out, 32, "%lld/1000", (long long)llround((double)num * 1000 / den));
}

// A whole rate prints without decimals and a fraction with three: 30000/1001 gives 29.970, which
// the rational form writes as 29970/1000. A zero denominator gives a zero text instead of a
// division.
void bwf_rate_decimal(u32 num, u32 den, char out[32])
{
    if (den == 0)
        vx_snprintf_c(out, 32, "0.000");
    else if (den == 1)
        vx_snprintf_c(out, 32, "%u", num);
    else
        vx_snprintf_c(out, 32, "%.3f", (double)num / den);
}

// Non-finite values and magnitudes from 1e15 up become 0, which keeps the fixed notation well
// inside 64 bytes.
void bwf_stretch_text(double stretch, char out[64])
{
    vx_snprintf_c(out, 64, "%.6f", std::isfinite(stretch) && fabs(stretch) < 1e15 ? stretch : 0.0);
    size_t n = strlen(out);
    if (!memchr(out, '.', n))
        return;
    // Trailing zeros go first and then a bare point, so 0.500000 becomes 0.5 and 2.000000 becomes
    // 2. The check for a point above protects whole numbers such as 10 from losing their zero.
    while (n > 0 && out[n - 1] == '0')
        out[--n] = 0;
    if (n > 0 && out[n - 1] == '.')
        out[--n] = 0;
}

// Returns the text length, or -1 when it exceeds 1535 bytes, the same limit at which
// bwf_header_build cuts. With note set, MASTER_SPEED carries the played rate; without it, the
// recorded one.
int bwf_ixml_build(const BwfIxml *x, char out[2048])
{
    char project[EXPORT_BASE_BYTES];
    text_sanitize(x->clip_name, project, sizeof project, '_');
    size_t n = strlen(project);
    // A final _0 is dropped, so clip_0 becomes clip, while a name that is only _0 stays.
    if (n > 2 && project[n - 2] == '_' && project[n - 1] == '0')
        project[n -= 2] = 0;
    // The name goes into the XML unescaped, so markup characters that text_sanitize lets through
    // must be replaced here.
    for (size_t i = 0; i < n; i++)
        if (project[i] == '&' || project[i] == '<' || project[i] == '>')
            project[i] = '_';

    char rec_rat[32], play_rat[32], rec_dec[32], play_dec[32], stretch[64];
    bwf_rate_rational(x->recorded_num, x->recorded_den, rec_rat);
    bwf_rate_rational(x->played_num, x->played_den, play_rat);
    bwf_rate_decimal(x->recorded_num, x->recorded_den, rec_dec);
    bwf_rate_decimal(x->played_num, x->played_den, play_dec);
    bwf_stretch_text(x->stretch, stretch);
    char speed[768];
    if (x->note)
        vx_snprintf_c(speed, sizeof speed,
                      "<NOTE>recorded %s fps, played %s fps, audio stretched %sx</NOTE><MASTER_SPEED>%s"
                      "</MASTER_SPEED><TIMECODE_RATE>%s</TIMECODE_RATE><FILE_SAMPLE_RATE>%d</FILE_SAMPLE_RATE>"
                      "<DIGITIZER_SAMPLE_RATE>%d</DIGITIZER_SAMPLE_RATE>",
                      rec_dec, play_dec, stretch, play_rat, play_rat, x->file_rate, x->recorded_rate);
    else
        vx_snprintf_c(speed, sizeof speed, "<MASTER_SPEED>%s</MASTER_SPEED>", rec_rat);
    const int len = vx_snprintf_c(out, 2048,
                                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?><BWFXML><IXML_VERSION>1.5</IXML_VERSION>"
                                  "<PROJECT>%s</PROJECT><CIRCLED>FALSE</CIRCLED><TAPE>1</TAPE><SCENE>1</SCENE>"
                                  "<TAKE>1</TAKE><SPEED>%s</SPEED></BWFXML>",
                                  project, speed);
    return len < 0 || len > 1535 ? -1 : len;
}

// The chna chunk: two track entries whose audio track ids a reader matches
// against nothing else in the file.
static const u8 *chna_chunk()
{
    static u8 c[76];
    // The initialiser of a local static runs once even when threads arrive together; afterwards
    // the array is only read.
    static const bool built = [] {
        memcpy(c, "chna", 4);
        vx_put_le32(c + 4, 68);
        for (int k = 0; k < 2; k++) {
            u8 *e = c + 8 + 34 * k;
            memcpy(e + 16, k ? "ATU_0000000002" : "ATU_0000000001", 14);
            vx_put_le16(e + 32, (u16)(k + 1));
        }
        return true;
    }();
    (void)built;
    return c;
}

// Writes the chunks front to back and returns the header's length including the 8-byte data head.
// The sizes that depend on the sound length are filled in last.
u32 bwf_header_build(const BwfFormat *f, const char *ixml, int ixml_len, u64 time_reference,
                     u8 out[BWF_HEADER_MAX_BYTES], u64 *data_bytes_out, int *cut_out)
{
    if (ixml_len < 0)
        ixml_len = 0;
    // With this limit the header takes at most 12 + 26 + 1544 + 12 + 76 + 610 + 8 = 2288 bytes,
    // which out must be able to hold.
    if (ixml_len > 1535)
        ixml_len = 1535;
    u8 *p = out;
    memcpy(p, "RIFF", 4);
    memcpy(p + 8, "WAVE", 4);
    p += 12;
    const u32 fmt_bytes = f->float_samples ? 18 : 16;
    memcpy(p, "fmt ", 4);
    vx_put_le32(p + 4, fmt_bytes);
    vx_put_le16(p + 8, f->float_samples ? 3 : 1);
    vx_put_le16(p + 10, (u16)f->channels);
    vx_put_le32(p + 12, (u32)f->rate);
    vx_put_le32(p + 16, (u32)((u64)f->rate * (u64)f->block_align));
    vx_put_le16(p + 20, (u16)f->block_align);
    vx_put_le16(p + 22, (u16)f->bits);
    if (f->float_samples)
        vx_put_le16(p + 24, 0);
    p += 8 + fmt_bytes;
    memcpy(p, "iXML", 4);
    vx_put_le32(p + 4, (u32)ixml_len);
    memcpy(p + 8, ixml, (size_t)ixml_len);
    p += 8 + ixml_len;
    // RIFF chunks start on even offsets; the pad byte is not counted in the chunk's own size.
    if (ixml_len & 1)
        *p++ = 0;
    u8 *fact = nullptr;
    if (f->float_samples) {
        memcpy(p, "fact", 4);
        vx_put_le32(p + 4, 4);
        fact = p + 8;
        p += 12;
    }
    memcpy(p, chna_chunk(), 76);
    p += 76;
    wav_bext_build(p, time_reference);
    p += WAV_BEXT_BYTES;
    const u64 data_head = (u64)(p - out);
    const u64 data_bytes = wav_data_bytes(f->frames, f->block_align, data_head, cut_out);
    // Counted from the final data size, not from f->frames, so the two chunks agree even if the
    // data was cut.
    if (fact)
        vx_put_le32(fact, (u32)(data_bytes / (u64)(f->block_align > 0 ? f->block_align : 1)));
    // The RIFF size is the whole file less its first 8 bytes, and the data head's own 8 bytes
    // cancel that out. Integer samples with a 301-byte iXML text put the data head at 1032; 4800
    // data bytes then give 5832 for a 5840-byte file.
    vx_put_le32(out + 4, (u32)(data_head + data_bytes + (data_bytes & 1)));
    memcpy(p, "data", 4);
    vx_put_le32(p + 4, (u32)data_bytes);
    p += 8;
    *data_bytes_out = data_bytes;
    return (u32)(p - out);
}


// A short count is reported as failure, so a partly filled buffer does not pass as sound.
static int lirvo_sound_read(ExportState *st, void *, i64 first, i64 frames, u8 *buf)
{
    return clip_read_audio(st->clip, first, frames, buf) == frames ? 0 : -1;
}

int export_lirvo_wav(ExportState *st, const char *name, const char *clip_name, double video_seconds)
{
    ClipContext *c = st->clip;
    ExportReport *r = st->rep;
    // The tests also protect the division by the rate and the block size used further down.
    if (c->sound_rate < 1 || c->sound_channels < 1 || c->sound_block_align < 1 || c->sound_frames < 1)
        return export_fail(st, EXPORT_ERR_DATA, ".lirvo sound: format not parsed");
    // The recording's own start when its first sound chunk gave one.
    if (c->sync_source == CLIP_SYNC_LIRVO_CHUNK) {
        r->audio_start_src = AUDIO_START_LIRVO;
        r->audio_start = c->sound_offset;
    } else {
        export_sound_start(st, CLIP_SYNC_NONE, video_seconds, (double)c->sound_frames / c->sound_rate);
    }
    // A sound starting at 0.5 s with a start timecode of 3600 s at 48000 Hz gives sample
    // 172824000.
    r->time_ref = audio_samples_at(r->audio_start, r->tc_start_sec, c->sound_rate);

    BwfIxml x{};
    x.clip_name = clip_name;
    const LirvoReader *lr = c->lirvo;
    // Without a recording header the rates stay zero and the iXML text shows 0/1000.
    if (lr && lr->header_present) {
        x.recorded_num = lr->header.capture_num;
        x.recorded_den = lr->header.capture_den;
        x.played_num = lr->header.nominal_num;
        x.played_den = lr->header.nominal_den;
    }
    const LirvoAudioFormats *sum = &c->sound_summary;
    // The unsigned rate is capped before the conversion so it cannot turn negative; 0 means
    // unknown and suppresses the note.
    const int recorded_rate = sum->has_rates ? (int)std::min<u32>(sum->rates[0], INT32_MAX) : 0;
    // A clip captured at 120 fps and played at 30 gives 4.
    x.stretch = c->fps > 0 ? c->capture_fps / c->fps : 0;
    x.note = c->audio_stretch > 0 && recorded_rate >= 1 && recorded_rate != c->sound_rate && c->speed_changed;
    x.file_rate = c->sound_rate;
    x.recorded_rate = recorded_rate;
    char ixml[2048];
    const int ixml_len = bwf_ixml_build(&x, ixml);
    if (ixml_len < 0)
        return export_fail(st, EXPORT_ERR_NAME, "iXML: record name too long");

    BwfFormat f{};
    f.float_samples = c->sound_format == 3;
    f.channels = c->sound_channels;
    f.rate = c->sound_rate;
    f.bits = c->sound_bits;
    f.block_align = c->sound_block_align;
    f.frames = c->sound_frames;
    u8 header[BWF_HEADER_MAX_BYTES];
    u64 data_bytes = 0;
    int cut = 0;
    const u32 header_bytes = bwf_header_build(&f, ixml, ixml_len, r->time_ref, header, &data_bytes, &cut);
    r->wav_fixed += cut;
    const int rc = export_wav_write(st, name, header, header_bytes, data_bytes, c->sound_block_align,
                                    lirvo_sound_read, nullptr, -1, ".lirvo sound cannot be read");
    // Rate and channels reach the report only after a successful write, whereas the size
    // correction above is counted either way.
    if (rc == 0) {
        r->audio_rate = c->sound_rate;
        r->audio_channels = c->sound_channels;
    }
    return rc;
}
