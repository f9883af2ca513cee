// GLSL program texts and their building. Texts are files under shaders/ read
// at run time: first from the folder "shaders" beside the module that holds
// this code (a program linking the core statically: the program's own
// folder, where the build copies them), else from the source tree the build
// came from. Building runs on the thread whose OpenGL context is current and
// leaves no shader object behind; a failed build leaves no program either.
#pragma once
#include <GL/glcorearb.h>

// core/develop/gpu/gl_functions.h; declared here so that a file that includes
// a windowing library's gl.h first can still include this.
struct GlBaseEntryPoints;

// The common head of every compute text: GLSL ES 3.10, high precision, a
// 16 x 8 work group (108 bytes).
#define GLDEV_COMPUTE_PREFIX \
    "#version 310 es\nprecision highp float;\nprecision highp int;\nlayout(local_size_x = 16, local_size_y = 8) in;\n"
// Work-group size of every compute program.
constexpr int GLDEV_GROUP_W = 16, GLDEV_GROUP_H = 8;
// Most characters of an info log kept in a message.
constexpr int GLDEV_LOG_CHARS = 1023;

// The text of shaders/<name> ("unpack.comp", "nr/level.comp"), NUL-ended, in
// a malloc'd buffer the caller frees; null with "shader text %s: cannot
// read" (the name) when neither folder has it, or "out of memory". A line
// that starts with `#include "other"` stands for the text of shaders/other
// (pieces that several programs share; included texts may include others,
// four deep at most: "shader text %s: includes nested too deep").
char *gldev_shader_text(const char *name, char *err, int errlen);
// The same looking only in the given folders, in order (the loader's road,
// for tests).
char *gldev_shader_text_in(const char *const *folders, int n_folders, const char *name, char *err, int errlen);
// The folder "shaders" beside the module holding this code ("" when the
// module's path cannot be found).
const char *gldev_shader_folder();
// Test seam: gldev_shader_text(name) gives text instead of the file from now
// on (copied; up to 8 names); a null text removes the name's substitute, a
// null name removes all. Process-wide, unlocked: set it on the thread that
// builds, before building.
void gldev_shader_substitute(const char *name, const char *text);

// The compile and link steps through a given table (vxgl, or another table
// holding the same first entry points), for code that loads its own:
// compiles the created shader from its parts (lengths may be null: NUL-ended
// parts), or links the program its shaders are attached to. The object, or
// 0 with it deleted and the bare info log in log, cut to loglen - 1 and
// GLDEV_LOG_CHARS characters.
GLuint gldev_compile_shader_with(const GlBaseEntryPoints *gl, GLuint shader, const char *const *parts,
                              const GLint *lengths, int n_parts, char *log, int loglen);
GLuint gldev_link_program_with(const GlBaseEntryPoints *gl, GLuint program, char *log, int loglen);

// Compute program from the prefix, the define text (may be null or empty)
// and the body: the program name, or 0 with "cs_build: out of memory",
// "shader 91b9: <info log>" (compile) or "program: <info log>" (link), each
// log cut to GLDEV_LOG_CHARS.
GLuint cs_build(const char *define, const char *body, char *err, int errlen);
// Compute program from text parts joined in order (lengths may be null:
// NUL-ended parts), for callers that put lines of their own around a
// version line or word their own messages: the name, or 0 with *stage the
// step that failed and the bare info log (or "not created") in log, cut to
// loglen - 1 characters.
enum GldevBuildStage : int { GLDEV_BUILD_COMPILE, GLDEV_BUILD_LINK };
GLuint gldev_compute_from_parts(const char *const *parts, const GLint *lengths, int n_parts, GldevBuildStage *stage,
                                char *log, int loglen);
// Program of the full-screen vertex text (shaders/fullscreen.vert) and the
// fragment text: the name, or 0 with the loader's message, "shader 8b31:
// <log>" (vertex), "shader 8b30: <log>" (fragment) or "program: <log>".
GLuint gldev_build_fragment(const char *fragment, char *err, int errlen);
// The same for texts read by name: cs_build(define, text of name) and
// gldev_build_fragment(text of name); the loader's message when unread.
GLuint gldev_build_compute_file(const char *name, const char *define, char *err, int errlen);
GLuint gldev_build_fragment_file(const char *name, char *err, int errlen);
