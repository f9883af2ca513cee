// CineForm sample layout: a walker that follows the sample grammar, written
// here from the layout tables (tags, markers, chunk families, scales and the
// quantiser table as printed, finest level first), checks whole samples of
// the encoder and samples assembled from hand-made streams.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "converter/cfenc/cfenc_internal.h"
#include "tests/converter/cfenc_test_decoder.h"
#include "tools/cfenc_tool/cfenc_frames.h"

namespace {

// ---- The grammar -----------------------------------------------------------

struct Step {
    enum Kind { Tag, Index, Open, Close, Stream, ChannelStart, ChannelEnd } kind;
    int tag;       // Tag: the tag; Open/Close: the family; Channel*: the channel
    int value;     // Tag: the value
};

struct Frame {
    int width, height, is422, level;
    int coded_height() const { return (height + 7) / 8 * 8; }
    int channel_width(int c) const { return is422 && c > 0 ? width / 2 : width; }
};

// Quantisers as printed: per kind, level and luma/chroma, level 0 (finest)
// q0 q1 q2, then level 1, then level 2.
const int kPrintedQuantisers[2][3][2][9] = {
    {{{96, 96, 144, 24, 24, 12, 24, 24, 12}, {192, 192, 288, 24, 24, 12, 24, 24, 12}},
     {{32, 32, 48, 16, 16, 8, 16, 16, 8}, {64, 64, 96, 16, 16, 8, 16, 16, 8}},
     {{24, 24, 36, 16, 16, 8, 16, 16, 8}, {48, 48, 72, 16, 16, 8, 16, 16, 8}}},
    {{{24, 24, 36, 6, 6, 3, 24, 24, 12}, {24, 24, 48, 6, 6, 3, 24, 24, 12}},
     {{8, 8, 12, 4, 4, 2, 16, 16, 8}, {8, 8, 16, 4, 4, 2, 16, 16, 8}},
     {{6, 6, 9, 4, 4, 2, 16, 16, 8}, {6, 6, 12, 4, 4, 2, 16, 16, 8}}},
};

std::vector<Step> expected_steps(const Frame &f)
{
    std::vector<Step> s;
    auto tag = [&](int t, int v) { s.push_back(Step{Step::Tag, t, v}); };
    auto step = [&](Step::Kind k, int t) { s.push_back(Step{k, t, 0}); };
    tag(1, 9);
    tag(2, 3);
    step(Step::Index, 0);
    tag(10, 0);
    tag(11, 1);
    tag(12, 3);
    tag(71, 120);
    tag(84, f.is422 ? 1 : 3);
    if (f.is422)
        tag(-91, 2);
    tag(13, 3);
    tag(14, 10);
    tag(15, 2);
    tag(16, 3);
    tag(20, f.width);
    tag(21, f.coded_height());
    tag(-69, 1);
    tag(70, f.is422 ? 10 : 12);
    tag(-85, f.height);
    tag(-79, 0xA100);
    tag(-80, f.level);
    tag(-81, f.is422 ? 0x0800 : 0);
    if (f.is422)
        tag(-83, 0x2000);
    else
        tag(83, 0x2800);
    step(Step::Open, 0x2200);
    tag(-63, 0);
    tag(-64, 0);
    tag(-65, 16);
    tag(-66, 9);
    tag(68, 1);
    for (int c = 0; c < 3; c++) {
        if (c > 0) {
            tag(1, 3);
            tag(62, c);
        }
        step(Step::ChannelStart, c);
        const int cw = f.channel_width(c);
        tag(4, 0x1A4A);
        tag(25, 0);
        tag(26, 3);
        tag(27, cw / 8);
        tag(28, f.coded_height() / 8);
        for (int t : {31, 29, 32, 30, 33})
            tag(t, 0);
        tag(34, 1);
        tag(35, 16);
        step(Step::Open, 0x2000);
        tag(4, 0x0F0F);
        step(Step::Stream, 0);
        tag(4, 0x1B4B);
        step(Step::Close, 0x2000);
        const int *q = kPrintedQuantisers[f.is422][f.level - 4][c > 0];
        const int lowpass_scale[3] = {4, 16, 64};
        const int band_scale[3][3] = {{2, 2, 1}, {8, 8, 4}, {32, 32, 16}};
        for (int w = 2; w >= 0; w--) {
            tag(4, 0x0D0D);
            tag(37, w == 0 ? 5 : 3);
            tag(38, w + 1);
            tag(39, w + 1);
            tag(40, 4);
            tag(41, cw >> (w + 1));
            tag(42, f.coded_height() >> (w + 1));
            tag(43, 0);
            tag(44, 0);
            tag(45, lowpass_scale[w]);
            tag(46, 0);
            step(Step::Open, 0x2100);
            for (int b = 0; b < 3; b++) {
                tag(4, 0x0E0E);
                tag(48, b + 1);
                tag(72, 1);
                tag(49, cw >> (w + 1));
                tag(50, f.coded_height() >> (w + 1));
                tag(51, 3 * (2 - w) + 1 + b);
                tag(52, 3);
                tag(53, q[3 * w + b]);
                tag(54, band_scale[w][b]);
                step(Step::Open, 0x2000);
                tag(55, 0);
                step(Step::Stream, 0);
                tag(56, 0);
                step(Step::Close, 0x2000);
            }
            tag(4, 0x0C0C);
            step(Step::Close, 0x2100);
        }
        step(Step::ChannelEnd, c);
    }
    tag(24, 0);
    step(Step::Close, 0x2200);
    return s;
}

struct Walk {
    bool ok = false;
    std::string why;
    size_t index_words[3] = {};
    size_t channel_start[3] = {}, channel_bytes[3] = {};
    size_t sample_body = 0;  // offset of the first channel word (after word 28)
    // Streams in sample order: per channel the low-pass stream, then the
    // bands of w = 2, 1, 0 with b = 0, 1, 2.
    std::vector<std::pair<size_t, size_t>> streams;
};

// Follows the steps through the sample. A chunk header must carry the
// family and a word count that ends exactly on the word its Close step
// names; a stream runs up to the chunk's last word.
Walk walk_sample(const uint8_t *p, size_t n, const std::vector<Step> &steps)
{
    Walk out;
    struct Open {
        int family;
        size_t last_word;
    };
    std::vector<Open> open;
    size_t at = 0;
    auto fail = [&](const std::string &why) {
        out.why = why + " at byte " + std::to_string(at);
        return out;
    };
    for (const Step &st : steps) {
        switch (st.kind) {
        case Step::Tag: {
            if (at + 4 > n)
                return fail("sample ends before tag " + std::to_string(st.tag));
            int tag = (int16_t)vx_be16(p + at), value = vx_be16(p + at + 2);
            if (tag != st.tag || value != st.value)
                return fail("tag " + std::to_string(tag) + " = " + std::to_string(value) + ", want " +
                            std::to_string(st.tag) + " = " + std::to_string(st.value));
            at += 4;
            break;
        }
        case Step::Index:
            if (at + 12 > n)
                return fail("no channel index");
            for (int c = 0; c < 3; c++)
                out.index_words[c] = vx_be32(p + at + 4 * c);
            at += 12;
            break;
        case Step::Open: {
            if (at + 4 > n)
                return fail("sample ends before a chunk");
            uint32_t hi = (uint16_t)-(int16_t)vx_be16(p + at);  // family | n >> 16
            size_t words = (size_t)(hi & 0xFF) << 16 | vx_be16(p + at + 2);
            if ((int)(hi & 0xFF00) != st.tag)
                return fail("chunk family " + std::to_string(hi & 0xFF00) + ", want " + std::to_string(st.tag));
            at += 4;
            open.push_back(Open{st.tag, at + 4 * words - 4});
            if (st.tag == 0x2200)
                out.sample_body = at + 5 * 4;
            break;
        }
        case Step::Close:
            if (open.empty() || open.back().family != st.tag || open.back().last_word + 4 != at)
                return fail("chunk " + std::to_string(st.tag) + " does not end on its last word");
            open.pop_back();
            break;
        case Step::Stream: {
            if (open.empty() || open.back().last_word < at || open.back().last_word > n)
                return fail("stream outside its chunk");
            size_t len = open.back().last_word - at;
            out.streams.emplace_back(at, len);
            at += len;
            break;
        }
        case Step::ChannelStart:
            out.channel_start[st.tag] = at;
            break;
        case Step::ChannelEnd:
            out.channel_bytes[st.tag] = at - out.channel_start[st.tag];
            break;
        }
    }
    if (at != n)
        return fail("bytes after the sample trailer");
    out.ok = true;
    return out;
}

// The whole check of one sample: grammar, channel index and its offsets,
// stream sizes that are whole words, the low-pass stream's size.
void check_sample(const Frame &f, const uint8_t *p, size_t n, Walk *walk_out = nullptr)
{
    Walk walk = walk_sample(p, n, expected_steps(f));
    ASSERT_TRUE(walk.ok) << walk.why;
    ASSERT_EQ(walk.streams.size(), 30u);
    for (int c = 0; c < 3; c++) {
        SCOPED_TRACE("channel " + std::to_string(c));
        EXPECT_EQ(walk.index_words[c], walk.channel_bytes[c]);
        // The section of channel c starts after the earlier sections and the
        // two channel words of each of channels 1..c.
        size_t start = walk.sample_body + 8 * (size_t)c;
        for (int e = 0; e < c; e++)
            start += walk.index_words[e];
        EXPECT_EQ(walk.channel_start[c], start);
        for (int s = 0; s < 10; s++)
            EXPECT_EQ(walk.streams[10 * c + s].second % 4, 0u);
    }
    if (walk_out)
        *walk_out = walk;
}

// Values of one tag in channel c's section, in sample order, coded streams
// skipped.
std::vector<int> tag_values(const uint8_t *p, const Walk &walk, int c, int tag)
{
    std::vector<int> out;
    size_t at = walk.channel_start[c], end = at + walk.channel_bytes[c];
    size_t next_stream = 10 * (size_t)c;
    while (at < end) {
        if (next_stream < walk.streams.size() && walk.streams[next_stream].first == at) {
            at += walk.streams[next_stream++].second;
            continue;
        }
        if ((int16_t)vx_be16(p + at) == tag)
            out.push_back(vx_be16(p + at + 2));
        at += 4;
    }
    return out;
}

// The value of a tag of the sample header (words 4 to 22), -1 when absent.
int header_tag(const uint8_t *p, const Walk &walk, int tag)
{
    for (size_t at = 20; at + 24 < walk.sample_body; at += 4)
        if ((int16_t)vx_be16(p + at) == tag)
            return vx_be16(p + at + 2);
    return -1;
}

struct Sample {
    CfencContext *ctx = nullptr;
    const uint8_t *p = nullptr;
    size_t n = 0;
    ~Sample() { cfenc_free(ctx); }
};

// Codes one frame of the given pattern.
void encode(const Frame &f, int pattern, Sample *s)
{
    ASSERT_EQ(cfenc_create(&s->ctx, f.width, f.height, f.is422, f.level), 0);
    std::vector<uint16_t> rgb((size_t)f.width * f.height * 3);
    cftool_fill(rgb.data(), f.width, f.height, pattern, pattern == CFTOOL_CHECKER ? 3 : 30000, 7, 0);
    ASSERT_EQ(cfenc_encode_frame(s->ctx, rgb.data(), (size_t)f.width * 6, &s->p, &s->n), 0);
}

}  // namespace

