// Resampler: descriptions, argument checks, exact flushed lengths, block-size
// independence, the short pull of a FIFO that cannot grow, and the sound
// quality against sox and against the exact signal.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/clip/resampler.h"
#include "core/clip/resampler_internal.h"
#include "tests/support/test_util.h"

namespace {

struct RsFree {
    void operator()(Resampler *rs) const { resamp_free(rs); }
};
using RsPtr = std::unique_ptr<Resampler, RsFree>;

// Pushes `in` in blocks of push_block frames, pulls in blocks of pull_block
// frames after every push, and finishes with flushing pulls.
std::vector<float> run_blocks(Resampler *rs, int channels, const std::vector<float> &in,
                              int push_block, int pull_block)
{
    std::vector<float> out, buf((size_t)pull_block * channels);
    const int frames = (int)(in.size() / channels);
    auto drain = [&](int flush) {
        for (;;) {
            int n = resamp_pull(rs, buf.data(), pull_block, flush);
            out.insert(out.end(), buf.begin(), buf.begin() + (size_t)n * channels);
            if (n < pull_block)
                break;
        }
    };
    for (int f = 0; f < frames; f += push_block) {
        int n = std::min(push_block, frames - f);
        EXPECT_EQ(resamp_push(rs, in.data() + (size_t)f * channels, n), 0);
        drain(0);
    }
    drain(1);
    return out;
}

std::vector<float> resample(int in_rate, int out_rate, int channels, const std::vector<float> &in,
                            int push_block = 1 << 20, int pull_block = 4096)
{
    RsPtr rs(resamp_create(in_rate, out_rate, channels));
    EXPECT_NE(rs, nullptr);
    if (!rs)
        return {};
    return run_blocks(rs.get(), channels, in, push_block, pull_block);
}

std::string describe_rates(int in_rate, int out_rate)
{
    RsPtr rs(resamp_create(in_rate, out_rate, 2));
    if (!rs)
        return "(null)";
    char buf[256];
    int n = resamp_describe(rs.get(), buf, sizeof buf);
    EXPECT_EQ(n, (int)strlen(buf));
    return buf;
}

// RMS of a[i] - b[i] (or of a alone when b is null) over [from, to).
double rms(const std::vector<float> &a, const std::vector<double> *b, size_t from, size_t to)
{
    double s = 0;
    for (size_t i = from; i < to; i++) {
        double d = a[i] - (b ? (*b)[i] : 0.0);
        s += d * d;
    }
    return sqrt(s / (double)(to - from));
}

double db(double ratio)
{
    return 20.0 * log10(ratio);
}

}  // namespace

TEST(Resampler, DescribeTexts)
{
    static const struct {
        int in, out;
        const char *text;
    } cases[] = {
        {48000, 48000, "48000 -> 48000 Hz: no resampling"},
        {44100, 48000,
         "44100 -> 48000 Hz: L/M 160/147, Kaiser 90 dB (\xCE\xB2 8.96), taps 118, phases 160, "
         "cutoff 20947.5 Hz, passband up to 19845.0 Hz"},
        {48000, 44100,
         "48000 -> 44100 Hz: L/M 147/160, Kaiser 90 dB (\xCE\xB2 8.96), taps 128, phases 147, "
         "cutoff 20947.5 Hz, passband up to 19845.0 Hz"},
        {48000, 16000,
         "48000 -> 16000 Hz: L/M 1/3, Kaiser 90 dB (\xCE\xB2 8.96), taps 346, phases 1, "
         "cutoff 7600.0 Hz, passband up to 7200.0 Hz"},
        {44100, 48001,
         "44100 -> 48001 Hz: L/M 48001/44100, Kaiser 90 dB (\xCE\xB2 8.96), taps 118, "
         "phases 4096 (interpolation), cutoff 20947.5 Hz, passband up to 19845.0 Hz"},
    };
    // The texts carry a decimal point whatever the process locale.
    const char *old = setlocale(LC_ALL, "de_DE.UTF-8");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(describe_rates(c.in, c.out), c.text);
    }
    if (old)
        setlocale(LC_ALL, "C");

    // Cut like snprintf; the whole length comes back.
    RsPtr rs(resamp_create(48000, 48000, 1));
    char small[8];
    EXPECT_EQ(resamp_describe(rs.get(), small, sizeof small), 32);
    EXPECT_STREQ(small, "48000 -");
    EXPECT_EQ(resamp_describe(rs.get(), nullptr, 0), 32);
    EXPECT_EQ(resamp_describe(nullptr, small, sizeof small), -1);
    EXPECT_STREQ(small, "");
}

