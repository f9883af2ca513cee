// MP4 sound test writer: boxes are opened and closed on a stack and their
// sizes patched at the close; the movie box is built twice when it comes
// first, so that the chunk offsets point past it.
#include "tools/mp4build/mp4_build.h"

#include <cstring>

namespace {

// Turns an Mp4bSpec into the bytes of an MP4 sound file and records where its boxes and access
// units land. The write_* functions append big-endian fields to a Writer, where each begin must be
// matched by an end in nested order. chunks_of is the shared plan: write_stbl describes the chunks
// from it and write_mdat lays them out by it, so table and data agree. Chunk offsets flow from
// write_mdat into write_moov, which fixes the order of calls in mp4b_build. A Writer given a null
// box list writes the same bytes but records nothing.
class Writer {
public:
    Writer(bool large, std::vector<Mp4bBox> *boxes) : large_(large), boxes_(boxes) {}

    std::vector<uint8_t> bytes;

    // Sample entries and data references keep 32-bit sizes (common readers
    // take them as fixed fields); returns the previous choice.
    bool set_large(bool large)
    {
        const bool was = large_;
        large_ = large;
        return was;
    }

    // Keeps the low eight bits, so the wider writers can pass shifted values unmasked: u16(0x1234)
    // appends 0x12, then 0x34.
    void u8(uint32_t v) { bytes.push_back((uint8_t)v); }
    void u16(uint32_t v)
    {
        u8(v >> 8);
        u8(v);
    }
    void u24(uint32_t v)
    {
        u8(v >> 16);
        u16(v);
    }
    void u32(uint32_t v)
    {
        u16(v >> 16);
        u16(v);
    }
    void u64(uint64_t v)
    {
        u32((uint32_t)(v >> 32));
        u32((uint32_t)v);
    }
    void zeros(size_t n) { bytes.insert(bytes.end(), n, 0); }
    void data(const void *p, size_t n)
    {
        const uint8_t *b = (const uint8_t *)p;
        bytes.insert(bytes.end(), b, b + n);
    }
    void text(const std::string &t) { data(t.data(), t.size()); }
    // Copies exactly four bytes, so the string must hold at least four.
    void type(const std::string &t) { data(t.data(), 4); }

