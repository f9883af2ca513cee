// Program texts read at run time, and compute and fragment programs built
// from them.
#include "core/develop/gldev/gl_shader.h"

#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/base/vx_base.h"
#include "core/develop/gpu/gl_functions.h"

#ifndef VX_SHADER_SOURCE_DIR
#define VX_SHADER_SOURCE_DIR ""
#endif

namespace {

// A program text is a few kilobytes; anything near this is not one.
constexpr long k_max_text_bytes = 4 << 20;

// Slots of the substitute table; a slot is free when its name is null, and a used slot owns both
// of its strings.
constexpr int k_max_substitutes = 8;
struct Substitute {
    char *name;
    char *text;
};
Substitute g_substitutes[k_max_substitutes];

char *copy_text(const char *s)
{
    const size_t n = strlen(s) + 1;
    char *c = (char *)malloc(n);
    if (c)
        memcpy(c, s, n);
    return c;
}

// The whole file as a NUL-ended text, or null.
char *read_text(const char *path)
{
    FILE *f = fopen(path, "rb");
    if (!f)
        return nullptr;
    char *text = nullptr;
    // Stays -1 when seeking or ftell fails, which skips the read below.
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0)
        size = ftell(f);
    if (size >= 0 && size <= k_max_text_bytes && fseek(f, 0, SEEK_SET) == 0) {
        // The extra byte holds the ending NUL. An empty file therefore gives an empty text, not
        // null; a short read gives null.
        text = (char *)malloc((size_t)size + 1);
        if (text && fread(text, 1, (size_t)size, f) == (size_t)size) {
            text[size] = 0;
        } else {
            free(text);
            text = nullptr;
        }
    }
    fclose(f);
    return text;
}

// The path of the module (executable or shared object) holding this code.
// For the main program dladdr gives only the name it was started by, so its
// path comes from /proc/self/exe.
bool module_path(char *out, size_t size)
{
    Dl_info info;
    struct link_map *map = nullptr;
    // The address of a function in this code identifies the module, and its link map carries the
    // full path of a shared object. An empty or relative name falls through to the executable's
    // path.
    if (dladdr1((void *)&gldev_shader_folder, &info, (void **)&map, RTLD_DL_LINKMAP) != 0 && map &&
        map->l_name && map->l_name[0] == '/') {
        return snprintf(out, size, "%s", map->l_name) < (int)size;
    }
    const ssize_t n = readlink("/proc/self/exe", out, size - 1);
    // readlink adds no NUL and cuts silently, so a result that fills the space is treated as cut
    // and refused.
    if (n <= 0 || (size_t)n >= size - 1)
        return false;
    out[n] = 0;
    return true;
}

// The 16 extra bytes leave room for "/shaders" after the longest path. It stays an empty string
// when find_folder gives up.
char g_folder[PATH_MAX + 16];
std::once_flag g_folder_once;

void find_folder()
{
    char path[PATH_MAX];
    if (!module_path(path, sizeof path))
        return;
    // Cuts the module's file name: /opt/app/tool becomes /opt/app, and the folder
    // /opt/app/shaders.
    char *slash = strrchr(path, '/');
    if (!slash)
        return;
    *slash = 0;
    snprintf(g_folder, sizeof g_folder, "%s/shaders", path);
}

// Compiles one shader from its parts (lengths may be null: NUL-ended
// parts); 0 with the bare info log in log, "not created" when the context
// made no shader.
GLuint compile_parts(GLenum type, const char *const *parts, const GLint *lengths, int n_parts, char *log,
                     int loglen)
{
    GLuint s = vxgl.CreateShader(type);
    if (!s) {
        vx_err(log, loglen, "not created");
        return 0;
    }
    // On failure the callee has already deleted s, so there is nothing to release here.
    return gldev_compile_shader_with(&vxgl, s, parts, lengths, n_parts, log, loglen);
}

// Compiles one shader; 0 with "shader %x: <log>" on failure.
GLuint compile(GLenum type, const char *const *parts, int n_parts, char *err, int errlen)
{
    char log[GLDEV_LOG_CHARS + 1] = "";
    GLuint s = compile_parts(type, parts, nullptr, n_parts, log, sizeof log);
    if (!s)
        vx_err(err, errlen, "shader %x: %s", (unsigned)type, log);
    return s;
}

