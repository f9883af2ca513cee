// The OpenGL capability check and its application-wide result: whether the
// graphics card can develop frames (desktop OpenGL 4.3 with compute shaders).
// checkOpenGl runs on the thread where the context is current; gpuInfo and
// setGpuInfo on the GUI thread only.
#pragma once

#include <QString>

class QOpenGLContext;

struct GpuInfo {
    bool usable = true;   // desktop OpenGL 4.3 or newer whose compute-shader test compiled
    bool probed = false;  // a check result has been stored
    QString vendor;       // GL_VENDOR
    QString renderer;     // GL_RENDERER
    QString glVersion;    // GL_VERSION
    QString problem;      // why OpenGL is not usable; empty when usable
};

// What the check reads of a context. computeCompiles is the result of the
// compute-shader test and is consulted only when the earlier checks pass.
struct GlFacts {
    QString renderer;
    bool es = false;
    int major = 0;
    int minor = 0;
    bool computeCompiles = false;
};

// Why a context with these facts cannot develop frames, first reason wins;
// empty when it can.
QString openGlProblem(const GlFacts &facts);

// Checks the context current on this thread (it only reads; storing the
// result is the caller's choice). The result is probed, and usable exactly
// when problem is empty.
GpuInfo checkOpenGl(QOpenGLContext *context);

// The application's OpenGL defaults, set before the application object
// exists: desktop OpenGL 4.5 compatibility as the default surface format (the
// highest Mesa offers; the preview needs 4.3), desktop OpenGL, native child
// windows without native siblings, EGL contexts under X.
void setOpenGlDefaults();

// The application-wide result: usable and not probed until a check is stored.
const GpuInfo &gpuInfo();
void setGpuInfo(const GpuInfo &info);