    void begin(const std::string &t)
    {
        // The size form is saved with the box, so a set_large call before the matching end cannot
        // make end patch the wrong field.
        open_.push_back({bytes.size(), boxes_ ? boxes_->size() : 0, large_});
        if (boxes_)
            boxes_->push_back({t, bytes.size(), 0, large_ ? 16 : 8});
        // A 32-bit size of 1 announces that the real size follows the type in eight bytes, making
        // the header 16 bytes instead of 8.
        if (large_) {
            u32(1);
            type(t);
            u64(0);
        } else {
            u32(0);
            type(t);
        }
    }
    // A full box: version and 24-bit flags after the header.
    void begin_full(const std::string &t, int version, uint32_t flags = 0)
    {
        begin(t);
        u8((uint32_t)version);
        u24(flags);
    }
    void end()
    {
        // Closes the innermost open box, so one must be open. The size includes the header: a
        // small box with four bytes of body gets 12.
        const Open o = open_.back();
        open_.pop_back();
        const uint64_t size = bytes.size() - o.at;
        uint8_t *p = bytes.data() + o.at;
        if (o.large) {
            for (int i = 0; i < 8; i++)
                p[8 + i] = (uint8_t)(size >> (56 - 8 * i));
        } else {
            for (int i = 0; i < 4; i++)
                p[i] = (uint8_t)(size >> (24 - 8 * i));
        }
        if (boxes_)
            (*boxes_)[o.index].size = size;
    }

private:
    struct Open {
        size_t at;
        // An index, not a pointer, because the box list may reallocate as nested boxes are added.
        size_t index;
        bool large;
    };
    bool large_;
    std::vector<Mp4bBox> *boxes_;
    std::vector<Open> open_;
};

// MPEG-4 descriptor: tag, length in n bytes of 7 bits, body.
void descriptor(std::vector<uint8_t> &out, uint8_t tag, const std::vector<uint8_t> &body, int n)
{
    out.push_back(tag);
    const uint32_t len = (uint32_t)body.size();
    // Seven bits per byte, highest first, with the top bit set on all but the last. A body of 200
    // bytes with n = 4 gives 80 80 81 48. The length must fit 7 * n bits, so n = 1 reaches 127.
    for (int i = n - 1; i >= 0; i--)
        out.push_back((uint8_t)(((len >> (7 * i)) & 0x7F) | (i ? 0x80 : 0)));
    out.insert(out.end(), body.begin(), body.end());
}

std::vector<uint8_t> esds_body(const Mp4bSpec &s)
{
    // Descriptors are built from the inside out because each length needs a finished body: tag 5
    // goes into 4, then 4 and 6 go into 3.
    std::vector<uint8_t> dsi, dcd, sl = {0x02}, es;
    descriptor(dsi, 5, s.asc, s.length_bytes);
    // After the object type come the audio stream type, a 24-bit buffer size of 0x1800, and
    // maximum and average bit rates of 0x1F400, which is 128000.
    std::vector<uint8_t> fixed = {s.object_type, 0x15, 0, 0x18, 0, 0, 1, 0xF4, 0, 0, 1, 0xF4, 0};
    fixed.insert(fixed.end(), dsi.begin(), dsi.end());
    descriptor(dcd, 4, fixed, s.length_bytes);
    std::vector<uint8_t> body = {0, 1, s.es_flags};
    // Each flag inserts its optional field ahead of the decoder descriptor, in this fixed order:
    // two bytes, a length-prefixed string, two bytes. A reader has to honour the flags to find
    // what follows.
    if (s.es_flags & 0x80)
        body.insert(body.end(), {0, 2});
    if (s.es_flags & 0x40)
        body.insert(body.end(), {3, 'u', 'r', 'l'});
    if (s.es_flags & 0x20)
        body.insert(body.end(), {0, 3});
    body.insert(body.end(), dcd.begin(), dcd.end());
    std::vector<uint8_t> slc;
    descriptor(slc, 6, sl, s.length_bytes);
    body.insert(body.end(), slc.begin(), slc.end());
    descriptor(es, 3, body, s.length_bytes);
    return es;
}

uint64_t media_duration(const Mp4bSpec &s)
{
    // The result is in media_scale ticks. Without explicit stts runs each unit lasts frame_len, so
    // 3 units of 1024 give 3072. The 64-bit casts keep the products from wrapping at 32 bits.
    if (s.stts.empty())
        return (uint64_t)s.au_sizes.size() * s.frame_len;
    uint64_t d = 0;
    for (auto &e : s.stts)
        d += (uint64_t)e.first * e.second;
    return d;
}

void write_matrix(Writer &w)
{
    // The identity matrix: 0x10000 is 1.0 in 16.16 fixed point, while the last element is 2.30,
    // where 1.0 is 0x40000000.
    const uint32_t m[9] = {0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000};
    for (uint32_t v : m)
        w.u32(v);
}

void write_mvhd(Writer &w, const Mp4bSpec &s)
{
    // Multiplying before dividing keeps precision, and the result rounds down: 96000 ticks at
    // 48000 with a movie scale of 600 give 1200. A zero media scale yields 0 instead of a division
    // by zero.
    const uint64_t dur = s.media_scale ? media_duration(s) * s.movie_scale / s.media_scale : 0;
    w.begin_full("mvhd", s.mvhd_version);
    if (s.mvhd_version == 1) {
        w.u64(0);
        w.u64(0);
        w.u32(s.movie_scale);
        w.u64(dur);
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(s.movie_scale);
        w.u32((uint32_t)dur);
    }
    w.u32(0x10000);  // rate
    w.u16(0x100);    // volume
    w.zeros(10);
    write_matrix(w);
    w.zeros(24);
    w.u32(3);  // next track id
    w.end();
}

void write_hdlr(Writer &w, const std::string &handler)
{
    w.begin_full("hdlr", 0);
    w.u32(0);
    w.type(handler);
    w.zeros(12);
    // The explicit lengths count the literal's closing zero, so the name is written terminated.
    w.text(handler == "soun" ? std::string("SoundHandler", 13) : std::string("Handler", 8));
    w.end();
}

void write_tkhd(Writer &w, uint32_t id, bool sound)
{
    // Flags 3 mark the track as enabled and used in the movie.
    w.begin_full("tkhd", 0, 3);
    w.zeros(8);
    w.u32(id);
    w.zeros(4);
    w.u32(0);  // duration
    w.zeros(8);
    w.u16(0);
    w.u16(sound ? 1 : 0);
    w.u16(sound ? 0x100 : 0);
    w.zeros(2);
    write_matrix(w);
    // Width and height are 16.16 fixed point: 64 by 48 for the picture track, zero for sound.
    w.u32(sound ? 0 : 64u << 16);
    w.u32(sound ? 0 : 48u << 16);
    w.end();
}

// A video track without samples: the sound reader must pass it over.
void write_other_track(Writer &w)
{
    // Its mdia ends after the handler, with no minf or sample tables. Being written ahead of the
    // sound track despite its id of 2, it also rules out taking the first trak as the sound.
    w.begin("trak");
    write_tkhd(w, 2, false);
    w.begin("mdia");
    w.begin_full("mdhd", 0);
    w.zeros(8);
    w.u32(600);
    w.u32(0);
    w.u32(0x55C40000);
    w.end();
    write_hdlr(w, "vide");
    w.end();
    w.end();
}

void write_sample_entry(Writer &w, const Mp4bSpec &s)
{
    const bool large = w.set_large(false);
    w.begin(s.entry_type);
    w.zeros(6);
    w.u16(1);  // data reference
    w.u16((uint32_t)s.entry_version);
    w.u16(0);
    w.u32(0);  // vendor
    // Version 2 puts fixed values in the old 16-bit fields and carries the real rate as a 64-bit
    // double and the channels in 32 bits.
    if (s.entry_version == 2) {
        w.u16(3);
        w.u16(16);
        w.u16(0xFFFE);
        w.u16(0);
        w.u32(0x10000);
        // The 72 counts from the start of the entry, its 8-byte header included, through the final
        // 1024 below; child boxes start there.
        w.u32(72);  // size of the structure
        double r = s.rate;
        uint64_t bits;
        // Copying the bits lets u64 write the double big-endian: 48000.0 becomes
        // 0x40E7700000000000.
        memcpy(&bits, &r, 8);
        w.u64(bits);
        w.u32(s.channels);
        w.u32(0x7F000000);
        w.u32(0);
        w.u32(0);
        w.u32(0);
        w.u32(1024);
    } else {
        w.u16(s.channels);
        w.u16(16);
        w.u16(s.entry_version == 1 ? 0xFFFE : 0);
        w.u16(0);
        // 16.16 fixed point with the fraction dropped: 48000 becomes 0xBB800000. The integer part
        // has 16 bits, so 65535 is the highest rate it can hold.
        w.u32((uint32_t)s.rate << 16);
        if (s.entry_version == 1) {
            w.u32(1024);
            w.u32(0);
            w.u32(0);
            w.u32(2);
        }
    }
    if (s.esds) {
        const std::vector<uint8_t> body = esds_body(s);
        // The esds is either a direct child of the entry or nested in a wave box behind frma and a
        // small inner mp4a, so a reader has to look in both places.
        if (s.esds_in_wave) {
            w.begin("wave");
            w.begin("frma");
            w.type("mp4a");
            w.end();
            w.begin("mp4a");
            w.u32(0);
            w.end();
        }
        w.begin_full("esds", 0);
        w.data(body.data(), body.size());
        w.end();
        if (s.esds_in_wave) {
            // An 8-byte box with a zero type, written by hand and therefore absent from the
            // recorded box list.
            w.u32(8);  // terminator
            w.u32(0);
            w.end();
        }
    }
    w.end();
    w.set_large(large);
}

// The chunks: (first unit, units) in order.
std::vector<std::pair<size_t, size_t>> chunks_of(const Mp4bSpec &s)
{
    std::vector<std::pair<size_t, size_t>> c;
    const size_t n = s.au_sizes.size();
    // A per_chunk of 0 puts all units into one chunk. Ten units at 4 per chunk give (0,4), (4,4),
    // (8,2), the last taking what remains.
    const size_t per = s.per_chunk ? s.per_chunk : (n ? n : 1);
    for (size_t i = 0; i < n; i += per)
        c.push_back({i, n - i < per ? n - i : per});
    return c;
}

void write_stbl(Writer &w, const Mp4bSpec &s, const std::vector<uint64_t> &chunk_offsets)
{
    w.begin("stbl");
    w.begin_full("stsd", 0);
    w.u32(1);
    write_sample_entry(w, s);
    w.end();

    w.begin_full("stts", 0);
    if (s.stts.empty()) {
        w.u32(s.au_sizes.empty() ? 0 : 1);
        if (!s.au_sizes.empty()) {
            w.u32((uint32_t)s.au_sizes.size());
            w.u32(s.frame_len);
        }
    } else {
        w.u32((uint32_t)s.stts.size());
        for (auto &e : s.stts) {
            w.u32(e.first);
            w.u32(e.second);
        }
    }
    w.end();

    // stsc: one entry per change of the units per chunk.
    const auto chunks = chunks_of(s);
    std::vector<std::pair<uint32_t, uint32_t>> runs;
    // Chunk numbers start at 1, and an entry holds until the next one. Chunks of 4, 4 and 2 units
    // give the runs (1,4) and (3,2).
    for (size_t k = 0; k < chunks.size(); k++)
        if (runs.empty() || runs.back().second != chunks[k].second)
            runs.push_back({(uint32_t)k + 1, (uint32_t)chunks[k].second});
    w.begin_full("stsc", 0);
    w.u32((uint32_t)runs.size());
    for (auto &r : runs) {
        w.u32(r.first);
        w.u32(r.second);
        w.u32(1);
    }
    w.end();

    const uint32_t n = (uint32_t)s.au_sizes.size();
    // size_bits picks the table: 0 writes one common size and no list, 32 a full stsz list, and
    // other values the compact stz2.
    if (s.size_bits == 32 || s.size_bits == 0) {
        w.begin_full("stsz", 0);
        const bool constant = s.size_bits == 0;
        // A nonzero value here tells the reader that no list follows, so it must be 0 whenever
        // sizes are listed.
        w.u32(constant && n ? s.au_sizes[0] : 0);
        w.u32(n);
        if (!constant)
            for (uint32_t v : s.au_sizes)
                w.u32(v);
        w.end();
    } else {
        w.begin_full("stz2", 0);
        w.u24(0);
        w.u8((uint32_t)s.size_bits);
        w.u32(n);
        for (uint32_t i = 0; i < n; i++) {
            if (s.size_bits == 16) {
                w.u16(s.au_sizes[i]);
            } else if (s.size_bits == 8) {
                w.u8(s.au_sizes[i]);
            } else if (i % 2 == 0) {
                // Two 4-bit sizes share a byte, the earlier one in the high half, so odd indexes
                // write nothing. Sizes 5, 9, 3 become 0x59 0x30.
                w.u8((s.au_sizes[i] & 15) << 4 | (i + 1 < n ? s.au_sizes[i + 1] & 15 : 0));
            }
        }
        w.end();
    }

    // Offsets are absolute file positions. The table's length depends on their count and width,
    // not their values, which is what lets mp4b_build measure with zeros.
    w.begin_full(s.co64 ? "co64" : "stco", 0);
    w.u32((uint32_t)chunk_offsets.size());
    for (uint64_t o : chunk_offsets) {
        if (s.co64)
            w.u64(o);
        else
            w.u32((uint32_t)o);
    }
    w.end();
    w.end();
}

void write_meta(Writer &w, const Mp4bSpec &s)
{
    // The full form puts four bytes of version and flags before the first child, so a reader must
    // tell the forms apart to find hdlr.
    if (s.meta_full_box)
        w.begin_full("meta", 0);
    else
        w.begin("meta");
    w.begin_full("hdlr", 0);
    w.u32(0);
    w.type("mdir");
    w.type("appl");
    w.zeros(8);
    w.u8(0);
    w.end();
    w.begin("ilst");
    // A free-form item is identified by its mean and name strings together, not by its box type;
    // data holds the value.
    w.begin("----");
    w.begin_full("mean", 0);
    w.text("com.apple.iTunes");
    w.end();
    w.begin_full("name", 0);
    w.text("iTunSMPB");
    w.end();
    w.begin("data");
    w.u32(1);  // UTF-8 text
    w.u32(0);
    w.text(s.itunsmpb);
    w.end();
    w.end();
    w.end();
    w.end();
}

void write_moov(Writer &w, const Mp4bSpec &s, const std::vector<uint64_t> &chunk_offsets)
{
    w.begin("moov");
    write_mvhd(w, s);
    if (s.other_track_first)
        write_other_track(w);
    w.begin("trak");
    write_tkhd(w, 1, true);
    if (s.edit_list) {
        w.begin("edts");
        w.begin_full("elst", s.elst_version);
        w.u32((uint32_t)s.edits.size());
        for (const Mp4bEdit &e : s.edits) {
            // A media_time of -1 marks an empty edit. The cast through int32_t keeps the sign,
            // giving FFFFFFFF in version 0 and eight FF bytes in version 1.
            if (s.elst_version == 1) {
                w.u64(e.duration);
                w.u64((uint64_t)e.media_time);
            } else {
                w.u32((uint32_t)e.duration);
                w.u32((uint32_t)(int32_t)e.media_time);
            }
            w.u32(0x10000);
        }
        w.end();
        w.end();
    }
    w.begin("mdia");
    w.begin_full("mdhd", s.mdhd_version);
    if (s.mdhd_version == 1) {
        w.u64(0);
        w.u64(0);
        w.u32(s.media_scale);
        w.u64(media_duration(s));
    } else {
        w.u32(0);
        w.u32(0);
        w.u32(s.media_scale);
        w.u32((uint32_t)media_duration(s));
    }
    w.u32(0x55C40000);  // language "und", quality 0
    w.end();
    write_hdlr(w, s.handler);
    w.begin("minf");
    w.begin_full("smhd", 0);
    w.u32(0);
    w.end();
    w.begin("dinf");
    w.begin_full("dref", 0);
    w.u32(1);
    const bool large = w.set_large(false);
    // Flag 1 says the media is in this same file, so the box carries no location string.
    w.begin_full("url ", 0, 1);
    w.end();
    w.set_large(large);
    w.end();
    w.end();
    write_stbl(w, s, chunk_offsets);
    w.end();
    w.end();
    w.end();  // trak
    if (!s.itunsmpb.empty()) {
        if (s.meta_in_udta)
            w.begin("udta");
        write_meta(w, s);
        if (s.meta_in_udta)
            w.end();
    }
    // This padding sits inside moov, so with the movie box first it also pushes the media data and
    // its offsets back.
    if (s.moov_free_bytes) {
        w.begin("free");
        w.zeros(s.moov_free_bytes);
        w.end();
    }
    w.end();
}

// mdat: the chunks with their gaps; each chunk's and unit's offset.
void write_mdat(Writer &w, const Mp4bSpec &s, std::vector<uint64_t> *chunk_offsets,
                std::vector<uint64_t> *au_offsets)
{
    w.begin("mdat");
    const auto chunks = chunks_of(s);
    for (size_t k = 0; k < chunks.size(); k++) {
        // The gap bytes go between chunks and belong to no unit, so only the chunk offsets lead a
        // reader across them.
        if (k)
            w.zeros(s.chunk_gap);
        chunk_offsets->push_back(w.bytes.size());
        for (size_t i = chunks[k].first; i < chunks[k].first + chunks[k].second; i++) {
            au_offsets->push_back(w.bytes.size());
            // In constant-size mode the first size applies to each unit, matching the single value
            // in stsz.
            const uint32_t size = s.size_bits == 0 ? s.au_sizes[0] : s.au_sizes[i];
            // The fill depends on unit and position, so neighbouring units differ: unit 0 starts
            // 0, 1, 2 and unit 2 starts 14, 15, 16, wrapping at 256.
            for (uint32_t j = 0; j < size; j++)
                w.u8((uint32_t)(i * 7 + j));
        }
    }
    w.end();
}

void write_ftyp(Writer &w)
{
    w.begin("ftyp");
    w.type("M4A ");
    w.u32(0x200);
    w.type("M4A ");
    w.type("isom");
    w.end();
}

}  // namespace