// Links the attached shaders into p; on failure 0 with the bare info log,
// the program deleted.
GLuint link_parts(GLuint p, char *log, int loglen)
{
    return gldev_link_program_with(&vxgl, p, log, loglen);
}

// Links the attached shaders into p; on failure "program: <log>", the
// program deleted and 0.
GLuint link(GLuint p, char *err, int errlen)
{
    char log[GLDEV_LOG_CHARS + 1] = "";
    p = link_parts(p, log, sizeof log);
    if (!p)
        vx_err(err, errlen, "program: %s", log);
    return p;
}

}  // namespace

GLuint gldev_compile_shader_with(const GlBaseEntryPoints *gl, GLuint shader, const char *const *parts,
                              const GLint *lengths, int n_parts, char *log, int loglen)
{
    gl->ShaderSource(shader, n_parts, parts, lengths);
    gl->CompileShader(shader);
    // Starting from GL_FALSE makes a status query that writes nothing count as a failed compile.
    GLint ok = GL_FALSE;
    gl->GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (ok != GL_TRUE) {
        char info[GLDEV_LOG_CHARS + 1] = "";
        gl->GetShaderInfoLog(shader, (GLsizei)sizeof info, nullptr, info);
        // The log has to be copied out before the shader is deleted, since it goes with the
        // object.
        vx_err(log, loglen, "%s", info);
        gl->DeleteShader(shader);
        return 0;
    }
    return shader;
}

GLuint gldev_link_program_with(const GlBaseEntryPoints *gl, GLuint program, char *log, int loglen)
{
    gl->LinkProgram(program);
    GLint ok = GL_FALSE;
    gl->GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char info[GLDEV_LOG_CHARS + 1] = "";
        gl->GetProgramInfoLog(program, (GLsizei)sizeof info, nullptr, info);
        // As with shaders, the log is taken before the program that holds it is deleted.
        vx_err(log, loglen, "%s", info);
        gl->DeleteProgram(program);
        return 0;
    }
    return program;
}

const char *gldev_shader_folder()
{
    // The first call finds the folder and concurrent callers wait for it; later calls return the
    // same static buffer, which callers must not free.
    std::call_once(g_folder_once, find_folder);
    return g_folder;
}

void gldev_shader_substitute(const char *name, const char *text)
{
    // Clearing matching slots first means a name set twice is replaced and never held twice; a
    // null name matches every used slot.
    for (Substitute &s : g_substitutes) {
        if (s.name && (!name || strcmp(s.name, name) == 0)) {
            free(s.name);
            free(s.text);
            s.name = s.text = nullptr;
        }
    }
    if (!name || !text)
        return;
    for (Substitute &s : g_substitutes) {
        if (!s.name) {
            s.name = copy_text(name);
            s.text = copy_text(text);
            // If either copy failed, both are released, so a used slot always has a text as well
            // as a name.
            if (!s.name || !s.text) {
                free(s.name);
                free(s.text);
                s.name = s.text = nullptr;
            }
            return;
        }
    }
}

char *gldev_shader_text_in(const char *const *folders, int n_folders, const char *name, char *err, int errlen)
{
    for (int i = 0; i < n_folders; i++) {
        if (!folders[i] || !folders[i][0])
            continue;
        char path[PATH_MAX];
        // A path too long for the buffer is passed over like a missing file, and the next folder
        // is tried.
        if (snprintf(path, sizeof path, "%s/%s", folders[i], name) >= (int)sizeof path)
            continue;
        if (char *text = read_text(path))
            return text;
    }
    // The message is written only after every folder has failed, so a miss in the first folder
    // leaves err untouched when the second has the file.
    vx_err(err, errlen, "shader text %s: cannot read", name);
    return nullptr;
}

