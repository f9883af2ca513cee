// The playback engine's own GL programs on the test program's context: both
// build (and a broken text gives the compiler's log), the RAW program
// against a processor reference over sample layouts, CFA orders, tables and
// gain maps, the display program against the encoding formulas, rotations
// and the LUT sampling of the core.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/preview/stand/stand_gl.h"
#include "app/preview/stand/stand_programs.h"
#include "core/develop/cube_lut.h"
#include "core/develop/gldev/gl_shader.h"
#include "core/develop/gpu/gl_functions.h"
#include "tests/support/gl_fixture.h"
#include "tests/support/test_util.h"

namespace {

// An engine on a small clip, with the programs built into it.
struct Programs {
    // Declared first so that it is destroyed last: the destructor body frees the engine while the
    // directory with its clip still exists.
    vxtest::TempDir dir;
    StandEngine *e = nullptr;
    // Stays null when the engine did not open or a program did not build, so a test must check it
    // before use. It points at what e holds and is valid only as long as this object.
    const StandGl *gl = nullptr;
    std::string err;
    Programs()
    {
        const std::string clip = dir.file("c.lirvo");
        EXPECT_EQ(vxtest::run(vxtest::bin("mklirvo") + " --preset frames --no-manifest --frames 2 --size 64x32 '" +
                              clip + "' >/dev/null"),
                  0);
        const int fd = vxtest::open_read(clip);
        char text[512] = "";
        e = stand_engine_open(fd, nullptr, text, sizeof text);
        close(fd);
        EXPECT_NE(e, nullptr) << text;
        if (!e)
            return;
        // The table stand_gl is global, and the Recording of the pace tests leaves it empty. It is
        // therefore loaded here for each Programs, before stand_gl_init and the uniform calls
        // below go through it.
        EXPECT_EQ(stand_gl_load(text, sizeof text), 0) << text;
        // A failed build is no test failure here, only a null gl with the text kept in err:
        // ProgramsBuild provokes one on purpose, and the other tests stop at their own check of
        // gl.
        if (stand_gl_init(e, text, sizeof text) == 0)
            gl = (const StandGl *)e->programs;
        else
            err = text;
    }
    ~Programs()
    {
        // The programs hang on the engine, so they go first, while e is still valid. Deleting them
        // also needs the GL context to be current.
        if (e)
            stand_gl_free(e);
        stand_engine_free(e);
    }
};

// A linear congruential generator on wrapping 32-bit arithmetic, so a seed gives the same sequence
// on each run and a failure can be repeated. The low 8 bits, which repeat after short periods, are
// dropped; the result has 24 bits.
uint32_t next(uint32_t *x)
{
    *x = *x * 1664525u + 1013904223u;
    return *x >> 8;
}

// ---- The RAW program ----

struct RawCase {
    const char *name;
    int bps;
    bool bigEndian;
    // Colours are 0 red, 1 green, 2 blue, also as indices into kWb and the columns of kM. RGGB is
    // thus {0, 1, 1, 2}, and the two phases of value 1 are averaged into one green.
    int cfa[4];  // colour of phase (x & 1) + 2 (y & 1)
    bool table;
    bool gain;
};

// The active area sits inside the stored samples with a margin of 2 on each side (2 + 16 + 2 = 20,
// 2 + 8 + 2 = 12), so a program that ignores the offset reads other samples. The offset is even,
// which keeps the CFA phase the same counted from either corner.
constexpr int kRawW = 20, kRawH = 12;              // stored samples
constexpr int kActL = 2, kActT = 2, kActW = 16, kActH = 8;
constexpr int kHalfW = kActW / 2, kHalfH = kActH / 2;
constexpr int kGainCols = 3, kGainRows = 2;
// Fractions of the active area: the three columns of gain points lie at 0.05, 0.45 and 0.85 of its
// width, the two rows at 0.1 and 0.7 of its height.
const float kGainGeom[4] = {0.1f, 0.05f, 0.6f, 0.4f};  // top, left, row spacing, column spacing
const int kGainArea[4] = {1, 2, 7, 14};                // top, left, bottom, right
// Each row adds up to 1, so equal channels stay equal. The negative entries make saturated colours
// fall below zero, which brings kFloor into play.
const float kM[3][3] = {{1.6f, -0.4f, -0.2f}, {-0.3f, 1.5f, -0.2f}, {0.05f, -0.5f, 1.45f}};
const float kWb[3] = {2.1f, 1.0f, 1.6f};
constexpr float kGain = 1.3f, kFloor = -0.01f;

struct RawInput {
    std::vector<uint32_t> samples;  // kRawW x kRawH
    std::vector<uint8_t> bytes;     // packed, from base
    // Not zero, so that the start offset has to be honoured along with the row stride.
    uint32_t base = 8, rowBytes = 0;
    std::vector<uint16_t> table;
    float black[4], white;
    std::vector<float> gain;  // 4 layers of kGainCols x kGainRows
};

// Builds samples, their packed bytes, the table, the levels and the gain maps for one case. The
// seed depends on the bit depth alone, so cases of equal depth share their samples and differ only
// in layout and options.
RawInput make_input(const RawCase &c)
{
    RawInput in;
    uint32_t x = 77u + (uint32_t)c.bps;
    const uint32_t top = (1u << c.bps) - 1;
    for (int i = 0; i < kRawW * kRawH; i++)
        in.samples.push_back(next(&x) % (top + 1));
    // The padding makes the stride differ from the packed width: 12 bits give 30 + 3 = 33 bytes, 8
    // bits 20 + 3 = 23, 16 bits 40 + 4 = 44. With the odd strides rows start at changing positions
    // within a 32-bit word, while 16-bit samples stay on even addresses.
    in.rowBytes = (uint32_t)((kRawW * c.bps + 7) / 8 + (c.bps == 16 ? 4 : 3));  // padded rows
    // Zeroed because the bit packing below only sets bits. The 8 spare bytes follow the last row,
    // and the total is a multiple of 4 for each depth used: 412 bytes at 12 bits (8 + 12 x 33 +
    // 8).
    in.bytes.assign(in.base + (size_t)in.rowBytes * kRawH + 8, 0);
    for (int y = 0; y < kRawH; y++)
        for (int i = 0; i < kRawW; i++) {
            const uint32_t v = in.samples[(size_t)y * kRawW + i];
            uint8_t *row = in.bytes.data() + in.base + (size_t)y * in.rowBytes;
            if (c.bps == 16) {
                row[2 * i] = (uint8_t)(c.bigEndian ? v >> 8 : v);
                row[2 * i + 1] = (uint8_t)(c.bigEndian ? v : v >> 8);
            } else if (c.bps == 8) {
                row[i] = (uint8_t)v;
            } else {
                // Most significant bit first, without gaps between samples: at 12 bits, sample 1
                // starts at bit 12, the low half of byte 1, and ends with byte 2.
                for (int b = 0; b < c.bps; b++) {
                    const size_t bit = (size_t)i * c.bps + b;
                    if (v >> (c.bps - 1 - b) & 1)
                        row[bit / 8] |= (uint8_t)(0x80 >> (bit % 8));
                }
            }
        }
    float white = (float)top;
    if (c.table) {
        // A rising curve with one entry per possible sample. At 12 bits the last entry is 4095 +
        // 1365 + 1364 = 6824; at 16 bits the upper part is held at 65535. Even there v * v is
        // 4294836225 and still fits in 32 bits.
        for (uint32_t v = 0; v <= top; v++)
            in.table.push_back((uint16_t)std::min<uint32_t>(65535, v + v / 3 + (v * v) / (3 * top + 1)));
        // Black and white are compared with values after the table, so white moves to the table's
        // last output.
        white = (float)in.table.back();
    }
    const float b0 = white / 64;
    // A different black for each phase, so that a mix-up of phases shows even between the two
    // greens.
    in.black[0] = b0;
    in.black[1] = b0 * 1.25f;
    in.black[2] = b0 * 0.75f;
    in.black[3] = b0 * 1.1f;
    in.white = white;
    for (int i = 0; i < 4 * kGainCols * kGainRows; i++)
        in.gain.push_back(0.8f + 0.05f * (float)(next(&x) % 16));
    return in;
}

float cpu_gain(const RawInput &in, int phase, int ax, int ay)
{
    if (ay < kGainArea[0] || ax < kGainArea[1] || ay >= kGainArea[2] || ax >= kGainArea[3])
        return 1.0f;
    const float relx = (float)ax / kActW, rely = (float)ay / kActH;
    float gx = (relx - kGainGeom[1]) / kGainGeom[3], gy = (rely - kGainGeom[0]) / kGainGeom[2];
    gx = std::clamp(gx, 0.0f, (float)(kGainCols - 1));
    // Row 6 is inside the area but beyond the last gain row: gy = (0.75 - 0.1) / 0.6 = 1.083 is
    // held at 1, which repeats the edge value instead of extrapolating.
    gy = std::clamp(gy, 0.0f, (float)(kGainRows - 1));
    const int x0 = (int)std::floor(gx), y0 = (int)std::floor(gy);
    const int x1 = std::min(x0 + 1, kGainCols - 1), y1 = std::min(y0 + 1, kGainRows - 1);
    const float fx = gx - x0, fy = gy - y0;
    const auto at = [&](int gxi, int gyi) { return in.gain[((size_t)phase * kGainRows + gyi) * kGainCols + gxi]; };
    const float top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
    const float bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
    return top + (bottom - top) * fy;
}

// The expected picture, one RGB triple for each 2 x 2 block of the active area. The order of steps
// matters: table, black and white, gain map, mean per colour, white balance with its clip, then
// matrix, overall gain and floor.
std::vector<float> cpu_raw(const RawCase &c, const RawInput &in)
{
    std::vector<float> out;
    for (int oy = 0; oy < kHalfH; oy++)
        for (int ox = 0; ox < kHalfW; ox++) {
            double sum[3] = {}, n[3] = {};
            for (int ph = 0; ph < 4; ph++) {
                const int ax = ox * 2 + (ph & 1), ay = oy * 2 + (ph >> 1);
                uint32_t s = in.samples[(size_t)(kActT + ay) * kRawW + kActL + ax];
                if (c.table)
                    s = in.table[std::min<size_t>(s, in.table.size() - 1)];
                // Black is subtracted per phase, and the range is shortened by the same black so
                // that white still maps to 1. Samples below black become 0 before the gain map can
                // scale them.
                float v = std::max(((float)s - in.black[ph]) / (in.white - in.black[ph]), 0.0f);
                if (c.gain)
                    v *= cpu_gain(in, ph, ax, ay);
                sum[c.cfa[ph]] += v;
                n[c.cfa[ph]] += 1;
            }
            float rgb[3];
            for (int k = 0; k < 3; k++)
                rgb[k] = std::min((float)(sum[k] / std::max(n[k], 1.0)) * kWb[k], 1.0f);
            for (int r = 0; r < 3; r++) {
                const float v = (kM[r][0] * rgb[0] + kM[r][1] * rgb[1] + kM[r][2] * rgb[2]) * kGain;
                out.push_back(std::max(v, kFloor));
            }
        }
    return out;
}

// Leaves the new texture bound on the active unit, which gpu_display relies on for its upload and
// has to undo before drawing. Filtering is nearest because core OpenGL ES does not filter 32-bit
// float textures.
GLuint texture2d(GLenum format, int w, int h)
{
    GLuint t = 0;
    vxgl.GenTextures(1, &t);
    vxgl.BindTexture(GL_TEXTURE_2D, t);
    vxgl.TexStorage2D(GL_TEXTURE_2D, 1, format, w, h);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    vxgl.TexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return t;
}

// RGBA floats of a texture through a framebuffer.
std::vector<float> read_rgba(GLuint tex, int w, int h)
{
    // Leaves framebuffer 0 bound, whatever was bound before.
    GLuint fbo = 0;
    vxgl.GenFramebuffers(1, &fbo);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, tex, 0);
    std::vector<float> px((size_t)w * h * 4);
    vxgl.PixelStorei(GL_PACK_ALIGNMENT, 1);
    vxgl.ReadPixels(0, 0, w, h, GL_RGBA, GL_FLOAT, px.data());
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    vxgl.DeleteFramebuffers(1, &fbo);
    return px;
}

