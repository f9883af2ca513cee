// WAV test writer.
#include "tools/wavgen/wav_gen.h"

#include <cmath>
#include <cstring>

namespace {

// Builds a WAV or RF64 file in memory from a WavgSpec, including files whose headers disagree with
// their contents. build appends chunks in file order through chunk, with payloads from
// fmt_payload, bext_payload and samples, then goes back to fill in the sizes known only at the
// end. The two public functions both run build and return either its bytes or the offset of the
// sample data.
void put16(std::vector<uint8_t> &f, uint64_t v)
{
    f.push_back((uint8_t)v);
    f.push_back((uint8_t)(v >> 8));
}
// Appends the low 32 bits, lowest byte first; higher bits are dropped, so a 64-bit frame count is
// cut to fit.
void put32(std::vector<uint8_t> &f, uint64_t v)
{
    for (int i = 0; i < 4; i++)
        f.push_back((uint8_t)(v >> (8 * i)));
}
// Overwrites four bytes in place, so they must already exist in f.
void set32(std::vector<uint8_t> &f, size_t at, uint64_t v)
{
    for (int i = 0; i < 4; i++)
        f[at + i] = (uint8_t)(v >> (8 * i));
}

// declared changes only the size field. Three data bytes with declared 100 give a field of 100,
// the three bytes and one pad byte, since padding follows the real length. A negative value means
// the real size.
void chunk(std::vector<uint8_t> &f, const std::string &id, const std::vector<uint8_t> &data,
           int64_t declared = -1)
{
    f.insert(f.end(), id.begin(), id.end());
    put32(f, declared >= 0 ? (uint64_t)declared : data.size());
    f.insert(f.end(), data.begin(), data.end());
    if (data.size() & 1)
        f.push_back(0);
}

// A negative setting means derive it: 24-bit stereo gives 2 x 3 = 6. An explicit 0 is kept.
int block_align(const WavgSpec &s)
{
    return s.block_align >= 0 ? s.block_align : s.channels * ((s.bits + 7) / 8);
}

std::vector<uint8_t> fmt_payload(const WavgSpec &s)
{
    std::vector<uint8_t> p;
    const int align = block_align(s);
    put16(p, s.fmt_bytes >= 40 ? 0xFFFE : (uint64_t)s.format);
    put16(p, (uint64_t)s.channels);
    put32(p, (uint64_t)s.rate);
    put32(p, (uint64_t)s.rate * (uint64_t)align);
    put16(p, (uint64_t)align);
    put16(p, (uint64_t)s.bits);
    if (s.fmt_bytes >= 18)
        put16(p, s.fmt_bytes >= 40 ? 22 : 0);
    if (s.fmt_bytes >= 40) {
        put16(p, (uint64_t)s.bits);  // valid bits
        put32(p, s.channels == 1 ? 4 : 3);  // channel mask
        // Sub-format GUID: the format tag, then the fixed tail.
        static const uint8_t tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
        put16(p, (uint64_t)s.format);
        p.insert(p.end(), tail, tail + 14);
    }
    // Forces the requested length: 14 cuts off the bit depth, 20 adds two zeros after the 18 bytes
    // written.
    p.resize((size_t)s.fmt_bytes, 0);
    return p;
}

std::vector<uint8_t> bext_payload(const WavgSpec &s)
{
    std::vector<uint8_t> p((size_t)(s.bext_bytes > 0 ? s.bext_bytes : 0), 0);
    const char desc[] = "vxraw wavgen";
    memcpy(p.data(), desc, p.size() < sizeof desc ? p.size() : sizeof desc);
    // Each field is written only if it fits whole: the time reference ends at byte 346, the
    // version at 348.
    if (p.size() >= 346)
        for (int i = 0; i < 8; i++)
            p[338 + i] = (uint8_t)(s.time_reference >> (8 * i));
    if (p.size() >= 348)
        p[346] = 1;  // version 1
    return p;
}

std::vector<uint8_t> samples(const WavgSpec &s)
{
    const int bytes = (s.bits + 7) / 8;
    const int align = block_align(s);
    std::vector<uint8_t> d;
    d.reserve((size_t)(s.frames * (uint64_t)(align > 0 ? align : 0)));
    for (uint64_t i = 0; i < s.frames; i++) {
        size_t used = 0;
        // Channels that do not fit the block are left out: three 16-bit channels with an alignment
        // of 4 give two.
        for (int c = 0; c < s.channels && (int)used + bytes <= align; c++) {
            // Each channel has its own frequency, so swapped channels can be told apart.
            const double v = 0.5 * sin((double)i * (0.01 + 0.003 * c));
            if (s.format == 3 && s.bits == 32) {
                float f = (float)v;
                uint32_t u;
                memcpy(&u, &f, 4);
                put32(d, u);
            } else {
                const int64_t scale = (int64_t)1 << (bytes * 8 - 1);
                // Up to 8 bits WAV samples are unsigned around 128, wider ones signed: 0.5 becomes
                // 63 + 128 = 191 in 8 bits and 16383 in 16.
                const int64_t q = s.bits <= 8 ? (int64_t)(v * 127) + 128 : (int64_t)(v * (double)(scale - 1));
                for (int k = 0; k < bytes; k++)
                    d.push_back((uint8_t)((uint64_t)q >> (8 * k)));
            }
            used += (size_t)bytes;
        }
        // Zeros fill the rest of the block, so every frame takes exactly align bytes.
        d.resize(d.size() + (size_t)align - used, 0);
    }
    return d;
}

}  // namespace