namespace {

// The text of name as stored: its substitute, else the file.
char *stored_text(const char *name, char *err, int errlen)
{
    for (const Substitute &s : g_substitutes) {
        if (s.name && strcmp(s.name, name) == 0) {
            // The caller frees what it gets, so it receives a copy and the table keeps its own
            // text. Included names come through here too, so they can be substituted as well.
            char *c = copy_text(s.text);
            if (!c)
                vx_err(err, errlen, "out of memory");
            return c;
        }
    }
    const char *folders[2] = {gldev_shader_folder(), VX_SHADER_SOURCE_DIR};
    return gldev_shader_text_in(folders, 2, name, err, errlen);
}

constexpr char k_include[] = "#include \"";
// Texts included within texts, at most this deep.
constexpr int k_max_include_depth = 4;

// text with every line `#include "other"` replaced by the text of other
// (itself expanded); text is taken over. Null with the loader's message,
// "shader text %s: includes nested too deep" or "out of memory".
char *expand_includes(char *text, int depth, char *err, int errlen)
{
    char *line = text;
    while (line && *line) {
        char *end = strchr(line, '\n');
        // Counts the newline when there is one, so line + n_line is the start of the next line or
        // the ending NUL.
        const size_t n_line = end ? (size_t)(end - line + 1) : strlen(line);
        // The directive must start in the first column and match exactly; an indented one is left
        // in the text.
        if (strncmp(line, k_include, sizeof k_include - 1) != 0) {
            line += n_line;
            continue;
        }
        const char *name = line + sizeof k_include - 1;
        // The search ends with this line, so a missing closing quote cannot pair with a quote
        // further down.
        const char *close = (const char *)memchr(name, '"', n_line - (sizeof k_include - 1));
        char inc_name[256];
        const size_t n_name = close ? (size_t)(close - name) : 0;
        if (!close || n_name == 0 || n_name >= sizeof inc_name) {
            line += n_line;  // not an include the loader knows: the compiler reports it
            continue;
        }
        memcpy(inc_name, name, n_name);
        inc_name[n_name] = 0;
        // The outermost text has depth 0, so a chain of four includes passes and a fifth fails.
        // This also ends a text that includes itself.
        if (depth >= k_max_include_depth) {
            vx_err(err, errlen, "shader text %s: includes nested too deep", inc_name);
            free(text);
            return nullptr;
        }
        char *inc = stored_text(inc_name, err, errlen);
        // The recursive call takes inc over and frees it on failure, so the null branch below has
        // only text to free.
        if (inc)
            inc = expand_includes(inc, depth + 1, err, errlen);
        if (!inc) {
            free(text);
            return nullptr;
        }
        // Sizes of the three pieces, the directive line itself left out. With "A\n", an include of
        // "X", and "B\n" they are 2, 1 and 2, and the buffer is 7 bytes: the pieces, one newline
        // and the NUL.
        const size_t at = (size_t)(line - text), n_inc = strlen(inc), n_rest = strlen(line + n_line);
        char *joined = (char *)malloc(at + n_inc + 1 + n_rest + 1);
        if (!joined) {
            vx_err(err, errlen, "out of memory");
            free(inc);
            free(text);
            return nullptr;
        }
        memcpy(joined, text, at);
        memcpy(joined + at, inc, n_inc);
        // Replaces the newline dropped with the directive, so an included text without a final
        // line break does not run into the next line.
        joined[at + n_inc] = '\n';
        memcpy(joined + at + n_inc + 1, line + n_line, n_rest + 1);
        free(inc);
        free(text);
        text = joined;
        // Continues after the inserted text, which is already expanded, and moves line into the
        // new buffer because the old one is freed.
        line = text + at + n_inc + 1;
    }
    return text;
}

}  // namespace

char *gldev_shader_text(const char *name, char *err, int errlen)
{
    char *text = stored_text(name, err, errlen);
    return text ? expand_includes(text, 0, err, errlen) : nullptr;
}