std::vector<float> gpu_raw(const StandGl *gl, const RawCase &c, const RawInput &in)
{
    GLuint buf[2] = {};
    vxgl.GenBuffers(2, buf);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buf[0]);
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)in.bytes.size(), in.bytes.data(), GL_STATIC_DRAW);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buf[0]);
    if (c.table) {
        std::vector<uint16_t> t = in.table;
        // Rounded up to an even count so that the 16-bit entries fill whole 32-bit words. The
        // tables of make_input have 256 to 65536 entries and are even already.
        t.resize((t.size() + 1) & ~(size_t)1);
        vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buf[1]);
        vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(t.size() * 2), t.data(), GL_STATIC_DRAW);
        vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, buf[1]);
    } else {
        // Without a table binding point 1 still gets a buffer, so nothing left there by an earlier
        // case is used; uNlin = 0 below tells the program that there is no table.
        vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 1, gl->storage16);
    }
    GLuint gainTex = 0;
    vxgl.GenTextures(1, &gainTex);
    // The maps go to unit 1, matching uGainTex below, one layer per phase in the order cpu_gain
    // indexes them. Unit 0 is made active again before texture2d binds the output there.
    vxgl.ActiveTexture(GL_TEXTURE1);
    vxgl.BindTexture(GL_TEXTURE_2D_ARRAY, gainTex);
    vxgl.TexStorage3D(GL_TEXTURE_2D_ARRAY, 1, GL_R32F, kGainCols, kGainRows, 4);
    vxgl.TexSubImage3D(GL_TEXTURE_2D_ARRAY, 0, 0, 0, 0, kGainCols, kGainRows, 4, GL_RED, GL_FLOAT, in.gain.data());
    vxgl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    vxgl.TexParameteri(GL_TEXTURE_2D_ARRAY, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    vxgl.ActiveTexture(GL_TEXTURE0);
    const GLuint out = texture2d(GL_RGBA16F, kHalfW, kHalfH);
    vxgl.BindImageTexture(0, out, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA16F);

    const StandRawLocations &u = gl->rawAt;
    // Uniform calls act on the program in use, so this has to come before them.
    stand_gl.UseProgram(gl->raw);
    stand_gl.Uniform1ui(u.uBase, in.base);
    stand_gl.Uniform1ui(u.uRowBytes, in.rowBytes);
    stand_gl.Uniform1i(u.uBps, c.bps);
    stand_gl.Uniform1i(u.uBigEndian, c.bigEndian);
    const GLint active[4] = {kActL, kActT, kActW, kActH};
    stand_gl.Uniform4iv(u.uActive, 1, active);
    stand_gl.Uniform4iv(u.uCfa, 1, c.cfa);
    stand_gl.Uniform4fv(u.uBlack, 1, in.black);
    stand_gl.Uniform1f(u.uWhite, in.white);
    stand_gl.Uniform1i(u.uNlin, c.table ? (GLint)in.table.size() : 0);
    stand_gl.Uniform1i(u.uHasGain, c.gain);
    stand_gl.Uniform4fv(u.uGainGeom, 1, kGainGeom);
    stand_gl.Uniform2i(u.uGainPts, kGainCols, kGainRows);
    stand_gl.Uniform2i(u.uActSize, kActW, kActH);
    stand_gl.Uniform1i(u.uGainTex, 1);
    stand_gl.Uniform4iv(u.uGainArea, 1, kGainArea);
    stand_gl.Uniform2i(u.uOrigin, 0, 0);
    stand_gl.Uniform2i(u.uHalf, kHalfW, kHalfH);
    stand_gl.Uniform3fv(u.uWb, 1, kWb);
    float m[9];
    for (int r = 0; r < 3; r++)
        for (int k = 0; k < 3; k++)
            m[k * 3 + r] = kM[r][k];
    stand_gl.UniformMatrix3fv(u.uM, 1, GL_FALSE, m);
    stand_gl.Uniform1f(u.uGain, kGain);
    stand_gl.Uniform1f(u.uFloor, kFloor);
    // Group counts rounded up for 16 x 8 pixels a group; the 8 x 4 output needs a single group.
    stand_gl.DispatchCompute((kHalfW + 15) / 16, (kHalfH + 7) / 8, 1);
    // Image writes of a compute program are not ordered with later reads by themselves; without
    // the barrier read_rgba could see an unfinished texture.
    stand_gl.MemoryBarrier(GL_ALL_BARRIER_BITS);
    stand_gl.UseProgram(0);
    const std::vector<float> px = read_rgba(out, kHalfW, kHalfH);
    vxgl.DeleteTextures(1, &out);
    vxgl.DeleteTextures(1, &gainTex);
    vxgl.DeleteBuffers(2, buf);
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
    // Rows come bottom first; the image's row 0 is the first read.
    std::vector<float> rgb;
    for (size_t i = 0; i < px.size(); i += 4)
        rgb.insert(rgb.end(), {px[i], px[i + 1], px[i + 2]});
    return rgb;
}