std::vector<uint8_t> mp4b_build(const Mp4bSpec &s, Mp4bResult *out)
{
    std::vector<uint64_t> chunk_offsets, au_offsets;
    Mp4bResult r;
    if (!s.moov_first) {
        Writer w(s.large_sizes, &r.boxes);
        if (s.ftyp)
            write_ftyp(w);
        // With the media data first one pass is enough, as the offsets are known before moov is
        // written.
        write_mdat(w, s, &chunk_offsets, &au_offsets);
        r.moov_offset = w.bytes.size();
        write_moov(w, s, chunk_offsets);
        r.au_offsets = au_offsets;
        if (out)
            *out = r;
        // bytes is a member of a local object, so without the move it would be copied.
        return std::move(w.bytes);
    }
    // The movie box's size does not depend on the offset values: measure it
    // with zero offsets, lay the media data out behind it, then write both.
    Writer w(s.large_sizes, &r.boxes);
    if (s.ftyp)
        write_ftyp(w);
    r.moov_offset = w.bytes.size();
    Writer measure(s.large_sizes, nullptr);
    // The vector must have one entry per chunk, or the measured box would differ in size from the
    // final one.
    write_moov(measure, s, std::vector<uint64_t>(chunks_of(s).size(), 0));
    Writer layout(s.large_sizes, nullptr);
    // Zeros stand in for ftyp and moov so that recorded positions are true file offsets. With a
    // 24-byte ftyp, a 600-byte moov and small headers, the first chunk lands at 24 + 600 + 8 =
    // 632.
    layout.zeros(r.moov_offset + measure.bytes.size());
    write_mdat(layout, s, &chunk_offsets, &au_offsets);
    write_moov(w, s, chunk_offsets);
    // write_mdat appends to these lists, so the layout pass's entries must go or each offset would
    // appear twice.
    chunk_offsets.clear();
    au_offsets.clear();
    write_mdat(w, s, &chunk_offsets, &au_offsets);
    r.au_offsets = au_offsets;
    if (out)
        *out = r;
    return std::move(w.bytes);
}