// The frames the layout spells out, each checked in full.
TEST(cfenc_layout, EncodedSamples)
{
    const struct Case {
        Frame f;
        int lowpass_w, lowpass_h, band1_w, band1_h;  // channel 0 low-pass and level-1 bands
        int chroma_lowpass_w;
        int tag21, tag83, tag_m83, tag_m91, tag_m81;  // -1: absent
    } cases[] = {
        {{1920, 1080, 0, 6}, 240, 135, 960, 540, 240, 1080, 0x2800, -1, -1, 0},
        {{1920, 1082, 0, 4}, 240, 136, 960, 544, 240, 1088, 0x2800, -1, -1, 0},
        {{1920, 1080, 1, 5}, 240, 135, 960, 540, 120, 1080, -1, 0x2000, 2, 0x0800},
        {{256, 24, 1, 6}, 32, 3, 128, 12, 16, 24, -1, 0x2000, 2, 0x0800},
        {{136, 24, 0, 5}, 17, 3, 68, 12, 17, 24, 0x2800, -1, -1, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.f.width) + "x" + std::to_string(c.f.height) + (c.f.is422 ? " 4:2:2" : " 4:4:4"));
        Sample s;
        encode(c.f, CFTOOL_ZONE, &s);
        if (HasFatalFailure())
            return;
        Walk walk;
        check_sample(c.f, s.p, s.n, &walk);
        if (HasFatalFailure())
            return;
        // The low-pass stream holds width x height 16-bit values in whole
        // words: 240 x 135 gives 64,800 bytes.
        size_t values = (size_t)c.lowpass_w * c.lowpass_h;
        EXPECT_EQ(walk.streams[0].second, (values * 2 + 3) / 4 * 4);
        size_t chroma_values = (size_t)c.chroma_lowpass_w * c.lowpass_h;
        EXPECT_EQ(walk.streams[10].second, (chroma_values * 2 + 3) / 4 * 4);
        EXPECT_EQ(header_tag(s.p, walk, 20), c.f.width);
        EXPECT_EQ(header_tag(s.p, walk, 21), c.tag21);
        EXPECT_EQ(header_tag(s.p, walk, -85), c.f.height);
        EXPECT_EQ(header_tag(s.p, walk, 83), c.tag83);
        EXPECT_EQ(header_tag(s.p, walk, -83), c.tag_m83);
        EXPECT_EQ(header_tag(s.p, walk, -91), c.tag_m91);
        EXPECT_EQ(header_tag(s.p, walk, -81), c.tag_m81);
        EXPECT_EQ(tag_values(s.p, walk, 0, 27), std::vector<int>{c.lowpass_w});
        EXPECT_EQ(tag_values(s.p, walk, 0, 28), std::vector<int>{c.lowpass_h});
        EXPECT_EQ(tag_values(s.p, walk, 2, 27), std::vector<int>{c.chroma_lowpass_w});
        std::vector<int> w41 = tag_values(s.p, walk, 0, 41), h42 = tag_values(s.p, walk, 0, 42);
        ASSERT_EQ(w41.size(), 3u);
        ASSERT_EQ(h42.size(), 3u);
        EXPECT_EQ(w41[2], c.band1_w);  // the finest wavelet comes last
        EXPECT_EQ(h42[2], c.band1_h);
    }
}

