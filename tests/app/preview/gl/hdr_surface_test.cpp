// The HDR surface on its own OpenGL context under X: the uniform block (peak
// table and fit), the pass-through picture, the texture's life, and the
// shader's scRGB branch against the ST 2084 and HLG inverses in double and
// against ffmpeg's zscale.
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/preview/hdr_surface.h"
#include "tests/app/preview/gl/gl_test_util.h"
#include "tests/support/test_util.h"

namespace {

using gltest::fromHalf;
using gltest::toHalf;

// Rec.2020 to Rec.709 rows, as the surface converts.
const double kTo709[3][3] = {{1.6605, -0.5876, -0.0728}, {-0.1246, 1.1329, -0.0083}, {-0.0182, -0.1006, 1.1187}};

double pqNits(double s)
{
    const double m = std::pow(s, 1 / 78.84375);
    return 10000 * std::pow(std::fmax(m - 0.8359375, 0) / (18.8515625 - 18.6875 * m), 1 / 0.1593017578125);
}

double hlgScene(double s)
{
    return s <= 0.5 ? s * s / 3 : (std::exp((s - 0.55991073) / 0.17883277) + 0.28466892) / 12;
}

// The scRGB value the surface should give for one Rec.2020 signal pixel.
void expected(const double s[3], int mode, double lw, double gamma, double out[3])
{
    double light[3];
    if (mode == 2) {
        for (int c = 0; c < 3; ++c)
            light[c] = pqNits(s[c]);
    } else {
        double e[3];
        for (int c = 0; c < 3; ++c)
            e[c] = hlgScene(s[c]);
        const double ys = 0.2627 * e[0] + 0.6780 * e[1] + 0.0593 * e[2];
        for (int c = 0; c < 3; ++c)
            light[c] = lw * std::pow(std::fmax(ys, 1e-6), gamma - 1) * e[c];
    }
    for (int r = 0; r < 3; ++r)
        out[r] = (kTo709[r][0] * light[0] + kTo709[r][1] * light[1] + kTo709[r][2] * light[2]) / 80;
}

// A frame of half-float RGBA from a function of (x, y) giving r, g, b.
template <typename F>
std::vector<quint16> frame(int w, int h, F f)
{
    std::vector<quint16> px(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            float rgb[3];
            f(x, y, rgb);
            quint16 *p = &px[(size_t(y) * w + x) * 4];
            for (int c = 0; c < 3; ++c)
                p[c] = toHalf(rgb[c]);
            p[3] = toHalf(1.0f);
        }
    return px;
}

// A shown surface of w x h whose resources exist.
struct ShownSurface {
    HdrSurface s;
    ShownSurface(int w, int h)
    {
        s.resize(w, h);
        s.show();
        gltest::waitFor([this] { return s.isExposed(); }, 20000);
    }
};

TEST(hdr_surface, BlockPeakTableAndFit)
{
    struct {
        float peak;
        float lw;
        double gamma;
    } peaks[] = {
        {300, 400, 1.2 + 0.42 * std::log10(0.4)},
        {400, 400, 1.2 + 0.42 * std::log10(0.4)},
        {1000, 1000, 1.2},
        {10000, 4000, 1.2 + 0.42 * std::log10(4.0)},
    };
    for (const auto &t : peaks) {
        SCOPED_TRACE(t.peak);
        const HdrSurfaceBlock b = hdrSurfaceBlock(16, 16, 16, 16, t.peak, 0, 80, false);
        EXPECT_FLOAT_EQ(b.p[0], t.lw);
        EXPECT_NEAR(b.p[1], t.gamma, 1e-6);
        EXPECT_EQ(b.p[3], 80.0f);
        EXPECT_EQ(b.q[0], 0.0f);
    }
    EXPECT_EQ(hdrSurfaceBlock(16, 16, 16, 16, 1000, 2, 80, true).p[2], 2.0f);
    EXPECT_EQ(hdrSurfaceBlock(16, 16, 16, 16, 1000, 2, 80, true).q[0], 1.0f);

    struct {
        int tw, th, ow, oh;
        float sx, sy;
    } fits[] = {
        {3840, 1600, 1920, 1080, 1.0f, float((1920.0 / 1080.0) / 2.4)},
        {1000, 2000, 1920, 1080, float(0.5 / (1920.0 / 1080.0)), 1.0f},
        {1920, 1080, 1920, 1080, 1.0f, 1.0f},
        {1920, 1080, 0, 0, 1.0f, 1.0f},
        {0, 0, 1920, 1080, 1.0f, 1.0f},
        {1920, 1080, 1, 1, 1.0f, float(1.0 / (1920.0 / 1080.0))},
    };
    for (const auto &t : fits) {
        SCOPED_TRACE(testing::Message() << t.tw << "x" << t.th << " in " << t.ow << "x" << t.oh);
        const HdrSurfaceBlock b = hdrSurfaceBlock(t.tw, t.th, t.ow, t.oh, 1000, 0, 80, false);
        EXPECT_NEAR(b.xf[0], t.sx, 1e-6);
        EXPECT_NEAR(b.xf[1], t.sy, 1e-6);
        EXPECT_EQ(b.xf[2], 0.0f);
        EXPECT_EQ(b.xf[3], 0.0f);
    }
    EXPECT_NEAR(hdrSurfaceBlock(3840, 1600, 1920, 1080, 1000, 0, 80, false).xf[1], 0.7407, 1e-4);
}

TEST(hdr_surface, PassThroughAtCreation)
{
    HdrSurface s;
    QSignalSpy changed(&s, &HdrSurface::hdrChanged);
    s.resize(320, 180);
    s.show();
    ASSERT_TRUE(gltest::waitFor([&] { return s.isExposed() && s.created; }, 20000)) << qPrintable(s.errorText);
    ASSERT_GE(changed.count(), 1);
    EXPECT_FALSE(changed.first().at(0).toBool());
    EXPECT_FALSE(s.scRgb);
    EXPECT_EQ(s.monitorPeak, 1000.0f);
    EXPECT_EQ(s.sdrWhite, 80.0f);
    EXPECT_FALSE(s.renderer.isEmpty());
    EXPECT_TRUE(s.description().startsWith(s.renderer + QStringLiteral(", "))) << qPrintable(s.description());
    EXPECT_TRUE(s.description().endsWith(QStringLiteral("SDR, peak 1000 cd/m², SDR white 80 cd/m²")))
        << qPrintable(s.description());

    // Values below 0 and above 1 among them: the signal shows clamped.
    const int w = 320, h = 180;
    const float outside[3] = {-0.5f, 0.5f, 1.5f};
    auto pattern = [&](int x, int y, float *rgb) {
        rgb[0] = float(x) / (w - 1);
        rgb[1] = float(y) / (h - 1);
        rgb[2] = outside[(x + y) % 3];
    };
    const std::vector<quint16> px = frame(w, h, pattern);
    for (int mode : {0, 2}) {
        SCOPED_TRACE(mode);
        s.setMode(mode);
        s.setFrame(px.data(), w, h);
        const QImage got = s.renderAndRead();
        ASSERT_EQ(got.size(), QSize(w, h));
        int worst = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const QRgb c = got.pixel(x, y);
                const int seen[3] = {qRed(c), qGreen(c), qBlue(c)};
                for (int k = 0; k < 3; ++k) {
                    const float v = fromHalf(px[(size_t(y) * w + x) * 4 + k]);
                    const int want = int(std::lround(std::fmin(std::fmax(v, 0.0f), 1.0f) * 255));
                    worst = std::max(worst, std::abs(seen[k] - want));
                }
            }
        EXPECT_LE(worst, 1);
    }
}

