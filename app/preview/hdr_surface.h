// The preview's HDR output window: an OpenGL window with a context of its
// own that shows the engine's HLG or PQ frames (half-float RGBA, Rec.2020
// primaries). Frames arrive by copy (setFrame) and are drawn fitted, centred,
// with black bars. On an extended-range linear (scRGB) surface the signal is
// decoded to display light with the monitor's peak; where the platform offers
// no such surface (Qt's xcb and Wayland backends) the signal is shown
// unchanged. GUI thread only.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QWindow>

#include <vector>

class QOpenGLContext;

// The shaders' uniform block: three float4 in std140 order.
struct HdrSurfaceBlock {
    float xf[4];  // x, y: picture scale in normalised device coordinates; z, w: offset (0)
    float p[4];   // x: display peak Lw in cd/m²; y: HLG system gamma; z: mode; w: SDR white
    float q[4];   // x: 1 on an scRGB surface, else 0
};
static_assert(sizeof(HdrSurfaceBlock) == 48, "the shaders' block is three float4");

// The block for a texture of texW x texH drawn into an output of outW x outH:
// the picture keeps its aspect (scale 1 on the filled axis); Lw is the
// monitor peak limited to 400..4000 and the gamma 1.2 + 0.42 log10(Lw / 1000).
HdrSurfaceBlock hdrSurfaceBlock(int texW, int texH, int outW, int outH, float monitorPeak, int mode, float sdrWhite,
                                bool scRgb);

class HdrSurface : public QWindow {
    Q_OBJECT

public:
    explicit HdrSurface(QWindow *parent = nullptr);
    ~HdrSurface() override;

    // Copies width x height x 8 bytes of half-float RGBA (rows top first)
    // and asks for an update; nothing for a size of 0 or below or null pixels.
    void setFrame(const void *pixels, int width, int height);
    // 0 HLG, 2 PQ.
    void setMode(int mode);
    // "<renderer>, HDR scRGB FP16|SDR, peak N cd/m², SDR white N cd/m²"
    // ("-" before the resources exist).
    QString description() const;
    // Frees the GL resources and the context; the next render makes them
    // again (with a new hdrChanged). A held frame is uploaded again then.
    void release();

    // Test seams, on the surface's own context:
    // Draws as render does (the window's size in device pixels) and reads the
    // picture back before presenting it: RGB32, top row first. Null when
    // nothing could be drawn.
    QImage renderAndRead();
    // Draws the held frame (after uploading it) through the fragment shader
    // into a w x h RGBA32F target, the whole target being the picture, with
    // the block's q.x forced to scRgbBranch: w x h x 4 floats, bottom row
    // first. False when nothing could be drawn (errorText says why).
    bool renderFloat(int w, int h, bool scRgbBranch, std::vector<float> *rgba);

    QOpenGLContext *context;  // owned; null until created
    unsigned program;
    unsigned vertexArray;
    unsigned texture;
    unsigned uniformBuffer;
    QByteArray pixels;   // the last frame handed over: frameWidth x frameHeight x 8 bytes
    int frameWidth;
    int frameHeight;
    int texWidth;        // size of texture (16 x 16 when created)
    int texHeight;
    int textureBuilds;   // how many times a texture was made (for the tests)
    bool uploadPending;  // pixels go into texture at the next render
    bool created;        // the resources exist
    bool scRgb;          // the surface is extended-range linear sRGB in half floats
    int mode;            // 0 HLG, 2 PQ
    float monitorPeak;   // cd/m²
    float sdrWhite;      // cd/m²
    QString renderer;    // GL_RENDERER of the context
    QString errorText;   // why creation failed

Q_SIGNALS:
    // The resources were made; on = the surface is scRGB.
    void hdrChanged(bool on);
    // A frame was presented.
    void framePresented();

protected:
    bool event(QEvent *e) override;
    void exposeEvent(QExposeEvent *e) override;

private:
    bool initGl();
    void render();
    // Makes the context current, uploads a pending frame and draws into the
    // framebuffer fbo (0: the window's own) of outW x outH: false when the
    // frame cannot begin.
    bool draw(unsigned fbo, int outW, int outH, const HdrSurfaceBlock *forced);
    void makeTexture(int w, int h);
};