std::vector<uint8_t> mp4b_asc(int aot, int rate_index, int channel_config, bool frame960, uint32_t explicit_rate)
{
    std::vector<uint8_t> out;
    uint64_t acc = 0;
    int n = 0;
    // Appends bits highest first and emits a byte after every eighth. Type 2, rate index 4 and 2
    // channels with 1024-sample frames pack as 00010 0100 0010 0 00, giving 12 10.
    auto put = [&](uint32_t v, int bits) {
        for (int i = bits - 1; i >= 0; i--) {
            acc = acc << 1 | ((v >> i) & 1);
            if (++n == 8) {
                out.push_back((uint8_t)acc);
                acc = 0;
                n = 0;
            }
        }
    };
    // Five bits with the value 31 are an escape: types from 32 up follow as six bits less 32, so
    // 42 is written as 31, then 10.
    if (aot >= 31) {
        put(31, 5);
        put((uint32_t)(aot - 32), 6);
    } else {
        put((uint32_t)aot, 5);
    }
    put((uint32_t)rate_index, 4);
    // Index 15 means the rate is not in the standard table and follows as 24 bits.
    if (rate_index == 15)
        put(explicit_rate, 24);
    put((uint32_t)channel_config, 4);
    // Only these object types are followed by the general audio fields; for others the output ends
    // after the channel configuration.
    const bool flag = (aot >= 1 && aot <= 4) || aot == 6 || aot == 7 || aot == 17 || (aot >= 19 && aot <= 23);
    if (flag) {
        put(frame960 ? 1 : 0, 1);
        put(0, 2);  // depends on core coder, extension flag
    }
    // Zero bits fill the last byte, which put would otherwise never emit.
    if (n)
        put(0, 8 - n);
    return out;
}

const Mp4bBox *mp4b_box(const Mp4bResult &r, const std::string &type)
{
    // Boxes are recorded as they open, so the first match in file order wins and a parent precedes
    // its children. With the other track first, "trak" finds that one. The pointer refers into
    // r.boxes and lasts only while that list is unchanged.
    for (const Mp4bBox &b : r.boxes)
        if (b.type == type)
            return &b;
    return nullptr;
}