// 4:2:2 at 1920 x 1080: chroma bands of 480, 240 and 120 columns, read off the
// sample's own tags 41 and 49.
TEST(cfenc_layout, ChromaBandWidths422)
{
    Frame f{1920, 1080, 1, 6};
    Sample s;
    encode(f, CFTOOL_GRADIENT, &s);
    ASSERT_FALSE(HasFatalFailure());
    Walk walk;
    check_sample(f, s.p, s.n, &walk);
    ASSERT_FALSE(HasFatalFailure());
    std::vector<int> widths41 = tag_values(s.p, walk, 1, 41), widths49 = tag_values(s.p, walk, 1, 49);
    EXPECT_EQ(widths41, (std::vector<int>{120, 240, 480}));
    EXPECT_EQ(widths49, (std::vector<int>{120, 120, 120, 240, 240, 240, 480, 480, 480}));
}

// Every band stream of a small frame decodes to exactly its band's
// coefficients (rows padded to multiples of 8) and a band end.
TEST(cfenc_layout, BandStreamsHoldTheirBands)
{
    for (Frame f : {Frame{256, 40, 1, 4}, Frame{136, 24, 0, 6}, Frame{128, 30, 0, 5}}) {
        SCOPED_TRACE(std::to_string(f.width) + "x" + std::to_string(f.height));
        for (int pattern : {CFTOOL_NOISE, CFTOOL_CHECKER, CFTOOL_ZONE}) {
            Sample s;
            encode(f, pattern, &s);
            ASSERT_FALSE(HasFatalFailure());
            Walk walk;
            check_sample(f, s.p, s.n, &walk);
            ASSERT_FALSE(HasFatalFailure());
            for (int c = 0; c < 3; c++)
                for (int k = 0; k < 9; k++) {
                    int w = 2 - k / 3;
                    size_t bw = (size_t)(f.channel_width(c) >> (w + 1)), bh = (size_t)(f.coded_height() >> (w + 1));
                    const auto &st = walk.streams[10 * c + 1 + k];
                    std::vector<cftest::Token> tokens;
                    std::string why;
                    ASSERT_TRUE(cftest::decode_band(s.p + st.first, st.second, &tokens, &why))
                        << "channel " << c << " band " << k << ": " << why;
                    size_t coefs = 0;
                    for (const cftest::Token &t : tokens)
                        coefs += t.kind == cftest::Token::Run ? (size_t)t.n : t.kind == cftest::Token::Value;
                    EXPECT_EQ(coefs, bh * ((bw + 7) / 8 * 8)) << "channel " << c << " band " << k;
                }
        }
    }
}

