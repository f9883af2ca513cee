// The process-wide table of OpenGL entry points through which every OpenGL
// call of the system goes. gl_load_functions fills it by name, for each
// context that is made or adopted, on the thread that owns the main context
// and before other threads draw; afterwards it is only read, from any thread
// whose current context is the main one or shares with it.
#pragma once
#include <GL/glcorearb.h>

// The table's functions in loading order, which is also the order in which a
// missing function is reported: X(pointer type, name without "gl"). The
// first 74 (VX_GL_BASE_ENTRY_POINTS) are also the preview's own table.
#define VX_GL_ENTRY_POINTS(X) \
    VX_GL_REQUIRED_ENTRY_POINTS(X) \
    VX_GL_OPTIONAL_ENTRY_POINTS(X)

#define VX_GL_REQUIRED_ENTRY_POINTS(X) \
    VX_GL_BASE_ENTRY_POINTS(X) \
    VX_GL_EXTRA_ENTRY_POINTS(X)

#define VX_GL_EXTRA_ENTRY_POINTS(X) \
    X(PFNGLUNIFORM1UIVPROC, Uniform1uiv) \
    X(PFNGLDELETEQUERIESPROC, DeleteQueries) \
    X(PFNGLQUERYCOUNTERPROC, QueryCounter) \
    X(PFNGLGETINTEGER64VPROC, GetInteger64v) \
    X(PFNGLWAITSYNCPROC, WaitSync) \
    X(PFNGLBLITFRAMEBUFFERPROC, BlitFramebuffer)

// Entries that newer versions than 4.3 bring: loaded when the driver has
// them, null otherwise; callers test them before use.
#define VX_GL_OPTIONAL_ENTRY_POINTS(X) \
    X(PFNGLBUFFERSTORAGEPROC, BufferStorage)

#define VX_GL_BASE_ENTRY_POINTS(X) \
    X(PFNGLCREATESHADERPROC, CreateShader) \
    X(PFNGLSHADERSOURCEPROC, ShaderSource) \
    X(PFNGLCOMPILESHADERPROC, CompileShader) \
    X(PFNGLGETSHADERIVPROC, GetShaderiv) \
    X(PFNGLGETSHADERINFOLOGPROC, GetShaderInfoLog) \
    X(PFNGLDELETESHADERPROC, DeleteShader) \
    X(PFNGLCREATEPROGRAMPROC, CreateProgram) \
    X(PFNGLATTACHSHADERPROC, AttachShader) \
    X(PFNGLLINKPROGRAMPROC, LinkProgram) \
    X(PFNGLGETPROGRAMIVPROC, GetProgramiv) \
    X(PFNGLGETPROGRAMINFOLOGPROC, GetProgramInfoLog) \
    X(PFNGLDELETEPROGRAMPROC, DeleteProgram) \
    X(PFNGLUSEPROGRAMPROC, UseProgram) \
    X(PFNGLGETUNIFORMLOCATIONPROC, GetUniformLocation) \
    X(PFNGLUNIFORM1IPROC, Uniform1i) \
    X(PFNGLUNIFORM1UIPROC, Uniform1ui) \
    X(PFNGLUNIFORM2IPROC, Uniform2i) \
    X(PFNGLUNIFORM1IVPROC, Uniform1iv) \
    X(PFNGLUNIFORM1FPROC, Uniform1f) \
    X(PFNGLUNIFORM3FVPROC, Uniform3fv) \
    X(PFNGLUNIFORM4FVPROC, Uniform4fv) \
    X(PFNGLUNIFORM4FPROC, Uniform4f) \
    X(PFNGLUNIFORM4IVPROC, Uniform4iv) \
    X(PFNGLTEXSUBIMAGE2DPROC, TexSubImage2D) \
    X(PFNGLUNIFORMMATRIX3FVPROC, UniformMatrix3fv) \
    X(PFNGLGENBUFFERSPROC, GenBuffers) \
    X(PFNGLDELETEBUFFERSPROC, DeleteBuffers) \
    X(PFNGLBINDBUFFERPROC, BindBuffer) \
    X(PFNGLBUFFERDATAPROC, BufferData) \
    X(PFNGLBUFFERSUBDATAPROC, BufferSubData) \
    X(PFNGLBINDBUFFERBASEPROC, BindBufferBase) \
    X(PFNGLTEXSTORAGE2DPROC, TexStorage2D) \
    X(PFNGLTEXSTORAGE3DPROC, TexStorage3D) \
    X(PFNGLTEXSUBIMAGE3DPROC, TexSubImage3D) \
    X(PFNGLBINDIMAGETEXTUREPROC, BindImageTexture) \
    X(PFNGLDISPATCHCOMPUTEPROC, DispatchCompute) \
    X(PFNGLMEMORYBARRIERPROC, MemoryBarrier) \
    X(PFNGLGENVERTEXARRAYSPROC, GenVertexArrays) \
    X(PFNGLBINDVERTEXARRAYPROC, BindVertexArray) \
    X(PFNGLDELETEVERTEXARRAYSPROC, DeleteVertexArrays) \
    X(PFNGLVERTEXATTRIBPOINTERPROC, VertexAttribPointer) \
    X(PFNGLENABLEVERTEXATTRIBARRAYPROC, EnableVertexAttribArray) \
    X(PFNGLACTIVETEXTUREPROC, ActiveTexture) \
    X(PFNGLGENFRAMEBUFFERSPROC, GenFramebuffers) \
    X(PFNGLBINDFRAMEBUFFERPROC, BindFramebuffer) \
    X(PFNGLFRAMEBUFFERTEXTURE2DPROC, FramebufferTexture2D) \
    X(PFNGLCHECKFRAMEBUFFERSTATUSPROC, CheckFramebufferStatus) \
    X(PFNGLDELETEFRAMEBUFFERSPROC, DeleteFramebuffers) \
    X(PFNGLGENQUERIESPROC, GenQueries) \
    X(PFNGLBEGINQUERYPROC, BeginQuery) \
    X(PFNGLENDQUERYPROC, EndQuery) \
    X(PFNGLGETQUERYOBJECTUI64VPROC, GetQueryObjectui64v) \
    X(PFNGLGETSTRINGPROC, GetString) \
    X(PFNGLGETERRORPROC, GetError) \
    X(PFNGLFINISHPROC, Finish) \
    X(PFNGLVIEWPORTPROC, Viewport) \
    X(PFNGLCLEARCOLORPROC, ClearColor) \
    X(PFNGLCLEARPROC, Clear) \
    X(PFNGLREADPIXELSPROC, ReadPixels) \
    X(PFNGLPIXELSTOREIPROC, PixelStorei) \
    X(PFNGLGENTEXTURESPROC, GenTextures) \
    X(PFNGLDELETETEXTURESPROC, DeleteTextures) \
    X(PFNGLBINDTEXTUREPROC, BindTexture) \
    X(PFNGLTEXPARAMETERIPROC, TexParameteri) \
    X(PFNGLDRAWARRAYSPROC, DrawArrays) \
    X(PFNGLGETINTEGERVPROC, GetIntegerv) \
    X(PFNGLGETINTEGERI_VPROC, GetIntegeri_v) \
    X(PFNGLMAPBUFFERRANGEPROC, MapBufferRange) \
    X(PFNGLUNMAPBUFFERPROC, UnmapBuffer) \
    X(PFNGLFENCESYNCPROC, FenceSync) \
    X(PFNGLCLIENTWAITSYNCPROC, ClientWaitSync) \
    X(PFNGLDELETESYNCPROC, DeleteSync) \
    X(PFNGLCOPYBUFFERSUBDATAPROC, CopyBufferSubData) \
    X(PFNGLFLUSHPROC, Flush)