TEST(Resampler, CreateRefusesBadArguments)
{
    static const int bad[][3] = {
        {0, 48000, 2},       {48000, 0, 2},     {-44100, 48000, 2}, {1000001, 48000, 1},
        {48000, 1000001, 1}, {48000, 44100, 0}, {48000, 44100, 9},  {48000, 44100, -1},
    };
    for (const auto &b : bad) {
        SCOPED_TRACE(::testing::Message() << b[0] << " -> " << b[1] << " x" << b[2]);
        EXPECT_EQ(resamp_create(b[0], b[1], b[2]), nullptr);
    }
    static const int good[][3] = {{1, 1000000, 1}, {1000000, 999999, 8}, {8000, 8000, 8}};
    for (const auto &g : good) {
        SCOPED_TRACE(::testing::Message() << g[0] << " -> " << g[1] << " x" << g[2]);
        RsPtr rs(resamp_create(g[0], g[1], g[2]));
        EXPECT_NE(rs, nullptr);
    }
    resamp_free(nullptr);

    // Calls on null or with empty arguments do nothing.
    float f[2] = {0, 0};
    EXPECT_EQ(resamp_push(nullptr, f, 1), -1);
    EXPECT_EQ(resamp_pull(nullptr, f, 1, 1), 0);
    EXPECT_EQ(resamp_expected_out(nullptr), 0);
    EXPECT_EQ(resamp_produced(nullptr), 0);
    RsPtr rs(resamp_create(48000, 44100, 2));
    EXPECT_EQ(resamp_push(rs.get(), f, 0), 0);
    EXPECT_EQ(resamp_push(rs.get(), nullptr, -5), 0);
    EXPECT_EQ(resamp_push(rs.get(), nullptr, 1), -1);
    EXPECT_EQ(resamp_pull(rs.get(), f, 0, 1), 0);
    EXPECT_EQ(resamp_pull(rs.get(), nullptr, 4, 1), 0);
    EXPECT_EQ(resamp_produced(rs.get()), 0);
}

TEST(Resampler, FlushGivesExactLength)
{
    static const struct {
        int in, out, frames;
        int64_t want;
    } cases[] = {
        {48000, 44100, 1000, 919},  // (147 x 1000 + 80) / 160
        {44100, 48000, 1000, 1088},  // (160 x 1000 + 73) / 147
        {48000, 16000, 1000, 333},  {48000, 16000, 1001, 334}, {44100, 48001, 777, 846},
        {48000, 48000, 1000, 1000}, {48000, 44100, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.in << " -> " << c.out << ", " << c.frames << " frames");
        RsPtr rs(resamp_create(c.in, c.out, 2));
        ASSERT_NE(rs, nullptr);
        std::vector<float> in((size_t)c.frames * 2, 0.25f), out((size_t)c.want * 2 + 64);
        ASSERT_EQ(resamp_push(rs.get(), in.data(), c.frames), 0);
        EXPECT_EQ(resamp_expected_out(rs.get()), c.want);
        EXPECT_EQ(resamp_pull(rs.get(), out.data(), (int)(out.size() / 2), 1), c.want);
        EXPECT_EQ(resamp_produced(rs.get()), c.want);
        EXPECT_EQ(resamp_pull(rs.get(), out.data(), 8, 1), 0);
        // Once flushing has padded the input, a push would make the length
        // wrong: refused. Pass-through never pads.
        bool padded = c.in != c.out && c.frames > 0;
        const float more[2] = {0.5f, 0.5f};
        EXPECT_EQ(resamp_push(rs.get(), more, 1), padded ? -1 : 0);
    }
}