TEST(hdr_surface, FitLeavesBlackBars)
{
    ShownSurface shown(1920, 1080);
    HdrSurface &s = shown.s;
    const int w = 3840, h = 1600;
    const std::vector<quint16> px = frame(w, h, [](int, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = 0.5f; });
    s.setFrame(px.data(), w, h);
    const QImage got = s.renderAndRead();
    ASSERT_EQ(got.size(), QSize(1920, 1080)) << qPrintable(s.errorText);
    // sy = 0.7407: the picture is 800 rows high, 140 black rows above and below.
    auto rowIs = [&](int y, int value) {
        for (int x = 0; x < got.width(); ++x)
            if (std::abs(qGray(got.pixel(x, y)) - value) > 1)
                return false;
        return true;
    };
    for (int y : {0, 70, 137, 942, 1000, 1079})
        EXPECT_TRUE(rowIs(y, 0)) << "row " << y;
    for (int y : {142, 300, 540, 800, 937})
        EXPECT_TRUE(rowIs(y, 128)) << "row " << y;
}

TEST(hdr_surface, TextureFollowsTheFrameSize)
{
    ShownSurface shown(160, 90);
    HdrSurface &s = shown.s;
    QSignalSpy changed(&s, &HdrSurface::hdrChanged);
    ASSERT_TRUE(gltest::waitFor([&] { return s.created; }, 20000)) << qPrintable(s.errorText);
    const int startBuilds = s.textureBuilds;
    EXPECT_EQ(s.texWidth, 16);
    EXPECT_EQ(s.texHeight, 16);

    auto grey = [](float v) { return [v](int, int, float *rgb) { rgb[0] = rgb[1] = rgb[2] = v; }; };
    std::vector<quint16> a = frame(64, 36, grey(0.25f));
    s.setFrame(a.data(), 64, 36);
    ASSERT_FALSE(s.renderAndRead().isNull());
    EXPECT_EQ(s.textureBuilds, startBuilds + 1);
    EXPECT_EQ(s.texWidth, 64);
    EXPECT_EQ(s.texHeight, 36);
    s.setFrame(a.data(), 64, 36);
    ASSERT_FALSE(s.renderAndRead().isNull());
    EXPECT_EQ(s.textureBuilds, startBuilds + 1) << "the same size reuses the texture";
    std::vector<quint16> b = frame(32, 18, grey(0.25f));
    s.setFrame(b.data(), 32, 18);
    ASSERT_FALSE(s.renderAndRead().isNull());
    EXPECT_EQ(s.textureBuilds, startBuilds + 2);
    EXPECT_EQ(s.texWidth, 32);

    // Refused frames change nothing.
    s.setFrame(nullptr, 32, 18);
    s.setFrame(b.data(), 0, 18);
    s.setFrame(b.data(), 32, -1);
    EXPECT_EQ(s.frameWidth, 32);
    EXPECT_EQ(s.frameHeight, 18);

    // A frame handed over while released shows after the resources are made again.
    const int signalsBefore = changed.count();
    s.release();
    EXPECT_FALSE(s.created);
    std::vector<quint16> c = frame(48, 27, grey(0.75f));
    s.setFrame(c.data(), 48, 27);
    const QImage got = s.renderAndRead();
    ASSERT_FALSE(got.isNull()) << qPrintable(s.errorText);
    EXPECT_TRUE(s.created);
    EXPECT_EQ(changed.count(), signalsBefore + 1);
    EXPECT_EQ(s.texWidth, 48);
    EXPECT_NEAR(qGray(got.pixel(got.width() / 2, got.height() / 2)), 191, 1);
}