// ---- The display program ----

const float k709To2020[3][3] = {{0.6274039f, 0.3292830f, 0.0433131f},
                                {0.0690973f, 0.9195404f, 0.0113623f},
                                {0.0163914f, 0.0880133f, 0.8955953f}};

float oetf709(float x)
{
    x = std::clamp(x, 0.0f, 1.0f);
    return x < 0.018f ? 4.5f * x : 1.099f * std::pow(x, 0.45f) - 0.099f;
}
// The two branches meet at 1/12, where the square root gives 0.5.
float hlg(float x)
{
    x = std::clamp(x, 0.0f, 1.0f);
    return x <= 1.0f / 12 ? std::sqrt(3 * x) : 0.17883277f * std::log(12 * x - 0.28466892f) + 0.55991073f;
}
// The factor 0.1 puts the top of the curve at x = 10; larger values are clamped.
float pq(float x)
{
    const float y = std::pow(std::clamp(x * 0.1f, 0.0f, 1.0f), 0.1593017578125f);
    return std::pow((0.8359375f + 18.8515625f * y) / (1 + 18.6875f * y), 78.84375f);
}
// Leaves x alone up to k and bends k..top into k..1, flat at the top. With k = 0.8 and top = 2.5,
// x = 1.65 gives t = 0.5 and 0.8 + 0.2 x 0.75 = 0.95. A top at or below k leaves nothing to
// compress and would make the divisor zero or negative, so x is returned as it is.
float knee(float x, float k, float top)
{
    if (x <= k || top <= k)
        return x;
    const float t = std::min((x - k) / (top - k), 1.0f);
    return k + (1 - k) * t * (2 - t);
}