static std::vector<uint8_t> build(const WavgSpec &s, uint64_t *data_offset)
{
    std::vector<uint8_t> f;
    const std::vector<uint8_t> data = samples(s);
    f.insert(f.end(), {'R', 'I', 'F', 'F'});
    if (s.rf64)
        memcpy(f.data(), "RF64", 4);
    put32(f, 0);  // set below
    f.insert(f.end(), {'W', 'A', 'V', 'E'});
    size_t ds64_at = 0;
    if (s.rf64 && s.ds64) {
        // Position of the payload, past the id and size fields. It is never 0 here, so 0 later
        // means no ds64 chunk.
        ds64_at = f.size() + 8;
        chunk(f, "ds64", std::vector<uint8_t>((size_t)(s.ds64_bytes > 0 ? s.ds64_bytes : 0), 0));
    }
    for (const WavgChunk &c : s.before_fmt)
        chunk(f, c.id, c.data, c.declared_size);
    if (s.bext && s.bext_first)
        chunk(f, "bext", bext_payload(s));
    chunk(f, "fmt ", fmt_payload(s));
    if (s.fact) {
        std::vector<uint8_t> p;
        put32(p, s.frames);
        chunk(f, "fact", p);
    }
    if (s.bext && !s.bext_first)
        chunk(f, "bext", bext_payload(s));
    for (const WavgChunk &c : s.before_data)
        chunk(f, c.id, c.data, c.declared_size);
    if (s.pad_before_data)
        chunk(f, "PAD ", std::vector<uint8_t>((size_t)s.pad_before_data, 0));
    const uint64_t data_size = data.size();
    int64_t declared = s.data_size;
    // The all-ones size tells an RF64 reader to look in ds64; an explicit data_size takes
    // precedence.
    if (declared < 0 && s.rf64)
        declared = 0xFFFFFFFF;
    *data_offset = f.size() + 8;
    chunk(f, "data", data, declared);
    for (const WavgChunk &c : s.after_data)
        chunk(f, c.id, c.data, c.declared_size);
    set32(f, 4, s.rf64 ? 0xFFFFFFFFu : (uint64_t)(f.size() - 8));
    if (ds64_at) {
        // riff size, data size, sample count, table length: as far as they fit.
        uint8_t full[28] = {0};
        const uint64_t riff = f.size() - 8;
        memcpy(full, &riff, 8);
        memcpy(full + 8, &data_size, 8);
        memcpy(full + 16, &s.frames, 8);
        // A short ds64 gets only the leading bytes: 16 hold both sizes but no sample count.
        const int n = s.ds64_bytes < 28 ? s.ds64_bytes : 28;
        if (n > 0)
            memcpy(&f[ds64_at], full, (size_t)n);
    }
    // Cutting comes last, so the headers still describe the full file. 0 or a length past the end
    // cuts nothing.
    if (s.cut_at && s.cut_at < f.size())
        f.resize((size_t)s.cut_at);
    return f;
}

std::vector<uint8_t> wavg_build(const WavgSpec &s)
{
    uint64_t at;
    return build(s, &at);
}

// Builds the whole file just to learn the offset, which ignores cut_at and so may lie beyond the
// end of a shortened file.
uint64_t wavg_data_offset(const WavgSpec &s)
{
    uint64_t at;
    build(s, &at);
    return at;
}