// The scRGB branch of the fragment shader over a 1024-step ramp.
struct Decoded {
    std::vector<float> signal;  // the ramp as the texture holds it (r, g, b per step)
    std::vector<float> out;     // the shader's RGBA per step
};

bool decodeRamp(HdrSurface &s, int mode, void (*ramp)(int i, float *rgb), Decoded *d)
{
    const int n = 1024;
    std::vector<quint16> px = frame(n, 1, [&](int x, int, float *rgb) { ramp(x, rgb); });
    d->signal.clear();
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < 3; ++c)
            d->signal.push_back(fromHalf(px[size_t(i) * 4 + c]));
    s.setMode(mode);
    s.setFrame(px.data(), n, 1);
    return s.renderFloat(n, 1, true, &d->out);
}

// The largest difference of the shader's colour from the double twin over a
// decoded ramp (relative above 1); every alpha must be 1.
double worstAgainstDouble(const Decoded &d, const HdrSurfaceBlock &b)
{
    double worst = 0;
    for (size_t i = 0; i < d.out.size() / 4; ++i) {
        const double sig[3] = {d.signal[i * 3], d.signal[i * 3 + 1], d.signal[i * 3 + 2]};
        double want[3];
        expected(sig, int(b.p[2]), b.p[0], b.p[1], want);
        for (int c = 0; c < 3; ++c)
            worst = std::fmax(worst, std::fabs(d.out[i * 4 + c] - want[c]) / std::fmax(1.0, std::fabs(want[c])));
        EXPECT_EQ(d.out[i * 4 + 3], 1.0f) << "step " << i;
    }
    return worst;
}