struct DisplayCase {
    int profile, tone, rot;
    float white;
    const CubeLut *lut;
};

// What an output pixel shows of input colour c.
void cpu_display(const DisplayCase &d, const float *c, float out[3])
{
    float v[3] = {c[0], c[1], c[2]};
    if (d.profile == 0) {
        // The knee works on linear values and so precedes the encoding, which clamps at 1; the
        // other way round the highlights would be lost before they could be compressed.
        for (int k = 0; k < 3; k++)
            v[k] = oetf709(d.tone ? knee(v[k], 0.8f, d.white) : v[k]);
        if (d.lut)
            lut_apply(d.lut, v, v);
        memcpy(out, v, sizeof v);
        return;
    }
    // The LUT takes BT.709-encoded values in each profile. Here the colour is therefore encoded,
    // looked up and made linear again with a power of 2.4 before the change to BT.2020 primaries.
    if (d.lut) {
        for (float &x : v)
            x = oetf709(x);
        lut_apply(d.lut, v, v);
        for (float &x : v)
            x = std::pow(x, 2.4f);
    }
    const float scale = d.profile == 1 ? 0.2647f : 0.203f, k = d.profile == 1 ? 0.75f : 0.6f;
    for (int r = 0; r < 3; r++) {
        float x = std::max(k709To2020[r][0] * v[0] + k709To2020[r][1] * v[1] + k709To2020[r][2] * v[2], 0.0f) * scale;
        // White is scaled like the colour, so that the knee ends at the same input value: for
        // profile 1 and white 4 the top is 4 x 0.2647 = 1.059.
        if (d.tone)
            x = knee(x, k, d.white * scale);
        out[r] = d.profile == 1 ? hlg(x) : pq(x);
    }
}