// Streams of one word each: the sample still carries every tag, marker and
// chunk header, and the streams land where the grammar expects them.
TEST(cfenc_layout, OneWordStreams)
{
    for (Frame f : {Frame{1920, 1080, 0, 6}, Frame{1920, 1082, 1, 4}}) {
        CfencContext *ctx = nullptr;
        ASSERT_EQ(cfenc_create(&ctx, f.width, f.height, f.is422, f.level), 0);
        uint8_t words[30][4];
        const uint8_t *bands[27], *lowpass[3];
        size_t band_bytes[27], lowpass_bytes[3];
        for (int i = 0; i < 30; i++) {
            vx_put_be32(words[i], 0xA5000000u | (uint32_t)i);
            if (i < 27) {
                bands[i] = words[i];
                band_bytes[i] = 4;
            } else {
                lowpass[i - 27] = words[i];
                lowpass_bytes[i - 27] = 4;
            }
        }
        const uint8_t *p = nullptr;
        size_t n = 0;
        ASSERT_EQ(cfenc_write_sample(ctx, bands, band_bytes, lowpass, lowpass_bytes, &p, &n), 0);
        Walk walk;
        check_sample(f, p, n, &walk);
        ASSERT_FALSE(HasFatalFailure());
        for (int c = 0; c < 3; c++) {
            EXPECT_EQ(vx_be32(p + walk.streams[10 * c].first), 0xA5000000u | (uint32_t)(27 + c));
            // In the sample the coarsest level comes first: slot 9c + 3w + b.
            for (int k = 0; k < 9; k++) {
                int w = 2 - k / 3, b = k % 3;
                EXPECT_EQ(walk.streams[10 * c + 1 + k].second, 4u);
                EXPECT_EQ(vx_be32(p + walk.streams[10 * c + 1 + k].first), 0xA5000000u | (uint32_t)(9 * c + 3 * w + b));
            }
        }
        cfenc_free(ctx);
    }
}

