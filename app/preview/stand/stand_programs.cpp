// The playback engine's own GL programs.
#include "app/preview/stand/stand_programs.h"

#include <cstdlib>
#include <mutex>
#include <new>

#include "app/preview/stand/stand_gl.h"
#include "core/base/vx_base.h"
#include "core/develop/gldev/gl_shader.h"

namespace {

// 16 << 20 is 16,777,216 bytes; it stands in when the context's answer is zero or negative.
constexpr GLint kDefaultStorageBlock = 16 << 20;

// One stage from the named text: the shader, or 0 with the message.
GLuint compile(GLenum type, const char *name, char *err, int errlen)
{
    // The text is a heap copy owned here, so both ways out below free it. It must outlive the
    // compile call, because parts only points into it.
    char *text = gldev_shader_text(name, err, errlen);
    if (!text)
        return 0;
    const GLuint sh = stand_gl.CreateShader(type);
    if (!sh) {
        free(text);
        vx_err(err, errlen, "shader %x: out of memory", (unsigned)type);
        return 0;
    }
    const char *parts[1] = {text};
    char log[GLDEV_LOG_CHARS + 1] = "";
    const GLuint done = gldev_compile_shader_with(&stand_gl, sh, parts, nullptr, 1, log, sizeof log);
    free(text);
    if (!done)
        vx_err(err, errlen, "shader %x: %s", (unsigned)type, log);
    return done;
}

// Links the stages (deleted here in every case): the program, or 0.
GLuint link(const GLuint *stages, int n, char *err, int errlen)
{
    // p is overwritten with the link helper's result, so a failed link returns 0 just as a failed
    // creation does. Deleting the stages afterwards is fine for a linked program: GL keeps an
    // attached shader until it is detached or its program goes.
    GLuint p = stand_gl.CreateProgram();
    if (p) {
        for (int i = 0; i < n; i++)
            stand_gl.AttachShader(p, stages[i]);
        char log[GLDEV_LOG_CHARS + 1] = "";
        p = gldev_link_program_with(&stand_gl, p, log, sizeof log);
        if (!p)
            vx_err(err, errlen, "program: %s", log);
    } else {
        vx_err(err, errlen, "program: not created");
    }
    for (int i = 0; i < n; i++)
        stand_gl.DeleteShader(stages[i]);
    return p;
}

// Accepts a half-built set: the struct starts zeroed, so a zero name means that object was not
// made yet. The GL context must still be current.
void free_programs(StandGl *g)
{
    if (g->raw)
        stand_gl.DeleteProgram(g->raw);
    if (g->display)
        stand_gl.DeleteProgram(g->display);
    if (g->storage16)
        stand_gl.DeleteBuffers(1, &g->storage16);
    if (g->quad)
        stand_gl.DeleteBuffers(1, &g->quad);
    if (g->vertexArray)
        stand_gl.DeleteVertexArrays(1, &g->vertexArray);
    delete g;
}

}  // namespace

// The GL work runs without stateLock, and e->programs is set only at the end, so a thread reading
// it under the lock sees either null or a complete set.
int stand_gl_init(StandEngine *e, char *err, int errlen)
{
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        if (e->programs)
            return 0;
    }
    StandGl *g = new (std::nothrow) StandGl{};
    if (!g) {
        vx_err(err, errlen, "out of memory");
        return -1;
    }
    stand_gl.GetIntegerv(GL_MAX_SHADER_STORAGE_BLOCK_SIZE, &g->maxStorageBlock);
    if (g->maxStorageBlock <= 0)
        g->maxStorageBlock = kDefaultStorageBlock;

    GLuint cs = compile(GL_COMPUTE_SHADER, "stand/raw.comp", err, errlen);
    if (cs)
        g->raw = link(&cs, 1, err, errlen);
    if (!g->raw) {
        free_programs(g);
        return -1;
    }
    // link() deletes both stages, but it runs only when both compiled. If the fragment stage
    // fails, the vertex shader has to be deleted here.
    GLuint stages[2] = {compile(GL_VERTEX_SHADER, "stand/display.vert", err, errlen), 0};
    if (stages[0]) {
        stages[1] = compile(GL_FRAGMENT_SHADER, "stand/display.frag", err, errlen);
        if (!stages[1])
            stand_gl.DeleteShader(stages[0]);
    }
    if (stages[1])
        g->display = link(stages, 2, err, errlen);
    if (!g->display) {
        free_programs(g);
        return -1;
    }
// Each listed name is both the struct field and, through #name, the string looked up, so renaming
// a uniform means changing the list and the shader text together.
#define STAND_RAW_AT(name) g->rawAt.name = stand_gl.GetUniformLocation(g->raw, #name);
    STAND_RAW_UNIFORMS(STAND_RAW_AT)
#undef STAND_RAW_AT
#define STAND_DISPLAY_AT(name) g->displayAt.name = stand_gl.GetUniformLocation(g->display, #name);
    STAND_DISPLAY_UNIFORMS(STAND_DISPLAY_AT)
#undef STAND_DISPLAY_AT
    stand_gl.UseProgram(g->display);
    // Uniform1i acts on the program in use and the value stays with that program, so the sampler
    // units are set just once.
    stand_gl.Uniform1i(g->displayAt.uTex, 0);
    stand_gl.Uniform1i(g->displayAt.uLut1, STAND_LUT1_UNIT);
    stand_gl.Uniform1i(g->displayAt.uLut3, STAND_LUT3_UNIT);
    stand_gl.UseProgram(0);

    const unsigned char zeros[16] = {};
    stand_gl.GenBuffers(1, &g->storage16);
    stand_gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, g->storage16);
    stand_gl.BufferData(GL_SHADER_STORAGE_BUFFER, sizeof zeros, zeros, GL_STATIC_DRAW);
    stand_gl.BindBuffer(GL_SHADER_STORAGE_BUFFER, 0);
    const float corners[8] = {-1, -1, 1, -1, -1, 1, 1, 1};
    stand_gl.GenVertexArrays(1, &g->vertexArray);
    stand_gl.BindVertexArray(g->vertexArray);
    stand_gl.GenBuffers(1, &g->quad);
    stand_gl.BindBuffer(GL_ARRAY_BUFFER, g->quad);
    stand_gl.BufferData(GL_ARRAY_BUFFER, sizeof corners, corners, GL_STATIC_DRAW);
    // The vertex array records the buffer bound at this call, so quad must be bound first. Stride
    // 0 means tightly packed: 8 bytes per vertex.
    stand_gl.VertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, nullptr);
    stand_gl.EnableVertexAttribArray(0);
    stand_gl.BindVertexArray(0);
    stand_gl.BindBuffer(GL_ARRAY_BUFFER, 0);

    std::lock_guard<std::mutex> lock(e->stateLock);
    e->programs = g;
    return 0;
}

// The pointer is taken out under the lock before anything is deleted, so a second call finds null
// and does nothing.
void stand_gl_free(StandEngine *e)
{
    StandGl *g;
    {
        std::lock_guard<std::mutex> lock(e->stateLock);
        g = (StandGl *)e->programs;
        e->programs = nullptr;
    }
    if (g)
        free_programs(g);
}