constexpr int kInW = 8, kInH = 4;

std::vector<float> display_input()
{
    std::vector<float> in;
    uint32_t x = 5;
    for (int i = 0; i < kInW * kInH; i++) {
        // Every third pixel reaches up to 4 and the others up to 1.2, so that both the knee and
        // the clamp at 1 get values to work on.
        for (int k = 0; k < 3; k++)
            in.push_back((float)(next(&x) % 4001) / 1000.0f * (i % 3 == 0 ? 1.0f : 0.3f));
        in.push_back(1);
    }
    return in;
}

// The display program's picture of the input, w x h RGBA floats (rows from the bottom).
std::vector<float> gpu_display(const StandGl *gl, const DisplayCase &d, const std::vector<float> &in, int w, int h)
{
    const GLuint src = texture2d(GL_RGBA32F, kInW, kInH);
    vxgl.TexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kInW, kInH, GL_RGBA, GL_FLOAT, in.data());
    GLuint lut3 = 0;
    if (d.lut) {
        const int n = d.lut->size_3d;
        vxgl.GenTextures(1, &lut3);
        vxgl.ActiveTexture(GL_TEXTURE0 + STAND_LUT3_UNIT);
        vxgl.BindTexture(GL_TEXTURE_3D, lut3);
        vxgl.TexStorage3D(GL_TEXTURE_3D, 1, GL_RGB32F, n, n, n);
        vxgl.TexSubImage3D(GL_TEXTURE_3D, 0, 0, 0, 0, n, n, n, GL_RGB, GL_FLOAT, d.lut->table_3d);
        // Nearest here as well, so blending between the entries has to be the program's own work;
        // that is what the comparison with lut_apply tests.
        vxgl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        vxgl.TexParameteri(GL_TEXTURE_3D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        vxgl.ActiveTexture(GL_TEXTURE0);
    }
    vxgl.BindTexture(GL_TEXTURE_2D, src);
    const GLuint out = texture2d(GL_RGBA32F, w, h);
    GLuint fbo = 0;
    vxgl.GenFramebuffers(1, &fbo);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, fbo);
    vxgl.FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, out, 0);
    vxgl.Viewport(0, 0, w, h);
    // texture2d has left the render target bound; drawing like that would sample the texture being
    // written.
    vxgl.BindTexture(GL_TEXTURE_2D, src);

    const StandDisplayLocations &u = gl->displayAt;
    stand_gl.UseProgram(gl->display);
    stand_gl.Uniform1i(u.uRot, d.rot);
    stand_gl.Uniform1i(u.uProfile, d.profile);
    stand_gl.Uniform1f(u.uWhite, d.white);
    stand_gl.Uniform1i(u.uTone, d.tone);
    stand_gl.Uniform1i(u.uWarp, 0);
    stand_gl.Uniform1i(u.uLutMode, d.lut ? 2 : 0);
    stand_gl.Uniform2i(u.uLutN, 1024, d.lut ? d.lut->size_3d : 2);
    if (d.lut) {
        stand_gl.Uniform3fv(u.uLut3Min, 1, d.lut->domain_3d_min);
        stand_gl.Uniform3fv(u.uLut3Max, 1, d.lut->domain_3d_max);
    }
    stand_gl.BindVertexArray(gl->vertexArray);
    stand_gl.DrawArrays(GL_TRIANGLE_STRIP, 0, 4);
    stand_gl.BindVertexArray(0);
    stand_gl.UseProgram(0);
    vxgl.BindFramebuffer(GL_FRAMEBUFFER, 0);
    vxgl.DeleteFramebuffers(1, &fbo);
    const std::vector<float> px = read_rgba(out, w, h);
    vxgl.DeleteTextures(1, &out);
    vxgl.DeleteTextures(1, &src);
    if (lut3)
        vxgl.DeleteTextures(1, &lut3);
    EXPECT_EQ(vxgl.GetError(), (GLenum)GL_NO_ERROR);
    return px;
}