GLuint cs_build(const char *define, const char *body, char *err, int errlen)
{
    static const char k_prefix[] = GLDEV_COMPUTE_PREFIX;
    static_assert(sizeof k_prefix - 1 == 108, "the compute prefix is 108 bytes");
    if (!define)
        define = "";
    const size_t n_define = strlen(define), n_body = strlen(body);
    // sizeof k_prefix counts its own NUL, which provides the byte for the end of the joined text.
    char *text = (char *)malloc(sizeof k_prefix + n_define + n_body);
    if (!text) {
        vx_err(err, errlen, "cs_build: out of memory");
        return 0;
    }
    memcpy(text, k_prefix, sizeof k_prefix - 1);
    // Nothing is put between define and body, so the define text has to bring its own line break.
    memcpy(text + sizeof k_prefix - 1, define, n_define);
    memcpy(text + sizeof k_prefix - 1 + n_define, body, n_body + 1);
    const char *parts[1] = {text};
    char log[GLDEV_LOG_CHARS + 1] = "";
    GldevBuildStage stage = GLDEV_BUILD_COMPILE;
    GLuint p = gldev_compute_from_parts(parts, nullptr, 1, &stage, log, sizeof log);
    free(text);
    // The stage tells which step wrote the log and so which message prefix applies. A program that
    // could not be created reports as "program: not created".
    if (!p && stage == GLDEV_BUILD_COMPILE)
        vx_err(err, errlen, "shader %x: %s", (unsigned)GL_COMPUTE_SHADER, log);
    else if (!p)
        vx_err(err, errlen, "program: %s", log);
    return p;
}

GLuint gldev_compute_from_parts(const char *const *parts, const GLint *lengths, int n_parts, GldevBuildStage *stage,
                                char *log, int loglen)
{
    *stage = GLDEV_BUILD_COMPILE;
    // *stage is set before each step, so on any failure it already names the step that was
    // running.
    GLuint s = compile_parts(GL_COMPUTE_SHADER, parts, lengths, n_parts, log, loglen);
    if (!s)
        return 0;
    *stage = GLDEV_BUILD_LINK;
    GLuint p = vxgl.CreateProgram();
    if (!p) {
        vxgl.DeleteShader(s);
        vx_err(log, loglen, "not created");
        return 0;
    }
    vxgl.AttachShader(p, s);
    p = link_parts(p, log, loglen);
    // Runs whether or not the link worked. A shader attached to a live program is only marked for
    // deletion and goes with it; after a failed link the program is already deleted.
    vxgl.DeleteShader(s);
    return p;
}

GLuint gldev_build_fragment(const char *fragment, char *err, int errlen)
{
    // The vertex text is read and compiled anew for each program, so a substitute for
    // fullscreen.vert takes effect on the next build.
    char *vertex_text = gldev_shader_text("fullscreen.vert", err, errlen);
    if (!vertex_text)
        return 0;
    const char *vparts[1] = {vertex_text};
    GLuint v = compile(GL_VERTEX_SHADER, vparts, 1, err, errlen);
    // ShaderSource copied the text, so the buffer can go whether or not the compile worked.
    free(vertex_text);
    if (!v)
        return 0;
    // Unlike in cs_build, no prefix is added: the fragment text must carry its own version line.
    const char *fparts[1] = {fragment};
    GLuint f = compile(GL_FRAGMENT_SHADER, fparts, 1, err, errlen);
    if (!f) {
        vxgl.DeleteShader(v);
        return 0;
    }
    GLuint p = vxgl.CreateProgram();
    if (!p) {
        vx_err(err, errlen, "program: not created");
    } else {
        vxgl.AttachShader(p, v);
        vxgl.AttachShader(p, f);
        // link returns 0 after deleting the program, so p can be returned as it is.
        p = link(p, err, errlen);
    }
    // Success and failure both pass here, so neither shader object outlives the build except as
    // part of the program.
    vxgl.DeleteShader(v);
    vxgl.DeleteShader(f);
    return p;
}

GLuint gldev_build_compute_file(const char *name, const char *define, char *err, int errlen)
{
    char *text = gldev_shader_text(name, err, errlen);
    if (!text)
        return 0;
    // The text arrives with its includes expanded, and cs_build copies it, so it is freed here on
    // either outcome.
    GLuint p = cs_build(define, text, err, errlen);
    free(text);
    return p;
}

GLuint gldev_build_fragment_file(const char *name, char *err, int errlen)
{
    char *text = gldev_shader_text(name, err, errlen);
    if (!text)
        return 0;
    // The fragment text is held while the vertex text is loaded and compiled, and freed once the
    // build returns.
    GLuint p = gldev_build_fragment(text, err, errlen);
    free(text);
    return p;
}