TEST(Resampler, BlockSizesGiveIdenticalOutput)
{
    std::mt19937 rng(105);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    static const int pairs[][3] = {
        {44100, 48000, 2}, {48000, 44100, 2}, {48000, 16000, 1},
        {44100, 48001, 3}, {32000, 32000, 2},
    };
    for (const auto &p : pairs) {
        SCOPED_TRACE(::testing::Message() << p[0] << " -> " << p[1] << " x" << p[2]);
        // Longer than the FIFO's first capacity, so that the block runs
        // drop consumed frames while the whole run grows it.
        const int frames = 40001;
        std::vector<float> in((size_t)frames * p[2]);
        for (auto &v : in)
            v = u(rng);
        std::vector<float> whole = resample(p[0], p[1], p[2], in);
        RsPtr probe(resamp_create(p[0], p[1], p[2]));
        resamp_push(probe.get(), in.data(), frames);
        ASSERT_EQ((int64_t)whole.size(), resamp_expected_out(probe.get()) * p[2]);
        for (int block : {1, 7, 1000}) {
            SCOPED_TRACE(::testing::Message() << "block " << block);
            std::vector<float> got = resample(p[0], p[1], p[2], in, block, block);
            ASSERT_EQ(got.size(), whole.size());
            EXPECT_EQ(memcmp(got.data(), whole.data(), whole.size() * sizeof(float)), 0);
        }
    }
}

TEST(Resampler, PassThroughAndUnityGain)
{
    std::vector<float> in(2000 * 3);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (float)i * 0.001f - 2.0f;
    std::vector<float> same = resample(44100, 44100, 3, in, 333, 100);
    ASSERT_EQ(same.size(), in.size());
    EXPECT_EQ(memcmp(same.data(), in.data(), in.size() * sizeof(float)), 0);

    // Every coefficient row sums to one: a constant comes out unchanged once
    // the filter has left the zero history.
    for (const auto &p :
         {std::pair{44100, 48000}, {48000, 44100}, {48000, 16000}, {44100, 48001}}) {
        SCOPED_TRACE(::testing::Message() << p.first << " -> " << p.second);
        std::vector<float> dc(8000, 0.5f);
        std::vector<float> out = resample(p.first, p.second, 1, dc);
        ASSERT_GT(out.size(), 2000u);
        for (size_t i = 1000; i < out.size() - 1000; i++)
            ASSERT_NEAR(out[i], 0.5f, 2e-6f) << "frame " << i;
    }
}

// A flushing pull whose padding does not fit a FIFO that cannot grow ends
// early and leaves produced below the expected length; once it can grow, the
// same pull finishes with the same samples.
TEST(Resampler, ShortPullWhenFifoCannotGrow)
{
    // 48000 -> 100 Hz needs 27432 history frames on each side of the centre,
    // more than the FIFO holds after its first growth.
    std::vector<float> in(1000);
    for (size_t i = 0; i < in.size(); i++)
        in[i] = (float)sin(0.001 * (double)i);
    std::vector<float> want = resample(48000, 100, 1, in);
    ASSERT_EQ(want.size(), 2u);

    RsPtr rs(resamp_create(48000, 100, 1));
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(resamp_push(rs.get(), in.data(), 1000), 0);
    resamp_test_block_growth(rs.get(), 1);
    float out[4] = {0};
    EXPECT_EQ(resamp_pull(rs.get(), out, 4, 1), 0);
    EXPECT_EQ(resamp_produced(rs.get()), 0);
    EXPECT_EQ(resamp_expected_out(rs.get()), 2);
    std::vector<float> more(5000);
    EXPECT_EQ(resamp_push(rs.get(), more.data(), 5000), -1);  // as if out of memory
    resamp_test_block_growth(rs.get(), 0);
    EXPECT_EQ(resamp_pull(rs.get(), out, 4, 1), 2);
    EXPECT_EQ(resamp_produced(rs.get()), resamp_expected_out(rs.get()));
    EXPECT_EQ(memcmp(out, want.data(), 2 * sizeof(float)), 0);
}