// The input pixel an output pixel (x, y) of a w x h target shows, rows from
// the bottom in both, turned clockwise by rot.
void source_of(int rot, int x, int y, int w, int h, int *ix, int *iy)
{
    // The target has its sides swapped for 90 and 270, so w is the input's height there. For 90
    // with w = 4 and h = 8, output (0, 0) shows input (0, 3) and output (3, 7) shows input (7, 0),
    // which stays inside the 8 x 4 input.
    switch (rot) {
    case 90:
        *ix = y, *iy = w - 1 - x;
        break;
    case 180:
        *ix = w - 1 - x, *iy = h - 1 - y;
        break;
    case 270:
        *ix = h - 1 - y, *iy = x;
        break;
    default:
        *ix = x, *iy = y;
    }
}

}  // namespace

// Both programs build; a compute text that does not compile gives the
// stage and the compiler's log, and nothing is kept.
TEST(stand_gl, ProgramsBuild)
{
    VX_REQUIRE_GL();
    {
        Programs p;
        ASSERT_NE(p.gl, nullptr) << p.err;
        EXPECT_NE(p.gl->raw, 0u);
        EXPECT_NE(p.gl->display, 0u);
        EXPECT_GT(p.gl->maxStorageBlock, 0);
        EXPECT_NE(p.gl->rawAt.uM, -1);
        EXPECT_NE(p.gl->displayAt.uLut3, -1);
        char err[64];
        EXPECT_EQ(stand_gl_init(p.e, err, sizeof err), 0);  // built already
    }
    // The substitution has to be in place before Programs builds and is undone right after, ahead
    // of the checks, because it would otherwise reach the programs of later tests.
    gldev_shader_substitute("stand/raw.comp", "#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() { oops; }\n");
    Programs broken;
    gldev_shader_substitute("stand/raw.comp", nullptr);
    EXPECT_EQ(broken.gl, nullptr);
    // 91b9 is GL_COMPUTE_SHADER in hexadecimal. The size check that follows makes sure that the
    // compiler's log comes after this prefix.
    EXPECT_EQ(broken.err.rfind("shader 91b9: ", 0), 0u) << broken.err;
    EXPECT_GT(broken.err.size(), strlen("shader 91b9: "));
}