// A chunk counts its words in 24 bits. A sample whose outer chunk would need
// 2^24 words or more is refused with -3 and no sample, instead of a header
// whose count runs into the family bits; one word less is still written.
TEST(cfenc_layout, ChunkSizeLimit)
{
    Frame f{128, 24, 0, 6};
    CfencContext *ctx = nullptr;
    ASSERT_EQ(cfenc_create(&ctx, f.width, f.height, 0, 6), 0);
    static const uint8_t word[4] = {0, 0, 0, 0};
    const uint8_t *bands[27], *lowpass[3];
    size_t band_bytes[27], lowpass_bytes[3];
    for (int i = 0; i < 27; i++) {
        bands[i] = word;
        band_bytes[i] = 4;
    }
    for (int c = 0; c < 3; c++) {
        lowpass[c] = word;
        lowpass_bytes[c] = 4;
    }
    const uint8_t *p = nullptr;
    size_t n = 0;
    ASSERT_EQ(cfenc_write_sample(ctx, bands, band_bytes, lowpass, lowpass_bytes, &p, &n), 0);
    Walk walk = walk_sample(p, n, expected_steps(f));
    ASSERT_TRUE(walk.ok) << walk.why;
    // Words of the outer chunk with one-word streams; one big band stream
    // fills it up to the limit.
    const size_t outer_words = (n - (walk.sample_body - 6 * 4)) / 4 - 1;
    const size_t limit = (size_t)1 << 24;
    std::vector<uint8_t> big((limit - outer_words + 1) * 4);
    bands[13] = big.data();
    for (size_t extra_words : {limit - outer_words - 1, limit - outer_words}) {
        SCOPED_TRACE(extra_words);
        band_bytes[13] = 4 + extra_words * 4;
        int rc = cfenc_write_sample(ctx, bands, band_bytes, lowpass, lowpass_bytes, &p, &n);
        if (outer_words + extra_words < limit) {
            ASSERT_EQ(rc, 0);
            EXPECT_EQ(vx_be32(p + walk.sample_body - 6 * 4), 0xDD01FFFFu);  // -(0x2200 | 0xFF), 0xFFFF
            Walk w = walk_sample(p, n, expected_steps(f));
            EXPECT_TRUE(w.ok) << w.why;
        } else {
            EXPECT_EQ(rc, -3);
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(n, 0u);
        }
    }
    cfenc_free(ctx);
}