TEST(hdr_surface, PqDecodeToScRgb)
{
    ShownSurface shown(64, 36);
    HdrSurface &s = shown.s;
    Decoded d;
    ASSERT_TRUE(decodeRamp(s, 2, [](int i, float *rgb) { rgb[0] = rgb[1] = rgb[2] = float(i) / 1023; }, &d))
        << qPrintable(s.errorText);
    const HdrSurfaceBlock b = hdrSurfaceBlock(1024, 1, 1024, 1, s.monitorPeak, 2, s.sdrWhite, true);
    const double worst = worstAgainstDouble(d, b);
    std::printf("PQ ramp: worst difference from the double inverse %.3g\n", worst);
    EXPECT_LE(worst, 1e-4);
    // Code 0 is black, code 1.0 is 10000 cd/m² = 125 before the primaries.
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(d.out[c], 0.0f);
    EXPECT_NEAR(d.out[1023 * 4 + 1] / (kTo709[1][0] + kTo709[1][1] + kTo709[1][2]), 125.0, 125e-4);

    // ffmpeg's zscale on the same values, planes G, B, R of 32-bit floats.
    vxtest::TempDir dir;
    std::vector<float> planes(3 * 1024);
    for (int i = 0; i < 1024; ++i) {
        planes[i] = d.signal[i * 3 + 1];
        planes[1024 + i] = d.signal[i * 3 + 2];
        planes[2048 + i] = d.signal[i * 3];
    }
    ASSERT_TRUE(vxtest::write_file(dir.file("ramp.gbrpf32"), planes.data(), planes.size() * 4));
    const std::string cmd = "ffmpeg -nostdin -loglevel error -y -f rawvideo -pix_fmt gbrpf32le -s 1024x1 -i '" +
                            dir.file("ramp.gbrpf32") +
                            "' -vf zscale=tin=smpte2084:t=linear:npl=10000,format=gbrpf32le -f rawvideo '" +
                            dir.file("linear.gbrpf32") + "'";
    ASSERT_EQ(vxtest::run(cmd), 0) << cmd;
    const std::vector<uint8_t> raw = vxtest::read_file(dir.file("linear.gbrpf32"));
    ASSERT_EQ(raw.size(), planes.size() * 4);
    const float *lin = reinterpret_cast<const float *>(raw.data());
    double worstFf = 0;
    for (int i = 0; i < 1024; ++i) {
        // Grey in, grey out: the surface's value against zscale's x 10000 / 80,
        // through the same primaries rows. Relative to at least 0.01 cd/m²
        // (1.25e-4 here): below that zscale's own error reaches 5 % (it is
        // 6e-9 cd/m² off at code 1/1023), while the shader follows the
        // double inverse.
        const double l = lin[i] * 10000.0 / 80.0;
        for (int c = 0; c < 3; ++c) {
            const double want = l * (kTo709[c][0] + kTo709[c][1] + kTo709[c][2]);
            worstFf = std::fmax(worstFf, std::fabs(d.out[i * 4 + c] - want) / std::fmax(want, 0.01 / 80));
        }
    }
    std::printf("PQ ramp: worst relative difference from zscale %.3g\n", worstFf);
    EXPECT_LE(worstFf, 0.005);

    // A pure Rec.2020 red: the Rec.709 rows of the matrix, x 125.
    ASSERT_TRUE(decodeRamp(s, 2, [](int, float *rgb) { rgb[0] = 1; rgb[1] = rgb[2] = 0; }, &d));
    for (int c = 0; c < 3; ++c)
        EXPECT_NEAR(d.out[c] / 125.0, kTo709[c][0], 1e-5) << "row " << c;
}

TEST(hdr_surface, HlgDecodeToScRgb)
{
    ShownSurface shown(64, 36);
    HdrSurface &s = shown.s;
    Decoded d;
    // Colours, not only greys: the system gamma works on the luminance.
    ASSERT_TRUE(decodeRamp(
        s, 0,
        [](int i, float *rgb) {
            rgb[0] = float(i) / 1023;
            rgb[1] = float(1023 - i) / 1023;
            rgb[2] = float((i * 7) % 1024) / 1023;
        },
        &d))
        << qPrintable(s.errorText);
    const HdrSurfaceBlock b = hdrSurfaceBlock(1024, 1, 1024, 1, s.monitorPeak, 0, s.sdrWhite, true);
    EXPECT_EQ(b.p[0], 1000.0f);
    EXPECT_NEAR(b.p[1], 1.2, 1e-6);
    const double worst = worstAgainstDouble(d, b);
    std::printf("HLG ramp: worst difference from the double inverse %.3g\n", worst);
    EXPECT_LE(worst, 1e-4);
}

}  // namespace