// The RAW program against the processor reference: sample layouts, the four
// CFA orders, with and without the table and the gain maps.
TEST(stand_gl, RawProgramMatchesTheReference)
{
    VX_REQUIRE_GL();
    Programs p;
    ASSERT_NE(p.gl, nullptr) << p.err;
    const RawCase cases[] = {
        {"16-bit LE RGGB", 16, false, {0, 1, 1, 2}, false, false},
        {"16-bit BE GRBG", 16, true, {1, 0, 2, 1}, false, false},
        {"8-bit GBRG", 8, false, {1, 2, 0, 1}, false, false},
        {"12-bit BGGR", 12, false, {2, 1, 1, 0}, false, false},
        {"12-bit RGGB table", 12, false, {0, 1, 1, 2}, true, false},
        {"16-bit LE BGGR gain", 16, false, {2, 1, 1, 0}, false, true},
        {"12-bit GRBG table gain", 12, false, {1, 0, 2, 1}, true, true},
        {"8-bit RGGB table gain", 8, false, {0, 1, 1, 2}, true, true},
        {"16-bit BE GBRG table", 16, true, {1, 2, 0, 1}, true, false},
    };
    for (const RawCase &c : cases) {
        SCOPED_TRACE(c.name);
        const RawInput in = make_input(c);
        const std::vector<float> want = cpu_raw(c, in), got = gpu_raw(p.gl, c, in);
        ASSERT_EQ(got.size(), want.size());
        float worst = 0;
        // Relative error above 1, absolute below, so that values near zero do not blow it up. The
        // output is half float, whose rounding alone costs up to about 0.0005 relative, and the
        // bound has to leave room for that.
        for (size_t i = 0; i < got.size(); i++)
            worst = std::max(worst, std::fabs(got[i] - want[i]) / std::max(1.0f, std::fabs(want[i])));
        EXPECT_LE(worst, 1e-3f);
    }
}