// A 1 kHz sine at 44.1 kHz to 48 kHz against sox's very-high-quality
// resampler, and sox against the exact signal so that the control is known
// to be good. The sine fades in and out over 5 ms: an abrupt start would make
// both filters ring, and the exact signal then would not be a sine.
TEST(Resampler, MatchesSoxOnSine)
{
    const int in_rate = 44100, out_rate = 48000, frames = 44100, fade = 220;
    auto signal = [&](double t) {
        double env = 1.0, end = (double)frames / in_rate, ramp = (double)fade / in_rate;
        if (t < ramp)
            env = 0.5 - 0.5 * cos(M_PI * t / ramp);
        else if (t > end - ramp)
            env = t >= end ? 0.0 : 0.5 - 0.5 * cos(M_PI * (end - t) / ramp);
        return 0.5 * env * sin(2 * M_PI * 1000.0 * t);
    };
    std::vector<float> in(frames);
    for (int i = 0; i < frames; i++)
        in[i] = (float)signal((double)i / in_rate);
    vxtest::TempDir dir;
    ASSERT_TRUE(vxtest::write_file(dir.file("in.f32"), in.data(), in.size() * sizeof(float)));
    std::string cmd = "sox -t raw -r 44100 -c 1 -e floating-point -b 32 '" + dir.file("in.f32") +
                      "' -t raw '" + dir.file("out.f32") + "' rate -v 48000 2>&1";
    std::string log;
    ASSERT_EQ(vxtest::run(cmd, &log), 0) << log;
    std::vector<uint8_t> raw = vxtest::read_file(dir.file("out.f32"));
    std::vector<float> sox(raw.size() / sizeof(float));
    if (!raw.empty())
        memcpy(sox.data(), raw.data(), sox.size() * sizeof(float));

    std::vector<float> ours = resample(in_rate, out_rate, 1, in, 4096, 4096);
    ASSERT_EQ(ours.size(), 48000u);
    ASSERT_EQ(sox.size(), ours.size());
    std::vector<double> exact(ours.size()), sox_d(sox.begin(), sox.end());
    for (size_t i = 0; i < exact.size(); i++)
        exact[i] = signal((double)i / out_rate);

    const size_t edge = 59;  // half_taps of 44100 -> 48000
    const size_t from = edge, to = ours.size() - edge;
    const double level = rms(sox, nullptr, from, to);
    const double sox_err = db(rms(sox, &exact, from, to) / level);
    const double our_diff = db(rms(ours, &sox_d, from, to) / level);
    const double our_err = db(rms(ours, &exact, from, to) / level);
    EXPECT_LE(sox_err, -140.0);
    EXPECT_LE(our_diff, -70.0);
    RecordProperty("sox_vs_exact_db", std::to_string(sox_err));
    RecordProperty("ours_vs_sox_db", std::to_string(our_diff));
    printf("sox vs exact %.1f dB, ours vs sox %.1f dB, ours vs exact %.1f dB\n", sox_err, our_diff,
           our_err);
}

// 23 kHz lies above the 22.05 kHz that 44.1 kHz can carry: it must be
// stopped, not folded back.
TEST(Resampler, StopbandAt23kHz)
{
    const int in_rate = 48000, frames = 48000;
    std::vector<float> in(frames);
    for (int i = 0; i < frames; i++)
        in[i] = (float)sin(2 * M_PI * 23000.0 * i / in_rate);
    std::vector<float> out = resample(in_rate, 44100, 1, in, 4096, 4096);
    ASSERT_EQ(out.size(), 44100u);
    const size_t edge = 64;  // half_taps of 48000 -> 44100
    const double level = db(rms(out, nullptr, edge, out.size() - edge) / sqrt(0.5));
    printf("23 kHz through 48000 -> 44100: %.1f dB\n", level);
    EXPECT_LE(level, -85.0);
}
