// Helpers of the OpenGL context tests.
#include "tests/develop/gpu/gl_test_util.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/develop/gpu/gl_functions.h"
#include "tests/support/test_util.h"

namespace vxtest {

// Splits the captured output at newlines and files each line under its key. The map is not cleared
// first, and a repeated key keeps its last value.
int run_gl_host(const std::string &env, const std::string &args,
                std::map<std::string, std::string> *lines)
{
    std::string out;
    // env handles -u before its assignments, so a DISPLAY given in env survives the unset.
    int rc = run("env -u DISPLAY -u WAYLAND_DISPLAY " + env + " '" + bin("glcontext") + "' " +
                     args + " 2>/dev/null",
                 &out);
    size_t pos = 0;
    while (pos < out.size()) {
        size_t end = out.find('\n', pos);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(pos, end - pos);
        // The first ": " splits the line, so a value may contain more of them: "rc: -1" gives rc =
        // "-1". A line ending in a bare colon gives an empty value; other lines are dropped.
        size_t colon = line.find(": ");
        if (colon != std::string::npos)
            (*lines)[line.substr(0, colon)] = line.substr(colon + 2);
        else if (line.size() && line.back() == ':')
            (*lines)[line.substr(0, line.size() - 1)] = "";
        pos = end + 1;
    }
    return rc;
}

// Starts the server with the write end of a pipe and blocks until the display number comes back
// through it. A failure leaves name_ empty and the reason in why_.
VirtualDisplay::VirtualDisplay()
{
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        why_ = "no pipe";
        return;
    }
    // -displayfd: the server takes the first free number and writes it once
    // it listens. -noreset: a server that resets when its last client leaves
    // refuses the connections that come in meanwhile.
    std::string fd_text = std::to_string(fds[1]);
    const char *argv[] = {"Xvfb",   "-displayfd", fd_text.c_str(), "-noreset", "-nolisten",
                          "tcp",    "-screen",    "0",             "64x64x24", nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], fds[1]);  // clears close-on-exec
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, "Xvfb", &actions, nullptr, (char *const *)argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a server that exits early ends the read at once instead of
    // running into the timeout.
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        why_ = "Xvfb not started (scripts/install-deps installs xvfb)";
        return;
    }
    // Kept before the number is read, so the destructor also stops a server that never reported
    // one.
    pid_ = pid;
    std::string number;
    struct pollfd p = {fds[0], POLLIN, 0};
    char c;
    // The 10 second limit applies to each byte, not to the whole number.
    while (poll(&p, 1, 10000) == 1 && read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    close(fds[0]);
    if (number.empty())
        why_ = "Xvfb gave no display number";
    else
        name_ = ":" + number;
}

VirtualDisplay::~VirtualDisplay()
{
    // kill with -1 would signal every process the user may signal, so a server that never started
    // must be passed over.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

// Logs longer than 2047 characters are cut; n does not count the terminator.
static std::string info_log(GLuint object, bool program)
{
    char log[2048] = "";
    GLsizei n = 0;
    if (program)
        vxgl.GetProgramInfoLog(object, sizeof log, &n, log);
    else
        vxgl.GetShaderInfoLog(object, sizeof log, &n, log);
    return std::string(log, n > 0 ? (size_t)n : 0);
}

// Needs a current context with vxgl loaded and no GL error pending, since an older error would be
// reported as this program's.
std::string run_index_program(const std::string &text, int width, int height, int group_w,
                              int group_h)
{
    std::string fault;
    GLuint shader = vxgl.CreateShader(GL_COMPUTE_SHADER);
    const char *src = text.c_str();
    vxgl.ShaderSource(shader, 1, &src, nullptr);
    vxgl.CompileShader(shader);
    GLint ok = 0;
    vxgl.GetShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        fault = "compile: " + info_log(shader, false);
        vxgl.DeleteShader(shader);
        return fault;
    }
    GLuint program = vxgl.CreateProgram();
    vxgl.AttachShader(program, shader);
    vxgl.LinkProgram(program);
    // Only marks the shader: it lives on while attached and goes with the program.
    vxgl.DeleteShader(shader);
    vxgl.GetProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        fault = "link: " + info_log(program, true);
        vxgl.DeleteProgram(program);
        return fault;
    }

    const size_t n = (size_t)width * (size_t)height;
    // The fill is a value the check does not expect at small sizes; zeros would hide a missing
    // write at 0,0, where 0 is the right answer.
    std::vector<GLuint> zero(n, 0xFFFFFFFFu);
    GLuint buffer = 0;
    vxgl.GenBuffers(1, &buffer);
    vxgl.BindBuffer(GL_SHADER_STORAGE_BUFFER, buffer);
    vxgl.BufferData(GL_SHADER_STORAGE_BUFFER, (GLsizeiptr)(n * sizeof(GLuint)), zero.data(),
                    GL_DYNAMIC_READ);
    vxgl.BindBufferBase(GL_SHADER_STORAGE_BUFFER, 0, buffer);
    vxgl.UseProgram(program);
    vxgl.Uniform1ui(vxgl.GetUniformLocation(program, "uWidth"), (GLuint)width);
    // Rounds up so a partial group covers the edge: width 100 with groups of 16 gives 115 / 16 = 7
    // groups, or 112 invocations across.
    vxgl.DispatchCompute((GLuint)((width + group_w - 1) / group_w),
                         (GLuint)((height + group_h - 1) / group_h), 1);
    // Makes the shader's writes visible to the mapping below.
    vxgl.MemoryBarrier(GL_BUFFER_UPDATE_BARRIER_BIT);
    const GLuint *v = (const GLuint *)vxgl.MapBufferRange(
        GL_SHADER_STORAGE_BUFFER, 0, (GLsizeiptr)(n * sizeof(GLuint)), GL_MAP_READ_BIT);
    if (!v) {
        fault = "the storage buffer was not mapped";
    } else {
        // Stops at the first mismatch, row by row. With width 64, the value at 3,2 is element 131
        // and must be 2003.
        for (int y = 0; y < height && fault.empty(); y++)
            for (int x = 0; x < width && fault.empty(); x++)
                if (v[(size_t)y * width + x] != (GLuint)(y * 1000 + x))
                    fault = "value at " + std::to_string(x) + "," + std::to_string(y) + ": " +
                            std::to_string(v[(size_t)y * width + x]);
        vxgl.UnmapBuffer(GL_SHADER_STORAGE_BUFFER);
    }
    // A program still in use would only be marked for deletion.
    vxgl.UseProgram(0);
    vxgl.DeleteBuffers(1, &buffer);
    vxgl.DeleteProgram(program);
    // An earlier fault takes precedence over the GL error.
    GLenum e = vxgl.GetError();
    if (fault.empty() && e != GL_NO_ERROR)
        fault = "GL error " + std::to_string(e);
    return fault;
}

}  // namespace vxtest