// The display program against the formulas: BT.709, HLG and PQ with and
// without the knee; rotations by their corners; the 3D LUT against the core's
// lut_apply.
TEST(stand_gl, DisplayProgramMatchesTheFormulas)
{
    VX_REQUIRE_GL();
    Programs p;
    ASSERT_NE(p.gl, nullptr) << p.err;
    // A 3D LUT of 5 entries a side that mixes the channels.
    CubeLut lut{};
    std::string cube = "LUT_3D_SIZE 5\n";
    // Red runs fastest, as the .cube format demands. The curves are not linear and the outputs
    // stay within 0 to 1; exchanged axes or a missing interpolation would therefore change the
    // result.
    for (int b = 0; b < 5; b++)
        for (int g = 0; g < 5; g++)
            for (int r = 0; r < 5; r++) {
                const double R = r / 4.0, G = g / 4.0, B = b / 4.0;
                char line[96];
                snprintf(line, sizeof line, "%.6f %.6f %.6f\n", std::sqrt(0.7 * R + 0.3 * B), G * G,
                         0.5 * B + 0.25 * R + 0.25 * G * R);
                cube += line;
            }
    char err[256] = "";
    ASSERT_EQ(lut_parse_cube(cube.c_str(), cube.size(), &lut, err, sizeof err), 0) << err;

    const std::vector<float> in = display_input();
    const DisplayCase cases[] = {
        {0, 0, 0, 1, nullptr},   {0, 1, 0, 2.5f, nullptr}, {1, 0, 0, 1, nullptr},  {1, 1, 0, 4, nullptr},
        {2, 0, 0, 1, nullptr},   {2, 1, 0, 4, nullptr},    {0, 0, 90, 1, nullptr}, {0, 0, 180, 1, nullptr},
        {0, 0, 270, 1, nullptr}, {0, 0, 0, 1, &lut},       {1, 0, 0, 1, &lut},     {2, 1, 0, 3, &lut},
    };
    for (const DisplayCase &d : cases) {
        SCOPED_TRACE(::testing::Message() << "profile " << d.profile << " tone " << d.tone << " rot " << d.rot
                                          << (d.lut ? " lut" : ""));
        const bool turned = d.rot == 90 || d.rot == 270;
        const int w = turned ? kInH : kInW, h = turned ? kInW : kInH;
        const std::vector<float> got = gpu_display(p.gl, d, in, w, h);
        float worst = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                int ix, iy;
                source_of(d.rot, x, y, w, h, &ix, &iy);
                float want[3];
                cpu_display(d, &in[((size_t)iy * kInW + ix) * 4], want);
                // Only the three colour channels are compared, at each pixel of the target; alpha
                // is left out.
                for (int k = 0; k < 3; k++)
                    worst = std::max(worst, std::fabs(got[((size_t)y * w + x) * 4 + k] - want[k]));
            }
        EXPECT_LE(worst, d.lut ? 2e-3f : 1e-3f);
    }
    // Only now, since the cases above hold pointers to this LUT.
    lut_clear(&lut);
}