#define VX_GL_MEMBER(type, name) type name;
// The first 74 entry points, which every table holds: code that works with
// either table (shader building) takes this part.
struct GlBaseEntryPoints {
    VX_GL_BASE_ENTRY_POINTS(VX_GL_MEMBER)
};
// Calls go through the members: vxgl.DispatchCompute(groups_x, groups_y, 1).
struct GlEntryPoints : GlBaseEntryPoints {
    VX_GL_EXTRA_ENTRY_POINTS(VX_GL_MEMBER)
    VX_GL_OPTIONAL_ENTRY_POINTS(VX_GL_MEMBER)
};
#undef VX_GL_MEMBER
extern GlEntryPoints vxgl;

constexpr int VXGL_ENTRY_COUNT = 81;
static_assert(sizeof(GlEntryPoints) == VXGL_ENTRY_COUNT * sizeof(void (*)(void)),
              "one pointer per entry point");

typedef void (*GlProc)(void);
// Finds an entry point by its full name ("glWaitSync"); null when not found.
typedef GlProc (*GlLookup)(const char *name);

// Loads the table for the calling thread's current context: each name from
// the driver lookup, else from the module lookup; the first required name
// both leave null stops the loading with "missing function %s" (the entries before it
// stay set, the one named is null, the ones after keep what they held).
// Loading again overwrites the table. A null lookup is skipped. 0 or -1.
int gl_load_functions_from(GlLookup driver, GlLookup module, char *err, int errlen);
// The same with the system's lookups: eglGetProcAddress, then the symbols of
// libOpenGL.so.0 when a library of the process has already loaded it.
// eglGetProcAddress of a vendor-neutral EGL gives a dispatch entry for any
// name, so a missing function shows as a context below the version asked for,
// not here.
int gl_load_functions(char *err, int errlen);
// The module lookup of gl_load_functions (null when libOpenGL.so.0 is not
// loaded).
GlProc gl_lookup_module(const char *name);

// Test seam: hook (null: none) runs on the loading thread after every load
// of the table that succeeds, e.g. to wrap entries with counting ones.
void gl_set_after_load(void (*hook)(void));

// The first error pending on the calling thread's context, all of them
// cleared (at most 64 read), through the given glGetError: the development
// engine's table and the preview's own each pass theirs.
GLenum gl_drain_errors(PFNGLGETERRORPROC get_error);

// The table by position, in loading order: the full name of entry i and its
// current pointer; null for i outside 0..VXGL_ENTRY_COUNT-1.
const char *gl_entry_name(int i);
GlProc gl_entry(int i);
